// The private X server, the game copied beside it, and real key presses.
#include "tests/e2e/x_session.h"
#include "tests/wav_file.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

// POSIX leaves the declaration of this variable to the program; EnvironmentWith reads it.
extern char** environ;

namespace e2e {
namespace fs = std::filesystem;

namespace {

// Reports a failure by throwing. Thrown from a constructor, it skips that class's destructor but
// still destroys the members built so far, so a Process already started is killed and a TempDir is
// removed.
[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what);
}

// For messages only: arguments that hold spaces are not quoted.
std::string Joined(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& arg : argv) {
        line += (line.empty() ? "" : " ") + arg;
    }
    return line;
}

// Looks through the folders of PATH in order, with a short default when the variable is unset.
// Empty entries are passed over, although a shell would take them for the current folder.
bool OnPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && access((fs::path(folder) / tool).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

void RequireTools() {
    for (const char* tool : {"Xvfb", "xdotool", "xwd", "xwininfo", "xprop", "xmessage"}) {
        if (!OnPath(tool)) {
            Fail(std::string("the end-to-end tests need '") + tool +
                 "' on the PATH (Debian packages xvfb, xdotool, x11-apps, x11-utils)");
        }
    }
}

// Reads four bytes, highest first: 00 00 01 2C gives 300. The inner cast keeps a byte of 0x80 or
// more from being widened as a negative number. Nothing here checks the range, so the caller must
// know that `at + 3` lies inside `bytes`.
std::uint32_t Big32(const std::string& bytes, std::size_t at) {
    auto b = [&](std::size_t i) { return std::uint32_t(std::uint8_t(bytes[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// The position of the lowest set bit: 0x00FF0000 gives 16 and 0x000000FF gives 0. A mask of 0 also
// gives 0; without that test the loop would not end.
int Shift(std::uint32_t mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Makes a title match itself when used as a pattern: "Winner..." becomes "Winner\.\.\.", whose
// dots no longer stand for any character.
std::string RegexEscaped(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (std::strchr(".^$*+?()[]{}|\\", c) != nullptr) {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

// Takes one decimal id a line, as xdotool search prints them. Empty output gives an empty list; a
// line that does not start with a number makes stoul throw.
std::vector<WindowId> ParseIds(const std::string& out) {
    std::vector<WindowId> ids;
    std::stringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty()) {
            ids.push_back(std::stoul(line));
        }
    }
    return ids;
}

// A WAV of 10 ms of silence: the cues still play, they just end at once.
void WriteSilentWav(const fs::path& file) {
    const wav::Layout layout{.rate = 11025};
    // 11025 / 100 is 110 in whole numbers, and two bytes for each sample make 220 zero bytes.
    wav::Write(file.string(), wav::File(layout, std::string(layout.rate / 100 * 2, '\0')));
}

} // namespace

// The test's own environment with `overrides` laid over it. Each entry is split at its first '=',
// so a value may hold more of them. An override with an empty value sets the variable to nothing
// and does not remove it; a caller that needs it gone has to erase it from the result.
Env EnvironmentWith(const Env& overrides) {
    Env env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        auto eq = text.find('=');
        if (eq != std::string::npos) {
            env[text.substr(0, eq)] = text.substr(eq + 1);
        }
    }
    for (const auto& [name, value] : overrides) {
        env[name] = value;
    }
    return env;
}

// A file that cannot be opened reads as empty and raises no error, so failure messages can quote a
// log that was perhaps never written. A caller that must tell a missing file from an empty one has
// to check for itself.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// ---------------------------------------------------------------- Process

Process::Process(const std::vector<std::string>& argv, const Env& env, const fs::path& output,
                 const fs::path& errors) {
    // `args` points into `argv`, and `envp` into `envText`, so both must stay alive and unmoved
    // until the spawn call returns. That is why `envText` is filled completely before the first
    // pointer into it is taken: a vector that grows moves its strings.
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<std::string> envText;
    for (const auto& [name, value] : env) {
        envText.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& entry : envText) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appending instead of truncating lets several processes share one log, as the Wine registry
    // command and the game do, without writing over each other.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    // The actions run in the order they are added. Descriptor 1 must already be the output file
    // here, or the copy would send errors to wherever the test's own output goes.
    if (errors.empty()) {
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
    }
    // `env` is the child's whole environment, not an addition to the test's. The program itself is
    // looked up on this process's PATH, so even a child given an empty environment is found. The
    // call returns its error number and does not report it through errno.
    int error = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        pid_ = -1;
        Fail("could not start '" + Joined(argv) + "': " + std::strerror(error));
    }
}

Process::~Process() {
    Kill();
}

// Polls without blocking until the child ends or the time is up; an empty result means it still
// runs. The value is the raw wait status, which callers take apart with WIFEXITED and WEXITSTATUS.
// It is stored because a child can be reaped only once, so later calls return the same status.
std::optional<int> Process::WaitFor(Millis timeout) {
    if (status_ || pid_ < 0) {
        return status_;
    }
    PollUntil(
        [&] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
            }
            return status_.has_value();
        },
        timeout, 5ms);
    return status_;
}

// With no time to wait, this depends on PollUntil trying its condition at least once.
bool Process::Running() {
    return !WaitFor(0ms).has_value();
}

void Process::Kill() {
    // Once the child has been reaped the system may give its number to another process, so no
    // signal may be sent after `status_` is set.
    if (pid_ < 0 || status_) {
        return;
    }
    kill(pid_, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught or ignored, so this wait needs no time limit, and reaping the child
    // leaves no zombie behind.
    waitpid(pid_, &status, 0);
    status_ = status;
}

// Asks first, so that a server can clean up after itself, and kills what is still there after
// `grace`. When the child ended in time, WaitFor has stored its status and Kill does nothing.
void Process::Stop(Millis grace) {
    if (pid_ < 0 || status_) {
        return;
    }
    kill(pid_, SIGTERM);
    WaitFor(grace);
    Kill();
}

// ---------------------------------------------------------------- TempDir

TempDir::TempDir(const std::string& prefix, const fs::path& parent) {
    std::string pattern =
        ((parent.empty() ? fs::temp_directory_path() : parent) / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X's in place, so it needs a buffer it may write to, and `pattern`
    // holds the real name only after it succeeds. The folder is made for its owner alone.
    if (mkdtemp(pattern.data()) == nullptr) {
        Fail("could not make a temporary folder: " + std::string(std::strerror(errno)));
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error is dropped because a destructor must not throw: a file left behind is no reason to
    // end the test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// ---------------------------------------------------------------- XWD

Image ParseXwd(const std::string& bytes) {
    // The fixed part of the header is 25 fields of four bytes. With 100 bytes present, no call of
    // `field` below can read past the end; the highest index used is 19, at byte 76.
    if (bytes.size() < 100) {
        Fail("xwd output too short (" + std::to_string(bytes.size()) + " bytes)");
    }
    auto field = [&](int index) { return Big32(bytes, std::size_t(index) * 4); };
    const std::uint32_t headerSize = field(0), version = field(1), format = field(2);
    const std::uint32_t width = field(4), height = field(5), byteOrder = field(7);
    const std::uint32_t bitsPerPixel = field(11), bytesPerLine = field(12);
    const std::uint32_t visualClass = field(13), redMask = field(14), greenMask = field(15),
                        blueMask = field(16), colours = field(19);
    // In a DirectColor image each channel of a pixel is an index into the colour map; in a
    // TrueColor image it is the intensity itself. Only the first kind needs the map read further
    // down.
    const bool direct = visualClass == 5;
    if (version != 7 || format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) ||
        (visualClass != 4 && !direct)) {
        Fail("unexpected xwd image: version " + std::to_string(version) + ", format " +
             std::to_string(format) + ", " + std::to_string(bitsPerPixel) +
             " bits per pixel, visual class " + std::to_string(visualClass) +
             " (want version 7, ZPixmap, 24 or 32 bits, TrueColor or DirectColor)");
    }
    // When the area holds windows of several visuals, xwd composes a DirectColor
    // image that says 24 bits per pixel but may still store each in 32.
    const std::size_t pixelBytes =
        bitsPerPixel == 32 || bytesPerLine >= std::size_t(width) * 4 ? 4 : 3;
    // `headerSize` counts the window's name along with the fixed fields, so the colour map starts
    // there. Its entries take 12 bytes each, and the pixels follow: a header of 107 bytes and 256
    // colours put them at 107 + 3072 = 3179.
    const std::size_t data = std::size_t(headerSize) + std::size_t(colours) * 12;
    // The loops below index `bytes` without checks and rely on both conditions: that every row is
    // present, and that a row is long enough for `width` pixels.
    if (bytes.size() < data + std::size_t(bytesPerLine) * height ||
        bytesPerLine < width * pixelBytes) {
        Fail("xwd output truncated");
    }
    const int rs = Shift(redMask), gs = Shift(greenMask), bs = Shift(blueMask);
    std::array<std::array<std::uint32_t, 256>, 3> ramp{};
    // The ramps start by giving each value back unchanged, which is all a TrueColor image needs.
    // The entries of a colour map then replace them one by one.
    for (std::uint32_t i = 0; i < 256; ++i) {
        ramp[0][i] = ramp[1][i] = ramp[2][i] = i;
    }
    for (std::uint32_t c = 0; direct && c < colours; ++c) {
        const std::size_t at = std::size_t(headerSize) + std::size_t(c) * 12;
        const std::uint32_t pixel = Big32(bytes, at);
        // The map stores 16-bit levels, high byte first, starting four bytes into the entry.
        // Taking the high byte alone brings 0 to 65535 down to 0 to 255: 0x8080 becomes 0x80.
        auto level = [&](int i) { return std::uint32_t(std::uint8_t(bytes[at + 4 + 2 * i])); };
        // One entry serves all three channels, each at the index its own bits of `pixel` give.
        // With masks FF0000, FF00 and FF, pixel 0x101010 fills place 0x10 of every ramp.
        ramp[0][((pixel & redMask) >> rs) & 0xFF] = level(0);
        ramp[1][((pixel & greenMask) >> gs) & 0xFF] = level(1);
        ramp[2][((pixel & blueMask) >> bs) & 0xFF] = level(2);
    }
    Image image;
    image.width = int(width);
    image.height = int(height);
    image.pixels.resize(std::size_t(width) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Rows are `bytesPerLine` apart and not `width * pixelBytes`, since a row may be
            // padded at its end.
            const std::size_t at = data + std::size_t(y) * bytesPerLine + x * pixelBytes;
            std::uint32_t v = 0;
            for (std::size_t i = 0; i < pixelBytes; ++i) {
                const std::uint32_t b = std::uint8_t(bytes[at + i]);
                // Byte order 0 means lowest byte first. The bytes 10 20 30 00 then give
                // 0x00302010, while the other order gives 0x10203000. The masks apply to the
                // number put together here, so a wrong order would swap the colours.
                v |= byteOrder == 0 ? b << (8 * i) : b << (8 * (pixelBytes - 1 - i));
            }
            const std::uint32_t r = ramp[0][((v & redMask) >> rs) & 0xFF],
                                g = ramp[1][((v & greenMask) >> gs) & 0xFF],
                                bl = ramp[2][((v & blueMask) >> bs) & 0xFF];
            image.pixels[std::size_t(y) * width + x] = r << 16 | g << 8 | bl;
        }
    }
    return image;
}

// ---------------------------------------------------------------- XSession

XSession::XSession() : scratch_("coilrun-e2e-x") {
    // Done before anything is started, so a machine without the tools gets one clear message
    // instead of a failure in the middle of a test.
    RequireTools();
    int fds[2];
    if (pipe(fds) != 0) {
        Fail("pipe failed");
    }
    // Only the reading end is closed in the child. The writing end has to stay open across the
    // start, because its number is handed to Xvfb on the command line.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const fs::path log = scratch_.Path() / "xvfb.log";
    try {
        // With `-displayfd` the server picks a free display by itself and reports it, so sessions
        // running side by side do not collide. `-noreset` matters because every xdotool or xwd run
        // is a client that comes and goes: otherwise the server would reset whenever the last one
        // left.
        xvfb_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]),
                                               "-screen", "0",
                                               std::to_string(ScreenWidth()) + "x" +
                                                   std::to_string(ScreenHeight()) + "x24",
                                               "-nolisten", "tcp", "-noreset",
                                               // A loaded machine can hold a key down long
                                               // enough to repeat it: Ctrl+P twice is no pause.
                                               "-ardelay", "60000"},
                      EnvironmentWith({}), log);
    } catch (...) {
        // The descriptors are plain numbers that no destructor closes, so each way out of this
        // constructor has to close them itself.
        close(fds[0]);
        close(fds[1]);
        throw;
    }
    // While this copy of the writing end is open, a read can never see the end of the pipe.
    // Closing it makes an Xvfb that dies early show up at once instead of after the full 10 s.
    close(fds[1]);
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // The number may arrive in pieces, such as "12" and then "3\n", so it is complete only at the
    // line's end. The time left is worked out anew each round, which keeps the whole wait to 10 s
    // however many pieces come.
    while (number.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        char buffer[32];
        ssize_t n = 0;
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0 ||
            (n = read(fds[0], buffer, sizeof buffer)) <= 0) {
            close(fds[0]);
            Fail("Xvfb did not report a display number; its log: " + ReadFile(log));
        }
        number.append(buffer, std::size_t(n));
    }
    close(fds[0]);
    display_ = ":" + number.substr(0, number.find('\n'));
    env_ = EnvironmentWith({{"DISPLAY", display_}});
}

// Lets the server remove its lock file and socket.
XSession::~XSession() {
    if (xvfb_) {
        xvfb_->Stop(3s);
    }
}

// Runs one tool on the private display and returns all it wrote. Output goes to files, so a
// talkative tool cannot block on a full pipe. A tool that overruns its time is an error, and the
// Process destructor kills it; a non-zero status is not, and is left for the caller to judge. A
// tool ended by a signal reports -1.
ToolResult XSession::Run(const std::vector<std::string>& argv, Millis timeout) const {
    // Shared by all sessions and threads of the program, so no two runs use the same file. Each
    // run takes two numbers: tool0.out goes with tool1.err.
    static std::atomic<int> counter{0};
    const fs::path out = Scratch() / ("tool" + std::to_string(counter++) + ".out");
    const fs::path err = Scratch() / ("tool" + std::to_string(counter++) + ".err");
    Process tool(argv, env_, out, err);
    auto status = tool.WaitFor(timeout);
    if (!status) {
        Fail("'" + Joined(argv) + "' did not finish within " + std::to_string(timeout.count()) +
             " ms");
    }
    ToolResult result;
    result.status = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    fs::remove(out);
    fs::remove(err);
    return result;
}

// The status is not checked, because a window may close between being listed and being asked for
// its name. VisibleWindows then compares whatever came out with the title it wants.
std::string XSession::WindowName(WindowId id) const {
    auto result = Run({"xdotool", "getwindowname", std::to_string(id)});
    std::string name = result.out;
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

std::vector<WindowId> XSession::VisibleWindows(const std::string& title) const {
    auto result =
        Run({"xdotool", "search", "--onlyvisible", "--name", "^" + RegexEscaped(title) + "$"});
    std::vector<WindowId> exact;
    for (WindowId id : ParseIds(result.out)) {
        // xdotool matches without regard to case, so the pattern alone would also accept "GAME
        // OVER" for "Game Over". This second look keeps exact titles only, at the cost of one more
        // tool run for each match.
        if (WindowName(id) == title) {
            exact.push_back(id);
        }
    }
    return exact;
}

// The pattern "." needs at least one character, so windows without a title are left out.
std::vector<std::pair<WindowId, std::string>> XSession::VisibleTitles() const {
    auto result = Run({"xdotool", "search", "--onlyvisible", "--name", "."});
    std::vector<std::pair<WindowId, std::string>> titles;
    for (WindowId id : ParseIds(result.out)) {
        titles.emplace_back(id, WindowName(id));
    }
    return titles;
}

// Returns the title that was seen, or an empty string when the time is up; unlike WaitForWindow it
// does not throw for that. If several of the titles are visible in the same round, the one listed
// last wins, since the loop runs to its end.
std::string XSession::WaitForAnyOf(const std::vector<std::string>& titles, Millis timeout) const {
    std::string seen;
    PollUntil(
        [&] {
            for (const auto& [id, name] : VisibleTitles()) {
                if (std::find(titles.begin(), titles.end(), name) != titles.end()) {
                    seen = name;
                }
            }
            return !seen.empty();
        },
        timeout, 50ms);
    return seen;
}

WindowId XSession::WaitForWindow(const std::string& title, Millis timeout) const {
    std::vector<WindowId> found;
    // The assignment inside the condition keeps the list that ended the wait, so the checks below
    // judge that same list and not a later one.
    PollUntil([&] { return !(found = VisibleWindows(title)).empty(); }, timeout, 50ms);
    if (found.empty()) {
        std::string seen;
        for (const auto& [id, name] : VisibleTitles()) {
            seen += " \"" + name + "\"";
        }
        Fail("no window titled \"" + title + "\" appeared within " +
             std::to_string(timeout.count()) + " ms; visible windows:" + seen);
    }
    // Two windows of one title are an error too: a caller that sends keys or takes a shot could
    // not know which of them it got.
    if (found.size() != 1) {
        Fail(std::to_string(found.size()) + " windows titled \"" + title + "\" are visible");
    }
    return found.front();
}

void XSession::WaitUntilGone(const std::string& title, Millis timeout) const {
    if (!PollUntil([&] { return VisibleWindows(title).empty(); }, timeout, 50ms)) {
        Fail("the window \"" + title + "\" was still visible after " +
             std::to_string(timeout.count()) + " ms");
    }
}

Geometry XSession::GeometryOf(WindowId id) const {
    auto result = Run({"xwininfo", "-id", std::to_string(id)});
    if (result.status != 0) {
        Fail("xwininfo failed for window " + std::to_string(id) + ": " + result.err);
    }
    Geometry g;
    std::stringstream lines(result.out);
    std::string line;
    // Takes the number after `label` when the current line has it and leaves `into` alone
    // otherwise. The search heeds case, so the line "Border width:" does not overwrite the value
    // of "Width:".
    auto number = [&](const std::string& label, int& into) {
        auto at = line.find(label);
        if (at != std::string::npos) {
            into = std::stoi(line.substr(at + label.size()));
        }
    };
    while (std::getline(lines, line)) {
        number("Absolute upper-left X:", g.x);
        number("Absolute upper-left Y:", g.y);
        number("Width:", g.width);
        number("Height:", g.height);
        if (line.find("Map State: IsViewable") != std::string::npos) {
            g.viewable = true;
        }
    }
    return g;
}

// Climbs from parent to parent until it reaches the window directly below the root, which is the
// frame a window manager puts around its clients. Without such a frame the first parent is already
// the root, and the window's own geometry is returned. The limit of 16 steps keeps the climb from
// going on without end.
Geometry XSession::FrameGeometryOf(WindowId id) const {
    WindowId outer = id;
    for (int depth = 0; depth < 16; ++depth) {
        auto result = Run({"xwininfo", "-children", "-id", std::to_string(outer)});
        if (result.status != 0) {
            Fail("xwininfo -children failed for window " + std::to_string(outer) + ": " +
                 result.err);
        }
        auto idAfter = [&](const std::string& label) -> WindowId {
            const auto at = result.out.find(label);
            if (at == std::string::npos) {
                Fail("xwininfo -children gave no \"" + label + "\" for window " +
                     std::to_string(outer));
            }
            // Base 0 lets stoul accept the 0x prefix, and it stops by itself at the blank before
            // the window's name.
            return std::stoul(result.out.substr(at + label.size()), nullptr, 0);
        };
        const WindowId root = idAfter("Root window id:");
        const WindowId parent = idAfter("Parent window id:");
        if (parent == root) {
            return GeometryOf(outer);
        }
        outer = parent;
    }
    Fail("window " + std::to_string(id) + " is nested too deeply");
}

void XSession::Focus(WindowId id) const {
    auto result = Run({"xdotool", "windowfocus", "--sync", std::to_string(id)});
    if (result.status != 0) {
        Fail("could not focus window " + std::to_string(id) + ": " + result.err);
    }
}

// Focus and keys go in one xdotool run, where `--sync` holds the keys back until the window has
// the focus. No window is named for the keys themselves: xdotool then sends them as real input to
// whatever has the focus, not as synthetic events, which many programs ignore.
void XSession::Keys(WindowId id, const std::vector<std::string>& keys) const {
    std::vector<std::string> argv = {"xdotool", "windowfocus", "--sync", std::to_string(id),
                                     "key",     "--delay",     "30"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    auto result = Run(argv);
    if (result.status != 0) {
        Fail("'" + Joined(argv) + "' failed: " + result.err);
    }
}

// Leaves out the focus step and its wait, for moments when a key must arrive quickly, such as
// steering a moving snake. The right window must already have the focus, or the keys go elsewhere.
void XSession::KeysToFocus(const std::vector<std::string>& keys) const {
    std::vector<std::string> argv = {"xdotool", "key", "--delay", "30"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    auto result = Run(argv);
    if (result.status != 0) {
        Fail("'" + Joined(argv) + "' failed: " + result.err);
    }
}

// The text is a single argument with no shell in between, so its spaces and quotes reach xdotool
// as they are.
void XSession::Type(WindowId id, const std::string& text) const {
    auto result = Run(
        {"xdotool", "windowfocus", "--sync", std::to_string(id), "type", "--delay", "40", text});
    if (result.status != 0) {
        Fail("typing \"" + text + "\" failed: " + result.err);
    }
}

void XSession::Move(WindowId id, int x, int y) const {
    auto result = Run({"xdotool", "windowmove", "--sync", std::to_string(id), std::to_string(x),
                       std::to_string(y)});
    if (result.status != 0) {
        Fail("could not move window " + std::to_string(id) + ": " + result.err);
    }
}

// Run returns only after xwd has ended, so the file is complete when it is read. A window that has
// closed makes this throw, and ShotWhen passes that on instead of trying again.
Image XSession::Shot(WindowId id) const {
    static std::atomic<int> counter{0};
    const fs::path file = Scratch() / ("shot" + std::to_string(counter++) + ".xwd");
    auto result = Run({"xwd", "-silent", "-id", std::to_string(id), "-out", file.string()});
    if (result.status != 0) {
        Fail("xwd failed for window " + std::to_string(id) + ": " + result.err);
    }
    Image image = ParseXwd(ReadFile(file));
    fs::remove(file);
    return image;
}

// Returns the very shot that satisfied `wanted`, so a caller can examine the same frame the
// condition saw. `wanted` is called once for each shot, in order, and may keep state between
// calls. It must not count on seeing every frame the game draws, since what happens between two
// shots is missed.
Image XSession::ShotWhen(WindowId id, const std::function<bool(const Image&)>& wanted,
                         Millis timeout, const std::string& awaited) const {
    Image shot;
    int shots = 0;
    Millis longest{0};
    const bool seen = PollUntil(
        [&] {
            const auto start = std::chrono::steady_clock::now();
            shot = Shot(id);
            ++shots;
            // Only the taking of the shot is timed, not the work `wanted` does on it.
            longest = std::max(longest, std::chrono::duration_cast<Millis>(
                                            std::chrono::steady_clock::now() - start));
            return wanted(shot);
        },
        timeout, 5ms);
    if (!seen) {
        // A screen that stood still and shots that could not be taken read alike otherwise.
        Fail("timed out after " + std::to_string(timeout.count()) + " ms waiting for " + awaited +
             "; " + std::to_string(shots) + " shots, the longest " +
             std::to_string(longest.count()) + " ms");
    }
    return shot;
}

// ---------------------------------------------------------------- WindowManager

namespace {

// How each window manager starts without a session manager or a compositor.
std::vector<std::string> WindowManagerCommand(const std::string& name) {
    if (name == "openbox") {
        return {"openbox", "--sm-disable"};
    }
    if (name == "xfwm4") {
        return {"xfwm4", "--compositor=off", "--sm-client-disable"};
    }
    if (name == "metacity") {
        return {"metacity", "--replace", "--sm-disable"};
    }
    if (name == "icewm") {
        return {"icewm"};
    }
    if (name == "mutter") {
        return {"mutter", "--x11", "--replace", "--sm-disable"};
    }
    // Missing goes through this function as well, so an unknown name throws there and is not
    // mistaken for a package that could be installed.
    Fail("no way known to start the window manager '" + name + "'");
}

// Reads a property made of numbers, with id 0 standing for the root window. From
// "_NET_WORKAREA(CARDINAL) = 0, 25, 1024, 743" it returns those four. A missing property has no "
// = " and gives an empty list, and so does a list with an item that is not a number. Callers
// therefore need to check only the size.
std::vector<long> CardinalsOf(const XSession& x, WindowId id, const std::string& property) {
    const std::vector<std::string> where =
        id == 0 ? std::vector<std::string>{"-root"}
                : std::vector<std::string>{"-id", std::to_string(id)};
    std::vector<std::string> argv = {"xprop"};
    argv.insert(argv.end(), where.begin(), where.end());
    argv.push_back(property);
    const auto result = x.Run(argv);
    std::vector<long> values;
    const auto eq = result.out.find(" = ");
    if (result.status != 0 || eq == std::string::npos) {
        return values;
    }
    std::stringstream list(result.out.substr(eq + 3));
    for (std::string item; std::getline(list, item, ',');) {
        try {
            values.push_back(std::stol(item, nullptr, 0));
        } catch (const std::exception&) {
            return {};
        }
    }
    return values;
}

} // namespace

std::string WindowManager::Missing(const std::string& name) {
    const std::string binary = WindowManagerCommand(name).front();
    if (!OnPath(binary)) {
        return "'" + binary + "' is not on the PATH (Debian package " + name + ")";
    }
    if (name == "xfwm4" && !OnPath("dbus-daemon")) {
        return "'dbus-daemon' is not on the PATH (Debian package dbus)";
    }
    return "";
}

// Starts things in the order they depend on each other: the session bus where one is needed, the
// configuration, then the manager. It returns only once the manager is seen to run the screen, so
// a test can open windows straight away.
WindowManager::WindowManager(const XSession& x, const std::string& name, Iconify iconify)
    : home_("coilrun-e2e-wm") {
    if (const std::string missing = Missing(name); !missing.empty()) {
        Fail("the window manager tests need " + missing);
    }
    // An empty home: the window manager takes its stock configuration, not the user's.
    Env env = EnvironmentWith({{"DISPLAY", x.Display()},
                               {"HOME", home_.Path().string()},
                               {"XDG_CONFIG_HOME", (home_.Path() / "config").string()},
                               {"XDG_CACHE_HOME", (home_.Path() / "cache").string()},
                               {"XDG_DATA_HOME", (home_.Path() / "data").string()},
                               {"SESSION_MANAGER", ""}});
    if (name == "xfwm4") {
        // xfwm4 reads its settings through xfconf over a session bus and exits without
        // one: it gets a bus of its own, as a fresh machine or a container has none.
        const fs::path socket = home_.Path() / "bus";
        // `--nofork` keeps the daemon a direct child, so `bus_` can see it end and can kill it.
        bus_.emplace(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                              "--address=unix:path=" + socket.string()},
                     env, home_.Path() / "dbus.log");
        // The wait ends when the socket appears or when the daemon dies. The second look at the
        // socket tells these two apart.
        if (!PollUntil([&] { return fs::exists(socket) || !bus_->Running(); }, 15s, 20ms) ||
            !fs::exists(socket)) {
            Fail("the session bus for xfwm4 did not start; its log: " +
                 ReadFile(home_.Path() / "dbus.log"));
        }
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + socket.string();
    }
    std::vector<std::string> argv = WindowManagerCommand(name);
    if (iconify == Iconify::Instant) {
        // Refused openly, because ignoring the request would let a test run with an animation it
        // believes to be off.
        if (name != "openbox") {
            Fail("only openbox is started without its minimise animation");
        }
        // Every setting left out keeps openbox's own default.
        const fs::path config = home_.Path() / "rc.xml";
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // openbox reads it.
        std::ofstream(config) << "<?xml version=\"1.0\"?>\n"
                                 "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
                                 "  <theme><animateIconify>no</animateIconify></theme>\n"
                                 "</openbox_config>\n";
        argv.insert(argv.end(), {"--config-file", config.string()});
    }
    const fs::path log = home_.Path() / (name + ".log");
    process_.emplace(argv, env, log);
    // A window manager announces itself on the root window once it manages it.
    const bool running = PollUntil(
        [&] {
            // The property sits on the root window and can outlast the manager that set it, so it
            // counts only while the process is alive.
            if (!process_->Running()) {
                return false;
            }
            auto result = x.Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
            return result.status == 0 && result.out.find("window id #") != std::string::npos;
        },
        15s, 50ms);
    if (!running) {
        Fail(name + " did not take over the screen; its log: " + ReadFile(log));
    }
}

// The property holds four numbers for each desktop, and the first four describe the first one.
// Without a manager that sets it, the whole screen is the work area.
Geometry WorkArea(const XSession& x) {
    const auto area = CardinalsOf(x, 0, "_NET_WORKAREA");
    if (area.size() < 4) {
        return {0, 0, x.ScreenWidth(), x.ScreenHeight(), true};
    }
    return {int(area[0]), int(area[1]), int(area[2]), int(area[3]), true};
}

// The extents come as left, right, top, bottom. A window at (100, 100) of 250 x 290 with extents
// 1, 1, 20, 4 gives a frame at (99, 80) of 252 x 314. They are preferred to the frame window
// because that one may include invisible resize borders; it serves only when the property is not
// there.
Geometry VisibleFrameOf(const XSession& x, WindowId id) {
    const auto extents = CardinalsOf(x, id, "_NET_FRAME_EXTENTS");
    if (extents.size() != 4) {
        return x.FrameGeometryOf(id);
    }
    Geometry g = x.GeometryOf(id);
    g.x -= int(extents[0]);
    g.y -= int(extents[2]);
    g.width += int(extents[0] + extents[1]);
    g.height += int(extents[2] + extents[3]);
    return g;
}

// Returns 0 when no window is active, when the property is missing or when its value cannot be
// read. The id follows "# " in xprop's text, and base 16 accepts its 0x prefix.
WindowId ActiveWindow(const XSession& x) {
    const auto result = x.Run({"xprop", "-root", "_NET_ACTIVE_WINDOW"});
    const auto hash = result.out.find("# ");
    if (result.status != 0 || hash == std::string::npos) {
        return 0;
    }
    try {
        return std::stoul(result.out.substr(hash + 2), nullptr, 16);
    } catch (const std::exception&) {
        return 0;
    }
}

// ---------------------------------------------------------------- Weston

std::string Weston::Missing(bool xwayland) {
    if (!OnPath("weston")) {
        return "'weston' is not on the PATH (Debian package weston)";
    }
    if (xwayland && !OnPath("Xwayland")) {
        return "'Xwayland' is not on the PATH (Debian package xwayland)";
    }
    return "";
}

// Runs weston as a client of the private X server, in a window as large as its screen, so that
// shots and key presses reach Wayland programs through the same X tools. It returns once the
// socket is there, Xwayland has reported its display if asked for, and the window is up.
Weston::Weston(const XSession& x, bool xwayland) : runtime_("coilrun-e2e-weston") {
    if (const std::string missing = Missing(xwayland); !missing.empty()) {
        Fail("the Wayland tests need " + missing);
    }
    fs::permissions(runtime_.Path(), fs::perms::owner_all);
    // The socket can have a fixed name because it lives in this instance's own runtime folder. An
    // idle time of 0 stops weston from blanking the screen while a test waits.
    std::vector<std::string> argv = {"weston",
                                     "--backend=x11-backend.so",
                                     "--socket=wayland-coilrun",
                                     "--width=" + std::to_string(x.ScreenWidth()),
                                     "--height=" + std::to_string(x.ScreenHeight()),
                                     "--idle-time=0",
                                     "--log=" + (runtime_.Path() / "weston.log").string()};
    if (xwayland) {
        argv.push_back("--xwayland");
    }
    const Env env = EnvironmentWith({{"DISPLAY", x.Display()},
                                     {"XDG_RUNTIME_DIR", runtime_.Path().string()},
                                     {"HOME", runtime_.Path().string()},
                                     {"XDG_CONFIG_HOME", (runtime_.Path() / "config").string()}});
    process_.emplace(argv, env, runtime_.Path() / "weston.out");
    const bool running = PollUntil(
        [&] {
            if (!process_->Running() || !fs::exists(Socket())) {
                return false;
            }
            if (xwayland) {
                const std::string log = Log();
                const std::string mark = "xserver listening on display ";
                const auto at = log.find(mark);
                if (at == std::string::npos) {
                    return false;
                }
                // Takes the rest of the line after the mark: "xserver listening on display :1"
                // gives ":1".
                xwaylandDisplay_ =
                    log.substr(at + mark.size(), log.find('\n', at) - at - mark.size());
            }
            // Its window fills the screen, which shows nothing else.
            const auto root = x.Run({"xwininfo", "-root"});
            const std::string mark = "Window id: ";
            const auto at = root.out.find(mark);
            output_ = at == std::string::npos
                          ? 0
                          : std::stoul(root.out.substr(at + mark.size()), nullptr, 0);
            const auto children = x.Run({"xwininfo", "-root", "-children"});
            // The colon is part of the test: "11 children:" contains "1 child" but not "1 child:",
            // so only a single window passes.
            return output_ != 0 && children.out.find("1 child:") != std::string::npos;
        },
        20s, 100ms);
    if (!running) {
        Fail("weston did not start; its log: " + Log() + ReadFile(runtime_.Path() / "weston.out"));
    }
}

std::string Weston::Log() const {
    return ReadFile(runtime_.Path() / "weston.log");
}

// The body runs before the members are destroyed, so weston has ended by the time its runtime
// folder and sockets are removed.
Weston::~Weston() {
    if (process_) {
        process_->Stop(3s);
    }
}

// ---------------------------------------------------------------- Sway

namespace {

// Sway exits at once when it could take root back, so root hands it to nobody.
const passwd* SwayUser() {
    // Null has two meanings: the test does not run as root and sway can run as the same user, or
    // it does and there is no such user. Sway::Missing tells them apart. The result points to
    // storage that a later getpwnam call may overwrite.
    return geteuid() == 0 ? getpwnam("nobody") : nullptr;
}

// Prints one line a view: title, shell, border, the boxes as "x y width height",
// then 1 when it has the keyboard focus, else 0.
constexpr const char* kSwayViews = R"(import json, subprocess, sys
tree = json.loads(subprocess.run(["swaymsg", "-s", sys.argv[1], "-t", "get_tree", "-r"],
                                 check=True, capture_output=True, text=True).stdout)
def box(r):
    return " ".join(str(r[k]) for k in ("x", "y", "width", "height"))
def walk(node):
    if "shell" in node:
        print("\t".join([node.get("name") or "", node["shell"], node["border"], box(node["rect"]),
                         box(node["deco_rect"]), box(node["window_rect"]), box(node["geometry"]),
                         "1" if node.get("focused") else "0"]))
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child)
walk(tree)
)";

// Whether sway's user can make POSIX shared memory, files in /dev/shm, where wlroots keeps
// keymaps and buffers: a bare chroot may have that folder only as one root alone can write.
bool SwayCanMakeSharedMemory() {
    std::vector<std::string> argv;
    if (const passwd* user = SwayUser(); user != nullptr) {
        argv = {"setpriv", "--reuid=" + std::to_string(user->pw_uid),
                "--regid=" + std::to_string(user->pw_gid), "--clear-groups"};
    }
    // Makes and removes a real file as the user sway will have. `$$` puts the shell's process
    // number in the name, so probes running at the same time do not meet.
    argv.insert(argv.end(), {"sh", "-c", "f=/dev/shm/coilrun-probe-$$; : >\"$f\" && rm -f \"$f\""});
    Process probe(argv, EnvironmentWith({}));
    const auto status = probe.WaitFor(10s);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

Geometry Box(const std::string& text) {
    Geometry box;
    std::istringstream(text) >> box.x >> box.y >> box.width >> box.height;
    box.viewable = true;
    return box;
}

} // namespace

std::string Sway::Missing() {
    for (const char* tool : {"sway", "swaymsg"}) {
        if (!OnPath(tool)) {
            return std::string("'") + tool + "' is not on the PATH (Debian package sway)";
        }
    }
    if (!OnPath("python3")) {
        return "'python3' is not on the PATH (Debian package python3), which reads sway's tree";
    }
    // This has to come before the shared memory probe. As root with no user to change to, the
    // probe would run as root and say nothing about what sway's user may do.
    if (geteuid() == 0 && (SwayUser() == nullptr || !OnPath("setpriv"))) {
        return "sway will not run as root, and there is no user 'nobody' or no 'setpriv' "
               "(Debian package util-linux) to run it as another user";
    }
    if (!SwayCanMakeSharedMemory()) {
        return "sway's user cannot make shared memory here (/dev/shm is missing or not "
               "writable), which wlroots needs for keymaps and buffers";
    }
    return "";
}

Sway::Sway(const XSession& x) : x_(x), runtime_("coilrun-e2e-sway") {
    if (const std::string missing = Missing(); !missing.empty()) {
        Fail("the sway tests need " + missing);
    }
    const fs::path config = runtime_.Path() / "config";
    std::ofstream(config) << "xwayland disable\n"
                             "output * bg #203040 solid_color\n"
                             "default_border normal\n";
    std::vector<std::string> argv = {"sway", "--config", config.string()};
    if (const passwd* user = SwayUser(); user != nullptr) {
        // Sway must create its sockets in this folder, so its user has to own it. The output file
        // is no trouble: it is opened before setpriv changes the user.
        if (chown(runtime_.Path().c_str(), user->pw_uid, user->pw_gid) != 0) {
            Fail("could not hand sway's folder to nobody: " + std::string(std::strerror(errno)));
        }
        argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(user->pw_uid),
                                   "--regid=" + std::to_string(user->pw_gid), "--clear-groups"});
    }
    fs::permissions(runtime_.Path(), fs::perms::owner_all);
    Env env = EnvironmentWith({{"DISPLAY", x.Display()},
                               {"WLR_BACKENDS", "x11"},
                               {"WLR_LIBINPUT_NO_DEVICES", "1"},
                               {"XDG_RUNTIME_DIR", runtime_.Path().string()},
                               {"HOME", runtime_.Path().string()},
                               {"XDG_CONFIG_HOME", (runtime_.Path() / "config.d").string()}});
    // A test run from a Wayland desktop inherits these two, and they would point to that session
    // instead of this one. They are erased because EnvironmentWith could only make them empty.
    env.erase("WAYLAND_DISPLAY");
    env.erase("SWAYSOCK");
    process_.emplace(argv, env, runtime_.Path() / "sway.out");
    const bool running = PollUntil(
        [&] {
            if (!process_->Running()) {
                return false;
            }
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator(runtime_.Path(), ignored)) {
                const std::string name = entry.path().filename().string();
                // Sway chooses both names itself, so they are found by their prefixes. A lock file
                // such as wayland-1.lock shares the prefix of its socket, and this test keeps it
                // out.
                if (!entry.is_socket(ignored)) {
                    continue;
                }
                if (name.starts_with("wayland-")) {
                    socket_ = entry.path().string();
                } else if (name.starts_with("sway-ipc.")) {
                    ipc_ = entry.path().string();
                }
            }
            if (socket_.empty() || ipc_.empty()) {
                return false;
            }
            // Its window fills the screen, which shows nothing else.
            const auto root = x.Run({"xwininfo", "-root"});
            const std::string mark = "Window id: ";
            const auto at = root.out.find(mark);
            output_ = at == std::string::npos
                          ? 0
                          : std::stoul(root.out.substr(at + mark.size()), nullptr, 0);
            const auto children = x.Run({"xwininfo", "-root", "-children"});
            // A socket file can exist before anyone answers on it, so an actual reply over it is
            // required as well.
            return output_ != 0 && children.out.find("1 child:") != std::string::npos &&
                   x.Run({"swaymsg", "-s", ipc_, "-t", "get_outputs"}).status == 0;
        },
        20s, 100ms);
    if (!running) {
        Fail("sway did not start; its output: " + Log());
    }
}

// Asks sway for its tree anew on each call, so the result is a picture of that moment. The Python
// script prints the fields in the order in which they are put into SwayWindow below; the two must
// be changed together.
std::vector<SwayWindow> Sway::Windows() const {
    const ToolResult listed = x_.Run({"python3", "-c", kSwayViews, ipc_});
    if (listed.status != 0) {
        Fail("could not read sway's tree: " + listed.err);
    }
    std::vector<SwayWindow> windows;
    std::istringstream lines(listed.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) {
            fields.push_back(field);
        }
        // An untitled window still gives eight fields, since an empty first field is kept and the
        // last is always 0 or 1. A title with a tab in it gives more and ends here, before its
        // parts could be taken for boxes.
        if (fields.size() != 8) {
            Fail("unexpected line in sway's tree: " + line);
        }
        windows.push_back({fields[0], fields[1], fields[2], Box(fields[3]), Box(fields[4]),
                           Box(fields[5]), Box(fields[6]), fields[7] == "1"});
    }
    return windows;
}

void Sway::Command(const std::string& command) const {
    const ToolResult done = x_.Run({"swaymsg", "-s", ipc_, command});
    // The reason for a refusal may be in either stream, so the message carries both.
    if (done.status != 0) {
        Fail("sway refused '" + command + "': " + done.out + done.err);
    }
}

std::string Sway::Log() const {
    return ReadFile(runtime_.Path() / "sway.out");
}

Sway::~Sway() {
    if (process_) {
        process_->Stop(3s);
    }
}

// ---------------------------------------------------------------- GameCopy

GameCopy::GameCopy(const std::string& folderName, const fs::path& parent)
    : dir_("coilrun-e2e-game", parent), folder_(dir_.Path() / folderName) {
    fs::create_directories(folder_);
    const fs::path built = COILRUN_EXE;
    const fs::path home = built.parent_path();
    if (!fs::exists(built) || !fs::exists(home / "Coilrun.ini") ||
        !fs::is_directory(home / "Sounds")) {
        Fail("the built game is incomplete: expected " + built.string() +
             " with Sounds/ and Coilrun.ini beside it");
    }
    fs::copy_file(built, Executable());
    fs::permissions(Executable(), fs::perms::owner_all);
    fs::copy_file(home / "Coilrun.ini", Ini());
    fs::copy(home / "Sounds", Folder() / "Sounds", fs::copy_options::recursive);
    // Replaces the copied cues under the same names, so the game finds every file it looks for;
    // UseBuiltSounds brings the real ones back.
    for (const char* cue : {"Start.wav", "Move.wav", "Food.wav", "GameOver.wav"}) {
        WriteSilentWav(Folder() / "Sounds" / cue);
    }
    fs::create_directory(Folder() / "runtime");
    fs::permissions(Folder() / "runtime", fs::perms::owner_all);
}

void GameCopy::UseBuiltSounds() const {
    const fs::path built = fs::path(COILRUN_EXE).parent_path() / "Sounds";
    // The silent files are already there under these names, and without `overwrite_existing` the
    // copy would fail on the first of them.
    fs::copy(built, Folder() / "Sounds",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

Process GameCopy::Start(const XSession& x, const std::vector<std::string>& arguments,
                        const fs::path& launcher) const {
    Env env = EnvironmentWith({{"DISPLAY", x.Display()},
                               {"QT_QPA_PLATFORM", "xcb"},
                               {"SDL_AUDIODRIVER", "dummy"},
                               {"XDG_RUNTIME_DIR", (Folder() / "runtime").string()}});
    // The test's own settings come last, so they can replace the defaults above, such as the dummy
    // audio driver. Here an empty value removes the variable, which differs from EnvironmentWith,
    // where it would be set to nothing.
    for (const auto& [name, value] : environment_) {
        if (value.empty()) {
            env.erase(name);
        } else {
            env[name] = value;
        }
    }
    // A launcher takes the place of the executable and is not given its path, so it has to find
    // the game by itself; `arguments` then go to the launcher. A second start adds to the same
    // log, as Process appends.
    std::vector<std::string> argv = {launcher.empty() ? Executable().string() : launcher.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Process(argv, env, Log());
}

} // namespace e2e
