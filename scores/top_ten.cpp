// modSnake::LoadTopTen and SaveTopTen: the table from and to the profile file.
#include "app/toolkit/toolkit.h"
#include "game/modSnake.h"
#include "platform/number_text.h"
#include "platform/profile.h"

namespace modSnake {

void LoadTopTen() {
    for (int n = 1; n <= 10; ++n) {
        TopTen[n].Name = ReadIni(IniPath, "Top Ten", "Name" + std::to_string(n));
        TopTen[n].Score = ParseScore(ReadIni(IniPath, "Top Ten", "Score" + std::to_string(n)));
    }
}

void SaveTopTen() {
    // The twenty writes reach the file together, so it never holds half a table.
    ProfileBatch batch(IniPath);
    for (int n = 1; n <= 10; ++n) {
        WriteIni(IniPath, "Top Ten", "Name" + std::to_string(n), TopTen[n].Name);
        WriteIni(IniPath, "Top Ten", "Score" + std::to_string(n), PlainForm(TopTen[n].Score));
    }
    if (!batch.Commit()) {
        toolkit::MsgBox(IniPath + " could not be saved.", "File Not Saved", toolkit::MB_ICONERROR);
    }
}

} // namespace modSnake
