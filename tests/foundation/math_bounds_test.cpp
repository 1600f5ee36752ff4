#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/bounds.h"
#include "math_test_helpers.h"

namespace {

const nMinMax kUnitBox({-1, -1, -1}, {1, 1, 1});

TEST(MathMinMax, ConstructAndGrow) {
    nMinMax box({0, 0, 0, 0.5f}, {1, 1, 1, 0.25f});
    EXPECT_EQ(box.min.w, 0.5f); // copied as given, w included
    EXPECT_EQ(box.max.w, 0.25f);
    box.GrowByPoint({2, -1, 0.5f});
    EXPECT_TRUE(VecNear(box.min, {0, -1, 0, 0.5f}));
    EXPECT_TRUE(VecNear(box.max, {2, 1, 1, 0.25f}));
    box.GrowByMinMax(nMinMax({-3, 0, 0}, {0, 0, 7}));
    EXPECT_TRUE(Vec3Near(box.min, {-3, -1, 0}));
    EXPECT_TRUE(Vec3Near(box.max, {2, 1, 7}));
}

TEST(MathMinMax, Outcode) {
    struct Case {
        nVector p;
        uint32_t code;
    };
    const Case cases[] = {
        {{0, 0, 0}, 0},
        {{1, -1, 1}, 0}, // on the surface is inside
        {{2, 0, 0}, 0x01},
        {{-2, 0, 0}, 0x02},
        {{0, 2, 0}, 0x04},
        {{0, -2, 0}, 0x08},
        {{0, 0, -2}, 0x10},
        {{0, 0, 2}, 0x20},
        {{5, -5, 5}, 0x01 | 0x08 | 0x20},
    };
    for (const Case& c : cases) EXPECT_EQ(kUnitBox.GetOutcode(c.p), c.code) << c.code;
}

TEST(MathMinMax, ClipRay) {
    struct Case {
        nVector origin, direction;
        bool hit;
        float entry, exit;
    };
    const Case cases[] = {
        {{-5, 0, 0}, {1, 0, 0}, true, 4, 6},
        {{0, 0, 0}, {1, 0, 0}, true, 0, 1}, // entry never negative
        {{-5, -5, 0}, {1, 1, 0}, true, 4, 6},
        {{-5, 2, 0}, {1, 0, 0}, false, 0, 0},    // parallel to y, outside that slab
        {{-5, 0.5f, 0}, {1, 0, 0}, true, 4, 6},  // parallel, inside: only x clips
        {{-5, 0, 0}, {-1, 0, 0}, false, 0, 0},   // pointing away
        {{-5, 3, 0}, {1, 0.2f, 0}, false, 0, 0}, // passes above
    };
    for (const Case& c : cases) {
        float entry = -1, exit = -1;
        ASSERT_EQ(kUnitBox.ClipRay(c.origin, c.direction, &entry, &exit), c.hit)
            << c.origin.x << "," << c.origin.y;
        if (c.hit) {
            EXPECT_NEAR(entry, c.entry, 1e-5f);
            EXPECT_NEAR(exit, c.exit, 1e-5f);
        }
    }
}

struct HitCase {
    nVector a, b; // origin and direction, or start and end
    bool hit;
    nVector point, normal;
};

TEST(MathMinMax, IntersectRay) {
    const HitCase cases[] = {
        {{0.5f, 0, 0}, {1, 0, 0}, true, {0.5f, 0, 0}, {0, 0, 0}}, // origin inside
        {{5, 0, 0}, {1, 0, 0}, false, {}, {}},
        {{5, 0, 0}, {-1, 0, 0}, true, {1, 0, 0}, {1, 0, 0}},
        {{5, 0.5f, 0.5f}, {-2, 0, 0}, true, {1, 0.5f, 0.5f}, {1, 0, 0}},
        {{-5, 0, 0}, {1, 0.1f, 0}, true, {-1, 0.4f, 0}, {-1, 0, 0}},
        {{0, 5, 0}, {0, -1, 0}, true, {0, 1, 0}, {0, 1, 0}},
        {{0, -5, 0}, {0, 1, 0}, true, {0, -1, 0}, {0, -1, 0}},
        {{0, 0, 5}, {0, 0, -1}, true, {0, 0, 1}, {0, 0, 1}},
        {{0, 0, -5}, {0, 0, 1}, true, {0, 0, -1}, {0, 0, -1}},
        // Zero direction along an axis on which the origin is outside: never reaches the box.
        {{5, 0, 0}, {0, 1, 0}, false, {}, {}},
        {{-5, 0, 0}, {0, 1, 0}, false, {}, {}},
        {{0, 0, 5}, {1, 0, 0}, false, {}, {}},
        // From the corner region: through the x face, through the y face, past the box.
        {{3, 3, 0}, {-1, -1.5f, 0}, true, {1, 0, 0}, {1, 0, 0}},
        {{3, 3, 0}, {-1.5f, -1, 0}, true, {0, 1, 0}, {0, 1, 0}},
        {{3, 3, 0}, {-1, -0.1f, 0}, false, {}, {}},
    };
    for (const HitCase& c : cases) {
        nVector hit(9, 9, 9), normal(9, 9, 9);
        ASSERT_EQ(kUnitBox.IntersectRay(c.a, c.b, &hit, &normal), c.hit)
            << c.a.x << "," << c.a.y << "," << c.a.z << " dir " << c.b.x << "," << c.b.y;
        if (!c.hit) continue;
        EXPECT_TRUE(VecNear(hit, c.point));
        EXPECT_TRUE(VecNear(normal, c.normal));
    }
    nVector hit;
    EXPECT_TRUE(kUnitBox.IntersectRay({5, 0, 0}, {-1, 0, 0}, &hit)); // normal is optional
}

TEST(MathMinMax, IntersectSegment) {
    const HitCase cases[] = {
        {{0.5f, 0, 0}, {5, 0, 0}, true, {0.5f, 0, 0}, {0, 0, 0}}, // start inside
        // End inside: the hit is where the segment enters, not its end.
        {{5, 0, 0}, {0, 0, 0}, true, {1, 0, 0}, {1, 0, 0}},
        {{0.25f, 5, 0}, {0.25f, 0.5f, 0}, true, {0.25f, 1, 0}, {0, 1, 0}},
        {{5, 0, 0}, {-5, 0, 0}, true, {1, 0, 0}, {1, 0, 0}},
        {{3, 3, 0}, {-2, 0, 0}, true, {-1.0f / 3, 1, 0}, {0, 1, 0}},
        {{5, 0, 0}, {2, 0, 0}, false, {}, {}}, // stops short
        {{5, 0, 0}, {5, 5, 0}, false, {}, {}},
        {{5, 3, 0}, {-5, 3, 0}, false, {}, {}}, // passes above
        {{3, 3, 0}, {3, -3, 0}, false, {}, {}},
    };
    for (const HitCase& c : cases) {
        nVector hit(9, 9, 9), normal(9, 9, 9);
        ASSERT_EQ(kUnitBox.IntersectSegment(c.a, c.b, &hit, &normal), c.hit)
            << c.a.x << "," << c.a.y << " to " << c.b.x << "," << c.b.y;
        if (!c.hit) continue;
        EXPECT_TRUE(VecNear(hit, c.point));
        EXPECT_TRUE(VecNear(normal, c.normal));
    }
}

TEST(MathOrientedBox, MinMaxAndTransform) {
    nOrientedBox box;
    box.centre = {1, 2, 3};
    box.size = {2, 2, 2};
    box.rotation = nMatrix3::RotationY(kPi / 4);
    nMinMax out;
    box.GetMinMax(&out);
    const float r2 = std::sqrt(2.0f);
    EXPECT_TRUE(Vec3Near(out.min, {1 - r2, 1, 3 - r2}));
    EXPECT_TRUE(Vec3Near(out.max, {1 + r2, 3, 3 + r2}));

    nOrientedBox moved = nOrientedBox::FromMinMax(nMinMax({0, -1, -1}, {2, 1, 1}));
    EXPECT_TRUE(Vec3Near(moved.centre, {1, 0, 0}));
    EXPECT_TRUE(Vec3Near(moved.size, {2, 2, 2}));
    moved.Transform(nMatrix4::ComposeEuler({0, 0, 5}, {0, kPi / 2, 0}, {1, 1, 1}));
    EXPECT_TRUE(VecNear(moved.centre, {0, 0, 4}));
    EXPECT_TRUE(MatNear(moved.rotation, nMatrix3::RotationY(kPi / 2)));
    moved.GetMinMax(&out);
    EXPECT_TRUE(Vec3Near(out.min, {-1, -1, 3}));
    EXPECT_TRUE(Vec3Near(out.max, {1, 1, 5}));
}

TEST(MathPlane, Construction) {
    const nPlane fresh;
    EXPECT_EQ(fresh.distance, 0);
    EXPECT_TRUE(VecNear(fresh.point, {0, 0, 0, 1}, 0));
    EXPECT_TRUE(VecNear(fresh.normal, {0, 0, 0, 1}, 0));

    nPlane p;
    const nVector point(0, 0, 2);
    p.SetFromPointNormal(&point, {0, 0, 1});
    EXPECT_FLOAT_EQ(p.distance, -2);
    EXPECT_FLOAT_EQ(p.SignedDistance({5, 5, 3}), 1);

    const nMatrix4 m = nMatrix4::ComposeEuler({10, 0, 0}, {0, kPi / 2, 0}, {1, 1, 1});
    p.SetFromPointNormal(nullptr, {0, 0, 1}, &m); // through the translation, normal rotated
    EXPECT_TRUE(Vec3Near(p.point, {10, 0, 0}));
    EXPECT_TRUE(Vec3Near(p.normal, {1, 0, 0}));
    EXPECT_NEAR(p.SignedDistance({12, 4, 4}), 2, 1e-5f);
    p.SetFromPointNormal(&point, {0, 0, 1}, &m);
    EXPECT_TRUE(Vec3Near(p.point, {12, 0, 0}));

    const nVector tri[3] = {{0, 0, 1}, {2, 0, 1}, {0, 1, 1}};
    p.SetFromPoints(tri);
    EXPECT_TRUE(VecNear(p.normal, {0, 0, 2, 1})); // not normalised
    EXPECT_FLOAT_EQ(p.SignedDistance({0, 0, 3}), 4);
}

// 90 degree perspective from the origin along +z: side planes are x = +-z and y = +-z.
class MathFrustum : public testing::Test {
protected:
    void SetUp() override { f.BuildPerspective(kPi / 2, 1, 100, nullptr, 1, 1); }
    nFrustum f;
};

TEST_F(MathFrustum, PerspectiveCornersAndPlanes) {
    const nVector expected[8] = {{-1, 1, 1},       {1, 1, 1},        {1, -1, 1},
                                 {-1, -1, 1},      {-100, 100, 100}, {100, 100, 100},
                                 {100, -100, 100}, {-100, -100, 100}};
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(VecNear(f.corners[i], expected[i], 1e-4f)) << i;
    const float h = std::sqrt(0.5f);
    EXPECT_TRUE(Vec3Near(f.planes[0].normal, {0, h, -h}));
    EXPECT_TRUE(Vec3Near(f.planes[1].normal, {0, -h, -h}));
    EXPECT_TRUE(Vec3Near(f.planes[2].normal, {-h, 0, -h}));
    EXPECT_TRUE(Vec3Near(f.planes[3].normal, {h, 0, -h}));
    EXPECT_TRUE(Vec3Near(f.planes[4].normal, {0, 0, -1}));
    EXPECT_TRUE(Vec3Near(f.planes[5].normal, {0, 0, 1}));
    for (const nPlane& p : f.planes)
        for (const nVector& c : f.corners) EXPECT_LE(p.SignedDistance(c), 1e-3f);

    // Divisors narrow the view: sx = 2 halves the horizontal tangent.
    nFrustum narrow;
    narrow.BuildPerspective(kPi / 2, 1, 100, nullptr, 2, 1);
    EXPECT_TRUE(VecNear(narrow.corners[5], {50, 100, 100}, 1e-4f));
}

TEST_F(MathFrustum, TestSphere) {
    struct Case {
        nVector centre;
        float radius;
        int result, plane;
    };
    const Case cases[] = {
        {{0, 0, 50}, 1, 1, 6},  {{0, 0, 2}, 1, 1, 6}, // touches the near plane from inside
        {{0, 0, 0}, 1, 2, 6},                         // centre at +radius from the near plane
        {{0, 0, -10}, 1, 0, 0}, // behind the camera: the top plane rejects it first
        {{50, 0, 10}, 1, 0, 3}, {{0, 0, 200}, 1, 0, 5}, {{0, 0, 100}, 5, 2, 6},
    };
    for (const Case& c : cases) {
        int plane = -1;
        EXPECT_EQ(f.TestSphere(c.centre, c.radius, &plane), c.result) << c.centre.z;
        EXPECT_EQ(plane, c.plane) << c.centre.z;
    }
}

TEST_F(MathFrustum, TestPoints) {
    const nVector inside[2] = {{0, 0, 10}, {1, 1, 20}};
    const nVector straddling[2] = {{0, 0, 10}, {0, 0, 200}};
    const nVector beyondRight[2] = {{50, 0, 10}, {60, 5, 10}};
    EXPECT_EQ(f.TestPoints(2, inside, 0), 1);
    EXPECT_EQ(f.TestPoints(2, straddling, 0), 2);
    EXPECT_EQ(f.TestPoints(2, beyondRight, 0), 0);
    const nVector nearApex[1] = {{0, 0, 0.5f}}; // 0.5 in front of the near plane
    EXPECT_EQ(f.TestPoints(1, nearApex, 0), 0);
    EXPECT_EQ(f.TestPoints(1, nearApex, 0.6f), 1);
}

TEST_F(MathFrustum, TestMinMax) {
    struct Case {
        nMinMax box;
        int result;
    };
    const Case cases[] = {
        {{{-1, -1, 10}, {1, 1, 12}}, 1},
        {{{-200, -200, -10}, {200, 200, 200}}, 2}, // contains the whole frustum
        {{{-1, -1, 150}, {1, 1, 160}}, 0},
        {{{-0.5f, -0.5f, 0}, {0.5f, 0.5f, 2}}, 2}, // across the near plane
        {{{-1, -1, -5}, {1, 1, -2}}, 0},
        {{{20, -1, 5}, {30, 1, 10}}, 0},
        {{{8, -1, 5}, {30, 1, 10}}, 2},
        // Beside the far right edge: no single plane has the whole box outside, yet the box
        // misses the frustum; only the separating axes notice.
        {{{101, -1, 99}, {110, 1, 110}}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.TestMinMax(c.box), c.result) << c.box.min.x << "," << c.box.min.z;

    const nVector corners[8] = {{101, -1, 99},  {110, -1, 99},  {110, 1, 99},  {101, 1, 99},
                                {101, -1, 110}, {110, -1, 110}, {110, 1, 110}, {101, 1, 110}};
    EXPECT_EQ(f.TestPoints(8, corners, 0), 2);
}

TEST_F(MathFrustum, TestMinMaxWithMatrix) {
    const nMatrix4 ahead = nMatrix4::FromTranslation(0, 0, 10);
    const nMatrix4 behind = nMatrix4::FromTranslation(0, 0, -10);
    const nMatrix4 turned = nMatrix4::ComposeEuler({0, 0, 50}, {0, 0, kPi / 4}, {1, 1, 1});
    EXPECT_EQ(f.TestMinMax(kUnitBox, &ahead), 1);
    EXPECT_EQ(f.TestMinMax(kUnitBox, &behind), 0);
    EXPECT_EQ(f.TestMinMax(kUnitBox, &turned), 1);
}

// Boxes swept through the view of a turned, moved frustum and of an
// orthographic one, turned themselves: a box is inside exactly when every
// axis sees its projection strictly within the frustum's (checked on many
// directions beyond the tested ones), whichever way the test reaches it.
TEST_F(MathFrustum, TestMinMaxCallsInsideWhatEveryAxisSeesInside) {
    const nMatrix4 place = nMatrix4::ComposeEuler({3, -2, 5}, {0.3f, -0.5f, 0.2f}, {1, 1, 1});
    nFrustum turned, flat;
    turned.BuildPerspective(kPi / 3, 0.5f, 60, &place, 1.5f, 1);
    flat.BuildOrthographic(20, 10, 0, 40, &place, 1, 1);
    std::vector<nVector> directions;
    for (int i = 0; i < 200; ++i) {
        const float a = 0.731f * static_cast<float>(i), b = 0.417f * static_cast<float>(i);
        directions.push_back({std::cos(a) * std::sin(b), std::sin(a) * std::sin(b), std::cos(b)});
    }
    int inside = 0, intersecting = 0, outside = 0;
    for (const nFrustum* frustum : {&turned, &flat}) {
        for (int step = -40; step <= 140; ++step) {
            const float t = 0.5f * static_cast<float>(step);
            const nMatrix4 box_place = place.Mul(nMatrix4::ComposeEuler(
                {0.37f * t - 6, 0.11f * t - 2, t}, {0.1f * t, 0.2f, 0}, {1, 1, 1}));
            const nMinMax box{{-1.5f, -0.5f, -1}, {1.5f, 0.5f, 1}};
            const int result = frustum->TestMinMax(box, &box_place);
            nVector corners[8];
            for (int i = 0; i < 8; ++i) {
                corners[i] = {i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y,
                              i & 4 ? box.max.z : box.min.z};
                corners[i].ApplyMatrixInPlace(box_place);
            }
            bool every_axis_inside = true;
            for (const nVector& axis : directions)
                if (ProjectionOverlap(axis, 8, frustum->corners, 8, corners) != CullInside)
                    every_axis_inside = false;
            if (result == CullInside) {
                ++inside;
                EXPECT_TRUE(every_axis_inside) << t;
            } else {
                (result == CullOutside ? outside : intersecting) += 1;
                // Clear of every face by a margin: the test says inside.
                EXPECT_FALSE(frustum->TestPoints(8, corners, -0.01f) == CullInside) << t;
            }
        }
    }
    // The sweep crosses every kind.
    EXPECT_GT(inside, 20);
    EXPECT_GT(intersecting, 4);
    EXPECT_GT(outside, 20);
}

// The built frustums answer boxes through the hull they keep; a copy that
// has no hull (as a frustum filled by hand) goes the whole way. Both must
// give the same answer for every box: inside, outside, across each plane,
// touching a face, just clear of it or just into it, beside an edge where
// only the separating axes see the gap, boxes of no size, turned, mirrored
// or flattened by their matrix, and what is not a number.
TEST(MathFrustumHull, AnswersAsTheWholeTest) {
    const nMatrix4 place = nMatrix4::ComposeEuler({3, -2, 5}, {0.3f, -0.5f, 0.2f}, {1, 1, 1});
    const nMatrix4 scaled = nMatrix4::ComposeEuler({-4, 1, 2}, {0.1f, 0.7f, -0.4f}, {2, 1, 0.5f});
    nFrustum frustums[5];
    frustums[0].BuildPerspective(kPi / 2, 1, 100, nullptr, 1, 1);
    frustums[1].BuildPerspective(kPi / 3, 0.5f, 60, &place, 1.5f, 1);
    frustums[2].BuildOrthographic(20, 10, 0, 40, &place, 1, 1);
    frustums[3].BuildPerspective(1.0f, 0.01f, 1000, &scaled, 1, 2);
    frustums[4].BuildOrthographic(10, 4, 1, 50, nullptr, 2, 1);

    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    const nMatrix4 matrices[] = {
        nMatrix4::Identity,
        nMatrix4::ComposeEuler({0.5f, -0.25f, 1}, {0.4f, 0.9f, -0.3f}, {1, 1, 1}),
        nMatrix4::ComposeEuler({0, 0, 0}, {0, 0, 0}, {-1, 2, 0.25f}), // mirrored
        nMatrix4::ComposeEuler({0, 0, 0}, {0.2f, 0, 0}, {1, 0, 1}),    // flattened
    };
    std::vector<nMinMax> boxes = {
        {{-1, -1, 10}, {1, 1, 12}},
        {{-200, -200, -10}, {200, 200, 200}},
        {{-1, -1, 150}, {1, 1, 160}},
        {{-0.5f, -0.5f, 0}, {0.5f, 0.5f, 2}},
        {{-1, -1, -5}, {1, 1, -2}},
        {{20, -1, 5}, {30, 1, 10}},
        {{8, -1, 5}, {30, 1, 10}},
        {{101, -1, 99}, {110, 1, 110}},
        {{2, 2, 2}, {2, 2, 2}},       // a point
        {{1, 1, 5}, {-1, -1, 3}},     // min above max
        {{nan, 0, 5}, {1, 1, 6}},
        {{-inf, -1, 5}, {1, 1, 6}},
        {{-1e30f, -1e30f, -1e30f}, {1e30f, 1e30f, 1e30f}},
    };
    // Boxes at and around every corner of every frustum, from just into the
    // volume to just out of it.
    for (const nFrustum& f : frustums)
        for (const nVector& c : f.corners)
            for (float d : {0.0f, 1e-6f, 1e-4f, 1e-3f, 0.01f, 0.5f, 3.0f}) {
                boxes.push_back({{c.x - d, c.y - d, c.z - d}, {c.x + d, c.y + d, c.z + d}});
                boxes.push_back({{c.x, c.y, c.z}, {c.x + d, c.y + d, c.z + d}});
                boxes.push_back({{c.x - d, c.y - d, c.z - d}, {c.x, c.y, c.z}});
            }
    // Cubes just inside each face, where a sphere round the cube reaches
    // past the face while the cube itself may not: from a face's centre
    // toward the volume's, a little way in, at sizes around that depth.
    const int faces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4},
                             {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 2, 6, 5}};
    for (const nFrustum& f : frustums) {
        nVector middle{0, 0, 0};
        for (const nVector& c : f.corners) middle = middle.Add(c.Scale(0.125f));
        for (const auto& face : faces) {
            nVector centre{0, 0, 0};
            for (int i : face) centre = centre.Add(f.corners[i].Scale(0.25f));
            const nVector in = middle.Sub(centre);
            for (float t : {0.002f, 0.01f, 0.03f}) {
                const nVector at = centre.Add(in.Scale(t));
                const float depth = in.Len() * t;
                for (float k : {0.5f, 0.57f, 0.577f, 0.5774f, 0.58f, 0.7f, 0.99f, 1.01f}) {
                    const float half = depth * k;
                    boxes.push_back({at.Sub({half, half, half}), at.Add({half, half, half})});
                }
            }
        }
    }
    // And a spread over and around each volume, of many sizes.
    std::mt19937 random(85);
    std::uniform_real_distribution<float> unit(-0.3f, 1.3f);
    for (const nFrustum& f : frustums)
        for (int i = 0; i < 400; ++i) {
            const float a = unit(random), b = unit(random), c = unit(random);
            const nVector near = f.corners[0].Add(f.corners[1].Sub(f.corners[0]).Scale(a))
                                     .Add(f.corners[3].Sub(f.corners[0]).Scale(b));
            const nVector far = f.corners[4].Add(f.corners[5].Sub(f.corners[4]).Scale(a))
                                    .Add(f.corners[7].Sub(f.corners[4]).Scale(b));
            const nVector at = near.Add(far.Sub(near).Scale(c));
            const float size = std::pow(10.0f, 3.0f * unit(random) - 2.0f);
            boxes.push_back({at.Sub({size, size * 0.5f, size * 2.0f}), at.Add({size, size, size})});
        }

    int verdicts[3] = {};
    for (const nFrustum& f : frustums) {
        ASSERT_TRUE(f.hull.usable);
        nFrustum whole = f;
        whole.hull.usable = false;
        for (const nMinMax& box : boxes)
            for (const nMatrix4& m : matrices) {
                const int expected = whole.TestMinMax(box, &m);
                ASSERT_EQ(f.TestMinMax(box, &m), expected)
                    << box.min.x << "," << box.min.y << "," << box.min.z << " .. " << box.max.x
                    << "," << box.max.y << "," << box.max.z;
                ++verdicts[expected];
            }
        for (const nMinMax& box : boxes) ASSERT_EQ(f.TestMinMax(box), whole.TestMinMax(box));
    }
    EXPECT_GT(verdicts[CullInside], 1000);
    EXPECT_GT(verdicts[CullOutside], 1000);
    EXPECT_GT(verdicts[CullIntersect], 1000);
}

// A frustum changed after it was built is tested as it now is, not as the
// hull it kept says.
TEST(MathFrustumHull, ChangedCornersAreTestedAsTheyAre) {
    nFrustum f;
    f.BuildPerspective(kPi / 2, 1, 100, nullptr, 1, 1);
    const nMinMax ahead({-1, -1, 10}, {1, 1, 12});
    EXPECT_EQ(f.TestMinMax(ahead), CullInside);
    const nMatrix4 away = nMatrix4::FromTranslation(0, 0, 500);
    for (nVector& c : f.corners) c.ApplyMatrixInPlace(away);
    for (nPlane& p : f.planes) p.SetFromPointNormal(&f.corners[0], p.normal);
    EXPECT_EQ(f.TestMinMax(ahead), CullOutside);
    nFrustum whole = f;
    whole.hull.usable = false;
    EXPECT_EQ(f.TestMinMax(nMinMax({-1, -1, 510}, {1, 1, 512})),
              whole.TestMinMax(nMinMax({-1, -1, 510}, {1, 1, 512})));
}

TEST_F(MathFrustum, TestFrustum) {
    EXPECT_EQ(f.TestFrustum(f), 2);
    nFrustum small;
    const nMatrix4 ahead = nMatrix4::FromTranslation(0, 0, 20);
    small.BuildPerspective(0.2f, 1, 5, &ahead, 1, 1);
    EXPECT_EQ(f.TestFrustum(small), 1);
    EXPECT_EQ(small.TestFrustum(f), 2);
    const nMatrix4 far = nMatrix4::FromTranslation(0, 0, 500);
    small.BuildPerspective(0.2f, 1, 5, &far, 1, 1);
    EXPECT_EQ(f.TestFrustum(small), 0);
    const nMatrix4 back = nMatrix4::ComposeEuler({0, 0, -1}, {0, kPi, 0}, {1, 1, 1});
    small.BuildPerspective(1.0f, 0.5f, 50, &back, 1, 1); // looking away from f
    EXPECT_EQ(f.TestFrustum(small), 0);
}

TEST(MathFrustumOrtho, BuildAndTest) {
    nFrustum f;
    f.BuildOrthographic(10, 4, 1, 50, nullptr, 1, 1);
    EXPECT_TRUE(VecNear(f.corners[0], {-5, 2, 1}));
    EXPECT_TRUE(VecNear(f.corners[6], {5, -2, 50}));
    EXPECT_EQ(f.TestSphere({0, 0, 10}, 1), 1);
    EXPECT_EQ(f.TestSphere({0, 2, 10}, 1), 2);

    const nMatrix4 m = nMatrix4::FromTranslation(100, 0, 0);
    f.BuildOrthographic(10, 4, 1, 50, &m, 2, 1); // factor 2 doubles the width
    EXPECT_TRUE(VecNear(f.corners[1], {110, 2, 1}));
    EXPECT_EQ(f.TestSphere({100, 0, 10}, 1), 1);
    int plane = -1;
    EXPECT_EQ(f.TestSphere({0, 0, 10}, 1, &plane), 0);
    EXPECT_EQ(plane, 2);
    EXPECT_EQ(f.TestMinMax(nMinMax({95, -1, 5}, {105, 1, 6})), 1);
    EXPECT_EQ(f.TestMinMax(nMinMax({85, -1, 5}, {95, 1, 6})), 2);
}

TEST(MathFrustumOrtho, PerspectiveWithCameraMatrix) {
    nFrustum f;
    const nMatrix4 lookX =
        nMatrix4::Compose({0, 5, 0}, nMatrix3::FromDirection({1, 0, 0}), {1, 1, 1});
    f.BuildPerspective(1.0f, 0.1f, 100, &lookX, 1, 1);
    EXPECT_EQ(f.TestSphere({20, 5, 0}, 1), 1);
    EXPECT_EQ(f.TestSphere({-20, 5, 0}, 1), 0);
    EXPECT_EQ(f.TestMinMax(nMinMax({19, 4, -1}, {21, 6, 1})), 1);
    EXPECT_EQ(f.TestMinMax(nMinMax({-21, 4, -1}, {-19, 6, 1})), 0);
}

TEST(MathOverlap, ProjectionOverlap) {
    const nVector a[2] = {{0, 0, 0}, {10, 5, 0}};
    struct Case {
        float b0, b1;
        int result;
    };
    const Case cases[] = {{11, 12, 0}, {-5, -1, 0}, {2, 3, 1},  {0, 3, 2},
                          {5, 15, 2},  {-1, 11, 2}, {10, 12, 2}};
    for (const Case& c : cases) {
        const nVector b[2] = {{c.b0, 7, 7}, {c.b1, -7, 0}};
        EXPECT_EQ(ProjectionOverlap({1, 0, 0}, 2, a, 2, b), c.result) << c.b0 << ".." << c.b1;
    }
}

std::vector<float> Keys(const std::vector<nFloatKeyPair>& pairs) {
    std::vector<float> keys;
    for (const nFloatKeyPair& p : pairs) keys.push_back(p.key);
    return keys;
}

TEST(MathSort, QuickSortKeyed) {
    std::vector<nFloatKeyPair> pairs = {{3, 0}, {1, 1}, {2, 2}, {1, 3}};
    QuickSortKeyed(pairs.data(), 0, 3);
    EXPECT_EQ(Keys(pairs), (std::vector<float>{1, 1, 2, 3}));
    EXPECT_EQ(pairs[2].value, 2);
    EXPECT_EQ(pairs[3].value, 0);

    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-100, 100);
    for (int n : {0, 1, 2, 17, 1000}) {
        std::vector<nFloatKeyPair> v;
        for (int i = 0; i < n; ++i) v.push_back({std::floor(dist(rng)), i});
        std::vector<float> expected = Keys(v);
        std::sort(expected.begin(), expected.end());
        QuickSortKeyed(v.data(), 0, n - 1);
        EXPECT_EQ(Keys(v), expected) << n;
    }
}

// Keys arranged so that every pivot is the largest key of its range: the left part is all
// but one element each time.
TEST(MathSort, QuickSortKeyedWorstCaseInput) {
    const int n = 3000;
    std::vector<int> slot(n);
    std::vector<float> keyOf(n);
    for (int i = 0; i < n; ++i) slot[i] = i;
    float next = static_cast<float>(n);
    int first = 0, last = n - 1;
    while (first < last) {
        std::swap(slot[first], slot[first + (last - first) / 2]);
        keyOf[slot[first]] = next--;
        std::swap(slot[first], slot[last]);
        --last;
    }
    keyOf[slot[first]] = next;
    std::vector<nFloatKeyPair> pairs;
    for (int i = 0; i < n; ++i) pairs.push_back({keyOf[i], i});
    QuickSortKeyed(pairs.data(), 0, n - 1);
    for (int i = 0; i < n; ++i) ASSERT_EQ(pairs[i].key, static_cast<float>(i + 1));
}

TEST(MathSort, BubbleSortKeyed) {
    nIntKeyPair pairs[4] = {{5, 50}, {-1, 10}, {3, 30}, {-1, 11}};
    nIntKeyPair out[4] = {};
    BubbleSortKeyed(4, pairs, out);
    const int32_t keys[4] = {-1, -1, 3, 5};
    const uint32_t values[4] = {10, 11, 30, 50}; // adjacent swaps keep equal keys in order
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pairs[i].key, keys[i]);
        EXPECT_EQ(out[i].key, keys[i]);
        EXPECT_EQ(out[i].value, values[i]);
    }
    nIntKeyPair untouched = {42, 42};
    BubbleSortKeyed(0, pairs, &untouched);
    EXPECT_EQ(untouched.key, 42);
}

TEST(MathSegment, ClosestPointOnSegment) {
    struct Case {
        nVector a, b, p;
        float t;
        nVector point;
    };
    const Case cases[] = {
        {{0, 0, 0}, {10, 0, 0}, {15, 3, 0}, 1, {10, 0, 0}},
        {{0, 0, 0}, {10, 0, 0}, {-3, 1, 0}, 0, {0, 0, 0}},
        {{0, 0, 0}, {10, 0, 0}, {4, 5, 0}, 0.4f, {4, 0, 0}},
        {{1, 1, 1}, {1, 1, 1}, {4, 5, 0}, 0, {1, 1, 1}}, // zero length: no NaN
    };
    for (const Case& c : cases) {
        nVector point;
        EXPECT_FLOAT_EQ(ClosestPointOnSegment(c.a, c.b, c.p, &point), c.t);
        EXPECT_TRUE(VecNear(point, c.point));
    }
    EXPECT_FLOAT_EQ(ClosestPointOnSegment({0, 0, 0}, {0, 2, 0}, {0, 1, 0}), 0.5f);
}

TEST(MathRect, Intersect) {
    const nRect a{0, 0, 10, 10};
    const nRect overlap = a.Intersect({5, -5, 20, 5});
    EXPECT_EQ(overlap.sx, 5);
    EXPECT_EQ(overlap.sy, 0);
    EXPECT_EQ(overlap.ex, 10);
    EXPECT_EQ(overlap.ey, 5);
    const nRect none = a.Intersect({20, 20, 30, 30});
    EXPECT_LE(none.ex, none.sx);
    EXPECT_LE(none.ey, none.sy);

    const nRectF f = nRectF::FromRect({1, 2, 5, 8});
    EXPECT_FLOAT_EQ(f.GetWidth(), 4);
    EXPECT_FLOAT_EQ(f.GetHeight(), 6);
    const nRectF g = f.Intersect({2, 0, 3.5f, 4});
    EXPECT_FLOAT_EQ(g.sx, 2);
    EXPECT_FLOAT_EQ(g.ey, 4);
    EXPECT_FLOAT_EQ(g.GetWidth(), 1.5f);
}

} // namespace
