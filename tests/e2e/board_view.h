// Reads the board out of a screenshot of the main window: which cells hold
// which sprite, and how a shot differs from the frame a given snake must give.
#pragma once

#include "tests/e2e/x_session.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

inline constexpr int kBoard = 250;
inline constexpr int kCell = 10;
inline constexpr int kClientHeight = 276;

struct Cell {
    int x = 0;
    int y = 0;
    bool operator==(const Cell&) const = default;
};

std::string ToString(Cell cell);

enum class Sprite { Body, Head, Food };

// The sprite's pixel, 0xRRGGBB; (row 3, column 2) is its brightest, its key.
std::uint32_t SpritePixel(Sprite sprite, int row, int column);
inline std::uint32_t KeyColour(Sprite sprite) {
    return SpritePixel(sprite, 3, 2);
}

// The board inside a shot of the main window: 250 x 250 from row `top`, the
// height of the menu bar.
class BoardView {
public:
    BoardView(const Image& shot, int top) : shot_(shot), top_(top) {}

    std::uint32_t At(int x, int y) const { return shot_.At(x, top_ + y); }
    int BlackPixels() const;
    bool AllBlack() const { return BlackPixels() == kBoard * kBoard; }
    // Cells whose key pixel shows the sprite's key colour.
    std::vector<Cell> CellsShowing(Sprite sprite) const;
    std::optional<Cell> Head() const;
    // Empty when every pixel is that of the frame for this snake (tail first)
    // and food; otherwise how many pixels differ and the first of them.
    std::string DifferenceFrom(const std::vector<Cell>& snake, Cell food) const;

private:
    const Image& shot_;
    int top_;
};

// The cells the head has passed through, tail first: along the top row to
// column `turn`, then down that column to row `row`.
std::vector<Cell> SnakeAfterTurn(int turn, int row, std::size_t length);

// The strip below the board that holds the score label, row by row.
std::vector<std::uint32_t> LabelStrip(const Image& shot, int menuBar);

} // namespace e2e
