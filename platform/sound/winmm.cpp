// sndPlaySoundA: finds the sound for a path (decoded once, then kept), starts it and,
// without SND_ASYNC, waits on the calling thread until the device has played it out.
#include "platform/sound/winmm.h"

#include "platform/sound/winmm_parts.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace {

using Clock = std::chrono::steady_clock;

struct Library {
    std::mutex mutex;
    // nullptr records a file that cannot be played, so it is not read again either.
    std::unordered_map<std::string, std::unique_ptr<const winmm::Sound>> byPath;
    std::unique_ptr<const winmm::Sound> defaultTone;
};

// Never destroyed: the audio thread may still be reading a sound while the process ends.
Library& TheLibrary() {
    static Library* library = new Library;
    return *library;
}

// Called with the library locked.
const winmm::Sound* Find(Library& library, const char* path) {
    auto [entry, added] = library.byPath.try_emplace(path);
    if (added) {
        if (auto sound = winmm::DecodeFile(path, winmm::Format())) {
            entry->second = std::make_unique<const winmm::Sound>(std::move(*sound));
        }
    }
    return entry->second.get();
}

const winmm::Sound& DefaultTone(Library& library) {
    if (!library.defaultTone) {
        library.defaultTone =
            std::make_unique<const winmm::Sound>(winmm::DefaultTone(winmm::Format()));
    }
    return *library.defaultTone;
}

std::chrono::nanoseconds Length(std::size_t frames, int frequency) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(frames) * 1'000'000'000 / frequency);
}

void WaitUntilOver(std::uint64_t cue, const winmm::Sound& sound) {
    const auto start = Clock::now();
    // However long the server takes to start, a cue is waited for while the device
    // goes on taking its samples.
    winmm::WaitForCue(cue);
    // Never sooner than its length, however fast the device takes samples.
    std::this_thread::sleep_until(start + Length(sound.frames, winmm::Format().frequency));
}

} // namespace

BOOL sndPlaySoundA(const char* path, UINT flags) {
    if (path == nullptr || !winmm::DeviceReady((flags & SND_ASYNC) == 0)) {
        return 0;
    }
    if (winmm::Format().frequency == 0) {
        // No device has opened yet (this cue asked for the attempt): nothing to decode
        // for, and nothing to remember about the file.
        return 0;
    }
    Library& library = TheLibrary();
    std::unique_lock lock(library.mutex);
    const winmm::Sound* sound = Find(library, path);
    if (sound == nullptr) {
        if ((flags & SND_NODEFAULT) != 0) {
            return 0;
        }
        sound = &DefaultTone(library);
    }
    const std::uint64_t cue = winmm::StartCue(*sound);
    lock.unlock();
    if ((flags & SND_ASYNC) == 0) {
        WaitUntilOver(cue, *sound);
    }
    return 1;
}

SoundDeviceInfo InspectSoundDevice() {
    SoundDeviceInfo info;
    info.open = winmm::DeviceOpened();
    info.openAttempts = winmm::OpenAttempts();
    if (!info.open) {
        return info;
    }
    const winmm::DeviceFormat format = winmm::Format();
    info.frequency = format.frequency;
    info.channels = format.channels;
    info.bufferFrames = format.bufferFrames;
    info.latestCueFirstFrameNs = winmm::LatestCueFirstFrameNs();
    info.resting = winmm::Resting();
    info.streamOpen = winmm::StreamOpen();
    return info;
}

void AskForSoundBufferFrames(int frames) {
    winmm::SetBufferFrames(frames);
}
