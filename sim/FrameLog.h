#pragma once

#include "comm/Protocol.h"

#include <QFile>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <span>

namespace sim {

// Every frame the simulator hears or sends, one JSON object a line:
// {"t": 1234.567, "line": "COM1", "dir": "rx", "kind": "request", "hex": "66 05 aa aa aa 36",
//  "meaning": "request state, unit 5"}
// t is CLOCK_MONOTONIC in milliseconds, comparable between processes of one machine.
class FrameLog {
public:
    using Listener = std::function<void(const QJsonObject&)>;

    // Appends to the file; false with the reason when it cannot be opened.
    bool Open(const QString& path, QString* error);
    // Called with every entry (tests watch the simulator through it).
    void SetListener(Listener listener) { m_listener = std::move(listener); }

    void Record(const QString& line, const char* direction, const char* kind,
                std::span<const protocol::Byte> bytes, const QString& meaning);

    static double MonotonicMs();

private:
    QFile m_file;
    Listener m_listener;
};

}  // namespace sim
