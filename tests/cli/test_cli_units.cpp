// tavolin-cli's unit commands run as a process against tavolin-sim, in a working directory
// holding the objects, the accounts and the port map.
#include "app/CMainApp.h"
#include "data/ObjectsFile.h"
#include "platform/TextCodec.h"
#include "tests/cli/CliRun.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TempWorkDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>
#include <cerrno>
#include <cstring>

namespace {

using Run = CliRun;

// The name is built from the id, so MakeObject(1, 1, 11) is "Объект 11", the text the copy and
// clear tests look for in the tool's messages. eventCount is narrowed to the record's 16-bit
// field, so pass values from 0 to 65535.
ObservationObject MakeObject(int port, int address, int id, int eventCount = 0) {
    ObservationObject object;
    object.nPort = port;
    object.nAddress = address;
    object.nId = id;
    object.SetName(QStringLiteral("Объект %1").arg(id));
    object.wEventCount = static_cast<std::uint16_t>(eventCount);
    return object;
}

// Returns the count of the first object with this id. 0xFFFF means that no object has it; the
// tests expect small counts such as 0, 3, 5 and 7, so a lost object fails the comparison instead
// of passing as a count of zero.
std::uint16_t CountOf(const QList<ObservationObject>& objects, int id) {
    for (const ObservationObject& object : objects) {
        if (object.nId == id) {
            return object.wEventCount;
        }
    }
    return 0xFFFF;
}

// The tool started in the background, with the password on its standard input.
void StartCli(QProcess& process, const QString& dir, const QStringList& arguments,
              const QByteArray& password) {
    // The call returns while the tool is still running, so a test can act on it midway and must
    // then wait for it with waitForFinished. QProcess holds the written password until the process
    // can take it, and closes the channel only after that data is out, so the tool sees one line
    // and then end of input.
    process.setWorkingDirectory(dir);
    process.start(QStringLiteral(TAVOLIN_CLI_PATH), QStringList{"--dir", dir} + arguments);
    process.write(password + '\n');
    process.closeWriteChannel();
}

// The tool in dir (where the simulator published Tavolin_01.ports), with the password on
// standard input.
Run Cli(const QString& dir, const QStringList& arguments, const QByteArray& password) {
    // A newline is added after the password. A caller that has to answer two prompts joins the
    // passwords with '\n' itself, as initTestCase does when Chief adds Oper.
    return RunCli(dir, arguments, password + '\n');
}

// initTestCase registers the accounts with these two passwords, and Operator() and Chief() send
// the same ones later, so changing a value here keeps both sides in step.
const QByteArray kOperatorPassword = "op-pw";
const QByteArray kChiefPassword = "chief-pw";

// Units 1..n on COM1 with frozen clocks, as objects 11.. named "Ввод 1".. in the directory,
// with the accounts Chief (group 3) and Oper (group 2).
struct UnitsBench {
    // Any scenario and objects.
    UnitsBench(const QByteArray& accounts, const QByteArray& scenario,
               const QList<ObservationObject>& objects)
        : sim(dir.Path(), scenario) {
        // The simulator is already constructed at this point and has put its port map in the
        // directory. The accounts and objects only have to be there before the first run of the
        // tool.
        dir.WriteFile("Tavolin_01.accounts", accounts);
        WriteObjects(objects);
    }
    // Units are numbered from 1, so the default silentUnit "0" matches none of them and all of
    // them answer. Passing "2" makes only unit 2 silent.
    UnitsBench(const QByteArray& accounts, int units, const QByteArray& silentUnit = "0")
        : sim(dir.Path(), Scenario(units, silentUnit)) {
        dir.WriteFile("Tavolin_01.accounts", accounts);
        QList<ObservationObject> objects;
        for (int unit = 1; unit <= units; ++unit) {
            ObservationObject object;
            object.nPort = 1;
            object.nAddress = unit;
            object.nId = 10 + unit;
            // SetName returns true when it refuses the name, so the failing branch is the true
            // one. qFatal ends the whole test program, because a bench with a wrong name would
            // make the later text checks meaningless.
            if (object.SetName(QStringLiteral("Ввод %1").arg(unit))) {
                qFatal("bad object name");
            }
            objects.append(object);
        }
        WriteObjects(objects);
    }

    // The objects file is the encoded records one after another, with no header or separator. A
    // record takes 48 bytes, which is why the ten objects of the full-disk test make 480. An empty
    // list writes an empty file.
    void WriteObjects(const QList<ObservationObject>& objects) const {
        QByteArray bytes;
        for (const ObservationObject& object : objects) {
            const ObjectRecordBytes record = EncodeObjectRecord(object);
            bytes.append(reinterpret_cast<const char*>(record.data()), record.size());
        }
        dir.WriteFile("ObjectsConfig.dat", bytes);
    }
    // Reads the file afresh at each call, so a test sees what the tool or the workstation last
    // stored. maxId is filled only because Load asks for it.
    QList<ObservationObject> Objects() const {
        QList<ObservationObject> objects;
        int maxId = 0;
        objects_file::Load(dir.FilePath("ObjectsConfig.dat"), objects, maxId);
        return objects;
    }

    // Builds the JSON by hand. Scenario(2, "2") gives one line COM1 with two units, the second
    // carrying a "silent" fault. The raw string leaves each unit's object open, and the last
    // operand closes it, either with a plain brace or after the faults list, so both branches must
    // end in "}". QByteArray has no arg(), hence the replace of "%1".
    static QByteArray Scenario(int units, const QByteArray& silentUnit) {
        QByteArray list;
        for (int unit = 1; unit <= units; ++unit) {
            list += (unit > 1 ? "," : "") +
                    QByteArray(R"({"address": %1, "clock": "2007-03-14T10:22:05", "frozen": true)")
                        .replace("%1", QByteArray::number(unit)) +
                    (QByteArray::number(unit) == silentUnit ? R"(, "faults": [{"kind": "silent"}]})"
                                                            : "}");
        }
        return R"({"lines": [{"name": "COM1", "port": 1, "units": [)" + list + "]}]}";
    }

    // Runs the tool as Oper, of group 2, who may poll, read clocks, reset and copy journals but is
    // refused the recorder memory commands and the trace.
    Run Operator(const QStringList& arguments) {
        return Cli(dir.Path(), QStringList{"--user", "Oper"} + arguments, kOperatorPassword);
    }
    // Runs the tool as Chief, of group 3, needed for dump, clear-recorder, write-byte and the
    // trace.
    Run Chief(const QStringList& arguments) {
        return Cli(dir.Path(), QStringList{"--user", "Chief"} + arguments, kChiefPassword);
    }
    // For the files the tool writes in code page 1251, such as the journals and UserActions.txt.
    // The trace file is UTF-8 and is decoded separately in its test.
    QString Text(const QString& file) const { return platform::DecodeCp1251(dir.ReadFile(file)); }
    // The requests the units heard, as hex, optionally only those of one command byte.
    QStringList Requests(int command = -1) const {
        QStringList requests;
        for (const SimProcess::Frame& frame : sim.Requests()) {
            // The cast to an unsigned byte keeps a first byte of 0x80 or more comparable with the
            // int command. With the default -1 the first byte is not looked at. The list covers
            // the simulator's whole life, so counts add up over several runs in one test.
            if (command < 0 || quint8(frame.bytes[0]) == command) {
                requests.append(QString::fromLatin1(ToHex(frame.bytes)));
            }
        }
        return requests;
    }

    // The directory must be declared before the simulator: members are built in this order and sim
    // takes dir.Path() in its initialiser. They are destroyed in reverse, so the simulator goes
    // before the directory it works in.
    TempWorkDir dir;
    SimProcess sim;
};

}  // namespace

// Each test builds its own bench, so the tests share nothing but the account bytes. The exit codes
// they hold the tool to are 0 for success, 1 for a trace file that cannot be opened, 2 for a value
// out of range or a recorder command run without a user, 3 for a command the user's group may not
// run, and 4 when a port or unit failed or the work was interrupted. A failed QCOMPARE or QVERIFY
// returns from the test at once, so the size checks also guard the indexing after them.
class CliUnitsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the tests and skips them if it fails. The accounts are made by
    // the tool itself, so the file has its real format.
    void initTestCase() {
        TempWorkDir dir;
        // The directory has no accounts yet, so the first one is added without --user.
        QCOMPARE(Cli(dir.Path(), {"user", "add", "Chief", "--group", "3"}, kChiefPassword).exitCode,
                 0);
        // Two lines go to standard input: Chief's password to log in, then the password of the new
        // account.
        QCOMPARE(Cli(dir.Path(), {"--user", "Chief", "user", "add", "Oper", "--group", "2"},
                     kChiefPassword + '\n' + kOperatorPassword)
                     .exitCode,
                 0);
        m_accounts = dir.ReadFile("Tavolin_01.accounts");
    }

    void readClocksReportsTheSilentUnitAndTheOthersResults() {
        UnitsBench bench(m_accounts, 3, "2");
        Run run = bench.Operator({"read-clocks"});
        // One silent unit makes the exit code 4, though the other two results are still printed:
        // errors go to standard error, the table to standard output.
        QCOMPARE(run.exitCode, 4);
        QVERIFY2(run.err.contains(
                     QStringLiteral("Нет связи с объектом \"Ввод 2\" ! Порт : 1, адрес : 2")),
                 qPrintable(run.err));
        const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
        // A header and two rows; the silent unit gets no row.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].startsWith(QStringLiteral("Индекс")));
        QVERIFY2(lines[1].startsWith("11 ") && lines[1].contains(QStringLiteral("Ввод 1")) &&
                     lines[1].endsWith("14/03/07 10:22:05"),
                 qPrintable(lines[1]));
        QVERIFY2(lines[2].startsWith("13 ") && lines[2].endsWith("14/03/07 10:22:05"),
                 qPrintable(lines[2]));
        // Three requests for three units, so the silent one is asked once and not again. The last
        // byte of a frame is the complement of the XOR of the bytes before it: 63 XOR 01 is 62,
        // and its complement is 9D.
        QCOMPARE(bench.Requests(), (QStringList{"63 01 9D", "63 02 9E", "63 03 9F"}));

        // The same command on the answering units alone succeeds.
        run = bench.Operator({"--objects", "13,11", "--json", "read-clocks"});
        QCOMPARE(run.exitCode, 0);
        const QJsonArray results = QJsonDocument::fromJson(run.out.toUtf8()).array();
        QCOMPARE(results.size(), 2);
        QCOMPARE(results[0].toObject().value("id").toInt(), 11);
        QCOMPARE(results[1].toObject().value("id").toInt(), 13);
        QCOMPARE(bench.Requests().size(), 5);
    }

    void resetJournalsEachUnitCountsItAndLogsTheAction() {
        UnitsBench bench(m_accounts, 2);
        const Run run = bench.Operator({"reset"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.contains(QStringLiteral("Сброс выбранных ЦБ произведен !")));
        // One 0x67 frame per unit.
        QCOMPARE(bench.Requests(0x67).size(), 2);
        for (int id : {11, 12}) {
            const QString journal = bench.Text(QStringLiteral("Journal_%1.txt").arg(id));
            // A single line end means a single entry. Object 11 gives "11, Ввод 1, , Сброс, ", the
            // unit number being the id less 10.
            QCOMPARE(journal.count(QStringLiteral("\r\n")), 1);
            QVERIFY2(
                journal.startsWith(QStringLiteral("%1, Ввод %2, , Сброс, ").arg(id).arg(id - 10)),
                qPrintable(journal));
        }
        const QStringList actions =
            bench.Text("UserActions.txt").split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        // The command is logged once for the user, however many units it reset, while the journals
        // get an entry per unit.
        QCOMPARE(actions.size(), 1);
        QVERIFY2(actions[0].startsWith(QStringLiteral("2, Oper, Сброс ЦБ, ")),
                 qPrintable(actions[0]));
        QList<ObservationObject> saved;
        int maxId = 0;
        // Load is called directly here so that its own result is checked too. The stored count of
        // 1 has to agree with the one journal line of each object.
        QVERIFY(objects_file::Load(bench.dir.FilePath("ObjectsConfig.dat"), saved, maxId));
        QCOMPARE(saved.size(), 2);
        QCOMPARE(saved[0].wEventCount, std::uint16_t(1));
        QCOMPARE(saved[1].wEventCount, std::uint16_t(1));
    }

    // Qt Test pairs this with the test of the same name and runs that once per row, each time on a
    // fresh bench.
    void recorderMemoryCommandsAreForGroup3Only_data() {
        QTest::addColumn<QStringList>("command");
        QTest::newRow("dump") << QStringList{"dump"};
        QTest::newRow("clear-recorder") << QStringList{"clear-recorder"};
        QTest::newRow("write-byte") << QStringList{"write-byte", "0", "0"};
    }
    void recorderMemoryCommandsAreForGroup3Only() {
        QFETCH(QStringList, command);
        UnitsBench bench(m_accounts, 1);
        Run run = bench.Operator(command);
        QCOMPARE(run.exitCode, 3);
        QVERIFY2(run.err.contains(QStringLiteral("только группе 3")), qPrintable(run.err));
        // Without --user and with an empty password line the tool stops with code 2, which is
        // distinct from the 3 given to a known user of the wrong group. The empty request list
        // then shows that both refusals came before any frame was sent.
        run = Cli(bench.dir.Path(), command, {});
        QCOMPARE(run.exitCode, 2);
        QVERIFY(bench.sim.SettledRequests(1).isEmpty());
    }

    // Both arguments are read as hexadecimal without needing a prefix: "100" is 256 and is refused
    // as an address above FF, and "1FF" is 511 and is refused as a value. The two cases have
    // separate messages, so each is tried with the other argument valid.
    void writeByteTakesHexadecimalLikeTheDialog() {
        UnitsBench bench(m_accounts, 1);
        Run run = bench.Chief({"write-byte", "100", "1"});
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.err.contains(QStringLiteral("Значение адреса должно быть в диапазоне 0 - FF")));
        run = bench.Chief({"write-byte", "1", "1FF"});
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.err.contains(QStringLiteral("Введите значение в диапазоне 0 - FF")));
        QVERIFY(bench.sim.SettledRequests(1).isEmpty());
        // A leading space, an 0x prefix and lower-case digits are all accepted.
        run = bench.Chief({"write-byte", " FF", "0x1f"});
        QCOMPARE(run.exitCode, 0);
        // The frame is command 65, unit 01, address FF, value 1F and the check byte: 65 XOR 01 is
        // 64, XOR FF is 9B, XOR 1F is 84, and its complement is 7B.
        QCOMPARE(bench.Requests(0x65), QStringList{"65 01 FF 1F 7B"});
    }

    void pollPrintsEachCycleAsAJsonLineAndStopsAfterTheLast() {
        UnitsBench bench(m_accounts, 2);
        const Run run = bench.Operator({"--json", "poll", "--cycles", "2"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
        // With --json a poll prints one complete JSON object per cycle on its own line, not one
        // array at the end, so each line is parsed by itself.
        QCOMPARE(lines.size(), 2);
        for (int cycle = 1; cycle <= 2; ++cycle) {
            const QJsonObject line = QJsonDocument::fromJson(lines[cycle - 1].toUtf8()).object();
            QCOMPARE(line.value("port").toInt(), 1);
            QCOMPARE(line.value("cycle").toInt(), cycle);
            const QJsonArray rows = line.value("rows").toArray();
            QCOMPARE(rows.size(), 2);
            for (int i = 0; i < 2; ++i) {
                const QJsonObject row = rows[i].toObject();
                QCOMPARE(row.value("id").toInt(), 11 + i);
                QCOMPARE(row.value("name").toString(), QStringLiteral("Ввод %1").arg(i + 1));
                QCOMPARE(row.value("state").toString(), QStringLiteral("Норм"));
                // The units' clocks are frozen, which is what allows an exact time to be expected
                // in both cycles.
                QCOMPARE(row.value("time").toString(), QStringLiteral("14/03/07 10:22:05"));
            }
        }
        // Exactly two cycles went out on the line.
        QCOMPARE(bench.Requests(0x66).size(), 4);
        const QString actions = bench.Text("UserActions.txt");
        QVERIFY(actions.contains(QStringLiteral("2, Oper, Старт опроса, ")));
        QVERIFY(actions.contains(QStringLiteral("2, Oper, Останов опроса, ")));
    }

    void copiesOnTwoPortsKeepEachOthersCounts() {
        // Two tools copy the recorders of two lines of one directory at once: each stores
        // its own object's count in the file as the other left it. The units' clocks stand
        // still at a time where no generated slot reads as empty (its four bytes XOR to 0).
        UnitsBench bench(m_accounts, R"({"lines": [
            {"name": "COM1", "port": 1, "units": [{"address": 1, "clock": "2008-05-21T09:58:30", "frozen": true,
                                                   "recorder": {"fill": 3}}]},
            {"name": "COM2", "port": 2, "units": [{"address": 1, "clock": "2008-05-21T09:58:30", "frozen": true,
                                                   "recorder": {"fill": 5}}]}]})",
                         {MakeObject(1, 1, 11), MakeObject(2, 1, 21)});
        // Both units have address 1, so only the port tells the two objects apart.
        QProcess first;
        QProcess second;
        StartCli(first, bench.dir.Path(), {"--user", "Oper", "--objects", "11", "copy-journal"},
                 kOperatorPassword);
        StartCli(second, bench.dir.Path(), {"--user", "Oper", "--objects", "21", "copy-journal"},
                 kOperatorPassword);
        QVERIFY(first.waitForFinished(60000));
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(second.exitCode(), 0);
        const QList<ObservationObject> saved = bench.Objects();
        // Both counts start at 0 and grow by the entries in each recorder, 3 and 5. A tool that
        // wrote back the whole list it had loaded at its start could put the other's count back to
        // 0.
        QCOMPARE(CountOf(saved, 11), std::uint16_t(3));
        QCOMPARE(CountOf(saved, 21), std::uint16_t(5));
        QCOMPARE(bench.Text("Journal_11.txt").count("\r\n"), 3);
        QCOMPARE(bench.Text("Journal_21.txt").count("\r\n"), 5);
    }

    void objectSavedByTheWorkstationDuringAPollStays() {
        UnitsBench bench(m_accounts, 1);
        QProcess poll;
        StartCli(poll, bench.dir.Path(), {"--user", "Oper", "poll", "--cycles", "40"},
                 kOperatorPassword);
        // Two state requests on the line prove that the poll has read the objects file and is
        // under way, so the save below falls in the middle of it. The forty cycles are there to
        // keep it running that long.
        QTRY_VERIFY_WITH_TIMEOUT(bench.Requests(0x66).size() >= 2, 20000);
        // The workstation's own application class is used in this process, so the file is changed
        // the way the workstation does it.
        CMainApp workstation;
        workstation.SetDataDirectory(bench.dir.Path());
        QVERIFY(workstation.LoadObjects());
        const int added = workstation.AddObject(1, 5, QStringLiteral("Новый"));
        QVERIFY(workstation.SaveObjects());
        QVERIFY(poll.waitForFinished(60000));
        QCOMPARE(poll.exitCode(), 0);
        // Unit 1 alone gives one request per cycle, so fewer than forty would mean that the save
        // cut the poll short.
        QVERIFY(bench.Requests(0x66).size() >= 40);
        const QList<ObservationObject> saved = bench.Objects();
        QCOMPARE(saved.size(), 2);
        // AddObject returns a position in the list, and GetObjectId turns it into the id that is
        // stored. The new object must come second, after the one the poll was already working
        // with.
        QCOMPARE(saved[1].nId, workstation.GetObjectId(added));
        QCOMPARE(saved[1].Name(), QStringLiteral("Новый"));
    }

    void copyWhoseCountCannotBeSavedTakesItsLinesBack() {
        // Ten objects make the objects file (480 bytes) larger than the journal of three
        // entries: with the disk "full" at 400 bytes the lines go in and the count cannot.
        QList<ObservationObject> objects{MakeObject(1, 1, 11, 0)};
        // These nine objects have no units in the scenario. They are only there for their size: 10
        // records of 48 bytes are 480, above the limit of 400.
        for (int id = 2; id <= 10; ++id) {
            objects.append(MakeObject(1, id, 10 + id));
        }
        UnitsBench bench(m_accounts,
                         R"({"lines": [{"name": "COM1", "port": 1, "units": [
                             {"address": 1, "clock": "2008-05-21T09:58:30", "frozen": true,
                              "recorder": {"fill": 3}}]}]})",
                         objects);
        const QByteArray before = bench.dir.ReadFile("ObjectsConfig.dat");
        QProcess copy;
        {
            // Only the start of the tool lies inside this block. The limit ends with it, so the
            // repeated copy below runs without one.
            FileSizeLimit full(400);
            StartCli(copy, bench.dir.Path(), {"--user", "Oper", "--objects", "11", "copy-journal"},
                     kOperatorPassword);
        }
        QVERIFY(copy.waitForFinished(60000));
        const QString out = QString::fromUtf8(copy.readAllStandardOutput());
        const QString err = QString::fromUtf8(copy.readAllStandardError());
        QCOMPARE(copy.exitCode(), 4);
        QVERIFY2(err.contains(QStringLiteral(
                     "Ошибка создания/записи файла конфигурации объектов наблюдения")),
                 qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("Записи регистратора объекта 11 в журнал не "
                                             "добавлены")),
                 qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("\"Объект 11\" (порт 1, адрес 1): регистратор не "
                                             "скопирован")),
                 qPrintable(err));
        // Object 11 must not appear among the results, since its copy was undone.
        QVERIFY2(!out.contains(QStringLiteral("Объект 11")), qPrintable(out));
        QCOMPARE(bench.dir.ReadFile("Journal_11.txt"), QByteArray());
        // The objects file must be the same byte for byte, not merely hold the old count, so a
        // partly written file would fail here.
        QCOMPARE(bench.dir.ReadFile("ObjectsConfig.dat"), before);

        // The next copy, with room on the disk, journals the three entries once.
        const Run again = bench.Operator({"--objects", "11", "copy-journal"});
        QCOMPARE(again.exitCode, 0);
        // Three lines, not six: the first attempt left nothing behind, and the count goes from 0
        // to 3 along with them.
        QCOMPARE(bench.Text("Journal_11.txt").count("\r\n"), 3);
        QCOMPARE(CountOf(bench.Objects(), 11), std::uint16_t(3));
        QVERIFY2(again.out.contains(QStringLiteral("Объект 11")), qPrintable(again.out));
    }

    void interruptedClearFinishesTheUnitInHandAndSavesItsCount() {
        // SIGTERM while the first of two units is being cleared: that unit is cleared whole
        // and its count stored, the second is left and named.
        UnitsBench bench(m_accounts, R"({"lines": [{"name": "COM1", "port": 1, "units": [
            {"address": 1, "clock": "2008-05-21T09:58:30", "frozen": true, "recorder": {"fill": 63}},
            {"address": 2, "clock": "2008-05-21T09:58:30", "frozen": true, "recorder": {"fill": 7}}]}]})",
                         {MakeObject(1, 1, 11, 63), MakeObject(1, 2, 12, 7)});
        QProcess clear;
        StartCli(clear, bench.dir.Path(), {"--user", "Chief", "clear-recorder"}, kChiefPassword);
        // Clearing a unit takes 256 write frames, so after ten the tool is well inside the first
        // unit when the signal is sent.
        QTRY_VERIFY_WITH_TIMEOUT(bench.Requests(0x65).size() >= 10, 20000);
        clear.terminate();
        QVERIFY(clear.waitForFinished(60000));
        const QString err = QString::fromUtf8(clear.readAllStandardError());
        // NormalExit shows that the tool caught the signal and ended by itself; a process killed
        // by it would report CrashExit.
        QCOMPARE(clear.exitStatus(), QProcess::NormalExit);
        QCOMPARE(clear.exitCode(), 4);
        QVERIFY2(err.contains(QStringLiteral("Прерывание: команда остановится")), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral(
                     "\"Объект 12\" (порт 1, адрес 2): не выполнено, команда прервана")),
                 qPrintable(err));
        QVERIFY2(!err.contains(QStringLiteral("\"Объект 11\" (порт 1, адрес 1): не выполнено")),
                 qPrintable(err));
        const QStringList writes = bench.Requests(0x65);
        // All 256 writes went to unit 01, so the unit in hand was finished and unit 02 received
        // none.
        QCOMPARE(writes.size(), 256);
        for (const QString& write : writes) {
            QVERIFY2(write.startsWith("65 01 "), qPrintable(write));
        }
        const QList<ObservationObject> saved = bench.Objects();
        // The cleared unit's count drops from 63 to 0, while the untouched one keeps its 7.
        QCOMPARE(CountOf(saved, 11), std::uint16_t(0));
        QCOMPARE(CountOf(saved, 12), std::uint16_t(7));
    }

    // One owner per line: a second program (a command, or another poll) is refused the polled
    // port, sends nothing, and the poll goes on undisturbed.
    void aSecondProgramOnAPolledLineIsRefusedAndSendsNothing() {
        UnitsBench bench(m_accounts, 1);
        QProcess poll;
        StartCli(poll, bench.dir.Path(), {"--user", "Oper", "--json", "poll", "--cycles", "30"},
                 kOperatorPassword);
        QTRY_VERIFY_WITH_TIMEOUT(bench.Requests(0x66).size() >= 2, 20000);
        // The message names the device that the simulator's port map gives for COM1, under dev in
        // the bench directory.
        const QString busy =
            QStringLiteral("Порт COM1 (%1) не открыт: порт занят другой программой")
                .arg(bench.dir.FilePath("dev/COM1"));
        // The two intruders use different commands on purpose: read-clocks would show up as 0x63
        // frames, and a second poll would raise the count of 0x66 frames above 30.
        const Run clocks = bench.Operator({"read-clocks"});
        QVERIFY(clocks.exitCode != 0);
        QVERIFY2(clocks.err.contains(busy), qPrintable(clocks.err));
        const Run secondPoll = bench.Operator({"poll", "--cycles", "1"});
        QVERIFY(secondPoll.exitCode != 0);
        QVERIFY2(secondPoll.err.contains(busy), qPrintable(secondPoll.err));
        QVERIFY(poll.waitForFinished(60000));
        QCOMPARE(poll.exitCode(), 0);
        QVERIFY(bench.Requests(0x63).isEmpty());
        // Every state request was the first poll's, each answered: thirty cycles, all normal.
        QCOMPARE(bench.Requests(0x66).size(), 30);
        const QList<QByteArray> cycles = poll.readAllStandardOutput().split('\n');
        int normal = 0;
        for (const QByteArray& line : cycles) {
            // One unit gives one row per cycle, so 30 normal states in the first poll's output
            // mean that no cycle was lost or spoilt by the refused programs.
            normal += line.count(QStringLiteral("Норм").toUtf8());
        }
        QCOMPARE(normal, 30);
    }

    // The wire trace: `trace` prints the poll's frames, --trace FILE writes any unit
    // command's; each line names the port, direction, address, bytes, meaning and verdict.
    void traceShowsEachFrameWithItsMeaningAndVerdict() {
        UnitsBench bench(m_accounts, 2);
        // Unit 2's answer gets a wrong check byte, so one trace shows both verdicts.
        QVERIFY(bench.sim.Control("fault COM1 2 badcheck - 1").startsWith("ok"));
        const Run trace = bench.Chief({"trace", "--cycles", "1"});
        QCOMPARE(trace.exitCode, 0);
        const QStringList lines = trace.out.split('\n', Qt::SkipEmptyParts);
        // A request and an answer for each of the two units, in the order they went over the line.
        QCOMPARE(lines.size(), 4);
        // The first answer begins with the clock, two decimal digits to a byte, seconds first: 05
        // 22 10 14 03 07 is 10:22:05 on 14/03/07. Unit 2's answer is matched only up to its
        // address, and its verdict is checked separately. The trace prints bytes in lower case,
        // unlike Requests().
        const QStringList expected = {
            "  ->  01  66 01 aa aa aa 32  запрос состояния  КС верна",
            "  <-  01  05 22 10 14 03 07 ",
            "  ->  02  66 02 aa aa aa 31  запрос состояния  КС верна",
            "  <-  02  ",
        };
        for (int i = 0; i < 4; ++i) {
            QVERIFY2(lines[i].startsWith("COM1 "), qPrintable(lines[i]));
            QVERIFY2(lines[i].contains(expected[i]), qPrintable(lines[i]));
        }
        QVERIFY2(lines[1].endsWith(
                     QStringLiteral("состояние Норм, событие 0, 14/03/07 10:22:05  КС верна")),
                 qPrintable(lines[1]));
        QVERIFY2(lines[3].endsWith(QStringLiteral("КС неверна")), qPrintable(lines[3]));

        const QString file = bench.dir.FilePath("clocks.trace");
        // The options may also follow the command name. One selected object gives two trace lines,
        // the request and its answer.
        const Run clocks = bench.Chief({"read-clocks", "--objects", "11", "--trace", file});
        QCOMPARE(clocks.exitCode, 0);
        const QStringList traced =
            QString::fromUtf8(bench.dir.ReadFile("clocks.trace")).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(traced.size(), 2);
        QVERIFY2(traced[0].contains(QStringLiteral("->  01  63 01 ")) &&
                     traced[0].contains(QStringLiteral("чтение часов")),
                 qPrintable(traced[0]));
        QVERIFY2(traced[1].contains(QStringLiteral("часы 14/03/07 10:22:05")),
                 qPrintable(traced[1]));

        // A directory cannot be opened for writing, so its path serves as a trace file that fails
        // to open.
        QVERIFY(QDir(bench.dir.Path()).mkdir("taken"));
        const Run refused = bench.Chief({"read-clocks", "--trace", bench.dir.FilePath("taken")});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains(
                     QStringLiteral("Файл трассы %1 не открыт").arg(bench.dir.FilePath("taken"))),
                 qPrintable(refused.err));
    }

    // The frames of a line are for groups 1 and 3, as in the trace window: an operator is
    // refused before anything is sent or any trace file is made.
    void traceIsForAdministratorsOnly() {
        UnitsBench bench(m_accounts, 1);
        const QString file = bench.dir.FilePath("op.trace");
        // The three ways to reach a trace: the command itself, --trace with a file on a unit
        // command, and --trace with "-" on a poll.
        const QList<QStringList> commands = {
            {"trace", "--cycles", "1"},
            {"read-clocks", "--trace", file},
            {"poll", "--cycles", "1", "--trace", "-"},
        };
        for (const QStringList& command : commands) {
            const Run run = bench.Operator(command);
            QCOMPARE(run.exitCode, 3);
            QVERIFY2(run.err.contains(QStringLiteral("трасса линий доступна только группам 1 и 3")),
                     qPrintable(run.err));
            QCOMPARE(run.out, QString());
        }
        QVERIFY(!QFile::exists(file));
        QVERIFY(bench.sim.SettledRequests(1).isEmpty());
        // The refused poll must not be logged as started. ReadFile gives the file's undecoded
        // bytes, so the search is made with bytes as well.
        QVERIFY(!bench.dir.ReadFile("UserActions.txt").contains("\xD1\xF2\xE0\xF0\xF2"));
    }

    // The commands whose success is a line, on a port whose device is missing: the port and
    // why, the failure text, never the success, and no "Сброс ЦБ" for a reset that sent
    // nothing.
    void commandsOnAMissingDeviceNeverSaySuccess() {
        UnitsBench bench(m_accounts, 1);
        // Replaces the map that the simulator published, so COM1 leads to a device that does not
        // exist while the simulator itself keeps running.
        bench.dir.WriteFile("Tavolin_01.ports",
                            "COM1=" + bench.dir.FilePath("no-such-device").toUtf8() + "\n");
        const QString reason = QStringLiteral("Порт COM1 (%1) не открыт: устройство не найдено")
                                   .arg(bench.dir.FilePath("no-such-device"));
        // Each case gives the arguments, the line that must not appear on standard output and the
        // line that must appear on standard error. The write-byte arguments are within range, so
        // the port is what makes it fail, and Chief is used because two of the commands need group
        // 3.
        const struct {
            QStringList arguments;
            QString success;
            QString failure;
        } cases[] = {
            {{"reset"}, "Сброс выбранных ЦБ произведен !", "Сброс выбранных ЦБ не произведен !"},
            {{"write-byte", "10", "5A"},
             "Процесс записи значения в память регистратора успешно завершен !",
             "Процесс записи значения в память регистратора завершился неудачно !"},
            {{"clear-recorder"},
             "Процесс очистки памяти регистратора успешно завершен !",
             "Процесс очистки памяти регистратора завершился неудачно !"},
        };
        for (const auto& command : cases) {
            const Run run = bench.Chief(command.arguments);
            QCOMPARE(run.exitCode, 4);
            QVERIFY2(run.err.contains(reason) && run.err.contains(command.failure),
                     qPrintable(run.err));
            QVERIFY2(!run.out.contains(command.success), qPrintable(run.out));
        }
        QVERIFY(!bench.Text("UserActions.txt").contains(QStringLiteral("Сброс ЦБ")));
        QVERIFY(bench.sim.Requests().isEmpty());
    }

    // The port map is the data folder's: started in another station's folder, the tool still
    // talks to the units of the folder it was given.
    void portMapComesFromTheDataFolderNotTheWorkingDirectory() {
        UnitsBench bench(m_accounts, 1);
        TempWorkDir other;
        // The working directory gets a map whose COM1 leads nowhere. If the tool read that one,
        // the run would fail and name the device in its error.
        other.WriteFile("Tavolin_01.ports",
                        "COM1=" + other.FilePath("no-such-device").toUtf8() + "\n");
        const Run run =
            RunCliIn(other.Path(), {"--dir", bench.dir.Path(), "--user", "Oper", "read-clocks"},
                     kOperatorPassword + '\n');
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(!run.err.contains("no-such-device"), qPrintable(run.err));
        QCOMPARE(bench.Requests(), QStringList{"63 01 9D"});
    }

    // Two lines naming COM1: the port is refused with both line numbers, and neither device is
    // opened.
    void portNamedTwiceIsRefusedWithItsLines() {
        UnitsBench bench(m_accounts, 1);
        const QByteArray published = bench.dir.ReadFile("Tavolin_01.ports");
        QVERIFY(published.contains("COM1="));
        bench.dir.WriteFile(
            "Tavolin_01.ports",
            "COM1=" + bench.dir.FilePath("no-such-device").toUtf8() + "\n" + published);
        const Run run = bench.Operator({"read-clocks"});
        QCOMPARE(run.exitCode, 4);
        QVERIFY2(run.err.contains(QStringLiteral("Порт COM1 не открыт: ")) &&
                     run.err.contains(QStringLiteral("порт COM1 уже назван в строке 1")),
                 qPrintable(run.err));
        bench.dir.WriteFile("Tavolin_01.ports", published);
        QVERIFY(bench.sim.SettledRequests(1).isEmpty());
    }

    void pollThatOpensNoPortLogsStartAndStopAndSaysWhy() {
        UnitsBench bench(m_accounts, 1);
        bench.dir.WriteFile("Tavolin_01.ports",
                            "COM1=" + bench.dir.FilePath("no-such-device").toUtf8() + "\n");
        // Unlike a reset that sent nothing, a poll is logged even when no port opens: the start
        // and the stop must both be there, in that order.
        const Run run = bench.Operator({"poll", "--cycles", "1"});
        QCOMPARE(run.exitCode, 4);
        QVERIFY2(run.err.contains(QStringLiteral("Порт COM1 (%1) не открыт: устройство не найдено")
                                      .arg(bench.dir.FilePath("no-such-device"))),
                 qPrintable(run.err));
        const QStringList actions = bench.Text("UserActions.txt").split("\r\n", Qt::SkipEmptyParts);
        QCOMPARE(actions.size(), 2);
        QVERIFY(actions[0].startsWith(QStringLiteral("2, Oper, Старт опроса, ")));
        QVERIFY(actions[1].startsWith(QStringLiteral("2, Oper, Останов опроса, ")));
    }

private:
    // The accounts file as the tool wrote it in initTestCase, copied into each bench.
    QByteArray m_accounts;
};

// The guiless main creates a QCoreApplication, which is enough for QProcess and for the event loop
// that QTRY_VERIFY_WITH_TIMEOUT spins. The moc file has to be included after the class because the
// Q_OBJECT type is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(CliUnitsTest)
#include "test_cli_units.moc"
