// An INI file held as its bytes with an index of its section and key lines, so
// that a change touches one line and every other byte (comments, blank lines,
// other sections, line endings) is written back as it was.
//
// Memory is the file's bytes plus eight bytes for each section or key line;
// parsing is one pass. A lookup scans the index, never the text. Changes are
// kept beside the bytes, which copies of the document share, and applied when
// Bytes() is built, so a write costs no copy of the file until it is stored.
//
// A file in UTF-16 LE with its byte-order mark is held as its UTF-8 text and
// given back in UTF-16 LE, the mark included.
//
// Lines end in "\r\n", "\n" or a lone "\r", and a byte-order mark may open
// the file, as the platform reads them; lines we add end as the file's first
// line does, or as the caller asks in a file without one. No line is a comment: ";k=v" is the key
// ";k", which the platform's readers find too. Offsets are 32-bit: the reader refuses a file
// anywhere near 4 GiB first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class IniDocument {
public:
    IniDocument();
    // `lineEnd` ends the lines we add to a file that has no line end of its own.
    explicit IniDocument(std::string bytes, std::string_view lineEnd = "\n");

    // The stored bytes of the first such key in the first such section, one pair
    // of surrounding quotes removed; nullopt when the section or key is absent.
    // Names match without regard to ASCII case and to blanks at either end; the
    // section "" holds the keys before the first section line, and the key ""
    // is a line such as "=v".
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;

    // Replaces the key's value, or adds the key (and its section) when absent.
    // The names must be ones the file can hold (see StorableSection/StorableKey).
    void Set(std::string_view section, std::string_view key, std::string_view value);

    std::string Bytes() const;

    // Whether the file was UTF-16 text, and so is written as such.
    bool Utf16() const { return text_->utf16; }

private:
    struct Mark {
        std::uint32_t start; // offset of the line
        std::uint32_t tag;   // hash of the name, low bit set for a section
    };
    struct Added {
        std::string key;
        std::string stored;
    };
    struct NewSection {
        std::string name;
        std::vector<Added> keys;
    };

    // Where the line at `pos` ends: its text, and where the next line starts.
    struct LineBounds {
        std::size_t textEnd;
        std::size_t next;
    };
    static LineBounds LineAt(std::string_view bytes, std::size_t pos);
    // The section "": the keys before the first section line.
    static constexpr std::size_t kTop = static_cast<std::size_t>(-1);

    std::string_view LineText(std::uint32_t start) const;
    std::size_t LineEnd(std::uint32_t start) const; // past the line's ending
    std::optional<std::size_t> FindSection(std::string_view name) const;
    std::optional<std::size_t> FindKey(std::size_t section, std::string_view key) const;
    std::size_t LastOfSection(std::size_t section) const;
    void EndLastLine(std::string& out) const;

    // The file as read, shared by copies: a copy costs only its changes.
    struct Text {
        std::string bytes;
        std::deque<Mark> marks;     // grows without moving what it holds
        std::string newline = "\n"; // the file's own line ending, for lines we add
        bool utf16 = false;
        std::string oddByte; // a UTF-16 file's last byte when it has an odd length
    };
    std::shared_ptr<const Text> text_;
    // The last section looked up: a table's keys are read one after another.
    mutable std::optional<std::pair<std::string, std::optional<std::size_t>>> lastSection_;

    std::map<std::size_t, std::string> replaced_;              // mark → new stored value
    std::map<std::size_t, std::vector<Added>> addedToSection_; // section mark → new keys
    std::vector<NewSection> newSections_;
};

// Whether a name written as given would read back as the same name and add no
// line: not empty, nothing that ends a line or a name, and no key that could
// read as a section. Blanks at either end are not part of a name and are not
// counted.
bool StorableSection(std::string_view name);
bool StorableKey(std::string_view name);

// The name as the file holds it: blanks at either end removed.
std::string_view TrimName(std::string_view name);
