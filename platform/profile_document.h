// An INI file held as its lines, so that a change touches one line and every
// other line (comments, blank lines, other sections, line endings) is written
// back byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class IniDocument {
public:
    IniDocument() = default;
    explicit IniDocument(std::string_view bytes);

    // The stored bytes of the first such key in the first such section, one pair
    // of surrounding quotes removed; nullopt when the section or key is absent.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;

    // Replaces the key's value, or adds the key (and its section) when absent.
    void Set(std::string_view section, std::string_view key, std::string_view value);

    std::string Bytes() const;

private:
    struct Line {
        std::string text;
        std::string ending; // "\n", "\r\n", or empty on a last line without one
    };
    struct Place {
        std::optional<std::size_t> header; // line of the section's header
        std::optional<std::size_t> key;    // line of the key
        std::size_t lastEntry = 0;         // last header or key line of the section
    };
    Place Find(std::string_view section, std::string_view key) const;
    void InsertLine(std::size_t at, std::string text);

    std::vector<Line> lines_;
    std::string newline_ = "\n"; // the file's own line ending, for lines we add
};
