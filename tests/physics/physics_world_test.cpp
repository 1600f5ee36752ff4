#include "../engine/recording_renderer.h"
#include "../support/counted_stop_query.h"
#include "physics_test_support.h"

#include <LinearMath/btPoolAllocator.h>

#include <cmath>
#include <utility>

namespace {

using phystest::WorldFixture;

constexpr float kFloorTop = 0.5f;

class PhysicWorld : public WorldFixture {
protected:
    // A static 20 x 1 x 20 floor whose top is at y = 0.5.
    nBulletPhysicItem* Floor() {
        nBulletPhysicItem* floor =
            MakeItem(nPhysicItem::kModeStatic, {0, 0, 0}, nPhysicShape::kBox, {20, 1, 20});
        EXPECT_TRUE(floor->CreateBody());
        return floor;
    }
};

struct StepLog : nPhysicWorldCallback {
    std::vector<std::pair<float, bool>> calls;
    nPhysicWorld* world = nullptr;
    int contacts_seen = 0;
    void OnStep(float step, bool pre) override {
        calls.emplace_back(step, pre);
        if (!pre && world) {
            nPhysicContact contact;
            for (int i = 0; i < world->GetContactCount(); ++i)
                if (world->GetContact(i, &contact)) ++contacts_seen;
        }
    }
};

TEST_F(PhysicWorld, NewWorldDefaults) {
    nBulletPhysicWorld fresh(&engine);
    EXPECT_FLOAT_EQ(fresh.GetFixedStep(), 1.0f / 60.0f);
    EXPECT_FLOAT_EQ(fresh.GetGravity().y, -9.8f);
    EXPECT_EQ(fresh.GetCallback(), nullptr);
    EXPECT_EQ(fresh.GetDynamicsWorld(), nullptr);
    EXPECT_EQ(fresh.Step(1.0f), 0);
}

TEST_F(PhysicWorld, LongFrameRunsFourStepsEachFramedByCallbacks) {
    StepLog steps;
    world.SetCallback(&steps);
    EXPECT_EQ(world.Step(0.5f), 4);
    ASSERT_EQ(steps.calls.size(), 8u);
    for (size_t i = 0; i < steps.calls.size(); ++i) {
        EXPECT_FLOAT_EQ(steps.calls[i].first, 1.0f / 60.0f);
        EXPECT_EQ(steps.calls[i].second, i % 2 == 0) << i;
    }
}

TEST_F(PhysicWorld, UnusableStepsAndDeltasDoNotBreakTheWorld) {
    world.SetFixedStep(0.0f);
    EXPECT_GE(world.Step(0.1f), 1);
    EXPECT_TRUE(log.Has("is not usable"));
    EXPECT_FLOAT_EQ(world.GetFixedStep(), 1.0f / 60.0f);
    EXPECT_EQ(world.Step(-1.0f), 0);
    EXPECT_EQ(world.Step(NAN), 0);
}

TEST_F(PhysicWorld, DynamicBoxFallsAndRestsOnStaticBox) {
    Floor();
    nBulletPhysicItem* box =
        MakeItem(nPhysicItem::kModeDynamic, {0, 5, 0}, nPhysicShape::kBox, {1, 1, 1});
    ASSERT_TRUE(box->CreateBody());
    StepFrames(30);
    EXPECT_LT(box->GetBodyPosition().y, 5.0f);
    EXPECT_LT(box->GetLinearVelocity().y, -1.0f);
    StepFrames(270);
    EXPECT_NEAR(box->GetBodyPosition().y, kFloorTop + 0.5f, 0.05f);
    EXPECT_NEAR(box->GetLinearVelocity().y, 0.0f, 0.05f);
    nMatrix4 moved;
    box->GetMotionStateMatrix(&moved);
    EXPECT_NEAR(moved.m[7], kFloorTop + 0.5f, 0.05f);
}

TEST_F(PhysicWorld, ContactsReachTheStepCallback) {
    Floor();
    MakeItem(nPhysicItem::kModeDynamic, {0, 1.2f, 0}, nPhysicShape::kBox, {1, 1, 1})->CreateBody();
    StepLog steps;
    steps.world = &world;
    world.SetCallback(&steps);
    StepFrames(60);
    EXPECT_GT(steps.contacts_seen, 0);
    ASSERT_GE(world.GetContactCount(), 1);
    nPhysicContact contact;
    ASSERT_TRUE(world.GetContact(0, &contact));
    EXPECT_GE(contact.point_count, 1);
    EXPECT_LE(contact.point_count, 4);
    EXPECT_TRUE(contact.item_a && contact.item_b);
    EXPECT_NEAR(contact.points[0].y, kFloorTop, 0.05f);
    EXPECT_NEAR(std::fabs(contact.normals[0].y), 1.0f, 0.01f);
    EXPECT_FALSE(world.GetContact(-1, &contact));
    EXPECT_FALSE(world.GetContact(world.GetContactCount(), &contact));
}

TEST_F(PhysicWorld, RayCastTakesTheClosestHit) {
    nBulletPhysicItem* floor = Floor();
    nBulletPhysicItem* crate =
        MakeItem(nPhysicItem::kModeStatic, {0, 3, 0}, nPhysicShape::kBox, {2, 2, 2});
    crate->CreateBody();
    nPhysicRayHit hit;
    ASSERT_TRUE(world.RayCast({0, 10, 0}, {0, -1, 0}, &hit, 1, 0, 100.0f));
    EXPECT_EQ(hit.item, crate);
    EXPECT_NEAR(hit.point.y, 4.0f, 1e-3f);
    EXPECT_NEAR(hit.normal.y, 1.0f, 1e-3f);
    EXPECT_EQ(hit.point.w, 1.0f);
    ASSERT_TRUE(world.RayCast({5, 10, 0}, {0, -1, 0}, &hit, 1, 0, 100.0f));
    EXPECT_EQ(hit.item, floor);
}

TEST_F(PhysicWorld, RayLengthNotAboveZeroReachesFiveThousand) {
    Floor();
    for (float length : {0.0f, -3.0f}) {
        nPhysicRayHit hit;
        EXPECT_TRUE(world.RayCast({0, 4000, 0}, {0, -1, 0}, &hit, 1, 0, length)) << length;
        EXPECT_FALSE(world.RayCast({0, 5100, 0}, {0, -1, 0}, &hit, 1, 0, length)) << length;
    }
    nPhysicRayHit hit;
    EXPECT_FALSE(world.RayCast({0, 100, 0}, {0, -1, 0}, &hit, 1, 0, 50.0f));
}

TEST_F(PhysicWorld, RayGroupMustShareABitWithTheBodyMask) {
    nBulletPhysicItem* floor = Floor();
    floor->SetMask(0x6);
    floor->SetSelfMask(0x1);
    const struct {
        uint16_t group;
        bool hit;
    } cases[] = {{0x1, false}, {0x2, true}, {0x4, true}, {0x8, false}, {0xFFFF, true}};
    for (const auto& c : cases) {
        nPhysicRayHit hit;
        hit.item = reinterpret_cast<nPhysicItem*>(0x1);
        EXPECT_EQ(world.RayCast({0, 10, 0}, {0, -1, 0}, &hit, c.group, 0, 100.0f), c.hit)
            << c.group;
        if (!c.hit) {
            EXPECT_EQ(hit.item, reinterpret_cast<nPhysicItem*>(0x1)) << "untouched";
        }
    }
}

TEST_F(PhysicWorld, GravityChangeReachesOnlyBodiesAddedAfterwards) {
    nBulletPhysicItem* before =
        MakeItem(nPhysicItem::kModeDynamic, {0, 0, 0}, nPhysicShape::kBox, {1, 1, 1});
    before->CreateBody();
    world.SetGravity({0, -2, 0});
    nBulletPhysicItem* after =
        MakeItem(nPhysicItem::kModeDynamic, {5, 0, 0}, nPhysicShape::kBox, {1, 1, 1});
    after->CreateBody();
    EXPECT_NEAR(before->GetGravity().y, -9.8f, 1e-5f);
    EXPECT_NEAR(after->GetGravity().y, -2.0f, 1e-5f);
}

TEST_F(PhysicWorld, DebugDrawGoesThroughTheRenderer) {
    nRecordingRenderer renderer(&engine, false);
    renderer.Open(64, 64, 32, 0);
    Floor();
    MakeItem(nPhysicItem::kModeDynamic, {0, 1.0f, 0}, nPhysicShape::kBox, {1, 1, 1})->CreateBody();
    StepFrames(20);
    world.DebugDraw();
    EXPECT_EQ(renderer.Count("DrawLine"), 0) << "no drawer yet";
    world.CreateDebugDrawer(&renderer);
    world.DebugDraw();
    EXPECT_GT(renderer.Count("DrawLine"), 24) << "two boxes of 12 edges and contact crosses";
    for (const auto& line : renderer.lines) EXPECT_EQ(line.colour.w, 1.0f);
    // Contact crosses are three lines of length 2 centred on a point at the floor's top.
    int cross_lines = 0;
    for (const auto& line : renderer.lines)
        if (std::fabs((line.b - line.a).Len() - 2.0f) < 1e-3f &&
            std::fabs((line.a.y + line.b.y) * 0.5f - kFloorTop) < 0.05f)
            ++cross_lines;
    EXPECT_GE(cross_lines, 3);
    renderer.Close();
}

TEST_F(PhysicWorld, TeardownWithBodiesLeftInTheWorldIsSafe) {
    nBulletPhysicItem* box =
        MakeItem(nPhysicItem::kModeDynamic, {0, 5, 0}, nPhysicShape::kBox, {1, 1, 1});
    nBulletPhysicItem* other =
        MakeItem(nPhysicItem::kModeStatic, {0, 0, 0}, nPhysicShape::kBox, {1, 1, 1});
    ASSERT_TRUE(box->CreateBody());
    ASSERT_TRUE(other->CreateBody());
    world.Teardown();
    box->SetMask(3);
    box->EnableSimulation(false);
    box->DestroyBody();
    ASSERT_TRUE(world.Setup());
    ASSERT_TRUE(box->CreateBody());
    other->DestroyBody();
    EXPECT_EQ(world.GetDynamicsWorld()->getNumCollisionObjects(), 1);
    StepFrames(10);
    EXPECT_LT(box->GetBodyPosition().y, 5.0f);
}

// Laying out the 4096-entry pools is the costly part of a world's set-up:
// every world draws from one pair, and a world torn down gives back all it
// took, so that the other worlds and the next one find the pools whole.
TEST_F(PhysicWorld, WorldsShareOnePairOfPoolsAndGiveBackWhatTheyTook) {
    struct Pools {
        btPoolAllocator* manifolds;
        btPoolAllocator* algorithms;
    };
    const auto pools_of = [](const nBulletPhysicWorld& w) {
        auto* dispatcher =
            static_cast<btCollisionDispatcher*>(w.GetDynamicsWorld()->getDispatcher());
        return Pools{dispatcher->getInternalManifoldPool(),
                     dispatcher->getCollisionConfiguration()->getCollisionAlgorithmPool()};
    };
    nBulletPhysicWorld other(&engine);
    ASSERT_TRUE(other.Setup());
    const Pools shared = pools_of(world);
    ASSERT_TRUE(shared.manifolds && shared.algorithms);
    EXPECT_EQ(pools_of(other).manifolds, shared.manifolds);
    EXPECT_EQ(pools_of(other).algorithms, shared.algorithms);
    EXPECT_EQ(shared.manifolds->getMaxCount(), 4096);
    EXPECT_EQ(shared.algorithms->getMaxCount(), 4096);
    const int free_manifolds = shared.manifolds->getFreeCount();
    const int free_algorithms = shared.algorithms->getFreeCount();

    Floor();
    for (float x : {-3.0f, 0.0f, 3.0f})
        MakeItem(nPhysicItem::kModeDynamic, {x, 1.2f, 0}, nPhysicShape::kBox, {1, 1, 1})
            ->CreateBody();
    StepFrames(30);
    EXPECT_GE(world.GetContactCount(), 3);
    EXPECT_LE(shared.manifolds->getFreeCount(), free_manifolds - 3);
    EXPECT_LT(shared.algorithms->getFreeCount(), free_algorithms);
    EXPECT_GE(other.Step(0.05f), 1);

    world.Teardown();
    EXPECT_EQ(shared.manifolds->getFreeCount(), free_manifolds);
    EXPECT_EQ(shared.algorithms->getFreeCount(), free_algorithms);
    other.Teardown();
    ASSERT_TRUE(world.Setup());
    EXPECT_EQ(pools_of(world).manifolds, shared.manifolds);
    EXPECT_EQ(pools_of(world).algorithms, shared.algorithms);
}

TEST_F(PhysicWorld, ConvexIsCachedPerGeometryUntilTheCachesAreCleared) {
    PutCube("crate");
    nBulletConvex* first = world.GetConvex("crate");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(world.GetConvex("crate"), first);
    EXPECT_EQ(world.GetConvexCache().GetCount(), 1u);
    EXPECT_EQ(first->shape->getNumPoints(), 8);
    EXPECT_NEAR(first->centre.x, 0.0f, 1e-6f);
    world.ClearShapeCaches();
    EXPECT_EQ(world.GetConvexCache().GetCount(), 0u);
    nBulletConvex* second = world.GetConvex("crate");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(world.GetConvexCache().GetCount(), 1u);
}

TEST_F(PhysicWorld, MeshFansQuadsFromTheirFirstCorner) {
    PutGeometry("strip", {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}},
                {{0, 2, 3, 1}, {2, 4, 5, 3}});
    nBulletMesh* mesh = world.GetMesh("strip");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->indices, (std::vector<int32_t>{0, 2, 3, 0, 3, 1, 2, 4, 5, 2, 5, 3}));
    EXPECT_EQ(world.GetMesh("strip"), mesh);
    EXPECT_NEAR(mesh->centre.x, 1.0f, 1e-6f);
    EXPECT_NEAR(mesh->centre.y, 0.5f, 1e-6f);
}

TEST_F(PhysicWorld, GeometryWithoutPolygonsOrWithBadIndicesBuildsNoMesh) {
    PutGeometry("points", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
    EXPECT_EQ(world.GetMesh("points"), nullptr);
    EXPECT_TRUE(log.Has("No geometry data in 'points' to build collision shape."));
    PutGeometry("broken", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 7}});
    EXPECT_EQ(world.GetMesh("broken"), nullptr);
    EXPECT_TRUE(log.Has("past the 3 vertices of 'broken'"));
    EXPECT_EQ(world.GetMeshCache().GetCount(), 0u);
}

TEST(BulletMeshArrays, IndicesOutsideTheVerticesAreRefused) {
    phystest::LogLines log;
    const float xyz[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const struct {
        int32_t bad;
        bool ok;
    } cases[] = {{2, true}, {3, false}, {-1, false}, {1 << 30, false}};
    for (const auto& c : cases) {
        const int32_t indices[] = {0, 1, c.bad};
        nBulletMesh* mesh = nBulletMesh::Build("raw", xyz, 3, indices, 1);
        EXPECT_EQ(mesh != nullptr, c.ok) << c.bad;
        delete mesh;
    }
    EXPECT_EQ(nBulletMesh::Build("raw", xyz, 3, nullptr, 0), nullptr);
    EXPECT_EQ(nBulletConvex::Build("raw", xyz, 0), nullptr);
}

// Bodies on one spot pair each with every other: their pairs, and what
// each step costs, grow with the square of their count. A world holds at
// most nPairBudget::kMaxPairs pairs, whether bodies join it piled up or
// are moved onto one another later; each way says so once.
TEST_F(PhysicWorld, BodiesPiledOnOneSpotTakeNoMorePairsThanTheWorldHolds) {
    const auto pairs = [&] {
        return world.GetDynamicsWorld()->getBroadphase()->getOverlappingPairCache()
            ->getNumOverlappingPairs();
    };
    const auto in_world = [](nBulletPhysicItem* item) {
        return item->GetBody() && item->GetBody()->getBroadphaseHandle() != nullptr;
    };
    const auto box = [&](const nVector& at) {
        nBulletPhysicItem* item =
            MakeItem(nPhysicItem::kModeDynamic, at, nPhysicShape::kBox, {1, 1, 1});
        item->CreateBody();
        return item;
    };
    // 600 on one spot would make 179 700 pairs as they join.
    int joined = 0;
    for (int i = 0; i < 600; ++i) joined += in_world(box({0, 0, 0})) ? 1 : 0;
    ASSERT_LE(pairs(), nPairBudget::kMaxPairs);
    EXPECT_GT(pairs(), nPairBudget::kMaxPairs / 2);
    EXPECT_LT(joined, 600);
    // One away from the pile still joins.
    EXPECT_TRUE(in_world(box({100, 0, 0})));
    int left_out = 0;
    for (const std::string& line : log.lines)
        left_out += line.find(" is left out of the physics world") != std::string::npos ? 1 : 0;
    EXPECT_EQ(left_out, 1);
    // Taking out a body that never joined takes nothing out of the world.
    const int before = world.GetDynamicsWorld()->getNumCollisionObjects();
    ASSERT_FALSE(in_world(static_cast<nBulletPhysicItem*>(items[599].get())));
    items.erase(items.begin() + 599);
    EXPECT_EQ(world.GetDynamicsWorld()->getNumCollisionObjects(), before);

    // 450 apart, then all moved onto one spot: 101 025 pairs at the next step.
    items.clear();
    log.lines.clear();
    ASSERT_EQ(pairs(), 0);
    std::vector<nBulletPhysicItem*> spread;
    for (int i = 0; i < 450; ++i) spread.push_back(box({3.0f * float(i % 30), 0, 3.0f * float(i / 30)}));
    for (nBulletPhysicItem* item : spread) item->SetTransform(nMatrix4());
    StepFrames(1);
    EXPECT_LE(pairs(), nPairBudget::kMaxPairs);
    EXPECT_GT(pairs(), nPairBudget::kMaxPairs / 2);
    EXPECT_TRUE(log.Has("pairs of overlapping bodies, its most: further pairs are not simulated."));
}

// A body over a mesh of thousands of small triangles meets all of them in
// each step. A stop request is looked at before a step, before each pair
// and every 256 triangles within a pair, so a step that would take minutes
// ends soon; a pair it gives up keeps what it had. One sphere over a grid
// of 2048 triangles, all under it, in one step of the world: the step, the
// pair, then eight looks within the pair.
TEST_F(PhysicWorld, AStopRequestEndsAStepWithinAPairOfAHugeMesh) {
    std::vector<nVector> corners;
    std::vector<std::vector<int32_t>> quads;
    constexpr int kCells = 32;
    for (int z = 0; z <= kCells; ++z)
        for (int x = 0; x <= kCells; ++x)
            corners.push_back({2.0f * x / kCells - 1.0f, 0.0f, 2.0f * z / kCells - 1.0f});
    for (int z = 0; z < kCells; ++z)
        for (int x = 0; x < kCells; ++x) {
            const int32_t at = z * (kCells + 1) + x;
            quads.push_back({at, at + kCells + 1, at + kCells + 2, at + 1});
        }
    PutGeometry("grid", corners, quads);
    nBulletPhysicItem* ground =
        MakeItem(nPhysicItem::kModeStatic, {0, 0, 0}, nPhysicShape::kNone, {});
    ground->AddShape()->SetGeometryShape(nPhysicShape::kMesh, "grid");
    ASSERT_TRUE(ground->CreateBody());
    nBulletPhysicItem* ball =
        MakeItem(nPhysicItem::kModeDynamic, {0, 1, 0}, nPhysicShape::kSphere, {1.5f, 0, 0});
    ASSERT_TRUE(ball->CreateBody());

    nCountedStopQuery asked;
    const struct {
        const char* name;
        int32_t stop_at; // the ask that finds the request; 0 for none
        int32_t asks;  // in all, in the step
        int32_t steps; // what the step says it ran
        bool pair_met; // whether the pair has its contacts
    } kCases[] = {
        {"before the step", 1, 1, 0, false},
        {"before the pair", 2, 2, 1, false},
        {"within the pair", 3, 3, 1, true},
        {"never", 0, 10, 1, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case meets a pair no step reached.
        ground->DestroyBody();
        ASSERT_TRUE(ground->CreateBody());
        ball->SetTransform(nMatrix4::FromTranslation({0, 1, 0}));
        asked.Reset(c.stop_at);
        EXPECT_EQ(world.Step(1.0f / 60.0f), c.steps);
        EXPECT_EQ(asked.asks, c.asks);
        EXPECT_EQ(world.GetContactCount(), c.pair_met ? 1 : 0);
        const nVector at = ball->GetBodyPosition();
        EXPECT_TRUE(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z));
        if (c.steps == 0) {
            EXPECT_EQ(at.y, 1.0f);
        }
    }
    // Ray tests walk the mesh by other ways: a stop request leaves them whole.
    ball->SetTransform(nMatrix4::FromTranslation({10, 1, 0}));
    asked.Reset(1);
    nPhysicRayHit hit;
    ASSERT_TRUE(world.RayCast({0.3f, 5, 0.3f}, {0, -1, 0}, &hit, 1, 0, 10.0f));
    EXPECT_EQ(hit.item, ground);
    EXPECT_NEAR(hit.point.y, 0.0f, 1e-4f);
}

TEST_F(PhysicWorld, MissingGeometryGivesNoShape) {
    EXPECT_EQ(world.GetConvex("nowhere"), nullptr);
    EXPECT_EQ(world.GetMesh("nowhere"), nullptr);
}

} // namespace
