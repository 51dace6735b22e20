// Finding the local sound server, the handshake, one playback stream and what the server
// says about it, over a non-blocking unix socket.
#include "platform/sound/pulse_client.h"

#include "platform/sound/pulse_wire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>
#include <utility>

namespace pulse {
namespace {

// The oldest protocol version whose stream requests carry properties; every server of
// the last fifteen years speaks it.
constexpr std::uint32_t ProtocolVersion = 13;
// ReadCookie accepts nothing shorter than this, and Open pads or cuts whatever it is given to
// exactly this length before sending it.
constexpr std::size_t CookieBytes = 256;
// Signed 16-bit little-endian, and the stereo and mono channel positions.
constexpr std::uint8_t SampleS16Le = 3;
constexpr std::uint8_t PositionMono = 0;
constexpr std::uint8_t PositionFrontLeft = 1;
constexpr std::uint8_t PositionFrontRight = 2;
// Unity gain on the protocol's linear scale of 65536 steps: samples are played at the level they
// were written.
constexpr std::uint32_t FullVolume = 0x10000;
// Replies the server owes us at most; more means it has stopped answering.
constexpr std::size_t MostAwaited = 64;
// What may wait for the socket: a few buffers of a cue, never more.
constexpr std::size_t MostOutgoing = 1 << 20;
// Other packets the handshake steps over while it waits for its reply.
constexpr int MostStrayPackets = 32;
// Bytes read in one go before the caller gets its turn again.
constexpr std::size_t MostReadAtOnce = 256 * 1024;

// An unset variable and an empty one look the same to callers, so exporting a variable as empty
// makes the lookups below fall through to the next choice.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The cookie file's 256 bytes; nothing when it is missing, not a regular file or short.
std::vector<std::uint8_t> ReadCookie(const std::string& path) {
    if (path.empty()) {
        return {};
    }
    // O_NONBLOCK keeps a FIFO at this path from hanging the open until a writer turns up, and
    // O_NOCTTY keeps a terminal from becoming ours. Such files do open, and are then turned away
    // by the S_ISREG check.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return {};
    }
    std::vector<std::uint8_t> cookie(CookieBytes);
    struct stat seen {};
    std::size_t got = 0;
    if (fstat(fd, &seen) == 0 && S_ISREG(seen.st_mode)) {
        // A read may return fewer bytes than asked, so the loop gathers until the cookie is full.
        // Bytes past the 256th are never looked at.
        while (got < CookieBytes) {
            const ssize_t n = read(fd, cookie.data() + got, CookieBytes - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
    }
    close(fd);
    return got == CookieBytes ? cookie : std::vector<std::uint8_t>{};
}

// An explicit PULSE_COOKIE is final: if that file is unusable the result is empty and the usual
// places are not tried. Otherwise the first readable cookie wins, with the XDG folder before the
// two places under HOME.
std::vector<std::uint8_t> FindCookie() {
    if (!Env("PULSE_COOKIE").empty()) {
        return ReadCookie(Env("PULSE_COOKIE"));
    }
    std::vector<std::string> paths;
    if (!Env("XDG_CONFIG_HOME").empty()) {
        paths.push_back(Env("XDG_CONFIG_HOME") + "/pulse/cookie");
    }
    if (!Env("HOME").empty()) {
        paths.push_back(Env("HOME") + "/.config/pulse/cookie");
        paths.push_back(Env("HOME") + "/.pulse-cookie");
    }
    for (const std::string& path : paths) {
        if (auto cookie = ReadCookie(path); !cookie.empty()) {
            return cookie;
        }
    }
    return {};
}

// True means poll reported something, which includes an error or hang-up as well as the events
// asked for, so the caller must still check its own send or recv. False means the deadline passed
// or poll itself failed.
bool AwaitSocket(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Worked out afresh on each turn, so interrupted polls cannot stretch the wait. The cast
        // rounds down: with less than a millisecond left the deadline counts as passed.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, events, 0};
        // The cap keeps a distant deadline within poll's int. When a capped poll times out it
        // returns 0, and the loop simply goes round again.
        const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

} // namespace

std::optional<Place> FindPlace() {
    Place place;
    const std::string servers = Env("PULSE_SERVER");
    if (!servers.empty()) {
        std::istringstream list(servers);
        std::string first;
        // Entries are separated by spaces and only the first is considered. An entry such as
        // "{abc}unix:/run/pulse/native" loses its braced prefix, then "unix:", and leaves
        // "/run/pulse/native". An opening brace that is never closed empties the entry, which then
        // counts as no local server.
        list >> first;
        if (!first.empty() && first.front() == '{') {
            const auto close = first.find('}');
            first.erase(0, close == std::string::npos ? first.size() : close + 1);
        }
        if (first.rfind("unix:", 0) == 0) {
            first.erase(0, 5);
        }
        if (first.empty() || first.front() != '/') {
            return std::nullopt; // tcp, or a host name: not ours to reach
        }
        place.socket = first;
    } else if (!Env("PULSE_RUNTIME_PATH").empty()) {
        place.socket = Env("PULSE_RUNTIME_PATH") + "/native";
    } else if (!Env("XDG_RUNTIME_DIR").empty()) {
        place.socket = Env("XDG_RUNTIME_DIR") + "/pulse/native";
    } else {
        return std::nullopt;
    }
    place.cookie = FindCookie();
    return place;
}

Client::~Client() {
    Close();
}

// Also the reset that Open starts with, so one Client can be opened again and again. Unsent bytes
// and unanswered tags are dropped with the connection. tag_ is left to run on, so a new connection
// does not start again at the old tags.
void Client::Close() {
    if (fd_ >= 0) {
        close(fd_);
    }
    fd_ = -1;
    dead_ = false;
    positionTag_.reset();
    awaited_.clear();
    in_.clear();
    out_.clear();
}

// Only marks the connection: the descriptor stays open, and Descriptor() valid, until Close. It
// returns false so that a failing step can end with `return Die()`.
bool Client::Die() {
    dead_ = true;
    return false;
}

// The steps are connect, Auth, SetClientName, CreatePlaybackStream, each awaiting its reply before
// the next is sent. All waits share the one deadline, so it bounds the whole call and not each
// step.
Opened Client::Open(const Place& place, const StreamFormat& format, Clock::time_point deadline) {
    Close();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the closing zero, so a path as long as the array is already too
    // long. The copy below takes size() + 1 bytes to bring that zero along.
    if (place.socket.size() >= sizeof address.sun_path) {
        return Opened::NoServer;
    }
    std::memcpy(address.sun_path, place.socket.c_str(), place.socket.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        return Opened::Failed;
    }
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, because the close inside Close() may overwrite errno before it is sorted
        // into a result.
        const int error = errno;
        if (error != EAGAIN && error != EINPROGRESS) {
            Close();
            // No such path, or a socket file with nobody behind it, means there is no server.
            // Anything else, such as a refused permission, means something is there that we cannot
            // use.
            return error == ENOENT || error == ECONNREFUSED || error == ENOTDIR ? Opened::NoServer
                                                                                : Opened::Failed;
        }
        // A full backlog: the server is there but slow to take us.
        int result = 0;
        socklen_t size = sizeof result;
        if (!AwaitSocket(fd_, POLLOUT, deadline) ||
            getsockopt(fd_, SOL_SOCKET, SO_ERROR, &result, &size) != 0 || result != 0) {
            Close();
            return Opened::Failed;
        }
    }

    // Every later failure goes through here, so a failed Open leaves no descriptor, no half-sent
    // bytes and no tags behind.
    const auto fail = [&] {
        Close();
        return Opened::Failed;
    };
    std::vector<std::uint8_t> cookie = place.cookie;
    cookie.resize(CookieBytes, 0);
    std::uint32_t tag = tag_++;
    if (!Send(Writer().U32(Auth).U32(tag).U32(ProtocolVersion).Arbitrary(cookie).Packet())) {
        return fail();
    }
    auto reply = Await(tag, deadline);
    if (!reply) {
        return fail();
    }
    {
        Reader r(*reply);
        // The low 16 bits are the version and the upper ones are flags: 0x80000023 is version 35.
        // Without the mask a flag would make an old server pass for a new one.
        const std::uint32_t version = r.U32() & 0xFFFF;
        if (!r.Ok() || version < ProtocolVersion) {
            return fail();
        }
    }

    const std::pair<std::string_view, std::string_view> client[] = {
        {"application.name", "Coilrun"}, {"application.icon_name", "coilrun"}};
    tag = tag_++;
    if (!Send(Writer().U32(SetClientName).U32(tag).Properties(client).Packet())) {
        return fail();
    }
    reply = Await(tag, deadline);
    if (!reply) {
        return fail();
    }

    // Two bytes a sample, so 2 for mono and 4 for stereo. Queue sizes are checked and rounded
    // against this further down.
    const std::uint32_t frameBytes = 2 * static_cast<std::uint32_t>(format.channels);
    const std::uint8_t stereo[] = {PositionFrontLeft, PositionFrontRight};
    const std::uint8_t mono[] = {PositionMono};
    // Must come before the channel count is narrowed to a byte and used to pick the map. The
    // sample spec, the map and the volume have to agree on the number of channels.
    if (format.channels != 1 && format.channels != 2) {
        return fail();
    }
    const std::span<const std::uint8_t> positions =
        format.channels == 2 ? std::span<const std::uint8_t>(stereo) : std::span(mono);
    const std::pair<std::string_view, std::string_view> stream[] = {{"media.name", "Coilrun cues"},
                                                                    {"media.role", "game"}};
    tag = tag_++;
    // The fields carry no names, only their order and type tags, so this chain has to follow the
    // protocol's order exactly. Adding, dropping or swapping one makes the server misread or
    // refuse the rest.
    Writer create;
    create.U32(CreatePlaybackStream)
        .U32(tag)
        .SampleSpec(SampleS16Le, static_cast<std::uint8_t>(format.channels),
                    static_cast<std::uint32_t>(format.rate))
        .ChannelMap(positions)
        .U32(NoIndex)    // the default sink
        .NullString()    // by no name
        .U32(0xFFFFFFFF) // the server's own most to keep
        .Bool(true)      // corked until a cue sounds
        .U32(format.targetBytes)
        .U32(frameBytes) // plays from the first frame, and stops when it runs dry
        .U32(format.requestBytes)
        .U32(0) // in no sync group
        .Volume(static_cast<std::uint8_t>(format.channels), FullVolume);
    // No remapping, mixing or format pinning asked for; then not muted, and the latency
    // as asked rather than adjusted.
    for (int i = 0; i < 7; ++i) {
        create.Bool(false);
    }
    create.Bool(false).Bool(false).Properties(stream);
    if (!Send(create.Packet())) {
        return fail();
    }
    reply = Await(tag, deadline);
    if (!reply) {
        return fail();
    }
    Reader r(*reply);
    // The reply is read by position too, so fields of no interest must still be consumed. A failed
    // read yields 0 and makes all later ones fail, which is why one r.Ok() after the last field
    // covers them all.
    channel_ = r.U32();
    (void)r.U32(); // the stream's index
    firstRequest_ = r.U32();
    (void)r.U32(); // the most it keeps
    targetBytes_ = r.U32();
    (void)r.U32(); // prebuffering
    requestBytes_ = r.U32();
    r.SkipSampleSpec();
    r.SkipChannelMap();
    (void)r.U32(); // the sink's index
    r.SkipString();
    (void)r.Bool(); // suspended
    // Bounded to ten seconds, so an absurd figure from the server cannot throw off timing built on
    // it, nor overflow the signed microsecond count.
    sinkLatency_ = std::chrono::microseconds(std::min<std::uint64_t>(r.Usec(), 10'000'000));
    // A target below one frame would be rounded down to nothing, and one above LargestQueue would
    // have us supply too much. A stream on the control channel would make our samples
    // indistinguishable from commands.
    if (!r.Ok() || targetBytes_ < frameBytes || targetBytes_ > LargestQueue ||
        requestBytes_ > targetBytes_ || channel_ == ControlChannel) {
        return fail();
    }
    // Whole frames only: for stereo, 17642 becomes 17640. The check above leaves at least one
    // frame. The first request is capped after this, so that it is held to the rounded target.
    targetBytes_ -= targetBytes_ % frameBytes;
    requestBytes_ = std::max(requestBytes_, frameBytes);
    firstRequest_ = std::min(firstRequest_, targetBytes_);
    return Opened::Ready;
}

// Packets go to the end of out_ and leave from its front, so commands and samples reach the server
// in the order they were queued, even when the socket takes only part of one.
bool Client::Send(std::vector<std::uint8_t> packet) {
    if (fd_ < 0 || dead_) {
        return false;
    }
    // Tested before appending, so the backlog never passes the bound. Dropping just this packet
    // instead would leave a gap in the stream that the caller knows nothing of.
    if (out_.size() + packet.size() > MostOutgoing) {
        return Die(); // the server has stopped taking what we send
    }
    out_.insert(out_.end(), packet.begin(), packet.end());
    return SendPending();
}

// True means the connection still stands, not that all has gone: with a full socket the rest stays
// in out_. The caller looks at Pending() and calls again once the descriptor is writable.
bool Client::SendPending() {
    std::size_t sent = 0;
    while (sent < out_.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error. Without it SIGPIPE
        // would by default end the whole process.
        const ssize_t n =
            send(fd_, out_.data() + sent, out_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        if (n <= 0) {
            out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(sent));
            return Die();
        }
        sent += static_cast<std::size_t>(n);
    }
    // Erased once after the loop rather than after every send, since each erase shifts all that
    // remains. What is left may begin in the middle of a packet, so nothing may ever be put in
    // front of it.
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(sent));
    return true;
}

bool Client::Write(std::span<const std::uint8_t> samples, bool replace) {
    bool first = true;
    while (!samples.empty()) {
        const std::size_t piece = std::min<std::size_t>(samples.size(), LargestPacket);
        Header header;
        header.length = static_cast<std::uint32_t>(piece);
        header.channel = channel_;
        // Only the first piece may seek to the read position. If later ones did too, each would
        // land on top of the piece before it instead of following on.
        header.flags = first && replace ? SeekOnRead : SeekRelative;
        first = false;
        std::vector<std::uint8_t> packet(HeaderBytes + piece);
        const auto head = EncodeHeader(header);
        std::copy(head.begin(), head.end(), packet.begin());
        std::copy(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(piece),
                  packet.begin() + HeaderBytes);
        if (!Send(std::move(packet))) {
            return false;
        }
        samples = samples.subspan(piece);
    }
    return true;
}

bool Client::Cork(bool corked) {
    // Handle takes a tag off the list with each reply, so 64 outstanding means that many commands
    // went unanswered. The 65th kills the connection instead of letting the list grow.
    if (awaited_.size() >= MostAwaited) {
        return Die();
    }
    const std::uint32_t tag = tag_++;
    // Noted before sending: Handle treats a reply to a tag it does not find as fatal.
    awaited_.push_back(tag);
    return Send(Writer().U32(CorkPlaybackStream).U32(tag).U32(channel_).Bool(corked).Packet());
}

// Keeps the same account of tags as Cork and shares its limit, so corks and flushes count together
// towards the 64.
bool Client::Flush() {
    if (awaited_.size() >= MostAwaited) {
        return Die();
    }
    const std::uint32_t tag = tag_++;
    awaited_.push_back(tag);
    return Send(Writer().U32(FlushPlaybackStream).U32(tag).U32(channel_).Packet());
}

bool Client::QueryPosition() {
    // One query at a time. Its tag is kept apart from awaited_ because its reply has fields to
    // read, where the others only need ticking off; it does not count towards MostAwaited.
    if (positionTag_) {
        return !dead_;
    }
    const std::uint32_t tag = tag_++;
    positionTag_ = tag;
    // The wall clock, not the steady one, as a timeval is seconds since the epoch:
    // 1700000000250000 microseconds go out as 1700000000 and 250000. Handle skips both times in
    // the reply, so nothing here depends on this clock being right.
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    return Send(Writer()
                    .U32(GetPlaybackLatency)
                    .U32(tag)
                    .U32(channel_)
                    .Timeval(static_cast<std::uint32_t>(since / 1'000'000),
                             static_cast<std::uint32_t>(since % 1'000'000))
                    .Packet());
}

// The next whole packet in what has been read, checked: a command on the control channel
// within the size bound. Empty when none is complete yet; the connection dies on a
// packet we could never take.
std::optional<std::vector<std::uint8_t>> Client::NextPacket() {
    if (in_.size() < HeaderBytes) {
        return std::nullopt;
    }
    const Header header =
        DecodeHeader(std::span<const std::uint8_t, HeaderBytes>(in_.data(), HeaderBytes));
    // Judged from the header alone, before the body has come. Otherwise a huge length would have
    // us buffer without end while waiting for a packet that could never be accepted.
    if (header.length > LargestPacket || header.channel != ControlChannel) {
        Die();
        return std::nullopt;
    }
    // The header stays in in_ and is decoded again on the next call, so a packet may arrive in any
    // number of pieces.
    if (in_.size() < HeaderBytes + header.length) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> body(in_.begin() + HeaderBytes,
                                   in_.begin() +
                                       static_cast<std::ptrdiff_t>(HeaderBytes + header.length));
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(HeaderBytes + header.length));
    return body;
}

std::optional<std::vector<std::uint8_t>> Client::Await(std::uint32_t tag,
                                                       Clock::time_point deadline) {
    int strays = 0;
    for (;;) {
        // Packets already buffered are gone through before the socket is waited on, since the
        // reply may have come with an earlier read. Whatever follows the reply stays in in_ for
        // the next Await or for Read.
        while (auto body = NextPacket()) {
            Reader r(*body);
            const std::uint32_t command = r.U32();
            const std::uint32_t replyTo = r.U32();
            if (!r.Ok()) {
                return std::nullopt;
            }
            if (replyTo == tag && command == Reply) {
                // Skips the command and the tag, each a type byte and four value bytes, so the
                // caller's Reader starts at the reply's own fields.
                return std::vector<std::uint8_t>(body->begin() + 10, body->end());
            }
            // An error for our tag, or an answer to some other tag, ends the handshake at once, as
            // only one command is outstanding. Other packets are dropped unread, up to 32 of them;
            // the next one fails.
            if (replyTo == tag || command == Reply || command == Error ||
                ++strays > MostStrayPackets) {
                return std::nullopt;
            }
        }
        // NextPacket returns nothing both for an incomplete packet and for a bad one; only dead_
        // tells them apart.
        if (dead_) {
            return std::nullopt;
        }
        // POLLOUT is asked for only while bytes are waiting. A socket is nearly always writable,
        // so asking every time would turn this wait into a busy loop.
        if (!AwaitSocket(fd_, static_cast<short>(POLLIN | (Pending() ? POLLOUT : 0)), deadline)) {
            return std::nullopt;
        }
        if (Pending() && !SendPending()) {
            return std::nullopt;
        }
        std::array<std::uint8_t, 4096> chunk;
        const ssize_t n = recv(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return std::nullopt;
        }
        if (n > 0) {
            in_.insert(in_.end(), chunk.begin(), chunk.begin() + n);
        }
    }
}

bool Client::Handle(std::span<const std::uint8_t> body, Events& events) {
    Reader r(body);
    const std::uint32_t command = r.U32();
    const std::uint32_t tag = r.U32();
    if (!r.Ok()) {
        return Die();
    }
    switch (command) {
    case Reply:
    case Error: {
        // Looked at before awaited_, which does not hold this tag and would make the answer look
        // unasked for.
        if (positionTag_ && tag == *positionTag_) {
            positionTag_.reset();
            (void)r.Usec(); // the sink's latency
            (void)r.Usec(); // a source's
            (void)r.Bool(); // playing
            r.SkipTimeval();
            r.SkipTimeval();
            // The write index comes before the read index on the wire. Both are stored before the
            // check, so a caller may use them only when events.position is set.
            events.writeIndex = r.S64();
            events.readIndex = r.S64();
            if (command == Error || !r.Ok()) {
                return Die();
            }
            events.position = true;
            return true;
        }
        // Searched for rather than taken from the front, so replies are accepted in whatever order
        // they come.
        const auto found = std::find(awaited_.begin(), awaited_.end(), tag);
        if (found == awaited_.end() || command == Error) {
            return Die(); // an answer to nothing we asked, or our stream refused
        }
        awaited_.erase(found);
        return true;
    }
    case Request: {
        const std::uint32_t channel = r.U32();
        const std::uint32_t bytes = r.U32();
        if (!r.Ok() || channel != channel_) {
            return Die();
        }
        // One request can never ask for more than the whole queue, so a wild number does not
        // become a wild amount of samples. Several requests in one Read add up.
        events.requestedBytes += std::min(bytes, targetBytes_);
        ++events.requests;
        return true;
    }
    case Underflow:
        ++events.underflows;
        return true;
    case PlaybackStreamKilled:
        return Die();
    default:
        // Underruns, starts, moves, suspends and the rest: nothing we act on.
        return true;
    }
}

// Adds to `events` and never clears it, so the caller decides whether counts start afresh. Packets
// handled before a failure stay counted even when this returns false.
bool Client::Read(Events& events) {
    if (fd_ < 0 || dead_) {
        return false;
    }
    std::size_t taken = 0;
    std::array<std::uint8_t, 8192> chunk;
    for (;;) {
        // What the handshake read past its reply comes first.
        while (auto body = NextPacket()) {
            if (!Handle(*body, events)) {
                return false;
            }
        }
        // Reached with no whole packet left in in_. Stopping after 256 KiB, or 32 full chunks,
        // keeps a server that never pauses from holding the caller here; the rest waits in the
        // socket for the next call.
        if (dead_ || taken >= MostReadAtOnce) {
            return !dead_;
        }
        const ssize_t n = recv(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        // Zero is the server closing its end; the other errors are as final.
        if (n <= 0) {
            return Die();
        }
        taken += static_cast<std::size_t>(n);
        in_.insert(in_.end(), chunk.begin(), chunk.begin() + n);
    }
}

} // namespace pulse
