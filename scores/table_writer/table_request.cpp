// The table writer's request and answer, written and read strictly.
#include "scores/table_writer/table_request.h"

#include "platform/profile/profile_encoding.h"
#include "platform/system/number_text.h"

#include <algorithm>
#include <charconv>

namespace table_writer {

namespace {

// Turns an entry into the request text and a place into the answer text, and parses both back. The
// game calls FormatRequest and ParseAnswer, the table writer calls ParseRequest and FormatAnswer,
// so a change to either format must reach both programs. ParseRequest cuts each accepted part off
// the front of its view, which fixes the order of the fields and shows anything left over. A bad
// request comes back with a reason, a bad answer only as nullopt.
constexpr std::string_view kHeader = "coilrun-table 1\n";

// Plain decimal exactly as PlainForm writes it, within [low, high].
std::optional<long> PlainNumber(std::string_view text, long low, long high) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "12x" is caught by the end test.
    // Comparing with PlainForm leaves one accepted spelling for each number.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high ||
        PlainForm(value) != text) {
        return std::nullopt;
    }
    return value;
}

// Takes one line that starts with `tag` and a blank; the rest of it, or nullopt.
std::optional<std::string_view> TakeLine(std::string_view& bytes, std::string_view tag) {
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view line = bytes.substr(0, end);
    // The size test must come before the index, or a line holding just the tag would be read past
    // its end. On failure bytes is left as it was.
    if (!line.starts_with(tag) || line.size() <= tag.size() || line[tag.size()] != ' ') {
        return std::nullopt;
    }
    bytes.remove_prefix(end + 1);
    return line.substr(tag.size() + 1);
}

ParsedRequest Refused(std::string why) {
    return {std::nullopt, std::move(why)};
}

} // namespace

std::string FormatRequest(const TopTenEntry& entry) {
    std::string name = entry.Name.substr(0, entry.Name.find('\0'));
    // A newline would end the name line early, and ParseRequest refuses a carriage return.
    std::replace(name.begin(), name.end(), '\n', ' ');
    std::replace(name.begin(), name.end(), '\r', ' ');
    return std::string(kHeader) + "score " + PlainForm(entry.Score) + "\nname " + name + "\n";
}

ParsedRequest ParseRequest(std::string_view bytes) {
    if (bytes.size() > kMaxRequestBytes) {
        return Refused("the request is longer than " + std::to_string(kMaxRequestBytes) + " bytes");
    }
    if (!bytes.starts_with(kHeader)) {
        return Refused("the request does not start with \"coilrun-table 1\"");
    }
    bytes.remove_prefix(kHeader.size());
    const auto score = TakeLine(bytes, "score");
    if (!score) {
        return Refused("the request has no score line");
    }
    // These bounds are those of a 16-bit score, so the cast at the end loses nothing.
    const auto value = PlainNumber(*score, -32768, 32767);
    if (!value) {
        return Refused("the score is not a whole number from -32768 to 32767");
    }
    // The name line may hold nothing after its blank: a cancelled prompt.
    const std::size_t end = bytes.find('\n');
    if (!bytes.starts_with("name ") || end == std::string_view::npos) {
        return Refused("the request has no name line");
    }
    // The tag and its blank take 5 bytes: in "name Ann\n" the newline is at 8, which leaves 3
    // bytes.
    const std::string_view name = bytes.substr(5, end - 5);
    bytes.remove_prefix(end + 1);
    if (!bytes.empty()) {
        return Refused("the request goes on after its name line");
    }
    if (name.find('\0') != std::string_view::npos || name.find('\r') != std::string_view::npos) {
        return Refused("the name holds a control character that ends a line or a text");
    }
    if (!IsValidUtf8(name)) {
        return Refused("the name is not UTF-8 text");
    }
    // Counted in characters, not bytes: 254 two-byte letters take 508 bytes and still pass.
    if (CountCharacters(name) > kLongestName) {
        return Refused("the name is longer than " + std::to_string(kLongestName) + " characters");
    }
    return {TopTenEntry{std::string(name), static_cast<std::int16_t>(*value)}, {}};
}

std::string FormatAnswer(int placed) {
    return placed == 0 ? "no room\n" : "placed " + std::to_string(placed) + "\n";
}

std::optional<int> ParseAnswer(std::string_view bytes) {
    if (bytes == "no room\n") {
        return 0;
    }
    if (!bytes.starts_with("placed ") || !bytes.ends_with('\n')) {
        return std::nullopt;
    }
    // Seven bytes of tag and one newline are left out, so "placed 10\n" gives "10". The two tests
    // above ensure at least 8 bytes, so the subtraction cannot wrap.
    const auto place = PlainNumber(bytes.substr(7, bytes.size() - 8), 1, 10);
    return place ? std::optional<int>(static_cast<int>(*place)) : std::nullopt;
}

} // namespace table_writer
