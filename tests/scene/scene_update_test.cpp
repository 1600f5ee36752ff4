// The scene update: its order, its flags, the frame time and the fixed-rate
// logic with its interpolation, billboards.
#include "../foundation/math_test_helpers.h"
#include "physics/physicshape.h"
#include "scene_fixture.h"

#include <functional>
#include <utility>

namespace {

using scenefix::SceneTest;
using scenefix::TestItem;
using scenefix::TestObject;
using scenefix::TestTrigger;

std::vector<std::string>& Trace() {
    static std::vector<std::string> trace;
    return trace;
}

// An object that writes down what the update asks of it.
class TracedObject : public TestObject {
public:
    explicit TracedObject(nScene* scene) : TestObject(scene) {}
    void FrameUpdate() override { Trace().push_back("frame"); }
    void PostUpdate() override { Trace().push_back("post"); }
    void UpdateSkinning() override { Trace().push_back("skin"); }
    bool Execute(nACECommand* command, float slice) override {
        Trace().push_back("command");
        return TestObject::Execute(command, slice);
    }
};

class TracedTrigger : public TestTrigger {
public:
    explicit TracedTrigger(nScene* scene) : TestTrigger(scene) {}
    void BeginDetection() override {
        Trace().push_back("detect");
        TestTrigger::BeginDetection();
    }
};

struct TracedItemDispatcher : nItemScriptEventDispatcher {
    void OnUpdate(nMItem*) override { Trace().push_back("update"); }
    void OnLogicUpdate(nMItem*, float) override { Trace().push_back("logic"); }
    void OnPhysicStep(nMItem*, bool) override { Trace().push_back("step"); }
};

struct TracedSceneDispatcher : nSceneScriptEventDispatcher {
    void OnUpdate(nScene*) override { Trace().push_back("scene"); }
};

class SceneUpdate : public SceneTest {
protected:
    void TearDown() override {
        Trace().clear();
        SceneTest::TearDown();
    }
};

TEST_F(SceneUpdate, RunsItsStepsInOrderUnderItsFlags) {
    ASSERT_TRUE(scene->CreatePhysicWorld());
    TracedItemDispatcher item_dispatcher;
    TracedSceneDispatcher scene_dispatcher;
    scene->SetDispatcher(&scene_dispatcher);
    nItemKindHandlers traced;
    traced.create = [](nScene* s) -> nMItem* { return new TracedObject(s); };
    RegisterItemKind(kItemKindObject, traced);
    traced.create = [](nScene* s) -> nMItem* { return new TracedTrigger(s); };
    RegisterItemKind(kItemKindTrigger, traced);
    auto* object = Add<TracedObject>(kItemKindObject, "traced");
    object->SetDispatcher(&item_dispatcher);
    object->GetPhysicItem()->SetMode(nPhysicItem::kModeStatic);
    object->GetPhysicItem()->AddShape()->SetPrimitiveShape(nPhysicShape::kBox, {1, 1, 1});
    // A logic script makes the item take part in the logic step.
    const std::string path =
        WriteScript("class L { function OnLogicUpdate(self, period) {} }\n");
    AddUnit(object, path, "L");
    object->SetupScript();
    Add(kItemKindTrigger, "zone");
    scene->Setup(false, 0);
    scene->LoadCommandList("nop 10;", object);
    object->SetLogicAccumulator(0.0f);

    Frame(200);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"scene", "step", "detect", "command", "update",
                                                 "logic", "frame", "post", "skin"}));

    // Flags 0: the queues, the command lists, the frame updates and the
    // skinning still run.
    Trace().clear();
    const uint32_t counted = scene->GetTimer(nScene::kTimerScript).GetCount();
    nMItem* doomed = Add(kItemKindCamera, "doomed");
    scene->DeleteItem(doomed);
    object->Activate(false, false);
    object->GetItemPart()->SetPosition({1, 0, 0});
    Frame(166, 0);
    EXPECT_EQ(Trace(), (std::vector<std::string>{}));
    EXPECT_EQ(scene->GetAllItems().GetCount(), 2u);
    object->Activate(true, false);
    Frame(166, 0);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"command", "frame", "skin"}));
    EXPECT_TRUE(Vec3Near(object->GetItemPart()->GetPreviousWorldMatrix().GetRow(3), {1, 0, 0}));
    EXPECT_EQ(scene->GetTimer(nScene::kTimerScript).GetCount(), counted + 2);
    object->SetDispatcher(nullptr);
    scene->SetDispatcher(nullptr);
}

TEST_F(SceneUpdate, FrameTimeIsClampedToAFifthOfASecond) {
    TestItem* item = Add(kItemKindCamera, "runner");
    ASSERT_GT(scene->LoadCommandList("toposition 1,10,0,0;", item), 0);
    Frame(5000);
    EXPECT_FLOAT_EQ(item->GetItemPart()->GetPosition().x, 2.0f);
    Frame(2000);
    EXPECT_FLOAT_EQ(item->GetItemPart()->GetPosition().x, 4.0f);
}

// Command lists, OnUpdate and logic that an item gets after updates without
// any have run are taken from the next update on, and logic stops with the
// last unit that has it.
TEST_F(SceneUpdate, WorkArrivingLaterIsTakenAtTheNextUpdate) {
    const std::string path = WriteScript(
        "updates <- 0\nsteps <- 0\n"
        "class L { function OnUpdate(self) { ::updates++ }\n"
        "          function OnLogicUpdate(self, period) { ::steps++ } }\n");
    TestItem* item = Add(kItemKindCamera, "late");
    scene->Setup(false, 0);
    for (int i = 0; i < 3; ++i) Frame();
    ASSERT_GT(scene->LoadCommandList("toposition 1,10,0,0;", item), 0);
    Frame(2000);
    EXPECT_FLOAT_EQ(item->GetItemPart()->GetPosition().x, 2.0f);

    nScriptUnit* unit = AddUnit(item, path, "L");
    item->SetupScript();
    item->SetScriptLogicFq(10.0f);
    item->SetLogicAccumulator(0.05f);
    Frame(1000);
    const auto read = [&](const char* name) {
        nScriptArgument value;
        int32_t n = -1;
        if (vm.GetVariable(name, value, nullptr)) value.GetValue().GetInt(&n);
        return n;
    };
    EXPECT_EQ(read("updates"), 1);
    EXPECT_EQ(read("steps"), 1);
    EXPECT_TRUE(item->RemoveScriptUnit(unit));
    EXPECT_FALSE(item->HasLogicScript());
    Frame(1000);
    EXPECT_EQ(read("updates"), 1);
    EXPECT_EQ(read("steps"), 1);
}

// Steps per update and the rate's floor and top, counted by the script: a
// long frame runs every step its time holds.
TEST_F(SceneUpdate, LogicStepsAtItsRate) {
    const std::string path = WriteScript(
        "count <- 0\n"
        "class L { function OnLogicUpdate(self, period) { ::count++; ::last <- period } }\n");
    TestItem* item = Add(kItemKindCamera, "thinker");
    AddUnit(item, path, "L");
    scene->Setup(false, 0);
    const auto count = [&] {
        nScriptArgument value;
        int32_t n = -1;
        if (vm.GetVariable("count", value, nullptr)) value.GetValue().GetInt(&n);
        vm.SetVariable("count", nScriptArgument(int32_t(0)), nullptr);
        return n;
    };
    struct Case {
        float rate;
        float accumulator;
        int32_t delta;
        int32_t steps;
    };
    const Case cases[] = {
        {15.0f, 0.06f, 2000, 3}, {15.0f, 0.001f, 2000, 3},  {15.0f, 0.05f, 0, 0},
        {15.0f, 0.0f, 0, 1},            {0.05f, 0.001f, 166, 1},  {0.05f, 0.5f, 2000, 0},
        {0.0f, 0.001f, 2000, 1},        {-5.0f, 0.001f, 2000, 1}, {500.0f, 0.001f, 2000, 100},
        {1e7f, 0.0005f, 2000, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " " << c.accumulator << " " << c.delta);
        item->SetScriptLogicFq(c.rate);
        item->SetLogicAccumulator(c.accumulator);
        Frame(c.delta, kSceneUpdateScripts);
        EXPECT_EQ(count(), c.steps);
        EXPECT_GT(item->GetLogicAccumulator(), 0.0f);
        EXPECT_LE(item->GetLogicAccumulator(), 1.0f / item->GetEffectiveLogicFq() + 1e-6f);
    }
    // The period handed to the script follows the raised rate.
    item->SetScriptLogicFq(0.05f);
    item->SetLogicAccumulator(0.0f);
    Frame(166, kSceneUpdateScripts);
    nScriptArgument last;
    ASSERT_TRUE(vm.GetVariable("last", last, nullptr));
    float period = 0;
    last.GetValue().GetFloat(&period);
    EXPECT_FLOAT_EQ(period, 10.0f);
}

// Logic moves the item one unit a step; the display trails it smoothly.
TEST_F(SceneUpdate, LogicMotionIsInterpolatedForItemsWithoutBodies) {
    const std::string path = WriteScript(
        "class L { function OnLogicUpdate(self, period) { TestMove(self, 1.0, 0.0, 0.0) } }\n");
    TestItem* item = Add(kItemKindCamera, "mover");
    AddUnit(item, path, "L");
    item->SetScriptLogicFq(10.0f);
    scene->Setup(false, 0);
    scene->Reset();
    item->SetLogicAccumulator(0.0f);
    // Right after a step the display shows the previous logic placement.
    Frame(0, kSceneUpdateScripts);
    EXPECT_NEAR(item->GetItemPart()->GetPosition().x, 0.0f, 1e-5f);
    Frame(250, kSceneUpdateScripts);
    EXPECT_NEAR(item->GetItemPart()->GetPosition().x, 0.25f, 1e-4f);
    Frame(500, kSceneUpdateScripts);
    EXPECT_NEAR(item->GetItemPart()->GetPosition().x, 0.75f, 1e-4f);

    // With a body the item is never interpolated.
    ASSERT_TRUE(scene->CreatePhysicWorld());
    TestItem* body = Add(kItemKindCamera, "body");
    AddUnit(body, path, "L");
    body->SetScriptLogicFq(10.0f);
    scene->Setup(false, 0);
    body->SetLogicAccumulator(0.0f);
    Frame(0, kSceneUpdateScripts);
    EXPECT_NEAR(body->GetItemPart()->GetPosition().x, 1.0f, 1e-5f);
}

TEST_F(SceneUpdate, BillboardsFaceTheCamera) {
    TestItem* camera = Add(kItemKindCamera, "eye");
    camera->GetItemPart()->SetRotation({0, 0.7f, 0});
    scene->SetCurrentCamera(camera->GetItemPart());
    TestItem* parent = Add(kItemKindCamera, "holder");
    parent->GetItemPart()->SetPosition({0, 1, 0});
    parent->GetItemPart()->SetScale({2, 2, 2});
    TestItem* sprite = Add(kItemKindCamera, "sprite");
    sprite->SetParent(parent->GetItemPart());
    sprite->SetFlags(nMItem::kFlagBillboard);
    sprite->GetItemPart()->SetPosition({1, 0, 0});
    sprite->GetItemPart()->SetRotation({0.3f, 0.3f, 0.5f});
    Frame();
    const nMatrix4 expected = nMatrix4::Compose(
        {2, 1, 0}, nMatrix3::FromEuler(0, 0.7f, 0, 4).Mul(nMatrix3::RotationZ(0.5f)), {2, 2, 2});
    EXPECT_TRUE(MatNear(sprite->GetItemPart()->GetWorldMatrix(), expected, 1e-5f));
    EXPECT_EQ(sprite->post_updates, 1);

    // Without flag 0x01 the billboard keeps its last orientation.
    camera->GetItemPart()->SetRotation({0, -0.7f, 0});
    Frame(166, kSceneUpdateAll & ~kSceneUpdateBillboards);
    EXPECT_TRUE(MatNear(sprite->GetItemPart()->GetWorldMatrix(), expected, 1e-5f));
    EXPECT_EQ(sprite->post_updates, 1);
}

TEST_F(SceneUpdate, AnimationPlaysOnEveryActiveItem) {
    TestItem* item = Add(kItemKindCamera, "dancer");
    auto* motion = new nMotion();
    motion->SetName("jump");
    nMotionChannel* channel = motion->AddChannel(kChannelPositionY);
    channel->AddKnot(new nCurvePoint(0.0f, 0.0f));
    channel->AddKnot(new nCurvePoint(1.0f, 10.0f));
    item->AddMotion(motion);
    nAnimationSourceList* sources = nullptr;
    scene->SetMotion("jump", &sources, 0.0f, false, 1.0f);
    ASSERT_NE(sources, nullptr);
    EXPECT_EQ(sources->GetCount(), 1u);
    Frame(5000, kSceneUpdateAnimation);
    EXPECT_NEAR(item->GetItemPart()->GetPosition().y, 5.0f, 1e-3f);
    delete sources;
}

// Items of kinds whose frame and post-update work is empty: the update may
// leave those walks out, yet it turns such an item once it becomes a
// billboard and plays the motions started on it.
TEST_F(SceneUpdate, ItemsWithoutFrameWorkStillTurnAndPlay) {
    constexpr uint32_t kQuiet = nMItem::kTraitNoFrameUpdate | nMItem::kTraitNoPostUpdate;
    auto* sprite = new TestItem(scene.get(), kItemKindCamera, kQuiet);
    auto* dancer = new TestItem(scene.get(), kItemKindCamera, kQuiet);
    dancer->SetName("dancer");
    sprite->GetItemPart()->SetPosition({1, 2, 3});
    sprite->GetItemPart()->SetRotation({0.3f, 0.3f, 0.5f});
    const nMatrix4 turned = sprite->GetItemPart()->GetWorldMatrix();
    Frame();
    EXPECT_TRUE(MatNear(sprite->GetItemPart()->GetWorldMatrix(), turned, 1e-6f));
    EXPECT_EQ(sprite->frame_updates + sprite->post_updates, 0);

    sprite->SetFlags(nMItem::kFlagBillboard);
    Frame();
    EXPECT_TRUE(MatNear(sprite->GetItemPart()->GetWorldMatrix(),
                        nMatrix4::Compose({1, 2, 3}, nMatrix3::RotationZ(0.5f), {1, 1, 1}), 1e-5f));

    auto* motion = new nMotion();
    motion->SetName("jump");
    nMotionChannel* channel = motion->AddChannel(kChannelPositionY);
    channel->AddKnot(new nCurvePoint(0.0f, 0.0f));
    channel->AddKnot(new nCurvePoint(1.0f, 10.0f));
    dancer->AddMotion(motion);
    nAnimationSourceList* sources = nullptr;
    scene->SetMotion("jump", &sources, 0.0f, false, 1.0f);
    ASSERT_NE(sources, nullptr);
    Frame(5000, kSceneUpdateAnimation);
    EXPECT_NEAR(dancer->GetItemPart()->GetPosition().y, 5.0f, 1e-3f);
    delete sources;
}

// The update keeps every item's world matrix as its previous one, whatever
// was made or deleted since the last update, or after the whole content went.
TEST_F(SceneUpdate, EveryItemKeepsItsPreviousWorldMatrixAsItemsComeAndGo) {
    std::vector<TestItem*> items;
    auto place_and_check = [&](const char* step) {
        for (size_t i = 0; i < items.size(); ++i)
            items[i]->GetItemPart()->SetPosition({float(i) + 1.0f, 2.0f, 3.0f});
        Frame();
        for (size_t i = 0; i < items.size(); ++i)
            EXPECT_TRUE(Vec3Near(items[i]->GetItemPart()->GetPreviousWorldMatrix().GetRow(3),
                                 {float(i) + 1.0f, 2.0f, 3.0f}))
                << step << ", item " << i;
    };
    for (int i = 0; i < 3; ++i) items.push_back(Add(kItemKindCamera, "first"));
    place_and_check("first update");
    ASSERT_TRUE(scene->DeleteItem(items[1]));
    items.erase(items.begin() + 1);
    place_and_check("one deleted");
    items.push_back(Add(kItemKindCamera, "second"));
    items.push_back(Add(kItemKindCamera, "second"));
    place_and_check("two made");
    ASSERT_TRUE(scene->DeleteItem(items[0]));
    items.erase(items.begin());
    items.push_back(Add(kItemKindCamera, "fourth"));
    place_and_check("one deleted and one made");
    // An item made while the update runs, after the previous matrices were
    // kept, has its own kept from the next update on.
    struct Maker : nSceneScriptEventDispatcher {
        std::function<void()> make;
        void OnUpdate(nScene*) override {
            if (make) std::exchange(make, nullptr)();
        }
    } maker;
    maker.make = [&] { items.push_back(Add(kItemKindCamera, "made in the update")); };
    scene->SetDispatcher(&maker);
    Frame();
    scene->SetDispatcher(nullptr);
    ASSERT_EQ(items.size(), 5u);
    place_and_check("one made during an update");
    scene->DeleteContent(false);
    items.clear();
    items.push_back(Add(kItemKindCamera, "third"));
    place_and_check("content deleted, one made");
    EXPECT_EQ(scene->GetAllItems().GetCount(), 1u);
}

} // namespace
