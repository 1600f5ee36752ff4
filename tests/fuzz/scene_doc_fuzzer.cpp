// Scene documents from untrusted bytes: every <Scene> root is loaded into a
// scene with a physics world, written, and the text loaded into a second
// scene must write the same text again; the first scene is then set up
// (instances, octrees, scripts), run for a few frames, drawn into a primitive
// list for both passes, and loaded once more into a group with the flags
// the input picks. Files come only from memory: the small scenes of the
// tests, their geometry and scripts.
#include "engine/renderer.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "foundation/nml.h"
#include "scene/group.h"
#include "scene/particles.h"
#include "scene/scene.h"
#include "scene/terrain.h"
#include "scene_fuzz_support.h"
#include "script/scriptvm.h"
#include "scriptapi/mathclasses.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr uint32_t kMaxRoots = 2;
// A document may ask for many items; the fuzzer's memory is bounded by
// the scene's own limit, kept small here to keep runs quick.
constexpr uint32_t kItemLimit = 512;

nVantor* g_engine = nullptr;
nSquirrelVM* g_vm = nullptr;
uint32_t g_input = 0;

bool Setup() {
    SetCurrentFileSystem(&g_memory_fs);
    // Large terrains and particle pools are refused beyond these, which
    // keeps every input's memory small.
    nTerrain::SetGridBudget(1 << 18);
    nEmitter::SetParticleBudget(1 << 16);
    std::error_code error;
    // Terrains keep their raw files in folders of their own.
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(OV_SCENE_TEST_DATA, error)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string name =
            entry.path().lexically_relative(OV_SCENE_TEST_DATA).generic_string();
        nIOHandle* handle = g_memory_fs.Open(name.c_str(), false, true, false);
        if (!handle) return false;
        g_memory_fs.Write(handle, bytes.data(), uint32_t(bytes.size()));
        g_memory_fs.Close(handle);
    }
    g_engine = new nVantor();
    g_vm = new nSquirrelVM(g_engine);
    return true;
}

std::string Saved(nScene* scene) {
    nMetaFile document;
    document.AddRoot(scene->Serialize(&document));
    std::string text;
    scenefuzz::Check(FormatMetaFile(&document, text));
    return text;
}

// Loads text into a new scene; the scene is returned for more work.
void LoadText(nScene* scene, const std::string& text) {
    nMetaFile document;
    scenefuzz::Check(ParseMetaFile(text.data(), int32_t(text.size()), &document));
    document.SetFileName("saved.nms");
    scenefuzz::Check(scene->Load(&document, document.GetFirstRoot(), nullptr, kLoadAll, 0));
}

void Exercise(nMetaFile* document, const nMetaTag* root) {
    if (root->GetName().DiffersCStr("Scene")) return;
    if (!g_vm->IsReady() || g_vm->IsKilled()) {
        g_vm->Open();
        RegisterVectorClass(g_vm->GetInterpreter());
    }
    const uint32_t input = g_input++;
    nScene scene(g_engine, g_vm);
    scene.SetLoadItemLimit(kItemLimit);
    scene.SetScriptGlobals(nullptr);
    scenefuzz::Check(scene.CreatePhysicWorld());
    scenefuzz::Check(scene.Load(document, root, nullptr, kLoadAll, 0));

    // What was read writes the same text after a round through text.
    const std::string first = Saved(&scene);
    {
        nScene again(g_engine, g_vm);
        again.SetLoadItemLimit(kItemLimit);
        scenefuzz::Check(again.CreatePhysicWorld());
        LoadText(&again, first);
        scenefuzz::Check(Saved(&again) == first);
    }

    scene.Setup(true, 0);
    scene.Reset();
    nRenderer* renderer = g_engine->GetRenderer();
    nPrimitiveList primitives;
    for (int frame = 0; frame < 3; ++frame) {
        g_engine->UpdateClock();
        scene.Update(kSceneUpdateAll);
        scene.RenderSetup(0);
        scene.RenderToQueue(0);
        if (renderer) {
            renderer->BuildPrimitiveList(&primitives, frame % 2);
            renderer->ResetRenderQueue();
        }
    }
    FreePrimitiveList(&primitives);
    // Once more into a group, with the input's choice of parts.
    nGroup* group = nullptr;
    const int32_t flags = int32_t((input * 2654435761u) >> 8) & 0xFFFF;
    scene.Load(document, root, &group, flags, 1);
    if (group) scene.DeleteGroup(group);
    scene.Update(kSceneUpdateAll);
    scene.DeleteContent(false);
    scenefuzz::Check(scene.GetAllItems().GetCount() == 0 && scene.GetGroups().GetCount() == 0);
    if (renderer) renderer->SetViewItem(nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Setup();
    if (!ready) return 0;
    return scenefuzz::ForEachRoot(data, size, kMaxRoots, Exercise);
}
