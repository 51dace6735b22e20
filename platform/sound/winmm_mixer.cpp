/*
 * Fills an output's buffer from two voices: the playing cue is copied over silence, then the
 * cut-off cue is added with a falling gain. Both voices keep their place between calls, so a cue
 * may span many buffers. A cue ends in two steps: Mix notes that its last frame was copied, and
 * Account, at a higher callback count, marks it played out and wakes the waiters. Only DropCues
 * takes the mixer's lock itself; the others leave that to the caller.
 */
#include "platform/sound/winmm_mixer.h"

#include <algorithm>
#include <cstring>

namespace winmm {

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

void SetFormat(Mixer& mixer, const DeviceFormat& format) {
    mixer.channels = format.channels;
    // At 44100 Hz: 44100 * 4 / 1000 = 176 frames, the fraction dropped.
    mixer.fadeFrames = static_cast<std::size_t>(format.frequency * FadeMilliseconds / 1000);
}

bool Silent(const Mixer& mixer) {
    return mixer.playing.sound == nullptr && mixer.fading.sound == nullptr;
}

void Account(Mixer& mixer) {
    ++mixer.callbacks;
    // A cue that ended in callback 7 counts as played out from callback 8 on.
    if (mixer.endedCue != mixer.playedOutCue && mixer.callbacks > mixer.endedInCallback) {
        mixer.playedOutCue = mixer.endedCue;
        mixer.progress.notify_all();
    }
}

void Mix(Mixer& mixer, std::int16_t* out, std::size_t frames) {
    const auto channels = static_cast<std::size_t>(mixer.channels);
    std::memset(out, 0, frames * channels * sizeof(std::int16_t));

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

    Fade(mixer, out, frames);
}

void Fade(Mixer& mixer, std::int16_t* out, std::size_t frames) {
    const auto channels = static_cast<std::size_t>(mixer.channels);
    Voice& fading = mixer.fading;
    if (fading.sound != nullptr) {
        const std::size_t count =
            std::min({frames, fading.sound->frames - fading.frame, mixer.fadeLeft});
        for (std::size_t f = 0; f < count; ++f) {
            // With 176 fade frames the gain runs from 176/177 down to 1/177; fadeLeft carries the
            // ramp over to the next buffer.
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

std::size_t Left(const Voice& voice, std::size_t limit) {
    return voice.sound == nullptr ? 0 : std::min(voice.sound->frames - voice.frame, limit);
}

void DropCues(Mixer& mixer, bool begunOnly) {
    const std::lock_guard lock(mixer.lock);
    // With begunOnly, a cue still at frame 0 stays, to be played from its start later.
    if (mixer.playing.sound != nullptr && (!begunOnly || mixer.playing.frame > 0)) {
        // Set as a pair, so that Account finds no ending left to announce.
        mixer.endedCue = mixer.playedOutCue = mixer.playing.cue;
        mixer.playing = {};
    }
    if (!begunOnly || mixer.fading.frame > 0) {
        mixer.fading = {};
    }
    mixer.progress.notify_all();
}

} // namespace winmm
