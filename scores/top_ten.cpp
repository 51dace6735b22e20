#include "game/modSnake.h"

namespace modSnake {
void LoadTopTen() {}
void SaveTopTen() {}
} // namespace modSnake
