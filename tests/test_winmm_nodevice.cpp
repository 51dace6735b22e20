// sndPlaySoundA where there is no sound device: every call answers at once and nothing
// reaches the terminal. Each case runs in a child process of its own, because the audio
// library settles on its driver once per process.
#include "platform/winmm.h"

#include "scratch_folder.h"
#include "wav_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>

namespace {

struct NoDevice {
    const char* name;
    const char* driver;
    const char* alsaDevice; // nullptr leaves AUDIODEV alone
};

void PrintTo(const NoDevice& c, std::ostream* os) {
    *os << c.name;
}

// Runs the calls in the child; returns what went wrong, empty when nothing did.
std::string PlayWithoutDevice(const NoDevice& c, const ScratchFolder& folder) {
    setenv("SDL_AUDIODRIVER", c.driver, 1);
    if (c.alsaDevice != nullptr) {
        setenv("AUDIODEV", c.alsaDevice, 1);
    }
    const std::string sound = folder / "tone.wav";
    // Long, so a call that waits for it cannot pass for one that returns at once.
    wav::WriteTone(sound, 2.0);

    std::ostringstream faults;
    const struct {
        std::string path;
        UINT flags;
        double limitMs;
    } calls[] = {
        // The first call looks for the device, so it may take a little longer.
        {sound, SND_NODEFAULT, 1000},
        {sound, SND_NODEFAULT, 500},
        {sound, SND_ASYNC, 500},
        {folder / "missing.wav", 0, 500},
        {folder / "missing.wav", SND_ASYNC, 500},
    };
    for (const auto& call : calls) {
        const auto start = std::chrono::steady_clock::now();
        const BOOL result = sndPlaySoundA(call.path.c_str(), call.flags);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (result != 0) {
            faults << "flags " << call.flags << " answered " << result << "; ";
        }
        if (ms > call.limitMs) {
            faults << "flags " << call.flags << " took " << ms << " ms; ";
        }
    }
    if (InspectSoundDevice().open) {
        faults << "a device was opened; ";
    }
    return faults.str();
}

class NoSoundDevice : public ::testing::TestWithParam<NoDevice> {};

TEST_P(NoSoundDevice, EveryCallReturnsAtOnceSilentlyAndQuietly) {
    const ScratchFolder folder;
    const std::string terminal = folder / "stderr.txt";
    const std::string report = folder / "report.txt";

    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int err = open(terminal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        const std::string faults = PlayWithoutDevice(GetParam(), folder);
        std::ofstream(report) << faults;
        std::fflush(nullptr);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child crashed";

    std::ifstream reportIn(report);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reportIn), {}), "");
    std::ifstream terminalIn(terminal);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(terminalIn), {}), "")
        << "printed on the terminal";
}

INSTANTIATE_TEST_SUITE_P(
    Setups, NoSoundDevice,
    ::testing::Values(NoDevice{"driver_unknown", "coilrun_no_such_driver", nullptr},
                      // ALSA itself complains on stderr about a device it cannot find.
                      NoDevice{"alsa_device_unknown", "alsa", "coilrun_no_such_pcm"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
