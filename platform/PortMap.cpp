#include "platform/PortMap.h"

#include "platform/OperatorMessages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <mutex>
#include <optional>

namespace platform {
namespace {

std::mutex g_currentMutex;
std::optional<PortMap> g_current;
QString g_folder;

}  // namespace

PortMap PortMap::FromFile(const QString& path, QStringList* errors) {
    PortMap map;
    QFile file(path);
    if (!file.exists()) {
        return map;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        if (errors) {
            errors->append(QStringLiteral("Файл %1 не доступен !").arg(path));
        }
        return map;
    }
    const auto report = [&](const QString& text) {
        if (errors) {
            errors->append(text);
        }
    };
    static const QRegularExpression entry(QStringLiteral("^COM([1-9])\\s*=\\s*(\\S.*)$"),
                                          QRegularExpression::CaseInsensitiveOption);
    // Which port a line meant to name even when the rest of it is wrong.
    static const QRegularExpression named(QStringLiteral("^COM([1-9])(?![0-9])"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QDir base = QFileInfo(path).absoluteDir();
    QMap<int, int> firstLine;
    int lineNumber = 0;
    // A line not understood refuses the port it meant to name, if it names one at all: never
    // the default device nor a later line's.
    const auto refuseLine = [&](const QString& line, const QString& text) {
        report(text);
        if (QRegularExpressionMatch port = named.match(line); port.hasMatch()) {
            const int number = port.captured(1).toInt();
            firstLine.insert(number, firstLine.value(number, lineNumber));
            map.m_paths.remove(number);
            map.m_refused.insert(number, map.m_refused.value(number, text));
        }
    };
    while (!file.atEnd()) {
        ++lineNumber;
        QByteArray raw = file.readLine();
        if (const qsizetype hash = raw.indexOf('#'); hash >= 0) {
            raw.truncate(hash);
        }
        raw = raw.trimmed();
        if (raw.isEmpty()) {
            continue;
        }
        const QString where =
            QStringLiteral("Файл %1, строка %2").arg(path, QString::number(lineNumber));
        // A NUL, a control character or bytes that are not UTF-8 would make the path shown
        // differ from the one opened: the line is refused rather than guessed at.
        QStringDecoder utf8(QStringConverter::Utf8);
        const QString line = utf8.decode(raw);
        const bool control = std::any_of(raw.begin(), raw.end(), [](char c) {
            return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F;
        });
        if (utf8.hasError() || control) {
            const QString text = where + (control ? QStringLiteral(": управляющий символ в строке")
                                                  : QStringLiteral(": строка не в UTF-8"));
            refuseLine(line, text);
            continue;
        }
        QRegularExpressionMatch match = entry.match(line);
        if (!match.hasMatch()) {
            const QString text = where + QStringLiteral(": ожидается COMn=путь (n = 1..9)");
            refuseLine(line, text);
            continue;
        }
        const int port = match.captured(1).toInt();
        if (firstLine.contains(port)) {
            const QString text =
                where + QStringLiteral(": порт COM%1 уже назван в строке %2")
                            .arg(QString::number(port), QString::number(firstLine.value(port)));
            report(text);
            map.m_paths.remove(port);
            map.m_refused.insert(port, map.m_refused.value(port, text));
            continue;
        }
        firstLine.insert(port, lineNumber);
        // Joined by hand: QDir takes a path starting with ':' for one of Qt's resources and
        // leaves it relative, and the device would then be opened from the working folder.
        const QString written = match.captured(2).trimmed();
        const QString device = QDir::cleanPath(
            written.startsWith(u'/') ? written : base.absolutePath() + u'/' + written);
        if (device.back().isSpace()) {
            // "/dev/ttyUSB0 /" cleans to a name ending in a blank, which no line can name.
            const QString text = where + QStringLiteral(": путь кончается пробелом");
            report(text);
            map.m_refused.insert(port, text);
            continue;
        }
        map.m_paths.insert(port, device);
    }
    return map;
}

QString PortMap::DevicePath(int port) const {
    if (m_refused.contains(port)) {
        return QString();
    }
    if (auto it = m_paths.find(port); it != m_paths.end()) {
        return *it;
    }
    return QStringLiteral("/dev/ttyS%1").arg(port - 1);
}

QString PortMap::Refusal(int port) const {
    return m_refused.value(port);
}

PortMap PortMap::Current() {
    QStringList errors;
    PortMap map;
    {
        std::lock_guard lock(g_currentMutex);
        if (!g_current) {
            const QString name = QString::fromLatin1(kFileName);
            g_current =
                FromFile(g_folder.isEmpty() ? name : QDir(g_folder).filePath(name), &errors);
        }
        map = *g_current;
    }
    for (const QString& error : errors) {
        ShowOperatorMessage(error);
    }
    return map;
}

void PortMap::SetFolder(const QString& folder) {
    std::lock_guard lock(g_currentMutex);
    g_folder = folder;
    g_current.reset();
}

void PortMap::Reload() {
    std::lock_guard lock(g_currentMutex);
    g_current.reset();
}

}  // namespace platform
