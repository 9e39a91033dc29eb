/*
 * Runs the simulator as a child process in a work directory, talks to it over a local socket and
 * reads back the frames it logs there. The constructor returns only after the child has printed
 * its ready line, so control commands and port lookups come after that. Frames() rereads the log
 * on each call, and the request and reply lists are filters over it. SettledRequests() adds a
 * marker frame of its own to learn when the log has caught up.
 */
#include "tests/support/SimProcess.h"

#include "comm/Protocol.h"
#include "platform/PortMap.h"
#include "platform/SerialDevice.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QTest>
#include <algorithm>
#include <stdexcept>

namespace {

constexpr const char* kControlSocket = "sim.control";
constexpr const char* kFrameLog = "sim-frames.jsonl";

}  // namespace

SimProcess::SimProcess(const QString& workDir, const QByteArray& scenarioJson)
    : m_workDir(workDir) {
    const QString scenario = QDir(workDir).filePath("scenario.json");
    QFile file(scenario);
    if (!file.open(QIODevice::WriteOnly) || file.write(scenarioJson) != scenarioJson.size()) {
        throw std::runtime_error("cannot write the scenario");
    }
    // Closing flushes the scenario to disk before the child is started to read it.
    file.close();
    // Error output goes straight to the test's own stderr, leaving stdout alone to be searched for
    // the ready line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(
        QStringLiteral(TAVOLIN_SIM_EXECUTABLE),
        {"--scenario", scenario, "--workdir", workDir, "--log", QDir(workDir).filePath(kFrameLog),
         "--control", QDir(workDir).filePath(kControlSocket)});
    if (!m_process.waitForStarted(10000)) {
        throw std::runtime_error("tavolin-sim did not start");
    }
    QByteArray output;
    // Output is gathered across reads because the ready line may arrive in pieces. The ten seconds
    // apply to each wait, not to the whole start.
    while (!output.contains("ready\n")) {
        if (!m_process.waitForReadyRead(10000)) {
            throw std::runtime_error("tavolin-sim did not get ready: " + output.toStdString());
        }
        output += m_process.readAllStandardOutput();
    }
}

SimProcess::~SimProcess() {
    Kill();
}

// Asks the child to end, waits up to five seconds, then forces it. Does nothing once the child has
// stopped, so the destructor may follow an explicit call.
void SimProcess::Kill() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

QString SimProcess::Control(const QString& command) {
    // Each command gets its own connection, which closes when the socket leaves scope.
    QLocalSocket socket;
    socket.connectToServer(QDir(m_workDir).filePath(kControlSocket));
    if (!socket.waitForConnected(5000)) {
        throw std::runtime_error("cannot reach the simulator's control socket");
    }
    socket.write(command.toUtf8() + '\n');
    socket.flush();
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (!socket.waitForReadyRead(5000)) {
            throw std::runtime_error("no answer to " + command.toStdString());
        }
        answer += socket.readAll();
    }
    // Only the first line is the answer; anything after it is dropped.
    return QString::fromUtf8(answer.left(answer.indexOf('\n')));
}

QList<SimProcess::Frame> SimProcess::Frames() const {
    QList<Frame> frames;
    QFile file(QDir(m_workDir).filePath(kFrameLog));
    if (!file.open(QIODevice::ReadOnly)) {
        return frames;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        // The piece after the last newline, or a line still being written, does not parse and
        // yields an empty object, which is skipped.
        if (object.isEmpty()) {
            continue;
        }
        frames.append({object["t"].toDouble(), object["line"].toString(), object["dir"].toString(),
                       object["kind"].toString(),
                       QByteArray::fromHex(object["hex"].toString().toLatin1()),
                       object["meaning"].toString()});
    }
    return frames;
}

QList<SimProcess::Frame> SimProcess::Requests() const {
    QList<Frame> requests;
    for (const Frame& frame : Frames()) {
        // Directions are seen from the simulator: rx is what it received, tx what it sent.
        if (frame.dir == "rx" && frame.kind == "request") {
            requests.append(frame);
        }
    }
    return requests;
}

QList<SimProcess::Frame> SimProcess::Replies() const {
    QList<Frame> replies;
    for (const Frame& frame : Frames()) {
        if (frame.dir == "tx" && frame.kind == "reply") {
            replies.append(frame);
        }
    }
    return replies;
}

// Sends a marker request down the port's line and waits until the log shows it; requests sent
// earlier on that line are then logged ahead of it. The result holds the requests of all lines up
// to that point, not just this port's, without any frame whose bytes equal the marker's.
QList<SimProcess::Frame> SimProcess::SettledRequests(int port) const {
    const platform::PortMap map = platform::PortMap::FromFile(
        QDir(m_workDir).filePath(platform::PortMap::kFileName), nullptr);
    if (!map.Entries().contains(port)) {
        throw std::runtime_error("the simulator published no such port");
    }
    const protocol::Frame marker = protocol::BuildStateRequest(31);
    const QByteArray markerBytes(reinterpret_cast<const char*>(marker.data()),
                                 qsizetype(marker.size()));
    // The markers sent on this line before: the one to wait for is the next.
    const QString lineName = QStringLiteral("COM%1").arg(port);
    const auto markersOnLine = [&](const QList<Frame>& frames) {
        return std::count_if(frames.begin(), frames.end(), [&](const Frame& frame) {
            return frame.bytes == markerBytes && frame.line == lineName;
        });
    };
    // Counted before sending, since markers from earlier calls stay in the log.
    const auto earlierMarkers = markersOnLine(Requests());
    platform::SerialDevice line;
    if (!line.Open(map.DevicePath(port)) || !line.Configure() ||
        !line.Send(marker.data(), marker.size())) {
        throw std::runtime_error("cannot send the marker: " + line.LastError().toStdString());
    }
    QList<Frame> before;
    const bool seen = QTest::qWaitFor(
        [&] {
            // The predicate runs repeatedly and rereads the log from its start, so the list and
            // the countdown begin afresh each time.
            before.clear();
            auto markers = earlierMarkers;
            for (const Frame& frame : Requests()) {
                if (frame.bytes != markerBytes) {
                    before.append(frame);
                } else if (frame.line == lineName && markers-- == 0) {
                    return true;
                }
            }
            return false;
        },
        10000);
    if (!seen) {
        throw std::runtime_error("the marker request was not logged");
    }
    return before;
}

// Gives space-separated upper-case pairs: the bytes 1 and 171 become "01 AB".
QByteArray ToHex(const QByteArray& bytes) {
    return bytes.toHex(' ').toUpper();
}
