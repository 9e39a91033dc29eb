#pragma once

#include <chrono>
#include <functional>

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
    // Right after a frame was sent: its reply may be read replyWait from now.
    void Sent(std::chrono::milliseconds replyWait);
    // Runs the work handed over, then waits until the reply to the last frame may be read.
    void AwaitReply();
    // Once the reply was taken (or given up): the next frame goes no sooner than pause from now.
    void Taken(std::chrono::milliseconds pause);
    // The same when the whole reply (or nothing) was waiting as its wait ended: the line has been
    // quiet since that moment, so the pause counts from it, and the lateness of this thread's
    // wake-up is not added to the next wait.
    void TakenWhenDue(std::chrono::milliseconds pause);

    // Hands work over to run during the next reply wait (AwaitReply), or at Flush.
    void WhileAwaiting(std::function<void()> work);
    // Runs work handed over and not run yet.
    void Flush();

private:
    Now m_now;
    SleepUntil m_sleepUntil;
    Clock::time_point m_nextSend{};
    Clock::time_point m_replyDue{};
    std::function<void()> m_pending;
};
