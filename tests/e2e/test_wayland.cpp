// The built game on a Wayland compositor (weston, started by the test): through
// XWayland by default when there is one, on Wayland itself when there is none.
#include "tests/e2e/board_view.h"
#include "tests/e2e/game_steps.h"
#include "tests/e2e/x_session.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <optional>

namespace e2e {
namespace {

struct Corner {
    int x = 0;
    int y = 0;
};

// The top left corner of a black square of the board's size with a border of
// other colours: the board of a game not yet started.
std::optional<Corner> FindBoard(const Image& shot) {
    const auto black = [&](int x, int y) { return shot.At(x, y) == 0; };
    for (int y = 1; y + kBoard < shot.height; ++y) {
        for (int x = 1; x + kBoard < shot.width; ++x) {
            if (!black(x, y) || black(x - 1, y) || black(x, y - 1) || !black(x + kBoard - 1, y) ||
                black(x + kBoard, y) || !black(x, y + kBoard - 1) || black(x, y + kBoard)) {
                continue;
            }
            bool all = true;
            for (int dy = 0; dy < kBoard && all; dy += 7) {
                for (int dx = 0; dx < kBoard && all; dx += 7) {
                    all = black(x + dx, y + dy);
                }
            }
            if (all) {
                return Corner{x, y};
            }
        }
    }
    return std::nullopt;
}

Image Crop(const Image& shot, Corner at, int width, int height) {
    Image part;
    part.width = width;
    part.height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            part.pixels.push_back(shot.At(at.x + x, at.y + y));
        }
    }
    return part;
}

std::string SkipReason(bool xwayland) {
    return Weston::Missing(xwayland);
}

// No X server for the game: it runs on Wayland, draws, takes keys, saves a score,
// keeps the last frame under the name prompt and ends cleanly.
TEST(Wayland, PlaysOnACompositorWithoutX) {
    if (const std::string missing = SkipReason(false); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    XSession x;
    Weston weston(x, false);
    GameCopy game;
    game.SetEnvironment(
        {{"DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}, {"WAYLAND_DISPLAY", weston.Socket()}});
    Process coilrun = game.Start(x);
    std::optional<Corner> board;
    PollUntil(
        [&] {
            return (board = FindBoard(x.Shot(weston.Output()))).has_value() || !coilrun.Running();
        },
        20s, 200ms);
    ASSERT_TRUE(board) << "no board on the compositor's screen; the game's output:\n"
                       << ReadFile(game.Log()) << "\nweston's log:\n"
                       << weston.Log();
    const auto view = [&] { return Crop(x.Shot(weston.Output()), *board, kBoard, kBoard); };

    // The compositor gave the new window the keyboard.
    x.KeysToFocus({"F2"});
    std::optional<Cell> head;
    ASSERT_TRUE(PollUntil(
        [&] {
            head = BoardView(view(), 0).Head();
            return head && head->y == 0 && head->x >= 5;
        },
        10s, 5ms))
        << "F2 started no game on the board";
    ASSERT_EQ(head->x, 5) << "the head passed column 5 before the turn could be made";
    x.KeysToFocus({"Down"});
    // Down column 5, over the food at (5, 5), into the bottom wall.
    ASSERT_TRUE(PollUntil(
        [&] {
            head = BoardView(view(), 0).Head();
            return head && head->x == 5 && head->y == 24;
        },
        10s, 20ms))
        << "the snake did not turn down column 5";
    std::this_thread::sleep_for(1500ms);
    const Image underPrompt = view();
    const BoardView under(underPrompt, 0);
    EXPECT_GE(under.CellsShowing(Sprite::Body).size(), 4u)
        << "the board lost its last frame when the name prompt came";

    x.Run({"xdotool", "type", "--delay", "40", "Ada"});
    x.KeysToFocus({"Return"});
    const auto saved = [&] {
        const std::string ini = ReadFile(game.Ini());
        return ini.find("Name1=Ada") != std::string::npos &&
               ini.find("Score1=5") != std::string::npos;
    };
    EXPECT_TRUE(PollUntil(saved, 10s, 100ms)) << "the score was not saved:\n"
                                              << ReadFile(game.Ini());

    // The Top Ten window came up, and the compositor gave it the keyboard: the
    // game's keys still reach the game.
    std::this_thread::sleep_for(1s);
    x.KeysToFocus({"ctrl+q"});
    const auto status = coilrun.WaitFor(10s);
    ASSERT_TRUE(status) << "Ctrl+Q did not end the game";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(ReadFile(game.Log()), "") << "the game printed something";
}

// Both a Wayland and an X11 display: the game goes through XWayland, silently,
// unless the player asks for a platform.
TEST(Wayland, WithXWaylandRunsThroughX11UnlessAskedOtherwise) {
    if (const std::string missing = SkipReason(true); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    XSession x;
    Weston weston(x, true);
    const auto onXWayland = [&] {
        const auto found = x.Run({"env", "DISPLAY=" + weston.XWaylandDisplay(), "xdotool", "search",
                                  "--onlyvisible", "--name", "^" + kMain + "$"});
        return found.status == 0 && !found.out.empty();
    };
    {
        GameCopy game;
        game.SetEnvironment({{"DISPLAY", weston.XWaylandDisplay()},
                             {"WAYLAND_DISPLAY", weston.Socket()},
                             {"QT_QPA_PLATFORM", ""},
                             {"XDG_SESSION_TYPE", "wayland"},
                             {"XDG_CURRENT_DESKTOP", "GNOME"}});
        Process coilrun = game.Start(x);
        EXPECT_TRUE(PollUntil(onXWayland, 20s, 200ms))
            << "the main window did not open on XWayland; the game's output:\n"
            << ReadFile(game.Log());
        std::this_thread::sleep_for(500ms);
        x.KeysToFocus({"ctrl+q"});
        const auto status = coilrun.WaitFor(10s);
        ASSERT_TRUE(status) << "Ctrl+Q did not end the game";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        EXPECT_EQ(ReadFile(game.Log()), "") << "the game printed something";
    }
    {
        GameCopy game;
        game.SetEnvironment({{"DISPLAY", weston.XWaylandDisplay()},
                             {"WAYLAND_DISPLAY", weston.Socket()},
                             {"QT_QPA_PLATFORM", "wayland"}});
        Process coilrun = game.Start(x);
        std::optional<Corner> board;
        PollUntil([&] { return (board = FindBoard(x.Shot(weston.Output()))).has_value(); }, 20s,
                  200ms);
        EXPECT_TRUE(board) << "no board on the compositor's screen";
        EXPECT_FALSE(onXWayland()) << "the player asked for Wayland, the game took XWayland";
        EXPECT_TRUE(coilrun.Running()) << ReadFile(game.Log());
    }
}

} // namespace
} // namespace e2e
