/*
 * Blocks the calling thread, either for a number of milliseconds or until a moment of the
 * monotonic clock.
 */
#include "platform/Sleep.h"

#include <sys/prctl.h>
#include <cerrno>
#include <ctime>
#include <thread>

namespace platform {

void SleepMs(int milliseconds) {
    if (milliseconds > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

void SleepUntil(std::chrono::steady_clock::time_point deadline) {
    // Timer slack belongs to a thread, hence thread_local; a failed call only leaves the wake-up
    // less exact.
    thread_local const bool slackCut = ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0;
    (void)slackCut;
    const auto sinceEpoch = deadline.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    timespec until{};
    until.tv_sec = static_cast<time_t>(seconds.count());
    until.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count());
    // The kernel refuses a negative time, and such a moment has passed anyway.
    if (until.tv_sec < 0) {
        return;
    }
    // The deadline is absolute, so a wait broken by a signal resumes without growing longer.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace platform
