// The engine's frame clock, driven by a scripted time source.
#include "../support/log_capture.h"
#include "engine/vantor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

class VantorClockTest : public ::testing::Test {
protected:
    void SetUp() override { engine.SetClockSource(&ReadFake, &now); }

    static uint64_t ReadFake(void* context) { return *static_cast<uint64_t*>(context); }

    // Advances the fake clock by dt and steps the engine clock.
    int32_t Step(int64_t dt) {
        now = static_cast<uint64_t>(static_cast<int64_t>(now) + dt);
        engine.UpdateClock();
        return engine.GetFrameDelta();
    }

    uint64_t now = 1000000;
    nVantor engine;
};

TEST_F(VantorClockTest, FirstStepGivesNothing) {
    EXPECT_EQ(Step(500), 0);
    EXPECT_EQ(engine.GetRawFrameDelta(), 0);
    EXPECT_EQ(engine.GetEngineTime(), 0);
    EXPECT_EQ(Step(170), 170);
    EXPECT_EQ(engine.GetRawFrameDelta(), 170);
    EXPECT_EQ(Step(150), 150);
    EXPECT_EQ(engine.GetEngineTime(), 320);
}

TEST_F(VantorClockTest, PauseGivesNothingAndRestartsTheMeasure) {
    Step(0);
    Step(100);
    engine.SetClockPaused(true);
    EXPECT_EQ(engine.UpdateClock(), 0u);
    EXPECT_EQ(engine.GetFrameDelta(), 0);
    EXPECT_EQ(Step(100), 0);
    engine.SetClockPaused(false);
    // The first step after the pause has no sample to measure from.
    EXPECT_EQ(Step(5000), 0);
    EXPECT_EQ(Step(100), 100);
    EXPECT_EQ(engine.GetEngineTime(), 200);
}

TEST_F(VantorClockTest, ScaleAndBackwardsClock) {
    Step(0);
    engine.SetClockScale(2000);
    EXPECT_EQ(Step(100), 200);
    EXPECT_EQ(engine.GetRawFrameDelta(), 100);
    engine.SetClockScale(500);
    EXPECT_EQ(Step(101), 50);
    engine.SetClockScale(1000);
    const int32_t time = engine.GetEngineTime();
    EXPECT_EQ(Step(-300), 0);
    EXPECT_EQ(engine.GetRawFrameDelta(), -300);
    // Time is the sum of the deltas handed out: it does not run backwards.
    EXPECT_EQ(engine.GetEngineTime(), time);
}

TEST_F(VantorClockTest, ResetAndSync) {
    Step(0);
    Step(100);
    engine.ResetClock();
    EXPECT_EQ(engine.GetFrameDelta(), nVantor::kNominalFrameDelta);
    EXPECT_EQ(engine.GetRawFrameDelta(), 100);
    EXPECT_EQ(engine.GetEngineTime(), 100);
    EXPECT_EQ(Step(40), 40);
    now += 1000;
    engine.SyncClock();
    EXPECT_EQ(Step(25), 25);
}

TEST_F(VantorClockTest, WrapOfTheLowClockBits) {
    now = 0xFFFFFF00u;
    Step(0);
    EXPECT_EQ(Step(0x200), 0x200);
    EXPECT_EQ(engine.GetLastClockSample(), 0x100u);
    // A sample whose low bits are 0 is still a sample.
    now = 0x100000000ull - 50;
    Step(0);
    EXPECT_EQ(Step(50), 50);
    EXPECT_EQ(engine.GetLastClockSample(), 0u);
    EXPECT_EQ(Step(30), 30);
}

TEST_F(VantorClockTest, FixedStepWithDriftCorrection) {
    Step(0);
    nLogCapture log;
    engine.SetFixedStep(166);
    engine.SetCorrectionRate(60);
    std::vector<int32_t> deltas;
    for (int i = 0; i < 9; ++i) deltas.push_back(Step(1));
    EXPECT_EQ(deltas[0], 166);
    EXPECT_EQ(deltas[1], 167);
    EXPECT_EQ(log.Count("Applying clock correction of 1 units.\n"), 5);
    for (int i = 1; i + 2 < static_cast<int>(deltas.size()); ++i)
        EXPECT_EQ(deltas[i] + deltas[i + 1] + deltas[i + 2], 500) << "from step " << i;
    const std::vector<int32_t> expected = {166, 167, 166, 167, 167, 166, 167, 167, 166};
    EXPECT_EQ(deltas, expected);
}

TEST_F(VantorClockTest, FixedStepFollowsTheScale) {
    engine.SetFixedStep(100);
    Step(0);
    engine.SetClockScale(1500);
    EXPECT_EQ(Step(7), 150);
    EXPECT_EQ(engine.GetRawFrameDelta(), 7);
    engine.SetFixedStep(0); // 0 is not a fixed step
    EXPECT_EQ(Step(10), 15);
}

// With drift correction on, a scaled clock still runs at its scale: 60 frames
// make one scaled second, neither corrected back to real time nor starved of
// correction after a spell at another speed.
TEST_F(VantorClockTest, DriftCorrectionKeepsTheScale) {
    struct Case {
        int32_t scale;
        int32_t second; // clock units that 60 frames add up to
    };
    const Case cases[] = {{1000, 10000}, {2000, 20000}, {500, 5000}, {250, 2500}};
    nQuietLog quiet;
    Step(0);
    engine.SetFixedStep(166);
    engine.SetCorrectionRate(60);
    for (const Case& c : cases) {
        engine.SetClockScale(c.scale);
        // A long spell at double speed first would have driven a real-time
        // accumulator far below zero.
        for (int i = 0; i < 600; ++i) Step(1);
        int64_t sum = 0;
        for (int i = 0; i < 60; ++i) sum += Step(1);
        EXPECT_NEAR(sum, c.second, 1) << "scale " << c.scale;
    }
    EXPECT_GT(engine.GetCorrectionAccumulator(), -100000);
}

TEST_F(VantorClockTest, LargeValuesDoNotWrap) {
    Step(0);
    // Four minutes without a frame at double speed: 2400000 * 2000 does not
    // fit in 32 bits.
    engine.SetClockScale(2000);
    EXPECT_EQ(Step(2400000), 4800000);
    engine.SetClockScale(1000);

    // A large fixed step drives the accumulator down without wrapping it into
    // a huge correction.
    nLogCapture log;
    engine.SetFixedStep(40000);
    engine.SetCorrectionRate(60);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(Step(1), 40000);
    EXPECT_EQ(log.Lines().size(), 0u);
    EXPECT_EQ(engine.GetCorrectionAccumulator(), INT32_MIN);

    // A fixed step times the scale beyond 32 bits stays the largest delta.
    engine.SetFixedStep(INT32_MAX);
    engine.SetCorrectionRate(-1);
    engine.SetClockScale(3000);
    EXPECT_EQ(Step(1), INT32_MAX);
}

TEST_F(VantorClockTest, EngineTimeWrapsInsteadOfOverflowing) {
    Step(0);
    engine.SetFixedStep(INT32_MAX);
    Step(1);
    EXPECT_EQ(engine.GetEngineTime(), INT32_MAX);
    engine.SetFixedStep(2);
    Step(1);
    EXPECT_EQ(engine.GetEngineTime(), INT32_MIN + 1);
}

TEST(VantorClockRealTime, DefaultsAndRealClock) {
    nVantor engine;
    EXPECT_EQ(engine.GetClockScale(), 1000);
    EXPECT_EQ(engine.GetFixedStep(), -1);
    EXPECT_EQ(engine.GetCorrectionRate(), -1);
    EXPECT_EQ(engine.GetFrameDelta(), 0);
    EXPECT_FALSE(engine.IsClockPaused());
    EXPECT_NE(engine.UpdateClock(), 0u);
    engine.UpdateClock();
    EXPECT_GE(engine.GetFrameDelta(), 0);
}

} // namespace
