// The built game under several window managers: the Top Ten window leaves the keys
// on the board, boxes sit on the game, and the windows keep their fixed sizes.
#include "tests/e2e/board_view.h"
#include "tests/e2e/game_steps.h"
#include "tests/e2e/x_session.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <sstream>

namespace e2e {
namespace {

class UnderWindowManager : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (const std::string missing = WindowManager::Missing(GetParam()); !missing.empty()) {
            GTEST_SKIP() << "no " << GetParam() << " here: " << missing;
        }
        for (const char* tool : {"wmctrl"}) {
            if (x.Run({"sh", "-c", std::string("command -v ") + tool}).status != 0) {
                GTEST_SKIP() << "'" << tool << "' is not on the PATH (Debian package wmctrl)";
            }
        }
        wm.emplace(x, GetParam());
    }

    void Close(WindowId id, const std::string& title) const {
        const auto result = x.Run({"wmctrl", "-i", "-c", std::to_string(id)});
        ASSERT_EQ(result.status, 0) << result.err;
        x.WaitUntilGone(title, 5s);
    }

    bool ActiveBecomes(WindowId id) const {
        return PollUntil([&] { return ActiveWindow(x) == id; }, 5s, 50ms);
    }

    XSession x;
    std::optional<WindowManager> wm;
};

std::string Named(const testing::TestParamInfo<std::string>& info) {
    return info.param;
}

// Empty when `frame` lies centred over `middle` as far as the work area lets it,
// and wholly inside the work area.
std::string PlacementProblem(const Geometry& frame, const Geometry& middle, const Geometry& area) {
    const auto want = [](int areaStart, int areaLength, int middleStart, int middleLength,
                         int length) {
        const int start = middleStart + (middleLength - length) / 2;
        return std::max(areaStart, std::min(start, areaStart + areaLength - length));
    };
    const int x = want(area.x, area.width, middle.x, middle.width, frame.width);
    const int y = want(area.y, area.height, middle.y, middle.height, frame.height);
    std::ostringstream problem;
    if (std::abs(frame.x - x) > 2 || std::abs(frame.y - y) > 2) {
        problem << "frame " << frame.width << "x" << frame.height << " at (" << frame.x << ", "
                << frame.y << "), expected at (" << x << ", " << y << ") over " << middle.width
                << "x" << middle.height << " at (" << middle.x << ", " << middle.y << ")";
    }
    if (frame.x < area.x || frame.y < area.y || frame.x + frame.width > area.x + area.width ||
        frame.y + frame.height > area.y + area.height) {
        problem << " outside the work area " << area.width << "x" << area.height << " at ("
                << area.x << ", " << area.y << ")";
    }
    return problem.str();
}

// Keys pressed wherever the focus is, right after the Top Ten window appears,
// still steer, pause, restart and quit the game; a click gives the window the
// focus and closing it gives the focus back.
TEST_P(UnderWindowManager, TopTenWindowLeavesTheKeysOnTheBoard) {
    GameCopy game;
    Process coilrun = game.Start(x);
    const WindowId main = StartUp(x, coilrun, game.Log());
    const int menuBar = x.GeometryOf(main).height - kClientHeight;
    const auto headOnTopRow = [&](const Image& s) {
        const auto h = BoardView(s, menuBar).Head();
        return h && h->y == 0;
    };
    const auto black = [&](const Image& s) { return BoardView(s, menuBar).AllBlack(); };
    // Every window the window manager makes active from now on: the focus handed
    // back at once would still leave a key pressed meanwhile in the wrong window.
    const std::filesystem::path actives = x.Scratch() / "active-windows";
    Process spy({"stdbuf", "-oL", "xprop", "-spy", "-root", "_NET_ACTIVE_WINDOW"}, x.Environment(),
                actives);
    ASSERT_TRUE(PollUntil([&] { return !ReadFile(actives).empty(); }, 5s));
    const auto everActive = [&](WindowId id) {
        std::ostringstream hex;
        hex << "# 0x" << std::hex << id << "\n";
        return ReadFile(actives).find(hex.str()) != std::string::npos;
    };

    // After a qualifying game.
    WindowId topTen = EnterName(x, PlayIntoTheTopTen(x, main), "Ada");
    x.KeysToFocus({"F2"});
    x.ShotWhen(main, headOnTopRow, 10s, "F2, pressed as the Top Ten window came, to start a game");
    x.KeysToFocus({"ctrl+p"});
    x.ShotWhen(main, black, 5s, "Ctrl+P to pause the game");
    EXPECT_EQ(ActiveWindow(x), main) << "the Top Ten window took the focus after the game";
    EXPECT_FALSE(everActive(topTen))
        << "the Top Ten window had the focus for a while after the game";

    // From the menu, in the middle of a game.
    Close(topTen, kTopTen);
    x.KeysToFocus({"alt+o", "t"});
    topTen = x.WaitForWindow(kTopTen, 5s);
    x.KeysToFocus({"ctrl+p"});
    x.ShotWhen(main, headOnTopRow, 5s, "Ctrl+P, pressed as the Top Ten window came, to resume");
    x.KeysToFocus({"Down"});
    x.ShotWhen(
        main,
        [&](const Image& s) {
            const auto h = BoardView(s, menuBar).Head();
            return h && h->y >= 2;
        },
        5s, "the Down key, pressed as the Top Ten window came, to turn the snake");
    x.KeysToFocus({"ctrl+p"});
    x.ShotWhen(main, black, 5s, "Ctrl+P to pause the game again");
    EXPECT_EQ(ActiveWindow(x), main) << "the Top Ten window took the focus from the menu";
    EXPECT_FALSE(everActive(topTen))
        << "the Top Ten window had the focus for a while from the menu";

    // The player's own click and close.
    ASSERT_EQ(x.Run({"xdotool", "mousemove", "--window", std::to_string(topTen), "160", "120",
                     "click", "1"})
                  .status,
              0);
    EXPECT_TRUE(ActiveBecomes(topTen)) << "a click did not give the Top Ten window the focus";
    Close(topTen, kTopTen);
    EXPECT_TRUE(ActiveBecomes(main)) << "closing the Top Ten window left the focus elsewhere";
    x.KeysToFocus({"ctrl+q"});
    const auto status = coilrun.WaitFor(5s);
    ASSERT_TRUE(status) << "Ctrl+Q after the Top Ten window closed did not end the game";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// Both windows start centred in the work area, frames included; the boxes and the
// name prompt open over the main window wherever it is, inside the work area.
TEST_P(UnderWindowManager, WindowsAndBoxesArePlacedOnTheGame) {
    GameCopy game;
    Process coilrun = game.Start(x);
    const WindowId main = x.WaitForWindow(kMain, 15s);
    const Geometry area = WorkArea(x);
    const Geometry whole{area.x, area.y, area.width, area.height, true};
    Geometry frame;
    PollUntil([&] { return PlacementProblem(frame = VisibleFrameOf(x, main), whole, area) == ""; },
              3s, 50ms);
    EXPECT_EQ(PlacementProblem(frame, whole, area), "") << "the main window at start";
    ASSERT_GT(frame.height, x.GeometryOf(main).height) << "no title bar: no window manager?";

    // Near the top left, and in the bottom right corner, where a box wider than
    // the window must stay inside the work area.
    const Geometry client = x.GeometryOf(main);
    const int right = area.x + area.width - (frame.width - client.width) - client.width;
    const int bottom = area.y + area.height - (frame.y + frame.height - client.y) - client.height;
    for (const auto& [left, top] : {std::pair{40, 60}, std::pair{right, bottom}}) {
        SCOPED_TRACE("main window moved to (" + std::to_string(left) + ", " + std::to_string(top) +
                     ")");
        x.Move(main, left, top);
        PollUntil([&] { return x.GeometryOf(main).x != client.x; }, 2s, 50ms);
        x.Keys(main, {"F2"});
        const WindowId box = x.WaitForWindow("Game Over", 15s);
        const Geometry owner = VisibleFrameOf(x, main);
        Geometry boxFrame;
        PollUntil(
            [&] { return PlacementProblem(boxFrame = VisibleFrameOf(x, box), owner, area) == ""; },
            3s, 50ms);
        EXPECT_EQ(PlacementProblem(boxFrame, owner, area), "") << "the Game Over box";
        x.Keys(box, {"Return"});
        x.WaitUntilGone("Game Over", 5s);
    }

    x.Move(main, 30, 40);
    const WindowId prompt = PlayIntoTheTopTen(x, main);
    const Geometry owner = VisibleFrameOf(x, main);
    Geometry promptFrame;
    PollUntil(
        [&] {
            return PlacementProblem(promptFrame = VisibleFrameOf(x, prompt), owner, area) == "";
        },
        3s, 50ms);
    EXPECT_EQ(PlacementProblem(promptFrame, owner, area), "") << "the name prompt";
    const WindowId topTen = EnterName(x, prompt, "Ada");
    Geometry topFrame;
    PollUntil(
        [&] { return PlacementProblem(topFrame = VisibleFrameOf(x, topTen), whole, area) == ""; },
        3s, 50ms);
    EXPECT_EQ(PlacementProblem(topFrame, whole, area), "") << "the Top Ten window";
    EXPECT_EQ(QuitWithCtrlQ(x, main, coilrun), "");
}

// What the window manager is told, and what happens when it or another program
// makes a window larger anyway.
TEST_P(UnderWindowManager, WindowsKeepTheirFixedSize) {
    GameCopy game;
    Process coilrun = game.Start(x);
    const WindowId main = StartUp(x, coilrun, game.Log());
    x.Keys(main, {"alt+o", "t"});
    const WindowId topTen = x.WaitForWindow(kTopTen, 5s);
    for (const auto& [id, what] : {std::pair{main, "main window"}, std::pair{topTen, "Top Ten"}}) {
        SCOPED_TRACE(what);
        const Geometry fixed = x.GeometryOf(id);
        // Once painted: two shots alike, not all one colour.
        Image before = x.Shot(id);
        PollUntil(
            [&] {
                Image next = x.Shot(id);
                const bool settled =
                    next.pixels == before.pixels &&
                    std::any_of(next.pixels.begin(), next.pixels.end(),
                                [&](std::uint32_t p) { return p != next.pixels.front(); });
                before = std::move(next);
                return settled;
            },
            5s, 100ms);
        const auto hints = x.Run({"xprop", "-id", std::to_string(id), "WM_NORMAL_HINTS"});
        const std::string size =
            std::to_string(fixed.width) + " by " + std::to_string(fixed.height);
        EXPECT_NE(hints.out.find("minimum size: " + size), std::string::npos) << hints.out;
        EXPECT_NE(hints.out.find("maximum size: " + size), std::string::npos) << hints.out;

        const std::vector<std::vector<std::string>> attempts = {
            {"xdotool", "windowsize", std::to_string(id), "400", "400"},
            {"wmctrl", "-i", "-r", std::to_string(id), "-b", "add,fullscreen"},
            {"wmctrl", "-i", "-r", std::to_string(id), "-b", "add,maximized_vert,maximized_horz"},
        };
        for (const auto& attempt : attempts) {
            SCOPED_TRACE(attempt[0] + " " + attempt.back());
            x.Run(attempt);
            Geometry now;
            // Whatever the window manager first grants, the window ends at its size.
            const bool kept = PollUntil(
                [&] {
                    now = x.GeometryOf(id);
                    return now.width == fixed.width && now.height == fixed.height;
                },
                5s, 100ms);
            std::this_thread::sleep_for(300ms);
            now = x.GeometryOf(id);
            EXPECT_TRUE(kept && now.width == fixed.width && now.height == fixed.height)
                << "the window is " << now.width << "x" << now.height << ", not " << fixed.width
                << "x" << fixed.height;
            const auto state = x.Run({"xprop", "-id", std::to_string(id), "_NET_WM_STATE"});
            EXPECT_EQ(state.out.find("FULLSCREEN"), std::string::npos) << state.out;
            if (attempt[0] != "xdotool") {
                continue;
            }
            // A program's resize request leaves no trace at all.
            const Image after = x.Shot(id);
            EXPECT_EQ(after.width, before.width);
            EXPECT_EQ(after.height, before.height);
            std::size_t differing = 0, first = 0;
            for (std::size_t i = 0; i < after.pixels.size(); ++i) {
                if (after.pixels[i] != before.pixels[i] && differing++ == 0) {
                    first = i;
                }
            }
            EXPECT_EQ(differing, 0u) << "pixels changed, the first at (" << first % after.width
                                     << ", " << first / after.width << ")";
        }
    }
    EXPECT_EQ(QuitWithCtrlQ(x, main, coilrun), "");
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, UnderWindowManager,
                         testing::Values("openbox", "xfwm4", "metacity", "icewm", "mutter"), Named);

} // namespace
} // namespace e2e
