// Stand-in for winmm's sndPlaySoundA on SDL2 audio.
//
// Each file is read and decoded once, converted to the device's format and kept.
// Every call cuts off the sound still playing. Without SND_ASYNC the call returns
// only when its sound has ended, handling no events meanwhile; with it, the call
// returns at once. A file that is missing or cannot be decoded is silent with
// SND_NODEFAULT and plays a short built-in tone without it. With no audio device
// every call returns at once, silently. Only what the game needs: no looping, no
// memory images, no stopping with a null path.
#pragma once

#include "platform/gdi.h" // BOOL

using UINT = unsigned int;

inline constexpr UINT SND_ASYNC = 0x0001;
inline constexpr UINT SND_NODEFAULT = 0x0002;

BOOL sndPlaySoundA(const char* path, UINT flags);
