// The Debian package of this build: lintian's verdict, and two players sharing one score table in a
// clean Debian root.
#include "tests/e2e/game_steps.h"
#include "tests/e2e/x_session.h"
#include "tests/setgid_support.h"
#include "tests/shell_command.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// For steps the test cannot go on without: a non-zero exit becomes an exception that carries the
// command and its output, and GoogleTest reports it as a failure of the running test. Steps whose
// failure is itself a result, such as lintian or a player's forbidden write, call Shell or its
// wrappers and look at the status.
ShellResult MustRun(const std::string& command) {
    ShellResult r = Shell(command);
    if (r.status != 0) {
        throw std::runtime_error("'" + command + "' failed with " + std::to_string(r.status) +
                                 ":\n" + r.output);
    }
    return r;
}

// Asks the shell itself, so only the exit status matters. The name is put into the command
// unquoted and has to be a plain word, as the literals passed below are.
bool Have(const std::string& tool) {
    return Shell("command -v " + tool + " > /dev/null").status == 0;
}

// Packs this build with its own CPack configuration.
fs::path BuildPackage(const fs::path& folder) {
    MustRun(std::string(COILRUN_CPACK) + " --config " + COILRUN_BINARY_DIR +
            "/CPackConfig.cmake -B " + ShellQuote(folder.string()));
    // Takes the first .deb the iteration meets, so the folder must hold no older package. Both
    // callers pass a newly made TempDir.
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".deb") {
            return entry.path();
        }
    }
    throw std::runtime_error("cpack made no .deb in " + folder.string());
}

TEST(Package, HoldsTheSystemLayoutAndLintianFindsNoErrorOrWarning) {
    // The test never runs dpkg-shlibdeps itself. CPack's Debian generator uses it to work out
    // library dependencies, so without it the Depends check below would say nothing about the
    // package.
    for (const char* tool : {"lintian", "dpkg-deb", "dpkg-shlibdeps"}) {
        if (!Have(tool)) {
            GTEST_SKIP() << tool << " is not installed (scripts/deps.sh installs it)";
        }
    }
    TempDir dir("coilrun-deb");
    const fs::path deb = BuildPackage(dir.Path());
    // The macro has to be a string literal, since it is joined to its neighbours at compile time:
    // with "1.2" the expected name would be coilrun_1.2_amd64.deb.
    EXPECT_EQ(deb.filename(), "coilrun_" COILRUN_VERSION "_amd64.deb");

    const std::string depends = MustRun("dpkg-deb -f " + ShellQuote(deb) + " Depends").output;
    for (const char* package : {"fonts-liberation", "libqt6widgets6", "libsdl2-2.0-0", "libc6"}) {
        EXPECT_NE(depends.find(package), std::string::npos) << "Depends: " << depends;
    }
    const std::string files = MustRun("dpkg-deb -c " + ShellQuote(deb)).output;
    // Each entry is searched for as a piece of the listing. The game and the writer carry a
    // newline because "coilrun/coilrun" alone would also match "coilrun/coilrun-table"; the two
    // links carry their targets, so a link pointing elsewhere fails too.
    for (const char* entry :
         {"./usr/games/coilrun -> ../lib/games/coilrun/coilrun",
          "./usr/lib/games/coilrun/Coilrun.ini -> /var/games/coilrun/Coilrun.ini",
          "./usr/lib/games/coilrun/coilrun\n", "./usr/lib/games/coilrun/coilrun-table\n",
          "./usr/lib/games/coilrun/Sounds/Start.wav", "./usr/share/doc/coilrun/copyright",
          "./usr/share/doc/coilrun/changelog.gz", "./usr/share/applications/coilrun.desktop",
          "./usr/share/man/man6/coilrun.6.gz", "./usr/share/coilrun/Coilrun.ini"}) {
        EXPECT_NE(files.find(entry), std::string::npos) << "no " << entry << " in\n" << files;
    }
    // The shared table is the players', made by the package's script, never shipped.
    EXPECT_EQ(files.find("./var/"), std::string::npos) << files;
    EXPECT_EQ(files.find("rws"), std::string::npos) << "setgid is given at install time";

    // The writer holds the group, so it loads nothing but the C and C++ libraries.
    MustRun("dpkg-deb -x " + ShellQuote(deb) + " " + ShellQuote(dir.Path() / "unpacked"));
    // readelf prints each needed library as "Shared library: [libc.so.6]"; sed keeps the text
    // between the brackets and sort makes the order independent of the linker. The comparison is
    // for the whole text, so one library more or less fails the test.
    const std::string needed =
        MustRun("readelf -d " +
                ShellQuote(dir.Path() / "unpacked/usr/lib/games/coilrun/coilrun-table") +
                " | sed -n 's/.*Shared library: \\[\\(.*\\)\\]/\\1/p' | sort")
            .output;
    EXPECT_EQ(needed, "libc.so.6\nlibgcc_s.so.1\nlibm.so.6\nlibstdc++.so.6\n");

    // Plain Shell rather than MustRun, so that lintian's findings appear as the message of the
    // failed expectation.
    const ShellResult lint = Shell("lintian --fail-on error,warning " + ShellQuote(deb));
    EXPECT_EQ(lint.status, 0) << lint.output;
}

// ------------------------------------------------------------ a Debian root

// The first bookworm mirror this machine's apt is configured with.
std::string DebianMirror() {
    // The main list is read first, so a match there wins over those in sources.list.d. With the
    // error_code, a missing directory gives an empty loop instead of an exception.
    std::vector<fs::path> files{"/etc/apt/sources.list"};
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/etc/apt/sources.list.d", ignored)) {
        files.push_back(entry.path());
    }
    for (const auto& file : files) {
        std::ifstream in(file);
        std::string line;
        // These three gather one paragraph of a .sources file and start afresh with each file. A
        // paragraph counts only when it names the type deb, the suite bookworm and at least one
        // URI, in whatever order its fields come.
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
            // Taken before the comment is cut off, because only a truly empty line ends a
            // paragraph. "# note" has words here and none after the cut, so it falls to the
            // w.empty() branch and the fields gathered so far are kept.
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
            // Steps over the options in brackets, which may be split over several words. For "deb
            // [arch=amd64 signed-by=/k] URI bookworm main" i goes from 1 to 2, where the word ends
            // in ']', then to 3, the URI. With "[arch=amd64]" it stops at once and ends at 2.
            if (w[1].front() == '[') {
                while (i < w.size() && w[i].back() != ']') {
                    ++i;
                }
                ++i;
            }
            // The bound also covers a bracket that is not closed: i has then run past the last
            // word. The suite must be exactly "bookworm", so "bookworm-updates" and
            // "bookworm-security" are passed over.
            if (i + 1 < w.size() && w[i + 1] == "bookworm") {
                return w[i];
            }
        }
        // The last paragraph of a .sources file may end without an empty line, so it is judged
        // once more here. For a .list file deb is still false and nothing is returned.
        if (deb && bookworm && !uris.empty()) {
            return uris.front();
        }
    }
    // An empty string tells the caller that no mirror was found, and the test is then skipped.
    return {};
}

// Mount points at or below `root`, deepest first.
std::vector<std::string> MountsBelow(const fs::path& root) {
    std::vector<std::string> found;
    std::ifstream mounts("/proc/self/mounts");
    std::string device, point, rest;
    // The first two fields are split off and getline swallows the rest of the line, so the next
    // round begins with a device again.
    while (mounts >> device >> point && std::getline(mounts, rest)) {
        std::string unescaped;
        for (std::size_t i = 0; i < point.size(); ++i) {
            // The kernel writes blanks and backslashes in a mount point as a backslash and three
            // octal digits. For "\040" stoi gives 32, a space; i moves on by 3 here and by 1 in
            // the loop head, past all four characters.
            if (point[i] == '\\' && i + 3 < point.size()) {
                unescaped += char(std::stoi(point.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                unescaped += point[i];
            }
        }
        // The added slash keeps siblings out: for the root /b/work, "/b/work/proc" matches and
        // "/b/work2" does not.
        if (unescaped == root.string() || unescaped.rfind(root.string() + "/", 0) == 0) {
            found.push_back(unescaped);
        }
    }
    // A mount point inside another has the longer path, so sorting by length puts inner mounts
    // before the ones that hold them, the order in which they have to be undone.
    std::sort(found.begin(), found.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return found;
}

// The result of each umount2 is ignored; what counts is the second reading of the mount table. If
// anything is still listed this throws, and that keeps RemoveTree from reaching its remove_all.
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

// Ties a mount to the lifetime of an object. It cannot be copied, because the copy's destructor
// would unmount the target while the first object still relies on it.
class Mount {
public:
    Mount(const std::string& type, const fs::path& target) : target_(target) {
        fs::create_directories(target);
        // The type doubles as the source name, since proc and tmpfs have no device behind them.
        // When the constructor throws the destructor does not run, which fits: nothing was
        // mounted.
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
        // Only a refusal for lack of rights is reported, and leads to a skip. Another error gives
        // an empty string, so the test goes on and the Mount made by DebianRoot throws if it fails
        // there too.
        return errno == EPERM || errno == EACCES ? std::strerror(errno) : "";
    }
    umount2(probe.Path().c_str(), MNT_DETACH);
    return {};
}

// A minimal bookworm made once by debootstrap and kept under the build folder;
// each run works on a fresh copy of it.
fs::path CachedBase(const fs::path& cache, const std::string& mirror) {
    const fs::path base = cache / "bookworm", done = cache / "bookworm.complete";
    // The marker is written last, after debootstrap has succeeded and the tree has been renamed
    // into place. A run stopped half-way leaves only bookworm.partial, which the next run removes
    // before it starts again.
    if (fs::exists(done) && fs::is_directory(base / "usr")) {
        return base;
    }
    const fs::path partial = cache / "bookworm.partial";
    fs::create_directories(cache);
    RemoveTree(partial);
    RemoveTree(base);
    const ShellResult r = Shell("debootstrap --variant=minbase bookworm " + ShellQuote(partial) +
                                " " + ShellQuote(mirror));
    // Done before the status is looked at, so that mounts debootstrap may have left are gone
    // whether it failed or not, and are not carried along by the rename.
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

// The ids stay text because they go into chroot arguments and are compared with text read
// elsewhere; chown and setresuid convert them where they need numbers.
struct User {
    std::string name;
    std::string uid;
    std::string gid;
};

// A throwaway copy of the cached base with its own /proc and /dev/shm. In works as root and hands
// back the status, MustIn throws on failure, As and Play drop to a player. The copy is unmounted
// and deleted with the object.
class DebianRoot {
public:
    DebianRoot(const fs::path& base, const fs::path& path) : path_(path) {
        // Clears what a killed run left. It also matters to cp: were the target still a directory,
        // the base would be copied into it as a subfolder instead of becoming it.
        RemoveTree(path_);
        MustRun("cp -a " + ShellQuote(base) + " " + ShellQuote(path_));
        // Lets programs inside the root resolve host names as the host does, which apt needs to
        // reach its mirror.
        fs::copy_file("/etc/resolv.conf", path_ / "etc/resolv.conf",
                      fs::copy_options::overwrite_existing);
        proc_ = std::make_unique<Mount>("proc", path_ / "proc");
        shm_ = std::make_unique<Mount>("tmpfs", path_ / "dev/shm");
    }
    ~DebianRoot() {
        // Both mounts go before the tree is removed. An exception must not leave a destructor, as
        // it would end the whole test program, so a failed clean-up is reported as a test failure
        // instead.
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
        // The command is quoted once for the outer shell and reaches the inner /bin/sh as one
        // argument, so its pipes, redirections and && take effect inside the root.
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
    // Trims the newline that ends a command's output, so "1000\n" from id becomes "1000" and can
    // be put into an argument or compared.
    std::string Line(const std::string& command) const {
        std::string out = MustIn(command);
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
            out.pop_back();
        }
        return out;
    }

    // Runs a command inside as `user`, with only the user's own group.
    ShellResult As(const User& user, const std::string& command) const {
        // --groups sets the supplementary groups outright, so neither root's groups nor others
        // listed for the user come along. What a command may do then depends on the player's own
        // ids alone.
        return Shell("env -i PATH=/usr/bin:/bin LC_ALL=C.UTF-8 /usr/sbin/chroot --userspec=" +
                     user.uid + ":" + user.gid + " --groups=" + user.gid + " " + ShellQuote(path_) +
                     " /bin/sh -c " + ShellQuote(command));
    }

    // The user is made first, since id can only answer afterwards. The runtime folder is made from
    // outside the root, with the numeric ids from inside, and is open to its owner alone, as Qt
    // expects of XDG_RUNTIME_DIR.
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
        // chroot replaces itself with the program it starts, so the process id stays the same and
        // the group checks look at the game. "coilrun" is found through the PATH above, by the
        // package's link in /usr/games.
        return Process({"/usr/sbin/chroot", "--userspec=" + user.uid + ":" + user.gid,
                        "--groups=" + user.gid, path_.string(), "coilrun"},
                       env, log);
    }

private:
    fs::path path_;
    // Pointers, because the mounts can only be made once the constructor has copied the tree, and
    // have to be undone before the destructor deletes it.
    std::unique_ptr<Mount> proc_;
    std::unique_ptr<Mount> shm_;
};

// lstat looks at a link itself, not at its target. A missing path is recorded as a failure and
// gives a zeroed struct, so the checks that follow still run.
struct stat StatOf(const fs::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        ADD_FAILURE() << "no " << path;
    }
    return st;
}

// The stages build on each other: the scores, the table's inode and the saved text of one stage
// are what later ones compare with. Everything a machine may lack is checked first and skips the
// test, before the slow work on the root begins.
TEST(Package, TwoPlayersShareTheTableOfTheInstalledGame) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a Debian root with debootstrap and add users to it";
    }
    if (SetgidIgnoredHere()) {
        GTEST_SKIP() << "processes here run with no_new_privs, so the table writer's setgid bit "
                        "would be ignored";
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
    // The "/." copies the folder's contents, hidden names included, and also works while the
    // folder is still empty on a first run.
    MustRun("cp -a " + ShellQuote(archives) + "/. " + ShellQuote(root / "var/cache/apt/archives"));
    fs::copy_file(deb, root / "tmp/coilrun.deb");
    root.MustIn("apt-get update -q");
    const ShellResult install =
        root.In("apt-get install -y -q --no-install-recommends /tmp/coilrun.deb");
    // Comes before the assertion on the install, so that downloads are kept even when it failed.
    // -n leaves packages already kept alone, and the *.deb stands outside the quotes for the shell
    // to expand.
    Shell("cp -a -n " + ShellQuote(root / "var/cache/apt/archives") + "/*.deb " +
          ShellQuote(archives));
    ASSERT_EQ(install.status, 0) << install.output;

    // What the package's script set up: the game an ordinary program, the writer
    // alone setgid, the folder root's alone, the table and its lock root:games.
    const std::string games = root.Line("getent group games | cut -d: -f3");
    const fs::path folder = root / "usr/lib/games/coilrun";
    const fs::path exe = folder / "coilrun", writer = folder / "coilrun-table";
    const fs::path shared = root / "var/games/coilrun";
    const fs::path table = shared / "Coilrun.ini", lock = shared / "Coilrun.lock";
    const std::string empty = ReadFile(fs::path(COILRUN_SOURCE_DIR) / "scores/Coilrun.ini");
    const auto expectNewLayout = [&](const std::string& when) {
        SCOPED_TRACE(when);
        const struct {
            fs::path path;
            mode_t mode;
            std::string group;
        } wanted[] = {{exe, 0755, "0"},
                      {writer, 02755, games},
                      {shared, 0755, "0"},
                      {table, 0664, games},
                      {lock, 0660, games}};
        for (const auto& w : wanted) {
            const struct stat st = StatOf(w.path);
            // The mask drops the file type and keeps the permissions with the setuid, setgid and
            // sticky bits, so 02755 for the writer and 0755 for the game are told apart.
            EXPECT_EQ(st.st_mode & 07777, w.mode) << w.path;
            EXPECT_EQ(st.st_uid, 0u) << w.path;
            EXPECT_EQ(std::to_string(st.st_gid), w.group) << w.path;
        }
        EXPECT_EQ(StatOf(table).st_nlink, 1u);
        // The group gives the writer the table and its lock, and nothing else.
        EXPECT_EQ(root.MustIn("find / -xdev -group games | sort"),
                  "/usr/lib/games/coilrun/coilrun-table\n/var/games/coilrun/Coilrun.ini\n"
                  "/var/games/coilrun/Coilrun.lock\n");
    };
    expectNewLayout("after the first install");
    EXPECT_EQ(ReadFile(table), empty);
    // Remembered to show later that saves write into this very file: a save that renamed a new
    // file over it would change the number.
    const ino_t inode = StatOf(table).st_ino;

    const User alice = root.AddUser("alice"), bob = root.AddUser("bob");
    const fs::path aliceLog = dir.Path() / "alice.log", bobLog = dir.Path() / "bob.log";

    // A player's game holds none but the player's own groups, at any moment of
    // a game: its four group ids are sampled through start-up, play, the name
    // prompt, the save and the end.
    const auto playIntoTheTable = [&](const User& user, const fs::path& log,
                                      const std::string& name) {
        Process game = root.Play(user, x, log);
        std::vector<std::vector<std::string>> samples;
        const auto sample = [&] { samples.push_back(GroupsOf(game.Pid())); };
        const WindowId main = StartUp(x, game, log);
        sample();
        const WindowId prompt = PlayIntoTheTopTen(x, main, sample);
        sample();
        const WindowId topTen = EnterName(x, prompt, name);
        sample();
        EXPECT_TRUE(PollUntil(
            [&] {
                sample();
                // The '=' and the newline enclose the whole value, so the name is found in
                // whatever row it landed and not as part of a longer one. Each poll takes a group
                // sample as well.
                return ReadFile(table).find("=" + name + "\n") != std::string::npos;
            },
            5s))
            << user.name << "'s score is not in the shared table:\n"
            << ReadFile(table) << "\nthe game's output:\n"
            << ReadFile(log);
        EXPECT_TRUE(x.VisibleWindows("File Not Saved").empty()) << ReadFile(log);
        // Alice's name in red in the first row, whoever played.
        const Image shot = x.ShotWhen(
            topTen, [](const Image& s) { return InkIn(s, 1, TopTenColumn::Name).red > 20; }, 5s,
            "the first row of the Top Ten window in red");
        EXPECT_GT(InkIn(shot, 1, TopTenColumn::Name).red, 20);
        // The last sample has to come before the game is asked to quit, while its process still
        // exists to be looked at.
        sample();
        EXPECT_EQ(QuitWithCtrlQ(x, main, game, 10s, log), "") << user.name << "'s game";
        const std::vector<std::string> own(4, user.gid);
        // The lambda takes four samples itself and at least one while polling, so five is the
        // least a full game gives. An ASSERT in here leaves only the lambda, not the test.
        ASSERT_GE(samples.size(), 5u);
        for (const auto& held : samples) {
            EXPECT_EQ(held, own) << user.name << "'s game held a group not the player's";
        }
    };

    // Alice enters the table.
    playIntoTheTable(alice, aliceLog, "Ada");
    EXPECT_NE(ReadFile(table).find("Name1=Ada\nScore1=5\n"), std::string::npos) << ReadFile(table);

    // A player can neither write the table nor make anything beside it.
    for (const char* attempt :
         {"echo x >> /var/games/coilrun/Coilrun.ini", "echo x > /var/games/coilrun/Coilrun.lock",
          "cat /var/games/coilrun/Coilrun.lock", "touch /var/games/coilrun/mine",
          "ln -s /etc/passwd /var/games/coilrun/mine", "mv /var/games/coilrun/Coilrun.ini /tmp/",
          "chmod 0666 /var/games/coilrun/Coilrun.ini"}) {
        // The folder is root's with mode 0755, so making, linking or moving names in it fails
        // whatever the file's own mode. The table's 0664 and the lock's 0660 shut out a player
        // outside the group, and chmod is the owner's.
        EXPECT_NE(root.As(bob, attempt).status, 0) << "a player could: " << attempt;
    }

    // Bob enters the table while Alice holds every lock she can take on every
    // file she can open under /var/games/coilrun: his save goes ahead at once.
    // (The writer waits 5 seconds for its lock and then says so: a blocked save
    // would show "File Not Saved".)
    {
        // The child sends one byte once it holds its locks, and the parent's read waits for it, so
        // Bob does not start before the locks are in place.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            close(ready[0]);
            const gid_t gid = gid_t(std::stoul(alice.gid));
            // The groups go first and the user id last: once root's user id is gone, the process
            // may no longer change its groups. Setting real, effective and saved ids together
            // leaves no way back.
            if (setgroups(1, &gid) != 0 || setresgid(gid, gid, gid) != 0 ||
                setresuid(uid_t(std::stoul(alice.uid)), uid_t(std::stoul(alice.uid)),
                          uid_t(std::stoul(alice.uid))) != 0) {
                // _exit rather than exit or return, so the child does not run the clean-up it
                // inherited from the test, such as removing the Debian root.
                _exit(1);
            }
            int taken = 0;
            std::vector<fs::path> paths{shared};
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator(shared, ignored)) {
                paths.push_back(entry.path());
            }
            for (const auto& path : paths) {
                // Tries for write access first and falls back to reading; the break ends the loop
                // after the first open that works. A path that opens neither way adds nothing to
                // the count.
                for (int how : {O_RDWR, O_RDONLY}) {
                    const int fd = open(path.c_str(), how | O_NONBLOCK);
                    if (fd < 0) {
                        continue;
                    }
                    // Three independent kinds of lock are tried on each path: flock, a record lock
                    // of the process and one of an open file description. The descriptors stay
                    // open on purpose, because closing them would give the locks up.
                    taken += flock(fd, LOCK_EX | LOCK_NB) == 0;
                    // Zeroed, so start and length are 0, which from SEEK_SET means the whole file
                    // however far it grows. A record lock needs a matching open mode, hence a read
                    // lock on a read-only descriptor.
                    struct flock range {};
                    range.l_type = how == O_RDWR ? F_WRLCK : F_RDLCK;
                    range.l_whence = SEEK_SET;
                    taken += fcntl(fd, F_SETLK, &range) == 0;
                    const int ofd = open(path.c_str(), how | O_NONBLOCK);
                    taken += ofd >= 0 && fcntl(ofd, F_OFD_SETLK, &range) == 0;
                    break;
                }
            }
            const char count = char(taken);
            [[maybe_unused]] const ssize_t told = write(ready[1], &count, 1);
            pause();
            _exit(0);
        }
        // The parent must drop its own writing end: if the child exits early, read then returns 0
        // and the assertion fails, instead of waiting for ever on a pipe it holds open itself.
        close(ready[1]);
        char taken = 0;
        ASSERT_EQ(read(ready[0], &taken, 1), 1);
        close(ready[0]);
        // The folder and the table can be opened for reading, the lock file not at all.
        EXPECT_GE(int(taken), 4) << "Alice took too few locks for this to show anything";

        Process game = root.Play(bob, x, bobLog);
        const WindowId main = StartUp(x, game, bobLog);
        const std::string wmClass = x.Run({"xprop", "-id", std::to_string(main), "WM_CLASS"}).out;
        const std::string entry = ReadFile(root / "usr/share/applications/coilrun.desktop");
        const auto at = entry.find("StartupWMClass=");
        ASSERT_NE(at, std::string::npos);
        // 15 is the length of "StartupWMClass=". With the key at 100 and the line's end at 122
        // this takes 122 - 100 - 15 = 7 characters from 115 on.
        const std::string wanted = entry.substr(at + 15, entry.find('\n', at) - at - 15);
        // xprop prints the instance name and then the class, as in "a", "B". Searching with the
        // comma and space in front matches the second of them only.
        EXPECT_NE(wmClass.find(", \"" + wanted + "\""), std::string::npos)
            << "the desktop entry names the class " << wanted << ", the window has " << wmClass;
        EXPECT_EQ(QuitWithCtrlQ(x, main, game, 10s, bobLog), "") << "Bob's first game";

        playIntoTheTable(bob, bobLog, "Bo");
        // The child sits in pause until this signal. Its locks are held through both of Bob's
        // games and end with the process, which waitpid then clears away.
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
    }
    // Two players have saved: the table is still root's, the same file, both entries in it.
    EXPECT_NE(ReadFile(table).find("Name1=Ada\nScore1=5\nName2=Bo\nScore2=5\n"), std::string::npos)
        << ReadFile(table);
    EXPECT_EQ(StatOf(table).st_ino, inode) << "the table was replaced, not written in place";
    expectNewLayout("after two players saved");
    EXPECT_TRUE(fs::is_symlink(folder / "Coilrun.ini")) << "a save replaced the link";
    // Kept as the text that both the upgrade and the plain removal must leave untouched, byte for
    // byte.
    const std::string saved = ReadFile(table);

    // The layout an older package left: a setgid game, a folder the group may
    // write, a table the last player to save owns, a killed save's temporary
    // file. An upgrade mends it all and keeps the scores.
    const std::string leftover = ".Coilrun.ini.coilrun-save-0123456789abcdef";
    // chown comes before chmod for the game because Linux clears the setgid bit of an executable
    // when its owner or group is set. The lock file is deleted so that the layout check below
    // shows the package making it anew.
    root.MustIn("rm -f /var/games/coilrun/Coilrun.lock"
                " && chown root:games /usr/lib/games/coilrun/coilrun /var/games/coilrun"
                " && chmod 2755 /usr/lib/games/coilrun/coilrun"
                " && chmod 2775 /var/games/coilrun"
                " && chown alice:games /var/games/coilrun/Coilrun.ini"
                " && chmod 0664 /var/games/coilrun/Coilrun.ini"
                " && echo '[Top Ten]' > /var/games/coilrun/" +
                leftover + " && chown alice:games /var/games/coilrun/" + leftover);
    root.MustIn("dpkg -i /tmp/coilrun.deb");
    EXPECT_EQ(ReadFile(table), saved) << "the upgrade changed the scores";
    EXPECT_FALSE(fs::exists(shared / leftover)) << "the old save's temporary file is left";
    expectNewLayout("after the upgrade from the old layout");

    // An administrator's override wins over the package's modes.
    root.MustIn("dpkg-statoverride --update --add root games 2750 "
                "/usr/lib/games/coilrun/coilrun-table");
    root.MustIn("dpkg -i /tmp/coilrun.deb");
    // 02750 differs from the package's 02755 in the bits for others, so the mode found tells which
    // of the two was applied last.
    EXPECT_EQ(StatOf(writer).st_mode & 07777, 02750u) << "dpkg-statoverride was not honoured";
    root.MustIn("dpkg-statoverride --remove /usr/lib/games/coilrun/coilrun-table");

    // The players' table outlives a removal; a purge takes it.
    root.MustIn("apt-get remove -y -q coilrun");
    EXPECT_EQ(ReadFile(table), saved) << "removing the package changed the table";
    root.MustIn("apt-get purge -y -q coilrun");
    EXPECT_FALSE(fs::exists(shared)) << "purging left " << shared;
}

} // namespace
} // namespace e2e
