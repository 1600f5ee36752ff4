#include "physics_test_support.h"

#include <cmath>

namespace {

using phystest::WorldFixture;

class PhysicItem : public WorldFixture {};

bool IsFinite(const btVector3& v) {
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

TEST_F(PhysicItem, ModeNoneBuildsNoBody) {
    nBulletPhysicItem* item =
        MakeItem(nPhysicItem::kModeNone, {0, 0, 0}, nPhysicShape::kBox, {1, 1, 1});
    EXPECT_TRUE(item->CreateBody());
    EXPECT_FALSE(item->HasBody());
    const nVector v = item->GetLinearVelocity();
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.z, 0.0f);
    EXPECT_EQ(v.w, 1.0f);
    EXPECT_FALSE(item->IsAwake());
}

TEST_F(PhysicItem, NewShapeCountsItsMassButBuildsNothing) {
    nBulletPhysicItem* item =
        MakeItem(nPhysicItem::kModeDynamic, {0, 0, 0}, nPhysicShape::kBox, {1, 1, 1});
    item->AddShape();
    EXPECT_FLOAT_EQ(item->GetMass(), 1.0f);
    ASSERT_TRUE(item->CreateBody());
    EXPECT_EQ(item->GetCompound()->getNumChildShapes(), 1);
}

TEST_F(PhysicItem, OnlyShapeOfMissingGeometryLeavesModeNone) {
    nBulletPhysicItem* item =
        MakeItem(nPhysicItem::kModeDynamic, {0, 0, 0}, nPhysicShape::kNone, {});
    item->AddShape()->SetGeometryShape(nPhysicShape::kConvex, "missing");
    EXPECT_TRUE(item->CreateBody());
    EXPECT_FALSE(item->HasBody());
    EXPECT_EQ(item->GetMode(), nPhysicItem::kModeNone);
}

TEST_F(PhysicItem, CentreOfMassAndChildPlacement) {
    nBulletPhysicItem* item =
        MakeItem(nPhysicItem::kModeDynamic, {0, 0, 0}, nPhysicShape::kBox, {1, 1, 1});
    nPhysicShape* second = item->AddShape();
    second->SetPrimitiveShape(nPhysicShape::kBox, {1, 1, 1, 1});
    second->mass = 1.0f;
    second->SetPosition({2, 0, 0, 1});
    ASSERT_TRUE(item->CreateBody());
    EXPECT_NEAR(item->GetCentreOfMass().x, 1.0f, 1e-6f);
    btCompoundShape* compound = item->GetCompound();
    ASSERT_EQ(compound->getNumChildShapes(), 2);
    EXPECT_NEAR(compound->getChildTransform(0).getOrigin().x(), -1.0f, 1e-6f);
    EXPECT_NEAR(compound->getChildTransform(1).getOrigin().x(), 1.0f, 1e-6f);
    EXPECT_NEAR(item->GetBodyPosition().x, 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(1.0f / item->GetBody()->getInvMass(), 2.0f);
}

TEST_F(PhysicItem, PrimitiveSizesFollowTheDimensions) {
    nBulletPhysicItem* item =
        MakeItem(nPhysicItem::kModeStatic, {0, 0, 0}, nPhysicShape::kSphere, {3, 0, 0});
    ASSERT_TRUE(item->CreateBody());
    auto* sphere = static_cast<btSphereShape*>(item->GetCompound()->getChildShape(0));
    EXPECT_FLOAT_EQ(sphere->getRadius(), 3.0f);

    nPhysicRayHit hit;
    const struct {
        int32_t kind;
        nVector dimensions;
        nVector ray_from;
        nVector ray_direction;
        float expected; // hit distance from ray_from
    } cases[] = {
        {nPhysicShape::kBox, {2, 4, 6}, {0, 10, 0}, {0, -1, 0}, 8.0f},
        {nPhysicShape::kCylinder, {2, 2, 6}, {0, 0, 10}, {0, 0, -1}, 7.0f},
        {nPhysicShape::kCapsule, {2, 0, 4}, {0, 0, 10}, {0, 0, -1}, 7.0f},
        {nPhysicShape::kCone, {2, 0, 4}, {0, 0, 10}, {0, 0, -1}, 9.0f},
    };
    for (const auto& c : cases) {
        items.clear();
        nBulletPhysicItem* shape_item =
            MakeItem(nPhysicItem::kModeStatic, {0, 0, 0}, c.kind, c.dimensions);
        ASSERT_TRUE(shape_item->CreateBody());
        ASSERT_TRUE(world.RayCast(c.ray_from, c.ray_direction, &hit, 1, 0, 100.0f)) << c.kind;
        const nVector travelled = hit.point - c.ray_from;
        EXPECT_NEAR(travelled.Len(), c.expected, 0.05f) << c.kind;
    }
}

TEST_F(PhysicItem, ShapeScaleReachesTheCollisionShape) {
    nBulletPhysicItem* item =
        MakeItem(nPhysicItem::kModeStatic, {0, 0, 0}, nPhysicShape::kBox, {1, 1, 1});
    item->GetShapes().GetHead()->item->scale = {2, 2, 2, 1};
    ASSERT_TRUE(item->CreateBody());
    nPhysicRayHit hit;
    ASSERT_TRUE(world.RayCast({0, 10, 0}, {0, -1, 0}, &hit, 1, 0, 100.0f));
    EXPECT_NEAR(hit.point.y, 1.0f, 1e-3f);
}

TEST_F(PhysicItem, StaticAndKinematicBodiesHaveNoMass) {
    for (int32_t mode : {nPhysicItem::kModeStatic, nPhysicItem::kModeKinematic}) {
        nBulletPhysicItem* item = MakeItem(mode, {0, 0, 0}, nPhysicShape::kBox, {1, 1, 1}, 7.0f);
        ASSERT_TRUE(item->CreateBody());
        EXPECT_EQ(item->GetBody()->getInvMass(), 0.0f) << mode;
        EXPECT_FLOAT_EQ(item->GetMass(), 7.0f);
    }
}

TEST_F(PhysicItem, DynamicWithoutMassIsStaticWithoutNaN) {
    nBulletPhysicItem* item =
        MakeItem(nPhysicItem::kModeDynamic, {0, 3, 0}, nPhysicShape::kBox, {1, 1, 1}, 0.0f);
    ASSERT_TRUE(item->CreateBody());
    EXPECT_EQ(item->GetBody()->getInvMass(), 0.0f);
    EXPECT_TRUE(IsFinite(item->GetBody()->getLocalInertia()));
    item->ApplyImpulse({0, 5, 0, 0}, nullptr);
    const nVector point(1, 3, 0);
    item->ApplyImpulse({0, 5, 0, 0}, &point);
    StepFrames(10);
    EXPECT_TRUE(IsFinite(item->GetBody()->getLinearVelocity()));
    EXPECT_NEAR(item->GetBodyPosition().y, 3.0f, 1e-6f);
}

TEST_F(PhysicItem, ChildWithoutShapeDoesNotShiftTheOthersMasses) {
    nBulletPhysicItem* item =
        MakeItem(nPhysicItem::kModeDynamic, {0, 0, 0}, nPhysicShape::kNone, {});
    nPhysicShape* missing = item->AddShape();
    missing->SetGeometryShape(nPhysicShape::kConvex, "missing");
    missing->mass = 5.0f;
    nPhysicShape* box = item->AddShape();
    box->SetPrimitiveShape(nPhysicShape::kBox, {1, 1, 1, 1});
    box->mass = 0.0f;
    ASSERT_TRUE(item->CreateBody());
    ASSERT_EQ(item->GetCompound()->getNumChildShapes(), 1);
    EXPECT_TRUE(IsFinite(item->GetBody()->getLocalInertia()));
    EXPECT_TRUE(IsFinite(item->GetBody()->getInvInertiaDiagLocal()));
    StepFrames(5);
    EXPECT_TRUE(IsFinite(item->GetBody()->getCenterOfMassPosition()));
}

TEST_F(PhysicItem, DampingGoesToTheLibraryAsOneMinusTheValue) {
    const struct {
        float value;
        float library;
    } cases[] = {{1.0f, 0.0f}, {0.25f, 0.75f}, {0.0f, 1.0f}};
    for (const auto& c : cases) {
        nBulletPhysicItem* item =
            MakeItem(nPhysicItem::kModeDynamic, {0, 0, 0}, nPhysicShape::kBox, {1, 1, 1});
        item->SetLinearDamping(c.value);
        ASSERT_TRUE(item->CreateBody());
        item->SetAngularDamping(c.value);
        EXPECT_FLOAT_EQ(item->GetBody()->getLinearDamping(), c.library) << c.value;
        EXPECT_FLOAT_EQ(item->GetBody()->getAngularDamping(), c.library) << c.value;
        EXPECT_FLOAT_EQ(item->GetLinearDamping(), c.value);
    }
}

TEST_F(PhysicItem, ForcesAndImpulsesMoveOnlyDynamicBodies) {
    const nVector point(0.5f, 0.0f, 0.0f);
    for (int32_t mode :
         {nPhysicItem::kModeStatic, nPhysicItem::kModeKinematic, nPhysicItem::kModeDynamic}) {
        items.clear();
        world.SetGravity({0, 0, 0});
        nBulletPhysicItem* item = MakeItem(mode, {0, 0, 0}, nPhysicShape::kBox, {1, 1, 1}, 2.0f);
        ASSERT_TRUE(item->CreateBody());
        item->ApplyForce({10, 0, 0, 0}, nullptr);
        item->ApplyForce({0, 10, 0, 0}, &point);
        item->ApplyTorque({0, 0, 5, 0});
        item->ApplyImpulse({1, 0, 0, 0}, nullptr);
        world.Step(1.0f / 60.0f);
        const bool moves = mode == nPhysicItem::kModeDynamic;
        EXPECT_EQ(item->GetLinearVelocity().x > 0.5f, moves) << mode;
        EXPECT_EQ(std::fabs(item->GetAngularVelocity().z) > 0.0f, moves) << mode;
    }
}

// A force or torque applied once acts in exactly one fixed step however the
// frames fall against the steps: at 1000 frames a second most frames run no
// step, at 30 every frame runs two.
TEST_F(PhysicItem, OneApplicationActsForExactlyOneStepAtAnyFrameRate) {
    world.SetGravity({0, 0, 0});
    const float step = world.GetFixedStep();
    const nVector force(0, 6, 0, 0);
    const nVector torque(0, 0, 1.5f, 0);
    const nVector off_centre(0.5f, 0, 0, 1);
    enum Kind { kCentral, kAtPoint, kTorque };
    for (const float rate : {1000.0f, 144.0f, 60.0f, 30.0f}) {
        for (const Kind kind : {kCentral, kAtPoint, kTorque}) {
            items.clear();
            nBulletPhysicItem* item =
                MakeItem(nPhysicItem::kModeDynamic, {0, 0, 0}, nPhysicShape::kBox, {1, 1, 1}, 2.0f);
            ASSERT_TRUE(item->CreateBody());
            const btRigidBody* body = item->GetBody();
            btVector3 linear(0, 0, 0), angular(0, 0, 0);
            if (kind == kTorque) {
                item->ApplyTorque(torque);
                angular = body->getInvInertiaTensorWorld() * ToBt(torque) * step;
            } else {
                item->ApplyForce(force, kind == kAtPoint ? &off_centre : nullptr);
                linear = ToBt(force) * body->getInvMass() * step;
                if (kind == kAtPoint)
                    angular = body->getInvInertiaTensorWorld() *
                              ToBt(off_centre).cross(ToBt(force)) * step;
            }
            for (int frame = 0; frame < int(rate / 5.0f); ++frame) world.Step(1.0f / rate);
            const btVector3 v = body->getLinearVelocity();
            const btVector3 w = body->getAngularVelocity();
            for (int axis = 0; axis < 3; ++axis) {
                EXPECT_NEAR(v[axis], linear[axis], 1e-5f) << rate << " " << kind << " " << axis;
                EXPECT_NEAR(w[axis], angular[axis], 1e-5f) << rate << " " << kind << " " << axis;
            }
        }
    }
}

// A steady force applied before every step, where scripts apply it, acts once
// a step, also in frames that run several steps; gravity stays for them all.
TEST_F(PhysicItem, ForceAppliedBeforeEachStepActsOnceAStep) {
    struct PushEachStep : nPhysicWorldCallback {
        nPhysicItem* item = nullptr;
        int steps = 0;
        void OnStep(float, bool pre) override {
            if (!pre) return;
            item->ApplyForce({3, 0, 0, 0}, nullptr);
            ++steps;
        }
    } push;
    nBulletPhysicItem* item =
        MakeItem(nPhysicItem::kModeDynamic, {0, 0, 0}, nPhysicShape::kBox, {1, 1, 1}, 2.0f);
    ASSERT_TRUE(item->CreateBody());
    push.item = item;
    world.SetCallback(&push);
    for (int frame = 0; frame < 10; ++frame) world.Step(1.0f / 30.0f);
    world.SetCallback(nullptr);
    ASSERT_GE(push.steps, 19);
    const float step = world.GetFixedStep();
    EXPECT_NEAR(item->GetLinearVelocity().x, push.steps * 3.0f / 2.0f * step, 1e-4f);
    EXPECT_NEAR(item->GetLinearVelocity().y, push.steps * -9.8f * step, 1e-3f);
}

// Items deleted or a world torn down while forces wait for a step leave
// nothing behind that a later step or deletion would reach.
TEST_F(PhysicItem, ForcesWaitingForAStepGoWithTheirItemOrWorld) {
    world.SetGravity({0, 0, 0});
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(MakeItem(nPhysicItem::kModeDynamic, {float(3 * i), 0, 0}, nPhysicShape::kBox,
                             {1, 1, 1}, 2.0f)
                        ->CreateBody());
        items.back()->ApplyForce({0, 12, 0, 0}, nullptr);
    }
    items.erase(items.begin());
    world.Step(1.0f / 60.0f);
    for (const auto& item : items)
        EXPECT_NEAR(item->GetLinearVelocity().y, 12.0f / 2.0f * world.GetFixedStep(), 1e-5f);
    items.back()->ApplyTorque({0, 1, 0, 0});
    world.Teardown();
    items.clear();
    EXPECT_TRUE(world.Setup());
}

TEST_F(PhysicItem, ImpulseIsAChangeOfVelocity) {
    world.SetGravity({0, 0, 0});
    nBulletPhysicItem* item =
        MakeItem(nPhysicItem::kModeDynamic, {0, 0, 0}, nPhysicShape::kBox, {1, 1, 1}, 4.0f);
    ASSERT_TRUE(item->CreateBody());
    item->ApplyImpulse({0, 2, 0, 0}, nullptr);
    EXPECT_NEAR(item->GetLinearVelocity().y, 2.0f, 1e-5f);
    item->ClearVelocities();
    const nVector corner(0.5f, 0.0f, 0.5f);
    item->ApplyImpulse({0, 3, 0, 0}, &corner);
    EXPECT_NEAR(item->GetWorldPointVelocity(corner).y, 3.0f, 1e-4f);
    EXPECT_LT(item->GetLinearVelocity().y, 3.0f);
}

TEST_F(PhysicItem, KinematicBodyFollowsItsOwnerAndNeverSleeps) {
    nBulletPhysicItem* item =
        MakeItem(nPhysicItem::kModeKinematic, {0, 0, 0}, nPhysicShape::kBox, {1, 1, 1});
    ASSERT_TRUE(item->CreateBody());
    EXPECT_TRUE(item->GetBody()->isKinematicObject());
    auto* owner = static_cast<phystest::TestOwner*>(item->GetOwner());
    for (int frame = 1; frame <= 300; ++frame) {
        owner->matrix = nMatrix4::FromTranslation(frame * 0.01f, 0, 0);
        world.Step(1.0f / 60.0f);
    }
    EXPECT_NEAR(item->GetBodyPosition().x, 3.0f, 1e-4f);
    EXPECT_EQ(item->GetBody()->getActivationState(), DISABLE_DEACTIVATION);
    item->SetSleeping(true);
    EXPECT_TRUE(item->IsAwake());
    EXPECT_FALSE(item->WantsSleeping());
}

TEST_F(PhysicItem, KinematicBodyPushesADynamicOne) {
    world.SetGravity({0, 0, 0});
    nBulletPhysicItem* pusher =
        MakeItem(nPhysicItem::kModeKinematic, {-2, 0, 0}, nPhysicShape::kBox, {1, 1, 1});
    nBulletPhysicItem* ball =
        MakeItem(nPhysicItem::kModeDynamic, {0, 0, 0}, nPhysicShape::kSphere, {0.5f, 0, 0});
    ASSERT_TRUE(pusher->CreateBody());
    ASSERT_TRUE(ball->CreateBody());
    auto* owner = static_cast<phystest::TestOwner*>(pusher->GetOwner());
    for (int frame = 1; frame <= 120; ++frame) {
        owner->matrix = nMatrix4::FromTranslation(-2.0f + frame * 0.05f, 0, 0);
        world.Step(1.0f / 60.0f);
    }
    EXPECT_GT(ball->GetBodyPosition().x, 3.0f);
}

TEST_F(PhysicItem, MaskAboveSixteenBitsIsKeptButOnlyLowBitsReachTheBroadphase) {
    nBulletPhysicItem* item =
        MakeItem(nPhysicItem::kModeStatic, {0, 0, 0}, nPhysicShape::kBox, {1, 1, 1});
    item->SetMask(0x12345);
    ASSERT_TRUE(item->CreateBody());
    item->SetSelfMask(0x10002);
    EXPECT_EQ(item->GetMask(), 0x12345);
    EXPECT_EQ(item->GetSelfMask(), 0x10002);
    EXPECT_EQ(item->GetBody()->getBroadphaseHandle()->m_collisionFilterMask, 0x2345);
    EXPECT_EQ(item->GetBody()->getBroadphaseHandle()->m_collisionFilterGroup, 0x0002);
}

TEST_F(PhysicItem, BodiesWithoutSharedMaskBitsPassThroughEachOther) {
    MakeItem(nPhysicItem::kModeStatic, {0, 0, 0}, nPhysicShape::kBox, {20, 1, 20})->CreateBody();
    nBulletPhysicItem* ghost =
        MakeItem(nPhysicItem::kModeDynamic, {0, 2, 0}, nPhysicShape::kBox, {1, 1, 1});
    ghost->SetSelfMask(2);
    ghost->SetMask(2);
    ASSERT_TRUE(ghost->CreateBody());
    StepFrames(90);
    EXPECT_LT(ghost->GetBodyPosition().y, -1.0f);
}

TEST_F(PhysicItem, DisabledSimulationKeepsTheBodyStillAndOutOfCollisions) {
    nBulletPhysicItem* item =
        MakeItem(nPhysicItem::kModeDynamic, {0, 5, 0}, nPhysicShape::kBox, {1, 1, 1});
    ASSERT_TRUE(item->CreateBody());
    item->EnableSimulation(false);
    EXPECT_FALSE(item->IsAwake());
    StepFrames(30);
    EXPECT_NEAR(item->GetBodyPosition().y, 5.0f, 1e-6f);
    nPhysicRayHit hit;
    EXPECT_FALSE(world.RayCast({0, 10, 0}, {0, -1, 0}, &hit, 1, 0, 100.0f));
    item->EnableSimulation(true);
    EXPECT_TRUE(item->IsAwake());
    StepFrames(30);
    EXPECT_LT(item->GetBodyPosition().y, 4.0f);
}

TEST_F(PhysicItem, SetTransformMovesTheBodyKeepingTheCentreOfMassOffset) {
    nBulletPhysicItem* item =
        MakeItem(nPhysicItem::kModeDynamic, {0, 0, 0}, nPhysicShape::kBox, {1, 1, 1});
    item->GetShapes().GetHead()->item->SetPosition({1, 0, 0, 1});
    ASSERT_TRUE(item->CreateBody());
    nMatrix4 target = nMatrix4::FromTranslation(10, 20, 30);
    target = target.Mul(nMatrix4::FromScale(3, 3, 3));
    item->SetTransform(target);
    EXPECT_NEAR(item->GetBodyPosition().x, 11.0f, 1e-4f);
    EXPECT_NEAR(item->GetBodyPosition().y, 20.0f, 1e-4f);
    nMatrix4 body;
    item->GetBodyMatrix(&body);
    EXPECT_NEAR(body.m[0], 1.0f, 1e-5f) << "scale does not reach the body";
}

TEST_F(PhysicItem, HeightfieldWithoutSamplesIsRefused) {
    nBulletPhysicItem* item =
        MakeItem(nPhysicItem::kModeStatic, {0, 0, 0}, nPhysicShape::kNone, {});
    const int16_t four[4] = {0, 1, 2, 3};
    const struct {
        const int16_t* samples;
        int32_t width, length;
        float cell;
    } cases[] = {
        {nullptr, 4, 4, 1.0f},          {four, 0, 0, 1.0f}, {four, 1, 4, 1.0f}, {four, -5, 3, 1.0f},
        {four, 1 << 15, 1 << 15, 1.0f}, {four, 2, 2, 0.0f}, {four, 2, 2, -1.0f}};
    for (const auto& c : cases) {
        item->RemoveAllShapes();
        item->SetMode(nPhysicItem::kModeStatic);
        item->AddShape()->SetHeightmapShape(c.samples, c.width, c.length, c.cell);
        log.lines.clear();
        EXPECT_TRUE(item->CreateBody());
        EXPECT_FALSE(item->HasBody()) << c.width;
        EXPECT_TRUE(log.Has("has no usable data")) << c.width;
    }
}

TEST_F(PhysicItem, HeightfieldSamplesSitOnTheGrid) {
    // 3 x 3 samples, the centre raised; heights are samples × 0.05.
    const int16_t samples[9] = {0, 0, 0, 0, 40, 0, 0, 0, 0};
    nBulletPhysicItem* item =
        MakeItem(nPhysicItem::kModeStatic, {0, 0, 0}, nPhysicShape::kNone, {});
    item->AddShape()->SetHeightmapShape(samples, 3, 3, 2.0f);
    ASSERT_TRUE(item->CreateBody());
    ASSERT_TRUE(item->HasBody());
    nPhysicRayHit hit;
    ASSERT_TRUE(world.RayCast({2, 10, -2}, {0, -1, 0}, &hit, 1, 0, 100.0f));
    EXPECT_NEAR(hit.point.y, 2.0f, 1e-3f);
    ASSERT_TRUE(world.RayCast({0.1f, 10, -0.1f}, {0, -1, 0}, &hit, 1, 0, 100.0f));
    EXPECT_NEAR(hit.point.y, 0.0f, 0.2f);
    EXPECT_FALSE(world.RayCast({5, 10, -2}, {0, -1, 0}, &hit, 1, 0, 100.0f));
}

TEST_F(PhysicItem, ShapeWithNonFiniteValuesIsLeftOut) {
    nBulletPhysicItem* item =
        MakeItem(nPhysicItem::kModeDynamic, {0, 0, 0}, nPhysicShape::kBox, {NAN, 1, 1});
    EXPECT_TRUE(item->CreateBody());
    EXPECT_FALSE(item->HasBody());
    EXPECT_TRUE(log.Has("not a number"));
}

TEST_F(PhysicItem, ConvexAndMeshShapesShareTheCachedShape) {
    PutCube("rock", 0.5f);
    nBulletPhysicItem* first =
        MakeItem(nPhysicItem::kModeDynamic, {0, 0, 0}, nPhysicShape::kNone, {});
    nPhysicShape* hull = first->AddShape();
    hull->SetGeometryShape(nPhysicShape::kConvex, "rock");
    hull->mass = 1.0f;
    hull->SetPosition({3, 0, 0, 1});
    nBulletPhysicItem* second =
        MakeItem(nPhysicItem::kModeStatic, {0, -5, 0}, nPhysicShape::kNone, {});
    second->AddShape()->SetGeometryShape(nPhysicShape::kMesh, "rock");
    ASSERT_TRUE(first->CreateBody());
    ASSERT_TRUE(second->CreateBody());
    nBulletConvex* convex = world.GetConvex("rock");
    EXPECT_EQ(first->GetCompound()->getChildShape(0), convex->shape);
    EXPECT_EQ(convex->GetRefCount(), 2) << "the cache and the item";
    EXPECT_NEAR(first->GetCentreOfMass().x, 3.0f, 1e-5f);
    EXPECT_EQ(second->GetCompound()->getChildShape(0), world.GetMesh("rock")->shape);
    world.ClearShapeCaches();
    EXPECT_EQ(convex->GetRefCount(), 1) << "the body keeps it alive";
    first->DestroyBody();
    second->DestroyBody();
}

TEST_F(PhysicItem, DynamicConvexFallsOntoAStaticMesh) {
    PutGeometry("ground", {{-10, 0, -10}, {10, 0, -10}, {10, 0, 10}, {-10, 0, 10}}, {{0, 3, 2, 1}});
    PutCube("pebble", 0.5f);
    nBulletPhysicItem* ground =
        MakeItem(nPhysicItem::kModeStatic, {0, 0, 0}, nPhysicShape::kNone, {});
    ground->AddShape()->SetGeometryShape(nPhysicShape::kMesh, "ground");
    nBulletPhysicItem* pebble =
        MakeItem(nPhysicItem::kModeDynamic, {0, 3, 0}, nPhysicShape::kNone, {});
    nPhysicShape* hull = pebble->AddShape();
    hull->SetGeometryShape(nPhysicShape::kConvex, "pebble");
    hull->mass = 1.0f;
    ASSERT_TRUE(ground->CreateBody());
    ASSERT_TRUE(pebble->CreateBody());
    StepFrames(240);
    EXPECT_NEAR(pebble->GetBodyPosition().y, 0.5f, 0.1f);
}

TEST_F(PhysicItem, FlagsAreSetAndCleared) {
    nBulletPhysicItem* item = MakeItem(nPhysicItem::kModeNone, {0, 0, 0}, nPhysicShape::kNone, {});
    item->SetFlag(0x5, true);
    EXPECT_TRUE(item->GetFlag(0x1));
    EXPECT_TRUE(item->GetFlag(0x6));
    item->SetFlag(0x1, false);
    EXPECT_FALSE(item->GetFlag(0x1));
    EXPECT_TRUE(item->GetFlag(0x4));
}

TEST_F(PhysicItem, RemoveShapeWhileTheBodyExistsIsSafe) {
    nBulletPhysicItem* item =
        MakeItem(nPhysicItem::kModeDynamic, {0, 0, 0}, nPhysicShape::kBox, {1, 1, 1});
    ASSERT_TRUE(item->CreateBody());
    item->RemoveShape(item->GetShapes().GetHead()->item);
    StepFrames(3);
    EXPECT_TRUE(item->HasBody());
    EXPECT_TRUE(item->CreateBody());
    EXPECT_FALSE(item->HasBody());
}

} // namespace

namespace {

class PhysicItemMotion : public phystest::WorldFixture {};

TEST_F(PhysicItemMotion, PointVelocityAddsTheSpin) {
    world.SetGravity({0, 0, 0});
    nBulletPhysicItem* item =
        MakeItem(nPhysicItem::kModeDynamic, {0, 0, 0}, nPhysicShape::kBox, {1, 1, 1});
    ASSERT_TRUE(item->CreateBody());
    item->SetLinearVelocity({1, 0, 0, 0});
    item->SetAngularVelocity({0, 0, 2, 0});
    const nVector local = item->GetPointVelocity({1, 0, 0, 0});
    EXPECT_NEAR(local.x, 1.0f, 1e-5f);
    EXPECT_NEAR(local.y, 2.0f, 1e-5f);
    EXPECT_EQ(local.w, 1.0f);
    const nVector world_point = item->GetWorldPointVelocity({0, 1, 0});
    EXPECT_NEAR(world_point.x, -1.0f, 1e-5f);
    item->ClearVelocities();
    EXPECT_EQ(item->GetLinearVelocity().x, 0.0f);
    EXPECT_EQ(item->GetAngularVelocity().z, 0.0f);
}

TEST_F(PhysicItemMotion, SleepingAndWaking) {
    nBulletPhysicItem* item =
        MakeItem(nPhysicItem::kModeDynamic, {0, 0, 0}, nPhysicShape::kBox, {1, 1, 1});
    ASSERT_TRUE(item->CreateBody());
    EXPECT_TRUE(item->IsAwake());
    item->SetSleeping(true);
    EXPECT_TRUE(item->WantsSleeping());
    item->SetSleeping(false);
    EXPECT_FALSE(item->WantsSleeping());
    EXPECT_TRUE(item->IsAwake());
}

} // namespace

namespace {

class PhysicConventions : public WorldFixture {};

// A rotated item holding a rotated child shape and an offset one: the body
// must sit where the engine's own matrices put the shapes. The expected
// places follow from the documented conventions alone (points are row
// vectors; RotationY(90 degrees) takes +x to -z, RotationZ(90 degrees) takes
// +x to +y; a shape is placed by its matrix, then by its item's).
TEST_F(PhysicConventions, RotatedItemWithARotatedCompoundChild) {
    constexpr float kQuarter = 1.5707963f;
    nBulletPhysicItem* item =
        MakeItem(nPhysicItem::kModeStatic, {0, 0, 0}, nPhysicShape::kBox, {6, 1, 1});
    owners.back()->matrix =
        nMatrix4::Compose({10, 0, 0, 1}, nMatrix3::RotationY(kQuarter), {1, 1, 1, 1});
    // A long box along its own x, turned a quarter about z and moved along
    // the item's x; a ball on the other side balances the centre of mass.
    nPhysicShape* bar = item->GetShapes().GetHead()->item;
    bar->SetPosition({2, 0, 0, 1});
    bar->SetRotation({0, 0, kQuarter, 1});
    nPhysicShape* ball = item->AddShape();
    ball->SetPrimitiveShape(nPhysicShape::kSphere, {0.5f, 0, 0, 1});
    ball->mass = 1.0f;
    ball->SetPosition({-2, 0, 0, 1});
    ASSERT_TRUE(item->CreateBody());
    ASSERT_EQ(item->GetCompound()->getNumChildShapes(), 2);

    // The bar: item-space (2, 0, 0) with its length along item y, so in the
    // world centred on (10, 0, -2), long along y, thin along x and z.
    const nVector bar_centre_world(10, 0, -2);
    nPhysicRayHit hit;
    ASSERT_TRUE(world.RayCast({10, 10, -2}, {0, -1, 0}, &hit, 1, 0, 100.0f));
    EXPECT_EQ(hit.item, item);
    EXPECT_NEAR(hit.point.y, 3.0f, 1e-3f);
    EXPECT_NEAR(hit.normal.y, 1.0f, 1e-3f);
    ASSERT_TRUE(world.RayCast({20, 2.5f, -2}, {-1, 0, 0}, &hit, 1, 0, 100.0f));
    EXPECT_NEAR(hit.point.x, 10.5f, 1e-3f);
    ASSERT_TRUE(world.RayCast({10, 2.5f, 10}, {0, 0, -1}, &hit, 1, 0, 100.0f));
    EXPECT_NEAR(hit.point.z, -1.5f, 1e-3f);
    // Where a transposed rotation would have put it: nothing.
    EXPECT_FALSE(world.RayCast({10, 10, 2}, {0, -1, 0}, &hit, 1, 0, 8.0f));
    EXPECT_FALSE(world.RayCast({12, 10, 0}, {0, -1, 0}, &hit, 1, 0, 100.0f));

    // The ball: item-space (-2, 0, 0) goes to world (10, 0, 2).
    ASSERT_TRUE(world.RayCast({10, 10, 2}, {0, -1, 0}, &hit, 1, 0, 100.0f));
    EXPECT_NEAR(hit.point.y, 0.5f, 1e-3f);

    // The same places through the engine's matrices: shape matrix, then the
    // item's.
    const nMatrix4& owner = owners.back()->matrix;
    const nVector bar_end = nVector(3, 0, 0).ApplyMatrix(bar->GetMatrix()).ApplyMatrix(owner);
    EXPECT_NEAR(bar_end.x, 10.0f, 1e-5f);
    EXPECT_NEAR(bar_end.y, 3.0f, 1e-5f);
    EXPECT_NEAR(bar_end.z, -2.0f, 1e-5f);
    const nVector bar_centre = nVector(0, 0, 0).ApplyMatrix(bar->GetMatrix()).ApplyMatrix(owner);
    EXPECT_LT(VectorDist(bar_centre, bar_centre_world), 1e-5f);

    // The body sits at the centre of mass (the item's origin) with the
    // item's rotation.
    EXPECT_LT(VectorDist(item->GetBodyPosition(), nVector(10, 0, 0)), 1e-4f);
    nMatrix4 body;
    item->GetBodyMatrix(&body);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(body.m[i], owner.m[i], 1e-5f) << i;
}

} // namespace
