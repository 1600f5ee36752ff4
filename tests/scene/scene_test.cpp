// The scene's life: construction, physics world, content deletion, set-up,
// reset, listeners, script globals, lights order.
#include "../foundation/math_test_helpers.h"
#include "engine/geometry.h"
#include "physics/physicshape.h"
#include "physics/physicworld.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/object.h"
#include "scene_fixture.h"

namespace {

using scenefix::RecordingListener;
using scenefix::SceneTest;
using scenefix::TestItem;
using scenefix::TestLight;

using Scene = SceneTest;

TEST_F(Scene, DefinesTheItemCommands) {
    struct Case {
        const char* name;
        int32_t code;
        int32_t parameters;
    };
    const Case cases[] = {{"toposition", 0, 3}, {"offsetposition", 1, 3}, {"tooffset", 2, 3},
                          {"toscale", 3, 3},    {"torotation", 4, 3},     {"toalpha", 5, 1}};
    for (const Case& c : cases) {
        const nACEDefine* define = scene->FindDefine(c.name);
        ASSERT_NE(define, nullptr) << c.name;
        EXPECT_EQ(define->GetCode(), c.code);
        EXPECT_EQ(define->GetParameterCount(), c.parameters);
    }
    EXPECT_EQ(scene->FindDefine("toangle"), nullptr);
}

// A world whose set-up fails, to see what the scene keeps of it.
class FailingWorld : public nPhysicWorld {
public:
    explicit FailingWorld(int* deleted) : nPhysicWorld(nullptr), m_deleted(deleted) {}
    ~FailingWorld() override { ++*m_deleted; }
    void ClearShapeCaches() override {}
    bool Setup() override { return false; }
    void Teardown() override {}
    bool RayCast(const nVector&, const nVector&, nPhysicRayHit*, uint16_t, uint32_t, float) override {
        return false;
    }
    nPhysicItem* NewItem() override { return nullptr; }
    void AddBody(nPhysicItem*) override {}
    void RemoveBody(nPhysicItem*) override {}
    int32_t GetContactCount() override { return 0; }
    bool GetContact(int32_t, nPhysicContact*) override { return false; }
    int32_t Step(float) override { return 0; }

private:
    int* m_deleted;
};

TEST_F(Scene, PhysicsWorldReplacesTheContentAndIsDroppedWhenItsSetupFails) {
    Add(kItemKindCamera, "gone");
    ASSERT_TRUE(scene->CreatePhysicWorld());
    EXPECT_EQ(scene->GetAllItems().GetCount(), 0u);
    nPhysicWorld* world = scene->GetPhysicWorld();
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->GetCallback(), scene->GetPhysicCallback());

    int deleted = 0;
    EXPECT_FALSE(scene->InstallPhysicWorld(new FailingWorld(&deleted)));
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(scene->GetPhysicWorld(), nullptr);
    TestItem* item = Add(kItemKindCamera, "no body");
    EXPECT_EQ(item->GetPhysicItem(), nullptr);
    Frame();

    ASSERT_TRUE(scene->CreatePhysicWorld());
    scene->DeleteAll();
    EXPECT_EQ(scene->GetPhysicWorld(), nullptr);
}

TEST_F(Scene, DeleteContentEmptiesAllButWhatItKeeps) {
    const std::string path = WriteScript(
        "class S { function OnDelete(self) { print(\"scene delete\") } }\n"
        "class I { function OnDelete(self) { print(\"item delete \" + TestName(self)) } }\n");
    RecordingListener listener;
    scene->AddListener(&listener);
    AddUnit(scene.get(), path, "S");
    TestItem* a = Add(kItemKindCamera, "a");
    Add(kItemKindObject, "b");
    AddUnit(a, path, "I");
    scene->SetFileName("levels/one.nms");
    scene->SetCurrentCamera(a->GetItemPart());
    scene->SetFog(1, 10, {1, 0, 0, 1});
    scene->SetBackgroundColour({0.5f, 0.5f, 0.5f, 1});
    scene->Setup(false, 0);
    EXPECT_EQ(scene->GetNextUid(), 2);

    listener.events.clear();
    scene->DeleteContent(true);
    EXPECT_EQ(ScriptLines(), (std::vector<std::string>{"scene delete", "item delete a"}));
    EXPECT_EQ(scene->GetAllItems().GetCount(), 0u);
    EXPECT_EQ(scene->GetActiveItems().GetCount(), 0u);
    EXPECT_EQ(scene->GetKindList(kItemKindObject).GetCount(), 0u);
    EXPECT_EQ(scene->GetNextUid(), 0);
    EXPECT_EQ(scene->GetCurrentCamera(), nullptr);
    EXPECT_EQ(scene->GetFogFar(), 0.0f);
    EXPECT_TRUE(VecNear(scene->GetFogColour(), {0, 0, 0, 1}));
    EXPECT_TRUE(VecNear(scene->GetBackgroundColour(), {0.5f, 0.5f, 0.5f, 1}));
    EXPECT_TRUE(scene->GetName().IsEmpty());
    EXPECT_EQ(scene->GetScriptUnits().GetCount(), 1u);
    EXPECT_EQ(listener.events.front(), kSceneEventDeleteContentBegin);
    EXPECT_EQ(listener.events.back(), kSceneEventDeleteContentEnd);

    scene->DeleteContent(false);
    EXPECT_EQ(scene->GetScriptUnits().GetCount(), 0u);
    scene->RemoveListener(&listener);
}

TEST_F(Scene, ListenersHearCreationReparentingAndDeletion) {
    RecordingListener listener;
    scene->AddListener(&listener);
    scene->AddListener(&listener);
    TestItem* parent = Add(kItemKindCamera, "parent");
    TestItem* child = Add(kItemKindCamera, "child");
    child->SetParent(parent->GetItemPart());
    scene->DeleteItem(child);
    scene->FlushDeletionQueue();
    EXPECT_EQ(listener.events, (std::vector<int>{1, 2, 1, 2, 13, 14, 3, 4}));
    EXPECT_TRUE(scene->RemoveListener(&listener));
    EXPECT_FALSE(scene->RemoveListener(&listener));
}

TEST_F(Scene, SetupRunsTheScriptsAroundTheItemsSetup) {
    const std::string path = WriteScript(
        "class S {\n"
        "  function OnPreSetup(self) { print(\"pre \" + TestSceneName(self)) }\n"
        "  function OnSetup(self) { print(\"scene setup\") }\n"
        "  function OnPostSetup(self) { print(\"post\") }\n"
        "}\n"
        "class I { function OnSetup(self) { print(\"item \" + TestName(self)) } }\n");
    ASSERT_TRUE(scene->CreatePhysicWorld());
    AddUnit(scene.get(), path, "S");
    auto* instance = Add<scenefix::TestInstance>(kItemKindInstance, "inst");
    TestItem* a = Add(kItemKindCamera, "a");
    AddUnit(a, path, "I");
    nPhysicShape* shape = a->GetPhysicItem()->AddShape();
    shape->SetPrimitiveShape(nPhysicShape::kBox, {1, 1, 1});
    a->GetPhysicItem()->SetMode(nPhysicItem::kModeStatic);
    scene->SetFileName("one.nms");
    scene->Setup(true, 1024);
    EXPECT_TRUE(log.Has("[H] Setup scene 'one.nms'\n"));
    // The scene's units get their instance in OnSetup, so the first
    // OnPreSetup finds none.
    EXPECT_EQ(ScriptLines(), (std::vector<std::string>{"item a", "scene setup", "post"}));
    EXPECT_EQ(instance->instantiations, 1);
    EXPECT_TRUE(a->GetPhysicItem()->HasBody());

    // A second set-up sends no OnSetup to units that already run.
    log.Clear();
    scene->Setup(true, 1024);
    EXPECT_EQ(ScriptLines(), (std::vector<std::string>{"pre true", "post"}));
}

TEST_F(Scene, ResetRestoresPlacesAndClearsTheEndRequest) {
    const std::string path = WriteScript(
        "class S { function OnReset(self) { print(\"scene reset\") } }\n"
        "class I { function OnReset(self) { print(\"reset \" + TestName(self)) } }\n");
    AddUnit(scene.get(), path, "S");
    TestItem* a = Add(kItemKindCamera, "a");
    AddUnit(a, path, "I");
    scene->Setup(false, 0);
    scene->SetEndRequested(true);
    log.Clear();
    scene->Reset();
    EXPECT_FALSE(scene->IsEndRequested());
    EXPECT_EQ(ScriptLines(), (std::vector<std::string>{"reset a", "scene reset"}));
    EXPECT_EQ(engine.GetFrameDelta(), 0);
}

TEST_F(Scene, ScriptGlobalsNameTheScene) {
    const std::string path = WriteScript(
        "print(TestSceneName(g_scene) + \" \" + g_clock_fq)\n");
    scene->SetScriptGlobals(&vm);
    ASSERT_TRUE(vm.RunScriptFile(path.c_str()));
    EXPECT_EQ(ScriptLines(), std::vector<std::string>{"true 10000"});
    // A machine that is not open is left alone.
    nSquirrelVM closed(&engine);
    scene->SetScriptGlobals(&closed);
}

TEST_F(Scene, LightsSortByPriorityKeepingTies) {
    TestLight* a = Add<TestLight>(kItemKindLight, "a");
    TestLight* b = Add<TestLight>(kItemKindLight, "b");
    TestLight* c = Add<TestLight>(kItemKindLight, "c");
    const auto order = [&] {
        std::string names;
        for (nListNode<nMItem*>* node = scene->GetLights().GetHead(); node; node = node->next)
            names += node->item->GetName().CStr();
        return names;
    };
    scene->SortLights();
    EXPECT_EQ(order(), "abc");
    c->SetPriority(0.9f);
    EXPECT_EQ(order(), "cab");
    a->SetPriority(0.1f);
    EXPECT_EQ(order(), "cba");
    b->SetPriority(std::nanf(""));
    scene->SortLights();
    EXPECT_EQ(scene->GetLights().GetCount(), 3u);
}

TEST_F(Scene, PrintsItsMemoryLayout) {
    nScene::PrintMemoryLayout();
    const struct {
        const char* name;
        size_t size;
    } kLines[] = {
        {"nScene", sizeof(nScene)},
        {"nMItem", sizeof(nMItem)},
        {"nChannel", sizeof(nMotionChannel)},
        {"nMotion", sizeof(nMotion)},
        {"nMotionPlayer", sizeof(nAnimationPlayer)},
        {"nMObject", sizeof(nMObject)},
        {"nMCamera", sizeof(nMCamera)},
        {"nMLight", sizeof(nMLight)},
        {"nManagerScriptUnit", sizeof(nManagerScriptUnit)},
    };
    std::string expected = "Scene memory layout:\n\n";
    for (const auto& line : kLines)
        expected += std::string("    sizeof(") + line.name + ") = " + std::to_string(line.size) + "\n";
    EXPECT_NE(log.Text().find(expected), std::string::npos) << log.Text();
}

} // namespace
