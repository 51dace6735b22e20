// A client of our own for a local server of the PulseAudio native protocol (PulseAudio
// itself or PipeWire's front end): one playback stream of signed 16-bit samples over the
// unix socket, nothing else. POSIX sockets only; the peer is not trusted: every packet is
// bounded, every reply checked, every wait timed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pulse {

using Clock = std::chrono::steady_clock;

// Where a local server listens and the cookie to show it.
struct Place {
    std::string socket;
    std::vector<std::uint8_t> cookie; // empty: none found, zeros are sent
};

// As the server's own library finds it for the local case: PULSE_SERVER's first entry
// when it is a unix socket, else PULSE_RUNTIME_PATH or XDG_RUNTIME_DIR's pulse/native.
// Nothing when the server is elsewhere (tcp) or no runtime folder is known.
std::optional<Place> FindPlace();

struct StreamFormat {
    int rate = 0;
    int channels = 0;
    std::uint32_t targetBytes = 0;  // what the server keeps queued
    std::uint32_t requestBytes = 0; // the least it asks for at a time
};

enum class Opened {
    Ready,
    NoServer, // nothing listens there
    Failed,   // something listens but is no server we can play on
};

// What reading the socket brought.
struct Events {
    std::uint64_t requestedBytes = 0;
    int requests = 0;
    int underflows = 0; // the server ran out of what we had written
    // The stream's read and write indexes in bytes, when a query of them was answered.
    bool position = false;
    std::int64_t readIndex = 0;
    std::int64_t writeIndex = 0;
};

class Client {
public:
    Client() = default;
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Connects, introduces itself and creates the stream, corked, by `deadline`.
    Opened Open(const Place& place, const StreamFormat& format, Clock::time_point deadline);
    void Close();

    int Descriptor() const { return fd_; }
    bool Dead() const { return dead_; }
    // What the server settled on.
    std::uint32_t TargetBytes() const { return targetBytes_; }
    std::uint32_t RequestBytes() const { return requestBytes_; }
    std::uint32_t FirstRequest() const { return firstRequest_; }
    std::chrono::microseconds SinkLatency() const { return sinkLatency_; }

    // Queue samples, a cork or a flush; sent at once as far as the socket takes them.
    // False once the connection is dead. `replace` writes from where the server reads
    // now, over whatever it still held there.
    bool Write(std::span<const std::uint8_t> samples, bool replace = false);
    bool Cork(bool corked);
    bool Flush();
    // Asks where the server reads and writes in the stream, unless that is asked already.
    bool QueryPosition();
    // True while bytes wait for the socket to take them.
    bool Pending() const { return !out_.empty(); }
    bool SendPending();

    // Reads whatever the socket holds without waiting; false once the connection is
    // dead (closed, a packet out of bounds, an error for our stream, the stream killed).
    bool Read(Events& events);

private:
    bool Send(std::vector<std::uint8_t> packet);
    bool Handle(std::span<const std::uint8_t> body, Events& events);
    bool Die();
    // The handshake's wait for the reply to `tag`; its body, or nothing by the deadline.
    std::optional<std::vector<std::uint8_t>> Await(std::uint32_t tag, Clock::time_point deadline);
    std::optional<std::vector<std::uint8_t>> NextPacket();

    int fd_ = -1;
    bool dead_ = false;
    std::uint32_t tag_ = 0;
    std::uint32_t channel_ = 0;
    std::uint32_t targetBytes_ = 0;
    std::uint32_t requestBytes_ = 0;
    std::uint32_t firstRequest_ = 0;
    std::chrono::microseconds sinkLatency_{0};
    // Tags of our commands not yet answered; a reply to any other is a protocol fault.
    std::vector<std::uint32_t> awaited_;
    std::optional<std::uint32_t> positionTag_;
    std::vector<std::uint8_t> in_;
    std::vector<std::uint8_t> out_;
};

} // namespace pulse
