// The clock reading and the random generator.
#include "platform/system/clock_random.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

TEST(Clock, CountsSecondsSinceLocalMidnight) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // At 01:02:03 this is 3600 + 120 + 3 = 3723.
    const float expected =
        static_cast<float>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    const float seconds = SecondsSinceMidnight();
    EXPECT_GE(seconds, 0.0f);
    EXPECT_LT(seconds, 86400.0f);
    // The expected value is in whole seconds and was read a little earlier, so the two may differ
    // by a fraction or more.
    EXPECT_NEAR(seconds, expected, 2.0f);
}

TEST(Random, DrawsStayInTheUnitIntervalAndCanBeRepeated) {
    SeedGenerator(42);
    std::vector<float> first;
    for (int i = 0; i < 1000; ++i) {
        const float r = Rnd();
        ASSERT_GE(r, 0.0f);
        ASSERT_LT(r, 1.0f);
        first.push_back(r);
    }
    SeedGenerator(42);
    // Exact equality is meant: the same seed has to give the same floats in the same order.
    for (float r : first) {
        ASSERT_EQ(Rnd(), r);
    }
}

TEST(Random, AReseedMixesInsteadOfRestarting) {
    SeedGenerator(7);
    // Both calls get the same number, so only the state left by the earlier seed and draw can make
    // the two results differ.
    Randomize(100.0f);
    const float a = Rnd();
    Randomize(100.0f);
    const float b = Rnd();
    EXPECT_NE(a, b);

    // Different histories before the same reseed lead to different draws.
    SeedGenerator(1);
    Randomize(5.0f);
    const float c = Rnd();
    SeedGenerator(2);
    Randomize(5.0f);
    EXPECT_NE(Rnd(), c);
}

TEST(Clock, ASeamSetsTheTimeOfDayUntilItIsUnset) {
    // 12.25 has an exact binary form, so it can be compared without a tolerance.
    SetClockSeam({[] { return 12.25f; }});
    EXPECT_EQ(SecondsSinceMidnight(), 12.25f);
    EXPECT_EQ(SecondsSinceMidnight(), 12.25f) << "every reading";
    // The seam outlives the test body, so it is taken out here; otherwise later readings in this
    // process would still give 12.25.
    SetClockSeam({});
    EXPECT_NE(SecondsSinceMidnight(), 12.25f) << "the real clock, which has a fraction";
}
