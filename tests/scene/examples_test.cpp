// The example scene loads whole from examples/bootstrap and plays: every
// geometry, texture and script is found, the hills get an octree, the
// stacks come in through their instances, and the dropped crate falls into
// the pit.
#include "kinds_fixture.h"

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

    nPrimitiveList primitives;
    for (int frame = 0; frame < 180; ++frame) {
        clock += 166;
        engine.UpdateClock();
        scene->Update(kSceneUpdateAll);
        scene->RenderSetup(kSceneRenderClear);
        scene->RenderToQueue(0);
        renderer.BuildPrimitiveList(&primitives, 0);
        renderer.ResetRenderQueue();
    }
    // The ground, the crates in view and some of the hills' leaves.
    EXPECT_GT(primitives.GetCount(), 8u);
    FreePrimitiveList(&primitives);
    EXPECT_LT(crate->GetItemPart()->GetWorldMatrix().GetRow(3).y, 1.0f);
    EXPECT_EQ(log.Count("[S] A crate fell into the pit\n"), 1);
}

} // namespace
} // namespace kindtest
