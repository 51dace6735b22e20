// The group an installed copy is started with (setgid), held only while the score table is written.
//
// An installed executable is setgid to the group that owns the shared table's
// folder. DropAtStart, the first thing main does, lowers the effective group to
// the player's own and keeps the other one only as the saved group. While the
// process has it, every variable through which a library could load code from
// outside the system folders is cleared, and SDL is kept to a sound driver that
// loads no plugin named by a player's configuration. A RaisedGroup takes the
// group back for the few calls that replace the table, and lowers it again when
// it ends. A copy whose folder is not root's alone (a link made in a player's
// folder) gives the group up for good at start, since there the player would
// choose what its table is.
//
// A copy that is not setgid (a build folder, a portable folder) changes nothing:
// no group is taken, no variable is cleared, and RaisedGroup does nothing.
#pragma once

namespace privilege {

// Records the group the process was started with and drops it. Ends the
// process with status 1 and a line on stderr if the group cannot be dropped.
// Call it before anything else runs, and only once.
void DropAtStart();

// Whether the process was started with a group that is not the player's own.
bool StartedWithExtraGroup();

// Holds the start group from construction to destruction. When lowering it
// again fails the process ends at once rather than go on with it.
class RaisedGroup {
public:
    RaisedGroup();
    ~RaisedGroup();
    RaisedGroup(const RaisedGroup&) = delete;
    RaisedGroup& operator=(const RaisedGroup&) = delete;

private:
    bool raised_ = false;
};

} // namespace privilege
