// A save killed at any moment leaves the file holding one whole table: the old
// one or the new one, never a mix or a torn file.
#include "crash_tables.h"
#include "game/modSnake.h"
#include "profile_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <random>
#include <string>
#include <thread>

extern char** environ;

namespace {

std::string SavedBytes(const std::string& path, int which) {
    modSnake::ResetState();
    modSnake::IniPath = path;
    FillCrashTable(which);
    modSnake::SaveTopTen();
    return ReadBytes(path);
}

TEST(SaveCrash, KilledAtRandomMomentsTheFileAlwaysHoldsAWholeTable) {
    ScratchFolder folder;
    AnsweredDialogs dialogs;
    const std::array<std::string, 2> tables = {SavedBytes(folder.File("zero.ini"), 0),
                                               SavedBytes(folder.File("one.ini"), 1)};
    ASSERT_NE(tables[0], tables[1]);
    ASSERT_TRUE(dialogs.messages.empty());

    // Kills spread over a few saves' time, so they land at every stage of one.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        SavedBytes(folder.File("zero.ini"), i % 2);
    }
    const auto saveTime = (std::chrono::steady_clock::now() - start) / 20;
    const auto longest =
        std::max<std::chrono::steady_clock::duration>(3 * saveTime, std::chrono::microseconds(300));

    const std::string ini = folder.File("Coilrun.ini");
    WriteBytes(ini, tables[0]);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> delay(0, longest.count());

    constexpr int kRuns = 220;
    std::array<int, 2> seen{};
    long saves = 0;
    for (int run = 0; run < kRuns; ++run) {
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const char* args[] = {COILRUN_SAVE_LOOP, ini.c_str(), nullptr};
        pid_t child = 0;
        const int spawned = posix_spawn(&child, COILRUN_SAVE_LOOP, &actions, nullptr,
                                        const_cast<char* const*>(args), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        ASSERT_EQ(spawned, 0);

        // From the end of its first save on, the child is always somewhere in a save.
        pollfd ready{out[0], POLLIN, 0};
        const bool saving = poll(&ready, 1, 10000) == 1;
        if (saving) {
            std::this_thread::sleep_for(std::chrono::steady_clock::duration(delay(random)));
        }
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        char chunk[4096];
        for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) > 0;) {
            saves += got;
        }
        close(out[0]);
        ASSERT_TRUE(saving) << "the save loop never finished a save";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the save loop ended by itself, status " << status;

        const std::string bytes = ReadBytes(ini);
        if (bytes == tables[0]) {
            ++seen[0];
        } else if (bytes == tables[1]) {
            ++seen[1];
        } else {
            FAIL() << "after kill " << run << " the file holds:\n" << bytes;
        }
    }
    // Both tables were seen, and the kills found the child saving, not starting.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(saves, kRuns);
    // A killed save may leave its temporary file, hidden, and nothing else.
    for (const std::string& name : OtherEntries(folder.Path(), "Coilrun.ini")) {
        if (name != "zero.ini" && name != "one.ini") {
            EXPECT_TRUE(name.starts_with(".Coilrun.ini.")) << name;
        }
    }
}

} // namespace
