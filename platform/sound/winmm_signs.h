// What tells that a sound server or a card has come or gone: the servers' sockets and
// the card folder, as stat() sees them. A server started again makes a new socket.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace winmm {

struct Sign {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t changedNs = 0;
    bool operator==(const Sign&) const = default;
};
using Signs = std::vector<Sign>;

// Tells when the signs may have changed: inotify on the folders that hold them, so that a
// cue pays one read() that finds nothing. Where a folder cannot be watched, every cue
// looks with stat() instead (a few microseconds).
class SignWatch {
public:
    const Signs& Current();

private:
    bool Changed();
    bool Watch(const std::string& folder);
    // Folders that have appeared since the last look are watched from now on.
    void Refresh();

    bool started_ = false;
    bool watching_ = false;
    int fd_ = -1;
    std::vector<std::string> paths_;
    Signs signs_;
};

} // namespace winmm
