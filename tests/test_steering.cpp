// Steering: the arrow keys, the one-key latch and turns before the first tick.
#include "game_fixture.h"

#include "platform/system/virtual_keys.h"

using namespace modSnake;

namespace {

// Checks how PlayArea_KeyDown changes Direction and how the KeyReady latch holds it to one key
// until Timer1_Timer opens it again. The first test sets heading and latch by hand and sends
// single keys. The others start a game with mnuNewGame_Click and read the result from Direction,
// Alive and the head at Snake.back(). Starting a game does not open the latch, so a test that
// needs a key to count before the first tick sets KeyReady itself.
struct SteeringCase {
    std::uint8_t heading;
    std::int16_t key;
    std::uint8_t expected;
};

} // namespace

using SteeringTest = GameTest;

TEST_F(SteeringTest, ArrowKeysTurnButNeverStraightBack) {
    const SteeringCase cases[] = {
        {DirRight, VK_UP, DirUp},       {DirRight, VK_DOWN, DirDown}, {DirRight, VK_LEFT, DirRight},
        {DirRight, VK_RIGHT, DirRight}, {DirLeft, VK_RIGHT, DirLeft}, {DirLeft, VK_UP, DirUp},
        {DirUp, VK_DOWN, DirUp},        {DirUp, VK_LEFT, DirLeft},    {DirDown, VK_UP, DirDown},
        {DirDown, VK_RIGHT, DirRight},  {DirUp, 'A', DirUp},          {DirDown, VK_SHIFT, DirDown},
        {0, VK_LEFT, DirLeft},          {0, VK_DOWN, DirDown},
    };
    for (const SteeringCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "heading " << int{c.heading} << ", key " << c.key);
        Direction = c.heading;
        // The key of the case before has closed the latch. Left closed, it would make the cases
        // that expect no turn pass without testing anything.
        KeyReady = true;
        snake->PlayArea_KeyDown(c.key, 0);
        EXPECT_EQ(Direction, c.expected);
        EXPECT_FALSE(KeyReady) << "every key that is looked at closes the latch";
    }
}

TEST_F(SteeringTest, OneKeyPerTickWhateverTheKey) {
    snake->mnuNewGame_Click();
    KeyReady = true;

    snake->PlayArea_KeyDown(VK_SHIFT,
                            toolkit::ShiftMask); // Shift first: the arrow after it waits for a tick
    snake->PlayArea_KeyDown(VK_DOWN, 0);
    EXPECT_EQ(Direction, DirRight);

    snake->Timer1_Timer();
    EXPECT_TRUE(KeyReady);
    snake->PlayArea_KeyDown(VK_DOWN, 0);
    snake->PlayArea_KeyDown(VK_LEFT, 0); // ignored: the latch is closed
    EXPECT_EQ(Direction, DirDown);

    snake->Timer1_Timer();
    snake->PlayArea_KeyDown(VK_LEFT, 0);
    EXPECT_EQ(Direction, DirLeft);
    // The head starts at (4, 0): the first tick takes it right to (5, 0), the second down to (5,
    // 1).
    EXPECT_EQ(Snake.back(), (Cell{5, 1}));
}

TEST_F(SteeringTest, ALatchClosedBetweenGamesStaysClosedUntilTheFirstTick) {
    KeyReady = true;
    snake->PlayArea_KeyDown(VK_DOWN, 0);
    snake->mnuNewGame_Click();

    snake->PlayArea_KeyDown(VK_DOWN, 0);
    EXPECT_EQ(Direction, DirRight);
    snake->Timer1_Timer();
    EXPECT_EQ(Snake.back(), (Cell{5, 0}));
}

TEST_F(SteeringTest, UpBeforeTheFirstTickEndsTheGameOnRowZero) {
    snake->mnuNewGame_Click();
    KeyReady = true;
    // A new snake lies along row 0 heading right, so Up is a valid turn and points off the board.
    snake->PlayArea_KeyDown(VK_UP, 0);

    snake->Timer1_Timer();

    EXPECT_FALSE(Alive);
    EXPECT_EQ(CueNames().back(), "GameOver.wav");
}
