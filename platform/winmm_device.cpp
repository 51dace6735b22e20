// The one audio device: opened quietly on the first cue, fed by a callback that copies
// the current cue out and fades a cut-off one away, and held still while nothing sounds.
// A device the sound server took away is opened again, on a later cue, by a thread of
// its own so that no cue waits for it.
#include "platform/winmm_parts.h"
#include "platform/winmm_sdl.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace winmm {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough to take the click out of a cut, short enough not to be heard as a tail.
constexpr int FadeMilliseconds = 4;
// About 23 ms at 44.1 kHz. A sound server keeps about one buffer queued, so half that
// lets a busy machine run the server dry in the middle of a cue; twice that is longer
// than the fastest tick, and a cue could then be cut before it was ever handed over.
constexpr int DefaultBufferFrames = 1024;
// While the server stays away, one failed attempt (well under a millisecond with the
// server's socket gone) every two seconds of cues, none at all while no cue plays.
constexpr auto RetryInterval = std::chrono::seconds(2);
// Buffers of silence handed over after a sound before the audio thread rests: whatever
// SDL holds back on its way to the device is pushed out by them.
constexpr int SilenceBeforeRest = 2;
// A synchronous cue waits this long at most for the device to be opened again; opening
// takes a few milliseconds with the server there and fails at once with it gone.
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
};

enum class Link {
    Unopened, // no cue yet
    Ready,
    Opening, // a thread is closing what is left and trying again
    Absent,  // lost, or never found; tried again on a cue after `nextAttempt`
};

// Only the thread that moved the link to Opening, or a caller holding `lock` while
// the link is Ready or Unopened, calls into SDL's audio.
struct Device {
    std::mutex lock;
    std::condition_variable settled; // an attempt to open has ended
    Link link = Link::Unopened;
    SDL_AudioDeviceID id = 0;
    bool initialised = false;
    bool formatKnown = false;
    int wantedBufferFrames = DefaultBufferFrames;
    DeviceFormat format;
    Clock::time_point nextAttempt;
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
        mixer.resting = true;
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

// The audio libraries report a missing sound card on stderr; the player should not
// find that on the terminal. Only SDL's own calls run while it is pointed away.
class QuietStderr {
public:
    QuietStderr() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDERR_FILENO);
            close(null);
        }
    }
    ~QuietStderr() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

void NoLog(void*, int, SDL_LogPriority, const char*) {}

// Opens the device; the first one that opens fixes the format, so the sounds already
// decoded for it stay right for every later one (SDL converts if a server wants another).
bool Open(Device& device) {
    if (Sdl() == nullptr) {
        return false;
    }
    Sdl()->LogSetOutputFunction(NoLog, nullptr);
    // SDL would otherwise take over Ctrl+C and turn it into an event nobody reads.
    Sdl()->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    Sdl()->SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Coilrun");
    Sdl()->SetHint(SDL_HINT_WAVE_TRUNCATION, "strict");

    const QuietStderr quiet;
    if (!device.initialised) {
        if (Sdl()->InitSubSystem(SDL_INIT_AUDIO) != 0) {
            return false;
        }
        device.initialised = true;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = device.formatKnown ? device.format.frequency : 44100;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = static_cast<Uint8>(device.formatKnown ? device.format.channels : 2);
    wanted.samples = static_cast<Uint16>(device.formatKnown ? device.format.bufferFrames
                                                            : device.wantedBufferFrames);
    wanted.callback = Fill;
    wanted.userdata = &device.mixer;
    SDL_AudioSpec obtained{};
    const int changes =
        device.formatKnown ? 0 : SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE;
    device.id = Sdl()->OpenAudioDevice(nullptr, 0, &wanted, &obtained, changes);
    if (device.id == 0) {
        Sdl()->QuitSubSystem(SDL_INIT_AUDIO);
        device.initialised = false;
        return false;
    }
    if (!device.formatKnown) {
        device.format = {obtained.freq, obtained.channels, obtained.samples};
        device.formatKnown = true;
    }
    {
        const std::lock_guard lock(device.mixer.lock);
        device.mixer.channels = device.format.channels;
        device.mixer.fadeFrames =
            static_cast<std::size_t>(device.format.frequency * FadeMilliseconds / 1000);
    }
    Sdl()->PauseAudioDevice(device.id, 0);
    return true;
}

// Lets go of a device the server took away, and of the audio subsystem with it: the
// sound server's connection lives there and is dead too.
void Close(Device& device) {
    Mixer& mixer = device.mixer;
    if (device.id != 0) {
        {
            const std::lock_guard lock(mixer.lock);
            mixer.closing = true;
        }
        mixer.wake.notify_all();
        Sdl()->CloseAudioDevice(device.id);
        device.id = 0;
        const std::lock_guard lock(mixer.lock);
        mixer.closing = false;
        // What was sounding went with the device.
        if (mixer.playing.sound != nullptr) {
            mixer.endedCue = mixer.playedOutCue = mixer.playing.cue;
        }
        mixer.playing = {};
        mixer.fading = {};
        mixer.progress.notify_all();
    }
    if (device.initialised) {
        Sdl()->QuitSubSystem(SDL_INIT_AUDIO);
        device.initialised = false;
    }
}

void Reopen(Device& device) {
    Close(device);
    const bool opened = Open(device);
    {
        const std::lock_guard lock(device.lock);
        device.link = opened ? Link::Ready : Link::Absent;
    }
    device.settled.notify_all();
}

// The first cue, or the first look at the device, opens it; `device.lock` is held.
void OpenOnFirstUse(Device& device, Clock::time_point now) {
    if (device.link == Link::Unopened) {
        device.link = Open(device) ? Link::Ready : Link::Absent;
        device.nextAttempt = now + RetryInterval;
    }
}

bool Lost(const Device& device) {
    return Sdl()->GetAudioDeviceStatus(device.id) == SDL_AUDIO_STOPPED;
}

} // namespace

bool DeviceReady(bool mayWait) {
    Device& device = TheDevice();
    std::unique_lock lock(device.lock);
    const auto now = Clock::now();
    OpenOnFirstUse(device, now);
    if (device.link == Link::Ready && Lost(device)) {
        // Gone since the last cue: try again at once, the server may be back already.
        device.link = Link::Absent;
        device.nextAttempt = now;
    }
    if (device.link == Link::Absent && now >= device.nextAttempt) {
        device.link = Link::Opening;
        device.nextAttempt = now + RetryInterval;
        std::thread([&device] { Reopen(device); }).detach();
    }
    if (mayWait) {
        // A server that connects but never answers must not hold the caller long.
        device.settled.wait_for(lock, OpenWaitLimit, [&] { return device.link != Link::Opening; });
    }
    return device.link == Link::Ready;
}

bool DeviceOpened() {
    Device& device = TheDevice();
    const std::lock_guard lock(device.lock);
    OpenOnFirstUse(device, Clock::now());
    return device.link == Link::Ready && !Lost(device);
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
    Mixer& mixer = TheDevice().mixer;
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
