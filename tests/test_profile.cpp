// The profile functions and ReadIni/WriteIni on real files.
#include "game/modSnake.h"
#include "platform/profile.h"
#include "profile_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using modSnake::ReadIni;
using modSnake::WriteIni;

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

class ProfileTest : public ::testing::Test {
protected:
    ScratchFolder folder;
    AnsweredDialogs dialogs;
    std::string ini = folder.File("Coilrun.ini");
};

// --- Reading a file that is not there -----------------------------------------

struct Absence {
    const char* label;
    const char* name;
    void (*make)(const std::string& path);
};
void PrintTo(const Absence& c, std::ostream* os) {
    *os << c.label;
}

class AbsentFile : public ProfileTest, public ::testing::WithParamInterface<Absence> {};

TEST_P(AbsentFile, EveryReadTellsOnceAndGivesEmpty) {
    const std::string path = folder.File(GetParam().name);
    GetParam().make(path);

    EXPECT_EQ(ReadIni(path, "Top Ten", "Name1"), "");
    EXPECT_EQ(ReadIni(path, "Top Ten", "Score1"), "");

    const ShownBox expected{path + " not found.", "File Not Found", 16};
    EXPECT_EQ(dialogs.messages, (std::vector<ShownBox>{expected, expected}));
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
                                                       WriteBytes(path, "[Top Ten]\nName1=Ann\n");
                                                   }}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ProfileTest, PresentFileWithoutTheValueGivesEmptyAndNoMessage) {
    WriteBytes(ini, "[Top Ten]\nName1=\nScore1=\n[Other]\nName2=elsewhere\n");
    for (const char* key : {"Name1", "Score1", "Name2", "Name3"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(ReadIni(ini, "Top Ten", key), "");
    }
    EXPECT_EQ(ReadIni(ini, "Missing", "Name1"), "");
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(ProfileTest, WriteCreatesTheFileAndReadsBack) {
    WriteIni(ini, "Top Ten", "Name1", "Ann");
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

const std::string kNeighbours = "[Top Ten]\n"
                                "Name1=Ann\n"
                                "Score1=50\n"
                                "Name2=Bob\n"
                                "Score2=40\n"
                                "[Other]\n"
                                "Name2=other\n";

TEST_P(ValueRoundTrip, ReadsBackAndLeavesEveryOtherKey) {
    WriteBytes(ini, kNeighbours);
    WriteIni(ini, "Top Ten", "Name2", GetParam().written);

    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name2"), GetParam().readBack);
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Ann");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Score1"), "50");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Score2"), "40");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name3"), "");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Score9"), "");
    EXPECT_EQ(ReadIni(ini, "Other", "Name2"), "other");
    EXPECT_EQ(ReadIni(ini, "Evil", "x"), "");
    // Still one line for the value: no key was added, none lost.
    const std::string bytes = ReadBytes(ini);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 7) << bytes;
}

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
    WriteIni(ini, "Top Ten", "Name1", "New");
    WriteIni(ini, "Top Ten", "Name2", "Two");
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
    WriteIni(ini, "top ten", "NAME1", "Bea");
    EXPECT_EQ(ReadBytes(ini), "[TOP TEN]\nname1=Bea\n");
}

TEST_F(ProfileTest, CrlfFileReadsAndKeepsItsLineEndings) {
    WriteBytes(ini, "\xEF\xBB\xBF[Top Ten]\r\nName1=Ann\r\nScore1=50\r\n");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Ann");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Score1"), "50");
    WriteIni(ini, "Top Ten", "Score1", "60");
    WriteIni(ini, "Top Ten", "Name2", "Bob");
    EXPECT_EQ(ReadBytes(ini), "\xEF\xBB\xBF[Top Ten]\r\nName1=Ann\r\nScore1=60\r\nName2=Bob\r\n");
}

TEST_F(ProfileTest, BytesThatAreNotUtf8ReadAsWindows1252) {
    struct Case {
        std::string stored;
        std::string read;
    };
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
    char buffer[4 * ProfileCharBytes];
    EXPECT_EQ(GetPrivateProfileStringA("Top Ten", "Name1", "x", buffer, 3, ini.c_str()), 2u);
    EXPECT_STREQ(buffer, "Zo");
    EXPECT_EQ(GetPrivateProfileStringA("Top Ten", "Name1", "x", buffer, 4, ini.c_str()), 3u);
    EXPECT_STREQ(buffer, "Zoë");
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
    EXPECT_FALSE(FileExists(folder.File("plain.ini/inside.ini")));
}

// --- Replacing the file -----------------------------------------------------------

TEST_F(ProfileTest, WriteKeepsTheFilePermissions) {
    WriteBytes(ini, "[Top Ten]\nName1=Ann\n");
    ASSERT_EQ(chmod(ini.c_str(), 0640), 0);
    WriteIni(ini, "Top Ten", "Name1", "Bob");
    struct stat info {};
    ASSERT_EQ(stat(ini.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Bob");
}

TEST_F(ProfileTest, WriteThroughALinkChangesTheFileItNames) {
    const std::string real = folder.File("real.ini");
    WriteBytes(real, "[Top Ten]\nName1=Ann\n");
    std::filesystem::create_symlink(real, ini);
    WriteIni(ini, "Top Ten", "Name1", "Bob");
    EXPECT_TRUE(std::filesystem::is_symlink(ini));
    EXPECT_EQ(ReadBytes(real), "[Top Ten]\nName1=Bob\n");
}

TEST_F(ProfileTest, ReadOnlyFileIsNotWritten) {
    const std::string before = "[Top Ten]\nName1=Ann\n";
    WriteBytes(ini, before);
    ASSERT_EQ(chmod(ini.c_str(), 0444), 0);
    EXPECT_EQ(WritePrivateProfileStringA("Top Ten", "Name1", "Bob", ini.c_str()), 0);
    EXPECT_EQ(ReadBytes(ini), before);
    EXPECT_EQ(OtherEntries(folder.Path(), "Coilrun.ini"), std::vector<std::string>{});
}

// --- Batches ----------------------------------------------------------------------

TEST_F(ProfileTest, BatchStoresAllItsWritesAtCommitAndNothingBefore) {
    const std::string before = "[Top Ten]\nName1=Ann\nScore1=50\n";
    WriteBytes(ini, before);
    {
        ProfileBatch batch(ini);
        EXPECT_EQ(WritePrivateProfileStringA("Top Ten", "Name1", "Bob", ini.c_str()), 1);
        EXPECT_EQ(WritePrivateProfileStringA("Top Ten", "Score1", "60", ini.c_str()), 1);
        EXPECT_EQ(ReadBytes(ini), before);
        // Reads see what the batch holds.
        EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Bob");
        EXPECT_TRUE(batch.Commit());
    }
    EXPECT_EQ(ReadBytes(ini), "[Top Ten]\nName1=Bob\nScore1=60\n");
    // After the batch each write stands alone again.
    WriteIni(ini, "Top Ten", "Name1", "Cy");
    EXPECT_EQ(ReadIni(ini, "Top Ten", "Name1"), "Cy");
}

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
        EXPECT_THROW(ProfileBatch{ini}, std::logic_error) << "same file";
        EXPECT_THROW(ProfileBatch{other}, std::logic_error) << "another file";
        // The open batch still holds its writes, and only those of its own file.
        WriteIni(ini, "Top Ten", "Score1", "60");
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
    WriteIni(ini, "Top Ten", "Name1", "Bob");
    EXPECT_FALSE(batch.Commit());
    EXPECT_EQ(ReadBytes(ini), before);
}

} // namespace
