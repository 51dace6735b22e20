// The built game installed setgid and started by a player outside its group, in a real X server:
// it runs and plays with the player's own group, keeping the other only as its saved group.
#include "tests/e2e/game_steps.h"
#include "tests/e2e/x_session.h"
#include "tests/setgid_support.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace e2e {
namespace {

TEST(EndToEnd, SetgidCopyRunsWithThePlayersOwnGroup) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "installing the game setgid and starting it as a player needs root";
    }
    const group* games = getgrnam("games");
    if (games == nullptr) {
        GTEST_SKIP() << "this system has no 'games' group to install the game with";
    }
    const gid_t group = games->gr_gid;
    XSession x;
    GameCopy game;
    struct statvfs mount {};
    ASSERT_EQ(statvfs(game.Folder().c_str(), &mount), 0);
    if ((mount.f_flag & ST_NOSUID) != 0) {
        GTEST_SKIP() << "the temporary folder is mounted nosuid";
    }
    if (SetgidIgnoredHere()) {
        GTEST_SKIP() << "processes here run with no_new_privs, so the setgid bit is ignored";
    }
    ASSERT_EQ(chmod(game.Folder().c_str(), 0755), 0);
    ASSERT_EQ(chown(game.Executable().c_str(), 0, group), 0);
    ASSERT_EQ(chmod(game.Executable().c_str(), 02755), 0);

    constexpr unsigned Player = 64103;
    Env env = EnvironmentWith({{"DISPLAY", x.Display()},
                               {"QT_QPA_PLATFORM", "xcb"},
                               {"SDL_AUDIODRIVER", "dummy"},
                               {"XDG_CURRENT_DESKTOP", "GNOME"},
                               {"QT_PLUGIN_PATH", "/nonexistent"}});
    env.erase("XDG_RUNTIME_DIR");
    Process coilrun({"setpriv", "--reuid=" + std::to_string(Player),
                     "--regid=" + std::to_string(Player), "--clear-groups",
                     game.Executable().string()},
                    env, game.Folder() / "game.log");
    const WindowId main = x.WaitForWindow(kMain, 15s);

    const std::string player = std::to_string(Player);
    const std::vector<std::string> groups{player, player, std::to_string(group), player};
    EXPECT_EQ(GroupsOf(coilrun.Pid()), groups);
    x.Keys(main, {"F2"});
    const WindowId box = x.WaitForWindow("Game Over", 15s);
    EXPECT_EQ(GroupsOf(coilrun.Pid()), groups);
    x.Keys(box, {"Return"});
    x.WaitUntilGone("Game Over", 5s);
    ASSERT_EQ(QuitWithCtrlQ(x, main, coilrun, 5s, game.Folder() / "game.log"), "");
}

} // namespace
} // namespace e2e
