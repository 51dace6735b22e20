// frmSnake::PlaceFood and modSnake::RandomBetween: the next food cell.
#include "app/frmSnake.h"

#include "game/modSnake.h"
#include "platform/system/clock_random.h"
#include "platform/system/number_text.h"

#include <algorithm>
#include <cmath>

namespace {

bool OnSnake(const Cell& cell) {
    return std::find(modSnake::Snake.begin(), modSnake::Snake.end(), cell) != modSnake::Snake.end();
}

// Whether any cell of the block 10..highX by 10..highY is free of the snake.
bool BlockHasRoom(std::int32_t highX, std::int32_t highY) {
    for (std::int32_t x = 10; x <= highX; ++x) {
        for (std::int32_t y = 10; y <= highY; ++y) {
            if (!OnSnake(Cell{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)})) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

std::int32_t modSnake::RandomBetween(const std::int32_t& low, const std::int32_t& high) {
    Randomize(SecondsSinceMidnight());
    const float r = Rnd();
    const std::int32_t n = (high + 1) - low;
    return static_cast<std::int32_t>(std::floor(static_cast<double>(r) * n) + low);
}

void frmSnake::PlaceFood() {
    using namespace modSnake;

    const std::int32_t low = 10;
    auto highBound = [](float size) {
        return static_cast<std::int32_t>(RoundHalfEven(size / 10.0f - 10.0f));
    };
    if (BlockHasRoom(highBound(Buffer.ScaleWidth()), highBound(Buffer.ScaleHeight()))) {
        do {
            const std::int32_t highX = highBound(Buffer.ScaleWidth());
            Food.x = static_cast<std::uint8_t>(RandomBetween(low, highX));
            const std::int32_t highY = highBound(Buffer.ScaleHeight());
            Food.y = static_cast<std::uint8_t>(RandomBetween(low, highY));
        } while (OnSnake(Food));
        return;
    }

    // The snake covers the whole block: take any free cell of the board instead,
    // so the game goes on until the snake runs out of room.
    std::vector<Cell> freeCells;
    const auto columns = static_cast<int>(Buffer.ScaleWidth() / 10.0f);
    const auto rows = static_cast<int>(Buffer.ScaleHeight() / 10.0f);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            const Cell cell{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)};
            if (!OnSnake(cell)) {
                freeCells.push_back(cell);
            }
        }
    }
    if (freeCells.empty()) {
        // The board is full; the next step is fatal whatever the player does.
        Food = Snake.back();
        return;
    }
    const std::int32_t last = static_cast<std::int32_t>(freeCells.size()) - 1;
    Food = freeCells[static_cast<std::size_t>(RandomBetween(0, last))];
}
