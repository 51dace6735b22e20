// The table writer's request: any bytes are judged without a crash, and a request it takes is
// exactly the one the game would send for that entry. The entry then goes into the table the
// rest of the input makes, and the table written reads back with it in its place.
#include "fuzz_support.h"
#include "platform/profile/profile_document.h"
#include "platform/profile/profile_encoding.h"
#include "scores/table_writer/table_request.h"
#include "scores/table_writer/table_text.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace table_writer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The request is what comes before the first blank line; the rest is the table.
    const std::size_t split = bytes.find("\n\n");
    const std::string_view request =
        split == std::string_view::npos ? bytes : bytes.substr(0, split + 1);
    const ParsedRequest parsed = ParseRequest(request);
    fuzz::Require(parsed.entry.has_value() != !parsed.refusal.empty(),
                  "a request is either taken or refused with a reason");
    if (!parsed.entry) {
        return 0;
    }
    fuzz::Require(FormatRequest(*parsed.entry) == request, "the request is the game's own form");
    fuzz::Require(IsValidUtf8(parsed.entry->Name) &&
                      CountCharacters(parsed.entry->Name) <= kLongestName,
                  "a name taken is UTF-8 of at most 254 characters");

    IniDocument document(
        std::string(split == std::string_view::npos ? "" : bytes.substr(split + 2)));
    Table table = ReadTable(document);
    const int placed = InsertEntry(table, *parsed.entry);
    fuzz::Require(placed >= 0 && placed <= 10, "a place in the table or none");
    if (placed > 0) {
        fuzz::Require(table[placed] == *parsed.entry, "the entry stands where it was placed");
        WriteTable(document, table);
        fuzz::Require(ReadTable(IniDocument(document.Bytes()))[placed] == *parsed.entry,
                      "the written table reads back with the entry in its place");
    }
    return 0;
}
