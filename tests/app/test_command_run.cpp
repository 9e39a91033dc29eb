// The unit commands' one table and one outcome per marked unit, which the observation page and
// the command tool both tell the operator from.
#include "app/CMainApp.h"
#include "app/CommandOutcome.h"
#include "app/CommandRun.h"
#include "comm/ClockSetting.h"
#include "platform/Beep.h"
#include "platform/PortMap.h"
#include "tests/app/WorkerBench.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TempWorkDir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QtTest>
#include <thread>

namespace {

constexpr int kTimeout = 30000;
using Kind = UnitOutcome::Kind;

UnitOutcome Outcome(Kind kind, int id, int port, QString reason = {}) {
    UnitOutcome outcome;
    outcome.kind = kind;
    outcome.nId = id;
    outcome.strName = QStringLiteral("Блок %1").arg(id);
    outcome.nPort = port;
    outcome.nAddress = id;
    outcome.strReason = std::move(reason);
    return outcome;
}

// Holds a port's device as another program does (the lock every opener takes).
class HeldDevice {
public:
    explicit HeldDevice(const QString& path)
        : m_fd(::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        if (m_fd < 0 || ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            qFatal("cannot hold %s", qPrintable(path));
        }
    }
    ~HeldDevice() { Release(); }
    HeldDevice(const HeldDevice&) = delete;
    HeldDevice& operator=(const HeldDevice&) = delete;
    void Release() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd;
};

// COM1: units 1 (answers, clock frozen) and 2 (silent); COM3: unit 7, its device held by
// another program; COM2: mapped to a device that does not exist.
struct RunBench : WorkerBench {
    RunBench()
        : WorkerBench(R"({"lines": [
              {"name": "COM1", "port": 1, "units": [
                  {"address": 1, "clock": "2007-03-14T10:22:05", "frozen": true,
                   "recorder": {"fill": 2}},
                  {"address": 2, "faults": [{"kind": "silent"}]}]},
              {"name": "COM3", "port": 3, "units": [{"address": 7}]}]})") {}

    const QList<UnitOutcome>& Run(CommandRun& run) {
        run.Start();
        if (!QTest::qWaitFor([&run] { return run.Finished(); }, kTimeout)) {
            qFatal("the command's workers did not end");
        }
        return run.Outcomes();
    }
};

UnitCommandArguments ArgumentsOf(UnitCommand command) {
    UnitCommandArguments arguments;
    if (command == UnitCommand::WriteByte) {
        arguments.memoryAddress = 0x10;
        arguments.value = 0x5A;
    } else if (command == UnitCommand::SetDate) {
        const QDateTime at(QDate(2011, 6, 1), QTime(8, 0));
        auto clock = std::make_shared<ClockSetting>([at] { return at; }, [at] { return at; });
        clock->Capture();
        arguments.clock = clock;
    } else if (command == UnitCommand::SyncClock) {
        arguments.broadcast = std::make_shared<std::array<ClockSetting, 10>>();
    }
    return arguments;
}

}  // namespace

class CommandRunTest : public QObject {
    Q_OBJECT

private slots:
    // What both front ends say of the units that were not done: a port once, however many of
    // its units were marked; a stop and a missing result by unit; a notice not again.
    void untoldFailuresNameEachPortOnceAndEachUnitLeftOut() {
        const QList<UnitOutcome> outcomes = {
            Outcome(Kind::Done, 1, 1),
            Outcome(Kind::PortNotOpened, 2, 2, QStringLiteral("Порт COM2 (/x) не открыт: нет")),
            Outcome(Kind::PortNotOpened, 3, 2, QStringLiteral("Порт COM2 (/x) не открыт: нет")),
            Outcome(Kind::Notice, 4, 1, QStringLiteral("Нет связи с объектом")),
            Outcome(Kind::Skipped, 5, 1),
            Outcome(Kind::NoResult, 6, 1, QStringLiteral("регистратор не скопирован")),
        };
        QCOMPARE(UntoldFailures(outcomes),
                 (QStringList{"Порт COM2 (/x) не открыт: нет",
                              "Объект \"Блок 5\" (порт 1, адрес 5): не выполнено, команда прервана",
                              "Объект \"Блок 6\" (порт 1, адрес 6): регистратор не скопирован"}));
        QVERIFY(!AllDone(outcomes));
        QVERIFY(AnyDone(outcomes));
        QVERIFY(AllDone({Outcome(Kind::Done, 1, 1)}));
        QVERIFY(!AnyDone({Outcome(Kind::Notice, 1, 1)}));
        QVERIFY(UntoldFailures({Outcome(Kind::Notice, 1, 1)}).isEmpty());
    }

    // What the whole command came to, as the page shows it and the tool prints it: the success
    // text only when every unit is done; the failure text (the "nothing done" one for a reset
    // that reached none) with the lines not told at the time; nothing when a failure was told
    // by its notice and the command has no success text; "Сброс ЦБ" logged only for a reset
    // that reached a unit.
    void theVerdictIsDecidedOnceForBothFrontEnds_data() {
        QTest::addColumn<UnitCommand>("command");
        QTest::addColumn<QList<UnitOutcome>>("outcomes");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QStringList>("actionLog");
        const QString held = QStringLiteral("Порт COM1 (/dev/x) не открыт: порт занят");
        const QString resetDone = QStringLiteral("Сброс выбранных ЦБ произведен !");
        const QString resetPart = QStringLiteral("Сброс выбранных ЦБ произведен не полностью !");
        const QString resetNone = QStringLiteral("Сброс выбранных ЦБ не произведен !");
        const int information = int(platform::MessageIcon::Information);
        const int warning = int(platform::MessageIcon::Warning);
        const int none = int(platform::MessageIcon::None);
        QTest::newRow("reset of every unit")
            << UnitCommand::ResetUnits
            << QList<UnitOutcome>{Outcome(Kind::Done, 1, 1), Outcome(Kind::Done, 2, 1)} << resetDone
            << information << QStringList{"Сброс ЦБ"};
        QTest::newRow("reset of some: the port held by another program")
            << UnitCommand::ResetUnits
            << QList<UnitOutcome>{Outcome(Kind::Done, 1, 1),
                                  Outcome(Kind::PortNotOpened, 2, 2, held)}
            << resetPart + "\n" + held << warning << QStringList{"Сброс ЦБ"};
        QTest::newRow("reset of none: its port held")
            << UnitCommand::ResetUnits
            << QList<UnitOutcome>{Outcome(Kind::PortNotOpened, 1, 1, held)}
            << resetNone + "\n" + held << warning << QStringList{};
        QTest::newRow("reset of none: the unit did not answer, told by its notice")
            << UnitCommand::ResetUnits
            << QList<UnitOutcome>{Outcome(Kind::Notice, 1, 1, QStringLiteral("Нет связи"))}
            << resetNone << warning << QStringList{};
        QTest::newRow("clock read, one unit silent: told by its notice, nothing more")
            << UnitCommand::RequestDate
            << QList<UnitOutcome>{Outcome(Kind::Done, 1, 1),
                                  Outcome(Kind::Notice, 2, 1, QStringLiteral("Нет связи"))}
            << QString() << none << QStringList{};
        QTest::newRow("clock read, the line gone under it")
            << UnitCommand::RequestDate << QList<UnitOutcome>{Outcome(Kind::NoResult, 1, 1)}
            << QStringLiteral(
                   "Процесс чтения даты/времени завершился неудачно !\n"
                   "Объект \"Блок 1\" (порт 1, адрес 1): нет результата")
            << none << QStringList{};
        QTest::newRow("journal copy stopped by a signal")
            << UnitCommand::Journal
            << QList<UnitOutcome>{Outcome(Kind::Done, 1, 1), Outcome(Kind::Skipped, 2, 1)}
            << QStringLiteral(
                   "Процесс чтения памяти регистратора завершился неудачно !\n"
                   "Объект \"Блок 2\" (порт 1, адрес 2): не выполнено, команда "
                   "прервана")
            << warning << QStringList{};
    }
    void theVerdictIsDecidedOnceForBothFrontEnds() {
        QFETCH(UnitCommand, command);
        QFETCH(QList<UnitOutcome>, outcomes);
        QFETCH(QString, message);
        QFETCH(int, icon);
        QFETCH(QStringList, actionLog);
        const CommandVerdict verdict = VerdictOf(command, outcomes);
        QCOMPARE(verdict.Message(), message);
        if (!message.isEmpty()) {
            QCOMPARE(int(verdict.MessageIcon()), icon);
        }
        QCOMPARE(verdict.actionLog, actionLog);
        QCOMPARE(verdict.bAllDone, AllDone(outcomes));
        QCOMPARE(verdict.untold, UntoldFailures(outcomes));
    }

    void clockReadingsComeInPortOrderThenListOrder() {
        QList<UnitOutcome> outcomes;
        for (auto [id, port] : {std::pair{1, 3}, {2, 1}, {3, 3}, {4, 1}}) {
            UnitOutcome outcome = Outcome(Kind::Done, id, port);
            outcome.clock = ClockResult{id, outcome.strName, QStringLiteral("t%1").arg(id)};
            outcomes.append(outcome);
        }
        outcomes.append(Outcome(Kind::Notice, 5, 1));
        QList<int> ids;
        for (const ClockResult& reading : ClockReadingsInPortOrder(outcomes)) {
            ids.append(reading.nId);
        }
        QCOMPARE(ids, (QList<int>{2, 4, 1, 3}));
    }

    // Every command against a port held by another program and one whose device is missing:
    // each unit comes out as not opened with its port's reason, none as done, and nothing
    // reaches the held line.
    void everyCommandOnUnusablePortsSaysWhyAndSendsNothing() {
        RunBench bench;
        bench.Observe(2, 5);
        bench.Observe(3, 7);
        HeldDevice held(bench.dir.FilePath("dev/COM3"));
        const QString missing = QStringLiteral("Порт COM2 (%1) не открыт: устройство не найдено")
                                    .arg(bench.dir.FilePath("missing"));
        const QString busy =
            QStringLiteral("Порт COM3 (%1) не открыт: порт занят другой программой")
                .arg(bench.dir.FilePath("dev/COM3"));
        for (UnitCommand command :
             {UnitCommand::RequestDate, UnitCommand::Recorder, UnitCommand::SetDate,
              UnitCommand::WriteByte, UnitCommand::ResetUnits, UnitCommand::Dump,
              UnitCommand::ClearRecorder, UnitCommand::Journal, UnitCommand::SyncClock}) {
            CommandRun run(bench.app, command, ArgumentsOf(command));
            const QList<UnitOutcome>& outcomes = bench.Run(run);
            const QString name = QString::number(int(command));
            QCOMPARE(outcomes.size(), 2);
            QCOMPARE(outcomes[0].kind, Kind::PortNotOpened);
            QCOMPARE(outcomes[0].strReason, missing);
            QCOMPARE(outcomes[1].kind, Kind::PortNotOpened);
            QCOMPARE(outcomes[1].strReason, busy);
            QVERIFY2(!AnyDone(outcomes), qPrintable(name));
            QCOMPARE(UntoldFailures(outcomes), (QStringList{missing, busy}));
            QVERIFY2(ClockReadingsInPortOrder(outcomes).isEmpty(), qPrintable(name));
            run.End();
            QVERIFY(!bench.app.IsBusy());
        }
        // Resetting writes a journal line per unit it resets: none here.
        QVERIFY(!QFile::exists(bench.dir.FilePath("Journal_1.txt")));
        held.Release();
        QVERIFY(bench.sim.SettledRequests(3).isEmpty());
    }

    // A working line: the answering unit is done with its own results, the silent one is told
    // by its notice; a later run on the same port, now held, shows none of the earlier
    // readings as new.
    void outcomesFollowTheListAndNeverCarryAnEarlierRunsResults() {
        RunBench bench;
        bench.Observe(1, 2);
        bench.Observe(1, 1);
        {
            CommandRun run(bench.app, UnitCommand::RequestDate);
            const QList<UnitOutcome>& outcomes = bench.Run(run);
            QCOMPARE(outcomes.size(), 2);
            QCOMPARE(outcomes[0].nAddress, 2);
            QCOMPARE(outcomes[0].kind, Kind::Notice);
            QCOMPARE(outcomes[0].strReason,
                     QStringLiteral("Нет связи с объектом \"Объект 2\" ! Порт : 1, адрес : 2"));
            QCOMPARE(outcomes[1].kind, Kind::Done);
            QVERIFY(outcomes[1].clock);
            QCOMPARE(outcomes[1].clock->strDateTime, QStringLiteral("14/03/07 10:22:05"));
        }
        {
            // The transfer's own results: the clock reading before does not pass for them.
            CommandRun run(bench.app, UnitCommand::Recorder);
            const QList<UnitOutcome>& outcomes = bench.Run(run);
            QCOMPARE(outcomes[1].kind, Kind::Done);
            QCOMPARE(outcomes[1].entries.size(), 2);
            QVERIFY(!outcomes[1].clock);
            QCOMPARE(outcomes[0].kind, Kind::Notice);
        }
        HeldDevice held(bench.dir.FilePath("dev/COM1"));
        CommandRun run(bench.app, UnitCommand::RequestDate);
        const QList<UnitOutcome>& outcomes = bench.Run(run);
        QCOMPARE(outcomes[1].kind, Kind::PortNotOpened);
        QVERIFY(!outcomes[1].clock);
        QVERIFY(ClockReadingsInPortOrder(outcomes).isEmpty());
    }

    // The station stays busy from the start of a run until its outcome has been told, even
    // once every worker has ended.
    void theStationIsBusyUntilTheOutcomeIsTold() {
        RunBench bench;
        bench.Observe(2, 5);
        auto run = std::make_unique<CommandRun>(bench.app, UnitCommand::ResetUnits);
        bench.Run(*run);
        QCOMPARE(bench.app.ActiveThreads(), 0);
        QVERIFY(bench.app.IsBusy());
        run->End();
        QVERIFY(!bench.app.IsBusy());
        // A run dropped without End takes its count along.
        run = std::make_unique<CommandRun>(bench.app, UnitCommand::ResetUnits);
        bench.Run(*run);
        run.reset();
        QVERIFY(!bench.app.IsBusy());
    }

    // The eight-hour clock broadcast never falls between a command's request and its reply:
    // it waits for the command's worker, and then finds the port closed.
    void theClockBroadcastWaitsForACommandOnItsLine() {
        RunBench bench;
        bench.Observe(1, 2);
        bench.Observe(1, 1);
        CommandRun run(bench.app, UnitCommand::RequestDate);
        run.Start();
        QVERIFY(QTest::qWaitFor([&bench] { return !bench.sim.Requests().isEmpty(); }, kTimeout));
        ClockSetting clock;
        std::thread sync([&] { TimeSyncThread(bench.app, 1, clock); });
        QVERIFY(QTest::qWaitFor([&run] { return run.Finished(); }, kTimeout));
        sync.join();
        QCOMPARE(run.Outcomes()[1].kind, Kind::Done);
        QVERIFY(!clock.bValid);
        QStringList sent;
        for (const SimProcess::Frame& frame : bench.sim.Requests()) {
            sent.append(ToHex(frame.bytes.left(2)));
        }
        QCOMPARE(sent, (QStringList{"63 02", "63 01"}));
    }

    // A stop asked while the first unit is in hand leaves the second, which comes out as
    // skipped, not as done.
    void aStopLeavesTheUnitsNotBegunAsSkipped() {
        RunBench bench;
        bench.Observe(1, 1);
        bench.Observe(1, 2);
        CommandRun run(bench.app, UnitCommand::WriteByte, ArgumentsOf(UnitCommand::WriteByte));
        run.Start();
        run.RequestStop();
        QVERIFY(QTest::qWaitFor([&run] { return run.Finished(); }, kTimeout));
        const QList<UnitOutcome>& outcomes = run.Outcomes();
        QCOMPARE(outcomes[1].kind, Kind::Skipped);
        QVERIFY(!AllDone(outcomes));
    }
};

QTEST_GUILESS_MAIN(CommandRunTest)
#include "test_command_run.moc"
