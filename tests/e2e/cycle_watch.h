// What a sound server's own graph lost while a test listened: PipeWire's profiler, read
// cycle by cycle. A cycle in which one of the server's nodes did not finish in time is
// a cycle the server played without it, whatever its clients had written.
#pragma once

#include "tests/e2e/x_session.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace e2e {

class PulseProtocolServer;

class CycleWatch {
public:
    // Starts pw-profiler on the server that `serverEnvironment` reaches and waits until
    // it follows the graph.
    explicit CycleWatch(const Env& serverEnvironment);
    ~CycleWatch();
    CycleWatch(const CycleWatch&) = delete;
    CycleWatch& operator=(const CycleWatch&) = delete;

    // How many times a profiler has attached to a PipeWire so far.
    int Attachments() const;

    // Stops watching. Empty when no node of the graph missed a cycle and went on;
    // otherwise how many cycles each such node missed.
    std::string Stop();

private:
    TempDir dir_;
    std::optional<Process> profiler_;
    bool attached_ = false;
};

// The nodes in a profiler log that missed a cycle and finished a later one, by the names
// it gave them.
std::string LateNodes(const std::string& log, const std::map<std::string, std::string>& names);

// Runs `attempt`, one whole check against `server`, and reports what it found wrong;
// but when it found something wrong while the server's own graph missed a cycle, what
// the server lost says nothing of the game, and the attempt is made again (a few times
// at most).
void UnlessTheServerLostIt(const PulseProtocolServer& server, const std::function<void()>& attempt);

} // namespace e2e
