// The cue path's own client on real servers the test starts, PulseAudio and PipeWire with
// its PulseAudio front end: its stream is corked while nothing sounds and runs while a cue
// does, and a cue cut off by the next one is heard from its start up to the cut, then the
// next whole, with nothing of the first after it. Each case plays in a child process of
// its own, since the device is the process's.
#include "platform/sound/winmm.h"
#include "tests/e2e/heard.h"
#include "tests/e2e/pipewire_server.h"
#include "tests/e2e/pulse_server.h"
#include "tests/e2e/x_session.h"
#include "tests/wav_file.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum class Kind { PulseAudio, PipeWire };

void PrintTo(Kind kind, std::ostream* os) {
    *os << (kind == Kind::PulseAudio ? "pulseaudio" : "pipewire");
}

void WriteTone(const fs::path& file, double seconds, double pitch) {
    const wav::Layout layout{.rate = kSinkRate};
    wav::Write(file.string(), wav::File(layout, wav::Sine(layout, seconds, pitch, 0.2)));
}

// A child that plays on the server; `step` numbers each line it gets from the parent.
class Player {
public:
    Player(const PulseProtocolServer& server, std::function<void(int step)> step) {
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0) {
            throw std::runtime_error("no pipe");
        }
        pid_ = fork();
        if (pid_ < 0) {
            throw std::runtime_error("no fork");
        }
        if (pid_ == 0) {
            for (const auto& [name, value] : server.ClientEnvironment()) {
                setenv(name.c_str(), value.c_str(), 1);
            }
            setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
            close(down[1]);
            close(up[0]);
            char c = 0;
            for (int n = 0; read(down[0], &c, 1) == 1 && c == 'g'; ++n) {
                step(n);
                (void)!write(up[1], "d", 1);
            }
            _exit(0);
        }
        close(down[0]);
        close(up[1]);
        to_ = down[1];
        from_ = up[0];
    }
    ~Player() {
        close(to_);
        close(from_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Runs the child's next step and returns once it is done.
    void Step() {
        char c = 0;
        if (write(to_, "g", 1) != 1 || read(from_, &c, 1) != 1) {
            throw std::runtime_error("the player stopped");
        }
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

class SoundClient : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        if (GetParam() == Kind::PulseAudio) {
            server = std::make_unique<PulseServer>();
        } else {
            server = std::make_unique<PipeWireServer>();
        }
    }
    std::string SinkInputs() const {
        const ToolResult inputs = RunClient(*server, {"pactl", "list", "sink-inputs"});
        return inputs.status == 0 ? inputs.out
                                  : "(pactl failed, status " + std::to_string(inputs.status) +
                                        ": " + inputs.err + ")";
    }

    // A player of a short tone, synchronously, at its first step, and of a four-second
    // one, asynchronously, at each later one.
    std::unique_ptr<Player> ShortThenLong() const {
        const fs::path shortTone = dir.Path() / "short.wav", longTone = dir.Path() / "long.wav";
        WriteTone(shortTone, 0.05, 440);
        WriteTone(longTone, 4.0, 440);
        return std::make_unique<Player>(*server, [shortTone, longTone](int step) {
            if (step == 0) {
                (void)sndPlaySoundA(shortTone.c_str(), SND_NODEFAULT);
            } else {
                (void)sndPlaySoundA(longTone.c_str(), SND_NODEFAULT | SND_ASYNC);
            }
        });
    }

    TempDir dir{"coilrun-e2e-client"};
    std::unique_ptr<PulseProtocolServer> server;
};

TEST_P(SoundClient, TheStreamIsCorkedWhileQuietAndRunsWhileACueSounds) {
    const auto played = ShortThenLong();
    Player& player = *played;
    player.Step();
    const auto corkedOnly = [&] {
        const std::string inputs = SinkInputs();
        return inputs.find("Corked: yes") != std::string::npos &&
               inputs.find("Corked: no") == std::string::npos;
    };
    EXPECT_TRUE(PollUntil(corkedOnly, 10s, 100ms)) << "after the cue, the stream stays, corked:\n"
                                                   << SinkInputs();
    EXPECT_NE(SinkInputs().find("Coilrun"), std::string::npos) << "it is the game's stream";

    player.Step();
    EXPECT_TRUE(
        PollUntil([&] { return SinkInputs().find("Corked: no") != std::string::npos; }, 3s, 50ms))
        << "a cue that sounds runs the stream:\n"
        << SinkInputs();
    if (HasFailure()) {
        std::cout << "The end of the server's log:\n" << LogTail(*server) << "\n";
    }
}

// The left channel of the recording, from `from` on.
std::vector<std::int16_t> Left(const std::vector<std::int16_t>& stereo) {
    std::vector<std::int16_t> left(stereo.size() / kSinkChannels);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = stereo[i * kSinkChannels];
    }
    return left;
}

// A server held still through the first cue's attempt (as a busy machine can hold one
// past the attempt's deadline) gives the game no stream; once it answers again, a cue a
// little later is played on a stream of its own, not left silent for the game's run.
TEST_P(SoundClient, AServerTooSlowForTheFirstCueIsTriedAgainByALaterOne) {
    const auto played = ShortThenLong();
    Player& player = *played;
    ASSERT_EQ(kill(server->Pid(), SIGSTOP), 0);
    const auto stopped = Clock::now();
    player.Step();
    // Past the attempt's own deadline (1.5 s), then the server goes on.
    std::this_thread::sleep_until(stopped + 2s);
    ASSERT_EQ(kill(server->Pid(), SIGCONT), 0);
    EXPECT_EQ(SinkInputs().find("Coilrun"), std::string::npos)
        << "the stream was had after all: nothing was tried again\n"
        << SinkInputs();
    // A cue that asks for the stream while none has ever opened may go unheard; it
    // leaves the file playable, and a later cue plays.
    std::this_thread::sleep_until(stopped + 4s);
    player.Step();
    EXPECT_TRUE(
        PollUntil([&] { return SinkInputs().find("Coilrun") != std::string::npos; }, 5s, 50ms))
        << "the later cue asked for no stream:\n"
        << SinkInputs();
    // The stream is listed a moment before the game has it: a cue then may go unheard too.
    bool sounded = false;
    for (int cue = 0; cue < 5 && !sounded; ++cue) {
        player.Step();
        sounded = PollUntil([&] { return SinkInputs().find("Corked: no") != std::string::npos; },
                            1s, 50ms);
    }
    EXPECT_TRUE(sounded) << "no later cue sounded:\n" << SinkInputs();
}

// Where `piece` lies, sample for sample, in `in`; npos when nowhere.
std::size_t Find(const std::vector<std::int16_t>& in, const std::vector<std::int16_t>& piece) {
    const auto at = std::search(in.begin(), in.end(), piece.begin(), piece.end());
    return at == in.end() ? std::string::npos : static_cast<std::size_t>(at - in.begin());
}

TEST_P(SoundClient, ACutOffCueGivesWayToTheNextWithNothingOfItAfter) {
    UnlessTheServerLostIt(*server, [&] {
        const fs::path first = dir.Path() / "first.wav", next = dir.Path() / "next.wav";
        WriteTone(first, 1.5, 330);
        WriteTone(next, 0.3, 550);
        const std::vector<std::int16_t> a = ReadPrint("first", first).samples;
        const std::vector<std::int16_t> b = ReadPrint("next", next).samples;
        Recorder recorder(*server, dir.Path() / "heard.raw");
        recorder.WaitUntilRecording();
        {
            Player player(*server, [&](int step) {
                if (step == 0) {
                    (void)sndPlaySoundA(first.c_str(), SND_NODEFAULT | SND_ASYNC);
                    std::this_thread::sleep_for(300ms);
                    (void)sndPlaySoundA(next.c_str(), SND_NODEFAULT);
                    // Longer than what was left of the first: any of it still queued shows.
                    std::this_thread::sleep_for(1500ms);
                }
            });
            player.Step();
        }
        const std::vector<std::int16_t> heard = Left(recorder.Stop());

        // The first begins as written.
        const std::vector<std::int16_t> aStart(a.begin(), a.begin() + 2000);
        const std::size_t aAt = Find(heard, aStart);
        ASSERT_NE(aAt, std::string::npos) << "the first cue's start was not heard as written";
        // The next is heard whole, after the first.
        const std::size_t bAt = Find(heard, b);
        ASSERT_NE(bAt, std::string::npos) << "the next cue was not heard whole";
        ASSERT_GT(bAt, aAt);
        // The first as written up to the cut, then its fade, silence, and the next soon after.
        const auto cutAt =
            std::mismatch(heard.begin() + static_cast<std::ptrdiff_t>(aAt),
                          heard.begin() + static_cast<std::ptrdiff_t>(bAt), a.begin())
                .first;
        const auto cut = static_cast<std::size_t>(cutAt - heard.begin());
        ASSERT_LT(cut - aAt, a.size()) << "the first was heard to its end: it was never cut";
        EXPECT_LE(bAt - cut, static_cast<std::size_t>(kSinkRate * 20 / 1000))
            << "the next cue came " << 1000.0 * static_cast<double>(bAt - cut) / kSinkRate
            << " ms after the cut";
        const std::size_t fade = kSinkRate / 200;
        EXPECT_TRUE(
            std::all_of(heard.begin() + static_cast<std::ptrdiff_t>(std::min(cut + fade, bAt)),
                        heard.begin() + static_cast<std::ptrdiff_t>(bAt),
                        [](std::int16_t s) { return s == 0; }))
            << "the first cue went on past its fade";
        const auto after = heard.begin() + static_cast<std::ptrdiff_t>(bAt + b.size());
        EXPECT_TRUE(std::all_of(after, heard.end(), [](std::int16_t s) { return s == 0; }))
            << "something of the first cue was heard after the next";
    });
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundClient, ::testing::Values(Kind::PulseAudio, Kind::PipeWire),
                         [](const auto& info) {
                             return std::string(info.param == Kind::PulseAudio ? "pulseaudio"
                                                                               : "pipewire");
                         });

} // namespace
} // namespace e2e
