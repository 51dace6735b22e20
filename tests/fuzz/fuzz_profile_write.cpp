// Fuzz target for the profile writer: a value written reads back as written, no
// other key or section changes, every other line keeps its bytes, and writing
// the same again changes nothing.
#include "platform/profile/profile_document.h"
#include "platform/profile/profile_encoding.h"
#include "tests/fuzz/fuzz_support.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using fuzz::Candidates;
using fuzz::Require;

// Names and values reach the platform functions as C strings.
std::string WithoutNul(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return text;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return out;
}

bool SameName(std::string_view a, std::string_view b) {
    return Lower(TrimName(a)) == Lower(TrimName(b));
}

// What a reader gives for a value: a line break, CRLF, CR or LF, is one blank.
std::string Expected(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
            continue;
        }
        out += value[i] == '\r' || value[i] == '\n' ? ' ' : value[i];
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string section = WithoutNul(input.ConsumeRandomLengthString(40));
    const std::string key = WithoutNul(input.ConsumeRandomLengthString(40));
    const std::string value = WithoutNul(input.ConsumeRandomLengthString(300));
    const std::string bytes = input.ConsumeRemainingBytesAsString();
    if (!StorableSection(section) || !StorableKey(key)) {
        return 0; // refused whole: nothing is written
    }

    IniDocument document(bytes);
    // A UTF-16 file is compared as its text, which is what it holds.
    const bool utf16 = document.Utf16();
    const auto asText = [utf16](const std::string& file) {
        return utf16 ? Utf16ToUtf8(file) : file;
    };
    const std::string text = asText(bytes);
    std::vector<std::string> sections = Candidates(text, '[', ']', {}, 16);
    std::vector<std::string> keys = Candidates(text, '\0', '=', {}, 16);
    sections.push_back(section);
    keys.push_back(key);
    std::vector<std::pair<std::pair<std::string, std::string>, std::optional<std::string>>> before;
    for (const std::string& s : sections) {
        for (const std::string& k : keys) {
            before.push_back({{s, k}, document.Get(s, k)});
        }
    }

    document.Set(section, key, value);
    const std::string written = document.Bytes();
    const IniDocument reread(written);
    Require(reread.Utf16() == utf16, "the file keeps its encoding");
    // UTF-16 holds text only: other bytes are stored as a reader takes them.
    const std::string expected = Expected(utf16 ? DecodeProfileText(value) : value);
    Require(document.Get(section, key) == expected, "the value reads back before the save");
    Require(reread.Get(section, key) == expected, "the value reads back from the file");

    for (const auto& [names, old] : before) {
        if (SameName(names.first, section) && SameName(names.second, key)) {
            continue;
        }
        if (utf16 && SameName(DecodeProfileText(names.first), DecodeProfileText(section)) &&
            SameName(DecodeProfileText(names.second), DecodeProfileText(key))) {
            continue;
        }
        Require(reread.Get(names.first, names.second) == old, "no other key changes");
    }

    // Every byte outside one line's value is kept: what differs lies within a line.
    const std::string writtenText = asText(written);
    const std::size_t shorter = std::min(text.size(), writtenText.size());
    std::size_t prefix = 0;
    while (prefix < shorter && text[prefix] == writtenText[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    while (suffix < shorter - prefix &&
           text[text.size() - 1 - suffix] == writtenText[writtenText.size() - 1 - suffix]) {
        ++suffix;
    }
    const std::string_view removed =
        std::string_view(text).substr(prefix, text.size() - prefix - suffix);
    Require(removed.find_first_of("\r\n") == std::string_view::npos, "no line of the file is lost");
    Require(!(text.ends_with('\r') && suffix == 0 && prefix < text.size()),
            "a lone CR closing the file is kept");

    IniDocument again(written);
    again.Set(section, key, value);
    Require(again.Bytes() == written, "writing the same value again changes nothing");
    return 0;
}
