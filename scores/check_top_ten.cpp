#include "app/frmSnake.h"

#include "game/modSnake.h"

void frmSnake::CheckTopTen() {
    using namespace modSnake;

    MadeTopTen = false;
    for (int n = 1; n <= 10; ++n) {
        if (TopTen[n].Score < Score) {
            MadeTopTen = true;
            NewEntry.Name = toolkit::InputBox("You made the Top Ten, please enter your name.",
                                              "Winner...", "UnKnown");
            NewEntry.Score = Score;
            break;
        }
    }
    if (!MadeTopTen) {
        return;
    }
    // Each displaced entry moves down to the next place it beats, so entries of
    // equal score keep their order and the new one lands behind them.
    for (int n = 1; n <= 10; ++n) {
        if (NewEntry.Score > TopTen[n].Score) {
            SwapEntry = TopTen[n];
            TopTen[n] = NewEntry;
            NewEntry = SwapEntry;
        }
    }
    SaveTopTen();
    mnuOptionsTopTen_Click();
}
