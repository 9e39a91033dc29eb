/*
 * Checks the text interfaces of the simulator: scenario JSON, control commands, the port map file
 * and the command line. No simulator is started here. Scenarios are parsed and their units
 * inspected in memory, and control commands run against FakeTarget, which holds one bus and notes
 * what was asked of it. A method ending in _data fills a table, and QtTest runs the method of the
 * same name once for each row, fetching the columns by name. Failing input is checked as closely
 * as good input, by the start or a part of the error text.
 */
#include "comm/RecorderRing.h"
#include "sim/CommandLine.h"
#include "sim/ControlCommands.h"
#include "sim/Scenario.h"
#include "sim/Simulator.h"

#include <QtTest>

using namespace protocol;
using namespace sim;

namespace {

// Copies four bytes, one recorder slot, out of the unit's memory image, so the result does not
// depend on the unit afterwards. The offset is a byte position in the image, not a slot number,
// and is not checked: offset + 4 must stay within the image.
QByteArray SlotBytes(const SimUnit& unit, int offset) {
    return QByteArray(reinterpret_cast<const char*>(unit.image.data() + offset), 4);
}

// The smallest target a control command can act on: a single line, COM1, with unit 5 on it. It
// keeps the effects that do not land in the bus (noise, plug state, quit) in public fields, so a
// test can read them after the command.
class FakeTarget : public ControlTarget {
public:
    FakeTarget() { bus.AddUnit(SimUnit(5)); }
    UnitBus* Bus(const QString& line) override {
        // A line is found by its name in either case or by its port number, so "com1" and "1"
        // reach the same bus. For other names the null pointer is what the commands turn into "no
        // line ...".
        return line.compare("COM1", Qt::CaseInsensitive) == 0 || line == "1" ? &bus : nullptr;
    }
    QStringList LineNames() const override { return {"COM1"}; }
    bool SendNoise(const QString& line, const Frame& bytes) override {
        // The bytes are kept before the line is looked up, so noise for an unknown line would be
        // recorded here too, although the call returns false.
        noise.insert(noise.end(), bytes.begin(), bytes.end());
        return Bus(line) != nullptr;
    }
    QString SetPlugged(const QString& line, bool plugged) override {
        // The returned text is the error and an empty one means success. With COM7 the command
        // answers "error: no line COM7" and bPlugged keeps its value.
        if (!Bus(line)) {
            return "no line " + line;
        }
        bPlugged = plugged;
        return {};
    }
    void RequestQuit() override { bQuit = true; }

    UnitBus bus;
    bool bPlugged = true;
    Frame noise;
    bool bQuit = false;
};

// Puts the short and the long forms side by side. Unit 3 is a bare address and unit 5 an object,
// event times come with and without seconds, and COM1 leaves port and link to be derived while
// bench gives both. Write position 7 is deliberately off the slot grid, which runs 4, 8, 12 and so
// on.
const char* const kScenario = R"({
  "wireTime": true,
  "lines": [
    {"name": "COM1", "units": [3, {
        "address": 5, "clock": "2007-03-14T10:22:05", "frozen": true,
        "state": 1, "event": 2, "pendingFlags": 1,
        "recorder": {"writePosition": 7, "events": [
            {"event": 3, "time": "2007-03-14T09:00"},
            {"event": 0, "state": 2, "time": "2007-03-14T09:30:00"}]},
        "faults": [{"kind": "badcheck", "count": 3}, {"kind": "dropout", "value": 4, "count": 2}]}]},
    {"name": "bench", "port": 0, "link": "/tmp/bench-line", "units": [{
        "address": 31, "clock": "2007-03-14T10:22:05",
        "recorder": {"fill": 70, "counter": 70}}]}
  ],
  "script": [{"at": 0.25, "do": "inject COM1 5 3"}]
})";

}  // namespace

class SimConfigTest : public QObject {
    Q_OBJECT

private slots:
    void scenario() {
        QString error;
        std::optional<Scenario> scenario = ParseScenario(kScenario, &error);
        QVERIFY2(scenario, qPrintable(error));
        QVERIFY(scenario->bWireTime);
        QCOMPARE(scenario->lines.size(), size_t(2));

        LineSetup& com1 = scenario->lines[0];
        // Neither value is in the JSON: the port number comes from the name COM1, and the link
        // defaults to that name under dev/.
        QCOMPARE(com1.nPort, 1);
        QCOMPARE(com1.strLink, QString("dev/COM1"));
        QVERIFY(com1.bus.Unit(3));
        // A unit given only by its address starts with an empty recorder, whose next write goes to
        // offset 4, just after the four header bytes.
        QCOMPARE(com1.bus.Unit(3)->WritePosition(), 4);
        SimUnit& unit = *com1.bus.Unit(5);
        QVERIFY(unit.clock.IsFrozen());
        // An exact comparison works only because the clock is frozen; a running one could have
        // moved on since parsing.
        QCOMPARE(unit.clock.Now(), UnitClock::WallTime(QDate(2007, 3, 14), QTime(10, 22, 5)));
        QCOMPARE(unit.nStateCode, 1);
        // The current event code and the pending flags read back as the scenario gives them. The
        // two events listed under the recorder leave no trace here: the last of them has code 0,
        // yet the unit's code is 2, and the flags stay at 1.
        QCOMPARE(unit.nEventCode, 2);
        QCOMPARE(unit.nPendingFlags, 1);
        // Recorded from the odd write position on; the counter is the number recorded.
        QCOMPARE(unit.WritePosition(), 15);
        QCOMPARE(unit.EventCounter(), 2);
        // A slot holds minute, hour, day and month in BCD, with the state in the top two bits of
        // the hour and the event code in the high nibble of the month. The first event gives no
        // state, so the unit's state 1 is used: 09 becomes 49, and event 3 in March is 33. The
        // second gives state 2, so 09 becomes 89, and event 0 leaves 03.
        QCOMPARE(SlotBytes(unit, 7), QByteArray::fromHex("00491433"));
        QCOMPARE(SlotBytes(unit, 11), QByteArray::fromHex("30891403"));
        QCOMPARE(unit.Faults().size(), size_t(2));
        // Faults are looked up by kind. The value and count of the JSON take their meaning from
        // the kind: for a dropout, value 4 is the "after" and count 2 the "for".
        QCOMPARE(DescribeFault(unit.Faults().at(FaultKind::BadCheck)), QString("badcheck count=3"));
        QCOMPARE(DescribeFault(unit.Faults().at(FaultKind::Dropout)),
                 QString("dropout after=4 for=2"));

        LineSetup& bench = scenario->lines[1];
        QCOMPARE(bench.nPort, 0);
        QCOMPARE(bench.strLink, QString("/tmp/bench-line"));
        // 70 events wrap the ring: the newest at 4 + (69 * 4) mod 252, every slot filled.
        const SimUnit& full = *bench.bus.Unit(31);
        // The ring has 252 / 4 = 63 slots, so 70 events overwrite the oldest 7. The counter still
        // says 70, while the next write position is 4 + 280 mod 252 = 32, one slot past the newest
        // event at 28.
        QCOMPARE(full.EventCounter(), 70);
        QCOMPARE(full.WritePosition(), 4 + (70 * 4) % 252);
        for (int offset = kRecorderFirstSlot; offset <= kRecorderLastSlot; offset += 4) {
            QVERIFY2(!IsEmptySlot(std::span(full.image).subspan(offset).first<4>()),
                     qPrintable(QString::number(offset)));
        }

        QCOMPARE(scenario->script.size(), size_t(1));
        // The script gives its times in seconds and the scenario keeps milliseconds, so 0.25
        // becomes 250.
        QCOMPARE(scenario->script[0].nAtMs, 250);
        QCOMPARE(scenario->script[0].strCommand, QString("inject COM1 5 3"));
    }

    // A generated history is read whole whatever the time the unit starts at: a minute whose
    // slot would XOR to zero, and so read as an empty slot ending the ring, is not used.
    void generatedHistoryIsReadWholeAtAnyStartTime() {
        constexpr int kFill = 12;
        // Bad start times are counted rather than failed one by one, so the final comparison tells
        // how many of the 1440 minutes of the day produce a history that is cut short.
        int unreadable = 0;
        for (int minute = 0; minute < 24 * 60; ++minute) {
            // Hour and minute are padded to two digits to form a valid time: minute 65 becomes
            // 01:05:30. The clock is frozen, so the generated history depends on the start time
            // alone.
            const QByteArray json =
                QStringLiteral(R"({"lines": [{"name": "COM1", "units": [{"address": 1,
                    "clock": "2026-12-16T%1:%2:30", "frozen": true,
                    "recorder": {"fill": %3}}]}]})")
                    .arg(minute / 60, 2, 10, QLatin1Char('0'))
                    .arg(minute % 60, 2, 10, QLatin1Char('0'))
                    .arg(kFill)
                    .toUtf8();
            QString error;
            std::optional<Scenario> scenario = ParseScenario(json, &error);
            QVERIFY2(scenario, qPrintable(error));
            const SimUnit& unit = *scenario->lines[0].bus.Unit(1);
            QCOMPARE(unit.EventCounter(), kFill);
            // The walk may visit all the slots of the ring but ends at the first one that reads as
            // empty. Fewer than 12 entries therefore means that a generated slot was taken for an
            // empty one, even though the counter is right.
            if (WalkRecorderRing(unit.image, kRecorderSlotCount).size() != size_t(kFill)) {
                ++unreadable;
            }
        }
        QCOMPARE(unreadable, 0);
    }

    // A recorder image given in hex must arrive byte for byte. The filler 5A differs from the aa
    // that a cleared recorder starts with, and the position byte is 100 instead of the default 4,
    // so a parser that rebuilt the header would be caught. The hex is written with spaces between
    // the bytes, which the parser has to accept.
    void recorderImage() {
        QByteArray image(256, '\x5A');
        image[1] = char(100);
        const QByteArray json =
            "{\"lines\": [{\"name\": \"COM2\", \"units\": [{\"address\": 1, "
            "\"recorder\": {\"image\": \"" +
            image.toHex(' ') + "\"}}]}]}";
        QString error;
        std::optional<Scenario> scenario = ParseScenario(json, &error);
        QVERIFY2(scenario, qPrintable(error));
        const SimUnit& unit = *scenario->lines[0].bus.Unit(1);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(unit.image.data()), 256), image);
    }

    // Each expected text begins with the path to the faulty element, counted from zero:
    // lines[0].units[1] is the second unit of the first line. Line names are compared without
    // regard to case, so COM1 and com1 collide, and a bare address collides with the same address
    // inside an object.
    void scenarioErrors_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        QTest::newRow("not json") << QByteArray("{") << "not JSON";
        QTest::newRow("unknown key")
            << QByteArray(R"({"lines": [], "speed": 1})") << "scenario: unknown key \"speed\"";
        QTest::newRow("address range")
            << QByteArray(R"({"lines": [{"name": "COM1", "units": [32]}]})")
            << "lines[0].units[0]: \"address\" must be a whole number 0..31";
        QTest::newRow("address twice")
            << QByteArray(R"({"lines": [{"name": "COM1", "units": [4, {"address": 4}]}]})")
            << "lines[0].units[1]: address 4 is used twice";
        QTest::newRow("line twice")
            << QByteArray(R"({"lines": [{"name": "COM1"}, {"name": "com1"}]})")
            << "lines[1]: line com1 is named twice";
        QTest::newRow("nameless line")
            << QByteArray(R"({"lines": [{"units": [1]}]})") << "lines[0]: \"name\" is missing";
        QTest::newRow("short image")
            << QByteArray(R"({"lines": [{"name": "C", "units": [{"address": 1,
                   "recorder": {"image": "aa04"}}]}]})")
            << "lines[0].units[0].recorder: \"image\" must be 256 bytes in hex";
        QTest::newRow("bad clock")
            << QByteArray(R"({"lines": [{"name": "C", "units": [{"address": 1,
                   "clock": "yesterday"}]}]})")
            << "lines[0].units[0]: \"clock\" must look like 2007-03-14T10:22:05";
        QTest::newRow("bad fault") << QByteArray(R"({"lines": [{"name": "C", "units": [{
                   "address": 1, "faults": [{"kind": "melt"}]}]}]})")
                                   << "lines[0].units[0].faults[0]: \"kind\" must be";
        QTest::newRow("event code")
            << QByteArray(R"({"lines": [{"name": "C", "units": [{"address": 1,
                   "recorder": {"events": [{"event": 16}]}}]}]})")
            << "lines[0].units[0].recorder.events[0]: \"event\" must be a whole number 0..15";
        QTest::newRow("script step")
            << QByteArray(R"({"script": [{"at": 1}]})") << "script[0]: needs \"at\"";
    }
    void scenarioErrors() {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        QString reported;
        QVERIFY(!ParseScenario(json, &reported));
        // Only the start is compared. That leaves the rest of a message, such as the list of fault
        // kinds after "must be", free to change without touching the table.
        QVERIFY2(reported.startsWith(error), qPrintable(reported));
    }

    // The third column is looked for in a later "show" of unit 5, also for the commands that fail:
    // "counter 0" after a rejected inject proves that nothing was recorded before the error was
    // found.
    void controlCommands_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("reply");  // the start of it
        QTest::addColumn<QString>("shown");  // in "show COM1 5" afterwards
        // The optional last number is the state. From an empty recorder, one event moves the write
        // position from 4 to 8, the counter to 1, and leaves one flag pending.
        QTest::newRow("inject in state") << "inject COM1 5 3 1"
                                         << "ok unit 5: state 1 event 3"
                                         << "writePosition 8 counter 1 pendingFlags 1";
        QTest::newRow("state by port number") << "state 1 5 3"
                                              << "ok"
                                              << "state 3 event 0";
        QTest::newRow("event") << "EVENT com1 5 9"
                               << "ok"
                               << "state 0 event 9";
        QTest::newRow("truncate fault") << "fault COM1 5 truncate 4 2"
                                        << "ok"
                                        << "faults [truncate 4 count=2]";
        // The dash fills the place of the value, which a bad check does not need, so that 3 is
        // read as the count.
        QTest::newRow("bad check fault") << "fault COM1 5 badcheck - 3"
                                         << "ok"
                                         << "faults [badcheck count=3]";
        QTest::newRow("dropout fault") << "fault COM1 5 dropout 3 10"
                                       << "ok"
                                       << "faults [dropout after=3 for=10]";
        // The seconds are left out of the expected text, as the clock may move on between the
        // command and the "show".
        QTest::newRow("clock") << "clock COM1 5 2030-01-01T12:00:00"
                               << "ok"
                               << "clock 2030-01-01T12:00";
        QTest::newRow("frozen clock") << "clock COM1 5 freeze"
                                      << "ok"
                                      << "frozen";
        QTest::newRow("event out of range") << "inject COM1 5 16"
                                            << "error: usage: inject"
                                            << "counter 0";
        QTest::newRow("unknown line") << "inject COM9 5 1"
                                      << "error: no line COM9"
                                      << "counter 0";
        QTest::newRow("address range") << "inject COM1 40 1"
                                       << "error: address"
                                       << "counter 0";
        QTest::newRow("no unit") << "show COM1 6"
                                 << "error: no unit 6"
                                 << "state 0";
        QTest::newRow("unknown command") << "frobnicate COM1 5"
                                         << "error: unknown command"
                                         << "state 0";
        QTest::newRow("fault kind") << "fault COM1 5 melt"
                                    << "error: usage: fault"
                                    << "faults []";
        QTest::newRow("empty") << "   "
                               << "error: empty command"
                               << "state 0";
    }
    void controlCommands() {
        QFETCH(QString, command);
        QFETCH(QString, reply);
        QFETCH(QString, shown);
        // A fresh target for each row, so no row sees the state or the faults of an earlier one.
        FakeTarget target;
        const QString answer = ExecuteControlCommand(target, command);
        QVERIFY2(answer.startsWith(reply), qPrintable(answer));
        // A reply must stay on one line, because a client of the control channel tells replies
        // apart by their line ends.
        QVERIFY(!answer.contains('\n'));
        const QString show = ExecuteControlCommand(target, "show COM1 5");
        QVERIFY2(show.contains(shown), qPrintable(show));
    }

    void faultsAreCleared() {
        FakeTarget target;
        ExecuteControlCommand(target, "fault COM1 5 silent");
        ExecuteControlCommand(target, "fault COM1 5 delay 300");
        // The fault command answers with the faults that remain, and section() keeps what follows
        // " faults ". Clearing by kind takes out silent and leaves the delay; clearing without a
        // kind empties the list.
        QCOMPARE(ExecuteControlCommand(target, "fault COM1 5 clear silent").section(" faults ", 1),
                 QString("[delay 300]"));
        QCOMPARE(ExecuteControlCommand(target, "fault COM1 5 clear").section(" faults ", 1),
                 QString("[]"));
    }

    // Runs the remaining commands in sequence on one target, so their order matters: unit 5 has to
    // be read before it is removed, and the plug state is looked at after each change.
    void recorderNoiseAddRemoveQuit() {
        FakeTarget target;
        // An empty recorder in hex: aa, write position 04 and a zero counter, then 252 bytes of ff
        // for the 63 unused slots, 256 bytes in all.
        const QString cleared = QString("aa040000") + QString("ff").repeated(252);
        QCOMPARE(ExecuteControlCommand(target, "recorder COM1 5"), "ok " + cleared);
        QCOMPARE(ExecuteControlCommand(target, "noise COM1 00 ff 13"), QString("ok 3 bytes sent"));
        QCOMPARE(target.noise, (Frame{0x00, 0xFF, 0x13}));
        QVERIFY(ExecuteControlCommand(target, "noise COM1 0g").startsWith("error:"));
        QVERIFY(ExecuteControlCommand(target, "add COM1 9").startsWith("ok unit 9"));
        QVERIFY(target.bus.Unit(9));
        QCOMPARE(ExecuteControlCommand(target, "remove COM1 5"), QString("ok"));
        QVERIFY(!target.bus.Unit(5));
        QCOMPARE(ExecuteControlCommand(target, "unplug COM1"), QString("ok"));
        QVERIFY(!target.bPlugged);
        QCOMPARE(ExecuteControlCommand(target, "plug 1"), QString("ok"));
        QVERIFY(target.bPlugged);
        QCOMPARE(ExecuteControlCommand(target, "plug COM7"), QString("error: no line COM7"));
        QCOMPARE(ExecuteControlCommand(target, "unplug"), QString("error: usage: unplug LINE"));
        QVERIFY(!target.bQuit);
        QCOMPARE(ExecuteControlCommand(target, "quit"), QString("ok"));
        QVERIFY(target.bQuit);
    }

    void portMap_data() {
        QTest::addColumn<QByteArray>("old");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("new file") << QByteArray()
                                  << QByteArray("COM1=/w/dev/COM1\nCOM2=/w/dev/COM2\n");
        // Comments and other ports are kept. The entry for COM1 is recognised in spite of its
        // lower case and spaces, and is replaced whole, so its trailing note goes. The last line
        // of the old text has no line end; the result has one.
        QTest::newRow("keeps the rest")
            << QByteArray("# lab\nCOM5=/dev/ttyUSB0\n com1 = /old # note\nCOM2=/old2")
            << QByteArray("# lab\nCOM5=/dev/ttyUSB0\nCOM1=/w/dev/COM1\nCOM2=/w/dev/COM2\n");
    }
    void portMap() {
        QFETCH(QByteArray, old);
        QFETCH(QByteArray, expected);
        QCOMPARE(UpdatePortMap(old, {{1, "/w/dev/COM1"}, {2, "/w/dev/COM2"}}), expected);
    }

    // The addresses 1-3,7 make four units, and a line without a list gets unit 1. The device names
    // its line as com2, which must match COM2 in spite of the case.
    void commandLine() {
        QString error;
        std::optional<CommandLine> parsed =
            ParseCommandLine({"tavolin-sim", "--line", "COM1:1-3,7", "--line", "COM2", "--device",
                              "com2=/dev/ttyUSB1", "--workdir", "/w", "--no-map", "--log", "f.log",
                              "--control", "ctl", "--wire-time"},
                             &error);
        QVERIFY2(parsed, qPrintable(error));
        QCOMPARE(parsed->scenario.lines.size(), size_t(2));
        QCOMPARE(parsed->scenario.lines[0].bus.Units().size(), size_t(4));
        QVERIFY(parsed->scenario.lines[0].bus.Unit(7));
        QCOMPARE(parsed->scenario.lines[1].strDevice, QString("/dev/ttyUSB1"));
        QVERIFY(parsed->scenario.lines[1].bus.Unit(1));
        QVERIFY(parsed->scenario.bWireTime);
        QCOMPARE(parsed->options.strWorkDir, QString("/w"));
        QVERIFY(!parsed->options.bWritePortMap);
        QCOMPARE(parsed->options.strLogPath, QString("f.log"));
        QCOMPARE(parsed->options.strControlPath, QString("ctl"));
    }

    void commandLineErrors_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("no lines") << QStringList{} << "no lines";
        // A range has to run upwards, and addresses end at 31, as in a scenario file. The message
        // quotes the whole argument so that the user can find it among several.
        QTest::newRow("bad addresses") << QStringList{"--line", "COM1:3-1"} << "line \"COM1:3-1\"";
        QTest::newRow("address 32") << QStringList{"--line", "COM1:32"} << "line \"COM1:32\"";
        QTest::newRow("device of no line")
            << QStringList{"--line", "COM1", "--device", "COM2=/dev/x"} << "--device COM2=";
        QTest::newRow("unknown option") << QStringList{"--lines", "COM1"} << "Unknown option";
        QTest::newRow("missing scenario")
            << QStringList{"--scenario", "/nonexistent/s.json"} << "cannot read";
    }
    void commandLineErrors() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QString reported;
        // The program name is put in front because the parser expects a full argument list; in the
        // "no lines" row it is the only element.
        QVERIFY(!ParseCommandLine(QStringList{"tavolin-sim"} + arguments, &reported));
        QVERIFY2(reported.contains(error), qPrintable(reported));
    }

    void helpNamesEveryOptionAndCommand() {
        const QString help = HelpText();
        // Commands whose names are ordinary words are looked up together with LINE, so that
        // "state" or "clock" in a sentence of the help does not pass for the usage line. On
        // failure the missing word is the message.
        for (const char* word :
             {"--scenario", "--line",      "--device",    "--workdir",     "--no-map",
              "--log",      "--control",   "--wire-time", "inject",        "state LINE",
              "event LINE", "clock LINE",  "fault LINE",  "recorder LINE", "noise LINE",
              "add LINE",   "remove LINE", "show LINE",   "unplug LINE",   "plug LINE",
              "quit"}) {
            QVERIFY2(help.contains(word), word);
        }
        // Asking for help succeeds although no line is given, which would be an error otherwise.
        std::optional<CommandLine> parsed = ParseCommandLine({"tavolin-sim", "--help"}, nullptr);
        QVERIFY(parsed && parsed->bHelp);
    }
};

// Runs without a GUI, so no display is needed. The test class is declared in a .cpp file, so the
// moc output has to be included after it.
QTEST_GUILESS_MAIN(SimConfigTest)
#include "test_sim_config.moc"
