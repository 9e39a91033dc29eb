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

void LinePacer::Sent(std::chrono::milliseconds replyWait) {
    m_replyDue = m_now() + replyWait;
}

void LinePacer::AwaitReply() {
    Flush();
    if (m_now() < m_replyDue) {
        m_sleepUntil(m_replyDue);
    }
}

void LinePacer::Taken(std::chrono::milliseconds pause) {
    m_nextSend = m_now() + pause;
}

void LinePacer::TakenWhenDue(std::chrono::milliseconds pause) {
    m_nextSend = m_replyDue + pause;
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
