// The board on a real screen stays exactly the game's picture when a running
// game is covered and uncovered, minimised and restored under a window manager,
// paused, and started again with New Game: the frames that follow are whole.
#include "tests/e2e/board_view.h"
#include "tests/e2e/x_session.h"

#include <gtest/gtest.h>

#include <optional>

namespace e2e {
namespace {

const std::string kMain = "Coilrun by Quonbry";

class Repaint : public ::testing::Test {
protected:
    void SetUp() override {
        main = x_.WaitForWindow(kMain, 15s);
        menuBar = x_.GeometryOf(main).height - kClientHeight;
        ASSERT_TRUE(menuBar >= 10 && menuBar <= 60) << "menu bar of " << menuBar;
    }

    std::optional<Cell> HeadNow() const { return BoardView(x_.Shot(main), menuBar).Head(); }

    // New Game, then Down once the head has passed the food's column: returns
    // the column the snake goes down. The first frame must be the start frame.
    int NewGameGoingDown() {
        x_.Keys(main, {"F2"});
        FramesAreWhole(0, 2, "New Game", [](Cell h) { return h.y == 0 && h.x >= 4; });
        x_.ShotWhen(
            main,
            [&](const Image& s) {
                auto h = BoardView(s, menuBar).Head();
                return h && h->x >= 6;
            },
            3s, "the head to pass column 6");
        x_.KeysToFocus({"Down"});
        std::optional<Cell> head;
        x_.ShotWhen(
            main,
            [&](const Image& s) {
                head = BoardView(s, menuBar).Head();
                return head && head->y >= 1;
            },
            3s, "the head to turn down");
        return head->x;
    }

    // The next `count` frames whose head `counts` says belongs to them, each seen
    // whole (tail to head and food, black elsewhere) in at least one shot: a shot
    // may catch a frame while its cells are still arriving, a whole frame never
    // goes unseen that way for all its shots.
    void FramesAreWhole(int turn, int count, const std::string& after,
                        const std::function<bool(Cell)>& counts) {
        std::optional<Cell> current;
        bool matched = false;
        std::string lastDifference;
        int seen = 0;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (seen < count || !matched) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "frames after " << after << " stopped coming";
            const Image shot = x_.Shot(main);
            const BoardView board(shot, menuBar);
            const auto head = board.Head();
            if (!head || !counts(*head)) {
                continue; // black, or not yet a frame of this stretch
            }
            if (!current || *current != *head) {
                ASSERT_TRUE(!current || matched)
                    << "after " << after << ", the frame with the head at " << ToString(*current)
                    << " was never whole on screen: " << lastDifference;
                current = head;
                matched = false;
                ++seen;
            }
            lastDifference = board.DifferenceFrom(
                SnakeAfterTurn(head->y == 0 ? head->x : turn, head->y, 5), {5, 5});
            matched = matched || lastDifference.empty();
        }
    }

    XSession x_;
    // A window manager, so the window can be minimised and restored; without its
    // animation, whose frame would sweep over the board in the shots that follow
    // a restore.
    WindowManager wm_{x_, "openbox", WindowManager::Iconify::Instant};
    GameCopy game;
    Process game_ = game.Start(x_);
    WindowId main = 0;
    int menuBar = 0;
};

TEST_F(Repaint, FramesStayWholeThroughCoveringMinimisingPauseAndNewGame) {
    // Covered and uncovered while running: black, then whole frames.
    int turn = NewGameGoingDown();
    const Geometry g = x_.GeometryOf(main);
    {
        const int before = HeadNow().value_or(Cell{turn, 0}).y;
        Process cover({"xmessage", "-geometry",
                       "250x276+" + std::to_string(g.x) + "+" + std::to_string(g.y + menuBar),
                       "covering the board"},
                      x_.Environment());
        x_.WaitForWindow("xmessage", 5s);
        x_.ShotWhen(
            main, [&](const Image& s) { return BoardView(s, menuBar).BlackPixels() < 30000; }, 3s,
            "the covering window to show over the board");
        cover.Kill();
        x_.WaitUntilGone("xmessage", 5s);
        FramesAreWhole(turn, 3, "uncovering", [&](Cell h) { return h.x == turn && h.y > before; });
    }

    // New Game in the middle of a game, then minimised and restored while running.
    turn = NewGameGoingDown();
    {
        const int before = HeadNow().value_or(Cell{turn, 0}).y;
        ASSERT_EQ(x_.Run({"xdotool", "windowminimize", "--sync", std::to_string(main)}).status, 0);
        // --sync returns once the window manager has taken the request; the unmap may follow.
        ASSERT_TRUE(PollUntil([&] { return !x_.GeometryOf(main).viewable; }, 5s, 20ms))
            << "the window did not minimise";
        ASSERT_EQ(x_.Run({"xdotool", "windowactivate", "--sync", std::to_string(main)}).status, 0);
        FramesAreWhole(turn, 3, "restoring", [&](Cell h) { return h.x == turn && h.y > before; });
    }

    // Paused: black, and still black after minimising and restoring; resumed, the
    // frames go on whole from where the snake stopped.
    turn = NewGameGoingDown();
    const int before = HeadNow().value_or(Cell{turn, 0}).y;
    x_.Keys(main, {"ctrl+p"});
    x_.ShotWhen(
        main, [&](const Image& s) { return BoardView(s, menuBar).AllBlack(); }, 2s,
        "Ctrl+P to blank the board");
    ASSERT_EQ(x_.Run({"xdotool", "windowminimize", "--sync", std::to_string(main)}).status, 0);
    ASSERT_EQ(x_.Run({"xdotool", "windowactivate", "--sync", std::to_string(main)}).status, 0);
    x_.ShotWhen(
        main, [&](const Image& s) { return BoardView(s, menuBar).AllBlack(); }, 2s,
        "the restored board to be painted");
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(BoardView(x_.Shot(main), menuBar).AllBlack())
            << "a paused board must stay black after being restored";
    }
    x_.Keys(main, {"ctrl+p"});
    FramesAreWhole(turn, 3, "resuming", [&](Cell h) { return h.x == turn && h.y >= before; });
}

} // namespace
} // namespace e2e
