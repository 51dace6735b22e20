// How evenly the 30 ms tick timer fires in the real event loop: alone, and with
// the game's real tick running inside it. Each run reports the mean interval and
// its 99th percentile (nearest rank) as counters, in milliseconds.
#include "bench_game.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Interval = 30;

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
    double squares = 0;
    for (double m : ms) {
        squares += (m - mean) * (m - mean);
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = [&](double p) {
        const auto n = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
        return sorted[std::max<std::size_t>(n, 1) - 1];
    };
    state.SetIterationTime(std::chrono::duration<double>(stamps.back() - stamps.front()).count());
    state.counters["ticks"] = static_cast<double>(ms.size());
    state.counters["mean_ms"] = mean;
    state.counters["p50_ms"] = rank(0.50);
    state.counters["p99_ms"] = rank(0.99);
    state.counters["min_ms"] = sorted.front();
    state.counters["max_ms"] = sorted.back();
    state.counters["stddev_ms"] = std::sqrt(squares / static_cast<double>(ms.size()));
    state.counters["mean_err_pct"] = 100.0 * std::abs(mean - Interval) / Interval;
    state.counters["p99_err_ms"] = std::abs(rank(0.99) - Interval);
    state.counters["late_2ms"] = static_cast<double>(
        std::count_if(ms.begin(), ms.end(), [](double m) { return m > Interval + 2.0; }));
}

// The timer alone, with nothing but the event loop around it.
void BM_Timer30(benchmark::State& state) {
    const auto ticks = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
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
    ->ArgName("ticks")
    ->Arg(200)
    ->Arg(1000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Timer1 of a shown main window at 30 ms with the real tick inside it: a snake
// of the given length follows a closed path at a score of 500, so every tick
// moves, draws a frame and lets events run. The Move cue is played on SDL's
// dummy driver when `played` is 1, only counted when it is 0.
void BM_Timer30_GameTick(benchmark::State& state) {
    const auto ticks = static_cast<std::size_t>(state.range(0));
    const auto length = static_cast<std::size_t>(state.range(1));
    const auto cues = state.range(2) != 0 ? BenchGame::Cues::Played : BenchGame::Cues::Counted;
    for (auto _ : state) {
        BenchGame game(cues);
        frmSnake& w = *game.snake;
        const std::vector<Cell> loop = Loop();
        if (!IsClosedPath(loop)) {
            state.SkipWithError("the loop is not closed");
            return;
        }
        std::size_t head = PlaceOnLoop(loop, length);
        modSnake::Score = 500;
        w.lblScore.SetCaption("Score:  500");
        w.DrawBoard();

        std::vector<Clock::time_point> stamps;
        stamps.reserve(ticks + 1);
        w.Timer1.onTimer = [&] {
            stamps.push_back(Clock::now());
            w.Timer1_Timer();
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
        state.counters["cells"] = static_cast<double>(length);
        state.counters["cues"] = static_cast<double>(game.cueCount);
    }
}
BENCHMARK(BM_Timer30_GameTick)
    ->ArgNames({"ticks", "cells", "played"})
    ->Args({1000, 105, 0})
    ->Args({1000, 599, 0})
    ->Args({1000, 599, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
