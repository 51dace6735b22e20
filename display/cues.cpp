// PlayCue and the seam that lets tests record cues instead of playing them.
#include "display/cues.h"

#include "app/toolkit/toolkit.h"

#include <string>

namespace {
CuePlayer player;
}

void SetCuePlayer(CuePlayer newPlayer) {
    player = std::move(newPlayer);
}

void PlayCue(const Cue& cue) {
    // Paths are bytes here, so the folder's text goes to the player as it is.
    const std::string path = toolkit::ProgramFolder() + cue.text;
    if (player) {
        (void)player(path.c_str(), cue.flags);
    } else {
        (void)sndPlaySoundA(path.c_str(), cue.flags);
    }
}
