// Writing and checking the native protocol's packet headers and tagged fields.
#include "platform/sound/pulse_wire.h"

#include <algorithm>
#include <cstring>

namespace pulse {
namespace {

// The type tags that open each field.
constexpr std::uint8_t TagString = 't';
// This tag and the two for booleans are whole fields in themselves: no bytes follow them.
constexpr std::uint8_t TagNullString = 'N';
constexpr std::uint8_t TagU32 = 'L';
constexpr std::uint8_t TagU8 = 'B';
constexpr std::uint8_t TagU64 = 'R';
constexpr std::uint8_t TagSampleSpec = 'a';
constexpr std::uint8_t TagArbitrary = 'x';
constexpr std::uint8_t TagTrue = '1';
constexpr std::uint8_t TagFalse = '0';
constexpr std::uint8_t TagUsec = 'U';
constexpr std::uint8_t TagS64 = 'r';
constexpr std::uint8_t TagTimeval = 'T';
constexpr std::uint8_t TagChannelMap = 'm';
constexpr std::uint8_t TagVolume = 'v';
constexpr std::uint8_t TagProperties = 'P';

// A channel map or volume never has more than this many entries.
constexpr std::size_t MostChannels = 32;

// Most significant byte first, whatever the machine's own order: 0x01020304 is stored as 1, 2, 3,
// 4. The caller must have made room for four bytes.
void Put32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

// Each byte is widened to unsigned before shifting; as a plain int, a first byte of 0x80 or more
// would be shifted into the sign bit.
std::uint32_t Get32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
           std::uint32_t{at[3]};
}

} // namespace

// Five 32-bit words: length, channel, the offset's high and low halves, flags. The length counts
// the body only, not these header bytes. DecodeHeader must mirror any change here.
std::array<std::uint8_t, HeaderBytes> EncodeHeader(const Header& header) {
    std::array<std::uint8_t, HeaderBytes> bytes{};
    Put32(&bytes[0], header.length);
    Put32(&bytes[4], header.channel);
    Put32(&bytes[8], static_cast<std::uint32_t>(header.offset >> 32));
    Put32(&bytes[12], static_cast<std::uint32_t>(header.offset));
    Put32(&bytes[16], header.flags);
    return bytes;
}

Header DecodeHeader(std::span<const std::uint8_t, HeaderBytes> bytes) {
    Header header;
    header.length = Get32(&bytes[0]);
    header.channel = Get32(&bytes[4]);
    header.offset = std::uint64_t{Get32(&bytes[8])} << 32 | Get32(&bytes[12]);
    header.flags = Get32(&bytes[16]);
    return header;
}

// A bare value without a type tag, for use inside a field whose tag is already written. The buffer
// grows first, because Put32 writes in place.
void Writer::Raw32(std::uint32_t value) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + 4);
    Put32(&bytes_[at], value);
}

Writer& Writer::U32(std::uint32_t value) {
    bytes_.push_back(TagU32);
    Raw32(value);
    return *this;
}

Writer& Writer::U8(std::uint8_t value) {
    bytes_.push_back(TagU8);
    bytes_.push_back(value);
    return *this;
}

Writer& Writer::Bool(bool value) {
    bytes_.push_back(value ? TagTrue : TagFalse);
    return *this;
}

// The end is marked by a zero byte and no length is sent, so a zero inside `value` would cut the
// text short for the reader and throw off the fields after it.
Writer& Writer::String(std::string_view value) {
    bytes_.push_back(TagString);
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    bytes_.push_back(0);
    return *this;
}

Writer& Writer::NullString() {
    bytes_.push_back(TagNullString);
    return *this;
}

// The length goes first, so these bytes may hold zeros, unlike a String.
Writer& Writer::Arbitrary(std::span<const std::uint8_t> bytes) {
    bytes_.push_back(TagArbitrary);
    Raw32(static_cast<std::uint32_t>(bytes.size()));
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

Writer& Writer::SampleSpec(std::uint8_t format, std::uint8_t channels, std::uint32_t rate) {
    bytes_.push_back(TagSampleSpec);
    bytes_.push_back(format);
    bytes_.push_back(channels);
    Raw32(rate);
    return *this;
}

Writer& Writer::ChannelMap(std::span<const std::uint8_t> positions) {
    bytes_.push_back(TagChannelMap);
    bytes_.push_back(static_cast<std::uint8_t>(positions.size()));
    bytes_.insert(bytes_.end(), positions.begin(), positions.end());
    return *this;
}

// Every channel gets the same level. For stereo that is the tag, the count 2 and two 32-bit
// values, ten bytes in all.
Writer& Writer::Volume(std::uint8_t channels, std::uint32_t volume) {
    bytes_.push_back(TagVolume);
    bytes_.push_back(channels);
    for (std::uint8_t c = 0; c < channels; ++c) {
        Raw32(volume);
    }
    return *this;
}

Writer& Writer::Usec(std::uint64_t value) {
    bytes_.push_back(TagUsec);
    Raw32(static_cast<std::uint32_t>(value >> 32));
    Raw32(static_cast<std::uint32_t>(value));
    return *this;
}

Writer& Writer::Timeval(std::uint32_t seconds, std::uint32_t microseconds) {
    bytes_.push_back(TagTimeval);
    Raw32(seconds);
    Raw32(microseconds);
    return *this;
}

// Each value goes as its bytes with the text's closing zero, as text properties do.
Writer& Writer::Properties(std::span<const std::pair<std::string_view, std::string_view>> items) {
    bytes_.push_back(TagProperties);
    for (const auto& [key, value] : items) {
        String(key);
        // "game" becomes five bytes with its zero, and that 5 is sent twice: as a field of its own
        // and again as the length inside Arbitrary.
        std::vector<std::uint8_t> text(value.begin(), value.end());
        text.push_back(0);
        U32(static_cast<std::uint32_t>(text.size()));
        Arbitrary(text);
    }
    // A null string where the next key would stand closes the list, so an empty list is just the
    // opening tag and this one.
    return NullString();
}

// The header can only be made now that the body's length is known. The Writer is left as it was,
// and the result is ready to be sent as one piece.
std::vector<std::uint8_t> Writer::Packet() const {
    Header header;
    header.length = static_cast<std::uint32_t>(bytes_.size());
    header.channel = ControlChannel;
    std::vector<std::uint8_t> packet(HeaderBytes + bytes_.size());
    const auto head = EncodeHeader(header);
    std::copy(head.begin(), head.end(), packet.begin());
    std::copy(bytes_.begin(), bytes_.end(), packet.begin() + HeaderBytes);
    return packet;
}

// The gate for nearly every read. Once a check has failed ok_ stays false and all later reads fail
// as well, so callers may read a whole reply and ask Ok() once.
bool Reader::Tag(std::uint8_t tag) {
    if (!ok_ || at_ >= body_.size() || body_[at_] != tag) {
        ok_ = false;
        return false;
    }
    ++at_;
    return true;
}

std::optional<std::uint64_t> Reader::Big(std::size_t bytes) {
    // at_ never passes the body's end, so the subtraction cannot wrap, whereas adding `bytes` to
    // at_ could for a huge count.
    if (!ok_ || body_.size() - at_ < bytes) {
        ok_ = false;
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        // Builds the number from its most significant byte: 1 then 2 gives 0x0102. Beyond eight
        // bytes the early ones are shifted out, which does no harm where the skips only want at_
        // moved on.
        value = value << 8 | body_[at_ + i];
    }
    at_ += bytes;
    return value;
}

// A failed read gives 0, which is also a valid value; only Ok() tells the two apart. The same
// holds for the other number readers.
std::uint32_t Reader::U32() {
    if (!Tag(TagU32)) {
        return 0;
    }
    return static_cast<std::uint32_t>(Big(4).value_or(0));
}

std::uint64_t Reader::U64() {
    return Tag(TagU64) ? Big(8).value_or(0) : 0;
}

std::uint64_t Reader::Usec() {
    return Tag(TagUsec) ? Big(8).value_or(0) : 0;
}

std::int64_t Reader::S64() {
    // The eight bytes are taken as two's complement, so all ones reads as -1.
    return Tag(TagS64) ? static_cast<std::int64_t>(Big(8).value_or(0)) : 0;
}

void Reader::SkipTimeval() {
    if (Tag(TagTimeval)) {
        (void)Big(8);
    }
}

bool Reader::Bool() {
    // The tag is itself the value, so two tags are acceptable here and Tag(), which expects a
    // single one, cannot serve.
    if (ok_ && at_ < body_.size() && (body_[at_] == TagTrue || body_[at_] == TagFalse)) {
        return body_[at_++] == TagTrue;
    }
    ok_ = false;
    return false;
}

void Reader::SkipString() {
    if (ok_ && at_ < body_.size() && body_[at_] == TagNullString) {
        ++at_;
        return;
    }
    if (!Tag(TagString)) {
        return;
    }
    // The search stops at the body's end, so text without its closing zero fails instead of
    // running into memory beyond. For 't', 'a', 'b', 0 at the start of a body, the zero is at
    // index 3 and at_ moves to 4.
    const void* end = std::memchr(body_.data() + at_, 0, body_.size() - at_);
    if (end == nullptr) {
        ok_ = false;
        return;
    }
    at_ = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - body_.data()) + 1;
}

void Reader::SkipSampleSpec() {
    if (Tag(TagSampleSpec)) {
        (void)Big(6);
    }
}

void Reader::SkipChannelMap() {
    if (!Tag(TagChannelMap)) {
        return;
    }
    const auto count = Big(1);
    // Too high a count marks the reader as failed, and the Big call below then refuses to move. A
    // count within bounds but longer than the rest of the body fails in Big itself.
    if (count && *count > MostChannels) {
        ok_ = false;
    }
    if (count) {
        (void)Big(static_cast<std::size_t>(*count));
    }
}

} // namespace pulse
