// The built game on a Wayland compositor (weston, started by the test): through
// XWayland by default when there is one, on Wayland itself when there is none.
#include "tests/e2e/board_view.h"
#include "tests/e2e/game_steps.h"
#include "tests/e2e/x_session.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <functional>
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

// Starts the game on the compositor at `socket` alone, with no X server.
Process StartOnWayland(const XSession& x, GameCopy& game, const std::string& socket) {
    game.SetEnvironment({{"DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}, {"WAYLAND_DISPLAY", socket}});
    return game.Start(x);
}

// Where the game's board showed on the compositor's screen; none when the game
// ended or nothing showed in time.
std::optional<Corner> WaitForBoard(const XSession& x, WindowId output, Process& coilrun) {
    std::optional<Corner> board;
    PollUntil([&] { return (board = FindBoard(x.Shot(output))).has_value() || !coilrun.Running(); },
              20s, 200ms);
    return board;
}

// Pixels that differ between two shots of the same screen, outside the board.
int ChangedAroundBoard(const Image& before, const Image& after, Corner board) {
    int changed = 0;
    for (int y = 0; y < after.height; y += 2) {
        for (int x = 0; x < after.width; x += 2) {
            const bool onBoard =
                x >= board.x && x < board.x + kBoard && y >= board.y && y < board.y + kBoard;
            changed += !onBoard && before.At(x, y) != after.At(x, y) ? 1 : 0;
        }
    }
    return changed;
}

// Pixels that differ between two shots of the same screen.
int ChangedOnScreen(const Image& before, const Image& after) {
    return ChangedAroundBoard(before, after, Corner{-kBoard, -kBoard});
}

// F2 starts a game, and Down turns the snake down column 5 of the top row, over
// the food at (5, 5). A key takes a while to go from the test to the game, longer
// on a loaded machine, while the snake steps on every 150 ms: Down is pressed as
// many steps ahead of column 5 as it came late in the last game. A game that
// turned elsewhere runs into a wall and scores nothing; its "Game Over" box
// (which the compositor gives the keyboard, and which shows as a change on the
// screen) is closed with Return, and F2 starts the next. Empty once the snake
// has turned at column 5, else what went wrong.
std::string TurnDownColumnFive(const XSession& x, WindowId output, Corner board) {
    const auto view = [&] { return Crop(x.Shot(output), board, kBoard, kBoard); };
    std::optional<Cell> head;
    int late = 0;
    std::string turns;
    for (int game = 1; game <= 8; ++game) {
        const std::string which = " (game " + std::to_string(game) + ")";
        // A loaded compositor may hand the keyboard back to the main window a moment
        // after the box has gone from the screen, and a key pressed before that is lost,
        // as a player's would be: F2 is pressed again if no game has begun by then.
        const auto begun = [&] {
            head = BoardView(view(), 0).Head();
            return head && head->y == 0 && head->x >= 5 - late;
        };
        bool started = false;
        for (int press = 0; press < 3 && !started; ++press) {
            x.KeysToFocus({"F2"});
            started = PollUntil(begun, 4s, 5ms);
        }
        if (!started) {
            return "F2 started no game on the board" + which;
        }
        const Image running = x.Shot(output);
        const int seen = head->x;
        x.KeysToFocus({"Down"});
        if (!PollUntil(
                [&] {
                    head = BoardView(view(), 0).Head();
                    return head && head->y >= 1;
                },
                10s, 5ms)) {
            return "Down did not turn the snake" + which;
        }
        if (head->x == 5) {
            return {};
        }
        late = head->x - seen;
        turns += " " + std::to_string(head->x);
        // The box may stand over much of the board, and the board beside it.
        const auto boxShown = [&] { return ChangedOnScreen(running, x.Shot(output)) > 2000; };
        if (!PollUntil(boxShown, 15s, 100ms)) {
            return "no \"Game Over\" box came after a game that missed the turn" + which;
        }
        x.KeysToFocus({"Return"});
        if (!PollUntil([&] { return !boxShown(); }, 10s, 100ms)) {
            return "Return did not close the \"Game Over\" box" + which;
        }
    }
    return "eight games in a row turned down other columns than 5:" + turns;
}

// Options > Top Ten by the keyboard, with the game paused or not begun, so that
// the board stands still: T goes once the menu stands over the board, as it does
// on both compositors, however long a loaded machine takes to open it.
std::string OpenTopTenByKeyboard(const XSession& x, const std::function<Image()>& view) {
    const Image still = view();
    x.KeysToFocus({"alt+o"});
    if (!PollUntil([&] { return view().pixels != still.pixels; }, 10s, 50ms)) {
        return "Alt+O opened no menu over the board";
    }
    x.KeysToFocus({"t"});
    return {};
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
    Process coilrun = StartOnWayland(x, game, weston.Socket());
    const std::optional<Corner> board = WaitForBoard(x, weston.Output(), coilrun);
    ASSERT_TRUE(board) << "no board on the compositor's screen; the game's output:\n"
                       << ReadFile(game.Log()) << "\nweston's log:\n"
                       << weston.Log();
    const auto view = [&] { return Crop(x.Shot(weston.Output()), *board, kBoard, kBoard); };

    // The compositor gave the new window the keyboard.
    ASSERT_EQ(TurnDownColumnFive(x, weston.Output(), *board), "");
    // Still a while from the wall: no prompt yet.
    const Image goingDown = x.Shot(weston.Output());
    std::optional<Cell> head;
    // Down column 5, over the food at (5, 5), into the bottom wall.
    ASSERT_TRUE(PollUntil(
        [&] {
            head = BoardView(view(), 0).Head();
            return head && head->x == 5 && head->y == 24;
        },
        10s, 20ms))
        << "the snake did not turn down column 5";
    ASSERT_TRUE(PollUntil(
        [&] { return ChangedOnScreen(goingDown, x.Shot(weston.Output())) > 2000; }, 15s, 100ms))
        << "no name prompt came; the game's output:\n"
        << ReadFile(game.Log());
    std::this_thread::sleep_for(500ms);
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

// The window sway lists under this title, if any.
std::optional<SwayWindow> SwayWindowTitled(const Sway& sway, const std::string& title) {
    for (const SwayWindow& window : sway.Windows()) {
        if (window.title == title) {
            return window;
        }
    }
    return std::nullopt;
}

// The window is framed by the compositor alone, and the title in its title bar
// ends well before the bar does: a cut title runs on into the bar's right padding.
void ExpectCompositorFrame(const Image& shot, const SwayWindow& window) {
    SCOPED_TRACE(window.title);
    EXPECT_EQ(window.shell, "xdg_shell");
    EXPECT_EQ(window.border, "normal") << "the game draws its own title bar";
    // Shown at the size it asks for, not stretched to a tile.
    EXPECT_EQ(window.surface.width, window.content.width);
    EXPECT_EQ(window.surface.height, window.content.height);
    const Geometry bar = window.titleBar;
    ASSERT_GT(bar.height, 0) << "sway drew no title bar";
    int first = -1;
    int last = -1;
    for (int px = bar.x + 2; px < bar.x + bar.width - 2; ++px) {
        for (int py = bar.y + 2; py < bar.y + bar.height - 2; ++py) {
            const std::uint32_t c = shot.At(px, py);
            if ((c >> 16 & 0xff) > 0xc0 && (c >> 8 & 0xff) > 0xc0 && (c & 0xff) > 0xc0) {
                first = first < 0 ? px : first;
                last = px;
                break;
            }
        }
    }
    ASSERT_GE(first, 0) << "no title text in sway's title bar";
    EXPECT_GT(last - first, 40) << "the title text is too narrow for its title";
    EXPECT_LT(last, bar.x + bar.width - 20) << "the title runs to the end of its bar";
}

// A compositor that draws the title bars (sway, through xdg-decoration): the game
// leaves them to it, so its surfaces are its clients alone and the titles show
// whole; it still draws, takes keys and ends cleanly.
TEST(Wayland, LeavesTitleBarsToACompositorThatDrawsThem) {
    if (const std::string missing = Sway::Missing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    XSession x;
    Sway sway(x);
    GameCopy game;
    Process coilrun = StartOnWayland(x, game, sway.Socket());
    const std::optional<Corner> board = WaitForBoard(x, sway.Output(), coilrun);
    ASSERT_TRUE(board) << "no board on the compositor's screen; the game's output:\n"
                       << ReadFile(game.Log()) << "\nsway's output:\n"
                       << sway.Log();

    const std::optional<SwayWindow> main = SwayWindowTitled(sway, kMain);
    ASSERT_TRUE(main) << "sway shows no window titled \"" << kMain << "\"";
    ExpectCompositorFrame(x.Shot(sway.Output()), *main);
    // Qt's own frame would widen the surface by its borders and put its title bar
    // above the menu bar: the board stands at the client's left edge, under the
    // menu bar alone.
    EXPECT_EQ(main->surface.width, kBoard);
    const int top = main->box.y + main->content.y;
    EXPECT_EQ(board->x, main->box.x + main->content.x) << "something stands left of the board";
    EXPECT_GT(board->y, top);
    EXPECT_LT(board->y - top, 30) << "more than the menu bar stands above the board";

    x.KeysToFocus({"F2"});
    const auto view = [&] { return Crop(x.Shot(sway.Output()), *board, kBoard, kBoard); };
    EXPECT_TRUE(PollUntil(
        [&] {
            const auto head = BoardView(view(), 0).Head();
            return head && head->y == 0 && head->x >= 4;
        },
        10s, 5ms))
        << "F2 started no game on the board";
    // Paused, so the game does not end behind the Top Ten window.
    x.KeysToFocus({"ctrl+p"});
    ASSERT_TRUE(PollUntil([&] { return BoardView(view(), 0).AllBlack(); }, 10s, 20ms))
        << "Ctrl+P did not pause the game";

    ASSERT_EQ(OpenTopTenByKeyboard(x, view), "");
    ASSERT_TRUE(PollUntil([&] { return SwayWindowTitled(sway, kTopTen).has_value(); }, 10s, 100ms))
        << "Options > Top Ten showed no window";
    std::this_thread::sleep_for(500ms);
    ExpectCompositorFrame(x.Shot(sway.Output()), *SwayWindowTitled(sway, kTopTen));

    // The Top Ten window opened from the menu keeps the keys on Wayland; the
    // compositor hands them back.
    sway.Command("[title=\"^" + kMain + "$\"] focus");
    x.KeysToFocus({"ctrl+q"});
    const auto status = coilrun.WaitFor(10s);
    ASSERT_TRUE(status) << "Ctrl+Q did not end the game";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(ReadFile(game.Log()), "") << "the game printed something";
}

// Top Ten opened from the menu by the keyboard, before any game or during a
// paused one: the compositor gives it the keyboard, and the game's keys act on
// the game all the same. F2 starts a game on the board, Down turns it, Ctrl+P
// pauses it, and Ctrl+Q ends the program at once.
void KeysActOnTheGameWhileTopTenHasTheKeyboard(
    const XSession& x, bool duringGame, WindowId output, const std::string& socket,
    const std::function<bool(const Image& before, Corner board)>& topTenShown,
    const std::function<std::string()>& log, const std::function<void()>& clearBoard = {}) {
    GameCopy game;
    Process coilrun = StartOnWayland(x, game, socket);
    const std::optional<Corner> board = WaitForBoard(x, output, coilrun);
    ASSERT_TRUE(board) << "no board on the compositor's screen; the game's output:\n"
                       << ReadFile(game.Log()) << "\nthe compositor's log:\n"
                       << log();
    std::this_thread::sleep_for(500ms);
    const auto view = [&] { return Crop(x.Shot(output), *board, kBoard, kBoard); };
    // F2 starts a game along the top row and Down takes it down to `row`: empty when
    // both act, else which did not.
    const auto startAndTurn = [&](const std::string& where, int row) -> std::string {
        std::optional<Cell> head;
        x.KeysToFocus({"F2"});
        if (!PollUntil(
                [&] {
                    head = BoardView(view(), 0).Head();
                    return head && head->y == 0 && head->x >= 5;
                },
                10s, 5ms)) {
            return "F2 in the " + where + " started no game on the board";
        }
        x.KeysToFocus({"Down"});
        if (!PollUntil(
                [&] {
                    head = BoardView(view(), 0).Head();
                    return head && head->y >= row;
                },
                10s, 5ms)) {
            return "Down in the " + where + " did not turn the snake";
        }
        return "";
    };
    if (duringGame) {
        // A game left paused off the top row, so that only a new game has its
        // head there.
        ASSERT_EQ(startAndTurn("main window", 1), "");
        x.KeysToFocus({"ctrl+p"});
        ASSERT_TRUE(PollUntil([&] { return BoardView(view(), 0).AllBlack(); }, 10s, 20ms))
            << "Ctrl+P in the main window did not pause the game";
    }
    const Image before = x.Shot(output);

    ASSERT_EQ(OpenTopTenByKeyboard(x, view), "");
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(PollUntil([&] { return topTenShown(before, *board); }, 10s, 100ms))
        << "Options > Top Ten showed no window";
    if (clearBoard) {
        clearBoard();
    }
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(view().pixels, Crop(before, *board, kBoard, kBoard).pixels)
        << "the Top Ten window stands over the board, which the test reads";

    ASSERT_EQ(startAndTurn("Top Ten window", 2), "");
    // Pause clears the board, and a running game draws on it again at its next tick.
    x.KeysToFocus({"ctrl+p"});
    ASSERT_TRUE(PollUntil([&] { return !BoardView(view(), 0).Head(); }, 10s, 20ms))
        << "Ctrl+P in the Top Ten window did not pause the game";
    std::this_thread::sleep_for(600ms);
    EXPECT_FALSE(BoardView(view(), 0).Head()) << "the paused game went on";

    x.KeysToFocus({"ctrl+q"});
    const auto status = coilrun.WaitFor(10s);
    ASSERT_TRUE(status) << "Ctrl+Q in the Top Ten window did not end the game; its output:\n"
                        << ReadFile(game.Log());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(ReadFile(game.Log()), "") << "the game printed something";
}

TEST(Wayland, GameKeysActWhileTopTenHasTheKeyboardOnWeston) {
    if (const std::string missing = SkipReason(false); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    // Weston lists no windows: the Top Ten window is what changes on the screen
    // beside the board once the menu is gone.
    for (const bool duringGame : {false, true}) {
        SCOPED_TRACE(duringGame ? "during a paused game" : "before any game");
        // A fresh compositor each time, which gives the new main window the keyboard.
        XSession x;
        Weston weston(x, false);
        KeysActOnTheGameWhileTopTenHasTheKeyboard(
            x, duringGame, weston.Output(), weston.Socket(),
            [&](const Image& before, Corner board) {
                return ChangedAroundBoard(before, x.Shot(weston.Output()), board) > 2000;
            },
            [&] { return weston.Log(); });
    }
}

TEST(Wayland, GameKeysActWhileTopTenHasTheKeyboardOnSway) {
    if (const std::string missing = Sway::Missing(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    for (const bool duringGame : {false, true}) {
        SCOPED_TRACE(duringGame ? "during a paused game" : "before any game");
        XSession x;
        Sway sway(x);
        KeysActOnTheGameWhileTopTenHasTheKeyboard(
            x, duringGame, sway.Output(), sway.Socket(),
            // Sway also says which window has the keyboard: the Top Ten window.
            [&](const Image&, Corner) {
                const auto topTen = SwayWindowTitled(sway, kTopTen);
                return topTen && topTen->focused;
            },
            [&] { return sway.Log(); },
            // Sway stacks both windows in the middle; the player would drag the Top
            // Ten window aside to watch the board, which moves no focus.
            [&] { sway.Command("[title=\"^" + kTopTen + "$\"] move position 0 0"); });
    }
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
