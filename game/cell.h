// Value types of the board.
#pragma once

#include <cstdint>

// A board position: x is the column (0 at the left), y the row (0 at the top).
struct Cell {
    std::uint8_t x = 0;
    std::uint8_t y = 0;
    friend bool operator==(const Cell&, const Cell&) = default;
};

inline constexpr std::uint8_t DirUp = 1;
inline constexpr std::uint8_t DirRight = 2;
inline constexpr std::uint8_t DirDown = 3;
inline constexpr std::uint8_t DirLeft = 4;
