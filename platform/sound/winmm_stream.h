// The stream on a server of the native protocol, through our own client. A cue is written
// whole on the cue's own thread, without waiting, and the stream uncorked; a thread of
// the stream's own sleeps in poll() on the socket and on `wake` for the server's requests,
// the cork once quiet, and its stop.
#pragma once

#include "platform/sound/pulse_client.h"
#include "platform/sound/winmm_mixer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace winmm {

inline constexpr auto Never = Clock::time_point::max();

// What the stream's feeding keeps between one write and the next.
struct StreamState {
    std::size_t frameBytes = 0;
    std::size_t target = 0; // what the server may hold, in bytes
    std::size_t bytesPerSecond = 0;
    std::size_t padding = 0; // silence after a cue's last frames
    std::size_t lead = 0;    // frames ahead of a cue written over the queue
    Clock::duration tail{};  // after a cue has played out, until the cork
    std::size_t credit = 0;  // bytes the server has room for
    bool corked = true;
    bool queueEmpty = true;       // nothing written since the queue was last flushed
    Clock::time_point playsUntil; // when what was written has played out
    Clock::time_point soundUntil; // ... its last sample that sounds
    Clock::time_point corkAt = Never;
    Clock::time_point sleepingUntil = Never; // when the stream's thread wakes by itself
    const Sound* lastSound = nullptr;        // the cue written last, and its frame after that
    std::size_t lastEnd = 0;
    Clock::time_point lastSoundEnds;  // when that frame is about to be heard
    std::vector<std::int16_t> buffer; // grown to the longest write so far
    std::uint64_t seenCue = 0;
    // The cue whose last frame is written and not yet known to be read by the server,
    // and how many bytes were written after that frame.
    std::uint64_t endCue = 0;
    std::size_t writtenAfterEnd = 0;
    Clock::time_point nextQuery = Never;
};

struct PulseOutput {
    std::mutex lock; // the client and the state; taken before the mixer's
    pulse::Client client;
    StreamState state;
    DeviceFormat format;
    bool active = false;
    std::thread thread;
    // Made once and kept for the process.
    std::atomic<int> wake{-1};
    std::atomic<int> socket{-1}; // for a look from the cue path
    std::atomic<bool> stop{false};
    std::atomic<bool> dead{false};
};

// SDL's choice of driver stands when one other than the server's is asked for.
bool PulseWanted();

// Connects to the server in `format` and starts the stream's thread. NoServer when there
// is none to be had, so that SDL may look for a card instead.
pulse::Opened OpenPulse(PulseOutput& out, Mixer& mixer, const DeviceFormat& format);
void ClosePulse(PulseOutput& out);

// Gone, as the stream's thread found, or as the socket says before the thread has looked.
bool PulseLost(const PulseOutput& out);

// Has the stream's thread look again at once.
void WakeStream(const PulseOutput& out);

// On the cue's thread, at once: the socket is never waited for here; what it does not
// take at once is left for the stream's thread.
void StartOnStream(PulseOutput& out, Mixer& mixer);

} // namespace winmm
