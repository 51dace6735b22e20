// Plays one file in a process of its own and tells what judging it cost: run as
// sound_probe PATH FLAGS [HEADROOM_KB], it prints how much the peak resident and peak
// virtual sizes grew (KB) and exits with 10 + what sndPlaySoundA returned. With a
// headroom, the address space may grow by that much at most once the device is open.
#include "platform/sound/winmm.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>

namespace {

long StatusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        return 2;
    }
    const auto flags = static_cast<UINT>(std::strtoul(argv[2], nullptr, 10));
    (void)InspectSoundDevice(); // the device's own cost is not the file's
    const long rss = StatusKb("VmHWM");
    const long vm = StatusKb("VmPeak");
    if (argc == 4) {
        const auto most =
            static_cast<rlim_t>(StatusKb("VmSize") + std::strtol(argv[3], nullptr, 10)) * 1024;
        const rlimit limit{most, most};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            return 3;
        }
    }
    const BOOL result = sndPlaySoundA(argv[1], flags);
    std::printf("%ld %ld\n", StatusKb("VmHWM") - rss, StatusKb("VmPeak") - vm);
    std::fflush(stdout);
    return 10 + result;
}
