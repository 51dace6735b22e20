// The device at rest on SDL's dummy driver: once nothing sounds, the audio thread sleeps
// instead of waking for every buffer of silence, the device closes once quiet, and the
// next cue wakes or opens it.
#include "platform/sound/winmm.h"

#include "scratch_folder.h"
#include "timed_play.h"
#include "wakeups.h"
#include "wav_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

template <typename F> bool WaitFor(F condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition(InspectSoundDevice())) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

bool WaitUntilResting() {
    return WaitFor([](const SoundDeviceInfo& d) { return d.resting; });
}

bool WaitUntilClosed() {
    return WaitFor([](const SoundDeviceInfo& d) { return d.resting && !d.streamOpen; });
}

class SoundAtRest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(InspectSoundDevice().open); }
    ScratchFolder folder;
};

TEST_F(SoundAtRest, TheAudioThreadSleepsWhileNothingSoundsAndTheDeviceClosesOnceQuiet) {
    const std::string tone = folder / "tone.wav";
    wav::WriteTone(tone, 0.05);
    for (const UINT flags : {SND_NODEFAULT, SND_ASYNC}) {
        ASSERT_EQ(sndPlaySoundA(tone.c_str(), flags), 1);
        EXPECT_TRUE(WaitFor([](const SoundDeviceInfo& d) { return d.streamOpen; }))
            << "flags " << flags;
        ASSERT_TRUE(WaitUntilResting()) << "flags " << flags;
        ASSERT_TRUE(WaitUntilClosed()) << "the device stayed open with nothing to play";
        EXPECT_TRUE(InspectSoundDevice().open) << "closed for quiet, it is still there";
        // A running device wakes for every buffer, over forty times in this second.
        const long before = Wakeups("/proc/self/task");
        std::this_thread::sleep_for(1s);
        EXPECT_LT(Wakeups("/proc/self/task") - before, 5) << "flags " << flags;
    }
}

TEST_F(SoundAtRest, ACueWakesTheDeviceAndPlaysToItsEnd) {
    const std::string tone = folder / "tone.wav";
    wav::WriteTone(tone, 0.3);
    ASSERT_TRUE(WaitUntilResting());
    const timed_play::Timed played = timed_play::Play(tone, SND_NODEFAULT);
    ASSERT_EQ(played.result, 1);
    EXPECT_GE(played.ms, 298) << "a cue after silence still lasts its length";
    EXPECT_NE(InspectSoundDevice().latestCueFirstFrameNs, 0);
    EXPECT_TRUE(WaitUntilResting()) << "and the device rests again after it";
}

// Closed for quiet, the device opens again for the next cue, whichever kind it is, and
// plays it from its first frame to its end.
TEST_F(SoundAtRest, ACueAfterTheDeviceClosedPlaysWhole) {
    const std::string tone = folder / "tone.wav";
    wav::WriteTone(tone, 0.3);
    for (const UINT flags : {SND_NODEFAULT, SND_ASYNC}) {
        ASSERT_TRUE(WaitUntilClosed()) << "flags " << flags;
        const timed_play::Timed played = timed_play::Play(tone, flags);
        ASSERT_EQ(played.result, 1) << "flags " << flags;
        if (flags == SND_NODEFAULT) {
            EXPECT_GE(played.ms, 298) << "a cue after the device closed lasts its length";
        } else {
            EXPECT_LT(played.ms, timed_play::AtOnceMs) << "it does not wait for the open";
            const bool started =
                WaitFor([](const SoundDeviceInfo& d) { return d.latestCueFirstFrameNs != 0; });
            EXPECT_TRUE(started) << "the waiting cue was never handed to the device";
        }
        EXPECT_TRUE(InspectSoundDevice().streamOpen) << "flags " << flags;
    }
}

} // namespace
