// What a recording of the sink holds: which of the game's sounds, where, and how well
// each matches the file it was played from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

// One sound as the device gets it: 16-bit samples of one channel at the sink's rate.
struct SoundPrint {
    std::string name;
    std::vector<std::int16_t> samples;
};

// Reads a 16-bit PCM WAV at the sink's rate; its first channel. Throws on anything else.
SoundPrint ReadPrint(const std::string& name, const std::filesystem::path& wav);

// A run of sound in the recording, named after the print it matches whole.
struct HeardCue {
    std::string name; // "?" when no print matches the run whole
    long frame = 0;   // where it begins in the recording
    std::size_t frames = 0;
    double match = 0;          // normalised correlation with the print, 1 for the very samples
    std::size_t differing = 0; // samples off the print's by more than rounding: a cut
    long firstDiffering = -1;  // where in the print they begin and end
    long lastDiffering = -1;
};

// Walks the recording (interleaved stereo) from sound to sound: each is matched against
// every print near where its first non-zero sample would fall; a run that matches none
// is "?".
std::vector<HeardCue> Cues(const std::vector<std::int16_t>& stereo,
                           const std::vector<SoundPrint>& prints, double threshold = 0.99);

// "Start Move Move ... GameOver", for messages.
std::string Names(const std::vector<HeardCue>& cues);

} // namespace e2e
