// How evenly the Win32 toolkit's 30 ms tick fires in the real message loop, for the
// Windows build (run it under wine64 or on Windows): bench_timer_win32 [TICKS [BUSY]].
// Reports, in milliseconds, the mean interval, the 50th, 99th percentile (nearest
// rank) and largest absolute error of each interval, early or late, and how late each
// tick came against its place in the schedule (start + n x 30 ms) at the median and
// the 99th percentile, and the process's CPU time per tick in microseconds (under Wine
// the wineserver's is not counted); with BUSY spinning threads (-1: one per core) beside
// it (then no CPU time is given).
#include "app/toolkit/toolkit.h"

#include "platform/system/windows_api_win32.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <thread>
#include <vector>

namespace {

// User and kernel time of the whole process so far, in microseconds.
double ProcessCpuMicroseconds() {
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    const auto us = [](FILETIME t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) /
               10.0;
    };
    return us(kernel) + us(user);
}

using Clock = std::chrono::steady_clock;
constexpr int Interval = 30;

double Rank(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto n = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::max<std::size_t>(n, 1) - 1];
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char** argv) {
    const int ticks = argc > 1 ? std::max(std::atoi(argv[1]), 10) : 1000;
    const long busy = argc > 2 ? std::atol(argv[2]) : 0;
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    const long spin =
        busy < 0 ? static_cast<long>(std::thread::hardware_concurrency()) : std::max(busy, 0L);
    for (long i = 0; i < spin; ++i) {
        spinners.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    }

    toolkit::Application app;
    toolkit::Timer timer;
    std::vector<Clock::time_point> stamps;
    stamps.reserve(static_cast<std::size_t>(ticks) + 1);
    timer.onTimer = [&] {
        stamps.push_back(Clock::now());
        if (stamps.size() > static_cast<std::size_t>(ticks)) {
            timer.SetEnabled(false);
            app.Quit();
        }
    };
    timer.SetInterval(Interval);
    const double cpuBefore = ProcessCpuMicroseconds();
    stamps.push_back(Clock::now());
    timer.SetEnabled(true);
    app.Run();
    const double cpuPerTick = (ProcessCpuMicroseconds() - cpuBefore) / ticks;
    stop = true;
    for (auto& thread : spinners) {
        thread.join();
    }

    std::vector<double> intervals, errors, late;
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        intervals.push_back(Ms(stamps[i] - stamps[i - 1]));
        errors.push_back(std::abs(intervals.back() - Interval));
        late.push_back(Ms(stamps[i] - stamps[0]) - Interval * static_cast<double>(i));
    }
    const double mean = std::accumulate(intervals.begin(), intervals.end(), 0.0) /
                        static_cast<double>(intervals.size());
    std::printf("bench_timer_win32 ticks=%zu busy=%ld mean_ms=%.3f p50_abs_err_ms=%.3f "
                "p99_abs_err_ms=%.3f max_abs_err_ms=%.3f p50_late_ms=%.3f p99_late_ms=%.3f "
                "cpu_us_per_tick=%.1f\n",
                intervals.size(), spin, mean, Rank(errors, 0.5), Rank(errors, 0.99),
                Rank(errors, 1.0), Rank(late, 0.5), Rank(late, 0.99),
                spin == 0 ? cpuPerTick : -1.0);
    return 0;
}
