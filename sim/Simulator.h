#pragma once

#include "sim/ControlCommands.h"
#include "sim/FrameLog.h"
#include "sim/Scenario.h"
#include "sim/SimLine.h"

#include <QLocalServer>
#include <QMap>
#include <QObject>
#include <memory>
#include <vector>

namespace sim {

struct SimulatorOptions {
    // Where relative symlinks go and whose Tavolin_01.ports is updated.
    QString strWorkDir = QStringLiteral(".");
    bool bWritePortMap = true;
    // Frame log file; none when empty.
    QString strLogPath;
    // Control socket; none when empty.
    QString strControlPath;
};

// The text of a port map with these ports' entries replaced or added; other lines are kept.
QByteArray UpdatePortMap(const QByteArray& old, const QMap<int, QString>& entries);

// The whole simulator: its lines, the port map, the control socket and the scenario script.
class Simulator : public QObject, public ControlTarget {
    Q_OBJECT

public:
    Simulator(Scenario scenario, SimulatorOptions options, QObject* parent = nullptr);
    ~Simulator() override;

    // Opens every line, writes the port map, listens for control and starts the script.
    bool Start(QString* error);
    // Closes the lines (their symlinks go) and the control socket.
    void Stop();

    QString Execute(const QString& command) { return ExecuteControlCommand(*this, command); }
    FrameLog& Log() { return m_log; }
    SimLine* Line(const QString& nameOrPort) const;
    const std::vector<std::unique_ptr<SimLine>>& Lines() const { return m_lines; }

    UnitBus* Bus(const QString& line) override;
    QStringList LineNames() const override;
    bool SendNoise(const QString& line, const Frame& bytes) override;
    QString SetPlugged(const QString& line, bool plugged) override;
    void RequestQuit() override;

signals:
    void quitRequested();
    // A script step ran: its command and the answer.
    void scriptStepDone(const QString& command, const QString& answer);

private:
    bool WritePortMap(QString* error);
    bool Listen(QString* error);
    void OnNewConnection();

    Scenario m_scenario;
    SimulatorOptions m_options;
    FrameLog m_log;
    std::vector<std::unique_ptr<SimLine>> m_lines;
    std::unique_ptr<QLocalServer> m_server;
};

}  // namespace sim
