// The benchmarks that need a real X server: one private Xvfb for the whole run,
// and CPU clocks of this process and of the server.
#pragma once

#include "app/toolkit/toolkit.h"
#include "tests/e2e/x_session.h"

#include <sys/types.h>

extern toolkit::Application* BenchApplication;
// The X server the benchmark's windows are shown on.
extern e2e::XSession* BenchX;

// CPU time in seconds, all threads together: this process, and another one by
// its kernel clock (to the nanosecond).
double OwnCpuSeconds();
double CpuSecondsOf(pid_t pid);
// utime + stime of /proc/<pid>/stat, in seconds (clock-tick resolution).
double StatCpuSecondsOf(pid_t pid);
