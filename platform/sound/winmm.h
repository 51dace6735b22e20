// Stand-in for winmm's sndPlaySoundA on SDL2 audio.
//
// Each file is read and decoded once, converted to the device's format and kept.
// Every call cuts off the sound still playing. Without SND_ASYNC the call returns
// only when its sound has ended, handling no events meanwhile; with it, the call
// returns at once. A file that is missing or cannot be decoded is silent with
// SND_NODEFAULT and plays a short built-in tone without it. With no audio device
// every call returns at once, silently; a device the sound server took away is opened
// again on the first call after the server is back. The device is closed once nothing
// has sounded for a second. Only what the game needs: no looping, no memory images, no
// stopping with a null path.
#pragma once

#include "platform/system/win_types.h"

#include <cstdint>

inline constexpr UINT SND_ASYNC = 0x0001;
inline constexpr UINT SND_NODEFAULT = 0x0002;

// TRUE when a sound (the file's or the built-in tone) has started.
BOOL sndPlaySoundA(const char* path, UINT flags);

// For tests and benchmarks only: opens the device if need be and tells what it was handed.
struct SoundDeviceInfo {
    bool open = false; // false: there is no device and every call is silent
    int frequency = 0; // frames per second
    int channels = 0;  // samples are signed 16-bit, interleaved
    int bufferFrames = 0;
    // steady_clock nanoseconds when the latest cue's first frame went to the device; 0 until then.
    std::int64_t latestCueFirstFrameNs = 0;
    bool resting = false;           // nothing sounds and the device's thread sleeps, or is closed
    bool streamOpen = false;        // the device (a stream, on a sound server) is open now
    std::uint64_t openAttempts = 0; // ended attempts to open it, failed ones included
};
SoundDeviceInfo InspectSoundDevice();

// For benchmarks only: the device buffer to ask for, before the first call.
void AskForSoundBufferFrames(int frames);
