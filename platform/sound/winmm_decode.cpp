// Judges a WAV file's header, then copies 16-bit samples at the device's rate over as they
// are, or lets SDL decode anything else and convert it to the device's format.
// SDL_AudioCVT, not SDL_AudioStream: the stream of SDL 2.26 drops the last few hundred
// frames of a resampled sound.
#include "platform/sound/wav_bytes.h"
#include "platform/sound/winmm_parts.h"
#include "platform/sound/winmm_sdl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace winmm {

namespace {

// The most SDL's conversion may be asked to hold: its lengths are ints.
constexpr std::uint64_t LargestConversion = INT_MAX / 2;

struct Encoding {
    std::uint16_t tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
};

// What the header promises, checked against the file that holds it.
struct Claim {
    std::size_t end = 0;          // where the data chunk ends: SDL is given no more
    std::uint64_t mostFrames = 0; // the most frames the data can decode to
    int rate = 0;
    std::size_t begin = 0; // where the data chunk's samples start
    Encoding encoding;
};

// The bytes a frame takes at least, or 0 for an encoding SDL cannot decode.
std::uint32_t SmallestFrame(const Encoding& e) {
    switch (e.tag) {
    case 0x0001: // integer PCM
        return e.bits == 8 || e.bits == 16 || e.bits == 24 || e.bits == 32 ? e.channels * e.bits / 8
                                                                           : 0;
    case 0x0003: // IEEE float
        return e.bits == 32 ? e.channels * 4u : 0;
    case 0x0006: // A-law
    case 0x0007: // mu-law
        return e.bits == 8 ? e.channels : 0;
    case 0x0002: // MS ADPCM: a block opens with 7 bytes a channel
        return e.bits == 4 ? e.channels * 7u : 0;
    case 0x0011: // IMA ADPCM: a block opens with 4 bytes a channel
        return e.bits == 4 ? e.channels * 4u : 0;
    default:
        return 0;
    }
}

// Exact for the sample encodings; for ADPCM a bound, since a block header holds fewer samples
// than its bytes would as 4-bit codes.
std::uint64_t MostFramesIn(const Encoding& e, std::uint32_t dataBytes) {
    if (e.tag == 0x0002 || e.tag == 0x0011) {
        return std::uint64_t{dataBytes} * 2 / e.channels + 2;
    }
    return dataBytes / SmallestFrame(e);
}

std::optional<Encoding> ReadFormat(std::span<const std::uint8_t> chunk) {
    if (chunk.size() < 16) {
        return std::nullopt;
    }
    Encoding e{static_cast<std::uint16_t>(Little(chunk, 0, 2)),
               static_cast<std::uint16_t>(Little(chunk, 2, 2)), Little(chunk, 4, 4),
               static_cast<std::uint16_t>(Little(chunk, 14, 2))};
    if (e.tag == 0xFFFE) {
        // WAVE_FORMAT_EXTENSIBLE: the real tag opens the sub-format GUID.
        if (chunk.size() < 40) {
            return std::nullopt;
        }
        e.tag = static_cast<std::uint16_t>(Little(chunk, 24, 2));
    }
    if (e.channels < 1 || e.channels > MostChannels || e.rate < LowestRate ||
        e.rate > HighestRate || SmallestFrame(e) == 0) {
        return std::nullopt;
    }
    return e;
}

// Walks the chunks up to the data, refusing any that claims more bytes than the file holds.
std::optional<Claim> Judge(std::span<const std::uint8_t> file) {
    if (file.size() < 12 || !Is(file, 0, "RIFF") || !Is(file, 8, "WAVE")) {
        return std::nullopt;
    }
    std::optional<Encoding> format;
    for (std::size_t at = 12; file.size() - at >= 8;) {
        const std::uint32_t size = Little(file, at + 4, 4);
        const std::size_t body = at + 8;
        if (size > file.size() - body) {
            return std::nullopt;
        }
        if (Is(file, at, "fmt ")) {
            if (format) {
                return std::nullopt; // two formats: which one the data is in is anyone's guess
            }
            format = ReadFormat(file.subspan(body, size));
            if (!format) {
                return std::nullopt;
            }
        } else if (Is(file, at, "data")) {
            if (!format || size < SmallestFrame(*format)) {
                return std::nullopt;
            }
            return Claim{body + size, MostFramesIn(*format, size), static_cast<int>(format->rate),
                         body, *format};
        }
        // Chunks are padded to an even length; the pad of the last one may be missing.
        at = body + size + (size & 1);
        if (at > file.size()) {
            break;
        }
    }
    return std::nullopt;
}

// The frames a sound of `frames` at `rate` becomes at the device's rate, rounded up.
std::uint64_t DeviceFrames(std::uint64_t frames, int rate, const DeviceFormat& format) {
    return (frames * static_cast<std::uint64_t>(format.frequency) +
            static_cast<std::uint64_t>(rate) - 1) /
           static_cast<std::uint64_t>(rate);
}

// 16-bit samples at the device's rate, mono or in the device's channels, need no more
// than copying (mono to both sides), so sound that plays without SDL's audio needs no SDL
// at all. Nothing for anything else.
std::optional<Sound> CopySamples(std::span<const std::uint8_t> file, const Claim& claim,
                                 const DeviceFormat& format) {
    const Encoding& e = claim.encoding;
    if (e.tag != 0x0001 || e.bits != 16 || static_cast<int>(e.rate) != format.frequency ||
        (e.channels != format.channels && e.channels != 1)) {
        return std::nullopt;
    }
    const std::size_t frameBytes = 2 * std::size_t{e.channels};
    Sound sound;
    sound.frames = (claim.end - claim.begin) / frameBytes;
    if (sound.frames == 0 || sound.frames > MostFrames(format)) {
        return std::nullopt;
    }
    const auto channels = static_cast<std::size_t>(format.channels);
    sound.samples.resize(sound.frames * channels);
    for (std::size_t f = 0; f < sound.frames; ++f) {
        for (std::size_t c = 0; c < channels; ++c) {
            const std::size_t from = claim.begin + f * frameBytes + (e.channels == 1 ? 0 : 2 * c);
            sound.samples[f * channels + c] = static_cast<std::int16_t>(Little(file, from, 2));
        }
    }
    return sound;
}

struct Descriptor {
    int fd;
    ~Descriptor() { close(fd); }
};

std::optional<Sound> Decode(std::span<const std::uint8_t> file, const DeviceFormat& format) {
    if (file.size() > LargestFile || format.frequency <= 0 || format.channels <= 0) {
        return std::nullopt;
    }
    const std::optional<Claim> claim = Judge(file);
    if (!claim || DeviceFrames(claim->mostFrames, claim->rate, format) > MostFrames(format)) {
        return std::nullopt;
    }
    if (auto copied = CopySamples(file, *claim, format)) {
        return copied;
    }

    const SdlCalls* loaded = Sdl();
    if (loaded == nullptr) {
        return std::nullopt;
    }
    const SdlCalls& sdl = *loaded;
    SDL_RWops* source = sdl.RWFromConstMem(file.data(), static_cast<int>(claim->end));
    if (source == nullptr) {
        return std::nullopt;
    }
    SDL_AudioSpec wavFormat{};
    Uint8* raw = nullptr;
    Uint32 rawBytes = 0;
    if (sdl.LoadWAV_RW(source, 1, &wavFormat, &raw, &rawBytes) == nullptr) {
        return std::nullopt;
    }
    std::unique_ptr<Uint8, decltype(sdl.FreeWAV)> owned(raw, sdl.FreeWAV);

    // What SDL decoded, judged again: it is what gets converted.
    const std::uint32_t rawFrameBytes =
        SDL_AUDIO_BITSIZE(wavFormat.format) / 8 * wavFormat.channels;
    if (rawFrameBytes == 0 || rawBytes < rawFrameBytes || wavFormat.freq < LowestRate ||
        wavFormat.freq > HighestRate) {
        return std::nullopt;
    }
    const std::uint32_t rawFrames = rawBytes / rawFrameBytes;
    if (DeviceFrames(rawFrames, wavFormat.freq, format) > MostFrames(format)) {
        return std::nullopt;
    }

    SDL_AudioCVT cvt{};
    if (sdl.BuildAudioCVT(&cvt, wavFormat.format, wavFormat.channels, wavFormat.freq, AUDIO_S16SYS,
                          static_cast<Uint8>(format.channels), format.frequency) < 0) {
        return std::nullopt;
    }
    const std::uint64_t inBytes = std::uint64_t{rawFrames} * rawFrameBytes;
    const std::uint64_t workBytes = inBytes * static_cast<std::uint64_t>(cvt.len_mult);
    if (cvt.len_mult < 1 || workBytes > LargestConversion) {
        return std::nullopt;
    }
    cvt.len = static_cast<int>(inBytes);
    // Left uninitialized: SDL touches only what the conversion fills, far less than it asks for.
    const auto work = std::make_unique_for_overwrite<std::int16_t[]>((workBytes + 1) / 2);
    std::memcpy(work.get(), raw, inBytes);
    owned.reset();
    cvt.buf = reinterpret_cast<Uint8*>(work.get());
    if (sdl.ConvertAudio(&cvt) != 0) {
        return std::nullopt;
    }

    const std::size_t frameBytes = sizeof(std::int16_t) * static_cast<std::size_t>(format.channels);
    Sound sound;
    sound.frames = static_cast<std::size_t>(cvt.len_cvt) / frameBytes;
    if (sound.frames == 0 || sound.frames > MostFrames(format)) {
        return std::nullopt;
    }
    sound.samples.assign(work.get(),
                         work.get() + sound.frames * static_cast<std::size_t>(format.channels));
    return sound;
}

std::optional<Sound> ReadAndDecode(const char* path, const DeviceFormat& format) {
    // Without blocking: a pipe under the cue's name must not hold the game.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    const Descriptor closer{fd};
    struct stat status {};
    // A folder, a pipe or a device under the cue's name is no sound either.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0 ||
        static_cast<std::uintmax_t>(status.st_size) > LargestFile) {
        return std::nullopt;
    }
    // The size it had when opened is all that is read, even if it grows meanwhile.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return DecodeWav(bytes, format);
}

} // namespace

std::optional<Sound> DecodeWav(std::span<const std::uint8_t> file, const DeviceFormat& format) {
    // Memory a long sound needs and cannot have makes the file unplayable, as a
    // file over the size limit is.
    try {
        return Decode(file, format);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<Sound> DecodeFile(const char* path, const DeviceFormat& format) {
    try {
        return ReadAndDecode(path, format);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace winmm
