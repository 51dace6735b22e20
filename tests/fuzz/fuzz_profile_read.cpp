// Fuzz target for the profile reader: any bytes parse, every lookup ends, text
// comes out as valid UTF-8, and a document nobody changed gives its bytes back,
// a UTF-16 one included.
#include "platform/profile/profile_document.h"
#include "platform/profile/profile_encoding.h"
#include "tests/fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fuzz::Candidates;
using fuzz::Require;

// Names worth looking up beside those an input offers: the game's own, and none.
const std::vector<std::string> kGameNames = {"Top Ten", "Name1", "Score10", ""};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const IniDocument document(bytes);
    Require(document.Bytes() == bytes, "an unchanged document keeps every byte");
    // Names are looked for in the text, which a UTF-16 file holds two bytes a unit.
    const std::string text = document.Utf16() ? Utf16ToUtf8(bytes) : bytes;
    Require(document.Utf16() == StartsAsUtf16(bytes),
            "a file is UTF-16 when it opens with the mark");

    for (const std::string& section : Candidates(text, '[', ']', kGameNames, 24)) {
        for (const std::string& key : Candidates(text, '\0', '=', kGameNames, 24)) {
            const auto value = document.Get(section, key);
            if (!value) {
                continue;
            }
            Require(value->find_first_of("\r\n") == std::string::npos,
                    "a value never holds a line break");
            const std::string shown = DecodeProfileText(*value);
            Require(IsValidUtf8(shown), "text comes out as UTF-8");
            const std::string_view first = FirstCharacters(shown, 254);
            Require(CountCharacters(first) <= 254, "at most 254 characters are copied");
            Require(IsValidUtf8(first), "no character is split");
        }
    }
    return 0;
}
