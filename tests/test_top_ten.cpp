// The top-ten table: loading, saving and the end-of-game check, on real files.
#include "app/frmSnake.h"
#include "display/cues.h"
#include "game/modSnake.h"
#include "platform/profile/profile_file.h"
#include "profile_files.h"
#include "scores/frmTopTen.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Table = std::vector<std::pair<std::string, int>>;

// Tests the score table as the game holds it in modSnake::TopTen and as it stands in a real ini
// file in a scratch folder. A test puts a table into memory or into the file, loads it or finishes
// a game with a chosen score, and compares both places, the boxes shown and the Top Ten window.
// Restart clears the memory and loads again, so what it finds can only come from the file. The
// check at the end of a game reads the file again after the name is typed, so file and memory must
// agree beforehand unless a test wants them to differ.
Table Current() {
    Table table;
    for (int n = 1; n <= 10; ++n) {
        table.emplace_back(modSnake::TopTen[n].Name, modSnake::TopTen[n].Score);
    }
    return table;
}

// Needs ten rows, as the index is not checked. Row 0 of the list is place 1 in the game, and slot
// 0 of the game's array is left alone.
void Set(const Table& table) {
    for (int n = 1; n <= 10; ++n) {
        modSnake::TopTen[n].Name = table[n - 1].first;
        modSnake::TopTen[n].Score = static_cast<std::int16_t>(table[n - 1].second);
    }
}

// The file as a save writes it from nothing.
std::string FileOf(const Table& table, const std::string& newline = "\n") {
    // Name and score of one place stand together, from place 1 to 10. An empty place still gets
    // both keys, as "Name3=" and "Score3=0". Several tests compare whole files with this text, so
    // a change in the order or spacing of a save shows up in all of them.
    std::string bytes = "[Top Ten]" + newline;
    for (int n = 1; n <= 10; ++n) {
        bytes += "Name" + std::to_string(n) + "=" + table[n - 1].first + newline;
        bytes += "Score" + std::to_string(n) + "=" + std::to_string(table[n - 1].second) + newline;
    }
    return bytes;
}

const Table kEmpty(10, {"", 0});
// The two 40s and the four zeros are there for the rule on equal scores; the tests count on who
// stands behind whom.
const Table kExampleBefore = {{"A", 50}, {"B", 40}, {"C", 40}, {"D", 30}, {"E", 20},
                              {"F", 10}, {"G", 0},  {"H", 0},  {"I", 0},  {"J", 0}};

class TopTenTest : public ::testing::Test {
protected:
    // The table and its path are globals shared by all tests in the program, so each test starts
    // from a reset and then points the path at its own file.
    void SetUp() override {
        modSnake::ResetState();
        toolkit::SetProgramFolder(folder.Path());
        modSnake::IniPath = ini;
    }
    void TearDown() override {
        // A qualifying game leaves the window open, so it is closed before the shared state is
        // reset.
        topTen.Form.Close();
        toolkit::SetProgramFolder("");
        modSnake::ResetState();
    }
    // What the next start of the program reads.
    void Restart() {
        // Without the reset, a value that the file failed to deliver could still be there from
        // before.
        modSnake::ResetState();
        modSnake::IniPath = ini;
        modSnake::LoadTopTen();
    }
    // A finished game with `score` whose player answers the prompt with `typed`.
    void FinishGame(int score, std::optional<std::string> typed) {
        // The text is copied into the function, because that function stays in dialogs after this
        // call has returned. With nullopt it hands back the default text, as a player does who
        // confirms without typing.
        dialogs.answer = [typed](const std::string& defaultText) {
            return typed ? *typed : defaultText;
        };
        modSnake::Score = static_cast<std::int16_t>(score);
        // Runs the check alone. The cue and the message of a finished game belong to GameOver.
        snake.CheckTopTen();
    }

    // The order of these members matters: the path is made from the folder, and the game's form
    // keeps a reference to the Top Ten form, which has to exist first and go last.
    ScratchFolder folder;
    AnsweredDialogs dialogs;
    std::string ini = folder.File("Coilrun.ini");
    frmTopTen topTen;
    frmSnake snake{topTen};
};

// --- Loading --------------------------------------------------------------------

struct ScoreText {
    // Becomes the end of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* label;
    std::string text;
    int score;
};
// GoogleTest finds this by its name and uses it to describe a parameter in its output.
void PrintTo(const ScoreText& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class StoredScore : public TopTenTest, public ::testing::WithParamInterface<ScoreText> {};

TEST_P(StoredScore, ReadsAsItsLeadingNumberRoundedHalfToEvenAndClamped) {
    // The second entry shows that an odd score text does not disturb the keys behind it.
    WriteBytes(ini, "[Top Ten]\nName1=Ann\nScore1=" + GetParam().text + "\nName2=Bob\nScore2=7\n");
    modSnake::LoadTopTen();
    EXPECT_EQ(modSnake::TopTen[1].Score, GetParam().score);
    EXPECT_EQ(modSnake::TopTen[1].Name, "Ann");
    EXPECT_EQ(modSnake::TopTen[2].Score, 7);
    EXPECT_TRUE(dialogs.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    TopTen, StoredScore,
    ::testing::Values(
        ScoreText{"Empty", "", 0}, ScoreText{"Letters", "abc", 0},
        ScoreText{"BlankBetweenDigits", "1 5", 15}, ScoreText{"TabBetweenDigits", "1\t2", 12},
        ScoreText{"TwelveAndAHalf", "12.5", 12}, ScoreText{"ThirteenAndAHalf", "13.5", 14},
        ScoreText{"JustBelowHalf", "13.49", 13}, ScoreText{"MinusTwenty", "-20", -20},
        ScoreText{"MinusHalf", "-2.5", -2}, ScoreText{"Plus", "+8", 8},
        ScoreText{"DigitsThenLetters", "150abc", 150}, ScoreText{"QuotedDigits", "\"45\"", 45},
        ScoreText{"BlanksAround", "  30  ", 30}, ScoreText{"SecondPoint", "1.5.9", 2},
        ScoreText{"AboveTheRange", "40000", 32767}, ScoreText{"BelowTheRange", "-40000", -32768},
        ScoreText{"HalfAboveTheTop", "32767.5", 32767},
        ScoreText{"HalfBelowTheBottom", "-32768.5", -32768}, ScoreText{"TopEdge", "32767", 32767},
        ScoreText{"BottomEdge", "-32768", -32768},
        ScoreText{"HugeDigits", std::string(200, '9'), 32767},
        ScoreText{"NegativeHugeDigits", "-" + std::string(400, '9'), -32768}),
    [](const auto& info) { return std::string(info.param.label); });

struct Absence {
    const char* label;
    // True puts a folder where the file should be, which must be treated like a missing file.
    bool folderOfThatName;
};
void PrintTo(const Absence& c, std::ostream* os) {
    *os << c.label;
}

class MissingProfile : public TopTenTest, public ::testing::WithParamInterface<Absence> {};

TEST_P(MissingProfile, TwentyMessagesThenTheEmptyTable) {
    if (GetParam().folderOfThatName) {
        std::filesystem::create_directory(ini);
    }
    // Left in memory to show that a failed load empties the table and does not keep old entries.
    modSnake::TopTen[3] = {"stale", 99};
    modSnake::LoadTopTen();

    const ShownBox expected{ini + " not found.", "File Not Found", 16};
    // One message for each key that is looked up: ten names and ten scores.
    EXPECT_EQ(dialogs.messages, std::vector<ShownBox>(20, expected));
    EXPECT_EQ(Current(), kEmpty);
    // Loading must leave the disk as it was: a folder stays a folder, and no file is made where
    // none was.
    EXPECT_EQ(std::filesystem::is_directory(ini), GetParam().folderOfThatName);
    EXPECT_EQ(OtherEntries(folder.Path(), "Coilrun.ini"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(TopTen, MissingProfile,
                         ::testing::Values(Absence{"NoFile", false}, Absence{"Folder", true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(TopTenTest, FileWrittenOnWindowsReadsWithItsAccentsAndLineEndings) {
    // The literal is split after \xE9 because a hex escape takes in all hex digits that follow,
    // and the next letter of the name is an e. The first two names are in Windows-1252, where \x80
    // is the euro sign. The third is valid UTF-8 and has to be read as such, so both encodings
    // occur in one file.
    WriteBytes(ini, "[Top Ten]\r\nName1=Ren\xE9"
                    "e\r\nScore1=90\r\nName2=J\xFCrgen \x80\r\n"
                    "Score2=80\r\nName3=Zo\xC3\xAB\r\nScore3=70\r\n");
    modSnake::LoadTopTen();
    EXPECT_EQ(Current(), (Table{{"Renée", 90},
                                {"Jürgen €", 80},
                                {"Zoë", 70},
                                {"", 0},
                                {"", 0},
                                {"", 0},
                                {"", 0},
                                {"", 0},
                                {"", 0},
                                {"", 0}}));

    // Saved back as UTF-8 with the file's own line endings, and read the same.
    const Table loaded = Current();
    modSnake::SaveTopTen();
    // All ten places are now written out, in UTF-8, and with the carriage returns that the file
    // used before.
    EXPECT_EQ(ReadBytes(ini), FileOf(loaded, "\r\n"));
    Restart();
    EXPECT_EQ(Current(), loaded);
    EXPECT_TRUE(dialogs.messages.empty());
}

// --- Saving -----------------------------------------------------------------------

TEST_F(TopTenTest, SaveWritesTheTwentyKeysInOrderAndAStartReadsThemBack) {
    // Covers an empty name in the middle, two equal scores, a zero, negative scores and the lowest
    // 16-bit value. Saving and loading must keep the places as they are, without sorting or
    // dropping any.
    const Table table = {{"Ann", 150}, {"Bob", 120}, {"", 95},  {"Cy", 80},  {"Di", 80},
                         {"Ed", 5},    {"Flo", 0},   {"G", -3}, {"H", -200}, {"I", -32768}};
    Set(table);
    modSnake::SaveTopTen();
    EXPECT_EQ(ReadBytes(ini), FileOf(table));
    Restart();
    EXPECT_EQ(Current(), table);
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(TopTenTest, SaveKeepsEverythingElseInTheFile) {
    WriteBytes(ini, "; Coilrun scores\n"
                    "[Window]\n"
                    "Left=10\n"
                    "\n"
                    "[Top Ten]\n"
                    "Name1=Old\n"
                    "; a note between keys\n"
                    "Score1=3\n"
                    "Extra=kept\n"
                    "\n"
                    "[After]\n"
                    "Name1=not ours\n");
    modSnake::LoadTopTen();
    // Changed in memory after loading, so the save has a new value for keys that are already in
    // the file.
    modSnake::TopTen[1] = {"New", 9};
    modSnake::SaveTopTen();

    std::string expected = "; Coilrun scores\n"
                           "[Window]\n"
                           "Left=10\n"
                           "\n"
                           "[Top Ten]\n"
                           "Name1=New\n"
                           "; a note between keys\n"
                           "Score1=9\n"
                           "Extra=kept\n";
    // Keys already present are changed where they stand. The missing ones go behind the last line
    // of the section, after "Extra" and before the blank line, so the next section keeps its
    // distance. The Name1 in that section belongs to another table and stays.
    for (int n = 2; n <= 10; ++n) {
        expected += "Name" + std::to_string(n) + "=\nScore" + std::to_string(n) + "=0\n";
    }
    expected += "\n[After]\nName1=not ours\n";
    EXPECT_EQ(ReadBytes(ini), expected);
}

TEST_F(TopTenTest, HostileNamesComeBackAndAddNoKey) {
    // Each name would harm the file if it were written carelessly: blanks and quotes could be
    // stripped, a semicolon or bracket could look like a comment or section, and a line break
    // could start a key of its own, such as a second Score1.
    const Table table = {
        {"  blanks  ", 10},          {"a=b", 9},        {";semi", 8},      {"[x]", 7},
        {"Name2=evil", 6},           {"\"quoted\"", 5}, {"Zoë 日本 💥", 4}, {"Ann\nScore1=999", 3},
        {"Bob\r\n[Evil]\r\nx=1", 2}, {"\"", 1}};
    Set(table);
    modSnake::SaveTopTen();
    Restart();

    Table expected = table;
    expected[7].first = "Ann Score1=999"; // a line break is stored as a blank
    // A carriage return and line feed together give one blank, not two.
    expected[8].first = "Bob [Evil] x=1";
    EXPECT_EQ(Current(), expected);

    std::istringstream lines(ReadBytes(ini));
    std::vector<std::string> keys;
    for (std::string line; std::getline(lines, line);) {
        // Cuts at the first equals sign, so one inside a name does not matter. The section line
        // has none; find then returns npos and the whole line is kept.
        keys.push_back(line.substr(0, line.find('=')));
    }
    std::vector<std::string> expectedKeys = {"[Top Ten]"};
    for (int n = 1; n <= 10; ++n) {
        expectedKeys.push_back("Name" + std::to_string(n));
        expectedKeys.push_back("Score" + std::to_string(n));
    }
    // Exactly 21 lines in this order, so none of the names has added a line.
    EXPECT_EQ(keys, expectedKeys);
}

// --- The check at the end of a game -----------------------------------------------

TEST_F(TopTenTest, NewEntryGoesBehindItsEqualsAndTheEntriesItDisplacesPassTheirs) {
    // Set in memory with no file on disk: the check then works on the table in memory and shows no
    // message about the missing file.
    Set(kExampleBefore);
    FinishGame(45, "N");

    EXPECT_TRUE(modSnake::MadeTopTen);
    EXPECT_EQ(
        dialogs.prompts,
        (std::vector<ShownBox>{{"You made the Top Ten, please enter your name.", "Winner...", 0}}));
    EXPECT_EQ(dialogs.defaults, std::vector<std::string>{"UnKnown"});
    // N takes place 2 and B is carried on. B 40 does not beat C 40, so it passes C and takes the
    // place of D 30, which moves D, E and F down by one.
    const Table after = {{"A", 50}, {"N", 45}, {"C", 40}, {"B", 40}, {"D", 30},
                         {"E", 20}, {"F", 10}, {"H", 0},  {"I", 0},  {"J", 0}};
    EXPECT_EQ(Current(), after);
    EXPECT_EQ(modSnake::NewEntry.Name, "G");
    EXPECT_TRUE(topTen.Form.IsShown());
    EXPECT_TRUE(dialogs.messages.empty());

    Restart();
    EXPECT_EQ(Current(), after);
}

// One finished game: the table before it, the score, the answer to the prompt and the table
// expected afterwards, in memory and in the file alike.
struct Qualifying {
    const char* label;
    Table before;
    int score;
    // An empty string differs from nullopt: it is what a cancelled prompt gives, and it is entered
    // as an empty name.
    std::optional<std::string> typed; // nullopt: confirmed without typing
    Table after;
};
void PrintTo(const Qualifying& c, std::ostream* os) {
    *os << c.label;
}

class QualifyingGame : public TopTenTest, public ::testing::WithParamInterface<Qualifying> {};

TEST_P(QualifyingGame, EntersTheTableAndIsSaved) {
    // The file gets the same table as the memory, since the check reads it again before it
    // inserts.
    WriteBytes(ini, FileOf(GetParam().before));
    modSnake::LoadTopTen();
    FinishGame(GetParam().score, GetParam().typed);

    EXPECT_TRUE(modSnake::MadeTopTen);
    EXPECT_EQ(dialogs.prompts.size(), 1u);
    EXPECT_EQ(Current(), GetParam().after);
    EXPECT_EQ(ReadBytes(ini), FileOf(GetParam().after));
    EXPECT_TRUE(topTen.Form.IsShown());
    EXPECT_TRUE(dialogs.messages.empty());
}

// Ten different scores from 100 down to 10, so no tie plays a part and a new entry simply moves
// those below it down by one.
const Table kDescending = {{"P1", 100}, {"P2", 90}, {"P3", 80}, {"P4", 70}, {"P5", 60},
                           {"P6", 50},  {"P7", 40}, {"P8", 30}, {"P9", 20}, {"P10", 10}};

// Entering takes a strictly greater score. On the example table 40 does not beat B or C, both 40,
// so it takes place 4 from D 30 and G falls out. On the descending table 11 beats just P10 with
// its 10 and replaces it, while 500 moves everyone down. On the empty table 5 beats the first
// zero.
INSTANTIATE_TEST_SUITE_P(TopTen, QualifyingGame,
                         ::testing::Values(Qualifying{"EqualScoreGoesBehindItsEquals",
                                                      kExampleBefore,
                                                      40,
                                                      "N",
                                                      {{"A", 50},
                                                       {"B", 40},
                                                       {"C", 40},
                                                       {"N", 40},
                                                       {"D", 30},
                                                       {"E", 20},
                                                       {"F", 10},
                                                       {"H", 0},
                                                       {"I", 0},
                                                       {"J", 0}}},
                                           Qualifying{"LastPlaceDropsOff",
                                                      kDescending,
                                                      11,
                                                      "N",
                                                      {{"P1", 100},
                                                       {"P2", 90},
                                                       {"P3", 80},
                                                       {"P4", 70},
                                                       {"P5", 60},
                                                       {"P6", 50},
                                                       {"P7", 40},
                                                       {"P8", 30},
                                                       {"P9", 20},
                                                       {"N", 11}}},
                                           Qualifying{"BestOfAll",
                                                      kDescending,
                                                      500,
                                                      "N",
                                                      {{"N", 500},
                                                       {"P1", 100},
                                                       {"P2", 90},
                                                       {"P3", 80},
                                                       {"P4", 70},
                                                       {"P5", 60},
                                                       {"P6", 50},
                                                       {"P7", 40},
                                                       {"P8", 30},
                                                       {"P9", 20}}},
                                           Qualifying{"CancelEntersAnEmptyName",
                                                      kDescending,
                                                      95,
                                                      "",
                                                      {{"P1", 100},
                                                       {"", 95},
                                                       {"P2", 90},
                                                       {"P3", 80},
                                                       {"P4", 70},
                                                       {"P5", 60},
                                                       {"P6", 50},
                                                       {"P7", 40},
                                                       {"P8", 30},
                                                       {"P9", 20}}},
                                           Qualifying{"ConfirmWithoutTypingEntersUnKnown",
                                                      kDescending,
                                                      95,
                                                      std::nullopt,
                                                      {{"P1", 100},
                                                       {"UnKnown", 95},
                                                       {"P2", 90},
                                                       {"P3", 80},
                                                       {"P4", 70},
                                                       {"P5", 60},
                                                       {"P6", 50},
                                                       {"P7", 40},
                                                       {"P8", 30},
                                                       {"P9", 20}}},
                                           Qualifying{"FiveOnAnEmptyTable",
                                                      kEmpty,
                                                      5,
                                                      "N",
                                                      {{"N", 5},
                                                       {"", 0},
                                                       {"", 0},
                                                       {"", 0},
                                                       {"", 0},
                                                       {"", 0},
                                                       {"", 0},
                                                       {"", 0},
                                                       {"", 0},
                                                       {"", 0}}}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(TopTenTest, ScoreThatBeatsNoEntryChangesNothing) {
    struct Case {
        const char* label;
        Table table;
        int score;
    };
    const std::vector<Case> cases = {
        {"equal to position 10", kDescending, 10},
        {"below every entry", kDescending, 3},
        {"zero on an empty table", kEmpty, 0},
        {"below zero on an empty table", kEmpty, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string before = FileOf(c.table);
        WriteBytes(ini, before);
        modSnake::LoadTopTen();
        // Set to true so that the check has to clear it; a flag left over from an earlier game
        // would otherwise pass for its result.
        modSnake::MadeTopTen = true;
        // One test runs all the cases with the same dialogs, so the list is emptied before each
        // game.
        dialogs.prompts.clear();
        FinishGame(c.score, "N");

        EXPECT_FALSE(modSnake::MadeTopTen);
        EXPECT_TRUE(dialogs.prompts.empty());
        EXPECT_EQ(Current(), c.table);
        // Equal bytes mean that a game which does not qualify leaves the file's contents as they
        // were.
        EXPECT_EQ(ReadBytes(ini), before);
        EXPECT_FALSE(topTen.Form.IsShown());
    }
}

// Another copy saved while this player typed a name, and its table has no room
// left for the score: the game ends as one that did not qualify, nothing is
// saved over the newer table, and the Top Ten window holds it as it now stands.
TEST_F(TopTenTest, NewerTableWithNoRoomLeftEndsTheGameWithItsFinalScore) {
    WriteBytes(ini, FileOf(kEmpty));
    modSnake::LoadTopTen();
    const Table newer = kDescending;
    // This runs while the prompt is open, after the score has been found good enough and before
    // the table is saved. Writing the file here stands for the other copy's save.
    dialogs.answer = [&](const std::string&) {
        WriteBytes(ini, FileOf(newer));
        return std::string("Late");
    };
    // The player is replaced for the whole program, so that no sound is needed, and is taken out
    // again after the call.
    SetCuePlayer([](const char*, UINT) { return 1; });
    // 10 beats the empty table in memory, so the name is asked for. In the newer table it equals
    // the 10 in last place and does not beat it.
    modSnake::Score = 10;
    snake.GameOver();
    SetCuePlayer({});

    EXPECT_EQ(dialogs.prompts.size(), 1u) << "the name was asked for";
    EXPECT_FALSE(modSnake::MadeTopTen);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0], (ShownBox{"Final Score:  10", "Game Over", toolkit::MB_OK}));
    EXPECT_EQ(ReadBytes(ini), FileOf(newer));
    EXPECT_EQ(Current(), newer);
    // The labels are filled with the newer table even though the window is not opened.
    for (int n = 1; n <= 10; ++n) {
        EXPECT_EQ(topTen.lblPlayerName[n].Caption(), newer[n - 1].first) << n;
    }
    EXPECT_FALSE(topTen.Form.IsShown());
}

// Stored whole, a longer name would come back cut after a restart.
TEST_F(TopTenTest, NameTakesAtMost254CharactersAndComesBackWhole) {
    // These characters take 1, 2, 3 and 4 bytes in UTF-8, so the same 254 characters come to 254,
    // 508, 762 and 1016 bytes. A cut made by bytes would fail for all but the first.
    for (const std::string piece : {"x", "é", "日", "💥"}) {
        SCOPED_TRACE(piece);
        std::string typed;
        for (int i = 0; i < 300; ++i) {
            typed += piece;
        }
        const std::string name = typed.substr(0, 254 * piece.size());
        // The empty table is put back and loaded for each piece, so that a score of 5 takes place
        // 1 again.
        WriteBytes(ini, FileOf(kEmpty));
        Restart();
        FinishGame(5, typed);
        EXPECT_EQ(modSnake::TopTen[1].Name, name);
        // The line end is part of the search, so a name stored longer than this would not be
        // found.
        EXPECT_NE(ReadBytes(ini).find("Name1=" + name + "\n"), std::string::npos);

        Restart();
        EXPECT_EQ(modSnake::TopTen[1].Name, name);
        EXPECT_EQ(modSnake::TopTen[1].Score, 5);
    }
}

// --- A save that fails ------------------------------------------------------------

// A disk that fills up: the kernel refuses to let any file grow past a few bytes.
class NearlyFullDisk {
public:
    NearlyFullDisk() {
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit small = old_;
        // Lowers the soft limit alone. With the hard limit lowered too, a process without
        // privileges could not raise it again.
        small.rlim_cur = 8;
        setrlimit(RLIMIT_FSIZE, &small);
        // Going past the limit also sends SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write fails with an error that the save can report.
        oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~NearlyFullDisk() {
        // The limit goes back before the signal handling, so there is no moment when a write could
        // hit the small limit and end the test program.
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldSignal_);
    }
    // A copy would put the limit and the signal handling back as soon as it was destroyed, while
    // the first object is still in use.
    NearlyFullDisk(const NearlyFullDisk&) = delete;
    NearlyFullDisk& operator=(const NearlyFullDisk&) = delete;

private:
    rlimit old_{};
    void (*oldSignal_)(int) = nullptr;
};

// What stands in the way of the save. Four are set up shortly before the game ends; the last lies
// in the size of the file itself.
enum class Obstacle { ReadOnlyFolder, ReadOnlyFile, FullDisk, NoDescriptors, OverTheReadLimit };

const char* NameOf(Obstacle obstacle) {
    switch (obstacle) {
    case Obstacle::ReadOnlyFolder:
        return "ReadOnlyFolder";
    case Obstacle::ReadOnlyFile:
        return "ReadOnlyFile";
    case Obstacle::FullDisk:
        return "FullDisk";
    case Obstacle::NoDescriptors:
        return "NoDescriptors";
    case Obstacle::OverTheReadLimit:
        return "OverTheReadLimit";
    }
    // Reached for a value outside the list, which the switch lets through.
    return "";
}

// The second line of the box: the system's reason in plain words.
std::string ReasonFor(Obstacle obstacle) {
    // Grouped by the words the player sees, not by cause: two obstacles count as no permission to
    // write and two as a file too large.
    switch (obstacle) {
    case Obstacle::ReadOnlyFolder: // and a file of another user's
    case Obstacle::ReadOnlyFile:
        return "The file cannot be written.";
    case Obstacle::FullDisk: // as the kernel says when a file may grow no more
    case Obstacle::OverTheReadLimit:
        return "The file is too large.";
    case Obstacle::NoDescriptors:
        return "Too many files are open.";
    }
    return "";
}

void PrintTo(Obstacle obstacle, std::ostream* os) {
    *os << NameOf(obstacle);
}

class FailedSave : public TopTenTest, public ::testing::WithParamInterface<Obstacle> {};

TEST_P(FailedSave, IsReportedOnceAndTheTableKeepsTheEntry) {
    // A folder of its own inside the scratch folder, because one case takes away the permission to
    // write in it.
    const std::filesystem::path game = folder.File("game");
    std::filesystem::create_directory(game);
    // Let the ordinary user reach the game folder.
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    // Has to be changed before Restart, which passes this path on to the game. SetUp had given it
    // the path in the outer folder.
    ini = (game / "Coilrun.ini").string();
    std::string before = FileOf(kExampleBefore);
    if (GetParam() == Obstacle::OverTheReadLimit) {
        // The entry adds a byte to a file as big as a read takes.
        MakeBigTable(ini, before, kMaxProfileBytes);
        // The file now holds more than the text it was made from, so the bytes to compare with
        // later are read back from it.
        before = ReadBytes(ini);
    } else {
        WriteBytes(ini, before);
    }
    Restart();
    // Even at the largest size allowed the table must load, so what fails later is the save and
    // not the reading.
    ASSERT_EQ(Current(), kExampleBefore);
    // Show the window once first, so nothing it loads on first use meets the obstacle.
    topTen.Form.Show();
    topTen.Form.Close();

    const std::string probe = (game / "probe").string();
    {
        // At most one of these is switched on. They live in this inner block, so the obstacle is
        // gone again before the file and folder are examined below.
        std::optional<AsOrdinaryUser> user;
        std::optional<NearlyFullDisk> disk;
        std::optional<NoSpareDescriptors> none;
        switch (GetParam()) {
        case Obstacle::ReadOnlyFolder:
            // The mode is changed first, while the test still acts as the user who made the
            // folder. The switch of user is needed because root may write in a folder whatever its
            // mode says.
            ASSERT_EQ(chmod(game.c_str(), 0555), 0);
            user.emplace();
            break;
        case Obstacle::ReadOnlyFile:
            ASSERT_EQ(chmod(ini.c_str(), 0444), 0);
            break;
        case Obstacle::FullDisk:
            disk.emplace();
            break;
        case Obstacle::NoDescriptors:
            none.emplace();
            break;
        case Obstacle::OverTheReadLimit:
            break;
        }
        // The two cases left out keep the folder writable, so a new probe file would be written
        // there without trouble and prove nothing.
        if (GetParam() != Obstacle::ReadOnlyFile && GetParam() != Obstacle::OverTheReadLimit) {
            // The obstacle is real: an ordinary write fails too.
            const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // 16 bytes are twice what the small limit allows, so on the full disk the write
            // returns 8 or an error. In the other cases the file cannot even be opened.
            const bool probeWritten = fd >= 0 && write(fd, "0123456789abcdef", 16) == 16;
            if (fd >= 0) {
                close(fd);
                // Removed at once, as the folder is later checked for anything besides the ini
                // file.
                unlink(probe.c_str());
            }
            ASSERT_FALSE(probeWritten);
        }
        FinishGame(45, "N");
    }

    // Comparing the whole list also shows that the failure is told once and that loading gave no
    // message.
    EXPECT_EQ(dialogs.messages,
              (std::vector<ShownBox>{
                  {ini + " could not be saved.\n" + ReasonFor(GetParam()), "File Not Saved", 16}}));
    EXPECT_TRUE(modSnake::MadeTopTen);
    // The failed save does not undo the game: N keeps place 2 in memory and the window still shows
    // the table.
    EXPECT_EQ(modSnake::TopTen[2].Name, "N");
    EXPECT_EQ(modSnake::TopTen[2].Score, 45);
    EXPECT_TRUE(topTen.Form.IsShown());
    // The old table survives byte for byte, and no half-written or temporary file is left beside
    // it.
    EXPECT_EQ(ReadBytes(ini), before);
    EXPECT_EQ(OtherEntries(game, "Coilrun.ini"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(TopTen, FailedSave,
                         ::testing::Values(Obstacle::ReadOnlyFolder, Obstacle::ReadOnlyFile,
                                           Obstacle::FullDisk, Obstacle::NoDescriptors,
                                           Obstacle::OverTheReadLimit),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

// A file that another program made too big to read meanwhile is no newer table:
// the entry goes into the table in memory, which keeps every entry it had.
TEST_F(TopTenTest, TableThatCannotBeReadAnyMoreIsNotTakenForAnEmptyOne) {
    WriteBytes(ini, FileOf(kExampleBefore));
    Restart();
    // One byte past the largest size a read accepts. A file of exactly that size can still be
    // loaded, as the failed saves above rely on.
    MakeBigTable(ini, FileOf(kExampleBefore), kMaxProfileBytes + 1);
    FinishGame(45, "N");
    EXPECT_EQ(dialogs.messages,
              (std::vector<ShownBox>{
                  {ini + " could not be saved.\nThe file is too large.", "File Not Saved", 16}}));
    const Table expected = {{"A", 50}, {"N", 45}, {"C", 40}, {"B", 40}, {"D", 30},
                            {"E", 20}, {"F", 10}, {"H", 0},  {"I", 0},  {"J", 0}};
    // An empty table would have put N first. Place 2 behind A shows that the entry went into the
    // table loaded earlier.
    EXPECT_EQ(Current(), expected);
    // The size alone tells whether the big file was replaced, because a saved table would be far
    // smaller.
    EXPECT_EQ(FileSize(ini), kMaxProfileBytes + 1);
}

// --- The table shipped beside the program -------------------------------------------

TEST_F(TopTenTest, ShippedTableIsTheEmptyTableAsASaveWritesIt) {
    const std::string shipped = ReadBytes(COILRUN_SOURCE_DIR "/scores/Coilrun.ini");
    // Equal to the output of a save, so a first save on the shipped file changes values and adds
    // no keys.
    EXPECT_EQ(shipped, FileOf(kEmpty));
    WriteBytes(ini, shipped);
    Restart();
    EXPECT_EQ(Current(), kEmpty);
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(TopTenTest, InstallingNeverOverwritesAPlayersTable) {
    const std::string source = COILRUN_SOURCE_DIR "/scores/Coilrun.ini";
    const std::string place = folder.File("install/Coilrun.ini");
    // The paths are quoted for the shell in case they hold blanks. The definitions stand before -P
    // because CMake sets them before it runs the script. The script's normal output is thrown
    // away, while errors still reach the test log.
    const std::string install =
        std::string("\"") + COILRUN_CMAKE + "\" -DSOURCE=\"" + source + "\" -DDESTINATION=\"" +
        place + "\" -P \"" COILRUN_SOURCE_DIR "/cmake/copy_if_absent.cmake\" > /dev/null";

    // The first run finds neither the file nor its folder and has to put the table there.
    ASSERT_EQ(std::system(install.c_str()), 0);
    EXPECT_EQ(ReadBytes(place), ReadBytes(source));

    const std::string played = FileOf(kExampleBefore);
    // The installed table now differs from the source, so a second run that copied again would be
    // noticed.
    WriteBytes(place, played);
    ASSERT_EQ(std::system(install.c_str()), 0);
    EXPECT_EQ(ReadBytes(place), played);
}

} // namespace
