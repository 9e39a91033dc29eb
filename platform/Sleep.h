#pragma once

namespace platform {

// Sleeps the calling thread; the protocol's fixed waits go through here.
void SleepMs(int milliseconds);

}  // namespace platform
