/*
 * Answers every sound request with 0, reading neither argument.
 */
#include "platform/winmm.h"

BOOL sndPlaySoundA(const char*, UINT) {
    return 0;
}
