#include "comm/LinePacer.h"

#include "platform/Sleep.h"

#include <utility>

LinePacer::LinePacer() : LinePacer(&Clock::now, &platform::SleepUntil) {}

LinePacer::LinePacer(Now now, SleepUntil sleepUntil)
    : m_now(std::move(now)), m_sleepUntil(std::move(sleepUntil)) {}

void LinePacer::BeforeSend() {
    if (m_now() < m_nextSend) {
        m_sleepUntil(m_nextSend);
    }
}

void LinePacer::Wrote() {
    m_wroteAt = m_now();
    m_readAt.reset();
}

void LinePacer::Read() {
    m_readAt = m_now();
}

void LinePacer::Sent(std::chrono::milliseconds replyWait) {
    m_replyDue = std::exchange(m_wroteAt, std::nullopt).value_or(m_now()) + replyWait;
}

void LinePacer::AwaitReply() {
    Flush();
    if (m_now() < m_replyDue) {
        m_sleepUntil(m_replyDue);
    }
}

void LinePacer::Taken(std::chrono::milliseconds pause) {
    m_nextSend = m_readAt.value_or(m_now()) + pause;
}

void LinePacer::TakenWhenDue(std::chrono::milliseconds pause) {
    m_nextSend = m_replyDue + pause;
}

void LinePacer::AlignNextSend(std::chrono::milliseconds period, std::chrono::milliseconds phase) {
    if (period <= period.zero()) {
        return;
    }
    const Clock::time_point from = std::max(m_now(), m_nextSend);
    auto wait = phase % period - from.time_since_epoch() % period;
    if (wait < wait.zero()) {
        wait += period;
    }
    m_nextSend = from + wait;
}

void LinePacer::WhileAwaiting(std::function<void()> work) {
    Flush();
    m_pending = std::move(work);
}

void LinePacer::Flush() {
    if (auto work = std::exchange(m_pending, nullptr)) {
        work();
    }
}
