#include "sim/FrameLog.h"

#include <time.h>
#include <QJsonDocument>
#include <cmath>

namespace sim {

bool FrameLog::Open(const QString& path, QString* error) {
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        if (error) {
            *error =
                QStringLiteral("cannot open the frame log %1: %2").arg(path, m_file.errorString());
        }
        return false;
    }
    return true;
}

double FrameLog::MonotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

void FrameLog::Record(const QString& line, const char* direction, const char* kind,
                      std::span<const protocol::Byte> bytes, const QString& meaning) {
    QJsonObject entry;
    entry.insert(QStringLiteral("t"), std::round(MonotonicMs() * 1000.0) / 1000.0);
    entry.insert(QStringLiteral("line"), line);
    entry.insert(QStringLiteral("dir"), QLatin1String(direction));
    entry.insert(QStringLiteral("kind"), QLatin1String(kind));
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()),
                         static_cast<qsizetype>(bytes.size()));
    entry.insert(QStringLiteral("hex"), QString::fromLatin1(raw.toHex(' ')));
    entry.insert(QStringLiteral("meaning"), meaning);
    if (m_file.isOpen()) {
        m_file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
    }
    if (m_listener) {
        m_listener(entry);
    }
}

}  // namespace sim
