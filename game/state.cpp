// modSnake::ResetState: every module variable back to its value before start-up.
#include "game/modSnake.h"

namespace modSnake {

void ResetState() {
    TopTen = {};
    NewEntry = {};
    SwapEntry = {};
    Snake.clear();
    Food = {};
    NextHead = {};
    Direction = 0;
    Score = 0;
    Alive = false;
    KeyReady = false;
    MadeTopTen = false;
    IniPath.clear();
}

} // namespace modSnake
