#include "app/CMainApp.h"
#include "app/OperatorTexts.h"
#include "app/PortWorkers.h"
#include "comm/ClockSetting.h"
#include "platform/Beep.h"
#include "platform/PortMap.h"
#include "platform/TextCodec.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TempWorkDir.h"

#include <QtTest>

namespace {

// An application context with observed objects on COM1 (served by the simulator) and COM2
// (mapped to a device that does not exist). Unit 1's clock stands still: a recorder slot whose
// bytes' exclusive-or is 0 reads as empty, which events of some moments give.
struct WorkerBench {
    WorkerBench()
        : sim(dir.Path(), R"({"lines": [{"name": "COM1", "port": 1,
                              "units": [{"address": 1, "clock": "2007-03-14T10:22:05",
                                         "frozen": true}, {"address": 2}]}]})") {
        QFile map(dir.FilePath("Tavolin_01.ports"));
        if (!map.open(QIODevice::Append)) {
            qFatal("cannot extend the port map");
        }
        map.write("COM2=" + dir.FilePath("missing").toLocal8Bit() + "\n");
        map.close();
        platform::PortMap::Reload();
        previousBeep = platform::SetBeepHandler([](int, int) {});
        app.m_strDataDirectory = dir.Path();
    }
    ~WorkerBench() { platform::SetBeepHandler(previousBeep); }

    void Observe(int port, int address) {
        const int index = app.AddObject(port, address, QStringLiteral("Объект %1").arg(address));
        app.SetObjectObserved(index, 1);
        app.EnsurePortChannel(port);
        app.m_pPortChannels[port]->ChangeObservedCount(true);
    }

    TempWorkDir dir;
    MessageCollector messages;
    SimProcess sim;
    CMainApp app;
    platform::BeepHandler previousBeep;
};

}  // namespace

class PortWorkersTest : public QObject {
    Q_OBJECT

private slots:
    void commandWorkersFollowTheContract() {
        WorkerBench bench;
        bench.Observe(1, 1);
        bench.Observe(1, 2);
        bench.Observe(2, 5);
        const QList<int> ports =
            StartCommandWorkers(bench.app, [](CPortChannel& channel) { channel.ReadUnitClocks(); });
        QCOMPARE(ports, (QList<int>{1, 2}));
        QVERIFY(bench.app.IsBusy());
        int slices = 0;
        QVERIFY(WaitForPortsIdle(bench.app, 0, [&slices] { ++slices; }));
        QVERIFY(slices > 0);
        QCOMPARE(bench.app.m_nActiveThreads.load(), 0);
        for (int port = 0; port < CMainApp::kPortSlots; ++port) {
            QVERIFY(bench.app.m_hPortIdle[port].IsSet());
        }
        QCOMPARE(bench.app.m_pPortChannels[1]->m_arrClockResults.size(), 2);
        QVERIFY(!bench.app.m_pPortChannels[1]->m_bOpen);
        // The port that cannot be opened ended without traffic or message.
        QVERIFY(bench.app.m_pPortChannels[2]->m_arrClockResults.isEmpty());
        QVERIFY(bench.messages.Texts().isEmpty());
        QVERIFY(bench.app.m_pPortThreads[1] != std::thread::id());
    }

    void portsWithoutObservedObjectsGetNoWorker() {
        WorkerBench bench;
        bench.app.EnsurePortChannel(3);
        QVERIFY(StartCommandWorkers(bench.app, [](CPortChannel&) {}).isEmpty());
        QVERIFY(!bench.app.IsBusy());
    }

    void pollThreadPublishesRowsUntilStopped() {
        WorkerBench bench;
        bench.Observe(1, 1);
        bench.Observe(1, 2);
        QVERIFY(bench.app.SaveObjects());
        CPollRowsPublisher publisher;
        QList<QList<StateRow>> published;
        QObject receiver;
        connect(&publisher, &CPollRowsPublisher::RowsReady, &receiver,
                [&published](int port, const QList<StateRow>& rows) {
                    QCOMPARE(port, 1);
                    published.append(rows);
                });
        // An event recorded before polling starts is caught up by a recorder copy.
        QVERIFY(bench.sim.Control("inject COM1 1 3").startsWith("ok"));
        QVERIFY(StartPolling(bench.app, 1, &publisher));
        QVERIFY(bench.app.IsBusy());
        QTRY_VERIFY_WITH_TIMEOUT(published.size() >= 2, 10000);
        const QString journalName =
            QStringLiteral("Journal_%1.txt").arg(bench.app.m_arrObjects[0].nId);
        QTRY_VERIFY_WITH_TIMEOUT(!bench.dir.ReadFile(journalName).isEmpty(), 10000);
        CPortChannel& channel = *bench.app.m_pPortChannels[1];
        channel.m_bPolling = false;
        QTRY_COMPARE_WITH_TIMEOUT(bench.app.m_nActiveThreads.load(), 0, 10000);
        QVERIFY(!channel.m_bOpen);
        QCOMPARE(channel.m_abFirstPoll[1], std::uint8_t(1));
        const QByteArray journal = bench.dir.ReadFile(journalName);
        QVERIFY2(journal.endsWith("\r\n") && journal.count('\n') == 1, journal.constData());
        platform::CriticalSectionLock lock(g_csObjectsFile);
        QCOMPARE(bench.app.m_arrObjects[0].wEventCount, std::uint16_t(1));
        // The copy stored the count of that one object in the file.
        QList<ObservationObject> saved;
        int maxId = 0;
        QVERIFY(objects_file::Load(bench.dir.FilePath("ObjectsConfig.dat"), saved, maxId));
        QCOMPARE(saved[0].wEventCount, std::uint16_t(1));
        QCOMPARE(saved[1].wEventCount, std::uint16_t(0));
        QCOMPARE(published[0].size(), 2);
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
        WorkerBench bench;
        bench.Observe(1, 1);
        QVERIFY(bench.sim.Control("inject COM1 1 3").startsWith("ok"));
        QVERIFY(StartPolling(bench.app, 1, nullptr));
        bench.app.m_pPortChannels[1]->m_bPolling = false;  // one cycle only
        QTRY_COMPARE_WITH_TIMEOUT(bench.app.m_nActiveThreads.load(), 0, 10000);
        const QString journalName =
            QStringLiteral("Journal_%1.txt").arg(bench.app.m_arrObjects[0].nId);
        QCOMPARE(bench.dir.ReadFile(journalName).count('\n'), 1);
        QVERIFY2(bench.messages.Texts().isEmpty(), qPrintable(bench.messages.Texts().join('|')));
    }

    void pollingAPortThatCannotBeOpenedRunsEmptyCycles() {
        WorkerBench bench;
        bench.Observe(2, 5);
        CPollRowsPublisher publisher;
        int published = 0;
        QObject receiver;
        connect(&publisher, &CPollRowsPublisher::RowsReady, &receiver,
                [&published] { ++published; });
        QVERIFY(StartPolling(bench.app, 2, &publisher));
        // The poll thread lets a waiter have the line after each cycle: two turns taken are
        // two cycles run, and it is still polling.
        for (int cycle = 0; cycle < 2; ++cycle) {
            CPortChannel::LineTurn turn(*bench.app.m_pPortChannels[2]);
            QVERIFY(bench.app.IsBusy());
            QVERIFY(!bench.app.m_pPortChannels[2]->m_bConfigured);
        }
        bench.app.m_pPortChannels[2]->m_bPolling = false;
        QTRY_COMPARE_WITH_TIMEOUT(bench.app.m_nActiveThreads.load(), 0, 10000);
        QCOMPARE(published, 0);
        QVERIFY(bench.messages.Texts().isEmpty());
    }

    void anAdapterPulledOutIsToldOnceAndPollingResumesWhenItIsBack() {
        TempWorkDir dir;
        MessageCollector messages;
        SimProcess sim(dir.Path(), R"({"lines": [{"name": "COM1", "units": [1]},
                                                  {"name": "COM2", "units": [2]}]})");
        platform::PortMap::Reload();
        const platform::BeepHandler previousBeep = platform::SetBeepHandler([](int, int) {});
        CMainApp app;
        app.m_strDataDirectory = dir.Path();
        for (int port : {1, 2}) {
            const int index = app.AddObject(port, port, QStringLiteral("Объект %1").arg(port));
            app.SetObjectObserved(index, 1);
            app.EnsurePortChannel(port);
            app.m_pPortChannels[port]->ChangeObservedCount(true);
        }
        QVERIFY(app.SaveObjects());
        CPollRowsPublisher publisher;
        std::array<int, 3> cycles{};
        QStringList failures;
        QStringList recoveries;
        QObject receiver;
        connect(&publisher, &CPollRowsPublisher::RowsReady, &receiver,
                [&cycles](int port, const QList<StateRow>&) { ++cycles[size_t(port)]; });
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
        QTRY_VERIFY_WITH_TIMEOUT(cycles[1] >= 2 && cycles[2] >= 2, 10000);

        QCOMPARE(sim.Control("unplug COM1"), QString("ok"));
        CPortChannel& channel = *app.m_pPortChannels[1];
        QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 10000);
        QCOMPARE(failures[0], "1" + channel.LineLostText());
        // An event the unit records while its line is away.
        QVERIFY(sim.Control("inject COM1 1 3").startsWith("ok"));
        // Fifteen cycles of the other port (over two seconds): it polls on, and the lost line,
        // tried again each second, is told no more.
        const int lostAt = cycles[1];
        const int otherAt = cycles[2];
        QTRY_VERIFY_WITH_TIMEOUT(cycles[2] >= otherAt + 15, 20000);
        QCOMPARE(cycles[1], lostAt);
        QCOMPARE(failures.size(), 1);
        QVERIFY(recoveries.isEmpty());
        QVERIFY(channel.m_bPolling);

        QCOMPARE(sim.Control("plug COM1"), QString("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(recoveries.size(), 1, 10000);
        QCOMPARE(recoveries[0], "1" + channel.LineBackText());
        QTRY_VERIFY_WITH_TIMEOUT(cycles[1] >= lostAt + 2, 10000);
        // The event recorded during the outage reaches the journal by the recorder copy.
        const QString journalName = QStringLiteral("Journal_%1.txt").arg(app.m_arrObjects[0].nId);
        QTRY_COMPARE_WITH_TIMEOUT(dir.ReadFile(journalName).count('\n'), 1, 10000);

        for (int port : {1, 2}) {
            app.m_pPortChannels[port]->m_bPolling = false;
        }
        QTRY_COMPARE_WITH_TIMEOUT(app.m_nActiveThreads.load(), 0, 10000);
        platform::SetBeepHandler(previousBeep);
        QVERIFY2(messages.Texts().isEmpty(), qPrintable(messages.Texts().join('|')));
        const QByteArray actions = dir.ReadFile("UserActions.txt");
        QCOMPARE(actions.count(platform::EncodeCp1251Lossy(actions::LineLost(1))), 1);
        QCOMPARE(actions.count(platform::EncodeCp1251Lossy(actions::LineBack(1))), 1);
        QVERIFY(!actions.contains("COM2"));
    }

    void clockBroadcastGetsInRightAfterTheRunningCycle() {
        WorkerBench bench;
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
        bench.app.m_pPortChannels[1]->m_bPolling = false;
        QTRY_COMPARE_WITH_TIMEOUT(bench.app.m_nActiveThreads.load(), 0, 10000);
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
        WorkerBench bench;
        ClockSetting clock;
        QCOMPARE(TimeSyncThread(bench.app, 1, clock), 1);
        bench.app.EnsurePortChannel(1);
        QCOMPARE(TimeSyncThread(bench.app, 1, clock), 1);
        QCOMPARE(clock.bValid, 0);
        CPortChannel& channel = *bench.app.m_pPortChannels[1];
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
