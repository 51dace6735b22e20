// The four cue files as shipped and as placed beside the game: what the tool makes,
// 16-bit PCM, the right lengths, no clipping and no click at either end.
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::uint32_t Little(const std::string& bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
    }
    return value;
}

struct Pcm {
    std::uint16_t tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
    std::vector<std::int16_t> samples;
};

// Walks the chunks, as a reader that knows only PCM would.
Pcm Parse(const std::string& file) {
    Pcm pcm;
    if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0) {
        return pcm;
    }
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::string id = file.substr(at, 4);
        const std::uint32_t size = Little(file, at + 4, 4);
        if (id == "fmt ") {
            pcm.tag = static_cast<std::uint16_t>(Little(file, at + 8, 2));
            pcm.channels = static_cast<std::uint16_t>(Little(file, at + 10, 2));
            pcm.rate = Little(file, at + 12, 4);
            pcm.bits = static_cast<std::uint16_t>(Little(file, at + 22, 2));
        } else if (id == "data") {
            for (std::size_t i = 0; i + 1 < size && at + 9 + i < file.size(); i += 2) {
                pcm.samples.push_back(static_cast<std::int16_t>(Little(file, at + 8 + i, 2)));
            }
        }
        at += 8 + size + (size & 1);
    }
    return pcm;
}

struct CueFile {
    const char* name;
    double shortestMs;
    double longestMs;
};

void PrintTo(const CueFile& c, std::ostream* os) {
    *os << c.name;
}

class ShippedCue : public ::testing::TestWithParam<CueFile> {};

TEST_P(ShippedCue, IsQuiet16BitPcmOfItsLength) {
    const CueFile& c = GetParam();
    for (const std::string& folder : {std::string(COILRUN_SOURCE_DIR) + "/Sounds",
                                      std::string(COILRUN_BINARY_DIR) + "/bin/Sounds"}) {
        const Pcm pcm = Parse(Read(folder + "/" + c.name));
        ASSERT_EQ(pcm.tag, 1) << folder;
        EXPECT_EQ(pcm.channels, 1);
        EXPECT_TRUE(pcm.rate == 44100 || pcm.rate == 22050) << pcm.rate;
        EXPECT_EQ(pcm.bits, 16);
        ASSERT_FALSE(pcm.samples.empty());

        const double ms = 1000.0 * static_cast<double>(pcm.samples.size()) / pcm.rate;
        EXPECT_GE(ms, c.shortestMs);
        EXPECT_LE(ms, c.longestMs);
        int peak = 0;
        for (std::int16_t s : pcm.samples) {
            peak = std::max(peak, std::abs(static_cast<int>(s)));
        }
        EXPECT_LT(peak, 32000) << "clipped";
        EXPECT_GT(peak, 3000) << "too faint to hear";
        // Starting or stopping away from zero is heard as a click.
        EXPECT_LT(std::abs(pcm.samples.front()), 300);
        EXPECT_LT(std::abs(pcm.samples.back()), 300);
    }
}

INSTANTIATE_TEST_SUITE_P(Cues, ShippedCue,
                         ::testing::Values(CueFile{"Start.wav", 500, 1000},
                                           // Ends before the fastest tick, 30 ms, can cut it.
                                           CueFile{"Move.wav", 5, 25}, CueFile{"Food.wav", 80, 150},
                                           CueFile{"GameOver.wav", 800, 1500}),
                         [](const auto& info) {
                             const std::string name = info.param.name;
                             return name.substr(0, name.find('.'));
                         });

TEST(SoundTool, MakesExactlyTheShippedFiles) {
    const ScratchFolder folder;
    const std::string command =
        std::string(COILRUN_MAKE_SOUNDS) + " " + folder.Path() + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const char* name : {"Start.wav", "Move.wav", "Food.wav", "GameOver.wav"}) {
        const std::string made = Read(folder / name);
        EXPECT_FALSE(made.empty()) << name;
        EXPECT_TRUE(made == Read(std::string(COILRUN_SOURCE_DIR) + "/Sounds/" + name))
            << name << " differs: run the 'sounds' target and keep the result";
    }
}

TEST(SoundTool, RefusesAFolderItCannotWriteInto) {
    const ScratchFolder folder;
    const std::string command =
        std::string(COILRUN_MAKE_SOUNDS) + " " + folder.Path() + "/no/such/folder >/dev/null 2>&1";
    EXPECT_NE(std::system(command.c_str()), 0);
}

} // namespace
