// A dozen items built in code, with scripts and physics bodies, run for 300
// headless updates: what the scripts logged and where everything ended up.
#include "../engine/recording_renderer.h"
#include "../foundation/math_test_helpers.h"
#include "foundation/system.h"
#include "physics/physicshape.h"
#include "scene_fixture.h"

namespace {

using scenefix::SceneTest;
using scenefix::TestItem;
using scenefix::TestObject;
using scenefix::TestTrigger;

constexpr char kScript[] = R"(
class Level {
  frames = 0
  function OnPostSetup(self) { print("level ready") }
  function OnUpdate(self) {
    frames++
    if (frames == 150 || frames == 300) print("level frame " + frames)
  }
}
class Crate {
  landed = false
  function OnCollision(self, other) {
    if (landed || TestName(other) != "floor") return
    landed = true
    print(TestName(self) + " landed")
  }
  function OnEnterTrigger(self, t) { print(TestName(self) + " entered " + TestName(t)) }
  function OnExitTrigger(self, t) { print(TestName(self) + " left " + TestName(t)) }
}
class Zone {
  function OnItemEnter(self, other) { print(TestName(self) + " saw " + TestName(other)) }
}
class Mover {
  steps = 0
  function OnLogicUpdate(self, period) {
    if (steps == 40) return
    steps++
    TestMove(self, 0.25, 0.0, 0.0)
    if (steps == 40) print("mover arrived")
  }
}
class Timer {
  left = 100
  function OnUpdate(self) { if (--left == 0) { print("timer done"); TestDelete(self) } }
  function OnDelete(self) { print("timer deleted") }
}
)";

using SceneIntegration = SceneTest;

TEST_F(SceneIntegration, ADozenItemsForThreeHundredUpdates) {
    nRecordingRenderer renderer(&engine);
    scene->AttachRenderer(&renderer);
    ASSERT_TRUE(scene->CreatePhysicWorld());
    SeedRand(77);
    const std::string path = WriteScript(kScript);
    AddUnit(scene.get(), path, "Level");

    const auto body = [&](TestItem* item, int32_t mode, const nVector& size, float mass) {
        nPhysicShape* shape = item->GetPhysicItem()->AddShape();
        shape->SetPrimitiveShape(nPhysicShape::kBox, size);
        shape->mass = mass;
        item->GetPhysicItem()->SetMode(mode);
    };
    TestItem* floor = Add<TestObject>(kItemKindObject, "floor");
    floor->GetItemPart()->SetPosition({0, -0.5f, 0});
    body(floor, nPhysicItem::kModeStatic, {40, 1, 40}, 0.0f);

    std::vector<TestItem*> crates;
    for (int i = 0; i < 4; ++i) {
        TestItem* crate = Add<TestObject>(kItemKindObject, ("crate" + std::to_string(i)).c_str());
        crate->GetItemPart()->SetPosition({float(i) * 3.0f, 2.0f + float(i), -4.0f});
        crate->SetFlags(nMItem::kFlagTriggerDetected);
        body(crate, nPhysicItem::kModeDynamic, {1, 1, 1}, 1.0f);
        AddUnit(crate, path, "Crate");
        crates.push_back(crate);
    }
    // The third crate falls through the zone.
    auto* zone = Add<TestTrigger>(kItemKindTrigger, "zone");
    zone->GetItemPart()->SetPosition({6, 3, -4});
    zone->GetItemPart()->SetScale({2, 1, 2});
    AddUnit(zone, path, "Zone");

    TestItem* mover = Add(kItemKindCamera, "mover");
    mover->SetScriptLogicFq(10.0f);
    AddUnit(mover, path, "Mover");
    TestItem* rider = Add(kItemKindCamera, "rider");
    rider->SetParent(mover->GetItemPart());
    rider->GetItemPart()->SetPosition({0, 1, 0});

    TestItem* slider = Add(kItemKindCamera, "slider");
    scene->LoadCommandList("toposition 2,0,0,10; torotation 1,0,90,0;", slider);

    TestItem* timer = Add(kItemKindEmitter, "timer");
    AddUnit(timer, path, "Timer");

    TestItem* camera = Add(kItemKindCamera, "camera");
    camera->GetItemPart()->SetPosition({0, 5, 10});
    camera->GetItemPart()->SetRotation({-0.3f, 0.2f, 0});
    scene->SetCurrentCamera(camera->GetItemPart());
    TestItem* sign = Add(kItemKindCamera, "sign");
    sign->SetFlags(nMItem::kFlagBillboard);
    sign->GetItemPart()->SetPosition({1, 2, 3});
    ASSERT_EQ(scene->GetAllItems().GetCount(), 12u);

    scene->SetFileName("integration.nms");
    scene->Setup(true, 1024);
    scene->RecordLocation();
    scene->Reset();
    for (int frame = 0; frame < 300; ++frame) {
        clock += 166;
        engine.UpdateClock();
        scene->Update(kSceneUpdateAll);
        scene->RenderSetup(kSceneRenderClear);
        scene->RenderToQueue(0);
        renderer.RenderQueue();
        scene->RenderUI(0);
        renderer.ResetRenderQueue();
    }

    EXPECT_FALSE(vm.IsKilled());
    const std::vector<std::string> lines = ScriptLines();
    // Events of one source come in their order; crates land by height.
    const auto position = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    for (const char* line :
         {"level ready", "crate0 landed", "crate1 landed", "crate2 landed", "crate3 landed",
          "crate2 entered zone", "zone saw crate2", "crate2 left zone", "timer done",
          "timer deleted", "mover arrived", "level frame 150", "level frame 300"})
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
    EXPECT_EQ(position("level ready"), 0);
    EXPECT_LT(position("crate0 landed"), position("crate1 landed"));
    EXPECT_LT(position("crate1 landed"), position("crate2 landed"));
    EXPECT_LT(position("crate2 landed"), position("crate3 landed"));
    EXPECT_LT(position("crate2 entered zone"), position("zone saw crate2"));
    EXPECT_LT(position("zone saw crate2"), position("crate2 left zone"));
    EXPECT_LT(position("crate2 left zone"), position("crate2 landed"));
    EXPECT_EQ(position("timer deleted"), position("timer done") + 1);
    EXPECT_LT(position("level frame 150"), position("level frame 300"));
    EXPECT_EQ(lines.back(), "level frame 300");
    EXPECT_EQ(lines.size(), 13u);

    // Where everything ended.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const nMatrix4& world = crates[size_t(i)]->GetItemPart()->GetWorldMatrix();
        EXPECT_NEAR(world.m[3], float(i) * 3.0f, 0.05f);
        EXPECT_NEAR(world.m[7], 0.5f, 0.05f);
        EXPECT_NEAR(world.m[11], -4.0f, 0.05f);
    }
    EXPECT_TRUE(MatNear(floor->GetItemPart()->GetWorldMatrix(), nMatrix4::FromTranslation(0, -0.5f, 0)));
    EXPECT_TRUE(Vec3Near(mover->GetItemPart()->GetWorldMatrix().GetRow(3), {10, 0, 0}, 1e-4f));
    EXPECT_TRUE(Vec3Near(rider->GetItemPart()->GetWorldMatrix().GetRow(3), {10, 1, 0}, 1e-4f));
    EXPECT_TRUE(Vec3Near(slider->GetItemPart()->GetPosition(), {0, 0, 10}));
    EXPECT_TRUE(Vec3Near(slider->GetItemPart()->GetRotation(), {0, 3.1415927f / 2, 0}));
    const nMatrix4 facing = nMatrix4::Compose(
        {1, 2, 3}, camera->GetItemPart()->GetWorldMatrix().AsMatrix3(), {1, 1, 1});
    EXPECT_TRUE(MatNear(sign->GetItemPart()->GetWorldMatrix(), facing));
    EXPECT_EQ(scene->FindItem("timer", nullptr), nullptr);
    EXPECT_EQ(scene->GetAllItems().GetCount(), 11u);
    // Every frame queued the five drawn objects.
    EXPECT_EQ(renderer.queue_sizes.size(), 300u);
    EXPECT_EQ(renderer.queue_sizes.back(), 5u);
    EXPECT_EQ(renderer.Count("ClearFrame"), 300);
    EXPECT_EQ(renderer.GetViewItem(), camera->GetItemPart());
}

} // namespace
