// frmSnake::CheckTopTen: whether the score enters the table, the name, the insertion.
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
    // The new entry lands behind every entry of its own score. Each entry it
    // displaces is carried on past its equals to the next lower score: the first
    // entry of a run of equal scores moves to the end of that run, and where the
    // run reaches the foot of the table it is that first entry that drops out.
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
