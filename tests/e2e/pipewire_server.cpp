// Starts PipeWire with no configuration of the machine's: a graph at the sink's rate with
// one null sink, WirePlumber with no device monitors and no D-Bus, and pipewire-pulse on a
// socket in a private runtime folder. Runs as any user, root included.
#include "tests/e2e/pipewire_server.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {
namespace fs = std::filesystem;

namespace {

// Real-time scheduling for the data threads, as a desktop gives them through RTKit (root
// takes it directly): without it a busy machine starves the graph and cues break up.
constexpr const char* RtModule =
    "    { name = libpipewire-module-rt args = { nice.level = -11 rt.prio = 88 }\n"
    "      flags = [ ifexists nofail ] }\n";

// The modules of Debian's pipewire.conf that a graph of one null sink needs.
std::string PipeWireConf() {
    std::ostringstream conf;
    conf << "context.properties = {\n"
            "    default.clock.rate = "
         << kSinkRate << "\n    default.clock.allowed-rates = [ " << kSinkRate
         << " ]\n"
            "    core.daemon = true\n    core.name = pipewire-0\n"
            "    mem.allow-mlock = false\n    support.dbus = false\n}\n"
            "context.spa-libs = {\n"
            "    audio.convert.* = audioconvert/libspa-audioconvert\n"
            "    support.* = support/libspa-support\n}\n"
            "context.modules = [\n"
         << RtModule;
    // Each entry becomes its own module line: "adapter" gives "{ name = libpipewire-module-adapter
    // }". PipeWire loads modules in the order written, so RtModule, streamed before this loop,
    // comes first.
    for (const char* module :
         {"protocol-native", "profiler", "metadata", "spa-device-factory", "spa-node-factory",
          "client-node", "client-device", "access", "adapter", "link-factory", "session-manager"}) {
        conf << "    { name = libpipewire-module-" << module << " }\n";
    }
    // The sink's node.name is a contract with the rest of the harness: Start() waits for "Default
    // Sink: coilrun" and the recorder captures coilrun.monitor, so renaming it here breaks both.
    // object.linger keeps the node alive without a client holding it. The audio.rate repeats the
    // clock rate set above, so the sink needs no rate change.
    conf << "]\ncontext.objects = [\n"
            "    { factory = spa-node-factory args = { factory.name = support.node.driver\n"
            "      node.name = Dummy-Driver node.group = pipewire.dummy priority.driver = 20000 } "
            "}\n"
            "    { factory = adapter args = { factory.name = support.null-audio-sink\n"
            "      node.name = coilrun node.description = Coilrun media.class = Audio/Sink\n"
            "      object.linger = true audio.position = [ FL FR ] audio.rate = "
         << kSinkRate
         << "\n      priority.driver = 1000 priority.session = 1000 } }\n"
            "]\n";
    return conf.str();
}

// The front end is itself a client of the graph, hence its own client-node and adapter modules.
// Its one listening address is the given path, which must stay the one ClientEnvironment() hands
// out.
std::string PulseConf(const fs::path& socket) {
    return "context.properties = { mem.allow-mlock = false support.dbus = false }\n"
           "context.spa-libs = {\n"
           "    audio.convert.* = audioconvert/libspa-audioconvert\n"
           "    support.* = support/libspa-support\n}\n"
           "context.modules = [\n" +
           std::string(RtModule) +
           "    { name = libpipewire-module-protocol-native }\n"
           "    { name = libpipewire-module-client-node }\n"
           "    { name = libpipewire-module-adapter }\n"
           "    { name = libpipewire-module-metadata }\n"
           "    { name = libpipewire-module-protocol-pulse }\n"
           "]\n"
           "pulse.properties = { server.address = [ \"unix:" +
           socket.string() + "\" ] }\n";
}

// Whether a server accepts connections on the socket.
bool Listening(const fs::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing zero: where sun_path holds 108 bytes, 107 characters
    // pass and 108 do not. This test is what makes the unchecked strcpy below fit.
    if (socket.string().size() >= sizeof address.sun_path) {
        return false;
    }
    std::strcpy(address.sun_path, socket.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Connecting tells more than looking for the file, since a socket file outlives the process
    // that bound it and then refuses connections.
    const bool accepted =
        fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // Closed on both outcomes: Start() calls this every 10 ms while it waits, and would otherwise
    // pile up descriptors.
    if (fd >= 0) {
        close(fd);
    }
    return accepted;
}

} // namespace

// Everything the three processes read at launch has to be on disk before Start(), which comes
// last. If Start() throws, the destructor below does not run and cleanup falls to the members' own
// destructors.
PipeWireServer::PipeWireServer() : dir_("coilrun-e2e-pipewire"), runtime_(dir_.Path() / "runtime") {
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    // ServerEnvironment() points HOME, XDG_STATE_HOME and XDG_CONFIG_HOME at these folders, so the
    // names must match there; WirePlumber finds its Lua fragments below config.
    for (const char* folder :
         {"home", "state", "config/wireplumber/main.lua.d", "config/wireplumber/bluetooth.lua.d"}) {
        fs::create_directories(dir_.Path() / folder);
    }
    // The stream is a temporary, so the file is flushed and closed by the end of the statement,
    // before any process opens it.
    std::ofstream(dir_.Path() / "pipewire.conf") << PipeWireConf();
    std::ofstream(dir_.Path() / "pipewire-pulse.conf") << PulseConf(runtime_ / "pulse-native");
    // No cards, cameras or Bluetooth to look for, and no session bus for the portal.
    std::ofstream(dir_.Path() / "config/wireplumber/main.lua.d/90-coilrun.lua")
        << "alsa_monitor.enabled = false\n"
           "v4l2_monitor.enabled = false\n"
           "libcamera_monitor.enabled = false\n"
           "default_access.properties[\"enable-flatpak-portal\"] = false\n";
    std::ofstream(dir_.Path() / "config/wireplumber/bluetooth.lua.d/90-coilrun.lua")
        << "bluez_monitor.enabled = false\n";
    Start();
}

PipeWireServer::~PipeWireServer() {
    // Dependents stop first and PipeWire last, so neither loses its server while it is still
    // shutting down.
    for (auto* process : {&pulse_, &wireplumber_, &pipewire_}) {
        if (*process) {
            (*process)->Stop(2s);
        }
    }
}

Env PipeWireServer::ServerEnvironment() const {
    Env env = EnvironmentWith({{"HOME", (dir_.Path() / "home").string()},
                               {"XDG_RUNTIME_DIR", runtime_.string()},
                               {"PIPEWIRE_RUNTIME_DIR", runtime_.string()},
                               {"XDG_CONFIG_HOME", (dir_.Path() / "config").string()},
                               {"XDG_STATE_HOME", (dir_.Path() / "state").string()}});
    // Left in place, these could lead the processes to the desktop's display, session bus or sound
    // server instead of this private one.
    for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PIPEWIRE_REMOTE",
                             "PULSE_SERVER", "PULSE_RUNTIME_PATH"}) {
        env.erase(name);
    }
    return env;
}

Env PipeWireServer::ClientEnvironment() const {
    return {{"PULSE_SERVER", "unix:" + (runtime_ / "pulse-native").string()},
            {"PULSE_RUNTIME_PATH", runtime_.string()}};
}

// The watch gets the servers' environment because that one locates the PipeWire graph;
// ClientEnvironment() names only the PulseAudio socket.
std::unique_ptr<CycleWatch> PipeWireServer::WatchCycles() const {
    return std::make_unique<CycleWatch>(ServerEnvironment());
}

std::string PipeWireServer::Log() const {
    std::string log;
    for (const char* name : {"pipewire", "wireplumber", "pipewire-pulse"}) {
        log += std::string("--- ") + name + "\n" +
               ReadFile(dir_.Path() / (name + std::string(".log")));
    }
    return log;
}

void PipeWireServer::Start() {
    const Env env = ServerEnvironment();
    const auto start = [&](std::optional<Process>& process, std::vector<std::string> argv,
                           const char* name) {
        // A process still running is left as it is, so calling Start() on a complete server
        // launches nothing and only repeats the final check.
        if (process && process->Running()) {
            return false;
        }
        process.reset();
        process.emplace(std::move(argv), env, dir_.Path() / (name + std::string(".log")));
        return true;
    };
    if (!(pipewire_ && pipewire_->Running())) {
        // A killed PipeWire leaves its socket behind: the others would find it at once and
        // fail to connect before the new one listens there.
        const fs::path socket = runtime_ / "pipewire-0";
        // On a first start there is no such file; remove() then just returns false.
        fs::remove(socket);
        start(pipewire_, {"pipewire", "-c", (dir_.Path() / "pipewire.conf").string()}, "pipewire");
        if (!PollUntil([&] { return Listening(socket); }, 10s, 10ms)) {
            throw std::runtime_error("pipewire made no socket; its log:\n" + Log());
        }
        // The others follow PipeWire: started with it, they would connect to a dead one.
        wireplumber_.reset();
        // Emptying both makes the start() calls below launch new ones even if the old were still
        // running.
        pulse_.reset();
    }
    start(wireplumber_, {"wireplumber"}, "wireplumber");
    start(pulse_, {"pipewire-pulse", "-c", (dir_.Path() / "pipewire-pulse.conf").string()},
          "pipewire-pulse");
    // One pactl call tests the whole chain: the front end must answer, and the null sink must be
    // there as the default. A zero status alone could come before the sink is in place.
    const bool up = PollUntil(
        [&] {
            const ToolResult info = RunClient(*this, {"pactl", "info"}, 5s);
            return info.status == 0 && info.out.find("Default Sink: coilrun") != std::string::npos;
        },
        15s, 50ms);
    // Running() is asked again because pactl can succeed just before one of the three exits.
    if (!up || !Running()) {
        throw std::runtime_error("PipeWire did not come up; its logs:\n" + Log());
    }
}

// PipeWire and WirePlumber keep running, so the next Start() replaces the front end alone.
void PipeWireServer::Kill() {
    if (pulse_) {
        pulse_->Kill();
    }
}

void PipeWireServer::KillAll() {
    for (auto* process : {&pipewire_, &pulse_, &wireplumber_}) {
        if (*process) {
            (*process)->Kill();
        }
    }
}

// True only with all three up: after Kill() it turns false although the graph itself still runs.
bool PipeWireServer::Running() {
    return pipewire_ && pipewire_->Running() && wireplumber_ && wireplumber_->Running() && pulse_ &&
           pulse_->Running();
}

} // namespace e2e
