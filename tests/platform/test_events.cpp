/*
 * Checks an event that stays set until it is reset, waited for alone or as a group through
 * WaitForAll. A wait of 0 ms polls the state, while a longer one needs a Set from another thread
 * or runs out.
 */
#include "platform/Events.h"

#include <QElapsedTimer>
#include <QtTest>
#include <thread>

using platform::ManualResetEvent;

class EventsTest : public QObject {
    Q_OBJECT

private slots:
    void manualResetStaysSet() {
        ManualResetEvent event(false);
        QVERIFY(!event.IsSet());
        QVERIFY(!event.Wait(0));
        event.Set();
        QVERIFY(event.Wait(0));
        QVERIFY(event.Wait(0));  // not consumed by a waiter
        event.Reset();
        QVERIFY(!event.Wait(10));
    }

    void waitForAllNeedsEveryEvent() {
        ManualResetEvent a(true), b(true), c(true);
        // The null entry must be skipped, neither blocking the group nor being dereferenced.
        const ManualResetEvent* events[] = {&a, nullptr, &b, &c};
        QVERIFY(platform::WaitForAll(events, 0));
        b.Reset();
        QVERIFY(!platform::WaitForAll(events, 20));
        std::thread setter([&b] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            b.Set();
        });
        // The setter comes after about 30 ms; ten seconds is just the bound for a failure.
        QVERIFY(platform::WaitForAll(events, 10000));
        setter.join();
    }

    void resetEventTimesOut() {
        ManualResetEvent event(false);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!event.Wait(50));
        QVERIFY(timer.elapsed() >= 45);
    }
};

QTEST_APPLESS_MAIN(EventsTest)
#include "test_events.moc"
