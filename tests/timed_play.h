// A sound cue played by a test, with how long the call took.
#pragma once

#include "platform/winmm.h"

#include <chrono>
#include <string>

namespace timed_play {

// "At once" is told from sounds of 2 s and more, so a busy machine cannot blur it.
inline constexpr double AtOnceMs = 500;

struct Timed {
    BOOL result;
    double ms;
};

inline Timed Play(const std::string& path, UINT flags) {
    const auto start = std::chrono::steady_clock::now();
    const BOOL result = sndPlaySoundA(path.c_str(), flags);
    return {result,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count()};
}

} // namespace timed_play
