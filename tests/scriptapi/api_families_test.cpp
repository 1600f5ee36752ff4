// The root functions, the Engine family and the CObject members on a real
// engine and a real scene with its Bullet world: what the root table holds,
// the member table, every member error, textures made empty and handles
// whose objects died.
#include "api_scene_fixture.h"
#include "engine/sound.h"
#include "engine/texture.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "foundation/nml.h"
#include "physics/physicshape.h"
#include "picture/picture.h"
#include "scene/scene.h"
#include "script/cobject.h"
#include "script/scriptvm.h"
#include "scriptapi/arguments.h"
#include "scriptapi/registration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

// Every name the root functions and the Engine family register, with the
// number of script arguments its mask asks for.
TEST_F(ApiFamilies, RootTableHoldsTheRootAndEngineNames) {
    const std::vector<std::string> root = {"__Assert",        "Pow",           "Mod",
                                           "AbsMod",          "ObjectIsValid", "ObjectIsSame",
                                           "ShellExecute",    "FileRename",    "AIPathIsValid",
                                           "GeometryIsValid", "ItemIsValid",   "MetatagIsValid",
                                           "TextureIsValid",  "WidgetIsValid", "WindowIsValid"};
    const std::vector<std::string> engine_names = {"EngineNewResourceCache",
                                                   "EngineNewResourceManagerSet",
                                                   "EngineNewResourceSet",
                                                   "EngineGetResourceCache",
                                                   "EngineGetResourceManagerSet",
                                                   "EngineGetResourceSet",
                                                   "EngineSetResourceCache",
                                                   "EngineSetResourceManagerSet",
                                                   "EngineSetResourceSet",
                                                   "EngineClearResourceCache",
                                                   "EngineDeleteAllResources",
                                                   "EngineGetCacheGeometryList",
                                                   "EngineGetManagerGeometryList",
                                                   "EngineOutputCacheStatistics",
                                                   "EngineFindTexture",
                                                   "EngineCacheUnregisterPicture",
                                                   "EngineUnloadPicture",
                                                   "EngineLoadTexture",
                                                   "EngineLoadTextureBypassCache",
                                                   "EngineLoadPicture",
                                                   "EngineLoadGeometry",
                                                   "EngineLoadGeometryBypassCache",
                                                   "EngineLoadSound",
                                                   "EngineLoadGeometryFromMetafile",
                                                   "EngineSetTextureContent",
                                                   "EngineCreateCanvasTexture",
                                                   "EngineCreateTexture",
                                                   "EngineGetToolMode",
                                                   "EngineGetRenderer",
                                                   "EngineBeginDraw",
                                                   "EngineEndDraw",
                                                   "EngineResetClock",
                                                   "EngineSetClockScale",
                                                   "EngineGetClockScale",
                                                   "EngineSetFixedDeltaFrame",
                                                   "EngineSetFixedFramerateCorrection",
                                                   "EngineEnableLoadCallback",
                                                   "EngineSetResourceAutoSetup",
                                                   "EngineSetupResources",
                                                   "EngineSetupAllGeometries",
                                                   "EngineDeleteTexture"};
    EXPECT_EQ(root.size(), 15u);
    EXPECT_EQ(engine_names.size(), 41u);
    for (const auto* names : {&root, &engine_names})
        for (const std::string& name : *names)
            EXPECT_EQ(Eval("typeof " + name), "function") << name;
    // Each name is its closure's name in call-stack listings.
    EXPECT_EQ(Eval("EngineNewResourceSet.getinfos().name"), "EngineNewResourceSet");
    const std::vector<std::pair<std::string, int>> constants = {{"SystemClockFrequency", 10000},
                                                                {"EngineTypeUndefined", 0},
                                                                {"EngineTypeDeletednative", 1},
                                                                {"EngineTypeCThread", 2},
                                                                {"EngineTypeResourceSet", 4},
                                                                {"EngineTypeTruetypeFont", 10},
                                                                {"EngineTypeBaseSizer", 15},
                                                                {"EngineTypeSceneGroup", 23},
                                                                {"EngineTypeCollisionShape", 37},
                                                                {"EngineTypePhysicConstraint", 38},
                                                                {"EngineTypeHID", 42},
                                                                {"EngineTypeEditorPlugin", 43},
                                                                {"EngineTypeAnimationSource", 46},
                                                                {"objectTypeScene", 9},
                                                                {"PlatformWin32", 0},
                                                                {"PlatformLinuxX86", 1},
                                                                {"PlatformNintendoWii", 2},
                                                                {"PlatformUnknown", 65535},
                                                                {"g_platform", 0},
                                                                {"NoTool", 0},
                                                                {"ToolEdit", 1},
                                                                {"ToolPreview", 2},
                                                                {"ToolProjectPreview", 3}};
    for (const auto& [name, value] : constants)
        EXPECT_EQ(Eval(name), std::to_string(value)) << name;
    // One constant per type tag.
    int type_constants = 0;
    for (int type = 0; type < kObjectTypeCount; ++type) {
        std::string name = std::string("EngineType") + GetObjectTypeName(type);
        name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
        type_constants += Eval(name) == std::to_string(type);
    }
    EXPECT_EQ(type_constants, 47);
}

// The one declaration of the class, in order, with every member's count
// and mask, and every member given its function.
TEST_F(ApiFamilies, MemberTableIsTheClassDeclaration) {
    struct Row {
        const char* name;
        int32_t count;
        const char* mask;
    };
    const std::vector<Row> expected = {{"_SCypeof", 1, nullptr},
                                       {"constructor", -1, "."},
                                       {"_cmp", 2, ".xx"},
                                       {"isValid", 1, "."},
                                       {"isNull", 1, "."},
                                       {"type", 1, "."},
                                       {"isCommandListDone", 1, "."},
                                       {"setCommandList", 2, ".s"},
                                       {"name", 1, "."},
                                       {"setName", 2, ".s"},
                                       {"load", -2, ".s"},
                                       {"setPosition", 2, ".x"},
                                       {"position", 1, "."},
                                       {"setRotation", 2, ".x"},
                                       {"rotation", 1, "."},
                                       {"scene", 1, "."},
                                       {"setNoTarget", 1, "."},
                                       {"setParent", 2, ".x"},
                                       {"matrix", 1, "."},
                                       {"worldPosition", 1, "."},
                                       {"ui", 1, "."},
                                       {"currentCamera", 1, "."},
                                       {"setCurrentCamera", 2, ".x"},
                                       {"findGroup", -1, ".s"},
                                       {"addObject", -1, ".sx"},
                                       {"findItem", 2, ".s|i"},
                                       {"physicsFrequency", 1, "."},
                                       {"setPhysicsFrequency", 2, ".n"},
                                       {"physicsActive", 1, "."},
                                       {"setPhysicsActive", 2, ".b"},
                                       {"physicsMode", 1, "."},
                                       {"setPhysicsMode", 2, ".i"},
                                       {"linearVelocity", 1, "."},
                                       {"setLinearVelocity", 2, ".x"},
                                       {"angularVelocity", 1, "."},
                                       {"setAngularVelocity", 2, ".x"},
                                       {"applyLinearImpulse", 2, ".x"},
                                       {"applyImpulse", 3, ".xx"},
                                       {"applyLinearForce", 2, ".x"},
                                       {"applyForce", 3, ".xx"},
                                       {"collisionShapeCount", 1, "."},
                                       {"collisionShape", 2, ".i"},
                                       {"addCollisionShape", 1, "."},
                                       {"collisionMask", 1, "."},
                                       {"setCollisionMask", 2, ".i"},
                                       {"selfMask", 1, "."},
                                       {"setSelfMask", 2, ".i"},
                                       {"setLinearFactor", 2, ".x"},
                                       {"setAngularFactor", 2, ".x"},
                                       {"mass", 1, "."},
                                       {"setMass", 2, ".n"},
                                       {"staticFriction", 1, "."},
                                       {"setStaticFriction", 2, ".n"},
                                       {"dynamicFriction", 1, "."},
                                       {"setDynamicFriction", 2, ".n"},
                                       {"restitution", 1, "."},
                                       {"setRestitution", 2, ".n"},
                                       {"setBox", 2, ".x"},
                                       {"setCapsule", 3, ".nn"},
                                       {"setConvex", 2, ".s"},
                                       {"setCylinder", 3, ".nn"},
                                       {"setMesh", 2, ".s"},
                                       {"setSphere", 2, ".n"},
                                       {"loadGeometry", -2, ".sb"},
                                       {"globalFade", 1, "."},
                                       {"setGlobalFade", 2, ".n"}};
    ASSERT_EQ(expected.size(), 66u);
    const nScriptMemberDecl* member = GetCObjectClassDecl()->members;
    for (const Row& row : expected) {
        ASSERT_NE(member->name, nullptr) << row.name;
        EXPECT_STREQ(member->name, row.name);
        EXPECT_EQ(member->param_check, row.count) << row.name;
        if (row.mask)
            EXPECT_STREQ(member->type_mask, row.mask) << row.name;
        else
            EXPECT_EQ(member->type_mask, nullptr) << row.name;
        EXPECT_NE(member->function, nullptr) << row.name;
        ++member;
    }
    EXPECT_EQ(member->name, nullptr);
    EXPECT_EQ(Eval("CObject().type()"), "0");
    EXPECT_EQ(Eval("CObject().isNull()"), "true");
    EXPECT_EQ(Eval("g_engine._SCypeof()"), "CObject");
}

// Each member error, raised by the member on the handle that meets it.
TEST_F(ApiFamilies, MembersRaiseTheirErrors) {
    Publish("null_scene", kObjectTypeScene, nullptr);
    Publish("null_ui", kObjectTypeWindowSystem, nullptr);
    Publish("null_item", kObjectTypeItem, nullptr);
    Publish("null_engine", kObjectTypeEngine, nullptr);
    ASSERT_TRUE(Run("crate <- scene.findItem(\"Crate\");\ncamera <- scene.currentCamera();\n"
                    "shape <- crate.collisionShape(0);\n"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"crate.setPosition(Matrix4());", "Invalid instance type"},
        {"CObject.position.call(Vector());", "Invalid instance type"},
        {"(clone crate).isValid();", "Internal failure"},
        {"CObject().position();", "Object is null"},
        {"null_item.scene();", "Item is null"},
        {"scene.matrix();", "Object is not an item"},
        {"crate.setParent(scene);", "Object is not an item"},
        {"g_engine.name();", "Object has no name"},
        {"scene.setName(\"x\");", "Cannot set object name"},
        {"null_item.setName(\"x\");", "Object is null"},
        {"scene.position();", "Object has no position"},
        {"scene.setRotation(Vector());", "Object has no rotation"},
        {"scene.isCommandListDone();", "Object cannot execute command lists"},
        {"crate.ui();", "Object is not a scene"},
        {"null_scene.physicsFrequency();", "Scene is null"},
        {"crate.load(\"api.nms\");", "Object cannot be loaded"},
        {"scene.addObject(\"a\", crate, 1);", "Too many parameters"},
        {"scene.addObject(\"a\", CObject());", "C Object is null"},
        {"scene.addObject(\"a\", crate);", "Expected 'Geometry' got 'Item'"},
        {"camera.findItem(\"Crate\");", "Object does not manage items"},
        {"camera.findGroup(\"x\");", "Object does not manage groups"},
        {"crate.mass();", "Invalid type"},
        {"shape.loadGeometry(\"x\");", "Invalid type"},
        {"null_engine.loadGeometry(\"x\");", "Object is null"},
        {"scene.globalFade();", "Object is not a scene 2d"},
        {"null_ui.setGlobalFade(1);", "Scene 2d is null"},
        {"scene.setCurrentCamera(null_item);", "Item is null"},
        {"scene.setCurrentCamera(crate);", "Item is not a camera"},
    };
    for (const auto& [statement, error] : cases)
        EXPECT_EQ(Do(statement), "raised: " + error) << statement;
    // None of them stopped the machine: the script caught each.
    EXPECT_FALSE(vm.IsKilled());
}

// The members on the scene's items, shapes and Bullet world.
TEST_F(ApiFamilies, MembersWorkOnItemsShapesAndTheWorld) {
    ASSERT_TRUE(Run("crate <- scene.findItem(7);\nshape <- crate.addCollisionShape();\n"
                    "stack <- scene.findItem(\"Stack\");\n"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"crate.name()", "Crate"},
        {"crate.collisionShapeCount()", "3"},
        {"shape.mass()", "0"},
        {"shape.restitution()", "0.5"},
        {"(shape.setSphere(1), shape.position().y)", "0"},
        {"scene.findItem(99).isNull()", "true"},
        // Metamethods are not members a script can call: identity goes
        // through ObjectIsSame, and ordering handles reaches the boolean _cmp.
        {"ObjectIsSame(scene.findItem(\"Crate\"), crate)", "true"},
        {"crate <=> crate", "raised: _cmp must return an integer"},
        {"stack.findItem(\"Top\").name()", "Top"},
        {"stack.findItem(1234).isNull()", "true"},
        {"stack.findGroup(\"x\").isNull()", "true"},
        {"crate.findGroup(\"x\").isNull()", "true"},
        {"scene.physicsFrequency() > 0.0166 && scene.physicsFrequency() < 0.0167", "true"},
        {"(crate.setPhysicsMode(2), crate.physicsMode())", "2"},
        {"(crate.setCollisionMask(6), crate.collisionMask())", "6"},
        {"(crate.setSelfMask(3), crate.selfMask())", "3"},
        {"ObjectIsSame(crate.scene(), scene)", "true"},
        {"scene.ui().type()", "12"},
        {"(scene.ui().setGlobalFade(0.25), scene.ui().globalFade())", "0.25"},
        {"crate.setCommandList(\"not a command\")", "-1"},
        {"crate.isCommandListDone()", "true"},
        {"(crate.setName(\"Box\"), crate.name())", "Box"},
        {"(crate.setPosition(Vector(1, 2, 3)), crate.worldPosition().x)", "1"},
        // A document loaded into the scene comes as a group, which finds
        // only its own items.
        {"(loaded <- scene.load(\"stack.nms\")).type()", "23"},
        {"loaded.findItem(\"Top\").name()", "Top"},
        {"loaded.findItem(\"Crate\").isNull()", "true"},
        {"scene.load(\"nothing.nms\").isNull()", "true"},
    };
    for (const auto& [expression, result] : cases)
        EXPECT_EQ(Eval(expression), result) << expression;
    auto* shape = static_cast<nPhysicShape*>(Pointer("shape"));
    ASSERT_NE(shape, nullptr);
    Do("shape.setCapsule(0.5, 2);");
    EXPECT_EQ(shape->kind, nPhysicShape::kCapsule);
    EXPECT_EQ(Dimensions(shape), "0.5 2 0 1");
    Do("shape.setSphere(1);");
    EXPECT_EQ(Dimensions(shape), "1 0 0 1");
    Do("shape.setMesh(\"geometries/crate.nml\");");
    EXPECT_EQ(shape->kind, nPhysicShape::kMesh);
    EXPECT_TRUE(shape->geometry_name.EqualsCStr("geometries/crate.nml"));
    // The new scene of a project has no physics world: the members read
    // zeros and change nothing.
    nScene bare(&engine, &vm);
    Publish("bare", kObjectTypeScene, &bare);
    EXPECT_EQ(Eval("(bare.setPhysicsFrequency(0.5), bare.physicsFrequency())"), "0");
    EXPECT_EQ(Eval("bare.addObject(\"Lone\").linearVelocity().x"), "0");
    EXPECT_EQ(Eval("bare.findItem(\"Lone\").physicsMode()"), "0");
}

// Textures made empty have the asked size; sizes out of range give null.
TEST_F(ApiFamilies, TexturesOfTheAskedSize) {
    ASSERT_EQ(Do("canvas <- EngineCreateCanvasTexture(g_engine, 64, 32.9);"
                 "plain <- EngineCreateTexture(g_engine, 16, 8, false);"),
              "");
    auto* canvas = static_cast<nTexture*>(Pointer("canvas"));
    auto* plain = static_cast<nTexture*>(Pointer("plain"));
    ASSERT_NE(canvas, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(canvas->GetWidth(), 64u);
    EXPECT_EQ(canvas->GetHeight(), 32u);
    EXPECT_EQ(canvas->GetTextureFlags(), nTexture::kKeepPixels | nTexture::kDirectUpload);
    EXPECT_EQ(plain->GetWidth(), 16u);
    EXPECT_EQ(plain->GetTextureFlags() & nTexture::kDirectUpload, 0u);
    for (const char* size :
         {"0, 4", "4, -1", "16385, 1", "1e30, 1e30", "0.0 / 0.0, 4", "-1e30, 2", "16384, 16385"}) {
        log.Clear();
        EXPECT_EQ(Eval(std::string("EngineCreateCanvasTexture(g_engine, ") + size + ").isNull()"),
                  "true")
            << size;
        EXPECT_EQ(log.Lines().size(), 1u) << size;
    }
}

// A geometry read from a document is null when the document holds none.
TEST_F(ApiFamilies, GeometryFromADocument) {
    const std::string cached = Eval("EngineGetCacheGeometryList(g_engine).len()");
    nMetaFile crate, scene_document, empty;
    ASSERT_TRUE(LoadMetaFile("geometries/crate.nml", &crate));
    ASSERT_TRUE(LoadMetaFile("api.nms", &scene_document));
    Publish("crate", kObjectTypeMetafile, &crate);
    Publish("scene_document", kObjectTypeMetafile, &scene_document);
    Publish("empty", kObjectTypeMetafile, &empty);
    EXPECT_EQ(Eval("GeometryIsValid(EngineLoadGeometryFromMetafile(g_engine, crate))"), "true");
    EXPECT_EQ(Eval("GeometryIsValid(EngineLoadGeometryFromMetafile(g_engine, scene_document))"),
              "false");
    EXPECT_EQ(Eval("GeometryIsValid(EngineLoadGeometryFromMetafile(g_engine, empty))"), "false");
    EXPECT_EQ(Do("EngineLoadGeometryFromMetafile(g_engine, scene);"),
              "raised: Expected 'Metafile' got 'Scene'");
    // Not entered in any cache.
    EXPECT_EQ(Eval("EngineGetCacheGeometryList(g_engine).len()"), cached);
}

// Handles whose objects died reach nothing: pictures and sounds after the
// cache let go of them, items and shapes of a deleted scene, clones.
SQInteger ReadPicture(HSQUIRRELVM vm) {
    nPicture* picture = nullptr;
    if (SQInteger error = GetObjectArgument(vm, -1, kObjectTypePicture, &picture)) return error;
    sq_pushinteger(vm, static_cast<SQInteger>(picture->GetWidth()));
    return 1;
}

SQInteger ReadSound(HSQUIRRELVM vm) {
    nSound* sound = nullptr;
    if (SQInteger error = GetObjectArgument(vm, -1, kObjectTypeSound, &sound)) return error;
    sq_pushinteger(vm, static_cast<SQInteger>(sound->GetDataSize()));
    return 1;
}

// One second of silence: 8000 frames of 16-bit mono.
std::string SilentWave() {
    std::string wave = "RIFF";
    const auto put = [&wave](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) wave += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(36 + 16000, 4);
    wave += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(8000, 4);
    put(16000, 4);
    put(2, 2);
    put(16, 2);
    wave += "data";
    put(16000, 4);
    return wave + std::string(16000, '\0');
}

TEST_F(ApiFamilies, HandlesOfDeadObjectsReachNothing) {
    RegisterScriptFunction(vm.GetInterpreter(), ReadPicture, "TestPictureWidth", ".x");
    ASSERT_EQ(Do("picture <- EngineLoadPicture(g_engine, \"textures/ground.tga\");"
                 "r = TestPictureWidth(picture).tostring();"),
              "128");
    EXPECT_EQ(Do("EngineClearResourceCache(g_engine); r = TestPictureWidth(picture);"),
              "raised: Expected 'Picture' got 'Deleted native'");
    EXPECT_EQ(Do("picture = EngineLoadPicture(g_engine, \"textures/ground.tga\");"
                 "EngineUnloadPicture(g_engine, \"textures/ground.tga\");"
                 "r = TestPictureWidth(picture);"),
              "raised: Expected 'Picture' got 'Deleted native'");
    EXPECT_EQ(Do("TestPictureWidth(clone g_engine);"), "raised: Internal failure");
    const std::string wave = SilentWave();
    const std::string path = Put("api_silence.wav", wave);
    RegisterScriptFunction(vm.GetInterpreter(), ReadSound, "TestSoundSize", ".x");
    ASSERT_EQ(Do("sound <- EngineLoadSound(g_engine, \"" + path + "\");"
                 "r = TestSoundSize(sound).tostring();"),
              "16000");
    EXPECT_EQ(Do("EngineClearResourceCache(g_engine); r = TestSoundSize(sound);"),
              "raised: Expected 'Sound' got 'Deleted native'");
    ASSERT_EQ(Do("crate <- scene.findItem(\"Crate\"); shape <- crate.collisionShape(0);"
                 "camera <- scene.currentCamera(); ui <- scene.ui();"),
              "");
    delete scene;
    scene = nullptr;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"r = crate.type().tostring();", "1"},
        {"r = crate.isValid().tostring();", "false"},
        {"crate.scene();", "raised: Item is null"},
        {"crate.position();", "raised: Object is null"},
        {"crate.name();", "raised: Object has no name"},
        {"shape.mass();", "raised: Invalid type"},
        {"shape.setPosition(Vector());", "raised: Object is null"},
        {"camera.collisionShapeCount();", "raised: Item is null"},
        {"r = ItemIsValid(camera).tostring();", "false"},
        {"ui.globalFade();", "raised: Object is not a scene 2d"},
    };
    for (const auto& [statement, result] : cases) EXPECT_EQ(Do(statement), result) << statement;
}

} // namespace
