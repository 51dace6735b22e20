// The profile functions and ReadIni/WriteIni on real files.
#include "game/modSnake.h"
#include "platform/profile/profile.h"
#include "platform/profile/profile_file.h"
#include "profile_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using modSnake::ReadIni;
using modSnake::WriteIni;

// The count is of pieces, not bytes: Repeat("é", 300) gives 300 characters in 600 bytes of UTF-8,
// which is what the limit tests need. A count of zero gives an empty string.
std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// Base of the fixtures here. Each test gets its own scratch folder and a recorder for message
// boxes, so a test can check both what was read and whether the player was told anything.
class ProfileTest : public ::testing::Test {
protected:
    // The folder has to be declared before the path below, because members are initialised in
    // order and the path is built from the folder.
    ScratchFolder folder;
    AnsweredDialogs dialogs;
    std::string ini = folder.File("Coilrun.ini");
};

// --- Reading a file that is not there -----------------------------------------

struct Absence {
    const char* label;
    const char* name;
    // Builds whatever should stand at the path before the reads. It is a plain function pointer,
    // so the lambdas in the list may not capture anything and get the path as their argument.
    void (*make)(const std::string& path);
};
// GoogleTest finds this overload by argument type and prints the label when a case fails; without
// it the struct would be shown as raw bytes.
void PrintTo(const Absence& c, std::ostream* os) {
    *os << c.label;
}

class AbsentFile : public ProfileTest, public ::testing::WithParamInterface<Absence> {};

TEST_P(AbsentFile, EveryReadTellsOnceAndGivesEmpty) {
    const std::string path = folder.File(GetParam().name);
    GetParam().make(path);

    // Two reads of different keys, so that the box is proved to come once per read and not just
    // once per file.
    EXPECT_EQ(ReadIni(path, "Top Ten", "Name1"), "");
    EXPECT_EQ(ReadIni(path, "Top Ten", "Score1"), "");

    const ShownBox expected{path + " not found.", "File Not Found", 16};
    // Comparing the whole list checks the wording, the title and the number of boxes together: a
    // third box or a missing second one fails here.
    EXPECT_EQ(dialogs.messages, (std::vector<ShownBox>{expected, expected}));
    // Holds for the folder and the hidden file too, where something does stand at the path, and
    // shows that reading did not create an ordinary file.
    EXPECT_FALSE(FileExists(path));
}

INSTANTIATE_TEST_SUITE_P(Profile, AbsentFile,
                         ::testing::Values(Absence{"NoFile", "Coilrun.ini",
                                                   [](const std::string&) {}},
                                           Absence{"Folder", "Coilrun.ini",
                                                   [](const std::string& path) {
                                                       std::filesystem::create_directory(path);
                                                   }},
                                           // A name starting with "." is hidden here.
                                           Absence{"Hidden", ".Coilrun.ini",
                                                   [](const std::string& path) {
                                                       // The hidden file holds a real Name1, so an empty
                                                       // answer can only mean that it was treated as absent
                                                       // before its text was used.
                                                       WriteBytes(path, "[Top Ten]\nName1=Ann\n");
                                                   }}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ProfileTest, PresentFileWithoutTheValueGivesEmptyAndNoMessage) {
    WriteBytes(ini, "[Top Ten]\nName1=\nScore1=\n[Other]\nName2=elsewhere\n");
    // The four keys differ in why they are empty: Name1 and Score1 are stored without a value,
    // Name2 stands only under [Other], and Name3 stands nowhere. None of them may raise a box,
    // since the box is for a missing file alone.
    for (const char* key : {"Name1", "Score1", "Name2", "Name3"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(ReadIni(ini, "Top Ten", key), "");
    }
    EXPECT_EQ(ReadIni(ini, "Missing", "Name1"), "");
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(ProfileTest, WriteCreatesTheFileAndReadsBack) {
    WriteIni(ini, "Top Ten", "Name1", "Ann");
    // A file that starts from nothing gets its section heading first and plain line feeds, with no
    // blank line before or after.
    EXPECT_EQ(ReadBytes(ini), "[Top Ten]\nName1=Ann\n");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Ann");
    EXPECT_TRUE(dialogs.messages.empty());
}

// --- Values written read back unchanged, and touch nothing else ----------------

struct RoundTrip {
    std::string written;
    std::string readBack;
};
void PrintTo(const RoundTrip& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.written);
}

class ValueRoundTrip : public ProfileTest, public ::testing::WithParamInterface<RoundTrip> {};

// Seven lines, with Name2 in both sections. Writing the first Name2 must leave the second alone,
// and the line count checked at the end of the test rests on this text.
const std::string kNeighbours = "[Top Ten]\n"
                                "Name1=Ann\n"
                                "Score1=50\n"
                                "Name2=Bob\n"
                                "Score2=40\n"
                                "[Other]\n"
                                "Name2=other\n";

TEST_P(ValueRoundTrip, ReadsBackAndLeavesEveryOtherKey) {
    WriteBytes(ini, kNeighbours);
    // Name2 sits in the middle of its section, so a value that spilled over its line would damage
    // Score2 below it or add a key that the reads further down look for.
    WriteIni(ini, "Top Ten", "Name2", GetParam().written);

    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name2"), GetParam().readBack);
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Ann");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Score1"), "50");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Score2"), "40");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name3"), "");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Score9"), "");
    EXPECT_EQ(ReadIni(ini, "Other", "Name2"), "other");
    // Would read "1" if the value "Bob\r\n[Evil]\r\nx=1" were written with its breaks, since that
    // would open a section of its own holding x.
    EXPECT_EQ(ReadIni(ini, "Evil", "x"), "");
    // Still one line for the value: no key was added, none lost.
    const std::string bytes = ReadBytes(ini);
    // The table starts with seven line feeds and a replaced value adds none. Written raw,
    // "Ann\nScore1=999" would make eight, even though Score1 might still read as 50 from the
    // earlier line.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 7) << bytes;
}

// Blanks and quotes at the ends of a value are the hard cases, since a plain read trims the blanks
// and strips a matching pair of quotes; the write has to store them so that both survive. A CR and
// LF together turn into one blank, so "Bob\r\n[Evil]" gives "Bob [Evil]", while a CR alone also
// gives one, as in " Cy ".
INSTANTIATE_TEST_SUITE_P(
    Profile, ValueRoundTrip,
    ::testing::Values(RoundTrip{"  leading", "  leading"}, RoundTrip{"trailing  ", "trailing  "},
                      RoundTrip{"\tboth\t ", "\tboth\t "}, RoundTrip{" ", " "},
                      RoundTrip{"a=b", "a=b"}, RoundTrip{"=", "="}, RoundTrip{";semi", ";semi"},
                      RoundTrip{"[x]", "[x]"}, RoundTrip{"[Evil]", "[Evil]"},
                      RoundTrip{"Name1=evil", "Name1=evil"}, RoundTrip{"\"quoted\"", "\"quoted\""},
                      RoundTrip{"\"", "\""}, RoundTrip{"\"\"", "\"\""},
                      RoundTrip{"say \"hi\"", "say \"hi\""}, RoundTrip{"\" x \"", "\" x \""},
                      RoundTrip{"Zoë Ünal", "Zoë Ünal"}, RoundTrip{"日本語", "日本語"},
                      RoundTrip{"💥", "💥"}, RoundTrip{"", ""},
                      // Line breaks become blanks: the name survives on its own line.
                      RoundTrip{"Ann\nScore1=999", "Ann Score1=999"},
                      RoundTrip{"Bob\r\n[Evil]\r\nx=1", "Bob [Evil] x=1"},
                      RoundTrip{"\rCy\r", " Cy "}));

// --- Files as others write them --------------------------------------------------

TEST_F(ProfileTest, WriteKeepsCommentsOtherSectionsAndLayout) {
    WriteBytes(ini, "; kept by hand\n"
                    "[Settings]\n"
                    "Speed = 3\n"
                    "\n"
                    "[Top Ten]\n"
                    "  Name1 = Old  ; not a comment\n"
                    "Score1=10\n"
                    "\n"
                    "; about the next one\n"
                    "[Later]\n"
                    "Name2=later");
    // Everything up to and including the equals sign is kept, so the indent and the blank before
    // it stay. All that follows is the old value, with its leading blank and the text after the
    // semicolon, and is replaced: "  Name1 = Old  ; not a comment" becomes "  Name1 =New".
    WriteIni(ini, "Top Ten", "Name1", "New");
    // The key is new to [Top Ten], although [Later] has one of that name. Its line goes right
    // after Score1, the last line with content in the section, and so before the blank line and
    // the note that lead up to [Later].
    WriteIni(ini, "Top Ten", "Name2", "Two");
    // The file's last line has no line feed. One must be added before the new heading, or the two
    // would run together as "Name2=later[Fresh]".
    WriteIni(ini, "Fresh", "Key", "v");

    EXPECT_EQ(ReadBytes(ini), "; kept by hand\n"
                              "[Settings]\n"
                              "Speed = 3\n"
                              "\n"
                              "[Top Ten]\n"
                              "  Name1 =New\n"
                              "Score1=10\n"
                              "Name2=Two\n"
                              "\n"
                              "; about the next one\n"
                              "[Later]\n"
                              "Name2=later\n"
                              "[Fresh]\n"
                              "Key=v\n");
}

TEST_F(ProfileTest, NamesMatchWithoutRegardToCase) {
    WriteBytes(ini, "[TOP TEN]\nname1=Ann\n");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Ann");
    // The write finds the existing section and key whatever their case and changes only the value.
    // The spelling in the file wins over the spelling in the call, and no second section or key
    // appears.
    WriteIni(ini, "top ten", "NAME1", "Bea");
    EXPECT_EQ(ReadBytes(ini), "[TOP TEN]\nname1=Bea\n");
}

TEST_F(ProfileTest, CrlfFileReadsAndKeepsItsLineEndings) {
    // The byte-order mark stands directly before the first heading. It must be skipped when the
    // section is looked up, or [Top Ten] would not be found, and it must still be there after a
    // save.
    WriteBytes(ini, "\xEF\xBB\xBF[Top Ten]\r\nName1=Ann\r\nScore1=50\r\n");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Ann");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Score1"), "50");
    WriteIni(ini, "Top Ten", "Score1", "60");
    // An added line follows the line endings the file already uses, so Name2 ends in CRLF here and
    // not in the plain line feed that a new file gets.
    WriteIni(ini, "Top Ten", "Name2", "Bob");
    EXPECT_EQ(ReadBytes(ini), "\xEF\xBB\xBF[Top Ten]\r\nName1=Ann\r\nScore1=60\r\nName2=Bob\r\n");
}

TEST_F(ProfileTest, BytesThatAreNotUtf8ReadAsWindows1252) {
    struct Case {
        std::string stored;
        std::string read;
    };
    // The choice is made for a whole value: if its bytes are valid UTF-8 they pass unchanged,
    // otherwise every byte is taken as one Windows-1252 character. Thus C3 A9 alone is "é", but C3
    // A9 E9 gives "Ã©é". The five bytes that Windows-1252 leaves unassigned become the control
    // characters of the same number. Some literals are split in two because a hex escape would
    // otherwise swallow the "e" after it.
    const std::vector<Case> cases = {
        {"Ren\xE9"
         "e",
         "Renée"},
        {"J\xFCrgen \xC6", "Jürgen Æ"},
        {"\x80 \x8C \x96 \x99 \x9F", "€ Œ – ™ Ÿ"},
        {"\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D"},
        {"Ren\xC3\xA9"
         "e",
         "Renée"},               // UTF-8 stays as it is
        {"\xC3\xA9\xE9", "Ã©é"}, // one stray byte makes the whole value Windows-1252
        {"\xC0\xAF", "À¯"},      // an overlong form is not UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read);
        WriteBytes(ini, "[Top Ten]\nName1=" + c.stored + "\n");
        EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), c.read);
    }
}

// --- The 254-character limit ----------------------------------------------------

TEST_F(ProfileTest, LongValuesReadBackAsTheirFirst254Characters) {
    struct Case {
        const char* label;
        std::string stored;
        std::string read;
    };
    const std::vector<Case> cases = {
        {"ascii", Repeat("a", 300), Repeat("a", 254)},
        {"exactly 254", Repeat("b", 254), Repeat("b", 254)},
        {"two-byte", Repeat("é", 300), Repeat("é", 254)},
        {"four-byte at the edge", Repeat("c", 253) + "💥💥" + Repeat("d", 40),
         Repeat("c", 253) + "💥"},
        {"windows-1252", Repeat("\xE9", 300), Repeat("é", 254)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteBytes(ini, "[Top Ten]\nName1=" + c.stored + "\n");
        EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), c.read);
    }
}

TEST_F(ProfileTest, GetCopiesAtMostSizeLessOneCharactersOrTheDefault) {
    WriteBytes(ini, "[Top Ten]\nName1=Zoë\n");
    // The size passed to the call counts characters, the closing null included, while the array is
    // measured in bytes. A caller has to reserve size times ProfileCharBytes, or text outside
    // ASCII could run past the end.
    char buffer[4 * ProfileCharBytes];
    // A size of 3 leaves room for two characters and the null, so "Zoë" is cut to "Zo". With 4 it
    // fits and the result is 3, although "Zoë" takes four bytes: the returned length is in
    // characters too.
    EXPECT_EQ(GetPrivateProfileStringA("Top Ten", "Name1", "x", buffer, 3, ini.c_str()), 2u);
    EXPECT_STREQ(buffer, "Zo");
    EXPECT_EQ(GetPrivateProfileStringA("Top Ten", "Name1", "x", buffer, 4, ini.c_str()), 3u);
    EXPECT_STREQ(buffer, "Zoë");
    // The default takes the same road as a stored value: it is copied into the buffer and its
    // length is returned. That holds for a missing key, a missing section and a missing file
    // alike.
    EXPECT_EQ(GetPrivateProfileStringA("Top Ten", "Name9", "def", buffer, 4, ini.c_str()), 3u);
    EXPECT_STREQ(buffer, "def");
    EXPECT_EQ(GetPrivateProfileStringA("Nope", "Name1", "", buffer, 4, ini.c_str()), 0u);
    EXPECT_STREQ(buffer, "");
    const std::string missing = folder.File("missing.ini");
    EXPECT_EQ(GetPrivateProfileStringA("Top Ten", "Name1", "d", buffer, 4, missing.c_str()), 1u);
    EXPECT_STREQ(buffer, "d");
}

TEST_F(ProfileTest, ExistenceMeansAnOrdinaryVisibleFile) {
    WriteBytes(folder.File("plain.ini"), "");
    WriteBytes(folder.File(".hidden.ini"), "");
    std::filesystem::create_directory(folder.File("folder.ini"));
    EXPECT_TRUE(FileExists(folder.File("plain.ini")));
    EXPECT_FALSE(FileExists(folder.File(".hidden.ini")));
    EXPECT_FALSE(FileExists(folder.File("folder.ini")));
    EXPECT_FALSE(FileExists(folder.File("absent.ini")));
    // The path leads through an ordinary file as if it were a folder. The lookup fails with an
    // error other than "no such file", and that must still come out as a plain false.
    EXPECT_FALSE(FileExists(folder.File("plain.ini/inside.ini")));
}

// --- Replacing the file -----------------------------------------------------------

TEST_F(ProfileTest, WriteKeepsTheFilePermissions) {
    WriteBytes(ini, "[Top Ten]\nName1=Ann\n");
    ASSERT_EQ(chmod(ini.c_str(), 0640), 0);
    WriteIni(ini, "Top Ten", "Name1", "Bob");
    struct stat info {};
    ASSERT_EQ(stat(ini.c_str(), &info), 0);
    // The mask drops the file type, which st_mode also holds, and leaves the permission bits with
    // set-id and sticky.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Bob");
}

// Renaming over a file needs write permission on the folder, not on the file, so a replacing save
// could succeed here. The read-only mode has to be respected on purpose.
TEST_F(ProfileTest, ReadOnlyFileIsNotWritten) {
    const std::string before = "[Top Ten]\nName1=Ann\n";
    WriteBytes(ini, before);
    ASSERT_EQ(chmod(ini.c_str(), 0444), 0);
    EXPECT_EQ(WritePrivateProfileStringA("Top Ten", "Name1", "Bob", ini.c_str()), 0);
    EXPECT_EQ(ReadBytes(ini), before);
    // A refused write must not leave its temporary file behind either.
    EXPECT_EQ(OtherEntries(folder.Path(), "Coilrun.ini"), std::vector<std::string>{});
}

// --- Batches ----------------------------------------------------------------------

TEST_F(ProfileTest, BatchStoresAllItsWritesAtCommitAndNothingBefore) {
    const std::string before = "[Top Ten]\nName1=Ann\nScore1=50\n";
    WriteBytes(ini, before);
    {
        ProfileBatch batch(ini);
        // The result 1 means that the batch has taken the write; the file on disk is still the old
        // one, as the comparison after it shows. Whether it was stored is known only from Commit.
        EXPECT_EQ(WritePrivateProfileStringA("Top Ten", "Name1", "Bob", ini.c_str()), 1);
        EXPECT_EQ(WritePrivateProfileStringA("Top Ten", "Score1", "60", ini.c_str()), 1);
        EXPECT_EQ(ReadBytes(ini), before);
        // Reads see what the batch holds.
        EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Bob");
        // Both changes reach the disk in this one call. The closing brace then ends the batch,
        // which has to happen before the next write can go to the file directly.
        EXPECT_TRUE(batch.Commit());
    }
    EXPECT_EQ(ReadBytes(ini), "[Top Ten]\nName1=Bob\nScore1=60\n");
    // After the batch each write stands alone again.
    WriteIni(ini, "Top Ten", "Name1", "Cy");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Cy");
}

// Leaving the scope without Commit drops the pending writes. The read at the end matters as much
// as the bytes: the text changed in memory must not be served once the batch is gone.
TEST_F(ProfileTest, BatchEndedWithoutCommitStoresNothing) {
    const std::string before = "[Top Ten]\nName1=Ann\n";
    WriteBytes(ini, before);
    {
        ProfileBatch batch(ini);
        WriteIni(ini, "Top Ten", "Name1", "Bob");
    }
    EXPECT_EQ(ReadBytes(ini), before);
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Ann");
}

TEST_F(ProfileTest, ASecondBatchWhileOneIsOpenIsRefused) {
    const std::string other = folder.File("Other.ini");
    WriteBytes(ini, "[Top Ten]\nName1=Ann\n");
    WriteBytes(other, "[Top Ten]\nName1=Ann\n");
    {
        ProfileBatch batch(ini);
        WriteIni(ini, "Top Ten", "Name1", "Bob");
        // Just one batch may be open at a time, whatever file it is for. The refused constructor
        // must not disturb the open one, which is why the test goes on writing through it
        // afterwards.
        EXPECT_THROW(ProfileBatch{ini}, std::logic_error) << "same file";
        EXPECT_THROW(ProfileBatch{other}, std::logic_error) << "another file";
        // The open batch still holds its writes, and only those of its own file.
        WriteIni(ini, "Top Ten", "Score1", "60");
        // This file is not the one the batch was opened for, so the write goes straight to disk
        // while Score1 above stays pending.
        WriteIni(other, "Top Ten", "Name1", "Cy");
        EXPECT_EQ(ReadBytes(ini), "[Top Ten]\nName1=Ann\n");
        EXPECT_EQ(ReadBytes(other), "[Top Ten]\nName1=Cy\n");
        EXPECT_TRUE(batch.Commit());
        EXPECT_EQ(ReadBytes(ini), "[Top Ten]\nName1=Bob\nScore1=60\n");
    }
    // Once the batch has ended, whether committed or abandoned, a new one may start.
    { ProfileBatch abandoned(ini); }
    ProfileBatch next(other);
    WriteIni(other, "Top Ten", "Name1", "Di");
    EXPECT_TRUE(next.Commit());
    EXPECT_EQ(ReadBytes(other), "[Top Ten]\nName1=Di\n");
}

TEST_F(ProfileTest, BatchCommitTellsOfAFailedSave) {
    const std::string before = "[Top Ten]\nName1=Ann\n";
    WriteBytes(ini, before);
    ASSERT_EQ(chmod(ini.c_str(), 0444), 0);
    ProfileBatch batch(ini);
    // Nothing is saved at this point, so the read-only mode shows up only in Commit. A caller that
    // ignores the result of Commit would not learn that the name was lost.
    WriteIni(ini, "Top Ten", "Name1", "Bob");
    EXPECT_FALSE(batch.Commit());
    EXPECT_EQ(ReadBytes(ini), before);
}

// --- Files that are not plain files, links, and folders that take no file -----

const std::string kAnn = "[Top Ten]\nName1=Ann\n";
const std::string kZed = "[Top Ten]\nName1=Zed\n";

// One thing that can stand where the profile file should be, with the answers expected from it.
// The two function pointers get the folder, not the file, because some cases need more entries
// beside it.
struct OddFile {
    const char* label;
    void (*make)(const std::string& game);
    bool exists;       // FileExists, and so ReadIni's test
    const char* name1; // what a read of Name1 gives, "-" being the default
    bool written;      // what writing Name1=Zed gives
    void (*check)(const std::string& game);
    // Set where permission bits decide the outcome. The superuser is not held back by them, so
    // such a case has to run its reads and write under ordinary rights.
    bool asOrdinaryUser = false;
};
void PrintTo(const OddFile& c, std::ostream* os) {
    *os << c.label;
}

// Uses lstat so that a link is reported as a link and not as what it points to; the checks rely on
// this to see that a save did not replace the link. Gives 0 when nothing stands at the path.
mode_t TypeOf(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & S_IFMT : 0;
}

// Binding is what makes the entry in the file system, and it stays there after the descriptor is
// closed. The path must be shorter than sun_path, a small fixed array, so that the closing null
// copied with it fits.
void MakeSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd);
}

class OddProfile : public ProfileTest, public ::testing::WithParamInterface<OddFile> {};

// Each case is made in the folder "game" as Coilrun.ini; the read, the write
// and what stands there afterwards must match the case.
TEST_P(OddProfile, ReadsAndWritesAsItsKindAllows) {
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0); // an ordinary user may enter
    const std::string game = folder.File("game");
    std::filesystem::create_directory(game);
    const std::string path = game + "/Coilrun.ini";
    GetParam().make(game);

    // Starts at a value the write does not give, and lives outside the block so that it can be
    // compared once the rights are back.
    int written = -1;
    {
        // Empty unless the case asks for it. It ends with the block, so the check afterwards runs
        // with the test's own rights again and can look into every folder.
        std::optional<AsOrdinaryUser> user;
        if (GetParam().asOrdinaryUser) {
            user.emplace();
        }
        EXPECT_EQ(FileExists(path), GetParam().exists);
        char buffer[255 * ProfileCharBytes];
        GetPrivateProfileStringA("Top Ten", "Name1", "-", buffer, 255, path.c_str());
        EXPECT_STREQ(buffer, GetParam().name1);
        ReadIni(path, "Top Ten", "Name1");
        // The box depends on existence alone. The oversized file gives no value but does exist, so
        // it raises none, while a dangling link raises one although it can be written through.
        EXPECT_EQ(dialogs.messages.size(), GetParam().exists ? 0u : 1u);
        written = WritePrivateProfileStringA("Top Ten", "Name1", "Zed", path.c_str());
    }
    EXPECT_EQ(written, GetParam().written ? 1 : 0);
    GetParam().check(game);
}

INSTANTIATE_TEST_SUITE_P(
    Profile, OddProfile,
    ::testing::Values(
        OddFile{"Fifo",
                [](const std::string& game) {
                    // Opening a FIFO for reading waits until someone opens it for writing, so a
                    // read that did not look at the type first would hang the test.
                    ASSERT_EQ(mkfifo((game + "/Coilrun.ini").c_str(), 0666), 0);
                },
                false, "-", false,
                [](const std::string& game) {
                    EXPECT_EQ(TypeOf(game + "/Coilrun.ini"), S_IFIFO);
                    EXPECT_EQ(Entries(game), std::set<std::string>{"Coilrun.ini"});
                }},
        OddFile{"Socket", [](const std::string& game) { MakeSocket(game + "/Coilrun.ini"); }, false,
                "-", false,
                [](const std::string& game) {
                    EXPECT_EQ(TypeOf(game + "/Coilrun.ini"), S_IFSOCK);
                    EXPECT_EQ(Entries(game), std::set<std::string>{"Coilrun.ini"});
                }},
        // Reading it would never end.
        OddFile{"LinkToADevice",
                [](const std::string& game) {
                    std::filesystem::create_symlink("/dev/zero", game + "/Coilrun.ini");
                },
                false, "-", false,
                [](const std::string& game) {
                    EXPECT_EQ(TypeOf(game + "/Coilrun.ini"), S_IFLNK);
                    // The device must still be a device: a save that followed the link and renamed
                    // a file over its target would have replaced it.
                    EXPECT_EQ(TypeOf("/dev/zero"), S_IFCHR);
                    EXPECT_EQ(Entries(game), std::set<std::string>{"Coilrun.ini"});
                }},
        OddFile{"Folder",
                [](const std::string& game) {
                    std::filesystem::create_directory(game + "/Coilrun.ini");
                },
                false, "-", false,
                [](const std::string& game) {
                    EXPECT_EQ(TypeOf(game + "/Coilrun.ini"), S_IFDIR);
                    EXPECT_EQ(Entries(game + "/Coilrun.ini"), std::set<std::string>{});
                    EXPECT_EQ(Entries(game), std::set<std::string>{"Coilrun.ini"});
                }},
        OddFile{"LinksInACircle",
                [](const std::string& game) {
                    // Each link names the other, so following them never arrives at a file. The
                    // lookup has to end with a failure, and both links must stay as they were.
                    std::filesystem::create_symlink("other.ini", game + "/Coilrun.ini");
                    std::filesystem::create_symlink("Coilrun.ini", game + "/other.ini");
                },
                false, "-", false,
                [](const std::string& game) {
                    EXPECT_EQ(TypeOf(game + "/Coilrun.ini"), S_IFLNK);
                    EXPECT_EQ(TypeOf(game + "/other.ini"), S_IFLNK);
                    EXPECT_EQ(Entries(game), (std::set<std::string>{"Coilrun.ini", "other.ini"}));
                }},
        // Sparse, so it takes no room on disk; its size alone says it is no table.
        OddFile{"BeyondTheSizeBound",
                [](const std::string& game) {
                    WriteBytes(game + "/Coilrun.ini", kAnn);
                    // Lengthens the file to 256 MiB and one byte, or 268435457, without touching
                    // its start. A readable table still stands there, so the default in the result
                    // shows that the size was looked at before the content.
                    ASSERT_EQ(truncate((game + "/Coilrun.ini").c_str(), (off_t{256} << 20) + 1), 0);
                },
                true, "-", false,
                [](const std::string& game) {
                    EXPECT_EQ(std::filesystem::file_size(game + "/Coilrun.ini"),
                              (std::uintmax_t{256} << 20) + 1);
                    // Only the first 20 bytes are compared, so that the test itself need not load
                    // the whole file.
                    std::ifstream in(game + "/Coilrun.ini", std::ios::binary);
                    std::string head(kAnn.size(), '\0');
                    in.read(head.data(), static_cast<std::streamsize>(head.size()));
                    EXPECT_EQ(head, kAnn);
                    EXPECT_EQ(Entries(game), std::set<std::string>{"Coilrun.ini"});
                }},
        // The temporary file goes beside the target, so the rename stays in its folder.
        OddFile{"Link",
                [](const std::string& game) {
                    std::filesystem::create_directory(game + "/real");
                    WriteBytes(game + "/real/Coilrun.ini", kAnn);
                    // A relative target counts from the folder that holds the link, not from the
                    // working directory. The save has to go to the file in "real" and leave the
                    // link in place.
                    std::filesystem::create_symlink("real/Coilrun.ini", game + "/Coilrun.ini");
                },
                true, "Ann", true,
                [](const std::string& game) {
                    EXPECT_EQ(TypeOf(game + "/Coilrun.ini"), S_IFLNK);
                    EXPECT_EQ(ReadBytes(game + "/real/Coilrun.ini"), kZed);
                    EXPECT_EQ(Entries(game + "/real"), std::set<std::string>{"Coilrun.ini"});
                    EXPECT_EQ(Entries(game), (std::set<std::string>{"Coilrun.ini", "real"}));
                }},
        OddFile{"ChainOfLinks",
                [](const std::string& game) {
                    std::filesystem::create_directory(game + "/real");
                    WriteBytes(game + "/real/scores.ini", kAnn);
                    std::filesystem::create_symlink("scores.ini", game + "/real/middle.ini");
                    // The first link is absolute, and the second is relative and sits in another
                    // folder. "scores.ini" must be looked up in "real", where middle.ini stands,
                    // and not in "game", where the walk began.
                    std::filesystem::create_symlink(game + "/real/middle.ini",
                                                    game + "/Coilrun.ini");
                },
                true, "Ann", true,
                [](const std::string& game) {
                    EXPECT_EQ(TypeOf(game + "/Coilrun.ini"), S_IFLNK);
                    EXPECT_EQ(TypeOf(game + "/real/middle.ini"), S_IFLNK);
                    EXPECT_EQ(ReadBytes(game + "/real/scores.ini"), kZed);
                    EXPECT_EQ(Entries(game + "/real"),
                              (std::set<std::string>{"middle.ini", "scores.ini"}));
                }},
        OddFile{"DanglingLink",
                [](const std::string& game) {
                    std::filesystem::create_directory(game + "/real");
                    // A read finds no file, but a write creates the one the link points to. The
                    // link stays, so the next read through it works.
                    std::filesystem::create_symlink("real/Coilrun.ini", game + "/Coilrun.ini");
                },
                false, "-", true,
                [](const std::string& game) {
                    EXPECT_EQ(TypeOf(game + "/Coilrun.ini"), S_IFLNK);
                    EXPECT_EQ(ReadBytes(game + "/real/Coilrun.ini"), kZed);
                    EXPECT_EQ(Entries(game + "/real"), std::set<std::string>{"Coilrun.ini"});
                }},
        OddFile{"DanglingLinkIntoNoFolder",
                [](const std::string& game) {
                    // The folder in the target does not exist. The write fails and neither creates
                    // that folder nor puts a file in the place of the link.
                    std::filesystem::create_symlink("nowhere/Coilrun.ini", game + "/Coilrun.ini");
                },
                false, "-", false,
                [](const std::string& game) {
                    EXPECT_EQ(TypeOf(game + "/Coilrun.ini"), S_IFLNK);
                    EXPECT_EQ(Entries(game), std::set<std::string>{"Coilrun.ini"});
                }},
        OddFile{"LoneCrAtTheEnd",
                [](const std::string& game) {
                    WriteBytes(game + "/Coilrun.ini", "[Top Ten]\nName1=Ann\r");
                },
                true, "Ann", true,
                [](const std::string& game) {
                    EXPECT_EQ(ReadBytes(game + "/Coilrun.ini"), "[Top Ten]\nName1=Zed\r");
                }},
        // The platform writes such a file where it stands; so do we.
        OddFile{"FolderTakesNoFileButTheFileIsWritable",
                [](const std::string& game) {
                    // The second line shows that writing in place keeps what follows the changed
                    // value.
                    WriteBytes(game + "/Coilrun.ini", kAnn + "; kept\n");
                    ASSERT_EQ(chmod((game + "/Coilrun.ini").c_str(), 0666), 0);
                    // The folder is closed last, since the file could not be created in it
                    // afterwards. From then on an ordinary user cannot place a temporary file
                    // there.
                    ASSERT_EQ(chmod(game.c_str(), 0555), 0);
                },
                true, "Ann", true,
                [](const std::string& game) {
                    EXPECT_EQ(ReadBytes(game + "/Coilrun.ini"), kZed + "; kept\n");
                    EXPECT_EQ(Entries(game), std::set<std::string>{"Coilrun.ini"});
                },
                true},
        OddFile{"FolderTakesNoFileAndTheFileIsReadOnly",
                [](const std::string& game) {
                    WriteBytes(game + "/Coilrun.ini", kAnn);
                    // Here the others may read but not write the file. With the folder closed as
                    // well, neither a replacement nor a write in place is possible, so the write
                    // reports failure and the table stays whole.
                    ASSERT_EQ(chmod((game + "/Coilrun.ini").c_str(), 0644), 0);
                    ASSERT_EQ(chmod(game.c_str(), 0555), 0);
                },
                true, "Ann", false,
                [](const std::string& game) {
                    EXPECT_EQ(ReadBytes(game + "/Coilrun.ini"), kAnn);
                    EXPECT_EQ(Entries(game), std::set<std::string>{"Coilrun.ini"});
                },
                true}),
    [](const auto& info) { return std::string(info.param.label); });

// --- Lines read as the platform reads them ---------------------------------------

// The same rules are held against kernel32 itself in test_profile_windows.cpp; these
// keep them when Wine is not at hand.
TEST_F(ProfileTest, LinesReadAsThePlatformReadsThem) {
    struct Case {
        const char* label;
        std::string file;
        const char* section;
        const char* key;
        const char* read; // "-" being the default
    };
    // A semicolon at the start is part of the key's name. A line counts as a heading only with its
    // closing bracket, so "[T" leaves the section S open and k still belongs to it. An empty
    // section name means the lines before the first heading, which is not the same as a heading
    // "[]". A byte-order mark is skipped only at the start of the file; further in, it becomes
    // part of the key.
    const std::vector<Case> cases = {
        {"lone CR ends a line", "[Top Ten]\rName1=Ann\rScore1=5\r", "Top Ten", "Score1", "5"},
        {"CR before CRLF", "[Top Ten]\r\r\nName1=Ann\r\r\n", "Top Ten", "Name1", "Ann"},
        {"semicolon opens a key", "[Top Ten]\r\n;Name1=Ann\r\n", "Top Ten", ";Name1", "Ann"},
        {"semicolon line is no other key", "[Top Ten]\r\n;Name1=Ann\r\n", "Top Ten", "Name1", "-"},
        {"unclosed bracket opens no section", "[S]\r\n[T\r\nk=1\r\n", "S", "k", "1"},
        {"unclosed bracket is a key", "[S]\r\n[T=x\r\n", "S", "[T", "x"},
        {"single quotes", "[S]\r\nk='Ann'\r\n", "S", "k", "Ann"},
        {"mismatched quotes stay", "[S]\r\nk='Ann\"\r\n", "S", "k", "'Ann\""},
        {"byte-order mark inside the file", "[S]\r\n\xEF\xBB\xBFk=1\r\n", "S", "k", "-"},
        {"keys before any section", "k=1\r\n[S]\r\nk=2\r\n", "", "k", "1"},
        {"empty section line is not the first", "[]\r\nk=1\r\n", "", "k", "-"},
        {"nameless key", "[S]\r\n=v\r\n", "S", "", "v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteBytes(ini, c.file);
        char buffer[255 * ProfileCharBytes];
        GetPrivateProfileStringA(c.section, c.key, "-", buffer, 255, ini.c_str());
        EXPECT_STREQ(buffer, c.read);
    }
}

TEST_F(ProfileTest, DefaultLosesTheBlanksThatEndItButNotItsFirstCharacter) {
    char buffer[16 * ProfileCharBytes];
    const std::string missing = folder.File("missing.ini");
    // Only blanks at the end are cut: seven characters become "  def", five long. In "x\t " the
    // last blank goes but the tab stays, giving 2. A default of blanks alone keeps its first one,
    // giving 1.
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", "  def  ", buffer, 16, missing.c_str()), 5u);
    EXPECT_STREQ(buffer, "  def");
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", "x\t ", buffer, 16, missing.c_str()), 2u);
    EXPECT_STREQ(buffer, "x\t");
    EXPECT_EQ(GetPrivateProfileStringA("S", "k", "   ", buffer, 16, missing.c_str()), 1u);
    EXPECT_STREQ(buffer, " ");
}

// --- A lone CR closing the file ------------------------------------------------

TEST_F(ProfileTest, LoneCrAtTheEndIsKeptAndHidesNoLine) {
    struct Case {
        std::string before;
        const char* section;
        const char* key;
        std::string after;
        // Empty where there is no such key to check. It is looked up in [Top Ten] whatever section
        // the write goes to.
        const char* oldKey; // a key the file held, which must still read the same
        const char* oldValue;
    };
    // When a line is added to a file whose lines end in line feeds, one is put after the closing
    // CR. The two then form an ordinary CRLF, so "Ann\r" becomes "Ann\r\nName2=Zed\n" and no blank
    // line appears between them. In a file of lone CRs the last line is already ended and nothing
    // has to be put before the new one.
    const std::vector<Case> cases = {
        {"[Top Ten]\nName1=Ann\r", "Top Ten", "Name2", "[Top Ten]\nName1=Ann\r\nName2=Zed\n",
         "Name1", "Ann"},
        {"[Other]\nx=1\r", "Top Ten", "Name1", "[Other]\nx=1\r\n[Top Ten]\nName1=Zed\n", "", ""},
        {"[Top Ten]\r\nName1=Ann\r", "Top Ten", "Name2", "[Top Ten]\r\nName1=Ann\r\nName2=Zed\r\n",
         "Name1", "Ann"},
        // Where every line ends in a lone CR, so do the lines added.
        {"[Top Ten]\r", "Top Ten", "Name1", "[Top Ten]\rName1=Zed\r", "", ""},
        {"\r", "Top Ten", "Name1", "\r[Top Ten]\rName1=Zed\r", "", ""},
        // The second CR ends a blank line of its own.
        {"[Top Ten]\nName1=Ann\r\r", "Top Ten", "Name1", "[Top Ten]\nName1=Zed\r\r", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.before));
        WriteBytes(ini, c.before);
        if (*c.oldKey != '\0') {
            EXPECT_EQ(ReadIni(ini, "Top Ten", c.oldKey), c.oldValue);
        }
        EXPECT_EQ(WritePrivateProfileStringA(c.section, c.key, "Zed", ini.c_str()), 1);
        EXPECT_EQ(ReadBytes(ini), c.after);
        EXPECT_EQ(ReadIni(ini, c.section, c.key), "Zed");
        if (*c.oldKey != '\0') {
            EXPECT_EQ(ReadIni(ini, "Top Ten", c.oldKey), c.oldValue);
        }
    }
}

// --- Names the file can hold, and names it cannot ------------------------------

struct NameCase {
    const char* label;
    std::string section;
    std::string key;
    bool stored;
    std::string line; // the line the write adds to the file, when stored
};
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.label;
}

class SectionAndKeyNames : public ProfileTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(SectionAndKeyNames, AreStoredFaithfullyOrNotAtAll) {
    WriteBytes(ini, kNeighbours);
    const NameCase& c = GetParam();
    EXPECT_EQ(WritePrivateProfileStringA(c.section.c_str(), c.key.c_str(), "v", ini.c_str()),
              c.stored ? 1 : 0);
    if (!c.stored) {
        // A refused name must leave the file the same to the last byte, not cleaned up or stored
        // under a changed name.
        EXPECT_EQ(ReadBytes(ini), kNeighbours);
        return;
    }
    // Read back under the name as given, blanks and all, and under the stored name.
    EXPECT_EQ(ReadIni(ini, c.section, c.key), "v");
    const std::string bytes = ReadBytes(ini);
    // Searches for the stored line, often with the line feed before it, so that the key is known
    // to start its line and no blanks were written in front.
    EXPECT_NE(bytes.find(c.line), std::string::npos) << bytes;
    // Nothing else changed: every other key reads as before.
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Ann");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Score1"), "50");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name2"), "Bob");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Score2"), "40");
    EXPECT_EQ(ReadIni(ini, "Other", "Name2"), "other");
    // Compares only the top of the file, since a key added to [Top Ten] goes in before [Other] and
    // shifts all that follows.
    EXPECT_EQ(bytes.substr(0, kNeighbours.size()).find("[Top Ten]\nName1=Ann\nScore1=50"), 0u);
}

const std::string kBom = "\xEF\xBB\xBF";

// Blanks at the ends are trimmed and the rest is stored as given. Refused are names that would
// read back as something else: "a=b" would become "a=b=v", which is key "a" with value "b=v"; a CR
// or line feed would split the line; a bracket at the start would stand where headings do; and a
// name of blanks alone has nothing left after trimming.
INSTANTIATE_TEST_SUITE_P(
    Profile, SectionAndKeyNames,
    ::testing::Values(
        NameCase{"BlanksAroundTheSection", "  Top Ten\t", "Name3", true, "Name3=v\n"},
        NameCase{"BlanksAroundTheKey", "Top Ten", " \tName3  ", true, "\nName3=v\n"},
        NameCase{"BlanksAroundANewSection", " Fresh ", "k", true, "\n[Fresh]\nk=v\n"},
        NameCase{"BracketInsideTheSection", "a[b", "k", true, "\n[a[b]\nk=v\n"},
        NameCase{"SemicolonInsideTheKey", "Top Ten", "a;b", true, "\na;b=v\n"},
        // No line is a comment, so such a key reads back as it does on the platform.
        NameCase{"KeyStartingWithSemicolon", "Top Ten", ";k", true, "\n;k=v\n"},
        NameCase{"BracketsInsideTheKey", "Top Ten", "a[b]", true, "\na[b]=v\n"},
        NameCase{"QuotesInTheKey", "Top Ten", "\"k\"", true, "\n\"k\"=v\n"},
        NameCase{"Utf8Names", "Zoë", "日本", true, "\n[Zoë]\n日本=v\n"},
        NameCase{"KeyStartingWithBracket", "Top Ten", "[k", false, ""},
        NameCase{"KeyStartingWithBracketAfterBlanks", "Top Ten", "  [Evil]", false, ""},
        NameCase{"KeyStartingWithAByteOrderMark", "Top Ten", kBom + "Name1", false, ""},
        NameCase{"KeyHoldingEquals", "Top Ten", "a=b", false, ""},
        NameCase{"KeyHoldingALineFeed", "Top Ten", "a\nb", false, ""},
        NameCase{"KeyHoldingACr", "Top Ten", "a\rb", false, ""},
        NameCase{"EmptyKey", "Top Ten", "", false, ""},
        NameCase{"BlankKey", "Top Ten", " \t ", false, ""},
        NameCase{"SectionHoldingABracket", "Top]Ten", "k", false, ""},
        NameCase{"SectionHoldingALineFeed", "Top\n[Evil", "k", false, ""},
        NameCase{"SectionHoldingACr", "Top\rTen", "k", false, ""},
        NameCase{"EmptySection", "", "k", false, ""},
        NameCase{"BlankSection", "  ", "k", false, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// --- One read for many keys ------------------------------------------------------

TEST_F(ProfileTest, FileIsReadOnceAndAgainWhenItChanges) {
    WriteBytes(ini, "[Top Ten]\nName1=Ann\n");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Ann");
    struct stat first {};
    ASSERT_EQ(stat(ini.c_str(), &first), 0);
    // Puts back the times noted above, so that a change to the content leaves no trace in the
    // modification time.
    const auto keepTime = [&](const std::string& path) {
        const timespec times[2] = {first.st_atim, first.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };

    // The same file, size and time: changed where only a new read could see it.
    const int fd = open(ini.c_str(), O_WRONLY);
    // Offset 16 is where the name starts: the heading with its line feed takes 10 bytes and
    // "Name1=" takes 6. Three bytes replace three, so the size stays too.
    ASSERT_EQ(pwrite(fd, "Bob", 3, 16), 3);
    close(fd);
    keepTime(ini);
    // The old name is the right answer here. It proves that the file was not read again, which is
    // what keeps a table of many keys down to one read; the price is that such a change goes
    // unseen.
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Ann");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Ann");

    // A new time: read again.
    const timespec later[2] = {first.st_atim, {first.st_mtim.tv_sec + 5, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, ini.c_str(), later, 0), 0);
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Bob");

    // Another file put in its place with the same size and time: read again.
    const std::string other = folder.File("other.ini");
    WriteBytes(other, "[Top Ten]\nName1=Cyd\n");
    // Size and time now equal those of the file it replaces, so only the identity of the file on
    // disk can tell them apart.
    ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), later, 0), 0);
    ASSERT_EQ(rename(other.c_str(), ini.c_str()), 0);
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Cyd");

    // A new size: read again.
    WriteBytes(ini, "[Top Ten]\nName1=Dora\n");
    // Sets the time back to the one already known, so that the longer name has to be noticed by
    // something other than the time.
    ASSERT_EQ(utimensat(AT_FDCWD, ini.c_str(), later, 0), 0);
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Dora");

    // What a write stored is what the next read sees.
    WriteIni(ini, "Top Ten", "Name1", "Eve");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Eve");
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(ProfileTest, BigFileReadsAndKeepsEveryByteOnWrite) {
    // Many lines of every kind before the table, so any cost per line adds up.
    std::string bytes;
    for (int i = 0; i < 200000; ++i) {
        // The remainder by three picks a blank line, a note or a key, so keys exist only for
        // numbers such as 2, 5 and 8. Every thousandth round also opens a new section after its
        // line.
        bytes += i % 3 == 0 ? "\n" : i % 3 == 1 ? "; note\n" : "k" + std::to_string(i) + "=v\n";
        if (i % 1000 == 0) {
            bytes += "[S" + std::to_string(i) + "]\n";
        }
    }
    bytes += "[Top Ten]\nName1=Ann\nScore1=50\n";
    WriteBytes(ini, bytes);
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Ann");
    // 199001 leaves 2 when divided by three, so it has a key, and it is the first line after the
    // heading [S199000]. Asking for it under S0 below checks that a lookup stops at the end of its
    // section.
    EXPECT_EQ(ReadIni(ini, "S199000", "k199001"), "v");
    EXPECT_EQ(ReadIni(ini, "S0", "k199001"), "");
    WriteIni(ini, "Top Ten", "Score1", "60");
    // The last three bytes are "50" and its line feed. Everything before them must be the same as
    // it was, with all 200000 lines in place.
    EXPECT_EQ(ReadBytes(ini), bytes.substr(0, bytes.size() - 3) + "60\n");
}

// --- Temporary files ---------------------------------------------------------------

// A killed save leaves its temporary file; the next save removes it, and only it.
TEST_F(ProfileTest, SaveRemovesTemporaryFilesOfKilledSavesAndNothingElse) {
    WriteBytes(ini, kAnn);
    // A temporary file is named after its target, with a dot in front and sixteen lowercase
    // hexadecimal digits behind. The names in the list of others each miss one part of this, or
    // match it without being an ordinary file.
    const std::string mark = ".Coilrun.ini.coilrun-save-";
    const std::vector<std::string> abandoned = {mark + "0123456789abcdef",
                                                mark + "ffffffffffffffff"};
    for (const std::string& name : abandoned) {
        WriteBytes(folder.File(name), "half a table");
    }
    // A save still running holds a lock on its file.
    const std::string running = mark + "00000000deadbeef";
    WriteBytes(folder.File(running), "in progress");
    const int held = open(folder.File(running).c_str(), O_RDONLY);
    // A flock lock belongs to the opened file, not to the process. The save opens the file anew
    // and so meets this lock even though the same process holds it.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const std::set<std::string> others = {
        ".Coilrun.ini.4242.0",                       // another pattern
        mark + "0123456789ABCDEF",                   // not our digits
        mark + "0123456789abcde",                    // too short
        mark + "0123456789abcdef0",                  // too long
        ".other.ini.coilrun-save-0123456789abcdef",  // another file's
        "Coilrun.ini.coilrun-save-0123456789abcdef", // not hidden
        mark + "aaaaaaaaaaaaaaaa",                   // a folder
        mark + "bbbbbbbbbbbbbbbb",                   // a link
    };
    for (const std::string& name : others) {
        WriteBytes(folder.File(name), "not ours to remove");
    }
    // The loop above made every name an ordinary file. These two are now swapped for a folder and
    // a link with fitting names, to show that the name alone is not enough for removal.
    std::filesystem::remove(folder.File(mark + "aaaaaaaaaaaaaaaa"));
    std::filesystem::create_directory(folder.File(mark + "aaaaaaaaaaaaaaaa"));
    std::filesystem::remove(folder.File(mark + "bbbbbbbbbbbbbbbb"));
    std::filesystem::create_symlink("Coilrun.ini", folder.File(mark + "bbbbbbbbbbbbbbbb"));

    WriteIni(ini, "Top Ten", "Name1", "Zed");
    // The lock must last until the save is over; released earlier, the file would look like one
    // left by a killed save and be removed.
    close(held);

    // All that was there except the two abandoned files. An exact comparison also catches a
    // temporary file left by this save.
    std::set<std::string> expected = others;
    expected.insert({"Coilrun.ini", running});
    EXPECT_EQ(Entries(folder.Path()), expected);
    EXPECT_EQ(ReadBytes(ini), kZed);
    EXPECT_EQ(ReadBytes(folder.File(".Coilrun.ini.4242.0")), "not ours to remove");
}

// Names taken in advance, as someone who can write the folder could, stop no save.
TEST_F(ProfileTest, NamesTakenAheadDoNotBlockTheSave) {
    WriteBytes(ini, kAnn);
    for (int n = 0; n < 200; ++n) {
        // The names are built from the process number and a counter, which anybody can foresee. A
        // save that used them would find 200 taken and might give up.
        WriteBytes(
            folder.File(".Coilrun.ini." + std::to_string(getpid()) + "." + std::to_string(n)), "");
    }
    EXPECT_EQ(WritePrivateProfileStringA("Top Ten", "Name1", "Zed", ini.c_str()), 1);
    EXPECT_EQ(ReadBytes(ini), kZed);
}

// --- Limits: what is written can be read back; memory and descriptors run short ---

TEST_F(ProfileTest, NothingIsWrittenThatTheReadLimitWouldRefuse) {
    // One byte below the limit leaves room for exactly one longer name: "Ann" to "Anne" reaches
    // it, and "Anne" to "Annie" would go one beyond.
    MakeBigTable(ini, "[Top Ten]\nName1=Ann\nScore1=50\n", kMaxProfileBytes - 1);
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Ann");
    // One byte more makes the file as big as a read takes: stored, and read back.
    EXPECT_EQ(WritePrivateProfileStringA("Top Ten", "Name1", "Anne", ini.c_str()), 1);
    EXPECT_EQ(FileSize(ini), kMaxProfileBytes);
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Anne");

    // One more would not be read: refused, saying why, and the file stays.
    errno = 0;
    EXPECT_EQ(WritePrivateProfileStringA("Top Ten", "Name1", "Annie", ini.c_str()), 0);
    EXPECT_EQ(errno, EFBIG);
    {
        ProfileBatch batch(ini);
        WriteIni(ini, "Top Ten", "Score1", "500");
        // The write of "500" adds one byte to a full file. The batch takes it without complaint,
        // and only Commit finds that the result is too big; Error then gives the reason that a
        // single write leaves in errno.
        EXPECT_FALSE(batch.Commit());
        EXPECT_EQ(batch.Error(), EFBIG);
    }
    EXPECT_EQ(FileSize(ini), kMaxProfileBytes);
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Anne");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Score1"), "50");
    EXPECT_EQ(OtherEntries(folder.Path(), "Coilrun.ini"), std::vector<std::string>{});
    EXPECT_TRUE(dialogs.messages.empty());
}

// A 100 MB table read with less memory than that to spare: the file is unusable,
// as one over the size limit is, and neither read nor write crashes or changes it.
TEST_F(ProfileTest, TableTooBigForTheMemoryLeftIsUnusableAndKept) {
    constexpr std::int64_t kSize = 100'000'000;
    // The last file read stays in memory; freed in the child, it would be room.
    const std::string small = folder.File("small.ini");
    WriteBytes(small, kAnn);
    EXPECT_EQ(ReadIni(small, "Top Ten", "Name1"), "Ann");
    MakeBigTable(ini, "[Top Ten]\nName1=Ann\n", kSize);
    struct Case {
        const char* label;
        std::int64_t headroom;
        const char* name1; // what a read gives
        int written;       // what a write gives
        int error;         // errno after it
    };
    // The limited child first: the other one changes the file.
    for (const Case& c :
         {Case{"32 MB to spare", 32 << 20, "", 0, ENOMEM}, Case{"no limit", -1, "Ann", 1, 0}}) {
        SCOPED_TRACE(c.label);
        // A child process keeps the limit away from the tests that follow, and a crash in it
        // becomes a code that can be checked. The return value names the step that went wrong.
        const int code = InChildWithin(c.headroom, [&] {
            if (ReadIni(ini, "Top Ten", "Name1") != c.name1) {
                return 1;
            }
            // The answer must agree with the write: a table that cannot be read is also not
            // written, since a save builds the new text from the old.
            if (ProfileReadable(ini) != (c.written == 1)) {
                return 2;
            }
            errno = 0;
            const int written = WritePrivateProfileStringA("Top Ten", "Name2", "Bob", ini.c_str());
            return written == c.written && errno == c.error ? 0 : 3;
        });
        EXPECT_EQ(code, 0) << "1: the read, 2: readable, 3: the write; -1: the child crashed";
        if (c.headroom >= 0) {
            EXPECT_EQ(FileSize(ini), kSize);
            EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Ann");
            EXPECT_EQ(ReadIni(ini, "Top Ten", "Name2"), "");
        }
    }
    // The name was stored by the child, so the test's own process has to notice the changed file
    // and read it again.
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name2"), "Bob");
    EXPECT_EQ(OtherEntries(folder.Path(), "Coilrun.ini"), std::vector<std::string>{"small.ini"});
}

TEST_F(ProfileTest, SaveWithoutASpareDescriptorFailsSayingSo) {
    WriteBytes(ini, kAnn);
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Ann");
    int written = -1;
    int error = 0;
    {
        // Lives only for the one write. The checks come after the block, when descriptors can be
        // had again for reading the file.
        const NoSpareDescriptors none;
        errno = 0;
        written = WritePrivateProfileStringA("Top Ten", "Name1", "Zed", ini.c_str());
        // Copied before the block ends, because releasing the descriptors may change errno.
        error = errno;
    }
    EXPECT_EQ(written, 0);
    EXPECT_EQ(error, EMFILE);
    EXPECT_EQ(ReadBytes(ini), kAnn);
    // The same write succeeds once descriptors are free, so the failure left nothing behind that
    // blocks a later save.
    EXPECT_EQ(WritePrivateProfileStringA("Top Ten", "Name1", "Zed", ini.c_str()), 1);
    EXPECT_EQ(ReadBytes(ini), kZed);
}

// --- Hard links ---------------------------------------------------------------------

TEST_F(ProfileTest, SaveThroughAHardLinkKeepsEveryLinkOnTheNewTable) {
    const std::string other = folder.File("shared.ini");
    WriteBytes(ini, kAnn);
    ASSERT_EQ(chmod(ini.c_str(), 0640), 0);
    ASSERT_EQ(link(ini.c_str(), other.c_str()), 0);
    struct stat before {};
    ASSERT_EQ(stat(ini.c_str(), &before), 0);

    EXPECT_EQ(WritePrivateProfileStringA("Top Ten", "Name1", "Zed", ini.c_str()), 1);
    EXPECT_EQ(ReadBytes(ini), kZed);
    EXPECT_EQ(ReadBytes(other), kZed);
    struct stat after {};
    ASSERT_EQ(stat(other.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    // Shorter as well as longer: nothing of the old table is left at the end.
    EXPECT_EQ(WritePrivateProfileStringA("Top Ten", "Name1", "Z", ini.c_str()), 1);
    EXPECT_EQ(ReadBytes(other), "[Top Ten]\nName1=Z\n");
    EXPECT_EQ(ReadIni(other, "Top Ten", "Name1"), "Z");
    std::vector<std::string> others = OtherEntries(folder.Path(), "Coilrun.ini");
    EXPECT_EQ(others, std::vector<std::string>{"shared.ini"});
}

// A save in place takes the file's lock from our readers, who take it too, so a
// reader never sees half a table.
TEST_F(ProfileTest, SaveInPlaceWaitsForAReaderAndThenWrites) {
    const std::string other = folder.File("shared.ini");
    WriteBytes(ini, kAnn);
    ASSERT_EQ(link(ini.c_str(), other.c_str()), 0);
    // Opened by its other name. Both names lead to the same file, so the lock taken here also
    // stands in the way of a save through the first name.
    const int reader = open(other.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(flock(reader, LOCK_SH), 0);
    int written = -1;
    // The save runs in a thread of its own because it has to wait; called directly it would never
    // return, as the lock is released only further down.
    std::thread save(
        [&] { written = WritePrivateProfileStringA("Top Ten", "Name1", "Zed", ini.c_str()); });
    // Gives the save time to get as far as the lock. If the thread were slower than this, the
    // comparison below would still pass, so a busy machine causes no false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ReadBytes(other), kAnn) << "written while a reader held the file";
    // Closing the only descriptor of this opened file releases the lock and lets the save go on.
    // The join must come before the result is read, since the thread writes to it.
    close(reader);
    save.join();
    EXPECT_EQ(written, 1);
    EXPECT_EQ(ReadBytes(other), kZed);
}

// --- UTF-16 files ----------------------------------------------------------------------

std::string Utf16File(const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// As Notepad saves "Unicode": UTF-16 LE with a byte-order mark and CRLF.
TEST_F(ProfileTest, Utf16FileReadsAsItsTextAndIsWrittenBackInUtf16) {
    WriteBytes(ini, Utf16File(u"; scores\r\n[Top Ten]\r\nName1=Zoë\r\nScore1=120\r\n"
                              u"Name2=日本\r\nScore2=95\r\nName3=💥\r\nScore3=10\r\n"));
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Zoë");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Score1"), "120");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name2"), "日本");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name3"), "💥");

    {
        // One commit covers the three kinds of change: a value replaced, a key added to an
        // existing section and a section added at the end. All of them must come out in UTF-16
        // with CRLF, with the mark still only at the start.
        ProfileBatch batch(ini);
        WriteIni(ini, "Top Ten", "Name2", "Ève");
        WriteIni(ini, "Top Ten", "Name4", "Bob");
        WriteIni(ini, "Other", "k", "v");
        ASSERT_TRUE(batch.Commit());
    }
    EXPECT_EQ(ReadBytes(ini), Utf16File(u"; scores\r\n[Top Ten]\r\nName1=Zoë\r\nScore1=120\r\n"
                                        u"Name2=Ève\r\nScore2=95\r\nName3=💥\r\nScore3=10\r\n"
                                        u"Name4=Bob\r\n[Other]\r\nk=v\r\n"));
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name2"), "Ève");
    // Bytes that are not UTF-8 go in as the text a read makes of them.
    EXPECT_EQ(WritePrivateProfileStringA("Top Ten", "Name5", "Caf\xE9", ini.c_str()), 1);
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name5"), "Café");
    EXPECT_EQ(ReadBytes(ini), Utf16File(u"; scores\r\n[Top Ten]\r\nName1=Zoë\r\nScore1=120\r\n"
                                        u"Name2=Ève\r\nScore2=95\r\nName3=💥\r\nScore3=10\r\n"
                                        u"Name4=Bob\r\nName5=Café\r\n[Other]\r\nk=v\r\n"));
    EXPECT_TRUE(dialogs.messages.empty());
}

} // namespace
