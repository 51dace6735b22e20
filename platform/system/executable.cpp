// The running executable's folder, read from /proc as bytes.
#include "platform/system/executable.h"

#include <unistd.h>

std::optional<std::string> ExecutableFolder() {
    std::string link(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", link.data(), link.size());
        if (length < 0) {
            return std::nullopt;
        }
        if (static_cast<std::size_t>(length) < link.size()) {
            link.resize(static_cast<std::size_t>(length));
            break;
        }
        if (link.size() >= (std::size_t{1} << 20)) {
            return std::nullopt;
        }
        link.resize(link.size() * 2);
    }
    // A replaced executable reads as "<path> (deleted)"; its folder is still right.
    const auto slash = link.rfind('/');
    if (link.empty() || link.front() != '/' || slash == std::string::npos) {
        return std::nullopt;
    }
    return link.substr(0, slash);
}
