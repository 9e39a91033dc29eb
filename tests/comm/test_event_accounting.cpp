#include "comm/EventAccounting.h"

#include <QtTest>

using namespace event_accounting;

Q_DECLARE_METATYPE(UnitEvents)
Q_DECLARE_METATYPE(Reply)
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(CounterReading)

namespace {

UnitEvents Pending(int seen, int owed = 0) {
    return {true, seen, owed};
}
UnitEvents Owed(int owed) {
    return {false, 0, owed};
}
// A unit whose copy failed as many times in a row, to be asked again from retryAtMs on.
UnitEvents Retrying(int failures, std::int64_t retryAtMs, UnitEvents unit = {}) {
    unit.nCopyFailures = failures;
    unit.nRetryAtMs = retryAtMs;
    return unit;
}
Reply PlainAt(std::int64_t atMs) {
    return {false, 0, false, atMs};
}
// The time copies end at in the tables below.
constexpr std::int64_t kNowMs = 10000;
Reply Flagged(int missedBefore = 0, bool wasLost = false) {
    return {true, missedBefore, wasLost};
}
const Step kNothing{};
const Step kJournal{true, false};
const Step kCopy{false, true};

}  // namespace

class EventAccountingTest : public QObject {
    Q_OBJECT

private slots:
    void decideReply_data() {
        QTest::addColumn<UnitEvents>("unit");
        QTest::addColumn<int>("firstPoll");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<Step>("step");
        QTest::addColumn<UnitEvents>("unitAfter");
        QTest::addColumn<int>("firstPollAfter");

        QTest::newRow("no flag") << UnitEvents{} << 1 << Reply{} << kNothing << UnitEvents{} << 1;
        QTest::newRow("no flag after an outage")
            << UnitEvents{} << 0 << Reply{false, 4, true} << kNothing << UnitEvents{} << 0;
        QTest::newRow("first flagged reply asks for a copy")
            << UnitEvents{} << 1 << Flagged() << kCopy << Pending(1) << 0;
        QTest::newRow("steady flagged reply is journalled")
            << UnitEvents{} << 0 << Flagged() << kJournal << UnitEvents{} << 0;
        // An event recorded before the pending copy reads the counter is the copy's.
        QTest::newRow("flag while a copy is pending")
            << Pending(1) << 0 << Flagged() << kNothing << Pending(2) << 0;
        QTest::newRow("flag after an outage while a copy is pending")
            << Pending(1) << 0 << Flagged(4, true) << kNothing << Pending(2) << 0;
        // The flag of an event a copy took arrives after the copy.
        QTest::newRow("owed flag") << Owed(2) << 0 << Flagged() << kNothing << Owed(1) << 0;
        QTest::newRow("owed flag before a first-poll copy")
            << Owed(1) << 1 << Flagged() << kNothing << Owed(0) << 1;
        QTest::newRow("owed flag after an outage still copies")
            << Owed(1) << 0 << Flagged(4, true) << kCopy << Pending(0) << 0;
        QTest::newRow("flag after an outage asks for a copy")
            << UnitEvents{} << 0 << Flagged(4, true) << kCopy << Pending(1) << 0;
        QTest::newRow("flag after an outage on the first poll")
            << UnitEvents{} << 1 << Flagged(4, true) << kCopy << Pending(1) << 1;
        // A missed reply may have hidden a flag: a copy takes what the unit recorded.
        QTest::newRow("flag after missed replies")
            << UnitEvents{} << 0 << Flagged(2) << kCopy << Pending(1) << 0;
        QTest::newRow("flag after missed replies on the first poll")
            << UnitEvents{} << 1 << Flagged(2) << kCopy << Pending(1) << 0;
        // A failed copy's events are still in the recorder: a reply without a flag asks
        // again once its wait is over, a flagged one at once.
        QTest::newRow("failed copy, retried by a plain reply once its wait is over")
            << Retrying(1, 5000) << 1 << PlainAt(5000) << kCopy << Retrying(1, 5000, Pending(0))
            << 0;
        QTest::newRow("failed copy, waiting its turn")
            << Retrying(3, 5000) << 1 << PlainAt(4999) << kNothing << Retrying(3, 5000) << 1;
        QTest::newRow("failed copy, asked at once by a flag")
            << Retrying(3, 5000) << 1 << Flagged() << kCopy << Retrying(3, 5000, Pending(1)) << 0;
        QTest::newRow("failed copy, retry already pending")
            << Retrying(1, 0, Pending(0)) << 0 << PlainAt(9999) << kNothing
            << Retrying(1, 0, Pending(0)) << 0;
    }
    void decideReply() {
        QFETCH(UnitEvents, unit);
        QFETCH(int, firstPoll);
        QFETCH(Reply, reply);
        QFETCH(Step, step);
        QFETCH(UnitEvents, unitAfter);
        QFETCH(int, firstPollAfter);
        std::uint8_t first = std::uint8_t(firstPoll);
        QCOMPARE(DecideReply(unit, first, reply), step);
        QCOMPARE(unit, unitAfter);
        QCOMPARE(int(first), firstPollAfter);
    }

    void copyDone_data() {
        QTest::addColumn<UnitEvents>("unit");
        QTest::addColumn<int>("firstPoll");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<int>("events");
        QTest::addColumn<UnitEvents>("unitAfter");
        QTest::addColumn<int>("firstPollAfter");

        QTest::newRow("took its own flag's event and one recorded since")
            << Pending(1) << 0 << true << 2 << Owed(1) << 0;
        QTest::newRow("took what the flags showed") << Pending(2) << 0 << true << 2 << Owed(0) << 0;
        QTest::newRow("nothing new") << Pending(1) << 0 << true << 0 << Owed(0) << 0;
        QTest::newRow("owed flags add up") << Pending(0, 1) << 0 << true << 2 << Owed(3) << 0;
        // A command's copy: no flag of its events has been seen.
        QTest::newRow("copy nobody polled for") << UnitEvents{} << 1 << true << 3 << Owed(3) << 1;
        QTest::newRow("failed copy: a reply asks again a second later")
            << Pending(2) << 0 << false << 0 << Retrying(1, kNowMs + 1000) << 1;
        QTest::newRow("failing again doubles the wait")
            << Retrying(2, 0, Pending(0)) << 0 << false << 0 << Retrying(3, kNowMs + 4000) << 1;
        QTest::newRow("the wait stops growing at five minutes")
            << Retrying(9, 0, Pending(0)) << 0 << false << 0 << Retrying(10, kNowMs + 300000) << 1;
        QTest::newRow("failed copy keeps the flags owed")
            << Pending(0, 2) << 0 << false << 0 << Retrying(1, kNowMs + 1000, Owed(2)) << 1;
        QTest::newRow("a stored copy ends the retries")
            << Retrying(4, 20000, Pending(0)) << 0 << true << 1 << Owed(1) << 0;
    }
    void copyDone() {
        QFETCH(UnitEvents, unit);
        QFETCH(int, firstPoll);
        QFETCH(bool, stored);
        QFETCH(int, events);
        QFETCH(UnitEvents, unitAfter);
        QFETCH(int, firstPollAfter);
        std::uint8_t first = std::uint8_t(firstPoll);
        CopyDone(unit, first, stored, events, kNowMs);
        QCOMPARE(unit, unitAfter);
        QCOMPARE(int(first), firstPollAfter);
    }

    void readCounter_data() {
        QTest::addColumn<int>("counter");
        QTest::addColumn<int>("stored");
        QTest::addColumn<CounterReading>("reading");
        QTest::newRow("two new") << 2 << 0 << CounterReading{2, 2, false};
        QTest::newRow("none new") << 5 << 5 << CounterReading{0, 0, false};
        QTest::newRow("more than a ring") << 70 << 0 << CounterReading{63, 70, false};
        // Below the stored count: the recorder was cleared, its entries count from 0.
        QTest::newRow("cleared, two since") << 2 << 40 << CounterReading{2, 2, true};
        QTest::newRow("cleared, none since") << 0 << 40 << CounterReading{0, 0, true};
        QTest::newRow("cleared, more than a ring since")
            << 70 << 200 << CounterReading{63, 70, true};
        // The 16-bit counter just past its top is not a clear.
        QTest::newRow("wrapped past 0xFFFF") << 2 << 0xFFFE << CounterReading{4, 4, false};
        QTest::newRow("a ring short of a wrap is a clear")
            << 0 << 0xFFFF - 63 << CounterReading{0, 0, true};
    }
    void readCounter() {
        QFETCH(int, counter);
        QFETCH(int, stored);
        QFETCH(CounterReading, reading);
        QCOMPARE(ReadCounter(counter, stored), reading);
    }

    void copyNotStartedAsksAgain() {
        UnitEvents unit = Pending(1, 2);
        std::uint8_t first = 0;
        CopyNotStarted(unit, first, kNowMs);
        QCOMPARE(unit, Retrying(1, kNowMs + 1000, Owed(2)));
        QCOMPARE(first, std::uint8_t(1));
    }

    // A polled event whose line was refused stays in the recorder: a reply a second later
    // copies it, flagged or not.
    void aRefusedJournalLineIsLeftToACopy() {
        UnitEvents unit;
        std::uint8_t first = 0;
        JournalFailed(unit, first, kNowMs);
        QCOMPARE(unit, Retrying(1, kNowMs + 1000));
        QCOMPARE(first, std::uint8_t(1));
        QCOMPARE(DecideReply(unit, first, PlainAt(kNowMs + 999)), kNothing);
        QCOMPARE(DecideReply(unit, first, PlainAt(kNowMs + 1000)), kCopy);
    }
};

QTEST_APPLESS_MAIN(EventAccountingTest)
#include "test_event_accounting.moc"
