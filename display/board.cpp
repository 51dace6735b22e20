// frmSnake::DrawBoard: one frame composed on Buffer, then shown on PlayArea in a single copy.
#include "app/frmSnake.h"

#include "game/modSnake.h"

#include <cmath>
#include <cstdint>

void frmSnake::DrawBoard() {
    using modSnake::Food;
    using modSnake::Snake;

    Buffer.Cls();
    HDC buffer = Buffer.hDC();
    // Before the first game there is no snake to draw, only the food.
    if (!Snake.empty()) {
        const std::size_t head = Snake.size() - 1;
        for (std::size_t i = 0; i < head; ++i) {
            const auto x = static_cast<std::int16_t>(Snake[i].x * 10);
            const auto y = static_cast<std::int16_t>(Snake[i].y * 10);
            BitBlt(buffer, x, y, 10, 10, picSnake.hDC(), 0, 0, SRCCOPY);
        }
        BitBlt(buffer, static_cast<std::int16_t>(Snake[head].x * 10),
               static_cast<std::int16_t>(Snake[head].y * 10), 10, 10, picSnakeHead.hDC(), 0, 0,
               SRCCOPY);
    }
    BitBlt(buffer, static_cast<std::int16_t>(Food.x * 10), static_cast<std::int16_t>(Food.y * 10),
           10, 10, picFood.hDC(), 0, 0, SRCCOPY);
    BitBlt(PlayArea.hDC(), 0, 0, static_cast<int>(std::lrint(Buffer.ScaleWidth())),
           static_cast<int>(std::lrint(Buffer.ScaleHeight())), buffer, 0, 0, SRCCOPY);
    toolkit::DoEvents();
}
