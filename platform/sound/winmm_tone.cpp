// The sound played in place of a cue that cannot be played: a soft two-note chime.
#include "platform/sound/winmm_parts.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace winmm {

// Synthesises the chime at the device's own rate, writing one value per frame to each channel, so
// the samples come out interleaved.
Sound DefaultTone(const DeviceFormat& format) {
    constexpr double Seconds = 0.12;
    constexpr double Attack = 0.004;
    constexpr double Release = 0.03;
    constexpr double Tau = 2.0 * std::numbers::pi;
    const double rate = format.frequency;

    Sound tone;
    tone.frames = static_cast<std::size_t>(Seconds * rate);
    tone.samples.reserve(tone.frames * static_cast<std::size_t>(format.channels));
    for (std::size_t i = 0; i < tone.frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double left = Seconds - t;
        // Raised-cosine edges so neither end clicks.
        const double rise = t < Attack ? 0.5 - 0.5 * std::cos(std::numbers::pi * t / Attack) : 1.0;
        const double fall =
            left < Release ? 0.5 - 0.5 * std::cos(std::numbers::pi * left / Release) : 1.0;
        // The decay alone leaves exp(-2), about 0.14, of the level at 0.12 s, so the release above
        // is still needed to bring the end down to silence.
        const double ring = std::exp(-t / 0.06);
        // The weights add up to 1, so with the 0.3 below no sample exceeds about 9830 of 32767 and
        // the clamp is only a guard.
        const double wave = 0.7 * std::sin(Tau * 880.0 * t) + 0.3 * std::sin(Tau * 1318.5 * t);
        const double value = 0.3 * rise * fall * ring * wave;
        const auto sample =
            static_cast<std::int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767.0));
        tone.samples.insert(tone.samples.end(), static_cast<std::size_t>(format.channels), sample);
    }
    return tone;
}

} // namespace winmm
