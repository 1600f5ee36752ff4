// The Object, Camera, Group and Instance families on a real engine and a
// real scene (api.nms) with its Bullet world: names and constants, casts
// between the kind handles, camera settings and projections, groups acting
// on their items, instances, and handles whose objects died.
#include "api_scene_fixture.h"
#include "scene/camera.h"
#include "scene/group.h"
#include "scene/mitem.h"
#include "scene/trigger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

// Holds the script handles and typed nulls shared by the kind tests. Tests publish further groups
// and items under their own names as they need them.
class KindFunctions : public ApiFamilies {
protected:
    void SetUp() override {
        ApiFamilies::SetUp();
        // Typed nulls pass the type check and reach each function's own null handling, which
        // differs between functions: some raise, others return a null handle or do nothing.
        RegisterTypedNullObject(vm.GetInterpreter(), "NullItem", kObjectTypeItem);
        RegisterTypedNullObject(vm.GetInterpreter(), "NullGeometry", kObjectTypeGeometry);
        ASSERT_EQ(Say(kHandles), "");
    }
    // Looks the camera up again on each call and checks nothing, so it may be used only while the
    // scene still has its Eye item.
    nCamera* Eye() { return AsCamera(scene->FindItem("Eye", nullptr)->GetItemPart()); }

    // Here crate and ball are Object handles, not Item handles, and eye is a Camera handle. Item
    // functions therefore need ObjectGetItem or CameraGetItem around them; passing crate directly
    // to an Item function raises a type error.
    static constexpr const char* kHandles = R"(
::eye <- scene.currentCamera();
::crate <- ItemCastToObject(scene.findItem("Crate"));
::ball <- ItemCastToObject(scene.findItem("Ball"));
::nan <- 1e30 * 1e30 - 1e30 * 1e30;
::V <- function(v) {
    return format("%.2f,%.2f,%.2f,%.2f", v.x + 0.0, v.y + 0.0, v.z + 0.0, v.w + 0.0);
}
)";
};

TEST_F(KindFunctions, RegistersTheFamiliesNamesAndConstants) {
    // The families register in the frame's order: Instance, Group, Camera, Object.
    const std::vector<std::string> names = {"InstanceGetItemList",
                                            "GroupSetup",
                                            "GroupSetupScript",
                                            "GroupReset",
                                            "GroupGetItemList",
                                            "GroupGetRootItem",
                                            "GroupSetRootItem",
                                            "GroupActivate",
                                            "GroupSetInvisible",
                                            "GroupFindItem",
                                            "GroupItemIsMember",
                                            "GroupOffsetMatrix",
                                            "GroupSetMotion",
                                            "CameraGetItem",
                                            "ItemCastToCamera",
                                            "CameraSetAspectRatio",
                                            "CameraGetAspectRatio",
                                            "CameraSetAspectRatioRefAxis",
                                            "CameraCullObject",
                                            "CameraGetFov",
                                            "CameraSetFov",
                                            "CameraSetFocalDistance",
                                            "CameraSetFStop",
                                            "CameraSetClipping",
                                            "CameraWorldToScreen",
                                            "CameraScreenToWorld",
                                            "CameraScreenToWorldPlane",
                                            "ObjectGetItem",
                                            "ItemCastToObject",
                                            "ObjectSetGeometry",
                                            "ObjectGetGeometry",
                                            "ObjectSetSkinMotion",
                                            "ObjectSetSkinMotionClockScale",
                                            "ObjectStopAllSkinMotion"};
    // Collected in registration order and not sorted, because the order is part of what is
    // compared.
    std::vector<std::string> registered;
    for (const auto& [name, mask] : GetRegisteredScriptFunctions())
        if (name.rfind("Object", 0) == 0 || name.rfind("Camera", 0) == 0 ||
            name.rfind("Group", 0) == 0 || name.rfind("Instance", 0) == 0 ||
            name == "ItemCastToObject" || name == "ItemCastToCamera")
            if (name != "ObjectIsValid" && name != "ObjectIsSame" && name.rfind("ObjectIs", 0) != 0)
                registered.push_back(name);
    // A new function has to be entered in the list at the place where its family registers it, not
    // at the end.
    EXPECT_EQ(registered, names);
    // The culling test compares against the plain numbers 0 and 1, so it depends on these values.
    Check({{"r = VisibilityOutside;", "0"},
           {"r = VisibilityInside;", "1"},
           {"r = VisibilityClipped;", "2"}});
}

// The two casts treat a wrong item differently. Casting the camera's item to an object gives a
// null handle and a log line, while casting the crate's item to a camera raises. The same split
// holds for a null item. The handle's own kind is checked before either cast looks at the item, so
// an Object handle passed as an Item fails with the type message.
TEST_F(KindFunctions, CastsBetweenKindHandles) {
    Check({
        {"r = ObjectIsValid(crate);", "true"},
        {"r = ItemGetName(ObjectGetItem(crate));", "Crate"},
        {"r = ObjectIsValid(ObjectGetItem(ItemCastToObject(NullItem)));", "false"},
        {"r = ObjectIsValid(ItemCastToObject(CameraGetItem(eye)));", "false"},
        {"ItemCastToCamera(ObjectGetItem(crate));", "raised: Item cannot be cast to camera"},
        {"ItemCastToCamera(NullItem);", "raised: CObject is null"},
        {"ItemCastToCamera(crate);", "raised: Expected 'Item' got 'Object'"},
        {"r = ObjectIsSame(ItemCastToCamera(CameraGetItem(eye)), eye);", "true"},
        {"CameraGetFov(crate);", "raised: Expected 'Camera' got 'Object'"},
        {"ObjectGetGeometry(eye);", "raised: Expected 'Object' got 'Camera'"},
    });
    // The failed object cast raises nothing, so apart from the null handle this log line is the
    // only sign of it.
    EXPECT_TRUE(Logged("[!] Incorrect cast, item is not an object.\n"));
}

// The ball starts without geometry, borrows the crate's, gets the same one again and is then
// cleared with the typed null, each row building on the one before. For skin motions a null object
// raises when a motion is set, but is ignored when changing the clock scale or stopping.
TEST_F(KindFunctions, ObjectGeometry) {
    Check({
        {"r = ObjectIsValid(ObjectGetGeometry(ball));", "false"},
        {"ObjectSetGeometry(ItemCastToObject(NullItem), NullGeometry);", "raised: CObject is null"},
        {"::g <- ObjectGetGeometry(crate); ObjectSetGeometry(ball, g);"
         "r = ObjectIsSame(ObjectGetGeometry(ball), g);",
         "true"},
        // The same geometry again leaves it where it is.
        {"ObjectSetGeometry(ball, g); r = ObjectIsSame(ObjectGetGeometry(ball), g);", "true"},
        {"ObjectSetGeometry(ball, NullGeometry); r = ObjectIsValid(ObjectGetGeometry(ball));",
         "false"},
        {"ObjectSetSkinMotion(ItemCastToObject(NullItem), \"walk\");", "raised: CObject is null"},
        {"ObjectSetSkinMotionClockScale(ItemCastToObject(NullItem), 2.0);"
         "ObjectStopAllSkinMotion(ItemCastToObject(NullItem)); ObjectSetSkinMotion(crate, \"x\");"
         "r = 1;",
         "1"},
    });
}

// Checks how settings are limited and where they end up. A field of view of 0 comes back as
// 0.008726647 and 3.2 as 2.9423, so both ends are clamped. A NaN aspect ratio reads -1, the same
// as a camera that was never given one. The f-stop and focal distance are read back from the
// item's registry, under the PostProcess:Dof keys.
TEST_F(KindFunctions, CameraSettings) {
    Check({
        {"CameraSetFov(eye, 0); r = format(\"%.9f\", CameraGetFov(eye));", "0.008726647"},
        {"CameraSetFov(eye, 3.2); r = format(\"%.4f\", CameraGetFov(eye));", "2.9423"},
        {"CameraSetFov(eye, nan); r = format(\"%.4f\", CameraGetFov(eye));", "2.9423"},
        {"r = CameraGetAspectRatio(eye);", "-1"},
        {"CameraSetAspectRatio(eye, 1.5); r = CameraGetAspectRatio(eye);", "1.5"},
        {"CameraSetAspectRatio(eye, nan); r = CameraGetAspectRatio(eye);", "-1"},
        {"CameraSetAspectRatioRefAxis(eye, false); r = 1;", "1"},
        {"CameraSetFStop(eye, 2.8); CameraSetFocalDistance(eye, 12);"
         "r = ItemRegistryGetKey(CameraGetItem(eye), \"PostProcess:Dof:FStop\");",
         "2.8"},
        {"r = ItemRegistryGetKey(CameraGetItem(eye), \"PostProcess:Dof:FDist\");", "12"},
        {"CameraGetFov(ItemCastToCamera(NullItem));", "raised: CObject is null"},
    });
    // Read natively, because the Camera functions have a setter for the reference axis but no
    // getter.
    EXPECT_FALSE(Eye()->GetAspectRatioRefYAxis());
    // Clipping distances keep the projection regular; a pair that had to
    // move is named as given and as used.
    const struct {
        // Pasted into the script call as text, so "nan" here means the script global from
        // kHandles.
        std::string arguments;
        // Near is raised to at least 0.0001. Far is raised to at least near * 1.001 + 0.0001 and
        // capped at 1e9. For 5 and 2, near stays 5 and far becomes 5.005 + 0.0001 = 5.0051; for 0
        // and 0 the pair becomes 0.0001 and 0.0002001.
        float near, far;
        // Matched as part of the log. The NaN row starts at its last "nan", so it doesn't depend
        // on whether the platform prints a sign in front of it.
        const char* line; // null: none
    } clips[] = {
        {"1, 100", 1.0f, 100.0f, nullptr},
        {"0, 0", 1.0e-4f, 1.0e-4f * 1.001f + 1.0e-4f,
         "[*] Camera clipping 0..0 out of range, using 0.0001..0.0002001.\n"},
        {"nan, nan", 1.0e-4f, 1.0e-4f * 1.001f + 1.0e-4f,
         "nan out of range, using 0.0001..0.0002001.\n"},
        {"5, 2", 5.0f, 5.0f * 1.001f + 1.0e-4f,
         "[*] Camera clipping 5..2 out of range, using 5..5.0051.\n"},
        {"0.25, 1e30", 0.25f, 1.0e9f,
         "[*] Camera clipping 0.25..1e+30 out of range, using 0.25..1e+09.\n"},
        {"-3, 1e30", 1.0e-4f, 1.0e9f,
         "[*] Camera clipping -3..1e+30 out of range, using 0.0001..1e+09.\n"},
        {"-3, 7", 1.0e-4f, 7.0f, "[*] Camera clipping -3..7 out of range, using 0.0001..7.\n"},
    };
    for (const auto& c : clips) {
        // Without this a line logged for an earlier pair could satisfy this one, or fail the row
        // that expects none.
        log.Clear();
        EXPECT_EQ(Say("CameraSetClipping(eye, " + c.arguments + "); r = 1;"), "1") << c.arguments;
        EXPECT_FLOAT_EQ(Eye()->GetNear(), c.near) << c.arguments;
        EXPECT_FLOAT_EQ(Eye()->GetFar(), c.far) << c.arguments;
        if (c.line) {
            EXPECT_TRUE(Logged(c.line)) << c.arguments << "\n" << log.Text();
        } else {
            // A pair that was already in range must log nothing about clipping at all.
            EXPECT_FALSE(Logged("Camera clipping")) << c.arguments;
        }
        nMatrix4 projection;
        Eye()->ComputeProjectionMatrix(&projection);
        // A perspective projection divides by the distance between near and far, so equal planes
        // would give infinite or NaN elements. This is what the minimum gap between them prevents.
        for (float element : projection.m) EXPECT_TRUE(std::isfinite(element)) << c.arguments;
    }
}

// A point straight ahead lands on the screen centre, 0.5 and 0.5, and one behind the eye gives -1
// in all four components. The plane distance counts from the eye: 5 gives z = -8 + 5 = -3, and a
// NaN distance counts as 0 and gives the eye's own position, whatever the screen point.
TEST_F(KindFunctions, CameraProjectionAndCulling) {
    // The eye stands at (0,3,-8) looking down +z.
    Check({
        {"r = V(CameraWorldToScreen(eye, Vector(0, 3, 0)));", "0.50,0.50,0.00,1.00"},
        {"r = V(CameraWorldToScreen(eye, Vector(0, 3, -20)));", "-1.00,-1.00,-1.00,-1.00"},
        {"r = V(CameraWorldToScreen(eye, Vector(nan, 3, 0)));", "0.50,0.50,0.00,1.00"},
        {"r = V(CameraScreenToWorldPlane(eye, 0.5, 0.5, 5));", "0.00,3.00,-3.00,1.00"},
        {"r = V(CameraScreenToWorld(eye, 0.5, 0.5));", "0.00,3.00,-7.00,1.00"},
        {"r = V(CameraScreenToWorldPlane(eye, nan, 0.5, nan));", "0.00,3.00,-8.00,1.00"},
        {"r = CameraCullObject(eye, ball) == VisibilityOutside;", "true"},
        {"CameraCullObject(eye, ItemCastToObject(NullItem));", "raised: CObject is null"},
    });
    // The frustum is the one of the camera's last update.
    Eye()->UpdateFrustum(nullptr, -1.0f, -1.0f);
    // 1 is VisibilityInside: the crate, at (0,2,0), lies wholly within the refreshed frustum.
    EXPECT_EQ(Say("r = CameraCullObject(eye, crate);"), "1");
    // Puts the crate far behind the eye. The camera itself doesn't move, so the frustum needs no
    // second update; r is emptied because this step has no answer of its own.
    EXPECT_EQ(Say("ItemSetPosition(ObjectGetItem(crate), Vector(0, 2, -100)); r = \"\";"), "");
    // 0 is VisibilityOutside, so culling follows the object's new position even though the frustum
    // is unchanged.
    EXPECT_EQ(Say("r = CameraCullObject(eye, crate);"), "0");
}

// The rows share one group and change it as they go. Members are listed in the order they were
// added. Setting Eye as root makes it the ball's parent although Eye is not a member, and lookups
// by name still cover the members only.
TEST_F(KindFunctions, GroupsActOnTheirItems) {
    nGroup* group = scene->AddGroup("Pair");
    ASSERT_NE(group, nullptr);
    group->AddItem(scene->FindItem("Crate", nullptr));
    group->AddItem(scene->FindItem("Ball", nullptr));
    // Gives the script a handle to the native group, which the scene created and can delete.
    Publish("pair", kObjectTypeGroup, group);
    Check({
        {"r = \"\"; foreach (i in GroupGetItemList(pair)) r += ItemGetName(i);", "CrateBall"},
        {"r = ItemGetName(GroupFindItem(pair, \"Ball\"));", "Ball"},
        {"r = ObjectIsValid(GroupFindItem(pair, \"Eye\"));", "false"},
        {"r = GroupItemIsMember(pair, CameraGetItem(eye));", "false"},
        {"GroupItemIsMember(pair, NullItem);", "raised: CObject is null"},
        {"r = ObjectIsValid(GroupGetRootItem(pair));", "false"},
        {"GroupSetRootItem(pair, CameraGetItem(eye));"
         "r = ItemGetName(ItemGetParent(ObjectGetItem(ball)));",
         "Eye"},
        {"GroupSetRootItem(pair, NullItem);", "raised: CObject is null"},
        {"GroupSetInvisible(pair, true); r = ItemIsInvisible(ObjectGetItem(crate));", "true"},
        {"GroupActivate(pair, false); r = ItemIsActive(ObjectGetItem(ball));", "false"},
        {"GroupActivate(pair, true); r = ItemIsActive(ObjectGetItem(ball));", "true"},
        {"GroupOffsetMatrix(pair, Vector());", "raised: Invalid instance type"},
        {"GroupSetup(pair); GroupSetupScript(pair); r = 1;", "1"},
    });
    // The offset moves the members without a parent only: the root.
    ASSERT_EQ(Say("GroupSetRootItem(pair, GroupFindItem(pair, \"Crate\"));"
                  "::m <- Matrix4(); m.SetRow(3, Vector(1, nan, 1e30));"
                  "::before <- ItemGetWorldPosition(ObjectGetItem(crate));"
                  "GroupOffsetMatrix(pair, m); r = \"\";"),
              "");
    // The matrix asked to move by (1, NaN, 1e30). NaN counts as 0 and 1e30 is capped at 1e9, which
    // leaves a move of 1, 0 and 1000000000. Comparing with the earlier position keeps the crate's
    // starting height out of the result.
    EXPECT_EQ(Say("r = V(ItemGetWorldPosition(ObjectGetItem(crate)) - before);"),
              "1.00,0.00,1000000000.00,1.00");
    // A reset puts the items back where the scene placed them.
    EXPECT_EQ(Say("GroupReset(pair); r = V(ItemGetPosition(ObjectGetItem(crate)));"),
              "0.00,2.00,0.00,1.00");
    // No member has the motion and the start time is NaN, yet the call gives a valid set handle
    // and not a null one.
    EXPECT_EQ(Say("r = ObjectIsValid(GroupSetMotion(pair, \"none\", nan));"), "true");
}

// A group takes its root from its own scene only: an item of another scene
// could be deleted there without the group hearing of it.
TEST_F(KindFunctions, GroupRootFromAnotherSceneIsRefused) {
    nGroup* group = scene->AddGroup("Pair");
    group->AddItem(scene->FindItem("Crate", nullptr));
    Publish("pair", kObjectTypeGroup, group);
    // A second scene on the same engine and script machine, so its items can be handed to the
    // script like those of the first. Being a local, it is destroyed before the fixture is torn
    // down.
    nScene other(&engine, &vm);
    // A camera item, the same kind as Eye, which is accepted as root further down. The scene it
    // belongs to is thus the reason for the refusal, not its kind.
    nMItem* stranger = other.CreateItem(kItemKindCamera, "Stranger");
    ASSERT_NE(stranger, nullptr);
    Publish("stranger", kObjectTypeItem, stranger);
    // Starts from an empty log so that the warning found below comes from this call.
    log.Clear();
    // The refusal doesn't raise: the script runs on and reads a null root, with the reason given
    // in the log.
    EXPECT_EQ(Say("GroupSetRootItem(pair, stranger); r = ObjectIsValid(GroupGetRootItem(pair));"),
              "false");
    EXPECT_TRUE(Logged("[!] GroupSetRootItem: item 'Stranger' is not in the scene of group "
                       "'Pair'.\n"))
        << log.Text();
    // The refusal must come before any member is attached, or the crate would keep a parent from
    // the other scene.
    EXPECT_EQ(scene->FindItem("Crate", nullptr)->GetItemPart()->GetParent(), nullptr);
    // Deletes the refused item for real. The group must still report no root, and must still
    // accept Eye from its own scene afterwards.
    other.DeleteItem(stranger);
    other.FlushDeletionQueue();
    Check({
        {"r = ObjectIsValid(GroupGetRootItem(pair));", "false"},
        {"GroupSetRootItem(pair, CameraGetItem(eye));"
         "r = ItemGetName(GroupGetRootItem(pair));",
         "Eye"},
    });
}

// GroupSetupScript reaches the items' scripts; GroupReset resets without OnReset.
TEST_F(KindFunctions, GroupScriptEvents) {
    // Each event appends one letter to a script global, so the final text shows both which events
    // ran and how often.
    const std::string unit =
        "::events <- \"\";\nclass Counter { function OnSetup(item) { "
        "::events += \"s\"; } function OnReset(item) { ::events += \"r\"; } }\n";
    const std::string path = Put("api_counter.nut", unit);
    nGroup* group = scene->AddGroup("Counted");
    group->AddItem(scene->FindItem("Ball", nullptr));
    Publish("counted", kObjectTypeGroup, group);
    // The script has to be attached before GroupSetupScript, or there would be nothing to set up.
    // The result "s" means one OnSetup for the one member and no "r" from the reset; a second
    // setup would give "ss".
    EXPECT_EQ(Say("ItemSetScript(ObjectGetItem(ball), \"" + path + "\", \"Counter\");"
                  "GroupSetupScript(counted); GroupReset(counted); r = ::events;"),
              "s");
}

// Compares an instance just added by name with one that came with the scene. The new one has an
// empty item list, while Stack already holds items.
TEST_F(KindFunctions, Instances) {
    nMItem* fresh = scene->AddInstance("Fresh", "stack.nms");
    ASSERT_NE(fresh, nullptr);
    Publish("fresh", kObjectTypeInstance, fresh);
    Publish("stack", kObjectTypeInstance, scene->FindItem("Stack", nullptr));
    Check({
        {"r = InstanceGetItemList(fresh).len();", "0"},
        {"r = InstanceGetItemList(stack).len() > 0;", "true"},
        {"r = InstanceGetItemList(ItemCastToInstance(NullItem)).len();", "raised: CObject is null"},
    });
}

// Handles of deleted items and groups raise the binding error (ASan build).
TEST_F(KindFunctions, DeadHandles) {
    // The group contains the ball, so both the container and its member are deleted, and a dead
    // group handle must not lead back to either.
    nGroup* group = scene->AddGroup("Doomed");
    group->AddItem(scene->FindItem("Ball", nullptr));
    Publish("doomed", kObjectTypeGroup, group);
    // Published while Stack is alive. The ball and eye handles already exist from SetUp, so after
    // the deletions all four refer to objects that are gone.
    Publish("stack", kObjectTypeInstance, scene->FindItem("Stack", nullptr));
    scene->DeleteGroup(group);
    scene->DeleteItem(scene->FindItem("Ball", nullptr));
    scene->DeleteItem(scene->FindItem("Eye", nullptr));
    scene->DeleteItem(scene->FindItem("Stack", nullptr));
    // The handles are tried only after the flush, when the queued deletions have been carried out.
    scene->FlushDeletionQueue();
    // Each kind names its own expected type in the error, and for groups that name is 'Scene
    // Group'. The last row passes a null item as the camera: the wrong kind is reported and not
    // the null, so the type check comes first.
    Check({
        {"GroupGetItemList(doomed);", "raised: Expected 'Scene Group' got 'Deleted native'"},
        {"ObjectGetGeometry(ball);", "raised: Expected 'Object' got 'Deleted native'"},
        {"CameraGetFov(eye);", "raised: Expected 'Camera' got 'Deleted native'"},
        {"InstanceGetItemList(stack);", "raised: Expected 'Instance' got 'Deleted native'"},
        {"CameraCullObject(NullItem, crate);", "raised: Expected 'Camera' got 'Item'"},
    });
}

} // namespace
