#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// tavolin-sim run as a separate process for a test: it serves the lines of a scenario behind
// pseudo-terminals published in the test's working directory (and its Tavolin_01.ports), logs
// every frame, and takes control commands.
class SimProcess {
public:
    struct Frame {
        double t = 0;
        QString line;
        QString dir;   // "rx" request received, "tx" reply sent
        QString kind;  // request, reply, skipped, noise, error
        QByteArray bytes;
        QString meaning;
    };

    // Starts the simulator in workDir with the scenario (JSON text) and waits until it is
    // ready; throws when it does not come up.
    SimProcess(const QString& workDir, const QByteArray& scenarioJson);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Sends one control command and returns its one-line answer.
    QString Control(const QString& command);
    // Every frame logged so far.
    QList<Frame> Frames() const;
    // The frames of one direction and kind, e.g. Requests() are the "rx"/"request" frames.
    QList<Frame> Requests() const;
    QList<Frame> Replies() const;
    // The requests logged before every byte already written on the port was handled: sends a
    // marker request (state of address 31) on the port, opened here from the published port
    // map, and waits until the simulator has logged it. The line is first in, first out, so
    // "nothing was sent" read from this cannot be a log that has not caught up yet; markers
    // (of any line) are left out of the list, so ports can be settled one after another and
    // the last list holds every line's requests. The port must not be open elsewhere. Throws
    // when the marker does not come through.
    QList<Frame> SettledRequests(int port) const;
    // Stops the simulator (the line disappears).
    void Kill();

private:
    QString m_workDir;
    QProcess m_process;
};

QByteArray ToHex(const QByteArray& bytes);
