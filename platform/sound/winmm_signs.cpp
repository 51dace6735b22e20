/*
 * Builds a list of paths from the environment once, then keeps one stat() result for each, in the
 * same order. Current() looks again only when inotify has reported something or cannot be relied
 * on; otherwise it returns the signs it already holds. Comparing two results is left to the
 * caller.
 */
#include "platform/sound/winmm_signs.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace winmm {
namespace {

std::vector<std::string> WatchedPaths() {
    std::vector<std::string> paths;
    const auto env = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value != nullptr ? value : "");
    };
    // PULSE_SERVER is a list; of its entries only local sockets leave a trace to watch.
    std::istringstream servers(env("PULSE_SERVER"));
    // "{host}unix:/run/a" becomes "/run/a"; an entry without a closing brace keeps its "{" and is
    // passed over, as is anything that is not an absolute path.
    for (std::string server; servers >> server;) {
        if (server.front() == '{') {
            server.erase(0, server.find('}') + 1);
        }
        if (server.rfind("unix:", 0) == 0) {
            server.erase(0, 5);
        }
        if (!server.empty() && server.front() == '/') {
            paths.push_back(server);
        }
    }
    const std::string runtime = env("XDG_RUNTIME_DIR");
    if (env("PULSE_SERVER").empty()) {
        if (!env("PULSE_RUNTIME_PATH").empty()) {
            paths.push_back(env("PULSE_RUNTIME_PATH") + "/native");
        }
        if (!runtime.empty()) {
            paths.push_back(runtime + "/pulse/native");
        }
    }
    const std::string pipewire =
        env("PIPEWIRE_RUNTIME_DIR").empty() ? runtime : env("PIPEWIRE_RUNTIME_DIR");
    if (!pipewire.empty()) {
        const std::string remote = env("PIPEWIRE_REMOTE");
        paths.push_back(pipewire + "/" + (remote.empty() ? "pipewire-0" : remote));
    }
    paths.push_back("/dev/snd");
    return paths;
}

// A missing path gives the default Sign, so two looks at nothing compare equal. The time helps
// tell a new socket from an old one whose inode number it was given.
Sign SignOf(const std::string& path) {
    struct stat seen {};
    if (stat(path.c_str(), &seen) != 0) {
        return {};
    }
    return {true, seen.st_dev, seen.st_ino,
            std::int64_t{seen.st_mtim.tv_sec} * 1'000'000'000 + seen.st_mtim.tv_nsec};
}

} // namespace

const Signs& SignWatch::Current() {
    if (!started_) {
        started_ = true;
        paths_ = WatchedPaths();
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        Refresh();
    } else if (Changed()) {
        Refresh();
    }
    return signs_;
}

bool SignWatch::Changed() {
    if (fd_ < 0 || !watching_) {
        return true;
    }
    bool any = false;
    alignas(inotify_event) char events[4096];
    // Reads until the queue is empty, since events left behind would report the same change again;
    // the descriptor is non-blocking, so the last read fails instead of waiting.
    while (read(fd_, events, sizeof events) > 0) {
        any = true;
    }
    return any;
}

bool SignWatch::Watch(const std::string& folder) {
    constexpr std::uint32_t Events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
    return !folder.empty() && inotify_add_watch(fd_, folder.c_str(), Events) >= 0;
}

void SignWatch::Refresh() {
    watching_ = fd_ >= 0;
    signs_.assign(paths_.size(), Sign{});
    // Watches are set before the stat() calls below: a change in between leaves an event for the
    // next call.
    for (std::size_t i = 0; i < paths_.size() && fd_ >= 0; ++i) {
        const std::string& path = paths_[i];
        const std::string parent = path.substr(0, path.rfind('/'));
        const std::string grandparent = parent.substr(0, parent.rfind('/'));
        (void)Watch(path); // a folder of devices
        // While ".../pulse" is missing, its parent is watched and reports its creation; the next
        // Refresh then watches the folder itself. If neither can be watched, Changed() answers
        // true each time.
        watching_ = watching_ && (Watch(parent) || Watch(grandparent));
    }
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        signs_[i] = SignOf(paths_[i]);
    }
}

} // namespace winmm
