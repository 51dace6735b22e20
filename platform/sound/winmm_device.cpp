// The one audio device: opened on the first cue, fed by a callback that copies the
// current cue out and fades a cut-off one away, held still while nothing sounds and
// closed once the game has been quiet for a while. A thread of the device's own opens
// and closes it, so that no cue waits for an attempt it does not need.
#include "platform/sound/winmm_parts.h"
#include "platform/sound/winmm_sdl.h"

#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace winmm {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough to take the click out of a cut, short enough not to be heard as a tail.
constexpr int FadeMilliseconds = 4;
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

struct Voice {
    const Sound* sound = nullptr;
    std::size_t frame = 0;
    std::uint64_t cue = 0;
};

// Everything the callback touches, under `lock`. The callback waits on `wake` while
// nothing sounds, so SDL's own device lock is never taken: it is held meanwhile.
struct Mixer {
    std::mutex lock;
    std::condition_variable wake;     // a cue to play, or the device is being closed
    std::condition_variable progress; // a cue has played out
    Voice playing;
    Voice fading;
    std::size_t fadeFrames = 0;
    std::size_t fadeLeft = 0;
    std::uint64_t callbacks = 0;
    std::uint64_t endedCue = 0;        // the last cue whose final frame was handed over
    std::uint64_t endedInCallback = 0; // in which callback that happened
    std::uint64_t playedOutCue = 0;    // the last cue the device has taken whole
    std::int64_t firstFrameNs = 0;     // when the playing cue's first frame went out
    std::uint64_t lastCue = 0;
    int channels = 0;
    int silentCallbacks = 0; // in a row, up to this one
    bool resting = false;    // the callback is waiting for a cue
    bool closing = false;    // the device is being closed: never rest
    Clock::time_point quietSince = Clock::now();
};

// What tells that a sound server or a card has come or gone: the servers' sockets and
// the card folder, as stat() sees them. A server started again makes a new socket.
struct Sign {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t changedNs = 0;
    bool operator==(const Sign&) const = default;
};
using Signs = std::vector<Sign>;

std::vector<std::string> WatchedPaths() {
    std::vector<std::string> paths;
    const auto env = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value != nullptr ? value : "");
    };
    // PULSE_SERVER is a list; of its entries only local sockets leave a trace to watch.
    std::istringstream servers(env("PULSE_SERVER"));
    for (std::string server; servers >> server;) {
        if (server.front() == '{') {
            server.erase(0, server.find('}') + 1);
        }
        if (server.rfind("unix:", 0) == 0) {
            server.erase(0, 5);
        }
        if (!server.empty() && server.front() == '/') {
            paths.push_back(server);
        }
    }
    const std::string runtime = env("XDG_RUNTIME_DIR");
    if (env("PULSE_SERVER").empty()) {
        if (!env("PULSE_RUNTIME_PATH").empty()) {
            paths.push_back(env("PULSE_RUNTIME_PATH") + "/native");
        }
        if (!runtime.empty()) {
            paths.push_back(runtime + "/pulse/native");
        }
    }
    const std::string pipewire =
        env("PIPEWIRE_RUNTIME_DIR").empty() ? runtime : env("PIPEWIRE_RUNTIME_DIR");
    if (!pipewire.empty()) {
        const std::string remote = env("PIPEWIRE_REMOTE");
        paths.push_back(pipewire + "/" + (remote.empty() ? "pipewire-0" : remote));
    }
    paths.push_back("/dev/snd");
    return paths;
}

Sign SignOf(const std::string& path) {
    struct stat seen {};
    if (stat(path.c_str(), &seen) != 0) {
        return {};
    }
    return {true, seen.st_dev, seen.st_ino,
            std::int64_t{seen.st_mtim.tv_sec} * 1'000'000'000 + seen.st_mtim.tv_nsec};
}

// Tells when the signs may have changed: inotify on the folders that hold them, so that a
// cue pays one read() that finds nothing. Where a folder cannot be watched, every cue
// looks with stat() instead (a few microseconds).
class SignWatch {
public:
    const Signs& Current() {
        if (!started_) {
            started_ = true;
            paths_ = WatchedPaths();
            fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            Refresh();
        } else if (Changed()) {
            Refresh();
        }
        return signs_;
    }

private:
    bool Changed() {
        if (fd_ < 0 || !watching_) {
            return true;
        }
        bool any = false;
        alignas(inotify_event) char events[4096];
        while (read(fd_, events, sizeof events) > 0) {
            any = true;
        }
        return any;
    }

    bool Watch(const std::string& folder) {
        constexpr std::uint32_t Events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
        return !folder.empty() && inotify_add_watch(fd_, folder.c_str(), Events) >= 0;
    }

    // Folders that have appeared since the last look are watched from now on.
    void Refresh() {
        watching_ = fd_ >= 0;
        signs_.assign(paths_.size(), Sign{});
        for (std::size_t i = 0; i < paths_.size() && fd_ >= 0; ++i) {
            const std::string& path = paths_[i];
            const std::string parent = path.substr(0, path.rfind('/'));
            const std::string grandparent = parent.substr(0, parent.rfind('/'));
            (void)Watch(path); // a folder of devices
            watching_ = watching_ && (Watch(parent) || Watch(grandparent));
        }
        for (std::size_t i = 0; i < paths_.size(); ++i) {
            signs_[i] = SignOf(paths_[i]);
        }
    }

    bool started_ = false;
    bool watching_ = false;
    int fd_ = -1;
    std::vector<std::string> paths_;
    Signs signs_;
};

enum class Link {
    Closed,  // never opened, or closed while quiet: the next cue opens it
    Opening, // the keeper is trying
    Ready,
    Closing, // quiet long enough; the keeper is closing it
    Absent,  // the last attempt failed; tried again once the signs change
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
    SignWatch signs;   // read under `lock`
    Signs openSigns;   // when the device was opened
    Signs failedSigns; // when the last attempt failed
    SDL_AudioDeviceID id = 0;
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

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool Silent(const Mixer& mixer) {
    return mixer.playing.sound == nullptr && mixer.fading.sound == nullptr;
}

void Fill(void* userdata, Uint8* stream, int length) {
    Mixer& mixer = *static_cast<Mixer*>(userdata);
    std::unique_lock lock(mixer.lock);
    ++mixer.callbacks;
    // Asked for more, the device has taken the buffer that held a cue's last frames.
    if (mixer.endedCue != mixer.playedOutCue && mixer.callbacks > mixer.endedInCallback) {
        mixer.playedOutCue = mixer.endedCue;
        mixer.progress.notify_all();
    }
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

    auto* out = reinterpret_cast<std::int16_t*>(stream);
    const auto channels = static_cast<std::size_t>(mixer.channels);
    const std::size_t frames = static_cast<std::size_t>(length) / (sizeof(std::int16_t) * channels);
    std::memset(stream, 0, static_cast<std::size_t>(length));

    Voice& voice = mixer.playing;
    if (voice.sound != nullptr) {
        if (voice.frame == 0) {
            mixer.firstFrameNs = NowNs();
        }
        const std::size_t count = std::min(frames, voice.sound->frames - voice.frame);
        std::memcpy(out, voice.sound->samples.data() + voice.frame * channels,
                    count * channels * sizeof(std::int16_t));
        voice.frame += count;
        if (voice.frame == voice.sound->frames) {
            mixer.endedCue = voice.cue;
            mixer.endedInCallback = mixer.callbacks;
            voice.sound = nullptr;
        }
    }

    Voice& fading = mixer.fading;
    if (fading.sound != nullptr) {
        const std::size_t count =
            std::min({frames, fading.sound->frames - fading.frame, mixer.fadeLeft});
        for (std::size_t f = 0; f < count; ++f) {
            const double gain =
                static_cast<double>(mixer.fadeLeft - f) / static_cast<double>(mixer.fadeFrames + 1);
            for (std::size_t c = 0; c < channels; ++c) {
                std::int16_t& sample = out[f * channels + c];
                const double mixed =
                    sample + gain * fading.sound->samples[(fading.frame + f) * channels + c];
                sample = static_cast<std::int16_t>(std::clamp(mixed, -32768.0, 32767.0));
            }
        }
        fading.frame += count;
        mixer.fadeLeft -= count;
        if (mixer.fadeLeft == 0 || fading.frame == fading.sound->frames) {
            fading.sound = nullptr;
        }
    }
}

void NoLog(void*, int, SDL_LogPriority, const char*) {}

// What no device will ever play is dropped, and whoever waits for it is let go.
void DropCues(Mixer& mixer, bool begunOnly) {
    const std::lock_guard lock(mixer.lock);
    if (mixer.playing.sound != nullptr && (!begunOnly || mixer.playing.frame > 0)) {
        mixer.endedCue = mixer.playedOutCue = mixer.playing.cue;
        mixer.playing = {};
    }
    if (!begunOnly || mixer.fading.frame > 0) {
        mixer.fading = {};
    }
    mixer.progress.notify_all();
}

// Opens the device; the first one that opens fixes the format, so the sounds already
// decoded for it stay right for every later one (SDL converts if a server wants another).
// With `fresh`, SDL's audio starts again: the driver and its server connection may be dead.
bool Open(Device& device, bool fresh) {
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
        const char* driver = Sdl()->GetCurrentAudioDriver();
        device.keepOpen = driver != nullptr && std::strcmp(driver, "disk") == 0;
    }
    {
        const std::lock_guard lock(device.mixer.lock);
        device.mixer.channels = device.format.channels;
        device.mixer.fadeFrames =
            static_cast<std::size_t>(device.format.frequency * FadeMilliseconds / 1000);
        device.mixer.silentCallbacks = 0;
    }
    Sdl()->PauseAudioDevice(device.id, 0);
    return true;
}

// Lets go of the device. A cue not yet begun stays for the next one.
void Close(Device& device) {
    Mixer& mixer = device.mixer;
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
            } else {
                device.link = Link::Absent;
                device.failedSigns = signs;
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
        } else if (device.signs.Current() == device.failedSigns) {
            return false; // nothing has come since the last attempt: no cost, no wait
        } else {
            attempt = AskForOpen(device, true);
        }
        break;
    }
    if (attempt != 0 && (mayWait || first)) {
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
    return cue;
}

void WaitForCue(std::uint64_t cue) {
    Mixer& mixer = TheDevice().mixer;
    std::unique_lock lock(mixer.lock);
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
