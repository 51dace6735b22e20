// The four cue files as shipped and as placed beside the game (what the tool makes, 16-bit
// PCM, the right lengths, no clipping and no click at either end), and files whose header
// cannot be trusted: judged unplayable at once, at the cost of little more than their size.
#include "platform/sound/winmm.h"

#include "scratch_folder.h"
#include "shell_command.h"
#include "timed_play.h"
#include "wav_file.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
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

// --- Files that must not be trusted ---------------------------------------------------

using Clock = std::chrono::steady_clock;

using timed_play::AtOnceMs;
using timed_play::ExpectUnplayableAtOnce;

using timed_play::Play;
using timed_play::Timed;

struct Cost {
    int exit = -1; // 10 + what the call returned; -1 for a crash
    long residentKb = 0;
    long virtualKb = 0;
};

// One call in a fresh process, which reports how far its peak sizes grew.
// With `headroomKb`, the probe's address space may grow by that much at most.
Cost Probe(const std::string& path, UINT flags, long headroomKb = -1) {
    std::string command =
        std::string(COILRUN_SOUND_PROBE) + " " + ShellQuote(path) + " " + std::to_string(flags);
    if (headroomKb >= 0) {
        command += " " + std::to_string(headroomKb);
    }
    FILE* out = popen(command.c_str(), "r");
    Cost cost;
    if (out == nullptr) {
        return cost;
    }
    if (std::fscanf(out, "%ld %ld", &cost.residentKb, &cost.virtualKb) != 2) {
        cost.residentKb = cost.virtualKb = -1;
    }
    const int status = pclose(out);
    cost.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return cost;
}

struct BadHeader {
    const char* name;
    std::string bytes;
};

void PrintTo(const BadHeader& c, std::ostream* os) {
    *os << c.name;
}

std::string Silence(std::size_t bytes) {
    return std::string(bytes, '\x10');
}

// Each the smallest file that shows its fault.
std::vector<BadHeader> BadHeaders() {
    const wav::Layout cd{};
    const std::string good = wav::File(cd, Silence(400));
    std::string dataFirst =
        good.substr(0, 12) + good.substr(36, 8) + Silence(400) + good.substr(12, 24);
    return {
        // 6 KB at 1 Hz once asked for gigabytes, and a little more overflowed SDL's arithmetic.
        {"rate_of_1_hz", wav::File({1, 1, 1, 16}, Silence(6000))},
        {"rate_of_1_hz_overflowing", wav::File({1, 1, 1, 16}, Silence(12000))},
        {"rate_below_1000_hz", wav::File({1, 1, 999, 8}, Silence(1998))},
        {"rate_above_384000_hz", wav::File({1, 1, 384001, 16}, Silence(2))},
        {"rate_of_4_ghz", wav::File({1, 1, 0xFFFFFFFF, 16}, Silence(2))},
        {"no_channels", wav::File({1, 0, 44100, 16}, Silence(2))},
        {"nine_channels", wav::File({1, 9, 44100, 16}, Silence(18))},
        {"twelve_bit_samples", wav::File({1, 1, 44100, 12}, Silence(2))},
        {"no_bits", wav::File({1, 1, 44100, 0}, Silence(2))},
        {"fmt_claims_4_gb", wav::Claiming(good, wav::FmtSizeAt, 0xFFFFFFF0)},
        {"data_claims_4_gb", wav::Claiming(wav::File(cd, ""), wav::DataSizeAt, 0xFFFFFFF0)},
        // 2 s of 16-bit mono promised, 300 bytes there.
        {"data_claims_more_than_is_there",
         wav::Claiming(wav::File(cd, Silence(300)), wav::DataSizeAt, 2 * 44100 * 2)},
        {"less_than_a_frame", wav::File({1, 2, 44100, 16}, Silence(2))},
        {"over_ten_minutes", wav::File({1, 1, 1000, 8}, Silence(600 * 1000 + 1))},
        {"data_before_fmt",
         wav::Claiming(dataFirst, 4, static_cast<std::uint32_t>(dataFirst.size() - 8))},
    };
}

class BadHeaderFile : public ::testing::TestWithParam<BadHeader> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(InspectSoundDevice().open); }
    ScratchFolder folder;
};

TEST_P(BadHeaderFile, IsUnplayableAtOnceAndCostsLittleMoreThanItsSize) {
    const BadHeader& c = GetParam();
    const std::string path = folder / (std::string(c.name) + ".wav");
    wav::Write(path, c.bytes);

    // Asynchronous, so a file taken for a sound shows at once, not after its claimed length.
    const Cost cost = Probe(path, SND_ASYNC | SND_NODEFAULT);
    ASSERT_EQ(cost.exit, 10) << "crashed, or played it";
    const long boundKb = static_cast<long>(8 * c.bytes.size() / 1024) + 4096;
    EXPECT_GE(cost.residentKb, 0);
    EXPECT_LE(cost.residentKb, boundKb) << "resident memory grew";
    EXPECT_LE(cost.virtualKb, boundKb) << "memory was reserved";

    ExpectUnplayableAtOnce(path);
    // Waited for, it is the built-in tone that plays, not what the file claims.
    const Timed tone = Play(path, 0);
    EXPECT_EQ(tone.result, 1);
    EXPECT_GE(tone.ms, 100);
    EXPECT_LT(tone.ms, 1000);
}

INSTANTIATE_TEST_SUITE_P(Faults, BadHeaderFile, ::testing::ValuesIn(BadHeaders()),
                         [](const auto& info) { return std::string(info.param.name); });

struct EdgeFile {
    const char* name;
    wav::Layout layout;
    double seconds;
};

void PrintTo(const EdgeFile& c, std::ostream* os) {
    *os << c.name;
}

class EdgeOfPlayable : public ::testing::TestWithParam<EdgeFile> {
protected:
    ScratchFolder folder;
};

// Just inside every bound, so each bound is where it says it is.
TEST_P(EdgeOfPlayable, Plays) {
    const EdgeFile& c = GetParam();
    const std::string path = folder / (std::string(c.name) + ".wav");
    wav::Write(path, wav::File(c.layout, wav::Sine(c.layout, c.seconds, 100, 0.3)));
    const Cost cost = Probe(path, SND_ASYNC | SND_NODEFAULT);
    EXPECT_EQ(cost.exit, 11);
}

INSTANTIATE_TEST_SUITE_P(Bounds, EdgeOfPlayable,
                         ::testing::Values(EdgeFile{"rate_1000_hz", {1, 1, 1000, 8}, 0.05},
                                           EdgeFile{"rate_384000_hz", {1, 1, 384000, 16}, 0.01},
                                           EdgeFile{"eight_channels", {1, 8, 44100, 16}, 0.01},
                                           EdgeFile{"float", {3, 2, 48000, 32}, 0.01}),
                         [](const auto& info) { return std::string(info.param.name); });

// The longest sound there may be costs a few times its decoded size, no more.
TEST(LongestSound, CostsAFewTimesItsDecodedSize) {
    const ScratchFolder folder;
    const std::string path = folder / "long.wav";
    const wav::Layout layout{1, 1, 1000, 8};
    wav::Write(path, wav::File(layout, wav::Sine(layout, 600, 100, 0.3)));
    const Cost cost = Probe(path, SND_ASYNC | SND_NODEFAULT);
    ASSERT_EQ(cost.exit, 11);
    const SoundDeviceInfo device = InspectSoundDevice();
    const long decodedKb = 600L * device.frequency * device.channels * 2 / 1024;
    EXPECT_LE(cost.residentKb, 4 * decodedKb);
    EXPECT_GE(cost.residentKb, decodedKb) << "it was decoded whole";
}

// Memory to decode it that cannot be had leaves it unplayable, as a file over the
// limit is: no crash, and the call returns.
TEST(LongestSound, WithoutTheMemoryToDecodeItIsUnplayable) {
    const ScratchFolder folder;
    const std::string path = folder / "long.wav";
    const wav::Layout layout{1, 1, 1000, 8};
    wav::Write(path, wav::File(layout, wav::Sine(layout, 600, 100, 0.3)));
    const SoundDeviceInfo device = InspectSoundDevice();
    const long decodedKb = 600L * device.frequency * device.channels * 2 / 1024;
    const Cost cost = Probe(path, SND_ASYNC | SND_NODEFAULT, decodedKb / 4);
    EXPECT_EQ(cost.exit, 10) << "11: it played; -1: the probe crashed";
}

} // namespace
