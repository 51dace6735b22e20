// Paths a benchmark's snake follows: the whole board, and a closed loop it can run
// round for ever, with the headings between their cells.
#pragma once

#include "game/cell.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

// Every cell of the board, row by row, each row running the other way from the
// one above: the tail at (0, 0), the head at (24, 24).
inline std::vector<Cell> WholeBoard() {
    std::vector<Cell> cells;
    for (std::uint8_t y = 0; y < 25; ++y) {
        for (std::uint8_t i = 0; i < 25; ++i) {
            const auto x = static_cast<std::uint8_t>(y % 2 == 0 ? i : 24 - i);
            cells.push_back(Cell{x, y});
        }
    }
    return cells;
}

// A closed path through the 600 cells of columns 0 to 23, so a snake can follow
// it for ever: down column 0, up column 1 and so on from row 1, then back along
// row 0. Column 24 stays free for the food.
inline std::vector<Cell> Loop() {
    std::vector<Cell> cells;
    cells.push_back(Cell{0, 0});
    for (std::uint8_t x = 0; x < 24; ++x) {
        for (std::uint8_t i = 1; i <= 24; ++i) {
            const auto y = static_cast<std::uint8_t>(x % 2 == 0 ? i : 25 - i);
            cells.push_back(Cell{x, y});
        }
    }
    for (std::uint8_t x = 23; x >= 1; --x) {
        cells.push_back(Cell{x, 0});
    }
    return cells;
}

// The heading that takes a snake from `from` to the neighbouring cell `to`.
inline std::uint8_t Heading(Cell from, Cell to) {
    if (to.x > from.x)
        return DirRight;
    if (to.x < from.x)
        return DirLeft;
    if (to.y > from.y)
        return DirDown;
    return DirUp;
}

// Whether every step of the loop, the last back to the first, is to a neighbour.
inline bool IsClosedPath(const std::vector<Cell>& loop) {
    for (std::size_t i = 0; i < loop.size(); ++i) {
        const Cell a = loop[i];
        const Cell b = loop[(i + 1) % loop.size()];
        if (std::abs(a.x - b.x) + std::abs(a.y - b.y) != 1) {
            return false;
        }
    }
    return true;
}
