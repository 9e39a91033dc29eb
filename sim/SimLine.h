#pragma once

#include "platform/SerialDevice.h"
#include "sim/FrameLog.h"
#include "sim/LineParser.h"
#include "sim/Scenario.h"

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace sim {

// The I/O side of one line: a pseudo-terminal published as a symlink (or a real serial
// device), the requests found in what arrives, and the units' replies sent back, each frame
// written to the frame log.
class SimLine : public QObject {
    Q_OBJECT

public:
    SimLine(LineSetup setup, FrameLog& log, QObject* parent = nullptr);
    ~SimLine() override;

    // Creates the pseudo-terminal and its symlink (relative links under workDir), or opens the
    // real device; false with the reason.
    bool Open(const QString& workDir, QString* error);
    // Closes the line and removes the symlink if it still leads to this line's terminal.
    void Close();

    // Delays every reply by its time on a 9600-baud 8N1 line.
    void SetWireTime(bool on) { m_bWireTime = on; }
    // Sends bytes now, logged with the kind ("reply", "noise") and meaning.
    void Send(const Frame& bytes, const char* kind, const QString& meaning);

    bool IsOpen() const { return m_fd >= 0; }
    const QString& Name() const { return m_setup.strName; }
    int Port() const { return m_setup.nPort; }
    // The path the workstation opens: the symlink, or the real device.
    QString DevicePath() const { return m_strPublished; }
    QString SlavePath() const { return m_strSlave; }
    UnitBus& Bus() { return m_setup.bus; }

    // 10 bits a byte at 9600 baud.
    static int WireTimeMs(size_t bytes);

private:
    void OnReadable();
    void Handle(const Frame& request);

    LineSetup m_setup;
    FrameLog& m_log;
    LineParser m_parser;
    bool m_bWireTime = false;
    int m_fd = -1;
    // The slave side held open so that the line does not hang up while no client has it.
    int m_slaveKeeper = -1;
    platform::SerialDevice m_device;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QString m_strSlave;
    QString m_strLink;
    QString m_strPublished;
};

}  // namespace sim
