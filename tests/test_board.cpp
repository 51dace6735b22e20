// DrawBoard's frames on the real surfaces, and what an exposure leaves.
#include "game_fixture.h"
#include "shown_window.h"

#include "display/sprites.h"

#include <QApplication>
#include <QExposeEvent>
#include <QWidget>
#include <QWindow>

using namespace modSnake;

namespace {

// What a frame must show: each listed sprite at its pixel corner, black elsewhere.
struct Placed {
    // Pixel position of the sprite's upper left corner, ten pixels to a cell: food in cell (5, 5)
    // is listed at 50, 50.
    int left, top;
    // Borrowed, not owned: the tests take the address of what the sprites functions return by
    // reference.
    const sprites::Sprite* sprite;
};

// Compares all 250 x 250 pixels with what the list predicts. A wrong size ends only this function,
// since ASSERT returns from the function it stands in, and the calling test goes on.
void ExpectFrame(HDC dc, const std::vector<Placed>& placed) {
    ASSERT_EQ(dc->Width(), 250);
    ASSERT_EQ(dc->Height(), 250);
    int mismatches = 0;
    for (int y = 0; y < 250; ++y) {
        for (int x = 0; x < 250; ++x) {
            Pixel expected = Black;
            // There is no break on a hit, so the last sprite covering a pixel decides its colour.
            // The list therefore has to be in drawing order.
            for (const Placed& p : placed) {
                if (x >= p.left && x < p.left + 10 && y >= p.top && y < p.top + 10) {
                    // Rows of ten pixels follow one another: pixel (42, 3) under a head placed at
                    // (40, 0) is index 3 * 10 + 2 = 32.
                    expected = (*p.sprite)[(y - p.top) * 10 + (x - p.left)];
                }
            }
            // Each wrong pixel is counted, but only the first five are printed, so a frame that is
            // wholly off does not flood the log. The total is checked at the end.
            if (dc->At(x, y) != expected && ++mismatches <= 5) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << dc->At(x, y)
                              << ", expected " << expected;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace

using BoardTest = GameTest;

TEST_F(BoardTest, TheFirstFrameShowsTheStartingSnakeAndFoodOnBlack) {
    snake->mnuNewGame_Click();
    // The new snake lies along the top row with its head at the right end, in cell (4, 0).
    const std::vector<Placed> frame{{0, 0, &sprites::Body()},  {10, 0, &sprites::Body()},
                                    {20, 0, &sprites::Body()}, {30, 0, &sprites::Body()},
                                    {40, 0, &sprites::Head()}, {50, 50, &sprites::Food()}};
    ExpectFrame(snake->Buffer.hDC(), frame);
    ExpectFrame(snake->PlayArea.hDC(), frame);
}

TEST_F(BoardTest, ASingleCellIsOnlyAHeadAndTheLastCellsAreTheLastPixels) {
    // Cell 24 starts at pixel 240 and ends at 249, the last one of the 250, so an offset error of
    // one would show here.
    Snake = {{24, 24}};
    Food = {0, 24};
    snake->DrawBoard();
    ExpectFrame(snake->PlayArea.hDC(), {{240, 240, &sprites::Head()}, {0, 240, &sprites::Food()}});
}

TEST_F(BoardTest, WithNoSnakeOnlyTheFoodIsDrawn) {
    ASSERT_TRUE(Snake.empty()) << "no game has started";
    Food = {12, 3};
    snake->DrawBoard();
    ExpectFrame(snake->PlayArea.hDC(), {{120, 30, &sprites::Food()}});
}

TEST_F(BoardTest, LaterSpritesCoverEarlierOnesInTheSameCell) {
    // The last element is the head. Body and head fall on the same ten by ten pixels, and only the
    // head may be left.
    Snake = {{3, 3}, {3, 3}};
    Food = {7, 7};
    snake->DrawBoard();
    ExpectFrame(snake->PlayArea.hDC(), {{30, 30, &sprites::Head()}, {70, 70, &sprites::Food()}});
}

TEST_F(BoardTest, TheShownFrameSurvivesUntilTheWindowIsExposedAgain) {
    snake->Form.Show();
    toolkit::DoEvents(); // the first exposure of a new window comes before any game
    snake->mnuNewGame_Click();
    snake->Timer1.SetEnabled(false); // no tick may redraw
    ASSERT_EQ(snake->PlayArea.hDC()->At(42, 3), sprites::Head()[3 * 10 + 2]);

    // The window system asks for the window to be drawn again, as after being covered.
    QWidget* shown = ShownWindow("Coilrun by Quonbry");
    ASSERT_NE(shown, nullptr);
    QWindow* window = shown->windowHandle();
    ASSERT_NE(window, nullptr);
    // sendEvent delivers at once, so the exposure has been handled when it returns and no event
    // loop has to run before the checks.
    QExposeEvent expose{QRegion(0, 0, 250, 300)};
    QCoreApplication::sendEvent(window, &expose);

    // Steps of 7 against cells of 10 pixels touch every offset within a cell, with 36 samples
    // along each axis instead of 250.
    for (int y = 0; y < 250; y += 7) {
        for (int x = 0; x < 250; x += 7) {
            ASSERT_EQ(snake->PlayArea.hDC()->At(x, y), Black) << x << ", " << y;
        }
    }
    EXPECT_EQ(snake->Buffer.hDC()->At(42, 3), sprites::Head()[3 * 10 + 2])
        << "Buffer keeps its image";
}
