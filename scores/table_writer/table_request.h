// What the game asks of the table writer and what it answers: one entry to add.
//
// The request is the entry, not a whole table: the writer places it in the
// table as the file holds it under its lock, so two saves at once both keep
// their entries, and a caller can only add scores, never take others away.
//
//   request:  "coilrun-table 1\n" "score <plain decimal>\n" "name <UTF-8 text>\n"
//   answer:   "placed <1..10>\n", or "no room\n" when a newer table left none
//
// Anything else is refused whole, with a reason in plain words.
#pragma once

#include "scores/top_ten_entry.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace table_writer {

inline constexpr std::size_t kMaxRequestBytes = 4096;
// No table of ten names comes near this; anything bigger is not ours.
inline constexpr std::size_t kMaxTableBytes = 64 * 1024;
// The longest name the game reads back whole, in characters.
inline constexpr std::size_t kLongestName = 254;

// The request for `entry`. A line break in the name becomes a blank, as the
// profile file would store it; a NUL ends the name, as a C string would.
std::string FormatRequest(const TopTenEntry& entry);

struct ParsedRequest {
    std::optional<TopTenEntry> entry; // set when the request is whole and well formed
    std::string refusal;              // why not, otherwise
};
ParsedRequest ParseRequest(std::string_view bytes);

// 0 stands for "no room".
std::string FormatAnswer(int placed);
// The place the answer names, 0 for "no room", nullopt for anything else.
std::optional<int> ParseAnswer(std::string_view bytes);

} // namespace table_writer
