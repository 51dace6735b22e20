// The shared table's file, changed by the table writer alone: what it must be
// before it is touched, the lock between saves, and the write in place.
//
// The folder is root's and no one else may write in it, so nothing there can be
// created, renamed or linked by a player or by the group. The table is written
// where it stands, through a descriptor opened without following links, after
// checking that it is a regular file with one link, the expected owner, group and
// mode; it is never replaced, so it stays root's. A reader takes the first
// occurrence of each key, so the whole new text written at offset 0, then the
// truncation, then fsync, leaves the old table or the new one whatever moment
// the writer is killed. (The kernel checks for a kill only between the pages of
// one write, so this holds outright for a table within one page, 4 KiB, which
// ten names of ordinary length are.)
//
// The lock is taken on a lock file that only the owner and the group may open:
// a player can open the table and its folder for reading, and any lock they may
// take there would hold off the saves of others.
#pragma once

#include "scores/top_ten_entry.h"

#include <sys/types.h>

#include <string>

namespace table_writer {

struct SharedPlace {
    std::string folder;
    std::string table = "Coilrun.ini";
    std::string lock = "Coilrun.lock";
    uid_t owner = 0; // root, in an installed copy
    gid_t group = 0; // the writer's own group
};

inline constexpr mode_t kTableMode = 0664;
inline constexpr mode_t kLockMode = 0660;

struct Outcome {
    bool done = false;   // the request was carried out (placed or not)
    int placed = 0;      // the entry's position, 0 for no room
    std::string refusal; // why nothing was done, when not done
};

// Adds `entry` to the table as the file holds it now, under the lock.
Outcome AddEntry(const SharedPlace& place, const TopTenEntry& entry);

} // namespace table_writer
