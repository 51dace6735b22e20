// Stand-in for the kernel32 profile functions: our own INI reader and writer.
//
// Text is UTF-8 on both sides. A value whose bytes are not valid UTF-8 (a file
// written on Windows) is read as Windows-1252. Section and key names match
// without regard to ASCII letter case. Lines read as the platform reads them
// (CRLF, LF and a lone CR each end one; no line is a comment) and keep their
// endings when written. Where we differ from the platform on purpose, the
// README's table says so.
//
// A value written reads back unchanged: one written with blanks at either end,
// or wrapped in double or single quotes, is stored inside a pair of double
// quotes, and a reader removes one pair of either kind, as the platform does.
// A line break in a value is stored as a blank, so a value always stays on its
// own line and can never add or change another key.
//
// Section and key names are stored as given or not at all: blanks at either end
// are not part of a name (they are dropped on both reading and writing), and a
// write whose name the file cannot hold faithfully stores nothing and gives
// FALSE (see StorableSection and StorableKey in profile_document.h).
//
// Only a regular file is a profile: anything else at the path (a FIFO, a
// device, a socket, a folder) reads as a missing file and takes no write, and
// nothing waits on it. A file is read and parsed once and kept while its size,
// time and identity stay the same, so reading many keys costs one read.
//
// Every write replaces the whole file atomically (a temporary file beside it,
// flushed, renamed over it), keeping the old file's permissions and every
// other line as it was. A file with several hard links is rewritten in place
// instead, so that every link keeps naming the table. A file in UTF-16 LE with
// a byte-order mark is read as its text and written back in UTF-16 LE. Links are followed to the
// file they finally name, which a dangling link's write creates; the links stay. A ProfileBatch
// lets several writes commit as one; a ProfileLock keeps other processes' saves out while a table
// is re-read, changed and saved.
//
// Left out: deleting keys or sections (null value or key), enumerating names
// (null section or key), and the system and hidden file attributes beyond a
// leading "." in the name.
#pragma once

#include "platform/system/win_types.h"

#include <memory>
#include <string>

// `size` counts characters, not bytes, and one character takes up to
// ProfileCharBytes bytes, so `buffer` must hold size * ProfileCharBytes bytes.
// Copies at most size - 1 whole characters of the value, or of `defaultText`
// (less the blanks that end it, though never its first character) when the
// file, section or key is absent, then a NUL. Returns the number of characters copied, not counting
// the NUL.
inline constexpr DWORD ProfileCharBytes = 4;
DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultText,
                               char* buffer, DWORD size, const char* fileName);

// Stores key=value in the section, creating the file, the section and the key
// as needed. FALSE when nothing could be stored: a read-only file, a folder that
// takes no new file (where the file itself may be written, it is rewritten in
// place instead), a full disk, something that is not a regular file, a name the
// file cannot hold, a file bigger than a read would take (so nothing is ever
// written that could not be read back), memory or a descriptor that cannot be
// had. errno then says why. Inside a batch on this file the write is only
// held in memory and the batch's commit tells whether it was stored.
BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* fileName);

// Whether an ordinary file that is not hidden stands at exactly `path`.
bool FileExists(const std::string& path);

// False when the file is there but cannot be read as a profile: over the size
// limit, not a regular file, unreadable, or too big for the memory there is.
// Reads of such a file give the defaults and writes fail.
bool ProfileReadable(const std::string& fileName);

// Holds off other processes' ProfileLocks on the same file until it ends. It
// locks the folder of the file's final target, so it needs only read access
// there and survives the rename of a save. It waits a few seconds at most for
// another holder; after that, or where the folder cannot be read, it goes on
// without the lock, so no other program can stop a save by holding it.
class ProfileLock {
public:
    explicit ProfileLock(const std::string& fileName);
    ~ProfileLock();
    ProfileLock(const ProfileLock&) = delete;
    ProfileLock& operator=(const ProfileLock&) = delete;

    bool Held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// Holds every write to one file in memory from its creation until Commit, which
// stores them all in one replacement of the file, so the file shows either none
// of them or all of them. Reads of that file meanwhile see the held writes.
// A batch that ends without Commit stores nothing. Batches do not nest: making
// one while another is open, on any file, throws std::logic_error and leaves the
// open one as it was.
class ProfileBatch {
public:
    explicit ProfileBatch(const std::string& fileName);
    ~ProfileBatch();
    ProfileBatch(const ProfileBatch&) = delete;
    ProfileBatch& operator=(const ProfileBatch&) = delete;

    // Stores the held writes; true when they are in the file (or there were
    // none). Ends the batch: later writes commit one by one again.
    bool Commit();

    // Why the commit failed, as an errno value (EFBIG: the file would be too
    // big to read back; ENOMEM: out of memory); 0 after a commit that stored.
    int Error() const;

    struct Pending;

private:
    std::unique_ptr<Pending> pending_;
};
