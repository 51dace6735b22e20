// Writes WAV files for the sound tests: any PCM or float layout, and broken or lying ones.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace wav {

struct Layout {
    std::uint16_t tag = 1; // 1 integer PCM, 3 IEEE float
    std::uint16_t channels = 1;
    std::uint32_t rate = 44100;
    std::uint16_t bits = 16;
};

inline void Put(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// The whole file: RIFF header, fmt chunk and a data chunk holding `data` as it is.
inline std::string File(const Layout& layout, const std::string& data) {
    const std::uint16_t block = static_cast<std::uint16_t>(layout.channels * layout.bits / 8);
    std::string out = "RIFF";
    Put(out, static_cast<std::uint32_t>(36 + data.size()), 4);
    out += "WAVEfmt ";
    Put(out, 16, 4);
    Put(out, layout.tag, 2);
    Put(out, layout.channels, 2);
    Put(out, layout.rate, 4);
    Put(out, layout.rate * block, 4);
    Put(out, block, 2);
    Put(out, layout.bits, 2);
    out += "data";
    Put(out, static_cast<std::uint32_t>(data.size()), 4);
    return out + data;
}

// Offsets in a File(): the fmt chunk's size and fields, the data chunk's size.
inline constexpr std::size_t FmtSizeAt = 16;
inline constexpr std::size_t BlockAlignAt = 32;
inline constexpr std::size_t DataSizeAt = 40;

// `file` with the 4-byte field at `at` saying `value`, whatever the truth.
inline std::string Claiming(std::string file, std::size_t at, std::uint32_t value) {
    std::string field;
    Put(field, value, 4);
    return file.replace(at, 4, field);
}

inline std::string Samples16(const std::vector<std::int16_t>& samples) {
    std::string out;
    for (std::int16_t s : samples) {
        Put(out, static_cast<std::uint16_t>(s), 2);
    }
    return out;
}

inline void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One sample of `value` (-1 to 1) in the layout's encoding.
inline std::string Sample(const Layout& layout, double value) {
    std::string out;
    if (layout.tag == 3) {
        const float f = static_cast<float>(value);
        std::uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        Put(out, bits, 4);
    } else if (layout.bits == 8) {
        Put(out, static_cast<std::uint32_t>(128 + static_cast<int>(value * 127)), 1);
    } else {
        const double full = static_cast<double>((1ULL << (layout.bits - 1)) - 1);
        Put(out, static_cast<std::uint32_t>(static_cast<std::int64_t>(value * full)),
            layout.bits / 8);
    }
    return out;
}

// A sine of `amplitude` at `pitch` Hz lasting `seconds`, the same in every channel.
inline std::string Sine(const Layout& layout, double seconds, double pitch, double amplitude) {
    std::string out;
    const auto frames = static_cast<std::size_t>(seconds * layout.rate);
    for (std::size_t i = 0; i < frames; ++i) {
        const double phase = 6.283185307179586 * pitch * static_cast<double>(i) / layout.rate;
        const std::string sample = Sample(layout, amplitude * std::sin(phase));
        for (int c = 0; c < layout.channels; ++c) {
            out += sample;
        }
    }
    return out;
}

// A playable 16-bit mono file of a soft sine lasting `seconds`.
inline void WriteTone(const std::string& path, double seconds) {
    const Layout layout{};
    Write(path, File(layout, Sine(layout, seconds, 440.0, 0.3)));
}

} // namespace wav
