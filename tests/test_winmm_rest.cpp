// The device at rest on SDL's dummy driver: once nothing sounds, the audio thread sleeps
// instead of waking for every buffer of silence, and the next cue wakes it.
#include "platform/winmm.h"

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

bool WaitUntilResting() {
    for (int i = 0; i < 200; ++i) {
        if (InspectSoundDevice().resting) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class SoundAtRest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(InspectSoundDevice().open); }
    ScratchFolder folder;
};

TEST_F(SoundAtRest, TheAudioThreadSleepsWhileNothingSounds) {
    const std::string tone = folder / "tone.wav";
    wav::WriteTone(tone, 0.05);
    for (const UINT flags : {SND_NODEFAULT, SND_ASYNC}) {
        ASSERT_EQ(sndPlaySoundA(tone.c_str(), flags), 1);
        ASSERT_TRUE(WaitUntilResting()) << "flags " << flags;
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

} // namespace
