#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "../support/log_capture.h"
#include "foundation/matrix.h"
#include "foundation/system.h"
#include "foundation/vector.h"
#include "math_test_helpers.h"

namespace {

TEST(MathVector, ArithmeticWritesWOne) {
    const nVector a(1, 2, 3, 0), b(4, -5, 6, 7);
    EXPECT_TRUE(VecNear(a.Add(b), {5, -3, 9, 1}));
    EXPECT_TRUE(VecNear(a.Sub(b), {-3, 7, -3, 1}));
    EXPECT_TRUE(VecNear(a.Scale(2), {2, 4, 6, 1}));
    EXPECT_TRUE(VecNear(a.Div(2), {0.5f, 1, 1.5f, 1}));
    EXPECT_TRUE(VecNear(a.MultiplyByVector(b), {4, -10, 18, 1}));
    EXPECT_TRUE(VecNear(b.DivideByVector(nVector(2, 5, 3)), {2, -1, 2, 1}));
    EXPECT_TRUE(VecNear(a.Negate(), {-1, -2, -3, 1}));
    EXPECT_TRUE(VecNear(b.Abs(), {4, 5, 6, 1}));
    EXPECT_TRUE(VecNear(a.Min(b), {1, -5, 3, 1}));
    EXPECT_TRUE(VecNear(a.Max(b), {4, 2, 6, 1}));
    EXPECT_FLOAT_EQ(a.Dot(b), 4 - 10 + 18);
    EXPECT_FLOAT_EQ(nVector(3, 4, 12).Len(), 13);
    EXPECT_FLOAT_EQ(nVector(3, 4, 12).LenSq(), 169);
    EXPECT_FLOAT_EQ(VectorDist(a, nVector(1, 2, 5)), 2);
    EXPECT_FLOAT_EQ(VectorDist2(a, nVector(1, 5, 7)), 25);

    nVector c(1, 1, 1, 0.25f);
    c.AddInPlace(a);
    EXPECT_TRUE(VecNear(c, {2, 3, 4, 0.25f}));
}

TEST(MathVector, CrossIsRightHanded) {
    EXPECT_TRUE(VecNear(nVector(1, 0, 0).Cross(nVector(0, 1, 0)), {0, 0, 1}));
    EXPECT_TRUE(VecNear(nVector(0, 1, 0).Cross(nVector(0, 0, 1)), {1, 0, 0}));
    EXPECT_TRUE(VecNear(nVector(1, 2, 3).Cross(nVector(4, 5, 6)), {-3, 6, -3}));
}

TEST(MathVector, DivisionAndNormaliseByZeroGiveZero) {
    EXPECT_TRUE(VecNear(nVector(1, 2, 3, 0).Div(0), {0, 0, 0, 1}));
    EXPECT_TRUE(VecNear(nVector(0, 0, 1e-7f, 0).Normalize(), {0, 0, 0, 1}));
    EXPECT_TRUE(VecNear(nVector(0, 3, 4, 0).Normalize(), {0, 0.6f, 0.8f, 1}));
}

TEST(MathVector, Clamps) {
    EXPECT_TRUE(VecNear(nVector(-2, 0.5f, 9).Clamp({-1, 1, 0}, {1, 2, 3}), {-1, 1, 3}));
    EXPECT_TRUE(VecNear(nVector(-2, 0.5f, 9, 0).ClampReal(0, 1), {0, 0.5f, 1, 1}));

    struct Case {
        nVector in;
        float low, high;
        nVector expected;
    };
    const Case cases[] = {
        {{3, 4, 0, 0.5f}, 1, 2, {1.2f, 1.6f, 0, 1}},       // too long: shortened
        {{3, 4, 0, 0.5f}, 1, 10, {3, 4, 0, 0.5f}},         // inside: unchanged, w kept
        {{0.3f, 0.4f, 0, 0.5f}, 1, 2, {0.6f, 0.8f, 0, 1}}, // too short: lengthened
        {{0, 0, 1e-4f, 0.5f}, 1, 2, {0, 0, 1e-4f, 0.5f}},  // nearly zero: left alone
    };
    for (const Case& c : cases)
        EXPECT_TRUE(VecNear(c.in.ClampMagnitude(c.low, c.high), c.expected))
            << c.low << ".." << c.high;
}

TEST(MathVector, FaceAgainst) {
    const nVector v(1, 0, 0, 0.5f);
    EXPECT_TRUE(VecNear(v.FaceAgainst({1, 1, 0}), {-1, 0, 0, 1}));
    EXPECT_TRUE(VecNear(v.FaceAgainst({0, 1, 0}), {-1, 0, 0, 1})); // dot 0 counts as facing
    EXPECT_TRUE(VecNear(v.FaceAgainst({-1, 0, 0}), {1, 0, 0, 0.5f}));
}

TEST(MathVector, DiffersAndIsEqualUseOneMillionth) {
    EXPECT_FALSE(nVector(1, 2, 3).Differs({1, 2, 3.0000005f}));
    EXPECT_TRUE(nVector(1, 2, 3).Differs({1, 2.00001f, 3}));
    EXPECT_FALSE(nVector(1, 2, 3, 0).Differs({1, 2, 3, 1})); // w is not compared
    EXPECT_TRUE(nVector(1, 2, 3).IsEqual({1, 2, 3.0000005f}));
    EXPECT_FALSE(nVector(1, 2, 3).IsEqual({1.00001f, 2, 3}));
}

TEST(MathVector, Hash) {
    EXPECT_EQ(nVector(1.25f, -2.5f, 3.75f).Hash(), 0xe480cc46u);
    EXPECT_EQ(nVector(-1.25f, 0.05f, -0.38f).Hash(), 0xfadf7f7fu); // truncation toward zero
    EXPECT_EQ(nVector(0, 0, 0).Hash(), 0u);
    // Coordinates beyond the integer range must not be undefined behaviour.
    (void)nVector(1e30f, -1e30f, NAN).Hash();
}

TEST(MathVector, PackRGBA8) {
    struct Case {
        nVector colour;
        uint32_t packed;
    };
    const Case cases[] = {
        {{1, 0, 0.5f, 1}, 0xFF7F00FFu},
        {{0, 0, 0, 0}, 0x00000000u},
        {{1, 1, 1, 1}, 0xFFFFFFFFu},
        {{0.2f, 0.4f, 0.6f, 0.8f}, 0xCC996633u},
        // Out-of-range channels saturate instead of spilling garbage bits.
        {{1.2f, -0.5f, 7, NAN}, 0x00FF00FFu},
    };
    for (const Case& c : cases) EXPECT_EQ(c.colour.PackRGBA8(), c.packed) << std::hex << c.packed;
}

TEST(MathVector, UnpackRGBA8) {
    EXPECT_TRUE(VecNear(nVector::UnpackRGBA8(0x80FF0000u), {0, 0, 1, 0.50196f}));
    EXPECT_TRUE(VecNear(nVector::UnpackRGBA8(0x000000FFu), {1, 0, 0, 0}));
    for (uint32_t v : {0x12345678u, 0xFF00FF00u, 0x7F80817Eu})
        EXPECT_EQ(nVector::UnpackRGBA8(v).PackRGBA8(), v) << std::hex << v;
}

// The Euler angles must turn +z into the direction when read in YXZ order.
TEST(MathVector, DirectionToEulerPointsZAlongDirection) {
    const nVector directions[] = {{0, 0, 1},   {1, 0, 0},     {0, 0, -1},
                                  {-1, 0, -1}, {1, 2, -3},    {-2, -1, 0.5f},
                                  {0, 5, 0},   {0, -0.1f, 0}, {0.3f, 0, -2}};
    for (const nVector& d : directions) {
        const nVector e = d.DirectionToEuler();
        EXPECT_FLOAT_EQ(e.z, 0.0f);
        const nVector z = nVector(0, 0, 1).ApplyRotationMatrix(nMatrix3::FromEulerVector(e, 4));
        EXPECT_TRUE(VecNear(z, d.Normalize(), 1e-5f)) << d.x << "," << d.y << "," << d.z;
    }
}

TEST(MathVector, DirectionToEulerRollFromUp) {
    const nVector d(0, 0, 1), up(0, 3, 0), down(0, -1, 0);
    EXPECT_TRUE(VecNear(d.DirectionToEuler(&up), {0, 0, kPi / 2}));
    EXPECT_TRUE(VecNear(d.DirectionToEuler(&down), {0, 0, 1.5f * kPi}));
    const nVector side(1, 0, 0);
    EXPECT_TRUE(VecNear(d.DirectionToEuler(&side), {0, 0, 2 * kPi}));
}

TEST(MathVector, DirectionToEulerOfZeroIsZero) {
    const nVector up(0, 1, 0);
    EXPECT_TRUE(VecNear(nVector(0, 0, 0).DirectionToEuler(), {0, 0, 0}));
    EXPECT_TRUE(VecNear(nVector(0, 0, 0).DirectionToEuler(&up), {0, 0, 0}));
}

TEST(MathVector, Print) {
    nLogCapture log;
    nVector(1, -2.5f, 1.0f / 3).Print("pos");
    nVector(0, 0, 0).Print();
    EXPECT_EQ(log.Text(),
              "[S] Vector 'pos' = {1.000,-2.500,0.333}\n[S] Vector = {0.000,0.000,0.000}\n");
}

TEST(MathVector, RandomizeDrawsXThenYThenZ) {
    SeedRand(77);
    const float x = RandRange(-2, 3), y = RandRange(-2, 3), z = RandRange(-2, 3);
    SeedRand(77);
    const nVector v = nVector::Randomize(-2, 3);
    EXPECT_TRUE(VecNear(v, {x, y, z, 1}, 0));
    EXPECT_NE(v.x, v.y);
    for (int i = 0; i < 100; ++i) {
        const nVector r = nVector::Randomize(-2, 3);
        EXPECT_TRUE(r.x >= -2 && r.x < 3 && r.y >= -2 && r.y < 3 && r.z >= -2 && r.z < 3);
    }
}

TEST(MathScalar, Helpers) {
    EXPECT_EQ(IsFloatEqual(1.0f, 1.05f, 0.1f), 1.0f);
    EXPECT_EQ(IsFloatEqual(1.0f, 1.1f, 0.1f), 0.0f);
    EXPECT_TRUE(IsWithin(-2, 2));
    EXPECT_TRUE(IsWithin(2, 2));
    EXPECT_FALSE(IsWithin(2.1f, 2));
    EXPECT_EQ(Clamp(5, 0, 1), 1);
    EXPECT_EQ(Clamp(-5, 0, 1), 0);
    EXPECT_EQ(Clamp(0.5f, 2, 1), 2); // crossed bounds: low wins
    EXPECT_EQ(MinInt(-3, 2), -3);
    EXPECT_FLOAT_EQ(SafeAsin(1.0001f), kPi / 2);
    EXPECT_FLOAT_EQ(SafeAcos(-1.0001f), kPi);
    EXPECT_FLOAT_EQ(FloatCos(0), 1);
    EXPECT_FLOAT_EQ(FloatSin(kPi / 2), 1);
    EXPECT_FLOAT_EQ(FloatAcos(0), kPi / 2);
}

} // namespace
