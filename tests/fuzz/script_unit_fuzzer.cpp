// <ScriptUnit> tags from untrusted bytes: every root is read into a unit,
// written back, formatted and read again; what was read is then set up as a
// fixed class, its parameters stored into the instance, and a method called.
// Files come only from memory, so fuzzed script paths never reach the disk.
#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "foundation/nml.h"
#include "script/cobject.h"
#include "script/scriptunit.h"
#include "script/scriptvm.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

void Discard(void*, const char*) {}

constexpr uint32_t kMaxRoots = 8;
constexpr const char* kScriptPath = "unit.nut";
constexpr const char* kScript =
    "class Unit { a = 0; b = 1.0; s = \"\"; f = false;\n"
    "  function poke(owner, x) { return typeof owner + s + a + x; } }\n";

nSquirrelVM* g_vm = nullptr;
int g_owner = 0;

bool Setup() {
    static nLog quiet;
    quiet.SetSink(&Discard, nullptr);
    SetLog(&quiet);
    SetCurrentFileSystem(&g_memory_fs);
    nIOHandle* handle = g_memory_fs.Open(kScriptPath, false, true, false);
    if (!handle) std::abort();
    g_memory_fs.Write(handle, kScript, uint32_t(std::char_traits<char>::length(kScript)));
    g_memory_fs.Close(handle);
    g_vm = new nSquirrelVM(nullptr);
    return g_vm->Open();
}

void Exercise(nMetaFile* document, const nMetaTag* root) {
    nScriptUnit unit(g_vm);
    if (!unit.LoadFromTag(document, root)) return;
    std::unique_ptr<nMetaTag> saved(unit.SaveToTag(document));
    if (saved) {
        std::string text;
        nMetaFile again;
        if (FormatMetaTag(document, saved.get(), 0, text)) {
            text = "<NML=1.0>\n" + text;
            nScriptUnit reread(g_vm);
            // What was written must read back with the same parameters.
            if (ParseMetaFile(text.data(), int32_t(text.size()), &again) &&
                reread.LoadFromTag(&again, again.GetFirstRoot()) &&
                reread.GetParameters().GetCount() != unit.GetParameters().GetCount())
                std::abort();
        }
    }
    unit.SetScriptPath(kScriptPath);
    unit.SetClassName("Unit");
    unit.SetOwner(&g_owner, kObjectTypeScene);
    if (!g_vm->IsReady() || g_vm->IsKilled()) g_vm->Open();
    const SQInteger top = sq_gettop(g_vm->GetInterpreter());
    if (unit.Setup() && unit.BeginMethodCall("poke", nullptr)) {
        unit.PushArgument(nScriptArgument(1));
        nScriptArgument result;
        unit.EndMethodCall(&result);
    }
    unit.ReleaseInstance();
    // Host operations never leave values behind on the interpreter's stack.
    if (g_vm->IsReady() && sq_gettop(g_vm->GetInterpreter()) != top) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Setup();
    if (!ready || size > 1 << 16) return 0;
    nMetaFile document;
    if (!ParseMetaFile(reinterpret_cast<const char*>(data), int32_t(size), &document)) return 0;
    nMetaTagIterator it;
    uint32_t count = 0;
    for (nMetaTag* root = document.NextRoot(it); root && count < kMaxRoots;
         root = document.NextRoot(it), ++count)
        Exercise(&document, root);
    return 0;
}
