// Fuzz target for the profile reader: any bytes parse, every lookup ends, text
// comes out as valid UTF-8, and a document nobody changed gives its bytes back.
#include "platform/profile_document.h"
#include "platform/profile_encoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "property failed: %s\n", what);
        std::abort();
    }
}

// Names worth looking up: what stands in brackets or before "=" on each line,
// and the names the game itself uses.
std::vector<std::string> Candidates(std::string_view bytes, char open, char close) {
    std::vector<std::string> names = {"Top Ten", "Name1", "Score10", ""};
    std::size_t start = 0;
    while (start < bytes.size() && names.size() < 24) {
        auto end = bytes.find('\n', start);
        if (end == std::string_view::npos) {
            end = bytes.size();
        }
        const std::string_view line = bytes.substr(start, end - start);
        const auto from = open == '\0' ? 0 : line.find(open);
        const auto to = line.find(close, from == std::string_view::npos ? 0 : from);
        if (from != std::string_view::npos && to != std::string_view::npos && to >= from) {
            const auto skip = open == '\0' ? 0 : 1;
            names.emplace_back(line.substr(from + skip, to - from - skip));
        }
        start = end + 1;
    }
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const IniDocument document(bytes);
    Require(document.Bytes() == bytes, "an unchanged document keeps every byte");

    for (const std::string& section : Candidates(bytes, '[', ']')) {
        for (const std::string& key : Candidates(bytes, '\0', '=')) {
            const auto value = document.Get(section, key);
            if (!value) {
                continue;
            }
            Require(value->find('\n') == std::string::npos, "a value never holds a line feed");
            const std::string text = DecodeProfileText(*value);
            Require(IsValidUtf8(text), "text comes out as UTF-8");
            const std::string_view first = FirstCharacters(text, 254);
            Require(CountCharacters(first) <= 254, "at most 254 characters are copied");
            Require(IsValidUtf8(first), "no character is split");
        }
    }
    return 0;
}
