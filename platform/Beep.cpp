/*
 * Plays tones by computing a sine wave and writing it to ALSA. Beep calls the installed handler
 * and returns when it does; QueueTone leaves the tone to a single background thread that calls
 * Beep in turn, so queued tones reach the same handler. g_beepMutex guards the handler and the
 * player's own mutex guards its queue, and neither is held while a tone sounds.
 */
#include "platform/Beep.h"

#include "platform/Sleep.h"

#include <alsa/asoundlib.h>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

namespace platform {
namespace {

constexpr unsigned kSampleRate = 44100;
constexpr double kAmplitude = 0.3 * 32767;

void BeepOnDefaultDevice(int frequencyHz, int durationMs) {
    const auto start = std::chrono::steady_clock::now();
    PlayToneOnAlsaDevice("default", frequencyHz, durationMs);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // Sleeps for what playing left over: if the open fails after 5 ms of a 200 ms tone, 195 ms
    // remain.
    SleepMs(durationMs - static_cast<int>(spent.count()));
}

// Without a sound card every open would print ALSA's complaints to standard error.
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void QuietAlsa() {
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(IgnoreAlsaError); });
}

std::mutex g_beepMutex;
BeepHandler g_beepHandler = BeepOnDefaultDevice;

// One player thread for the whole program, started with the first tone.
class TonePlayer {
public:
    ~TonePlayer() {
        {
            // Set under the lock, so the thread cannot miss it between testing its condition and
            // going to sleep.
            std::lock_guard lock(m_mutex);
            m_bStopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    void Queue(int source, int frequencyHz, int durationMs) {
        {
            std::lock_guard lock(m_mutex);
            if (m_bStopping) {
                return;
            }
            // Only waiting tones are compared. The one being played has left the queue, so a
            // source can have one tone sounding and one more waiting.
            for (const Tone& waiting : m_queue) {
                if (waiting.source == source) {
                    return;
                }
            }
            m_queue.push_back({source, frequencyHz, durationMs});
            // Started under the lock, so two callers cannot start two threads; Run waits for the
            // mutex until this call lets go.
            if (!m_thread.joinable()) {
                m_thread = std::thread([this] { Run(); });
            }
        }
        m_wake.notify_all();
    }

    void WaitUntilIdle() {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_queue.empty() && !m_bPlaying; });
    }

private:
    struct Tone {
        int source;
        int frequencyHz;
        int durationMs;
    };

    void Run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_bStopping || !m_queue.empty(); });
            // An empty queue here means stopping. Tones still queued at that moment are played
            // first, so the destructor's join waits for them.
            if (m_queue.empty()) {
                return;
            }
            const Tone tone = m_queue.front();
            m_queue.pop_front();
            // Set before unlocking, or WaitUntilIdle would take the emptied queue for silence
            // while the tone still sounds.
            m_bPlaying = true;
            lock.unlock();
            Beep(tone.frequencyHz, tone.durationMs);
            lock.lock();
            m_bPlaying = false;
            m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Tone> m_queue;
    bool m_bPlaying = false;
    bool m_bStopping = false;
    std::thread m_thread;
};

TonePlayer& Player() {
    static TonePlayer player;
    return player;
}

}  // namespace

bool PlayToneOnAlsaDevice(const char* deviceName, int frequencyHz, int durationMs) {
    if (durationMs <= 0) {
        return true;
    }
    QuietAlsa();
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, deviceName, SND_PCM_STREAM_PLAYBACK, 0) < 0) {
        return false;
    }
    // One channel at kSampleRate, resampling allowed, with a latency of 100000 microseconds.
    bool ok = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                 kSampleRate, 1, 100000) >= 0;
    if (ok) {
        // A tone of 200 ms takes 44100 * 200 / 1000 = 8820 frames.
        const std::size_t frames = kSampleRate * static_cast<unsigned>(durationMs) / 1000;
        std::vector<std::int16_t> samples(frames);
        // The phase advance per sample in radians: about 0.1425 at 1000 Hz, or 44.1 samples a
        // period.
        const double step = 2 * std::numbers::pi * frequencyHz / kSampleRate;
        for (std::size_t i = 0; i < frames; ++i) {
            samples[i] = static_cast<std::int16_t>(kAmplitude * std::sin(step * double(i)));
        }
        std::size_t done = 0;
        while (ok && done < frames) {
            snd_pcm_sframes_t written = snd_pcm_writei(pcm, samples.data() + done, frames - done);
            if (written < 0) {
                // Recovers from an underrun or a suspend. done has not moved, so the same samples
                // are offered again.
                ok = snd_pcm_recover(pcm, static_cast<int>(written), 1) >= 0;
            } else {
                done += static_cast<std::size_t>(written);
            }
        }
        if (ok) {
            // Waits for the buffered samples to sound; closing at once would cut off the end of
            // the tone.
            snd_pcm_drain(pcm);
        }
    }
    snd_pcm_close(pcm);
    return ok;
}

void Beep(int frequencyHz, int durationMs) {
    BeepHandler handler;
    {
        // The handler is copied so that it runs without the lock: a long tone does not hold up
        // SetBeepHandler, and a handler may call that itself.
        std::lock_guard lock(g_beepMutex);
        handler = g_beepHandler;
    }
    handler(frequencyHz, durationMs);
}

bool SoundDeviceAvailable() {
    {
        std::lock_guard lock(g_beepMutex);
        // The default handler is stored as a plain function pointer, which target finds; for a
        // lambda it gives null.
        if (g_beepHandler.target<void (*)(int, int)>() == nullptr) {
            return true;  // tones go elsewhere (a test's handler)
        }
    }
    QuietAlsa();
    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so a busy device gives an error instead of making the caller wait.
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        return false;
    }
    snd_pcm_close(pcm);
    return true;
}

void QueueTone(int source, int frequencyHz, int durationMs) {
    Player().Queue(source, frequencyHz, durationMs);
}

void WaitForQueuedTones() {
    Player().WaitUntilIdle();
}

BeepHandler SetBeepHandler(BeepHandler handler) {
    std::lock_guard lock(g_beepMutex);
    BeepHandler previous = std::move(g_beepHandler);
    g_beepHandler = handler ? std::move(handler) : BeepHandler(BeepOnDefaultDevice);
    return previous;
}

}  // namespace platform
