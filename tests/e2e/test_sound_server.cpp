// The built game heard through a real sound server that the test starts on a null sink,
// PulseAudio or PipeWire with its PulseAudio front end: every cue of a game arrives whole
// and in order, the game starts silent and quiet with no server, keeps its pace when the
// server is killed, is heard again from the first cue after the server is back, between
// games or in the middle of one, and holds no stream open while nothing sounds.
#include "tests/e2e/board_view.h"
#include "tests/e2e/game_steps.h"
#include "tests/e2e/heard.h"
#include "tests/e2e/pipewire_server.h"
#include "tests/e2e/pulse_server.h"
#include "tests/e2e/thread_dump.h"
#include "tests/e2e/x_session.h"
#include "tests/wakeups.h"
#include "tests/wav_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const char* const kTitle = "Coilrun by Quonbry";

std::vector<SoundPrint> Prints(const fs::path& sounds) {
    std::vector<SoundPrint> prints;
    for (const char* name : {"Start", "Move", "Food", "GameOver"}) {
        prints.push_back(ReadPrint(name, sounds / (std::string(name) + ".wav")));
    }
    return prints;
}

double Seconds(const SoundPrint& print) {
    return static_cast<double>(print.samples.size()) / kSinkRate;
}

int RunsWanted() {
    const char* runs = std::getenv("COILRUN_SOUND_RUNS");
    return runs != nullptr && std::atoi(runs) > 0 ? std::atoi(runs) : 20;
}

// A 16-bit mono WAV at the sink's rate holding a soft tone.
void WriteTone(const fs::path& file, double seconds) {
    const wav::Layout layout{.rate = kSinkRate};
    wav::Write(file.string(), wav::File(layout, wav::Sine(layout, seconds, 330.0, 3000.0 / 32767)));
}

double WakeupsPerSecond(pid_t pid, Millis span) {
    const long before = Wakeups(TasksOf(pid));
    std::this_thread::sleep_for(span);
    return static_cast<double>(Wakeups(TasksOf(pid)) - before) * 1000.0 /
           static_cast<double>(span.count());
}

// The game's main window and where its board begins.
struct Window {
    WindowId id = 0;
    int menuBar = 0;
};

Window MainWindow(const XSession& x) {
    Window w;
    w.id = x.WaitForWindow(kTitle, 15s);
    w.menuBar = x.GeometryOf(w.id).height - kClientHeight;
    return w;
}

// Either box that ends a game: the final-score message or the name prompt.
std::string WaitForEndOfGame(const XSession& x, Millis timeout) {
    const std::string title = x.WaitForAnyOf({"Game Over", "Winner..."}, timeout);
    if (title.empty()) {
        throw std::runtime_error("no end-of-game box appeared");
    }
    return title;
}

// The process that owns the window, as it says itself; -1 when it says nothing.
pid_t WindowPid(const XSession& x, const Window& w) {
    const ToolResult owner = x.Run({"xdotool", "getwindowpid", std::to_string(w.id)});
    return owner.status == 0 ? static_cast<pid_t>(std::atoi(owner.out.c_str())) : -1;
}

// Follows the head from shot to shot; calls `onHead` with each new place.
template <typename F>
void FollowHead(const XSession& x, const Window& w, Millis timeout, F onHead) {
    std::optional<Cell> last;
    try {
        x.ShotWhen(
            w.id,
            [&](const Image& shot) {
                const auto head = BoardView(shot, w.menuBar).Head();
                if (!head || (last && *last == *head)) {
                    return false;
                }
                last = head;
                return onHead(*head);
            },
            timeout, "the head to move on");
    } catch (const std::runtime_error& e) {
        // Where it stopped tells a game that never began from one that stood still, and
        // the game's threads what it was waiting on.
        const std::string place = last ? "; the head was last at (" + std::to_string(last->x) +
                                             ", " + std::to_string(last->y) + ")"
                                       : std::string("; no head was seen");
        throw std::runtime_error(std::string(e.what()) + place + "\nthe game's threads:\n" +
                                 ThreadDump(WindowPid(x, w)));
    }
}

// What is heard of a new game begun from the Game Over box: its cues up to the fourth
// move, when it is paused.
std::vector<HeardCue> CuesOfTheNextGame(const XSession& x, const Window& w,
                                        const PulseProtocolServer& server, const GameCopy& game,
                                        const std::vector<SoundPrint>& prints) {
    Recorder recorder(server, game.Folder() / "heard.raw");
    recorder.WaitUntilRecording();
    x.KeysToFocus({"Return"});
    x.WaitUntilGone("Game Over", 5s);
    x.Keys(w.id, {"F2"});
    int moves = 0;
    FollowHead(x, w, 10s, [&](Cell) { return ++moves == 4; });
    x.Keys(w.id, {"ctrl+p"});
    std::this_thread::sleep_for(300ms);
    return Cues(recorder.Stop(), prints);
}

// The cues a game must sound: the snake goes right along the top row, down column
// `down` (none: it never turned) and into a wall; the first food lies at (5, 5).
std::vector<std::string> ExpectedCues(std::optional<int> down) {
    std::vector<std::string> cues = {"Start"};
    const int right = down ? *down - 4 : 20;
    cues.insert(cues.end(), static_cast<std::size_t>(right), "Move");
    for (int y = 1; down && y <= 24; ++y) {
        cues.push_back(*down == 5 && y == 5 ? "Food" : "Move");
    }
    cues.push_back("GameOver");
    return cues;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& n : names) {
        text += (text.empty() ? "" : " ") + n;
    }
    return text;
}

std::string Details(const std::vector<HeardCue>& cues) {
    std::ostringstream text;
    for (const HeardCue& cue : cues) {
        text << "\n  " << cue.name << " at " << 1000.0 * cue.frame / kSinkRate << " ms, "
             << 1000.0 * static_cast<double>(cue.frames) / kSinkRate << " ms long, match "
             << cue.match << ", " << cue.differing << " samples differ";
        if (cue.differing > 0) {
            text << " (from frame " << cue.firstDiffering << " to " << cue.lastDiffering << ")";
        }
    }
    return text.str();
}

// A cue that the next one cut short: heard as its file up to a point, silent from there
// to its end, and the next cue begins within the next cue's lead past that point. A cue
// that a busy server began late may be cut so, as the next cue cuts any other.
bool CutByNext(const std::vector<std::int16_t>& stereo, const HeardCue& cue, const HeardCue* next) {
    if (cue.differing == 0 || next == nullptr) {
        return false;
    }
    const long cut = cue.frame + cue.firstDiffering;
    for (long at = cut; at < cue.frame + static_cast<long>(cue.frames); ++at) {
        const auto i = static_cast<std::size_t>(at) * kSinkChannels;
        if (at < 0 || i >= stereo.size() || stereo[i] != 0) {
            return false;
        }
    }
    return next->frame - cut <= long(kSinkRate * 20 / 1000);
}

enum class Kind { PulseAudio, PipeWire };

std::string KindName(Kind kind) {
    return kind == Kind::PulseAudio ? "pulseaudio" : "pipewire";
}

void PrintTo(Kind kind, std::ostream* os) {
    *os << KindName(kind);
}

std::unique_ptr<PulseProtocolServer> MakeServer(Kind kind) {
    if (kind == Kind::PulseAudio) {
        return std::make_unique<PulseServer>();
    }
    return std::make_unique<PipeWireServer>();
}

// The game's streams on the server now, as pactl describes them.
std::string GameStreams(const PulseProtocolServer& server) {
    const ToolResult inputs = RunClient(server, {"pactl", "list", "sink-inputs"});
    if (inputs.status != 0) {
        throw std::runtime_error("pactl failed: " + inputs.err);
    }
    return inputs.out;
}

// A stream that plays: one not corked. None may while nothing sounds.
bool StreamRunning(const std::string& streams) {
    return streams.find("Corked: no") != std::string::npos;
}

// The game on a server of the test's own.
class ServerTest : public ::testing::Test {
protected:
    Env GameEnvironment() const {
        Env env = server->ClientEnvironment();
        env["SDL_AUDIODRIVER"] = "pulseaudio";
        return env;
    }

    XSession x;
    std::unique_ptr<PulseProtocolServer> server;
};

class SoundServer : public ServerTest, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override { server = MakeServer(GetParam()); }
};

// One game per run, each in a fresh process, so the cue that opens the device is
// checked every time: Down as the head reaches column 5 takes it to the food.
TEST_P(SoundServer, EveryCueOfAGameIsHeardWholeAndInOrder) {
    const int runs = RunsWanted();
    int ate = 0;
    for (int run = 1; run <= runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + " of " + std::to_string(runs));
        std::optional<int> down;
        UnlessTheServerLostIt(*server, [&] {
            GameCopy game;
            game.UseBuiltSounds();
            game.SetEnvironment(GameEnvironment());
            const auto prints = Prints(game.Folder() / "Sounds");
            Recorder recorder(*server, game.Folder() / "heard.raw");
            recorder.WaitUntilRecording();
            Process coilrun = game.Start(x);
            const Window w = MainWindow(x);
            x.Keys(w.id, {"F2"});

            down.reset();
            bool pressed = false;
            FollowHead(x, w, 30s, [&](Cell head) {
                if (!pressed && head.y == 0 && head.x >= 5) {
                    x.KeysToFocus({"Down"});
                    pressed = true;
                }
                if (head.y > 0 && !down) {
                    down = head.x;
                }
                return head.y == 24 || head.x == 24;
            });
            const std::string box = WaitForEndOfGame(x, 10s);
            // The box comes once the cue has been played; let the recorder catch up.
            std::this_thread::sleep_for(300ms);
            const auto heard = recorder.Stop();
            const auto cues = Cues(heard, prints);
            const auto expected = ExpectedCues(down);
            EXPECT_EQ(Names(cues), Joined(expected)) << Details(cues);
            for (std::size_t i = 0; i < cues.size(); ++i) {
                const HeardCue* next = i + 1 < cues.size() ? &cues[i + 1] : nullptr;
                EXPECT_TRUE(cues[i].differing == 0 || CutByNext(heard, cues[i], next))
                    << "not heard whole:" << Details({cues[i]});
            }
            EXPECT_EQ(box, down == 5 ? "Winner..." : "Game Over") << "the food was eaten or not";
            coilrun.Kill();
        });
        ate += down == 5 ? 1 : 0;
        if (HasFailure()) {
            std::cout << "The end of the server's log:\n" << LogTail(*server) << "\n";
            break;
        }
    }
    EXPECT_GT(ate, 0) << "no run turned into the food, so no Food cue was checked";
}

struct Absence {
    const char* name;
    Env environment;
};

void PrintTo(const Absence& c, std::ostream* os) {
    *os << c.name;
}

class NoServer : public ::testing::TestWithParam<Absence> {};

// Three-second Start and GameOver sounds: a game that waited for either would show it.
TEST_P(NoServer, TheGameStartsAndPlaysSilentlyAndQuietly) {
    XSession x;
    GameCopy game;
    game.UseBuiltSounds();
    WriteTone(game.Folder() / "Sounds" / "Start.wav", 3.0);
    WriteTone(game.Folder() / "Sounds" / "GameOver.wav", 3.0);
    const TempDir nowhere("coilrun-e2e-no-server");
    Env env = GetParam().environment;
    env["HOME"] = nowhere.Path().string();
    env["PULSE_RUNTIME_PATH"] = (nowhere.Path() / "pulse").string();
    game.SetEnvironment(env);
    Process coilrun = game.Start(x);
    const Window w = MainWindow(x);

    const auto f2 = Clock::now();
    x.Keys(w.id, {"F2"});
    x.ShotWhen(
        w.id, [&](const Image& s) { return BoardView(s, w.menuBar).Head().has_value(); }, 10s,
        "the first frame");
    const double firstFrame = std::chrono::duration<double>(Clock::now() - f2).count();
    EXPECT_LT(firstFrame, 1.5) << "New Game waited for a Start cue nobody can hear";
    // Twenty ticks to the wall at 150 ms, and no three seconds for the GameOver cue.
    EXPECT_EQ(WaitForEndOfGame(x, 15s), "Game Over");
    const double ended = std::chrono::duration<double>(Clock::now() - f2).count();
    EXPECT_LT(ended, 3.15 + 2.0) << "the end of the game waited for a GameOver cue";

    x.KeysToFocus({"Return"});
    x.WaitUntilGone("Game Over", 5s);
    ASSERT_EQ(QuitWithCtrlQ(x, w.id, coilrun, 10s, game.Log()), "");
    EXPECT_EQ(ReadFile(game.Log()), "") << "printed on the terminal";
}

INSTANTIATE_TEST_SUITE_P(
    Setups, NoServer,
    ::testing::Values(Absence{"pulseaudio_asked_for",
                              {{"SDL_AUDIODRIVER", "pulseaudio"},
                               {"PULSE_SERVER", "unix:/nonexistent/coilrun/native"}}},
                      Absence{"nothing_asked_for",
                              {{"SDL_AUDIODRIVER", ""}, {"PULSE_SERVER", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

enum class KillDuring { Move, GameOver };

struct Loss {
    Kind kind;
    KillDuring moment;
};

void PrintTo(const Loss& c, std::ostream* os) {
    *os << KindName(c.kind);
}

class ServerGoesAway : public ServerTest, public ::testing::WithParamInterface<Loss> {
protected:
    void SetUp() override { server = MakeServer(GetParam().kind); }
};

// Killed mid-game, the server takes the device with it: the game goes on at its
// tick, the GameOver cue holds it no longer than its length, and once a server is
// back the next game is heard from its Start cue on.
TEST_P(ServerGoesAway, TheGameKeepsItsPaceAndIsHeardAgainOnceTheServerIsBack) {
    UnlessTheServerLostIt(*server, [&] {
        GameCopy game;
        game.UseBuiltSounds();
        const auto prints = Prints(game.Folder() / "Sounds");
        const double gameOverSeconds = Seconds(prints[3]);
        game.SetEnvironment(GameEnvironment());
        Process coilrun = game.Start(x);
        const Window w = MainWindow(x);
        x.Keys(w.id, {"F2"});

        const KillDuring moment = GetParam().moment;
        Clock::time_point killedAt, lastFrameAt;
        FollowHead(x, w, 30s, [&](Cell head) {
            if (moment == KillDuring::Move && head.x == 8 && server->Running()) {
                server->Kill();
                killedAt = Clock::now();
            }
            lastFrameAt = Clock::now();
            return head.x == 24;
        });
        if (moment == KillDuring::GameOver) {
            // The wall is one tick on; the GameOver cue then sounds for over a second.
            std::this_thread::sleep_for(400ms);
            server->Kill();
            killedAt = Clock::now();
        } else {
            // Sixteen ticks of 150 ms from column 8 to 24.
            const double took = std::chrono::duration<double>(lastFrameAt - killedAt).count();
            EXPECT_LT(took, 16 * 0.15 + 1.0) << "the game slowed down once the server was gone";
            EXPECT_GT(took, 16 * 0.15 - 0.5) << "the game sped up once the server was gone";
            std::printf("sixteen ticks after the kill took %.3f s\n", took);
        }
        EXPECT_TRUE(server->Pid() > 0 && !server->Running());
        const std::string box = WaitForEndOfGame(x, 15s);
        const double boxAfter = std::chrono::duration<double>(Clock::now() - lastFrameAt).count();
        // One tick to the wall, the GameOver cue at most, and the box's own showing.
        EXPECT_LT(boxAfter, 0.15 + gameOverSeconds + 1.0) << "the GameOver cue held the game";
        std::printf("the box came %.3f s after the last frame (GameOver lasts %.3f s)\n", boxAfter,
                    gameOverSeconds);
        EXPECT_EQ(box, "Game Over");
        ASSERT_TRUE(coilrun.Running()) << "the game ended when the server went away";

        // A server again, and a new game at once: its first cue finds the server.
        server->Start();
        const auto cues = CuesOfTheNextGame(x, w, *server, game, prints);
        ASSERT_GE(cues.size(), 2u) << Details(cues);
        EXPECT_EQ(cues[0].name, "Start") << Details(cues);
        EXPECT_EQ(cues[1].name, "Move") << Details(cues);
        EXPECT_TRUE(coilrun.Running());
    });
}

INSTANTIATE_TEST_SUITE_P(Moments, ServerGoesAway,
                         ::testing::Values(Loss{Kind::PulseAudio, KillDuring::Move},
                                           Loss{Kind::PulseAudio, KillDuring::GameOver},
                                           Loss{Kind::PipeWire, KillDuring::Move},
                                           Loss{Kind::PipeWire, KillDuring::GameOver}),
                         [](const auto& info) {
                             return KindName(info.param.kind) +
                                    (info.param.moment == KillDuring::Move ? "_during_move"
                                                                           : "_during_game_over");
                         });

enum class Killed { FrontEnd, Everything };

struct Restart {
    Kind kind;
    Killed killed;
};

void PrintTo(const Restart& c, std::ostream* os) {
    *os << KindName(c.kind);
}

class SoundServerRestarts : public ServerTest, public ::testing::WithParamInterface<Restart> {
protected:
    void SetUp() override { server = MakeServer(GetParam().kind); }

    // Kills the server as the case says and starts it again after `down`.
    void Restart(Millis down) {
        if (GetParam().killed == Killed::Everything) {
            static_cast<PipeWireServer&>(*server).KillAll();
        } else {
            server->Kill();
        }
        PollUntil([&] { return !server->Running(); }, 5s);
        std::this_thread::sleep_for(down);
        server->Start();
    }
};

// Started again between games, with the game's device still open from the last cue or
// already closed for quiet, the server hears the next game from its Start cue on.
TEST_P(SoundServerRestarts, BetweenGamesTheNextGameIsHeardFromItsStart) {
    UnlessTheServerLostIt(*server, [&] {
        GameCopy game;
        game.UseBuiltSounds();
        const auto prints = Prints(game.Folder() / "Sounds");
        game.SetEnvironment(GameEnvironment());
        Process coilrun = game.Start(x);
        const Window w = MainWindow(x);
        for (const auto quiet : {0ms, 2500ms}) {
            SCOPED_TRACE("restarted " + std::to_string(quiet.count()) + " ms after the game ended");
            x.Keys(w.id, {"F2"});
            EXPECT_EQ(WaitForEndOfGame(x, 15s), "Game Over");
            std::this_thread::sleep_for(quiet);
            Restart(0ms);
            const auto cues = CuesOfTheNextGame(x, w, *server, game, prints);
            ASSERT_GE(cues.size(), 2u) << Details(cues);
            EXPECT_EQ(cues[0].name, "Start") << Details(cues);
            EXPECT_EQ(cues[0].differing, 0u) << Details(cues);
            EXPECT_EQ(cues[1].name, "Move") << Details(cues);
            EXPECT_EQ(cues[1].differing, 0u) << Details(cues);
            // Let the game run on into the wall.
            x.Keys(w.id, {"ctrl+p"});
        }
        EXPECT_EQ(WaitForEndOfGame(x, 15s), "Game Over");
        EXPECT_TRUE(coilrun.Running());
    });
}

// Started again in the middle of a game, after some cues found no server, the server
// hears the rest of it: a Move cue or two may go while the device is opened again, then
// every cue, the GameOver cue whole.
TEST_P(SoundServerRestarts, DuringAGameTheRestOfItIsHeard) {
    UnlessTheServerLostIt(*server, [&] {
        GameCopy game;
        game.UseBuiltSounds();
        const auto prints = Prints(game.Folder() / "Sounds");
        game.SetEnvironment(GameEnvironment());
        Process coilrun = game.Start(x);
        const Window w = MainWindow(x);
        x.Keys(w.id, {"F2"});
        std::optional<Recorder> recorder;
        int movesAfter = 0;
        FollowHead(x, w, 30s, [&](Cell head) {
            if (head.x == 6 && !recorder) {
                // Long enough for a few cues to find no server.
                Restart(800ms);
                recorder.emplace(*server, game.Folder() / "heard.raw");
                recorder->WaitUntilRecording();
            } else if (recorder) {
                ++movesAfter;
            }
            return head.x == 24;
        });
        EXPECT_EQ(WaitForEndOfGame(x, 15s), "Game Over");
        std::this_thread::sleep_for(300ms);
        const auto cues = Cues(recorder->Stop(), prints);
        ASSERT_FALSE(cues.empty()) << Details(cues);
        EXPECT_EQ(cues.back().name, "GameOver") << Details(cues);
        EXPECT_EQ(cues.back().differing, 0u) << Details(cues);
        std::size_t moves = 0;
        for (std::size_t i = 0; i + 1 < cues.size(); ++i) {
            // The recording may begin in the middle of a cue.
            if (i > 0 || cues[i].name == "Move") {
                EXPECT_EQ(cues[i].name, "Move") << Details(cues);
                EXPECT_EQ(cues[i].differing, 0u) << Details(cues);
            }
            moves += cues[i].name == "Move" ? 1 : 0;
        }
        EXPECT_GE(moves + 2, static_cast<std::size_t>(movesAfter))
            << movesAfter << " moves after the recording began:" << Details(cues);
        EXPECT_TRUE(coilrun.Running());
    });
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundServerRestarts,
                         ::testing::Values(Restart{Kind::PulseAudio, Killed::FrontEnd},
                                           Restart{Kind::PipeWire, Killed::FrontEnd},
                                           Restart{Kind::PipeWire, Killed::Everything}),
                         [](const auto& info) {
                             return KindName(info.param.kind) +
                                    (info.param.killed == Killed::FrontEnd ? "" : "_everything");
                         });

// Nothing sounding: the window idle before and after a game, a paused game and the
// Game Over box all leave the process asleep, and the game's stream is corked (or
// closed) a moment after the last cue. Wake-ups are counted once it is.
TEST_P(SoundServer, SilenceLeavesTheGameAsleep) {
    GameCopy game;
    game.UseBuiltSounds();
    game.SetEnvironment(GameEnvironment());
    Process coilrun = game.Start(x);
    const Window w = MainWindow(x);
    const auto span = 4s;
    const double limit = 5.0;
    const auto quiet = [&](const char* state) {
        EXPECT_TRUE(PollUntil([&] { return !StreamRunning(GameStreams(*server)); }, 5s, 100ms))
            << "a stream left running " << state << ": " << GameStreams(*server);
        EXPECT_LT(WakeupsPerSecond(coilrun.Pid(), span), limit) << state;
    };
    std::this_thread::sleep_for(500ms);
    quiet("idle before any game");

    x.Keys(w.id, {"F2"});
    FollowHead(x, w, 10s, [&](Cell head) { return head.x >= 8; });
    EXPECT_TRUE(StreamRunning(GameStreams(*server))) << "a game that sounds has its stream";
    x.KeysToFocus({"ctrl+p"});
    x.ShotWhen(
        w.id, [&](const Image& s) { return BoardView(s, w.menuBar).AllBlack(); }, 5s,
        "the paused board");
    quiet("while paused");

    x.KeysToFocus({"ctrl+p"});
    EXPECT_EQ(WaitForEndOfGame(x, 15s), "Game Over");
    quiet("with the Game Over box open");

    x.KeysToFocus({"Return"});
    x.WaitUntilGone("Game Over", 5s);
    quiet("idle after a game");
    EXPECT_TRUE(coilrun.Running());
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundServer, ::testing::Values(Kind::PulseAudio, Kind::PipeWire),
                         [](const auto& info) { return KindName(info.param); });

} // namespace
} // namespace e2e
