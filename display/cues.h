// The four sound cues and the one way they are played.
#pragma once

#include "platform/sound/winmm.h"

#include <functional>

struct Cue {
    const char* text; // appended to the program folder
    UINT flags;
};

namespace cues {
inline constexpr Cue Start{"/Sounds/Start.wav", SND_NODEFAULT};
inline constexpr Cue Move{"/Sounds/Move.wav", SND_ASYNC};
inline constexpr Cue Food{"/Sounds/Food.wav", SND_ASYNC};
inline constexpr Cue GameOver{"/Sounds/GameOver.wav", SND_NODEFAULT};
} // namespace cues

// Plays a cue from the program folder; the outcome is of no interest to the game.
void PlayCue(const Cue& cue);

// What PlayCue hands the path and flags to: sndPlaySoundA unless a test listens.
using CuePlayer = std::function<BOOL(const char* path, UINT flags)>;
void SetCuePlayer(CuePlayer player);
