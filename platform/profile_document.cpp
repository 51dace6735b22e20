// An INI file's lines: finding, changing and adding keys in place.
#include "platform/profile_document.h"

#include <algorithm>

namespace {

// Splits a file's bytes into lines that each keep their own ending, so joining them gives the same
// bytes back. Reading and changing a key both go through one search, which parses the lines afresh
// each time, so they agree on which line holds the key. A change rewrites what follows "=" on that
// line or inserts new lines, and quotes a value that reading would otherwise strip.
constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Folds only A to Z; other bytes, those of accented letters included, must match exactly.
bool SameName(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// The views point into the text that was parsed, so they hold only while that line is unchanged.
struct Parsed {
    enum class Kind { Other, Section, Entry } kind = Kind::Other;
    std::string_view name;
    std::string_view value;
};

Parsed ParseLine(std::string_view text) {
    // With the mark left on, a header on the first line would not begin with "[" and its section
    // would not be found.
    if (text.starts_with(kByteOrderMark)) {
        text.remove_prefix(kByteOrderMark.size());
    }
    const std::string_view body = Trim(text);
    if (body.empty() || body.front() == ';') {
        return {};
    }
    if (body.front() == '[') {
        const auto close = body.find(']');
        // A header without "]" runs to the end of the line, and text after "]" is ignored.
        const auto name = body.substr(1, close == std::string_view::npos ? body.npos : close - 1);
        return {Parsed::Kind::Section, Trim(name), {}};
    }
    const auto equals = body.find('=');
    if (equals == std::string_view::npos) {
        return {};
    }
    // The first "=" splits the line, so "a=b=c" is key "a" with value "b=c".
    return {Parsed::Kind::Entry, Trim(body.substr(0, equals)), Trim(body.substr(equals + 1))};
}

bool Quoted(std::string_view value) {
    // A lone quote is both front and back; the size check keeps Get's size() - 2 from wrapping
    // around.
    return value.size() >= 2 && value.front() == '"' && value.back() == '"';
}

// A line break would end the line and let the rest pose as a key of its own.
std::string OneLine(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
            continue; // the pair becomes one blank
        }
        out += (value[i] == '\r' || value[i] == '\n') ? ' ' : value[i];
    }
    return out;
}

// The reader trims blanks and removes one pair of quotes; quoting undoes both.
std::string Stored(std::string_view value) {
    std::string text = OneLine(value);
    const bool edgeBlank = !text.empty() && (kBlanks.find(text.front()) != kBlanks.npos ||
                                             kBlanks.find(text.back()) != kBlanks.npos);
    // A value that is itself quoted gets a second pair, as Get removes only one.
    if (edgeBlank || Quoted(text)) {
        return '"' + text + '"';
    }
    return text;
}

} // namespace

IniDocument::IniDocument(std::string_view bytes) {
    bool endingSeen = false;
    while (!bytes.empty()) {
        const auto feed = bytes.find('\n');
        Line line;
        if (feed == std::string_view::npos) {
            line.text = std::string(bytes);
            bytes = {};
        } else {
            const bool crlf = feed > 0 && bytes[feed - 1] == '\r';
            line.text = std::string(bytes.substr(0, crlf ? feed - 1 : feed));
            line.ending = crlf ? "\r\n" : "\n";
            bytes.remove_prefix(feed + 1);
            // The first line ending found decides the one for added lines, even in a file that
            // mixes them.
            if (!endingSeen) {
                newline_ = line.ending;
                endingSeen = true;
            }
        }
        lines_.push_back(std::move(line));
    }
}

IniDocument::Place IniDocument::Find(std::string_view section, std::string_view key) const {
    Place place;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Parsed parsed = ParseLine(lines_[i].text);
        if (parsed.kind == Parsed::Kind::Section) {
            if (place.header) {
                break; // only the first section of the name counts
            }
            if (SameName(parsed.name, section)) {
                place.header = i;
                place.lastEntry = i;
            }
        } else if (parsed.kind == Parsed::Kind::Entry && place.header) {
            // Blank lines and comments don't move this, so a new key goes above those that trail
            // the section.
            place.lastEntry = i;
            // The first of duplicate keys wins, but the scan goes on to find the section's last
            // entry.
            if (!place.key && SameName(parsed.name, key)) {
                place.key = i;
            }
        }
    }
    return place;
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
    const Place place = Find(section, key);
    if (!place.key) {
        return std::nullopt;
    }
    std::string_view value = ParseLine(lines_[*place.key].text).value;
    if (Quoted(value)) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    const Place place = Find(section, key);
    const std::string stored = Stored(value);
    if (place.key) {
        // Keep the key as the file spells it, and whatever stands before "=".
        std::string& text = lines_[*place.key].text;
        // Blanks after "=" are dropped: setting 5 on "Lives = 3" gives "Lives =5".
        text = text.substr(0, text.find('=') + 1) + stored;
        return;
    }
    const std::string entry = std::string(key) + '=' + stored;
    if (place.header) {
        InsertLine(place.lastEntry + 1, entry);
        return;
    }
    InsertLine(lines_.size(), '[' + std::string(section) + ']');
    InsertLine(lines_.size(), entry);
}

void IniDocument::InsertLine(std::size_t at, std::string text) {
    // Only a last line can lack an ending; without one, "a=1" and an added "b=2" would join as
    // "a=1b=2".
    if (at > 0 && lines_[at - 1].ending.empty()) {
        lines_[at - 1].ending = newline_;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at),
                  Line{std::move(text), newline_});
}

std::string IniDocument::Bytes() const {
    std::string out;
    for (const Line& line : lines_) {
        out += line.text;
        out += line.ending;
    }
    return out;
}
