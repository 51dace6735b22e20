// An INI file's lines: finding, changing and adding keys in place.
#include "platform/profile/profile_document.h"

#include "platform/profile/profile_encoding.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace {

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

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

// 31 bits, so a mark can keep its kind in the low bit.
std::uint32_t NameHash(std::string_view name) {
    std::uint32_t hash = 2166136261u;
    for (char c : name) {
        hash = (hash ^ static_cast<unsigned char>(Lower(c))) * 16777619u;
    }
    return hash & 0x7FFFFFFFu;
}

struct Parsed {
    enum class Kind { Other, Section, Entry } kind = Kind::Other;
    std::string_view name;
    std::string_view value;
};

// As the platform reads a line: no comments (";k=v" is the key ";k"), a
// section only where "[" has its "]", anything else a key when it holds "=".
Parsed ParseLine(std::string_view text) {
    const std::string_view body = Trim(text);
    if (body.empty()) {
        return {};
    }
    if (body.front() == '[') {
        if (const auto close = body.find(']'); close != std::string_view::npos) {
            return {Parsed::Kind::Section, Trim(body.substr(1, close - 1)), {}};
        }
    }
    const auto equals = body.find('=');
    if (equals == std::string_view::npos) {
        return {};
    }
    return {Parsed::Kind::Entry, Trim(body.substr(0, equals)), Trim(body.substr(equals + 1))};
}

// Double or single quotes, as the platform removes either pair.
bool Quoted(std::string_view value) {
    return value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
           value.back() == value.front();
}

// What a reader makes of the text after "=".
std::string ReadValue(std::string_view stored) {
    std::string_view value = Trim(stored);
    if (Quoted(value)) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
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
    if (edgeBlank || Quoted(text)) {
        return '"' + text + '"';
    }
    return text;
}

bool HoldsLineBreak(std::string_view name) {
    return name.find_first_of("\r\n") != std::string_view::npos;
}

} // namespace

IniDocument::LineBounds IniDocument::LineAt(std::string_view bytes, std::size_t pos) {
    // CRLF, LF and a lone CR each end a line, as on the platform.
    const std::size_t size = bytes.size();
    const auto endingAt = [&](std::size_t at) -> LineBounds {
        const bool crlf = bytes[at] == '\r' && at + 1 < size && bytes[at + 1] == '\n';
        return {at, at + (crlf ? 2 : 1)};
    };
    // Most lines are short: their first bytes are looked at one by one.
    for (const std::size_t quick = std::min(size, pos + 32); pos < quick; ++pos) {
        if (bytes[pos] == '\n' || bytes[pos] == '\r') {
            return endingAt(pos);
        }
    }
    // Then both are looked for in windows that grow, so that a file without the
    // one or the other is never searched to its end for each line.
    std::size_t window = 64;
    while (pos < size) {
        const std::size_t length = std::min(window, size - pos);
        const char* from = bytes.data() + pos;
        const void* feed = std::memchr(from, '\n', length);
        const std::size_t beforeFeed =
            feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - from)
                            : length;
        if (const void* cr = std::memchr(from, '\r', beforeFeed); cr != nullptr) {
            return endingAt(pos + static_cast<std::size_t>(static_cast<const char*>(cr) - from));
        }
        if (feed != nullptr) {
            return endingAt(pos + beforeFeed);
        }
        pos += length;
        window = std::min<std::size_t>(window * 2, std::size_t{1} << 16);
    }
    return {size, size};
}

std::string_view TrimName(std::string_view name) {
    return Trim(name);
}

bool StorableSection(std::string_view name) {
    name = Trim(name);
    return !name.empty() && !HoldsLineBreak(name) && name.find(']') == std::string_view::npos;
}

bool StorableKey(std::string_view name) {
    name = Trim(name);
    // A leading "[" may read as a section, and a byte-order mark is invisible
    // in an editor, which may drop it.
    return !name.empty() && !HoldsLineBreak(name) && name.find('=') == std::string_view::npos &&
           name.front() != '[' && !name.starts_with(kByteOrderMark);
}

IniDocument::IniDocument() : text_(std::make_shared<const Text>()) {}

IniDocument::IniDocument(std::string bytes, std::string_view lineEnd) {
    auto text = std::make_shared<Text>();
    text->newline = lineEnd;
    text->utf16 = StartsAsUtf16(bytes);
    if (text->utf16) {
        if (bytes.size() % 2 != 0) {
            text->oddByte = bytes.substr(bytes.size() - 1);
        }
        text->bytes = Utf16ToUtf8(bytes);
    } else {
        text->bytes = std::move(bytes);
    }
    std::deque<Mark>& marks = text->marks;
    std::string& newline = text->newline;
    const std::size_t size = text->bytes.size();
    const char* data = text->bytes.data();
    bool endingSeen = false;
    // A byte-order mark belongs to the file, not to its first line.
    std::size_t pos = text->bytes.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    while (pos < size) {
        const auto [textEnd, next] = LineAt(text->bytes, pos);
        if (!endingSeen && textEnd < size) {
            newline = std::string(data + textEnd, next - textEnd);
            endingSeen = true;
        }
        const Parsed parsed = ParseLine(std::string_view(data + pos, textEnd - pos));
        const auto start = static_cast<std::uint32_t>(pos);
        if (parsed.kind == Parsed::Kind::Section) {
            marks.push_back({start, (NameHash(parsed.name) << 1) | 1u});
        } else if (parsed.kind == Parsed::Kind::Entry) {
            // Keys before any section form the section "", as on the platform.
            marks.push_back({start, NameHash(parsed.name) << 1});
        }
        pos = next;
    }
    text_ = std::move(text);
}

std::string_view IniDocument::LineText(std::uint32_t start) const {
    return std::string_view(text_->bytes)
        .substr(start, LineAt(text_->bytes, start).textEnd - start);
}

std::size_t IniDocument::LineEnd(std::uint32_t start) const {
    return LineAt(text_->bytes, start).next;
}

std::optional<std::size_t> IniDocument::FindSection(std::string_view name) const {
    // The text never changes, so neither does the answer.
    if (lastSection_ && lastSection_->first == name) {
        return lastSection_->second;
    }
    if (name.empty()) {
        return kTop; // "[]" further down is never reached, as on the platform
    }
    const std::uint32_t tag = (NameHash(name) << 1) | 1u;
    const auto& marks = text_->marks;
    std::optional<std::size_t> found;
    for (auto it = marks.begin(); it != marks.end(); ++it) {
        if (it->tag == tag && SameName(ParseLine(LineText(it->start)).name, name)) {
            found = static_cast<std::size_t>(it - marks.begin());
            break;
        }
    }
    lastSection_.emplace(std::string(name), found);
    return found;
}

std::optional<std::size_t> IniDocument::FindKey(std::size_t section, std::string_view key) const {
    const std::uint32_t tag = NameHash(key) << 1;
    const auto& marks = text_->marks;
    const auto first =
        section == kTop ? marks.begin() : marks.begin() + static_cast<std::ptrdiff_t>(section) + 1;
    for (auto it = first; it != marks.end() && (it->tag & 1u) == 0; ++it) {
        if (it->tag == tag && SameName(ParseLine(LineText(it->start)).name, key)) {
            return static_cast<std::size_t>(it - marks.begin());
        }
    }
    return std::nullopt;
}

std::size_t IniDocument::LastOfSection(std::size_t section) const {
    const auto& marks = text_->marks;
    auto it = marks.begin() + static_cast<std::ptrdiff_t>(section) + 1;
    while (it != marks.end() && (it->tag & 1u) == 0) {
        ++it;
    }
    return static_cast<std::size_t>(it - marks.begin()) - 1;
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
    std::string sectionText;
    std::string keyText;
    if (text_->utf16) {
        sectionText = DecodeProfileText(section);
        keyText = DecodeProfileText(key);
        section = sectionText;
        key = keyText;
    }
    section = Trim(section);
    key = Trim(key);
    if (const auto header = FindSection(section)) {
        if (const auto line = FindKey(*header, key)) {
            if (const auto changed = replaced_.find(*line); changed != replaced_.end()) {
                return ReadValue(changed->second);
            }
            return ReadValue(ParseLine(LineText(text_->marks[*line].start)).value);
        }
        if (const auto added = addedToSection_.find(*header); added != addedToSection_.end()) {
            for (const Added& entry : added->second) {
                if (SameName(entry.key, key)) {
                    return ReadValue(entry.stored);
                }
            }
        }
        return std::nullopt;
    }
    for (const NewSection& fresh : newSections_) {
        if (SameName(fresh.name, section)) {
            for (const Added& entry : fresh.keys) {
                if (SameName(entry.key, key)) {
                    return ReadValue(entry.stored);
                }
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    // UTF-16 holds only text: bytes that are not UTF-8 become what a reader makes of them.
    std::string sectionText;
    std::string keyText;
    std::string valueText;
    if (text_->utf16) {
        sectionText = DecodeProfileText(section);
        keyText = DecodeProfileText(key);
        valueText = DecodeProfileText(value);
        section = sectionText;
        key = keyText;
        value = valueText;
    }
    section = Trim(section);
    key = Trim(key);
    std::string stored = Stored(value);
    const auto place = [&](std::vector<Added>& keys) {
        for (Added& entry : keys) {
            if (SameName(entry.key, key)) {
                entry.stored = std::move(stored);
                return;
            }
        }
        keys.push_back({std::string(key), std::move(stored)});
    };
    if (const auto header = FindSection(section)) {
        if (const auto line = FindKey(*header, key)) {
            replaced_[*line] = std::move(stored);
        } else {
            place(addedToSection_[*header]);
        }
        return;
    }
    for (NewSection& fresh : newSections_) {
        if (SameName(fresh.name, section)) {
            place(fresh.keys);
            return;
        }
    }
    newSections_.push_back({std::string(section), {}});
    place(newSections_.back().keys);
}

void IniDocument::EndLastLine(std::string& out) const {
    // A lone CR that ended the last line is kept, and completed to a CRLF where
    // the file's lines end otherwise.
    if (out.empty() || out.back() == '\n' || (out.back() == '\r' && text_->newline == "\r")) {
        return;
    }
    out += out.back() == '\r' ? "\n" : text_->newline;
}

std::string IniDocument::Bytes() const {
    std::map<std::size_t, const std::vector<Added>*> insertions;
    for (const auto& [header, keys] : addedToSection_) {
        insertions[LastOfSection(header)] = &keys;
    }
    std::set<std::size_t> edited;
    for (const auto& change : replaced_) {
        edited.insert(change.first);
    }
    for (const auto& insertion : insertions) {
        edited.insert(insertion.first);
    }

    std::string out;
    out.reserve(text_->bytes.size() + 256);
    std::size_t pos = 0;
    for (const std::size_t mark : edited) {
        const std::uint32_t start = text_->marks[mark].start;
        if (const auto change = replaced_.find(mark); change != replaced_.end()) {
            // Keep the key as the file spells it, and whatever stands before "=".
            const std::string_view text = LineText(start);
            const std::size_t valueFrom = start + text.find('=') + 1;
            out.append(text_->bytes, pos, valueFrom - pos);
            out += change->second;
            pos = start + text.size();
        }
        if (const auto insertion = insertions.find(mark); insertion != insertions.end()) {
            const std::size_t end = LineEnd(start);
            out.append(text_->bytes, pos, end - pos);
            pos = end;
            EndLastLine(out);
            for (const Added& entry : *insertion->second) {
                out += entry.key + '=' + entry.stored + text_->newline;
            }
        }
    }
    out.append(text_->bytes, pos);
    if (!newSections_.empty()) {
        EndLastLine(out);
    }
    for (const NewSection& fresh : newSections_) {
        out += '[' + fresh.name + ']' + text_->newline;
        for (const Added& entry : fresh.keys) {
            out += entry.key + '=' + entry.stored + text_->newline;
        }
    }
    return text_->utf16 ? Utf8ToUtf16(out) + text_->oddByte : out;
}
