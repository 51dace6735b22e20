// Runs the benchmarks inside one application object on the offscreen platform,
// with the dummy audio driver, so they need no display and no sound card.
#include "bench_game.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

toolkit::Application* BenchApplication = nullptr;

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    toolkit::Application app;
    BenchApplication = &app;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    BenchApplication = nullptr;
    return 0;
}
