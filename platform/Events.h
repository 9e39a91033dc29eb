#pragma once

#include <span>

namespace platform {

// A manual-reset event: once set it stays set, waking every waiter, until reset.
// All events share one process-wide lock so that a thread can wait for several at once.
class ManualResetEvent {
public:
    explicit ManualResetEvent(bool initiallySet = false);
    ManualResetEvent(const ManualResetEvent&) = delete;
    ManualResetEvent& operator=(const ManualResetEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event is set within timeoutMs (negative: wait without limit).
    bool Wait(int timeoutMs) const;

private:
    friend bool WaitForAll(std::span<const ManualResetEvent* const>, int);
    bool m_bSet;
};

// True when every event in the list is set within timeoutMs (negative: no limit).
// Null entries count as set, like an unused slot.
bool WaitForAll(std::span<const ManualResetEvent* const> events, int timeoutMs);

}  // namespace platform
