// Direction sets: where their directions lie, how many there are, and how
// many draws of the shared generator a build takes.
#include "../support/log_capture.h"
#include "foundation/system.h"
#include "raytracer/vectorspread.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The generator's state after n draws from the seed.
nRandState StateAfter(uint32_t seed, uint32_t draws) {
    SeedRand(seed);
    for (uint32_t i = 0; i < draws; ++i) RandFloat(1.0f);
    return GetRandState();
}

TEST(VectorSpread, DirectionsLieInTheirRingsInsideTheCone) {
    const struct {
        uint32_t d, r;
        float degrees;
    } kCases[] = {{8, 8, 90.0f}, {3, 5, 30.0f}, {1, 1, 170.0f}, {16, 2, 45.0f}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.d << " x " << c.r << " at " << c.degrees);
        SeedRand(77);
        nVectorSpread spread;
        const float angle = c.degrees / 180.0f * 3.1415927f;
        ASSERT_TRUE(spread.Build(c.d, c.r, angle));
        ASSERT_EQ(spread.GetCount(), c.d * c.r);
        const float step = angle / float(c.r + 2);
        for (uint32_t i = 0; i < spread.GetCount(); ++i) {
            const nVector& v = spread.GetDirections()[i];
            EXPECT_NEAR(v.Len(), 1.0f, 1e-5f);
            EXPECT_EQ(v.w, 1.0f);
            const float theta = std::acos(std::fmin(1.0f, v.z));
            // Ring i / d: never on the axis, never past the rings' span.
            const float ring = float(i / c.d);
            EXPECT_GE(theta, (ring + 1.0f) * step - 1e-4f);
            EXPECT_LT(theta, (ring + 2.0f) * step + 1e-4f);
            EXPECT_LT(theta, float(c.r + 1) * step + 1e-4f);
            if (c.degrees <= 90.0f) {
                EXPECT_GT(v.z, 0.0f);
            }
        }
    }
}

TEST(VectorSpread, EachBuildTakesItsDrawsAndDiffers) {
    const struct {
        uint32_t d, r;
    } kCases[] = {{8, 8}, {0, 5}, {5, 0}, {0, 0}, {3, 7}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.d << " x " << c.r);
        SeedRand(77);
        nVectorSpread first;
        ASSERT_TRUE(first.Build(c.d, c.r, 1.0f));
        EXPECT_EQ(first.GetCount(), c.d * c.r);
        const nRandState after = GetRandState();
        const nRandState expected = StateAfter(77, c.d * c.r + c.r);
        EXPECT_EQ(after.a, expected.a);
        EXPECT_EQ(after.b, expected.b);
        if (first.GetCount() == 0) continue;
        std::vector<nVector> before(first.GetDirections(), first.GetDirections() + first.GetCount());
        // The same set built again draws afresh: same count, other directions.
        ASSERT_TRUE(first.Build(c.d, c.r, 1.0f));
        ASSERT_EQ(first.GetCount(), before.size());
        int same = 0;
        for (size_t i = 0; i < before.size(); ++i) same += before[i].IsEqual(first.GetDirections()[i]);
        EXPECT_LT(same, int(before.size()));
    }
}

TEST(VectorSpread, TooManyDirectionsFailEmptyAndLogged) {
    nLogCapture log;
    nVectorSpread spread;
    ASSERT_TRUE(spread.Build(4, 4, 1.0f));
    // A 32-bit count that overflows, and one merely far too large.
    for (const auto& [d, r] : {std::pair<uint32_t, uint32_t>{0x10000u, 0x10000u},
                               {100000u, 100000u}, {0xFFFFFFFFu, 2u}}) {
        EXPECT_FALSE(spread.Build(d, r, 1.0f));
        EXPECT_EQ(spread.GetCount(), 0u);
        EXPECT_EQ(spread.GetDirections(), nullptr);
    }
    EXPECT_EQ(log.Count("[!] failed to allocate vector spread.\n"), 3);
}

} // namespace
