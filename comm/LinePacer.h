#pragma once

#include <chrono>
#include <functional>
#include <optional>

// The timetable of one line: when the next frame may go out and when the reply to the last
// one may be read, kept as absolute moments. Each of the protocol's waits is a minimum
// measured from the line event it follows (a frame sent, a reply taken), never from the end of
// the work done after that event, so the work counts inside the wait instead of after it, and
// the pause owed after the last exchange of one operation is waited by the next send, whoever
// makes it. Work that needs no line can also be handed over to run while a reply is awaited.
class LinePacer {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using SleepUntil = std::function<void(Clock::time_point)>;

    // The clock and the sleep are the system's unless a test gives its own.
    LinePacer();
    LinePacer(Now now, SleepUntil sleepUntil);

    // Before a frame is sent: waits out the pause owed since the last exchange.
    void BeforeSend();
    // The channel notes the moment a frame's bytes were written and the moment reply bytes
    // were read, as they move; Sent and Taken count from those moments, so what is done
    // between the line event and those calls (tracing, counting) falls inside the wait.
    void Wrote();
    void Read();
    // After a frame was sent: its reply may be read replyWait from the moment it was written
    // (from now when no write was noted).
    void Sent(std::chrono::milliseconds replyWait);
    // Runs the work handed over, then waits until the reply to the last frame may be read.
    void AwaitReply();
    // Once the reply was taken (or given up): the next frame goes no sooner than pause from the
    // moment reply bytes were last read after the frame went out, or from now when none were.
    void Taken(std::chrono::milliseconds pause);
    // The same when the whole reply (or nothing) was waiting as its wait ended: the line has been
    // quiet since that moment, so the pause counts from it, and the lateness of this thread's
    // wake-up is not added to the next wait.
    void TakenWhenDue(std::chrono::milliseconds pause);

    // Holds the next frame back to the next moment whose steady-clock time modulo period is
    // phase. Lines polled with the same step and started together would otherwise wake, write
    // and be answered in the same instant, each waiting for a core behind the others.
    void AlignNextSend(std::chrono::milliseconds period, std::chrono::milliseconds phase);

    // Hands work over to run during the next reply wait (AwaitReply), or at Flush.
    void WhileAwaiting(std::function<void()> work);
    // Runs work handed over and not run yet.
    void Flush();

private:
    Now m_now;
    SleepUntil m_sleepUntil;
    Clock::time_point m_nextSend{};
    Clock::time_point m_replyDue{};
    std::optional<Clock::time_point> m_wroteAt;
    std::optional<Clock::time_point> m_readAt;
    std::function<void()> m_pending;
};
