#include "foundation/clock.h"
#include "foundation/system.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

TEST(ClockTest, CountsTenThousandthsOfASecond) {
    const uint64_t before = GetClock();
    SleepMilliseconds(30);
    const uint64_t after = GetClock();
    // At least the sleep; the upper bound is loose on purpose (busy machines).
    EXPECT_GE(after - before, 300u);
    EXPECT_LT(after - before, 300u * 100);
}

TEST(TimerTest, StopWithinAPeriodOnlyGathersBusyTime) {
    nTimer timer;
    timer.ResetAt(0);
    timer.StartAt(100);
    EXPECT_EQ(timer.StopAt(600), 0.0f); // 0.05 s into the period: no report
    EXPECT_EQ(timer.GetBusy(), 500u);
    EXPECT_EQ(timer.GetCount(), 1u);
    EXPECT_FLOAT_EQ(timer.GetLastMs(), 50.0f);
    timer.StartAt(900);
    EXPECT_EQ(timer.StopAt(1000), 0.0f); // exactly 0.1 s: still no report
    EXPECT_EQ(timer.GetBusy(), 600u);
}

TEST(TimerTest, ReportsAfterAPeriod) {
    nTimer timer;
    timer.ResetAt(0);
    timer.StartAt(0);
    timer.StopAt(400);
    timer.StartAt(1600);
    const float rate = timer.StopAt(2000); // two events, 800 units busy in 2000
    EXPECT_FLOAT_EQ(rate, 25.0f);          // 2 events per 0.08 s of busy time
    EXPECT_FLOAT_EQ(timer.GetBusyPercent(), 40.0f);
    EXPECT_FLOAT_EQ(timer.GetAverageMs(), 40.0f);
    EXPECT_FLOAT_EQ(timer.GetLastMs(), 40.0f);
    EXPECT_FLOAT_EQ(timer.GetPreviousMs(), 40.0f);
    EXPECT_EQ(timer.GetBusy(), 0u);
    EXPECT_EQ(timer.GetCount(), 0u);
    EXPECT_EQ(timer.GetPeriodStart(), 2000u);

    // The next report keeps the previous average.
    timer.StartAt(2000, true); // not counted
    EXPECT_FLOAT_EQ(timer.StopAt(3500), 0.0f);
    EXPECT_FLOAT_EQ(timer.GetPreviousAverageMs(), 40.0f);
    EXPECT_FLOAT_EQ(timer.GetAverageMs(), 0.0f);
}

TEST(TimerTest, LongIntervalsDoNotOverflow) {
    nTimer timer;
    timer.ResetAt(0);
    timer.StartAt(0);
    // One hour: 36,000,000 units; in 32 bits * 1000 this would wrap.
    timer.StopAt(36000000u);
    EXPECT_FLOAT_EQ(timer.GetLastMs(), 3600000.0f);
    EXPECT_FLOAT_EQ(timer.GetBusyPercent(), 100.0f);
    EXPECT_FLOAT_EQ(timer.GetAverageMs(), 3600000.0f);
}

TEST(TimerTest, ClockWrapAroundKeepsIntervals) {
    nTimer timer;
    timer.ResetAt(0xFFFFFF00u);
    timer.StartAt(0xFFFFFF00u);
    timer.StopAt(0x00000100u); // 512 units later, across the wrap
    EXPECT_EQ(timer.GetBusy(), 512u);
    EXPECT_FLOAT_EQ(timer.GetLastMs(), 51.2f);
}

TEST(TimerTest, CountFrameResetAndBusyTicks) {
    nTimer timer;
    timer.ResetAt(50);
    timer.StartAt(50);
    timer.StopAt(150);
    timer.CountFrame();
    EXPECT_FLOAT_EQ(timer.GetPreviousMs(), 10.0f);
    EXPECT_FLOAT_EQ(timer.GetLastMs(), 0.0f);
    EXPECT_EQ(timer.GetCount(), 2u);
    EXPECT_EQ(timer.AddBusyTicks(7), 7u);
    EXPECT_EQ(timer.GetBusy(), 107u);

    nTimer other;
    other.ResetAt(20);
    EXPECT_FLOAT_EQ(timer.PeriodDifference(other), 30.0f);
    EXPECT_FLOAT_EQ(other.PeriodDifference(timer), -30.0f);

    timer.ResetAt(500);
    EXPECT_EQ(timer.GetCount(), 0u);
    EXPECT_EQ(timer.GetBusy(), 0u);
    EXPECT_EQ(timer.GetPeriodStart(), 500u);
}

TEST(RandTest, SeedAndSequence) {
    SeedRand(0);
    EXPECT_EQ(GetRandState().a, 0xDEADBEEFu);
    EXPECT_EQ(GetRandState().b, 0x97CCD0ADu);

    // One step by hand: a = rotate(a, 16) + b, b = b + a.
    const uint32_t a1 = ((0xDEADBEEFu >> 16) | (0xDEADBEEFu << 16)) + 0x97CCD0ADu;
    const uint32_t b1 = 0x97CCD0ADu + a1;
    EXPECT_EQ(a1, 0x56BCAF5Au);
    EXPECT_EQ(b1, 0xEE898007u);
    SeedRand(1);
    EXPECT_EQ(GetRandState().a, a1);
    EXPECT_EQ(GetRandState().b, b1);
    SeedRand(0x2001); // only the low 13 bits count
    EXPECT_EQ(GetRandState().a, a1);
    SeedRand(8192);
    EXPECT_EQ(GetRandState().a, 0xDEADBEEFu);

    // The sequence the engine's seed produces is fixed for good.
    SeedRand(77);
    const uint32_t expected[] = {Rand(1000), Rand(1000), Rand(1000), Rand(1000)};
    SeedRand(77);
    for (uint32_t value : expected) EXPECT_EQ(Rand(1000), value);
}

TEST(RandTest, KnownSequenceAfterSeed77) {
    // The engine seeds with 77; scripted content may rely on what follows.
    SeedRand(77);
    const uint32_t expected[] = {320, 455, 14, 37, 757};
    for (uint32_t value : expected) EXPECT_EQ(Rand(1000), value);
    EXPECT_EQ(GetRandState().a, 0xE0FCDFD5u);
}

TEST(RandTest, RangesAndZero) {
    SeedRand(5);
    const nRandState before = GetRandState();
    EXPECT_EQ(Rand(0), 0u);
    EXPECT_EQ(GetRandState().a, before.a); // no step
    EXPECT_EQ(RandNoRepeat(0), 0u);
    EXPECT_EQ(GetRandState().a, before.a);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_LT(Rand(7), 7u);
        const float f = RandFloat(2.0f);
        EXPECT_GE(f, 0.0f);
        EXPECT_LT(f, 2.0f);
        const float r = RandRange(-3.0f, 5.0f);
        EXPECT_GE(r, -3.0f);
        EXPECT_LT(r, 5.0f);
    }
}

TEST(RandTest, NoRepeatAvoidsTheLastValue) {
    SeedRand(9);
    int repeats = 0;
    uint32_t last = RandNoRepeat(3);
    for (int i = 0; i < 300; ++i) {
        const uint32_t value = RandNoRepeat(3);
        EXPECT_LT(value, 3u);
        if (value == last) ++repeats;
        last = value;
    }
    // Four tries make a repeat rare (about (1/3)^4 of the draws).
    EXPECT_LT(repeats, 20);
    EXPECT_EQ(RandNoRepeat(1), 0u);
}

TEST(SystemTest, SubsystemScopeRestores) {
    EXPECT_EQ(g_current_subsystem, kSubsystemRoot);
    {
        nSubsystemScope scene(kSubsystemScene3D);
        EXPECT_EQ(g_current_subsystem, 8);
        {
            nSubsystemScope mixer(kSubsystemMixer);
            EXPECT_EQ(g_current_subsystem, 6);
        }
        EXPECT_EQ(g_current_subsystem, 8);
    }
    EXPECT_EQ(g_current_subsystem, kSubsystemRoot);
}

TEST(SystemTest, Names) {
    const char* const names[] = {"root",     "core",  "script",   "collision", "physic",
                                 "renderer", "mixer", "scene 2d", "scene 3d"};
    for (int i = 0; i < 9; ++i) EXPECT_STREQ(GetSubsystemName(i), names[i]);
    EXPECT_STREQ(GetSubsystemName(9), "Invalid");
    EXPECT_STREQ(GetSubsystemName(-1), "Invalid");
    EXPECT_STREQ(GetPlatformName(), "Win32");
    EXPECT_STREQ(GetLocaleName(), "EN");
}

TEST(SystemTest, RemainingPercent) {
    EXPECT_EQ(RemainingPercent(0, 0), 100);
    EXPECT_EQ(RemainingPercent(0, 1000), 100);
    EXPECT_EQ(RemainingPercent(250, 1000), 75);
    EXPECT_EQ(RemainingPercent(1000, 1000), 0);
    EXPECT_EQ(RemainingPercent(1, 3), 67); // 33.33 truncated
    // Far beyond what 32-bit products hold.
    EXPECT_EQ(RemainingPercent(3000000000ull, 4000000000ull), 25);
    EXPECT_EQ(RemainingPercent(1ull << 50, 1ull << 52), 75);
    // More used than there is: negative, and never wrapped round to a positive share.
    EXPECT_EQ(RemainingPercent(2000, 1000), -100);
    EXPECT_EQ(RemainingPercent(21474837ull * 100, 100), INT32_MIN + 48);
    EXPECT_EQ(RemainingPercent(UINT64_MAX, 1), INT32_MIN);
    EXPECT_EQ(RemainingPercent(1ull << 40, 1), INT32_MIN);
}

TEST(SystemTest, FormatLocalTimeShapes) {
    const nString text = FormatLocalTime();
    ASSERT_FALSE(text.IsEmpty());
    EXPECT_NE(std::strstr(text.CStr(), " of "), nullptr);
    EXPECT_NE(std::strstr(text.CStr(), "ms)"), nullptr);
    const nString file = FormatLocalTime(true);
    ASSERT_FALSE(file.IsEmpty());
    EXPECT_EQ(std::strchr(file.CStr(), ' '), nullptr);
    EXPECT_EQ(std::strchr(file.CStr(), ':'), nullptr);
    EXPECT_NE(std::strstr(file.CStr(), "_of_"), nullptr);
}

} // namespace
