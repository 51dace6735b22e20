// Matches a recording against the game's sounds. The null sink and the device run at the
// same rate, so a cue arrives as its very samples; a cut, a gap or a resampling shows as
// a correlation below one.
#include "tests/e2e/heard.h"

#include "tests/e2e/pulse_server.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace e2e {

namespace {

// WAV numbers are little-endian, so the highest byte is taken first: 44 AC 00 00 gives 44100. The
// cast stops bytes above 127 from being sign-extended. Callers check the bounds.
std::uint32_t U32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

std::uint16_t U16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

// Returns the size of the vector when all of it is silent.
std::size_t FirstSound(const std::vector<std::int16_t>& mono) {
    std::size_t i = 0;
    while (i < mono.size() && mono[i] == 0) {
        ++i;
    }
    return i;
}

} // namespace

SoundPrint ReadPrint(const std::string& name, const std::filesystem::path& wav) {
    const std::string b = ReadFile(wav);
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
        throw std::runtime_error(wav.string() + " is no WAV file");
    }
    int channels = 0;
    // Walks the chunks by their 8-byte headers, passing over unknown ones.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        const std::size_t size = U32(b, at + 4);
        const std::size_t body = at + 8;
        if (id == "fmt " && size >= 16 && body + 16 <= b.size()) {
            channels = U16(b, body + 2);
            // Offsets within the chunk: 0 is the format tag, where 1 means PCM, 4 the sample rate
            // and 14 the bits per sample.
            if (U16(b, body) != 1 || U32(b, body + 4) != kSinkRate || U16(b, body + 14) != 16) {
                throw std::runtime_error(wav.string() + " is not 16-bit PCM at the sink's rate");
            }
        } else if (id == "data" && channels > 0) {
            // The channel count must be known by now, so a data chunk ahead of the format is
            // passed over. The size is capped at the bytes present, so a file cut short still
            // gives its whole frames. In stereo, 400 bytes make 100 frames.
            const std::size_t frames = std::min(size, b.size() - body) / (2 * channels);
            SoundPrint print{name, std::vector<std::int16_t>(frames)};
            for (std::size_t f = 0; f < frames; ++f) {
                print.samples[f] = static_cast<std::int16_t>(U16(b, body + 2 * channels * f));
            }
            return print;
        }
        // Chunks are padded to an even length: one of 5 bytes takes up 6.
        at = body + size + (size & 1);
    }
    throw std::runtime_error(wav.string() + " holds no samples");
}

std::vector<HeardCue> Cues(const std::vector<std::int16_t>& stereo,
                           const std::vector<SoundPrint>& prints, double threshold) {
    // Only the first channel is judged; a difference in the other goes unnoticed.
    std::vector<std::int16_t> left(stereo.size() / kSinkChannels);
    for (std::size_t f = 0; f < left.size(); ++f) {
        left[f] = stereo[f * kSinkChannels];
    }
    // Frames outside the recording count as silence, so a sound cut off at either end scores
    // lower. Loudness cancels out: a print played at half volume still scores about 1, and only
    // the sample comparison further down shows it.
    const auto correlation = [&](const SoundPrint& print, long start) {
        double both = 0, heard = 0, own = 0;
        for (std::size_t i = 0; i < print.samples.size(); ++i) {
            const long at = start + static_cast<long>(i);
            const double r = at >= 0 && at < static_cast<long>(left.size())
                                 ? left[static_cast<std::size_t>(at)]
                                 : 0.0;
            const double p = print.samples[i];
            both += r * p;
            heard += r * r;
            own += p * p;
        }
        return heard == 0 || own == 0 ? 0.0 : both / std::sqrt(heard * own);
    };

    std::vector<HeardCue> cues;
    std::size_t pos = 0;
    for (;;) {
        while (pos < left.size() && left[pos] == 0) {
            ++pos;
        }
        if (pos >= left.size()) {
            return cues;
        }
        // Starting from a match of 0 means that only a positive correlation can name a print; on a
        // tie the earlier print stays.
        HeardCue best{"?", static_cast<long>(pos), 0, 0.0};
        for (const SoundPrint& print : prints) {
            // Lines up the print's first non-zero sample with pos. With pos 1000 and 3 leading
            // zeros the start is 997, and 989 to 1001 are tried. It may be negative near the
            // beginning of the recording.
            const long start =
                static_cast<long>(pos) - static_cast<long>(FirstSound(print.samples));
            // The first samples of a sound may be too quiet to tell from silence.
            for (long shift = -8; shift <= 4; ++shift) {
                const double match = correlation(print, start + shift);
                if (match > best.match) {
                    best = {print.name, start + shift, print.samples.size(), match};
                }
            }
        }
        if (best.match >= threshold) {
            for (std::size_t i = 0; i < best.frames; ++i) {
                const long at = best.frame + static_cast<long>(i);
                // The print is found again by name, so names in the list must be unique.
                const SoundPrint& print =
                    *std::find_if(prints.begin(), prints.end(),
                                  [&](const SoundPrint& p) { return p.name == best.name; });
                const int heard = at >= 0 && at < static_cast<long>(left.size())
                                      ? left[static_cast<std::size_t>(at)]
                                      : 0;
                // The server's volume at 100 % may still round a loud sample by one.
                if (std::abs(heard - print.samples[i]) > 2) {
                    ++best.differing;
                    best.firstDiffering =
                        best.firstDiffering < 0 ? static_cast<long>(i) : best.firstDiffering;
                    best.lastDiffering = static_cast<long>(i);
                }
            }
            cues.push_back(best);
            // Skips the whole matched sound, so another that begins inside it isn't reported on
            // its own. The pos + 1 guarantees progress even if the match ends at or before pos.
            pos = static_cast<std::size_t>(std::max<long>(
                best.frame + static_cast<long>(best.frames), static_cast<long>(pos) + 1));
            continue;
        }
        // No print fits: the run lasts until 5 ms of silence.
        std::size_t end = pos, zeros = 0;
        // A single non-zero sample resets the count, so shorter pauses stay within the run.
        while (end < left.size() && zeros < kSinkRate / 200) {
            zeros = left[end] == 0 ? zeros + 1 : 0;
            ++end;
        }
        // The closest print and its score go into the name as a hint, as in "?(Move 0.930000)".
        // The closing zeros are subtracted, so frames covers just the sound.
        cues.push_back(
            {"?" + (best.match > 0 ? "(" + best.name + " " + std::to_string(best.match) + ")"
                                   : std::string()),
             static_cast<long>(pos), end - zeros - pos, best.match});
        pos = end;
    }
}

std::string Names(const std::vector<HeardCue>& cues) {
    std::string text;
    for (const HeardCue& cue : cues) {
        text += (text.empty() ? "" : " ") + cue.name;
    }
    return text;
}

} // namespace e2e
