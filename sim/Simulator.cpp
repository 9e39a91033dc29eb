/*
 * Runs a set of simulated lines as one object: Start opens them, records their device paths in the
 * port map, opens the control socket and schedules the scenario's commands. Commands from the
 * socket and from the script both pass through Execute, which hands this object to the command
 * interpreter as its ControlTarget. The handlers and timers run on the Qt event loop and share
 * m_lines without locks. Stop closes what Start opened, and Start calls it itself when a later
 * step fails.
 */
#include "sim/Simulator.h"

#include "platform/AtomicFile.h"
#include "platform/PortMap.h"

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QTimer>

namespace sim {

namespace {

// A control line longer than this is no command.
constexpr qint64 kMaxCommandLength = 4096;

// lstat judges the path itself, so a symlink that points to a socket does not count as one and
// Listen will not remove it.
bool IsSocketFile(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

QByteArray UpdatePortMap(const QByteArray& old, const QMap<int, QString>& entries) {
    // Exactly one digit is accepted: "com3 = x" matches port 3, while "COM12=x" does not match and
    // is kept like a comment line.
    static const QRegularExpression entry(QStringLiteral("^\\s*COM([1-9])\\s*="),
                                          QRegularExpression::CaseInsensitiveOption);
    QByteArray text;
    QList<QByteArray> lines = old.split('\n');
    // Splitting text that ends in a newline yields an empty last piece; kept, it would add one
    // blank line at each update.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    for (const QByteArray& line : lines) {
        const QRegularExpressionMatch match = entry.match(QString::fromUtf8(line));
        // Every old line of a port being set is dropped, duplicates included, and the new entry
        // goes to the end. "COM3=/a", "COM4=/b" with 3 set to /c becomes "COM4=/b", "COM3=/c".
        if (match.hasMatch() && entries.contains(match.captured(1).toInt())) {
            continue;
        }
        text += line + '\n';
    }
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        text += QStringLiteral("COM%1=%2\n").arg(it.key()).arg(it.value()).toUtf8();
    }
    return text;
}

Simulator::Simulator(Scenario scenario, SimulatorOptions options, QObject* parent)
    : QObject(parent), m_scenario(std::move(scenario)), m_options(std::move(options)) {}

Simulator::~Simulator() {
    Stop();
}

bool Simulator::Start(QString* error) {
    if (!m_options.strLogPath.isEmpty() && !m_log.Open(m_options.strLogPath, error)) {
        return false;
    }
    for (LineSetup& setup : m_scenario.lines) {
        // The lookup by number also finds an earlier line whose name is that number, so port 3
        // clashes with a line named "3". Ports of 0 or less are not compared.
        const bool portTaken = setup.nPort > 0 && Line(QString::number(setup.nPort)) != nullptr;
        if (Line(setup.strName) || portTaken) {
            if (error) {
                *error = QStringLiteral("line %1 is given twice").arg(setup.strName);
            }
            Stop();
            return false;
        }
        auto line = std::make_unique<SimLine>(std::move(setup), m_log);
        line->SetWireTime(m_scenario.bWireTime);
        if (!line->Open(m_options.strWorkDir, error)) {
            Stop();
            return false;
        }
        m_lines.push_back(std::move(line));
    }
    // The setups were moved from in the loop, so their contents must not be used again.
    m_scenario.lines.clear();
    // The map needs the device paths of the opened lines, hence its place after the loop.
    if ((m_options.bWritePortMap && !WritePortMap(error)) ||
        (!m_options.strControlPath.isEmpty() && !Listen(error))) {
        Stop();
        return false;
    }
    for (const ScriptStep& step : m_scenario.script) {
        // The command is copied into the lambda because it runs later; with this as context, a
        // pending step is dropped when the simulator is destroyed.
        const QString command = step.strCommand;
        QTimer::singleShot(step.nAtMs, Qt::PreciseTimer, this,
                           [this, command] { emit scriptStepDone(command, Execute(command)); });
    }
    return true;
}

// May run twice, as the destructor calls it again: the lines stay in m_lines and are closed once
// more, while the server is gone by then.
void Simulator::Stop() {
    for (auto& line : m_lines) {
        line->Close();
    }
    if (m_server) {
        m_server->close();  // removes the socket file
        m_server.reset();
    }
}

bool Simulator::WritePortMap(QString* error) {
    QMap<int, QString> entries;
    for (const auto& line : m_lines) {
        if (line->Port() > 0) {
            entries.insert(line->Port(), line->DevicePath());
        }
    }
    // With no numbered line the existing map is left untouched, not rewritten.
    if (entries.isEmpty()) {
        return true;
    }
    const QString path =
        QDir(m_options.strWorkDir).filePath(QString::fromLatin1(platform::PortMap::kFileName));
    QFile file(path);
    QByteArray old;
    // A missing map counts as empty, but an unreadable one is an error: writing over it would lose
    // the entries of other ports.
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            if (error) {
                *error = QStringLiteral("cannot read %1").arg(path);
            }
            return false;
        }
        old = file.readAll();
        file.close();
    }
    return platform::WriteFileAtomically(path, UpdatePortMap(old, entries), 0644, error);
}

bool Simulator::Listen(QString* error) {
    const QString path = QDir().absoluteFilePath(m_options.strControlPath);
    // exists() follows links and is false for a dangling one, so links are tested separately.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        QLocalSocket probe;
        // A socket file that accepts no connection within 200 ms is taken as stale; a path that
        // answers or is no socket is left alone.
        probe.connectToServer(path);
        if (probe.waitForConnected(200) || !IsSocketFile(path)) {
            if (error) {
                *error = QStringLiteral("the control path %1 is in use").arg(path);
            }
            return false;
        }
        QLocalServer::removeServer(path);  // left by a simulator that did not shut down
    }
    m_server = std::make_unique<QLocalServer>();
    // Must precede listen(), which applies the access rights when it creates the socket.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        if (error) {
            *error = QStringLiteral("cannot listen on %1: %2").arg(path, m_server->errorString());
        }
        m_server.reset();
        return false;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, &Simulator::OnNewConnection);
    return true;
}

void Simulator::OnNewConnection() {
    while (QLocalSocket* client = m_server->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] {
            // One readyRead can bring several lines or part of one; an unfinished line stays
            // buffered until more arrives.
            while (client->canReadLine()) {
                const QString command = QString::fromUtf8(client->readLine()).trimmed();
                client->write((Execute(command) + u'\n').toUtf8());
                // A client that sent its line and closed its side makes the socket end with
                // this read: the answer must be in the kernel's hands before that happens.
                client->flush();
            }
            if (client->bytesAvailable() > kMaxCommandLength) {
                client->write("error: command too long\n");
                client->disconnectFromServer();
            }
        });
    }
}

// Names compare without case, and the first match in m_lines wins, whether by name or by port.
SimLine* Simulator::Line(const QString& nameOrPort) const {
    bool isNumber = false;
    const int port = nameOrPort.toInt(&isNumber);
    for (const auto& line : m_lines) {
        if (line->Name().compare(nameOrPort, Qt::CaseInsensitive) == 0 ||
            (isNumber && port > 0 && line->Port() == port)) {
            return line.get();
        }
    }
    return nullptr;
}

UnitBus* Simulator::Bus(const QString& line) {
    SimLine* found = Line(line);
    return found ? &found->Bus() : nullptr;
}

QStringList Simulator::LineNames() const {
    QStringList names;
    for (const auto& line : m_lines) {
        names << line->Name();
    }
    return names;
}

bool Simulator::SendNoise(const QString& line, const Frame& bytes) {
    SimLine* found = Line(line);
    if (!found) {
        return false;
    }
    found->Send(bytes, "noise", QStringLiteral("noise from the control channel"));
    return true;
}

// Returns an empty string on success and the reason otherwise. An unplugged line stays in m_lines,
// so it can still be found and opened again.
QString Simulator::SetPlugged(const QString& line, bool plugged) {
    SimLine* found = Line(line);
    if (!found) {
        return QStringLiteral("no line %1").arg(line);
    }
    if (found->IsOpen() == plugged) {
        return QStringLiteral("line %1 is %2 already")
            .arg(found->Name(), plugged ? QStringLiteral("plugged") : QStringLiteral("unplugged"));
    }
    if (!plugged) {
        found->Close();
        m_log.Record(found->Name(), "tx", "unplug", {}, QStringLiteral("the line was taken away"));
        return {};
    }
    QString error;
    if (!found->Open(m_options.strWorkDir, &error)) {
        return error;
    }
    m_log.Record(found->Name(), "tx", "plug", {}, QStringLiteral("the line is back"));
    return {};
}

void Simulator::RequestQuit() {
    // After the answer to "quit" has gone out.
    QTimer::singleShot(0, this, [this] { emit quitRequested(); });
}

}  // namespace sim
