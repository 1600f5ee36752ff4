#include <cmath>

#include <gtest/gtest.h>

#include "../support/log_capture.h"
#include "foundation/quaternion.h"
#include "math_test_helpers.h"

namespace {

TEST(MathQuaternion, NormalizeAndInverse) {
    EXPECT_TRUE(QuatNear(nQuaternion(0, 3, 0, 4).Normalize(), {0, 0.6f, 0, 0.8f}));
    // A zero quaternion has no rotation to keep: it becomes the identity, which every caller
    // (animation keys, matrix conversion) can use.
    EXPECT_TRUE(QuatNear(nQuaternion(0, 0, 0, 0).Normalize(), {0, 0, 0, 1}, 0));
    EXPECT_TRUE(QuatNear(nQuaternion(0, 0, 0, 2).Inverse(), {0, 0, 0, 0.5f}));
    EXPECT_TRUE(QuatNear(nQuaternion(0, 0, 0, 0).Inverse(), {0, 0, 0, 0}, 0));
    const nQuaternion q = nQuaternion::FromAxisAngle(0.8f, 1, 2, 3);
    EXPECT_TRUE(QuatNear(q.Mul(q.Inverse()), {0, 0, 0, 1}));
}

TEST(MathQuaternion, DotScaleDistance) {
    const nQuaternion a(1, 2, 3, 4), b(-1, 0, 2, 1);
    EXPECT_FLOAT_EQ(a.Dot(b), -1 + 6 + 4);
    EXPECT_TRUE(QuatNear(a.Scale(-2), {-2, -4, -6, -8}));
    EXPECT_FLOAT_EQ(a.Distance(b), std::sqrt(4.0f + 4 + 1 + 9));
}

TEST(MathQuaternion, FromAxisAngleNormalisesTheAxis) {
    const nQuaternion q = nQuaternion::FromAxisAngle(kPi / 2, 0, 5, 0);
    EXPECT_TRUE(QuatNear(q, {0, std::sin(kPi / 4), 0, std::cos(kPi / 4)}));
    EXPECT_TRUE(MatNear(q.ToMatrix3(), nMatrix3::RotationY(kPi / 2)));
    EXPECT_TRUE(MatNear(nQuaternion::FromAxisAngle(-0.7f, 0, 0, 0.1f).ToMatrix3(),
                        nMatrix3::RotationZ(-0.7f)));
    EXPECT_TRUE(QuatNear(nQuaternion::FromAxisAngle(kPi, 0, 0, 0), {0, 0, 0, 1}, 0));
}

TEST(MathQuaternion, MulAppliesOtherFirst) {
    const nQuaternion p = nQuaternion::FromAxisAngle(0.9f, 1, 0, 0);
    const nQuaternion q = nQuaternion::FromAxisAngle(-0.4f, 0.3f, 1, 0.2f);
    EXPECT_TRUE(MatNear(p.Mul(q).ToMatrix3(), p.ToMatrix3().Mul(q.ToMatrix3())));
}

TEST(MathQuaternion, FromEulerMatchesMatrixForEveryOrder) {
    for (int order = 0; order <= 6; ++order)
        EXPECT_TRUE(MatNear(nQuaternion::FromEuler(0.3f, 0.7f, -1.1f, order).ToMatrix3(),
                            nMatrix3::FromEuler(0.3f, 0.7f, -1.1f, order)))
            << "order " << order;
    EXPECT_TRUE(QuatNear(nQuaternion::FromEuler(0.3f, 0.7f, -1.1f, 9),
                         nQuaternion::FromEuler(0.3f, 0.7f, -1.1f, RotationOrderYXZ)));
}

TEST(MathQuaternion, MatrixRoundTrip) {
    // Includes half turns, where the trace path does not apply and each diagonal case is taken.
    const nMatrix3 rotations[] = {
        nMatrix3::Identity,
        nMatrix3::FromEuler(0.3f, 0.7f, -1.1f, 4),
        nMatrix3::FromEuler(2.9f, -1.2f, 2.5f, 0),
        nMatrix3::RotationX(kPi),
        nMatrix3::RotationY(kPi),
        nMatrix3::RotationZ(kPi),
        nQuaternion::FromAxisAngle(kPi, 1, 1, 0).ToMatrix3(),
        nQuaternion::FromAxisAngle(3.1f, -0.2f, 0.3f, 1).ToMatrix3(),
    };
    for (const nMatrix3& r : rotations) {
        const nQuaternion q = nQuaternion::FromMatrix3(r);
        EXPECT_NEAR(q.Dot(q), 1.0f, 1e-5f);
        EXPECT_TRUE(MatNear(q.ToMatrix3(), r, 2e-5f));
    }
}

// Turns close to half a turn about skew axes leave a trace of 4 w^2 that is all rounding; the
// conversion must still give back the same rotation (it used to return other rotations, off
// by up to 0.7 in a matrix element).
TEST(MathQuaternion, NearHalfTurnsSurviveMatrixRoundTrip) {
    const nVector axes[] = {
        {0.6f, -0.6f, 0.53f}, {1, 2, 3}, {-0.3f, 0.8f, 0.5f}, {0, 1, 0}, {1, 1, 0}, {2, -1, 0.2f}};
    const float angles[] = {kPi, kPi - 1e-4f, 3.14f, 3.0f, 2.2f, -3.14f, 0.4f};
    for (const nVector& axis : axes)
        for (float angle : angles) {
            const nQuaternion q = nQuaternion::FromAxisAngle(angle, axis.x, axis.y, axis.z);
            const nMatrix3 m = q.ToMatrix3();
            const nQuaternion back = nQuaternion::FromMatrix3(m);
            EXPECT_TRUE(MatNear(back.ToMatrix3(), m, 2e-6f))
                << "axis " << axis.x << "," << axis.y << "," << axis.z << " angle " << angle;
            EXPECT_NEAR(std::fabs(back.Dot(q)), 1.0f, 1e-6f);
            if (m.m[0] + m.m[4] + m.m[8] > -1.0f) {
                EXPECT_GE(back.w, 0.0f);
            }
        }
}

TEST(MathQuaternion, Slerp) {
    const nQuaternion identity;
    const nQuaternion quarterY = nQuaternion::FromAxisAngle(kPi / 2, 0, 1, 0);
    EXPECT_TRUE(QuatNear(nQuaternion::Slerp(0.5f, identity, quarterY),
                         nQuaternion::FromAxisAngle(kPi / 4, 0, 1, 0)));
    EXPECT_TRUE(QuatNear(nQuaternion::Slerp(0, identity, quarterY), identity));
    EXPECT_TRUE(QuatNear(nQuaternion::Slerp(1, identity, quarterY), quarterY));

    // q and -q are the same rotation: the shorter arc stays at q.
    const nQuaternion q = nQuaternion::FromAxisAngle(1.3f, 1, -2, 0.5f);
    EXPECT_TRUE(QuatNear(nQuaternion::Slerp(0.5f, q, q.Scale(-1)), q));

    // Nearly equal rotations interpolate linearly and still come out normalised.
    const nQuaternion r = nQuaternion::FromAxisAngle(1.31f, 1, -2, 0.5f);
    const nQuaternion mid = nQuaternion::Slerp(0.5f, q, r);
    EXPECT_NEAR(mid.Dot(mid), 1.0f, 1e-6f);
    EXPECT_TRUE(QuatNear(mid, nQuaternion::FromAxisAngle(1.305f, 1, -2, 0.5f), 1e-4f));
}

TEST(MathQuaternion, FromDirection) {
    const nVector d(1, -2, 0.5f);
    const nVector z =
        nVector(0, 0, 1).ApplyRotationMatrix(nQuaternion::FromDirection(d).ToMatrix3());
    EXPECT_TRUE(VecNear(z, d.Normalize()));
}

TEST(MathQuaternion, Dump) {
    nLogCapture log;
    nQuaternion(0, 0.5f, -0.25f, 1).Dump("key");
    nQuaternion().Dump();
    EXPECT_EQ(log.Text(), "Dumping quaternion 'key' content:\n{0.000,0.500,-0.250,1.000}\n\n"
                          "{0.000,0.000,0.000,1.000}\n\n");
}

} // namespace
