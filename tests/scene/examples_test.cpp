// The example scene loads whole from examples/bootstrap and plays: every
// geometry, texture, script and particle model is found, the hills get an
// octree, the stacks come in through their instances, the dropped crate
// falls into the pit, the smoke rises and the valley is drawn and stands in
// the physics.
#include "kinds_fixture.h"
#include "physics/physicworld.h"
#include "scene/particles.h"
#include "scene/terrain.h"

namespace kindtest {
namespace {

class Examples : public KindsTest {
protected:
    void SetUp() override {
        KindsTest::SetUp();
        nList<nString> paths;
        paths.Add(nString(OV_EXAMPLES_DIR));
        SetSearchPaths(paths);
        engine.SetClockSource([](void* clock) { return *static_cast<uint64_t*>(clock); }, &clock);
        engine.ResetClock();
    }
    void TearDown() override {
        KindsTest::TearDown();
        engine.SetClockSource(nullptr, nullptr);
    }
    uint64_t clock = 1000000;
};

TEST_F(Examples, SceneLoadsAndPlays) {
    ViewportRenderer renderer(&engine, 800, 600);
    ASSERT_TRUE(scene->CreatePhysicWorld());
    ASSERT_TRUE(scene->ImportFile("scene.nms", nullptr, kLoadAll, 0));
    scene->Setup(true, 1024);
    scene->Reset();
    for (const std::string& line : log.Lines()) EXPECT_NE(line.rfind("[!] ", 0), 0u) << line;
    EXPECT_TRUE(log.Has("   Generating octree for geometry 'geometries/hills.nml'.\n"));
    EXPECT_TRUE(log.Has("[S] Demo scene set up\n"));
    EXPECT_NE(scene->FindItem("StackA/Top", nullptr), nullptr);
    EXPECT_NE(scene->FindItem("StackB/Bottom", nullptr), nullptr);
    nMObject* crate = ItemAs<nMObject>("Dropper");
    ASSERT_NE(crate, nullptr);
    ASSERT_NE(crate->GetGeometry(), nullptr);
    EXPECT_EQ(crate->GetGeometry()->GetPolygonCount(), 6u);
    ASSERT_EQ(crate->GetGeometry()->GetMaterialCount(), 1u);

    auto* smoke = dynamic_cast<nMEmitter*>(scene->FindEmitter("Smoke"));
    ASSERT_NE(smoke, nullptr);
    ASSERT_NE(smoke->GetEmitter()->GetParticleModel(), nullptr);
    EXPECT_EQ(smoke->GetEmitter()->GetParticleModel()->GetLifetime(), 2.5f);
    auto* valley = dynamic_cast<nMTerrain*>(scene->FindTerrain("Valley"));
    ASSERT_NE(valley, nullptr);
    EXPECT_EQ(valley->GetTerrain()->GetResolutionX(), 64);
    ASSERT_NE(scene->GetAIWorld().FindPath("Patrol"), nullptr);
    EXPECT_EQ(scene->GetAIWorld().FindPath("Patrol")->GetNodeCount(), 5);

    nPrimitiveList primitives;
    int kinds[3] = {0, 0, 0};
    for (int frame = 0; frame < 180; ++frame) {
        clock += 166;
        engine.UpdateClock();
        scene->Update(kSceneUpdateAll);
        scene->RenderSetup(kSceneRenderClear);
        scene->RenderToQueue(0);
        renderer.BuildPrimitiveList(&primitives, 0);
        renderer.ResetRenderQueue();
        nListIterator<nRenderablePrimitive*> it;
        while (nRenderablePrimitive* p = primitives.GetNext(it))
            if (p->kind >= 0 && p->kind < 3) ++kinds[p->kind];
    }
    // The ground, the crates in view and some of the hills' leaves.
    EXPECT_GT(primitives.GetCount(), 8u);
    FreePrimitiveList(&primitives);
    EXPECT_GT(kinds[1], 0);
    EXPECT_GT(kinds[2], 0);
    EXPECT_LT(crate->GetItemPart()->GetWorldMatrix().GetRow(3).y, 1.0f);
    EXPECT_EQ(log.Count("[S] A crate fell into the pit\n"), 1);
    // Smoke has risen above the pit.
    smoke->GetEmitter()->SortParticles(nMatrix4::Identity);
    ASSERT_GT(smoke->GetEmitter()->GetSortedCount(), 10);
    EXPECT_GT(smoke->GetEmitter()->GetSortedParticle(0)->position.y, 0.5f);
    // The valley's height field answers a ray where its heights say.
    nTerrain* terrain = valley->GetTerrain();
    const nVector local(30.001f, 0.0f, -20.001f);
    nPhysicRayHit hit;
    ASSERT_TRUE(scene->GetPhysicWorld()->RayCast(local.Add({20, 100, 52}), {0, -1, 0}, &hit, 0xFFFF, 0, 300));
    EXPECT_NEAR(hit.point.y + 2.0f, terrain->GetHeightAt(local), 0.05f);
}

} // namespace
} // namespace kindtest
