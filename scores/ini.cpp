#include "game/modSnake.h"

namespace modSnake {
std::string ReadIni(std::string, std::string, std::string) {
    return {};
}
void WriteIni(std::string, std::string, std::string, std::string) {}
} // namespace modSnake
