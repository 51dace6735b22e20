// The table writer's parts on real files: its request and answer, the table it reads as the game
// does, the insertion, and what it refuses to touch.
#include "game/modSnake.h"
#include "platform/profile/profile_document.h"
#include "profile_files.h"
#include "scores/table_writer/table_file.h"
#include "scores/table_writer/table_request.h"
#include "scores/table_writer/table_text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace table_writer;

// Drives the table writer at three levels. The text functions run on strings: requests and answers
// are formatted and parsed, and a table read from ini bytes is compared with what the game loads
// from the same bytes. AddEntry then runs on a scratch folder whose owner, group and modes match
// the SharedPlace handed to it, so a case can change one thing and expect a refusal. Last, the
// built program is started through the shell and judged by its exit status and its error text.
// Refusals are matched by a fragment of their wording, so rewording one in the writer means
// changing it here too.
std::string Request(const std::string& score, const std::string& name) {
    return "coilrun-table 1\nscore " + score + "\nname " + name + "\n";
}

// --- The request ------------------------------------------------------------------

TEST(TableRequest, WellFormedRequestsGiveTheirEntry) {
    // The limit on a name counts characters, not bytes: 254 characters of four bytes make 1016
    // bytes and must still be accepted.
    const std::string longest = [] {
        std::string name;
        for (std::size_t n = 0; n < kLongestName; ++n) {
            name += "\xF0\x9F\x92\xA5"; // one character of four bytes
        }
        return name;
    }();
    const struct {
        const char* label;
        std::string bytes;
        TopTenEntry entry;
    } cases[] = {
        {"plain", Request("150", "Ada"), {"Ada", 150}},
        {"cancelled prompt", Request("5", ""), {"", 5}},
        {"blanks and an equals sign kept", Request("0", " a = b "), {" a = b ", 0}},
        {"lowest", Request("-32768", "L"), {"L", -32768}},
        {"highest", Request("32767", "H"), {"H", 32767}},
        {"254 characters of four bytes", Request("7", longest), {longest, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ParsedRequest parsed = ParseRequest(c.bytes);
        ASSERT_TRUE(parsed.entry) << parsed.refusal;
        EXPECT_EQ(*parsed.entry, c.entry);
        // Formatting and parsing must agree, or the game would send requests that the writer
        // refuses or reads as another entry.
        EXPECT_EQ(ParseRequest(FormatRequest(c.entry)).entry, c.entry) << "round trip";
    }
}

// The reason is checked as well as the refusal, which also fixes the order of the checks: the
// oversized request has a name far past 254 characters, yet it must be refused for its total size.
TEST(TableRequest, AnythingMalformedOrOversizedIsRefusedWithItsReason) {
    const struct {
        const char* label;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"oversized", Request("5", std::string(kMaxRequestBytes, 'x')), "longer than 4096 bytes"},
        {"empty", "", "does not start with"},
        {"another version", "coilrun-table 2\nscore 5\nname A\n", "does not start with"},
        {"no score", "coilrun-table 1\nname A\n", "no score line"},
        {"score with a plus", Request("+5", "A"), "not a whole number"},
        {"score with a leading zero", Request("05", "A"), "not a whole number"},
        {"score with a blank", Request(" 5", "A"), "not a whole number"},
        {"score with a fraction", Request("5.5", "A"), "not a whole number"},
        {"score past 16 bits", Request("32768", "A"), "not a whole number"},
        {"score below 16 bits", Request("-32769", "A"), "not a whole number"},
        {"no name", "coilrun-table 1\nscore 5\n", "no name line"},
        {"name line unended", "coilrun-table 1\nscore 5\nname A", "no name line"},
        {"a second entry", Request("5", "A") + "score 6\n", "goes on after"},
        {"carriage return", Request("5", "A\rB"), "control character"},
        {"NUL", Request("5", std::string("A\0B", 3)), "control character"},
        {"not UTF-8", Request("5", "caf\xE9"), "not UTF-8"},
        {"255 characters", Request("5", std::string(kLongestName + 1, 'n')), "longer than 254"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ParsedRequest parsed = ParseRequest(c.bytes);
        EXPECT_FALSE(parsed.entry);
        EXPECT_NE(parsed.refusal.find(c.reason), std::string::npos) << parsed.refusal;
    }
}

// Formatting cleans a name instead of refusing it. A line feed or carriage return becomes a blank,
// which keeps the request at three lines, and a NUL ends the name, so the eight bytes around it
// shrink to "cut".
TEST(TableRequest, NamesAreSentAsTheProfileFileWouldStoreThem) {
    EXPECT_EQ(FormatRequest({"two\nlines\r", 5}), Request("5", "two lines "));
    // The length is given because a string built from the bare literal would already stop at the
    // NUL.
    EXPECT_EQ(FormatRequest({std::string("cut\0here", 8), -3}), Request("-3", "cut"));
}

TEST(TableRequest, AnswersAreReadStrictly) {
    // Places run from 1 to 10, and 0 means the entry found no room. Zero has a wording of its own,
    // since "placed 0" is among the refused answers below.
    for (int placed = 0; placed <= 10; ++placed) {
        EXPECT_EQ(ParseAnswer(FormatAnswer(placed)), placed);
    }
    // An answer must match to the last byte: a missing line end, a leading zero or a second line
    // makes it no answer at all.
    for (const char* bad : {"", "placed 0\n", "placed 11\n", "placed 1", "placed 01\n", "no room",
                            "placed 1\nplaced 2\n"}) {
        EXPECT_FALSE(ParseAnswer(bad)) << bad;
    }
}

// --- The table in the file --------------------------------------------------------

TEST(TableText, ReadsEveryFileAsTheGameDoes) {
    ScratchFolder folder;
    AnsweredDialogs dialogs;
    // The bytes mix what two readers could treat differently: a section name in other case, quotes
    // around blanks, a number followed by letters, bytes that are not UTF-8, an overlong name, a
    // score past 16 bits and a second section of the same name. The test does not say what each
    // one gives, just that both readers give the same.
    const std::string hostile =
        "; comment\r\n[top ten]\r\nname1=\"  quoted  \"\r\nScore1=12.5x\r\nName2=caf\xE9\r\n"
        "Score2= 1 5\r\nName3=" +
        std::string(300, 'n') +
        "\r\nScore3=40000\r\n[Top Ten]\r\nName4=later\r\n"
        "Score4=-20\r\nName5=a\xC3\r\n";
    for (const std::string& bytes :
         {hostile, ReadBytes(COILRUN_SOURCE_DIR "/scores/Coilrun.ini"), std::string()}) {
        const std::string ini = folder.File("Coilrun.ini");
        WriteBytes(ini, bytes);
        // The game's table is global, so it is cleared before each file; entries from the file
        // before could otherwise hide a difference.
        modSnake::ResetState();
        modSnake::IniPath = ini;
        modSnake::LoadTopTen();
        const Table read = ReadTable(IniDocument(bytes));
        for (int n = 1; n <= 10; ++n) {
            EXPECT_EQ(read[n], modSnake::TopTen[n]) << n;
        }
    }
    modSnake::ResetState();
}

TEST(TableText, InsertionFollowsTheGamesRule) {
    // The worked example: 45 goes behind A 50; B and C pass each other; G drops out.
    Table table{};
    const std::vector<TopTenEntry> before = {{"A", 50}, {"B", 40}, {"C", 40}, {"D", 30}, {"E", 20},
                                             {"F", 10}, {"G", 0},  {"H", 0},  {"I", 0},  {"J", 0}};
    // Both tables count their places from 1, so the copy starts one past the beginning.
    std::copy(before.begin(), before.end(), table.begin() + 1);
    EXPECT_EQ(InsertEntry(table, {"N", 45}), 2);
    // The order follows from carrying one entry down the table and swapping it wherever it is
    // strictly greater. N 45 takes place 2 and B 40 is carried on. B does not beat C 40, so C
    // stays at 3, and B takes place 4 from D 30. D, E and F move down one each, and F 10 pushes
    // out G 0, which beats none of the zeros behind it.
    const std::vector<TopTenEntry> after = {{"A", 50}, {"N", 45}, {"C", 40}, {"B", 40}, {"D", 30},
                                            {"E", 20}, {"F", 10}, {"H", 0},  {"I", 0},  {"J", 0}};
    EXPECT_TRUE(std::equal(after.begin(), after.end(), table.begin() + 1));
    const Table full = table;
    EXPECT_EQ(InsertEntry(table, {"Z", 0}), 0) << "equal to position 10 does not enter";
    EXPECT_EQ(table, full);
}

// --- The shared file --------------------------------------------------------------

// A shared folder as the package lays it out, owned by the test's own user and group.
class SharedFolder : public ::testing::Test {
protected:
    // Also called by hand between the refusal cases, so the shared folder must be gone beforehand:
    // mkdir fails on one that exists.
    void SetUp() override {
        place.folder = scratch / "shared";
        // The expected owner and group are those of the test run itself, so the ownership checks
        // can pass without root.
        place.owner = ::geteuid();
        place.group = ::getegid();
        ASSERT_EQ(::mkdir(place.folder.c_str(), 0755), 0);
        WriteBytes(TablePath(), ReadBytes(COILRUN_SOURCE_DIR "/scores/Coilrun.ini"));
        // The mode is set after the file is made, because chmod gives exactly these bits while a
        // mode given at creation is cut by the umask.
        ASSERT_EQ(::chmod(TablePath().c_str(), kTableMode), 0);
        WriteBytes(LockPath(), "");
        ASSERT_EQ(::chmod(LockPath().c_str(), kLockMode), 0);
    }
    std::string TablePath() const { return place.folder + "/Coilrun.ini"; }
    std::string LockPath() const { return place.folder + "/Coilrun.lock"; }

    ScratchFolder scratch;
    SharedPlace place;
};

TEST_F(SharedFolder, AnEntryLandsInPlaceAndTheFileStaysTheSameFile) {
    WriteBytes(TablePath(), "; kept\n[Other]\nKey=1\n[Top Ten]\nName1=Old\nScore1=30\n");
    struct stat before {};
    ASSERT_EQ(::stat(TablePath().c_str(), &before), 0);

    const Outcome outcome = AddEntry(place, {"Ada", 40});
    ASSERT_TRUE(outcome.done) << outcome.refusal;
    EXPECT_EQ(outcome.placed, 1);
    const std::string bytes = ReadBytes(TablePath());
    // 40 beats 30, so Ada takes over the first pair of keys, and Old goes into a second pair added
    // behind it. The comment and the other section keep their bytes.
    EXPECT_TRUE(bytes.starts_with("; kept\n[Other]\nKey=1\n[Top Ten]\nName1=Ada\nScore1=40\n"
                                  "Name2=Old\nScore2=30\n"))
        << bytes;
    const Table read = ReadTable(IniDocument(bytes));
    EXPECT_EQ(read[3], (TopTenEntry{"", 0}));
    struct stat after {};
    ASSERT_EQ(::stat(TablePath().c_str(), &after), 0);
    // An equal inode number shows that the bytes were written into the existing file. A new file
    // renamed over it would have another number, and an owner and mode of its own.
    EXPECT_EQ(after.st_ino, before.st_ino) << "written in place, never replaced";
    // The mask drops the file type and keeps the permission bits together with setuid, setgid and
    // sticky.
    EXPECT_EQ(after.st_mode & 07777, kTableMode);
    // The lock file is the one neighbour allowed; a temporary file left behind would show up here.
    EXPECT_EQ(OtherEntries(place.folder, "Coilrun.ini"), std::vector<std::string>{"Coilrun.lock"});
}

TEST_F(SharedFolder, AFullTableIsLeftAsItIsWhenTheEntryFindsNoRoom) {
    std::string full = "[Top Ten]\n";
    for (int n = 1; n <= 10; ++n) {
        // Scores run from 199 down to 190, so the new 190 equals the last place and does not beat
        // it.
        full += "Name" + std::to_string(n) + "=P" + std::to_string(n) + "\nScore" +
                std::to_string(n) + "=" + std::to_string(200 - n) + "\n";
    }
    WriteBytes(TablePath(), full);
    const Outcome outcome = AddEntry(place, {"Late", 190});
    // Finding no room is a completed run with place 0, not a refusal.
    EXPECT_TRUE(outcome.done) << outcome.refusal;
    EXPECT_EQ(outcome.placed, 0);
    EXPECT_EQ(ReadBytes(TablePath()), full);
}

TEST_F(SharedFolder, RefusesEverythingButTheExpectedFilesAndTouchesNothing) {
    const std::string victim = scratch / "victim";
    WriteBytes(victim, "a player's own file\n");
    // The target of the links gets the mode a table must have, so the link itself is what the
    // writer has to object to, not the mode behind it.
    ASSERT_EQ(::chmod(victim.c_str(), kTableMode), 0);
    const bool root = ::geteuid() == 0;
    const struct Case {
        const char* label;
        std::function<void()> make;
        const char* reason;
        // Giving a file to another user or to a group one is not in takes root, so these cases are
        // left out of an ordinary run.
        bool needsRoot = false;
    } cases[] = {
        {"a symbolic link",
         [&] {
             ::unlink(TablePath().c_str());
             ::symlink(victim.c_str(), TablePath().c_str());
         },
         "is a symbolic link"},
        {"a hard link",
         [&] {
             ::unlink(TablePath().c_str());
             ::link(victim.c_str(), TablePath().c_str());
         },
         "has 2 hard links"},
        {"a FIFO",
         [&] {
             ::unlink(TablePath().c_str());
             ::mkfifo(TablePath().c_str(), kTableMode);
         },
         "is not a regular file"},
        {"a folder",
         [&] {
             ::unlink(TablePath().c_str());
             ::mkdir(TablePath().c_str(), 0775);
         },
         "is not a regular file"},
        {"missing", [&] { ::unlink(TablePath().c_str()); }, "No such file"},
        {"owned by someone else", [&] { ::chown(TablePath().c_str(), 4321, place.group); },
         "is owned by user 4321", true},
        {"another group", [&] { ::chown(TablePath().c_str(), place.owner, 4321); },
         "belongs to group 4321", true},
        {"writable by everyone", [&] { ::chmod(TablePath().c_str(), 0666); }, "has mode 0666"},
        {"not writable by the group", [&] { ::chmod(TablePath().c_str(), 0644); }, "has mode 0644"},
        {"setgid", [&] { ::chmod(TablePath().c_str(), 02664); }, "has mode 2664"},
        {"too big",
         [&] {
             // The section line and the comment sign take 12 bytes and the last line end one, so
             // the file is 13 bytes past the limit before anything is added.
             WriteBytes(TablePath(), "[Top Ten]\n; " + std::string(kMaxTableBytes, 'x') + "\n");
             ::chmod(TablePath().c_str(), kTableMode);
         },
         "larger than 64 KiB"},
        {"growing too big",
         [&] {
             // This file is 12 + (limit - 40) + 1 bytes, which is 27 under the limit, so it can
             // still be read. The new table needs more than that: the first pair of keys takes 20
             // bytes and the second 16, so the result must be refused before it is written.
             WriteBytes(TablePath(),
                        "[Top Ten]\n; " + std::string(kMaxTableBytes - 40, 'x') + "\n");
             ::chmod(TablePath().c_str(), kTableMode);
         },
         "would be larger than 64 KiB"},
        {"folder the group may write", [&] { ::chmod(place.folder.c_str(), 0775); },
         "may be written by others"},
        {"lock file missing", [&] { ::unlink(LockPath().c_str()); }, "Coilrun.lock: No such file"},
        {"lock file anyone may open", [&] { ::chmod(LockPath().c_str(), 0664); },
         "Coilrun.lock has mode 0664"},
        {"lock file a link",
         [&] {
             ::unlink(LockPath().c_str());
             ::symlink(victim.c_str(), LockPath().c_str());
         },
         "Coilrun.lock is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needsRoot && !root) {
            std::printf("skipped '%s': changing a file's owner needs root\n", c.label);
            continue;
        }
        // Each case starts from a freshly laid out folder, since the one before has broken
        // something in it. Removing the folder deletes links but not what they point to, and the
        // victim lies outside it.
        TearDown();
        std::filesystem::remove_all(place.folder);
        SetUp();
        c.make();
        std::string before;
        // Contents are read for a regular file alone: opening a FIFO to read would wait for a
        // writer that never comes. For a missing file, a FIFO or a folder the string stays empty
        // and the comparison below is skipped.
        if (struct stat info{}; ::stat(TablePath().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            before = ReadBytes(TablePath());
        }
        const Outcome outcome = AddEntry(place, {"Ada", 40});
        EXPECT_FALSE(outcome.done);
        EXPECT_NE(outcome.refusal.find(c.reason), std::string::npos) << outcome.refusal;
        // Checked in every case, because a write that followed a link would land in this file and
        // not in the table.
        EXPECT_EQ(ReadBytes(victim), "a player's own file\n");
        if (!before.empty()) {
            EXPECT_EQ(ReadBytes(TablePath()), before);
        }
    }
}

TEST_F(SharedFolder, ALockHeldByAnotherSaveIsWaitedForThenReported) {
    const int held = ::open(LockPath().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A flock belongs to the opened file, not to the process. AddEntry opens the lock file again
    // for itself, so this lock blocks it although both run in one process.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const std::string before = ReadBytes(TablePath());
    // The lock is held for the whole call, so the call returns only because the wait has a limit.
    const Outcome outcome = AddEntry(place, {"Ada", 40});
    ::close(held);
    EXPECT_FALSE(outcome.done);
    EXPECT_NE(outcome.refusal.find("held the score table's lock"), std::string::npos)
        << outcome.refusal;
    EXPECT_EQ(ReadBytes(TablePath()), before) << "nothing is written without the lock";
}

// --- The program ------------------------------------------------------------------

struct WriterRun {
    // Keeps a run that did not exit normally apart from the status 1 of a refusal.
    int status = -1;
    std::string err;
};

// The built writer with `input` on its standard input and these arguments.
WriterRun RunWriter(const std::string& input, const std::string& arguments = "") {
    ScratchFolder scratch;
    WriteBytes(scratch / "in", input);
    // The arguments go in unquoted, so the shell splits them at blanks, and an empty string gives
    // the program no argument. Input and error text pass through files.
    const std::string command = std::string("'") + COILRUN_TABLE_WRITER + "' " + arguments +
                                " < '" + scratch / "in" + "' 2> '" + scratch / "err" + "'";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code, so it has to be taken apart before it
    // can be compared.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(scratch / "err")};
}

TEST(TableWriterProgram, RefusesArgumentsAndBadRequestsBeforeItTouchesAnything) {
    const struct {
        const char* label;
        std::string input;
        std::string arguments;
        const char* said;
    } cases[] = {
        {"a path given", Request("5", "A"), "/tmp/Coilrun.ini", "takes no arguments"},
        {"oversized", std::string(1 << 20, 'x'), "", "longer than 4096 bytes"},
        {"malformed", "score 5\n", "", "does not start with"},
        {"nothing", "", "", "does not start with"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const WriterRun run = RunWriter(c.input, c.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.starts_with("coilrun-table: ")) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        // One line end means one message, with no second complaint behind it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line";
    }
}

TEST(TableWriterProgram, LinksNoLibraryButTheCAndCPlusPlusOnes) {
    // The dynamic section lists the libraries the program itself names, not those that these
    // libraries load in turn.
    const std::string command = std::string("readelf -d '") + COILRUN_TABLE_WRITER + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        listing.append(chunk, got);
    }
    // The pipe's end does not tell whether readelf ran; a missing tool gives a status other than 0
    // here, before an empty list is compared.
    ASSERT_EQ(::pclose(pipe), 0) << listing;
    std::vector<std::string> needed;
    for (std::size_t at = 0; (at = listing.find("Shared library: [", at)) != std::string::npos;) {
        // The text searched for is 17 characters long, so this steps onto the library's name,
        // which runs to the closing bracket. The next search starts there and cannot find the same
        // entry again.
        at += 17;
        needed.push_back(listing.substr(at, listing.find(']', at) - at));
    }
    // The order in the program depends on how it was linked, so the names are sorted before they
    // are compared.
    std::sort(needed.begin(), needed.end());
    EXPECT_EQ(needed, (std::vector<std::string>{"libc.so.6", "libgcc_s.so.1", "libm.so.6",
                                                "libstdc++.so.6"}));
}

} // namespace
