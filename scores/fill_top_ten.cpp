// modSnake::FillTopTen: the table into the Top Ten window's labels.
#include "game/modSnake.h"
#include "platform/system/number_text.h"
#include "scores/frmTopTen.h"

void modSnake::FillTopTen(frmTopTen& form) {
    // A window the player has closed is made again first; its Load fills it too.
    form.Form.Load();
    for (int n = 1; n <= 10; ++n) {
        form.lblPlayerName[n].SetCaption(TopTen[n].Name);
        form.lblScore[n].SetCaption(PlainForm(TopTen[n].Score));
    }
}
