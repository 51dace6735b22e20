// frmSnake::mnuNewGame_Click: the start cue, a fresh game, the first frame.
#include "app/frmSnake.h"

#include "display/cues.h"
#include "game/modSnake.h"

void frmSnake::mnuNewGame_Click() {
    using namespace modSnake;

    // The jingle plays to its end before anything of the old game changes.
    PlayCue(cues::Start);
    Score = 0;
    Alive = true;
    Snake.assign(5, Cell{});
    for (std::uint8_t i = 0; i < 5; ++i) {
        Snake[i] = Cell{i, 0};
    }
    Direction = DirRight;
    Food = Cell{5, 5};
    DrawBoard();
    Timer1.SetInterval(150);
    Timer1.SetEnabled(true);
}
