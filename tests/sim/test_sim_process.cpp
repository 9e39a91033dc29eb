#include "comm/Protocol.h"
#include "platform/PortMap.h"
#include "platform/SerialDevice.h"
#include "platform/Sleep.h"
#include "tests/support/TempWorkDir.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>
#include <algorithm>
#include <cstring>

using namespace protocol;

namespace {

// Unit 3 with a full ring written from position 100 on, and a script that records event 5
// a moment after start.
const char* const kScenario = R"({"lines": [{"name": "COM2", "units": [
    {"address": 3, "clock": "2007-03-14T10:22:05", "frozen": true,
     "recorder": {"writePosition": 100, "fill": 63}}]}],
  "script": [{"at": 0.2, "do": "inject COM2 3 5"}]})";

// Sends a request and reads a reply of the given length; empty when none comes.
QByteArray Ask(platform::SerialDevice& line, const Frame& request, int length) {
    if (!line.Send(request.data(), request.size())) {
        return "send failed";
    }
    QElapsedTimer waited;
    waited.start();
    while (line.BytesWaiting() < length && waited.elapsed() < 3000) {
        platform::SleepMs(5);
    }
    QByteArray reply(length, '\0');
    const int got = line.Receive(reinterpret_cast<Byte*>(reply.data()), size_t(length));
    return reply.left(std::max(got, 0));
}

// What a client like "echo COMMAND | socat - UNIX-CONNECT:PATH" gets: one line sent, its
// side of the connection closed at once, then everything read up to the end.
QByteArray AskHalfClosing(const QString& socketPath, const QByteArray& line) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    std::memcpy(address.sun_path, path.constData(),
                std::min(size_t(path.size()), sizeof address.sun_path - 1));
    QByteArray answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::write(fd, line.constData(), size_t(line.size())) == line.size() &&
        ::shutdown(fd, SHUT_WR) == 0) {
        char buffer[512];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
            answer.append(buffer, got);
        }
    }
    ::close(fd);
    return answer;
}

// Starts the simulator on the folder's scenario.json with its control socket "control";
// true once it said "ready".
bool StartWithControl(QProcess& sim, const TempWorkDir& dir) {
    sim.start(TAVOLIN_SIM_PATH, {"--scenario", dir.FilePath("scenario.json"), "--workdir",
                                 dir.Path(), "--control", dir.FilePath("control")});
    return sim.waitForStarted() &&
           QTest::qWaitFor([&] { return sim.canReadLine() || sim.state() != QProcess::Running; },
                           10000) &&
           sim.readLine() == QByteArray("ready\n");
}

std::span<const Byte> View(const QByteArray& bytes) {
    return {reinterpret_cast<const Byte*>(bytes.constData()), size_t(bytes.size())};
}

}  // namespace

class SimProcessTest : public QObject {
    Q_OBJECT

private slots:
    void scenarioRunAndShutdown() {
        TempWorkDir dir;
        dir.WriteFile("scenario.json", kScenario);
        QProcess sim;
        sim.start(TAVOLIN_SIM_PATH,
                  {"--scenario", dir.FilePath("scenario.json"), "--workdir", dir.Path(), "--log",
                   dir.FilePath("frames.log"), "--control", dir.FilePath("control")});
        QVERIFY(sim.waitForStarted());
        QVERIFY(QTest::qWaitFor(
            [&] { return sim.canReadLine() || sim.state() != QProcess::Running; }, 10000));
        QCOMPARE(sim.readLine(), QByteArray("ready\n"));

        platform::SerialDevice line;
        QVERIFY(line.Open(
            platform::PortMap::FromFile(platform::PortMap::kFileName, nullptr).DevicePath(2)));
        QVERIFY(line.Configure());
        QByteArray image;
        for (int offset = 0; offset < kRecorderSize; offset += kRecorderBlockSize) {
            const QByteArray block = Ask(line, BuildReadRecorderBlockRequest(3, Byte(offset)),
                                         kRecorderBlockReplyLength);
            QVERIFY(CheckFrame(View(block)));
            image += block.left(kRecorderBlockSize);
        }
        QCOMPARE(Byte(image[1]), Byte(100));  // 63 events go once round the ring
        QCOMPARE(Byte(image[3]), Byte(63));
        for (int slot = kRecorderFirstSlot; slot <= kRecorderLastSlot; slot += 4) {
            QVERIFY(!IsEmptySlot(View(image).subspan(slot).first<4>()));
        }

        // The script's event shows as the flag on one state reply.
        QByteArray flagged;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 5000) {
            const QByteArray reply = Ask(line, BuildStateRequest(3), kStateReplyLength);
            QVERIFY(CheckFrame(View(reply)));
            if (reply[0] & 0x80) {
                flagged = reply;
                break;
            }
            platform::SleepMs(20);
        }
        QCOMPARE(flagged.toHex(' '), QByteArray("85 22 10 14 53 07 08"));
        line.Close();

        sim.terminate();  // SIGTERM
        QVERIFY(sim.waitForFinished(5000));
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
        QVERIFY(!QFileInfo(dir.FilePath("dev/COM2")).isSymLink());
        QVERIFY(!QFileInfo::exists(dir.FilePath("control")));
        QVERIFY(sim.readAllStandardError().contains("script: inject COM2 3 5 -> ok"));

        const QList<QByteArray> log = dir.ReadFile("frames.log").trimmed().split('\n');
        // Every request got its reply; the eight recorder blocks among them.
        auto count = [&log](const char* text) {
            return std::count_if(log.begin(), log.end(),
                                 [text](const QByteArray& entry) { return entry.contains(text); });
        };
        QCOMPARE(count("\"dir\":\"rx\""), count("\"dir\":\"tx\""));
        QCOMPARE(count("read recorder block"), 8);
        const QJsonObject last = QJsonDocument::fromJson(log.last()).object();
        QCOMPARE(last["hex"].toString(), QString("85 22 10 14 53 07 08"));
        QCOMPARE(last["line"].toString(), QString("COM2"));
    }

    void controlAnswersClientsThatCloseTheirSide() {
        TempWorkDir dir;
        dir.WriteFile("scenario.json", kScenario);
        QProcess sim;
        QVERIFY(StartWithControl(sim, dir));
        for (int i = 0; i < 30; ++i) {
            QCOMPARE(AskHalfClosing(dir.FilePath("control"), "lines\n"), QByteArray("ok COM2\n"));
        }
        sim.terminate();
        QVERIFY(sim.waitForFinished(10000));
    }

    // tavolin-sim --send: one command from a shell, its answer printed, "ok" as exit 0.
    void sendGivesOneCommandToTheRunningSimulator() {
        TempWorkDir dir;
        dir.WriteFile("scenario.json", kScenario);
        QProcess sim;
        QVERIFY(StartWithControl(sim, dir));
        struct Case {
            QStringList arguments;
            int exitCode;
            QByteArray out;
            QByteArray err;
            QString workingDir = QString();
        };
        const QString control = dir.FilePath("control");
        const QList<Case> cases{
            {{"--control", control, "--send", "lines"}, 0, "ok COM2\n", ""},
            {{"--control", control, "--send", "unplug COM2"}, 0, "ok", ""},
            {{"--control", control, "--send", "plug COM2"}, 0, "ok", ""},
            {{"--control", control, "--send", "inject COM7 1 1"}, 1, "error", ""},
            {{"--control", dir.FilePath("nothing"), "--send", "lines"}, 1, "", "cannot reach"},
            {{"--send", "lines"}, 2, "", "--send needs --control"},
            // A relative path is taken from the current folder, as the simulator takes it.
            {{"--control", "control", "--send", "lines"}, 0, "ok COM2\n", "", dir.Path()},
            {{"--control", "./control", "--send", "lines"}, 0, "ok COM2\n", "", dir.Path()},
            {{"--control", "../control", "--send", "lines"},
             0,
             "ok COM2\n",
             "",
             dir.FilePath("dev")},
            {{"--control", "nothing", "--send", "lines"},
             1,
             "",
             "cannot reach " + dir.FilePath("nothing").toUtf8(),
             dir.Path()},
        };
        for (const Case& c : cases) {
            QProcess send;
            send.setWorkingDirectory(c.workingDir);
            send.start(TAVOLIN_SIM_PATH, c.arguments);
            QVERIFY(send.waitForFinished(10000));
            QCOMPARE(send.exitCode(), c.exitCode);
            const QByteArray out = send.readAllStandardOutput();
            const QByteArray err = send.readAllStandardError();
            QVERIFY2(out.startsWith(c.out), out.constData());
            QVERIFY2(err.contains(c.err), err.constData());
        }
        QVERIFY(sim.state() == QProcess::Running);
        sim.terminate();
        QVERIFY(sim.waitForFinished(10000));
    }

    void helpAndBadScenario() {
        QProcess help;
        help.start(TAVOLIN_SIM_PATH, {"--help"});
        QVERIFY(help.waitForFinished(5000));
        QCOMPARE(help.exitCode(), 0);
        const QByteArray text = help.readAllStandardOutput();
        QVERIFY(text.contains("--scenario") && text.contains("inject LINE ADDR EVENT"));

        TempWorkDir dir;
        dir.WriteFile("bad.json", R"({"lines": [{"name": "COM1", "units": [40]}]})");
        QProcess bad;
        bad.start(TAVOLIN_SIM_PATH, {"--scenario", dir.FilePath("bad.json")});
        QVERIFY(bad.waitForFinished(5000));
        QCOMPARE(bad.exitCode(), 2);
        QVERIFY(bad.readAllStandardError().contains("lines[0].units[0]"));
        QVERIFY(!QFileInfo::exists(dir.FilePath("dev")));
    }
};

QTEST_GUILESS_MAIN(SimProcessTest)
#include "test_sim_process.moc"
