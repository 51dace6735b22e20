// The installed layout with a player outside the table's group, in a real X server: the game is
// an ordinary program whose four group ids stay the player's from start to end, and its entry
// reaches the shared table through the setgid table writer beside it, which leaves it root's.
#include "tests/e2e/game_steps.h"
#include "tests/e2e/x_session.h"
#include "tests/setgid_support.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// AT_SECURE from the process's auxiliary vector: 1 when the kernel started it as privileged.
// Read as the process's own user: reading another user's needs CAP_SYS_PTRACE, which root
// lacks in a container. A process started privileged cannot be read so, and counts as such.
unsigned long SecureMode(const XSession& x, pid_t pid, unsigned user) {
    const std::string id = std::to_string(user);
    const ToolResult read = x.Run({"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                                   "cat", "/proc/" + std::to_string(pid) + "/auxv"});
    const std::string& auxv = read.out;
    for (std::size_t at = 0; at + 2 * sizeof(unsigned long) <= auxv.size();
         at += 2 * sizeof(unsigned long)) {
        unsigned long pair[2];
        std::memcpy(pair, auxv.data() + at, sizeof pair);
        if (pair[0] == AT_SECURE) {
            return pair[1];
        }
    }
    return ~0ul;
}

// A folder where the kernel honours the writer's setgid bit and a player can reach the
// game: the temporary folder, or the build folder where that one is mounted nosuid (as a
// tmpfs /tmp often is). Empty when neither will do.
fs::path FolderForTheInstall() {
    for (const fs::path& candidate :
         {fs::temp_directory_path(), fs::path(COILRUN_BINARY_DIR) / "tests"}) {
        struct statvfs mount {};
        if (statvfs(candidate.c_str(), &mount) != 0 || (mount.f_flag & ST_NOSUID) != 0) {
            continue;
        }
        bool reachable = true;
        for (fs::path at = fs::absolute(candidate);; at = at.parent_path()) {
            struct stat st {};
            reachable = reachable && stat(at.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) != 0;
            if (at == at.root_path()) {
                break;
            }
        }
        if (reachable) {
            return candidate;
        }
    }
    return {};
}

void Own(const fs::path& path, gid_t group, mode_t mode) {
    ASSERT_EQ(chown(path.c_str(), 0, group), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

TEST(EndToEnd, InstalledGameHoldsOnlyThePlayersGroupsAndSavesThroughTheWriter) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "installing the writer setgid and starting the game as a player needs root";
    }
    const group* games = getgrnam("games");
    if (games == nullptr) {
        GTEST_SKIP() << "this system has no 'games' group to install the writer with";
    }
    const gid_t group = games->gr_gid;
    const fs::path parent = FolderForTheInstall();
    if (parent.empty()) {
        GTEST_SKIP() << "both the temporary folder and the build folder are mounted nosuid, or "
                        "cannot be reached by a player";
    }
    if (SetgidIgnoredHere()) {
        GTEST_SKIP() << "processes here run with no_new_privs, so the setgid bit is ignored";
    }

    XSession x;
    GameCopy game({}, parent);

    // The shared folder this writer was built for, laid out as the package does.
    const fs::path shared = COILRUN_E2E_TABLE_FOLDER;
    fs::remove_all(shared);
    fs::create_directories(shared);
    Own(shared, 0, 0755);
    fs::copy_file(fs::path(COILRUN_SOURCE_DIR) / "scores/Coilrun.ini", shared / "Coilrun.ini");
    Own(shared / "Coilrun.ini", group, 0664);
    std::ofstream(shared / "Coilrun.lock").close();
    Own(shared / "Coilrun.lock", group, 0660);
    struct stat before {};
    ASSERT_EQ(stat((shared / "Coilrun.ini").c_str(), &before), 0);

    // The game folder: root's, the game an ordinary program, the writer setgid beside it.
    Own(game.Folder(), 0, 0755);
    Own(game.Executable(), 0, 0755);
    fs::remove(game.Ini());
    fs::create_symlink(shared / "Coilrun.ini", game.Ini());
    fs::copy_file(COILRUN_E2E_TABLE_WRITER, game.Folder() / "coilrun-table");
    Own(game.Folder() / "coilrun-table", group, 02755);

    constexpr unsigned Player = 64103;
    Env env = EnvironmentWith(
        {{"DISPLAY", x.Display()}, {"QT_QPA_PLATFORM", "xcb"}, {"SDL_AUDIODRIVER", "dummy"}});
    env.erase("XDG_RUNTIME_DIR");
    Process coilrun({"setpriv", "--reuid=" + std::to_string(Player),
                     "--regid=" + std::to_string(Player), "--clear-groups",
                     game.Executable().string()},
                    env, game.Log());
    const std::string player = std::to_string(Player);
    const std::vector<std::string> own(4, player);
    std::vector<std::vector<std::string>> samples;
    const auto sample = [&] { samples.push_back(GroupsOf(coilrun.Pid())); };

    const WindowId main = StartUp(x, coilrun, game.Log());
    sample();
    // Not in secure mode, so the session bus, the accessibility bridge and the
    // sound driver SDL picks are the player's as for any other program.
    EXPECT_EQ(SecureMode(x, coilrun.Pid(), Player), 0u);
    const WindowId prompt = PlayIntoTheTopTen(x, main, sample);
    sample();
    EnterName(x, prompt, "Ada");
    sample();
    const fs::path table = shared / "Coilrun.ini";
    EXPECT_TRUE(PollUntil(
        [&] {
            sample();
            const std::string t = ReadFile(table);
            return t.find("Name1=Ada") != std::string::npos &&
                   t.find("Score1=5") != std::string::npos;
        },
        5s))
        << ReadFile(table) << "\n"
        << ReadFile(game.Log());
    EXPECT_TRUE(x.VisibleWindows("File Not Saved").empty()) << ReadFile(game.Log());
    sample();
    ASSERT_EQ(QuitWithCtrlQ(x, main, coilrun, 5s, game.Log()), "");

    ASSERT_GE(samples.size(), 5u);
    for (const auto& held : samples) {
        EXPECT_EQ(held, own) << "the game held a group that is not the player's";
    }
    struct stat after {};
    ASSERT_EQ(lstat(table.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the table was replaced, not written in place";
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_gid, group);
    EXPECT_EQ(after.st_mode & 07777, 0664u);
    EXPECT_TRUE(fs::is_symlink(game.Ini()));
    fs::remove_all(shared);
}

} // namespace
} // namespace e2e
