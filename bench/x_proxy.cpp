// The counting X proxy: one thread forwards both ways, descriptors included, and
// splits what clients send into requests.
#include "bench/x_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace xproxy {

namespace {

// Stands between X clients and a real server, relaying each connection through a socket pair and
// recording the requests on the way. The constructor claims a display number and starts one
// thread, whose loop accepts clients, connects each to the server through this function, and moves
// bytes with Pump. Client bytes then pass through that link's RequestReader, which keeps its place
// between reads. The links belong to the thread until the destructor has joined it; the recorded
// list is shared with Take under the mutex.
int ConnectTo(int server) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%d", server);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads what is there with any descriptors passed along, and sends it all on.
// False when either side has closed.
bool Pump(int from, int to, std::vector<char>& data) {
    std::array<char, 65536> buffer{};
    // Room for 16 descriptors in one read, aligned because the control headers are read in place.
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 16)> control{};
    iovec io{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t n = recvmsg(from, &message, MSG_CMSG_CLOEXEC);
    if (n <= 0) {
        return n < 0 && (errno == EINTR || errno == EAGAIN);
    }
    std::vector<int> passed;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            // The control length includes its header, so that is taken off first: with a 16-byte
            // header, a length of 24 means two 4-byte descriptors.
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                passed.push_back(fd);
            }
        }
    }
    std::size_t sent = 0;
    while (sent < static_cast<std::size_t>(n)) {
        iovec out{buffer.data() + sent, static_cast<std::size_t>(n) - sent};
        msghdr reply{};
        reply.msg_iov = &out;
        reply.msg_iovlen = 1;
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 16)> fds{};
        // Descriptors go with the first bytes only. If the send is partial, the later rounds carry
        // plain data, or the receiver would get them twice.
        if (!passed.empty() && sent == 0) {
            reply.msg_control = fds.data();
            reply.msg_controllen = CMSG_SPACE(sizeof(int) * passed.size());
            cmsghdr* c = CMSG_FIRSTHDR(&reply);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * passed.size());
            std::memcpy(CMSG_DATA(c), passed.data(), sizeof(int) * passed.size());
        }
        // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE and end the
        // whole benchmark.
        const ssize_t m = sendmsg(to, &reply, MSG_NOSIGNAL);
        if (m < 0 && errno == EINTR) {
            continue;
        }
        if (m <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(m);
    }
    // The received descriptors are this process's own copies and sending duplicates them again, so
    // they are closed whether or not the send worked.
    for (int fd : passed) {
        close(fd);
    }
    data.assign(buffer.data(), buffer.data() + n);
    return sent == static_cast<std::size_t>(n);
}

// Splits one client's byte stream into requests (little-endian clients only, as
// every client on this machine is).
class RequestReader {
public:
    explicit RequestReader(int connection) : connection_(connection) {}

    // A read can end anywhere, so head_ and skip_ carry a half-seen request into the next call.
    // Only the header bytes are collected; the body is skipped by count. A request is noted once
    // its header is complete, with the time of the read that completed it, even if its body is
    // still to come.
    void Feed(const char* data, std::size_t size, Clock::time_point at, std::vector<Request>& out) {
        for (std::size_t i = 0; i < size;) {
            if (skip_ > 0) {
                const std::size_t n = std::min<std::size_t>(skip_, size - i);
                skip_ -= n;
                i += n;
                continue;
            }
            head_.push_back(static_cast<std::uint8_t>(data[i++]));
            if (!setupDone_) {
                // The connection set-up comes once, before any request: 12 fixed bytes, then the
                // authorization name and data, each padded to 4 bytes. It is noted as opcode 0;
                // lengths 18 and 16 give 12 + 20 + 16 = 48 bytes.
                if (head_.size() == 12) {
                    const auto name = Pad(Word16(6));
                    const auto auth = Pad(Word16(8));
                    out.push_back({at, connection_, 0, 12 + name + auth, 0});
                    skip_ = name + auth;
                    setupDone_ = true;
                    head_.clear();
                }
                continue;
            }
            if (head_.size() < 4) {
                continue;
            }
            // Length is in units of 4 bytes. Zero marks the BIG-REQUESTS form, where a 32-bit
            // length follows and moves the later fields 4 bytes on.
            const std::uint32_t units = Word16(2);
            const bool big = units == 0;
            // PutImage needs a longer header, up to its width and height; for the others the
            // length is enough.
            const std::size_t need = head_[0] == PutImage ? (big ? 20u : 16u) : (big ? 8u : 4u);
            if (head_.size() < need) {
                continue;
            }
            const std::uint32_t bytes = 4 * (big ? Word32(4) : units);
            std::uint32_t pixels = 0;
            if (head_[0] == PutImage) {
                const std::size_t at16 = big ? 16 : 12;
                pixels = Word16(at16) * Word16(at16 + 2);
            }
            out.push_back({at, connection_, head_[0], bytes, pixels});
            // The length counts the header already collected. A 10 x 10 PutImage of 424 bytes has
            // 106 units; 16 bytes are in head_, so 408 are skipped and 100 pixels noted.
            skip_ = bytes > head_.size() ? bytes - head_.size() : 0;
            head_.clear();
        }
    }

private:
    static std::uint32_t Pad(std::uint32_t n) { return (n + 3) & ~3u; }
    std::uint32_t Word16(std::size_t at) const {
        return static_cast<std::uint32_t>(head_[at] | (head_[at + 1] << 8));
    }
    std::uint32_t Word32(std::size_t at) const { return Word16(at) | (Word16(at + 2) << 16); }

    int connection_;
    bool setupDone_ = false;
    std::vector<std::uint8_t> head_;
    std::size_t skip_ = 0;
};

} // namespace

struct Proxy::Impl {
    struct Link {
        int client;
        int server;
        RequestReader reader;
    };

    int listener = -1;
    int wake[2] = {-1, -1};
    std::string lock;
    int server = 0;
    std::vector<Link> links;
    std::mutex mutex;
    std::vector<Request> noted;
    std::thread thread;

    void Run() {
        int connections = 0;
        std::vector<char> data;
        std::vector<Request> fresh;
        for (;;) {
            // Slot 0 is the wake pipe, slot 1 the listener; link k has its client at 2 + 2k and
            // its server at 3 + 2k. The loops below rely on this layout.
            std::vector<pollfd> fds{{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
            for (const Link& link : links) {
                fds.push_back({link.client, POLLIN, 0});
                fds.push_back({link.server, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[0].revents != 0) {
                return;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                const int upstream = client >= 0 ? ConnectTo(server) : -1;
                if (upstream >= 0) {
                    // A number is used up only when the server connection succeeds, so noted
                    // connections count without gaps.
                    links.push_back({client, upstream, RequestReader(++connections)});
                } else if (client >= 0) {
                    close(client);
                }
                // The new link has no slot in fds, so going on would index past its end. Data
                // waiting on other links is reported again by the next poll.
                continue; // the list of descriptors changed
            }
            for (std::size_t k = 0; k < links.size(); ++k) {
                Link& link = links[k];
                bool open = true;
                // Any event counts, not just POLLIN, so that a hang-up also reaches Pump and
                // closes the link.
                if (fds[2 + 2 * k].revents != 0) {
                    open = Pump(link.client, link.server, data);
                    fresh.clear();
                    link.reader.Feed(data.data(), data.size(), Clock::now(), fresh);
                    std::lock_guard hold(mutex);
                    noted.insert(noted.end(), fresh.begin(), fresh.end());
                }
                if (open && fds[3 + 2 * k].revents != 0) {
                    open = Pump(link.server, link.client, data);
                }
                if (!open) {
                    close(link.client);
                    close(link.server);
                    // Only marked here: erasing inside the loop would shift later links away from
                    // their poll slots.
                    link.client = link.server = -1;
                }
            }
            std::erase_if(links, [](const Link& link) { return link.client < 0; });
        }
    }
};

Proxy::Proxy(int server) : impl_(std::make_unique<Impl>()) {
    impl_->server = server;
    for (int number = 200; number < 400 && impl_->listener < 0; ++number) {
        const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        // O_EXCL makes the claim atomic: if the lock file exists, the open fails and the next
        // number is tried.
        const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (fd < 0) {
            continue;
        }
        char pid[16];
        // The X lock file format: the pid right-aligned in ten columns and a newline, 11 bytes.
        std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
        (void)!write(fd, pid, 11);
        close(fd);
        const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The abstract name xcb tries first: nothing is left in /tmp/.X11-unix.
        const int length = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1,
                                         "/tmp/.X11-unix/X%d", number);
        // An abstract name is compared over its full length, so the size covers the leading zero
        // byte and the text, no trailing zeros. For display 200 the text is 19 characters, so 2 +
        // 1 + 19 = 22.
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
        // The name can be taken even though the lock file was free; the lock is then given back
        // before moving on.
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(listener, 16) != 0) {
            close(listener);
            unlink(lock.c_str());
            continue;
        }
        impl_->listener = listener;
        impl_->lock = lock;
        display_ = ":" + std::to_string(number);
    }
    if (impl_->listener < 0 || pipe2(impl_->wake, O_CLOEXEC) != 0) {
        throw std::runtime_error("the X proxy found no free display number");
    }
    // Started last, because Run reads the listener, pipe and server number without a lock.
    impl_->thread = std::thread([this] { impl_->Run(); });
}

// The byte wakes the endless poll and makes Run return. Joining comes before any close, so the
// thread never polls a closed or reused descriptor.
Proxy::~Proxy() {
    (void)!write(impl_->wake[1], "x", 1);
    impl_->thread.join();
    for (const Impl::Link& link : impl_->links) {
        close(link.client);
        close(link.server);
    }
    close(impl_->listener);
    close(impl_->wake[0]);
    close(impl_->wake[1]);
    unlink(impl_->lock.c_str());
}

std::vector<Request> Proxy::Take() {
    std::lock_guard hold(impl_->mutex);
    std::vector<Request> taken;
    // Swapping keeps the lock short, so the forwarding thread hardly waits, and leaves the list
    // empty for the next call.
    taken.swap(impl_->noted);
    return taken;
}

} // namespace xproxy
