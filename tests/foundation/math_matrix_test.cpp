#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "../support/log_capture.h"
#include "foundation/matrix.h"
#include "math_test_helpers.h"

namespace {

TEST(MathMatrix, ElementLayout) {
    const nMatrix3 m3(1, 2, 3, 4, 5, 6, 7, 8, 9); // row by row
    const float expected3[9] = {1, 4, 7, 2, 5, 8, 3, 6, 9};
    EXPECT_TRUE((ElementsNear<9>(m3.m, expected3, 0)));
    EXPECT_TRUE(VecNear(m3.GetRow(1), {4, 5, 6, 1}));
    EXPECT_TRUE(VecNear(m3.GetColumn(2), {3, 6, 9, 1}));
    // x' = m0 x + m1 y + m2 z: a row vector times the matrix.
    EXPECT_TRUE(VecNear(nVector(1, 0, 0, 0).ApplyRotationMatrix(m3), {1, 2, 3, 1}));
    EXPECT_TRUE(VecNear(nVector(0, 0, 1).ApplyRotationMatrix(m3), {7, 8, 9, 1}));

    const float rows[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    nMatrix4 m4;
    m4.SetFromFloats(rows);
    const float expected4[16] = {1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16};
    EXPECT_TRUE((ElementsNear<16>(m4.m, expected4, 0)));
    EXPECT_TRUE(MatNear(m4, nMatrix4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16), 0));
    EXPECT_TRUE(VecNear(m4.GetRow(3), {13, 14, 15, 16}));
    EXPECT_TRUE(VecNear(m4.GetRow(3, true), {13, 14, 15, 1}));
    EXPECT_TRUE(VecNear(m4.GetColumn(1), {2, 6, 10, 14}));
    EXPECT_TRUE(VecNear(m4.GetColumn(1, true), {2, 6, 10, 1}));

    nMatrix4 t = nMatrix4::FromTranslation(10, 20, 30);
    EXPECT_EQ(t.m[3], 10);
    EXPECT_EQ(t.m[7], 20);
    EXPECT_EQ(t.m[11], 30);
    nVector p(1, 2, 3, 0.5f);
    EXPECT_TRUE(VecNear(p.ApplyMatrix(t), {11, 22, 33, 1}));
    p.ApplyMatrixInPlace(t);
    EXPECT_TRUE(VecNear(p, {11, 22, 33, 0.5f}));

    t.SetRow(0, {1, 2, 3, 4});
    EXPECT_TRUE(VecNear(t.GetRow(0), {1, 2, 3, 4}));
    t.SetRow(0, {1, 2, 3, 4}, true);
    EXPECT_EQ(t.m[12], 1);
    t.SetColumn(2, {7, 8, 9, 0});
    EXPECT_TRUE(VecNear(t.GetColumn(2), {7, 8, 9, 0}));
}

TEST(MathMatrix, ElementaryRotationsAreRightHanded) {
    const float q = kPi / 2;
    EXPECT_TRUE(VecNear(nVector(1, 0, 0).ApplyRotationMatrix(nMatrix3::RotationZ(q)), {0, 1, 0}));
    EXPECT_TRUE(VecNear(nVector(0, 1, 0).ApplyRotationMatrix(nMatrix3::RotationX(q)), {0, 0, 1}));
    EXPECT_TRUE(VecNear(nVector(0, 0, 1).ApplyRotationMatrix(nMatrix3::RotationY(q)), {1, 0, 0}));
}

TEST(MathMatrix, MulAppliesOtherFirst) {
    const nMatrix4 view = nMatrix4::ComposeEuler({1, -2, 3}, {0.2f, -0.4f, 0.9f}, {1, 1, 1});
    const nMatrix4 model = nMatrix4::ComposeEuler({-5, 0, 2}, {1.1f, 0.3f, -0.2f}, {2, 3, 0.5f});
    const nVector p(0.5f, -1.5f, 2.0f);
    EXPECT_TRUE(
        VecNear(p.ApplyMatrix(view.Mul(model)), p.ApplyMatrix(model).ApplyMatrix(view), 1e-4f));

    const nMatrix3 a = nMatrix3::FromEuler(0.1f, 0.2f, 0.3f, 0);
    const nMatrix3 b = nMatrix3::FromScale(2, 3, 4);
    EXPECT_TRUE(
        VecNear(p.ApplyRotationMatrix(a.Mul(b)), p.ApplyRotationMatrix(b).ApplyRotationMatrix(a)));
}

TEST(MathMatrix, FromEulerOrderZYXMatchesClosedForm) {
    const float x = 0.3f, y = 0.7f, z = -1.1f;
    const float cx = std::cos(x), sx = std::sin(x), cy = std::cos(y), sy = std::sin(y),
                cz = std::cos(z), sz = std::sin(z);
    const nMatrix3 expected(cy * cz, cy * sz, -sy,                                   //
                            sx * sy * cz - cx * sz, sx * sy * sz + cx * cz, sx * cy, //
                            cx * sy * cz + sx * sz, cx * sy * sz - sx * cz, cx * cy);
    EXPECT_TRUE(MatNear(nMatrix3::FromEuler(x, y, z, RotationOrderZYX), expected));
}

// An order named A, B, C rotates about C first, then B, then A.
TEST(MathMatrix, FromEulerAppliesAxesInOrder) {
    struct Case {
        int order;
        const char* applied; // axes in the order they act
    };
    const Case cases[] = {{0, "XYZ"}, {1, "XZY"}, {2, "YXZ"}, {3, "YZX"},
                          {4, "ZXY"}, {5, "ZYX"}, {6, "YX"}};
    const float angles[3] = {0.3f, 0.7f, -1.1f};
    const nVector v(0.2f, -0.7f, 1.3f);
    for (const Case& c : cases) {
        nVector expected = v;
        for (const char* a = c.applied; *a; ++a) {
            if (*a == 'X') expected.ApplyRotationMatrixInPlace(nMatrix3::RotationX(angles[0]));
            if (*a == 'Y') expected.ApplyRotationMatrixInPlace(nMatrix3::RotationY(angles[1]));
            if (*a == 'Z') expected.ApplyRotationMatrixInPlace(nMatrix3::RotationZ(angles[2]));
        }
        const nMatrix3 m = nMatrix3::FromEuler(angles[0], angles[1], angles[2], c.order);
        EXPECT_TRUE(VecNear(v.ApplyRotationMatrix(m), expected)) << "order " << c.order;
    }
}

TEST(MathMatrix, UnknownOrders) {
    EXPECT_TRUE(MatNear(nMatrix3::FromEuler(0.3f, 0.7f, -1.1f, 9), nMatrix3::Identity, 0));
    EXPECT_TRUE(MatNear(nMatrix3::FromEuler(0.3f, 0.7f, -1.1f, -1), nMatrix3::Identity, 0));
    const nMatrix3 m = nMatrix3::FromEuler(0.3f, 0.7f, -1.1f, RotationOrderYXZ);
    EXPECT_TRUE(VecNear(m.AsEuler(9), m.AsEuler(RotationOrderYXZ), 0));
}

// Angles -> matrix -> angles, with every middle angle inside (-pi/2, pi/2).
TEST(MathMatrix, EulerRoundTripOfAngles) {
    const nVector triples[] = {
        {0.3f, 0.7f, -1.1f}, {-1.2f, 0.05f, 1.5f}, {0, 0, 0}, {1.4f, -1.4f, 0.9f}};
    for (int order = 0; order <= 5; ++order)
        for (const nVector& a : triples)
            EXPECT_TRUE(VecNear(nMatrix3::FromEulerVector(a, order).AsEuler(order), a, 2e-5f))
                << "order " << order << " angles " << a.x << "," << a.y << "," << a.z;
}

// Matrix -> angles -> matrix for rotations built any way at all.
TEST(MathMatrix, EulerRoundTripOfMatrices) {
    std::vector<nMatrix3> rotations;
    const float values[] = {-2.9f, -1.3f, -0.4f, 0.0f, 0.6f, 1.2f, 2.5f};
    for (float x : values)
        for (float y : values)
            for (float z : values) rotations.push_back(nMatrix3::FromEuler(x, y, z, 0));
    for (int order = 0; order <= 5; ++order)
        for (const nMatrix3& r : rotations)
            EXPECT_TRUE(MatNear(nMatrix3::FromEulerVector(r.AsEuler(order), order), r, 5e-5f))
                << "order " << order;
}

TEST(MathMatrix, EulerOrderXYKeepsSigns) {
    const float values[] = {-3.0f, -1.7f, -0.4f, 0.0f, 0.5f, 1.6f, 3.1f};
    for (float x : values)
        for (float y : values) {
            const nMatrix3 m = nMatrix3::FromEuler(x, y, 0.8f, RotationOrderXY);
            EXPECT_TRUE(VecNear(m.AsEuler(RotationOrderXY), {x, y, 0}, 2e-5f)) << x << "," << y;
            EXPECT_TRUE(MatNear(nMatrix3::FromEulerVector(m.AsEuler(6), 6), m));
        }
}

TEST(MathMatrix, Inverse3) {
    const nMatrix3 m(2, -1, 0, 1, 3, 2, 0, 1, 4);
    nMatrix3 inv;
    ASSERT_TRUE(m.Inverse(&inv));
    EXPECT_TRUE(MatNear(m.Mul(inv), nMatrix3::Identity));
    EXPECT_TRUE(MatNear(inv.Mul(m), nMatrix3::Identity));

    const nMatrix3 singular(1, 2, 3, 2, 4, 6, 0, 1, 1);
    nMatrix3 adj;
    EXPECT_FALSE(singular.Inverse(&adj));
    // The unscaled adjugate is left behind: adj * m = det * I = 0.
    EXPECT_TRUE(MatNear(singular.Mul(adj), nMatrix3(0, 0, 0, 0, 0, 0, 0, 0, 0)));
    EXPECT_TRUE(MatNear(adj, nMatrix3(-2, 1, 0, -2, 1, 0, 2, -1, 0)));
}

TEST(MathMatrix, HelpersOfMatrix3) {
    const nVector a(1, 2, 3), v(-4, 0.5f, 2);
    EXPECT_TRUE(VecNear(v.ApplyRotationMatrix(nMatrix3::CrossProductMatrix(a)), v.Cross(a)));
    EXPECT_TRUE(MatNear(nMatrix3::FromFirstColumn(a), nMatrix3(1, 0, 0, 2, 0, 0, 3, 0, 0), 0));
    EXPECT_TRUE(MatNear(nMatrix3::FromRows({1, 2, 3}, {4, 5, 6}, {7, 8, 9}),
                        nMatrix3(1, 2, 3, 4, 5, 6, 7, 8, 9), 0));
    EXPECT_TRUE(MatNear(nMatrix3(1, 2, 3, 4, 5, 6, 7, 8, 9).GetTransposed(),
                        nMatrix3(1, 4, 7, 2, 5, 8, 3, 6, 9), 0));
    // 2D transforms carry the translation in elements 2 and 5.
    const nMatrix3 t = nMatrix3::Translation2D(5, -6);
    EXPECT_EQ(t.m[2], 5);
    EXPECT_EQ(t.m[5], -6);
    EXPECT_TRUE(
        VecNear(nVector(1, 1, 1).ApplyRotationMatrix(t.Mul(nMatrix3::Scale2D(2, 3))), {7, -3, 1}));

    nVector out[2];
    const nVector in[2] = {{1, 0, 0}, {0, 1, 0}};
    nMatrix3::RotationZ(kPi / 2).TransformVectors(out, in, 2);
    EXPECT_TRUE(VecNear(out[0], {0, 1, 0}));
    EXPECT_TRUE(VecNear(out[1], {-1, 0, 0}));

    const nMatrix4 m4 = nMatrix3(1, 2, 3, 4, 5, 6, 7, 8, 9).AsMatrix4();
    EXPECT_TRUE(MatNear(m4, nMatrix4(1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 1), 0));
    EXPECT_TRUE(MatNear(m4.AsMatrix3(), nMatrix3(1, 2, 3, 4, 5, 6, 7, 8, 9), 0));
}

TEST(MathMatrix, Orthonormalize) {
    nMatrix3 m = nMatrix3::FromEuler(0.4f, -0.3f, 1.2f, 4);
    m.m[0] *= 1.1f;
    m.m[4] += 0.05f;
    m.m[8] *= 0.8f;
    const nVector x = m.GetRow(0).Normalize();
    m.Orthonormalize();
    EXPECT_TRUE(IsRotation(m));
    EXPECT_TRUE(VecNear(m.GetRow(0), x));
}

TEST(MathMatrix, FromDirectionWithoutUp) {
    const nVector directions[] = {{0, 0, 1},     {0, 0, -3}, {1, 1, 1},
                                  {-2, 0.5f, 0}, {0, 1, 0},  {0, -2, 0}};
    for (const nVector& d : directions) {
        const nMatrix3 m = nMatrix3::FromDirection(d);
        EXPECT_TRUE(IsRotation(m)) << d.x << "," << d.y << "," << d.z;
        EXPECT_TRUE(VecNear(m.GetRow(2), d.Normalize()));
        EXPECT_FLOAT_EQ(m.GetRow(0).y, 0.0f); // X stays horizontal
    }
    EXPECT_TRUE(VecNear(nMatrix3::FromDirection({0, 1, 0}).GetRow(0), {-1, 0, 0}));
    EXPECT_TRUE(MatNear(nMatrix3::FromDirection({0, 0, 0}), nMatrix3::Identity, 0));
}

TEST(MathMatrix, FromDirectionWithUpIsOrthonormal) {
    struct Case {
        nVector direction, up;
    };
    const Case cases[] = {
        {{0, 0, 1}, {0, 1, 0}}, // perpendicular
        {{0, 0, 1}, {0, 1, 1}}, // leaning up: used to shear the basis
        {{1, 2, -3}, {0.3f, 1, 0.2f}}, {{1, 0, 0}, {0, 0, 5}},
        {{0, 1, 0}, {0, 2, 0}}, // up along the direction
        {{1, 0, 0}, {0, 0, 0}}, // no usable up
    };
    for (const Case& c : cases) {
        const nMatrix3 m = nMatrix3::FromDirection(c.direction, &c.up);
        const nVector n = c.direction.Normalize();
        EXPECT_TRUE(IsRotation(m)) << c.up.x << "," << c.up.y << "," << c.up.z;
        EXPECT_TRUE(VecNear(m.GetRow(2), n));
        // Y is the part of up across the direction.
        const nVector across = c.up.Sub(n.Scale(c.up.Dot(n))).Normalize();
        if (across.LenSq() > 0) {
            EXPECT_TRUE(VecNear(m.GetRow(1), across));
        }
    }
    // A perpendicular up keeps exactly its old meaning: X = up x n, Y = up.
    const nVector up(0, 1, 0);
    EXPECT_TRUE(MatNear(nMatrix3::FromDirection({0, 0, 2}, &up), nMatrix3::Identity));
}

nMatrix4 MulChain(const nVector& t, const nMatrix3& r, const nVector& s, const nVector& t2) {
    return nMatrix4::FromTranslation(t)
        .Mul(r.AsMatrix4())
        .Mul(nMatrix4::FromScale(s.x, s.y, s.z))
        .Mul(nMatrix4::FromTranslation(t2));
}

TEST(MathMatrix, ComposeAppliesOffsetScaleRotationTranslation) {
    const nVector t(1, 2, 3), s(2, -0.5f, 3), offset(-1, 4, 0.25f), euler(0.3f, -0.9f, 2.0f);
    const nMatrix3 r = nMatrix3::FromEulerVector(euler, 4);
    EXPECT_TRUE(MatNear(nMatrix4::Compose(t, r, s, &offset), MulChain(t, r, s, offset), 1e-5f));
    EXPECT_TRUE(MatNear(nMatrix4::Compose(t, r, s), MulChain(t, r, s, {0, 0, 0}), 1e-5f));
    EXPECT_TRUE(
        MatNear(nMatrix4::ComposeEuler(t, euler, s, &offset), MulChain(t, r, s, offset), 1e-5f));
}

TEST(MathMatrix, DecomposeRoundTrip) {
    const nVector t(1, -2, 3), s(2, 0.5f, 4);
    const nMatrix3 r = nMatrix3::FromEuler(0.5f, 1.0f, -2.0f, 4);
    const nMatrix4 m = nMatrix4::Compose(t, r, s);
    nVector dt, ds, de;
    nMatrix3 dr;
    m.Decompose(&dt, &ds, &dr);
    EXPECT_TRUE(VecNear(dt, t));
    EXPECT_TRUE(VecNear(ds, s));
    EXPECT_TRUE(MatNear(dr, r));
    m.DecomposeEuler(nullptr, nullptr, &de, 4);
    EXPECT_TRUE(VecNear(de, {0.5f, 1.0f, -2.0f}));
    m.Decompose(nullptr, nullptr, nullptr); // every output is optional
}

TEST(MathMatrix, DecomposeMirrorAndZeroScale) {
    const nMatrix3 r = nMatrix3::FromEuler(0.2f, 0.3f, 0.4f, 4);
    const nMatrix4 mirror = nMatrix4::Compose({0, 0, 0}, r, {1, -1, 1});
    nVector s;
    nMatrix3 dr;
    mirror.Decompose(nullptr, &s, &dr);
    EXPECT_LT(s.x, 0);
    EXPECT_GT(s.y, 0);
    EXPECT_TRUE(IsRotation(dr));
    EXPECT_TRUE(MatNear(nMatrix4::Compose({0, 0, 0}, dr, s), mirror));

    const nMatrix4 flat = nMatrix4::FromScale(2, 0, 3);
    flat.Decompose(nullptr, &s, &dr);
    EXPECT_TRUE(VecNear(s, {2, 0, 3}));
    EXPECT_TRUE(MatNear(dr, nMatrix3::Identity));
}

TEST(MathMatrix, InverseOfTransformations) {
    const nVector offset(0.5f, 0, -1);
    const nMatrix4 cases[] = {
        nMatrix4::ComposeEuler({1, 2, 3}, {0, 0.5f, 0}, {2, 2, 2}),
        nMatrix4::ComposeEuler({-4, 0, 9}, {1.2f, -0.3f, 2.2f}, {0.5f, 3, 1.5f}, &offset),
        nMatrix4::FromTranslation(7, 8, 9),
        nMatrix4::Compose({1, 1, 1}, nMatrix3::Identity, {1, -1, 1}),
    };
    for (const nMatrix4& m : cases) {
        const nMatrix4 inv = m.Inverse();
        EXPECT_TRUE(MatNear(m.Mul(inv), nMatrix4::Identity, 1e-5f));
        EXPECT_TRUE(MatNear(inv.Mul(m), nMatrix4::Identity, 1e-5f));
    }
}

TEST(MathMatrix, InverseOfCollapsedAxisHasNoNaN) {
    // Scripts scale items to 0 to hide them; the inverse must stay finite.
    const nMatrix4 m = nMatrix4::ComposeEuler({1, 2, 3}, {0.3f, 0.2f, 0.1f}, {0, 1, 2});
    const nMatrix4 inv = m.Inverse();
    for (float e : inv.m) EXPECT_TRUE(std::isfinite(e));
    const nVector p = nVector(5, -1, 2).ApplyMatrix(m);
    EXPECT_TRUE(VecNear(p.ApplyMatrix(inv).ApplyMatrix(m), p, 1e-5f));
}

TEST(MathMatrix, TransformPointsAndRotateVectors) {
    const nMatrix4 m = nMatrix4(1, 0, 0, 1, 0, 2, 0, 2, 0, 0, 3, 3, 4, 5, 6, 1);
    nVector pts[2] = {{1, 1, 1, 1}, {1, 0, 0, 0}};
    m.TransformPoints(pts, pts, 2);
    EXPECT_TRUE(VecNear(pts[0], {5, 7, 9, 7}));
    EXPECT_TRUE(VecNear(pts[1], {1, 0, 0, 1}));
    nVector dirs[1] = {{1, 1, 1, 0}};
    m.RotateVectors(dirs, dirs, 1);
    EXPECT_TRUE(VecNear(dirs[0], {1, 2, 3, 1}));
}

TEST(MathMatrix, Lerp) {
    const nMatrix4 a = nMatrix4::ComposeEuler({0, 0, 0}, {0, 0, 0}, {1, 1, 1});
    const nMatrix4 b = nMatrix4::ComposeEuler({2, 4, -6}, {0, kPi / 2, 0}, {3, 3, 3});
    const nMatrix4 half = nMatrix4::Lerp(a, b, 0.5f, false);
    EXPECT_TRUE(MatNear(half, nMatrix4::ComposeEuler({1, 2, -3}, {0, kPi / 4, 0}, {2, 2, 2})));
    EXPECT_TRUE(MatNear(nMatrix4::Lerp(a, b, 0, false), a));
    EXPECT_TRUE(MatNear(nMatrix4::Lerp(a, b, 1, false), b, 1e-5f));

    const nMatrix4 linear = nMatrix4::Lerp(a, b, 0.25f, true);
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(linear.m[i], a.m[i] + 0.25f * (b.m[i] - a.m[i]));
}

TEST(MathMatrix, OrthonormalizedAndDiffers) {
    nMatrix4 m = nMatrix4::ComposeEuler({1, 2, 3}, {0.1f, 0.2f, 0.3f}, {2, 3, 4});
    m.m[12] = 0.5f;
    const nMatrix4 o = m.GetOrthonormalized();
    EXPECT_TRUE(IsRotation(o.AsMatrix3()));
    EXPECT_TRUE(VecNear(o.GetRow(3), m.GetRow(3), 0));
    EXPECT_EQ(o.m[12], 0.5f);

    nMatrix4 n = nMatrix4::Identity;
    EXPECT_FALSE(n.Differs(nMatrix4::Identity));
    n.m[14] = 5e-7f;
    EXPECT_FALSE(n.Differs(nMatrix4::Identity));
    n.m[14] = 2e-6f;
    EXPECT_TRUE(n.Differs(nMatrix4::Identity));
}

TEST(MathMatrix, TransformKeepsInverse) {
    nTransform t;
    t.Set(nMatrix4::ComposeEuler({1, 2, 3}, {0.4f, 0.5f, 0.6f}, {1, 2, 1}));
    EXPECT_TRUE(MatNear(t.matrix.Mul(t.inverse), nMatrix4::Identity, 1e-5f));
    t.SetRow(3, {-5, 6, 7}, true);
    EXPECT_TRUE(MatNear(t.matrix.Mul(t.inverse), nMatrix4::Identity, 1e-5f));
    t.Set(nMatrix4::FromScale(1, 2, 3));
    t.SetColumn(0, {2, 0, 0, 9});
    EXPECT_TRUE(VecNear(nVector(1, 1, 1).ApplyMatrix(t.matrix), {11, 2, 3}));
    EXPECT_TRUE(VecNear(nVector(11, 2, 3).ApplyMatrix(t.inverse), {1, 1, 1}, 1e-5f));
}

TEST(MathMatrix, Dump) {
    nLogCapture log;
    nMatrix3(1, 2, 3, 4, 5, 6, 7, 8, 9.5f).Dump("rot");
    nMatrix3::Identity.Dump();
    EXPECT_EQ(log.Text(),
              "** Dumping matrix 'rot' content:\n"
              "** |1.000,2.000,3.000|\n** |4.000,5.000,6.000|\n** |7.000,8.000,9.500|\n\n"
              "** |1.000,0.000,0.000|\n** |0.000,1.000,0.000|\n** |0.000,0.000,1.000|\n\n");
}

} // namespace
