// What a cue costs the tick, and how soon its first sample reaches the device.
// Runs on SDL's dummy driver unless SDL_AUDIODRIVER names another, e.g.
//   SDL_AUDIODRIVER=pulseaudio ./bench_sound
#include "platform/sound/winmm.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

namespace {

const std::string Move = std::string(COILRUN_SOURCE_DIR) + "/Sounds/Move.wav";
const std::string Food = std::string(COILRUN_SOURCE_DIR) + "/Sounds/Food.wav";

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void DeviceCounters(benchmark::State& state) {
    const SoundDeviceInfo device = InspectSoundDevice();
    state.counters["buffer_frames"] = device.bufferFrames;
    state.counters["buffer_ms"] =
        device.frequency == 0 ? 0.0 : 1000.0 * device.bufferFrames / device.frequency;
}

// The Move and Food cues of a tick, after each file's first use.
void BM_AsyncCueOnTheTicksPath(benchmark::State& state, const std::string& path) {
    if (!InspectSoundDevice().open) {
        state.SkipWithError("no audio device");
        return;
    }
    (void)sndPlaySoundA(path.c_str(), SND_ASYNC);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sndPlaySoundA(path.c_str(), SND_ASYNC));
    }
    DeviceCounters(state);
}
BENCHMARK_CAPTURE(BM_AsyncCueOnTheTicksPath, Move, Move);
BENCHMARK_CAPTURE(BM_AsyncCueOnTheTicksPath, Food, Food);

// From the call to the moment the device's callback hands over the cue's first frame.
void BM_CallToFirstSample(benchmark::State& state) {
    if (!InspectSoundDevice().open) {
        state.SkipWithError("no audio device");
        return;
    }
    (void)sndPlaySoundA(Move.c_str(), SND_ASYNC);
    const SoundDeviceInfo device = InspectSoundDevice();
    const auto bufferUs = 1'000'000LL * device.bufferFrames / device.frequency;
    std::minstd_rand spread(7);
    double worstMs = 0;
    for (auto _ : state) {
        // Calls come at any moment of the device's cycle, not just after a callback.
        std::this_thread::sleep_for(std::chrono::microseconds(spread() % bufferUs));
        const std::int64_t called = NowNs();
        (void)sndPlaySoundA(Move.c_str(), SND_ASYNC);
        std::int64_t first = 0;
        while ((first = InspectSoundDevice().latestCueFirstFrameNs) == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        const double seconds = static_cast<double>(first - called) / 1e9;
        worstMs = std::max(worstMs, seconds * 1000);
        state.SetIterationTime(seconds);
    }
    state.counters["worst_ms"] = worstMs;
    DeviceCounters(state);
}
BENCHMARK(BM_CallToFirstSample)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

int main(int argc, char** argv) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
