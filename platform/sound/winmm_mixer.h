// The cues as the device takes them: the one playing, the one cut off fading away under
// it, and what a synchronous cue waits for. Both outputs, our own client's stream and
// SDL's callback, take their samples from here.
#pragma once

#include "platform/sound/winmm_parts.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace winmm {

using Clock = std::chrono::steady_clock;

// Long enough to take the click out of a cut, short enough not to be heard as a tail.
inline constexpr int FadeMilliseconds = 4;

struct Voice {
    const Sound* sound = nullptr;
    std::size_t frame = 0;
    std::uint64_t cue = 0;
};

// Everything an output touches, under `lock`. SDL's callback waits on `wake` while
// nothing sounds, so SDL's own device lock is never taken: it is held meanwhile.
struct Mixer {
    std::mutex lock;
    std::condition_variable wake;     // a cue to play, or the device is being closed
    std::condition_variable progress; // a cue has played out
    Voice playing;
    Voice fading;
    std::size_t fadeFrames = 0;
    std::size_t fadeLeft = 0;
    std::uint64_t callbacks = 0;
    std::uint64_t endedCue = 0;        // the last cue whose final frame was handed over
    std::uint64_t endedInCallback = 0; // in which callback that happened
    std::uint64_t playedOutCue = 0;    // the last cue the device has taken whole
    std::int64_t firstFrameNs = 0;     // when the playing cue's first frame went out
    std::uint64_t lastCue = 0;
    std::uint64_t waitingFor = 0; // the cue a synchronous call waits for
    int channels = 0;
    int silentCallbacks = 0; // in a row, up to this one
    bool resting = false;    // the output is waiting for a cue
    bool closing = false;    // the device is being closed: never rest
    Clock::time_point quietSince = Clock::now();
};

std::int64_t NowNs();

// Under `mixer.lock`: the format's channels and fade, once a device has opened in it.
void SetFormat(Mixer& mixer, const DeviceFormat& format);

bool Silent(const Mixer& mixer);

// Under `mixer.lock`, once for each request for samples: asked for more, the device has
// taken what held a cue's last frames.
void Account(Mixer& mixer);

// Under `mixer.lock`: the next `frames` of the current cue, with the cut-off one fading
// away beneath it, silence where nothing sounds.
void Mix(Mixer& mixer, std::int16_t* out, std::size_t frames);
// ... the cut-off cue's fade alone, added to what `out` holds.
void Fade(Mixer& mixer, std::int16_t* out, std::size_t frames);

// Frames of `voice` still to be heard, of at most `limit`.
std::size_t Left(const Voice& voice, std::size_t limit);

// What no device will ever play is dropped, and whoever waits for it is let go.
void DropCues(Mixer& mixer, bool begunOnly);

} // namespace winmm
