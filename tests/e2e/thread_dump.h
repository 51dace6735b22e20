// Where each thread of a process stands: what a game that stopped was waiting on.
#pragma once

#include <sys/types.h>

#include <string>

namespace e2e {

// Each thread's name, state and the kernel call it waits in, from /proc; with gdb on the
// machine, every thread's stack too. Empty when the process is gone.
std::string ThreadDump(pid_t pid);

} // namespace e2e
