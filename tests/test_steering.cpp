#include "game_fixture.h"

using namespace modSnake;

namespace {

constexpr std::int16_t KeyLeft = 37, KeyUp = 38, KeyRight = 39, KeyDown = 40;

struct SteeringCase {
    std::uint8_t heading;
    std::int16_t key;
    std::uint8_t expected;
};

} // namespace

using SteeringTest = GameTest;

TEST_F(SteeringTest, ArrowKeysTurnButNeverStraightBack) {
    const SteeringCase cases[] = {
        {DirRight, KeyUp, DirUp},      {DirRight, KeyDown, DirDown},
        {DirRight, KeyLeft, DirRight}, {DirRight, KeyRight, DirRight},
        {DirLeft, KeyRight, DirLeft},  {DirLeft, KeyUp, DirUp},
        {DirUp, KeyDown, DirUp},       {DirUp, KeyLeft, DirLeft},
        {DirDown, KeyUp, DirDown},     {DirDown, KeyRight, DirRight},
        {DirUp, 65 /* A */, DirUp},    {DirDown, 16 /* Shift */, DirDown},
        {0, KeyLeft, DirLeft},         {0, KeyDown, DirDown},
    };
    for (const SteeringCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "heading " << int{c.heading} << ", key " << c.key);
        Direction = c.heading;
        KeyReady = true;
        snake->PlayArea_KeyDown(c.key, 0);
        EXPECT_EQ(Direction, c.expected);
        EXPECT_FALSE(KeyReady) << "every key that is looked at closes the latch";
    }
}

TEST_F(SteeringTest, OneKeyPerTickWhateverTheKey) {
    snake->mnuNewGame_Click();
    KeyReady = true;

    snake->PlayArea_KeyDown(16, 1); // Shift first: the arrow after it waits for a tick
    snake->PlayArea_KeyDown(KeyDown, 0);
    EXPECT_EQ(Direction, DirRight);

    snake->Timer1_Timer();
    EXPECT_TRUE(KeyReady);
    snake->PlayArea_KeyDown(KeyDown, 0);
    snake->PlayArea_KeyDown(KeyLeft, 0); // ignored: the latch is closed
    EXPECT_EQ(Direction, DirDown);

    snake->Timer1_Timer();
    snake->PlayArea_KeyDown(KeyLeft, 0);
    EXPECT_EQ(Direction, DirLeft);
    EXPECT_EQ(Snake.back(), (Cell{5, 1}));
}

TEST_F(SteeringTest, ALatchClosedBetweenGamesStaysClosedUntilTheFirstTick) {
    KeyReady = true;
    snake->PlayArea_KeyDown(KeyDown, 0);
    snake->mnuNewGame_Click();

    snake->PlayArea_KeyDown(KeyDown, 0);
    EXPECT_EQ(Direction, DirRight);
    snake->Timer1_Timer();
    EXPECT_EQ(Snake.back(), (Cell{5, 0}));
}

TEST_F(SteeringTest, UpBeforeTheFirstTickEndsTheGameOnRowZero) {
    snake->mnuNewGame_Click();
    KeyReady = true;
    snake->PlayArea_KeyDown(KeyUp, 0);

    snake->Timer1_Timer();

    EXPECT_FALSE(Alive);
    EXPECT_EQ(CueNames().back(), "GameOver.wav");
}
