// The one audio device: opened on the first cue, a stream on a PulseAudio-protocol server
// through our own client (winmm_stream.cpp), or else SDL's device, fed by a callback, held
// still while nothing sounds and closed once the game has been quiet for a while. Either
// way the cues come from the mixer. A thread of the device's own opens and closes it, so
// that no cue waits for an attempt it does not need.
#include "platform/sound/winmm_mixer.h"
#include "platform/sound/winmm_parts.h"
#include "platform/sound/winmm_sdl.h"
#include "platform/sound/winmm_signs.h"
#include "platform/sound/winmm_stream.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace winmm {
namespace {

// About 23 ms at 44.1 kHz. A sound server keeps about one buffer queued, so half that
// lets a busy machine run the server dry in the middle of a cue; twice that is longer
// than the fastest tick, and a cue could then be cut before it was ever handed over.
constexpr int DefaultBufferFrames = 1024;
// Buffers of silence handed over after a sound before the audio thread rests: whatever
// SDL holds back on its way to the device is pushed out by them.
constexpr int SilenceBeforeRest = 2;
// Quiet this long (far beyond the slowest tick, so a game keeps its device), the device
// is closed: a stream left open holds a sound server at its shortest cycle.
constexpr auto QuietBeforeClose = std::chrono::seconds(1);
// A synchronous cue waits this long at most for the device to be opened; opening takes a
// few milliseconds with the server there and fails at once with it gone.
constexpr auto OpenWaitLimit = std::chrono::seconds(1);
// Twenty-odd buffer periods without a request for samples: the device has stopped.
constexpr auto StallLimit = std::chrono::milliseconds(500);
// A server that is there but did not give us a stream (too slow on a busy machine, or
// short of a thread) is tried again by a cue this long after, twice as long each time.
// Without one, only a new server or card is looked for.
constexpr auto FirstRetry = std::chrono::seconds(2);
constexpr auto LongestRetry = std::chrono::seconds(64);

enum class Link {
    Closed,  // never opened, or closed while quiet: the next cue opens it
    Opening, // the keeper is trying
    Ready,
    Closing, // quiet long enough; the keeper is closing it
    Absent,  // the last attempt failed; tried again once the signs change or `retryAt`
};

// The keeper thread alone calls into SDL's audio, but for the status a cue reads
// under `lock` while the link is Ready.
struct Device {
    std::mutex lock;
    std::condition_variable work;    // something for the keeper to do
    std::condition_variable settled; // an attempt to open has ended
    Link link = Link::Closed;
    bool keeperRunning = false;
    bool freshWanted = false;    // the old device was lost: start SDL's audio again
    std::uint64_t requested = 0; // attempts asked for by cues
    std::uint64_t serving = 0;   // the request the keeper is working on
    std::uint64_t served = 0;    // the last request whose attempt has ended
    Clock::time_point attemptStarted;
    SignWatch signs;           // read under `lock`
    Signs openSigns;           // when the device was opened
    Signs failedSigns;         // when the last attempt failed
    bool serverFailed = false; // ... on a server that is there
    Clock::time_point retryAt = Clock::time_point::max();
    Clock::duration retryAfter = FirstRetry;
    SDL_AudioDeviceID id = 0;
    PulseOutput pulse;
    bool onPulse = false; // the open device is our own client's stream, not SDL's
    bool initialised = false;
    bool everOpened = false;
    bool keepOpen = false; // a driver whose every open starts its output again
    int wantedBufferFrames = DefaultBufferFrames;
    DeviceFormat format;
    Mixer mixer;
};

// Never destroyed: the audio thread may still run while the process ends.
Device& TheDevice() {
    static Device* device = [] {
        auto* made = new Device;
        // A child forked while the audio thread fills a buffer must not find the mixer
        // locked by a thread it does not have.
        pthread_atfork([] { TheDevice().mixer.lock.lock(); },
                       [] { TheDevice().mixer.lock.unlock(); },
                       [] { TheDevice().mixer.lock.unlock(); });
        return made;
    }();
    return *device;
}

// SDL's callback.
void Fill(void* userdata, Uint8* stream, int length) {
    Mixer& mixer = *static_cast<Mixer*>(userdata);
    std::unique_lock lock(mixer.lock);
    Account(mixer);
    // Nothing sounds: hold the audio thread here rather than let it wake for every
    // buffer of silence. The server's stream simply runs dry meanwhile.
    mixer.silentCallbacks = Silent(mixer) ? mixer.silentCallbacks + 1 : 0;
    while (Silent(mixer) && mixer.silentCallbacks > SilenceBeforeRest && !mixer.closing) {
        if (!mixer.resting) {
            mixer.resting = true;
            mixer.quietSince = Clock::now();
        }
        mixer.wake.wait(lock);
    }
    mixer.resting = false;
    if (!Silent(mixer)) {
        mixer.silentCallbacks = 0;
    }
    const auto channels = static_cast<std::size_t>(mixer.channels);
    Mix(mixer, reinterpret_cast<std::int16_t*>(stream),
        static_cast<std::size_t>(length) / (sizeof(std::int16_t) * channels));
}

void NoLog(void*, int, SDL_LogPriority, const char*) {}

// Opens the device; the first one that opens fixes the format, so the sounds already
// decoded for it stay right for every later one (SDL converts if a server wants another).
// With `fresh`, SDL's audio starts again: the driver and its server connection may be dead.
bool Open(Device& device, bool fresh) {
    if (PulseWanted()) {
        const DeviceFormat format =
            device.everOpened ? device.format : DeviceFormat{44100, 2, device.wantedBufferFrames};
        switch (OpenPulse(device.pulse, device.mixer, format)) {
        case pulse::Opened::Ready:
            device.format = format;
            device.onPulse = true;
            // Corked while quiet, never closed for it.
            device.keepOpen = true;
            return true;
        case pulse::Opened::Failed:
            device.serverFailed = true;
            return false;
        case pulse::Opened::NoServer:
            break;
        }
    }
    device.onPulse = false;
    if (Sdl() == nullptr) {
        return false;
    }
    Sdl()->LogSetOutputFunction(NoLog, nullptr);
    // SDL would otherwise take over Ctrl+C and turn it into an event nobody reads.
    Sdl()->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    Sdl()->SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Coilrun");
    Sdl()->SetHint(SDL_HINT_WAVE_TRUNCATION, "strict");

    if (fresh && device.initialised) {
        Sdl()->QuitSubSystem(SDL_INIT_AUDIO);
        device.initialised = false;
    }
    if (!device.initialised) {
        if (Sdl()->InitSubSystem(SDL_INIT_AUDIO) != 0) {
            return false;
        }
        device.initialised = true;
    }
    const bool known = device.everOpened;
    SDL_AudioSpec wanted{};
    wanted.freq = known ? device.format.frequency : 44100;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = static_cast<Uint8>(known ? device.format.channels : 2);
    wanted.samples =
        static_cast<Uint16>(known ? device.format.bufferFrames : device.wantedBufferFrames);
    wanted.callback = Fill;
    wanted.userdata = &device.mixer;
    SDL_AudioSpec obtained{};
    const int changes =
        known ? 0 : SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE;
    device.id = Sdl()->OpenAudioDevice(nullptr, 0, &wanted, &obtained, changes);
    if (device.id == 0) {
        Sdl()->QuitSubSystem(SDL_INIT_AUDIO);
        device.initialised = false;
        return false;
    }
    if (!known) {
        device.format = {obtained.freq, obtained.channels, obtained.samples};
    }
    const char* driver = Sdl()->GetCurrentAudioDriver();
    device.keepOpen = driver != nullptr && std::strcmp(driver, "disk") == 0;
    {
        const std::lock_guard lock(device.mixer.lock);
        SetFormat(device.mixer, device.format);
        device.mixer.silentCallbacks = 0;
    }
    Sdl()->PauseAudioDevice(device.id, 0);
    return true;
}

// Lets go of the device. A cue not yet begun stays for the next one.
void Close(Device& device) {
    Mixer& mixer = device.mixer;
    if (device.onPulse) {
        ClosePulse(device.pulse);
        device.onPulse = false;
        {
            const std::lock_guard lock(mixer.lock);
            mixer.resting = false;
        }
        DropCues(mixer, true);
        return;
    }
    if (device.id == 0) {
        return;
    }
    {
        const std::lock_guard lock(mixer.lock);
        mixer.closing = true;
    }
    mixer.wake.notify_all();
    Sdl()->CloseAudioDevice(device.id);
    device.id = 0;
    {
        const std::lock_guard lock(mixer.lock);
        mixer.closing = false;
        mixer.resting = false;
    }
    DropCues(mixer, true);
}

bool QuietLongEnough(Mixer& mixer, Clock::time_point now, Clock::time_point& until) {
    const std::lock_guard lock(mixer.lock);
    if (!mixer.resting || !Silent(mixer)) {
        until = now + QuietBeforeClose;
        return false;
    }
    until = mixer.quietSince + QuietBeforeClose;
    return now >= until;
}

// The keeper: opens the device when a cue wants it, closes it once quiet, and sleeps
// on `work` otherwise, with no timer while the device is closed.
void Keep(Device& device) {
    std::unique_lock lock(device.lock);
    for (;;) {
        if (device.requested != device.served) {
            const bool fresh = device.freshWanted || !device.everOpened ||
                               device.link == Link::Absent || device.link == Link::Ready;
            device.freshWanted = false;
            device.serving = device.requested;
            device.link = Link::Opening;
            device.attemptStarted = Clock::now();
            device.serverFailed = false;
            lock.unlock();
            Close(device);
            const bool opened = Open(device, fresh);
            if (!opened) {
                DropCues(device.mixer, false);
            }
            lock.lock();
            const Signs& signs = device.signs.Current();
            device.served = device.serving;
            if (opened) {
                device.link = Link::Ready;
                device.everOpened = true;
                device.openSigns = signs;
                device.retryAfter = FirstRetry;
            } else {
                device.link = Link::Absent;
                device.failedSigns = signs;
                device.retryAt = Clock::time_point::max();
                if (device.serverFailed) {
                    device.retryAt = Clock::now() + device.retryAfter;
                    device.retryAfter =
                        std::min<Clock::duration>(2 * device.retryAfter, LongestRetry);
                }
            }
            device.settled.notify_all();
            continue;
        }
        if (device.link == Link::Ready && !device.keepOpen) {
            Clock::time_point until;
            if (QuietLongEnough(device.mixer, Clock::now(), until)) {
                device.link = Link::Closing;
                lock.unlock();
                Close(device);
                lock.lock();
                device.link = Link::Closed;
                continue;
            }
            device.work.wait_until(lock, until);
            continue;
        }
        device.work.wait(lock);
    }
}

// Under `device.lock`. False when no thread can be had: then this cue stays silent.
bool KeeperStarted(Device& device) {
    if (!device.keeperRunning) {
        try {
            std::thread([&device] { Keep(device); }).detach();
            device.keeperRunning = true;
        } catch (const std::system_error&) {
            return false;
        }
    }
    return true;
}

bool Lost(const Device& device) {
    if (device.onPulse) {
        return PulseLost(device.pulse);
    }
    return Sdl()->GetAudioDeviceStatus(device.id) == SDL_AUDIO_STOPPED;
}

// Under `device.lock`: the attempt that will settle the device, asking for one unless
// the keeper is on it already.
std::uint64_t AskForOpen(Device& device, bool fresh) {
    if (device.link == Link::Opening && !fresh) {
        return device.serving;
    }
    device.freshWanted = device.freshWanted || fresh;
    device.work.notify_one();
    return ++device.requested;
}

bool Pending(const Device& device) {
    return device.requested != device.served;
}

} // namespace

bool DeviceReady(bool mayWait) {
    Device& device = TheDevice();
    std::unique_lock lock(device.lock);
    if (!KeeperStarted(device)) {
        return false;
    }
    // The very first cue waits for the first look at the device; every later one
    // waits only where a server or a card is to be had.
    const bool first = device.served == 0;
    std::uint64_t attempt = 0;
    bool retry = false; // on the same server again: no cue waits for that
    switch (device.link) {
    case Link::Ready:
        if (Pending(device)) {
            attempt = device.requested;
        } else if (Lost(device) || device.signs.Current() != device.openSigns) {
            // Gone, or its server started again since: never hand a cue to a dead stream.
            attempt = AskForOpen(device, true);
        }
        break;
    case Link::Closed:
    case Link::Closing:
    case Link::Opening:
        // A server started again while the device was closed: start SDL's audio afresh.
        attempt = Pending(device) ? device.requested
                                  : AskForOpen(device, device.signs.Current() != device.openSigns);
        break;
    case Link::Absent:
        if (Pending(device)) {
            attempt = device.requested;
        } else if (device.signs.Current() != device.failedSigns) {
            attempt = AskForOpen(device, true);
        } else if (Clock::now() >= device.retryAt) {
            device.retryAt = Clock::time_point::max();
            retry = true;
            attempt = AskForOpen(device, true);
        } else {
            return false; // nothing has come since the last attempt: no cost, no wait
        }
        break;
    }
    if (attempt != 0 && (mayWait || first) && !retry) {
        // A server that connects but never answers holds up one cue at most, briefly.
        const bool underWay = device.link == Link::Opening && device.serving >= attempt;
        const auto limit = (underWay ? device.attemptStarted : Clock::now()) + OpenWaitLimit;
        device.settled.wait_until(lock, limit, [&] { return device.served >= attempt; });
    }
    if (device.link == Link::Ready && !Pending(device)) {
        return true;
    }
    // An asynchronous cue waits in the mixer for the device the keeper is opening.
    return !mayWait && Pending(device);
}

bool DeviceOpened() {
    Device& device = TheDevice();
    std::unique_lock lock(device.lock);
    if (device.requested == 0 && KeeperStarted(device)) {
        const std::uint64_t attempt = AskForOpen(device, false);
        device.settled.wait_for(lock, OpenWaitLimit, [&] { return device.served >= attempt; });
    }
    if (!device.everOpened || device.link == Link::Absent) {
        return false;
    }
    return device.link != Link::Ready || !Lost(device);
}

std::uint64_t OpenAttempts() {
    Device& device = TheDevice();
    const std::lock_guard lock(device.lock);
    return device.served;
}

bool StreamOpen() {
    Device& device = TheDevice();
    const std::lock_guard lock(device.lock);
    return device.link == Link::Ready || device.link == Link::Closing;
}

void SetBufferFrames(int frames) {
    Device& device = TheDevice();
    const std::lock_guard lock(device.lock);
    device.wantedBufferFrames = frames;
}

DeviceFormat Format() {
    return TheDevice().format;
}

std::uint64_t StartCue(const Sound& sound) {
    Mixer& mixer = TheDevice().mixer;
    std::uint64_t cue = 0;
    {
        const std::lock_guard lock(mixer.lock);
        if (mixer.playing.sound != nullptr) {
            mixer.fading = mixer.playing;
            mixer.fadeLeft = mixer.fadeFrames;
        }
        cue = ++mixer.lastCue;
        mixer.playing = Voice{&sound, 0, cue};
        mixer.firstFrameNs = 0;
    }
    mixer.wake.notify_all();
    StartOnStream(TheDevice().pulse, mixer);
    return cue;
}

void WaitForCue(std::uint64_t cue) {
    Mixer& mixer = TheDevice().mixer;
    std::unique_lock lock(mixer.lock);
    mixer.waitingFor = cue;
    WakeStream(TheDevice().pulse); // on a server, its thread asks where the server reads
    const auto over = [&] { return mixer.playedOutCue == cue || mixer.lastCue != cue; };
    std::uint64_t seen = mixer.callbacks;
    while (!mixer.progress.wait_for(lock, StallLimit, over)) {
        if (mixer.callbacks == seen) {
            return; // the device takes no more samples
        }
        seen = mixer.callbacks;
    }
}

bool Resting() {
    Device& device = TheDevice();
    {
        const std::lock_guard lock(device.lock);
        if (device.link == Link::Closed && !Pending(device)) {
            return true;
        }
    }
    Mixer& mixer = device.mixer;
    const std::lock_guard lock(mixer.lock);
    // A cue just started has not woken the thread yet.
    return mixer.resting && Silent(mixer);
}

std::int64_t LatestCueFirstFrameNs() {
    Mixer& mixer = TheDevice().mixer;
    const std::lock_guard lock(mixer.lock);
    return mixer.firstFrameNs;
}

} // namespace winmm
