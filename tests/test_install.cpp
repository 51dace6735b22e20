// cmake --install of the built game into temporary prefixes: the portable and the system layout.
#include "tests/file_bytes.h"
#include "tests/scratch_folder.h"
#include "tests/shell_command.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;

// These scores differ from the empty table in the source tree, so comparing a table with one or
// the other tells whether an install kept it, replaced it or laid down a fresh one.
const std::string kScores = "[Top Ten]\nName1=Ada\nScore1=5\n";

// Runs cmake --install, staged under `destdir` when one is given; what it printed
// goes into the message of a failure.
void Install(const std::string& arguments, const fs::path& destdir = {}) {
    // A DESTDIR assignment in front of the command holds for that one command, and CMake puts its
    // value before the paths it installs to. The arguments join the line unquoted, so one string
    // can carry several options and the caller answers for any quoting in it.
    const std::string command = (destdir.empty() ? "" : "DESTDIR=" + ShellQuote(destdir) + " ") +
                                ShellQuote(COILRUN_CMAKE) + " --install " +
                                ShellQuote(COILRUN_BINARY_DIR) + " " + arguments;
    const ShellResult r = Shell(command);
    // A fatal failure here leaves this helper alone; the calling test goes on to its own checks.
    ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
}

// Uses lstat, so a symbolic link is described itself and not what it points to. When the path is
// missing the failure is recorded and a zeroed struct comes back, so the caller's checks then see
// mode 0 and no file type.
struct stat StatOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The owners an install as root gives when the games group exists.
bool SetsOwners() {
    // Both halves matter: changing owners to other users takes root, and the tests read
    // getgrnam("games")->gr_gid without a null check once this has returned true.
    return geteuid() == 0 && getgrnam("games") != nullptr;
}

// Compares the installed sounds byte for byte with those in the source tree, so a truncated or
// swapped file is noticed as well as a missing one.
void ExpectSounds(const fs::path& folder) {
    for (const char* cue : {"Start.wav", "Move.wav", "Food.wav", "GameOver.wav"}) {
        EXPECT_EQ(ReadBytes(folder / cue), ReadBytes(fs::path(COILRUN_SOURCE_DIR) / "Sounds" / cue))
            << folder / cue;
    }
}

const std::string EmptyTable() {
    // Read from the source tree at each call, so the tests follow the shipped table when its text
    // changes.
    return ReadBytes(fs::path(COILRUN_SOURCE_DIR) / "scores" / "Coilrun.ini");
}

TEST(Install, PortableKeepsEverythingSideBySide) {
    ScratchFolder scratch;
    const fs::path dir = scratch / "Coilrun";
    Install("--prefix " + dir.string() + " --component portable");

    // The whole set of names is compared: a file too many fails the test just as a missing one
    // does.
    EXPECT_EQ(Entries(dir), (std::set<std::string>{"coilrun", "Coilrun.ini", "Sounds"}));
    // symlink_status does not follow links, so a link to the built game would fail here; a
    // portable copy has to hold the program itself.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "coilrun")));
    // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits beside the
    // permissions. A setgid game would give 02755 here and not 0755.
    EXPECT_EQ(StatOf(dir / "coilrun").st_mode & 07777, 0755u)
        << "nothing setgid in a portable copy";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "Coilrun.ini")));
    EXPECT_EQ(ReadBytes(dir / "Coilrun.ini"), EmptyTable());
    ExpectSounds(dir / "Sounds");

    // Puts a played table in place of the empty one, so that a second install which copied the
    // table again would be seen.
    WriteBytes(dir / "Coilrun.ini", kScores);
    Install("--prefix " + dir.string() + " --component portable");
    EXPECT_EQ(ReadBytes(dir / "Coilrun.ini"), kScores) << "a second install overwrote the scores";
}

TEST(Install, SystemLayoutPutsTheGameInAFolderOfItsOwn) {
    ScratchFolder scratch;
    const fs::path prefix = scratch / "usr-local";
    // No component is named, so CMake runs the install rules that are not excluded from a default
    // install. The portable files would lie directly under the prefix, which the loop below rules
    // out.
    Install("--prefix " + prefix.string());

    // Nothing directly under the prefix but folders.
    for (const auto& entry : fs::directory_iterator(prefix)) {
        // Looks at the entry itself, so even a link to a folder is refused.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(entry.path())))
            << entry.path() << " lies directly under the prefix";
    }
    const fs::path game = prefix / "lib/games/coilrun";
    // There is no coilrun-table in this set: a writer is installed where one was built for the
    // prefix's table, and this temporary prefix has none.
    EXPECT_EQ(Entries(game), (std::set<std::string>{"coilrun", "Coilrun.ini", "Sounds"}));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(game / "coilrun")));
    ExpectSounds(game / "Sounds");

    // The link on the PATH is relative, so the tree can be staged or moved.
    const fs::path onPath = prefix / "games/coilrun";
    // Fatal, because read_symlink below throws when the path is not a link.
    ASSERT_TRUE(fs::is_symlink(onPath));
    EXPECT_TRUE(fs::read_symlink(onPath).is_relative()) << fs::read_symlink(onPath);
    // equivalent follows the link and compares the identity of the two files, so the relative text
    // has to lead to the installed game and not to a copy of it.
    EXPECT_TRUE(fs::equivalent(onPath, game / "coilrun"));

    // The table beside the game links to the shared one.
    const fs::path shared = prefix / "var/games/coilrun";
    ASSERT_TRUE(fs::is_symlink(game / "Coilrun.ini"));
    // Compares the text of the link, which has to spell out the shared table's path under the
    // prefix. This link is not relative, unlike the one on the PATH.
    EXPECT_EQ(fs::read_symlink(game / "Coilrun.ini"), shared / "Coilrun.ini");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(shared / "Coilrun.ini")));
    EXPECT_EQ(ReadBytes(shared / "Coilrun.ini"), EmptyTable());
    // A second, unplayed copy of the empty table. The install step and the postinst are both given
    // this path, so they can make a table afresh when the shared one cannot be kept.
    EXPECT_EQ(ReadBytes(prefix / "share/coilrun/Coilrun.ini"), EmptyTable());

    for (const char* file :
         {"share/applications/coilrun.desktop", "share/metainfo/net.quonbry.Coilrun.metainfo.xml",
          "share/man/man6/coilrun.6.gz", "share/doc/coilrun/copyright",
          "share/doc/coilrun/changelog.gz", "share/icons/hicolor/scalable/apps/coilrun.svg",
          "share/icons/hicolor/16x16/apps/coilrun.png",
          "share/icons/hicolor/256x256/apps/coilrun.png"}) {
        // This check follows links, so a file reached through a link would pass as well.
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file << " missing";
    }

    // No writer was built for this prefix's table: nothing is setgid, and only
    // the table's owner can save.
    const struct stat exe = StatOf(game / "coilrun"), dir = StatOf(shared),
                      table = StatOf(shared / "Coilrun.ini");
    EXPECT_EQ(exe.st_mode & 07777, 0755u) << "the game is never setgid";
    // Owners can be foretold when root installs. For another user the files belong to whoever runs
    // the test, and these checks are left out.
    if (geteuid() == 0) {
        EXPECT_EQ(dir.st_mode & 07777, 0755u) << "only root writes in the table's folder";
        EXPECT_EQ(dir.st_uid, 0u);
        EXPECT_EQ(table.st_mode & 07777, 0664u);
        EXPECT_EQ(table.st_uid, 0u);
        // The lock is closed to others (0660), while the table may be read by them (0664).
        EXPECT_EQ(StatOf(shared / "Coilrun.lock").st_mode & 07777, 0660u);
        // Root alone is not enough for this one: without a games group there is no id to compare
        // with.
        if (SetsOwners()) {
            EXPECT_EQ(table.st_gid, getgrnam("games")->gr_gid);
        }
    }

    // A second install keeps the players' scores, and gives a table that a
    // player's save left as theirs back to root, with what it left beside it.
    WriteBytes(shared / "Coilrun.ini", kScores);
    // The name a save gives its temporary file. One that is left behind by a killed save must be
    // gone after a root install, as the set of entries at the end demands.
    WriteBytes(shared / ".Coilrun.ini.coilrun-save-0123456789abcdef", "half a table");
    if (geteuid() == 0) {
        // Gives the table to a user and group that are not root's and lets everybody write it. The
        // install then has to mend owner and mode while it leaves the contents alone.
        ASSERT_EQ(chown((shared / "Coilrun.ini").c_str(), 1234, 1234), 0);
        ASSERT_EQ(chmod((shared / "Coilrun.ini").c_str(), 0666), 0);
    }
    Install("--prefix " + prefix.string());
    EXPECT_EQ(ReadBytes(shared / "Coilrun.ini"), kScores)
        << "a second install overwrote the scores";
    EXPECT_TRUE(fs::is_symlink(game / "Coilrun.ini"));
    if (geteuid() == 0) {
        EXPECT_EQ(StatOf(shared / "Coilrun.ini").st_uid, 0u) << "the table stayed the player's";
        EXPECT_EQ(StatOf(shared / "Coilrun.ini").st_mode & 07777, 0664u);
        // The temporary file is gone and nothing else was left beside the table and its lock.
        EXPECT_EQ(Entries(shared), (std::set<std::string>{"Coilrun.ini", "Coilrun.lock"}));
    }
}

// The install step of the system layout run for a prefix whose table a writer was
// built for, as `cmake --install` does for the configured prefix: over an older
// layout's setgid game and a table its last player owns, with a killed save's file.
TEST(Install, WhereTheWriterFitsItAloneHoldsTheGroupAndTheTableIsRoots) {
    if (!SetsOwners()) {
        GTEST_SKIP() << "setting the owners needs root and a 'games' group";
    }
    // The pointer from getgrnam can be used here because SetsOwners has just found the group;
    // without it the test was skipped above.
    const gid_t games = getgrnam("games")->gr_gid;
    ScratchFolder scratch;
    const fs::path prefix = scratch / "usr-local";
    // An ordinary install lays the tree first. The lines after it turn that tree into the older
    // layout, and the install script then runs over the result.
    Install("--prefix " + prefix.string());
    const fs::path game = prefix / "lib/games/coilrun", shared = prefix / "var/games/coilrun";
    // Owner first, mode second: Linux can clear the setgid bit when the owner or group of an
    // executable changes, so the other order could lose the 02755 set next.
    ASSERT_EQ(chown((game / "coilrun").c_str(), 0, games), 0);
    ASSERT_EQ(chmod((game / "coilrun").c_str(), 02755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 02775), 0);
    // remove returns true when there was something to remove. This proves that the install made a
    // lock, and that the one checked below was made anew by the script.
    ASSERT_EQ(fs::remove(shared / "Coilrun.lock"), true);
    WriteBytes(shared / "Coilrun.ini", kScores);
    ASSERT_EQ(chown((shared / "Coilrun.ini").c_str(), 1234, games), 0);
    WriteBytes(shared / ".Coilrun.ini.coilrun-save-0123456789abcdef", "half a table");

    // Runs the install script by itself. CMake needs the -D settings before -P for the script to
    // see them. COILRUN_WRITERS pairs a table's folder with the writer built for it, joined by
    // "=", so naming this prefix's folder makes the writer fit here as it would not in a plain
    // install.
    const std::string command =
        ShellQuote(COILRUN_CMAKE) + " -DCMAKE_INSTALL_PREFIX=" + ShellQuote(prefix) +
        " -DCOILRUN_WRITERS=" + ShellQuote(shared.string() + "=" + COILRUN_VAR_TABLE_WRITER) +
        " -DCOILRUN_SOURCE_DIR=" + ShellQuote(COILRUN_SOURCE_DIR) +
        " -DCOILRUN_GAMEDIR=lib/games/coilrun -DCOILRUN_LINKDIR=games"
        " -DCOILRUN_LOCALSTATEDIR=var -DCOILRUN_EMPTY_TABLE=share/coilrun/Coilrun.ini -P " +
        ShellQuote(fs::path(COILRUN_SOURCE_DIR) / "cmake/install_system.cmake");
    const ShellResult r = Shell(command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.output;

    // What the old layout has to turn into. The game goes from 02755 and games to 0755 and root's
    // group, the folder from 02775 to 0755, and coilrun-table alone carries the setgid bit. Owner
    // root is common to them all and is checked in the loop.
    const struct {
        fs::path path;
        mode_t mode;
        gid_t group;
    } wanted[] = {{game / "coilrun", 0755, 0},
                  {game / "coilrun-table", 02755, games},
                  {shared, 0755, 0},
                  {shared / "Coilrun.ini", 0664, games},
                  {shared / "Coilrun.lock", 0660, games}};
    for (const auto& w : wanted) {
        const struct stat st = StatOf(w.path);
        EXPECT_EQ(st.st_mode & 07777, w.mode) << w.path;
        EXPECT_EQ(st.st_uid, 0u) << w.path;
        EXPECT_EQ(st.st_gid, w.group) << w.path;
    }
    // Shows that the writer named in COILRUN_WRITERS was installed, under the fixed name
    // coilrun-table.
    EXPECT_EQ(ReadBytes(game / "coilrun-table"), ReadBytes(COILRUN_VAR_TABLE_WRITER));
    EXPECT_EQ(ReadBytes(shared / "Coilrun.ini"), kScores) << "the scores are kept";
    EXPECT_EQ(Entries(shared), (std::set<std::string>{"Coilrun.ini", "Coilrun.lock"}));
}

// Gives user `uid` the right to write `path` through a POSIX access list, as
// setfacl -m u:UID:rw would: the list's own format, version 2, entries in tag order.
void GrantWriting(const fs::path& path, std::uint32_t uid) {
    // Two 16-bit fields and one of 32 bits fill 8 bytes with no padding, so the array can be
    // copied as it lies. Five entries and the 4-byte header give a list of 44 bytes.
    struct Entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    // The id for the entries that name no particular user.
    constexpr std::uint32_t kNone = 0xffffffff;
    // The first, third and last entries carry the ordinary owner, group and other permissions.
    // Naming a user makes a mask entry necessary too, and what that user may do is limited by it,
    // so both have to allow writing.
    const Entry entries[] = {
        {0x01, 6, kNone}, {0x02, 6, uid}, {0x04, 6, kNone}, {0x10, 6, kNone}, {0x20, 4, kNone}};
    // The length is given because the header contains zero bytes: without it the string would end
    // after the first byte.
    std::string list("\x02\0\0\0", 4);
    list.append(reinterpret_cast<const char*>(entries), sizeof entries);
    // Flags of 0 create the attribute or replace one that is there. The message carries errno
    // because a file system without access lists fails here and not in the code under test.
    ASSERT_EQ(setxattr(path.c_str(), "system.posix_acl_access", list.data(), list.size(), 0), 0)
        << "the test folder's file system takes no access lists: " << std::strerror(errno);
}

// What a player who held the group under the old layout, or owned its table,
// could leave at the two names in the folder the group could write, and what
// must come of it. Both ways of mending (the install step and the package's
// postinst) run over each.
struct Leftover {
    // Names the case in the trace of a failure.
    const char* what;
    // Called after LayOldFolder, so the table and the private file exist. The functions return
    // void, as gtest's ASSERT macros require, and capture nothing, which lets a lambda become a
    // plain function pointer.
    void (*plant)(const fs::path& scratch, const fs::path& shared);
    bool scoresKept; // kScores is the table afterwards, else the empty table
};

const Leftover kLeftovers[] = {
    {"a hard link to a private file as the table",
     [](const fs::path& scratch, const fs::path& shared) {
         // link fails when the new name exists, so the old table has to go first. The lock cases
         // need no such step, since the old folder has no lock.
         fs::remove(shared / "Coilrun.ini");
         ASSERT_EQ(link((scratch / "secret").c_str(), (shared / "Coilrun.ini").c_str()), 0);
     },
     false},
    {"a hard link to a private file as the lock",
     [](const fs::path& scratch, const fs::path& shared) {
         ASSERT_EQ(link((scratch / "secret").c_str(), (shared / "Coilrun.lock").c_str()), 0);
     },
     true},
    {"a symbolic link as the lock",
     [](const fs::path& scratch, const fs::path& shared) {
         // Changing mode or owner through this name would reach the private file, which is why the
         // test looks at that file again after the mending.
         fs::create_symlink(scratch / "secret", shared / "Coilrun.lock");
     },
     true},
    {"a FIFO as the table",
     [](const fs::path&, const fs::path& shared) {
         fs::remove(shared / "Coilrun.ini");
         // Opening a FIFO for reading normally waits for a writer, so a mending that opened the
         // table before asking what it is could hang.
         ASSERT_EQ(mkfifo((shared / "Coilrun.ini").c_str(), 0666), 0);
     },
     false},
    {"a table of a player's with a second name of theirs elsewhere",
     [](const fs::path& scratch, const fs::path& shared) {
         // The table has two names here, as in the first case, but the file is the player's own
         // and not root's private one, so its scores are kept. The test wants a link count of 1
         // afterwards while this second name lies outside the folder, so changing the owner in
         // place would not pass.
         ASSERT_EQ(link((shared / "Coilrun.ini").c_str(), (scratch / "players-name").c_str()), 0);
     },
     true},
    {"a table of a player's that lets them write it through an access list",
     [](const fs::path&, const fs::path& shared) { GrantWriting(shared / "Coilrun.ini", 1235); },
     true},
    {"a folder named as the old save's temporary file",
     [](const fs::path&, const fs::path& shared) {
         // The folder holds another folder, so neither unlink nor rmdir on the outer name alone
         // would clear it away.
         fs::create_directories(shared / ".Coilrun.ini.coilrun-save-0123456789abcdef/inside");
     },
     true},
    {"a table a player blew up past 64 KiB",
     [](const fs::path&, const fs::path& shared) {
         // 70 * 1024 is 71680 bytes, past the 65536 of 64 KiB. The text still begins with good
         // scores, yet the empty table is expected: the size alone rules it out.
         WriteBytes(shared / "Coilrun.ini", kScores + std::string(70 * 1024, ';'));
     },
     false},
};

// The old layout: a folder the group writes, a table the last player owns.
void LayOldFolder(const fs::path& scratch, const fs::path& shared, gid_t games) {
    fs::create_directories(shared);
    ASSERT_EQ(chown(shared.c_str(), 0, games), 0);
    ASSERT_EQ(chmod(shared.c_str(), 02775), 0);
    WriteBytes(shared / "Coilrun.ini", kScores);
    ASSERT_EQ(chown((shared / "Coilrun.ini").c_str(), 1234, games), 0);
    // Set outright, because the mode of a newly written file depends on the umask.
    ASSERT_EQ(chmod((shared / "Coilrun.ini").c_str(), 0664), 0);
    // Stands for a file that players may not read. It lies outside the prefix, and its contents,
    // group and mode 0640 have to come through the mending unchanged.
    WriteBytes(scratch / "secret", "root:$y$private:19000::::::\n");
    ASSERT_EQ(chmod((scratch / "secret").c_str(), 0640), 0);
}

// The package's postinst made for the system layout under `prefix`, run as
// `sh postinst configure`.
std::string PostinstCommand(const fs::path& scratch, const fs::path& prefix) {
    // Fills the template by hand with paths under the scratch prefix, so the script works on the
    // test's tree and not on the system's own.
    std::string script = ReadBytes(fs::path(COILRUN_SOURCE_DIR) / "packaging/postinst.in");
    const fs::path game = prefix / "lib/games/coilrun";
    // The first pair spells out its type, from which the compiler takes the type of the whole
    // list.
    for (const auto& [name, value] :
         {std::pair<std::string, fs::path>{"@COILRUN_PACKAGE_EXE@", game / "coilrun"},
          {"@COILRUN_PACKAGE_WRITER@", game / "coilrun-table"},
          {"@COILRUN_PACKAGE_STATEDIR@", prefix / "var/games/coilrun"},
          {"@COILRUN_PACKAGE_EMPTY_TABLE@", prefix / "share/coilrun/Coilrun.ini"}}) {
        // Searches from the start again after a replacement until the name no longer occurs, so
        // repeated uses are filled too. This ends because the value put in does not contain the
        // placeholder. ShellQuote makes the path one shell word, whatever characters it has.
        for (auto at = script.find(name); at != std::string::npos; at = script.find(name)) {
            script.replace(at, name.size(), ShellQuote(value));
        }
    }
    WriteBytes(scratch / "postinst", script);
    // The script is handed to sh as an argument, so the file needs no execute permission.
    return "sh " + ShellQuote(scratch / "postinst") + " configure";
}

TEST(Install, MendingTheOldFolderReachesNoOtherFileAndPublishesNone) {
    if (!SetsOwners()) {
        GTEST_SKIP() << "setting the owners needs root and a 'games' group";
    }
    const gid_t games = getgrnam("games")->gr_gid;
    // Two ways of mending over eight leftovers give sixteen runs, and the same outcome is demanded
    // of both ways.
    for (const bool package : {false, true}) {
        for (const Leftover& left : kLeftovers) {
            SCOPED_TRACE(std::string(left.what) + (package ? ", by postinst" : ", by the install"));
            // A new folder for this run, so nothing planted or mended in one case can reach the
            // next.
            ScratchFolder scratchFolder;
            const fs::path scratch = scratchFolder.Path(), prefix = scratch / "usr-local";
            const fs::path game = prefix / "lib/games/coilrun",
                           shared = prefix / "var/games/coilrun";
            const fs::path empty = prefix / "share/coilrun/Coilrun.ini";
            // The tree is laid by hand and not with Install, which would make the table and the
            // lock before the leftover is planted. Empty files stand where the game and its writer
            // belong.
            fs::create_directories(game);
            fs::create_directories(empty.parent_path());
            WriteBytes(empty, EmptyTable());
            WriteBytes(game / "coilrun", "");
            WriteBytes(game / "coilrun-table", "");
            LayOldFolder(scratch, shared, games);
            left.plant(scratch, shared);
            // An ASSERT inside LayOldFolder or plant returns from that function alone. Without
            // this check the mending would run over a half-laid folder.
            if (HasFatalFailure()) {
                return;
            }

            std::string command;
            if (package) {
                command = PostinstCommand(scratch, prefix);
            } else {
                command =
                    ShellQuote(COILRUN_CMAKE) + " -DCMAKE_INSTALL_PREFIX=" + ShellQuote(prefix) +
                    " -DCOILRUN_WRITERS=" +
                    ShellQuote(shared.string() + "=" + COILRUN_VAR_TABLE_WRITER) +
                    " -DCOILRUN_SOURCE_DIR=" + ShellQuote(COILRUN_SOURCE_DIR) +
                    " -DCOILRUN_GAMEDIR=lib/games/coilrun -DCOILRUN_LINKDIR=games"
                    " -DCOILRUN_LOCALSTATEDIR=var -DCOILRUN_EMPTY_TABLE=share/coilrun/Coilrun.ini"
                    " -P " +
                    ShellQuote(fs::path(COILRUN_SOURCE_DIR) / "cmake/install_system.cmake");
            }
            const ShellResult r = Shell(command);
            ASSERT_EQ(r.status, 0) << command << "\n" << r.output;

            // A mending that followed a link or worked on a shared file would show here as group
            // games or as mode 0664 or 0660.
            const struct stat secret = StatOf(scratch / "secret");
            EXPECT_EQ(secret.st_mode & 07777, 0640u) << "the private file's mode changed";
            EXPECT_EQ(secret.st_gid, 0u) << "the private file's group changed";
            EXPECT_EQ(ReadBytes(scratch / "secret"), "root:$y$private:19000::::::\n");
            // Read only a regular file: a FIFO left there would never end.
            if (S_ISREG(StatOf(shared / "Coilrun.ini").st_mode)) {
                // If the scores are not to be kept, the table has to equal the empty one exactly,
                // so no byte of the private file can appear in a table that others may read.
                EXPECT_EQ(ReadBytes(shared / "Coilrun.ini"),
                          left.scoresKept ? kScores : EmptyTable());
            }
            const struct {
                const char* name;
                mode_t mode;
            } made[] = {{"Coilrun.ini", 0664}, {"Coilrun.lock", 0660}};
            for (const auto& m : made) {
                // StatOf does not follow links, so a symbolic link still in place fails the
                // regular-file check even when its target is a regular file.
                const struct stat st = StatOf(shared / m.name);
                EXPECT_TRUE(S_ISREG(st.st_mode)) << m.name;
                EXPECT_EQ(st.st_nlink, 1u) << m.name << ": another name reaches it";
                EXPECT_EQ(st.st_uid, 0u) << m.name;
                EXPECT_EQ(st.st_gid, games) << m.name;
                EXPECT_EQ(st.st_mode & 07777, m.mode) << m.name;
                // With a size of 0, getxattr reports how long the attribute is, and -1 when there
                // is none, so a negative answer means no access list remains. Owner and mode alone
                // would not reveal a grant to a further user.
                EXPECT_LT(
                    getxattr((shared / m.name).c_str(), "system.posix_acl_access", nullptr, 0), 0)
                    << m.name << " keeps an access list";
            }
            // The planted temporary folder must be gone, and the mending may leave no working
            // files of its own.
            EXPECT_EQ(Entries(shared), (std::set<std::string>{"Coilrun.ini", "Coilrun.lock"}));
        }
    }
}

// An administrator who keeps the table to the group with dpkg-statoverride keeps
// its scores through an upgrade, and a table postinst makes afresh gets that
// override too.
TEST(Install, PostinstKeepsAnOverriddenTableAndGivesItsOverride) {
    if (!SetsOwners()) {
        GTEST_SKIP() << "setting the owners needs root and a 'games' group";
    }
    const gid_t games = getgrnam("games")->gr_gid;
    // Both tables begin with group games and mode 0660 and differ in owner alone: one is root's
    // already, the other has to be brought back to root.
    const struct {
        const char* what;
        uid_t owner;
    } cases[] = {{"a table of root's", 0}, {"a table a player's save left", 1234}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratchFolder;
        const fs::path scratch = scratchFolder.Path(), prefix = scratch / "usr-local";
        const fs::path game = prefix / "lib/games/coilrun", shared = prefix / "var/games/coilrun";
        fs::create_directories(game);
        fs::create_directories(prefix / "share/coilrun");
        WriteBytes(prefix / "share/coilrun/Coilrun.ini", EmptyTable());
        WriteBytes(game / "coilrun", "");
        WriteBytes(game / "coilrun-table", "");
        fs::create_directories(shared);
        WriteBytes(shared / "Coilrun.ini", kScores);
        ASSERT_EQ(chown((shared / "Coilrun.ini").c_str(), c.owner, games), 0);
        ASSERT_EQ(chmod((shared / "Coilrun.ini").c_str(), 0660), 0);
        // dpkg-statoverride as it answers for an override on the table alone.
        fs::create_directories(scratch / "bin");
        // A small script that answers "--list" for the table's path with owner, group, mode and
        // path, and exits with 1 for other questions. The postinst is thus told of an override on
        // the table and of none on the folder or the lock.
        WriteBytes(
            scratch / "bin/dpkg-statoverride",
            "#!/bin/sh\n[ \"$1\" = --list ] && [ \"$2\" = " + ShellQuote(shared / "Coilrun.ini") +
                " ] || exit 1\necho \"root games 660 $2\"\n");
        ASSERT_EQ(chmod((scratch / "bin/dpkg-statoverride").c_str(), 0755), 0);

        const std::string command = "PATH=" + ShellQuote(scratch / "bin") + ":\"$PATH\" " +
                                    PostinstCommand(scratch, prefix);
        const ShellResult r = Shell(command);
        ASSERT_EQ(r.status, 0) << command << "\n" << r.output;
        EXPECT_EQ(ReadBytes(shared / "Coilrun.ini"), kScores) << "the upgrade dropped the scores";
        const struct stat table = StatOf(shared / "Coilrun.ini");
        // Without an override the mended table gets 0664, as the test before this one checks. Here
        // the override's 0660 has to win, for the player's table as well as for root's.
        EXPECT_EQ(table.st_mode & 07777, 0660u);
        EXPECT_EQ(table.st_uid, 0u);
        EXPECT_EQ(table.st_gid, games);
        EXPECT_EQ(table.st_nlink, 1u);
    }
}

TEST(Install, ALinkPlantedBesideTheSharedTableIsNotFollowed) {
    ScratchFolder scratch;
    const fs::path prefix = scratch / "usr-local";
    const fs::path shared = prefix / "var/games/coilrun";
    fs::create_directories(shared);
    WriteBytes(scratch / "victim", "not the table's\n");
    // The link takes a name beside the table before the install runs. Writing the new table
    // through that name would overwrite the victim file.
    fs::create_symlink(scratch / "victim", shared / "Coilrun.ini.new");
    Install("--prefix " + prefix.string());
    EXPECT_EQ(ReadBytes(scratch / "victim"), "not the table's\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(shared / "Coilrun.ini")));
    EXPECT_EQ(ReadBytes(shared / "Coilrun.ini"), EmptyTable());
    // The planted link is gone too, and does not merely lie there unused.
    EXPECT_EQ(Entries(shared), (std::set<std::string>{"Coilrun.ini", "Coilrun.lock"}));
}

TEST(Install, StagedSystemInstallLeavesTheTableToThePackage) {
    ScratchFolder scratch;
    const fs::path stage = scratch / "stage";
    // Staged under a temporary folder but configured for /usr: files land in stage/usr, while the
    // paths written into links have to be those of the final system.
    Install("--prefix /usr", stage);

    EXPECT_EQ(Entries(stage), (std::set<std::string>{"usr"})) << "nothing outside the prefix";
    const fs::path game = stage / "usr/lib/games/coilrun";
    // The link dangles inside the stage, because no var folder is laid there. is_symlink looks at
    // the link itself and so does not mind.
    ASSERT_TRUE(fs::is_symlink(game / "Coilrun.ini"));
    // Neither the stage nor /usr appears in the text: for this prefix the shared table belongs
    // under /var.
    EXPECT_EQ(fs::read_symlink(game / "Coilrun.ini"), "/var/games/coilrun/Coilrun.ini");
    // From usr/games, ".." leads to usr and the rest to usr/lib/games/coilrun/coilrun, so the link
    // holds inside the stage as well as on the final system.
    EXPECT_EQ(fs::read_symlink(stage / "usr/games/coilrun"), "../lib/games/coilrun/coilrun");
    EXPECT_EQ(StatOf(game / "coilrun").st_mode & 07777, 0755u)
        << "owners and modes are the package's to set";
    // The writer built for /var/games/coilrun, the table Coilrun.ini links to.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(game / "coilrun-table")));
    // Not 02755 as after the unstaged install with a fitting writer: in a stage the setgid bit is
    // left off.
    EXPECT_EQ(StatOf(game / "coilrun-table").st_mode & 07777, 0755u);
    EXPECT_EQ(ReadBytes(game / "coilrun-table"), ReadBytes(COILRUN_VAR_TABLE_WRITER));
}

TEST(Install, OptPrefixKeepsItsTableUnderVarOpt) {
    ScratchFolder scratch;
    const fs::path stage = scratch / "stage";
    Install("--prefix /opt/coilrun", stage);
    // The prefix /opt/coilrun turns into /var/opt/coilrun, and games/coilrun/Coilrun.ini follows
    // below that.
    EXPECT_EQ(fs::read_symlink(stage / "opt/coilrun/lib/games/coilrun/Coilrun.ini"),
              "/var/opt/coilrun/games/coilrun/Coilrun.ini");
    EXPECT_FALSE(fs::exists(stage / "opt/coilrun/lib/games/coilrun/coilrun-table"))
        << "no writer was built for that table";
}

} // namespace
