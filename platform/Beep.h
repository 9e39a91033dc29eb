#pragma once

#include <functional>

namespace platform {

// Sounds a tone and returns after durationMs, like the system beep the alarms rely on
// (their pacing counts on the call lasting the tone's length). Where no sound device opens,
// the call still lasts durationMs.
void Beep(int frequencyHz, int durationMs);

using BeepHandler = std::function<void(int frequencyHz, int durationMs)>;
// Replaces the sound output (tests record the calls); an empty handler restores ALSA.
BeepHandler SetBeepHandler(BeepHandler handler);

// Queues the tone for a thread of its own and returns at once, so that an alarm tone never
// holds the poll thread that asked for it. A tone still waiting for the same source (a port)
// is not queued again: a flood of alarms on one line sounds as one tone at a time.
void QueueTone(int source, int frequencyHz, int durationMs);
// Waits until every queued tone has been played (tests, and the end of the program).
void WaitForQueuedTones();

// False when tones go to the sound device and none opens: alarms would be silent.
bool SoundDeviceAvailable();

// Plays the tone on an ALSA device; false when the device cannot be opened or written.
bool PlayToneOnAlsaDevice(const char* deviceName, int frequencyHz, int durationMs);

}  // namespace platform
