// Synthesizes the game's four cues as 16-bit PCM mono WAV files:
//   make_sounds <folder>
// writes Start.wav, Move.wav, Food.wav and GameOver.wav into the folder.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int Rate = 44100;
constexpr double Tau = 2.0 * std::numbers::pi;

using Signal = std::vector<double>;

int Frames(double seconds) {
    return static_cast<int>(std::lround(seconds * Rate));
}

// Raised-cosine ramp from 0 to 1: no corner at either end, so no click.
double Ramp(double t, double length) {
    if (t <= 0.0) {
        return 0.0;
    }
    if (t >= length) {
        return 1.0;
    }
    return 0.5 - 0.5 * std::cos(std::numbers::pi * t / length);
}

struct Note {
    double start;   // seconds into the cue
    double length;  // seconds, release included
    double pitch;   // Hz
    double level;   // peak before mastering
    double decay;   // seconds for the ring to fall by 1/e
    double vibrato; // depth in semitones, 0 for none
};

// A soft bell-like voice: a few harmonics that fade faster the higher they are.
void AddNote(Signal& out, const Note& note) {
    const int first = Frames(note.start);
    const int count = Frames(note.length);
    const double attack = 0.006;
    const double release = std::min(0.05, note.length / 3.0);
    double phase = 0.0;
    for (int i = 0; i < count && first + i < static_cast<int>(out.size()); ++i) {
        const double t = static_cast<double>(i) / Rate;
        const double bend =
            std::pow(2.0, note.vibrato / 12.0 * std::sin(Tau * 5.5 * t) * Ramp(t, 0.2));
        phase += Tau * note.pitch * bend / Rate;
        const double tone = std::sin(phase) +
                            0.30 * std::exp(-t / (note.decay * 0.6)) * std::sin(2.0 * phase) +
                            0.12 * std::exp(-t / (note.decay * 0.3)) * std::sin(3.0 * phase);
        const double envelope =
            Ramp(t, attack) * std::exp(-t / note.decay) * Ramp(note.length - t, release);
        out[static_cast<std::size_t>(first + i)] += note.level * envelope * tone;
    }
}

// Scales the cue so its loudest sample sits at `peak` of full scale.
void Master(Signal& signal, double peak) {
    double loudest = 0.0;
    for (double s : signal) {
        loudest = std::max(loudest, std::abs(s));
    }
    if (loudest > 0.0) {
        for (double& s : signal) {
            s *= peak / loudest;
        }
    }
}

Signal Start() {
    // C5 E5 G5 C6, the last one held.
    Signal s(static_cast<std::size_t>(Frames(0.75)), 0.0);
    const double pitches[] = {523.25, 659.26, 783.99, 1046.50};
    for (int i = 0; i < 4; ++i) {
        const bool last = i == 3;
        AddNote(s, {0.11 * i, last ? 0.42 : 0.2, pitches[i], 1.0, last ? 0.2 : 0.09, 0.0});
    }
    Master(s, 0.6);
    return s;
}

Signal Move() {
    // A soft tick whose pitch drops quickly; 18 ms, well inside the fastest 30 ms tick.
    Signal s(static_cast<std::size_t>(Frames(0.018)), 0.0);
    double phase = 0.0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / Rate;
        phase += Tau * (600.0 + 900.0 * std::exp(-t / 0.004)) / Rate;
        s[i] = Ramp(t, 0.0015) * std::exp(-t / 0.005) * Ramp(0.018 - t, 0.004) * std::sin(phase);
    }
    Master(s, 0.3);
    return s;
}

Signal Food() {
    // Two quick bright notes an octave apart, 120 ms in all.
    Signal s(static_cast<std::size_t>(Frames(0.12)), 0.0);
    AddNote(s, {0.0, 0.05, 1318.51, 0.8, 0.04, 0.0});
    AddNote(s, {0.04, 0.08, 2637.02, 0.6, 0.035, 0.0});
    Master(s, 0.5);
    return s;
}

Signal GameOver() {
    // G4 D#4 C4 and a long, slightly wavering G3.
    Signal s(static_cast<std::size_t>(Frames(1.2)), 0.0);
    AddNote(s, {0.00, 0.24, 392.00, 1.0, 0.18, 0.0});
    AddNote(s, {0.20, 0.24, 311.13, 1.0, 0.18, 0.0});
    AddNote(s, {0.40, 0.24, 261.63, 1.0, 0.18, 0.0});
    AddNote(s, {0.60, 0.60, 196.00, 1.1, 0.30, 0.25});
    Master(s, 0.6);
    return s;
}

void PutLittleEndian(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

bool WriteWav(const std::string& path, const Signal& signal) {
    const auto dataBytes = static_cast<std::uint32_t>(signal.size() * 2);
    std::string file = "RIFF";
    PutLittleEndian(file, 36 + dataBytes, 4);
    file += "WAVEfmt ";
    PutLittleEndian(file, 16, 4);
    PutLittleEndian(file, 1, 2); // PCM
    PutLittleEndian(file, 1, 2); // mono
    PutLittleEndian(file, Rate, 4);
    PutLittleEndian(file, Rate * 2, 4);
    PutLittleEndian(file, 2, 2);
    PutLittleEndian(file, 16, 2);
    file += "data";
    PutLittleEndian(file, dataBytes, 4);
    for (double s : signal) {
        const long sample = std::lround(std::clamp(s, -1.0, 1.0) * 32767.0);
        PutLittleEndian(file, static_cast<std::uint32_t>(static_cast<std::int16_t>(sample)), 2);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    out.close();
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sounds <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const struct {
        const char* name;
        Signal signal;
    } cues[] = {{"Start.wav", Start()},
                {"Move.wav", Move()},
                {"Food.wav", Food()},
                {"GameOver.wav", GameOver()}};
    for (const auto& cue : cues) {
        const std::string path = folder + "/" + cue.name;
        if (!WriteWav(path, cue.signal)) {
            std::fprintf(stderr, "make_sounds: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s: %.0f ms\n", path.c_str(), 1000.0 * cue.signal.size() / Rate);
    }
    return 0;
}
