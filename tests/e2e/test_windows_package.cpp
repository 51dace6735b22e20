// The Windows packages from scripts/package-windows.sh: the portable zip's files and
// line ends, and the NSIS installer under wine64 in a prefix of its own: install per
// user, the shortcut and the uninstall key, a game played from the shortcut's target
// into the table, an upgrade and an uninstall that both keep the table.
#include "tests/e2e/game_steps.h"
#include "tests/e2e/x_session.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Set by the build: the cross-built tree, or why the packages cannot be made.
const std::string kWindowsBuild = COILRUN_WINDOWS_BUILD;
const std::string kPackageSkip = COILRUN_PACKAGE_SKIP;
const std::string kWine = COILRUN_WINE64;
const std::string kScript = COILRUN_SOURCE_DIR "/scripts/package-windows.sh";
const std::string kVersion = COILRUN_VERSION;

// Runs a tool to its end; empty when it ended with status 0, else what went wrong.
std::string RunToEnd(const std::vector<std::string>& argv, const Env& env, const fs::path& log,
                     Millis timeout) {
    Process tool(argv, env, log);
    const auto status = tool.WaitFor(timeout);
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) {
        return "";
    }
    return argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " failed; its output:\n" +
           ReadFile(log);
}

// Packages the build into `out` with the given version.
void Package(const fs::path& out, const std::string& version, const fs::path& log) {
    Env env = EnvironmentWith({});
    env["COILRUN_VERSION"] = version;
    ASSERT_EQ(RunToEnd({kScript, kWindowsBuild, out.string()}, env, log, 300s), "");
}

bool EveryLineEndsInCrLf(const std::string& text) {
    if (text.empty() || text.back() != '\n') {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool lf = text[i] == '\n';
        const bool cr = text[i] == '\r';
        if ((lf && (i == 0 || text[i - 1] != '\r')) ||
            (cr && (i + 1 == text.size() || text[i + 1] != '\n'))) {
            return false;
        }
    }
    return true;
}

// The table as the game ships it: ten blank names with no score.
std::string BlankTable() {
    std::string table = "[Top Ten]\r\n";
    for (int n = 1; n <= 10; ++n) {
        table += "Name" + std::to_string(n) + "=\r\nScore" + std::to_string(n) + "=0\r\n";
    }
    return table;
}

TEST(WindowsZip, HoldsThePortableFolderWithWindowsLineEndsAndABlankTable) {
    if (!kPackageSkip.empty()) {
        GTEST_SKIP() << kPackageSkip;
    }
    TempDir dir("coilrun-e2e-zip");
    ASSERT_NO_FATAL_FAILURE(Package(dir.Path(), kVersion, dir.Path() / "package.log"));
    const fs::path zip = dir.Path() / ("coilrun-" + kVersion + "-win64.zip");
    ASSERT_TRUE(fs::exists(zip));
    const fs::path list = dir.Path() / "list";
    ASSERT_EQ(RunToEnd({"unzip", "-Z1", zip.string()}, EnvironmentWith({}), list, 30s), "");
    std::set<std::string> names;
    for (const auto& line : [&] {
             std::vector<std::string> lines;
             std::string text = ReadFile(list), line;
             for (char c : text) {
                 if (c == '\n') {
                     lines.push_back(line);
                     line.clear();
                 } else {
                     line += c;
                 }
             }
             return lines;
         }()) {
        names.insert(line);
    }
    const std::set<std::string> expected = {"Coilrun/",
                                            "Coilrun/coilrun.exe",
                                            "Coilrun/Coilrun.ini",
                                            "Coilrun/README.txt",
                                            "Coilrun/LICENSE.txt",
                                            "Coilrun/Sounds/",
                                            "Coilrun/Sounds/Start.wav",
                                            "Coilrun/Sounds/Move.wav",
                                            "Coilrun/Sounds/Food.wav",
                                            "Coilrun/Sounds/GameOver.wav"};
    EXPECT_EQ(names, expected);

    const fs::path unpacked = dir.Path() / "unpacked";
    ASSERT_EQ(RunToEnd({"unzip", "-q", zip.string(), "-d", unpacked.string()}, EnvironmentWith({}),
                       dir.Path() / "unzip.log", 30s),
              "");
    const fs::path folder = unpacked / "Coilrun";
    for (const char* text : {"README.txt", "LICENSE.txt"}) {
        EXPECT_TRUE(EveryLineEndsInCrLf(ReadFile(folder / text)))
            << text << " has a line not ended by CRLF";
    }
    EXPECT_EQ(ReadFile(folder / "Coilrun.ini"), BlankTable());
    EXPECT_EQ(ReadFile(folder / "coilrun.exe"),
              ReadFile(fs::path(kWindowsBuild) / "bin" / "coilrun.exe"));
    for (const char* sound : {"Start.wav", "Move.wav", "Food.wav", "GameOver.wav"}) {
        EXPECT_EQ(ReadFile(folder / "Sounds" / sound),
                  ReadFile(fs::path(COILRUN_SOURCE_DIR) / "Sounds" / sound))
            << sound;
    }
}

// What a shell link (.lnk) names: its target's local path and its icon's location.
struct ShellLink {
    std::string target;
    std::string icon;
};

ShellLink ReadShellLink(const std::string& bytes) {
    ShellLink link;
    auto u16 = [&](std::size_t at) {
        return at + 2 <= bytes.size() ? std::uint32_t(std::uint8_t(bytes[at])) |
                                            std::uint32_t(std::uint8_t(bytes[at + 1])) << 8
                                      : 0u;
    };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (bytes.size() < 0x4C || u32(0) != 0x4C) {
        return link;
    }
    const std::uint32_t flags = u32(0x14);
    std::size_t at = 0x4C;
    if (flags & 0x1) { // the target's item list
        at += 2 + u16(at);
    }
    if (flags & 0x2) { // where the target lies
        const std::size_t info = at;
        if (u32(info + 8) & 0x1) {
            for (std::size_t c = info + u32(info + 16); c < bytes.size() && bytes[c] != '\0'; ++c) {
                link.target += bytes[c];
            }
        }
        at += u32(info);
    }
    const std::size_t unit = (flags & 0x80) ? 2 : 1;
    // The strings that follow, in their fixed order: name, relative path, working
    // folder, arguments, icon.
    for (std::uint32_t bit : {0x4u, 0x8u, 0x10u, 0x20u, 0x40u}) {
        if (!(flags & bit)) {
            continue;
        }
        const std::size_t count = u16(at);
        std::string text;
        for (std::size_t i = 0; i < count && at + 2 + i * unit < bytes.size(); ++i) {
            text += bytes[at + 2 + i * unit];
        }
        at += 2 + count * unit;
        // Wine counts the terminating NUL in.
        while (!text.empty() && text.back() == '\0') {
            text.pop_back();
        }
        if (bit == 0x40) {
            link.icon = text;
        }
    }
    return link;
}

// A Windows path on drive C: as the path in the prefix's drive_c.
fs::path InPrefix(const fs::path& prefix, const std::string& windows) {
    if (windows.size() < 3 || (windows.substr(0, 3) != "C:\\" && windows.substr(0, 3) != "c:\\")) {
        return {};
    }
    std::string rest = windows.substr(3);
    for (char& c : rest) {
        if (c == '\\') {
            c = '/';
        }
    }
    return prefix / "drive_c" / rest;
}

class WindowsInstaller : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kPackageSkip.empty()) {
            GTEST_SKIP() << kPackageSkip;
        }
        env = x.Environment();
        env["WINEPREFIX"] = prefix.string();
        env["WINEDEBUG"] = "-all";
        env["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
    }
    void TearDown() override {
        if (kPackageSkip.empty()) {
            Process stop({Wineserver(), "-k"}, env);
            stop.WaitFor(10s);
        }
    }
    std::string Wineserver() const {
        return (fs::path(kWine).parent_path() / "wineserver").string();
    }
    // Runs a Windows program in the prefix and waits for every program it started.
    std::string Wine(std::vector<std::string> argv, Millis timeout = 300s) const {
        argv.insert(argv.begin(), kWine);
        std::string failed = RunToEnd(argv, env, log, timeout);
        if (failed.empty()) {
            failed = RunToEnd({Wineserver(), "-w"}, env, dir.Path() / "wineserver.log", 120s);
        }
        return failed;
    }
    // The uninstall key's values as `wine reg query` lists them; "absent" when reg
    // finds no such key, and what went wrong when reg fails otherwise.
    std::string UninstallKey() const {
        const std::string failed =
            Wine({"reg", "query",
                  "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Coilrun"});
        if (failed.empty()) {
            return ReadFile(log);
        }
        return failed.find("Unable to find") != std::string::npos ? "absent" : failed;
    }
    // The one user folder in the prefix (named after the user running Wine).
    fs::path UserFolder() const {
        for (const auto& entry : fs::directory_iterator(prefix / "drive_c" / "users")) {
            if (entry.path().filename() != "Public" && fs::exists(entry.path() / "AppData")) {
                return entry.path();
            }
        }
        return {};
    }

    XSession x;
    TempDir dir{"coilrun-e2e-installer"};
    fs::path prefix = dir.Path() / "prefix";
    fs::path log = dir.Path() / "wine.log";
    Env env;
};

TEST_F(WindowsInstaller, InstallsPerUserPlaysUpgradesAndUninstallsKeepingTheTable) {
    ASSERT_NO_FATAL_FAILURE(Package(dir.Path() / "first", kVersion, dir.Path() / "package.log"));
    ASSERT_NO_FATAL_FAILURE(Package(dir.Path() / "next", "99.0", dir.Path() / "package.log"));
    const fs::path first = dir.Path() / "first" / ("coilrun-" + kVersion + "-win64-setup.exe");
    const fs::path next = dir.Path() / "next" / "coilrun-99.0-win64-setup.exe";

    ASSERT_EQ(Wine({first.string(), "/S"}), "");
    const fs::path user = UserFolder();
    ASSERT_FALSE(user.empty()) << "no user folder in the Wine prefix";
    const fs::path installed = user / "AppData" / "Local" / "Programs" / "Coilrun";
    const std::vector<fs::path> programFiles = {
        installed / "coilrun.exe",          installed / "LICENSE.txt",
        installed / "README.txt",           installed / "uninstall.exe",
        installed / "Sounds" / "Start.wav", installed / "Sounds" / "Move.wav",
        installed / "Sounds" / "Food.wav",  installed / "Sounds" / "GameOver.wav"};
    for (const auto& file : programFiles) {
        EXPECT_TRUE(fs::is_regular_file(file)) << file << " is not installed";
    }
    ASSERT_EQ(ReadFile(installed / "Coilrun.ini"), BlankTable());

    const fs::path shortcut = user / "AppData" / "Roaming" / "Microsoft" / "Windows" /
                              "Start Menu" / "Programs" / "Coilrun.lnk";
    ASSERT_TRUE(fs::is_regular_file(shortcut)) << "no Start-menu shortcut";
    const ShellLink link = ReadShellLink(ReadFile(shortcut));
    const fs::path target = InPrefix(prefix, link.target);
    EXPECT_EQ(target, installed / "coilrun.exe") << "the shortcut points to " << link.target;
    EXPECT_EQ(InPrefix(prefix, link.icon), installed / "coilrun.exe")
        << "the shortcut's icon is " << link.icon;

    const std::string key = UninstallKey();
    EXPECT_NE(key.find("DisplayName    REG_SZ    Coilrun"), std::string::npos) << key;
    EXPECT_NE(key.find("DisplayVersion    REG_SZ    " + kVersion), std::string::npos) << key;
    EXPECT_NE(key.find("UninstallString    REG_SZ    \"" +
                       link.target.substr(0, link.target.size() - 11) + "uninstall.exe\""),
              std::string::npos)
        << key;

    // Played from the shortcut's target, into the table beside it.
    ASSERT_TRUE(fs::is_regular_file(target));
    {
        Process game({kWine, link.target}, env, log);
        PollUntil([&] { return !x.VisibleWindows(kMain).empty() || !game.Running(); }, 120s, 100ms);
        const WindowId main = StartUp(x, game, log);
        const WindowId prompt = PlayIntoTheTopTen(x, main);
        EnterName(x, prompt, "Installed Player");
        EXPECT_EQ(QuitWithCtrlQ(x, main, game, 10s), "");
    }
    ASSERT_EQ(RunToEnd({Wineserver(), "-w"}, env, dir.Path() / "wineserver.log", 120s), "");
    const std::string table = ReadFile(installed / "Coilrun.ini");
    ASSERT_NE(table.find("Name1=Installed Player\r\nScore1=5\r\n"), std::string::npos) << table;

    // An upgrade replaces the program and keeps the table.
    fs::remove(installed / "README.txt");
    ASSERT_EQ(Wine({next.string(), "/S"}), "");
    EXPECT_TRUE(fs::is_regular_file(installed / "README.txt"))
        << "the upgrade did not install its files";
    EXPECT_EQ(ReadFile(installed / "Coilrun.ini"), table);
    EXPECT_NE(UninstallKey().find("DisplayVersion    REG_SZ    99.0"), std::string::npos);

    // The uninstaller removes the program, its shortcut and key, and keeps the table.
    ASSERT_EQ(Wine({(installed / "uninstall.exe").string(), "/S"}), "");
    // It hands the work to a copy of itself in the temporary folder and ends at once.
    PollUntil(
        [&] {
            return std::none_of(programFiles.begin(), programFiles.end(),
                                [](const fs::path& file) { return fs::exists(file); });
        },
        30s, 100ms);
    for (const auto& file : programFiles) {
        EXPECT_FALSE(fs::exists(file)) << file << " is left after uninstalling";
    }
    EXPECT_FALSE(fs::exists(installed / "Sounds"));
    EXPECT_FALSE(fs::exists(shortcut));
    EXPECT_EQ(UninstallKey(), "absent") << "the uninstall key is left";
    EXPECT_EQ(ReadFile(installed / "Coilrun.ini"), table);
}

} // namespace
} // namespace e2e
