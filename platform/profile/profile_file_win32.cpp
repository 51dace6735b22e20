// Reading a profile file whole and replacing it all or nothing, and the lock between
// copies, over the wide-character Win32 file calls.
#include "platform/profile/profile.h"
#include "platform/profile/profile_file.h"
#include "platform/profile/profile_file_shared.h"
#include "platform/system/wide_text_win32.h"

#include "platform/system/windows_api_win32.h"

#include <chrono>
#include <thread>

// As Windows writes text: kernel32's profile functions, Notepad.
const std::string_view kNewFileLineEnd = "\r\n";

namespace {

// Every handle here may be renamed or replaced under us by another copy's save.
constexpr WinDWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    void Close() {
        if (valid()) {
            CloseHandle(handle_);
        }
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

std::int64_t Size(const BY_HANDLE_FILE_INFORMATION& info) {
    return static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    const std::uint64_t ticks = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime; // 100 ns since 1601
    return {info.dwVolumeSerialNumber,
            (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, Size(info),
            static_cast<std::int64_t>(ticks / 10'000'000),
            static_cast<std::int64_t>(ticks % 10'000'000 * 100)};
}

// A regular file on a disk, opened for `access` (0: only to look at it).
HANDLE OpenRegular(const std::wstring& path, WinDWORD access, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE file = CreateFileW(path.c_str(), access, ShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return file;
    }
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(file);
        SetLastError(ERROR_INVALID_FUNCTION);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

bool Missing(WinDWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Devices (CON, NUL, COM1, \\.\...) are not profiles, whatever folder they seem to be in.
bool NamesDevice(const std::wstring& path) {
    return path.starts_with(L"\\\\.\\") || path.starts_with(L"//./");
}

bool WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const WinDWORD chunk =
            bytes.size() > (1u << 30) ? (1u << 30) : static_cast<WinDWORD>(bytes.size());
        WinDWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

std::size_t LastSeparator(const std::string& path) {
    return path.find_last_of("/\\");
}

std::string FolderOf(const std::string& path) {
    const auto at = LastSeparator(path);
    return at == std::string::npos ? "." : path.substr(0, at);
}

std::string NameOf(const std::string& path) {
    const auto at = LastSeparator(path);
    return at == std::string::npos ? path : path.substr(at + 1);
}

// A save keeps its temporary file open, sharing no more than reading and deleting,
// so one that can be opened alone and deleted on close belongs to a save that died.
void RemoveAbandonedTemporaries(const std::string& folder, const std::string& name) {
    const std::wstring prefix = WideFromUtf8("." + name + std::string(kTemporaryMarker));
    const std::wstring wideFolder = WideFromUtf8(folder) + L"\\";
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW((wideFolder + prefix + L"*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                0 &&
            IsTemporaryName(Utf8FromWide(found.cFileName), name)) {
            HANDLE doomed = CreateFileW(
                (wideFolder + found.cFileName).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (doomed != INVALID_HANDLE_VALUE) {
                CloseHandle(doomed);
            }
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// A name beside the file, so the replacement stays on one volume, with 64 random
// bits nobody can guess ahead.
HANDLE CreateTemporary(const std::string& folder, const std::string& name, std::wstring& path) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::uint64_t random = 0;
        if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&random), sizeof random,
                            BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
            return INVALID_HANDLE_VALUE;
        }
        path = WideFromUtf8(folder + "\\" + TemporaryName(name, random));
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
            return file;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

// The folder takes no new file but the file itself may be written, as the
// platform's own profile functions would: rewrite it where it stands. Not all
// or nothing, so only the fallback; the room is taken first, so a full disk
// fails before any byte changes.
std::optional<FileIdentity> WriteInPlace(const std::wstring& target, std::string_view bytes) {
    BY_HANDLE_FILE_INFORMATION info{};
    Handle file(OpenRegular(target, GENERIC_WRITE, info));
    if (!file.valid()) {
        return std::nullopt;
    }
    LARGE_INTEGER length{};
    length.QuadPart = static_cast<LONGLONG>(bytes.size());
    if (length.QuadPart > Size(info)) {
        if (!SetFilePointerEx(file.get(), length, nullptr, FILE_BEGIN) ||
            !SetEndOfFile(file.get())) {
            return std::nullopt;
        }
    }
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) || !WriteAll(file.get(), bytes) ||
        !SetEndOfFile(file.get()) || !FlushFileBuffers(file.get()) ||
        !GetFileInformationByHandle(file.get(), &info)) {
        return std::nullopt;
    }
    return IdentityOf(info);
}

std::optional<FileIdentity> WriteIntoFolder(const std::string& folder, const std::string& name,
                                            std::string_view bytes) {
    const std::wstring target = WideFromUtf8(folder + "\\" + name);
    const WinDWORD attributes = GetFileAttributesW(target.c_str());
    const bool hasOld = attributes != INVALID_FILE_ATTRIBUTES;
    if (hasOld) {
        // Replacing would get past a read-only mark that writing in place respects.
        if ((attributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DEVICE)) != 0) {
            return std::nullopt;
        }
    } else if (!Missing(GetLastError())) {
        return std::nullopt;
    }

    RemoveAbandonedTemporaries(folder, name);
    std::wstring tempPath;
    Handle temp(CreateTemporary(folder, name, tempPath));
    if (!temp.valid()) {
        if (hasOld && GetLastError() == ERROR_ACCESS_DENIED) {
            return WriteInPlace(target, bytes);
        }
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    bool placed = WriteAll(temp.get(), bytes) && FlushFileBuffers(temp.get());
    if (placed) {
        // ReplaceFileW keeps the old file's attributes, owner and permissions on the
        // new one; a new file, or a volume that cannot replace, is renamed into place.
        placed = (hasOld && ReplaceFileW(target.c_str(), tempPath.c_str(), nullptr,
                                         REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) ||
                 MoveFileExW(tempPath.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }
    if (!placed || !GetFileInformationByHandle(temp.get(), &info)) {
        temp.Close();
        DeleteFileW(tempPath.c_str());
        return std::nullopt;
    }
    // Some file systems report no volume through a handle whose file was renamed;
    // the file now at the name, when it is ours, tells its identity whole.
    BY_HANDLE_FILE_INFORMATION now{};
    Handle placedFile(OpenRegular(target, 0, now));
    if (placedFile.valid() && now.nFileIndexHigh == info.nFileIndexHigh &&
        now.nFileIndexLow == info.nFileIndexLow) {
        return IdentityOf(now);
    }
    return IdentityOf(info);
}

} // namespace

std::string FinalTarget(const std::string& path) {
    // A file that exists is named by the path its links lead to; a missing one by
    // the path itself, where a write creates it.
    const std::wstring wide = WideFromUtf8(path);
    Handle file(CreateFileW(wide.c_str(), 0, ShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
        return path;
    }
    std::wstring final(MAX_PATH, L'\0');
    for (;;) {
        const WinDWORD length = GetFinalPathNameByHandleW(
            file.get(), final.data(), static_cast<WinDWORD>(final.size()), FILE_NAME_NORMALIZED);
        if (length == 0) {
            return path;
        }
        if (length < final.size()) {
            final.resize(length);
            break;
        }
        final.resize(length + 1);
    }
    // The \\?\ form for a plain drive path; other forms are kept whole.
    if (final.starts_with(L"\\\\?\\") && final.size() > 6 && final[5] == L':') {
        final.erase(0, 4);
    }
    return Utf8FromWide(final);
}

ProfileState ProbeProfile(const std::string& path, FileIdentity& identity) {
    const std::wstring wide = WideFromUtf8(path);
    if (wide.empty() || NamesDevice(wide)) {
        return ProfileState::Unusable;
    }
    const WinDWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return Missing(GetLastError()) ? ProfileState::Absent : ProfileState::Unusable;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    Handle file(OpenRegular(wide, 0, info));
    if (!file.valid()) {
        return Missing(GetLastError()) ? ProfileState::Absent : ProfileState::Unusable;
    }
    if (Size(info) > kMaxProfileBytes) {
        return ProfileState::Unusable;
    }
    identity = IdentityOf(info);
    return ProfileState::Present;
}

ProfileBytes ReadProfileBytes(const std::string& path) {
    ProfileBytes result;
    const std::wstring wide = WideFromUtf8(path);
    if (wide.empty() || NamesDevice(wide)) {
        result.state = ProfileState::Unusable;
        return result;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    Handle file(OpenRegular(wide, GENERIC_READ, info));
    if (!file.valid()) {
        result.state = Missing(GetLastError()) ? ProfileState::Absent : ProfileState::Unusable;
        return result;
    }
    if (Size(info) > kMaxProfileBytes) {
        result.state = ProfileState::Unusable;
        return result;
    }
    result.state = ProfileState::Present;
    result.identity = IdentityOf(info);
    const ReadEnd end = ReadWhole(
        result.bytes, static_cast<std::size_t>(Size(info)), [&](char* into, std::size_t room) {
            WinDWORD got = 0;
            return ReadFile(file.get(), into, static_cast<WinDWORD>(room), &got, nullptr)
                       ? static_cast<long long>(got)
                       : -1LL;
        });
    if (end != ReadEnd::Whole) {
        result.state = ProfileState::Unusable;
    }
    return result;
}

std::optional<FileIdentity> ReplaceProfileFile(const std::string& path, std::string_view bytes) {
    const std::string target = FinalTarget(path);
    if (target.empty() || NamesDevice(WideFromUtf8(target))) {
        return std::nullopt;
    }
    return WriteIntoFolder(FolderOf(target), NameOf(target), bytes);
}

// Windows replaces no file that is open, so the lock cannot be taken on the
// profile itself as a save must replace it: it is taken with LockFileEx on a small
// hidden file beside it, made once and never removed (removing it would let two
// copies lock two different files). Where the folder takes no new file, it goes on
// without the lock. Kernel handles fit in 32 bits on 64-bit Windows
// (HandleToLong), so the handle lives in fd_.
ProfileLock::ProfileLock(const std::string& path) {
    const std::string target = FinalTarget(path);
    const std::wstring lockPath =
        WideFromUtf8(FolderOf(target) + "\\." + NameOf(target) + ".coilrun-lock");
    if (target.empty() || NamesDevice(lockPath)) {
        return;
    }
    HANDLE file = CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, ShareAll, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return;
    }
    // Another copy holds it only for one save; anything longer is not a save.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    OVERLAPPED at{};
    while (!(held_ = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                                &at) != 0)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            CloseHandle(file);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    fd_ = HandleToLong(file);
}

ProfileLock::~ProfileLock() {
    if (held_) {
        CloseHandle(LongToHandle(fd_)); // ends the lock too
    }
}
