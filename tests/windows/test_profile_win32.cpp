// The profile functions over the Win32 file calls: wide paths, all-or-nothing saves,
// the read-only mark, what is not a file, the lock between copies, new lines ending in
// CRLF, and the top-ten table through them, on real files in a temporary folder under
// Wine or Windows.
#include "game_fixture.h"
#include "platform/profile/profile.h"
#include "platform/profile/profile_file.h"
#include "platform/system/wide_text_win32.h"
#include "platform/system/windows_api_win32.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path Wide(const std::string& utf8) {
    return fs::path(WideFromUtf8(utf8));
}

std::string Bytes(const std::string& utf8Path) {
    std::ifstream in(Wide(utf8Path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void Put(const std::string& utf8Path, const std::string& bytes) {
    std::ofstream out(Wide(utf8Path), std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string Get(const std::string& file, const char* section, const char* key,
                const char* fallback = "none") {
    std::vector<char> buffer(256 * ProfileCharBytes);
    GetPrivateProfileStringA(section, key, fallback, buffer.data(), 256, file.c_str());
    return buffer.data();
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Wide(folder))) {
        names.push_back(Utf8FromWide(entry.path().filename().wstring()));
    }
    return names;
}

class WinProfile : public ::testing::Test {
protected:
    ScratchFolder scratch;
    // kernel32's ANSI calls reach only names of the code page.
    std::string plain = scratch.File("plain");
    // A folder whose name no ANSI code page holds whole: only wide calls reach it.
    std::string folder = scratch.File("Sp\xC3\xAEl \xE2\x98\x85 \xCE\xA9");
    std::string ini = folder + "/Coilrun.ini";
    void SetUp() override {
        fs::create_directory(Wide(folder));
        fs::create_directory(Wide(plain));
    }
};

TEST_F(WinProfile, WritesAndReadsBackInAFolderNamedOutsideTheCodePage) {
    EXPECT_EQ(Get(ini, "Top Ten", "Name1"), "none");
    ASSERT_TRUE(WritePrivateProfileStringA("Top Ten", "Name1", "Zo\xC3\xAB", ini.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("Top Ten", "Score1", "90", ini.c_str()));
    EXPECT_EQ(Get(ini, "Top Ten", "Name1"), "Zo\xC3\xAB");
    EXPECT_EQ(Get(ini, "Top Ten", "Score1"), "90");
    EXPECT_NE(Bytes(ini).find("Name1=Zo\xC3\xAB"), std::string::npos);
    EXPECT_TRUE(FileExists(ini));
    // Each save's temporary file is gone once it is in place.
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"Coilrun.ini"});
}

TEST_F(WinProfile, AFileChangedBehindItsBackIsReadAfresh) {
    Put(ini, "[Top Ten]\r\nName1=Ann\r\n");
    EXPECT_EQ(Get(ini, "Top Ten", "Name1"), "Ann");
    Put(ini, "[Top Ten]\r\nName1=Bernadette\r\n");
    EXPECT_EQ(Get(ini, "Top Ten", "Name1"), "Bernadette");
}

TEST_F(WinProfile, ASaveKeepsTheOtherLinesAndTheirLineEnds) {
    Put(ini, "; mine\r\n[Window]\r\nLeft=10\r\n[Top Ten]\r\nName1=Ann\r\n");
    ASSERT_TRUE(WritePrivateProfileStringA("Top Ten", "Name1", "Bob", ini.c_str()));
    EXPECT_EQ(Bytes(ini), "; mine\r\n[Window]\r\nLeft=10\r\n[Top Ten]\r\nName1=Bob\r\n");
}

TEST_F(WinProfile, AReadOnlyFileTakesNoWriteAndStaysAsItWas) {
    Put(ini, "[Top Ten]\r\nName1=Ann\r\n");
    ASSERT_TRUE(SetFileAttributesW(Wide(ini).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(WritePrivateProfileStringA("Top Ten", "Name1", "Bob", ini.c_str()));
    EXPECT_EQ(Bytes(ini), "[Top Ten]\r\nName1=Ann\r\n");
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"Coilrun.ini"});
    SetFileAttributesW(Wide(ini).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WinProfile, AFolderAtThePathReadsAsMissingAndTakesNoWrite) {
    fs::create_directory(Wide(ini));
    EXPECT_EQ(Get(ini, "Top Ten", "Name1"), "none");
    EXPECT_FALSE(WritePrivateProfileStringA("Top Ten", "Name1", "Bob", ini.c_str()));
    EXPECT_FALSE(FileExists(ini));
    EXPECT_TRUE(fs::is_directory(Wide(ini)));
}

TEST_F(WinProfile, ASaveRemovesAbandonedTemporariesAndLeavesALiveOne) {
    Put(ini, "[Top Ten]\r\nName1=Ann\r\n");
    const std::string mark = "." + std::string("Coilrun.ini") + std::string(kTemporaryMarker);
    const std::string abandoned = folder + "/" + mark + "0123456789abcdef";
    const std::string live = folder + "/" + mark + "fedcba9876543210";
    const std::string other = folder + "/" + mark + "not-ours";
    Put(abandoned, "half a table");
    Put(live, "another copy's save");
    Put(other, "kept");
    // Held open as a save holds its own temporary file.
    HANDLE held = CreateFileW(Wide(live).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(WritePrivateProfileStringA("Top Ten", "Name1", "Bob", ini.c_str()));
    CloseHandle(held);
    EXPECT_FALSE(fs::exists(Wide(abandoned)));
    EXPECT_TRUE(fs::exists(Wide(live)));
    EXPECT_TRUE(fs::exists(Wide(other)));
    EXPECT_EQ(Get(ini, "Top Ten", "Name1"), "Bob");
}

TEST_F(WinProfile, ALockKeepsASecondOneOutUntilItEnds) {
    Put(ini, "[Top Ten]\r\nName1=Ann\r\n");
    {
        const ProfileLock first(ini);
        ASSERT_TRUE(first.Held());
        // Reads and saves still go through while it is held.
        EXPECT_EQ(Get(ini, "Top Ten", "Name1"), "Ann");
        const ProfileLock second(ini); // gives up after its few seconds
        EXPECT_FALSE(second.Held());
    }
    const ProfileLock third(ini);
    EXPECT_TRUE(third.Held());
    EXPECT_TRUE(WritePrivateProfileStringA("Top Ten", "Name1", "Bob", ini.c_str()));
    EXPECT_EQ(Get(ini, "Top Ten", "Name1"), "Bob");
    // Another copy's lock is still kept out after the save replaced the file.
    const ProfileLock fourth(ini);
    EXPECT_FALSE(fourth.Held());
}

TEST_F(WinProfile, ReplacingReportsTheNewFilesIdentity) {
    Put(ini, "[Top Ten]\r\n");
    FileIdentity before;
    ASSERT_EQ(ProbeProfile(ini, before), ProfileState::Present);
    const auto after = ReplaceProfileFile(ini, "[Top Ten]\r\nName1=Cy\r\n");
    ASSERT_TRUE(after.has_value());
    EXPECT_NE(*after, before);
    FileIdentity probed;
    ASSERT_EQ(ProbeProfile(ini, probed), ProfileState::Present);
    EXPECT_EQ(probed, *after);
    EXPECT_EQ(ReadProfileBytes(ini).bytes, "[Top Ten]\r\nName1=Cy\r\n");
}

// kernel32's own WritePrivateProfileStringA, which the stand-in's name hides here.
BOOL PlatformWrite(const char* section, const char* key, const char* value, const char* file) {
    using Write = BOOL(WINAPI*)(const char*, const char*, const char*, const char*);
    static const auto write = reinterpret_cast<Write>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "WritePrivateProfileStringA")));
    return write != nullptr && write(section, key, value, file);
}

struct LineEndCase {
    const char* name;
    const char* before; // nullptr: no file
    const char* after;  // the stand-in's file once Name1=Bob is written
    bool asPlatform;    // the platform writes the very same bytes
};

// A file that has no line end gets Windows' own CRLF, as kernel32 writes it; one that
// has lines keeps their ends.
TEST_F(WinProfile, NewLinesEndInCrlfUnlessTheFileHasLineEndsOfItsOwn) {
    const LineEndCase cases[] = {
        {"no file", nullptr, "[Top Ten]\r\nName1=Bob\r\n", true},
        {"an empty file", "", "[Top Ten]\r\nName1=Bob\r\n", true},
        {"one line and no line end", "[Top Ten]", "[Top Ten]\r\nName1=Bob\r\n", true},
        {"LF lines", "[Top Ten]\nScore1=5\n", "[Top Ten]\nScore1=5\nName1=Bob\n", false},
        {"lone-CR lines", "[Top Ten]\rScore1=5\r", "[Top Ten]\rScore1=5\rName1=Bob\r", false},
        {"CRLF lines", "[Top Ten]\r\nScore1=5\r\n", "[Top Ten]\r\nScore1=5\r\nName1=Bob\r\n", true},
    };
    int n = 0;
    for (const LineEndCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ours = plain + "\\ours" + std::to_string(n) + ".ini";
        const std::string theirs = plain + "\\theirs" + std::to_string(n++) + ".ini";
        if (c.before != nullptr) {
            Put(ours, c.before);
            Put(theirs, c.before);
        }
        ASSERT_TRUE(WritePrivateProfileStringA("Top Ten", "Name1", "Bob", ours.c_str()));
        EXPECT_EQ(Bytes(ours), c.after);
        ASSERT_TRUE(PlatformWrite("Top Ten", "Name1", "Bob", theirs.c_str()));
        if (c.asPlatform) {
            EXPECT_EQ(Bytes(ours), Bytes(theirs)) << "not as kernel32 writes it";
        } else {
            EXPECT_NE(Bytes(theirs), c.after) << "kernel32 kept the line ends too: no mend";
        }
    }
}

// --- The table through them --------------------------------------------------

class WinTopTen : public GameTest {};

TEST_F(WinTopTen, SaveWritesTheTwentyKeysAndAStartReadsThemBack) {
    const std::string ini = folder.File("Coilrun.ini");
    modSnake::IniPath = ini;
    for (int n = 1; n <= 10; ++n) {
        modSnake::TopTen[n] = {"P" + std::to_string(n), static_cast<std::int16_t>(110 - 10 * n)};
    }
    modSnake::SaveTopTen();
    // The shipped table's lines end in LF, and keep doing so.
    std::string expected = "[Top Ten]\n";
    for (int n = 1; n <= 10; ++n) {
        expected += "Name" + std::to_string(n) + "=P" + std::to_string(n) + "\n";
        expected += "Score" + std::to_string(n) + "=" + std::to_string(110 - 10 * n) + "\n";
    }
    EXPECT_EQ(Bytes(ini), expected);
    modSnake::TopTen = {};
    modSnake::LoadTopTen();
    EXPECT_EQ(modSnake::TopTen[1], (TopTenEntry{"P1", 100}));
    EXPECT_EQ(modSnake::TopTen[10], (TopTenEntry{"P10", 10}));
    EXPECT_TRUE(dialogs.empty());
}

// The portable folder ships an empty table: the first save writes it as Windows
// writes text.
TEST_F(WinTopTen, TheFirstSaveIntoAnEmptyTableEndsEveryLineInCrlf) {
    const std::string ini = folder.File("Coilrun.ini");
    Put(ini, "");
    modSnake::IniPath = ini;
    modSnake::TopTen[1] = {"Ann", 40};
    modSnake::SaveTopTen();
    const std::string bytes = Bytes(ini);
    ASSERT_TRUE(bytes.starts_with("[Top Ten]\r\nName1=Ann\r\nScore1=40\r\n")) << bytes;
    std::size_t feeds = 0;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (bytes[at] == '\n') {
            ++feeds;
            EXPECT_TRUE(at > 0 && bytes[at - 1] == '\r') << "a bare LF at byte " << at;
        }
    }
    EXPECT_EQ(feeds, 21u) << bytes;
}

TEST_F(WinTopTen, AMissingTableGivesTwentyNotFoundBoxes) {
    const std::string ini = folder.File("Coilrun.ini");
    fs::remove(Wide(ini));
    modSnake::IniPath = ini;
    modSnake::LoadTopTen();
    ASSERT_EQ(dialogs.size(), 20u);
    for (const Dialog& box : dialogs) {
        EXPECT_EQ(box.text, ini + " not found.");
        EXPECT_EQ(box.title, "File Not Found");
        EXPECT_EQ(box.style, 16);
    }
}

} // namespace
