// Our own sound server client against peers the test makes on a unix socket: where it
// looks for the server, a well-behaved peer it plays on, and hostile ones (silent, flooding,
// lying about sizes, tags and types, hanging up) that it leaves within its deadline with
// the connection given up, never a crash or a hang. The game's cue path on such a socket
// returns too.
#include "platform/sound/pulse_client.h"
#include "platform/sound/pulse_wire.h"

#include "scratch_folder.h"
#include "wav_file.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using pulse::Clock;

// The announced length and the bytes that follow are set apart, so a test can make a header that
// lies: a length of 1u << 30 with bodyBytes 64 promises a gigabyte and carries 64 bytes. The body
// is filler, 0x55 throughout.
std::vector<std::uint8_t> RawPacket(std::uint32_t length, std::uint32_t channel,
                                    std::size_t bodyBytes) {
    pulse::Header header;
    header.length = length;
    header.channel = channel;
    std::vector<std::uint8_t> packet(pulse::HeaderBytes + bodyBytes, 0x55);
    const auto head = pulse::EncodeHeader(header);
    std::copy(head.begin(), head.end(), packet.begin());
    return packet;
}

// The peer's side of one connection, blocking with a timeout so that no script hangs.
struct Peer {
    int fd = -1;

    // Gives the body alone. The channel in the header is dropped, so a script has to tell commands
    // from audio by how the body parses. Nothing comes back when the client hangs up, the timeout
    // passes or the length is over the limit.
    std::optional<std::vector<std::uint8_t>> Receive() const {
        std::uint8_t head[pulse::HeaderBytes];
        if (!Exactly(head, sizeof head)) {
            return std::nullopt;
        }
        const pulse::Header header =
            pulse::DecodeHeader(std::span<const std::uint8_t, pulse::HeaderBytes>(head));
        // Checked before the body is allocated, so a misread header cannot ask for gigabytes. The
        // limit is 1048576 bytes, and a body of exactly that size still passes.
        if (header.length > (1u << 20)) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> body(header.length);
        if (!Exactly(body.data(), body.size())) {
            return std::nullopt;
        }
        return body;
    }
    // The tag of the next command the client sends.
    std::uint32_t NextTag() const {
        // Blocks until the client has sent a whole packet. On failure a made-up tag comes back
        // instead of an error, so a script runs on to its end without checks, and what it then
        // sends goes to a client that has most likely left.
        const auto body = Receive();
        if (!body) {
            return 0xDEAD;
        }
        // A command's body starts with the command and then its tag, so the first value has to be
        // read and thrown away to reach the second.
        pulse::Reader r(*body);
        (void)r.U32();
        return r.U32();
    }
    // A failed send is ignored because a client giving up early is what many scripts provoke.
    // MSG_NOSIGNAL turns the broken pipe into an error, where SIGPIPE would end the whole test
    // program.
    void Send(const std::vector<std::uint8_t>& bytes) const {
        (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // Takes an lvalue, so a script names its writer first and then passes the reference that the
    // chained calls return.
    void Answer(pulse::Writer& reply) const { Send(reply.Packet()); }

    // A stream socket may hand over a packet in pieces, hence the loop. End of stream (0) and an
    // error or timeout (-1) both count as failure, and a size of 0 succeeds without touching the
    // socket.
    bool Exactly(std::uint8_t* to, std::size_t size) const {
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = recv(fd, to + got, size - got, 0);
            if (n <= 0) {
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        return true;
    }
};

// Every reply starts with these two values. The writer is returned open, so callers append the
// fields of the particular reply, or none for a bare acknowledgement.
pulse::Writer ReplyTo(std::uint32_t tag) {
    pulse::Writer w;
    w.U32(pulse::Reply).U32(tag);
    return w;
}

pulse::Writer StreamReply(std::uint32_t tag, std::uint32_t target) {
    const std::uint8_t stereo[] = {1, 2};
    pulse::Writer w = ReplyTo(tag);
    // The order and types of the fields are the protocol's, so moving one breaks every handshake
    // here. With target 16384 the client must report TargetBytes 16384, RequestBytes 16384 / 2 =
    // 8192 and, from the last field, a latency of 20000 microseconds.
    w.U32(0).U32(7).U32(target).U32(0x400000).U32(target).U32(4).U32(target / 2);
    w.SampleSpec(3, 2, 44100).ChannelMap(stereo).U32(0).String("coilrun").Bool(false).Usec(20000);
    return w;
}

// Answers the authentication and the client's name as a server would.
void Greet(const Peer& peer) {
    // The peer waits for each command before answering, because the reply must carry the tag that
    // command came with.
    auto auth = ReplyTo(peer.NextTag());
    // 35 is a protocol version the client accepts; the case with 8 in the same place is turned
    // down as too old.
    peer.Answer(auth.U32(35));
    auto name = ReplyTo(peer.NextTag());
    peer.Answer(name.U32(1));
}

// ... and then the stream's creation.
void Handshake(const Peer& peer) {
    Greet(peer);
    // The stream's creation is the third command and is answered last. After this Open can return
    // Ready, and a script may send its fault or its requests.
    auto stream = StreamReply(peer.NextTag(), 16384);
    peer.Answer(stream);
}

// A listening socket in a scratch folder and one connection served by `script` on a
// thread; the connection stays open until the peer is destroyed.
class FakeServer {
public:
    explicit FakeServer(std::function<void(const Peer&)> script) : script_(std::move(script)) {
        path_ = folder_ / "native";
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and one byte is held back, so the path always ends in a null.
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
        // The socket is already listening here, so a client may connect as soon as the constructor
        // returns, even before the thread runs. Starting the thread in the body also means that
        // done_, declared after thread_, is initialized by then.
        thread_ = std::thread([this] { Run(); });
    }
    ~FakeServer() {
        // The flag goes up before the join, or Run would wait forever. The listener is closed
        // after the join because the thread still polls it.
        done_ = true;
        thread_.join();
        close(listener_);
    }
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    const std::string& Path() const { return path_; }
    pulse::Place Place() const { return {path_, {}}; }

private:
    void Run() {
        pollfd p{listener_, POLLIN, 0};
        // Waits in slices of 50 ms to notice done_. A plain accept would block for good in a test
        // whose client never connects, and the destructor with it.
        while (!done_ && poll(&p, 1, 50) == 0) {
        }
        if (done_) {
            return;
        }
        // One connection is served. A later one waits in the listen queue, connected but never
        // answered.
        Peer peer{accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)};
        // Five seconds for each blocking call, so a script stuck on a quiet client ends and the
        // destructor's join returns.
        const timeval limit{5, 0};
        setsockopt(peer.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(peer.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        script_(peer);
        if (peer.fd >= 0) {
            // A script that has finished leaves its connection open and silent. Closing it here at
            // once would turn cases such as never_answers into hang-ups.
            while (!done_) {
                std::this_thread::sleep_for(10ms);
            }
            close(peer.fd);
        }
    }

    ScratchFolder folder_;
    std::string path_;
    int listener_ = -1;
    std::function<void(const Peer&)> script_;
    std::thread thread_;
    // Set by the test's thread and read by the server's, hence atomic.
    std::atomic<bool> done_{false};
};

pulse::StreamFormat Stereo() {
    // The last two numbers are the ones Handshake settles on, 16384 and 8192, so a well-behaved
    // peer grants just what was asked.
    return {44100, 2, 16384, 8192};
}

// The name becomes part of the test's name, so it must be unique in its table and made of letters,
// digits and underscores.
struct Hostile {
    const char* name;
    std::function<void(const Peer&)> script;
};

// GoogleTest finds this by argument lookup and prints the name in failures; otherwise it would
// dump the struct's bytes.
void PrintTo(const Hostile& c, std::ostream* os) {
    *os << c.name;
}

// Each script breaks the handshake at one step, and Open must answer Failed to all of them. The
// cue path test picks entries 0, 1 and 9 by position, so add new cases at the end.
const Hostile kHandshakeFaults[] = {
    {"hangs_up_at_once", [](const Peer& p) { close(p.fd); }},
    {"never_answers", [](const Peer& p) { (void)p.Receive(); }},
    {"announces_a_packet_past_the_bound",
     [](const Peer& p) {
         (void)p.Receive();
         p.Send(RawPacket(1u << 30, pulse::ControlChannel, 64));
     }},
    {"sends_audio_instead_of_a_reply",
     [](const Peer& p) {
         (void)p.Receive();
         // Length and body agree here; the channel alone is wrong for a reply.
         p.Send(RawPacket(16, 3, 16));
     }},
    {"answers_another_tag",
     [](const Peer& p) {
         auto w = ReplyTo(p.NextTag() + 1);
         p.Answer(w.U32(35));
     }},
    {"answers_with_the_wrong_types",
     [](const Peer& p) {
         auto w = ReplyTo(p.NextTag());
         p.Answer(w.String("35"));
     }},
    {"answers_an_empty_reply",
     [](const Peer& p) {
         auto w = ReplyTo(p.NextTag());
         p.Answer(w);
     }},
    {"speaks_too_old_a_protocol",
     [](const Peer& p) {
         auto w = ReplyTo(p.NextTag());
         p.Answer(w.U32(8));
     }},
    {"refuses",
     [](const Peer& p) {
         pulse::Writer w;
         p.Answer(w.U32(pulse::Error).U32(p.NextTag()).U32(1));
     }},
    {"floods_with_notices",
     [](const Peer& p) {
         (void)p.Receive();
         // None of the thousand notices is the awaited reply, so a client that skips notices must
         // still come to an end.
         for (int i = 0; i < 1000; ++i) {
             pulse::Writer w;
             p.Answer(w.U32(pulse::Underflow).U32(0xFFFFFFFF).U32(0));
         }
     }},
    {"sends_garbage",
     [](const Peer& p) {
         (void)p.Receive();
         std::vector<std::uint8_t> noise(4096);
         for (std::size_t i = 0; i < noise.size(); ++i) {
             // The noise is the same on every run, starting 7, 138, 13, so a failure can be
             // repeated.
             noise[i] = static_cast<std::uint8_t>(i * 131 + 7);
         }
         p.Send(noise);
     }},
    {"cuts_the_stream_reply_short",
     [](const Peer& p) {
         Greet(p);
         auto stream = ReplyTo(p.NextTag());
         // The reply has the right tag but stops after two fields, before the buffer sizes.
         p.Answer(stream.U32(0).U32(7));
     }},
    {"claims_a_queue_past_the_bound",
     [](const Peer& p) {
         Greet(p);
         auto stream = StreamReply(p.NextTag(), 1u << 30);
         p.Answer(stream);
     }},
    {"stalls_halfway_through_a_packet",
     [](const Peer& p) {
         (void)p.Receive();
         auto w = ReplyTo(0);
         auto bytes = w.U32(35).Packet();
         // The header still counts the three bytes cut off, so the client is left waiting for
         // them. The tag 0 does not matter, as the reply never becomes complete.
         bytes.resize(bytes.size() - 3);
         p.Send(bytes);
     }},
};

class HostileHandshake : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileHandshake, IsGivenUpByTheDeadline) {
    // Declared before the client and so destroyed after it: the client's socket is closed by the
    // time the server joins its thread.
    FakeServer server(GetParam().script);
    pulse::Client client;
    // Short, because the silent and stalling peers make Open wait it out in full.
    const auto deadline = Clock::now() + 300ms;
    EXPECT_EQ(client.Open(server.Place(), Stereo(), deadline), pulse::Opened::Failed);
    EXPECT_LT(client.Descriptor(), 0) << "the socket is let go";
}

INSTANTIATE_TEST_SUITE_P(Peers, HostileHandshake, ::testing::ValuesIn(kHandshakeFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads until the client gives the connection up, or the peer has said all it will.
bool ReadsUntilDead(pulse::Client& client, pulse::Events& events, int rounds = 200) {
    // With the default 200 rounds a quiet peer is watched for about 10 seconds; with 20 it is
    // about one. False means that the client was still alive at the end.
    for (int i = 0; i < rounds; ++i) {
        pollfd p{client.Descriptor(), POLLIN, 0};
        // A first read also takes what came with the handshake's last reply.
        if ((i == 0 || poll(&p, 1, 50) > 0) && !client.Read(events)) {
            return true;
        }
    }
    return false;
}

// Every script completes the handshake first, so Open succeeds and the fault meets a running
// stream.
const Hostile kStreamFaults[] = {
    {"asks_for_data_on_another_channel",
     [](const Peer& p) {
         Handshake(p);
         pulse::Writer w;
         // A well-formed request, but for channel 9, while the handshake gave the stream channel
         // 0.
         p.Answer(w.U32(pulse::Request).U32(0xFFFFFFFF).U32(9).U32(4096));
     }},
    {"answers_a_command_never_sent",
     [](const Peer& p) {
         Handshake(p);
         auto w = ReplyTo(999);
         p.Answer(w);
     }},
    {"kills_the_stream",
     [](const Peer& p) {
         Handshake(p);
         pulse::Writer w;
         p.Answer(w.U32(pulse::PlaybackStreamKilled).U32(0xFFFFFFFF).U32(0));
     }},
    {"hangs_up",
     [](const Peer& p) {
         Handshake(p);
         close(p.fd);
     }},
    {"sends_a_truncated_request",
     [](const Peer& p) {
         Handshake(p);
         pulse::Writer w;
         // The byte count that ends a request is left out.
         p.Answer(w.U32(pulse::Request).U32(0xFFFFFFFF).U32(0));
     }},
};

class HostileStream : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileStream, EndsTheConnection) {
    FakeServer server(GetParam().script);
    pulse::Client client;
    ASSERT_EQ(client.Open(server.Place(), Stereo(), Clock::now() + 5s), pulse::Opened::Ready);
    pulse::Events events;
    EXPECT_TRUE(ReadsUntilDead(client, events));
    EXPECT_TRUE(client.Dead());
    EXPECT_FALSE(client.Cork(false)) << "nothing more is sent on a dead connection";
}

INSTANTIATE_TEST_SUITE_P(Peers, HostileStream, ::testing::ValuesIn(kStreamFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// The same peer, behaving: what it settles on is taken, its requests are counted, and
// the commands the client sends are the ones it answers.
TEST(PulseClient, PlaysOnAWellBehavedPeer) {
    // Both counters are written on the server's thread. They are declared before the server, so
    // they outlive the thread that uses them.
    std::atomic<int> corks{0};
    std::atomic<std::size_t> audio{0};
    FakeServer server([&](const Peer& p) {
        Handshake(p);
        pulse::Writer request;
        // Sent right behind the handshake, so it may reach the client together with the last
        // reply; the first, unpolled read in ReadsUntilDead covers that.
        p.Answer(request.U32(pulse::Request).U32(0xFFFFFFFF).U32(0).U32(4096));
        // Three packets are expected, one from Write and one from each Cork.
        for (int i = 0; i < 3; ++i) {
            const auto body = p.Receive();
            if (!body) {
                return;
            }
            pulse::Reader r(*body);
            const std::uint32_t command = r.U32();
            const std::uint32_t tag = r.U32();
            if (r.Ok() && command == pulse::CorkPlaybackStream) {
                ++corks;
                auto reply = ReplyTo(tag);
                p.Answer(reply);
            } else if (!r.Ok()) {
                // The samples are all zero and do not parse as tagged integers, so a failed reader
                // marks the audio packet.
                audio += body->size(); // samples, on the stream's channel
            }
        }
    });
    pulse::Client client;
    ASSERT_EQ(client.Open(server.Place(), Stereo(), Clock::now() + 5s), pulse::Opened::Ready);
    EXPECT_EQ(client.TargetBytes(), 16384u);
    EXPECT_EQ(client.RequestBytes(), 8192u);
    EXPECT_EQ(client.SinkLatency(), 20000us);
    const std::vector<std::uint8_t> samples(4096, 0);
    ASSERT_TRUE(client.Write(samples));
    ASSERT_TRUE(client.Cork(false));
    ASSERT_TRUE(client.Cork(true));
    pulse::Events events;
    // Besides collecting the request and the cork replies, this second or so gives the peer's
    // thread time to count all three packets before the counters are read.
    EXPECT_FALSE(ReadsUntilDead(client, events, 20)) << "a well-behaved peer is kept";
    EXPECT_EQ(events.requestedBytes, 4096u);
    EXPECT_EQ(events.requests, 1);
    EXPECT_EQ(corks.load(), 2);
    EXPECT_EQ(audio.load(), samples.size());
}

TEST(PulseClient, NothingListeningIsNoServer) {
    ScratchFolder folder;
    std::ofstream(folder / "file") << "not a socket";
    pulse::Client client;
    // A missing path, a regular file and a path below a regular file make connect fail in
    // different ways, and all must give NoServer, not Failed.
    for (const std::string& path : {folder / "missing", folder / "file", folder / "file/below"}) {
        EXPECT_EQ(client.Open({path, {}}, Stereo(), Clock::now() + 5s), pulse::Opened::NoServer)
            << path;
    }
}

// A null variable is unset for the case, and an empty socket means that no place may be found.
struct Where {
    const char* name;
    const char* server;
    const char* runtimePath;
    const char* xdgRuntime;
    std::optional<std::string> socket;
};

void PrintTo(const Where& c, std::ostream* os) {
    *os << c.name;
}

class ServerPlace : public ::testing::TestWithParam<Where> {};

void SetOrClear(const char* name, const char* value) {
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        // Clearing matters as much as setting, since the tests may be started in a session that
        // has these variables.
        unsetenv(name);
    }
}

TEST_P(ServerPlace, IsFoundAsTheServersLibraryFindsIt) {
    const Where& c = GetParam();
    SetOrClear("PULSE_SERVER", c.server);
    SetOrClear("PULSE_RUNTIME_PATH", c.runtimePath);
    SetOrClear("XDG_RUNTIME_DIR", c.xdgRuntime);
    const auto place = pulse::FindPlace();
    // Cleared before the assertions, because a failing ASSERT leaves the function and would pass
    // the variables on to later tests.
    unsetenv("PULSE_SERVER");
    unsetenv("PULSE_RUNTIME_PATH");
    unsetenv("XDG_RUNTIME_DIR");
    ASSERT_EQ(place.has_value(), c.socket.has_value());
    if (place) {
        EXPECT_EQ(place->socket, *c.socket);
    }
}

// The cases fix the precedence: PULSE_SERVER, then PULSE_RUNTIME_PATH with /native added, then
// XDG_RUNTIME_DIR with /pulse/native added. A server that is no unix socket gives nothing, even
// where /run/x could have served. In a list the first entry counts, without its {abc} prefix.
INSTANTIATE_TEST_SUITE_P(
    Environments, ServerPlace,
    ::testing::Values(
        Where{"unix_server", "unix:/run/a/native", nullptr, "/run/x", "/run/a/native"},
        Where{"plain_path_server", "/run/b/native", nullptr, nullptr, "/run/b/native"},
        Where{"first_of_a_list", "{abc}unix:/run/c/native tcp:elsewhere", nullptr, nullptr,
              "/run/c/native"},
        Where{"tcp_server", "tcp:127.0.0.1:4713", nullptr, "/run/x", std::nullopt},
        Where{"host_name_server", "elsewhere", nullptr, "/run/x", std::nullopt},
        Where{"runtime_path", nullptr, "/run/d", "/run/x", "/run/d/native"},
        Where{"xdg_runtime", nullptr, nullptr, "/run/x", "/run/x/pulse/native"},
        Where{"nothing_known", nullptr, nullptr, nullptr, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PulseClient, ACookieIsReadWhereTheServersLibraryLooks) {
    ScratchFolder folder;
    const std::string cookie(256, 'c');
    std::ofstream(folder / "cookie") << cookie;
    std::ofstream(folder / "short") << "too short";
    // Gives FindPlace a socket to name in both calls, so the cookie is all that differs. Nothing
    // has to listen there.
    setenv("PULSE_SERVER", "unix:/run/a/native", 1);
    setenv("PULSE_COOKIE", (folder / "cookie").c_str(), 1);
    const auto found = pulse::FindPlace();
    setenv("PULSE_COOKIE", (folder / "short").c_str(), 1);
    const auto shortOne = pulse::FindPlace();
    unsetenv("PULSE_COOKIE");
    unsetenv("PULSE_SERVER");
    ASSERT_TRUE(found && shortOne);
    EXPECT_EQ(std::string(found->cookie.begin(), found->cookie.end()), cookie);
    EXPECT_TRUE(shortOne->cookie.empty()) << "a cookie not of its full length is none";
}

// The game's cue path on a hostile socket: the cue returns, silent, and so does the next.
TEST(PulseClient, TheCuePathOnAHostileSocketReturnsSilently) {
    // The peers that hang up, stay silent and flood with notices.
    for (const Hostile& c : {kHandshakeFaults[0], kHandshakeFaults[1], kHandshakeFaults[9]}) {
        SCOPED_TRACE(c.name);
        FakeServer server(c.script);
        ScratchFolder folder;
        const std::string tone = folder / "tone.wav";
        wav::WriteTone(tone, 0.05);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Set after the fork, so the probe gets these variables and the test's own environment
            // stays as it was.
            setenv("PULSE_SERVER", ("unix:" + server.Path()).c_str(), 1);
            setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
            execl(COILRUN_SOUND_PROBE, COILRUN_SOUND_PROBE, tone.c_str(), "0",
                  static_cast<char*>(nullptr));
            // Reached when the probe cannot be started. _exit skips the destructors and exit
            // handlers copied from the parent, and 127 fails the check for 10 below.
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A probe killed by a signal has not exited, so a crash fails here.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 10) << "sndPlaySoundA returned FALSE";
    }
}

} // namespace
