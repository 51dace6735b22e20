// Reads a WAV file in any encoding SDL knows and converts it to the device's format.
// SDL_AudioCVT, not SDL_AudioStream: the stream of SDL 2.26 drops the last few hundred
// frames of a resampled sound.
#include "platform/winmm_parts.h"

#include <SDL.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace winmm {

std::optional<Sound> DecodeFile(const char* path, const DeviceFormat& format) {
    // A folder or a pipe under the cue's name is no sound either, and a pipe would block.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }

    SDL_AudioSpec wavFormat{};
    Uint8* raw = nullptr;
    Uint32 rawBytes = 0;
    if (SDL_LoadWAV(path, &wavFormat, &raw, &rawBytes) == nullptr) {
        return std::nullopt;
    }
    const std::unique_ptr<Uint8, decltype(&SDL_FreeWAV)> owned(raw, SDL_FreeWAV);
    if (rawBytes == 0) {
        return std::nullopt;
    }

    SDL_AudioCVT cvt{};
    if (SDL_BuildAudioCVT(&cvt, wavFormat.format, wavFormat.channels, wavFormat.freq, AUDIO_S16SYS,
                          static_cast<Uint8>(format.channels), format.frequency) < 0) {
        return std::nullopt;
    }
    const int rawFrameBytes = SDL_AUDIO_BITSIZE(wavFormat.format) / 8 * wavFormat.channels;
    if (rawFrameBytes <= 0) {
        return std::nullopt;
    }
    cvt.len = static_cast<int>(rawBytes) / rawFrameBytes * rawFrameBytes;
    std::vector<Uint8> work(static_cast<std::size_t>(cvt.len) *
                            static_cast<std::size_t>(cvt.len_mult));
    std::memcpy(work.data(), raw, static_cast<std::size_t>(cvt.len));
    cvt.buf = work.data();
    if (SDL_ConvertAudio(&cvt) != 0) {
        return std::nullopt;
    }

    const int frameBytes = static_cast<int>(sizeof(std::int16_t)) * format.channels;
    Sound sound;
    sound.frames = static_cast<std::size_t>(cvt.len_cvt / frameBytes);
    if (sound.frames == 0) {
        return std::nullopt;
    }
    sound.samples.resize(sound.frames * static_cast<std::size_t>(format.channels));
    std::memcpy(sound.samples.data(), work.data(), sound.samples.size() * sizeof(std::int16_t));
    return sound;
}

} // namespace winmm
