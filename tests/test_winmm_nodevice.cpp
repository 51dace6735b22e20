// sndPlaySoundA where there is no sound device: every call answers at once, the device is
// looked for again only once a server's socket appears, nothing of the audio library's
// reaches the terminal and nothing of the program's is lost from it. Each case runs in a
// child process of its own, because the audio library settles on its driver once per
// process.
#include "platform/sound/winmm.h"

#include "scratch_folder.h"
#include "wav_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

struct NoDevice {
    const char* name;
    const char* driver;
    const char* alsaDevice; // nullptr leaves AUDIODEV alone
};

void PrintTo(const NoDevice& c, std::ostream* os) {
    *os << c.name;
}

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What a freshly started sound server leaves: a socket where its clients look. This one
// refuses every connection, as a server does that is not up yet.
void MakeSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    (void)!bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    close(fd);
}

// Runs the calls in the child; returns what went wrong, empty when nothing did.
std::string PlayWithoutDevice(const NoDevice& c, const ScratchFolder& folder) {
    setenv("SDL_AUDIODRIVER", c.driver, 1);
    if (c.alsaDevice != nullptr) {
        setenv("AUDIODEV", c.alsaDevice, 1);
    }
    // Where a sound server would put its sockets: the test's own, so it alone makes one.
    const std::string runtime = folder / "runtime";
    std::filesystem::create_directory(runtime);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + runtime + "/native").c_str(), 1);
    const std::string sound = folder / "tone.wav";
    // Long, so a call that waits for it cannot pass for one that returns at once.
    wav::WriteTone(sound, 2.0);

    std::ostringstream faults;
    struct Call {
        std::string path;
        UINT flags;
        double limitMs;
    };
    const auto play = [&](const Call& call) {
        const auto start = Clock::now();
        const BOOL result = sndPlaySoundA(call.path.c_str(), call.flags);
        const double ms = MsSince(start);
        if (result != 0) {
            faults << "flags " << call.flags << " answered " << result << "; ";
        }
        if (ms > call.limitMs) {
            faults << "flags " << call.flags << " took " << ms << " ms; ";
        }
    };
    // The first call looks for the device, so it may wait for that attempt (at most a
    // second), never for the 2 s sound. Meanwhile another thread writes to stderr: none
    // of it may go missing.
    std::atomic<bool> looking{true};
    int written = 0;
    std::thread writer([&] {
        while (looking) {
            std::fprintf(stderr, "line %d\n", written++);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    play({sound, SND_NODEFAULT, 1500});
    looking = false;
    writer.join();
    std::fprintf(stderr, "%d lines\n", written);

    const Call later[] = {
        {sound, SND_NODEFAULT, 500},
        {sound, SND_ASYNC, 500},
        {folder / "missing.wav", 0, 500},
        {folder / "missing.wav", SND_ASYNC, 500},
        {folder / "missing.wav", SND_NODEFAULT, 500},
    };
    // Nothing has come: however the calls fall, none tries again, or waits.
    for (const int pauseMs : {0, 2100, 50, 2100}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        for (const Call& call : later) {
            play(call);
        }
    }
    if (const auto tries = InspectSoundDevice().openAttempts; tries != 1) {
        faults << tries << " attempts with nothing new to find; ";
    }
    // A server's socket appears: the next cue tries once, and may wait for that as the
    // first did; no later one tries again.
    MakeSocket(runtime + "/native");
    play({sound, SND_NODEFAULT, 1500});
    for (const Call& call : later) {
        play(call);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (const Call& call : later) {
        play(call);
    }
    if (const auto tries = InspectSoundDevice().openAttempts; tries != 2) {
        faults << tries << " attempts in all, where a new socket called for one more; ";
    }
    if (InspectSoundDevice().open) {
        faults << "a device was opened; ";
    }
    return faults.str();
}

// What the child printed: every line of its own, in order, and nothing else.
std::string ExpectedLines(const std::string& printed) {
    const std::size_t last = printed.rfind("\n", printed.size() - 2);
    const int count = std::atoi(printed.c_str() + (last == std::string::npos ? 0 : last + 1));
    std::string lines;
    for (int i = 0; i < count; ++i) {
        lines += "line " + std::to_string(i) + "\n";
    }
    return lines + std::to_string(count) + " lines\n";
}

class NoSoundDevice : public ::testing::TestWithParam<NoDevice> {};

TEST_P(NoSoundDevice, EveryCallReturnsAtOnceSilentlyAndQuietlyAndLooksAgainOnlyForANewServer) {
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
    const std::string printed{std::istreambuf_iterator<char>(terminalIn), {}};
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed, ExpectedLines(printed))
        << "the audio library printed on the terminal, or the program's own lines were lost";
}

INSTANTIATE_TEST_SUITE_P(
    Setups, NoSoundDevice,
    ::testing::Values(NoDevice{"driver_unknown", "coilrun_no_such_driver", nullptr},
                      // ALSA itself complains on stderr about a device it cannot find.
                      NoDevice{"alsa_device_unknown", "alsa", "coilrun_no_such_pcm"},
                      NoDevice{"pulseaudio_no_server", "pulseaudio", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
