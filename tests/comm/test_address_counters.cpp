#include "comm/AddressCounters.h"

#include <QtTest>

class AddressCountersTest : public QObject {
    Q_OBJECT

private slots:
    void countUpTripsAboveThresholdAndStaysTripped() {
        AddressCounters missed(3);
        QList<bool> trips;
        for (int i = 0; i < 6; ++i) {
            trips.append(missed.CountUp(7));
        }
        QCOMPARE(trips, (QList<bool>{false, false, false, true, true, true}));
        QCOMPARE(missed.Get(7), 4);  // never beyond threshold + 1
        QCOMPARE(missed.Get(6), 0);  // addresses are independent
    }

    void countDownReachesZeroAndStops() {
        AddressCounters checksum(5);
        checksum.CountUp(1);
        checksum.CountUp(1);
        QVERIFY(!checksum.CountDown(1));
        QVERIFY(checksum.CountDown(1));
        QVERIFY(checksum.CountDown(1));
        QCOMPARE(checksum.Get(1), 0);
    }

    void takeTrippedClearsAndTells() {
        AddressCounters outage(1);
        outage.CountUp(31);
        QVERIFY(!outage.TakeTripped(31));
        QCOMPARE(outage.Get(31), 0);
        outage.CountUp(31);
        outage.CountUp(31);
        QVERIFY(outage.TakeTripped(31));
        QCOMPARE(outage.Get(31), 0);
        outage.CountUp(0);
        outage.Reset(0);
        QCOMPARE(outage.Get(0), 0);
    }

    void checksumSixthBadReplyTrips() {
        AddressCounters checksum(5);
        for (int i = 0; i < 5; ++i) {
            QVERIFY(!checksum.CountUp(2));
        }
        QVERIFY(checksum.CountUp(2));
        // Six valid replies bring it back to zero, the last one reporting it.
        for (int i = 0; i < 5; ++i) {
            QVERIFY(!checksum.CountDown(2));
        }
        QVERIFY(checksum.CountDown(2));
    }
};

QTEST_APPLESS_MAIN(AddressCountersTest)
#include "test_address_counters.moc"
