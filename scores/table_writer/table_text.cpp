// Reading and writing the Top Ten keys of the shared file, and placing an entry.
#include "scores/table_writer/table_text.h"

#include "platform/profile/profile_encoding.h"
#include "platform/system/number_text.h"
#include "scores/table_writer/table_request.h"

#include <string>
#include <utility>

namespace table_writer {

namespace {

constexpr std::string_view kSection = "Top Ten";

// What the game's ReadIni gives for a key: the decoded text, cut after 254
// characters and at a NUL, empty when the key is missing.
std::string ReadValue(const IniDocument& document, const std::string& key) {
    const std::string text = DecodeProfileText(document.Get(kSection, key).value_or(""));
    const std::string cut(FirstCharacters(text, kLongestName));
    return cut.substr(0, cut.find('\0'));
}

} // namespace

Table ReadTable(const IniDocument& document) {
    Table table{};
    for (int n = 1; n <= 10; ++n) {
        table[n].Name = ReadValue(document, "Name" + std::to_string(n));
        table[n].Score = ParseScore(ReadValue(document, "Score" + std::to_string(n)));
    }
    return table;
}

void WriteTable(IniDocument& document, const Table& table) {
    for (int n = 1; n <= 10; ++n) {
        document.Set(kSection, "Name" + std::to_string(n), table[n].Name);
        document.Set(kSection, "Score" + std::to_string(n), PlainForm(table[n].Score));
    }
}

int InsertEntry(Table& table, TopTenEntry entry) {
    int placed = 0;
    for (int n = 1; n <= 10; ++n) {
        if (entry.Score > table[n].Score) {
            std::swap(entry, table[n]);
            if (placed == 0) {
                placed = n;
            }
        }
    }
    return placed;
}

} // namespace table_writer
