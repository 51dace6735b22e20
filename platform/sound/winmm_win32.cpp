// sndPlaySoundA on Windows: winmm's own PlaySoundW, given each file's bytes once they
// are read within a bound and found to be a WAV file; Win32 builds only.
//
// A new cue cuts off the one still sounding (PlaySoundW does so itself). Without
// SND_ASYNC the call returns when the sound has ended; with it, at once. A file
// that is missing or is not a WAV file is silent with SND_NODEFAULT and plays the
// system's default sound without it.
#include "platform/sound/wav_bytes.h"
#include "platform/sound/winmm.h"
#include "platform/sound/winmm_parts.h"
#include "platform/system/wide_text_win32.h"

#include "platform/system/windows_api_win32.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>

namespace {

struct Library {
    std::mutex mutex;
    // nullptr records a file that cannot be played, so it is not read again either.
    std::unordered_map<std::string, std::unique_ptr<const std::string>> byPath;
};

// Never destroyed: winmm may still be playing from a file's bytes while the process ends.
Library& TheLibrary() {
    static Library* library = new Library;
    return *library;
}

// Wine's winmm counts a sound played once its driver has handed the last samples to the
// sound server, and stops the stream then, dropping the few milliseconds the server
// still holds: up to 13 ms on a quiet machine, 35 ms with every core busy (its own
// buffer is 100 ms). Under Wine each cue carries this much silence to cover them.
constexpr WinDWORD WineTailMilliseconds = 80;

bool UnderWine() {
    static const bool wine = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr &&
               reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")) != nullptr;
    }();
    return wine;
}

std::span<const std::uint8_t> Bytes(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

void Write32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Plain 8- or 16-bit PCM whose data chunk ends the file gets `milliseconds` of silence
// after its samples; anything else is left as it is, for winmm to judge.
void AddTrailingSilence(std::string& bytes, WinDWORD milliseconds) {
    std::uint16_t tag = 0, align = 0, bits = 0;
    std::uint32_t rate = 0;
    const auto view = Bytes(bytes); // read only until the bytes are changed and it returns
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::uint32_t size = winmm::Little(view, at + 4, 4);
        const std::size_t body = at + 8;
        if (size > bytes.size() - body) {
            return;
        }
        if (winmm::Is(view, at, "fmt ") && size >= 16) {
            tag = static_cast<std::uint16_t>(winmm::Little(view, body, 2));
            rate = winmm::Little(view, body + 4, 4);
            align = static_cast<std::uint16_t>(winmm::Little(view, body + 12, 2));
            bits = static_cast<std::uint16_t>(winmm::Little(view, body + 14, 2));
        } else if (winmm::Is(view, at, "data")) {
            const bool plain = tag == 1 && (bits == 8 || bits == 16) && align > 0 && rate > 0 &&
                               rate <= static_cast<std::uint32_t>(winmm::HighestRate);
            if (!plain || body + size != bytes.size() || size % align != 0) {
                return;
            }
            const std::size_t extra = std::size_t{rate} * milliseconds / 1000 * align;
            bytes.append(extra, bits == 8 ? '\x80' : '\0');
            Write32(bytes, at + 4, static_cast<std::uint32_t>(size + extra));
            Write32(bytes, 4, static_cast<std::uint32_t>(bytes.size() - 8));
            return;
        }
        at = body + size + (size & 1);
    }
}

// The smallest file that can hold a sound: the RIFF header, a format chunk, a data chunk.
constexpr std::size_t SmallestWav = 12 + 8 + 16 + 8;

// A regular file of at most LargestFile bytes that says it is a WAV file; winmm
// judges the rest and plays nothing it cannot.
std::unique_ptr<const std::string> ReadWav(const char* path) {
    const std::wstring wide = WideFromUtf8(path);
    if (wide.empty()) {
        return nullptr;
    }
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    auto bytes = std::make_unique<std::string>();
    LARGE_INTEGER size{};
    bool whole = GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) &&
                 size.QuadPart >= static_cast<LONGLONG>(SmallestWav) &&
                 size.QuadPart <= static_cast<LONGLONG>(winmm::LargestFile);
    if (whole) {
        // The size it had when opened is all that is read, even if it grows meanwhile.
        bytes->resize(static_cast<std::size_t>(size.QuadPart));
        std::size_t got = 0;
        while (whole && got < bytes->size()) {
            WinDWORD n = 0;
            whole = ReadFile(file, bytes->data() + got, static_cast<WinDWORD>(bytes->size() - got),
                             &n, nullptr) &&
                    n > 0;
            got += n;
        }
    }
    CloseHandle(file);
    if (!whole || !winmm::Is(Bytes(*bytes), 0, "RIFF") || !winmm::Is(Bytes(*bytes), 8, "WAVE")) {
        return nullptr;
    }
    if (UnderWine()) {
        AddTrailingSilence(*bytes, WineTailMilliseconds);
    }
    return bytes;
}

} // namespace

BOOL sndPlaySoundA(const char* path, UINT flags) {
    if (path == nullptr) {
        return 0;
    }
    Library& library = TheLibrary();
    const std::string* sound = nullptr;
    {
        const std::lock_guard lock(library.mutex);
        auto [entry, added] = library.byPath.try_emplace(path);
        if (added) {
            entry->second = ReadWav(path);
        }
        sound = entry->second.get();
    }
    const WinDWORD timing = (flags & SND_ASYNC) != 0 ? SND_ASYNC : SND_SYNC;
    if (sound == nullptr) {
        if ((flags & SND_NODEFAULT) != 0) {
            return 0; // as on Linux: the cue still sounding plays on
        }
        return PlaySoundW(L"SystemDefault", nullptr, SND_ALIAS | timing);
    }
    return PlaySoundW(reinterpret_cast<LPCWSTR>(sound->data()), nullptr,
                      SND_MEMORY | SND_NODEFAULT | timing);
}

SoundDeviceInfo InspectSoundDevice() {
    SoundDeviceInfo info;
    info.open = waveOutGetNumDevs() > 0;
    return info;
}

void AskForSoundBufferFrames(int) {
    // winmm chooses its own buffers.
}
