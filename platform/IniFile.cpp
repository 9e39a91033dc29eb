/*
 * Sorts a settings file into absent, unusable or readable, and words a problem only for the
 * unusable case.
 */
#include "platform/IniFile.h"

#include <QFileInfo>
#include <QSettings>

namespace platform {

IniFileState ProbeIniFile(const QString& path, QStringList* problems) {
    const QFileInfo fileInfo(path);
    // Tested before QSettings is tried, because QSettings reports no error for a missing file and
    // would make it look readable.
    if (!fileInfo.exists()) {
        return IniFileState::Absent;
    }
    QString problem;
    if (!fileInfo.isFile() || !fileInfo.isReadable()) {
        problem = QStringLiteral("файл %1 не читается").arg(path);
    } else if (QSettings(path, QSettings::IniFormat).status() != QSettings::NoError) {
        problem = QStringLiteral("файл %1 не прочитан: ошибка формата").arg(path);
    }
    if (problem.isEmpty()) {
        return IniFileState::Readable;
    }
    if (problems) {
        problems->append(problem);
    }
    return IniFileState::Unusable;
}

}  // namespace platform
