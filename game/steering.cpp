#include "app/frmSnake.h"

#include "game/modSnake.h"

void frmSnake::PlayArea_KeyDown(std::int16_t KeyCode, std::int16_t /*Shift*/) {
    using namespace modSnake;

    // One key per tick, whatever it is, so two quick turns can never reverse the snake.
    if (!KeyReady) {
        return;
    }
    switch (KeyCode) {
    case 38:
        if (Direction != DirDown)
            Direction = DirUp;
        break;
    case 39:
        if (Direction != DirLeft)
            Direction = DirRight;
        break;
    case 40:
        if (Direction != DirUp)
            Direction = DirDown;
        break;
    case 37:
        if (Direction != DirRight)
            Direction = DirLeft;
        break;
    default:
        break;
    }
    KeyReady = false;
}
