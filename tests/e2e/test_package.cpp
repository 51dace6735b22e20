// The Debian package of this build: lintian's verdict, and two players sharing one score table in a
// clean Debian root.
#include "tests/e2e/game_steps.h"
#include "tests/e2e/x_session.h"
#include "tests/shell_command.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace e2e {
namespace {

namespace fs = std::filesystem;

ShellResult MustRun(const std::string& command) {
    ShellResult r = Shell(command);
    if (r.status != 0) {
        throw std::runtime_error("'" + command + "' failed with " + std::to_string(r.status) +
                                 ":\n" + r.output);
    }
    return r;
}

bool Have(const std::string& tool) {
    return Shell("command -v " + tool + " > /dev/null").status == 0;
}

// Packs this build with its own CPack configuration.
fs::path BuildPackage(const fs::path& folder) {
    MustRun(std::string(COILRUN_CPACK) + " --config " + COILRUN_BINARY_DIR +
            "/CPackConfig.cmake -B " + ShellQuote(folder.string()));
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".deb") {
            return entry.path();
        }
    }
    throw std::runtime_error("cpack made no .deb in " + folder.string());
}

TEST(Package, HoldsTheSystemLayoutAndLintianFindsNoErrorOrWarning) {
    for (const char* tool : {"lintian", "dpkg-deb", "dpkg-shlibdeps"}) {
        if (!Have(tool)) {
            GTEST_SKIP() << tool << " is not installed (scripts/deps.sh installs it)";
        }
    }
    TempDir dir("coilrun-deb");
    const fs::path deb = BuildPackage(dir.Path());
    EXPECT_EQ(deb.filename(), "coilrun_" COILRUN_VERSION "_amd64.deb");

    const std::string depends = MustRun("dpkg-deb -f " + ShellQuote(deb) + " Depends").output;
    for (const char* package : {"fonts-liberation", "libqt6widgets6", "libsdl2-2.0-0", "libc6"}) {
        EXPECT_NE(depends.find(package), std::string::npos) << "Depends: " << depends;
    }
    const std::string files = MustRun("dpkg-deb -c " + ShellQuote(deb)).output;
    for (const char* entry :
         {"./usr/games/coilrun -> ../lib/games/coilrun/coilrun",
          "./usr/lib/games/coilrun/Coilrun.ini -> /var/games/coilrun/Coilrun.ini",
          "./usr/lib/games/coilrun/coilrun\n", "./usr/lib/games/coilrun/Sounds/Start.wav",
          "./usr/share/doc/coilrun/copyright", "./usr/share/doc/coilrun/changelog.gz",
          "./usr/share/applications/coilrun.desktop", "./usr/share/man/man6/coilrun.6.gz",
          "./usr/share/coilrun/Coilrun.ini"}) {
        EXPECT_NE(files.find(entry), std::string::npos) << "no " << entry << " in\n" << files;
    }
    // The shared table is the players', made by the package's script, never shipped.
    EXPECT_EQ(files.find("./var/"), std::string::npos) << files;
    EXPECT_EQ(files.find("rws"), std::string::npos) << "setgid is given at install time";

    const ShellResult lint = Shell("lintian --fail-on error,warning " + ShellQuote(deb));
    EXPECT_EQ(lint.status, 0) << lint.output;
}

// ------------------------------------------------------------ a Debian root

// The first bookworm mirror this machine's apt is configured with.
std::string DebianMirror() {
    std::vector<fs::path> files{"/etc/apt/sources.list"};
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/etc/apt/sources.list.d", ignored)) {
        files.push_back(entry.path());
    }
    for (const auto& file : files) {
        std::ifstream in(file);
        std::string line;
        std::vector<std::string> uris;
        bool deb = false, bookworm = false;
        auto words = [](const std::string& text) {
            std::vector<std::string> out;
            std::istringstream split(text);
            for (std::string w; split >> w;) {
                out.push_back(w);
            }
            return out;
        };
        while (std::getline(in, line)) {
            const bool blank = words(line).empty();
            line = line.substr(0, line.find('#'));
            auto w = words(line);
            if (file.extension() == ".sources") {
                if (blank) {
                    if (deb && bookworm && !uris.empty()) {
                        return uris.front();
                    }
                    uris.clear();
                    deb = bookworm = false;
                } else if (w.empty()) {
                    // a comment inside the paragraph
                } else if (w[0] == "Types:") {
                    deb = std::find(w.begin(), w.end(), "deb") != w.end();
                } else if (w[0] == "URIs:") {
                    uris.assign(w.begin() + 1, w.end());
                } else if (w[0] == "Suites:") {
                    bookworm = std::find(w.begin(), w.end(), "bookworm") != w.end();
                }
                continue;
            }
            if (file.extension() != ".list") {
                continue;
            }
            std::size_t i = 1;
            if (w.size() < 3 || w[0] != "deb") {
                continue;
            }
            if (w[1].front() == '[') {
                while (i < w.size() && w[i].back() != ']') {
                    ++i;
                }
                ++i;
            }
            if (i + 1 < w.size() && w[i + 1] == "bookworm") {
                return w[i];
            }
        }
        if (deb && bookworm && !uris.empty()) {
            return uris.front();
        }
    }
    return {};
}

// Mount points at or below `root`, deepest first.
std::vector<std::string> MountsBelow(const fs::path& root) {
    std::vector<std::string> found;
    std::ifstream mounts("/proc/self/mounts");
    std::string device, point, rest;
    while (mounts >> device >> point && std::getline(mounts, rest)) {
        std::string unescaped;
        for (std::size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                unescaped += char(std::stoi(point.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                unescaped += point[i];
            }
        }
        if (unescaped == root.string() || unescaped.rfind(root.string() + "/", 0) == 0) {
            found.push_back(unescaped);
        }
    }
    std::sort(found.begin(), found.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return found;
}

void UnmountBelow(const fs::path& root) {
    for (const auto& point : MountsBelow(root)) {
        umount2(point.c_str(), MNT_DETACH);
    }
    if (!MountsBelow(root).empty()) {
        throw std::runtime_error("could not unmount everything below " + root.string());
    }
}

// Removes a tree only once nothing is mounted inside it, so a left-over mount
// of the host's files can never be deleted through it.
void RemoveTree(const fs::path& root) {
    UnmountBelow(root);
    fs::remove_all(root);
}

class Mount {
public:
    Mount(const std::string& type, const fs::path& target) : target_(target) {
        fs::create_directories(target);
        if (mount(type.c_str(), target.c_str(), type.c_str(), MS_NOSUID | MS_NODEV, nullptr) != 0) {
            throw std::runtime_error("cannot mount " + type + " on " + target.string() + ": " +
                                     std::strerror(errno));
        }
    }
    ~Mount() { umount2(target_.c_str(), MNT_DETACH); }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

private:
    fs::path target_;
};

// Why mounting /proc fails here, as a container may forbid it; empty when it works.
std::string MountRefused() {
    TempDir probe("coilrun-mount-probe");
    if (mount("proc", probe.Path().c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) !=
        0) {
        return errno == EPERM || errno == EACCES ? std::strerror(errno) : "";
    }
    umount2(probe.Path().c_str(), MNT_DETACH);
    return {};
}

// A minimal bookworm made once by debootstrap and kept under the build folder;
// each run works on a fresh copy of it.
fs::path CachedBase(const fs::path& cache, const std::string& mirror) {
    const fs::path base = cache / "bookworm", done = cache / "bookworm.complete";
    if (fs::exists(done) && fs::is_directory(base / "usr")) {
        return base;
    }
    const fs::path partial = cache / "bookworm.partial";
    fs::create_directories(cache);
    RemoveTree(partial);
    RemoveTree(base);
    const ShellResult r = Shell("debootstrap --variant=minbase bookworm " + ShellQuote(partial) +
                                " " + ShellQuote(mirror));
    UnmountBelow(partial);
    if (r.status != 0) {
        throw std::runtime_error(
            "debootstrap failed:\n" +
            r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0));
    }
    fs::rename(partial, base);
    std::ofstream(done) << mirror << "\n";
    return base;
}

struct User {
    std::string name;
    std::string uid;
    std::string gid;
};

class DebianRoot {
public:
    DebianRoot(const fs::path& base, const fs::path& path) : path_(path) {
        RemoveTree(path_);
        MustRun("cp -a " + ShellQuote(base) + " " + ShellQuote(path_));
        fs::copy_file("/etc/resolv.conf", path_ / "etc/resolv.conf",
                      fs::copy_options::overwrite_existing);
        proc_ = std::make_unique<Mount>("proc", path_ / "proc");
        shm_ = std::make_unique<Mount>("tmpfs", path_ / "dev/shm");
    }
    ~DebianRoot() {
        shm_.reset();
        proc_.reset();
        try {
            RemoveTree(path_);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    DebianRoot(const DebianRoot&) = delete;
    DebianRoot& operator=(const DebianRoot&) = delete;

    const fs::path& Path() const { return path_; }
    fs::path operator/(const std::string& inside) const { return path_ / inside; }

    // Runs a command as root inside, with a plain environment.
    ShellResult In(const std::string& command) const {
        return Shell("env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "
                     "LC_ALL=C.UTF-8 /usr/sbin/chroot " +
                     ShellQuote(path_) + " /bin/sh -c " + ShellQuote(command));
    }
    std::string MustIn(const std::string& command) const {
        const ShellResult r = In(command);
        if (r.status != 0) {
            throw std::runtime_error("in the root, '" + command + "' failed:\n" + r.output);
        }
        return r.output;
    }
    std::string Line(const std::string& command) const {
        std::string out = MustIn(command);
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
            out.pop_back();
        }
        return out;
    }

    User AddUser(const std::string& name) const {
        MustIn("useradd --create-home --user-group " + name);
        User user{name, Line("id -u " + name), Line("id -g " + name)};
        const fs::path runtime = path_ / ("run/user-" + name);
        fs::create_directories(runtime);
        chown(runtime.c_str(), uid_t(std::stoul(user.uid)), gid_t(std::stoul(user.gid)));
        fs::permissions(runtime, fs::perms::owner_all);
        return user;
    }

    // The game on the search path, as `user`, on the session's display.
    Process Play(const User& user, const XSession& x, const fs::path& log) const {
        const Env env{{"PATH", "/usr/local/bin:/usr/bin:/bin:/usr/games"},
                      {"HOME", "/home/" + user.name},
                      {"USER", user.name},
                      {"LANG", "C.UTF-8"},
                      {"DISPLAY", x.Display()},
                      {"QT_QPA_PLATFORM", "xcb"},
                      {"SDL_AUDIODRIVER", "dummy"},
                      {"XDG_RUNTIME_DIR", "/run/user-" + user.name}};
        return Process({"/usr/sbin/chroot", "--userspec=" + user.uid + ":" + user.gid,
                        "--groups=" + user.gid, path_.string(), "coilrun"},
                       env, log);
    }

private:
    fs::path path_;
    std::unique_ptr<Mount> proc_;
    std::unique_ptr<Mount> shm_;
};

struct stat StatOf(const fs::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        ADD_FAILURE() << "no " << path;
    }
    return st;
}

TEST(Package, TwoPlayersShareTheTableOfTheInstalledGame) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a Debian root with debootstrap and add users to it";
    }
    if (const std::string refused = MountRefused(); !refused.empty()) {
        GTEST_SKIP() << "cannot mount /proc into a Debian root here (" << refused
                     << "), as in a container without the right to mount";
    }
    for (const char* tool : {"debootstrap", "dpkg-deb", "dpkg-shlibdeps"}) {
        if (!Have(tool)) {
            GTEST_SKIP() << tool << " is not installed (scripts/deps.sh installs it)";
        }
    }
    const std::string mirror = DebianMirror();
    if (mirror.empty()) {
        GTEST_SKIP() << "apt on this machine names no bookworm mirror to debootstrap from";
    }

    const fs::path cache = fs::path(COILRUN_BINARY_DIR) / "debian-root";
    const fs::path base = CachedBase(cache, mirror);
    TempDir dir("coilrun-deb");
    const fs::path deb = BuildPackage(dir.Path());

    XSession x;
    DebianRoot root(base, cache / "work");
    // Downloads are kept between runs, so a rerun fetches only what changed.
    const fs::path archives = cache / "archives";
    fs::create_directories(archives);
    MustRun("cp -a " + ShellQuote(archives) + "/. " + ShellQuote(root / "var/cache/apt/archives"));
    fs::copy_file(deb, root / "tmp/coilrun.deb");
    root.MustIn("apt-get update -q");
    const ShellResult install =
        root.In("apt-get install -y -q --no-install-recommends /tmp/coilrun.deb");
    Shell("cp -a -n " + ShellQuote(root / "var/cache/apt/archives") + "/*.deb " +
          ShellQuote(archives));
    ASSERT_EQ(install.status, 0) << install.output;

    // What the package's script set up.
    const std::string games = root.Line("getent group games | cut -d: -f3");
    const fs::path exe = root / "usr/lib/games/coilrun/coilrun";
    const fs::path shared = root / "var/games/coilrun";
    const fs::path table = shared / "Coilrun.ini";
    const std::string empty = ReadFile(fs::path(COILRUN_SOURCE_DIR) / "scores/Coilrun.ini");
    EXPECT_EQ(StatOf(exe).st_mode & 07777, 02755u);
    EXPECT_EQ(std::to_string(StatOf(exe).st_gid), games);
    EXPECT_EQ(StatOf(shared).st_mode & 07777, 02775u);
    EXPECT_EQ(std::to_string(StatOf(shared).st_gid), games);
    EXPECT_EQ(StatOf(table).st_mode & 07777, 0664u);
    EXPECT_EQ(std::to_string(StatOf(table).st_gid), games);
    EXPECT_EQ(ReadFile(table), empty);

    const User alice = root.AddUser("alice"), bob = root.AddUser("bob");
    const fs::path aliceLog = dir.Path() / "alice.log", bobLog = dir.Path() / "bob.log";

    // Alice enters the table.
    {
        Process game = root.Play(alice, x, aliceLog);
        const WindowId main = StartUp(x, game, aliceLog);
        const auto held = GroupsOf(game.Pid());
        ASSERT_EQ(held.size(), 4u);
        EXPECT_EQ(held[0], alice.gid) << "real group";
        EXPECT_EQ(held[1], alice.gid) << "the games group is held while nothing is written";
        EXPECT_EQ(held[2], games) << "the games group is kept to write the table with";

        EnterName(x, PlayIntoTheTopTen(x, main), "Ada");
        EXPECT_TRUE(PollUntil(
            [&] {
                const std::string t = ReadFile(table);
                return t.find("Name1=Ada") != std::string::npos &&
                       t.find("Score1=5") != std::string::npos;
            },
            5s))
            << "Alice's score is not in the shared table:\n"
            << ReadFile(table) << "\nher game's output:\n"
            << ReadFile(aliceLog);
        EXPECT_TRUE(x.VisibleWindows("File Not Saved").empty()) << ReadFile(aliceLog);
        const auto after = GroupsOf(game.Pid());
        ASSERT_EQ(after.size(), 4u);
        EXPECT_EQ(after[1], alice.gid) << "the games group is still held after the save";
        EXPECT_EQ(QuitWithCtrlQ(x, main, game, 10s, aliceLog), "") << "Alice's game";
    }
    EXPECT_TRUE(fs::is_symlink(root / "usr/lib/games/coilrun/Coilrun.ini"))
        << "the save replaced the link";
    EXPECT_EQ(std::to_string(StatOf(table).st_gid), games);
    EXPECT_EQ(StatOf(table).st_mode & 0020, 0020u) << "the next player could not save";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(shared)) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"Coilrun.ini"}) << "the save left files behind";
    const std::string saved = ReadFile(table);
    // The group gives the players the table's folder and nothing else.
    EXPECT_EQ(
        root.MustIn("find / -xdev -group games | sort"),
        "/usr/lib/games/coilrun/coilrun\n/var/games/coilrun\n/var/games/coilrun/Coilrun.ini\n");

    // Bob sees her in his Top Ten window.
    {
        Process game = root.Play(bob, x, bobLog);
        const WindowId main = StartUp(x, game, bobLog);
        const std::string wmClass = x.Run({"xprop", "-id", std::to_string(main), "WM_CLASS"}).out;
        const std::string entry = ReadFile(root / "usr/share/applications/coilrun.desktop");
        const auto at = entry.find("StartupWMClass=");
        ASSERT_NE(at, std::string::npos);
        const std::string wanted = entry.substr(at + 15, entry.find('\n', at) - at - 15);
        EXPECT_NE(wmClass.find(", \"" + wanted + "\""), std::string::npos)
            << "the desktop entry names the class " << wanted << ", the window has " << wmClass;

        x.Keys(main, {"alt+o", "t"});
        const WindowId topTen = x.WaitForWindow(kTopTen, 5s);
        const Image shot = x.ShotWhen(
            topTen, [](const Image& s) { return InkIn(s, 1, TopTenColumn::Name).red > 20; }, 5s,
            "Alice's name in red in the first row of Bob's Top Ten window");
        EXPECT_GT(InkIn(shot, 1, TopTenColumn::Name).red, 20);
        EXPECT_EQ(QuitWithCtrlQ(x, main, game, 10s, bobLog), "") << "Bob's game";
    }
    EXPECT_EQ(ReadFile(table), saved) << "Bob's run without a game changed the table";

    // The players' table outlives an upgrade and a removal; a purge takes it.
    root.MustIn("dpkg -i /tmp/coilrun.deb");
    EXPECT_EQ(ReadFile(table), saved) << "reinstalling the package changed the table";
    EXPECT_EQ(StatOf(exe).st_mode & 07777, 02755u);
    root.MustIn("apt-get remove -y -q coilrun");
    EXPECT_EQ(ReadFile(table), saved) << "removing the package changed the table";
    root.MustIn("apt-get purge -y -q coilrun");
    EXPECT_FALSE(fs::exists(shared)) << "purging left " << shared;
}

} // namespace
} // namespace e2e
