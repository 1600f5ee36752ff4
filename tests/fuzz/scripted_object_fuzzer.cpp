// <ScriptedObject> tags from untrusted bytes: every root is read into a
// scene and into one of its items, written back, formatted and read again;
// the scene with whatever units it got is then set up, reset, updated and
// rendered a few frames and emptied. Scripts come only from memory.
#include "engine/vantor.h"
#include "scene_fuzz_support.h"
#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "foundation/nml.h"
#include "scene/itemkinds.h"
#include "scene/scene.h"
#include "scriptapi/mathclasses.h"
#include "script/scriptvm.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr uint32_t kMaxRoots = 4;
constexpr const char* kScriptPath = "unit.nut";
constexpr const char* kScript =
    "class Unit { n = 0\n"
    "  function OnSetup(self) { n++ }\n"
    "  function OnUpdate(self) { n++ }\n"
    "  function OnLogicUpdate(self, p) { n += p }\n"
    "  function OnReset(self) { n = 0 }\n"
    "  function OnDelete(self) { n = -1 }\n"
    "}\n"
    "class Throw { function OnUpdate(self) { throw \"no\" } }\n";

class Plain : public nMItem {
public:
    explicit Plain(nScene* scene) : nMItem(scene, &m_part, kItemKindCamera), m_part(scene->GetEngine()) {
        m_part.SetManagedItem(this);
    }
    void FrameUpdate() override {}
    void PostUpdate() override {}

private:
    nManagedPart<nItem> m_part;
};

nVantor* g_engine = nullptr;
nSquirrelVM* g_vm = nullptr;

bool Setup() {
    SetCurrentFileSystem(&g_memory_fs);
    nIOHandle* handle = g_memory_fs.Open(kScriptPath, false, true, false);
    if (!handle) std::abort();
    g_memory_fs.Write(handle, kScript, uint32_t(std::char_traits<char>::length(kScript)));
    g_memory_fs.Close(handle);
    nItemKindHandlers handlers;
    handlers.create = [](nScene* scene) -> nMItem* { return new Plain(scene); };
    RegisterItemKind(kItemKindCamera, handlers);
    g_engine = new nVantor();
    g_vm = new nSquirrelVM(g_engine);
    return true;
}

// Text of what the owner writes; empty when it writes nothing.
std::string Written(nScriptedObject* owner, nMetaFile* document, int32_t* units = nullptr) {
    std::unique_ptr<nMetaTag> saved(owner->SaveToTag(document));
    std::string text;
    if (units) *units = saved ? saved->GetChildCount() : 0;
    if (saved && FormatMetaTag(document, saved.get(), 0, text)) return "<NML=1.0>\n" + text;
    return std::string();
}

// What was written reads back into as many units (a unit with nothing to
// store writes nothing), which write the same text again.
void RoundTrip(nScriptedObject* owner, nMetaFile* document) {
    int32_t units = 0;
    const std::string text = Written(owner, document, &units);
    if (text.empty()) return;
    nMetaFile again;
    if (!ParseMetaFile(text.data(), int32_t(text.size()), &again)) return;
    scenefuzz::Check(owner->LoadFromTag(&again, again.GetFirstRoot()) &&
                     int32_t(owner->GetScriptUnits().GetCount()) == units &&
                     (units == 0 || Written(owner, &again) == text));
}

void Exercise(nMetaFile* document, const nMetaTag* root) {
    if (!g_vm->IsReady() || g_vm->IsKilled()) {
        g_vm->Open();
        RegisterVectorClass(g_vm->GetInterpreter());
    }
    const SQInteger top = sq_gettop(g_vm->GetInterpreter());
    {
        nScene scene(g_engine, g_vm);
        scene.SetScriptGlobals(nullptr);
        nMItem* item = scene.CreateItem(kItemKindCamera, "item");
        scenefuzz::Check(item != nullptr);
        const bool read = scene.LoadFromTag(document, root);
        scenefuzz::Check(!read || item->nScriptedObject::LoadFromTag(document, root));
        RoundTrip(&scene, document);
        RoundTrip(item, document);
        scene.Setup(false, 0);
        scene.Reset();
        for (int frame = 0; frame < 3; ++frame) {
            g_engine->UpdateClock();
            scene.Update(kSceneUpdateAll);
            scene.RenderToQueue(0);
            scene.RenderUI(0);
        }
        scene.DeleteContent(false);
        scenefuzz::Check(scene.GetScriptUnits().GetCount() == 0 &&
                         scene.GetAllItems().GetCount() == 0);
    }
    // The scene's calls never leave values behind on the interpreter's stack.
    scenefuzz::Check(!g_vm->IsReady() || sq_gettop(g_vm->GetInterpreter()) == top);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Setup();
    if (!ready) return 0;
    return scenefuzz::ForEachRoot(data, size, kMaxRoots, Exercise);
}
