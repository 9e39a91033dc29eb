#include "platform/PortMap.h"

#include "platform/OperatorMessages.h"

#include <QFile>
#include <QRegularExpression>
#include <mutex>
#include <optional>

namespace platform {
namespace {

std::mutex g_currentMutex;
std::optional<PortMap> g_current;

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
    static const QRegularExpression entry(QStringLiteral("^COM([1-9])\\s*=\\s*(\\S.*)$"),
                                          QRegularExpression::CaseInsensitiveOption);
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (int hash = line.indexOf(u'#'); hash >= 0) {
            line = line.left(hash).trimmed();
        }
        if (line.isEmpty()) {
            continue;
        }
        QRegularExpressionMatch match = entry.match(line);
        if (!match.hasMatch()) {
            if (errors) {
                errors->append(QStringLiteral("Файл %1, строка %2: ожидается COMn=путь (n = 1..9)")
                                   .arg(path, QString::number(lineNumber)));
            }
            continue;
        }
        map.m_paths.insert(match.captured(1).toInt(), match.captured(2).trimmed());
    }
    return map;
}

QString PortMap::DevicePath(int port) const {
    if (auto it = m_paths.find(port); it != m_paths.end()) {
        return *it;
    }
    return QStringLiteral("/dev/ttyS%1").arg(port - 1);
}

PortMap PortMap::Current() {
    QStringList errors;
    PortMap map;
    {
        std::lock_guard lock(g_currentMutex);
        if (!g_current) {
            g_current = FromFile(QString::fromLatin1(kFileName), &errors);
        }
        map = *g_current;
    }
    for (const QString& error : errors) {
        ShowOperatorMessage(error);
    }
    return map;
}

void PortMap::Reload() {
    std::lock_guard lock(g_currentMutex);
    g_current.reset();
}

}  // namespace platform
