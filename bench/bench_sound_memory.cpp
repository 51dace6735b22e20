// What loading sound adds to the resident memory, each way in a process of its own, on a
// PulseAudio server the benchmark starts: the game's way (its own client of the server,
// with SDL's driver left to choose or `pulseaudio` asked for), and the libraries it could
// take instead: libpulse-simple alone talking to the server, and ALSA's library alone on
// its default device.
#include "platform/sound/winmm.h"
#include "tests/e2e/pulse_server.h"
#include "tests/e2e/x_session.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace e2e;

// Set in main before the benchmarks run and reset after them; Measure dereferences it unchecked,
// so no benchmark may run outside that span.
std::unique_ptr<PulseServer> server;

// Matches the name plus its colon at the start of a line, then lets strtol skip the blanks and
// stop at the unit: "VmRSS:   5120 kB" gives 5120. A missing field gives -1.
long StatusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

// A library is mapped as several neighbouring lines, one per segment, so a path counts only when
// it differs from the last one kept: three lines of libc followed by two of libm add 2.
int MappedLibraries() {
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    std::string last;
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        // Anonymous memory and entries such as [heap] have no slash; looking for ".so" from the
        // slash on also passes over data files.
        if (slash == std::string::npos || line.find(".so", slash) == std::string::npos) {
            continue;
        }
        const std::string path = line.substr(slash);
        count += path != last ? 1 : 0;
        last = path;
    }
    return count;
}

// Crosses the pipe as raw bytes, so it must stay free of pointers and owning members. The defaults
// stand when the child sends nothing, and Measure then sees `played` as false.
struct Cost {
    long rssKb = 0;
    int libraries = 0;
    bool played = false;
};

const std::string Move = std::string(COILRUN_SOURCE_DIR) + "/Sounds/Move.wav";

bool GameWay() {
    return sndPlaySoundA(Move.c_str(), SND_NODEFAULT) != 0;
}

// pa_simple through dlopen, as the game would load it: a playback stream, one write.
bool PulseSimpleWay() {
    // Neither the library nor the stream is released on success, so both still count when InChild
    // takes its second reading.
    void* library = dlopen("libpulse-simple.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return false;
    }
    // Must match the layout of pa_sample_spec field for field, since the library reads it through
    // a plain pointer.
    struct Spec {
        int format;
        std::uint32_t rate;
        std::uint8_t channels;
    };
    using New = void* (*)(const char*, const char*, int, const char*, const char*, const Spec*,
                          const void*, const void*, int*);
    using Write = int (*)(void*, const void*, std::size_t, int*);
    using Drain = int (*)(void*, int*);
    auto make = reinterpret_cast<New>(dlsym(library, "pa_simple_new"));
    auto write = reinterpret_cast<Write>(dlsym(library, "pa_simple_write"));
    auto drain = reinterpret_cast<Drain>(dlsym(library, "pa_simple_drain"));
    const Spec spec{3 /* PA_SAMPLE_S16LE */, 44100, 2};
    int error = 0;
    void* stream = make(nullptr, "Coilrun", 1 /* PA_STREAM_PLAYBACK */, nullptr, "cue", &spec,
                        nullptr, nullptr, &error);
    if (stream == nullptr) {
        return false;
    }
    std::vector<std::int16_t> silence(2 * 1024);
    // The length is in bytes: 2048 samples of two bytes are 4096, or 1024 stereo frames, about 23
    // ms at 44.1 kHz.
    write(stream, silence.data(), silence.size() * 2, &error);
    drain(stream, &error);
    return true;
}

// snd_pcm_open on "default" through dlopen, which routes through the server's plugin.
bool AlsaWay() {
    void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return false;
    }
    using Open = int (*)(void**, const char*, int, int);
    using Params = int (*)(void*, int, int, unsigned, unsigned, int, unsigned);
    using Writei = long (*)(void*, const void*, unsigned long);
    using Drain = int (*)(void*);
    auto open = reinterpret_cast<Open>(dlsym(library, "snd_pcm_open"));
    auto params = reinterpret_cast<Params>(dlsym(library, "snd_pcm_set_params"));
    auto writei = reinterpret_cast<Writei>(dlsym(library, "snd_pcm_writei"));
    auto drain = reinterpret_cast<Drain>(dlsym(library, "snd_pcm_drain"));
    void* pcm = nullptr;
    if (open(&pcm, "default", 0 /* playback */, 0) != 0) {
        return false;
    }
    // S16_LE, interleaved read/write access, stereo, 44.1 kHz, resampling allowed, 50 ms.
    if (params(pcm, 2, 3, 2, 44100, 1, 50000) != 0) {
        return false;
    }
    std::vector<std::int16_t> silence(2 * 1024);
    // Here the length is in frames, not bytes: 1024 frames cover the 2048 interleaved samples.
    writei(pcm, silence.data(), 1024);
    drain(pcm);
    return true;
}

// Forks for each way, so that libraries loaded by one are not already in the next one's baseline.
template <typename F> Cost InChild(const Env& env, F way) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::exit(1);
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        for (const auto& [name, value] : env) {
            // The environment has to be in place before `way` runs, as the sound libraries read it
            // when they connect.
            setenv(name.c_str(), value.c_str(), 1);
        }
        const long before = StatusKb("VmRSS");
        const int librariesBefore = MappedLibraries();
        Cost cost;
        cost.played = way();
        // What the library's threads touch in these 300 ms is counted too.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cost.rssKb = StatusKb("VmRSS") - before;
        cost.libraries = MappedLibraries() - librariesBefore;
        (void)!write(fds[1], &cost, sizeof cost);
        // Skips static destructors, so the child does not destroy its copy of `server`, which
        // belongs to the parent.
        _exit(0);
    }
    // With the parent's write end still open, the read below would never see end of file if the
    // child died before writing.
    close(fds[1]);
    Cost cost;
    (void)!read(fds[0], &cost, sizeof cost);
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return cost;
}

// Entries in `extra` win over the server's own of the same name.
template <typename F> void Measure(benchmark::State& state, const Env& extra, F way) {
    Env env = server->ClientEnvironment();
    for (const auto& [name, value] : extra) {
        env[name] = value;
    }
    Cost cost;
    for (auto _ : state) {
        cost = InChild(env, way);
    }
    if (!cost.played) {
        state.SkipWithError("it played nothing");
    }
    state.counters["rss_added_mib"] = static_cast<double>(cost.rssKb) / 1024.0;
    state.counters["libraries_added"] = cost.libraries;
}

void BM_SoundMemory_GameNoDriverAsked(benchmark::State& state) {
    Measure(state, {}, GameWay);
}
void BM_SoundMemory_GamePulseAudioAsked(benchmark::State& state) {
    Measure(state, {{"SDL_AUDIODRIVER", "pulseaudio"}}, GameWay);
}
void BM_SoundMemory_PulseSimpleAlone(benchmark::State& state) {
    Measure(state, {}, PulseSimpleWay);
}
void BM_SoundMemory_AlsaAlone(benchmark::State& state) {
    Measure(state, {}, AlsaWay);
}
// One iteration means one child; the library would otherwise choose the count itself, and only the
// last child's Cost is reported.
BENCHMARK(BM_SoundMemory_GameNoDriverAsked)->Iterations(1);
BENCHMARK(BM_SoundMemory_GamePulseAudioAsked)->Iterations(1);
BENCHMARK(BM_SoundMemory_PulseSimpleAlone)->Iterations(1);
BENCHMARK(BM_SoundMemory_AlsaAlone)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Comes after the argument check, so a mistyped flag ends the program without starting a
    // server.
    server = std::make_unique<PulseServer>();
    benchmark::RunSpecifiedBenchmarks();
    server.reset();
    benchmark::Shutdown();
    return 0;
}
