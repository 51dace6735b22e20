// The PulseAudio native protocol's wire form: packet headers and the typed fields of a
// command, written by us and read with every length and type checked, since the peer
// on the socket is not to be trusted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pulse {

// Every packet opens with five big-endian 32-bit words.
inline constexpr std::size_t HeaderBytes = 20;
// Commands travel on this channel; audio on the stream's own.
inline constexpr std::uint32_t ControlChannel = 0xFFFFFFFF;
// Far beyond any reply we ask for; a peer announcing more is not a server we can talk to.
inline constexpr std::uint32_t LargestPacket = 64 * 1024;
inline constexpr std::uint32_t NoIndex = 0xFFFFFFFF;
// The most a stream may keep queued that we take: a few seconds of any format we play.
inline constexpr std::uint32_t LargestQueue = 4 * 1024 * 1024;

// Where samples go: after the last ones written, or from where the server reads now.
inline constexpr std::uint32_t SeekRelative = 0;
inline constexpr std::uint32_t SeekOnRead = 2;

// Command numbers of the native protocol, those we send or expect.
enum Command : std::uint32_t {
    Error = 0,
    Timeout = 1,
    Reply = 2,
    CreatePlaybackStream = 3,
    Auth = 8,
    SetClientName = 9,
    CorkPlaybackStream = 41,
    FlushPlaybackStream = 42,
    Request = 61,
    Overflow = 62,
    Underflow = 63,
    PlaybackStreamKilled = 64,
    GetPlaybackLatency = 14,
    PlaybackStreamSuspended = 76,
    PlaybackStreamMoved = 78,
    Started = 86,
};

struct Header {
    std::uint32_t length = 0;
    std::uint32_t channel = 0;
    std::uint64_t offset = 0;
    std::uint32_t flags = 0;
};

std::array<std::uint8_t, HeaderBytes> EncodeHeader(const Header& header);
Header DecodeHeader(std::span<const std::uint8_t, HeaderBytes> bytes);

// The fields of one command, as the protocol tags them.
class Writer {
public:
    Writer& U32(std::uint32_t value);
    Writer& U8(std::uint8_t value);
    Writer& Bool(bool value);
    Writer& String(std::string_view value);
    Writer& NullString();
    Writer& Arbitrary(std::span<const std::uint8_t> bytes);
    Writer& SampleSpec(std::uint8_t format, std::uint8_t channels, std::uint32_t rate);
    Writer& ChannelMap(std::span<const std::uint8_t> positions);
    Writer& Volume(std::uint8_t channels, std::uint32_t volume);
    Writer& Usec(std::uint64_t value);
    Writer& Timeval(std::uint32_t seconds, std::uint32_t microseconds);
    Writer& Properties(std::span<const std::pair<std::string_view, std::string_view>> items);

    // The whole packet: a header on the control channel, then the fields.
    std::vector<std::uint8_t> Packet() const;

private:
    void Raw32(std::uint32_t value);
    std::vector<std::uint8_t> bytes_;
};

// Reads fields in order; any field of the wrong type or running past the end makes it
// fail for good, so a caller checks `Ok()` once after taking what it needs.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> body) : body_(body) {}

    std::uint32_t U32();
    std::uint64_t U64();
    std::uint64_t Usec();
    std::int64_t S64();
    void SkipTimeval();
    bool Bool();
    // Without the text: only checked and stepped over.
    void SkipString();
    void SkipSampleSpec();
    void SkipChannelMap();
    bool Ok() const { return ok_; }
    bool AtEnd() const { return ok_ && at_ == body_.size(); }

private:
    bool Tag(std::uint8_t tag);
    std::optional<std::uint64_t> Big(std::size_t bytes);
    std::span<const std::uint8_t> body_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

} // namespace pulse
