// The Scene family's content functions on a real scene with its Bullet
// world: documents read into the scene, items made, duplicated, merged and
// deleted, finds on scenes and instances, lists, ray casts, script units and
// motions, and what hostile handles and numbers do to them.
#include "api_scene_fixture.h"

#include "engine/geometry.h"
#include "foundation/nml.h"
#include "physics/physicitem.h"
#include "physics/physicshape.h"
#include "player/player.h"
#include "scene/camera.h"
#include "scene/group.h"
#include "scene/light.h"
#include "scene/motion.h"
#include "scene/object.h"
#include "scene/trigger.h"

#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// The folder with the documents made for these tests, such as mixed.nms and triggers.nms.
const std::string kContent = std::string(OV_SCRIPTAPI_TEST_DATA) + "/scene_content";

// Fixture for tests that act through script and check the native scene, or the reverse. The root
// variables crate and stack are handles to two items of the scene, and nan is there for the
// hostile cases.
class SceneContent : public ApiFamilies {
protected:
    void SetUp() override {
        ApiFamilies::SetUp();
        // Three folders are searched, so the scripts can name documents, geometries and textures
        // without a path.
        SearchIn({kContent.c_str(), OV_SCRIPTAPI_TEST_DATA "/api", OV_EXAMPLE_DATA});
        // Crate is looked up once for all tests. A handle does not keep its item alive: after a
        // deletion crate turns invalid, which one of the tests relies on.
        ASSERT_EQ(Say("::nan <- 1e30 * 1e30 - 1e30 * 1e30; ::crate <- SceneFindItem(scene, "
                      "\"Crate\"); ::stack <- SceneFindItem(scene, \"Stack\");"),
                  "");
    }

    // The names of the items the script array in the root variable holds.
    std::string Names(const char* array) {
        // The argument is pasted into the script, so it can be a root variable or a whole call
        // such as SceneGetItemList(scene). The comma is added only once s holds something, and an
        // empty array gives an empty string.
        return Say(std::string("local s = \"\"; foreach (i in ") + array +
                   ") s += (s.len() ? \",\" : \"\") + ItemGetName(i); r = s;");
    }
    // Makes the count signed, so it compares with int32_t values without a warning.
    int32_t Count(const nList<nMItem*>& items) { return static_cast<int32_t>(items.GetCount()); }
    // Goes by name alone, so two queued items with the same name cannot be told apart.
    bool Queued(nScene* owner, const char* name) {
        for (nListNode<nMItem*>* node = owner->GetDeletionQueue().GetHead(); node;
             node = node->next)
            if (node->item->GetName().EqualsCStr(name)) return true;
        return false;
    }
};

// --- Documents ---------------------------------------------------------------------------

TEST_F(SceneContent, SceneFromFileWantsTheSceneAsFirstRoot) {
    // The baseline for the whole test: two failed loads must leave it alone and a good one adds to
    // it.
    const int32_t before = Count(scene->GetAllItems());
    // The first root of mixed.nms is Notes. This function looks no further, although the file does
    // contain a scene, as the next test shows.
    EXPECT_EQ(Eval("SceneFromFile(scene, \"mixed.nms\")"), "false");
    EXPECT_TRUE(log.Has("[!] Could not parse scene. Root tag id is incorrect (Notes).\n"))
        << log.Text();
    EXPECT_EQ(Eval("SceneFromNML(scene, \"missing.nms\")"), "false");
    // Neither the wrong root nor the missing file left anything half read in the scene.
    EXPECT_EQ(Count(scene->GetAllItems()), before);

    // Every kind of the document joins what the scene holds.
    EXPECT_EQ(Eval("SceneFromFile(scene, \"triggers.nms\")"), "true");
    // Near and Far, the two triggers of the document.
    EXPECT_EQ(Count(scene->GetAllItems()), before + 2);
    EXPECT_NE(scene->FindTrigger("Near"), nullptr);
}

TEST_F(SceneContent, StoreGroupFindsTheSceneAmongTheRootsAndHonoursTheFlags) {
    // Counted before the load, because the scene already has a camera and a lamp of its own.
    const int32_t cameras = Count(scene->GetKindList(kItemKindCamera));
    const int32_t lights = Count(scene->GetLights());
    // Only the object bit is given, so of the three items in mixed.nms the pillar alone is read.
    // The camera and light counts below confirm it.
    EXPECT_EQ(Say("local g = SceneFromFileStoreGroup(scene, \"mixed.nms\", FlagLoadObject);"
                  "r = GroupGetItemList(g).len() + \" \" + ItemGetName(GroupGetItemList(g)[0]);"),
              "1 Pillar");
    EXPECT_EQ(Count(scene->GetKindList(kItemKindCamera)), cameras);
    EXPECT_EQ(Count(scene->GetLights()), lights);
    // The group takes the name of the file it was read from.
    ASSERT_NE(scene->FindGroup("mixed.nms"), nullptr);
    EXPECT_EQ(Eval("ObjectIsValid(SceneFindGroup(scene, \"mixed.nms\"))"), "true");

    // The import twin with every bit reads the rest.
    EXPECT_EQ(Eval("GroupGetItemList(SceneFromNMLStoreGroup(scene, \"mixed.nms\", "
                   "ImportFlagAll)).len()"),
              "3");
    // The first load skipped the light, so one more than the baseline means that it was read
    // exactly once.
    EXPECT_EQ(Count(scene->GetLights()), lights + 1);

    // Both failures give an invalid handle and raise nothing. Only the document without a scene is
    // checked for its log line.
    const Cases refused = {
        {"r = ObjectIsValid(SceneFromFileStoreGroup(scene, \"notes.nms\", FlagLoadAll));", "false"},
        {"r = ObjectIsValid(SceneFromFileStoreGroup(scene, \"missing.nms\", FlagLoadAll));",
         "false"},
    };
    Check(refused);
    EXPECT_TRUE(log.Has("[!] No <Scene> tag in 'notes.nms'.\n")) << log.Text();
}

TEST_F(SceneContent, HostileLoadFlagsReadOnlyWhatTheDocumentHolds) {
    // The flags 0 and 16 still give a valid group: having nothing to read is not a failure. The
    // lowest integer is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit
    // integer. The brackets in the script make tointeger apply to the whole expression.
    for (const char* flags : {"0", "-1", "16", "0x7fffffff", "-2147483647 - 1", "1e30", "nan"})
        EXPECT_EQ(
            Eval(std::string("ObjectIsValid(SceneFromFileStoreGroup(scene, \"mixed.nms\", (") +
                 flags + ").tointeger()))"),
            "true")
            << flags;
}

TEST_F(SceneContent, PreloadLoadsGeometriesWithoutAddingItems) {
    // Preloading reports success or failure like a load, but the item count has to be the same
    // after both calls.
    const int32_t before = Count(scene->GetAllItems());
    EXPECT_EQ(Eval("ScenePreloadResources(scene, \"mixed.nms\")"), "true");
    EXPECT_EQ(Eval("ScenePreloadResources(scene, \"missing.nms\")"), "false");
    EXPECT_EQ(Count(scene->GetAllItems()), before);
}

// --- Creation -----------------------------------------------------------------------------

TEST_F(SceneContent, AddedItemsComeBackAsTheirKindAndAreSetUp) {
    // The add functions return handles of the item's own kind, so the object is taken back to its
    // item before its name is read.
    const Cases cases = {
        {"local o = SceneAddObject(scene, \"Box\"); r = ItemGetName(ObjectGetItem(o));", "Box"},
        {"local c = SceneAddCamera(scene, \"Cam\"); r = ObjectIsValid(c);", "true"},
        {"local l = SceneAddLight(scene, \"Bulb\"); r = ObjectIsValid(l);", "true"},
        // No scene to add to: refused, not dereferenced.
        {"SceneAddObject(NullItem, \"x\");", "raised: Expected 'Scene' got 'Item'"},
    };
    Check(cases);
    // Finding the items by kind on the native side shows that they are in the scene under that
    // kind, not just known to the script.
    EXPECT_NE(scene->FindObject("Box"), nullptr);
    EXPECT_NE(scene->FindCamera("Cam"), nullptr);
    // An assertion, since the next two lines follow the pointer.
    ASSERT_NE(scene->FindLight("Bulb"), nullptr);
    // The script function takes no type: a light made this way starts as a point light with
    // priority 0.5.
    EXPECT_EQ(static_cast<nMLight*>(scene->FindLight("Bulb"))->GetLightType(), kLightPoint);
    EXPECT_FLOAT_EQ(scene->FindLight("Bulb")->GetPriority(), 0.5f);
}

TEST_F(SceneContent, NullScenesAndNullItemsAreRefused) {
    // A handle of type Scene with no object behind it. It passes the type check, so the refusal
    // has to come from the null check.
    Publish("no_scene", kObjectTypeScene, nullptr);
    // In each call one argument is null and the others could be used, so the message can only be
    // about that one.
    for (const char* call :
         {"SceneAddObject(no_scene, \"x\")", "SceneAddCamera(no_scene, \"x\")",
          "SceneAddLight(no_scene, \"x\")", "SceneFromFile(no_scene, \"mixed.nms\")",
          "SceneDeleteItem(scene, NullItem)", "SceneDuplicateItem(scene, NullItem)",
          "SceneMergeItems(scene, crate, NullItem)", "SceneGetItemChildrenList(scene, NullItem)",
          "SceneFindItemChild(scene, NullItem, \"x\")", "SceneGetItemList(no_scene)",
          "SceneCollisionRaytrace(no_scene, Vector(), Vector(0, -1, 0), 1, 0, 10)",
          "SceneSetMotion(no_scene, \"walk\", 1)", "SceneSetScript(no_scene, \"a.nut\", \"A\")"})
        EXPECT_EQ(Do(std::string(call) + ";"), "raised: CObject is null") << call;
    // The few that take a null scene quietly.
    const Cases quiet = {
        {"r = ObjectIsValid(SceneFindConstraint(no_scene, \"x\"));", "false"},
        {"r = ObjectIsValid(SceneRaytraceTriggerList(no_scene, Vector(), Vector(1, 0, 0), 5));",
         "false"},
        {"SceneDeleteGroup(no_scene, SceneFindGroup(scene, \"api.nms\")); r = 1;", "1"},
    };
    Check(quiet);
    // The group handle was valid but the scene was null, so the group must still be in its scene.
    EXPECT_NE(scene->FindGroup("api.nms"), nullptr);
}

TEST_F(SceneContent, DuplicatesKeepKindAndParentButNotEmitters) {
    nMItem* child = scene->FindItem("Ball", nullptr);
    // The ball gets a parent before it is copied, so there is a link for the copy to take over.
    child->SetParent(scene->FindItem("Crate", nullptr)->GetItemPart());
    // The copy has the same name as its source. A find by name could return either, which is why
    // the test goes on with the pointer behind the handle.
    ASSERT_EQ(Say("::copy <- SceneDuplicateItem(scene, SceneFindItem(scene, \"Ball\"));"
                  "r = ItemGetName(copy);"),
              "Ball");
    auto* copy = static_cast<nMItem*>(Pointer("copy"));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, child);
    EXPECT_EQ(copy->GetKind(), kItemKindObject);
    // The copy hangs from the crate itself, not from a copy of the crate.
    EXPECT_EQ(copy->GetParentManagedItem(), scene->FindItem("Crate", nullptr));
    // Emitters are the exception: the call raises nothing and gives an invalid handle.
    scene->AddEmitter("Sparks");
    EXPECT_EQ(Eval("ObjectIsValid(SceneDuplicateItem(scene, SceneFindItem(scene, \"Sparks\")))"),
              "false");
}

// --- Merge --------------------------------------------------------------------------------

TEST_F(SceneContent, MergeRefusesWhatIsNoObjectWithAGeometry) {
    // Eye comes second and Lamp first, so both arguments are checked for their kind. Ball is an
    // object but has no geometry, which is a refusal with a message of its own.
    const Cases cases = {
        {"SceneMergeItems(scene, crate, SceneFindItem(scene, \"Eye\"));",
         "raised: Only objects can be merged."},
        {"SceneMergeItems(scene, SceneFindItem(scene, \"Lamp\"), crate);",
         "raised: Only objects can be merged."},
        {"SceneMergeItems(scene, crate, SceneFindItem(scene, \"Ball\"));",
         "raised: Only objects with a geometry can be merged."},
        {"SceneMergeItems(scene, NullItem, crate);", "raised: CObject is null"},
    };
    Check(cases);
}

TEST_F(SceneContent, MergedObjectTakesBothGeometriesAndTheShapesInWorldSpace) {
    nGroup* group = nullptr;
    ASSERT_TRUE(scene->ImportFile("mixed.nms", &group, kLoadAll, 0));
    // The imported pillar is set up before the merge reads its geometry and shapes.
    scene->Setup(false, 0);
    ASSERT_EQ(Say("::merged <- SceneMergeItems(scene, crate, SceneFindItem(scene, \"Pillar\"));"
                  "r = ItemGetName(merged);"),
              "merged");
    auto* merged = static_cast<nMObject*>(Pointer("merged"));
    ASSERT_NE(merged, nullptr);
    // Both sources stay.
    EXPECT_NE(scene->FindItem("Crate", nullptr), nullptr);
    EXPECT_NE(scene->FindItem("Pillar", nullptr), nullptr);
    // The crate's geometry gives the expected vertex count, so no number is tied to the model
    // file.
    nGeometry* crate_geometry = static_cast<nMObject*>(scene->FindObject("Crate"))->GetGeometry();
    ASSERT_NE(merged->GetGeometry(), nullptr);
    // Vertices are put one after the other and none are joined. Twice the crate's count fits only
    // while the pillar's geometry has as many vertices as the crate's.
    EXPECT_EQ(merged->GetGeometry()->GetVertexCount(), 2 * crate_geometry->GetVertexCount());

    nPhysicItem* physic = merged->GetPhysicItem();
    ASSERT_NE(physic, nullptr);
    // The shapes follow the order of the sources: box and sphere of the crate, then the pillar's
    // cylinder. An assertion, because the next lines use the indices 0 to 2.
    ASSERT_EQ(physic->GetShapes().GetCount(), 3u);
    const nPhysicShape* box = physic->GetShapes().GetAtIndex(0);
    const nPhysicShape* sphere = physic->GetShapes().GetAtIndex(1);
    const nPhysicShape* cylinder = physic->GetShapes().GetAtIndex(2);
    EXPECT_EQ(box->kind, nPhysicShape::kBox);
    EXPECT_EQ(sphere->kind, nPhysicShape::kSphere);
    EXPECT_EQ(cylinder->kind, nPhysicShape::kCylinder);
    // The cylinder keeps its own sizes; only its place is carried over into world space.
    EXPECT_EQ(Dimensions(cylinder), "0.5 2 0.5 1");
    // The crate stands at y 2, its sphere 0.5 above; the pillar at (3, 0, 2)
    // with its cylinder 1 up.
    EXPECT_NEAR(sphere->position.y, 2.5f, 1e-4f);
    // The pillar's position plus the cylinder's offset: (3, 0, 2) + (0, 1, 0) = (3, 1, 2). The
    // tolerance allows for rounding in the transforms.
    EXPECT_NEAR(cylinder->position.x, 3.0f, 1e-4f);
    EXPECT_NEAR(cylinder->position.y, 1.0f, 1e-4f);
    EXPECT_NEAR(cylinder->position.z, 2.0f, 1e-4f);
    // The second source's mode wins.
    EXPECT_EQ(physic->GetMode(), nPhysicItem::kModeKinematic);
}

TEST_F(SceneContent, MergeLeavesHeightmapShapesOutAndWorksWithoutPhysics) {
    static const int16_t kHeights[4] = {0, 1, 2, 3};
    // Adds a third shape to the crate, next to its box and sphere.
    nPhysicShape* field = scene->FindItem("Crate", nullptr)->GetPhysicItem()->AddShape();
    ASSERT_TRUE(field->SetHeightmapShape(kHeights, 2, 2, 1.0f));
    // The crate is passed as both sources, which is allowed. It gives two shapes twice, 4; with
    // the heightmaps it would be 6.
    ASSERT_EQ(Say("::merged <- SceneMergeItems(scene, crate, crate); r = ItemGetName(merged);"),
              "merged");
    auto* merged = static_cast<nMItem*>(Pointer("merged"));
    ASSERT_NE(merged->GetPhysicItem(), nullptr);
    // Box and sphere twice; neither heightmap is reproduced.
    EXPECT_EQ(merged->GetPhysicItem()->GetShapes().GetCount(), 4u);
    // The count alone could hide a heightmap that took the place of another shape, so the kinds
    // are checked as well.
    for (nListNode<nPhysicShape*>* node = merged->GetPhysicItem()->GetShapes().GetHead(); node;
         node = node->next)
        EXPECT_NE(node->item->kind, nPhysicShape::kHeightmap);

    // A scene without a physics world gives its objects no physic item.
    nScene bare(&engine, &vm);
    // Holds a reference of its own to the geometry while the two objects use it.
    nSharedPtr<nGeometry> geometry(engine.LoadGeometry("geometries/crate.nml"));
    ASSERT_NE(geometry.Get(), nullptr);
    // Both objects share one geometry, so each passes the merge's check for one; what this scene
    // lacks is physics.
    bare.AddObject("One", geometry.Get());
    bare.AddObject("Two", geometry.Get());
    Publish("bare", kObjectTypeScene, &bare);
    EXPECT_EQ(Eval("ItemGetName(SceneMergeItems(bare, SceneFindItem(bare, \"One\"), "
                   "SceneFindItem(bare, \"Two\")))"),
              "merged");
}

// --- Deletion ----------------------------------------------------------------------------

TEST_F(SceneContent, DeletionOfAnotherScenesItemGoesToItsOwner) {
    // A second scene on the same engine and vm, so handles of both can meet in one script call.
    nScene other(&engine, &vm);
    // Gives the scene a path that can be told from the other one in the warning.
    other.SetFileName("other.nms");
    other.AddObject("Stray", nullptr);
    Publish("other", kObjectTypeScene, &other);
    // The item belongs to other, but the call names scene. It is not refused: the warning below is
    // logged and the deletion goes ahead.
    ASSERT_EQ(Do("::stray <- SceneFindItem(other, \"Stray\"); SceneDeleteItem(scene, stray);"), "");
    // Built from the live uid and paths, because these depend on the run and on where the data
    // lies.
    const std::string warning = "[*] Deleting item 'Stray' (uid=" +
                                std::to_string(other.FindItem("Stray", nullptr)->GetUid()) +
                                ") using the wrong owner scene '" + scene->GetPath().CStr() +
                                "' (current owner is scene '" + other.GetPath().CStr() + "').\n";
    EXPECT_TRUE(log.Has(warning)) << log.Text();
    // The item waits in the queue of the scene that owns it. A flush of the scene named in the
    // call would not remove it.
    EXPECT_TRUE(Queued(&other, "Stray"));
    EXPECT_FALSE(Queued(scene, "Stray"));
    // The item goes only with its owner's flush.
    other.FlushDeletionQueue();
    EXPECT_EQ(other.FindItemOfKind(kItemKindObject, "Stray"), nullptr);
    // The handle of the deleted item is refused, not followed.
    EXPECT_EQ(Do("SceneDeleteItem(other, stray);"), "raised: Expected 'Item' got 'Deleted native'");
    // The find functions take several types and check them on their own, so a dead handle gets
    // their general message rather than 'Deleted native'.
    EXPECT_EQ(Do("SceneFindItem(stray, \"x\");"), "raised: Expected scene or instance");
}

TEST_F(SceneContent, DeleteFunctionsQueueOnceAndFlushRemoves) {
    // With Lamp this makes two lights, so that deleting all of them has more than one to go
    // through.
    scene->AddLight("Second", kLightPoint, 0.5f);
    // Seven requests for three items: the two lights are asked for twice, Lamp a third time by
    // name, and the crate both as an object and as an item. Nobody matches nothing and raises
    // nothing.
    EXPECT_EQ(Do("SceneDeleteAllLights(scene); SceneDeleteAllLights(scene);"
                 "SceneDeleteLight(scene, \"Lamp\"); SceneDeleteLight(scene, \"Nobody\");"
                 "SceneDeleteObject(scene, ItemCastToObject(crate));"
                 "SceneDeleteItem(scene, crate);"),
              "");
    // Second, Lamp and Crate, once each. An item queued twice would be removed twice by the flush.
    EXPECT_EQ(Count(scene->GetDeletionQueue()), 3);
    // Queued items stay in the scene, and in its finds and lists, until the
    // flush.
    EXPECT_EQ(Eval("ItemGetName(SceneFindItem(scene, \"Crate\"))"), "Crate");
    const std::string all = Names("SceneGetItemList(scene)");
    EXPECT_NE(all.find("Lamp"), std::string::npos) << all;
    scene->FlushDeletionQueue();
    EXPECT_EQ(Count(scene->GetLights()), 0);
    EXPECT_EQ(scene->FindObject("Crate"), nullptr);
    // The first false is a new find that comes back empty, the second the old handle, which
    // noticed that its item died.
    EXPECT_EQ(Eval("ObjectIsValid(SceneFindItem(scene, \"Crate\")) + \" \" + ObjectIsValid(crate)"),
              "false false");
    // Nothing left to queue.
    EXPECT_EQ(Do("SceneDeleteAllLights(scene); SceneDeleteLight(scene, \"Lamp\");"), "");
    EXPECT_EQ(Count(scene->GetDeletionQueue()), 0);
}

TEST_F(SceneContent, DeleteGroupQueuesItsItemsAndDropsTheGroup) {
    // The last call raises for its argument, but the two statements before it have already run. So
    // the text expected here does not mean that the deletion failed.
    ASSERT_EQ(Do("::g <- SceneFromFileStoreGroup(scene, \"triggers.nms\", FlagLoadAll);"
                 "SceneDeleteGroup(scene, g); SceneDeleteGroup(scene, NullItem);"),
              "raised: Expected 'Scene Group' got 'Item'");
    EXPECT_EQ(scene->FindGroup("triggers.nms"), nullptr);
    // The group is gone at once, while its items are only queued and wait for the flush.
    EXPECT_TRUE(Queued(scene, "Far"));
    EXPECT_TRUE(Queued(scene, "Near"));
    // The script still holds g, but the group behind it no longer exists.
    EXPECT_EQ(Eval("ObjectIsValid(g)"), "false");
}

// --- Cameras and lists ----------------------------------------------------------------------

TEST_F(SceneContent, CurrentCameraRoundTripAndForeignCamerasAreRefused) {
    // The scene starts with the camera it was loaded with.
    EXPECT_EQ(Eval("ItemGetName(CameraGetItem(SceneGetCurrentCamera(scene)))"), "Eye");
    // Adding a camera and choosing it are two steps; the new one is chosen through the handle that
    // the add call returns.
    EXPECT_EQ(Do("SceneSetCurrentCamera(scene, SceneAddCamera(scene, \"Other\"));"), "");
    EXPECT_EQ(Eval("ItemGetName(CameraGetItem(SceneGetCurrentCamera(scene)))"), "Other");

    nScene other(&engine, &vm);
    nMItem* foreign = other.AddCamera("Foreign");
    Publish("foreign", kObjectTypeCamera, foreign);
    // The refusal is silent: nothing is raised, so a script learns of it only by asking for the
    // current camera.
    EXPECT_EQ(Do("SceneSetCurrentCamera(scene, foreign);"), "");
    // The scene holds the engine's item of the camera, hence GetItemPart on the managed one.
    EXPECT_EQ(scene->GetCurrentCamera(), scene->FindCamera("Other")->GetItemPart());

    scene->DeleteItem(scene->FindCamera("Other"));
    scene->FlushDeletionQueue();
    // After the current camera is deleted there is none. The scene does not fall back to Eye, so
    // scripts have to test the handle.
    EXPECT_EQ(Eval("ObjectIsValid(SceneGetCurrentCamera(scene))"), "false");
}

TEST_F(SceneContent, ItemListsFollowTheScenesOrder) {
    // The expected text is built from the native list, so the test checks the order without
    // writing the scene's items down.
    std::string expected;
    for (nListNode<nMItem*>* node = scene->GetAllItems().GetHead(); node; node = node->next)
        expected += (expected.empty() ? "" : ",") + std::string(node->item->GetName().CStr());
    ASSERT_EQ(Do("::all <- SceneGetItemList(scene);"), "");
    EXPECT_EQ(Names("all"), expected);

    nMItem* crate = scene->FindItem("Crate", nullptr);
    nMItem* ball = scene->FindItem("Ball", nullptr);
    nMItem* lamp = scene->FindItem("Lamp", nullptr);
    // Makes the chain Crate, Ball, Lamp.
    ball->SetParent(crate->GetItemPart());
    lamp->SetParent(ball->GetItemPart());
    ASSERT_EQ(Do("::kids <- SceneGetItemChildrenList(scene, crate);"), "");
    // Lamp is a grandchild and stays out: the list goes one level down.
    EXPECT_EQ(Names("kids"), "Ball");
    EXPECT_EQ(
        Say("local s = SceneFindItemChild(scene, crate, \"Ball/Lamp\"); r = ObjectIsValid(s);"),
        "false");
    // The plain name works where "Ball/Lamp" above did not. A child find takes its text as one
    // name, while SceneFindItem on a scene splits a path.
    EXPECT_EQ(Eval("ItemGetName(SceneFindItemChild(scene, crate, \"Ball\"))"), "Ball");
}

// --- Finds --------------------------------------------------------------------------------

TEST_F(SceneContent, FindsOnScenesAndOnInstanceItems) {
    // The same item under another handle type. The finds accept an instance given as an Item
    // handle, like stack, and refuse one given as an Instance handle.
    Publish("stack_handle", kObjectTypeInstance, scene->FindItem("Stack", nullptr));
    Publish("null_scene", kObjectTypeScene, nullptr);
    // Three outcomes are kept apart: a name that is not there gives an invalid handle, a handle
    // that is neither a scene nor an instance raises, and a null of an accepted type raises with a
    // text of its own.
    const Cases cases = {
        {"r = ItemGetName(SceneFindItem(scene, \"Stack/Middle\"));", "Middle"},
        {"r = ItemGetName(SceneFindItem(stack, \"Middle\"));", "Middle"},
        // Inside an instance the whole text is one name.
        {"r = ObjectIsValid(SceneFindItem(stack, \"Stack/Middle\"));", "false"},
        {"r = ObjectIsValid(SceneFindItem(scene, \"Nobody\"));", "false"},
        {"r = ObjectIsValid(SceneFindItemChild(stack, crate, \"Middle\"));", "false"},
        {"r = ObjectIsValid(SceneFindGroup(stack, \"anything\"));", "false"},
        {"r = ObjectIsValid(SceneFindGroup(scene, \"api.nms\"));", "true"},
        {"SceneFindItem(stack_handle, \"Middle\");", "raised: Expected scene or instance"},
        {"SceneFindItem(crate, \"Middle\");", "raised: Expected scene or instance"},
        {"SceneFindGroup(ItemCastToObject(crate), \"x\");", "raised: Expected scene or instance"},
        {"SceneFindItem(NullItem, \"Middle\");", "raised: Null object"},
        {"SceneFindGroup(null_scene, \"x\");", "raised: Null object"},
        {"SceneFindItem(Vector(), \"x\");", "raised: Expected scene or instance"},
    };
    Check(cases);
    // A failed find in a scene also leaves a line in the log, although the script only sees an
    // invalid handle.
    EXPECT_TRUE(Logged("[*] No item named 'Nobody' in scene '")) << log.Text();
}

TEST_F(SceneContent, AnInstanceWithoutItsGroupFindsNothing) {
    // An instance that has no document yet, and so no group of items to search.
    nInstance* pending = scene->AddInstance("Pending", nullptr);
    ASSERT_NE(pending, nullptr);
    ASSERT_EQ(pending->GetGroup(), nullptr);
    // Cast to the managed item first, so the address fits the Item type that the handle is given.
    Publish("pending", kObjectTypeItem, static_cast<nMItem*>(pending));
    // Nothing is raised, so a script may search an instance before its content is there.
    EXPECT_EQ(Eval("ObjectIsValid(SceneFindItem(pending, \"Middle\"))"), "false");
    EXPECT_EQ(Eval("ObjectIsValid(SceneFindGroup(pending, \"x\"))"), "false");
}

// --- Ray casts ----------------------------------------------------------------------------

TEST_F(SceneContent, CollisionRaytraceReportsTheHitAndNothingElseOnAMiss) {
    // On a miss the table has one key, hit. A script must test it before it reads item, p or d,
    // because Squirrel raises on a missing key.
    EXPECT_EQ(Say("local t = SceneCollisionRaytrace(scene, Vector(-8, 10, -8), Vector(0, 1, 0), "
                  "0xffff, 0, 100); local k = []; foreach (key, v in t) k.append(key); k.sort();"
                  "r = k.len() + \" \" + t.hit;"),
              "1 false");
    // Straight down onto the ground, from 10 up at a corner.
    ASSERT_EQ(Do("::t <- SceneCollisionRaytrace(scene, Vector(-8, 10, -8), Vector(0, -1, 0), "
                 "0xffff, 0, 100);"),
              "");
    // The ray starts at y 10 and meets the ground at y 0 with the normal pointing up, so d is 10.
    // The last case checks d against the distance between the start and p. The shape and material
    // entries exist but hold invalid handles here.
    const Cases hit = {
        {"r = t.hit;", "true"},
        {"r = ItemGetName(t.item);", "Ground"},
        {"r = ObjectIsValid(t.shape) + \" \" + ObjectIsValid(t.material);", "false false"},
        {"r = format(\"%.3f %.3f\", t.p.y, t.n.y);", "0.000 1.000"},
        {"r = format(\"%.3f\", t.d);", "10.000"},
        {"r = format(\"%.4f\", t.d - (t.p - Vector(-8, 10, -8)).Len());", "0.0000"},
    };
    Check(hit);
    // The length is not normalised away: 2 units of a 4-long direction
    // reach 8 down.
    EXPECT_EQ(Eval("SceneCollisionRaytrace(scene, Vector(-8, 10, -8), Vector(0, -4, 0), 0xffff, "
                   "0, 2).hit"),
              "false");
    // 3 times the length of 4 reaches 12 down, past the 10 to the ground.
    EXPECT_EQ(Eval("SceneCollisionRaytrace(scene, Vector(-8, 10, -8), Vector(0, -4, 0), 0xffff, "
                   "0, 3).hit"),
              "true");
    // A length of 0 or below is the long default; a group without a bit of
    // the ground's mask passes through.
    EXPECT_EQ(Eval("SceneCollisionRaytrace(scene, Vector(-8, 10, -8), Vector(0, -1, 0), 0xffff, "
                   "0, -5).hit"),
              "true");
    // Group 0 shares no bit with a mask, so the ray meets nothing.
    EXPECT_EQ(Eval("SceneCollisionRaytrace(scene, Vector(-8, 10, -8), Vector(0, -1, 0), 0, 0, "
                   "100).hit"),
              "false");
}

TEST_F(SceneContent, CollisionRaytraceSurvivesHostileNumbers) {
    // A direction without a usable length hits nothing, and so does one that shrinks away at
    // 1e-30. A length that is not a number behaves like the default one and hits the ground. With
    // huge coordinates only the table itself is asked for, as no particular hit is promised.
    const Cases cases = {
        {"r = SceneCollisionRaytrace(scene, Vector(-8, 10, -8), Vector(0, 0, 0), 0xffff, 0, 100)"
         ".hit;",
         "false"},
        {"r = SceneCollisionRaytrace(scene, Vector(-8, 10, -8), Vector(nan, nan, nan), 0xffff, 0, "
         "100).hit;",
         "false"},
        {"r = SceneCollisionRaytrace(scene, Vector(-8, 10, -8), Vector(0, -1e-30, 0), 0xffff, 0, "
         "1e-30).hit;",
         "false"},
        {"r = SceneCollisionRaytrace(scene, Vector(-8, 10, -8), Vector(0, -1, 0), 0xffff, 0, "
         "nan).hit;",
         "true"},
        {"r = SceneCollisionRaytrace(scene, Vector(nan, 1e30, -1e30), Vector(1e30, -1e30, nan), "
         "-1, 0, 1e30).len() > 0;",
         "true"},
        {"SceneCollisionRaytrace(scene, crate, Vector(0, -1, 0), 1, 0, 1);",
         "raised: Invalid instance type"},
        {"SceneCollisionRaytrace(scene, Vector(), crate, 1, 0, 1);",
         "raised: Invalid instance type"},
    };
    Check(cases);
}

TEST_F(SceneContent, CollisionRaytraceWithoutAWorldGivesNull) {
    nScene bare(&engine, &vm);
    // This scene was made without a physics world.
    Publish("bare", kObjectTypeScene, &bare);
    // The answer is null and not a table with hit set to false, so a script that may run on such a
    // scene has to check for null before it reads hit.
    EXPECT_EQ(Eval("SceneCollisionRaytrace(bare, Vector(), Vector(0, -1, 0), 1, 0, 10) == null"),
              "true");
}

TEST_F(SceneContent, TriggerRaytraceTakesTheFirstTriggerOfTheList) {
    nGroup* group = nullptr;
    // Adds Far and Near to the Gate the scene already has.
    ASSERT_TRUE(scene->ImportFile("triggers.nms", &group, kLoadAll, 0));
    // The first trigger in list order that the ray reaches wins, not the closest. At length 20
    // that is Far; at 5 Far is out of reach, which leaves Near. A negative length has no limit. A
    // length that is not a number finds nothing here, unlike in the collision ray cast.
    const Cases cases = {
        // Gate (at -6) is behind the origin; Far comes before Near in the list.
        {"r = ItemGetName(SceneRaytraceTriggerList(scene, Vector(0, 0, 0), Vector(1, 0, 0), 20));",
         "Far"},
        {"r = ItemGetName(SceneRaytraceTriggerList(scene, Vector(0, 0, 0), Vector(1, 0, 0), 5));",
         "Near"},
        {"r = ItemGetName(SceneRaytraceTriggerList(scene, Vector(0, 0, 0), Vector(1, 0, 0), -1));",
         "Far"},
        {"r = ItemGetName(SceneRaytraceTriggerList(scene, Vector(0, 0, 0), Vector(-1, 0, 0), "
         "-1));",
         "Gate"},
        {"r = ObjectIsValid(SceneRaytraceTriggerList(scene, Vector(0, 5, 0), Vector(1, 0, 0), "
         "-1));",
         "false"},
        {"r = ObjectIsValid(SceneRaytraceTriggerList(scene, Vector(0, 0, 0), Vector(1, 0, 0), "
         "nan));",
         "false"},
        {"r = ObjectIsValid(SceneRaytraceTriggerList(scene, Vector(nan, 0, 0), Vector(0, 0, 0), "
         "1e30));",
         "false"},
        {"r = ObjectIsValid(SceneRaytraceTriggerList(scene, Vector(nan, 1e30, 0), Vector(0, 0, 0), "
         "-1));",
         "false"},
    };
    Check(cases);
}

// --- Script units -------------------------------------------------------------------------

TEST_F(SceneContent, ScriptUnitsAreMadeHereAndOpenedBySetUp) {
    // Removes the units that came with the scene, so the counts below start from 0.
    scene->ClearScripts();
    Put("scene_unit.nut",
        "class Yard { name = \"yard\"; updates = 0; function OnUpdate(s) { updates++; } }");
    // The cases follow a unit through its states: there is none, then it is made but not open.
    // Class names are compared with their case, so "yard" is not found although "Yard" is.
    // Suspending the updates of a scene without units is allowed.
    const Cases before = {
        {"SceneGetScriptInstance(scene);", "raised: No script unit"},
        {"SceneGetScriptInstanceFromClass(scene, \"Yard\");", "raised: Script unit not found"},
        {"SceneSuspendScriptUpdate(scene, 100); r = 1;", "1"},
        {"SceneSetScript(scene, \"scene_unit.nut\", \"Yard\"); r = 1;", "1"},
        {"SceneGetScriptInstance(scene);", "raised: Script unit is not open"},
        {"SceneGetScriptInstanceFromClass(scene, \"Yard\");", "raised: Script unit is not open"},
        {"SceneGetScriptInstanceFromClass(scene, \"yard\");", "raised: Script unit not found"},
    };
    Check(before);
    // SceneSetScript made the unit but did not open it; that is left to Setup.
    ASSERT_EQ(scene->GetScriptUnits().GetCount(), 1u);
    // A second call takes the same unit.
    EXPECT_EQ(Do("SceneSetScript(scene, \"scene_unit.nut\", \"Yard\");"), "");
    ASSERT_EQ(scene->GetScriptUnits().GetCount(), 1u);
    // From here on the unit has an instance, and both getters hand it out.
    ASSERT_TRUE(scene->GetScriptUnits().GetAtIndex(0)->Setup());
    EXPECT_EQ(Eval("SceneGetScriptInstance(scene).name"), "yard");
    EXPECT_EQ(Eval("SceneGetScriptInstanceFromClass(scene, \"Yard\").name"), "yard");
}

// A unit whose event reads a document with a <ScriptedObject> into its own
// scene replaces the units the event is walking, itself included: the walk
// ends there, the old units go once it is over, and the new ones run from
// the next event on, once set up.
TEST_F(SceneContent, UnitsReplacedByTheirOwnEventGoOnceTheWalkIsOver) {
    // The root variables are created only when missing, because the file runs again for the new
    // units and would otherwise wipe the record. After the swap Swap asks for the scene's instance
    // and records what is raised: the first unit is by then a new one that is not open.
    Put("swap_units.nut",
        "if (!(\"calls\" in getroottable())) { ::calls <- []; ::nest <- false; }\n"
        "class Swap { function OnSetup(s) { ::calls.push(\"setup swap\") }\n"
        "  function OnUpdate(s) { ::calls.push(\"swap\");\n"
        "    if (::nest) SceneReset(s); else SceneFromFile(s, \"swap_units.nms\");\n"
        "    try { SceneGetScriptInstance(s) } catch (e) { ::calls.push(e) } }\n"
        "  function OnReset(s) { ::calls.push(\"reset swap\"); SceneFromFile(s, \"swap_units.nms\") } }\n"
        "class Other { function OnSetup(s) { ::calls.push(\"setup other\") }\n"
        "  function OnUpdate(s) { ::calls.push(\"other\") }\n"
        "  function OnReset(s) { ::calls.push(\"reset other\") } }\n");
    // Swap stands before Other, so a walk that went on after the swap would show up as a call to
    // Other.
    Put("swap_units.nms",
        "<NML=1.0>\n<Scene=<ScriptedObject=<ScriptUnit=<Script=\"swap_units.nut\"><Class=\"Swap\">>"
        "<ScriptUnit=<Script=\"swap_units.nut\"><Class=\"Other\">>>>");
    scene->ClearScripts();
    // Returns the calls recorded so far and empties the record, so each expectation covers only
    // what happened since the last one.
    const auto calls = [this] {
        const std::string text = Say("local s = \"\"; foreach (c in ::calls) s += c + \";\"; r = s;");
        Do("::calls.clear();");
        return text;
    };
    // Replaced during the update walk: the running unit finishes its event,
    // the unit after it gets none.
    ASSERT_EQ(Eval("SceneFromFile(scene, \"swap_units.nms\")"), "true");
    ASSERT_EQ(scene->GetScriptUnits().GetCount(), 2u);
    // Opens the two units; reading the document alone does not.
    scene->GetDispatcher()->OnSetup(scene);
    EXPECT_EQ(calls(), "setup swap;setup other;");
    // Kept to compare addresses only, as the unit is gone after the next update.
    const nScriptUnit* first = scene->GetScriptUnits().GetAtIndex(0);
    scene->Update(kSceneUpdateScripts);
    // Neither "other" nor a second "swap" appears: the old Other was dropped from the walk and the
    // new units did not join it.
    EXPECT_EQ(calls(), "swap;Script unit is not open;");
    ASSERT_EQ(scene->GetScriptUnits().GetCount(), 2u);
    // The old units are still held while the new ones are made, so the two cannot share an
    // address.
    EXPECT_NE(scene->GetScriptUnits().GetAtIndex(0), first);
    EXPECT_EQ(scene->GetScriptUnits().GetAtIndex(0)->GetInstance(), nullptr);
    // The new units wait for their set-up.
    scene->Update(kSceneUpdateScripts);
    // An update passes over units that are not open.
    EXPECT_EQ(calls(), "");
    scene->GetDispatcher()->OnSetup(scene);
    EXPECT_EQ(calls(), "setup swap;setup other;");
    // The same from a walk of another event nested in the update's: both
    // walks end.
    ASSERT_EQ(Do("::nest = true;"), "");
    // With nest set the update handler calls SceneReset, and the swap happens in the reset
    // handler, one walk deeper.
    scene->Update(kSceneUpdateScripts);
    // Neither "reset other" nor "other" follows, so the inner and the outer walk both stopped
    // after Swap.
    EXPECT_EQ(calls(), "swap;reset swap;Script unit is not open;");
    EXPECT_EQ(scene->GetScriptUnits().GetCount(), 2u);
    // The swaps left the vm running, so no script error was taken as fatal.
    EXPECT_FALSE(vm.IsKilled());
}

TEST_F(SceneContent, SuspendedUpdateCountsDownByTheFrameDelta) {
    scene->ClearScripts();
    Put("counting_unit.nut", "class Yard { updates = 0; function OnUpdate(s) { updates++; } }");
    ASSERT_EQ(Do("SceneSetScript(scene, \"counting_unit.nut\", \"Yard\");"), "");
    ASSERT_TRUE(scene->GetScriptUnits().GetAtIndex(0)->Setup());
    // Brings the frame delta to a known value; the next line makes sure of the 166 that the frame
    // counts are worked out from.
    engine.ResetClock();
    ASSERT_EQ(engine.GetFrameDelta(), 166);
    // One row: the countdown as script text, the number of update calls, and the updates the unit
    // should have counted by then.
    struct Case {
        const char* countdown;
        int frames;
        const char* updates;
    };
    // 20000 clock units at 166 a frame hold 121 frames back; a countdown
    // of 0 or below (INT_MIN too) holds nothing.
    for (const Case& c :
         {Case{"20000", 121, "0"}, Case{"20000", 122, "1"}, Case{"-2147483647 - 1", 3, "3"},
          Case{"0", 2, "2"}, Case{"nan", 1, "1"}, Case{"1e30", 200, "0"}}) {
        // Each row starts from 0 updates and a new countdown, which replaces whatever the row
        // before left over.
        ASSERT_EQ(Do(std::string("SceneGetScriptInstance(scene).updates = 0;"
                                 "SceneSuspendScriptUpdate(scene, ") +
                     c.countdown + ");"),
                  "");
        // The dispatcher is called directly and the clock stands still, so each call takes off
        // 166. After 120 calls 19920 of 20000 are used and 80 are left; call 121 uses up the rest
        // and is still held back, and call 122 is the first to reach the unit. For 1e30 the
        // countdown has to outlast 200 calls, 33200 units.
        for (int frame = 0; frame < c.frames; ++frame) scene->GetDispatcher()->OnUpdate(scene);
        EXPECT_EQ(Eval("SceneGetScriptInstance(scene).updates"), c.updates) << c.countdown;
    }
}

// --- Motions ------------------------------------------------------------------------------

TEST_F(SceneContent, SetMotionPlaysOnEveryItemWithTheMotionAndHandsOverTheSources) {
    // A motion called "rise" with a single curve that takes PositionY from 0 at time 0 to 4 at
    // time 2.
    const char* text =
        "<NML=1.0>\n<Motion=<Id=\"rise\"><Channel=<Id=\"PositionY\"><Curve=<Knot=<Count=2>"
        "<Knot=\"0:0\"><Knot=\"2:4\">>>>>";
    // Two of the items get the motion and Lamp does not, so the checks below have both cases.
    for (const char* name : {"Crate", "Ball"}) {
        nMetaFile document;
        ASSERT_TRUE(ParseMetaFile(text, static_cast<int32_t>(std::strlen(text)), &document));
        auto* motion = new nMotion();
        ASSERT_TRUE(motion->LoadFromTag(&document, document.GetFirstRoot()));
        // The item's list takes the motion over; the test does not delete it.
        scene->FindItem(name, nullptr)->GetMotionList().InsertAfter(motion);
    }
    // The third argument is also given as not-a-number and as a huge negative number; neither may
    // raise.
    ASSERT_EQ(Do("::sources <- SceneSetMotion(scene, \"rise\", 0.5);"
                 "::added <- SceneSetMotionAdd(scene, \"rise\", nan);"
                 "::none <- SceneSetMotion(scene, \"nothing\", -1e30);"),
              "");
    auto* sources = static_cast<nAnimationSourceList*>(Pointer("sources"));
    ASSERT_NE(sources, nullptr);
    // One source for each item that has the motion.
    EXPECT_EQ(sources->GetCount(), 2u);
    EXPECT_EQ(static_cast<nAnimationSourceList*>(Pointer("added"))->GetCount(), 2u);
    // A name that no item knows gives an empty list, not a null handle.
    EXPECT_EQ(static_cast<nAnimationSourceList*>(Pointer("none"))->GetCount(), 0u);
    EXPECT_TRUE(scene->FindItem("Crate", nullptr)->IsPlaying());
    EXPECT_FALSE(scene->FindItem("Lamp", nullptr)->IsPlaying());
    // The script's lists go with their handles; the items keep playing.
    EXPECT_EQ(Do("::sources = null; ::added = null; ::none = null;"), "");
    EXPECT_TRUE(scene->FindItem("Crate", nullptr)->IsPlaying());
    // Runs the motions once with their hostile settings and with the script's lists gone.
    scene->Update(kSceneUpdateAll);
}

// --- Released scenes ----------------------------------------------------------------------

TEST_F(SceneContent, HandlesOfAReleasedSceneAreRefused) {
    // On the heap, so that it can be deleted while the script still holds handles to it and to its
    // item.
    auto* gone = new nScene(&engine, &vm);
    gone->AddObject("Left", nullptr);
    Publish("gone", kObjectTypeScene, gone);
    ASSERT_EQ(Do("::left <- SceneFindItem(gone, \"Left\");"), "");
    delete gone;
    // In the third call the scene is alive and the item is dead, since it went with its own scene.
    // The expected type differs from call to call, so only the start of the message is compared.
    for (const char* call :
         {"SceneGetItemList(gone)", "SceneAddObject(gone, \"x\")", "SceneDeleteItem(scene, left)",
          "SceneSetMotion(gone, \"rise\", 1)", "SceneDeleteGroup(gone, NullItem)",
          "SceneRaytraceTriggerList(gone, Vector(), Vector(1, 0, 0), 1)"})
        EXPECT_EQ(Do(std::string(call) + ";").rfind("raised: Expected '", 0), 0u) << call;
    EXPECT_EQ(Do("SceneFindItem(gone, \"Left\");"), "raised: Expected scene or instance");
}

// --- The example -------------------------------------------------------------------------

// survey.ngp through the player: the project script's look at its yard.
TEST(SceneContentExample, SurveyRunsThroughThePlayer) {
    // The working directory belongs to the whole process, so it is saved here and put back after
    // the run.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(OV_EXAMPLE_DATA);
    nLogCapture log;
    // Seven arguments and the closing null that an argv has by convention; the 7 passed to
    // PlayerMain leaves the null out.
    const char* argv[] = {"ovframework", "survey.ngp", "-P", "-r", "none", "-m", "none", nullptr};
    const int exit_code = PlayerMain(7, argv);
    // Put back before anything is checked, so a failure cannot leave later tests in the wrong
    // folder.
    std::filesystem::current_path(previous);
    // Empties the list of search paths, so that none set during the run carries over into another
    // test.
    SetSearchPaths(nList<nString>());
    EXPECT_EQ(exit_code, 0) << log.Text();
    // The numbers fit together: 4 items and 3 crates make 7, and both rays start at y 10, since
    // 3.00 + 7.00 and 0.00 + 10.00 give the same height.
    for (const char* line :
         {"Looking through Eye at 4 items", "Brought in 3 crates; the yard holds 7 items",
          "A ray down at x=0 hits Top at y=3.00, 7.00 away",
          "A ray down at x=5 hits Ground at y=0.00, 10.00 away",
          "Looking west the first trigger is Gate",
          "Merged two crates into 'merged' and lit a torch"})
        EXPECT_NE(log.Text().find(line), std::string::npos) << line << "\n" << log.Text();
    // The exit code alone might not show a script that was stopped on the way, so the log is
    // searched for it too.
    EXPECT_FALSE(log.Has("[!] Killing VM"));
}

} // namespace
