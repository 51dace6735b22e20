// The built game started by a player allowed only a few threads (RLIMIT_NPROC, counted
// over all the player's processes): every thread of the sound that cannot be had leaves
// its cue silent, and the game starts, plays a game to its end and quits with status 0.
#include "tests/e2e/game_steps.h"
#include "tests/e2e/x_session.h"
#include "tests/wakeups.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

namespace e2e {
namespace {

namespace fs = std::filesystem;

struct Limit {
    const char* name;
    int threads;
    Env sound;
    // A user with no process of its own on this machine, so the limit counts this game
    // alone; one for each case, which may run beside another.
    unsigned player;
};

void PrintTo(const Limit& c, std::ostream* os) {
    *os << c.name;
}

int Tasks(pid_t pid) {
    DIR* dir = opendir(TasksOf(pid).c_str());
    if (dir == nullptr) {
        return 0;
    }
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
    return count;
}

class ThreadLimit : public ::testing::TestWithParam<Limit> {};

TEST_P(ThreadLimit, TheGameStartsPlaysAndQuitsWithSoundShortOfThreads) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "running the game as a player of its own needs root";
    }
    const Limit& c = GetParam();
    XSession x;
    GameCopy game;
    game.UseBuiltSounds();
    // The player reads the copy; the log stays the test's.
    fs::permissions(game.Folder(), fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    fs::permissions(game.Executable(),
                    fs::perms::group_exec | fs::perms::others_exec | fs::perms::group_read |
                        fs::perms::others_read,
                    fs::perm_options::add);
    const fs::path home = game.Folder() / "home";
    const fs::path runtime = game.Folder() / "player-runtime";
    for (const fs::path& folder : {home, runtime}) {
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all);
        ASSERT_EQ(chown(folder.c_str(), c.player, c.player), 0);
    }
    Env env = c.sound;
    env["HOME"] = home.string();
    env["XDG_RUNTIME_DIR"] = runtime.string();
    game.SetEnvironment(env);
    const fs::path launcher = game.Folder().parent_path() / "limited";
    {
        const std::string id = std::to_string(c.player);
        const std::string limit = std::to_string(c.threads);
        std::ofstream script(launcher);
        script << "#!/bin/sh\nexec setpriv --reuid=" << id << " --regid=" << id
               << " --clear-groups prlimit --nproc=" << limit << ":" << limit << " '"
               << game.Executable().string() << "'\n";
    }
    fs::permissions(launcher, fs::perms::owner_all);

    Process coilrun = game.Start(x, {}, launcher);
    const WindowId main = StartUp(x, coilrun, game.Log());
    int most = Tasks(coilrun.Pid());
    // Left alone, a new game runs into the right-hand wall: the Start cue, twenty Move
    // cues and the GameOver cue, each wanting the device and its threads.
    x.Keys(main, {"F2"});
    const bool ended = PollUntil(
        [&] {
            most = std::max(most, Tasks(coilrun.Pid()));
            return !x.VisibleWindows("Game Over").empty() || !coilrun.Running();
        },
        20s, 20ms);
    ASSERT_TRUE(ended && coilrun.Running()) << "the game did not reach its end; its output:\n"
                                            << ReadFile(game.Log());
    EXPECT_EQ(most, c.threads) << "the limit was never reached, so it tested nothing";
    x.Keys(x.WaitForWindow("Game Over", 5s), {"Return"});
    x.WaitUntilGone("Game Over", 5s);
    ASSERT_EQ(QuitWithCtrlQ(x, main, coilrun, 10s, game.Log()), "");
}

// Qt takes two threads: with three the sound gets one at most, with four at most two,
// of the three it would start with a device (its own, SDL's audio and its driver's).
const Env Dummy = {{"SDL_AUDIODRIVER", "dummy"}};
// The old fault: the attempts to find a server again each wanted a thread.
const Env NoServer = {{"SDL_AUDIODRIVER", "pulseaudio"},
                      {"PULSE_SERVER", "unix:/nonexistent/coilrun/native"}};

INSTANTIATE_TEST_SUITE_P(Limits, ThreadLimit,
                         ::testing::Values(Limit{"three_threads_device", 3, Dummy, 64122},
                                           Limit{"four_threads_device", 4, Dummy, 64123},
                                           Limit{"three_threads_no_server", 3, NoServer, 64125}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
