// The Scene family's registration, and its settings, lifecycle, rendering,
// physics, debug and deletion-queue natives on a real engine and scene
// (api.nms with its Bullet world); the end request through the player.
#include "../engine/recording_renderer.h"
#include "api_scene_fixture.h"
#include "physics/physicitem.h"
#include "physics/physicworld.h"
#include "player/player.h"
#include "scene/mitem.h"
#include "scene/scripting.h"
#include "ui/sprite.h"

#include "../support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Folder of this suite's data: nested.nut and passes.nut are loaded from it by full path, and the
// player gets it as the value of -f to find ending.nms.
const std::string kData = std::string(OV_SCRIPTAPI_TEST_DATA) + "/scene_settings";

// --- Registration ------------------------------------------------------------------------

// The family's slots in the order the root table receives them: a fresh
// machine whose root table reports every new slot through its delegate.
TEST(SceneBindings, RegisterTheirNamesFlagsAndNullItemInOrder) {
    // The machine is built on the engine's address, so the engine is declared first and destroyed
    // last.
    nVantor engine;
    nSquirrelVM machine(&engine);
    ASSERT_TRUE(machine.Open());
    HSQUIRRELVM v = machine.GetInterpreter();
    // Squirrel calls a delegate's _newslot just for a key the table lacks, so a name is listed
    // when its slot is first created. The slots array is made before the delegate is set and so
    // stays out of its own list. The rawset stores the value past the metamethod; without it the
    // slot would be reported but not exist.
    const char* recorder = "::slots <- [];\n"
                           "getroottable().setdelegate({ _newslot = function(k, value) {\n"
                           "    ::slots.append(k); rawset(k, value); } });\n";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, recorder, std::strlen(recorder), "rec", SQTrue)));
    // The root table is the call's single parameter, its "this". sq_call removes it and, with
    // SQFalse, pushes no result, which leaves the compiled closure for the sq_pop below.
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue)));
    sq_pop(v, 1);
    // Registration must come after the recorder has run, or the slots it creates would go unseen.
    ASSERT_TRUE(RegisterScriptAPI(v));

    std::vector<std::string> slots;
    sq_pushroottable(v);
    sq_pushstring(v, "slots", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    // The null is the iterator's start value; sq_next replaces it in place at each step.
    sq_pushnull(v);
    while (SQ_SUCCEEDED(sq_next(v, -2))) {
        const SQChar* name = nullptr;
        // The recorder appends whatever key it gets, so a key that is not a string is skipped
        // here.
        if (SQ_SUCCEEDED(sq_getstring(v, -1, &name))) slots.emplace_back(name);
        // Each successful sq_next pushes a key and a value, and both must go so that the iterator
        // is back on top for the next step.
        sq_pop(v, 2);
    }
    // A failed sq_next pushes nothing, so three values remain: the root table, the array and the
    // iterator.
    sq_pop(v, 3);

    // Each entry is a native's name followed directly by its parameter mask. The mask starts with
    // a dot, which doubles as the separator: the whole text is compared with the registry, and the
    // part before the dot with the root table.
    const std::vector<std::string> functions = {
        "SceneSetMotion.xsn",
        "SceneSetMotionAdd.xsn",
        "ScenePreloadResources.xs",
        "SceneFromFile.xs",
        "SceneFromNML.xs",
        "SceneFromFileStoreGroup.xsi",
        "SceneFromNMLStoreGroup.xsi",
        "SceneDeleteItem.xx",
        "SceneEnd.x",
        "SceneSetGlobal.x",
        "SceneGetScriptInstance.x",
        "SceneGetScriptInstanceFromClass.xs",
        "SceneSetScript.xss",
        "SceneSuspendScriptUpdate.xn",
        "SceneGetName.x",
        "SceneGetPath.x",
        "SceneSetup.x",
        "SceneReset.x",
        "SceneUpdate.x",
        "SceneAudit.x",
        "SceneRecordLocation.x",
        "SceneSetItemDeletionDelay.xn",
        "SceneEnableItemDeletionQueue.xb",
        "SceneDeleteContent.x",
        "SceneFlushDeletionQueue.x",
        "SceneGetCurrentCamera.x",
        "SceneSetCurrentCamera.xx",
        "SceneAddCamera.xs",
        "SceneAddLight.xs",
        "SceneDeleteLight.xs",
        "SceneDeleteAllLights.x",
        "SceneAddObject.xs",
        "SceneDeleteObject.xx",
        "SceneMergeItems.xxx",
        "SceneGetAmbientIntensity.x",
        "SceneSetAmbientIntensity.xn",
        "SceneGetAmbientColor.x",
        "SceneSetAmbientColor.xx",
        "SceneGetBackgroundColor.x",
        "SceneSetBackgroundColor.xx",
        "SceneGetFogColor.x",
        "SceneGetFogNear.x",
        "SceneGetFogFar.x",
        "SceneSetFog.xbxnn",
        "SceneSetRenderless.xb",
        "SceneRegisterAsPropertyCallback.xx",
        "SceneRenderSetup.xi",
        "SceneRender.xi",
        "SceneRenderToQueue.x",
        "SceneRenderUI.x",
        "SceneCreateProfiler.xss",
        "SceneUpdateProfiler.x",
        "ScenePrintItemList.x",
        "SceneDebugCollisionSystem.x",
        "SceneDebugPhysicSystem.x",
        "SceneDebugPath.x",
        "SceneDebug.x",
        "SceneGetItemList.x",
        "SceneGetItemChildrenList.xx",
        "SceneFindItem.xs",
        "SceneFindItemChild.xxs",
        "SceneDuplicateItem.xx",
        "SceneDeleteGroup.xx",
        "SceneFindGroup.xs",
        "ScenePhysicAllocateCollisionNode.xii",
        "ScenePhysicEnableDeactivation.xb",
        "SceneSetPhysicContactSolverIteration.xi",
        "SceneSetPhysicConstraintSolverIteration.xi",
        "SceneSetPhysicFrequency.xn",
        "SceneGetPhysicFrequency.x",
        "SceneSetGravity.xx",
        "SceneFindConstraint.xs",
        "SceneCollisionRaytrace.xxxiin",
        "SceneRaytraceTriggerList.xxxn",
    };
    // Order counts here as well as value, because these names are compared with the slots in
    // sequence. Both prefixes of a pair carry the same bit, and -1 has all bits set, so the "All"
    // flags cover any single flag.
    const std::vector<std::pair<std::string, int>> constants = {
        {"SceneRenderFlagNone", 0},
        {"SceneRenderFlagClearViewport", 1},
        {"SceneRenderFlagDisableScript", 2},
        {"SceneRenderFlagDefault", 1},
        {"FlagLoadCamera", 1},
        {"ImportFlagCamera", 1},
        {"FlagLoadLight", 2},
        {"ImportFlagLight", 2},
        {"FlagLoadObject", 4},
        {"ImportFlagObject", 4},
        {"FlagLoadTrigger", 8},
        {"ImportFlagTrigger", 8},
        {"FlagLoadGroup", 32},
        {"ImportFlagGroup", 32},
        {"FlagLoadMotion", 64},
        {"ImportFlagMotion", 64},
        {"FlagLoadSettings", 128},
        {"ImportFlagSettings", 128},
        {"FlagLoadGlobals", 256},
        {"ImportFlagGlobals", 256},
        {"FlagLoadCollision", 512},
        {"ImportFlagCollision", 512},
        {"FlagLoadPhysic", 1024},
        {"ImportFlagPhysic", 1024},
        {"FlagLoadPath", 2048},
        {"ImportFlagPath", 2048},
        {"FlagLoadAll", -1},
        {"ImportFlagAll", -1},
    };
    // The literal 74 is used again below to bound the walk over the registry. If a name is added
    // to the list without changing it, the test stops here instead of comparing a shortened range.
    ASSERT_EQ(functions.size(), 74u);
    ASSERT_EQ(constants.size(), 28u);

    // Names and masks, one after the other in the registry of natives.
    const auto registered = GetRegisteredScriptFunctions();
    // The registry holds other natives too, so the family's run is located by its first name.
    auto first = std::find_if(registered.begin(), registered.end(),
                              [](const auto& entry) { return entry.first == "SceneSetMotion"; });
    // If the name is not found, the distance is 0 and the test ends before the loop below could
    // step past the end.
    ASSERT_GE(registered.end() - first, 74);
    std::vector<std::string> masks;
    // The registry keeps name and mask apart; joined, "SceneSetFog" and ".xbxnn" give the form
    // used in the list above.
    for (auto it = first; it != first + 74; ++it) masks.push_back(it->first + it->second);
    EXPECT_EQ(masks, functions);

    // The root table's slots: the names, the constants, then NullItem.
    std::vector<std::string> expected;
    // Cuts at the first dot: "SceneSetFog.xbxnn" becomes "SceneSetFog".
    for (const std::string& entry : functions) expected.push_back(entry.substr(0, entry.find('.')));
    for (const auto& [name, value] : constants) expected.push_back(name);
    expected.push_back("NullItem");
    auto start = std::find(slots.begin(), slots.end(), "SceneSetMotion");
    // Makes sure enough slots follow before a range of that length is copied below. The cast keeps
    // the comparison between signed values.
    ASSERT_GE(slots.end() - start, static_cast<long>(expected.size()));
    EXPECT_EQ(std::vector<std::string>(start, start + static_cast<long>(expected.size())),
              expected);

    // The values, and NullItem a null object that passes the Item check.
    std::string script = "::values <- \"\";\n";
    // Each constant is read by its name in the script and appended with a comma, so the text
    // begins "0,1,2,1," and must match the one built from the table further down.
    for (const auto& [name, value] : constants) script += "::values += " + name + " + \",\";\n";
    // typeof gives "instance" and ObjectIsValid gives "false", which join to "instancefalse".
    // ItemGetName then raises, and the caught message is added after a space. A message about a
    // null object, not about a wrong type, shows that the type check was passed.
    script += "::values += typeof NullItem + ObjectIsValid(NullItem);\n"
              "try { ItemGetName(NullItem); } catch (e) { ::values += \" \" + e; }\n";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(
        v, script.c_str(), static_cast<SQInteger>(script.size()), "values", SQTrue)));
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue)));
    sq_pop(v, 1);
    std::string values;
    for (const auto& [name, value] : constants) values += std::to_string(value) + ",";
    nScriptArgument result;
    const char* text = nullptr;
    ASSERT_TRUE(machine.GetVariable("values", result, nullptr));
    ASSERT_TRUE(result.GetValue().GetString(&text));
    EXPECT_EQ(std::string(text), values + "instancefalse CObject is null");
    // The delegate's closure holds the root table: the cycle goes first.
    const char* release = "getroottable().setdelegate(null);";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, release, std::strlen(release), "rel", SQTrue)));
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue)));
    sq_pop(v, 1);
    machine.Close();
}

// --- The scene's natives -----------------------------------------------------------------

class SceneSettings : public ApiFamilies {
protected:
    // The base fixture comes first because its engine and vm are needed here. The two typed nulls
    // carry a type without an object, which natives report differently from a handle of the wrong
    // type. In single precision 1e30 * 1e30 overflows to infinity, and infinity minus infinity is
    // NaN. The crate's handle is kept in the root table so that tests can see what becomes of it
    // once the item is deleted.
    void SetUp() override {
        ApiFamilies::SetUp();
        bare = new nScene(&engine, &vm);
        Publish("bare", kObjectTypeScene, bare);
        Publish("noscene", kObjectTypeScene, nullptr);
        Publish("norenderer", kObjectTypeRenderer, nullptr);
        ASSERT_EQ(Say("::V <- function(v) { return format(\"%g,%g,%g,%g\", v.x, v.y, v.z, v.w); };"
                      "::nan <- 1e30 * 1e30 - 1e30 * 1e30; ::inf <- 1e30 * 1e30;"
                      "::crate <- scene.findItem(\"Crate\");"),
                  "");
    }
    // The bare scene was built on the base fixture's engine and vm, so it is deleted before the
    // base takes its own state down.
    void TearDown() override {
        delete bare;
        ApiFamilies::TearDown();
    }
    nPhysicWorld* World() const { return scene->GetPhysicWorld(); }

    // A scene without a physics world and without a document.
    nScene* bare = nullptr;
};

TEST_F(SceneSettings, GlobalSettingsRoundTrip) {
    // The rows run in order on the same scenes and their effects add up. The final row leaves both
    // the renderless bit and the end request set for the flag comparison that follows.
    Check({
        {"r = SceneGetAmbientIntensity(bare);", "1"},
        {"SceneSetAmbientIntensity(scene, 2.5); r = SceneGetAmbientIntensity(scene);", "2.5"},
        {"SceneSetAmbientColor(scene, Vector(0.1, 0.2, 0.3, 0.5)); "
         "r = V(SceneGetAmbientColor(scene));",
         "0.1,0.2,0.3,0.5"},
        {"SceneSetBackgroundColor(scene, Vector(1, 0.5, 0.25, 0)); "
         "r = V(SceneGetBackgroundColor(scene));",
         "1,0.5,0.25,0"},
        // Fog on takes the distances; off keeps the colour and zeroes them.
        {"SceneSetFog(scene, true, Vector(0.5, 0.5, 0.5, 1), 10, 100);"
         "r = SceneGetFogNear(scene) + \" \" + SceneGetFogFar(scene);",
         "10 100"},
        {"SceneSetFog(scene, false, Vector(0.2, 0.4, 0.6, 0.8), 10, 100);"
         "r = SceneGetFogNear(scene) + \" \" + SceneGetFogFar(scene) + \" \" + "
         "V(SceneGetFogColor(scene));",
         "0 0 0.2,0.4,0.6,0.8"},
        // Distances and intensities the renderer could not use are made finite.
        {"SceneSetFog(scene, true, Vector(0, 0, 0, 1), nan, 1e30);"
         "r = SceneGetFogNear(scene) + \" \" + SceneGetFogFar(scene);",
         "0 1e+09"},
        {"SceneSetAmbientIntensity(scene, nan); r = SceneGetAmbientIntensity(scene);", "0"},
        {"SceneSetAmbientIntensity(scene, -inf); r = SceneGetAmbientIntensity(scene);", "-1e+09"},
        // The renderless bit and the end request are bits of one word.
        {"SceneSetRenderless(scene, true); SceneEnd(scene); r = 1;", "1"},
    });
    // Compared for equality, not by mask, so any other bit set along the way would fail too.
    EXPECT_EQ(scene->GetFlags(), nScene::kFlagEndRequested | nScene::kFlagRenderless);
    // Each call takes back one of the two bits: the first the renderless one, the reset the end
    // request. Both have to work for the word to be 0.
    Check({{"SceneSetRenderless(scene, false); SceneReset(scene); r = 1;", "1"}});
    EXPECT_EQ(scene->GetFlags(), 0u);
    // The fog colour comes from the root table's Vector class, whatever it is.
    Check({{"::Vector <- class { x = 0; y = 0; z = 0; w = 0; tag = \"mine\"; };"
            "local c = SceneGetFogColor(scene); r = c.tag + c.w;",
            "mine1"}});
}

TEST_F(SceneSettings, PathIsTheDocumentsAndEmptyWithoutOne) {
    Check({{"r = \"[\" + SceneGetName(bare) + \"][\" + SceneGetPath(bare) + \"]\";", "[][]"}});
    // Both natives are expected to answer with this text whole, folder and extension included.
    scene->SetFileName("levels/yard.nms");
    Check({{"r = SceneGetName(scene) + \" \" + SceneGetPath(scene);",
            "levels/yard.nms levels/yard.nms"}});
    // Deleting the content forgets the path, the camera and the fog, not the
    // scene's scripts.
    scene->SetFog(1, 50, {1, 0, 0, 0.5f});
    // A script unit is added so that its survival can be checked after the content is deleted.
    scene->NewScriptUnit();
    // Without a camera to begin with, the null check after the deletion would prove nothing.
    ASSERT_NE(scene->GetCurrentCamera(), nullptr);
    // The expected text is three answers run together: an empty path, a fog distance of "0" and a
    // colour of "0,0,0,1", hence "00,0,0,1".
    Check({{"SceneDeleteContent(scene); r = SceneGetPath(scene) + SceneGetFogFar(scene) + "
            "V(SceneGetFogColor(scene));",
            "00,0,0,1"}});
    EXPECT_EQ(scene->GetAllItems().GetCount(), 0u);
    // The scene has to drop its camera pointer along with the items, or it would point at a
    // deleted one.
    EXPECT_EQ(scene->GetCurrentCamera(), nullptr);
    EXPECT_EQ(scene->GetScriptUnits().GetCount(), 1u);
    // The crate's handle went with it.
    Check({{"ItemGetName(crate);", "raised: Expected 'Item' got 'Deleted native'"}});
}

TEST_F(SceneSettings, LifecycleRecordsResetsAndPublishes) {
    nMItem* crate = scene->FindItem("Crate", nullptr);
    // Gives the bare scene a path of its own, by which the test can tell that g_scene is this
    // scene and not the loaded one.
    bare->SetFileName("bare.nms");
    // In the first row the crate is moved away after its place was recorded, so reading 3,4,5 back
    // shows that the reset restores the recorded place and does not keep the latest one.
    Check({
        {"ItemSetPosition(crate, Vector(3, 4, 5)); SceneRecordLocation(scene);"
         "ItemSetPosition(crate, Vector(0, 9, 0)); SceneReset(scene); r = "
         "V(ItemGetPosition(crate));",
         "3,4,5,1"},
        // A null scene resets nothing and raises nothing.
        {"SceneReset(noscene); r = 1;", "1"},
        {"::g_scene <- null; ::g_clock_fq <- 0; SceneSetGlobal(bare);"
         "r = SceneGetPath(g_scene) + \" \" + g_clock_fq;",
         "bare.nms 10000"},
    });
    // The set-up runs again; the update runs every stage: the crate falls.
    log.Clear();
    // The log was cleared just before, so the line looked for below has to come from this call and
    // not from the fixture's own set-up.
    EXPECT_EQ(Say("SceneSetup(scene); r = 1;"), "1");
    EXPECT_TRUE(Logged("[H] Setup scene '")) << log.Text();
    // Taken before the frames run; the fall is judged against this height and not against a fixed
    // value.
    const float before = crate->GetItemPart()->GetWorldPosition().y;
    uint64_t clock = 1000000;
    // The engine now reads its time from the local variable through the context pointer, so the
    // test decides how long a frame lasts. ResetClock follows the change so that the counting
    // starts from the new source.
    engine.SetClockSource([](void* c) { return *static_cast<uint64_t*>(c); }, &clock);
    engine.ResetClock();
    for (int i = 0; i < 10; ++i) {
        // Time stands still between updates unless it is moved here; one nominal frame is added
        // before each UpdateClock.
        clock += nVantor::kNominalFrameDelta;
        engine.UpdateClock();
        EXPECT_EQ(Say("SceneUpdate(scene); r = 1;"), "1");
    }
    // The source holds the address of a local variable and must be detached before the test
    // returns.
    engine.SetClockSource(nullptr, nullptr);
    EXPECT_LT(crate->GetItemPart()->GetWorldPosition().y, before);
    // The listings go to the log.
    log.Clear();
    EXPECT_EQ(Say("ScenePrintItemList(scene); SceneAudit(scene); r = 1;"), "1");
    EXPECT_TRUE(Logged("Crate")) << log.Text();
}

TEST_F(SceneSettings, DeletionQueueKeepsItemsUntilTheFlush) {
    nMItem* crate = scene->FindItem("Crate", nullptr);
    Check({{"SceneEnableItemDeletionQueue(scene, true); r = 1;", "1"}});
    EXPECT_TRUE(scene->IsDeletionQueueEnabled());
    // With the queue enabled this call just marks the item for deletion; the updates that follow
    // must leave it in place. The raw pointer is not to be used again once the queue has been
    // flushed.
    scene->DeleteItem(crate);
    for (int i = 0; i < 3; ++i) scene->Update(kSceneUpdateAll);
    // The rows depend on their order: the item is still found, then the flush removes it, and
    // after that the handle kept since SetUp reports a deleted native.
    Check(
        {{"r = ObjectIsValid(scene.findItem(\"Crate\"));", "true"},
         {"SceneFlushDeletionQueue(scene); r = ObjectIsValid(scene.findItem(\"Crate\"));", "false"},
         {"ItemGetName(crate);", "raised: Expected 'Item' got 'Deleted native'"}});
    // Switched off, the next update flushes.
    Check({{"SceneEnableItemDeletionQueue(scene, false); r = 1;", "1"}});
    scene->DeleteItem(scene->FindItem("Ball", nullptr));
    Check({{"SceneUpdate(scene); r = ObjectIsValid(scene.findItem(\"Ball\"));", "false"}});
}

TEST_F(SceneSettings, PhysicsStepAndGravity) {
    Check({
        {"r = SceneGetPhysicFrequency(scene);", "60"},
        {"SceneSetPhysicFrequency(scene, 120); r = SceneGetPhysicFrequency(scene);", "120"},
    });
    // The world stores a step in seconds, not a rate: 120 Hz is 1/120 s.
    EXPECT_FLOAT_EQ(World()->GetFixedStep(), 1.0f / 120.0f);
    // Rates without a usable step are refused with a line; the step stays.
    // Below a step a second the physics would look frozen.
    for (const char* rate : {"0", "-5", "nan", "inf", "-inf", "1e30", "0.5", "0.000001"}) {
        // Cleared for every rate, so that each one has to produce its own refusal line.
        log.Clear();
        // Reading 120 back shows that the refused rate did not replace the one set before. A rate
        // of 0.5, for example, would mean a step of two seconds.
        EXPECT_EQ(Say(std::string("SceneSetPhysicFrequency(scene, ") + rate +
                      "); r = SceneGetPhysicFrequency(scene);"),
                  "120")
            << rate;
        EXPECT_TRUE(Logged("has no usable step, keeping 120.000 Hz.\n")) << rate << log.Text();
    }
    // A document's rate takes the same range, and its line names the document.
    struct DocumentRate {
        // Number as it is written into the document's Frequency entry.
        const char* rate;
        // Rate expected after loading, as the script prints it; "120" is also the rate in force
        // before the load, so it stands for a refused value as well as for an accepted 120.0.
        const char* kept;
    };
    for (const DocumentRate& c : {DocumentRate{"0.000001", "120"}, DocumentRate{"0.5", "120"},
                                  DocumentRate{"0.0", "120"}, DocumentRate{"-5.0", "120"},
                                  DocumentRate{"2000000.0", "120"}, DocumentRate{"1.0", "1"},
                                  DocumentRate{"120.0", "120"}}) {
        // The smallest document that sets a rate: for "0.5" the second line is
        // <Scene=<Physics=<Frequency=0.5>>>.
        const std::string text =
            std::string("<NML=1.0>\n<Scene=<Physics=<Frequency=") + c.rate + ">>>";
        const std::string path = Put("physics_rate.nms", text);
        log.Clear();
        // The answer is stored in r before the rate goes back to 120. Without that reset the
        // accepted "1.0" would stay in force, and the next case would not start from 120.
        EXPECT_EQ(Say("SceneFromFile(scene, \"" + path + "\");"
                      "r = SceneGetPhysicFrequency(scene); SceneSetPhysicFrequency(scene, 120);"),
                  c.kept)
            << c.rate;
        // The line must appear exactly for the refused rates. For "0.5" both conditions hold;
        // "1.0" is kept as "1", and "120.0" is excluded by its text because its kept value alone
        // looks like a refusal.
        EXPECT_EQ(Logged("physics_rate.nms' has no usable step, keeping 120.000 Hz.\n"),
                  std::string(c.kept) == "120" && std::string(c.rate) != "120.0")
            << c.rate << log.Text();
    }
    // Without a world: 0, and nothing to set.
    Check({{"SceneSetPhysicFrequency(bare, 30); SceneSetGravity(bare, Vector(0, 1, 0));"
            "r = SceneGetPhysicFrequency(bare);",
            "0"}});

    // Gravity reaches the bodies added afterwards only.
    nMItem* crate = scene->FindItem("Crate", nullptr);
    Check({{"SceneSetGravity(scene, Vector(1, -20, nan, 7)); r = 1;", "1"}});
    // The NaN component is read back as 0 and the fourth one as 1, whatever was passed for it, so
    // a script cannot put a value that is not finite into the world.
    const nVector world = World()->GetGravity();
    EXPECT_EQ(std::vector<float>({world.x, world.y, world.z, world.w}),
              std::vector<float>({1, -20, 0, 1}));
    // The crate's body was there before the change and still has the gravity of -9.8 it was given
    // then.
    const nVector kept = crate->GetPhysicItem()->GetGravity();
    EXPECT_FLOAT_EQ(kept.y, -9.8f);
    // The copy gets its body after the change. It is set up and reset before its physics item is
    // looked at, and the two assertions on that item keep the test from reading gravity off a
    // missing body.
    nMItem* copy = scene->DuplicateItem(crate);
    ASSERT_NE(copy, nullptr);
    copy->Setup();
    copy->Reset();
    ASSERT_NE(copy->GetPhysicItem(), nullptr);
    ASSERT_TRUE(copy->GetPhysicItem()->HasBody());
    const nVector given = copy->GetPhysicItem()->GetGravity();
    EXPECT_FLOAT_EQ(given.x, 1.0f);
    EXPECT_FLOAT_EQ(given.y, -20.0f);
    // Read again because adding a second body must not pass the new gravity on to the first.
    EXPECT_FLOAT_EQ(crate->GetPhysicItem()->GetGravity().y, -9.8f);
}

TEST_F(SceneSettings, ObsoleteFunctionsLogAtEveryCallAndChangeNothing) {
    // Kept for an exact comparison at the end: the solver and node calls must not touch the step
    // at all.
    const float step = World()->GetFixedStep();
    log.Clear();
    // None of them reads the scene.
    Check({{"SceneSetItemDeletionDelay(scene, 5); SceneSetItemDeletionDelay(noscene, 1);"
            "ScenePhysicAllocateCollisionNode(scene, 1, 2);"
            "ScenePhysicAllocateCollisionNode(NullItem, 0, 0);"
            "ScenePhysicEnableDeactivation(NullItem, true);"
            "SceneSetPhysicContactSolverIteration(scene, 50);"
            "SceneSetPhysicConstraintSolverIteration(noscene, -1); r = 1;",
            "1"}});
    EXPECT_EQ(log.Count("[|] SceneSetItemDeletionDelay() is deprecated, please use "
                        "SceneEnableItemDeletionQueue() instead.\n"),
              2);
    EXPECT_EQ(log.Count("ScenePhysicAllocateCollisionNode is obsolete.\n"), 2);
    // Seven calls leave four lines, two for each of the natives counted above; the three others
    // write nothing.
    EXPECT_EQ(log.Lines().size(), 4u) << log.Text();
    EXPECT_FALSE(scene->IsDeletionQueueEnabled());
    EXPECT_EQ(World()->GetFixedStep(), step);
}

// Handles of released scenes, typed nulls and values of the wrong kind in
// every position: the binding error, never a crash (ASan build).
TEST_F(SceneSettings, BadHandlesAndArguments) {
    // The handle is published while the scene lives and the scene is deleted afterwards, so the
    // script is left with a handle whose native is gone.
    nScene* gone = new nScene(&engine, &vm);
    Publish("gone", kObjectTypeScene, gone);
    delete gone;
    // The percent sign marks the scene argument, and the remaining arguments are valid where the
    // scene is checked first. SceneReset and SceneCreateProfiler are absent because they accept a
    // null scene without raising; they have their own rows below.
    const char* kSceneOnly[] = {
        "SceneSetup(%)",
        "SceneUpdate(%)",
        "SceneEnd(%)",
        "SceneSetGlobal(%)",
        "SceneGetName(%)",
        "SceneGetPath(%)",
        "SceneRecordLocation(%)",
        "SceneAudit(%)",
        "ScenePrintItemList(%)",
        "SceneDeleteContent(%)",
        "SceneFlushDeletionQueue(%)",
        "SceneEnableItemDeletionQueue(%, true)",
        "SceneGetAmbientIntensity(%)",
        "SceneSetAmbientIntensity(%, 1)",
        "SceneGetAmbientColor(%)",
        "SceneSetAmbientColor(%, Vector())",
        "SceneGetBackgroundColor(%)",
        "SceneSetBackgroundColor(%, Vector())",
        "SceneGetFogColor(%)",
        "SceneGetFogNear(%)",
        "SceneGetFogFar(%)",
        "SceneSetFog(%, true, Vector(), 1, 2)",
        "SceneSetRenderless(%, true)",
        "SceneRenderSetup(%, 1)",
        "SceneRender(%, 1)",
        "SceneRenderToQueue(%)",
        "SceneRenderUI(%)",
        "SceneUpdateProfiler(%)",
        "SceneDebug(%)",
        "SceneDebugPath(%)",
        "SceneDebugCollisionSystem(%)",
        "SceneDebugPhysicSystem(%)",
        "SceneSetPhysicFrequency(%, 60)",
        "SceneGetPhysicFrequency(%)",
        "SceneSetGravity(%, Vector())",
        "SceneRegisterAsPropertyCallback(%, norenderer)",
    };
    // Takes the call by value because it is edited in place. Each entry needs its percent sign:
    // with none, find returns npos and replace throws.
    auto with = [](std::string call, const char* scene_text) {
        call.replace(call.find('%'), 1, scene_text);
        return call + ";";
    };
    for (const char* call : kSceneOnly) {
        // Three different refusals: a handle whose scene is gone, a handle of the right type
        // without an object, and one of another type. NullItem is itself null, yet the answer
        // names its type, so the type is checked before the object.
        EXPECT_EQ(Do(with(call, "gone")), "raised: Expected 'Scene' got 'Deleted native'") << call;
        EXPECT_EQ(Do(with(call, "noscene")), "raised: CObject is null") << call;
        EXPECT_EQ(Do(with(call, "NullItem")), "raised: Expected 'Scene' got 'Item'") << call;
    }
    // The two that take a null scene quietly still refuse a dead one.
    Check({{"SceneReset(NullItem);", "raised: Expected 'Scene' got 'Item'"},
           {"SceneCreateProfiler(gone, \"a\", \"b\");",
            "raised: Expected 'Scene' got 'Deleted native'"},
           {"SceneCreateProfiler(noscene, \"a\", \"b\"); r = 1;", "1"}});
    // Vectors, renderers and the rest in their own positions.
    Check({
        {"SceneSetAmbientColor(scene, NullItem);", "raised: Invalid instance type"},
        {"SceneSetBackgroundColor(scene, (class { x = 1; })());", "raised: Invalid instance type"},
        {"SceneSetFog(scene, true, Matrix3(), 1, 2);", "raised: Invalid instance type"},
        {"SceneSetGravity(scene, NullItem);", "raised: Invalid instance type"},
        {"SceneRegisterAsPropertyCallback(scene, NullItem);",
         "raised: Expected 'Renderer' got 'Item'"},
        {"SceneRenderSetup(scene, -2147483647 - 1); SceneRender(scene, -1); r = 1;", "1"},
        {"SceneCreateProfiler(scene, \"\", \"../../nothing\"); SceneUpdateProfiler(scene); r = 1;",
         "1"},
    });
    // The settings are as they were.
    const nVector ambient = scene->GetAmbientColour();
    // None of the refused calls may have reached the live scene; its ambient colour still has the
    // value it had at the start.
    EXPECT_EQ(std::vector<float>({ambient.x, ambient.y, ambient.z, ambient.w}),
              std::vector<float>({0, 0, 0, 1}));
}

// A scene's scripts that update or render the scene from inside its own
// update and render: the machine's bound on nested native calls ends the
// descent as a runaway recursion, reported once as it stops the machine, and
// the scene goes on without its scripts.
void ExpectOneNestingReport(const nLogCapture& log) {
    int reports = 0;
    // Searching backwards from position 0 can match just at the start of the line, so this is a
    // prefix test.
    for (const std::string& line : log.Lines())
        reports += line.rfind("[!] Runtime error", 0) == 0 ? 1 : 0;
    // A second report would mean that the error was written again while the nested calls unwound.
    EXPECT_EQ(reports, 1) << log.Text();
    EXPECT_NE(log.Text().find("Native stack overflow"), std::string::npos) << log.Text();
}

TEST_F(SceneSettings, NestedPassesEnd) {
    // The two entry points are tried apart, since the first one to overflow kills the machine and
    // would hide the other.
    for (const bool update_first : {true, false}) {
        SCOPED_TRACE(update_first ? "update" : "render");
        // The test framework has already run SetUp once. Each round takes that state down and
        // builds a new one, so the second round does not inherit the killed machine. The last
        // SetUp is matched by the framework's own TearDown.
        TearDown();
        SetUp();
        nScriptUnit* unit = scene->NewScriptUnit();
        unit->SetScriptPath((kData + "/nested.nut").c_str());
        unit->SetClassName("Nested");
        ASSERT_TRUE(unit->Setup());
        // Hides the fixture's member of the same name and starts after the set-up, so it holds
        // just what the pass under test writes.
        nLogCapture log;
        if (update_first) scene->Update(kSceneUpdateAll);
        else scene->RenderToQueue(0);
        // The overflow has to stop the whole machine and not merely fail the innermost call.
        EXPECT_TRUE(vm.IsKilled());
        ExpectOneNestingReport(log);
        log.Clear();
        // With the machine stopped, both passes must still run through the scene, and without
        // reporting the error a second time.
        scene->Update(kSceneUpdateAll);
        scene->RenderToQueue(0);
        EXPECT_EQ(log.Text().find("[!] Runtime error"), std::string::npos) << log.Text();
    }
}

// Scripts that change the item lists and then update the scene from inside
// the update's walks: the walks go on over the lists as they were, and the
// changes the inner update would apply wait for the outer walk to end; an
// item created meanwhile is met where the walk reaches it.
TEST_F(SceneSettings, ListChangesInsideTheUpdateWaitForItsWalks) {
    // Every Walker writes down its item's name and then runs the pending action. The action is
    // taken out of its global before it is called; otherwise the SceneUpdate inside it would meet
    // the same action again and descend without end. The physics hook works the same way with its
    // own global but records no name.
    const char* script =
        "::seen <- [];\n"
        "::act <- null;\n"
        "::step <- null;\n"
        "class Walker {\n"
        "  function OnUpdate(item) {\n"
        "    ::seen.push(ItemGetName(item));\n"
        "    if (::act) { local a = ::act; ::act = null; a(item); }\n"
        "  }\n"
        "  function OnPhysicStep(item, pre) {\n"
        "    if (::step) { local a = ::step; ::step = null; a(item); }\n"
        "  }\n"
        "}\n";
    Put("walk_changes.nut", script);
    // This class just records its name, so an item made during a walk shows up in the list without
    // starting an action of its own.
    Put("walk_newcomer.nut",
        "class Newcomer { function OnUpdate(item) { ::seen.push(ItemGetName(item)); } }\n");
    struct Case {
        const char* name;
        // Script run once before the first update; it usually leaves an action behind for the walk
        // to pick up.
        const char* change;
        // Names met during the first update, those of the nested one included, in the order of the
        // calls.
        const char* first;
        // Names met during the next update, when the delayed changes have been applied.
        const char* second;
    };
    // In the first case the outer walk meets a, whose action deactivates b and updates the scene.
    // The inner walk still meets a, b and c, then the outer one goes on with b and c: "a" + "abc"
    // + "bc". Now b drops out, leaving "ac". In the third case c starts inactive, so both walks
    // know just a and b: "a" + "ab" + "b", and afterwards "bc". In the last case a and b pass the
    // action on until c runs it and creates d.
    const Case cases[] = {
        {"deactivate the next item",
         "::act = function(self) { ItemActivate(::b, false); SceneUpdate(scene); };", "aabcbc",
         "ac"},
        {"delete the next item",
         "::act = function(self) { SceneDeleteItem(scene, ::b); SceneFlushDeletionQueue(scene);"
         " SceneUpdate(scene); };",
         "aabcbc", "ac"},
        {"activate the last, deactivate the running item",
         "ItemActivate(::c, false); SceneUpdate(scene); ::seen.clear();"
         "::act = function(self) { ItemActivate(::c, true); ItemActivate(self, false);"
         " SceneUpdate(scene); };",
         "aabb", "bc"},
        {"create items, deactivate them and the next",
         "::act = function(self) { local d = SceneAddCamera(scene, \"d\");"
         " ItemActivate(::b, false); ItemActivate(CameraGetItem(d), false); SceneUpdate(scene);"
         " SceneDeleteContent(scene); };",
         "aabcbc", ""},
        {"deactivate the next item from a physics step",
         "::step = function(self) { ItemActivate(::b, false); SceneUpdate(scene); };", "abcabc",
         "ac"},
        // An item the last one makes is reached in the same walk.
        {"the last item creates one with a script",
         "::make <- function(self) {"
         "  if (ItemGetName(self) != \"c\") { ::act = ::make; return; }"
         "  local d = CameraGetItem(SceneAddCamera(scene, \"d\"));"
         "  ItemSetScript(d, \"walk_newcomer.nut\", \"Newcomer\"); ItemSetupScript(d); };"
         "::act = ::make;",
         "abcd", "abcd"},
    };
    engine.ResetClock();
    // The string lengths above rest on each frame being long enough for a physics step, so the
    // delta is checked before the cases depend on it.
    ASSERT_EQ(engine.GetFrameDelta(), 166);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from an empty scene, so a, b and c are created in that order and the
        // walks meet them in that order.
        scene->DeleteContent(true);
        ASSERT_TRUE(scene->GetAllItems().GetCount() == 0);
        for (const char* name : {"a", "b", "c"}) {
            nMItem* item = scene->CreateItem(kItemKindCamera, name);
            ASSERT_NE(item, nullptr);
            nScriptUnit* unit = item->NewScriptUnit();
            unit->SetScriptPath("walk_changes.nut");
            unit->SetClassName("Walker");
            // Makes the item reachable as ::a, ::b or ::c in the case scripts and replaces the
            // handle left by the previous case.
            Publish(name, kObjectTypeItem, item);
        }
        // Runs after the units have their path and class, because this is the point where the
        // scripts are set up; the test does not set up the units one by one.
        scene->Setup(false, 0);
        // The item a is given a physics mode for the case that acts from OnPhysicStep. The list is
        // emptied last so that nothing recorded up to here counts.
        ASSERT_EQ(Do("SceneSetPhysicFrequency(scene, 120);"
                     "ItemSetPhysicMode(a, 2); ::seen.clear();"),
                  "");
        // An empty answer means that the script raised nothing. Some actions run later, inside the
        // first update.
        ASSERT_EQ(Do(c.change), "");
        // Joins the recorded names into one text and then empties the list, so each call returns
        // what was met since the one before.
        const auto seen = [this] {
            const std::string text = Say("local s = \"\"; foreach (n in ::seen) s += n; r = s;");
            Do("::seen.clear();");
            return text;
        };
        // Every frame lasts the reset clock's 166 units: at 120 Hz each one
        // steps the physics.
        scene->Update(kSceneUpdateAll);
        EXPECT_EQ(seen(), c.first);
        scene->Update(kSceneUpdateAll);
        EXPECT_EQ(seen(), c.second);
        // A change that sent the nested updates into an endless descent would have stopped the
        // machine.
        EXPECT_FALSE(vm.IsKilled());
    }
}

// --- Rendering through a renderer that writes its calls down ---------------------------------

class SceneRendering : public SceneSettings {
protected:
    // The base builds the engine and scene the renderer is attached to. The script unit and the
    // window each give a pass something to show: the unit's callbacks leave marks, and the window
    // makes the UI pass draw triangles. The record is cleared at the end so that calls made while
    // setting up do not count.
    void SetUp() override {
        SceneSettings::SetUp();
        renderer = std::make_unique<nRecordingRenderer>(&engine);
        ASSERT_TRUE(renderer->Open(640, 480, 32, 0));
        engine.SetRenderer(renderer.get());
        g_marks = renderer.get();
        RegisterScriptFunction(vm.GetInterpreter(), Mark, "TestMark", ".s");
        nScriptUnit* unit = scene->NewScriptUnit();
        unit->SetScriptPath((kData + "/passes.nut").c_str());
        unit->SetClassName("Passes");
        ASSERT_TRUE(unit->Setup());
        const nVector2 position(10, 10), size(64, 32);
        new nWindow(&scene->GetUILayer(), nullptr, "hud", "Hud", &position, &size);
        renderer->Clear();
    }
    // The base goes down first, while the renderer is still there for whatever the scene does on
    // its way out. The engine's raw pointer and the static one are cleared before the renderer
    // itself is destroyed.
    void TearDown() override {
        SceneSettings::TearDown();
        engine.SetRenderer(nullptr);
        g_marks = nullptr;
        renderer.reset();
    }
    // Writes the script's text into the same list as the renderer's calls, which is what lets a
    // test see callbacks and drawing in one order. Stack index 1 is the call's "this", so the
    // argument is at 2. Returning 0 tells Squirrel that there is no result.
    static SQInteger Mark(HSQUIRRELVM v) {
        const SQChar* text = nullptr;
        sq_getstring(v, 2, &text);
        if (g_marks) g_marks->calls.push_back(std::string("mark:") + (text ? text : ""));
        return 0;
    }
    // The calls that show the order of the passes, each repeat once.
    std::vector<std::string> Passes() const {
        // Calls outside the filter are dropped before repeats are joined, so several DrawTriangle
        // calls with other calls between them count as one entry. A kept call between them, such
        // as a mark, starts a new entry.
        std::vector<std::string> out;
        for (const std::string& call : renderer->calls)
            if ((call == "ClearFrame" || call == "RenderQueue" || call == "DrawTriangle" ||
                 call.rfind("mark:", 0) == 0) &&
                (out.empty() || out.back() != call))
                out.push_back(call);
        return out;
    }
    // Empties both the record and the render queue first, because objects queued by an earlier
    // statement would otherwise be counted with this one.
    std::vector<std::string> Render(const std::string& statement) {
        renderer->Clear();
        renderer->ResetRenderQueue();
        EXPECT_EQ(Say(statement + " r = 1;"), "1") << statement;
        return Passes();
    }

    // The active objects with something to draw: what a pass queues.
    uint32_t Drawn() const {
        // Counted from the scene itself, so the tests do not depend on how many objects api.nms
        // holds.
        uint32_t count = 0;
        nListIterator<nMItem*> it;
        while (nMItem* item = scene->GetActiveItems().GetNext(it))
            if (item->GetKind() == kItemKindObject && item->GetRenderable()) ++count;
        return count;
    }

    // Owns the renderer; the engine is given a plain pointer to it.
    std::unique_ptr<nRecordingRenderer> renderer;
    // Static because Mark is a plain function for the machine and has no fixture to reach; null
    // outside a running test.
    static inline nRecordingRenderer* g_marks = nullptr;
};

TEST_F(SceneRendering, SceneRenderRunsThePassesInOrder) {
    // Checked beforehand so that the equality further down can be credited to SceneRender.
    EXPECT_NE(renderer->GetPropertyRequestUserData(), static_cast<void*>(scene));
    // The script's "done" mark comes before RenderQueue: it is called once the objects are queued,
    // not once they are drawn. The window's triangles and the "ui" mark follow the 3D queue.
    EXPECT_EQ(Render("SceneRender(scene, SceneRenderFlagDefault);"),
              (std::vector<std::string>{"ClearFrame", "mark:done", "RenderQueue", "DrawTriangle",
                                        "mark:ui"}));
    // The scene now answers the renderer's questions on lights.
    EXPECT_EQ(renderer->GetPropertyRequestUserData(), static_cast<void*>(scene));
    // The queue is drawn once per render, with one entry for each active object that has something
    // to draw.
    ASSERT_EQ(renderer->queue_sizes.size(), 1u);
    EXPECT_EQ(renderer->queue_sizes[0], Drawn());
    // The script flag keeps OnRenderDone out, never the UI step's OnRenderUI.
    EXPECT_EQ(Render("SceneRender(scene, SceneRenderFlagDisableScript);"),
              (std::vector<std::string>{"RenderQueue", "DrawTriangle", "mark:ui"}));
    // Renderless: no clearing, nothing queued, no 2D drawing; the scripts run.
    EXPECT_EQ(
        Render("SceneSetRenderless(scene, true); SceneRender(scene, SceneRenderFlagDefault);"),
        (std::vector<std::string>{"mark:done", "RenderQueue", "mark:ui"}));
    // RenderQueue is still called in a renderless scene, but on an empty queue.
    EXPECT_EQ(renderer->queue_sizes, std::vector<uint32_t>{0u});
}

TEST_F(SceneRendering, ThePassesOneByOne) {
    EXPECT_EQ(Render("SceneRenderSetup(scene, SceneRenderFlagClearViewport);"),
              std::vector<std::string>{"ClearFrame"});
    // Without the clear flag the set-up makes none of the calls that Passes keeps.
    EXPECT_EQ(Render("SceneRenderSetup(scene, SceneRenderFlagNone);"), std::vector<std::string>{});
    // This step fills the queue but does not draw it, so the objects are still waiting there when
    // they are counted next.
    EXPECT_EQ(Render("SceneRenderToQueue(scene);"), std::vector<std::string>{"mark:done"});
    EXPECT_EQ(renderer->GetRenderQueue().GetCount(), Drawn());
    // The window is drawn before the script's UI callback, which can therefore draw on top of it.
    EXPECT_EQ(Render("SceneRenderUI(scene);"),
              (std::vector<std::string>{"DrawTriangle", "mark:ui"}));

    // A renderer handle the scene serves from then on.
    nRecordingRenderer other(&engine);
    // The renderer is a local of this test, so the handle and the scene's link to it are good just
    // until the test returns.
    Publish("other", kObjectTypeRenderer, &other);
    EXPECT_EQ(Say("SceneRegisterAsPropertyCallback(scene, other); r = 1;"), "1");
    EXPECT_EQ(other.GetPropertyRequestUserData(), static_cast<void*>(scene));
    EXPECT_EQ(Say("SceneRegisterAsPropertyCallback(scene, norenderer);"),
              "raised: CObject is null");
    // Links the scene to the fixture's renderer again, since the local one is destroyed before
    // TearDown runs.
    scene->AttachRenderer(renderer.get());
}

TEST_F(SceneRendering, DebugDrawingAndTheProfiler) {
    // Run alone and first, so the lines counted next can come from no other debug call.
    Render("SceneDebug(scene);");
    EXPECT_GT(renderer->Count("DrawLine"), 0);
    // Drawing only happens where asked: the collision system draws nothing.
    Render(
        "SceneDebugCollisionSystem(scene); SceneDebugPhysicSystem(scene); SceneDebugPath(scene);");
    // The streamed front() is evaluated just when the check fails, which is when the list has an
    // element to show.
    EXPECT_TRUE(renderer->calls.empty()) << renderer->calls.front();

    Render("SceneCreateProfiler(scene, \"fonts/arial.nml\", \"fonts/arial\");"
           "SceneUpdateProfiler(scene);");
    // Each line is written twice: its shadow, then the line in place.
    ASSERT_GE(renderer->texts.size(), 2u);
    // Index 1 is the text in its proper place; index 0 is its shadow, which sits elsewhere.
    EXPECT_EQ(renderer->texts[1].text.rfind("Perf. = ", 0), 0u) << renderer->texts[1].text;
    EXPECT_FLOAT_EQ(renderer->texts[1].x, 0.025f);
    EXPECT_FLOAT_EQ(renderer->texts[1].y, 0.05f);
}

// --- The end request through the player ---------------------------------------------------

class SceneEndThroughThePlayer : public ::testing::Test {
protected:
    // The search paths are shared by the whole process, and the player was given this suite's
    // folder; emptying them keeps it from later tests.
    void TearDown() override { SetSearchPaths(nList<nString>()); }
    // The player's exit code on ending.nms; the updates it printed.
    int Play(int resets, std::vector<std::string>* updates) {
        // Kept in a named string because argv holds a pointer into it for the length of the run.
        const std::string count = std::to_string(resets);
        // The script learns the number of resets through the "resets" definition. The closing null
        // follows the convention for argv and is left out of the count passed to PlayerMain.
        std::vector<const char*> argv = {"ovframework", "ending.nms",  "-r",         "none",
                                         "-m",          "none",        "-time_live", "20",
                                         "-f",          kData.c_str(), "-Di",        "resets",
                                         count.c_str(), nullptr};
        log.Clear();
        const int code = PlayerMain(static_cast<int>(argv.size()) - 1, argv.data());
        // Keeps the script's own lines and strips the four characters "[S] " and the final
        // newline: "[S] update 1" with its newline has 13 characters, so 8 are taken from position
        // 4, giving "update 1".
        for (const std::string& line : log.Lines())
            if (line.rfind("[S] update ", 0) == 0)
                updates->push_back(line.substr(4, line.size() - 5));
        return code;
    }
    nLogCapture log;
};

TEST_F(SceneEndThroughThePlayer, EndAloneEndsTheRunAndAResetTakesItBack) {
    std::vector<std::string> updates;
    // With no reset the request made in the first update stands, and no second update may follow
    // it.
    EXPECT_EQ(Play(0, &updates), 0) << log.Text();
    EXPECT_EQ(updates, std::vector<std::string>{"update 1"});
    // Play appends to the list, so the first run's entry has to go.
    updates.clear();
    EXPECT_EQ(Play(3, &updates), 0) << log.Text();
    // Three requests are taken back by a reset and the fourth stands, which makes four updates.
    EXPECT_EQ(updates, (std::vector<std::string>{"update 1", "update 2", "update 3", "update 4"}));
}

} // namespace
