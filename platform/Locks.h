#pragma once

#include <mutex>

namespace platform {

// A lock its owner may take again while holding it: the recorder copy holds the
// objects-file lock and then saves the file, which takes the same lock.
class CriticalSection {
public:
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool try_lock() { return m_mutex.try_lock(); }

private:
    std::recursive_mutex m_mutex;
};

using CriticalSectionLock = std::lock_guard<CriticalSection>;

}  // namespace platform
