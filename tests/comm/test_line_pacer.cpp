// The line's timetable against a clock the test moves: each wait is a minimum from the line
// event it follows, work done after the event counts inside it, and handed-over work runs
// while a reply is awaited.
#include "comm/LinePacer.h"

#include <QtTest>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A clock that only the test and the pacer's sleeps move; each sleep is recorded as the
// moment it ended, in milliseconds from the start.
struct FakeLine {
    LinePacer::Clock::time_point now{};
    std::vector<long> sleptUntil;
    LinePacer pacer{[this] { return now; },
                    [this](LinePacer::Clock::time_point until) {
                        sleptUntil.push_back(long((until - LinePacer::Clock::time_point{}) / 1ms));
                        now = std::max(now, until);
                    }};

    void At(long ms) { now = LinePacer::Clock::time_point{} + std::chrono::milliseconds(ms); }
    long Now() const { return long((now - LinePacer::Clock::time_point{}) / 1ms); }
};

}  // namespace

class LinePacerTest : public QObject {
    Q_OBJECT

private slots:
    // One exchange of the poll cycle: a frame sent at `sent`, the reply taken at `taken` (its
    // wait over), the next send asked for at `nextAsked`; when the next frame may go.
    void nextSendIsThePauseAfterTheReplyTaken_data() {
        QTest::addColumn<long>("sent");
        QTest::addColumn<long>("asked");
        QTest::addColumn<long>("nextAsked");
        QTest::addColumn<long>("nextSend");
        // Reply asked for 3 ms after the send, due at 100; taken then, the pause ends at 150.
        QTest::newRow("work inside the pause") << 0L << 3L << 120L << 150L;
        QTest::newRow("work longer than the pause") << 0L << 3L << 170L << 170L;
        QTest::newRow("reply asked for late") << 0L << 140L << 160L << 190L;
    }
    void nextSendIsThePauseAfterTheReplyTaken() {
        QFETCH(long, sent);
        QFETCH(long, asked);
        QFETCH(long, nextAsked);
        QFETCH(long, nextSend);
        FakeLine line;
        line.At(sent);
        line.pacer.BeforeSend();
        line.pacer.Sent(100ms);
        line.At(asked);
        line.pacer.AwaitReply();
        QCOMPARE(line.Now(), std::max(sent + 100, asked));
        line.pacer.Taken(50ms);
        line.At(nextAsked);
        line.pacer.BeforeSend();
        QCOMPARE(line.Now(), nextSend);
        QCOMPARE(line.sleptUntil.size(), size_t(asked < sent + 100) + (nextAsked < nextSend));
    }

    // The pause owed by one operation's last exchange is waited by the next one's first send.
    void thePauseOwedCarriesOverToTheNextOperation() {
        FakeLine line;
        line.pacer.Sent(100ms);
        line.pacer.AwaitReply();
        line.pacer.Taken(50ms);
        line.At(130);
        line.pacer.BeforeSend();
        QCOMPARE(line.Now(), 150L);
        line.pacer.Sent(250ms);
        line.pacer.AwaitReply();
        line.pacer.Taken(0ms);
        line.pacer.BeforeSend();
        QCOMPARE(line.Now(), 400L);
    }

    // Work handed over runs once, after the next frame is sent and before its reply wait, so
    // its time is spent inside that wait; Flush runs it when no frame follows.
    void handedOverWorkRunsWhileTheNextReplyIsAwaited() {
        FakeLine line;
        std::vector<long> ranAt;
        line.pacer.WhileAwaiting([&] {
            ranAt.push_back(line.Now());
            line.At(line.Now() + 30);  // an fsync
        });
        QVERIFY(ranAt.empty());
        line.At(10);
        line.pacer.Sent(100ms);
        line.pacer.AwaitReply();
        QCOMPARE(ranAt, std::vector<long>{10});
        QCOMPARE(line.Now(), 110L);
        line.pacer.AwaitReply();
        line.pacer.Flush();
        QCOMPARE(ranAt.size(), size_t(1));

        line.pacer.WhileAwaiting([&] { ranAt.push_back(1); });
        line.pacer.WhileAwaiting([&] { ranAt.push_back(2); });  // the first runs first
        QCOMPARE(ranAt, (std::vector<long>{10, 1}));
        line.pacer.Flush();
        QCOMPARE(ranAt, (std::vector<long>{10, 1, 2}));
    }

    // A reply that was whole when its wait ended is paused after from that moment: a late
    // wake-up is not added to the next wait, and work still counts inside the pause.
    void aReplyWaitingWhenDueIsPausedAfterFromItsDueMoment_data() {
        QTest::addColumn<long>("wokeAt");
        QTest::addColumn<long>("nextAsked");
        QTest::addColumn<long>("nextSend");
        QTest::newRow("woke on time") << 100L << 110L << 150L;
        QTest::newRow("woke late") << 103L << 110L << 150L;
        QTest::newRow("work past the pause") << 101L << 160L << 160L;
    }
    void aReplyWaitingWhenDueIsPausedAfterFromItsDueMoment() {
        QFETCH(long, wokeAt);
        QFETCH(long, nextAsked);
        QFETCH(long, nextSend);
        FakeLine line;
        line.pacer.Sent(100ms);
        line.pacer.AwaitReply();
        line.At(wokeAt);
        line.pacer.TakenWhenDue(50ms);
        line.At(nextAsked);
        line.pacer.BeforeSend();
        QCOMPARE(line.Now(), nextSend);
        // Never less than the reply wait and the pause from the frame sent.
        QVERIFY(line.Now() >= 150);
    }

    // The waits count from the moments the bytes moved, as the channel notes them, not from
    // when Sent and Taken are called after tracing and counting; a read noted before the last
    // write is not the reply to it.
    void waitsCountFromTheMomentsTheBytesMoved_data() {
        QTest::addColumn<long>("readAt");  // -1: nothing read since the write
        QTest::addColumn<long>("takenAt");
        QTest::addColumn<long>("nextSend");
        QTest::newRow("reply read, taken after tracing") << 104L << 109L << 154L;
        QTest::newRow("nothing read, given up") << -1L << 112L << 162L;
    }
    void waitsCountFromTheMomentsTheBytesMoved() {
        QFETCH(long, readAt);
        QFETCH(long, takenAt);
        QFETCH(long, nextSend);
        FakeLine line;
        line.pacer.Read();  // the reply to an earlier frame
        line.At(10);
        line.pacer.Wrote();
        line.At(17);  // the frame traced and counted
        line.pacer.Sent(100ms);
        line.pacer.AwaitReply();
        QCOMPARE(line.Now(), 110L);
        if (readAt >= 0) {
            line.At(readAt);
            line.pacer.Read();
        }
        line.At(takenAt);
        line.pacer.Taken(50ms);
        line.pacer.BeforeSend();
        QCOMPARE(line.Now(), nextSend);

        // The next frame's wait counts from its own write, not from the one before.
        line.pacer.Wrote();
        line.pacer.Sent(100ms);
        line.pacer.AwaitReply();
        QCOMPARE(line.Now(), nextSend + 100);
    }

    // Aligning holds the next send to the line's phase of the step, never sooner than the
    // pause already owed, and never by a whole step when the moment is already in phase.
    void aligningHoldsTheNextSendToTheLinesPhase_data() {
        QTest::addColumn<long>("now");
        QTest::addColumn<long>("owedUntil");  // -1: no pause owed
        QTest::addColumn<long>("phase");
        QTest::addColumn<long>("firstSend");
        QTest::newRow("before the phase") << 1000L << -1L << 20L << 1070L;
        QTest::newRow("after the phase") << 1030L << -1L << 20L << 1070L;
        QTest::newRow("in phase") << 1070L << -1L << 20L << 1070L;
        QTest::newRow("phase zero") << 1001L << -1L << 0L << 1050L;
        QTest::newRow("pause owed past the phase") << 1000L << 1080L << 20L << 1220L;
        QTest::newRow("phase beyond the step") << 1000L << -1L << 170L << 1070L;
    }
    void aligningHoldsTheNextSendToTheLinesPhase() {
        QFETCH(long, now);
        QFETCH(long, owedUntil);
        QFETCH(long, phase);
        QFETCH(long, firstSend);
        FakeLine line;
        if (owedUntil >= 0) {
            line.At(owedUntil - 50);
            line.pacer.Taken(50ms);
        }
        line.At(now);
        line.pacer.AlignNextSend(150ms, std::chrono::milliseconds(phase));
        line.pacer.BeforeSend();
        QCOMPARE(line.Now(), firstSend);
    }

    // Work that outlasts the reply wait leaves no wait behind it.
    void workLongerThanTheReplyWaitAddsNoSleep() {
        FakeLine line;
        line.pacer.WhileAwaiting([&] { line.At(line.Now() + 180); });
        line.pacer.Sent(100ms);
        line.pacer.AwaitReply();
        QCOMPARE(line.Now(), 180L);
        QVERIFY(line.sleptUntil.empty());
    }
};

QTEST_GUILESS_MAIN(LinePacerTest)
#include "test_line_pacer.moc"
