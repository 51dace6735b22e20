// A sound cue played by a test, with how long the call took.
#pragma once

#include "platform/sound/winmm.h"

#include <gtest/gtest.h>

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

// A file that cannot be played: silence at once with SND_NODEFAULT, waited for or
// not, and without it the built-in tone, started at once.
inline void ExpectUnplayableAtOnce(const std::string& path) {
    for (const UINT flags : {SND_NODEFAULT, SND_ASYNC | SND_NODEFAULT}) {
        const Timed silent = Play(path, flags);
        EXPECT_EQ(silent.result, 0) << flags;
        EXPECT_LT(silent.ms, AtOnceMs) << flags;
    }
    const Timed fallback = Play(path, SND_ASYNC);
    EXPECT_EQ(fallback.result, 1);
    EXPECT_LT(fallback.ms, AtOnceMs);
}

} // namespace timed_play
