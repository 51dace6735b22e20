// Plays one file in a process of its own and tells what judging it cost: run as
// sound_probe PATH FLAGS, it prints how much the peak resident and peak virtual sizes grew
// (KB) and exits with 10 + what sndPlaySoundA returned.
#include "platform/winmm.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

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
    if (argc != 3) {
        return 2;
    }
    const auto flags = static_cast<UINT>(std::strtoul(argv[2], nullptr, 10));
    (void)InspectSoundDevice(); // the device's own cost is not the file's
    const long rss = StatusKb("VmHWM");
    const long vm = StatusKb("VmPeak");
    const BOOL result = sndPlaySoundA(argv[1], flags);
    std::printf("%ld %ld\n", StatusKb("VmHWM") - rss, StatusKb("VmPeak") - vm);
    std::fflush(stdout);
    return 10 + result;
}
