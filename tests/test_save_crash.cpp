// A save killed at any moment leaves the file holding one whole table: the old
// one or the new one, never a mix or a torn file.
#include "app/frmSnake.h"
#include "crash_tables.h"
#include "game/modSnake.h"
#include "platform/profile/profile.h"
#include "platform/profile/profile_document.h"
#include "profile_files.h"
#include "scores/frmTopTen.h"
#include "scores/shared_table.h"
#include "scores/table_writer/table_file.h"
#include "scores/table_writer/table_request.h"
#include "scores/table_writer/table_text.h"
#include "shell_command.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

std::string SavedBytes(const std::string& path, int which) {
    modSnake::ResetState();
    modSnake::IniPath = path;
    FillCrashTable(which);
    modSnake::SaveTopTen();
    return ReadBytes(path);
}

// Starts the save loop with these arguments and `fd` as its descriptor `onto`; -1
// when it cannot be started.
pid_t SpawnSaveLoop(std::vector<std::string> words, int fd, int onto) {
    words.insert(words.begin(), COILRUN_SAVE_LOOP);
    std::vector<char*> args;
    for (std::string& word : words) {
        args.push_back(word.data());
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, onto);
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, COILRUN_SAVE_LOOP, &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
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
        const pid_t child = SpawnSaveLoop({ini}, out[1], STDOUT_FILENO);
        close(out[1]);
        ASSERT_NE(child, -1);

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
    // A killed save may leave its temporary file, hidden, and nothing else; the
    // next save removes what the killed ones left.
    for (const std::string& name : OtherEntries(folder.Path(), "Coilrun.ini")) {
        if (name != "zero.ini" && name != "one.ini") {
            EXPECT_TRUE(name.starts_with(".Coilrun.ini.coilrun-save-")) << name;
        }
    }
    EXPECT_EQ(SavedBytes(ini, 0), tables[0]);
    std::vector<std::string> left = OtherEntries(folder.Path(), "Coilrun.ini");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"one.ini", "zero.ini"}));
}

// Starts the game helper with the given scores; it waits for `go` to close.
pid_t StartGames(const std::string& ini, const std::string& tag, const std::vector<int>& scores,
                 int go) {
    std::vector<std::string> words = {"--games", ini, tag};
    for (int score : scores) {
        words.push_back(std::to_string(score));
    }
    return SpawnSaveLoop(std::move(words), go, STDIN_FILENO);
}

// Two copies of the game on the table at `ini`, each finishing games in turn as
// fast as it can: every game that belongs in the final table is there, in its place.
void PlayTwoCopiesAtOnce(const std::string& ini) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<int> scores(300);
    std::iota(scores.begin(), scores.end(), 1);
    std::shuffle(scores.begin(), scores.end(), random);
    const std::vector<int> first(scores.begin(), scores.begin() + 150);
    const std::vector<int> second(scores.begin() + 150, scores.end());

    int go[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    const pid_t a = StartGames(ini, "A", first, go[0]);
    const pid_t b = StartGames(ini, "B", second, go[0]);
    close(go[0]);
    close(go[1]); // both start together
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    for (pid_t child : {a, b}) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }

    std::vector<std::pair<int, std::string>> games;
    for (std::size_t i = 0; i < first.size(); ++i) {
        games.emplace_back(first[i], "A" + std::to_string(i + 1));
    }
    for (std::size_t i = 0; i < second.size(); ++i) {
        games.emplace_back(second[i], "B" + std::to_string(i + 1));
    }
    std::sort(games.rbegin(), games.rend());
    modSnake::ResetState();
    modSnake::IniPath = ini;
    modSnake::LoadTopTen();
    for (int n = 1; n <= 10; ++n) {
        EXPECT_EQ(modSnake::TopTen[n].Name, games[static_cast<std::size_t>(n - 1)].second) << n;
        EXPECT_EQ(modSnake::TopTen[n].Score, games[static_cast<std::size_t>(n - 1)].first) << n;
    }
}

TEST(SaveCrash, TwoCopiesAtOnceLoseNoEntry) {
    ScratchFolder folder;
    AnsweredDialogs dialogs;
    const std::string ini = folder.File("Coilrun.ini");
    WriteBytes(ini, ReadBytes(COILRUN_SOURCE_DIR "/scores/Coilrun.ini"));
    PlayTwoCopiesAtOnce(ini);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(OtherEntries(folder.Path(), "Coilrun.ini"), std::vector<std::string>{});
}

// Anyone who may read the folder may take its lock; holding it stops no save.
TEST(SaveCrash, LockHeldByAnotherDelaysTheSaveButDoesNotStopIt) {
    ScratchFolder folder;
    AnsweredDialogs dialogs;
    const std::string ini = folder.File("Coilrun.ini");
    const int held = open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    {
        const ProfileLock lock(ini);
        EXPECT_FALSE(lock.Held());
        EXPECT_EQ(SavedBytes(ini, 1), SavedBytes(folder.File("one.ini"), 1));
    }
    close(held);
    const ProfileLock lock(ini);
    EXPECT_TRUE(lock.Held());
    EXPECT_TRUE(dialogs.messages.empty());
}

// On a disk with no room left the save is refused, its box says why, and the
// table stays as it was. The disk is a small tmpfs in a mount namespace of the
// save's own, which needs root and a system that gives namespaces.
TEST(SaveCrash, OnAFullDiskTheSaveSaysSoAndKeepsTheTable) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a small disk of its own needs root";
    }
    const ShellResult probe = Shell("unshare --mount --propagation unchanged --fork -- true");
    if (probe.status != 0) {
        GTEST_SKIP() << "cannot make a mount namespace here: " << probe.output;
    }
    ScratchFolder folder;
    const std::string disk = folder / "disk";
    const std::string ini = disk + "/Coilrun.ini";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    const std::string table = SavedBytes(folder / "table.ini", 0);
    // Only the mount holding the disk's folder is made private: in a chroot the root is no
    // mount point, so unshare cannot make every mount private as it does by default.
    const std::string script =
        "parent=$(findmnt -n -o TARGET -T " + ShellQuote(disk) +
        ") && mount --make-private \"$parent\" ||\n"
        "  { echo the folder is on no mount that can be made private here, as in a chroot whose "
        "/tmp is part of its root >&2; exit 90; }\n" +
        "mount -t tmpfs -o size=64k none " + ShellQuote(disk) + " || exit 90\n" + "cp " +
        ShellQuote(folder / "table.ini") + " " + ShellQuote(ini) + "\n" + "cat /dev/zero > " +
        ShellQuote(disk + "/fill") + " 2>/dev/null\n" + ShellQuote(COILRUN_SAVE_LOOP) + " " +
        ShellQuote(ini) + "\n" + "status=$?\n" + "cp " + ShellQuote(ini) + " " +
        ShellQuote(folder / "after.ini") + "\n" + "exit $status\n";
    const ShellResult run =
        Shell("unshare --mount --propagation unchanged --fork -- sh -c " + ShellQuote(script));
    if (run.status == 90) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << run.output;
    }
    EXPECT_EQ(run.status, 3) << "the save did not fail: " << run.output;
    EXPECT_NE(run.output.find(ini + " could not be saved.\nThe disk is full."), std::string::npos)
        << run.output;
    EXPECT_EQ(ReadBytes(folder / "after.ini"), table);
}

// --- The table writer --------------------------------------------------------------

// The folder the test's table writer was built for, laid out as an install does,
// for a writer run by root: the table and its lock root's, of root's group.
class TableWriterFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the writer keeps a table only root may own";
        }
        std::filesystem::remove_all(kShared);
        std::filesystem::create_directories(kShared);
        ASSERT_EQ(chmod(kShared.c_str(), 0755), 0);
        WriteBytes(Table(), ReadBytes(COILRUN_SOURCE_DIR "/scores/Coilrun.ini"));
        ASSERT_EQ(chown(Table().c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(Table().c_str(), table_writer::kTableMode), 0);
        WriteBytes(kShared + "/Coilrun.lock", "");
        ASSERT_EQ(chown((kShared + "/Coilrun.lock").c_str(), 0, 0), 0);
        ASSERT_EQ(chmod((kShared + "/Coilrun.lock").c_str(), table_writer::kLockMode), 0);
    }
    void TearDown() override { std::filesystem::remove_all(kShared); }
    std::string Table() const { return kShared + "/Coilrun.ini"; }

    const std::string kShared = COILRUN_CRASH_TABLE_FOLDER;
};

// Starts the writer with `request` on its input; -1 when it cannot be started.
pid_t SpawnWriter(const std::string& request, int& out) {
    int in[2], pipeOut[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(pipeOut, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeOut[1], STDOUT_FILENO);
    std::string program = COILRUN_CRASH_TABLE_WRITER;
    char* argv[] = {program.data(), nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(pipeOut[1]);
    [[maybe_unused]] const ssize_t sent = write(in[1], request.data(), request.size());
    close(in[1]);
    out = pipeOut[0];
    return spawned == 0 ? child : -1;
}

// The writer killed at random moments of its save: a reader always finds the
// table as it was or with the new entry, never a mix; at most the old text's
// tail is left behind the new table until the truncation.
TEST_F(TableWriterFolder, KilledAtRandomMomentsTheTableReadsWholeOldOrNew) {
    // Kills spread over a few runs' time, so they land at every stage of one.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        int out = -1;
        const pid_t child = SpawnWriter(table_writer::FormatRequest({"W", 1}), out);
        ASSERT_GT(child, 0);
        close(out);
        ASSERT_EQ(waitpid(child, nullptr, 0), child);
    }
    const auto runTime = (std::chrono::steady_clock::now() - start) / 20;
    WriteBytes(Table(), ReadBytes(COILRUN_SOURCE_DIR "/scores/Coilrun.ini"));

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> delay(0, (2 * runTime).count());

    constexpr int kRuns = 220;
    int old = 0, added = 0, tails = 0;
    std::string before = ReadBytes(Table());
    for (int run = 0; run < kRuns; ++run) {
        // Names of changing length, so the new text is now longer, now shorter.
        const TopTenEntry entry{std::string(static_cast<std::size_t>(1 + run % 37), 'k'),
                                static_cast<std::int16_t>(run + 1)};
        IniDocument document(before);
        auto table = table_writer::ReadTable(document);
        ASSERT_EQ(table_writer::InsertEntry(table, entry), 1);
        table_writer::WriteTable(document, table);
        const std::string after = document.Bytes();

        int out = -1;
        const pid_t child = SpawnWriter(table_writer::FormatRequest(entry), out);
        ASSERT_GT(child, 0);
        // Every tenth kill comes at once, before the writer can have begun, whatever
        // the machine's load made of the runs timed above.
        if (run % 10 != 0) {
            std::this_thread::sleep_for(std::chrono::steady_clock::duration(delay(random)));
        }
        kill(child, SIGKILL);
        ASSERT_EQ(waitpid(child, nullptr, 0), child);
        close(out);

        const std::string bytes = ReadBytes(Table());
        const auto read = table_writer::ReadTable(IniDocument(bytes));
        if (bytes == before) {
            ++old;
        } else if (bytes.starts_with(after) && read == table) {
            ++(bytes == after ? added : tails);
            before = after;
        } else {
            FAIL() << "after kill " << run << " the table holds:\n" << bytes;
        }
        if (bytes != before) {
            // A kill after the write and before the truncation: the next run
            // starts from the text as it is.
            before = bytes;
        }
    }
    EXPECT_GT(old, 0) << "no kill came before the write";
    EXPECT_GT(added + tails, 0) << "no kill came after it";
    struct stat info {};
    ASSERT_EQ(stat(Table().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, table_writer::kTableMode);
    EXPECT_EQ(OtherEntries(kShared, "Coilrun.ini"), std::vector<std::string>{"Coilrun.lock"});
}

// Two copies of an installed game, the writer beside each: both keep every entry.
TEST_F(TableWriterFolder, TwoInstalledCopiesAtOnceLoseNoEntry) {
    ScratchFolder folder;
    AnsweredDialogs dialogs;
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    const std::string writer = folder.File("coilrun-table");
    std::filesystem::copy_file(COILRUN_CRASH_TABLE_WRITER, writer);
    ASSERT_EQ(chmod(writer.c_str(), 02755), 0);
    const std::string ini = folder.File("Coilrun.ini");
    std::filesystem::create_symlink(Table(), ini);
    ASSERT_EQ(modSnake::TableWriterFor(ini), writer);

    PlayTwoCopiesAtOnce(ini);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(std::filesystem::is_symlink(ini));
    EXPECT_EQ(OtherEntries(kShared, "Coilrun.ini"), std::vector<std::string>{"Coilrun.lock"});
}

// The installed game's end of a game through its writer: a newer table with no
// room, and a table the writer refuses, each as the player sees it.
TEST_F(TableWriterFolder, InstalledGameShowsWhatTheWriterDid) {
    ScratchFolder folder;
    AnsweredDialogs dialogs;
    dialogs.answer = [](const std::string&) { return std::string("Late"); };
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    std::filesystem::copy_file(COILRUN_CRASH_TABLE_WRITER, folder.File("coilrun-table"));
    ASSERT_EQ(chmod(folder.File("coilrun-table").c_str(), 02755), 0);
    const std::string ini = folder.File("Coilrun.ini");
    std::filesystem::create_symlink(Table(), ini);
    frmTopTen topTen;
    frmSnake snake{topTen};
    modSnake::ResetState();
    modSnake::IniPath = ini;
    modSnake::LoadTopTen();

    // Another player filled the table meanwhile.
    std::string full = "[Top Ten]\n";
    for (int n = 1; n <= 10; ++n) {
        full += "Name" + std::to_string(n) + "=P" + std::to_string(n) + "\nScore" +
                std::to_string(n) + "=" + std::to_string(200 - n) + "\n";
    }
    WriteBytes(Table(), full);
    modSnake::Score = 100;
    snake.CheckTopTen();
    EXPECT_EQ(dialogs.prompts.size(), 1u);
    EXPECT_FALSE(modSnake::MadeTopTen) << "no room: the game ends as one that did not qualify";
    EXPECT_EQ(modSnake::TopTen[1], (TopTenEntry{"P1", 199}));
    EXPECT_EQ(topTen.lblPlayerName[10].Caption(), "P10");
    EXPECT_EQ(ReadBytes(Table()), full);
    EXPECT_TRUE(dialogs.messages.empty());

    // A table the writer will not touch: the player is told why, and this run
    // keeps the entry.
    ASSERT_EQ(chmod(Table().c_str(), 0644), 0);
    modSnake::Score = 300;
    snake.CheckTopTen();
    EXPECT_TRUE(modSnake::MadeTopTen);
    EXPECT_EQ(modSnake::TopTen[1], (TopTenEntry{"Late", 300}));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0], (ShownBox{ini + " could not be saved.\nThe table writer says: " +
                                                 Table() + " has mode 0644, not 0664.",
                                             "File Not Saved", toolkit::MB_ICONERROR}));
    EXPECT_EQ(ReadBytes(Table()), full);
    topTen.Form.Close();
    modSnake::ResetState();
}

} // namespace
