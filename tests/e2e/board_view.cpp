// Reading the board out of a screenshot, cell by cell.
#include "tests/e2e/board_view.h"

#include "display/sprites.h"

#include <cstdio>

namespace e2e {
namespace {

// Eight chars hold the hash, six digits and the terminator exactly; the mask keeps a set top byte
// from adding digits.
std::string Hex(std::uint32_t rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", unsigned(rgb & 0xFFFFFF));
    return text;
}

} // namespace

std::string ToString(Cell cell) {
    return "(" + std::to_string(cell.x) + "," + std::to_string(cell.y) + ")";
}

// Pictures are stored row by row. The top byte is dropped so that the result compares directly
// with what BoardView::At reads.
std::uint32_t SpritePixel(Sprite sprite, int row, int column) {
    // The built-in pictures are checked pixel by pixel against their table elsewhere.
    const sprites::Sprite& picture = sprite == Sprite::Body   ? sprites::Body()
                                     : sprite == Sprite::Head ? sprites::Head()
                                                              : sprites::Food();
    return picture[static_cast<std::size_t>(row * sprites::SpriteSize + column)] & 0xFFFFFF;
}

int BoardView::BlackPixels() const {
    int black = 0;
    for (int y = 0; y < kBoard; ++y) {
        for (int x = 0; x < kBoard; ++x) {
            black += At(x, y) == 0 ? 1 : 0;
        }
    }
    return black;
}

// Cells come out in reading order, row by row, not in the order of the snake's body.
std::vector<Cell> BoardView::CellsShowing(Sprite sprite) const {
    std::vector<Cell> cells;
    for (int y = 0; y < kBoard / kCell; ++y) {
        for (int x = 0; x < kBoard / kCell; ++x) {
            // Offsets 2 and 3 are the column and row KeyColour samples: cell (5,5) is judged by
            // board pixel (52,53) alone.
            if (At(x * kCell + 2, y * kCell + 3) == KeyColour(sprite)) {
                cells.push_back({x, y});
            }
        }
    }
    return cells;
}

// No head and several heads both give nullopt, so callers can't tell the two apart.
std::optional<Cell> BoardView::Head() const {
    auto heads = CellsShowing(Sprite::Head);
    if (heads.size() != 1) {
        return std::nullopt;
    }
    return heads.front();
}

std::string BoardView::DifferenceFrom(const std::vector<Cell>& snake, Cell food) const {
    // Later sprites cover earlier ones, as the game draws them.
    std::array<std::array<std::optional<Sprite>, kBoard / kCell>, kBoard / kCell> cells{};
    // Writing i + 1 on the left keeps an empty snake from wrapping size() - 1. Positions aren't
    // range-checked: snake and food must lie within 0 to 24.
    for (std::size_t i = 0; i + 1 < snake.size(); ++i) {
        cells[snake[i].y][snake[i].x] = Sprite::Body;
    }
    if (!snake.empty()) {
        cells[snake.back().y][snake.back().x] = Sprite::Head;
    }
    cells[food.y][food.x] = Sprite::Food;

    int differing = 0;
    std::string first;
    for (int y = 0; y < kBoard; ++y) {
        for (int x = 0; x < kBoard; ++x) {
            const auto& sprite = cells[y / kCell][x / kCell];
            // The quotient picks the cell, the remainder the pixel in it: (57,53) is column 7, row
            // 3 of cell (5,5). Cells without a sprite must be black.
            const std::uint32_t want = sprite ? SpritePixel(*sprite, y % kCell, x % kCell) : 0;
            if (At(x, y) != want) {
                if (differing++ == 0) {
                    first = "pixel (" + std::to_string(x) + "," + std::to_string(y) + ") is " +
                            Hex(At(x, y)) + ", want " + Hex(want);
                }
            }
        }
    }
    if (differing == 0) {
        return {};
    }
    return std::to_string(differing) + " of 62500 board pixels differ; first: " + first;
}

// The path holds turn + 1 + row cells, and length must not exceed that. Turn 5, row 2, length 3
// gives (5,0), (5,1), (5,2), the head last.
std::vector<Cell> SnakeAfterTurn(int turn, int row, std::size_t length) {
    std::vector<Cell> path;
    for (int x = 0; x <= turn; ++x) {
        path.push_back({x, 0});
    }
    for (int y = 1; y <= row; ++y) {
        path.push_back({turn, y});
    }
    return {path.end() - std::ptrdiff_t(length), path.end()};
}

// Takes 276 - 250 = 26 rows of 250 pixels, so two strips can be compared with a plain ==.
std::vector<std::uint32_t> LabelStrip(const Image& shot, int menuBar) {
    std::vector<std::uint32_t> strip;
    for (int y = menuBar + kBoard; y < menuBar + kClientHeight; ++y) {
        for (int x = 0; x < kBoard; ++x) {
            strip.push_back(shot.At(x, y));
        }
    }
    return strip;
}

} // namespace e2e
