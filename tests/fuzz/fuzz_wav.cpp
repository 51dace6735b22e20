// Arbitrary bytes judged and decoded as a WAV file: nothing crashes, and what is let through
// is a sound in the device's format whose length is bounded by the file's size and by the cap.
#include "platform/sound/winmm_parts.h"
#include "tests/fuzz/fuzz_support.h"

using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An odd ratio to the lowest rate, as with most real devices.
    static const winmm::DeviceFormat format{44100, 2, 1024};
    const auto sound = winmm::DecodeWav({data, size}, format);
    if (!sound) {
        return 0;
    }
    Require(sound->frames > 0, "a playable sound has frames");
    Require(sound->frames <= winmm::MostFrames(format), "no longer than the cap");
    Require(sound->samples.size() == sound->frames * static_cast<std::size_t>(format.channels),
            "every frame holds a sample for each channel");
    // No encoding spends fewer than 4 bits on a sample, and none is slower than LowestRate.
    const std::size_t ratio = (format.frequency + winmm::LowestRate - 1) / winmm::LowestRate;
    Require(sound->frames <= (2 * size + 2) * ratio, "within a fixed multiple of the file's size");
    return 0;
}
