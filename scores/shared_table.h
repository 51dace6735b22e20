// The installed game's way to its shared table: the table writer beside it.
//
// The game holds no privilege. Where it is installed for every player, a
// setgid table writer stands beside the real executable and the game's
// Coilrun.ini is a link to the table the writer keeps; every save goes through
// the writer, which places the entry in the table as it stands on disk.
#pragma once

#include "scores/top_ten_entry.h"

#include <optional>
#include <string>

namespace modSnake {

// The writer to save the table at `iniPath` through, or nothing where the game
// writes its own file (a build folder, a portable copy).
std::optional<std::string> TableWriterFor(const std::string& iniPath);

enum class SharedSave {
    Placed,  // in the table, which TopTen now shows as it stands
    NoRoom,  // a newer table left no room; TopTen shows that table
    NotSaved // the player was told; TopTen keeps the entry for this run
};

// Asks `writer` to add `entry`, then reads the table back from IniPath.
SharedSave AddThroughWriter(const std::string& writer, const TopTenEntry& entry);

} // namespace modSnake
