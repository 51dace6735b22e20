// Stand-in for starting a small helper program and waiting for its answer: the
// input is given whole, what it prints is kept up to a limit, and the wait has
// a bound, after which the helper is killed.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

struct ChildResult {
    bool started = false;
    bool timedOut = false;
    bool exited = false; // ended by itself, with `status`
    int status = -1;
    std::string out; // at most the limit given, the rest dropped
    std::string err;
};

// Runs `program` with no argument, `input` on its standard input, and waits for
// it to end, `bound` at most. Never raises SIGPIPE in the caller.
ChildResult RunChild(const std::string& program, std::string_view input, std::size_t limit,
                     std::chrono::milliseconds bound);
