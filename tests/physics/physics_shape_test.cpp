#include "physics/physicshape.h"

#include <gtest/gtest.h>

namespace {

void ExpectVector(const nVector& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-5f);
    EXPECT_NEAR(v.y, y, 1e-5f);
    EXPECT_NEAR(v.z, z, 1e-5f);
}

TEST(PhysicShape, NewShapeDefaults) {
    nPhysicShape shape;
    EXPECT_EQ(shape.kind, nPhysicShape::kNone);
    EXPECT_EQ(shape.mass, 0.0f);
    ExpectVector(shape.scale, 1, 1, 1);
    ExpectVector(shape.dimensions, 1, 1, 1);
    EXPECT_EQ(shape.restitution, 0.5f);
    EXPECT_EQ(shape.static_friction, 0.5f);
    EXPECT_EQ(shape.cell_size, 1.0f);
    EXPECT_EQ(shape.heights, nullptr);
}

TEST(PhysicShape, SettersStoreKindAndParameters) {
    nPhysicShape shape;
    EXPECT_TRUE(shape.SetPrimitiveShape(nPhysicShape::kSphere, {3, 0, 0, 1}));
    EXPECT_EQ(shape.kind, nPhysicShape::kSphere);
    EXPECT_EQ(shape.dimensions.x, 3.0f);
    EXPECT_TRUE(shape.SetGeometryShape(nPhysicShape::kMesh, "rock"));
    EXPECT_EQ(shape.kind, nPhysicShape::kMesh);
    EXPECT_TRUE(shape.geometry_name.EqualsCStr("rock"));
    const int16_t samples[4] = {1, 2, 3, 4};
    EXPECT_TRUE(shape.SetHeightmapShape(samples, 2, 2, 0.5f));
    EXPECT_EQ(shape.kind, nPhysicShape::kHeightmap);
    EXPECT_EQ(shape.heights, samples);
    EXPECT_EQ(shape.cell_size, 0.5f);
}

TEST(PhysicShape, MatrixScalesThenTranslates) {
    nPhysicShape shape;
    shape.SetPosition({1, 2, 3, 1});
    shape.scale = {2, 2, 2, 1};
    nVector p(1, 1, 1);
    shape.GetMatrix().TransformPoints(&p, &p, 1);
    ExpectVector(p, 3, 4, 5);
}

TEST(PhysicShape, SetMatrixSplitsTranslationRotationAndScale) {
    nPhysicShape shape;
    shape.SetMatrix(nMatrix4::FromTranslation(4, 5, 6));
    ExpectVector(shape.position, 4, 5, 6);
    ExpectVector(shape.rotation, 0, 0, 0);
    ExpectVector(shape.scale, 1, 1, 1);

    nPhysicShape turned;
    turned.SetRotation({0.3f, -0.7f, 0.2f, 1});
    turned.scale = {1, 2, 3, 1};
    nPhysicShape copy;
    copy.SetMatrix(turned.GetMatrix());
    ExpectVector(copy.rotation, 0.3f, -0.7f, 0.2f);
    ExpectVector(copy.scale, 1, 2, 3);
}

TEST(PhysicShape, KindNames) {
    EXPECT_STREQ(GetPhysicShapeKindName(1), "Box");
    EXPECT_STREQ(GetPhysicShapeKindName(8), "Heightmap");
    EXPECT_STREQ(GetPhysicShapeKindName(0), "None");
    EXPECT_STREQ(GetPhysicShapeKindName(9), "None");
}

} // namespace
