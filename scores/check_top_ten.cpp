// frmSnake::CheckTopTen: whether the score enters the table, the name, the insertion (here or
// through the table writer), and NoRoomLeft.
#include "app/frmSnake.h"

#include "game/modSnake.h"
#include "platform/profile/profile.h"
#include "scores/frmTopTen.h"
#include "scores/shared_table.h"

namespace {

// The longest value ReadIni gives back whole, from its 255-character buffer.
constexpr std::size_t kLongestName = 254;

bool Qualifies(std::int16_t score) {
    for (int n = 1; n <= 10; ++n) {
        if (modSnake::TopTen[n].Score < score) {
            return true;
        }
    }
    return false;
}

} // namespace

// A newer table on disk left no room for the score the player was asked a name
// for: the game ends as one that did not qualify, and the Top Ten window holds
// the table as it now stands.
void frmSnake::NoRoomLeft() {
    modSnake::MadeTopTen = false;
    modSnake::FillTopTen(topTen_);
}

void frmSnake::CheckTopTen() {
    using namespace modSnake;

    MadeTopTen = false;
    for (int n = 1; n <= 10; ++n) {
        if (TopTen[n].Score < Score) {
            MadeTopTen = true;
            // A longer name would come back cut after a restart.
            NewEntry.Name = toolkit::InputBox("You made the Top Ten, please enter your name.",
                                              "Winner...", "UnKnown", kLongestName);
            NewEntry.Score = Score;
            break;
        }
    }
    if (!MadeTopTen) {
        return;
    }
    if (const auto writer = TableWriterFor(IniPath)) {
        // An installed copy: the writer places the entry in the table on disk.
        if (AddThroughWriter(*writer, NewEntry) == SharedSave::NoRoom) {
            NoRoomLeft();
            return;
        }
        mnuOptionsTopTen_Click();
        return;
    }
    {
        // Another copy may have saved since this one read the table: the entry
        // goes into the table as the file holds it now, and no save comes between.
        const ProfileLock lock(IniPath);
        TakeNewerTable();
        if (!Qualifies(NewEntry.Score)) {
            NoRoomLeft();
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
    }
    mnuOptionsTopTen_Click();
}
