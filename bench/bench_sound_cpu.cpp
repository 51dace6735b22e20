// What the game's cues cost in CPU per tick with no sound device, against the same with a
// working one: a PulseAudio server on a null sink that the benchmark starts, and SDL's
// dummy driver. Each setup runs in a process of its own (SDL picks its driver once per
// process) playing games as the game does: the Start cue, a Move cue every 30 ms tick, the
// GameOver cue, again and again; its CPU, all threads, user and system, per tick, from the
// second game on (the first loads the library and opens the device), and the same loop
// without a cue as the floor. Without a
// device the process looks for one only when a sound server's socket or the card folder
// changes, so its ratio to a working device shows what looking costs. The context switches
// per tick of all threads are counted too: what the sound path wakes for.
//   COILRUN_BENCH_SECONDS=n  seconds of play per setup (default 20)
#include "platform/sound/winmm.h"
#include "tests/e2e/pulse_server.h"
#include "tests/e2e/x_session.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;

const std::string Sounds = std::string(COILRUN_SOURCE_DIR) + "/Sounds/";

std::unique_ptr<PulseServer> server;
std::unique_ptr<TempDir> nowhere;

struct Played {
    double cpuMs = 0;
    double ticks = 0;
    double games = 0;
    double attempts = 0;
    double switches = 0;
};

double CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Context switches of all threads, voluntary (wake-ups) and not.
double Switches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

// One game of 100 ticks at 30 ms, its Start and GameOver cues waited for as the game does.
void PlayGame(Played& played, bool cues) {
    static const std::string start = Sounds + "Start.wav";
    static const std::string move = Sounds + "Move.wav";
    static const std::string gameOver = Sounds + "GameOver.wav";
    if (cues) {
        (void)sndPlaySoundA(start.c_str(), SND_NODEFAULT);
    }
    auto next = Clock::now();
    for (int tick = 0; tick < 100; ++tick) {
        next += std::chrono::milliseconds(30);
        std::this_thread::sleep_until(next);
        if (cues) {
            (void)sndPlaySoundA(move.c_str(), SND_ASYNC);
        }
        ++played.ticks;
    }
    std::this_thread::sleep_until(next + std::chrono::milliseconds(30));
    if (cues) {
        (void)sndPlaySoundA(gameOver.c_str(), SND_NODEFAULT);
    }
    ++played.games;
}

// After a first game, which loads the library, opens the device and reads the files.
Played Play(int seconds, bool cues) {
    Played warmUp;
    PlayGame(warmUp, cues);
    const double before = CpuMs();
    const double switchesBefore = Switches();
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    Played played;
    while (Clock::now() < end) {
        PlayGame(played, cues);
    }
    played.cpuMs = CpuMs() - before;
    played.switches = Switches() - switchesBefore;
    played.attempts = static_cast<double>(InspectSoundDevice().openAttempts);
    return played;
}

Played InChild(const Env& env, int seconds, bool cues) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::exit(1);
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        for (const auto& [name, value] : env) {
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
        const Played played = Play(seconds, cues);
        (void)!write(fds[1], &played, sizeof played);
        _exit(0);
    }
    close(fds[1]);
    Played played;
    (void)!read(fds[0], &played, sizeof played);
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return played;
}

Env Setup(const std::string& name) {
    const std::string dir = nowhere->Path().string();
    // No device: no server where the clients look, and no card in a container.
    const Env none = {{"XDG_RUNTIME_DIR", dir},
                      {"PULSE_RUNTIME_PATH", dir + "/pulse"},
                      {"PULSE_SERVER", "unix:" + dir + "/pulse/native"},
                      {"HOME", dir}};
    if (name == "pulseaudio_null_sink") {
        Env env = server->ClientEnvironment();
        env["SDL_AUDIODRIVER"] = "pulseaudio";
        return env;
    }
    if (name == "dummy_driver") {
        return {{"SDL_AUDIODRIVER", "dummy"}};
    }
    Env env = none;
    env["SDL_AUDIODRIVER"] = name == "no_server_pulseaudio_asked_for" ? "pulseaudio" : "";
    return env;
}

void BM_CpuPerTick(benchmark::State& state, const std::string& setup) {
    const char* text = std::getenv("COILRUN_BENCH_SECONDS");
    const int seconds = text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 20;
    Played played;
    for (auto _ : state) {
        played = InChild(Setup(setup), seconds, setup != "floor_no_cues");
    }
    state.counters["cpu_us_per_tick"] = played.ticks > 0 ? 1000.0 * played.cpuMs / played.ticks : 0;
    state.counters["switches_per_tick"] = played.ticks > 0 ? played.switches / played.ticks : 0;
    state.counters["ticks"] = played.ticks;
    state.counters["games"] = played.games;
    state.counters["open_attempts"] = played.attempts;
}
// The same loop with no cue at all: what the ticks cost without sound.
BENCHMARK_CAPTURE(BM_CpuPerTick, floor_no_cues, std::string("floor_no_cues"))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CpuPerTick, pulseaudio_null_sink, std::string("pulseaudio_null_sink"))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CpuPerTick, dummy_driver, std::string("dummy_driver"))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CpuPerTick, no_server_pulseaudio_asked_for,
                  std::string("no_server_pulseaudio_asked_for"))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CpuPerTick, no_device_nothing_asked_for,
                  std::string("no_device_nothing_asked_for"))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    server = std::make_unique<PulseServer>();
    nowhere = std::make_unique<TempDir>("coilrun-bench-no-device");
    benchmark::RunSpecifiedBenchmarks();
    server.reset();
    nowhere.reset();
    benchmark::Shutdown();
    return 0;
}
