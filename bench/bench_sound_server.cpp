// Cues heard through a PulseAudio server that the benchmark starts on a null sink: how
// soon an asynchronous cue is heard after its call, for several device buffers, after
// silence and on a running device, against paplay of the same file; gaps over a long
// run at the fastest tick; and how often the game wakes while nothing sounds.
//
// Heard latency: a recorder thread of our own reads the sink's monitor in 128-frame
// fragments; frame 0 of the recording is placed on the steady clock at the least, over
// the run, of (read time - frames read / rate), the time the sink would have begun if
// it had handed frames over as it played them. It hands them over a block ahead, so
// absolute figures may read early by up to one sink block (about 12 ms here); the game
// and paplay are measured in the same recording, so their difference carries no such
// error. Each call's cue is found in the recording by its very samples, in order. Each
// device buffer is measured in a process of its own: SDL fixes it at the first open.
#include "platform/sound/winmm.h"
#include "tests/e2e/board_view.h"
#include "tests/e2e/heard.h"
#include "tests/e2e/pulse_server.h"
#include "tests/e2e/x_session.h"
#include "tests/wakeups.h"

#include <benchmark/benchmark.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const fs::path Sounds = fs::path(COILRUN_SOURCE_DIR) / "Sounds";

double Now() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

std::unique_ptr<PulseServer> server;

PulseServer& Server() {
    return *server;
}

void UseServer() {
    for (const auto& [name, value] : Server().ClientEnvironment()) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
}

// Records the sink's monitor on a thread, and what it needs to give each frame a time.
class TimedRecorder {
public:
    TimedRecorder() {
        UseServer();
        const pa_sample_spec spec{PA_SAMPLE_S16LE, kSinkRate, kSinkChannels};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = Fragment * kSinkChannels * 2;
        int error = 0;
        stream_ = pa_simple_new(nullptr, "bench_sound_server", PA_STREAM_RECORD, "coilrun.monitor",
                                "timing", &spec, nullptr, &attr, &error);
        if (stream_ == nullptr) {
            std::fprintf(stderr, "recorder: %s\n", pa_strerror(error));
            std::exit(1);
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~TimedRecorder() {
        Stop();
        pa_simple_free(stream_);
    }

    void Stop() {
        running_ = false;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    const std::vector<std::int16_t>& Samples() const { return samples_; }
    // Steady-clock seconds by which frame 0 had been played.
    double FrameZero() const { return *std::min_element(origins_.begin(), origins_.end()); }

private:
    static constexpr int Fragment = 128;

    void Run() {
        std::vector<std::int16_t> chunk(Fragment * kSinkChannels);
        while (running_) {
            int error = 0;
            if (pa_simple_read(stream_, chunk.data(), chunk.size() * 2, &error) < 0) {
                return;
            }
            const double read = Now();
            samples_.insert(samples_.end(), chunk.begin(), chunk.end());
            const double frames = static_cast<double>(samples_.size() / kSinkChannels);
            origins_.push_back(read - frames / kSinkRate);
        }
    }

    pa_simple* stream_ = nullptr;
    std::atomic<bool> running_{true};
    std::thread thread_;
    std::vector<std::int16_t> samples_;
    std::vector<double> origins_;
};

struct Latencies {
    std::vector<double> heardMs;       // game: call to first sample at the sink
    std::vector<double> paplayHeardMs; // paplay started at the call, same recording
    std::vector<double> handedMs;      // game: call to first frame handed to SDL
    int missing = 0;                   // calls whose cue was not heard whole
    double bufferMs = 0;
};

struct Call {
    double at = 0;
    bool paplay = false;
};

// Pairs calls with the Move cues heard, in order. The null sink may hand its monitor a
// frame up to one of its blocks before that frame's time, so a cue heard up to 20 ms
// "before" its call still belongs to it (`early`: more where calls are far apart, as
// the sink's own timing wanders more over long silences); anything earlier is a stray
// piece, and one heard over 100 ms after it belongs to a later call.
void Pair(TimedRecorder& recorder, const std::vector<Call>& calls, Latencies& out,
          double early = 0.02) {
    recorder.Stop();
    const std::vector<SoundPrint> prints = {ReadPrint("Move", Sounds / "Move.wav")};
    const auto cues = Cues(recorder.Samples(), prints);
    const double zero = recorder.FrameZero();
    const auto heardAt = [&](const HeardCue& cue) { return zero + double(cue.frame) / kSinkRate; };
    std::size_t next = 0;
    for (const Call& call : calls) {
        while (next < cues.size() && heardAt(cues[next]) < call.at - early) {
            ++next;
        }
        // Nothing heard within 100 ms, far beyond any latency: this call's cue was lost,
        // and what comes next belongs to a later call.
        if (next == cues.size() || heardAt(cues[next]) > call.at + 0.1) {
            ++out.missing;
            continue;
        }
        if (cues[next].name != "Move" || cues[next].differing != 0) {
            ++out.missing;
            ++next;
            continue;
        }
        (call.paplay ? out.paplayHeardMs : out.heardMs)
            .push_back(1000 * (heardAt(cues[next++]) - call.at));
    }
}

void Paplay(std::vector<Call>& calls) {
    static const Env env = EnvironmentWith(Server().ClientEnvironment());
    calls.push_back({Now(), true});
    Process paplay({"paplay", (Sounds / "Move.wav").string()}, env);
    paplay.WaitFor(std::chrono::seconds(5));
}

// `gapMs`: the time between calls before the spread; 120 lets the device rest in between,
// 30 keeps it running, as the fastest tick does. With `paplay`, each game cue is followed
// by paplay of the same file, in the same recording.
Latencies MeasureCues(int bufferFrames, double gapMs, int calls, bool paplay) {
    AskForSoundBufferFrames(bufferFrames);
    const std::string move = (Sounds / "Move.wav").string();
    TimedRecorder recorder;
    (void)sndPlaySoundA(move.c_str(), SND_ASYNC); // opens the device
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const SoundDeviceInfo device = InspectSoundDevice();
    Latencies out;
    out.bufferMs = 1000.0 * device.bufferFrames / device.frequency;
    std::minstd_rand spread(7);
    std::uniform_real_distribution<double> phase(0, out.bufferMs);
    const auto pause = [&] {
        // Calls fall anywhere in the device's period.
        std::this_thread::sleep_for(
            std::chrono::duration<double, std::milli>(gapMs + phase(spread)));
    };
    std::vector<Call> callTimes;
    for (int i = 0; i < calls; ++i) {
        pause();
        const double called = Now();
        (void)sndPlaySoundA(move.c_str(), SND_ASYNC);
        callTimes.push_back({called, false});
        std::int64_t handed = 0;
        while ((handed = InspectSoundDevice().latestCueFirstFrameNs) == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        out.handedMs.push_back(double(handed) / 1e6 - 1000 * called);
        if (paplay) {
            pause();
            Paplay(callTimes);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Pair(recorder, callTimes, out, gapMs > 1000 ? 0.1 : 0.02);
    return out;
}

// The same in a child process, so the device opens afresh with the buffer asked for.
template <typename F> Latencies InChild(F measure) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::exit(1);
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const Latencies got = measure();
        auto put = [&](const std::vector<double>& v) {
            const std::size_t n = v.size();
            (void)!write(fds[1], &n, sizeof n);
            (void)!write(fds[1], v.data(), n * sizeof(double));
        };
        put(got.heardMs);
        put(got.paplayHeardMs);
        put(got.handedMs);
        (void)!write(fds[1], &got.missing, sizeof got.missing);
        (void)!write(fds[1], &got.bufferMs, sizeof got.bufferMs);
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    Latencies got;
    auto get = [&](std::vector<double>& v) {
        std::size_t n = 0;
        if (read(fds[0], &n, sizeof n) == sizeof n) {
            v.resize(n);
            std::size_t done = 0;
            while (done < n * sizeof(double)) {
                const ssize_t r = read(fds[0], reinterpret_cast<char*>(v.data()) + done,
                                       n * sizeof(double) - done);
                if (r <= 0) {
                    break;
                }
                done += std::size_t(r);
            }
        }
    };
    get(got.heardMs);
    get(got.paplayHeardMs);
    get(got.handedMs);
    (void)!read(fds[0], &got.missing, sizeof got.missing);
    (void)!read(fds[0], &got.bufferMs, sizeof got.bufferMs);
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return got;
}

void Report(benchmark::State& state, const std::string& prefix, const std::vector<double>& ms) {
    if (ms.empty()) {
        return;
    }
    double sum = 0;
    for (double v : ms) {
        sum += v;
    }
    state.counters[prefix + "mean_ms"] = sum / double(ms.size());
    state.counters[prefix + "worst_ms"] = *std::max_element(ms.begin(), ms.end());
    state.counters[prefix + "best_ms"] = *std::min_element(ms.begin(), ms.end());
}

constexpr int Calls = 200;

// Fewer after idle: each waits out the time the device stays open with nothing to play.
constexpr int CallsAfterIdle = 30;

// Arguments: device buffer in frames; 1 after silence (and paplay beside it), 2 after the
// game sat idle for a second and a half (paplay beside it too), 0 on a running device.
void BM_CueHeard(benchmark::State& state) {
    const int frames = int(state.range(0));
    const int after = int(state.range(1));
    const double gapMs = after == 2 ? 1500.0 : after == 1 ? 120.0 : 30.0;
    const int calls = after == 2 ? CallsAfterIdle : Calls;
    Latencies got;
    for (auto _ : state) {
        got = InChild([&] { return MeasureCues(frames, gapMs, calls, after != 0); });
    }
    state.counters["buffer_ms"] = got.bufferMs;
    state.counters["calls"] = calls;
    state.counters["not_heard_whole"] = got.missing;
    // With gaps, calls and cues no longer pair up: such a buffer is out anyway. One cue
    // not heard whole in a run of them still leaves the rest paired.
    if (got.missing <= 1) {
        Report(state, "heard_", got.heardMs);
        Report(state, "paplay_", got.paplayHeardMs);
    }
    Report(state, "handed_", got.handedMs);
}
BENCHMARK(BM_CueHeard)
    ->ArgsProduct({{256, 512, 1024, 2048}, {1, 0, 2}})
    ->ArgNames({"frames", "after"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

int UnderrunLines() {
    int lines = 0;
    std::istringstream log(Server().Log());
    std::string line;
    while (std::getline(log, line)) {
        lines += line.find("nderrun") != std::string::npos ? 1 : 0;
    }
    return lines;
}

// A Move cue every 30 ms for a minute (COILRUN_BENCH_SECONDS to change it): every cue
// must arrive whole, and the server must not run dry in the middle of one.
void BM_LongRunAtTheFastestTick(benchmark::State& state) {
    const int frames = int(state.range(0));
    const char* secondsText = std::getenv("COILRUN_BENCH_SECONDS");
    const int seconds = secondsText != nullptr ? std::atoi(secondsText) : 60;
    const int before = UnderrunLines();
    Latencies got;
    for (auto _ : state) {
        got = InChild([&] {
            AskForSoundBufferFrames(frames);
            const std::string move = (Sounds / "Move.wav").string();
            TimedRecorder recorder;
            (void)sndPlaySoundA(move.c_str(), SND_ASYNC);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::vector<Call> calls;
            auto next = Clock::now();
            for (int i = 0; i < seconds * 1000 / 30; ++i) {
                next += std::chrono::milliseconds(30);
                std::this_thread::sleep_until(next);
                calls.push_back({Now(), false});
                (void)sndPlaySoundA(move.c_str(), SND_ASYNC);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            Latencies out;
            Pair(recorder, calls, out);
            return out;
        });
    }
    state.counters["cues"] = seconds * 1000 / 30;
    state.counters["not_heard_whole"] = got.missing;
    // The device opens and rests once before the run; anything beyond is a dry spell.
    state.counters["server_underruns"] = UnderrunLines() - before;
    Report(state, "heard_", got.heardMs);
}
BENCHMARK(BM_LongRunAtTheFastestTick)
    ->Arg(512)
    ->Arg(1024)
    ->Arg(2048)
    ->ArgName("frames")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The built game in Xvfb with its sound on the server: wake-ups of all its threads
// over ten seconds in each quiet state, counted from two seconds after the state begins,
// when the device has been closed (the threads that ends take their counts with them).
void BM_WakeupsWhileQuiet(benchmark::State& state) {
    for (auto _ : state) {
        XSession x;
        GameCopy game;
        game.UseBuiltSounds();
        Env env = Server().ClientEnvironment();
        env["SDL_AUDIODRIVER"] = "pulseaudio";
        game.SetEnvironment(env);
        Process coilrun = game.Start(x);
        const WindowId main = x.WaitForWindow("Coilrun by Quonbry", 15s);
        const int menuBar = x.GeometryOf(main).height - kClientHeight;
        const auto measure = [&](const char* name) {
            std::this_thread::sleep_for(2s);
            const long before = Wakeups(TasksOf(coilrun.Pid()));
            std::this_thread::sleep_for(10s);
            state.counters[name] = double(Wakeups(TasksOf(coilrun.Pid())) - before) / 10.0;
        };
        std::this_thread::sleep_for(1s);
        measure("idle_before_a_game_per_s");
        x.Keys(main, {"F2"});
        std::this_thread::sleep_for(1500ms);
        x.KeysToFocus({"ctrl+p"});
        x.ShotWhen(
            main, [&](const Image& s) { return BoardView(s, menuBar).AllBlack(); }, 5s,
            "the paused board");
        measure("paused_per_s");
        x.KeysToFocus({"ctrl+p"});
        x.WaitForWindow("Game Over", 15s);
        measure("game_over_box_per_s");
        x.KeysToFocus({"Return"});
        x.WaitUntilGone("Game Over", 5s);
        measure("idle_after_a_game_per_s");
    }
}
BENCHMARK(BM_WakeupsWhileQuiet)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    server = std::make_unique<PulseServer>();
    benchmark::RunSpecifiedBenchmarks();
    server.reset();
    benchmark::Shutdown();
    return 0;
}
