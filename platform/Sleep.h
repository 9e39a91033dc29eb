#pragma once

#include <chrono>

namespace platform {

// Sleeps the calling thread; the protocol's fixed waits go through here.
void SleepMs(int milliseconds);

// Sleeps until the moment of the monotonic clock (steady_clock is CLOCK_MONOTONIC here), at
// once when it has passed. An absolute deadline does not add the time spent before the call to
// the wait; the calling thread's timer slack is cut to the minimum on its first call, so the
// wake-up comes within tens of microseconds instead of the default 50.
void SleepUntil(std::chrono::steady_clock::time_point deadline);

}  // namespace platform
