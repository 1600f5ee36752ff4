// A scene with the item kinds the scene library builds (cameras, objects,
// lights, triggers, instances), on a real engine and script machine. Files
// are found in a scratch folder first, then among the small scenes of
// tests/scene/scenes.
#pragma once

#include "../engine/geometry_test_mesh.h"
#include "../engine/recording_renderer.h"
#include "../foundation/fs_test_util.h"
#include "../support/log_capture.h"
#include "engine/geometry.h"
#include "engine/renderer.h"
#include "engine/vantor.h"
#include "foundation/nml.h"
#include "scene/camera.h"
#include "scene/group.h"
#include "scene/light.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "scene/trigger.h"
#include "script/cobject.h"
#include "script/scriptvm.h"
#include "scriptapi/mathclasses.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#ifndef OV_SCENE_TEST_DATA
#define OV_SCENE_TEST_DATA "tests/scene/scenes"
#endif

namespace kindtest {

// A recording renderer with a viewport of a given size.
class ViewportRenderer : public nRecordingRenderer {
public:
    ViewportRenderer(nVantor* engine, int width, int height)
        : nRecordingRenderer(engine, true), m_width(width), m_height(height) {}
    void GetViewport(int* x, int* y, int* width, int* height) override {
        *x = 0;
        *y = 0;
        *width = m_width;
        *height = m_height;
    }
    void UpdateLight(nLight*) override { calls.push_back("UpdateLight"); }

private:
    int m_width;
    int m_height;
};

// The script's name of an item, for the scripts of the tests.
inline void RegisterNameNative(HSQUIRRELVM v) {
    sq_pushroottable(v);
    sq_pushstring(v, "TestName", -1);
    sq_newclosure(
        v,
        [](HSQUIRRELVM vm) -> SQInteger {
            void* pointer = nullptr;
            if (!GetCObject(vm, 2, &pointer, kObjectTypeItem)) return SQ_ERROR;
            const char* name = static_cast<nMItem*>(pointer)->GetName().CStr();
            sq_pushstring(vm, name ? name : "", -1);
            return 1;
        },
        0);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
}

class KindsTest : public ::testing::Test {
protected:
    void SetUp() override {
        nList<nString> paths;
        paths.Add(nString(dir.Path().c_str()));
        paths.Add(nString(OV_SCENE_TEST_DATA));
        SetSearchPaths(paths);
        ASSERT_TRUE(vm.Open());
        RegisterVectorClass(vm.GetInterpreter());
        RegisterNameNative(vm.GetInterpreter());
        scene = std::make_unique<nScene>(&engine, &vm);
        scene->SetScriptGlobals(nullptr);
    }
    void TearDown() override {
        scene.reset();
        vm.Close();
    }

    // Parses text as a document and loads its <Scene> root.
    bool LoadText(const std::string& text, int32_t flags = kLoadAll, nGroup** group = nullptr,
                  nScene* into = nullptr) {
        nMetaFile document;
        if (!ParseMetaFile(text.data(), int32_t(text.size()), &document)) return false;
        document.SetFileName("text.nms");
        return (into ? into : scene.get())->Load(&document, document.GetFirstRoot(), group, flags, 0);
    }
    // The scene (or a group of it) written as a document's text.
    static std::string SavedText(nScene* from, const nGroup* group = nullptr,
                                 int32_t flags = kLoadAll) {
        nMetaFile document;
        document.AddRoot(from->Save(&document, group, flags));
        std::string text;
        FormatMetaFile(&document, text);
        return text;
    }
    std::string SavedText() { return SavedText(scene.get()); }
    // A scene of the same engine and machine.
    std::unique_ptr<nScene> NewScene() { return std::make_unique<nScene>(&engine, &vm); }

    // Writes a geometry document into the scratch folder.
    void PutGeometry(const char* name, nGeometry& geometry) {
        nMetaFile document;
        document.AddRoot(geometry.Serialize(&document));
        std::string text;
        ASSERT_TRUE(FormatMetaFile(&document, text));
        dir.Put(name, text);
    }
    std::string Put(const std::string& name, const std::string& text) { return dir.Put(name, text); }

    nMItem* Item(const char* name) { return scene->FindItem(name, nullptr); }
    template <class T> T* ItemAs(const char* name) { return dynamic_cast<T*>(Item(name)); }

    // The lines logged that hold text.
    int LinesWith(const std::string& text) const {
        int count = 0;
        for (const std::string& line : log.Lines()) count += line.find(text) != std::string::npos;
        return count;
    }

    fstest::ManagerGuard guard;
    fstest::TempDir dir;
    nLogCapture log;
    nVantor engine;
    nSquirrelVM vm{&engine};
    std::unique_ptr<nScene> scene;
};

// A square of geometry in the z = 0 plane, side 2, with one bone per half
// when skinned: vertices 0 and 3 follow bone 0, vertices 1 and 2 bone 1.
inline void BuildSkinnedQuad(nGeometry& g, uint16_t second_bone = 1) {
    BuildTestMesh(g, {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}, {{{0, 1, 2, 3}}});
    g.AllocateMaterials(1, true);
    g.AllocateSkin(2);
    g.AllocateSkinWeights();
    for (uint32_t v = 0; v < 4; ++v) {
        const bool right = v == 1 || v == 2;
        g.GetSkinWeights()[v] = {{1.0f, 0.0f, 0.0f, 0.0f},
                                 {uint16_t(right ? second_bone : 0), 0, 0, 0}};
    }
}

} // namespace kindtest
