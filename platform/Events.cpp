#include "platform/Events.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {
namespace {

// Events change rarely (once per command a port), so one lock and one condition for all of
// them costs nothing and makes waiting for several events at once trivially correct.
// Never destroyed: a worker's last act is setting its event, and the program may be ending
// while it returns from that call.
std::mutex& EventMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::condition_variable& EventChanged() {
    static auto* changed = new std::condition_variable;
    return *changed;
}

template <typename Predicate>
bool WaitUntil(std::unique_lock<std::mutex>& lock, int timeoutMs, Predicate ready) {
    if (timeoutMs < 0) {
        EventChanged().wait(lock, ready);
        return true;
    }
    return EventChanged().wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

}  // namespace

ManualResetEvent::ManualResetEvent(bool initiallySet) : m_bSet(initiallySet) {}

void ManualResetEvent::Set() {
    // Notified under the lock, so no waiter can see the event set (and go on to end the
    // program) before this call is done with the condition.
    std::lock_guard lock(EventMutex());
    m_bSet = true;
    EventChanged().notify_all();
}

void ManualResetEvent::Reset() {
    std::lock_guard lock(EventMutex());
    m_bSet = false;
}

bool ManualResetEvent::IsSet() const {
    std::lock_guard lock(EventMutex());
    return m_bSet;
}

bool ManualResetEvent::Wait(int timeoutMs) const {
    std::unique_lock lock(EventMutex());
    return WaitUntil(lock, timeoutMs, [this] { return m_bSet; });
}

bool WaitForAll(std::span<const ManualResetEvent* const> events, int timeoutMs) {
    std::unique_lock lock(EventMutex());
    return WaitUntil(lock, timeoutMs, [events] {
        for (const ManualResetEvent* event : events) {
            if (event && !event->m_bSet) {
                return false;
            }
        }
        return true;
    });
}

}  // namespace platform
