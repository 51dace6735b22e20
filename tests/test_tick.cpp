// The movement tick: walls, the body, growing, moving and the speed steps.
#include "game_fixture.h"

using namespace modSnake;

namespace {

// Runs Timer1_Timer by hand on prepared boards and checks the state it leaves: body, score, food,
// latch, interval, cues and pixels. A test starts a game, then overwrites the globals it cares
// about, often with PlaceSnake, whose cells run from tail to head. The cues and dialogs lists come
// from the fixture and keep growing, so tests clear them or note their sizes before the tick they
// look at. The board spans 0 to 24 in both directions, at ten pixels a cell.
bool AllBlack(toolkit::PictureBox& box) {
    HDC dc = box.hDC();
    for (int y = 0; y < dc->Height(); ++y) {
        for (int x = 0; x < dc->Width(); ++x) {
            if (dc->At(x, y) != Black) {
                return false;
            }
        }
    }
    return true;
}

struct WallCase {
    const char* name;
    std::vector<Cell> body;
    std::uint8_t heading;
};

} // namespace

using TickTest = GameTest;

TEST_F(TickTest, EachWallEndsTheGameWithoutMovingOrDrawing) {
    const WallCase walls[] = {
        {"right", {{21, 7}, {22, 7}, {23, 7}, {24, 7}}, DirRight},
        {"bottom", {{3, 21}, {3, 22}, {3, 23}, {3, 24}}, DirDown},
        {"left", {{3, 7}, {2, 7}, {1, 7}, {0, 7}}, DirLeft},
        {"top", {{9, 3}, {9, 2}, {9, 1}, {9, 0}}, DirUp},
    };
    for (const WallCase& wall : walls) {
        SCOPED_TRACE(wall.name);
        snake->mnuNewGame_Click();
        PlaceSnake(wall.body, wall.heading);
        Food = {12, 12};
        Score = 15;
        // Closed on purpose: the tick must open the latch even when it ends the game.
        KeyReady = false;
        snake->lblScore.SetCaption("Score:  15");
        cues.clear();
        dialogs.clear();
        // Runs inside the tick, at the moment the cue is played, which is the one point where the
        // order of stopping the clock, playing and clearing the board can be seen.
        onCue = [&](const CueRequest&) {
            // The board still shows the last frame while the end cue plays.
            EXPECT_FALSE(AllBlack(snake->PlayArea));
            EXPECT_FALSE(snake->Timer1.Enabled()) << "the clock stops before the cue";
        };

        snake->Timer1_Timer();
        // Taken off again so these checks apply to this tick alone.
        onCue = nullptr;

        EXPECT_FALSE(Alive);
        EXPECT_EQ(Snake, wall.body);
        EXPECT_EQ(NextHead, wall.body.back()) << "a wall keeps the head on its own cell";
        EXPECT_EQ(Score, 15);
        EXPECT_EQ(snake->lblScore.Caption(), "Score:  15");
        EXPECT_TRUE(KeyReady);
        EXPECT_EQ(CueNames(), std::vector<std::string>{"GameOver.wav"});
        EXPECT_EQ(cues[0].flags, SND_NODEFAULT);
        EXPECT_FALSE(snake->Timer1.Enabled());
        EXPECT_TRUE(AllBlack(snake->PlayArea));
        EXPECT_TRUE(MadeTopTen) << "15 beats an empty table";
    }
}

TEST_F(TickTest, RunsAlongTheTopRowAndDiesOnTheTwentyFirstTick) {
    snake->mnuNewGame_Click();
    // The head starts at x = 4, so twenty ticks bring it to 24, the last column. The next would
    // need x = 25.
    for (int tick = 1; tick <= 20; ++tick) {
        snake->Timer1_Timer();
        ASSERT_TRUE(Alive) << "tick " << tick;
    }
    EXPECT_EQ(Snake.back(), (Cell{24, 0}));
    EXPECT_EQ(Snake.front(), (Cell{20, 0}));
    const std::vector<std::string> names = CueNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Move.wav"), 20);

    snake->Timer1_Timer();

    EXPECT_FALSE(Alive);
    EXPECT_EQ(Snake.back(), (Cell{24, 0}));
}

TEST_F(TickTest, TheTailCountsAsBody) {
    // A 2 × 3 ring with the head beside the tail, heading onto it.
    snake->mnuNewGame_Click();
    // The head at (10, 11) moves up onto (10, 10), the tail. The tail would leave that cell in
    // this very tick, but the body is tested before it moves.
    PlaceSnake({{10, 10}, {11, 10}, {11, 11}, {11, 12}, {10, 12}, {10, 11}}, DirUp);

    snake->Timer1_Timer();

    EXPECT_FALSE(Alive);
    EXPECT_EQ(NextHead, (Cell{10, 10}));
    EXPECT_EQ(Snake.size(), 6u);
}

TEST_F(TickTest, EatingGrowsScoresAndPlacesNewFoodBeforeDrawing) {
    snake->mnuNewGame_Click();
    // A new game puts the food at (5, 5), so the head at (4, 5) eats it on the first tick.
    PlaceSnake({{2, 5}, {3, 5}, {4, 5}}, DirRight);
    cues.clear();

    snake->Timer1_Timer();

    EXPECT_EQ(Snake, (std::vector<Cell>{{2, 5}, {3, 5}, {4, 5}, {5, 5}}));
    EXPECT_EQ(Score, 5);
    EXPECT_EQ(snake->lblScore.Caption(), "Score:  5");
    EXPECT_EQ(CueNames(), std::vector<std::string>{"Food.wav"});
    EXPECT_EQ(cues[0].flags, SND_ASYNC);
    EXPECT_GE(Food.x, 10);
    EXPECT_LE(Food.x, 15);
    EXPECT_GE(Food.y, 10);
    EXPECT_LE(Food.y, 15);
    // The frame drawn in this tick already shows the new food.
    const Pixel blue = snake->picFood.hDC()->At(2, 3);
    // Pixel (2, 3) of the food picture is looked up at the same offset inside the cell on the
    // board.
    EXPECT_EQ(snake->PlayArea.hDC()->At(Food.x * 10 + 2, Food.y * 10 + 3), blue);
    // The same offset in cell (5, 5), which held the food and now holds the head.
    EXPECT_NE(snake->PlayArea.hDC()->At(52, 53), blue);
}

TEST_F(TickTest, MovingFreesTheTailAndPlaysTheMoveCue) {
    snake->mnuNewGame_Click();
    cues.clear();

    snake->Timer1_Timer();

    EXPECT_EQ(Snake, (std::vector<Cell>{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}));
    EXPECT_EQ(CueNames(), std::vector<std::string>{"Move.wav"});
    EXPECT_EQ(cues[0].flags, SND_ASYNC);
    EXPECT_EQ(snake->PlayArea.hDC()->At(5, 5), Black) << "the cell just left is black";
}

TEST_F(TickTest, SpeedChangesOnlyAtExactThresholds) {
    // score reached on this tick -> interval afterwards
    const std::pair<int, int> schedule[] = {
        {5, 150},  {45, 150}, {50, 130}, {55, 130}, {100, 110}, {150, 100}, {200, 90}, {250, 80},
        {300, 70}, {350, 60}, {400, 50}, {450, 40}, {495, 40},  {500, 30},  {505, 30}, {1000, 30},
    };
    snake->mnuNewGame_Click();
    int interval = 150;
    for (auto [score, expected] : schedule) {
        SCOPED_TRACE(testing::Message() << "score " << score);
        // Carry the interval of the last threshold passed, as a real game would.
        snake->Timer1.SetInterval(interval);
        PlaceSnake({{8, 8}, {9, 8}}, DirRight);
        Food = {10, 8};
        // Five short of the wanted score, with the food right ahead of the head, so this tick eats
        // and lands exactly on it. For 50 the score goes from 45 to 50 and the interval from 150
        // to 130.
        Score = static_cast<std::int16_t>(score - 5);
        snake->Timer1_Timer();
        EXPECT_EQ(snake->Timer1.Interval(), expected);
        interval = expected;
    }
}

TEST_F(TickTest, EveryTickAtAThresholdSetsItsIntervalAgain) {
    snake->mnuNewGame_Click();
    Score = 50;
    snake->Timer1.SetInterval(77); // as if something else had changed it
    // Nothing is eaten in this tick. The score alone, standing at 50, sets the interval.
    snake->Timer1_Timer();
    EXPECT_EQ(snake->Timer1.Interval(), 130);
}

TEST_F(TickTest, ATickOutsideAGameNeverEndsAGameTwice) {
    // Before the first game: no body at all.
    snake->Timer1.SetEnabled(true);
    snake->Timer1_Timer();
    EXPECT_FALSE(snake->Timer1.Enabled());
    EXPECT_TRUE(cues.empty());

    // After a game has ended.
    snake->mnuNewGame_Click();
    PlaceSnake({{0, 3}, {0, 2}, {0, 1}, {0, 0}}, DirUp);
    snake->Timer1_Timer();
    ASSERT_FALSE(Alive);
    // Ending the game has already added a cue and dialogs, so the later tick is judged by the
    // lists not growing.
    const auto cuesAfterEnd = cues.size();
    const auto dialogsAfterEnd = dialogs.size();
    snake->Timer1.SetEnabled(true);

    snake->Timer1_Timer();

    EXPECT_FALSE(snake->Timer1.Enabled());
    EXPECT_EQ(cues.size(), cuesAfterEnd);
    EXPECT_EQ(dialogs.size(), dialogsAfterEnd);
}
