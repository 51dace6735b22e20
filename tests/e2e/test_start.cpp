// How the built game starts in a real X server: command line, window frames, program folder.
#include "tests/e2e/board_view.h"
#include "tests/e2e/game_steps.h"
#include "tests/e2e/x_session.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The columns of the menu bar that hold text: those with a pixel unlike the
// bar's own colour.
std::vector<int> MenuTextColumns(const Image& shot, int menuBar) {
    std::map<std::uint32_t, int> count;
    for (int y = 0; y < menuBar; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            ++count[shot.At(x, y)];
        }
    }
    const std::uint32_t paper = std::max_element(count.begin(), count.end(), [](auto& a, auto& b) {
                                    return a.second < b.second;
                                })->first;
    auto level = [](std::uint32_t p) { return int(p >> 16) + int(p >> 8 & 0xFF) + int(p & 0xFF); };
    std::vector<int> columns;
    for (int x = 0; x < shot.width; ++x) {
        for (int y = 0; y < menuBar; ++y) {
            if (std::abs(level(shot.At(x, y)) - level(paper)) > 150) {
                columns.push_back(x);
                break;
            }
        }
    }
    return columns;
}

struct OptionCase {
    const char* what;
    std::vector<std::string> arguments;
};

// Each set of options would change the window, or where it shows, if the
// toolkit read them.
TEST(EndToEnd, CommandLineChangesNothing) {
    const OptionCase cases[] = {
        {"caption", {"-qwindowtitle", "Hijacked"}},
        {"geometry", {"-qwindowgeometry", "120x90+3+4", "-geometry", "120x90+3+4"}},
        {"right to left", {"-reverse"}},
        {"another platform, display, plugin folder and style",
         {"-platform", "offscreen", "-display", ":99", "-platformpluginpath", "/nonexistent",
          "-style", "nonexistent", "-stylesheet", "/nonexistent.qss"}},
    };
    XSession x;
    GameCopy game;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Process coilrun = game.Start(x, c.arguments);
        WindowId main = 0;
        try {
            main = x.WaitForWindow(kMain, 10s);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        const Geometry g = x.GeometryOf(main);
        EXPECT_EQ(g.width, kBoard) << "client width";
        const int menuBar = g.height - kClientHeight;
        ASSERT_GE(menuBar, 10) << "window height " << g.height;
        EXPECT_NEAR(g.x, (x.ScreenWidth() - g.width) / 2, 1) << "not centred across the screen";
        EXPECT_NEAR(g.y, (x.ScreenHeight() - g.height) / 2, 1) << "not centred down the screen";

        // Left to right: "File" and "Options" open the bar from its left end.
        std::vector<int> text;
        PollUntil([&] { return !(text = MenuTextColumns(x.Shot(main), menuBar)).empty(); }, 5s);
        ASSERT_FALSE(text.empty()) << "no menu captions on the menu bar";
        EXPECT_LT(text.front(), 40) << "the menus do not start at the left end of the bar";
        EXPECT_LT(text.back(), kBoard / 2) << "menu text near the right end: mirrored layout";

        EXPECT_EQ(QuitWithCtrlQ(x, main, coilrun), "");
        x.WaitUntilGone(kMain, 5s);
    }
}

// The frame counts: the window as the player sees it, title bar and border
// included, lies in the middle of the screen.
void ExpectFrameCentred(const XSession& x, WindowId id, int clientWidth, int clientHeight,
                        const std::string& what) {
    const Geometry client = x.GeometryOf(id);
    EXPECT_EQ(client.width, clientWidth) << what << " client width";
    EXPECT_EQ(client.height, clientHeight) << what << " client height";
    // The window manager places, then the program may move once more.
    Geometry frame;
    const bool centred = PollUntil(
        [&] {
            frame = x.FrameGeometryOf(id);
            return std::abs(frame.x - (x.ScreenWidth() - frame.width) / 2) <= 2 &&
                   std::abs(frame.y - (x.ScreenHeight() - frame.height) / 2) <= 2;
        },
        3s, 50ms);
    ASSERT_GT(frame.height, client.height) << what << " has no title bar: no window manager?";
    EXPECT_TRUE(centred) << what << ": frame " << frame.width << "x" << frame.height << " at ("
                         << frame.x << ", " << frame.y << "), centred would be ("
                         << (x.ScreenWidth() - frame.width) / 2 << ", "
                         << (x.ScreenHeight() - frame.height) / 2 << ")";
}

TEST(EndToEnd, CentredWithTheWindowManagersFrame) {
    XSession x;
    WindowManager openbox(x);
    GameCopy game;
    Process coilrun = game.Start(x);
    const WindowId main = x.WaitForWindow(kMain, 15s);
    const int height = x.GeometryOf(main).height;
    ASSERT_GE(height - kClientHeight, 10) << "window height " << height;
    ExpectFrameCentred(x, main, kBoard, height, "the main window");

    x.Keys(main, {"alt+o", "t"});
    const WindowId topTen = x.WaitForWindow(kTopTen, 5s);
    ExpectFrameCentred(x, topTen, 321, 226, "the Top Ten window");

    EXPECT_EQ(QuitWithCtrlQ(x, main, coilrun), "");
}

// With /proc hidden the executable cannot be told; the game says so and ends
// instead of reading and writing /Coilrun.ini.
TEST(EndToEnd, NoProgramFolderIsReported) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "hiding /proc from the game needs root";
    }
    XSession x;
    GameCopy game;
    const bool rootIniBefore = fs::exists("/Coilrun.ini");
    // Only /proc is made private before it is covered: in a chroot the root is no mount
    // point, so unshare cannot make every mount private as it does by default.
    const std::string hide = "mount --make-private /proc && mount -t tmpfs none /proc";
    const auto probe = x.Run({"unshare", "--mount", "--propagation", "unchanged", "--fork", "--",
                              "sh", "-c", hide + " && ! test -e /proc/self/exe"});
    if (probe.status != 0) {
        GTEST_SKIP() << "cannot hide /proc in a mount namespace here: " << probe.err;
    }
    Process coilrun =
        game.Start(x,
                   {"--mount", "--propagation", "unchanged", "--fork", "--kill-child", "--", "sh",
                    "-c", hide + " && exec \"$0\"", game.Executable().string()},
                   "unshare");
    const WindowId box = x.WaitForWindow("Coilrun", 15s);
    for (const auto& [id, name] : x.VisibleTitles()) {
        EXPECT_NE(name, kMain) << "the main window opened without a program folder";
        EXPECT_NE(name, "File Not Found") << "the game went looking for a profile anyway";
    }
    x.Keys(box, {"Return"});
    const auto status = coilrun.WaitFor(5s);
    ASSERT_TRUE(status) << "the game went on after the box was closed";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1)
        << "the game ended with status " << *status << ", not 1";
    EXPECT_NE(ReadFile(game.Log()).find("cannot find the folder it was started from"),
              std::string::npos)
        << "the reason is not on standard error:\n"
        << ReadFile(game.Log());
    if (!rootIniBefore) {
        EXPECT_FALSE(fs::exists("/Coilrun.ini")) << "the game wrote to the root folder";
    }
}

int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

struct LaunchCase {
    const char* what;
    std::string id; // empty: started without one
};

// A launcher that shows a start-up notification hands the game its id in the
// environment; the game's first window ends the notification with one message of
// "remove: ID=<id>" and its closing NUL, in 20-byte pieces to the root window. No
// id, no message.
TEST(EndToEnd, ALaunchersStartUpNotificationIsEnded) {
    const LaunchCase cases[] = {
        {"a short id", "coilrun-launcher_TIME42"},
        {"a long id", "coilrun-launcher-" + std::string(90, 'x') + "-4711_TIME123456"},
        {"no id", ""},
    };
    XSession x;
    GameCopy game;
    for (const LaunchCase& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path log = x.Scratch() / ("root-events-" + std::to_string(c.id.size()) + ".log");
        Process listener({"xev", "-root", "-event", "property"}, x.Environment(), log);
        // A property set on the root window shows that the listener hears it.
        const bool listening = PollUntil(
            [&] {
                x.Run({"xprop", "-root", "-f", "COILRUN_PROBE", "8s", "-set", "COILRUN_PROBE",
                       "here"});
                return ReadFile(log).find("COILRUN_PROBE") != std::string::npos;
            },
            5s, 100ms);
        ASSERT_TRUE(listening) << "xev hears nothing on the root window";
        Env env;
        if (!c.id.empty()) {
            env["DESKTOP_STARTUP_ID"] = c.id;
        }
        game.SetEnvironment(env);
        Process coilrun = game.Start(x);
        const WindowId main = StartUp(x, coilrun, game.Log());
        const std::size_t length = std::string("remove: ID=").size() + c.id.size() + 1;
        const int pieces = c.id.empty() ? 0 : static_cast<int>((length + 19) / 20);
        std::string heard;
        PollUntil(
            [&] {
                heard = ReadFile(log);
                return CountOf(heard, "(_NET_STARTUP_INFO") >= pieces;
            },
            5s);
        // The messages left before the window was shown; the listener has had time for them.
        EXPECT_EQ(CountOf(heard, "(_NET_STARTUP_INFO_BEGIN)"), pieces == 0 ? 0 : 1);
        EXPECT_EQ(CountOf(heard, "(_NET_STARTUP_INFO)"), std::max(pieces - 1, 0));
        EXPECT_EQ(QuitWithCtrlQ(x, main, coilrun), "");
        x.WaitUntilGone(kMain, 5s);
        listener.Stop(1s);
    }
}

} // namespace
} // namespace e2e
