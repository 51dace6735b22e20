// Runs the benchmarks inside one application object on a private Xvfb, through
// Qt's xcb platform, with the dummy audio driver: real windows, no sound card.
#include "bench/x_bench.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

// Brings up a private X server, points the environment at it, builds the application and runs the
// registered benchmarks, which reach both objects through these two globals. Both objects live on
// main's stack, so the pointers may be used only while the benchmarks run. The CPU readers need
// none of this set-up; the two that take a pid give -1 when the process cannot be read.
toolkit::Application* BenchApplication = nullptr;
e2e::XSession* BenchX = nullptr;

double OwnCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double CpuSecondsOf(pid_t pid) {
    clockid_t clock{};
    timespec t{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) {
        return -1;
    }
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double StatCpuSecondsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold blanks; the fields after it are plain numbers.
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    // Starts past the bracket and one blank, at field 3 of the line, which is why the count below
    // begins at 3.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int n = 3; fields >> field; ++n) {
        if (n == 14) {
            utime = std::stod(field);
        } else if (n == 15) {
            stime = std::stod(field);
            break;
        }
    }
    // Ticks become seconds here: at 100 ticks a second, 250 + 50 ticks give 3.0.
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    try {
        e2e::XSession x;
        BenchX = &x;
        // The environment must be complete before the application is built, because Qt picks its
        // platform and display then.
        setenv("DISPLAY", x.Display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        {
            toolkit::Application app;
            BenchApplication = &app;
            benchmark::RunSpecifiedBenchmarks();
            BenchApplication = nullptr;
        }
        benchmark::Shutdown();
        BenchX = nullptr;
    } catch (const std::exception& error) {
        std::cerr << "benchmark stopped: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
