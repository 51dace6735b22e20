// Start-up in one Xvfb: the built game against a bare Qt program with the same
// window and menus (and that program again with SDL linked in), started by turns.
// Each start is timed from just before spawning to the X server's MapNotify for
// its top-level window, seen through an X connection of our own that selects
// SubstructureNotify on the root; resident memory is read one second after the
// map. Reports medians and the game's ratios to the bare program.
#include "bench/x_bench.h"

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Watches the root window for top-level windows being mapped and destroyed.
class MapWatcher {
public:
    explicit MapWatcher(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        // xcb_connect hands back a connection object even when it fails, so failure shows only
        // through this error check.
        if (xcb_connection_has_error(connection_) != 0) {
            throw std::runtime_error("cannot connect to " + display);
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        // The name is 11 characters long, and the 0 before it creates the atom if no client has
        // yet. Waiting for the reply also flushes the event mask request sent just before, so the
        // server has acted on it before the constructor returns and a program started afterwards
        // cannot map its window unnoticed.
        const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection_, 0, 11, "_NET_WM_PID");
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(connection_, cookie, nullptr), &std::free);
        pidAtom_ = atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    ~MapWatcher() { xcb_disconnect(connection_); }
    MapWatcher(const MapWatcher&) = delete;
    MapWatcher& operator=(const MapWatcher&) = delete;

    // The next top-level window mapped (not an override-redirect popup), and when.
    std::optional<std::pair<xcb_window_t, Clock::time_point>> NextMap(Clock::duration timeout) {
        return Next(XCB_MAP_NOTIFY, timeout);
    }
    // Returns false once the timeout has run out. Next drops what it does not look for, so map
    // events that arrive during this wait are used up here and a later NextMap will not see them.
    bool WaitDestroyed(xcb_window_t window, Clock::duration timeout) {
        const auto deadline = Clock::now() + timeout;
        // The deadline is set once, so the destruction of other windows shortens the remaining
        // wait instead of starting it afresh.
        while (Clock::now() < deadline) {
            auto seen = Next(XCB_DESTROY_NOTIFY, deadline - Clock::now());
            if (seen && seen->first == window) {
                return true;
            }
        }
        return false;
    }
    // The _NET_WM_PID the window's client set, or -1.
    long PidOf(xcb_window_t window) {
        const auto cookie =
            xcb_get_property(connection_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1);
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(connection_, cookie, nullptr), &std::free);
        // The request asks for one 32-bit item, so a set property is exactly 4 bytes long; an
        // absent one has length 0 and gives -1.
        if (!reply || xcb_get_property_value_length(reply.get()) != 4) {
            return -1;
        }
        return *static_cast<std::uint32_t*>(xcb_get_property_value(reply.get()));
    }

private:
    // Reads events in order until one has the wanted type, discarding the others, and leaves
    // whatever follows it queued for the next call. Gives nullopt on timeout or when the
    // connection breaks.
    std::optional<std::pair<xcb_window_t, Clock::time_point>> Next(std::uint8_t type,
                                                                   Clock::duration timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            // XCB's own queue has to be empty before the poll below: events it has already read
            // from the socket no longer make the descriptor readable, and the poll could sleep
            // through them.
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                // This is the moment the event is read here, taken before any decoding so that the
                // decoding does not count towards the start-up time.
                const auto now = Clock::now();
                std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
                // The top bit only marks events that another client sent with SendEvent; without
                // the mask those would match no type.
                const std::uint8_t kind = event->response_type & 0x7F;
                if (kind == type && type == XCB_MAP_NOTIFY) {
                    const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                    if (map->override_redirect == 0) {
                        return std::pair{map->window, now};
                    }
                } else if (kind == type && type == XCB_DESTROY_NOTIFY) {
                    return std::pair{reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window,
                                     now};
                }
            }
            // Rounds down to whole milliseconds, so 0.7 ms left counts as 0 and ends the wait.
            // Stopping at 0 also keeps a negative timeout, which would block without limit, away
            // from poll.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || xcb_connection_has_error(connection_) != 0) {
                return std::nullopt;
            }
            pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
            poll(&p, 1, static_cast<int>(left.count()));
        }
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
};

// The line reads like "VmRSS:   51200 kB": the label's 6 characters are cut off, and stol skips
// the blanks and stops at the unit, giving 51200. Returns -1 when the process has no such line or
// is gone.
long ResidentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Sorts its own copy, so the caller's samples keep their order. An even count averages the middle
// two: 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5. Needs at least one value.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Program {
    std::string name;
    std::string path;
    std::vector<double> mapMs;
    std::vector<double> rssKiB;
};

void BM_StartToMapped(benchmark::State& state) {
    const auto rounds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        e2e::GameCopy game;
        // The ratios at the end pick programs by position, so the game must stay at 0, the bare
        // program at 1 and the SDL one at 2.
        std::vector<Program> programs{{"game", game.Executable().string(), {}, {}},
                                      {"bare", BARE_WINDOW, {}, {}},
                                      {"bare_sdl", BARE_WINDOW_SDL, {}, {}}};
        e2e::Env env =
            e2e::EnvironmentWith({{"DISPLAY", BenchX->Display()},
                                  {"QT_QPA_PLATFORM", "xcb"},
                                  {"SDL_AUDIODRIVER", "dummy"},
                                  {"XDG_RUNTIME_DIR", (game.Folder() / "runtime").string()}});
        // Each program makes its own choices; none inherits this process's.
        env.erase("QT_XCB_NO_MITSHM");
        MapWatcher watcher(BenchX->Display());
        for (int round = 0; round < rounds; ++round) {
            // Round 0 runs game, bare, bare_sdl; round 1 runs bare, bare_sdl, game. Over 20 rounds
            // the first two each lead 7 times and the last 6, which spreads any effect of going
            // first.
            for (std::size_t k = 0; k < programs.size(); ++k) {
                // A different one goes first each round.
                Program& program =
                    programs[(k + static_cast<std::size_t>(round)) % programs.size()];
                const auto start = Clock::now();
                e2e::Process child({program.path}, env, game.Folder() / "start.log");
                const auto mapped = watcher.NextMap(15s);
                if (!mapped) {
                    state.SkipWithError((program.name + " never mapped a window").c_str());
                    return;
                }
                // A stray window would give a false time, so the run is abandoned. A window
                // without the property yields -1 and is refused too.
                if (watcher.PidOf(mapped->first) != child.Pid()) {
                    state.SkipWithError(
                        ("a window not of " + program.name + " was mapped").c_str());
                    return;
                }
                program.mapMs.push_back(
                    std::chrono::duration<double, std::milli>(mapped->second - start).count());
                // Counted from the map itself, so time spent on the process check does not move
                // the memory reading.
                std::this_thread::sleep_until(mapped->second + 1s);
                program.rssKiB.push_back(static_cast<double>(ResidentKiB(child.Pid())));
                child.Kill();
                // Keeps the old window from overlapping the next start, and clears events this
                // program left behind. The result is not used: after 5 seconds the next start goes
                // ahead anyway.
                watcher.WaitDestroyed(mapped->first, 5s);
            }
        }
        for (const Program& p : programs) {
            state.counters[p.name + "_map_ms"] = Median(p.mapMs);
            state.counters[p.name + "_rss_MiB"] = Median(p.rssKiB) / 1024;
        }
        // Each ratio divides two medians rather than pairing rounds: 150 ms against 100 ms gives
        // 1.5. The SDL ratios below show what linking SDL alone adds to the bare program.
        state.counters["map_ratio"] = Median(programs[0].mapMs) / Median(programs[1].mapMs);
        state.counters["rss_ratio"] = Median(programs[0].rssKiB) / Median(programs[1].rssKiB);
        state.counters["sdl_map_ratio"] = Median(programs[2].mapMs) / Median(programs[1].mapMs);
        state.counters["sdl_rss_ratio"] = Median(programs[2].rssKiB) / Median(programs[1].rssKiB);
        state.counters["starts_each"] = rounds;
    }
}
// One iteration already holds all the repetition: 20 rounds of 3 programs are 60 starts, each
// lasting at least the second before its memory reading.
BENCHMARK(BM_StartToMapped)->ArgName("rounds")->Arg(20)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
