// Checking the shared table and its lock file, and writing the table in place.
#include "scores/table_writer/table_file.h"

#include "platform/profile/profile_document.h"
#include "scores/table_writer/table_request.h"
#include "scores/table_writer/table_text.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace table_writer {

namespace {

// Adds one entry to the shared table under an exclusive lock. AddEntry opens and checks the
// folder, then reaches the lock file and the table through that folder's descriptor, so both names
// are looked up in the very folder that was checked. The lock is taken before the table is opened
// and held until the write has ended, so two saves cannot start from the same old text. Helpers
// leave their reason in the refusal string, and the first failure ends the save. Descriptor closes
// what was opened on each return, which also releases the lock.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string Octal(mode_t mode) {
    char text[8];
    // The mask drops the file type and leaves at most four octal digits, so 0100664 prints as 0664
    // and fits the buffer.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Call it right after the failed call, before anything else can change errno.
std::string Reason(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Why the file is not the one we may write, or nothing when it is.
std::optional<std::string> Misfit(const std::string& path, const struct stat& info,
                                  const SharedPlace& place, mode_t mode) {
    // With AT_SYMLINK_NOFOLLOW a link is seen as itself and would fail the next test too; testing
    // it first gives it its own message.
    if (S_ISLNK(info.st_mode)) {
        return path + " is a symbolic link";
    }
    if (!S_ISREG(info.st_mode)) {
        return path + " is not a regular file";
    }
    if (info.st_uid != place.owner) {
        return path + " is owned by user " + std::to_string(info.st_uid) + ", not " +
               std::to_string(place.owner);
    }
    if (info.st_gid != place.group) {
        return path + " belongs to group " + std::to_string(info.st_gid) + ", not " +
               std::to_string(place.group);
    }
    // With a second hard link, a write here would also change a file reachable under another name.
    if (info.st_nlink != 1) {
        return path + " has " + std::to_string(info.st_nlink) + " hard links, not 1";
    }
    // The match is exact, special bits included: where 0664 is asked for, both 0644 and 0666 are
    // refused.
    if ((info.st_mode & 07777) != mode) {
        return path + " has mode " + Octal(info.st_mode) + ", not " + Octal(mode);
    }
    return std::nullopt;
}

// Opens a file of the folder, checked before it is opened (so nothing but a
// regular file is ever opened) and again once open (in case it was swapped).
int OpenChecked(int dir, const SharedPlace& place, const std::string& name, mode_t mode,
                std::string& refusal) {
    const std::string path = place.folder + "/" + name;
    struct stat info {};
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        refusal = Reason(path);
        return -1;
    }
    if (auto misfit = Misfit(path, info, place, mode)) {
        refusal = *misfit;
        return -1;
    }
    // If the name is swapped after the check, O_NOFOLLOW makes the open fail on a link, while
    // O_NONBLOCK and O_NOCTTY keep it from waiting on a device or gaining a controlling terminal.
    const int fd =
        ::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        refusal = Reason(path);
        return -1;
    }
    // fstat looks at the opened file, not at its name, so what passes here is what is later
    // locked, read or written. On failure the reason is taken before close, which may change
    // errno.
    if (::fstat(fd, &info) != 0) {
        refusal = Reason(path);
    } else if (auto misfit = Misfit(path, info, place, mode)) {
        refusal = *misfit;
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

// Another save holds the lock for one read and one write; anything longer is
// not a save, and only the owner and the group can hold it at all.
bool Lock(int fd, std::string& refusal) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // A blocking flock would have no time limit, so LOCK_NB is tried again every 2 ms until the
    // deadline. The steady clock keeps a change of the system time from altering the wait.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            refusal = Reason("the score table's lock");
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            refusal = "another save has held the score table's lock for 5 seconds";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::optional<std::string> ReadWhole(int fd, const std::string& path, std::string& refusal) {
    // One byte more than the limit: a file of exactly 65536 bytes passes, while a larger one fills
    // all 65537 and is refused without reading the rest.
    std::string bytes(kMaxTableBytes + 1, '\0');
    std::size_t have = 0;
    while (have < bytes.size()) {
        // pread may return fewer bytes than asked, so the loop goes on from where it stopped until
        // the end of the file or a full buffer.
        const ssize_t got =
            ::pread(fd, bytes.data() + have, bytes.size() - have, static_cast<off_t>(have));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            refusal = Reason(path);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        have += static_cast<std::size_t>(got);
    }
    if (have > kMaxTableBytes) {
        refusal = path + " is larger than " + std::to_string(kMaxTableBytes / 1024) + " KiB";
        return std::nullopt;
    }
    bytes.resize(have);
    return bytes;
}

// One write of the whole text at offset 0, then the truncation, then fsync.
// Room for the new length is taken first, so a full disk fails before any byte
// changes.
bool WriteInPlace(int fd, const std::string& path, std::string_view bytes, std::string& refusal) {
    const auto length = static_cast<off_t>(bytes.size());
    // KEEP_SIZE reserves the blocks without changing the file's length, so readers see no added
    // zero bytes. Where the file system or kernel lacks fallocate, the write goes ahead without
    // the reservation.
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS) {
        refusal = Reason(path);
        return false;
    }
    off_t offset = 0;
    while (offset < length) {
        const ssize_t written =
            ::pwrite(fd, bytes.data() + offset, static_cast<std::size_t>(length - offset), offset);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as a failure too, because offset would not move and the loop might never
        // end.
        if (written <= 0) {
            refusal = Reason(path);
            return false;
        }
        offset += written;
    }
    // The cut matters when the new text is shorter: 900 bytes written over 1000 leave 100 old
    // bytes at the end until this call.
    if (::ftruncate(fd, length) != 0 || ::fsync(fd) != 0) {
        refusal = Reason(path);
        return false;
    }
    return true;
}

Outcome Refused(std::string why) {
    return {false, 0, std::move(why)};
}

} // namespace

Outcome AddEntry(const SharedPlace& place, const TopTenEntry& entry) {
    std::string refusal;
    Descriptor dir(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat folder {};
    if (dir.get() < 0 || ::fstat(dir.get(), &folder) != 0) {
        return Refused(Reason(place.folder));
    }
    // Write permission on a folder is enough to rename or replace the files in it, whatever their
    // own modes, so a folder open to its group or to others is refused.
    if (folder.st_uid != place.owner || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Refused(place.folder + " may be written by others than user " +
                       std::to_string(place.owner) + " (owner " + std::to_string(folder.st_uid) +
                       ", mode " + Octal(folder.st_mode) + ")");
    }
    // Declared before the table's descriptor and so destroyed after it: the lock is let go only
    // once the table is closed.
    Descriptor lock(OpenChecked(dir.get(), place, place.lock, kLockMode, refusal));
    if (lock.get() < 0 || !Lock(lock.get(), refusal)) {
        return Refused(refusal);
    }
    const std::string path = place.folder + "/" + place.table;
    Descriptor file(OpenChecked(dir.get(), place, place.table, kTableMode, refusal));
    if (file.get() < 0) {
        return Refused(refusal);
    }
    auto bytes = ReadWhole(file.get(), path, refusal);
    if (!bytes) {
        return Refused(refusal);
    }
    IniDocument document(std::move(*bytes));
    Table table = ReadTable(document);
    const int placed = InsertEntry(table, entry);
    // No room still counts as a request carried out: done is true, and the file is left unwritten.
    if (placed == 0) {
        return {true, 0, {}};
    }
    WriteTable(document, table);
    const std::string text = document.Bytes();
    // Checked before the write, since ReadWhole would refuse a larger file at the next save.
    if (text.size() > kMaxTableBytes) {
        return Refused("the new table would be larger than " +
                       std::to_string(kMaxTableBytes / 1024) + " KiB");
    }
    if (!WriteInPlace(file.get(), path, text, refusal)) {
        return Refused(refusal);
    }
    return {true, placed, {}};
}

} // namespace table_writer
