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

// Plays the tone on an ALSA device; false when the device cannot be opened or written.
bool PlayToneOnAlsaDevice(const char* deviceName, int frequencyHz, int durationMs);

}  // namespace platform
