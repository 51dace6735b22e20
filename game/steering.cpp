// frmSnake::PlayArea_KeyDown: the arrow keys turn the snake, one key per tick.
#include "app/frmSnake.h"

#include "game/modSnake.h"
#include "platform/system/virtual_keys.h"

void frmSnake::PlayArea_KeyDown(std::int16_t KeyCode, std::int16_t /*Shift*/) {
    using namespace modSnake;

    // One key per tick, whatever it is, so two quick turns can never reverse the snake.
    if (!KeyReady) {
        return;
    }
    switch (KeyCode) {
    case VK_UP:
        if (Direction != DirDown)
            Direction = DirUp;
        break;
    case VK_RIGHT:
        if (Direction != DirLeft)
            Direction = DirRight;
        break;
    case VK_DOWN:
        if (Direction != DirUp)
            Direction = DirDown;
        break;
    case VK_LEFT:
        if (Direction != DirRight)
            Direction = DirLeft;
        break;
    default:
        break;
    }
    KeyReady = false;
}
