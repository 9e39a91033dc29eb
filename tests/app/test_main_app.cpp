/*
 * Exercises the application object that owns the observed objects, the rules, the per-port
 * channels and the worker count. Apart from the first test, which reads the global instance, the
 * tests build their own application, so state does not pass between them in memory. Many follow
 * one path: add objects, change them by index, save or exit, then load through a second
 * application or straight from the file. The identifier tests share one rule, that a new
 * identifier follows the highest one known and falls back to a free positive one at the top of the
 * range. The last test drives a whole poll cycle against a simulated line and checks what has
 * reached the disk.
 */
#include "app/CMainApp.h"
#include "comm/AlarmWindow.h"
#include "data/ObjectsFile.h"
#include "tests/app/WorkerBench.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/MessageCollector.h"
#include "tests/support/PortChannelProbe.h"
#include "tests/support/RecordingAlarmWindow.h"
#include "tests/support/TempWorkDir.h"

#include <QtTest>
#include <limits>
#include <thread>

class MainAppTest : public QObject {
    Q_OBJECT

private slots:
    // The values are those of an application that has done nothing yet, so a test added before
    // this one must not change the global instance.
    void globalContextStartsIdle() {
        QCOMPARE(theApp.ActiveThreads(), 0);
        QCOMPARE(theApp.UserGroup(), 0);
        QVERIFY(theApp.Objects().isEmpty());
        for (int port = 0; port < CMainApp::kPortSlots; ++port) {
            QVERIFY(!theApp.Channel(port));
            QCOMPARE(theApp.PortThread(port), std::thread::id());
            QVERIFY(theApp.PortIdle(port).IsSet());
        }
        std::array<const platform::ManualResetEvent*, CMainApp::kPortSlots> events;
        for (int port = 0; port < CMainApp::kPortSlots; ++port) {
            events[port] = &theApp.PortIdle(port);
        }
        // Waiting on all the events at once with a zero timeout succeeds only because every port
        // slot starts out idle, those without a channel included.
        QVERIFY(platform::WaitForAll(events, 0));
    }

    // Ports 0, 10 and -1 are refused and 5 is accepted. Asking again for an existing channel
    // succeeds and keeps the same object, so pointers obtained earlier stay valid.
    void ensurePortChannel() {
        CMainApp app;
        QVERIFY(!app.EnsurePortChannel(0));
        QVERIFY(!app.EnsurePortChannel(10));
        QVERIFY(!app.EnsurePortChannel(-1));
        // A refused port gets no channel, nor does any other port.
        for (int port = 0; port < CMainApp::kPortSlots; ++port) {
            QVERIFY(!app.Channel(port));
        }
        QVERIFY(app.EnsurePortChannel(5));
        CPortChannel* first = app.Channel(5);
        QVERIFY(first);
        QCOMPARE(first->Port(), 5);
        QVERIFY(app.EnsurePortChannel(5));
        QCOMPARE(app.Channel(5), first);
    }

    void activeThreadsNeverBelowZero() {
        CMainApp app;
        // With the count at zero a decrement has no effect; were it to reach -1, the balanced
        // increments and decrements below would end at -1 too.
        app.DecrementActiveThreads();
        QCOMPARE(app.ActiveThreads(), 0);
        std::vector<std::thread> workers;
        for (int i = 0; i < 8; ++i) {
            // The increment comes before its thread starts, so no decrement can run ahead of its
            // own increment and be swallowed by the floor at zero. The final 0 then shows that no
            // concurrent update was lost.
            app.IncrementActiveThreads();
            workers.emplace_back([&app] { app.DecrementActiveThreads(); });
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
        QCOMPARE(app.ActiveThreads(), 0);
        QVERIFY(!app.IsBusy());
    }

    void identifiersAreNotReusedInARun() {
        TempWorkDir dir;
        CMainApp writer;
        writer.AddObject(0, 0, "");
        // The new identifier comes first and the list index second: object 0 becomes 3, and below
        // object 1 becomes 7.
        writer.SetObjectId(3, 0);
        writer.AddObject(0, 0, "");
        writer.SetObjectId(7, 1);
        QVERIFY(writer.SaveObjects());

        CMainApp app;
        QVERIFY(app.LoadObjects());
        QCOMPARE(app.MaxObjectId(), 7);
        const int index = app.AddObject(0, 0, "");
        QCOMPARE(app.GetObjectId(index), 8);
        // The return value is the number of objects left, here the two loaded ones. Identifier 8
        // is now free, yet the next object gets 9, because the highest identifier does not drop on
        // deletion.
        QCOMPARE(app.DeleteObject(index), 2);
        QCOMPARE(app.GetObjectId(app.AddObject(0, 0, "")), 9);
    }

    void aFailedSaveAtExitIsReportedAndGivesTheExitCode() {
        TempWorkDir dir;
        CMainApp app;
        app.AddObject(1, 2, "x");
        MessageCollector messages;
        {
            // The limit lasts only for this block, so the second exit below can write. That exit
            // succeeds because the failed save left the object in memory.
            FileSizeLimit full(0);
            QCOMPARE(app.ExitInstance(), 1);
        }
        QCOMPARE(messages.Texts().size(), 1);
        QVERIFY2(messages.Texts()[0].startsWith(
                     "Ошибка создания/записи файла конфигурации объектов наблюдения\ncannot write"),
                 qPrintable(messages.Texts()[0]));
        // A failed save leaves no partial file under the real name, which a later start could
        // otherwise read as a valid list.
        QVERIFY(!QFile::exists(dir.FilePath("ObjectsConfig.dat")));
        QCOMPARE(app.ExitInstance(), 0);
        QVERIFY(QFile::exists(dir.FilePath("ObjectsConfig.dat")));
    }

    void createdIdentifiersStayPositiveAtTheTopOfTheRange() {
        CMainApp app;
        app.AddObject(0, 0, "");
        app.AddObject(0, 0, "");
        app.SetObjectId(1, 1);
        // The two objects now hold the largest int and 1. One more than the largest would
        // overflow, so the next object takes the lowest free positive identifier, 2, and numbering
        // goes on from there with 3.
        app.SetObjectId(std::numeric_limits<int>::max(), 0);
        QCOMPARE(app.MaxObjectId(), std::numeric_limits<int>::max());
        const int index = app.AddObject(0, 0, "");
        QCOMPARE(app.GetObjectId(index), 2);
        QCOMPARE(app.MaxObjectId(), 2);
        QCOMPARE(app.GetObjectId(app.AddObject(0, 0, "")), 3);
        // The top value itself may still be given out; only the step beyond it falls back. A
        // negative start is not simply incremented either: -5 with 1 in use gives 2, not -4.
        QCOMPARE(CMainApp::NextFreeId(std::numeric_limits<int>::max() - 1, {}),
                 std::numeric_limits<int>::max());
        QCOMPARE(CMainApp::NextFreeId(-5, {1}), 2);
    }

    void createdRuleIdentifiersAfterASaturatedOne() {
        // A mistyped identifier saturates to the top of the range when the file is read.
        TempWorkDir dir;
        // The first number is above the int maximum of 2147483647. With that maximum and 1 both
        // taken, the next rule gets 2.
        dir.WriteFile("Rules.txt", "99999999999,0,0,a\r\n1,0,0,b\r\n");
        CMainApp app;
        QVERIFY(app.LoadRules());
        QCOMPARE(app.MaxRuleId(), std::numeric_limits<int>::max());
        const int index = app.AddRule(0, 0, QString());
        QCOMPARE(app.Rules()[index].nId, 2);
        QCOMPARE(app.MaxRuleId(), 2);
    }

    void badIndexValues() {
        CMainApp app;
        app.AddObject(2, 4, QStringLiteral("Ввод"));
        const int size = static_cast<int>(app.Objects().size());
        // Both edges are tried, one below the first index and one past the last. Port and address
        // answer -1 because 0 is a value an object can hold, whereas an identifier answers 0
        // because those given out are positive.
        for (int bad : {-1, size}) {
            QCOMPARE(app.GetObjectAddress(bad), -1);
            QCOMPARE(app.GetObjectPort(bad), -1);
            QCOMPARE(app.GetObjectId(bad), 0);
            QCOMPARE(app.IsObjectObserved(bad), 0);
            QCOMPARE(app.SetObjectObserved(bad, 1), 0);
            QCOMPARE(app.GetObjectName(bad), QString());
            // A refused deletion returns the unchanged size, 1, so the result alone does not tell
            // whether anything was removed.
            QCOMPARE(app.DeleteObject(bad), 1);
            app.SetObjectPort(3, bad);
            app.SetObjectAddress(9, bad);
            QVERIFY(!app.SetObjectName("x", bad));
            app.SetObjectId(42, bad);
        }
        // Had a refused index still registered its identifier, the highest would now be 42 and
        // later objects would be numbered from 43.
        QCOMPARE(app.MaxObjectId(), app.GetObjectId(0));
        QCOMPARE(app.GetObjectPort(0), 2);
        QCOMPARE(app.GetObjectAddress(0), 4);
        QCOMPARE(app.GetObjectName(0), QStringLiteral("Ввод"));
        QCOMPARE(app.GetObjectNameById(app.GetObjectId(0)), QStringLiteral("Ввод"));
        QCOMPARE(app.GetObjectNameById(999), QString());
        QCOMPARE(app.SetObjectObserved(0, 1), 2);
        QCOMPARE(app.IsObjectObserved(0), 1);
    }

    // An object taken over with the identifier it has elsewhere: identifiers given later are
    // above the highest one, and a lower one taken over does not pull the highest down.
    void anObjectTakenOverKeepsItsIdentifier() {
        CMainApp app;
        app.SetObjectId(40, app.AddObject(1, 1, "a"));
        QCOMPARE(app.MaxObjectId(), 40);
        const int low = app.AddObject(1, 2, "b");
        QCOMPARE(app.GetObjectId(low), 41);
        app.SetObjectId(5, low);
        QCOMPARE(app.GetObjectId(low), 5);
        QCOMPARE(app.MaxObjectId(), 41);
        // No object holds 41 any more, since its owner was renumbered to 5, but the highest
        // identifier stays at 41 and so 42 is next.
        QCOMPARE(app.GetObjectId(app.AddObject(1, 3, "c")), 42);
    }

    // Objects read under another hold of the file join the list with the highest identifier
    // the reader saw; the list as saved is not the file, so a save stores them as edits.
    void objectsReadUnderAnotherHoldAreAppended() {
        CMainApp app;
        app.AddObject(1, 1, "own");
        ObservationObject read;
        read.nId = 9;
        read.nPort = 2;
        read.nAddress = 3;
        // The second argument can exceed the identifiers in the list: the object carries 9, the
        // reader saw 12, and the next object must therefore get 13 rather than 10.
        app.AppendReadObjects({read}, 12);
        QCOMPARE(app.Objects().size(), 2);
        QCOMPARE(app.GetObjectId(0), 1);
        QCOMPARE(app.GetObjectId(1), 9);
        QCOMPARE(app.GetObjectPort(1), 2);
        QCOMPARE(app.MaxObjectId(), 12);
        QVERIFY(app.SavedObjects().isEmpty());
        QCOMPARE(app.GetObjectId(app.AddObject(1, 2, "next")), 13);
    }

    void nameThatDoesNotFitIsRefusedWithAMessage() {
        CMainApp app;
        app.AddObject(1, 1, QStringLiteral("Старое"));
        MessageCollector messages;
        // The limit falls between 27 and 28 of these letters. A refused name is not cut to fit:
        // the old one stays and exactly one message is shown.
        QVERIFY(!app.SetObjectName(QString(28, u'Ж'), 0));
        QCOMPARE(app.GetObjectName(0), QStringLiteral("Старое"));
        QCOMPARE(messages.Texts().size(), 1);
        QVERIFY(app.SetObjectName(QString(27, u'Ж'), 0));
        QCOMPARE(app.GetObjectName(0), QString(27, u'Ж'));
    }

    void movingObjectsMovesObservedCounters() {
        CMainApp app;
        std::vector<std::unique_ptr<RecordingAlarmWindow>> windows;
        app.SetAlarmWindowFactory([&windows](int port) {
            // The application receives a bare pointer while the vector owns the window. Holding
            // windows through unique_ptr keeps those pointers valid when the vector grows.
            windows.push_back(std::make_unique<RecordingAlarmWindow>(port));
            return windows.back().get();
        });
        const int observed = app.AddObject(0, 1, "o");
        const int unobserved = app.AddObject(0, 2, "u");
        // Port 0 has no channel, so this first move creates the channel of port 2 together with
        // its one window.
        app.SetObjectPort(2, observed);
        QVERIFY(app.Channel(2));
        QCOMPARE(windows.size(), size_t(1));
        QCOMPARE(app.Channel(2)->AlarmWindow(), windows[0].get());

        app.SetObjectObserved(observed, 1);
        // Setting the observed flag does not touch the counters, so the test raises the channel's
        // count and the window's row count by hand to match it.
        app.Channel(2)->ChangeObservedCount(true);
        windows[0]->ChangeRowCount(+1);

        // The move takes one off both counters of port 2 and adds one to both of port 3, whose
        // channel and window are created on the way.
        app.SetObjectPort(3, observed);
        QCOMPARE(windows.size(), size_t(2));
        QCOMPARE(app.Channel(2)->ObservedCount(), 0);
        QCOMPARE(windows[0]->m_nRowCount, 0);
        QCOMPARE(app.Channel(3)->ObservedCount(), 1);
        QCOMPARE(windows[1]->m_nRowCount, 1);
        QCOMPARE(app.GetObjectPort(observed), 3);

        app.SetObjectPort(3, observed);  // same port: nothing changes
        QCOMPARE(app.Channel(3)->ObservedCount(), 1);
        QCOMPARE(windows[1]->m_nRowCount, 1);

        // An unobserved object passes through both ports without touching a counter, and no window
        // is added because each port already has one.
        app.SetObjectPort(3, unobserved);
        app.SetObjectPort(2, unobserved);
        QCOMPARE(app.Channel(2)->ObservedCount(), 0);
        QCOMPARE(app.Channel(3)->ObservedCount(), 1);
        QCOMPARE(windows.size(), size_t(2));
    }

    void exitSavesOnlyANonEmptyList() {
        TempWorkDir dir;
        dir.WriteFile("ObjectsConfig.dat", QByteArray(48, '\0'));
        CMainApp empty;
        // An application with nothing in its list must not overwrite the stored file with an empty
        // one, so the bytes stay as they were.
        empty.ExitInstance();
        QCOMPARE(dir.ReadFile("ObjectsConfig.dat"), QByteArray(48, '\0'));

        CMainApp app;
        app.AddObject(4, 5, "x");
        QCOMPARE(app.ExitInstance(), 0);
        QList<ObservationObject> saved;
        int maxId = 0;
        QVERIFY(objects_file::Load(dir.FilePath("ObjectsConfig.dat"), saved, maxId));
        // The record this program never loaded stays; its own object is added.
        QCOMPARE(saved.size(), 2);
        // Records already in the file keep their place at the front, so the object added here is
        // the second one.
        QCOMPARE(saved[1].nPort, 4);
        QCOMPARE(saved[1].nAddress, 5);
    }

    // The list as last saved never shares the live list's buffer: poll threads of two ports
    // write counts into the live list, and each such write would detach a shared buffer.
    void theSavedListHasABufferOfItsOwn() {
        TempWorkDir dir;
        CMainApp app;
        app.AddObject(1, 1, "a");
        app.AddObject(2, 1, "b");
        QVERIFY(app.SaveObjects());
        // Plain assignment of one QList to another would share the buffer until the next write.
        // Saving and loading both set the saved list, so the check is made after each.
        QVERIFY(!app.Objects().isSharedWith(app.SavedObjects()));
        // It is still the list as saved: a count moved afterwards is this program's edit.
        app.SetEventCount(0, 3);
        QVERIFY(app.SaveObjects());
        CMainApp again;
        QVERIFY(again.LoadObjects());
        QCOMPARE(again.Objects()[0].wEventCount, std::uint16_t(3));
        QVERIFY(!again.Objects().isSharedWith(again.SavedObjects()));
    }

    // The journal line of a polled event and its count reach the disk before the next cycle:
    // a program killed right after leaves no line that the next recorder copy would journal
    // again. Each unit's event, the last unit's included.
    void aPolledEventIsCountedInTheFileInItsCycle() {
        WorkerBench bench(R"({"lines": [{"name": "COM1", "port": 1, "units": [
            {"address": 1, "clock": "2007-03-14T10:22:05", "frozen": true},
            {"address": 2, "clock": "2007-03-14T10:22:06", "frozen": true}]}]})");
        bench.Observe(1, 1);
        bench.Observe(1, 2);
        // The first save puts both objects on disk with no events counted, the starting point for
        // the counts compared below.
        QVERIFY(bench.app.SaveObjects());
        CPortChannel& channel = *bench.app.Channel(1);
        CPortChannelProbe::FirstPoll(channel).fill(0);
        QVERIFY(channel.Open() && channel.Configure());
        // Counts are read back from the file, not from the application, whose list in memory would
        // look right even if nothing had been stored.
        const auto storedCounts = [&bench] {
            QList<ObservationObject> saved;
            int maxId = 0;
            objects_file::Load(bench.dir.FilePath("ObjectsConfig.dat"), saved, maxId);
            QList<int> counts;
            for (const ObservationObject& object : saved) {
                counts.append(object.wEventCount);
            }
            return counts;
        };
        // The journal's name carries the object's identifier, and each line feed counts as one
        // entry.
        const auto journalLines = [&bench](int index) {
            return bench.dir
                .ReadFile(QStringLiteral("Journal_%1.txt").arg(bench.app.Objects()[index].nId))
                .count('\n');
        };
        // One event goes to unit 1, then one to unit 2, so the stored counts go from 1, 0 to 1, 1.
        // The first unit staying at 1 in the second pass shows that its event is not counted
        // twice.
        for (const auto& [address, counts] :
             {std::pair{1, QList<int>{1, 0}}, std::pair{2, QList<int>{1, 1}}}) {
            QVERIFY(bench.sim.Control(QStringLiteral("inject COM1 %1 3").arg(address))
                        .startsWith("ok"));
            {
                // As the poll thread runs them: the cycle, then the counter read it asked for.
                platform::CriticalSectionLock lock(channel.LineLock());
                // Both calls run under one hold of the line lock, which is released at the end of
                // the block, before the files are examined.
                channel.PollCycle();
                channel.ServeOneRead();
            }
            // Nothing here calls SaveObjects after the cycle, so the new count can only be on disk
            // if the polling itself stored it.
            QCOMPARE(storedCounts(), counts);
            // Units were observed in address order, so address 1 is at index 0 and address 2 at
            // index 1.
            QCOMPARE(journalLines(address - 1), 1);
        }
        QVERIFY(bench.messages.Texts().isEmpty());
    }
};

QTEST_GUILESS_MAIN(MainAppTest)
#include "test_main_app.moc"
