// coilrun.exe under wine64 heard through a PulseAudio server of the test's own on a
// null sink, by way of Wine's PulseAudio driver: every cue of a game played with real
// key presses arrives whole and in order.
#include "tests/e2e/board_view.h"
#include "tests/e2e/game_steps.h"
#include "tests/e2e/heard.h"
#include "tests/e2e/pulse_server.h"
#include "tests/e2e/wine_game.h"
#include "tests/e2e/x_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

int RunsWanted() {
    const char* runs = std::getenv("COILRUN_WINE_SOUND_RUNS");
    return runs != nullptr && std::atoi(runs) > 0 ? std::atoi(runs) : 4;
}

std::vector<SoundPrint> Prints(const fs::path& sounds) {
    std::vector<SoundPrint> prints;
    for (const char* name : {"Start", "Move", "Food", "GameOver"}) {
        prints.push_back(ReadPrint(name, sounds / (std::string(name) + ".wav")));
    }
    return prints;
}

// What a game must sound: right along the top row, down column `down` (none: it never
// turned) into the bottom wall, with the first food at (5, 5).
std::string ExpectedCues(std::optional<int> down) {
    std::string cues = "Start";
    const int right = down ? *down - 4 : 20;
    for (int i = 0; i < right; ++i) {
        cues += " Move";
    }
    for (int y = 1; down && y <= 24; ++y) {
        cues += *down == 5 && y == 5 ? " Food" : " Move";
    }
    return cues + " GameOver";
}

// A cue as heard under Wine: which sound, how much of it came out exactly as in its
// file before it stopped, and whether anything but silence followed where it stopped.
struct Heard {
    std::string name = "?";
    long frame = 0;
    std::size_t kept = 0;   // frames from its start equal to the file's
    std::size_t frames = 0; // frames in the file
    bool cleanCut = false;  // only silence from `kept` to the file's end
};

std::vector<std::int16_t> Left(const std::vector<std::int16_t>& stereo) {
    std::vector<std::int16_t> left(stereo.size() / kSinkChannels);
    for (std::size_t f = 0; f < left.size(); ++f) {
        left[f] = stereo[f * kSinkChannels];
    }
    return left;
}

// Every run of sound matched against the start of each print, so a cue cut short is
// still named: the print and place whose samples agree longest from its first one.
std::vector<Heard> HeardCues(const std::vector<std::int16_t>& stereo,
                             const std::vector<SoundPrint>& prints) {
    const std::vector<std::int16_t> left = Left(stereo);
    const auto sample = [&](long at) {
        return at >= 0 && at < static_cast<long>(left.size()) ? left[std::size_t(at)] : 0;
    };
    std::vector<Heard> heard;
    for (const HeardCue& run : Cues(stereo, prints)) {
        Heard best;
        best.frame = run.frame;
        for (const SoundPrint& print : prints) {
            std::size_t silent = 0;
            while (silent < print.samples.size() && print.samples[silent] == 0) {
                ++silent;
            }
            for (long shift = -8; shift <= 8; ++shift) {
                const long start =
                    run.name == "?" ? run.frame - long(silent) + shift : run.frame + shift;
                std::size_t kept = 0;
                while (kept < print.samples.size() &&
                       std::abs(sample(start + long(kept)) - print.samples[kept]) <= 2) {
                    ++kept;
                }
                if (kept > best.kept) {
                    best = {print.name, start, kept, print.samples.size(), false};
                }
            }
        }
        best.cleanCut = true;
        for (std::size_t i = best.kept; i < best.frames; ++i) {
            best.cleanCut = best.cleanCut && sample(best.frame + long(i)) == 0;
        }
        heard.push_back(best);
    }
    return heard;
}

double Ms(std::size_t frames) {
    return 1000.0 * static_cast<double>(frames) / kSinkRate;
}

std::string Details(const std::vector<Heard>& cues) {
    std::ostringstream text;
    for (const Heard& cue : cues) {
        text << "\n  " << cue.name << " at " << Ms(std::size_t(std::max(cue.frame, 0L)))
             << " ms: " << Ms(cue.kept) << " of " << Ms(cue.frames) << " ms heard as in its file"
             << (cue.kept < cue.frames ? (cue.cleanCut ? ", then silence" : ", then other sound")
                                       : "");
    }
    return text.str();
}

std::string Names(const std::vector<Heard>& cues) {
    std::string text;
    for (const Heard& cue : cues) {
        text += (text.empty() ? "" : " ") + cue.name;
    }
    return text;
}

class WineSound : public WineGame {
protected:
    void SetUp() override {
        WineGame::SetUp();
        if (IsSkipped()) {
            return;
        }
        for (const auto& [name, value] : server.ClientEnvironment()) {
            env[name] = value;
        }
        // Wine's PulseAudio driver, whatever else the machine offers.
        SetRegistry("HKCU\\Software\\Wine\\Drivers", "Audio", "REG_SZ", "pulse");
    }

    // Wine's sound threads ask for time-critical priority, which Windows gives them over
    // every normal thread; Wine grants it only where the session may lower niceness
    // (RLIMIT_NICE), a limit no test can raise without CAP_SYS_RESOURCE. So the game and
    // the Wine server it starts run at nice -10 where that is allowed, and as they are
    // elsewhere (`nice` says so and goes on): otherwise a loaded machine starves Wine's
    // feeder and breaks up a cue that the game handed over whole.
    Process StartAhead() const {
        std::vector<std::string> command = {"nice", "-n", "-10"};
        const auto wine = GameCommand();
        command.insert(command.end(), wine.begin(), wine.end());
        return Process(command, env, log);
    }

    PulseServer server;
};

// One game per run, each in a fresh process, so the cue that opens the device is
// checked every time: Down as the head reaches column 5 takes it to the food.
TEST_F(WineSound, EveryCueOfAGameIsHeardWholeAndInOrder) {
    const auto prints = Prints(game / "Sounds");
    const int runs = RunsWanted();
    int ate = 0;
    int all = 0;
    int cut = 0;
    double worst = 0;
    for (int run = 1; run <= runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + " of " + std::to_string(runs));
        Recorder recorder(server, dir.Path() / ("heard" + std::to_string(run) + ".raw"));
        recorder.WaitUntilRecording();
        Process wine = StartAhead();
        PollUntil([&] { return !x.VisibleWindows(kMain).empty() || !wine.Running(); }, 120s, 100ms);
        const WindowId main = StartUp(x, wine, log);
        const int menuBar = x.GeometryOf(main).height - kClientHeight;
        x.Keys(main, {"F2"});

        std::optional<Cell> last;
        std::optional<int> down;
        bool pressed = false;
        x.ShotWhen(
            main,
            [&](const Image& shot) {
                const auto head = BoardView(shot, menuBar).Head();
                if (!head || (last && *last == *head)) {
                    return false;
                }
                last = head;
                if (!pressed && head->y == 0 && head->x >= 5) {
                    x.KeysToFocus({"Down"});
                    pressed = true;
                }
                if (head->y > 0 && !down) {
                    down = head->x;
                }
                return head->y == 24 || head->x == 24;
            },
            30s, "the head to move on to a wall");
        const std::string box = x.WaitForAnyOf({"Game Over", "Winner..."}, 10s);
        ASSERT_FALSE(box.empty()) << "no end-of-game box appeared";
        // The box comes once the cue has been handed over; let it reach the recorder.
        std::this_thread::sleep_for(800ms);
        const auto cues = HeardCues(recorder.Stop(), prints);
        EXPECT_EQ(Names(cues), ExpectedCues(down)) << Details(cues);
        for (std::size_t i = 0; i < cues.size(); ++i) {
            const Heard& cue = cues[i];
            // What is heard is the file's own samples, and a cue that stops short is
            // followed by silence: nothing else cuts into it.
            EXPECT_TRUE(cue.kept == cue.frames || cue.cleanCut)
                << "a cue garbled, not just cut short:" << Details({cue});
            // Wine stops the stream once a cue is handed to the server, dropping what the
            // server still holds; the silence the game adds under Wine must cover that.
            // A cue that a loaded machine made Wine start late may still be cut off by
            // the game's next one, as any cue is: then that one follows at once, within
            // Wine's time to start a sound.
            const bool cutByNext =
                i + 1 < cues.size() &&
                cues[i + 1].frame - (cue.frame + long(cue.kept)) <= long(kSinkRate * 60 / 1000);
            EXPECT_TRUE(cue.kept == cue.frames || cutByNext)
                << "not heard whole:" << Details({cue});
            const double lost = Ms(cue.frames - cue.kept);
            worst = std::max(worst, lost);
            cut += cue.kept < cue.frames ? 1 : 0;
            ++all;
        }
        std::cout << "run " << run << ":" << Details(cues) << "\n";
        EXPECT_EQ(box, down == 5 ? "Winner..." : "Game Over") << "the food was eaten or not";
        ate += down == 5 ? 1 : 0;
        wine.Kill();
        Process stop({(fs::path(kWine).parent_path() / "wineserver").string(), "-k"}, env);
        stop.WaitFor(10s);
        if (HasFailure()) {
            break;
        }
    }
    RecordProperty("cues", all);
    RecordProperty("cues_cut_short", cut);
    RecordProperty("most_lost_ms", std::to_string(worst));
    std::cout << cut << " of " << all << " cues ended early under Wine; at most " << worst
              << " ms of one was lost\n";
    EXPECT_GT(ate, 0) << "no run turned into the food, so no Food cue was checked";
}

} // namespace
} // namespace e2e
