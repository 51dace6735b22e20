// modSnake::LoadTopTen and SaveTopTen: the table from and to the profile file, and
// TakeNewerTable: what a second copy saved meanwhile.
#include "app/toolkit/toolkit.h"
#include "game/modSnake.h"
#include "platform/profile/profile.h"
#include "platform/system/number_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace modSnake {

namespace {

// The table as this copy last read it from its file or saved it there.
struct Seen {
    std::string path;
    std::array<TopTenEntry, 11> table{};
};
std::optional<Seen> seen;

// Place 0 is not part of the table.
bool SameTable(const std::array<TopTenEntry, 11>& a, const std::array<TopTenEntry, 11>& b) {
    return std::equal(a.begin() + 1, a.end(), b.begin() + 1);
}

// The system's reason for a failed save, in the player's words.
std::string WhyNotSaved(int error) {
    switch (error) {
    case 0:
        return "The system gave no reason.";
    case ENOSPC:
#ifdef EDQUOT // not on Windows
    case EDQUOT:
#endif
        return "The disk is full.";
    case EACCES:
        return "The folder cannot be written.";
    case EPERM:
        return "The file cannot be written.";
    case EROFS:
        return "The disk is read-only.";
    case EMFILE:
    case ENFILE:
        return "Too many files are open.";
    case EFBIG:
        return "The file is too large.";
    case ENOMEM:
        return "There is not enough memory.";
    case EINVAL:
        return "It is not an ordinary file.";
    default:
        return std::string(std::strerror(error)) + ".";
    }
}

} // namespace

void LoadTopTen() {
    for (int n = 1; n <= 10; ++n) {
        TopTen[n].Name = ReadIni(IniPath, "Top Ten", "Name" + std::to_string(n));
        TopTen[n].Score = ParseScore(ReadIni(IniPath, "Top Ten", "Score" + std::to_string(n)));
    }
    seen = Seen{IniPath, TopTen};
}

void SaveTopTen() {
    // The twenty writes reach the file together, so it never holds half a table.
    ProfileBatch batch(IniPath);
    for (int n = 1; n <= 10; ++n) {
        WriteIni(IniPath, "Top Ten", "Name" + std::to_string(n), TopTen[n].Name);
        WriteIni(IniPath, "Top Ten", "Score" + std::to_string(n), PlainForm(TopTen[n].Score));
    }
    if (!batch.Commit()) {
        toolkit::MsgBox(IniPath + " could not be saved.\n" + WhyNotSaved(batch.Error()),
                        "File Not Saved", toolkit::MB_ICONERROR);
        return;
    }
    seen = Seen{IniPath, TopTen};
}

void TakeNewerTable() {
    // Quietly: a file that went away meanwhile, or that cannot be read now, leaves
    // the table as it is.
    if (!seen || seen->path != IniPath || !FileExists(IniPath) || !ProfileReadable(IniPath)) {
        return;
    }
    std::array<TopTenEntry, 11> stored{};
    for (int n = 1; n <= 10; ++n) {
        stored[n].Name = ReadStoredValue(IniPath, "Top Ten", "Name" + std::to_string(n));
        stored[n].Score =
            ParseScore(ReadStoredValue(IniPath, "Top Ten", "Score" + std::to_string(n)));
    }
    if (!SameTable(stored, seen->table)) {
        TopTen = stored;
        seen->table = stored;
    }
}

} // namespace modSnake
