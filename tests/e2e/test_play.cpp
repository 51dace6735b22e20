// The built game in a real X server, driven by real key presses: the window,
// the first frame, a turn, Pause (also while covered by another window), the Top
// Ten window coming up mid-game, and Exit.
#include "tests/e2e/board_view.h"
#include "tests/e2e/game_steps.h"
#include "tests/e2e/x_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace e2e {
namespace {

bool RowAllBlack(const Image& shot, int y) {
    for (int x = 0; x < shot.width; ++x) {
        if (shot.At(x, y) != 0) {
            return false;
        }
    }
    return true;
}

TEST(EndToEnd, PlayInARealWindow) {
    XSession x;
    GameCopy game;
    Process coilrun = game.Start(x);

    // The window: caption, size and place.
    const WindowId main = x.WaitForWindow(kMain, 15s);
    const Geometry g = x.GeometryOf(main);
    EXPECT_EQ(g.width, kBoard) << "the client area must be 250 pixels wide";
    const int menuBar = g.height - kClientHeight;
    ASSERT_GE(menuBar, 10) << "window height " << g.height << " leaves no room for a menu bar "
                           << "above a 276-pixel client area";
    ASSERT_LE(menuBar, 60) << "window height " << g.height << " is not 276 plus a menu bar";
    EXPECT_NEAR(g.x, (x.ScreenWidth() - g.width) / 2, 1) << "not centred across the screen";
    EXPECT_NEAR(g.y, (x.ScreenHeight() - g.height) / 2, 1) << "not centred down the screen";

    // Idle: a black board of exactly 250 x 250 under the menu bar, the label below.
    const Image idle = x.ShotWhen(
        main, [&](const Image& s) { return !RowAllBlack(s, menuBar + kBoard + 1); }, 5s,
        "the main window to be painted");
    ASSERT_EQ(idle.width, kBoard);
    ASSERT_EQ(idle.height, g.height);
    EXPECT_EQ(BoardView(idle, menuBar).BlackPixels(), kBoard * kBoard)
        << "the idle board must be all black";
    EXPECT_FALSE(RowAllBlack(idle, menuBar - 1)) << "the black board starts above the client area";
    EXPECT_FALSE(RowAllBlack(idle, menuBar + kBoard)) << "the black board is taller than 250";
    const std::uint32_t background = idle.At(200, menuBar + 265);
    EXPECT_NE(background, 0u) << "the strip below the board must not be black";
    int labelInk = 0, strayInk = 0;
    for (int y = menuBar + kBoard; y < menuBar + kClientHeight; ++y) {
        for (int px = 0; px < kBoard; ++px) {
            const bool inLabel = px >= 5 && px < 5 + 66 && y >= menuBar + 255 && y < menuBar + 271;
            if (idle.At(px, y) != background) {
                ++(inLabel ? labelInk : strayInk);
            }
        }
    }
    EXPECT_GT(labelInk, 40) << "no score label with border and text at (5,255), 66 x 16";
    EXPECT_EQ(strayInk, 0) << "something is drawn below the board outside the score label";
    const auto idleLabel = LabelStrip(idle, menuBar);

    // New Game: the first frame, or the board a tick or two later.
    x.Keys(main, {"F2"});
    const Image first = x.ShotWhen(
        main, [&](const Image& s) { return !BoardView(s, menuBar).AllBlack(); }, 5s,
        "a frame on the board after F2");
    const BoardView firstBoard(first, menuBar);
    const auto head = firstBoard.Head();
    ASSERT_TRUE(head) << "the first frame must show exactly one red head; it shows "
                      << firstBoard.CellsShowing(Sprite::Head).size();
    ASSERT_EQ(head->y, 0) << "the head starts on the top row, seen at " << ToString(*head);
    // A slow screenshot may come a tick or two after the first frame.
    ASSERT_TRUE(head->x >= 4 && head->x <= 7) << "head seen at " << ToString(*head);
    EXPECT_EQ(firstBoard.DifferenceFrom(SnakeAfterTurn(head->x, 0, 5), {5, 5}), "")
        << "first frame with the head at " << ToString(*head)
        << ": four green balls behind it, a blue ball at (5,5), black elsewhere";

    // A turn: after Down the head goes down one column, row by row.
    x.Keys(main, {"Down"});
    std::vector<Cell> heads;
    const Image turned = x.ShotWhen(
        main,
        [&](const Image& s) {
            auto h = BoardView(s, menuBar).Head();
            if (h && (heads.empty() || heads.back() != *h)) {
                heads.push_back(*h);
            }
            return h && h->y >= 3;
        },
        3s, "the head to move down to row 3 after Down");
    const Cell down = heads.back();
    ASSERT_GE(down.x, head->x);
    ASSERT_LE(down.x, head->x + 2) << "the turn came late: head went down column " << down.x;
    for (std::size_t i = 1; i < heads.size(); ++i) {
        if (heads[i].y > 0) {
            EXPECT_EQ(heads[i].x, down.x) << "head left its column at " << ToString(heads[i]);
        }
        EXPECT_GE(heads[i].y, heads[i - 1].y) << "head went up at " << ToString(heads[i]);
    }
    if (!(down.x == 5 && down.y >= 5)) {
        EXPECT_EQ(
            BoardView(turned, menuBar).DifferenceFrom(SnakeAfterTurn(down.x, down.y, 5), {5, 5}),
            "")
            << "frame after the turn, head at " << ToString(down);
    }

    // Pause blanks the board and keeps it still.
    x.Keys(main, {"ctrl+p"});
    const auto pausedAt = std::chrono::steady_clock::now();
    const Image paused = x.ShotWhen(
        main, [&](const Image& s) { return BoardView(s, menuBar).AllBlack(); }, 2s,
        "Ctrl+P to turn all 62,500 board pixels black");
    EXPECT_EQ(LabelStrip(paused, menuBar), idleLabel) << "Pause must leave the score label alone";

    // Covered by another window and uncovered, the paused board stays black.
    const Geometry now = x.GeometryOf(main);
    Process cover({"xmessage", "-geometry",
                   "250x276+" + std::to_string(now.x) + "+" + std::to_string(now.y + menuBar),
                   "covering the board"},
                  x.Environment());
    const WindowId coverId = x.WaitForWindow("xmessage", 5s);
    const Geometry c = x.GeometryOf(coverId);
    ASSERT_TRUE(c.x <= now.x + 20 && c.y <= now.y + menuBar + 20 &&
                c.x + c.width >= now.x + kBoard - 20 &&
                c.y + c.height >= now.y + menuBar + kBoard + 10)
        << "the covering window is at " << c.x << "," << c.y << " " << c.width << "x" << c.height;
    x.ShotWhen(
        main, [&](const Image& s) { return BoardView(s, menuBar).BlackPixels() < 30000; }, 3s,
        "the covering window to show over the board");
    cover.Kill();
    x.WaitUntilGone("xmessage", 5s);
    const Image uncovered = x.ShotWhen(
        main, [&](const Image& s) { return LabelStrip(s, menuBar) == idleLabel; }, 3s,
        "the score label to be repainted once uncovered");
    EXPECT_EQ(BoardView(uncovered, menuBar).BlackPixels(), kBoard * kBoard)
        << "a paused board that was covered and uncovered must show black";

    // Still paused: no frame comes in ten ticks' time.
    while (std::chrono::steady_clock::now() - pausedAt < 1500ms) {
        ASSERT_TRUE(BoardView(x.Shot(main), menuBar).AllBlack())
            << "a frame was drawn while paused";
        std::this_thread::sleep_for(50ms);
    }

    // The Top Ten window comes up in the middle of a game without taking the
    // keyboard: the keys that follow go on reaching the main window and its board.
    x.Keys(main, {"alt+o", "t"});
    const WindowId topTen = x.WaitForWindow(kTopTen, 5s);
    x.Move(topTen, 0, 0); // clear of the board, so both can be seen

    // Resume: the snake goes on from where it stopped, not from where a running
    // clock would have taken it in 1.5 s (ten ticks).
    x.KeysToFocus({"ctrl+p"});
    const Image resumed = x.ShotWhen(
        main, [&](const Image& s) { return !BoardView(s, menuBar).AllBlack(); }, 2s,
        "a frame after the second Ctrl+P");
    const auto after = BoardView(resumed, menuBar).Head();
    ASSERT_TRUE(after) << "no single head after resuming";
    EXPECT_EQ(after->x, down.x) << "head after resuming at " << ToString(*after);
    EXPECT_GT(after->y, down.y) << "head after resuming at " << ToString(*after);
    EXPECT_LE(after->y, down.y + 4) << "the snake moved while paused: head last seen at "
                                    << ToString(down) << ", after resuming at " << ToString(*after);

    // And an arrow key still turns the snake.
    x.KeysToFocus({"Right"});
    std::optional<Cell> lastHead;
    const auto turnedRight = [&](const Image& s) {
        if (auto h = BoardView(s, menuBar).Head()) {
            lastHead = h;
        }
        return lastHead && lastHead->x > down.x + 1;
    };
    try {
        x.ShotWhen(main, turnedRight, 3s, "the head to turn right after Right");
    } catch (...) {
        ADD_FAILURE() << "head last seen at " << (lastHead ? ToString(*lastHead) : "nowhere");
        throw;
    }

    // Exit ends the process at once, successfully.
    ASSERT_EQ(QuitWithCtrlQ(x, main, coilrun), "");
}

} // namespace
} // namespace e2e
