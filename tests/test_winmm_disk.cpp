// sndPlaySoundA on SDL's disk driver, which writes everything the device is handed to a
// file: the samples that reach the device are the cue's own, in the device's format.
#include "platform/sound/winmm.h"

#include "scratch_folder.h"
#include "wav_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The process id keeps test programs running side by side from writing to the same file. The
// static fixes one path for SDL, the readers and the final removal.
const std::string& DiskFile() {
    static const std::string path = (std::filesystem::temp_directory_path() /
                                     ("coilrun-disk-audio-" + std::to_string(getpid()) + ".raw"))
                                        .string();
    return path;
}

// Points SDL at the disk driver before the first sound call of the process.
const SoundDeviceInfo& Device() {
    // Runs once, on the first call. The variables must be set before InspectSoundDevice, because
    // SDL chooses its driver when audio starts; the final argument 1 overrides values already in
    // the environment.
    static const SoundDeviceInfo device = [] {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", DiskFile().c_str(), 1);
        return InspectSoundDevice();
    }();
    return device;
}

// Removal waits until all suites have finished, because they share one device and it writes to the
// same file throughout.
class RemoveDiskFile : public ::testing::Environment {
    void TearDown() override { std::filesystem::remove(DiskFile()); }
};
// GoogleTest takes ownership of the object and deletes it. The variable exists so that the
// registration happens during static initialization, before the tests run.
const auto* const removeDiskFile = ::testing::AddGlobalTestEnvironment(new RemoveDiskFile);

void Wait(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// What the device has been handed so far; reading from where a test began.
class DeviceOutput {
public:
    // Notes the present end of the file, so an object must be created before the cue it is to
    // observe.
    DeviceOutput() : from_(Size()) {}

    // Samples written since construction; waits long enough for the file to catch up.
    std::vector<std::int16_t> After(int ms) const {
        // For an asynchronous cue this wait has to cover the sound itself as well as the delay in
        // writing it.
        Wait(ms);
        std::ifstream in(DiskFile(), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(from_));
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        // Integer division drops a trailing odd byte, which can occur if the file is read in the
        // middle of a write.
        std::vector<std::int16_t> samples(bytes.size() / 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // Joins two bytes, low byte first: 0x34 then 0x12 gives 0x1234. The casts to unsigned
            // char stop a low byte of 0x80 or more from being sign-extended over the high one.
            samples[i] =
                static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                          static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
        }
        return samples;
    }

private:
    static std::uintmax_t Size() {
        std::error_code error;
        // An error, such as a file that does not exist yet, counts as size 0. Otherwise the size
        // is rounded down to a multiple of 64 bytes: 1000 becomes 960, which is frame 240 for
        // 16-bit stereo.
        const auto size = std::filesystem::file_size(DiskFile(), error);
        // Start on a whole frame of any layout.
        return error ? 0 : size - size % 64;
    }
    std::uintmax_t from_;
};

// A sound in the device's exact format whose every sample is distinct and never zero.
std::vector<std::int16_t> Pattern(double seconds, int seed) {
    const SoundDeviceInfo& device = Device();
    // The frame count is truncated before it is multiplied by the channels, so the pattern ends on
    // a whole frame: 0.1 s at 44100 Hz in stereo is 4410 frames, or 8820 samples.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * device.frequency) *
                                      static_cast<std::size_t>(device.channels));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Scrambled, so no stretch of it repeats elsewhere.
        const std::uint64_t mixed = (i + 1) * 0x9E3779B97F4A7C15ULL +
                                    static_cast<std::uint64_t>(seed) * 0xBF58476D1CE4E5B9ULL;
        // Values run from 1000 to 20999, which fit 16 bits. Since none is zero, Sounding measures
        // a pattern from its very first to its very last sample. The unsigned products above may
        // wrap without harm.
        samples[i] = static_cast<std::int16_t>(1000 + (mixed >> 40) % 20000);
    }
    return samples;
}

// Stored with the device's own rate, channel count and 16-bit samples, so the output can be
// compared sample for sample with no conversion in between.
void WritePattern(const std::string& path, const std::vector<std::int16_t>& samples) {
    const SoundDeviceInfo& device = Device();
    const wav::Layout layout{1, static_cast<std::uint16_t>(device.channels),
                             static_cast<std::uint32_t>(device.frequency), 16};
    wav::Write(path, wav::File(layout, wav::Samples16(samples)));
}

// Where `part` lies inside `whole`, or -1.
long Find(const std::vector<std::int16_t>& whole, const std::vector<std::int16_t>& part,
          std::size_t from = 0, std::size_t count = SIZE_MAX) {
    // The default count means "to the end of part". `from` must not exceed the size of `part`, or
    // the unsigned subtraction wraps round.
    count = std::min(count, part.size() - from);
    const auto at = std::search(whole.begin(), whole.end(), part.begin() + static_cast<long>(from),
                                part.begin() + static_cast<long>(from + count));
    // The result counts samples, not frames. An empty stretch would match at 0, so callers need a
    // nonempty one.
    return at == whole.end() ? -1 : static_cast<long>(at - whole.begin());
}

// The stretch from the first to the last sample that is not silence, in frames.
struct Heard {
    // Stays -1 when all is silence; `frames` and `peak` are then 0.
    long first = -1;
    long frames = 0;
    int peak = 0;
};

Heard Sounding(const std::vector<std::int16_t>& samples) {
    const int channels = Device().channels;
    Heard heard;
    long last = -1;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] != 0) {
            // Channels are interleaved, so in stereo samples 6 and 7 both belong to frame 3.
            const long frame = static_cast<long>(i) / channels;
            heard.first = heard.first < 0 ? frame : heard.first;
            last = frame;
            // Widened to int first, so that -32768 has a magnitude that fits.
            heard.peak = std::max(heard.peak, std::abs(static_cast<int>(samples[i])));
        }
    }
    // Both ends count: first 10 and last 14 make 5 frames. Zeros in between are included, so a
    // sine's zero crossings do not split it.
    heard.frames = heard.first < 0 ? 0 : last - heard.first + 1;
    return heard;
}

double Ms(long frames) {
    return 1000.0 * static_cast<double>(frames) / Device().frequency;
}

class DiskSound : public ::testing::Test {
protected:
    // Also runs for the suites derived from this one. The call to Device selects the disk driver
    // before any test here plays a cue.
    static void SetUpTestSuite() { ASSERT_TRUE(Device().open); }

    ScratchFolder folder;
};

TEST_F(DiskSound, TheDeviceIsHandedTheCuesOwnSamples) {
    const std::vector<std::int16_t> samples = Pattern(0.1, 0);
    WritePattern(folder / "cue.wav", samples);
    // One cue that returns at once and one that blocks: the same samples must arrive either way.
    for (const UINT flags : {SND_ASYNC, SND_NODEFAULT}) {
        const DeviceOutput output;
        ASSERT_EQ(sndPlaySoundA((folder / "cue.wav").c_str(), flags), 1);
        const std::vector<std::int16_t> heard = output.After(1000);
        // The whole cue must appear as one unbroken, unaltered run, so a dropped buffer or a
        // changed volume would fail here.
        EXPECT_GE(Find(heard, samples), 0) << "flags " << flags;
        // Nothing else was played around it.
        EXPECT_EQ(Sounding(heard).frames * Device().channels, static_cast<long>(samples.size()));
    }
}

TEST_F(DiskSound, ASecondCueCutsOffTheFirst) {
    const std::vector<std::int16_t> first = Pattern(4.0, 1);
    const std::vector<std::int16_t> second = Pattern(0.1, 2);
    WritePattern(folder / "first.wav", first);
    WritePattern(folder / "second.wav", second);
    const std::size_t frame = static_cast<std::size_t>(Device().channels);
    // Ten milliseconds counted in samples, a whole number of frames: at 44100 Hz in stereo, 441
    // frames or 882 samples.
    const std::size_t tenMs = frame * static_cast<std::size_t>(Device().frequency / 100);

    const DeviceOutput output;
    ASSERT_EQ(sndPlaySoundA((folder / "first.wav").c_str(), SND_ASYNC), 1);
    // Gives the first cue time to get at least 100 ms out, the stretch looked for below, before it
    // is cut off.
    Wait(200);
    ASSERT_EQ(sndPlaySoundA((folder / "second.wav").c_str(), SND_ASYNC), 1);
    const std::vector<std::int16_t> heard = output.After(2000);

    EXPECT_GE(Find(heard, first, 0, 10 * tenMs), 0) << "the first cue began";
    // The second plays whole; only its first few milliseconds overlap the first's fade.
    const long second10ms = Find(heard, second, tenMs);
    // The search skipped the second cue's first 10 ms, where the fade is mixed in, so this is the
    // position of its eleventh millisecond onward. Without a match the sum below would mean
    // nothing.
    ASSERT_GE(second10ms, 0);
    const Heard sounding = Sounding(heard);
    // Both sides are the sample index just past the last sound. For a 44100 Hz stereo device the
    // right side is the match plus 8820 - 882 = 7938 samples.
    EXPECT_EQ(static_cast<long>(sounding.first * frame + sounding.frames * frame),
              second10ms + static_cast<long>(second.size() - tenMs))
        << "silence follows the second cue: the first does not resume";
    // Looks for 50 ms of the first cue from 1.5 s into it, long after the second was started at
    // about 0.2 s.
    EXPECT_LT(Find(heard, first, 150 * tenMs, 5 * tenMs), 0) << "the rest of the first is gone";
    // About 200 ms of the first cue and 100 ms of the second, with ample room for buffering, but
    // far less than the first cue's 4 s.
    EXPECT_LT(Ms(sounding.frames), 1200);
}

// `name` serves as both file name and test name, which is why it has no extension.
struct Fallback {
    const char* name;
    const char* bytes; // nullptr: no file at all
    UINT flags;
    bool toneHeard;
};

void PrintTo(const Fallback& c, std::ostream* os) {
    *os << c.name;
}

class DiskFallback : public DiskSound, public ::testing::WithParamInterface<Fallback> {};

TEST_P(DiskFallback, OnlyTheBuiltInToneOrSilenceReachesTheDevice) {
    const Fallback& c = GetParam();
    const std::string path = folder / c.name;
    if (c.bytes != nullptr) {
        wav::Write(path, c.bytes);
    }
    const DeviceOutput output;
    (void)sndPlaySoundA(path.c_str(), c.flags);
    // The answer comes before the tone ends in the asynchronous cases, so 800 ms leaves room for
    // it to finish and reach the file.
    const Heard heard = Sounding(output.After(800));
    if (c.toneHeard) {
        EXPECT_GE(Ms(heard.frames), 60);
        EXPECT_LE(Ms(heard.frames), 200);
        EXPECT_GT(heard.peak, 2000) << "loud enough to hear";
        EXPECT_LT(heard.peak, 30000) << "well clear of clipping";
    } else {
        // Zero frames means that not one nonzero sample was written.
        EXPECT_EQ(heard.frames, 0);
    }
}

// The malformed text starts with "RIFF", but the extra hyphen shifts the rest: bytes 8 to 11,
// where "WAVE" belongs, read "Efmt".
INSTANTIATE_TEST_SUITE_P(
    Cases, DiskFallback,
    ::testing::Values(Fallback{"missing_async", nullptr, SND_ASYNC, true},
                      Fallback{"missing_sync_nodefault", nullptr, SND_NODEFAULT, false},
                      Fallback{"missing_async_nodefault", nullptr, SND_ASYNC | SND_NODEFAULT,
                               false},
                      Fallback{"malformed_nodefault", "RIFF-WAVEfmt junk", SND_NODEFAULT, false},
                      Fallback{"malformed_async", "RIFF-WAVEfmt junk", SND_ASYNC, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct Encoding {
    const char* name;
    wav::Layout layout;
};

void PrintTo(const Encoding& c, std::ostream* os) {
    *os << c.name;
}

class DiskEncoding : public DiskSound, public ::testing::WithParamInterface<Encoding> {};

// A 0.2 s sine at 300 Hz and half of full scale, however it is stored, arrives as that.
TEST_P(DiskEncoding, IsConvertedToTheDevicesFormat) {
    const Encoding& c = GetParam();
    const std::string path = folder / "encoded.wav";
    // The sine is generated in the layout under test, so the expected length, level and pitch are
    // the same for all encodings.
    wav::Write(path, wav::File(c.layout, wav::Sine(c.layout, 0.2, 300, 0.5)));
    const DeviceOutput output;
    ASSERT_EQ(sndPlaySoundA(path.c_str(), SND_NODEFAULT), 1);
    const std::vector<std::int16_t> samples = output.After(500);

    const Heard heard = Sounding(samples);
    EXPECT_NEAR(Ms(heard.frames), 200, 8) << "length, so the rate was read right";
    // Half of the 16-bit full scale is 0.5 * 32768 = 16384; the tolerance leaves room for
    // resampling and rounding.
    EXPECT_NEAR(heard.peak, 16384, 1200) << "level, so the sample encoding was read right";
    // Pitch from the rising zero crossings of the first channel.
    const auto channels = static_cast<std::size_t>(Device().channels);
    int rises = 0;
    for (std::size_t f = 1; f < samples.size() / channels; ++f) {
        // A rise is a negative sample followed by one of zero or more. Leaving silence for a
        // positive half does not count, but returning from a negative half to silence does. 300 Hz
        // for 0.2 s gives the 60 expected below.
        rises += samples[(f - 1) * channels] < 0 && samples[f * channels] >= 0 ? 1 : 0;
    }
    EXPECT_NEAR(rises, 60, 2) << "pitch, so the rate was converted";
}

// Format tag 1 is integer PCM and 3 is floating point. 8-bit WAV samples are unsigned and the
// wider integers signed, so the cases cover different decodings as well as different rates and
// channel counts.
INSTANTIATE_TEST_SUITE_P(Layouts, DiskEncoding,
                         ::testing::Values(Encoding{"u8_mono_11025", {1, 1, 11025, 8}},
                                           Encoding{"s16_mono_22050", {1, 1, 22050, 16}},
                                           Encoding{"s16_stereo_48000", {1, 2, 48000, 16}},
                                           Encoding{"s24_mono_44100", {1, 1, 44100, 24}},
                                           Encoding{"s32_stereo_32000", {1, 2, 32000, 32}},
                                           Encoding{"float_mono_44100", {3, 1, 44100, 32}},
                                           Encoding{"float_stereo_8000", {3, 2, 8000, 32}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
