// How evenly the 30 ms tick timer fires in the real event loop on a real X
// server: alone, and with the game's real tick running inside the shown main
// window. Each run reports the mean interval and the 99th percentile (nearest
// rank) of each interval's absolute error, early or late, in milliseconds; with
// the game, also how long the tick's handler took. `load` busy threads, one per
// core when it is -1, show what a loaded machine does to it.
#include "bench/bench_game.h"
#include "bench/x_bench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Interval = 30;

// Keeps `count` threads spinning while it lives (every core for -1).
class BusyThreads {
public:
    explicit BusyThreads(long count) {
        const long n = count < 0 ? static_cast<long>(std::thread::hardware_concurrency()) : count;
        for (long i = 0; i < n; ++i) {
            threads_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    ~BusyThreads() {
        stop_ = true;
        for (auto& thread : threads_) {
            thread.join();
        }
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Nearest-rank percentile of sorted values.
double Rank(const std::vector<double>& sorted, double p) {
    const auto n = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::max<std::size_t>(n, 1) - 1];
}

// `stamps` holds the moment the timer was started, then one per tick.
void Report(benchmark::State& state, const std::vector<Clock::time_point>& stamps) {
    std::vector<double> ms;
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        ms.push_back(std::chrono::duration<double, std::milli>(stamps[i] - stamps[i - 1]).count());
    }
    if (ms.empty()) {
        state.SkipWithError("the timer never fired");
        return;
    }
    const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
    std::vector<double> errors;
    for (double m : ms) {
        errors.push_back(std::abs(m - Interval));
    }
    std::sort(errors.begin(), errors.end());
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    state.SetIterationTime(std::chrono::duration<double>(stamps.back() - stamps.front()).count());
    state.counters["ticks"] = static_cast<double>(ms.size());
    state.counters["mean_ms"] = mean;
    state.counters["mean_err_pct"] = 100.0 * std::abs(mean - Interval) / Interval;
    state.counters["p50_abs_err_ms"] = Rank(errors, 0.50);
    state.counters["p99_abs_err_ms"] = Rank(errors, 0.99);
    state.counters["max_abs_err_ms"] = errors.back();
    state.counters["min_ms"] = sorted.front();
    state.counters["max_ms"] = sorted.back();
    state.counters["off_1ms"] = static_cast<double>(
        std::count_if(errors.begin(), errors.end(), [](double e) { return e > 1.0; }));
}

// The timer alone, with nothing but the event loop around it.
void BM_Timer30(benchmark::State& state) {
    const auto ticks = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        BusyThreads load(state.range(1));
        std::vector<Clock::time_point> stamps;
        stamps.reserve(ticks + 1);
        toolkit::Timer timer;
        timer.onTimer = [&] {
            stamps.push_back(Clock::now());
            if (stamps.size() == ticks + 1) {
                timer.SetEnabled(false);
                BenchApplication->Quit();
            }
        };
        timer.SetInterval(Interval);
        stamps.push_back(Clock::now());
        timer.SetEnabled(true);
        BenchApplication->Run();
        Report(state, stamps);
    }
}
BENCHMARK(BM_Timer30)
    ->ArgNames({"ticks", "load"})
    ->Args({1000, 0})
    ->Args({1000, -1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Timer1 of the main window, shown on the X server, at 30 ms with the real tick
// inside it: a snake of the given length follows a closed path at a score of 500,
// so every tick moves, draws a frame and lets events run. The Move cue is played on SDL's
// dummy driver when `played` is 1, only counted when it is 0.
void BM_Timer30_GameTick(benchmark::State& state) {
    const auto ticks = static_cast<std::size_t>(state.range(0));
    const auto length = static_cast<std::size_t>(state.range(1));
    const auto cues = state.range(2) != 0 ? BenchGame::Cues::Played : BenchGame::Cues::Counted;
    for (auto _ : state) {
        BusyThreads load(state.range(3));
        BenchGame game(cues);
        frmSnake& w = *game.snake;
        const std::vector<Cell> loop = Loop();
        if (!IsClosedPath(loop)) {
            state.SkipWithError("the loop is not closed");
            return;
        }
        std::size_t head = StartAtTopSpeed(w, loop, length);

        std::vector<Clock::time_point> stamps;
        stamps.reserve(ticks + 1);
        std::vector<double> handler;
        handler.reserve(ticks);
        w.Timer1.onTimer = [&] {
            stamps.push_back(Clock::now());
            w.Timer1_Timer();
            handler.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - stamps.back()).count());
            SteerAlong(loop, head);
            if (stamps.size() == ticks + 1 || !modSnake::Alive) {
                w.Timer1.SetEnabled(false);
                BenchApplication->Quit();
            }
        };
        w.Timer1.SetInterval(Interval);
        stamps.push_back(Clock::now());
        w.Timer1.SetEnabled(true);
        BenchApplication->Run();
        if (!modSnake::Alive || modSnake::Snake.size() != length || game.dialogCount != 0 ||
            w.Timer1.Interval() != Interval) {
            state.SkipWithError("the game did not run steadily");
            return;
        }
        Report(state, stamps);
        std::sort(handler.begin(), handler.end());
        state.counters["tick_p50_ms"] = Rank(handler, 0.50);
        state.counters["tick_p99_ms"] = Rank(handler, 0.99);
        state.counters["tick_max_ms"] = handler.back();
        state.counters["cells"] = static_cast<double>(length);
        state.counters["cues"] = static_cast<double>(game.cueCount);
    }
}
BENCHMARK(BM_Timer30_GameTick)
    ->ArgNames({"ticks", "cells", "played", "load"})
    ->Args({1000, 105, 0, 0})
    ->Args({1000, 599, 0, 0})
    ->Args({1000, 599, 1, 0})
    ->Args({1000, 599, 1, -1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
