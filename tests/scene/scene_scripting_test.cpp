// Scene and item script events: arguments with the owner first, the call
// styles, the suspended update, physics steps and collisions.
#include "physics/physicshape.h"
#include "scene_fixture.h"

namespace {

using scenefix::SceneTest;
using scenefix::TestItem;
using scenefix::TestTrigger;

using SceneScripting = SceneTest;

TEST_F(SceneScripting, EventsReachTheirMethodsWithTheOwnerFirst) {
    const std::string path = WriteScript(
        "class S {\n"
        "  function OnUpdate(self) { print(\"scene update \" + TestSceneName(self)) }\n"
        "  function OnRenderDone(self) { print(\"render done\") }\n"
        "  function OnRenderUI(self) { print(\"render ui\") }\n"
        "}\n"
        "class I {\n"
        "  function OnUpdate(self) { print(\"update \" + TestName(self)) }\n"
        "  function OnLogicUpdate(self, period) { print(\"logic \" + TestName(self) + \" \" + period) }\n"
        "  function OnReset(self) { print(\"reset \" + TestName(self)) }\n"
        "}\n");
    AddUnit(scene.get(), path, "S");
    TestItem* item = Add(kItemKindCamera, "cam");
    AddUnit(item, path, "I");
    item->SetScriptLogicFq(4.0f);
    scene->Setup(false, 0);
    item->SetLogicAccumulator(0.0f);
    log.Clear();
    Frame(166);
    scene->RenderToQueue(0);
    scene->RenderUI(0);
    scene->RenderToQueue(kSceneRenderNoScript);
    scene->RenderUI(kSceneRenderNoScript);
    item->ResetScript();
    EXPECT_EQ(ScriptLines(), (std::vector<std::string>{"scene update true", "update cam",
                                                       "logic cam 0.25", "render done",
                                                       "render ui", "reset cam"}));
}

// A class with only some of the methods gets only those calls, and no error.
TEST_F(SceneScripting, MissingMethodsAreSkippedQuietly) {
    const std::string path = WriteScript("class S { function OnUpdate(self) { print(\"tick\") } }\n");
    AddUnit(scene.get(), path, "S");
    TestItem* item = Add(kItemKindCamera, "cam");
    AddUnit(item, path, "S");
    scene->Setup(false, 0);
    scene->Reset();
    Frame();
    scene->RenderToQueue(0);
    scene->RenderUI(0);
    scene->DeleteItem(item);
    Frame();
    EXPECT_FALSE(vm.IsKilled());
    // Two updates of the scene and one of the item before its deletion.
    EXPECT_EQ(CountScriptLines("tick"), 3);
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("[!]"), std::string::npos) << line;
}

TEST_F(SceneScripting, SuspendedUpdateCountsDownTheFrameDelta) {
    const std::string path = WriteScript(
        "frames <- 0\n"
        "class S { function OnUpdate(self) { print(\"update \" + ::frames) } }\n");
    auto* unit = static_cast<nSceneScriptUnit*>(AddUnit(scene.get(), path, "S"));
    scene->Setup(false, 0);
    unit->SuspendUpdate(20000);
    int first_called = 0;
    for (int frame = 1; frame <= 125 && !first_called; ++frame) {
        vm.SetVariable("frames", nScriptArgument(int32_t(frame)), nullptr);
        log.Clear();
        Frame(166);
        if (!ScriptLines().empty()) first_called = frame;
        if (frame == 121) {
            EXPECT_EQ(unit->GetSuspendCountdown(), -86);
        }
    }
    EXPECT_EQ(first_called, 122);
}

TEST_F(SceneScripting, TriggerEventsInOrder) {
    const std::string path = WriteScript(
        "class I {\n"
        "  function OnTrigger(self, t) { print(\"in \" + TestName(t)) }\n"
        "  function OnEnterTrigger(self, t) { print(\"enter \" + TestName(t)) }\n"
        "  function OnExitTrigger(self, t) { print(\"exit \" + TestName(t)) }\n"
        "}\n"
        "class T {\n"
        "  function OnItemEnter(self, i) { print(TestName(self) + \" got \" + TestName(i)) }\n"
        "  function OnItemExit(self, i) { print(TestName(self) + \" lost \" + TestName(i)) }\n"
        "}\n");
    auto* trigger = Add<TestTrigger>(kItemKindTrigger, "zone");
    TestItem* item = Add(kItemKindCamera, "walker");
    TestItem* ignored = Add(kItemKindCamera, "ghost");
    item->SetFlags(nMItem::kFlagTriggerDetected);
    AddUnit(item, path, "I");
    AddUnit(ignored, path, "I");
    AddUnit(trigger, path, "T");
    scene->Setup(false, 0);
    Frame();
    Frame();
    EXPECT_EQ(ScriptLines(), (std::vector<std::string>{"in zone", "enter zone", "zone got walker",
                                                       "in zone"}));
    // An inactive trigger neither detects nor lets go.
    trigger->Activate(false, false);
    item->GetItemPart()->SetPosition({5, 0, 0});
    log.Clear();
    Frame();
    Frame();
    EXPECT_TRUE(ScriptLines().empty());
    EXPECT_EQ(trigger->inside.size(), 1u);
    trigger->Activate(true, false);
    Frame();
    Frame();
    EXPECT_EQ(ScriptLines(), (std::vector<std::string>{"exit zone", "zone lost walker"}));
    // Without flag 0x20 no detection runs at all.
    item->GetItemPart()->SetPosition({0, 0, 0});
    log.Clear();
    Frame(166, kSceneUpdateAll & ~kSceneUpdateTriggers);
    EXPECT_TRUE(ScriptLines().empty());
}

// Two boxes dropped on a static floor, with scripts on every part.
class SceneCollisions : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        ASSERT_TRUE(scene->CreatePhysicWorld());
    }
    TestItem* Body(const char* name, int32_t mode, const nVector& position, const nVector& size) {
        TestItem* item = Add(kItemKindObject, name);
        item->GetItemPart()->SetPosition(position);
        nPhysicShape* shape = item->GetPhysicItem()->AddShape();
        shape->SetPrimitiveShape(nPhysicShape::kBox, size);
        shape->mass = 1.0f;
        item->GetPhysicItem()->SetMode(mode);
        return item;
    }
    void Run(int frames) {
        for (int i = 0; i < frames; ++i) Frame(166);
    }
};

TEST_F(SceneCollisions, StepsAndContactsReachTheScripts) {
    const std::string path = WriteScript(
        "steps <- 0\n"
        "class S { function OnPhysicStep(self, pre) { ::steps++ } }\n"
        "class Box {\n"
        "  hits = 0\n"
        "  function OnPhysicStep(self, pre) { if (!pre) print(\"not pre\") }\n"
        "  function OnCollision(self, other) { hits++; if (hits == 1) print(TestName(self) + \" hit \" + TestName(other)) }\n"
        "  function OnCollisionEx(self, other, contact, flag) {\n"
        "    if (hits > 0) return\n"
        "    local p = contact.p[0]\n"
        "    print(\"ex \" + TestName(self) + \" \" + contact.count + \" \" + (contact.p.len() == contact.count) + \" \" + (p.y < 0.6 && p.y > -0.6) + \" \" + flag + \" \" + (contact.n[0].y * contact.n[0].y > 0.9))\n"
        "  }\n"
        "}\n");
    AddUnit(scene.get(), path, "S");
    TestItem* floor = Body("floor", nPhysicItem::kModeStatic, {0, -0.5f, 0}, {20, 1, 20});
    TestItem* box = Body("box", nPhysicItem::kModeDynamic, {0, 2, 0}, {1, 1, 1});
    AddUnit(box, path, "Box");
    scene->Setup(false, 0);
    scene->Reset();
    Run(120);
    const std::vector<std::string> lines = ScriptLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("ex box ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - 19), "true true true true") << lines[0];
    EXPECT_EQ(lines[1], "box hit floor");
    EXPECT_EQ(CountScriptLines("not pre"), 0);
    nScriptArgument steps;
    ASSERT_TRUE(vm.GetVariable("steps", steps, nullptr));
    int32_t count = 0;
    steps.GetValue().GetInt(&count);
    EXPECT_GE(count, 115);
    // The box came to rest on the floor, and its item followed the body.
    EXPECT_NEAR(box->GetItemPart()->GetWorldMatrix().m[7], 0.5f, 0.05f);
    EXPECT_NEAR(floor->GetItemPart()->GetWorldMatrix().m[7], -0.5f, 1e-6f);
}

TEST_F(SceneCollisions, InactiveItemsGetNoCollisionAndNoTableWithoutExMethods) {
    const std::string path = WriteScript(
        "made <- 0\n"
        "class Vector { constructor(x, y, z) { ::made++ } }\n"
        "class Box { function OnCollision(self, other) { print(TestName(self) + \" hit \" + TestName(other)) } }\n");
    ASSERT_TRUE(vm.RunScriptFile(path.c_str()));
    TestItem* floor = Body("floor", nPhysicItem::kModeStatic, {0, -0.5f, 0}, {20, 1, 20});
    TestItem* box = Body("box", nPhysicItem::kModeDynamic, {0, 0.45f, 0}, {1, 1, 1});
    AddUnit(box, path, "Box");
    AddUnit(floor, path, "Box");
    scene->Setup(false, 0);
    floor->Activate(false, false);
    Run(5);
    EXPECT_GE(CountScriptLines("box hit floor"), 1);
    EXPECT_EQ(CountScriptLines("floor hit box"), 0);
    nScriptArgument made;
    ASSERT_TRUE(vm.GetVariable("made", made, nullptr));
    int32_t count = -1;
    made.GetValue().GetInt(&count);
    EXPECT_EQ(count, 0);
}

TEST_F(SceneCollisions, BodiesOfInactiveItemsStayOutOfTheSimulation) {
    TestItem* box = Body("box", nPhysicItem::kModeDynamic, {0, 2, 0}, {1, 1, 1});
    box->Activate(false, false);
    scene->Setup(false, 0);
    scene->Reset();
    Run(30);
    EXPECT_NEAR(box->GetItemPart()->GetWorldMatrix().m[7], 2.0f, 1e-5f);
    box->Activate(true, false);
    Run(30);
    EXPECT_LT(box->GetItemPart()->GetWorldMatrix().m[7], 1.5f);
}

// The steps and contacts go to whoever hears them at the time: a unit set
// up after the scene, one removed again, and a dispatcher of the item's own
// in a scene whose units have none of the methods.
TEST_F(SceneCollisions, StepsAndContactsFollowTheirListenersAsTheyComeAndGo) {
    struct Counting : nItemScriptEventDispatcher {
        void OnPhysicStep(nMItem*, bool) override { ++steps; }
        void OnCollision(nMItem*, nMItem*, const nPhysicContact*) override { ++contacts; }
        int steps = 0;
        int contacts = 0;
    };
    const std::string path = WriteScript(
        "class Quiet { function OnUpdate(self) {} }\n"
        "class Loud {\n"
        "  function OnPhysicStep(self, pre) { print(\"step \" + TestName(self)) }\n"
        "  function OnCollision(self, other) { print(TestName(self) + \" hit \" + TestName(other)) }\n"
        "}\n");
    TestItem* floor = Body("floor", nPhysicItem::kModeStatic, {0, -0.5f, 0}, {20, 1, 20});
    TestItem* box = Body("box", nPhysicItem::kModeDynamic, {0, 0.45f, 0}, {1, 1, 1});
    AddUnit(box, path, "Quiet");
    scene->Setup(false, 0);
    Run(3);
    EXPECT_TRUE(ScriptLines().empty());

    nScriptUnit* loud = AddUnit(floor, path, "Loud");
    floor->SetupScript();
    Run(3);
    EXPECT_EQ(CountScriptLines("step floor"), 3);
    EXPECT_GE(CountScriptLines("floor hit box"), 3);

    ASSERT_TRUE(floor->RemoveScriptUnit(loud));
    log.Clear();
    Run(3);
    EXPECT_TRUE(ScriptLines().empty());

    Counting counting;
    box->SetDispatcher(&counting);
    Run(3);
    box->SetDispatcher(nullptr);
    EXPECT_EQ(counting.steps, 3);
    EXPECT_GE(counting.contacts, 3);
    EXPECT_TRUE(ScriptLines().empty());
}

// Without the Vector class the points are left out, not the event.
TEST_F(SceneCollisions, PointsNeedTheVectorClass) {
    const std::string path = WriteScript(
        "Vector <- null\n"
        "class Box { function OnCollisionEx(self, other, contact, flag) { print(\"points \" + contact.p.len() + \" of \" + contact.count) } }\n");
    ASSERT_TRUE(vm.RunScriptFile(path.c_str()));
    Body("floor", nPhysicItem::kModeStatic, {0, -0.5f, 0}, {20, 1, 20});
    TestItem* box = Body("box", nPhysicItem::kModeDynamic, {0, 0.45f, 0}, {1, 1, 1});
    AddUnit(box, path, "Box");
    scene->Setup(false, 0);
    Run(2);
    const std::vector<std::string> lines = ScriptLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("points 0 of ", 0), 0u) << lines[0];
}

} // namespace
