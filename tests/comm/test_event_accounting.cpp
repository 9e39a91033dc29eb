#include "comm/EventAccounting.h"

#include <QtTest>

using namespace event_accounting;

Q_DECLARE_METATYPE(UnitEvents)
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(CounterReading)

namespace {

constexpr std::int64_t kNowMs = 10000;

UnitEvents InTrust(Trust trust, bool cleanSinceRead = false) {
    UnitEvents unit;
    unit.trust = trust;
    unit.bCleanSinceRead = cleanSinceRead;
    return unit;
}
UnitEvents Wanting(UnitEvents unit, bool provesNew = false) {
    unit.bReadWanted = true;
    unit.bFlagProvesNew = provesNew;
    unit.nRetryAtMs = 0;
    return unit;
}
UnitEvents Failing(UnitEvents unit, int failures, std::int64_t retryAtMs) {
    unit.bReadWanted = true;
    unit.nReadFailures = failures;
    unit.nRetryAtMs = retryAtMs;
    return unit;
}

UnitEvents Missed(UnitEvents unit) {
    unit.bMissedSinceReply = true;
    return unit;
}

const UnitEvents kStart{};
const UnitEvents kSynced = InTrust(Trust::Synced);
const UnitEvents kNoOldFlags = InTrust(Trust::NoOldFlags);
// Right after a stored read: the taken events' flags may still come.
const UnitEvents kAfterRead = InTrust(Trust::OldFlagsMayCome, true);

}  // namespace

class EventAccountingTest : public QObject {
    Q_OBJECT

private slots:
    void onReply_data() {
        QTest::addColumn<UnitEvents>("unit");
        QTest::addColumn<bool>("flagged");
        QTest::addColumn<Action>("action");
        QTest::addColumn<UnitEvents>("unitAfter");

        QTest::newRow("start, no flag: nothing known yet")
            << kStart << false << Action::None << kStart;
        QTest::newRow("start, flag: the counter decides")
            << kStart << true << Action::ReadCounter << Wanting(kStart);
        QTest::newRow("after a read, no flag: synced")
            << kAfterRead << false << Action::None << kSynced;
        QTest::newRow("after a read, a flag may be an old one")
            << kAfterRead << true << Action::ReadCounter
            << Wanting(InTrust(Trust::OldFlagsMayCome));
        QTest::newRow("synced, flag: the next event, journalled")
            << kSynced << true << Action::Journal << kSynced;
        QTest::newRow("synced, no flag") << kSynced << false << Action::None << kSynced;
        // Old flags are all in: this one is new, so a counter at the count is a cleared one.
        QTest::newRow("no old flags, flag: read, and it proves a new event")
            << kNoOldFlags << true << Action::ReadCounter << Wanting(kNoOldFlags, true);
        QTest::newRow("no old flags, no flag: a lost flag may hide an event")
            << kNoOldFlags << false << Action::None << kNoOldFlags;
        QTest::newRow("a read pending keeps a clean unit from syncing")
            << Wanting(kAfterRead) << false << Action::None << Wanting(kAfterRead);
        // The missed reply may have spent a flag: the counter is read, flag or not.
        QTest::newRow("the first reply after a miss, no flag")
            << Missed(kNoOldFlags) << false << Action::None << Wanting(kNoOldFlags);
        QTest::newRow("the first reply after a miss, flagged")
            << Missed(kNoOldFlags) << true << Action::ReadCounter << Wanting(kNoOldFlags, true);
        QTest::newRow("a flag asks a failing read again at once")
            << Failing(kNoOldFlags, 3, kNowMs + 4000) << true << Action::ReadCounter
            << Failing(Wanting(kNoOldFlags, true), 3, 0);
    }
    void onReply() {
        QFETCH(UnitEvents, unit);
        QFETCH(bool, flagged);
        QFETCH(Action, action);
        QFETCH(UnitEvents, unitAfter);
        QCOMPARE(OnReply(unit, flagged), action);
        QCOMPARE(unit, unitAfter);
    }

    void onUnusableReply_data() {
        QTest::addColumn<UnitEvents>("unit");
        QTest::addColumn<bool>("flagMayBeBehind");
        QTest::addColumn<UnitEvents>("unitAfter");
        QTest::newRow("synced, a miss: flags may be lost")
            << kSynced << false << Missed(kNoOldFlags);
        QTest::newRow("a late flagged reply asks for a read")
            << kSynced << true << Missed(Wanting(kNoOldFlags));
        QTest::newRow("after a read, a miss spoils the clean run")
            << kAfterRead << false << Missed(InTrust(Trust::OldFlagsMayCome));
        QTest::newRow("a garbled flag bit at the start")
            << kStart << true << Missed(Wanting(kStart));
    }
    void onUnusableReply() {
        QFETCH(UnitEvents, unit);
        QFETCH(bool, flagMayBeBehind);
        QFETCH(UnitEvents, unitAfter);
        OnUnusableReply(unit, flagMayBeBehind);
        QCOMPARE(unit, unitAfter);
    }

    void readOutcome_data() {
        QTest::addColumn<UnitEvents>("unit");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<UnitEvents>("unitAfter");
        QTest::newRow("stored: old flags may come, the run is clean")
            << Wanting(kNoOldFlags, true) << true << kAfterRead;
        QTest::newRow("failed: asked again a second later")
            << Wanting(kNoOldFlags, true) << false
            << Failing(Wanting(kNoOldFlags, true), 1, kNowMs + 1000);
        QTest::newRow("failing again doubles the wait")
            << Failing(kStart, 2, 0) << false << Failing(kStart, 3, kNowMs + 4000);
        QTest::newRow("the wait stops growing at five minutes")
            << Failing(kStart, 9, 0) << false << Failing(kStart, 10, kNowMs + 300000);
        QTest::newRow("a stored read ends the retries")
            << Failing(kStart, 4, 20000) << true << kAfterRead;
    }
    void readOutcome() {
        QFETCH(UnitEvents, unit);
        QFETCH(bool, stored);
        QFETCH(UnitEvents, unitAfter);
        OnRead(unit, stored, kNowMs);
        QCOMPARE(unit, unitAfter);
    }

    // A steady event whose line was refused: the flag is spent, the counter is ahead, and a
    // read a second later takes the event, flagged reply or not.
    void aRefusedLineIsLeftToARead() {
        UnitEvents unit = kSynced;
        OnJournalled(unit, false, kNowMs);
        QCOMPARE(unit, Failing(Wanting(kNoOldFlags, true), 1, kNowMs + 1000));
        QVERIFY(!ReadDue(unit, kNowMs + 999));
        QVERIFY(ReadDue(unit, kNowMs + 1000));
        UnitEvents stored = kSynced;
        OnJournalled(stored, true, kNowMs);
        QCOMPARE(stored, kSynced);
    }

    void pollingStoppedForgetsTheFlagsButNotTheRead() {
        UnitEvents unit = Failing(Wanting(kSynced, true), 2, kNowMs + 2000);
        OnPollingStopped(unit);
        QCOMPARE(unit, Failing(Wanting(kStart), 2, kNowMs + 2000));
        UnitEvents synced = kSynced;
        OnPollingStopped(synced);
        QCOMPARE(synced, kStart);
    }

    void readCounter_data() {
        QTest::addColumn<int>("counter");
        QTest::addColumn<int>("stored");
        QTest::addColumn<bool>("flagProvesNew");
        QTest::addColumn<CounterReading>("reading");
        QTest::newRow("two new") << 2 << 0 << false << CounterReading{2, 2, false};
        QTest::newRow("none new: an old flag") << 5 << 5 << false << CounterReading{0, 0, false};
        // A flag that can only be new, and the counter still at the count: a cleared recorder
        // (or another unit) that came back to the same number.
        QTest::newRow("none new though a new flag came: cleared")
            << 5 << 5 << true << CounterReading{5, 5, true};
        QTest::newRow("more than a ring") << 70 << 0 << false << CounterReading{63, 70, false};
        QTest::newRow("cleared, two since") << 2 << 40 << false << CounterReading{2, 2, true};
        QTest::newRow("cleared, none since") << 0 << 40 << false << CounterReading{0, 0, true};
        QTest::newRow("cleared, more than a ring since")
            << 70 << 200 << false << CounterReading{63, 70, true};
        // The 16-bit counter just past its top is not a clear.
        QTest::newRow("wrapped past 0xFFFF") << 2 << 0xFFFE << false << CounterReading{4, 4, false};
        QTest::newRow("wrapped, with a new flag")
            << 2 << 0xFFFE << true << CounterReading{4, 4, false};
        QTest::newRow("a ring short of a wrap is a clear")
            << 0 << 0xFFFF - 63 << false << CounterReading{0, 0, true};
    }
    void readCounter() {
        QFETCH(int, counter);
        QFETCH(int, stored);
        QFETCH(bool, flagProvesNew);
        QFETCH(CounterReading, reading);
        QCOMPARE(ReadCounter(counter, stored, flagProvesNew), reading);
    }
};

QTEST_APPLESS_MAIN(EventAccountingTest)
#include "test_event_accounting.moc"
