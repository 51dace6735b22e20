// Where there is no shared table (the Windows build): every copy writes its own file.
#include "scores/shared_table.h"

namespace modSnake {

std::optional<std::string> TableWriterFor(const std::string&) {
    return std::nullopt;
}

SharedSave AddThroughWriter(const std::string&, const TopTenEntry&) {
    return SharedSave::NotSaved; // never asked: TableWriterFor names no writer
}

} // namespace modSnake
