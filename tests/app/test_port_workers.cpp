#include "app/CMainApp.h"
#include "app/OperatorTexts.h"
#include "app/PortWorkers.h"
#include "comm/ClockSetting.h"
#include "platform/Beep.h"
#include "platform/PortMap.h"
#include "platform/TextCodec.h"
#include "tests/app/WorkerBench.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/PortChannelProbe.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TempWorkDir.h"

#include <QtTest>
#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// Unit 1's clock stands still: a recorder slot whose bytes' exclusive-or is 0 reads as empty,
// which events of some moments give.
const QByteArray kTwoUnits =
    R"([{"address": 1, "clock": "2007-03-14T10:22:05", "frozen": true}, {"address": 2}])";

// What the poll threads hand to the station feed, kept for the test to read.
class RecordingFeed : public IStationFeed {
public:
    void PollCycle(int port, const QList<UnitReport>& units) override {
        std::lock_guard lock(m_mutex);
        m_cycles.append({port, units});
    }
    void JournalLine(const UnitReport& unit, const JournalRow&) override {
        std::lock_guard lock(m_mutex);
        m_journal.append(unit);
    }
    void RecorderLines(const UnitReport& unit, const QList<JournalRow>& lines) override {
        std::lock_guard lock(m_mutex);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            m_recorder.append(unit);
        }
    }
    void PortStatus(int, PortState, const QString&) override {}

    // The reports of each cycle of the port, oldest first.
    QList<QList<UnitReport>> Cycles(int port) const {
        std::lock_guard lock(m_mutex);
        QList<QList<UnitReport>> cycles;
        for (const auto& [cyclePort, units] : m_cycles) {
            if (cyclePort == port) {
                cycles.append(units);
            }
        }
        return cycles;
    }
    QList<UnitReport> Journal() const {
        std::lock_guard lock(m_mutex);
        return m_journal;
    }
    QList<UnitReport> Recorder() const {
        std::lock_guard lock(m_mutex);
        return m_recorder;
    }

private:
    mutable std::mutex m_mutex;
    QList<QPair<int, QList<UnitReport>>> m_cycles;
    QList<UnitReport> m_journal;
    QList<UnitReport> m_recorder;
};

// Each port's published rows, gathered on the test's thread.
struct PublishedRows {
    explicit PublishedRows(CPollRowsPublisher& publisher) {
        QObject::connect(
            &publisher, &CPollRowsPublisher::RowsReady, &receiver,
            [this](int port, const QList<StateRow>& rows) { cycles[size_t(port)].append(rows); });
    }
    QList<StateRow> Last(int port) const {
        return cycles[size_t(port)].value(cycles[size_t(port)].size() - 1);
    }

    QObject receiver;
    std::array<QList<QList<StateRow>>, CMainApp::kPortSlots> cycles;
};

// The alarm beeps, counted from whichever thread sounds them.
class AlarmBeeps {
public:
    AlarmBeeps() {
        m_previous = platform::SetBeepHandler([this](int hz, int) {
            if (hz == 500) {
                ++m_nCount;
            }
        });
    }
    ~AlarmBeeps() { platform::SetBeepHandler(m_previous); }
    int Count() const {
        platform::WaitForQueuedTones();
        return m_nCount.load();
    }

private:
    std::atomic<int> m_nCount{0};
    platform::BeepHandler m_previous;
};

bool AllLost(const QList<StateRow>& rows) {
    return !rows.isEmpty() && std::all_of(rows.begin(), rows.end(), [](const StateRow& row) {
        return row.strState == QStringLiteral("Нет связи") && row.bLinkFault;
    });
}

// COM1 served by the simulator with the units given; COM2 missing.
struct PortBench : WorkerBench {
    explicit PortBench(const QByteArray& com1Units = kTwoUnits)
        : WorkerBench(R"({"lines": [{"name": "COM1", "port": 1, "units": )" + com1Units + "}]}") {}
};

}  // namespace

class PortWorkersTest : public QObject {
    Q_OBJECT

private slots:
    void commandWorkersFollowTheContract() {
        PortBench bench;
        bench.Observe(1, 1);
        bench.Observe(1, 2);
        bench.Observe(2, 5);
        std::array<CommandResults, CMainApp::kPortSlots> results;
        const QList<int> ports = StartCommandWorkers(bench.app, [&results](CPortChannel& channel) {
            channel.ReadUnitClocks(results[size_t(channel.Port())]);
        });
        QCOMPARE(ports, (QList<int>{1, 2}));
        QVERIFY(bench.app.IsBusy());
        int slices = 0;
        QVERIFY(WaitForPortsIdle(bench.app, 0, [&slices] { ++slices; }));
        QVERIFY(slices > 0);
        QCOMPARE(bench.app.ActiveThreads(), 0);
        for (int port = 0; port < CMainApp::kPortSlots; ++port) {
            QVERIFY(bench.app.PortIdle(port).IsSet());
        }
        QCOMPARE(results[1].m_arrClockResults.size(), 2);
        QVERIFY(!bench.app.Channel(1)->IsOpen());
        // The port that cannot be opened ended without traffic or message.
        QVERIFY(results[2].m_arrClockResults.isEmpty());
        QVERIFY(bench.messages.Texts().isEmpty());
        QVERIFY(bench.app.PortThread(1) != std::thread::id());
    }

    void portsWithoutObservedObjectsGetNoWorker() {
        PortBench bench;
        bench.app.EnsurePortChannel(3);
        QVERIFY(StartCommandWorkers(bench.app, [](CPortChannel&) {}).isEmpty());
        QVERIFY(!bench.app.IsBusy());
    }

    void pollThreadPublishesRowsUntilStopped() {
        PortBench bench;
        bench.Observe(1, 1);
        bench.Observe(1, 2);
        QVERIFY(bench.app.SaveObjects());
        CPollRowsPublisher publisher;
        QList<QList<StateRow>> published;
        QObject receiver;
        // Each row comes on its own as soon as it is made, before its cycle's list.
        QList<QPair<int, StateRow>> single;
        bool listBeforeItsRows = false;
        connect(&publisher, &CPollRowsPublisher::RowsReady, &receiver,
                [&](int port, const QList<StateRow>& rows) {
                    QCOMPARE(port, 1);
                    listBeforeItsRows = listBeforeItsRows || single.size() < rows.size();
                    QList<StateRow> same;
                    for (const auto& [index, row] : single) {
                        if (index != same.size()) {
                            listBeforeItsRows = true;
                        }
                        same.append(row);
                    }
                    listBeforeItsRows = listBeforeItsRows || same != rows;
                    single.clear();
                    published.append(rows);
                });
        connect(&publisher, &CPollRowsPublisher::RowReady, &receiver,
                [&single](int port, int index, const StateRow& row) {
                    QCOMPARE(port, 1);
                    single.append({index, row});
                });
        // An event recorded before polling starts is caught up by a recorder copy.
        QVERIFY(bench.sim.Control("inject COM1 1 3").startsWith("ok"));
        QVERIFY(StartPolling(bench.app, 1, &publisher));
        QVERIFY(bench.app.IsBusy());
        QTRY_VERIFY_WITH_TIMEOUT(published.size() >= 2, 10000);
        const QString journalName =
            QStringLiteral("Journal_%1.txt").arg(bench.app.Objects()[0].nId);
        QTRY_VERIFY_WITH_TIMEOUT(!bench.dir.ReadFile(journalName).isEmpty(), 10000);
        CPortChannel& channel = *bench.app.Channel(1);
        channel.StopPolling();
        QTRY_COMPARE_WITH_TIMEOUT(bench.app.ActiveThreads(), 0, 10000);
        QVERIFY(!channel.IsOpen());
        QCOMPARE(CPortChannelProbe::FirstPoll(channel)[1], std::uint8_t(1));
        const QByteArray journal = bench.dir.ReadFile(journalName);
        QVERIFY2(journal.endsWith("\r\n") && journal.count('\n') == 1, journal.constData());
        platform::CriticalSectionLock lock(g_csObjectsFile);
        QCOMPARE(bench.app.Objects()[0].wEventCount, std::uint16_t(1));
        // The copy stored the count of that one object in the file.
        QList<ObservationObject> saved;
        int maxId = 0;
        QVERIFY(objects_file::Load(bench.dir.FilePath("ObjectsConfig.dat"), saved, maxId));
        QCOMPARE(saved[0].wEventCount, std::uint16_t(1));
        QCOMPARE(saved[1].wEventCount, std::uint16_t(0));
        QCOMPARE(published[0].size(), 2);
        QVERIFY(!listBeforeItsRows);
        QCOMPARE(published[0][1].strName, QStringLiteral("Объект 2"));
        QCOMPARE(published[0][1].strState, QStringLiteral("Норм"));
        // State requests alternate between the two units, in list order.
        // (The recorder copy's block requests come between two cycles.)
        QList<QByteArray> stateRequests;
        for (const SimProcess::Frame& frame : bench.sim.Requests()) {
            if (quint8(frame.bytes[0]) == 0x66) {
                stateRequests.append(frame.bytes);
            }
        }
        QVERIFY(stateRequests.size() >= 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(quint8(stateRequests[i][1]), quint8(i % 2 + 1));
        }
    }

    void copyAskedByTheLastCycleFinishesBeforeThePortCloses() {
        PortBench bench;
        bench.Observe(1, 1);
        QVERIFY(bench.sim.Control("inject COM1 1 3").startsWith("ok"));
        QVERIFY(StartPolling(bench.app, 1, nullptr));
        bench.app.Channel(1)->StopPolling();  // one cycle only
        QTRY_COMPARE_WITH_TIMEOUT(bench.app.ActiveThreads(), 0, 10000);
        const QString journalName =
            QStringLiteral("Journal_%1.txt").arg(bench.app.Objects()[0].nId);
        QCOMPARE(bench.dir.ReadFile(journalName).count('\n'), 1);
        QVERIFY2(bench.messages.Texts().isEmpty(), qPrintable(bench.messages.Texts().join('|')));
    }

    // Its units cannot be heard: their rows say so from the first cycle on, in the window and
    // in the feed, with one journal line and one beep for the outage, not one every pass.
    void aPortThatCannotBeOpenedShowsItsUnitsLost() {
        PortBench bench;
        bench.Observe(2, 5);
        const int id = bench.app.Objects()[0].nId;
        RecordingFeed feed;
        bench.app.SetStationFeed(&feed);
        AlarmBeeps beeps;
        CPollRowsPublisher publisher;
        PublishedRows published(publisher);
        QVERIFY(StartPolling(bench.app, 2, &publisher));
        // The poll thread lets a waiter have the line after each pass: each turn taken is a
        // pass run, with the idle pause after it.
        constexpr int kTurns = 12;
        for (int turn = 0; turn < kTurns; ++turn) {
            CPortChannel::LineTurn taken(*bench.app.Channel(2));
            QVERIFY(bench.app.IsBusy());
            QVERIFY(!bench.app.Channel(2)->IsConfigured());
        }
        QTRY_VERIFY_WITH_TIMEOUT(published.cycles[2].size() >= 2, 10000);
        bench.app.Channel(2)->StopPolling();
        QTRY_COMPARE_WITH_TIMEOUT(bench.app.ActiveThreads(), 0, 10000);
        bench.app.SetStationFeed(nullptr);
        QCoreApplication::processEvents();

        for (const QList<StateRow>& rows : published.cycles[2]) {
            QVERIFY(AllLost(rows));
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows[0].nId, id);
        }
        // Made again at a modest pace, not with every idle pass.
        QVERIFY2(published.cycles[2].size() * 2 <= kTurns,
                 qPrintable(QString::number(published.cycles[2].size())));
        const QList<QList<UnitReport>> fed = feed.Cycles(2);
        QCOMPARE(fed.size(), published.cycles[2].size());
        for (const QList<UnitReport>& units : fed) {
            QCOMPARE(units.size(), 1);
            QCOMPARE(units[0].nAddress, 5);
            QCOMPARE(units[0].row.strState, QStringLiteral("Нет связи"));
        }
        const QByteArray journal = bench.dir.ReadFile(QStringLiteral("Journal_%1.txt").arg(id));
        QCOMPARE(journal.count('\n'), 1);
        QVERIFY(journal.contains(platform::EncodeCp1251Lossy(QStringLiteral("Нет связи"))));
        QCOMPARE(feed.Journal().size(), 1);
        QCOMPARE(beeps.Count(), 1);
        QVERIFY(bench.messages.Texts().isEmpty());
    }

    // Unit 2 answers 125 ms late, after its wait, unit 4 reports an event: the window's rows
    // and the feed keep each unit's own state, the event stays on unit 4.
    void aLateReplyIsNeverFedAsTheNextUnits() {
        PortBench bench(R"([{"address": 1, "clock": "2007-03-14T10:22:01", "frozen": true},
            {"address": 2, "clock": "2007-03-14T10:22:02", "frozen": true,
             "faults": [{"kind": "delay", "value": 125}]},
            {"address": 3, "clock": "2007-03-14T10:22:03", "frozen": true},
            {"address": 4, "clock": "2007-03-14T10:22:04", "frozen": true},
            {"address": 5, "clock": "2007-03-14T10:22:05", "frozen": true}])");
        for (int address = 1; address <= 5; ++address) {
            bench.Observe(1, address);
        }
        QVERIFY(bench.app.SaveObjects());
        RecordingFeed feed;
        bench.app.SetStationFeed(&feed);
        QVERIFY(bench.sim.Control("inject COM1 4 3").startsWith("ok"));
        CPollRowsPublisher publisher;
        PublishedRows published(publisher);
        QVERIFY(StartPolling(bench.app, 1, &publisher));
        QTRY_VERIFY_WITH_TIMEOUT(feed.Cycles(1).size() >= 4 && !feed.Recorder().isEmpty(), 20000);
        bench.app.Channel(1)->StopPolling();
        QTRY_COMPARE_WITH_TIMEOUT(bench.app.ActiveThreads(), 0, 10000);
        bench.app.SetStationFeed(nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(published.cycles[1].size(), feed.Cycles(1).size(), 10000);

        const auto own = [](const StateRow& row, int address) {
            return row.strTime == QStringLiteral("14/03/07 10:22:0%1").arg(address);
        };
        for (const QList<UnitReport>& units : feed.Cycles(1)) {
            QCOMPARE(units.size(), 5);
            for (int address = 1; address <= 5; ++address) {
                const UnitReport& unit = units[address - 1];
                QCOMPARE(unit.nAddress, address);
                QCOMPARE(unit.row.nId, bench.app.Objects()[address - 1].nId);
                // The late unit: nothing yet, lost, or its own reply; never another's.
                QVERIFY2(own(unit.row, address) ||
                             (address == 2 && (unit.row.strState.isEmpty() || unit.row.bLinkFault)),
                         qPrintable(unit.row.strTime));
                QCOMPARE(unit.row.nEventCode, address == 4 ? 3 : 0);
            }
        }
        for (const QList<StateRow>& rows : published.cycles[1]) {
            QCOMPARE(rows[3].strState, QStringLiteral("Авария"));
            QCOMPARE(rows[4].strState, QStringLiteral("Норм"));
            QVERIFY(own(rows[4], 5));
        }
        // The event reached unit 4's journal by its recorder copy, and no other's.
        for (const UnitReport& unit : feed.Recorder()) {
            QCOMPARE(unit.nAddress, 4);
        }
        for (const UnitReport& unit : feed.Journal()) {
            QCOMPARE(unit.nAddress, 2);
            QCOMPARE(unit.row.strState, QStringLiteral("Нет связи"));
        }
    }

    // While the adapter is out its unit reads "Нет связи" in the window and the feed, with one
    // journal line and one beep for the outage; the first reply after it is back is shown.
    void anAdapterPulledOutIsToldOnceAndPollingResumesWhenItIsBack() {
        TempWorkDir dir;
        MessageCollector messages;
        SimProcess sim(dir.Path(), R"({"lines": [{"name": "COM1", "units": [1]},
                                                  {"name": "COM2", "units": [2]}]})");
        platform::PortMap::Reload();
        AlarmBeeps beeps;
        CMainApp app;
        app.SetDataDirectory(dir.Path());
        for (int port : {1, 2}) {
            const int index = app.AddObject(port, port, QStringLiteral("Объект %1").arg(port));
            app.SetObjectObserved(index, 1);
            app.EnsurePortChannel(port);
            app.Channel(port)->ChangeObservedCount(true);
        }
        QVERIFY(app.SaveObjects());
        RecordingFeed feed;
        app.SetStationFeed(&feed);
        CPollRowsPublisher publisher;
        PublishedRows published(publisher);
        const auto cycles = [&published](int port) {
            return int(published.cycles[size_t(port)].size());
        };
        QStringList failures;
        QStringList recoveries;
        QObject receiver;
        connect(&publisher, &CPollRowsPublisher::PortFailed, &receiver,
                [&failures](int port, const QString& text) {
                    failures << QString::number(port) + text;
                });
        connect(&publisher, &CPollRowsPublisher::PortRecovered, &receiver,
                [&recoveries](int port, const QString& text) {
                    recoveries << QString::number(port) + text;
                });
        QVERIFY(StartPolling(app, 1, &publisher));
        QVERIFY(StartPolling(app, 2, &publisher));
        QTRY_VERIFY_WITH_TIMEOUT(cycles(1) >= 2 && cycles(2) >= 2, 10000);
        QCOMPARE(published.Last(1).value(0).strState, QStringLiteral("Норм"));

        QCOMPARE(sim.Control("unplug COM1"), QString("ok"));
        CPortChannel& channel = *app.Channel(1);
        QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 10000);
        QCOMPARE(failures[0], "1" + channel.LineLostText());
        QTRY_VERIFY_WITH_TIMEOUT(AllLost(published.Last(1)), 10000);
        const int lostAt = cycles(1);
        // An event the unit records while its line is away.
        QVERIFY(sim.Control("inject COM1 1 3").startsWith("ok"));
        // Fifteen cycles of the other port (over two seconds): it polls on, and the lost line,
        // tried again each second, is told no more; its unit stays lost, shown at a modest
        // pace.
        const int otherAt = cycles(2);
        QTRY_VERIFY_WITH_TIMEOUT(cycles(2) >= otherAt + 15, 20000);
        QVERIFY(cycles(1) > lostAt);
        QVERIFY2(cycles(1) - lostAt < 15, qPrintable(QString::number(cycles(1) - lostAt)));
        for (int cycle = lostAt - 1; cycle < cycles(1); ++cycle) {
            QVERIFY(AllLost(published.cycles[1][cycle]));
        }
        QCOMPARE(failures.size(), 1);
        QVERIFY(recoveries.isEmpty());
        QVERIFY(channel.IsPolling());
        QCOMPARE(beeps.Count(), 1);
        const QList<QList<UnitReport>> fedWhileAway = feed.Cycles(1);
        QCOMPARE(fedWhileAway.last().value(0).row.strState, QStringLiteral("Нет связи"));
        QCOMPARE(fedWhileAway.last().value(0).nAddress, 1);
        QCOMPARE(feed.Journal().size(), 1);
        QCOMPARE(feed.Journal()[0].nAddress, 1);

        QCOMPARE(sim.Control("plug COM1"), QString("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(recoveries.size(), 1, 10000);
        QCOMPARE(recoveries[0], "1" + channel.LineBackText());
        // The first reply shows the unit's state again, in the window and in the feed.
        QTRY_COMPARE_WITH_TIMEOUT(published.Last(1).value(0).strState, QStringLiteral("Авария"),
                                  10000);
        QTRY_COMPARE_WITH_TIMEOUT(feed.Cycles(1).last().value(0).row.strState,
                                  QStringLiteral("Авария"), 10000);
        // The outage's line, then the event recorded during it, by the recorder copy.
        const QString journalName = QStringLiteral("Journal_%1.txt").arg(app.Objects()[0].nId);
        QTRY_COMPARE_WITH_TIMEOUT(dir.ReadFile(journalName).count('\n'), 2, 10000);
        QVERIFY(dir.ReadFile(journalName)
                    .startsWith(platform::EncodeCp1251Lossy(
                        QStringLiteral("%1, Объект 1, , Нет связи, ").arg(app.Objects()[0].nId))));

        for (int port : {1, 2}) {
            app.Channel(port)->StopPolling();
        }
        QTRY_COMPARE_WITH_TIMEOUT(app.ActiveThreads(), 0, 10000);
        app.SetStationFeed(nullptr);
        QCOMPARE(feed.Journal().size(), 1);
        for (const QList<UnitReport>& units : feed.Cycles(2)) {
            QCOMPARE(units.value(0).row.strState, QStringLiteral("Норм"));
        }
        QVERIFY2(messages.Texts().isEmpty(), qPrintable(messages.Texts().join('|')));
        const QByteArray actions = dir.ReadFile("UserActions.txt");
        QCOMPARE(actions.count(platform::EncodeCp1251Lossy(actions::LineLost(1))), 1);
        QCOMPARE(actions.count(platform::EncodeCp1251Lossy(actions::LineBack(1))), 1);
        QVERIFY(!actions.contains("COM2"));
    }

    void clockBroadcastGetsInRightAfterTheRunningCycle() {
        PortBench bench;
        bench.Observe(1, 1);
        bench.Observe(1, 2);
        QVERIFY(StartPolling(bench.app, 1, nullptr));
        auto stateRequests = [&bench] {
            QList<QByteArray> requests;
            for (const SimProcess::Frame& frame : bench.sim.Requests()) {
                requests.append(frame.bytes);
            }
            return requests;
        };
        QTRY_VERIFY_WITH_TIMEOUT(stateRequests().size() >= 2, 10000);
        const int before = static_cast<int>(stateRequests().size());
        ClockSetting clock;
        QCOMPARE(TimeSyncThread(bench.app, 1, clock), 0);
        bench.app.Channel(1)->StopPolling();
        QTRY_COMPARE_WITH_TIMEOUT(bench.app.ActiveThreads(), 0, 10000);
        const QList<QByteArray> requests = stateRequests();
        int broadcast = -1;
        for (int i = 0; i < requests.size(); ++i) {
            if (quint8(requests[i][0]) == 0x6A) {
                broadcast = i;
            }
        }
        QVERIFY(broadcast >= before);
        // At most the rest of the cycle that was running (two units) went before it.
        QVERIFY2(broadcast - before <= 2, qPrintable(QString::number(broadcast - before)));
    }

    void timeSyncOnlyOnAConfiguredPort() {
        PortBench bench;
        ClockSetting clock;
        QCOMPARE(TimeSyncThread(bench.app, 1, clock), 1);
        bench.app.EnsurePortChannel(1);
        QCOMPARE(TimeSyncThread(bench.app, 1, clock), 1);
        QCOMPARE(clock.bValid, 0);
        CPortChannel& channel = *bench.app.Channel(1);
        QVERIFY(channel.Open() && channel.Configure());
        QCOMPARE(TimeSyncThread(bench.app, 1, clock), 0);
        QCOMPARE(clock.bValid, 1);
        const QList<SimProcess::Frame> requests = bench.sim.Requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(quint8(requests[0].bytes[0]), quint8(0x6A));
        QCOMPARE(quint8(requests[0].bytes[1]), quint8(0));
        QVERIFY(!bench.app.IsBusy());
    }
};

QTEST_GUILESS_MAIN(PortWorkersTest)
#include "test_port_workers.moc"
