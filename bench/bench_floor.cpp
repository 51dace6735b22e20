// The game against its floors, side by side in one run, each figure printed as a
// ratio to its floor's.
//
// Tick: the game (floor_game: the real main window with a 105-cell snake at the
// 30 ms tick) against floor_snake (a bare Qt widget moving a 105-cell snake and
// repainting three cells a tick), in alternating rounds on one Xvfb, with sound on
// a PulseAudio null sink and with no sound device. Each process is measured from
// outside: its CPU and its context switches (voluntary and involuntary, all
// threads), the X server's CPU, and, through a counting proxy in front of the X
// server, the bytes of each tick and when they arrived (the tick's interval error
// at the X socket). Resident memory before and after the first round tells what
// loading sound cost.
//
// Start-up: the built game against floor_empty (an empty 250 x 295 QWidget), by
// turns: from exec to the first board-sized picture at the X socket, and the bytes
// the game sends from exec to the first frame of its first game (F2).
#include "bench/x_proxy.h"
#include "tests/e2e/pulse_server.h"
#include "tests/e2e/x_session.h"
#include "tests/wakeups.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = xproxy::Clock;
using namespace std::chrono_literals;

e2e::XSession* X = nullptr;
xproxy::Proxy* Proxy = nullptr;
e2e::PulseServer* Pulse = nullptr;

constexpr double Interval = 30.0; // ms
constexpr double CellBytes = 10 * 10 * 4;

double Median(std::vector<double> v) {
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Nearest rank.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return NAN;
    }
    std::sort(v.begin(), v.end());
    const auto n = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
    return v[std::max<std::size_t>(n, 1) - 1];
}

// Summed over every thread from the scheduler's own count, to the nanosecond.
double CpuSecondsOf(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) {
        return NAN;
    }
    double total = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
            double ns = 0;
            schedstat >> ns;
            total += ns * 1e-9;
        }
    }
    closedir(dir);
    return total;
}

double ResidentMiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024;
        }
    }
    return NAN;
}

std::vector<std::string> Environment(const e2e::Env& changes) {
    e2e::Env env = e2e::EnvironmentWith(changes);
    std::vector<std::string> out;
    for (const auto& [name, value] : env) {
        if (!value.empty()) {
            out.push_back(name + "=" + value);
        }
    }
    return out;
}

// A child with its standard input and output on pipes of ours.
class Child {
public:
    Child(const std::string& path, const std::vector<std::string>& env,
          const std::filesystem::path& errors) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        std::vector<char*> argv{const_cast<char*>(path.c_str()), nullptr};
        std::vector<char*> envp;
        for (const std::string& e : env) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);
        const int failed =
            posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        if (failed != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + path);
        }
    }
    ~Child() {
        close(to_);
        close(from_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    void Say(const std::string& line) { (void)!write(to_, line.data(), line.size()); }
    // The next line, or "" when the child ended or said nothing in time.
    std::string Hear(std::chrono::seconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            if (const auto end = heard_.find('\n'); end != std::string::npos) {
                std::string line = heard_.substr(0, end);
                heard_.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            pollfd p{from_, POLLIN, 0};
            char buffer[256];
            ssize_t n = 0;
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0 ||
                (n = read(from_, buffer, sizeof buffer)) <= 0) {
                return "";
            }
            heard_.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string heard_;
};

// One side's figures over its rounds.
struct Side {
    std::vector<double> cpuUs, xUs, switches; // per tick, one value a round
    std::vector<double> tickBytes;            // one value a tick
    std::vector<double> intervalErrorMs;      // one value an interval, at the X socket
    long ticks = 0;
};

// The requests of one round, cut into ticks: a tick's requests come together, and
// ticks lie a whole interval apart.
void CutIntoTicks(const std::vector<xproxy::Request>& requests, Side& side) {
    std::vector<Clock::time_point> starts;
    std::vector<double> bytes;
    for (const xproxy::Request& r : requests) {
        if (starts.empty() || r.at - starts.back() > 10ms) {
            starts.push_back(r.at);
            bytes.push_back(0);
        }
        bytes.back() += r.bytes;
    }
    side.tickBytes.insert(side.tickBytes.end(), bytes.begin(), bytes.end());
    for (std::size_t i = 1; i < starts.size(); ++i) {
        const double ms =
            std::chrono::duration<double, std::milli>(starts[i] - starts[i - 1]).count();
        side.intervalErrorMs.push_back(std::abs(ms - Interval));
    }
}

void RunRound(Child& child, int ticks, Side& side) {
    const pid_t xvfb = X->ServerPid();
    Proxy->Take();
    const double c0 = CpuSecondsOf(child.Pid()), x0 = CpuSecondsOf(xvfb);
    const long s0 = ContextSwitches(TasksOf(child.Pid()));
    child.Say("run " + std::to_string(ticks) + "\n");
    if (child.Hear(60s) != "done") {
        throw std::runtime_error("a side stopped in the middle of a round");
    }
    const double c1 = CpuSecondsOf(child.Pid()), x1 = CpuSecondsOf(xvfb);
    const long s1 = ContextSwitches(TasksOf(child.Pid()));
    std::this_thread::sleep_for(20ms); // the last tick's bytes reach the proxy
    CutIntoTicks(Proxy->Take(), side);
    side.cpuUs.push_back(1e6 * (c1 - c0) / ticks);
    side.xUs.push_back(1e6 * (x1 - x0) / ticks);
    side.switches.push_back(static_cast<double>(s1 - s0) / ticks);
    side.ticks += ticks;
}

// Tick figures of the game against the floor; `sound` plays on the PulseAudio
// null sink, otherwise there is no sound device at all.
void BM_TickAtFloor(benchmark::State& state) {
    const bool sound = state.range(0) != 0;
    const auto rounds = static_cast<int>(state.range(1));
    const int ticks = 100;
    for (auto _ : state) {
        e2e::TempDir scratch("coilrun-bench-floor");
        e2e::Env changes{{"DISPLAY", Proxy->Display()},
                         {"QT_QPA_PLATFORM", "xcb"},
                         {"XDG_RUNTIME_DIR", (scratch.Path()).string()},
                         {"SDL_AUDIODRIVER", ""},
                         {"QT_XCB_NO_MITSHM", ""}};
        if (sound) {
            for (const auto& [name, value] : Pulse->ClientEnvironment()) {
                changes[name] = value;
            }
        } else {
            // Nothing answers here, and the machine has no sound card.
            changes["PULSE_SERVER"] = "unix:" + (scratch.Path() / "no-server").string();
        }
        // The floor gets the transport the game chooses for itself: the socket, or
        // shared memory when COILRUN_FLOOR_SHM is set and COILRUN_FLOOR_GAME names a
        // game side built to use it.
        e2e::Env floorChanges = changes;
        floorChanges["QT_XCB_NO_MITSHM"] = std::getenv("COILRUN_FLOOR_SHM") != nullptr ? "" : "1";
        const char* gamePath = std::getenv("COILRUN_FLOOR_GAME");
        Child floor(FLOOR_SNAKE, Environment(floorChanges), scratch.Path() / "floor.log");
        Child game(gamePath != nullptr ? gamePath : FLOOR_GAME, Environment(changes),
                   scratch.Path() / "game.log");
        if (floor.Hear(30s) != "ready" || game.Hear(30s) != "ready") {
            state.SkipWithError("a side did not start; see its log");
            return;
        }
        std::this_thread::sleep_for(500ms);
        const double floorRss0 = ResidentMiB(floor.Pid()), gameRss0 = ResidentMiB(game.Pid());
        Side floorSide, gameSide;
        double floorGrowth = 0, gameGrowth = 0;
        try {
            for (int round = 0; round < rounds; ++round) {
                // Each goes first every other round.
                if (round % 2 == 0) {
                    RunRound(floor, ticks, floorSide);
                    RunRound(game, ticks, gameSide);
                } else {
                    RunRound(game, ticks, gameSide);
                    RunRound(floor, ticks, floorSide);
                }
                if (round == 0) {
                    floorGrowth = ResidentMiB(floor.Pid()) - floorRss0;
                    gameGrowth = ResidentMiB(game.Pid()) - gameRss0;
                }
            }
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
        auto& c = state.counters;
        c["rounds"] = rounds;
        c["game_cpu_us"] = Median(gameSide.cpuUs);
        c["floor_cpu_us"] = Median(floorSide.cpuUs);
        c["cpu_ratio"] = Median(gameSide.cpuUs) / Median(floorSide.cpuUs);
        c["game_x_us"] = Median(gameSide.xUs);
        c["floor_x_us"] = Median(floorSide.xUs);
        c["x_ratio"] = Median(gameSide.xUs) / Median(floorSide.xUs);
        std::vector<double> gameAll, floorAll;
        for (std::size_t i = 0; i < gameSide.cpuUs.size(); ++i) {
            gameAll.push_back(gameSide.cpuUs[i] + gameSide.xUs[i]);
            floorAll.push_back(floorSide.cpuUs[i] + floorSide.xUs[i]);
        }
        c["with_x_ratio"] = Median(gameAll) / Median(floorAll);
        c["game_csw"] = Median(gameSide.switches);
        c["floor_csw"] = Median(floorSide.switches);
        c["csw_ratio"] = Median(gameSide.switches) / Median(floorSide.switches);
        c["game_bytes_p50"] = Median(gameSide.tickBytes);
        c["floor_bytes_p50"] = Median(floorSide.tickBytes);
        c["bytes_p50_ratio"] = Median(gameSide.tickBytes) / Median(floorSide.tickBytes);
        c["bytes_p99_ratio"] =
            Percentile(gameSide.tickBytes, 0.99) / Percentile(floorSide.tickBytes, 0.99);
        c["bytes_p50_per_cells"] = Median(gameSide.tickBytes) / (3 * CellBytes);
        c["bytes_p99_per_cells"] = Percentile(gameSide.tickBytes, 0.99) / (3 * CellBytes);
        c["game_err_p99_ms"] = Percentile(gameSide.intervalErrorMs, 0.99);
        c["floor_err_p99_ms"] = Percentile(floorSide.intervalErrorMs, 0.99);
        c["err_p99_ratio"] = Percentile(gameSide.intervalErrorMs, 0.99) /
                             Percentile(floorSide.intervalErrorMs, 0.99);
        c["err_p50_ratio"] = Median(gameSide.intervalErrorMs) / Median(floorSide.intervalErrorMs);
        c["game_rss_growth_MiB"] = gameGrowth;
        c["floor_rss_growth_MiB"] = floorGrowth;
    }
}
BENCHMARK(BM_TickAtFloor)
    ->ArgNames({"sound", "rounds"})
    ->Args({1, 10})
    ->Args({0, 10})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// What one start sends: the moment the board-sized picture is complete, and the
// bytes up to then.
struct Start {
    double firstBoardMs = NAN;
    double bytesToBoard = 0;
    double bytesToGame = NAN;
};

// Follows the newest connection's requests until `done` says so or time runs out.
template <typename Done>
bool Follow(int& connection, std::vector<xproxy::Request>& seen, Clock::duration timeout,
            Done done) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        for (const xproxy::Request& r : Proxy->Take()) {
            if (connection == 0 && r.opcode == 0) {
                connection = r.connection; // the start of a connection
            }
            if (r.connection == connection) {
                seen.push_back(r);
                if (done(r)) {
                    return true;
                }
            }
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

Start StartOnce(const std::string& path, const e2e::Env& changes, const std::filesystem::path& log,
                bool playFirstGame) {
    Proxy->Take();
    Start result;
    const auto t0 = Clock::now();
    Child child(path, Environment(changes), log);
    int connection = 0;
    std::vector<xproxy::Request> seen;
    double pixels = 0, bytes = 0;
    const bool drawn = Follow(connection, seen, 20s, [&](const xproxy::Request& r) {
        bytes += r.bytes;
        pixels += r.pixels;
        return pixels >= 250.0 * 250.0;
    });
    if (!drawn) {
        throw std::runtime_error(path + " drew no board");
    }
    result.firstBoardMs = std::chrono::duration<double, std::milli>(seen.back().at - t0).count();
    result.bytesToBoard = bytes;
    if (playFirstGame) {
        const e2e::WindowId window = X->WaitForWindow("Coilrun by Quonbry", 10s);
        std::this_thread::sleep_for(300ms);
        X->Keys(window, {"F2"});
        const auto pressed = Clock::now();
        // The first picture the game sends after F2 is its first frame.
        const bool played = Follow(connection, seen, 10s, [&](const xproxy::Request& r) {
            bytes += r.bytes;
            return r.opcode == xproxy::PutImage && r.at > pressed;
        });
        if (!played) {
            throw std::runtime_error("the game drew no frame after F2");
        }
        result.bytesToGame = bytes;
    }
    return result;
}

void BM_StartAtFloor(benchmark::State& state) {
    const auto rounds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        e2e::GameCopy copy;
        const e2e::Env changes{{"DISPLAY", Proxy->Display()},
                               {"QT_QPA_PLATFORM", "xcb"},
                               {"SDL_AUDIODRIVER", "dummy"},
                               {"QT_XCB_NO_MITSHM", ""},
                               {"XDG_RUNTIME_DIR", (copy.Folder() / "runtime").string()}};
        e2e::Env floorChanges = changes;
        floorChanges["QT_XCB_NO_MITSHM"] = "1";
        std::filesystem::create_directories(copy.Folder() / "runtime");
        std::vector<Start> game, empty;
        try {
            for (int round = 0; round < rounds; ++round) {
                auto one = [&](bool isGame) {
                    if (isGame) {
                        game.push_back(StartOnce(copy.Executable().string(), changes,
                                                 copy.Folder() / "start.log", true));
                    } else {
                        empty.push_back(StartOnce(FLOOR_EMPTY, floorChanges,
                                                  copy.Folder() / "floor.log", false));
                    }
                    std::this_thread::sleep_for(200ms);
                };
                one(round % 2 == 0);
                one(round % 2 != 0);
            }
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
        auto pick = [](const std::vector<Start>& starts, double Start::*field) {
            std::vector<double> v;
            for (const Start& s : starts) {
                v.push_back(s.*field);
            }
            return Median(v);
        };
        auto& c = state.counters;
        c["starts_each"] = rounds;
        c["game_first_board_ms"] = pick(game, &Start::firstBoardMs);
        c["floor_first_board_ms"] = pick(empty, &Start::firstBoardMs);
        c["first_board_ratio"] =
            pick(game, &Start::firstBoardMs) / pick(empty, &Start::firstBoardMs);
        c["game_bytes_to_board_KB"] = pick(game, &Start::bytesToBoard) / 1000;
        c["floor_bytes_to_board_KB"] = pick(empty, &Start::bytesToBoard) / 1000;
        c["game_bytes_to_first_game_KB"] = pick(game, &Start::bytesToGame) / 1000;
        c["bytes_to_first_game_ratio"] =
            pick(game, &Start::bytesToGame) / pick(empty, &Start::bytesToBoard);
    }
}
BENCHMARK(BM_StartAtFloor)->ArgName("rounds")->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    try {
        e2e::XSession x;
        X = &x;
        xproxy::Proxy proxy(std::stoi(x.Display().substr(1)));
        Proxy = &proxy;
        e2e::PulseServer pulse;
        pulse.Start();
        Pulse = &pulse;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        Pulse = nullptr;
        Proxy = nullptr;
        X = nullptr;
    } catch (const std::exception& error) {
        std::cerr << "benchmark stopped: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
