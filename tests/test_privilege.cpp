// A setgid copy of a small program, run as players who are not in its group: which group it
// holds when, what it leaves of the environment, and how its saves of the table turn out.
#include "e2e/x_session.h"
#include "scratch_folder.h"
#include "tests/setgid_support.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Numbers no account on a test machine uses: players who belong to no group but their own.
constexpr unsigned FirstPlayer = 64101;
constexpr unsigned SecondPlayer = 64102;

// Names that would load code into the process, and names a player needs kept.
const std::vector<std::string> Cleared = {"QT_PLUGIN_PATH",
                                          "QT_QPA_PLATFORM_PLUGIN_PATH",
                                          "QT_QPA_PLATFORMTHEME",
                                          "QT_STYLE_OVERRIDE",
                                          "QT_IM_MODULE",
                                          "QT_XCB_GL_INTEGRATION",
                                          "QML2_IMPORT_PATH",
                                          "GTK_MODULES",
                                          "GTK_PATH",
                                          "GIO_EXTRA_MODULES",
                                          "SDL_DYNAMIC_API",
                                          "ALSA_CONFIG_PATH",
                                          "ALSA_PLUGIN_DIR",
                                          "LADSPA_PATH",
                                          "LD_LIBRARY_PATH",
                                          "XDG_CURRENT_DESKTOP",
                                          "LIBGL_DRIVERS_PATH"};
const std::vector<std::string> Kept = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY",
                                       "PULSE_SERVER",    "HOME",    "XDG_RUNTIME_DIR"};

struct Report {
    std::string out;
    // The rest of the first line that starts with `key` and a blank; "absent" when none does.
    std::string Field(const std::string& key) const {
        const std::string start = key + " ";
        std::size_t at = 0;
        while (at < out.size()) {
            const std::size_t end = out.find('\n', at);
            const std::string line = out.substr(at, end - at);
            if (line.starts_with(start)) {
                return line.substr(start.size());
            }
            if (end == std::string::npos) {
                break;
            }
            at = end + 1;
        }
        return "absent";
    }
};

class SetgidCopy : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "making a setgid copy and running it as other players needs root";
        }
        const group* games = getgrnam("games");
        if (games == nullptr) {
            GTEST_SKIP() << "this system has no 'games' group to make the copy setgid to";
        }
        group_ = games->gr_gid;
        struct statvfs mount {};
        ASSERT_EQ(statvfs(scratch.Path().c_str(), &mount), 0);
        if ((mount.f_flag & ST_NOSUID) != 0) {
            GTEST_SKIP() << "the temporary folder is mounted nosuid";
        }
        if (SetgidIgnoredHere()) {
            GTEST_SKIP() << "processes here run with no_new_privs, so the setgid bit is ignored";
        }
        ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
        fs::create_directory(scratch / "program");
        fs::create_directory(scratch / "logs");
        probe_ = scratch / "program/privilege_probe";
        fs::copy_file(COILRUN_PRIVILEGE_PROBE, probe_);
        ASSERT_EQ(chown(probe_.c_str(), 0, group_), 0);
        ASSERT_EQ(chmod(probe_.c_str(), 02755), 0);
    }

    // A folder owned by root and the given group, with the given mode.
    std::string Folder(const std::string& name, gid_t group, mode_t mode) {
        const std::string path = scratch / name;
        fs::create_directories(path);
        EXPECT_EQ(chown(path.c_str(), 0, group), 0);
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }

    void Table(const std::string& path, const std::string& bytes, gid_t group, mode_t mode) {
        {
            std::FILE* file = std::fopen(path.c_str(), "w");
            ASSERT_NE(file, nullptr);
            std::fputs(bytes.c_str(), file);
            std::fclose(file);
        }
        ASSERT_EQ(chown(path.c_str(), 0, group), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }

    // Runs the probe as `player`, with every name of Cleared and Kept set, then `extra`.
    Report RunAs(unsigned player, const std::string& ini, const e2e::Env& extra = {}) {
        e2e::Env env{{"PATH", "/usr/bin:/bin"}};
        for (const auto& name : Cleared) {
            env[name] = "/tmp/elsewhere";
        }
        for (const auto& name : Kept) {
            env[name] = "kept";
        }
        for (const auto& [name, value] : extra) {
            env[name] = value;
        }
        std::vector<std::string> argv = {"/usr/bin/setpriv",
                                         "--reuid=" + std::to_string(player),
                                         "--regid=" + std::to_string(player),
                                         "--clear-groups",
                                         probe_,
                                         ini};
        argv.insert(argv.end(), Cleared.begin(), Cleared.end());
        argv.insert(argv.end(), Kept.begin(), Kept.end());
        argv.push_back("SDL_AUDIODRIVER");
        const std::string log = scratch / ("logs/run" + std::to_string(runs_++));
        e2e::Process process(argv, env, log);
        const auto status = process.WaitFor(60s);
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << e2e::ReadFile(log);
        return {e2e::ReadFile(log)};
    }

    std::string Groups(unsigned player, gid_t saved) const {
        return "real=" + std::to_string(player) + " effective=" + std::to_string(player) +
               " saved=" + std::to_string(saved);
    }

    ScratchFolder scratch;
    gid_t group_ = 0;
    std::string probe_;
    int runs_ = 0;
};

TEST_F(SetgidCopy, HoldsItsGroupOnlyWhileItSaves) {
    const std::string ini = Folder("table", group_, 0775) + "/Coilrun.ini";
    const Report run = RunAs(FirstPlayer, ini);

    EXPECT_EQ(run.Field("extra"), "1");
    EXPECT_EQ(run.Field("start"), Groups(FirstPlayer, group_));
    // Only the group may write in the folder: unguarded the player is refused,
    // the save is made, and the new file was created while the group was held.
    EXPECT_EQ(run.Field("unguarded"), "refused");
    EXPECT_EQ(run.Field("box"), "absent");
    EXPECT_EQ(run.Field("table"), "group=" + std::to_string(group_) + " mode=644");
    EXPECT_NE(e2e::ReadFile(ini).find("Name1=Probe"), std::string::npos);
    EXPECT_EQ(run.Field("after"), Groups(FirstPlayer, group_));
}

TEST_F(SetgidCopy, ClearsWhatCouldLoadOutsideCodeAndKeepsTheRest) {
    const Report run = RunAs(FirstPlayer, Folder("table", group_, 0775) + "/Coilrun.ini");
    for (const auto& name : Cleared) {
        EXPECT_EQ(run.Field("env " + name), "(unset)") << name;
    }
    for (const auto& name : Kept) {
        EXPECT_EQ(run.Field("env " + name), "kept") << name;
    }
}

TEST_F(SetgidCopy, KeepsSoundToADriverThatLoadsNoPlayersPlugins) {
    const std::string ini = Folder("table", group_, 0775) + "/Coilrun.ini";
    const struct {
        const char* asked;
        const char* used;
    } drivers[] = {
        {nullptr, "pulseaudio"}, {"alsa", "pulseaudio"},       {"pipewire", "pulseaudio"},
        {"jack", "pulseaudio"},  {"pulseaudio", "pulseaudio"}, {"dummy", "dummy"},
        {"disk", "disk"}};
    for (const auto& driver : drivers) {
        e2e::Env extra;
        if (driver.asked != nullptr) {
            extra["SDL_AUDIODRIVER"] = driver.asked;
        }
        const Report run = RunAs(FirstPlayer, ini, extra);
        EXPECT_EQ(run.Field("env SDL_AUDIODRIVER"), driver.used)
            << (driver.asked != nullptr ? driver.asked : "none asked");
    }
}

TEST_F(SetgidCopy, WithoutTheBitTakesNothingAndChangesNothing) {
    ASSERT_EQ(chmod(probe_.c_str(), 0755), 0);
    const std::string ini = Folder("table", group_, 0775) + "/Coilrun.ini";
    const Report run = RunAs(FirstPlayer, ini);

    EXPECT_EQ(run.Field("extra"), "0");
    EXPECT_EQ(run.Field("start"), Groups(FirstPlayer, FirstPlayer));
    for (const auto& name : Cleared) {
        EXPECT_EQ(run.Field("env " + name), "/tmp/elsewhere") << name;
    }
    EXPECT_EQ(RunAs(FirstPlayer, ini, {{"SDL_AUDIODRIVER", "alsa"}}).Field("env SDL_AUDIODRIVER"),
              "alsa");
    EXPECT_EQ(run.Field("box"), ini + " could not be saved.");
    EXPECT_EQ(run.Field("kept"), "Probe 4321");
    EXPECT_EQ(run.Field("table"), "missing");
}

TEST_F(SetgidCopy, InAFolderThePlayerOwnsGivesTheGroupUpForGood) {
    // The player could link any file the group may write in as its table.
    ASSERT_EQ(chown((scratch / "program").c_str(), FirstPlayer, FirstPlayer), 0);
    const std::string ini = Folder("table", group_, 0775) + "/Coilrun.ini";
    const Report run = RunAs(FirstPlayer, ini);

    EXPECT_EQ(run.Field("extra"), "1");
    EXPECT_EQ(run.Field("start"), Groups(FirstPlayer, FirstPlayer));
    EXPECT_EQ(run.Field("env QT_PLUGIN_PATH"), "(unset)");
    EXPECT_EQ(run.Field("box"), ini + " could not be saved.");
    EXPECT_EQ(run.Field("kept"), "Probe 4321");
    EXPECT_EQ(run.Field("table"), "missing");
}

TEST_F(SetgidCopy, SaveTheGroupCannotMakeSaysSoKeepsTheGameAndLetsTheGroupGo) {
    // Neither the table nor its folder takes a write from the group.
    const std::string folder = Folder("table", 0, 0755);
    const std::string ini = folder + "/Coilrun.ini";
    const std::string before = "[Top Ten]\r\nName1=Old\r\nScore1=7\r\n";
    Table(ini, before, group_, 0644);
    const Report run = RunAs(FirstPlayer, ini);

    EXPECT_EQ(run.Field("box"), ini + " could not be saved.");
    EXPECT_EQ(run.Field("kept"), "Probe 4321");
    EXPECT_EQ(e2e::ReadFile(ini), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    EXPECT_EQ(run.Field("after"), Groups(FirstPlayer, group_));
}

TEST_F(SetgidCopy, TableTheGroupMayWriteInAFolderItMayNotIsRewrittenInPlace) {
    // The folder takes no new file from anyone, so the save cannot replace the
    // table; with the group it may still write the table where it stands.
    const std::string folder = Folder("table", 0, 0755);
    const std::string ini = folder + "/Coilrun.ini";
    Table(ini, "[Top Ten]\r\nName1=Old\r\nScore1=7\r\n", group_, 0664);
    const Report run = RunAs(FirstPlayer, ini);

    std::string saved = "[Top Ten]\r\nName1=Probe\r\nScore1=4321\r\n";
    for (int n = 2; n <= 10; ++n) {
        saved += "Name" + std::to_string(n) + "=\r\nScore" + std::to_string(n) + "=0\r\n";
    }
    EXPECT_EQ(run.Field("box"), "absent");
    EXPECT_EQ(e2e::ReadFile(ini), saved);
    EXPECT_EQ(run.Field("table"), "group=" + std::to_string(group_) + " mode=664");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    EXPECT_EQ(run.Field("after"), Groups(FirstPlayer, group_));
}

TEST_F(SetgidCopy, InstalledLayoutKeepsOneTableForEveryPlayer) {
    // As a package lays it out: the program's folder is root's, the table lives in
    // the group's setgid folder and the program's folder links to it.
    const std::string shared = Folder("var", group_, 02775) + "/Coilrun.ini";
    Table(shared, "", group_, 0664);
    const std::string link = scratch / "program/Coilrun.ini";
    fs::create_symlink(shared, link);

    for (unsigned player : {FirstPlayer, SecondPlayer}) {
        const Report run = RunAs(player, link);
        EXPECT_EQ(run.Field("box"), "absent") << player;
        EXPECT_EQ(run.Field("table"), "group=" + std::to_string(group_) + " mode=664") << player;
        EXPECT_EQ(run.Field("after"), Groups(player, group_)) << player;
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_NE(e2e::ReadFile(shared).find("Score1=4321"), std::string::npos);
    }
}

} // namespace
