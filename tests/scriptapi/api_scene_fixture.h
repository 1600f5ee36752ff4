// A real engine and a real scene (api.nms) with its Bullet world, a
// machine with the script API and the scene published as "scene", for the
// tests of the script API's families. The files a test writes go into a
// folder of its own, searched first, so that bare names in scenes and
// scripts find them and nothing is left where the tests run.
#pragma once

#include "../foundation/fs_test_util.h"
#include "../support/log_capture.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "physics/physicshape.h"
#include "scene/scene.h"
#include "script/cobject.h"
#include "script/scriptvm.h"
#include "scriptapi/registration.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// The dimensions of a collision shape as "x y z w".
inline std::string Dimensions(const nPhysicShape* shape) {
    char text[96];
    std::snprintf(text, sizeof text, "%g %g %g %g", shape->dimensions.x, shape->dimensions.y,
                  shape->dimensions.z, shape->dimensions.w);
    return text;
}

class ApiFamilies : public ::testing::Test {
protected:
    void SetUp() override {
        SearchIn({OV_SCRIPTAPI_TEST_DATA "/api", OV_EXAMPLE_DATA});
        ASSERT_TRUE(vm.Open());
        ASSERT_TRUE(RegisterScriptAPI(vm.GetInterpreter()));
        vm.SetVariable("g_engine", nScriptArgument(kObjectTypeEngine, static_cast<void*>(&engine)),
                       nullptr);
        scene = new nScene(&engine, &vm);
        ASSERT_TRUE(scene->CreatePhysicWorld());
        nGroup* group = nullptr;
        ASSERT_TRUE(scene->ImportFile("api.nms", &group, kLoadAll, 0));
        scene->Setup(true, 1024);
        scene->Reset();
        Publish("scene", kObjectTypeScene, scene);
    }
    void TearDown() override {
        delete scene;
        vm.Close();
        engine.FreeResourceCaches();
        SetSearchPaths(nList<nString>());
    }

    // The test's own folder, then the given ones.
    void SearchIn(std::initializer_list<const char*> folders) {
        nList<nString> paths;
        paths.Add(nString(files.Path().c_str()), true, true);
        for (const char* folder : folders) paths.Add(nString(folder), true, true);
        SetSearchPaths(paths);
    }
    // Writes a file into the test's folder; its full path.
    std::string Put(const std::string& name, const std::string& text) const {
        return files.Put(name, text);
    }
    void Publish(const char* name, int32_t type, void* pointer) {
        vm.SetVariable(name, nScriptArgument(type, pointer), nullptr);
    }
    bool Run(const std::string& text) {
        const std::string name = std::string("api_") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                 ".nut";
        return vm.RunScriptFile(Put(name, text).c_str());
    }
    // What the statement leaves in r (tostring), or "raised: <error>".
    std::string Do(const std::string& statement) {
        if (!Run("r <- \"\";\ntry { " + statement + " } catch (e) { r = \"raised: \" + e; }\n"))
            return "<script failed>";
        nScriptArgument value;
        const char* text = nullptr;
        if (!vm.GetVariable("r", value, nullptr) || !value.GetValue().GetString(&text)) return "?";
        return text ? text : "";
    }
    std::string Eval(const std::string& expression) {
        return Do("r = (" + expression + ").tostring();");
    }
    // What the statement leaves in r, as text; a table of statements and
    // the texts they must leave.
    std::string Say(const std::string& statement) { return Do(statement + " r = r.tostring();"); }
    using Cases = std::vector<std::pair<std::string, std::string>>;
    void Check(const Cases& cases) {
        for (const auto& [statement, result] : cases)
            EXPECT_EQ(Say(statement), result) << statement;
    }
    bool Logged(const std::string& text) const {
        return log.Text().find(text) != std::string::npos;
    }
    // The engine object the handle in the root variable holds.
    void* Pointer(const char* name) {
        g_kept = nullptr;
        RegisterScriptFunction(vm.GetInterpreter(), Keep, "TestKeep", ".x");
        Do(std::string("TestKeep(") + name + ");");
        return g_kept;
    }
    static SQInteger Keep(HSQUIRRELVM v) {
        GetCObject(v, -1, &g_kept, kObjectTypeUndefined);
        return 0;
    }
    static inline void* g_kept = nullptr;

    // Before the machine, so that it outlives it.
    fstest::TempDir files;
    nLogCapture log;
    nVantor engine;
    nSquirrelVM vm{&engine};
    nScene* scene = nullptr;
};
