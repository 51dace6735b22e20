// Starts pulseaudio with no configuration of the machine's: one null sink and one
// socket in a private runtime folder, anonymous clients allowed, no idle exit. Runs as
// any user, root included (a per-user server that the root user starts by hand).
#include "tests/e2e/pulse_server.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace e2e {
namespace fs = std::filesystem;

PulseServer::PulseServer()
    : dir_("coilrun-e2e-pulse"), runtime_(dir_.Path() / "runtime"), home_(dir_.Path() / "home"),
      config_(dir_.Path() / "server.pa"), log_(dir_.Path() / "server.log") {
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    fs::create_directory(home_);
    // Without rewinds: with them, the null sink stalls a stream with a short buffer unless
    // something records its monitor, and the monitor loses what a rewind replaced.
    std::ofstream(config_) << "load-module module-null-sink sink_name=coilrun norewinds=1 rate="
                           << kSinkRate << " channels=" << kSinkChannels << "\n"
                           << "load-module module-native-protocol-unix auth-anonymous=1 socket="
                           << (runtime_ / "native").string() << "\n"
                           << "set-default-sink coilrun\n";
    Start();
}

PulseServer::~PulseServer() {
    if (server_) {
        server_->Stop(2s);
    }
}

Env PulseServer::ClientEnvironment() const {
    return {{"PULSE_SERVER", Address()}, {"PULSE_RUNTIME_PATH", runtime_.string()}};
}

void PulseServer::Start() {
    if (server_ && server_->Running()) {
        return;
    }
    server_.reset();
    std::error_code ignored;
    fs::remove(runtime_ / "native", ignored);
    // -n: not the machine's default.pa; --system=false with its own runtime and home
    // folders, so it is a private per-user server whoever runs it.
    server_.emplace(std::vector<std::string>{"pulseaudio", "-n", "-F", config_.string(),
                                             "--daemonize=no", "--system=false",
                                             "--exit-idle-time=-1", "--disallow-exit",
                                             "--use-pid-file=no", "--disable-shm=yes",
                                             "--log-target=stderr", "--log-level=debug"},
                    EnvironmentWith({{"HOME", home_.string()},
                                     {"XDG_RUNTIME_DIR", runtime_.string()},
                                     {"PULSE_RUNTIME_PATH", runtime_.string()},
                                     {"XDG_CONFIG_HOME", (home_ / ".config").string()}}),
                    log_);
    const bool up = PollUntil(
        [&] {
            if (!server_->Running()) {
                return true;
            }
            return RunClient(*this, {"pactl", "info"}, 5s).status == 0;
        },
        15s, 50ms);
    if (!up || !server_->Running()) {
        throw std::runtime_error("pulseaudio did not start; its log:\n" + Log());
    }
}

void PulseServer::Kill() {
    if (server_) {
        server_->Kill();
    }
}

bool PulseServer::Running() {
    return server_ && server_->Running();
}

std::string LogTail(const PulseProtocolServer& server) {
    const std::string log = server.Log();
    const std::size_t keep = 6000;
    return log.size() > keep ? log.substr(log.size() - keep) : log;
}

ToolResult RunClient(const PulseProtocolServer& server, const std::vector<std::string>& argv,
                     Millis timeout) {
    static int counter = 0;
    const TempDir scratch("coilrun-e2e-pa-tool");
    const fs::path out = scratch.Path() / ("out" + std::to_string(counter));
    const fs::path err = scratch.Path() / ("err" + std::to_string(counter++));
    Env env = EnvironmentWith(server.ClientEnvironment());
    env.erase("DISPLAY");
    Process tool(argv, env, out, err);
    const auto status = tool.WaitFor(timeout);
    ToolResult result;
    result.status = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    return result;
}

namespace {

Process StartParec(const PulseProtocolServer& server, const fs::path& file) {
    Env env = EnvironmentWith(server.ClientEnvironment());
    env.erase("DISPLAY");
    return Process({"parec", "--device=coilrun.monitor", "--latency-msec=20", "--format=s16le",
                    "--rate=" + std::to_string(kSinkRate),
                    "--channels=" + std::to_string(kSinkChannels), "--raw"},
                   env, file, file.string() + ".err");
}

} // namespace

namespace {

// A file written to disk can be held up while the machine writes much else (the kernel
// throttles whoever dirties its page cache), and a recorder held up loses what the server
// could not keep for it. In memory it is never held up.
std::optional<TempDir> InMemory() {
    std::error_code error;
    if (!fs::is_directory("/dev/shm", error) || access("/dev/shm", W_OK | X_OK) != 0) {
        return std::nullopt;
    }
    return std::make_optional<TempDir>("coilrun-e2e-heard", "/dev/shm");
}

} // namespace

Recorder::Recorder(const PulseProtocolServer& server, const fs::path& file)
    : memory_(InMemory()), file_(memory_ ? memory_->Path() / file.filename() : file),
      parec_(StartParec(server, file_)) {}

std::size_t Recorder::FramesSoFar() const {
    std::error_code error;
    const auto size = fs::file_size(file_, error);
    return error ? 0 : size / (2 * kSinkChannels);
}

void Recorder::WaitUntilRecording() const {
    if (!PollUntil([&] { return FramesSoFar() > 0; }, 10s, 5ms)) {
        throw std::runtime_error("parec recorded nothing: " + ReadFile(file_.string() + ".err"));
    }
}

std::vector<std::int16_t> Recorder::Stop() {
    parec_.Stop(2s);
    const std::string bytes = ReadFile(file_);
    std::vector<std::int16_t> samples(bytes.size() / 2 / kSinkChannels * kSinkChannels);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                               static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    }
    return samples;
}

} // namespace e2e
