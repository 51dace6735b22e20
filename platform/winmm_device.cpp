// The one audio device: opened quietly on first use, kept open and running, fed by
// a callback that copies the current cue out and fades a cut-off one away.
#include "platform/winmm_parts.h"

#include <SDL.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace winmm {
namespace {

// Long enough to take the click out of a cut, short enough not to be heard as a tail.
constexpr int FadeMilliseconds = 4;

struct Voice {
    const Sound* sound = nullptr;
    std::size_t frame = 0;
    std::uint64_t cue = 0;
};

// Everything the callback touches. SDL holds the device lock while the callback runs,
// and every other reader and writer takes it too.
struct Mixer {
    Voice playing;
    Voice fading;
    std::size_t fadeFrames = 0;
    std::size_t fadeLeft = 0;
    std::uint64_t callbacks = 0;
    std::uint64_t endedCue = 0;        // the last cue whose final frame was handed over
    std::uint64_t endedInCallback = 0; // in which callback that happened
    std::int64_t firstFrameNs = 0;     // when the playing cue's first frame went out
    std::uint64_t lastCue = 0;
    int channels = 0;
};

struct Device {
    std::once_flag opened;
    SDL_AudioDeviceID id = 0;
    DeviceFormat format;
    Mixer mixer;
};

// Never destroyed: the audio thread may still run while the process ends.
Device& TheDevice() {
    static Device* device = new Device;
    return *device;
}

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Fill(void* userdata, Uint8* stream, int length) {
    Mixer& mixer = *static_cast<Mixer*>(userdata);
    auto* out = reinterpret_cast<std::int16_t*>(stream);
    const auto channels = static_cast<std::size_t>(mixer.channels);
    const std::size_t frames = static_cast<std::size_t>(length) / (sizeof(std::int16_t) * channels);
    ++mixer.callbacks;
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

void Open(Device& device) {
    SDL_LogSetOutputFunction(NoLog, nullptr);
    // SDL would otherwise take over Ctrl+C and turn it into an event nobody reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Coilrun");
    SDL_SetHint(SDL_HINT_WAVE_TRUNCATION, "strict");

    const QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = 44100;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    // About 12 ms at 44.1 kHz: a cue starts within that.
    wanted.samples = 512;
    wanted.callback = Fill;
    wanted.userdata = &device.mixer;
    SDL_AudioSpec obtained{};
    device.id =
        SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained,
                            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (device.id == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return;
    }
    device.format = {obtained.freq, obtained.channels, obtained.samples};
    device.mixer.channels = obtained.channels;
    device.mixer.fadeFrames = static_cast<std::size_t>(obtained.freq * FadeMilliseconds / 1000);
    SDL_PauseAudioDevice(device.id, 0);
}

class Locked {
public:
    explicit Locked(SDL_AudioDeviceID id) : id_(id) { SDL_LockAudioDevice(id_); }
    ~Locked() { SDL_UnlockAudioDevice(id_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    SDL_AudioDeviceID id_;
};

} // namespace

bool DeviceReady() {
    Device& device = TheDevice();
    std::call_once(device.opened, [&] { Open(device); });
    return device.id != 0;
}

DeviceFormat Format() {
    return TheDevice().format;
}

std::uint64_t StartCue(const Sound& sound) {
    Device& device = TheDevice();
    const Locked lock(device.id);
    Mixer& mixer = device.mixer;
    if (mixer.playing.sound != nullptr) {
        mixer.fading = mixer.playing;
        mixer.fadeLeft = mixer.fadeFrames;
    }
    mixer.playing = Voice{&sound, 0, ++mixer.lastCue};
    mixer.firstFrameNs = 0;
    return mixer.lastCue;
}

CueState StateOf(std::uint64_t cue) {
    Device& device = TheDevice();
    const Locked lock(device.id);
    const Mixer& mixer = device.mixer;
    if (mixer.endedCue == cue) {
        // Its last frames went out in that callback; the next one asks for more only
        // once the device has taken them.
        return mixer.callbacks > mixer.endedInCallback ? CueState::PlayedOut : CueState::Sounding;
    }
    return mixer.lastCue == cue ? CueState::Sounding : CueState::CutOff;
}

std::int64_t LatestCueFirstFrameNs() {
    Device& device = TheDevice();
    const Locked lock(device.id);
    return device.mixer.firstFrameNs;
}

} // namespace winmm
