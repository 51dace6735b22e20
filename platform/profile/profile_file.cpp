// Reading a profile file whole and replacing it atomically, and the lock between copies.
#include "platform/profile/profile_file.h"

#include "platform/profile/profile.h"
#include "platform/profile/profile_file_shared.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

const std::string_view kNewFileLineEnd = "\n";

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        // A failure's reason outlives the clean-up.
        const int error = errno;
        if (fd_ >= 0) {
            ::close(fd_);
        }
        errno = error;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void Reset(int fd) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    // Closes now, so that a late write error is seen.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

FileIdentity IdentityOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
            static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

// A lock on the file between our in-place writer and our readers, waited for a
// moment only: whoever holds it longer is no save of ours and is not waited for.
void LockWithin(int fd, int kind) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (::flock(fd, kind | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool WriteAll(int fd, std::string_view bytes) {
    off_t offset = 0;
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += written;
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A save holds a lock on its temporary file for as long as it lives, so a file
// of ours that can be locked belongs to a save that was killed.
void RemoveAbandonedTemporaries(int dir, const std::string& name) {
    const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return;
    }
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr) {
        ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (!IsTemporaryName(entry->d_name, name)) {
            continue;
        }
        Descriptor file(::openat(dir, entry->d_name,
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat info {};
        if (file.get() >= 0 && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(dir, entry->d_name, 0);
        }
    }
    ::closedir(entries);
}

// A hidden name beside the file, so the rename stays within one file system,
// with 64 random bits nobody can guess ahead to take the name first.
int CreateTemporary(int dir, const std::string& name, std::string& tempName) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::uint64_t random = 0;
        if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        tempName = TemporaryName(name, random);
        const int fd = ::openat(dir, tempName.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return -1;
        }
        // Locked at once, and still under its name: otherwise another copy's
        // clean-up took it for abandoned in the moment between.
        struct stat mine {};
        struct stat named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &mine) == 0 &&
            ::fstatat(dir, tempName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            mine.st_ino == named.st_ino && mine.st_dev == named.st_dev) {
            return fd;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

// The folder takes no new file, or the file has other names that a rename
// would leave on the old table, but the file itself may be written, as the
// platform's own profile functions would: rewrite it where it stands. Readers
// of ours hold it whole through the lock, but a process killed midway leaves
// it torn, so it is only the fallback. Room for the new length is taken first,
// so a full disk fails before any byte changes.
std::optional<FileIdentity> WriteInPlace(int dir, const std::string& name, const struct stat& old,
                                         std::string_view bytes) {
    Descriptor file(
        ::openat(dir, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode) || info.st_ino != old.st_ino || info.st_dev != old.st_dev) {
        errno = EAGAIN; // changed under us
        return std::nullopt;
    }
    // Our readers wait for this lock, so they see the old file or the new one whole.
    LockWithin(file.get(), LOCK_EX);
    const auto length = static_cast<off_t>(bytes.size());
    if (length > info.st_size && ::fallocate(file.get(), FALLOC_FL_KEEP_SIZE, 0, length) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        return std::nullopt;
    }
    if (!WriteAll(file.get(), bytes) || ::ftruncate(file.get(), length) != 0 ||
        ::fsync(file.get()) != 0 || ::fstat(file.get(), &info) != 0) {
        return std::nullopt;
    }
    const FileIdentity identity = IdentityOf(info);
    if (!file.Close()) {
        return std::nullopt;
    }
    return identity;
}

// Everything that writes into the target's folder happens in here: the
// clean-up of abandoned temporary files, the temporary file, its rename over
// the target, or the in-place fallback. Whatever rights a save needs in that
// folder it needs only for this call.
std::optional<FileIdentity> WriteIntoFolder(const std::string& folder, const std::string& name,
                                            std::string_view bytes) {
    bool listable = true;
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 && errno == EACCES) {
        // A folder we may enter but not list still takes files by name.
        listable = false;
        dir.Reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    if (dir.get() < 0) {
        return std::nullopt;
    }

    struct stat old {};
    const bool hasOld = ::fstatat(dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (hasOld) {
        // Renaming would get past a read-only mark that writing in place respects;
        // the mode bits are checked too, since root passes any access test.
        if (!S_ISREG(old.st_mode)) {
            errno = EINVAL;
            return std::nullopt;
        }
        if ((old.st_mode & 0222) == 0 ||
            ::faccessat(dir.get(), name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
            errno = EPERM; // the file itself, whatever the folder allows
            return std::nullopt;
        }
        // A rename would leave the file's other names on the old table.
        if (old.st_nlink > 1) {
            return WriteInPlace(dir.get(), name, old, bytes);
        }
    } else if (errno != ENOENT) {
        return std::nullopt;
    }

    if (listable) {
        RemoveAbandonedTemporaries(dir.get(), name);
    }
    std::string tempName;
    Descriptor temp(CreateTemporary(dir.get(), name, tempName));
    if (temp.get() < 0) {
        if (hasOld && (errno == EACCES || errno == EPERM)) {
            return WriteInPlace(dir.get(), name, old, bytes);
        }
        return std::nullopt;
    }
    bool written = true;
    if (hasOld) {
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
            // Only root may give the file back to its owner; anyone else keeps it as theirs.
            [[maybe_unused]] const int kept = ::fchown(temp.get(), old.st_uid, old.st_gid);
        }
        written = ::fchmod(temp.get(), old.st_mode & 07777) == 0;
    }
    written = written && WriteAll(temp.get(), bytes) && ::fsync(temp.get()) == 0;
    struct stat info {};
    if (!written || ::renameat(dir.get(), tempName.c_str(), dir.get(), name.c_str()) != 0 ||
        ::fstat(temp.get(), &info) != 0) {
        const int error = errno;
        ::unlinkat(dir.get(), tempName.c_str(), 0);
        errno = error;
        return std::nullopt;
    }
    const FileIdentity identity = IdentityOf(info);
    temp.Close(); // the data is on disk already; this also ends the temporary file's lock
    // The rename itself lasts only once the folder is on disk.
    if (listable) {
        ::fsync(dir.get());
    }
    return identity;
}

} // namespace

std::string FinalTarget(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return current; // the end of the chain, there or not
        }
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
            return {};
        }
        const std::string next(target.data(), static_cast<std::size_t>(length));
        if (next.front() == '/') {
            current = next;
        } else {
            const auto slash = current.rfind('/');
            current = slash == std::string::npos ? next : current.substr(0, slash + 1) + next;
        }
    }
    return {};
}

ProfileState ProbeProfile(const std::string& path, FileIdentity& identity) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? ProfileState::Absent : ProfileState::Unusable;
    }
    if (!S_ISREG(info.st_mode) || info.st_size > kMaxProfileBytes) {
        errno = S_ISREG(info.st_mode) ? EFBIG : EINVAL;
        return ProfileState::Unusable;
    }
    identity = IdentityOf(info);
    return ProfileState::Present;
}

ProfileBytes ReadProfileBytes(const std::string& path) {
    ProfileBytes result;
    result.state = ProbeProfile(path, result.identity);
    if (result.state != ProfileState::Present) {
        return result;
    }
    // Checked again once open: something else may have taken the name meanwhile,
    // and a FIFO opened without O_NONBLOCK would wait for a writer for ever.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0) {
        result.state = errno == ENOENT ? ProfileState::Absent : ProfileState::Unusable;
        return result;
    }
    // Taken before the size is read: a save in place may be under way.
    LockWithin(file.get(), LOCK_SH);
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > kMaxProfileBytes) {
        result.state = ProfileState::Unusable;
        errno = S_ISREG(info.st_mode) ? EFBIG : EINVAL;
        return result;
    }
    result.identity = IdentityOf(info);
    const ReadEnd end = ReadWhole(result.bytes, static_cast<std::size_t>(info.st_size),
                                  [&](char* into, std::size_t room) {
                                      for (;;) {
                                          const ssize_t got = ::read(file.get(), into, room);
                                          if (got >= 0 || errno != EINTR) {
                                              return got;
                                          }
                                      }
                                  });
    if (end != ReadEnd::Whole) {
        result.state = ProfileState::Unusable;
        if (end == ReadEnd::TooBig) {
            errno = EFBIG;
        }
    }
    return result;
}

std::optional<FileIdentity> ReplaceProfileFile(const std::string& path, std::string_view bytes) {
    const std::string target = FinalTarget(path);
    if (target.empty()) {
        errno = ELOOP;
        return std::nullopt;
    }
    return WriteIntoFolder(FolderOf(target), NameOf(target), bytes);
}

ProfileLock::ProfileLock(const std::string& path) {
    const std::string target = FinalTarget(path);
    if (target.empty()) {
        return;
    }
    fd_ = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        return;
    }
    // Another copy holds it only for one save; anything longer is not a save.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(held_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0)) {
        if ((errno != EWOULDBLOCK && errno != EINTR) ||
            std::chrono::steady_clock::now() >= deadline) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ProfileLock::~ProfileLock() {
    if (fd_ >= 0) {
        ::close(fd_); // ends the lock too
    }
}
