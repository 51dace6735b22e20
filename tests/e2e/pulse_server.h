// A private PulseAudio server on a null sink, started and killed by the test, and a
// recorder of what reaches that sink on it or on any server of its protocol, read back as
// 16-bit stereo samples.
#pragma once

#include "tests/e2e/cycle_watch.h"
#include "tests/e2e/x_session.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

inline constexpr int kSinkRate = 44100;
inline constexpr int kSinkChannels = 2;

// A server that speaks PulseAudio's protocol, with one null sink "coilrun" at the sink's
// rate: PulseAudio itself, or PipeWire with its PulseAudio front end.
class PulseProtocolServer {
public:
    virtual ~PulseProtocolServer() = default;
    // Starts the server and waits until it answers; throws with its log if it does not.
    virtual void Start() = 0;
    // Ends it at once, as a crash would: SIGKILL, no goodbye to its clients.
    virtual void Kill() = 0;
    virtual bool Running() = 0;
    // The process that serves the clients.
    virtual pid_t Pid() const = 0;
    // What a client needs to reach this server and no other.
    virtual Env ClientEnvironment() const = 0;
    virtual std::string Log() const = 0;
    // Watches the server's own processing from now on; null where it shows none to watch.
    virtual std::unique_ptr<CycleWatch> WatchCycles() const { return nullptr; }
};

// The last few thousand characters of the server's log: where it says why it lost
// what it had been given (a slow client, a cycle missed).
std::string LogTail(const PulseProtocolServer& server);

class PulseServer : public PulseProtocolServer {
public:
    PulseServer();
    ~PulseServer() override;
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    void Start() override;
    void Kill() override;
    bool Running() override;
    pid_t Pid() const override { return server_ ? server_->Pid() : -1; }

    std::string Address() const { return "unix:" + (runtime_ / "native").string(); }
    Env ClientEnvironment() const override;
    std::string Log() const override { return ReadFile(log_); }

private:
    TempDir dir_;
    std::filesystem::path runtime_;
    std::filesystem::path home_;
    std::filesystem::path config_;
    std::filesystem::path log_;
    std::optional<Process> server_;
};

// parec on the sink's monitor, with a short capture latency, writing raw samples.
class Recorder {
public:
    Recorder(const PulseProtocolServer& server, const std::filesystem::path& file);
    // Returns once the recording has begun to grow.
    void WaitUntilRecording() const;
    // Stops the recorder and returns every frame's left and right samples.
    std::vector<std::int16_t> Stop();
    std::size_t FramesSoFar() const;

private:
    std::optional<TempDir> memory_;
    std::filesystem::path file_;
    Process parec_;
};

// Runs a PulseAudio client tool (pactl, paplay) against the server.
ToolResult RunClient(const PulseProtocolServer& server, const std::vector<std::string>& argv,
                     Millis timeout = 10s);

} // namespace e2e
