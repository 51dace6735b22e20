// A private PipeWire on a null sink, with WirePlumber to link its streams and
// pipewire-pulse in front for PulseAudio's clients: Debian's desktop sound server, started,
// killed and started again by the test.
#pragma once

#include "tests/e2e/pulse_server.h"
#include "tests/e2e/x_session.h"

#include <filesystem>
#include <optional>
#include <string>

namespace e2e {

class PipeWireServer : public PulseProtocolServer {
public:
    PipeWireServer();
    ~PipeWireServer() override;
    PipeWireServer(const PipeWireServer&) = delete;
    PipeWireServer& operator=(const PipeWireServer&) = delete;

    // Starts whichever of the three is not running and waits until the front end
    // answers with the sink in place.
    void Start() override;
    // Kills the PulseAudio front end, which the game talks to.
    void Kill() override;
    // Kills PipeWire itself; the front end and WirePlumber go with it.
    void KillAll();
    bool Running() override;
    pid_t Pid() const override { return pulse_ ? pulse_->Pid() : -1; }
    Env ClientEnvironment() const override;
    std::string Log() const override;
    std::unique_ptr<CycleWatch> WatchCycles() const override;

private:
    Env ServerEnvironment() const;

    TempDir dir_;
    std::filesystem::path runtime_;
    std::optional<Process> pipewire_;
    std::optional<Process> wireplumber_;
    std::optional<Process> pulse_;
};

} // namespace e2e
