/*
 * Runs a whole simulator and talks to it as the workstation does, through a serial device found by
 * way of the port map. Each test starts in a new working directory with a new simulator and an
 * open line, and cleanup() takes them down in reverse. The simulator's frame log, collected in
 * m_log by a listener, is what the tests synchronise on: it tells when a request was handled and
 * how many bytes to expect. Waiting is done with qWaitFor, which keeps the event loop running
 * meanwhile.
 */
#include "comm/ClockSetting.h"
#include "platform/PortMap.h"
#include "platform/SerialDevice.h"
#include "sim/Simulator.h"
#include "tests/support/TempWorkDir.h"

#include <QJsonDocument>
#include <QLocalSocket>
#include <QtTest>

using namespace protocol;
using namespace sim;

namespace {

// Units 5 and 7 with clocks that stand still, 9 silent, 11 sending bad check bytes.
const char* const kScenario = R"({"lines": [{"name": "COM1", "units": [
    {"address": 5, "clock": "2007-03-14T10:22:05", "frozen": true},
    {"address": 7, "clock": "2007-03-14T10:22:05", "frozen": true},
    {"address": 9, "faults": [{"kind": "silent"}]},
    {"address": 11, "faults": [{"kind": "badcheck"}]}]}]})";

QByteArray Hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Only a view: the byte array must outlive it. A temporary passed straight into a call, as in
// CheckFrame(View(Exchange(...))), lives until that statement ends.
std::span<const Byte> View(const QByteArray& bytes) {
    return {reinterpret_cast<const Byte*>(bytes.constData()), size_t(bytes.size())};
}

// Both time sources give the same fixed moment, so the captured setting does not depend on the
// real time. The lambdas hold the moment by value because the returned setting may outlive the
// parameter.
ClockSetting SettingFor(const QDateTime& moment) {
    ClockSetting setting([moment] { return std::optional(moment); },
                         [moment] { return std::optional(moment); });
    setting.Capture();
    return setting;
}

}  // namespace

class SimLineTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TempWorkDir> m_dir;
    std::unique_ptr<Simulator> m_sim;
    std::unique_ptr<platform::SerialDevice> m_line;
    // Filled by the simulator's listener, in the order of logging, and emptied after each test.
    QList<QJsonObject> m_log;

    // Requests count whether or not they are answered: one to a silent unit or to a vacant address
    // is logged as well. Skipped noise has another kind and is left out.
    int Requests() const {
        return int(std::count_if(m_log.begin(), m_log.end(), [](const QJsonObject& entry) {
            return entry["kind"] == "request";
        }));
    }

    // Sends bytes the way the workstation does and returns what the simulator sent back
    // while it handled the requests among them (its frame log says how many bytes).
    QByteArray Exchange(const QByteArray& bytes, int requests = 1) {
        // Both marks are taken before sending, so only what this exchange causes is counted.
        // Earlier requests and replies stay out of the sums.
        const int before = Requests();
        const qsizetype logged = m_log.size();
        if (!m_line->Send(reinterpret_cast<const Byte*>(bytes.constData()), size_t(bytes.size())) ||
            !QTest::qWaitFor([&] { return Requests() >= before + requests; }, 5000)) {
            // Failures come back as readable text in place of a reply, since QVERIFY cannot be
            // used in a function that returns a value. The caller's comparison then shows the
            // text.
            return "not handled";
        }
        // The expected length is the sum of the frames logged as sent so far. With no reply it is
        // 0, the wait below ends at once and the result is empty. A reply that is logged later
        // than its request would be missed, so delayed replies need a test of their own.
        int sent = 0;
        for (const QJsonObject& entry : m_log.mid(logged)) {
            if (entry["dir"] == "tx") {
                sent += int(QByteArray::fromHex(entry["hex"].toString().toLatin1()).size());
            }
        }
        // The pseudo-terminal hands the bytes over a moment after they were written.
        if (!QTest::qWaitFor([&] { return m_line->BytesWaiting() >= sent; }, 5000)) {
            return "not delivered";
        }
        QByteArray reply(sent, '\0');
        const int got =
            m_line->Receive(reinterpret_cast<Byte*>(reply.data()), size_t(reply.size()));
        // A failed read may report a negative count, which is turned into an empty reply.
        return reply.left(std::max(got, 0));
    }
    QByteArray Exchange(const Frame& request) {
        return Exchange(
            QByteArray(reinterpret_cast<const char*>(request.data()), qsizetype(request.size())));
    }

private slots:
    void init() {
        m_dir = std::make_unique<TempWorkDir>();
        // Existing content, so that the tests can see that the simulator adds its line and keeps
        // what was there.
        m_dir->WriteFile(platform::PortMap::kFileName, "# bench\nCOM4=/dev/ttyUSB0\n");
        QString error;
        std::optional<Scenario> scenario = ParseScenario(kScenario, &error);
        QVERIFY2(scenario, qPrintable(error));
        SimulatorOptions options;
        options.strWorkDir = m_dir->Path();
        options.strLogPath = m_dir->FilePath("frames.log");
        options.strControlPath = m_dir->FilePath("control");
        m_sim = std::make_unique<Simulator>(std::move(*scenario), options);
        // Set before Start() so that no entry can be missed.
        m_sim->Log().SetListener([this](const QJsonObject& entry) { m_log << entry; });
        QVERIFY2(m_sim->Start(&error), qPrintable(error));

        // The workstation's way in: the port map of its working directory.
        const platform::PortMap map =
            platform::PortMap::FromFile(platform::PortMap::kFileName, nullptr);
        m_line = std::make_unique<platform::SerialDevice>();
        // The file written above knows only COM4, so this path exists only once the simulator has
        // started and entered COM1.
        QVERIFY(m_line->Open(map.DevicePath(1)));
        QVERIFY(m_line->Configure());
    }
    // The line is closed before the simulator behind it goes, and the directory goes last because
    // the log, the control socket and the link are in it. The log is cleared after the simulator
    // is gone, so nothing it logs while stopping reaches the next test.
    void cleanup() {
        m_line.reset();
        m_sim.reset();
        m_log.clear();
        m_dir.reset();
    }

    void workedExampleStateReply() {
        // Seconds, minutes, hours, day, month and year in BCD, then the check byte: the XOR of the
        // six is 27, and inverted that gives d8. State, event and flag are 0 and add no bits.
        QCOMPARE(Exchange(BuildStateRequest(5)).toHex(' '), QByteArray("05 22 10 14 03 07 d8"));
    }

    void twoInjectedEvents() {
        QVERIFY(m_sim->Execute("inject COM1 7 3").startsWith("ok"));
        QVERIFY(m_sim->Execute("inject COM1 7 6").startsWith("ok"));
        QByteArray image;
        for (int offset = 0; offset < kRecorderSize; offset += kRecorderBlockSize) {
            const QByteArray block = Exchange(BuildReadRecorderBlockRequest(7, Byte(offset)));
            QCOMPARE(block.size(), kRecorderBlockReplyLength);
            QVERIFY(CheckFrame(View(block)));
            // Each reply carries more than the block's data, namely its check; only the data goes
            // into the image.
            image += block.left(kRecorderBlockSize);
        }
        QCOMPARE(image.left(4).toHex(' '), QByteArray("aa 0c 00 02"));  // counter 2, position 12
        // The frozen clock gives both events the same time, 10:22 on the 14th. They differ only in
        // the high nibble of the last byte, event 3 or 6 over month 3.
        QCOMPARE(image.mid(4, 4).toHex(' '), QByteArray("22 10 14 33"));
        QCOMPARE(image.mid(8, 4).toHex(' '), QByteArray("22 10 14 63"));
        QCOMPARE(image.mid(12), QByteArray(kRecorderSize - 12, '\xFF'));
        // Two events leave two flags pending and each state reply uses up one, so the top bit of
        // the first byte is set twice and then clear. The event code 6 of the last event stays.
        for (bool flagged : {true, true, false}) {
            const QByteArray reply = Exchange(BuildStateRequest(7));
            QVERIFY(CheckFrame(View(reply)));
            QCOMPARE(bool(reply[0] & 0x80), flagged);
            QCOMPARE(Byte(reply[4]) >> 4, 6);
        }
    }

    void unitsThatDoNotAnswer_data() {
        QTest::addColumn<int>("address");
        QTest::newRow("silent unit") << 9;
        QTest::newRow("no unit at the address") << 20;
    }
    void unitsThatDoNotAnswer() {
        QFETCH(int, address);
        // An empty result differs from "not handled": the request was seen and logged, and no
        // reply was sent.
        QCOMPARE(Exchange(BuildStateRequest(Byte(address))), QByteArray());
        QCOMPARE(Exchange(BuildReadClockRequest(Byte(address))), QByteArray());
        // Nothing stray is left on the line before the next unit's reply.
        QCOMPARE(Exchange(BuildStateRequest(5)).toHex(' '), QByteArray("05 22 10 14 03 07 d8"));
        QCOMPARE(m_line->BytesWaiting(), 0);
    }

    void badCheckFault() {
        const QByteArray reply = Exchange(BuildStateRequest(11));
        QCOMPARE(reply.size(), kStateReplyLength);
        QVERIFY(!CheckFrame(View(reply)));
        // The fault belongs to unit 11 alone; unit 5 on the same line still sends a good check
        // byte.
        QVERIFY(CheckFrame(View(Exchange(BuildReadClockRequest(5)))));
    }

    void broadcastSetsEveryClockWithoutReply() {
        const QDateTime moment(QDate(2030, 6, 15), QTime(8, 9, 10));
        QCOMPARE(Exchange(BuildSetClockRequest(kBroadcastAddress, SettingFor(moment))),
                 QByteArray());
        for (Byte address : {5, 7}) {
            const QByteArray reply = Exchange(BuildReadClockRequest(address));
            QVERIFY(CheckFrame(View(reply)));
            QCOMPARE(ClockReplyText(View(reply).first<kClockReplyLength>()),
                     QString("15/06/30 08:09:10"));
            // The week is counted from Sunday as 1, unlike QDate::dayOfWeek(), which gives 6 for a
            // Saturday.
            QCOMPARE(int(reply[3]), 7);  // a Saturday
        }
    }

    void noiseAndBrokenFrameAreSkipped() {
        const QByteArray reply =
            Exchange(Hex("00 ff 13 66 05 aa aa 36") + Hex("66 05 aa aa aa 36"));
        QCOMPARE(reply.toHex(' '), QByteArray("05 22 10 14 03 07 d8"));
        QVERIFY(std::any_of(m_log.begin(), m_log.end(),
                            [](const QJsonObject& entry) { return entry["kind"] == "skipped"; }));
    }

    void delayedReplyComesLater() {
        m_sim->Line("COM1")->SetWireTime(true);
        QVERIFY(m_sim->Execute("fault COM1 5 delay 60 1").startsWith("ok"));
        const Frame state = BuildStateRequest(5);
        // Sent directly, because Exchange() reads the log as soon as the request is handled,
        // before a delayed reply is in it.
        QVERIFY(m_line->Send(state.data(), state.size()));
        // Waited for by what is seen, not by a margin: the reply on the line and in the log.
        QVERIFY(QTest::qWaitFor([&] { return m_line->BytesWaiting() == kStateReplyLength; }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return m_log.size() >= 2 && m_log.last()["dir"] == "tx"; },
                                5000));
        const QJsonObject request = m_log.at(m_log.size() - 2);
        const QJsonObject reply = m_log.last();
        QCOMPARE(request["kind"].toString(), QString("request"));
        QCOMPARE(reply["kind"].toString(), QString("reply"));
        // The fault's delay plus 7 bytes on the wire.
        QVERIFY(reply["t"].toDouble() - request["t"].toDouble() >= 60 + 7 - 1);
    }

    void controlChannel() {
        const QString path = m_dir->FilePath("control");
        const QFileInfo socket(path);
        QVERIFY(socket.exists());
        // No rights for group or others: only the owner may send commands.
        QCOMPARE(socket.permissions() &
                     (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
        QLocalSocket client;
        client.connectToServer(path);
        QVERIFY(client.waitForConnected(2000));
        // Two commands in one write must give two replies in the same order. The second has a
        // state out of range, and its error must not undo the event injected by the first.
        client.write("inject COM1 5 4\nstate COM1 5 9\n");
        QVERIFY(QTest::qWaitFor(
            [&] {
                return client.bytesAvailable() && client.canReadLine() &&
                       client.peek(4096).count('\n') == 2;
            },
            5000));
        QVERIFY(client.readLine().startsWith("ok unit 5: state 0 event 4"));
        QVERIFY(client.readLine().startsWith("error: usage: state"));
        const QByteArray reply = Exchange(BuildStateRequest(5));
        QVERIFY(CheckFrame(View(reply)));
        QCOMPARE(Byte(reply[0]), Byte(0x85));  // flag and 05 seconds
        QCOMPARE(Byte(reply[4]), Byte(0x43));  // event 4, March
    }

    void publishesAndCleansUp() {
        const QString link = m_dir->FilePath("dev/COM1");
        QCOMPARE(m_dir->ReadFile(platform::PortMap::kFileName),
                 "# bench\nCOM4=/dev/ttyUSB0\nCOM1=" + link.toUtf8() + "\n");
        QCOMPARE(QFileInfo(link).symLinkTarget(), m_sim->Line("1")->SlavePath());
        QVERIFY(QFileInfo::exists(m_dir->FilePath("control")));
        m_sim->Stop();
        // Asks for the link itself, since exists() follows a link and would also be false for one
        // left dangling.
        QVERIFY(!QFileInfo(link).isSymLink());
        QVERIFY(!QFileInfo::exists(m_dir->FilePath("control")));
    }

    void unplugTakesTheLineAwayAndPlugBringsItBack() {
        const QString link = m_dir->FilePath("dev/COM1");
        QCOMPARE(m_sim->Execute("unplug COM1"), QString("ok"));
        // An open line fails as a pulled adapter's does, and its path is gone.
        QCOMPARE(m_line->BytesWaiting(), -1);
        const Frame request = BuildStateRequest(5);
        QVERIFY(!m_line->Send(request.data(), request.size()));
        QVERIFY(!QFileInfo(link).isSymLink());
        platform::SerialDevice absent;
        QVERIFY(!absent.Open(link));
        QCOMPARE(absent.LastError(), QString("устройство не найдено"));
        QVERIFY(m_sim->Execute("unplug COM1").startsWith("error: line COM1 is unplugged"));

        QCOMPARE(m_sim->Execute("plug COM1"), QString("ok"));
        QCOMPARE(QFileInfo(link).symLinkTarget(), m_sim->Line("1")->SlavePath());
        // The open device stays dead after plugging in again, so the line has to be opened anew
        // through the link.
        m_line = std::make_unique<platform::SerialDevice>();
        QVERIFY(m_line->Open(link));
        QVERIFY(m_line->Configure());
        QCOMPARE(Exchange(BuildStateRequest(5)).toHex(' '), QByteArray("05 22 10 14 03 07 d8"));
    }

    void frameLogFile() {
        Exchange(BuildStateRequest(5));
        Exchange(BuildStateRequest(9));
        const QList<QByteArray> lines = m_dir->ReadFile("frames.log").split('\n');
        // Unit 9 is silent, so its request is logged without a reply. The text ends with a line
        // end, which makes the fourth, empty element.
        QCOMPARE(lines.size(), 4);  // request, reply, request, and the end
        QStringList seen;
        double last = 0;
        for (const QByteArray& line : lines.first(3)) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            QCOMPARE(entry["line"].toString(), QString("COM1"));
            // Times may be equal but never run backwards from one entry to the next.
            QVERIFY(entry["t"].toDouble() >= last);
            last = entry["t"].toDouble();
            seen << entry["dir"].toString() + ' ' + entry["hex"].toString() + ' ' +
                        entry["meaning"].toString();
        }
        QCOMPARE(seen, (QStringList{
                           "rx 66 05 aa aa aa 36 request state, unit 5",
                           "tx 05 22 10 14 03 07 d8 state reply 14/03/07 10:22:05, state 0, "
                           "event 0, flag 0",
                           "rx 66 09 aa aa aa 3a request state, unit 9 (not heard: fault)",
                       }));
    }
};

QTEST_GUILESS_MAIN(SimLineTest)
#include "test_sim_line.moc"
