// A private X server (Xvfb) with the built game copied into a fresh folder, and
// thin wrappers over the X tools that press keys, find windows and take
// screenshots. Every failure throws with a message that says what was awaited.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;
using Env = std::map<std::string, std::string>;

// The current environment with the given names replaced.
Env EnvironmentWith(const Env& overrides);

// A child started with posix_spawn; killed and reaped when dropped. Its standard
// error goes to `errors`, or with its output when that is empty. Descriptors
// without close-on-exec stay open in the child.
class Process {
public:
    Process(const std::vector<std::string>& argv, const Env& env,
            const std::filesystem::path& output = "/dev/null",
            const std::filesystem::path& errors = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t Pid() const { return pid_; }
    // The raw waitpid status once the child has ended within the timeout.
    std::optional<int> WaitFor(Millis timeout);
    bool Running();
    void Kill();
    // Asks the child to end, and kills it if it has not within the grace time.
    void Stop(Millis grace);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

struct ToolResult {
    int status = -1; // exit code, or -1 when the tool did not end normally
    std::string out;
    std::string err;
};

// A folder of its own that is removed when dropped.
class TempDir {
public:
    // Made in `parent` when given, otherwise in the system's temporary folder.
    explicit TempDir(const std::string& prefix, const std::filesystem::path& parent = {});
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// 0xRRGGBB pixels, row by row.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t At(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

// Reads an XWD dump of a TrueColor window with 32 bits per pixel.
Image ParseXwd(const std::string& bytes);

struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool viewable = false;
};

using WindowId = unsigned long;

class XSession {
public:
    XSession();
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    const std::string& Display() const { return display_; }
    pid_t ServerPid() const { return xvfb_ ? xvfb_->Pid() : -1; }
    const Env& Environment() const { return env_; }
    const std::filesystem::path& Scratch() const { return scratch_.Path(); }
    int ScreenWidth() const { return 1024; }
    int ScreenHeight() const { return 768; }

    // Runs an X tool to its end; throws if it takes longer than the timeout.
    ToolResult Run(const std::vector<std::string>& argv, Millis timeout = 10s) const;

    // Mapped windows whose title is exactly `title`.
    std::vector<WindowId> VisibleWindows(const std::string& title) const;
    // All mapped top-level windows with their titles.
    std::vector<std::pair<WindowId, std::string>> VisibleTitles() const;
    WindowId WaitForWindow(const std::string& title, Millis timeout) const;
    // The first of `titles` seen on a mapped window, or "" when none shows in time.
    std::string WaitForAnyOf(const std::vector<std::string>& titles, Millis timeout) const;
    void WaitUntilGone(const std::string& title, Millis timeout) const;

    std::string WindowName(WindowId id) const;
    Geometry GeometryOf(WindowId id) const;
    // The outermost window holding `id`: the window manager's frame around it,
    // or the window itself when nothing has framed it.
    Geometry FrameGeometryOf(WindowId id) const;
    void Focus(WindowId id) const;
    // Focuses the window, then presses each key (xdotool key names) through XTEST.
    void Keys(WindowId id, const std::vector<std::string>& keys) const;
    // Presses keys wherever the keyboard focus is now, without moving it.
    void KeysToFocus(const std::vector<std::string>& keys) const;
    void Type(WindowId id, const std::string& text) const;
    void Move(WindowId id, int x, int y) const;
    Image Shot(WindowId id) const;
    // Takes shots until one satisfies `wanted`; throws naming `awaited` if none
    // does within the timeout.
    Image ShotWhen(WindowId id, const std::function<bool(const Image&)>& wanted, Millis timeout,
                   const std::string& awaited) const;

private:
    TempDir scratch_;
    std::optional<Process> xvfb_;
    std::string display_;
    Env env_;
};

// A window manager (openbox unless named: "xfwm4", "metacity", "icewm", "mutter") managing
// the session's screen, with an empty home of its own, so it runs on its stock
// configuration; it is running once the constructor returns.
class WindowManager {
public:
    // Openbox's stock configuration animates minimising and restoring: for a
    // while after a restore has been reported, its frame still sweeps across
    // the window. Instant leaves the animation out, for tests that look at the
    // window right after a restore (openbox only).
    enum class Iconify { Animated, Instant };
    explicit WindowManager(const XSession& x, const std::string& name = "openbox",
                           Iconify iconify = Iconify::Animated);
    // Empty when the window manager can be started here, otherwise why not.
    static std::string Missing(const std::string& name);

private:
    TempDir home_;
    std::optional<Process> bus_; // outlives the window manager that uses it
    std::optional<Process> process_;
};

// The work area the window manager leaves for windows (_NET_WORKAREA), or the
// whole screen when it names none.
Geometry WorkArea(const XSession& x);

// The window as the player sees it: the client with the border the window
// manager says it draws (_NET_FRAME_EXTENTS), or the outermost frame window when
// it says nothing.
Geometry VisibleFrameOf(const XSession& x, WindowId id);

// The window that has the focus, as the window manager says (_NET_ACTIVE_WINDOW);
// 0 when none.
WindowId ActiveWindow(const XSession& x);

// Weston on its X11 back end, one window filling the session's screen: a Wayland
// compositor whose keyboard and pointer are the X server's, with XWayland when
// asked for. It is running once the constructor returns.
class Weston {
public:
    Weston(const XSession& x, bool xwayland);
    ~Weston();
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;
    // Empty when weston (and XWayland, when asked for) can be started here,
    // otherwise why not.
    static std::string Missing(bool xwayland);
    // For WAYLAND_DISPLAY: the compositor's socket, as a full path.
    std::string Socket() const { return (runtime_.Path() / "wayland-coilrun").string(); }
    // For DISPLAY: XWayland's display (":N"); empty without XWayland.
    const std::string& XWaylandDisplay() const { return xwaylandDisplay_; }
    // The session's screen, which shows the compositor's and nothing else.
    WindowId Output() const { return output_; }
    std::string Log() const;

private:
    TempDir runtime_;
    std::optional<Process> process_;
    std::string xwaylandDisplay_;
    WindowId output_ = 0;
};

// A window as sway's layout tree shows it (swaymsg -t get_tree).
struct SwayWindow {
    std::string title;
    std::string shell;    // "xdg_shell" for a Wayland client
    std::string border;   // "csd" when the client draws its own decorations
    Geometry box;         // the container on the screen, border included
    Geometry titleBar;    // the compositor's title bar above the box
    Geometry content;     // the client's area, relative to the box
    Geometry surface;     // the size the client gives its surface (xdg geometry)
    bool focused = false; // has the keyboard focus
};

// Sway on its X11 back end, one window filling the session's screen, without
// XWayland, on a configuration of its own: a compositor that offers server-side
// decorations (xdg-decoration). It refuses to run as root, so root starts it as
// the user nobody. It is running once the constructor returns.
class Sway {
public:
    explicit Sway(const XSession& x);
    ~Sway();
    Sway(const Sway&) = delete;
    Sway& operator=(const Sway&) = delete;
    // Empty when sway can be started here, otherwise why not.
    static std::string Missing();
    // For WAYLAND_DISPLAY: the compositor's socket, as a full path.
    const std::string& Socket() const { return socket_; }
    // The session's screen, which shows the compositor's and nothing else.
    WindowId Output() const { return output_; }
    // The mapped windows in sway's tree.
    std::vector<SwayWindow> Windows() const;
    // Runs a sway command (as swaymsg sends it); throws if sway refuses it.
    void Command(const std::string& command) const;
    std::string Log() const;

private:
    const XSession& x_;
    TempDir runtime_;
    std::optional<Process> process_;
    std::string socket_;
    std::string ipc_;
    WindowId output_ = 0;
};

// The built game with its Sounds/ and Coilrun.ini, copied into a fresh folder,
// or into a folder of the given name (any bytes) inside it.
// The sounds are replaced by short silent ones so the blocking cues cost nothing.
class GameCopy {
public:
    // The copy lies in a fresh folder made in `parent` (default: the temporary folder).
    explicit GameCopy(const std::string& folderName = {}, const std::filesystem::path& parent = {});
    const std::filesystem::path& Folder() const { return folder_; }
    std::filesystem::path Executable() const { return Folder() / "coilrun"; }
    std::filesystem::path Ini() const { return Folder() / "Coilrun.ini"; }
    // Starts the game on the session's display, with these arguments, through
    // `launcher` when given (for example a link to the executable). Its output
    // goes to Log(), outside the game's folder.
    Process Start(const XSession& x, const std::vector<std::string>& arguments = {},
                  const std::filesystem::path& launcher = {}) const;
    std::filesystem::path Log() const { return dir_.Path() / "game.log"; }
    // Puts the built sounds back in place of the silent ones.
    void UseBuiltSounds() const;
    // What Start adds to or replaces in the game's environment; an empty value
    // removes the name.
    void SetEnvironment(const Env& environment) { environment_ = environment; }

private:
    TempDir dir_;
    std::filesystem::path folder_;
    Env environment_;
};

std::string ReadFile(const std::filesystem::path& path);

// Polls `condition` every `step` until it holds or the timeout passes. A round counts
// two seconds at most: when the whole machine stood still (its host took the processors,
// or every write waited on the disk), the thing awaited could not go on either.
template <typename F> bool PollUntil(F condition, Millis timeout, Millis step = 20ms) {
    using Clock = std::chrono::steady_clock;
    const Clock::duration longestRound = std::max<Clock::duration>(step, 2s);
    Clock::duration counted{0};
    auto roundBegan = Clock::now();
    for (;;) {
        if (condition()) {
            return true;
        }
        const auto now = Clock::now();
        counted += std::min(now - roundBegan, longestRound);
        roundBegan = now;
        if (counted >= timeout) {
            return false;
        }
        std::this_thread::sleep_for(step);
    }
}

} // namespace e2e
