// The Top Ten table inside the shared file's text, read and written as the game
// reads and writes it, and the insertion of one new entry.
#pragma once

#include "platform/profile/profile_document.h"
#include "scores/top_ten_entry.h"

#include <array>

namespace table_writer {

// Positions 1 to 10; place 0 is not part of the table.
using Table = std::array<TopTenEntry, 11>;

// Names as the game's ReadIni gives them (decoded, at most 254 characters),
// scores as its LoadTopTen reads them; missing keys read as empty and 0.
Table ReadTable(const IniDocument& document);

// All twenty keys, position by position, every other line left as it was.
void WriteTable(IniDocument& document, const Table& table);

// Places `entry` behind every entry of its own score, carrying each displaced
// one on past its equals, as the game's own insertion does. The position it
// took, or 0 when it beats no entry and the table is left unchanged.
int InsertEntry(Table& table, TopTenEntry entry);

} // namespace table_writer
