// The Item, CollisionShape and Constraint families on a real engine and a
// real scene (api.nms) with its Bullet world: the names and constants they
// register, their errors, what they do to items, bodies and shapes, and
// handles whose objects died.
#include "api_scene_fixture.h"
#include "physics/physicitem.h"
#include "physics/physicworld.h"
#include "scene/mitem.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Drives items, bodies, collision shapes and constraints with short script statements. Say runs a
// statement and gives back the text it left in r, an empty string when it set none, or "raised: "
// and the message when it failed; Check does the same for a list of statement and expected text.
// The statements of one test run in order on the same items, so many cases build on what earlier
// ones left. Between statements the C++ side steps the world or the scene, and reads the log or
// the native objects where scripts have no getter.
class ItemFunctions : public ApiFamilies {
protected:
    void SetUp() override {
        // The base class comes first: the lines below need its VM and scene.
        ApiFamilies::SetUp();
        // The project's family registers it in the player.
        RegisterTypedNullObject(vm.GetInterpreter(), "NullItem", kObjectTypeItem);
        // The handles live in the root table, so later statements find them. eye is a camera
        // handle and camera an item handle of the same object, which the type checks rely on. nan
        // is infinity minus infinity, as 1e30 * 1e30 overflows a 32-bit float. V adds 0.0 so that
        // integer components also suit the %.2f format.
        ASSERT_EQ(Say(kHandles), "");
    }

    // Item handles of the scene's items, the camera's own handle, and V(v):
    // a vector as "x,y,z,w" with two decimals.
    static constexpr const char* kHandles = R"(
::eye <- scene.currentCamera();
::camera <- scene.findItem("Eye");
::crate <- scene.findItem("Crate");
::ball <- scene.findItem("Ball");
::lamp <- scene.findItem("Lamp");
::gate <- scene.findItem("Gate");
::stack <- scene.findItem("Stack");
::nan <- 1e30 * 1e30 - 1e30 * 1e30;
::V <- function(v) {
    return format("%.2f,%.2f,%.2f,%.2f", v.x + 0.0, v.y + 0.0, v.z + 0.0, v.w + 0.0);
}
::MinMax <- class { min = null; max = null; constructor() { min = Vector(); max = Vector(); } };
)";
};

// Holds the registered functions to three lists. An entry is a name followed by its Squirrel type
// mask, whose leading dot stands for the "this" argument and accepts anything; after it x is an
// instance, s a string, b a bool, i an integer, n a number and a further dot any value.
TEST_F(ItemFunctions, RegistersTheFamiliesNamesAndConstants) {
    // Each name with the argument mask it is registered with.
    const std::vector<std::string> items = {
        "ItemGetName.x", "ItemSetName.xs", "ItemGetType.x", "ItemCompare.xx", "ItemPrint.x",
        "ItemGetScene.x", "ItemGetEngine.x", "ItemActivate.xb", "ItemActivateHierarchy.xb",
        "ItemIsActive.x", "ItemIsInvisible.x", "ItemSetInvisible.xb",
        "ItemHierarchySetInvisible.xb", "ItemReset.x", "ItemSetup.x", "ItemGetFlags.x",
        "ItemSetFlags.xib", "ItemSetPriority.xn", "ItemGetOpacity.x", "ItemGetAlpha.x",
        "ItemSetOpacity.xn", "ItemSetAlpha.xn", "ItemGetGeometry.x", "ItemCastToTrigger.x",
        "ItemCastToLight.x", "ItemCastToInstance.x", "ItemCastToEmitter.x",
        "ItemDerivedCastToItem.x", "ItemRegistrySetKey.xs.", "ItemRegistryGetKey.xs",
        "ItemSetCommandList.xs", "ItemResetCommandList.x", "ItemIsCommandListDone.x",
        "ItemSetScript.xss", "ItemSetupScript.x", "ItemGetScriptLogicFrequency.x",
        "ItemSetScriptLogicFrequency.xn", "ItemGetScriptInstance.x", "ItemGetScriptInstanceCount.x",
        "ItemGetScriptInstanceFromIndex.xi", "ItemGetScriptInstanceFromClass.xs",
        "ItemHasScript.xs",
        // Transform and hierarchy.
        "ItemGetPosition.x", "ItemSetPosition.xx", "ItemGetScale.x", "ItemSetScale.xx",
        "ItemGetRotation.x", "ItemSetRotation.xx", "ItemSetRotationQuaternion.xx", "ItemGetPivot.x",
        "ItemSetPivot.xx", "ItemGetWorldPosition.x", "ItemGetPreviousWorldPosition.x",
        "ItemGetMatrix.x", "ItemGetInverseMatrix.x", "ItemGetLocalMatrix.x", "ItemSetMatrix.xx",
        "ItemGetRotationMatrix.x", "ItemSetRotationMatrix.xx", "ItemGetRotationOrder.x",
        "ItemSetRotationOrder.xi", "ItemSetOrientationMethod.xi", "ItemComputeMatrix.x",
        "ItemComputeLocalMatrix.x", "ItemComputeMinMax.x", "ItemSnapshotTransformation.x",
        "ItemSnapshotMatrix.xx", "ItemRecordLocation.x", "ItemSetLogicTransformation.xx",
        "ItemSetLinkInheritsPositionOnly.xb", "ItemSetTarget.xx", "ItemSetNoTarget.x",
        "ItemGetTarget.x", "ItemHasTarget.x", "ItemGetParent.x", "ItemSetParent.xx",
        "ItemSetLink.xx", "ItemGetChildList.x", "ItemGetMinMax.x", "ItemGetLocalMinMax.x",
        "ItemGetWorldMinMax.x",
        // Physics.
        "ItemGetPhysicMode.x", "ItemSetPhysicMode.xi", "ItemGetMass.x", "ItemGetCenterOfMass.x",
        "ItemUpdateInertiaTensorFromCollision.x", "ItemSetInertiaTensorAndCom.xxx",
        "ItemGetLinearVelocity.x", "ItemGetPreviousLinearVelocity.x", "ItemSetLinearVelocity.xx",
        "ItemGetSpeed.x", "ItemGetAngularVelocity.x", "ItemSetAngularVelocity.xx",
        "ItemPointVelocity.xx", "ItemWorldPointVelocity.xx", "ItemApplyLinearForce.xx",
        "ItemApplyForce.xxx", "ItemApplyLinearImpulse.xx", "ItemApplyImpulse.xxx",
        "ItemApplyTorque.xx", "ItemPhysicSetLinearFactor.xx", "ItemPhysicSetAngularFactor.xx",
        "ItemSetLinearDamping.xn", "ItemSetAngularDamping.xn", "ItemGetGravity.x",
        "ItemSetGravity.xx", "ItemSetGravityScale.xn", "ItemWake.x", "ItemSleep.x",
        "ItemIsSleeping.x", "ItemGetPhysicPosition.x", "ItemSetPhysicPosition.xx",
        "ItemGetPhysicRotation.x", "ItemSetPhysicRotation.xx", "ItemPhysicResetTransformation.xxx",
        "ItemPhysicGetFlag.x", "ItemPhysicSetFlag.xi", "ItemCollided.x",
        "ItemGetLinearAcceleration.x", "ItemGetPhysicPreviousPosition.x",
        "ItemSetPhysicPreviousPosition.xx", "ItemPhysicSynchronizeCollision.x"};
    // The collision family also brings five functions whose names begin with Item.
    const std::vector<std::string> shapes = {
        "ShapeSetMesh.xs",         "ShapeSetConvex.xs",        "ShapeSetSphere.xn",
        "ShapeSetBox.xx",          "ShapeSetCapsule.xnn",      "ShapeSetCylinder.xnn",
        "ShapeSetPosition.xx",     "ShapeGetPosition.x",       "ShapeSetRotation.xx",
        "ShapeGetRotation.x",      "ShapeSetMass.xn",          "ShapeGetMass.x",
        "ShapeSetFriction.xnn",    "ShapeSetRestitution.xn",   "ShapeGetItem.x",
        "ItemAddCollisionShape.x", "ItemCollisionActivate.xb", "ItemSetSelfMask.xi",
        "ItemSetCollisionMask.xi", "ItemGetShapeFromIndex.xi"};
    const std::vector<std::string> constraints = {"PositionConstraintNew.xxxxx",
                                                  "ConstraintEnable.xb",
                                                  "ConstraintSetAnchorRotation.xx",
                                                  "ConstraintSetStrength.xn",
                                                  "ConstraintSetMaximumErrorCorrection.xn",
                                                  "ConstraintGetCurrentHookDistance.x",
                                                  "ConstraintGetAnchorHookWorld.x",
                                                  "ConstraintGetTargetHookWorld.x",
                                                  "ConstraintSetAnchorItem.xx",
                                                  "ConstraintSetTargetItem.xx",
                                                  "ConstraintSetAnchorHook.xx",
                                                  "ConstraintSetTargetHook.xx",
                                                  "ConstraintSetCorrectionVector.xx",
                                                  "ConstraintUseCorrectionVector.xb"};
    // The counts notice an entry dropped from a list by mistake, which the loop below could not.
    EXPECT_EQ(items.size(), 122u);
    EXPECT_EQ(shapes.size(), 20u);
    EXPECT_EQ(constraints.size(), 14u);
    // A name that was not registered gets an empty mask from operator[], so the comparison with
    // its entry fails instead of being skipped.
    std::map<std::string, std::string> registered;
    for (const auto& [name, mask] : GetRegisteredScriptFunctions()) registered[name] = mask;
    for (const auto* entries : {&items, &shapes, &constraints})
        for (const std::string& entry : *entries) {
            // The split is at the first dot, which belongs to the mask: "ItemRegistrySetKey.xs."
            // gives the name ItemRegistrySetKey and leaves ".xs." to compare.
            const std::string name = entry.substr(0, entry.find('.'));
            EXPECT_EQ(Eval("typeof " + name), "function") << name;
            EXPECT_EQ(Eval(name + ".getinfos().name"), name);
            EXPECT_EQ(name + registered[name], entry);
        }
    // Several names share a value on purpose of the test: PhysicModeDynamic and
    // PhysicModeRigidBody are both 3, RotationOrderDefault equals RotationOrderYXZ, and the physic
    // flags are all 0. A script therefore cannot tell such names apart by value.
    const std::vector<std::pair<std::string, int>> constants = {
        {"PhysicModeNone", 0},        {"PhysicModeStatic", 1},       {"PhysicModeDynamic", 3},
        {"PhysicModeKinematic", 2},   {"PhysicModeRigidBody", 3},    {"PhysicFlagNone", 0},
        {"PhysicFlagNoGravity", 0},   {"PhysicFlagNoForceField", 0}, {"PhysicFlagMobile", 0},
        {"PhysicFlagGhost", 0},       {"OrientationEuler", 0},       {"OrientationMatrix", 1},
        {"OrientationQuaternion", 2}, {"OrientationExternal", 3},    {"RotationOrderDefault", 4},
        {"RotationOrderZYX", 0},      {"RotationOrderYZX", 1},       {"RotationOrderZXY", 2},
        {"RotationOrderXZY", 3},      {"RotationOrderYXZ", 4},       {"RotationOrderXYZ", 5},
        {"RotationOrderXY", 6},       {"ItemTypeNone", 0},           {"ItemTypeCamera", 1},
        {"ItemTypeObject", 2},        {"ItemTypeLight", 3},          {"ItemTypeTrigger", 4},
        {"ItemTypeEmitter", 5},       {"ItemTypeInstance", 6},       {"ItemFlagNone", 0},
        {"ItemFlagBillboard", 1},     {"ItemFlagSolveOverlap", 2},   {"CollisionTraceMesh", -1},
        {"CollisionTraceSphere", -1}, {"CollisionTraceCuboid", -1},  {"CollisionTraceAll", -1}};
    EXPECT_EQ(constants.size(), 36u);
    for (const auto& [name, value] : constants)
        EXPECT_EQ(Eval(name), std::to_string(value)) << name;
    // NullGeometry is a handle that knows its type but holds no object, so scripts can pass it
    // where a geometry handle is expected.
    EXPECT_EQ(Eval("NullGeometry.type() == EngineTypeGeometry && !ObjectIsValid(NullGeometry)"),
              "true");
    EXPECT_EQ(Eval("\"ItemTypeTerrain\" in getroottable()"), "false");
}

// The item functions accept only handles typed as items. A camera or light handle has to go
// through ItemDerivedCastToItem, which answers an unsuitable handle with an empty one, whereas the
// casts from item to a derived kind raise when the item is of another kind.
TEST_F(ItemFunctions, HandlesKindsAndCasts) {
    // Several results are packed into one number: the types 1, 2, 3 and 4 of camera, crate, lamp
    // and gate make 1234, and the handle types 31 and 27 of trigger and light make 3127. The
    // rename case leaves the crate called "Box" for the rest of the list; its handle goes on
    // working. A missing geometry gives an empty handle for the ball, which is an object, but
    // raises for the lamp, which is not.
    Check({
        {"ItemGetName(eye);", "raised: Expected 'Item' got 'Camera'"},
        {"ItemGetName(NullItem);", "raised: CObject is null"},
        {"ItemCompare(crate, NullItem);", "raised: CObject is null"},
        {"ItemGetName(g_engine);", "raised: Expected 'Item' got 'Engine'"},
        {"ItemGetName(1);",
         "raised: parameter 1 has an invalid type 'integer' ; expected: 'instance'"},
        {"r = ItemGetName(crate);", "Crate"},
        {"ItemSetName(crate, \"Box\"); r = ItemGetName(crate) + scene.findItem(\"Box\").name();",
         "BoxBox"},
        {"r = ItemGetType(camera) * 1000 + ItemGetType(crate) * 100 + ItemGetType(lamp) * 10 + "
         "ItemGetType(gate);",
         "1234"},
        {"r = ItemGetType(stack);", "6"},
        {"r = ItemCompare(ItemDerivedCastToItem(eye), camera) && !ItemCompare(crate, camera);",
         "true"},
        {"r = ObjectIsValid(ItemDerivedCastToItem(NullItem));", "false"},
        {"r = ObjectIsValid(ItemDerivedCastToItem(ItemCastToInstance(stack)));", "false"},
        {"r = ItemDerivedCastToItem(ItemCastToLight(lamp)).type() == EngineTypeItem;", "true"},
        {"r = ObjectIsValid(ItemDerivedCastToItem(g_engine));", "false"},
        {"ItemCastToLight(crate);", "raised: Cannot cast item to light"},
        {"ItemCastToTrigger(crate);", "raised: Cannot cast item to trigger"},
        {"ItemCastToInstance(crate);", "raised: Cannot cast item to instance"},
        {"ItemCastToEmitter(crate);", "raised: Cannot cast item to emitter"},
        {"r = ItemCastToTrigger(gate).type() * 100 + ItemCastToLight(lamp).type();", "3127"},
        {"r = ItemCastToInstance(stack).type();", "28"},
        {"ItemGetGeometry(lamp);", "raised: Item is not an object, cannot get geometry"},
        {"r = ItemGetGeometry(crate).type() == EngineTypeGeometry && "
         "!ObjectIsValid(ItemGetGeometry(ball));",
         "true"},
        {"r = ItemGetScene(crate).name() + ItemCompare(ItemGetEngine(crate), g_engine);",
         "raised: Expected 'Item' got 'Engine'"},
        {"r = ItemGetScene(crate).name() + ObjectIsSame(ItemGetEngine(crate), g_engine);",
         "api.nmstrue"},
    });
    log.Clear();
    EXPECT_EQ(Say("ItemPrint(crate);"), "");
    // The line carries the address in decimal, as std::to_string writes it, so the native pointer
    // behind the handle is needed to build the expected text.
    const auto* crate = static_cast<nMItem*>(Pointer("crate"));
    EXPECT_TRUE(
        log.Has("Item at address @" + std::to_string(reinterpret_cast<uintptr_t>(crate)) + ".\n"))
        << log.Text();
}

TEST_F(ItemFunctions, StateFlagsAndRegistry) {
    // Opacity and alpha are one value, held to 0 to 1, with NaN read as 0. Setting flags touches
    // just the given bits: 0x103 on and 3 off leaves 0x100, or 256, and 1 on again makes 257. The
    // mask in the read hides whatever other flags the crate has. In the registry a missing key
    // answers -1, and so does "game", which has keys below it but no value of its own.
    Check({
        {"ItemSetOpacity(crate, 1.5); r = ItemGetOpacity(crate);", "1"},
        {"ItemSetAlpha(crate, -2); r = ItemGetAlpha(crate);", "0"},
        {"ItemSetOpacity(crate, nan); r = ItemGetOpacity(crate);", "0"},
        {"ItemSetOpacity(crate, 0.25); r = ItemGetAlpha(crate);", "0.25"},
        {"ItemSetFlags(crate, 0x103, true); ItemSetFlags(crate, 3, false);"
         "r = ItemGetFlags(crate) & 0x103;",
         "256"},
        {"ItemSetFlags(crate, 1, true); r = ItemGetFlags(crate) & 0x103;", "257"},
        {"ItemSetInvisible(lamp, true); r = ItemIsInvisible(lamp);", "true"},
        {"ItemSetInvisible(lamp, false); r = ItemIsInvisible(lamp);", "false"},
        {"ItemSetParent(crate, camera); ItemHierarchySetInvisible(camera, true);"
         "r = ItemIsInvisible(crate) && ItemIsInvisible(camera) && !ItemIsInvisible(lamp);",
         "true"},
        {"ItemActivate(lamp, false); r = ItemIsActive(lamp);", "false"},
        {"ItemRegistrySetKey(crate, \"game:score\", 5);"
         "r = ItemRegistryGetKey(crate, \"game:score\");",
         "5"},
        {"ItemRegistrySetKey(crate, \"game:name\", \"crate\");"
         "r = ItemRegistryGetKey(crate, \"game:name\");",
         "crate"},
        {"ItemRegistrySetKey(crate, \"game:on\", true); r = ItemRegistryGetKey(crate, "
         "\"game:on\");",
         "true"},
        {"ItemRegistrySetKey(crate, \"game:f\", 0.5); r = ItemRegistryGetKey(crate, \"game:f\");",
         "0.5"},
        {"r = ItemRegistryGetKey(crate, \"game:missing\");", "-1"},
        {"r = ItemRegistryGetKey(crate, \"game\");", "-1"},
        {"ItemSetPriority(crate, nan); ItemSetScriptLogicFrequency(crate, 1e9);"
         "r = ItemGetScriptLogicFrequency(crate);",
         "1e+09"},
        {"ItemGetScriptLogicFrequency(crate, 1);", "raised: wrong number of parameters"},
    });
    log.Clear();
    // A table is no value the registry can hold: the call logs a line and does not raise, and the
    // key then reads as missing.
    EXPECT_EQ(Say("ItemRegistrySetKey(crate, \"game:table\", {a = 1});"
                  "r = ItemRegistryGetKey(crate, \"game:table\");"),
              "-1");
    EXPECT_TRUE(log.Has("[*] Incorrect binding argument count.\n")) << log.Text();
    // A path far deeper than documents nest creates nothing.
    std::string deep;
    // Builds "k:k:k" and so on, 10000 names long. The read of the same path answers -1, so the
    // refused write has left no value there.
    for (int level = 0; level < 10000; ++level) deep += level ? ":k" : "k";
    EXPECT_EQ(Say("ItemRegistrySetKey(crate, \"" + deep +
                  "\", 1); r = ItemRegistryGetKey(crate, \"" + deep + "\");"),
              "-1");
    // The scene steps its logic with every rate a script may store.
    for (const char* rate : {"0", "nan", "1e9", "-5"}) {
        ASSERT_EQ(Say(std::string("ItemSetScriptLogicFrequency(crate, ") + rate + ");"), "");
        // Nothing is compared after the update: with a rate of zero, NaN, a huge or a negative
        // number it only has to come back.
        scene->Update(0);
    }
}

// Tells apart three states of a script unit: the item has none, the unit asked for is not there,
// and the unit is there but its script is not open. The file is put in place before the cases
// because ItemSetupScript loads it.
TEST_F(ItemFunctions, CommandListsAndScriptUnits) {
    const std::string ball = "class Ball { value = 7; function OnSetup(item) { value = 8; } }\n";
    Put("api_ball.nut", ball);
    // The crate is asked before it has a unit, then gets one whose file does not exist:
    // ItemHasScript finds the class name, yet asking for the instance raises. The ball's class
    // starts with value 7 and OnSetup makes it 8, so 8 * 10 + 8 + 1 * 100 = 188 proves that setup
    // ran, that both getters reach the same value and that there is one unit. The lowest index is
    // written -2147483647 - 1 since 2147483648 does not fit a 32-bit integer.
    Check({
        {"ItemGetScriptInstance(crate);", "raised: Item has no script unit"},
        {"ItemGetScriptInstanceFromIndex(crate, 0);", "raised: Script unit not found"},
        {"r = ItemGetScriptInstanceCount(crate);", "0"},
        {"ItemSetScript(crate, \"api_missing.nut\", \"Missing\"); ItemSetupScript(crate);"
         "r = ItemHasScript(crate, \"Missing\") && !ItemHasScript(crate, \"Other\");",
         "true"},
        {"ItemGetScriptInstanceFromClass(crate, \"Missing\");", "raised: Script unit is not open"},
        {"ItemGetScriptInstanceFromClass(crate, \"Other\");", "raised: Script unit not found"},
        {"ItemGetScriptInstance(crate);", "raised: Script unit is not open"},
        {"ItemGetScriptInstanceFromIndex(crate, -1);", "raised: Script unit not found"},
        {"ItemGetScriptInstanceFromIndex(crate, 1);", "raised: Script unit not found"},
        {"ItemGetScriptInstanceFromIndex(crate, 2147483647);", "raised: Script unit not found"},
        {"ItemGetScriptInstanceFromIndex(crate, -2147483647 - 1);",
         "raised: Script unit not found"},
        {"ItemSetScript(ball, \"api_ball.nut\", \"Ball\"); ItemSetupScript(ball);"
         "r = ItemGetScriptInstance(ball).value * 10 + ItemGetScriptInstanceFromIndex(ball, "
         "0).value"
         " + ItemGetScriptInstanceCount(ball) * 100;",
         "188"},
        {"r = ItemGetScriptInstanceFromClass(ball, \"Ball\") instanceof Ball;", "true"},
        {"r = ItemIsCommandListDone(crate);", "true"},
        {"ItemSetCommandList(crate, \"this is no command list (\"); ItemResetCommandList(crate);"
         "r = ItemIsCommandListDone(crate);",
         "true"},
    });
}

// The cases set one property after another on the crate, lamp and ball, so moving a case can
// change the result of those after it. The log is kept through the whole list, as the rotation
// order lines are looked up afterwards.
TEST_F(ItemFunctions, TransformAndHierarchy) {
    // Positions come back with w as 1, NaN as 0 and sizes held to 1e9. ItemSetRotationQuaternion
    // takes angles here: 1.5708 about Y gives the same matrix as ItemSetRotation, with m00 near 0
    // and m02 near 1 in size. ItemGetRotationMatrix includes the scale, hence rows of length 2. An
    // item without geometry has an empty box at its position, such as 6, 5, 0 for the ball. For
    // the crate, rotation, pivot and scale are reset first, so world and local box differ by just
    // the 10 along x.
    Check({
        {"ItemSetPosition(crate, Vector(1, 2, 3, 0)); r = V(ItemGetPosition(crate));",
         "1.00,2.00,3.00,1.00"},
        {"ItemSetPosition(crate, Vector(nan, 1e30, -1e30)); r = V(ItemGetPosition(crate));",
         "0.00,1000000000.00,-1000000000.00,1.00"},
        {"ItemSetPosition(crate, Vector(1, 2, 3)); r = V(ItemGetWorldPosition(crate));",
         "1.00,2.00,3.00,1.00"},
        {"ItemSetRotationQuaternion(crate, Vector(0, 1.5708, 0, 0));"
         "local q = ItemGetMatrix(crate); ItemSetRotation(crate, Vector(0, 1.5708, 0));"
         "local e = ItemGetMatrix(crate);"
         "r = V(ItemGetRotation(crate)) + \" \" + (fabs(q.m00) < 0.001 && fabs(q.m02 - e.m02) < "
         "1e-6"
         " && fabs(fabs(q.m02) - 1) < 0.001);",
         "0.00,1.57,0.00,1.00 true"},
        {"ItemSetPivot(crate, Vector(1, 2, 3)); r = V(ItemGetPivot(crate));",
         "1.00,2.00,3.00,1.00"},
        {"ItemSetRotation(lamp, Vector(0, 0, 0)); ItemSetScale(lamp, Vector(2, 2, 2));"
         "local m = ItemGetRotationMatrix(lamp); local n = ItemGetRotationMatrix(ball);"
         "ItemSetScale(ball, Vector(2, 2, 2)); m = ItemGetRotationMatrix(ball);"
         "r = format(\"%.2f %.2f\", sqrt(m.m00 * m.m00 + m.m01 * m.m01 + m.m02 * m.m02),"
         " sqrt(m.m10 * m.m10 + m.m11 * m.m11 + m.m12 * m.m12));",
         "2.00 2.00"},
        {"ItemSetOrientationMethod(NullItem, 5);", ""},
        {"ItemComputeMatrix(NullItem);", "raised: CObject is null"},
        // Orders outside 0..6 are refused and the item keeps its rotation.
        {"ItemSetRotationOrder(crate, RotationOrderXY); r = ItemGetRotationOrder(crate);", "6"},
        {"ItemSetRotationOrder(crate, RotationOrderXYZ); r = ItemGetRotationOrder(crate);", "5"},
        {"ItemSetRotationOrder(crate, -2147483647 - 1); ItemSetRotation(crate, Vector(1, 2, 3));"
         "local p = ItemGetWorldPosition(crate);"
         "r = ItemGetRotationOrder(crate) + \" \" + (p.x == p.x && p.y == p.y);",
         "5 true"},
        {"ItemSetRotationOrder(crate, 7); ItemSetRotationOrder(crate, -1);"
         "ItemSetRotationOrder(crate, 99); ItemSetRotation(crate, Vector(0, 1.5708, 0));"
         "local m = ItemGetMatrix(crate);"
         "r = ItemGetRotationOrder(crate) + \" \" + format(\"%.2f %.2f\", fabs(m.m00), "
         "fabs(m.m02));",
         "5 0.00 1.00"},
        {"ItemSetRotationOrder(crate, RotationOrderDefault); ItemSetParent(crate, camera);"
         "r = ItemCompare(ItemGetParent(crate), camera) && ItemGetChildList(camera).len() == 1 &&"
         " ItemCompare(ItemGetChildList(camera)[0], crate);",
         "true"},
        {"ItemSetLink(crate, NullItem);"
         "r = !ObjectIsValid(ItemGetParent(crate)) && ItemGetChildList(camera).len() == 0;",
         "true"},
        {"ItemSetParent(crate, eye);", "raised: Expected 'Item' got 'Camera'"},
        {"ItemSetTarget(lamp, Vector(0, 0, 5)); r = ItemHasTarget(lamp) + V(ItemGetTarget(lamp));",
         "true0.00,0.00,5.00,1.00"},
        {"ItemSetNoTarget(lamp); r = ItemHasTarget(lamp) + V(ItemGetTarget(lamp));",
         "false0.00,0.00,5.00,1.00"},
        {"local b = ItemGetLocalMinMax(lamp); r = V(b.min) + \" \" + V(b.max);",
         "0.00,0.00,0.00,1.00 0.00,0.00,0.00,1.00"},
        {"local b = ItemGetLocalMinMax(ball); r = V(b.min) + \" \" + V(b.max);",
         "0.00,0.00,0.00,1.00 0.00,0.00,0.00,1.00"},
        {"local b = ItemGetWorldMinMax(ball); r = V(b.min) + \" \" + V(b.max);",
         "6.00,5.00,0.00,1.00 6.00,5.00,0.00,1.00"},
        {"ItemSetPosition(crate, Vector(10, 0, 0)); ItemSetRotation(crate, Vector(0, 0, 0));"
         "ItemSetPivot(crate, Vector(0, 0, 0));"
         "ItemSetScale(crate, Vector(1, 1, 1));"
         "local l = ItemGetLocalMinMax(crate); local w = ItemGetWorldMinMax(crate);"
         "r = (w.min.x - l.min.x) + \" \" + (w.max.x - l.max.x) + \" \" + (l.max.x > l.min.x);",
         "10 10 true"},
        {"ItemSetMatrix(crate, Matrix4()); r = V(ItemGetWorldPosition(crate));",
         "0.00,0.00,0.00,1.00"},
        {"local m = Matrix4(); m.m03 = 4; m.m13 = nan; ItemSnapshotMatrix(crate, m);"
         "r = V(ItemGetPosition(crate));",
         "4.00,0.00,0.00,1.00"},
        {"ItemSetLinkInheritsPositionOnly(crate, true); ItemComputeMinMax(crate);"
         "ItemSnapshotTransformation(crate); ItemRecordLocation(crate);"
         "ItemSetLogicTransformation(crate, Matrix4()); r = V(ItemGetPosition(crate));",
         "4.00,0.00,0.00,1.00"},
    });
    // Order 5 is RotationOrderXYZ, the last one accepted before the refused values. Each of the
    // four logs its own line and leaves the order alone.
    for (const char* order : {"-2147483648", "7", "-1", "99"})
        EXPECT_TRUE(log.Has(std::string("[*] Rotation order ") + order +
                            " is not one of 0..6; the item keeps order 5.\n"))
            << order << "\n"
            << log.Text();
    log.Clear();
    // Parenting an item to itself logs a line but raises nothing, so the script goes on.
    EXPECT_EQ(Say("ItemSetParent(crate, crate);"), "");
    EXPECT_TRUE(log.Has("[!] Cannot parent item to itself.\n")) << log.Text();
    // The second call would close a loop, crate under camera under crate. Not both may have a
    // parent afterwards, as a walk up the links would then never end; the test leaves open which
    // link was cut.
    EXPECT_EQ(
        Say("ItemSetParent(crate, camera); ItemSetParent(camera, crate);"
            "r = ObjectIsValid(ItemGetParent(camera)) && ObjectIsValid(ItemGetParent(crate));"),
        "false");
    EXPECT_TRUE(log.Has("[*] Deadlock detected, link chain has been corrected.\n")) << log.Text();
}

// ItemActivateHierarchy goes down the hierarchy parents first, children in
// their order; an item its scripts delete on the way stays whole until the
// walk is over, and a long chain is taken whole.
TEST_F(ItemFunctions, ActivateHierarchyGoesParentsFirstAndOutlivesItsScripts) {
    // The guard at the top keeps order and doomed when the file is run again for another item.
    // When c1 is told, it deletes the doomed item and flushes the deletion queue at once, in the
    // middle of the walk; doomed is cleared so that this happens a single time.
    const std::string unit =
        "if (!(\"order\" in getroottable())) { ::order <- \"\"; ::doomed <- null; }\n"
        "class Tell { function OnActivate(item, on) {\n"
        "  ::order += ItemGetName(item) + (on ? \"+\" : \"-\") + \" \";\n"
        "  if (::doomed && ItemGetName(item) == \"c1\") {\n"
        "    SceneDeleteItem(scene, ::doomed); SceneFlushDeletionQueue(scene); ::doomed = null;\n"
        "  }\n"
        "} }\n";
    Put("api_tell.nut", unit);
    // Makes an item with one Tell unit and publishes it to scripts under its own name. Cameras
    // serve as plain items here; the link to the parent is made before the script is set up.
    const auto add = [this](const char* name, nMItem* parent) {
        nMItem* item = scene->CreateItem(kItemKindCamera, name);
        if (parent) item->SetParent(parent->GetItemPart());
        nScriptUnit* tell = item->NewScriptUnit();
        tell->SetScriptPath("api_tell.nut");
        tell->SetClassName("Tell");
        item->SetupScript();
        Publish(name, kObjectTypeItem, item);
        return item;
    };
    // c1 and c2 are siblings in this order, each with one child, so a walk that finishes a branch
    // before the next gives root, c1, g1, c2, g2.
    nMItem* root = add("root", nullptr);
    nMItem* c1 = add("c1", root);
    add("g1", c1);
    nMItem* c2 = add("c2", root);
    add("g2", c2);
    // In the second walk c1 deletes c2 before the walk gets there, yet c2 and g2 still report "+".
    // Only afterwards is the handle of c2 dead. g2 lives on without a parent, since ItemGetParent
    // accepts its handle and gives back an empty one.
    Check({
        {"ItemActivateHierarchy(root, false); r = ::order; ::order = \"\";",
         "root- c1- g1- c2- g2- "},
        {"::doomed = c2; ItemActivateHierarchy(root, true); r = ::order; ::order = \"\";",
         "root+ c1+ g1+ c2+ g2+ "},
        {"r = ObjectIsValid(c2) + \" \" + ObjectIsValid(ItemGetParent(g2));", "false false"},
    });
    EXPECT_FALSE(vm.IsKilled());

    // A long chain, taken whole.
    nScene deep(&engine, &vm);
    nMItem* last = nullptr;
    for (int i = 0; i < 20000; ++i) {
        nMItem* item = deep.CreateItem(kItemKindCamera, "link");
        if (last) item->SetParent(last->GetItemPart());
        else Publish("chain", kObjectTypeItem, item);
        last = item;
    }
    ASSERT_EQ(Say("ItemActivateHierarchy(chain, false); r = ItemIsActive(chain);"), "false");
    // The list of active items is read after an update of the scene, and the deepest item is asked
    // on its own to show that the walk got to the end.
    deep.Update(0);
    EXPECT_EQ(deep.GetActiveItems().GetCount(), 0u);
    EXPECT_FALSE(last->IsActive());
}

// Works on the ball, a dynamic body of mass 2, and the crate, one of mass 1.5. Velocities, gravity
// and shapes carry over from one statement to the next, which is why many of them first set speed
// or gravity to zero.
TEST_F(ItemFunctions, PhysicsActsOnTheRigidBodies) {
    nPhysicWorld* world = scene->GetPhysicWorld();
    // Modes 3 for the ball and 1 for the ground pack into 31; the velocity 3, 4, 0 has length 5;
    // half of the gravity -9.8 is -4.9. A gravity set directly has NaN turned into 0 and 1e30 cut
    // to 1e9. The physic flags are accepted but change nothing and read as 0, though a null item
    // still raises. Acceleration and previous position read as zero vectors with w as 1.
    Check({
        {"r = ItemGetPhysicMode(ball) * 10 + ItemGetPhysicMode(scene.findItem(\"Ground\"));", "31"},
        {"r = ItemGetMass(crate);", "1.5"},
        {"ItemSetLinearVelocity(ball, Vector(3, 4, 0)); r = ItemGetSpeed(ball);", "5"},
        {"r = V(ItemGetPreviousLinearVelocity(ball)) == V(ItemGetLinearVelocity(ball));", "true"},
        {"ItemSetGravityScale(ball, 0.5); r = V(ItemGetGravity(ball));", "0.00,-4.90,0.00,1.00"},
        {"ItemSetGravity(ball, Vector(0, nan, 1e30)); r = V(ItemGetGravity(ball));",
         "0.00,0.00,1000000000.00,1.00"},
        {"ItemSetGravity(ball, Vector(0, -9.8, 0)); ItemSleep(ball); r = ItemIsSleeping(ball);",
         "true"},
        {"ItemWake(ball); r = ItemIsSleeping(ball);", "false"},
        {"ItemPhysicSetFlag(ball, 7); r = ItemPhysicGetFlag(ball) + \" \" + ItemCollided(ball);",
         "0 false"},
        {"r = ItemPhysicSetFlag(ball, 7) == null;", "true"},
        {"ItemPhysicSetFlag(NullItem, 7);", "raised: CObject is null"},
        {"r = V(ItemGetLinearAcceleration(ball)) + \" \" + V(ItemGetPhysicPreviousPosition(ball));",
         "0.00,0.00,0.00,1.00 0.00,0.00,0.00,1.00"},
        {"ItemSetInertiaTensorAndCom(ball, Matrix3(), Vector()); ItemSetLinearDamping(ball, nan);"
         "ItemSetAngularDamping(ball, 0.1); ItemPhysicSetLinearFactor(ball, Vector(1, 1, 1));"
         "ItemPhysicSetAngularFactor(ball, Vector(1, 1, 1));",
         ""},
        {"ItemSetInertiaTensorAndCom(ball, Vector(), Vector());", "raised: Invalid instance type"},
        {"ItemApplyForce(ball, Vector(), 1);",
         "raised: parameter 3 has an invalid type 'integer' ; expected: 'instance'"},
    });
    // A body put to sleep stays asleep through a step of the world.
    ASSERT_EQ(Say("ItemSleep(ball); r = ItemIsSleeping(ball);"), "true");
    // The ball has gravity of -9.8 again at this point, so a body that was awake would have picked
    // up speed in this step.
    world->Step(1.0f / 60.0f);
    EXPECT_EQ(Say("r = ItemIsSleeping(ball) && !ball.physicsActive() &&"
                  " ItemGetLinearVelocity(ball).Len() == 0;"),
              "true");
    ASSERT_EQ(Say("ItemWake(ball); r = ball.physicsActive();"), "true");
    // A centred body turns where it is.
    ASSERT_EQ(Say("::before <- V(ItemGetPhysicPosition(ball));"
                  "ItemSetPhysicRotation(ball, Vector(0.3, 0.5, 0));"
                  "r = (V(ItemGetPhysicPosition(ball)) == before) + \" \" + "
                  "V(ItemGetPhysicRotation(ball));"),
              "true 0.30,0.50,0.00,1.00");
    // The reset sets place and rotation together, clearing the 0.3 and 0.5 from above;
    // ItemSetPhysicPosition then moves the body and leaves the rotation at zero.
    EXPECT_EQ(Say("ItemPhysicResetTransformation(ball, Vector(6, 8, 0), Vector(0, 0, 0));"
                  "ItemSetPhysicPosition(ball, Vector(6, 9, 0));"
                  "r = V(ItemGetPhysicPosition(ball)) + \" \" + V(ItemGetPhysicRotation(ball));"),
              "6.00,9.00,0.00,1.00 0.00,0.00,0.00,1.00");
    // An impulse is a change of velocity at once; a force acts over a step.
    EXPECT_EQ(Say("ItemSetLinearVelocity(ball, Vector(0, 0, 0));"
                  "ItemApplyLinearImpulse(ball, Vector(0, 10, 0));"
                  "r = V(ItemGetLinearVelocity(ball));"),
              "0.00,10.00,0.00,1.00");
    // The impulse above gave the full 10 although the mass is 2, so it is not divided by the mass.
    // The force here acts at the body's own centre and so must not turn it; 20 / 2 over 1/60
    // second gives about 0.17, above the limit of 0.1.
    EXPECT_EQ(Say("ItemSetLinearVelocity(ball, Vector(0, 0, 0)); ItemSetGravity(ball, Vector());"
                  "ItemApplyForce(ball, ItemGetPhysicPosition(ball), Vector(20, 0, 0));"),
              "");
    world->Step(1.0f / 60.0f);
    EXPECT_EQ(Say("r = ItemGetLinearVelocity(ball).x > 0.1 && ItemGetAngularVelocity(ball).Len() < "
                  "0.01;"),
              "true");
    // 100 on a mass of 1.5 gains about 1.1 in one step, far more than the 0.16 gravity takes, so
    // the crate must be rising.
    EXPECT_EQ(Say("ItemApplyLinearForce(crate, Vector(0, 100, 0));"), "");
    world->Step(1.0f / 60.0f);
    EXPECT_EQ(Say("r = ItemGetLinearVelocity(crate).y > 0.1;"), "true");
    // A rebuilt body takes the masses of its shapes: the same force over
    // one step, on 2 then on 5 units of mass.
    const std::string push =
        "ItemSetGravity(ball, Vector()); ItemSetLinearVelocity(ball, Vector());"
        "ItemSetAngularVelocity(ball, Vector());"
        "ItemApplyLinearForce(ball, Vector(0, 600, 0));";
    // 600 / 2 / 60 = 5 for the ball's first mass. push clears gravity and both velocities, so the
    // result comes from this force alone.
    ASSERT_EQ(Say(push), "");
    world->Step(1.0f / 60.0f);
    EXPECT_EQ(Say("r = V(ItemGetLinearVelocity(ball));"), "0.00,5.00,0.00,1.00");
    EXPECT_EQ(Say("local s = ItemAddCollisionShape(ball); ShapeSetSphere(s, 0.25);"
                  "ShapeSetMass(s, 3); ItemUpdateInertiaTensorFromCollision(ball);"
                  "r = ItemGetMass(ball);"),
              "5");
    // The new sphere brings the mass to 2 + 3 = 5, and 600 / 5 / 60 = 2. A result of 5 would mean
    // that the body still had its old mass.
    ASSERT_EQ(Say(push), "");
    world->Step(1.0f / 60.0f);
    EXPECT_EQ(Say("r = V(ItemGetLinearVelocity(ball));"), "0.00,2.00,0.00,1.00");
    log.Clear();
    EXPECT_EQ(
        Say("ItemSetPhysicPreviousPosition(ball, Vector()); ItemPhysicSynchronizeCollision(ball);"),
        "");
    // The whole log is compared: the two calls write one line each and nothing else.
    EXPECT_EQ(log.Text(), "[!] OBSOLETE\n[!] OBSOLETE\n");
}

// A force or torque a script applies once acts in exactly one step of the
// world, whatever the frame rate: at 1000 frames a second most frames run no
// step, at 30 each runs two. The ball: a centred sphere of radius 1 and
// mass 2 (inertia 0.8), lifted clear of the ground, without gravity.
TEST_F(ItemFunctions, OneForceActsForOneStepAtAnyFrameRate) {
    nPhysicWorld* world = scene->GetPhysicWorld();
    // The expected velocities below are worked out for steps of 1/60 second, so the test stops
    // here if the step is another.
    ASSERT_FLOAT_EQ(world->GetFixedStep(), 1.0f / 60.0f);
    // Puts the ball back to the same state before each case, awake and at rest at 0, 50, 0, since
    // the cases share one body.
    const std::string still =
        "ItemSetGravity(ball, Vector()); ItemWake(ball);"
        "ItemPhysicResetTransformation(ball, Vector(0, 50, 0), Vector());"
        "ItemSetLinearVelocity(ball, Vector()); ItemSetAngularVelocity(ball, Vector());";
    // Expected are the linear and then the angular velocity after one step. 120 / 2 / 60 = 1. The
    // force of 60 acts 1 beside the centre: it moves the ball by 60 / 2 / 60 = 0.5, and its torque
    // of 60 turns it by 60 / 0.8 / 60 = 1.25. The torque of 4.8 gives 4.8 / 0.8 / 60 = 0.1. Two
    // forces of 60 equal the first case.
    const Cases cases = {
        {"ItemApplyLinearForce(ball, Vector(0, 0, 120));",
         "0.00,0.00,1.00,1.00 0.00,0.00,0.00,1.00"},
        {"ItemApplyForce(ball, Vector(1, 50, 0), Vector(0, 60, 0));",
         "0.00,0.50,0.00,1.00 0.00,0.00,1.25,1.00"},
        {"ItemApplyTorque(ball, Vector(0, 4.8, 0));", "0.00,0.00,0.00,1.00 0.00,0.10,0.00,1.00"},
        // Two in one frame add up.
        {"ItemApplyLinearForce(ball, Vector(60, 0, 0));"
         "ItemApplyLinearForce(ball, Vector(60, 0, 0));",
         "1.00,0.00,0.00,1.00 0.00,0.00,0.00,1.00"},
    };
    for (const int rate : {1000, 30}) {
        for (const auto& [statement, velocities] : cases) {
            ASSERT_EQ(Say(still + statement), "");
            // Both rates cover 0.2 seconds, 200 frames or 6, which is about twelve steps. A force
            // kept for a second step would double the numbers, for instance 2.00 in the first
            // case, and one dropped in a frame without a step would leave 0.
            for (int frame = 0; frame < rate / 5; ++frame) world->Step(1.0f / float(rate));
            EXPECT_EQ(Say("r = V(ItemGetLinearVelocity(ball)) + \" \" + "
                          "V(ItemGetAngularVelocity(ball));"),
                      velocities)
                << rate << " frames a second: " << statement;
        }
    }
}

// A script that moves a body the world has put to sleep moves the drawn
// item with it: after the scene's next step the item stands where the body
// is (the crate's body sits its centre of mass above the item's origin),
// whichever function set the body's place, and the body is awake to fall
// or be struck from there. A Kinematic body is moved through its item
// instead, and follows it.
TEST_F(ItemFunctions, MovingASleepingBodyMovesItsItem) {
    uint64_t clock = 1000000;
    // The engine reads this variable as its clock, so time passes only when the test adds to it
    // and does not depend on the machine. ResetClock follows so that the first difference is taken
    // from the new source.
    engine.SetClockSource([](void* at) { return *static_cast<uint64_t*>(at); }, &clock);
    engine.ResetClock();
    // Two nominal frames' time: at least one step of the world.
    const auto frame = [&] {
        clock += 2 * nVantor::kNominalFrameDelta;
        engine.UpdateClock();
        scene->Update(kSceneUpdatePhysics);
    };
    // Gives the item's world position and then the body's position as one text, so that a single
    // comparison covers both.
    const auto places = [&](const std::string& item) {
        return Say("r = V(ItemGetWorldPosition(" + item + ")) + \" \" + V(ItemGetPhysicPosition(" +
                   item + "));");
    };
    // Without gravity the bodies stay where they are put, and exact positions can be compared
    // after a step.
    ASSERT_EQ(Say("ItemSetGravity(ball, Vector()); ItemSetGravity(crate, Vector());"), "");
    const struct {
        const char* statement;
        const char* item;
        const char* item_and_body;
    } cases[] = {
        {"ItemSetPhysicPosition(ball, Vector(-3, 4, 1));", "ball",
         "-3.00,4.00,1.00,1.00 -3.00,4.00,1.00,1.00"},
        {"ItemPhysicResetTransformation(ball, Vector(2, 6, -1), Vector(0, 0.5, 0));", "ball",
         "2.00,6.00,-1.00,1.00 2.00,6.00,-1.00,1.00"},
        {"ItemSetPhysicRotation(ball, Vector(0.3, 0, 0));", "ball",
         "2.00,6.00,-1.00,1.00 2.00,6.00,-1.00,1.00"},
        {"ItemSetPhysicPosition(crate, Vector(-3, 7, 0));", "crate",
         "-3.00,7.00,0.00,1.00 -3.00,7.17,0.00,1.00"},
    };
    // The cases run in order: the one that only rotates the ball expects the place set by the case
    // before it. The crate's body reads 0.17 higher than its item, so 7.00 goes with 7.17.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        // The frame after the sleep calls lets the world and scene settle, and the check makes
        // sure both bodies really are asleep. With an awake body the case would prove nothing
        // about waking it.
        ASSERT_EQ(Say("ItemSleep(ball); ItemSleep(crate);"), "");
        frame();
        ASSERT_EQ(Say("r = ball.physicsActive() || crate.physicsActive();"), "false");
        ASSERT_EQ(Say(c.statement), "");
        frame();
        EXPECT_EQ(places(c.item), c.item_and_body);
        EXPECT_EQ(Say(std::string("r = ") + c.item + ".physicsActive();"), "true");
    }
    // The body is rebuilt after the change of mode, and then the item is moved and not the body.
    // After the frame the body stands at 3.17, the crate's usual 0.17 above the item.
    ASSERT_EQ(Say("ItemSetPhysicMode(crate, PhysicModeKinematic);"
                  "ItemUpdateInertiaTensorFromCollision(crate);"
                  "ItemSetPosition(crate, Vector(1, 3, 0));"),
              "");
    frame();
    EXPECT_EQ(places("crate"), "1.00,3.00,0.00,1.00 1.00,3.17,0.00,1.00");
    // clock is a local variable and the engine outlives this function, so the engine must stop
    // reading it here.
    engine.SetClockSource(nullptr, nullptr);
}

// Covers a shape from its creation to the body built from it. The crate starts with two shapes, so
// the one added here has index 2, and the rest of the test changes that same shape.
TEST_F(ItemFunctions, CollisionShapesAndConstraints) {
    // An index outside 0 to 2 gives null and does not raise. A negative mass becomes 0.
    // ShapeGetItem hands back an item handle without an object, and PositionConstraintNew does the
    // same with a constraint handle, so using the joint raises. The arguments of
    // PositionConstraintNew are checked all the same: a camera handle, a matrix in place of a
    // vector or an item in place of the scene is refused.
    Check({
        {"::shape <- ItemAddCollisionShape(crate); r = ItemGetShapeFromIndex(crate, 2).type();",
         "37"},
        {"r = ItemGetShapeFromIndex(crate, 3) == null;", "true"},
        {"r = ItemGetShapeFromIndex(crate, -1) == null;", "true"},
        {"r = ItemGetShapeFromIndex(crate, -2147483647 - 1) == null;", "true"},
        {"r = ItemGetShapeFromIndex(crate, 2147483647) == null;", "true"},
        {"r = ShapeSetSphere(shape, 2);", "true"},
        {"r = ObjectIsValid(ShapeGetItem(shape)) + \" \" + ShapeGetItem(shape).type();",
         "false 24"},
        {"ShapeSetPosition(shape, Vector(1, 2, 3, 0)); r = V(ShapeGetPosition(shape));",
         "1.00,2.00,3.00,1.00"},
        {"ShapeSetRotation(shape, Vector(0, 1, 0, 7)); r = V(ShapeGetRotation(shape));",
         "0.00,1.00,0.00,1.00"},
        {"ShapeSetMass(shape, 2.5); r = ShapeGetMass(shape);", "2.5"},
        {"ShapeSetMass(shape, -1); r = ShapeGetMass(shape);", "0"},
        {"ShapeSetMass(NullItem, 1);", "raised: Expected 'Collision Shape' got 'Item'"},
        {"r = ShapeGetMass(ItemGetShapeFromIndex(crate, 1));", "0.5"},
        {"r = ItemGetShapeFromIndex(crate, 0).type();", "37"},
        {"::joint <- PositionConstraintNew(scene, crate, ball, Vector(), Vector());"
         "r = joint.type() == EngineTypePhysicConstraint && !ObjectIsValid(joint);",
         "true"},
        {"ConstraintGetAnchorHookWorld(joint);", "raised: CObject is null"},
        {"ConstraintEnable(joint, true);", "raised: CObject is null"},
        {"ConstraintSetAnchorItem(joint, crate);", "raised: CObject is null"},
        {"PositionConstraintNew(scene, eye, ball, Vector(), Vector());",
         "raised: Expected 'Item' got 'Camera'"},
        {"PositionConstraintNew(scene, crate, ball, Vector(), Matrix3());",
         "raised: Invalid instance type"},
        {"PositionConstraintNew(crate, crate, ball, Vector(), Vector());",
         "raised: Expected 'Scene' got 'Item'"},
    });
    // The native shape is read directly, to see the kind and sizes that the script calls stored.
    // The radius 2 from ShapeSetSphere sits in the first of four numbers.
    auto* shape = static_cast<nPhysicShape*>(Pointer("shape"));
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->kind, nPhysicShape::kSphere);
    EXPECT_EQ(Dimensions(shape), "2 0 0 1");
    // The first number is the dynamic friction, the second the static one.
    EXPECT_EQ(Say("ShapeSetFriction(shape, 0.2, 0.7); ShapeSetRestitution(shape, 0.3);"), "");
    EXPECT_FLOAT_EQ(shape->dynamic_friction, 0.2f);
    EXPECT_FLOAT_EQ(shape->static_friction, 0.7f);
    EXPECT_FLOAT_EQ(shape->restitution, 0.3f);
    // Sizes that would make a degenerate body are raised with a line.
    const std::vector<std::pair<std::string, std::string>> sizes = {
        {"ShapeSetSphere(shape, 0)", "0.001 0 0 1"},
        {"ShapeSetSphere(shape, nan)", "0.001 0 0 1"},
        {"ShapeSetBox(shape, Vector(-1, 2, nan))", "0.001 2 0.001 1"},
        {"ShapeSetBox(shape, Vector(1e30, 1, 1))", "1e+07 1 1 1"},
        {"ShapeSetCapsule(shape, -0.5, 2)", "0.001 2 0 1"},
        {"ShapeSetCylinder(shape, 0.5, -3)", "0.5 0.001 0 1"},
    };
    // Sizes are held to 0.001 to 1e7, and NaN becomes the lower limit. The calls still answer
    // true, so the log line is the only sign of a change; the log is cleared each time so that a
    // line from an earlier size cannot pass for this one.
    for (const auto& [call, dimensions] : sizes) {
        log.Clear();
        EXPECT_EQ(Say("r = " + call + ";"), "true") << call;
        EXPECT_EQ(Dimensions(shape), dimensions) << call;
        EXPECT_TRUE(Logged("[*] Collision shape size")) << call << log.Text();
    }
    // Both calls act on the same shape, and the later one decides: the mesh kind is replaced by
    // the convex one.
    EXPECT_EQ(Say("r = ShapeSetMesh(shape, \"geometries/crate.nml\") && "
                  "ShapeSetConvex(shape, \"geometries/crate.nml\");"),
              "true");
    EXPECT_EQ(shape->kind, nPhysicShape::kConvex);
    // Scripts can read the self mask back as 6, and switching collision off shows as a body that
    // is not active.
    EXPECT_EQ(Say("ItemSetSelfMask(crate, 6); ItemSetCollisionMask(crate, -1);"
                  "ItemCollisionActivate(crate, false); r = crate.selfMask() + \" \" + "
                  "crate.physicsActive();"),
              "6 false");
    // The body is built from every shape, the clamped ones included.
    EXPECT_EQ(Say("ShapeSetBox(shape, Vector(0, 0, 0)); ShapeSetMass(shape, 2.5);"
                  "ItemUpdateInertiaTensorFromCollision(crate); r = ItemGetMass(crate);"),
              "4");
    // 1.5 from the crate's own two shapes and 2.5 from this one make the mass 4, so the box of
    // size zero was raised and not dropped. The step that follows only has to run with such a
    // body.
    EXPECT_FALSE(Logged("left out")) << log.Text();
    scene->GetPhysicWorld()->Step(1.0f / 60.0f);
}

// Items of a scene without a physics world have no physic item.
TEST_F(ItemFunctions, ItemsWithoutPhysicItemDoNothing) {
    // A scene of its own that is given no physics world; its item reaches the script through
    // addObject and a cast to an item handle.
    nScene bare(&engine, &vm);
    Publish("bare", kObjectTypeScene, &bare);
    // None of these calls raises. The getters answer with neutral values: mode, mass and speed are
    // 0, sleeping is false, adding or asking for a shape gives null, and the vectors are zero with
    // w as 1.
    Check({
        {"::loose <- ItemDerivedCastToItem(bare.addObject()); r = ItemGetPhysicMode(loose);", "0"},
        {"r = ItemAddCollisionShape(loose) == null;", "true"},
        {"r = ItemGetShapeFromIndex(loose, 0) == null;", "true"},
        {"ItemApplyForce(loose, Vector(), Vector(0, 1, 0)); ItemApplyLinearImpulse(loose, "
         "Vector(0, 1, 0)); ItemSetLinearVelocity(loose, Vector(1, 0, 0)); ItemSleep(loose);"
         "ItemSetGravityScale(loose, 2); ItemSetPhysicRotation(loose, Vector(1, 0, 0));"
         "ItemPhysicResetTransformation(loose, Vector(), Vector()); ItemSetPhysicPosition(loose, "
         "Vector()); ItemUpdateInertiaTensorFromCollision(loose); ItemCollisionActivate(loose, "
         "true); ItemSetSelfMask(loose, 1); ItemSetCollisionMask(loose, 1);"
         "r = ItemGetMass(loose) + \" \" + ItemGetSpeed(loose) + \" \" + ItemIsSleeping(loose) +"
         " \" \" + V(ItemGetGravity(loose)) + \" \" + V(ItemGetPhysicPosition(loose));",
         "0 0 false 0.00,0.00,0.00,1.00 0.00,0.00,0.00,1.00"},
    });
}

// Handles of items deleted with their scene, of shapes that went with
// their item, and geometries that outlive the object they came from.
TEST_F(ItemFunctions, HandlesOfDeadObjectsRaiseTheBindingError) {
    // A second scene that lives on, so that the geometry kept from the first can be put to use
    // after that one is gone.
    nScene other(&engine, &vm);
    Publish("other", kObjectTypeScene, &other);
    // The handles have to be taken while the scene lives; holder is a light handle, so the cast
    // back to an item is tried on a dead object as well.
    ASSERT_EQ(
        Say("::shape <- ItemGetShapeFromIndex(crate, 0); ::geometry <- ItemGetGeometry(crate);"
            "::holder <- ItemCastToLight(lamp);"),
        "");
    delete scene;
    // The member is cleared so that no later code reaches the deleted scene through it.
    scene = nullptr;
    // The handles notice that their object is gone and raise "Deleted native" in place of touching
    // freed memory. ItemDerivedCastToItem answers a dead light with an empty handle instead. The
    // geometry stays valid without its object and can still be given to a new one in the other
    // scene.
    Check({
        {"ItemGetName(crate);", "raised: Expected 'Item' got 'Deleted native'"},
        {"ItemGetPosition(ball);", "raised: Expected 'Item' got 'Deleted native'"},
        {"ItemApplyLinearImpulse(ball, Vector(0, 1, 0));",
         "raised: Expected 'Item' got 'Deleted native'"},
        {"r = ObjectIsValid(ItemDerivedCastToItem(holder));", "false"},
        {"ShapeGetMass(shape);", "raised: Expected 'Collision Shape' got 'Deleted native'"},
        {"ShapeSetSphere(shape, 1);", "raised: Expected 'Collision Shape' got 'Deleted native'"},
        {"r = ObjectIsValid(geometry) + \" \" + ObjectIsValid(other.addObject(\"copy\", "
         "geometry));",
         "true true"},
    });
}

} // namespace
