// Reading a profile file whole and replacing it whole, all or nothing, and the
// lock that keeps the saves of two copies of the program apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Tells whether a file is still the one that was read: a save or an editor
// changes one of these.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Bigger files are not read: their index would not fit in memory we are
// willing to take, and no table of scores comes near it.
inline constexpr std::int64_t kMaxProfileBytes = std::int64_t{256} << 20;

enum class ProfileState {
    Absent,  // nothing there: reads give defaults, a write creates the file
    Present, // a regular file that could be read
    Unusable // not a regular file, unreadable or too big: reads give defaults, writes fail
};

// The path every link leads to, a dangling link's target included. Empty when
// the links go round in a circle or cannot be read.
std::string FinalTarget(const std::string& path);

// What stands at `path` now, without opening it. `identity` is set for Present,
// errno for Unusable (EFBIG for a file over the limit).
ProfileState ProbeProfile(const std::string& path, FileIdentity& identity);

struct ProfileBytes {
    ProfileState state = ProfileState::Absent;
    std::string bytes;
    FileIdentity identity;
};

// The file's bytes. Never blocks: only a regular file is opened, and only
// without waiting for a writer; a save in place of ours is waited for a moment.
// errno says why a file is Unusable. Throws std::bad_alloc when memory for the
// file cannot be had.
ProfileBytes ReadProfileBytes(const std::string& path);

// Puts `bytes` in place of the file at `path`'s final target so that, whatever
// moment the process dies or the power fails, it holds the old file or the new
// one whole (but see the in-place case in the source). Keeps the old file's
// permissions and the links that lead to it; a file with other hard links is
// rewritten in place, so every name shows the new table. The new file's
// identity, or nullopt with errno saying why, the old file untouched, when it
// is read-only, not a regular file or the new one cannot be written.
std::optional<FileIdentity> ReplaceProfileFile(const std::string& path, std::string_view bytes);

// How the lines of a new or empty file end: as this platform's own text files do,
// "\n" on POSIX systems and "\r\n" on Windows. A file that has lines keeps their ends.
extern const std::string_view kNewFileLineEnd;

// The mark in the name of a save's temporary file: "." + file name + this +
// sixteen random hex digits.
inline constexpr std::string_view kTemporaryMarker = ".coilrun-save-";
