/*
 * Turns the raw CP1251 bytes of the action log into a list of its non-empty lines.
 */
#include "tests/support/ActionLog.h"

#include "data/JournalFile.h"
#include "platform/TextCodec.h"

#include <QDir>
#include <QFile>

QStringList ReadActionLog(const QString& folder) {
    const QString name = QString::fromLatin1(journal_file::kActionLogFileName);
    QFile file(folder.isEmpty() ? name : QDir(folder).filePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList lines = platform::DecodeCp1251(file.readAll()).split(QStringLiteral("\r\n"));
    // The CRLF ending the last line leaves an empty piece after the split.
    lines.removeAll(QString());
    return lines;
}
