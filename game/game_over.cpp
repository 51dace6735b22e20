// frmSnake::GameOver: the end cue, the table check or final score, a black board.
#include "app/frmSnake.h"

#include "display/cues.h"
#include "game/modSnake.h"
#include "platform/system/number_text.h"

void frmSnake::GameOver() {
    Timer1.SetEnabled(false);
    PlayCue(cues::GameOver);
    CheckTopTen();
    if (!modSnake::MadeTopTen) {
        toolkit::MsgBox("Final Score: " + SignedForm(modSnake::Score), "Game Over", toolkit::MB_OK);
    }
    PlayArea.Cls();
}
