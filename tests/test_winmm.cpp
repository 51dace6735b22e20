// sndPlaySoundA on SDL's dummy driver, which takes samples at about the pace of a real card:
// how long each kind of call holds the caller, and what it answers.
#include "platform/sound/winmm.h"

#include "scratch_folder.h"
#include "timed_play.h"
#include "wav_file.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

using timed_play::AtOnceMs;
using timed_play::ExpectUnplayableAtOnce;
// A blocking call may overrun its sound by a few buffers and some scheduling.
constexpr double OverrunMs = 500;

using timed_play::Play;
using timed_play::Timed;

// Length of one device buffer in milliseconds, the unit for the slack in the upper time limits:
// 1024 frames at 44100 Hz would be about 23 ms. The device must be open, or the frequency is no
// basis for a division.
double BufferMs() {
    const SoundDeviceInfo device = InspectSoundDevice();
    return 1000.0 * device.bufferFrames / device.frequency;
}

class Sound : public ::testing::Test {
protected:
    // The lower time limits below rest on a device that takes samples at a steady pace, so the
    // suite first insists that one is open.
    static void SetUpTestSuite() { ASSERT_TRUE(InspectSoundDevice().open); }
    // Lets a cue of an earlier test die away so it cannot be the one waited for.
    void TearDown() override { (void)Play(folder / "missing.wav", SND_NODEFAULT); }

    // GoogleTest builds a fresh fixture for each test, and TearDown runs before this member is
    // destroyed, so the folder still exists when the closing call is made.
    ScratchFolder folder;
};

TEST_F(Sound, SynchronousCallReturnsWhenTheSoundHasPlayedOut) {
    for (const double seconds : {0.05, 0.4}) {
        // The length is part of the name because a file's first reading is kept: under one shared
        // path the second pass would play the 0.05 s samples again.
        const std::string path = folder / ("tone" + std::to_string(seconds) + ".wav");
        wav::WriteTone(path, seconds);
        const Timed call = Play(path, SND_NODEFAULT);
        EXPECT_EQ(call.result, 1);
        // Played out: no sooner than its length, and at most a few device buffers later.
        EXPECT_GE(call.ms, 1000 * seconds - 2) << seconds;
        EXPECT_LE(call.ms, 1000 * seconds + 4 * BufferMs() + OverrunMs) << seconds;
    }
}

TEST_F(Sound, AsynchronousCallReturnsWhileTheSoundPlaysOn) {
    const std::string longSound = folder / "long.wav";
    const std::string shortSound = folder / "short.wav";
    // Three seconds is far beyond the limits below, so a call that waited for this sound, or a
    // short cue queued behind it, would fail them.
    wav::WriteTone(longSound, 3.0);
    wav::WriteTone(shortSound, 0.1);

    const Timed first = Play(longSound, SND_ASYNC);
    EXPECT_EQ(first.result, 1);
    EXPECT_LT(first.ms, 2 * AtOnceMs) << "even the first call, which reads the file";
    // The file has been read by now, so this call gets half the time allowed to the first.
    const Timed again = Play(longSound, SND_ASYNC | SND_NODEFAULT);
    EXPECT_EQ(again.result, 1);
    EXPECT_LT(again.ms, AtOnceMs);

    // A blocking cue now waits for itself only: the long one has been cut off.
    const Timed after = Play(shortSound, SND_NODEFAULT);
    EXPECT_GE(after.ms, 98);
    EXPECT_LE(after.ms, 100 + 4 * BufferMs() + OverrunMs);
}

// `started` is the expected answer and `lastsATone` whether the call blocks while the tone plays.
// They differ for SND_ASYNC alone, which answers 1 but returns before the tone is over.
struct MissingCase {
    UINT flags;
    BOOL started;
    bool lastsATone;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter;
// otherwise it would dump the raw bytes of the struct.
void PrintTo(const MissingCase& c, std::ostream* os) {
    *os << "flags " << c.flags;
}

class MissingFile : public Sound, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingFile, PlaysTheBuiltInToneOnlyWithoutNoDefault) {
    const MissingCase c = GetParam();
    // Two ways to be missing: the folder exists without the file, or the path to it does not exist
    // either.
    for (const std::string& path : {folder / "nothing.wav", folder / "no/such/folder/x.wav"}) {
        const Timed call = Play(path, c.flags);
        EXPECT_EQ(call.result, c.started) << path;
        if (c.lastsATone) {
            // Short and sweet, but long enough to be heard.
            EXPECT_GE(call.ms, 50) << path;
            EXPECT_LE(call.ms, 150 + 4 * BufferMs() + OverrunMs) << path;
        } else {
            EXPECT_LT(call.ms, AtOnceMs) << path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachFlagWord, MissingFile,
                         ::testing::Values(MissingCase{SND_NODEFAULT, 0, false},
                                           MissingCase{SND_ASYNC | SND_NODEFAULT, 0, false},
                                           MissingCase{SND_ASYNC, 1, false},
                                           MissingCase{0, 1, true}));

struct BrokenCase {
    const char* name;
    // A std::string rather than a C string, because WAV headers contain zero bytes that would end
    // the latter early.
    std::string bytes;
};

void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.name;
}

// Keeps the 44 header bytes and 300 bytes of samples, so the header announces 2 s of sound that
// the file does not hold.
std::string Truncated() {
    const wav::Layout layout{};
    const std::string file = wav::File(layout, wav::Sine(layout, 2.0, 440, 0.3));
    return file.substr(0, 44 + 300);
}

// Thirty bytes end inside the format chunk, whose body runs from byte 20 to 36 in a plain WAV
// file.
std::string HeaderOnly() {
    return wav::File({}, "").substr(0, 30);
}

// The 4000 nonzero bytes give the file a body, so it is the format tag that makes it unplayable
// and not a lack of samples.
std::string UnknownEncoding() {
    return wav::File({0x55, 1, 44100, 16}, std::string(4000, '\x11'));
}

std::string NoChannels() {
    return wav::File({1, 0, 44100, 16}, std::string(4000, '\x11'));
}

// Bytes 12 to 15 hold the format chunk's identifier. With it overwritten, the sizes and samples
// remain but nothing says how to read them.
std::string CorruptFormat() {
    std::string file = wav::File({}, wav::Sine({}, 0.2, 440, 0.3));
    file.replace(12, 4, "junk");
    return file;
}

class BrokenFile : public Sound, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenFile, IsSilentAndImmediateWithNoDefaultAndGivesTheToneWithout) {
    const BrokenCase& c = GetParam();
    const std::string path = folder / c.name;
    wav::Write(path, c.bytes);

    ExpectUnplayableAtOnce(path);
}

// "no_samples" has a complete header and no data, unlike "header_only", which stops partway
// through the header.
INSTANTIATE_TEST_SUITE_P(Kinds, BrokenFile,
                         ::testing::Values(BrokenCase{"empty.wav", ""},
                                           BrokenCase{"text.wav", "not a sound\n"},
                                           BrokenCase{"truncated.wav", Truncated()},
                                           BrokenCase{"header_only.wav", HeaderOnly()},
                                           BrokenCase{"unknown_encoding.wav", UnknownEncoding()},
                                           BrokenCase{"no_channels.wav", NoChannels()},
                                           BrokenCase{"corrupt_format.wav", CorruptFormat()},
                                           BrokenCase{"no_samples.wav", wav::File({}, "")}),
                         [](const auto& info) {
                             // Test names may not contain a dot, so the file name is cut there:
                             // "header_only.wav" becomes "header_only".
                             std::string name = info.param.name;
                             return name.substr(0, name.find('.'));
                         });

TEST_F(Sound, AFolderInPlaceOfTheFileIsUnplayable) {
    const std::string path = folder / "Start.wav";
    // On Linux a folder can be opened for reading and fails only at the read, so a successful open
    // alone does not prove there is a sound.
    std::filesystem::create_directory(path);
    const Timed silent = Play(path, SND_NODEFAULT);
    EXPECT_EQ(silent.result, 0);
    EXPECT_LT(silent.ms, AtOnceMs);
    EXPECT_EQ(Play(path, SND_ASYNC).result, 1);
}

TEST_F(Sound, EachFileIsReadOnceAndKept) {
    const std::string good = folder / "good.wav";
    const std::string bad = folder / "bad.wav";
    wav::WriteTone(good, 0.15);
    wav::Write(bad, "not a sound");
    // These two calls make the first readings, one good and one bad, which the rest of the test
    // relies on. They must come before the files are changed.
    ASSERT_EQ(Play(good, SND_ASYNC).result, 1);
    ASSERT_EQ(Play(bad, SND_ASYNC | SND_NODEFAULT).result, 0);

    // What the files say now is never read: the first reading stands.
    std::filesystem::remove(good);
    // The bad path now holds a playable tone, so a second reading would turn its answer from 0 to
    // 1.
    wav::WriteTone(bad, 0.15);
    const Timed kept = Play(good, SND_NODEFAULT);
    EXPECT_EQ(kept.result, 1);
    // The 150 ms less 2 ms of tolerance: the kept samples really play, and SND_NODEFAULT rules out
    // the built-in tone.
    EXPECT_GE(kept.ms, 148);
    const Timed stillBad = Play(bad, SND_NODEFAULT);
    EXPECT_EQ(stillBad.result, 0);
    EXPECT_LT(stillBad.ms, AtOnceMs);
}

// Neither call passes SND_NODEFAULT, yet both answer 0: a null path is not treated like a missing
// file, which would bring the tone and a 1.
TEST_F(Sound, ANullPathPlaysNothing) {
    EXPECT_EQ(sndPlaySoundA(nullptr, SND_ASYNC), 0);
    EXPECT_EQ(sndPlaySoundA(nullptr, 0), 0);
}

TEST_F(Sound, CtrlCStillEndsTheProgramOnceSoundIsInUse) {
    const std::string path = folder / "tone.wav";
    wav::WriteTone(path, 0.02);
    // The interrupt is raised in a child process, since the expected outcome is that it kills the
    // process that receives it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)sndPlaySoundA(path.c_str(), SND_ASYNC);
        // SDL can install a SIGINT handler of its own that turns the signal into a quit event.
        // With the default action in place the child dies on this line.
        raise(SIGINT);
        // Reached only if the signal did not end the child. _exit skips the exit handlers
        // inherited from the parent, and the status 0 shows up below as a normal exit.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
        << "the audio library kept the interrupt for itself";
}

} // namespace
