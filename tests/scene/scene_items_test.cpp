// The scene's item management: identifiers, lookups, queues, duplication,
// triggers by ray and whole-scene boxes.
#include "../engine/recording_renderer.h"
#include "../foundation/math_test_helpers.h"
#include "engine/geometry.h"
#include "scene_fixture.h"

namespace {

using scenefix::SceneTest;
using scenefix::TestInstance;
using scenefix::TestItem;
using scenefix::TestKinds;
using scenefix::TestObject;
using scenefix::TestTrigger;

using SceneItems = SceneTest;

TEST_F(SceneItems, CreatedItemsAreActiveListedAndNumbered) {
    TestItem* a = Add(kItemKindCamera, "a");
    TestItem* b = Add(kItemKindObject, "b");
    EXPECT_EQ(a->GetUid(), 0);
    EXPECT_EQ(b->GetUid(), 1);
    EXPECT_TRUE(a->GetName().EqualsCStr("a"));
    EXPECT_EQ(scene->GetActiveItems().GetCount(), 2u);
    EXPECT_EQ(scene->GetAllItems().GetCount(), 2u);
    EXPECT_EQ(scene->GetKindList(kItemKindObject).GetCount(), 1u);
    EXPECT_EQ(scene->GetKindList(99).GetCount(), 0u);

    scene->AssignItemUid(a);
    EXPECT_TRUE(log.Has("[!] (Critical error) item 'a' already has an uid (0).\n"));
    EXPECT_EQ(a->GetUid(), 0);
    EXPECT_EQ(scene->FindItemByUid(1), b);
    EXPECT_EQ(scene->FindItemByUid(7), nullptr);
    EXPECT_TRUE(log.Has("[*] No managed item with UID (7).\n"));

    b->SetUid(10);
    scene->RenumberUids(5);
    EXPECT_EQ(a->GetUid(), 0);
    EXPECT_EQ(b->GetUid(), 5);
    EXPECT_EQ(scene->GetNextUid(), 6);

    // A kind nobody registered cannot be created.
    nItemKindHandlers none;
    RegisterItemKind(kItemKindTerrain, none);
    EXPECT_EQ(scene->CreateItem(kItemKindTerrain, "t"), nullptr);
    EXPECT_FALSE(RegisterItemKind(0, none));
    EXPECT_FALSE(RegisterItemKind(8, none));
}

TEST_F(SceneItems, FindItemByPath) {
    TestItem* terrain = Add(kItemKindTerrain, "ground");
    TestItem* object = Add(kItemKindObject, "box");
    TestItem* light = Add(kItemKindLight, "box");
    TestItem* child = Add(kItemKindCamera, "eye");
    child->SetParent(object->GetItemPart());
    auto* instance = Add<TestInstance>(kItemKindInstance, "house");
    TestItem* inside = Add(kItemKindObject, "door");
    instance->group.push_back(inside);
    scene->SetFileName("level.nms");

    struct Case {
        const char* path;
        nMItem* start;
        nMItem* found;
        const char* line;
    };
    const Case cases[] = {
        // Lights come before objects.
        {"box", nullptr, light, nullptr},
        {"eye", object, child, nullptr},
        {"eye", nullptr, child, nullptr},
        {"ground", nullptr, nullptr, "[*] No item named 'ground' in scene 'level.nms'.\n"},
        {"box/eye", nullptr, nullptr, "[*] Cannot solve sub-path 'eye' on item 'box'.\n"},
        // Not instantiated yet: no group to look in.
        {"house/door", nullptr, nullptr, nullptr},
        {"", nullptr, nullptr, "[*] No item named '' in scene 'level.nms'.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        log.Clear();
        EXPECT_EQ(scene->FindItem(c.path, c.start), c.found);
        if (c.line) {
            EXPECT_TRUE(log.Has(c.line));
        }
    }
    instance->Instantiate();
    EXPECT_EQ(scene->FindItem("house/door", nullptr), inside);
    EXPECT_EQ(scene->FindItem("house/window", nullptr), nullptr);
    EXPECT_EQ(scene->FindTerrain("ground"), terrain);
    EXPECT_EQ(scene->FindObject("box"), object);
    EXPECT_EQ(scene->FindLight("nothing"), nullptr);

    nMItem* found = nullptr;
    EXPECT_EQ(scene->GetItemKind(light->GetItemPart(), &found), uint32_t(kItemKindLight));
    EXPECT_EQ(found, light);
    nItem loose(&engine);
    EXPECT_EQ(scene->GetItemKind(&loose, nullptr), uint32_t(kItemKindNone));
    EXPECT_TRUE(log.Has("[*] Could not locate any instance of the provided item.\n"));
}

TEST_F(SceneItems, DeletionWaitsForTheFlushAndHappensOnce) {
    const std::string path =
        WriteScript("class I { function OnDelete(self) { print(\"bye \" + TestName(self)) } }\n");
    TestItem* a = Add(kItemKindCamera, "a");
    TestItem* b = Add(kItemKindCamera, "b");
    b->SetParent(a->GetItemPart());
    AddUnit(a, path, "I");
    a->SetupScript();
    EXPECT_TRUE(scene->DeleteItem(a));
    EXPECT_TRUE(scene->DeleteItem(a));
    EXPECT_FALSE(scene->DeleteItem(nullptr));
    EXPECT_EQ(scene->GetDeletionQueue().GetCount(), 1u);
    EXPECT_EQ(scene->FindItemByUid(0), a);

    // With the queue held, updates leave the items alone.
    scene->SetDeletionQueueEnabled(true);
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(scene->GetAllItems().GetCount(), 2u);
    scene->FlushDeletionQueue();
    EXPECT_EQ(CountScriptLines("bye a"), 1);
    EXPECT_EQ(scene->GetAllItems().GetCount(), 1u);
    // The child stays, as a root item.
    EXPECT_EQ(b->GetItemPart()->GetParent(), nullptr);
    scene->SetDeletionQueueEnabled(false);
    scene->DeleteItem(b);
    Frame();
    EXPECT_EQ(scene->GetAllItems().GetCount(), 0u);
}

TEST_F(SceneItems, DeletedCurrentCameraLeavesNoViewBehind) {
    nRecordingRenderer renderer(&engine);
    TestItem* camera = Add(kItemKindCamera, "eye");
    scene->AttachRenderer(&renderer);
    scene->SetCurrentCamera(camera->GetItemPart());
    scene->RenderSetup(kSceneRenderClear);
    EXPECT_EQ(renderer.GetViewItem(), camera->GetItemPart());
    scene->DeleteItem(camera);
    Frame();
    EXPECT_EQ(scene->GetCurrentCamera(), nullptr);
    EXPECT_EQ(renderer.GetViewItem(), nullptr);
    scene->RenderSetup(kSceneRenderClear);
    renderer.BuildPrimitiveList(nullptr, 0);
    scene.reset();
    EXPECT_EQ(renderer.GetPropertyRequestCallback(), nullptr);
}

TEST_F(SceneItems, ItemInsideATriggerLeavesItBeforeItsDeletion) {
    const std::string path = WriteScript(
        "class I {\n"
        "  function OnExitTrigger(self, t) { print(\"exit \" + TestName(self) + \" \" + TestName(t)) }\n"
        "  function OnDelete(self) { print(\"delete \" + TestName(self)) }\n"
        "}\n"
        "class T { function OnItemExit(self, i) { print(\"left \" + TestName(i)) } }\n");
    auto* trigger = Add<TestTrigger>(kItemKindTrigger, "zone");
    TestItem* item = Add(kItemKindCamera, "walker");
    item->SetFlags(nMItem::kFlagTriggerDetected);
    AddUnit(item, path, "I");
    AddUnit(trigger, path, "T");
    scene->Setup(false, 0);
    Frame();
    ASSERT_EQ(trigger->inside.size(), 1u);
    log.Clear();
    scene->DeleteItem(item);
    Frame();
    EXPECT_EQ(ScriptLines(),
              (std::vector<std::string>{"exit walker zone", "left walker", "delete walker"}));
    EXPECT_TRUE(trigger->inside.empty());
}

TEST_F(SceneItems, DuplicatesTakeEverythingButTheUid) {
    TestItem* parent = Add(kItemKindCamera, "parent");
    TestItem* source = Add(kItemKindObject, "crate");
    source->SetParent(parent->GetItemPart());
    source->GetItemPart()->SetPosition({1, 2, 3});
    source->SetFlags(nMItem::kFlagBillboard);
    nMItem* copy = scene->DuplicateItem(source);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetKind(), uint32_t(kItemKindObject));
    EXPECT_TRUE(copy->GetName().EqualsCStr("crate"));
    EXPECT_NE(copy->GetUid(), source->GetUid());
    EXPECT_EQ(copy->GetUid(), 2);
    EXPECT_EQ(copy->GetFlags(), nMItem::kFlagBillboard);
    EXPECT_TRUE(Vec3Near(copy->GetItemPart()->GetPosition(), {1, 2, 3}));
    EXPECT_EQ(copy->GetItemPart()->GetParent(), parent->GetItemPart());
    EXPECT_EQ(TestKinds::completed_duplicates, 1);
    EXPECT_EQ(scene->FindItemByUid(source->GetUid()), source);
    EXPECT_EQ(scene->FindItemByUid(copy->GetUid()), copy);

    // Emitters and terrains are not duplicated, without a word.
    log.Clear();
    EXPECT_EQ(scene->DuplicateItem(Add(kItemKindEmitter, "smoke")), nullptr);
    EXPECT_EQ(scene->DuplicateItem(Add(kItemKindTerrain, "land")), nullptr);
    EXPECT_TRUE(log.Lines().empty());
    // A kind without a document reader cannot copy itself.
    nItemKindHandlers create_only = GetItemKindHandlers(kItemKindLight);
    create_only.read = nullptr;
    RegisterItemKind(kItemKindLight, create_only);
    EXPECT_EQ(scene->DuplicateItem(Add(kItemKindLight, "lamp")), nullptr);
    EXPECT_TRUE(log.Has("[!] Item 'lamp' cannot be duplicated: its kind (3) has no document reader and writer.\n"));
}

TEST_F(SceneItems, RayHitsTheFirstTriggerOfTheList) {
    auto* far = Add<TestTrigger>(kItemKindTrigger, "far");
    far->GetItemPart()->SetPosition({0, 0, 10});
    auto* near = Add<TestTrigger>(kItemKindTrigger, "near");
    near->GetItemPart()->SetPosition({0, 0, 5});
    near->GetItemPart()->SetScale({2, 2, 2});
    nVector hit;
    EXPECT_EQ(scene->RaytraceTrigger({0, 0, 0}, {0, 0, 1}, -1.0f, &hit), far);
    EXPECT_TRUE(Vec3Near(hit, {0, 0, 9.5f}));
    // A segment too short for the far one reaches the near one.
    EXPECT_EQ(scene->RaytraceTrigger({0, 0, 0}, {0, 0, 1}, 6.0f, &hit), near);
    EXPECT_TRUE(Vec3Near(hit, {0, 0, 4.0f}));
    EXPECT_EQ(scene->RaytraceTrigger({0, 0, 0}, {0, 0, 1}, 3.0f, nullptr), nullptr);
    EXPECT_EQ(scene->RaytraceTrigger({5, 0, 0}, {0, 0, 1}, -1.0f, nullptr), nullptr);
}

TEST_F(SceneItems, BonesLoseADeletedDriver) {
    auto* object = Add<TestObject>(kItemKindObject, "body");
    TestItem* driver = Add(kItemKindCamera, "hand");
    const nItem* part = driver->GetItemPart();
    scene->DeleteItem(driver);
    scene->FlushDeletionQueue();
    EXPECT_EQ(object->released_drivers, std::vector<const nItem*>{part});
}

TEST_F(SceneItems, BoxesAroundTheObjectsWithGeometry) {
    nMinMax box{{-9, -9, -9}, {-9, -9, -9}};
    scene->GetSceneMinMax(&box);
    scene->GetObjectsMinMax(&box);
    EXPECT_TRUE(Vec3Near(box.min, {-9, -9, -9}));

    nGeometry geometry(&engine);
    geometry.AllocateVertices(2);
    geometry.GetVertices()[0] = {-1, -1, -1};
    geometry.GetVertices()[1] = {1, 2, 3};
    auto* a = Add<TestObject>(kItemKindObject, "a");
    a->geometry = &geometry;
    a->GetItemPart()->SetPosition({10, 0, 0});
    auto* b = Add<TestObject>(kItemKindObject, "b");
    b->geometry = &geometry;
    b->GetItemPart()->SetScale({2, 2, 2});
    Add<TestObject>(kItemKindObject, "empty")->GetItemPart()->SetPosition({100, 100, 100});
    scene->GetObjectsMinMax(&box);
    EXPECT_TRUE(Vec3Near(box.min, {-2, -2, -2}));
    EXPECT_TRUE(Vec3Near(box.max, {11, 4, 6}));
    // Inactive objects count for the scene's box, not for the objects' one.
    b->Activate(false, false);
    Frame();
    scene->GetObjectsMinMax(&box);
    EXPECT_TRUE(Vec3Near(box.min, {9, -1, -1}));
    scene->GetSceneMinMax(&box);
    EXPECT_TRUE(Vec3Near(box.min, {0, 0, 0}));
    EXPECT_TRUE(Vec3Near(box.max, {20, 0, 0}));
}

} // namespace
