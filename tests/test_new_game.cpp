// New Game: the fresh game, the start cue first, what it leaves alone.
#include "game_fixture.h"

#include <tuple>

using namespace modSnake;

namespace {

// Cells run from tail to head: the head is (4, 0), and the snake faces right along the top row.
const std::vector<Cell> StartBody{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};

} // namespace

using NewGameTest = GameTest;

TEST_F(NewGameTest, LaysOutAFreshGameAndStartsTheTimer) {
    snake->mnuNewGame_Click();

    EXPECT_EQ(Snake, StartBody);
    EXPECT_EQ(Direction, DirRight);
    EXPECT_EQ(Food, (Cell{5, 5}));
    EXPECT_EQ(Score, 0);
    EXPECT_TRUE(Alive);
    EXPECT_TRUE(snake->Timer1.Enabled());
    EXPECT_EQ(snake->Timer1.Interval(), 150);
    // Asserting the whole list guarantees that cues[0] exists below and that New Game plays just
    // one cue.
    ASSERT_EQ(CueNames(), std::vector<std::string>{"Start.wav"});
    EXPECT_EQ(cues[0].path, folder.Path() + "/Sounds/Start.wav");
    // The flags are compared as a whole, so any further flag, such as one for asynchronous play,
    // would fail.
    EXPECT_EQ(cues[0].flags, SND_NODEFAULT);
}

TEST_F(NewGameTest, PlaysTheStartCueBeforeTouchingTheOldGame) {
    PlaceSnake({{7, 7}, {8, 7}}, DirDown);
    Score = 35;
    Alive = false;
    std::tuple<std::vector<Cell>, std::int16_t, bool, std::uint8_t> duringCue;
    // The handler runs inside mnuNewGame_Click() and copies the state at that moment. Had the
    // reset come first, it would see the five-cell body, score 0 and Alive true.
    onCue = [&](const CueRequest&) { duringCue = {Snake, Score, Alive, Direction}; };

    snake->mnuNewGame_Click();

    EXPECT_EQ(duringCue, std::make_tuple(std::vector<Cell>{{7, 7}, {8, 7}}, std::int16_t{35}, false,
                                         std::uint8_t{DirDown}));
}

// Score goes back to 0 while the label still shows the last game's 35, so the two may disagree
// after New Game.
TEST_F(NewGameTest, LeavesTheLabelTheLatchAndTheTableAlone) {
    snake->lblScore.SetCaption("Score:  35");
    KeyReady = false;
    TopTen[1] = {"Ada", 40};

    snake->mnuNewGame_Click();

    EXPECT_EQ(snake->lblScore.Caption(), "Score:  35");
    EXPECT_FALSE(KeyReady);
    EXPECT_EQ(TopTen[1].Name, "Ada");
}

TEST_F(NewGameTest, RestartsASpedUpOrPausedGameAtFullInterval) {
    snake->mnuNewGame_Click();
    snake->Timer1.SetInterval(40);
    // Pausing after the speed-up makes New Game undo both: the stopped timer and the interval of
    // 40.
    snake->mnuOptionsPause_Click();
    ASSERT_FALSE(snake->Timer1.Enabled());

    snake->mnuNewGame_Click();

    EXPECT_TRUE(snake->Timer1.Enabled());
    EXPECT_EQ(snake->Timer1.Interval(), 150);
    EXPECT_EQ(Snake, StartBody);
}

TEST_F(NewGameTest, FirstFoodIsAlwaysAtFiveFive) {
    for (int game = 0; game < 3; ++game) {
        snake->mnuNewGame_Click();
        EXPECT_EQ(Food, (Cell{5, 5}));
        // Moving the food away means the next round passes only if New Game puts it back.
        Food = {12, 12};
    }
}
