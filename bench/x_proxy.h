// A counting X proxy: a display of its own that forwards every connection to a real
// X server and notes, with the time it arrived, each request a client sends, so a
// benchmark can tell how many bytes a tick or a start-up cost and when they came.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace xproxy {

using Clock = std::chrono::steady_clock;

// One request as the server will get it.
struct Request {
    Clock::time_point at;
    int connection = 0; // counts from 1 in the order clients connected
    std::uint8_t opcode = 0;
    std::uint32_t bytes = 0;  // the whole request, header and data
    std::uint32_t pixels = 0; // width x height of a PutImage, 0 for any other
};

class Proxy {
public:
    // Forwards to the server's socket `/tmp/.X11-unix/X<server>`; takes the first
    // free display number from 200 on, with its lock file, so no other server picks it.
    explicit Proxy(int server);
    ~Proxy();
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    const std::string& Display() const { return display_; }
    // The requests noted since the last call, oldest first.
    std::vector<Request> Take();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string display_;
};

inline constexpr std::uint8_t PutImage = 72;

} // namespace xproxy
