// What the fuzz targets that run the script API share: one machine, scene and engine kept
// for many inputs, since building them costs far more than running an input (the Bullet
// world alone takes tens of milliseconds under the sanitizers). What an input may change is
// put back after it, and what cannot be put back is noticed, so that the target builds it
// again: every input then meets the world a fresh process meets, and a crash it finds
// replays alone.
//
// Fuzzed scripts reach files through an in-memory file system only: every native of the
// script API refuses an argument that names the disk ("disc:" paths), and the file system
// is made again for every input.
#pragma once

#include "class.h"
#include "object.h"
#include "state.h"
#include "table.h"
#include "vm.h"

#include "engine/geometry.h"
#include "engine/renderer.h"
#include "engine/resourcecache.h"
#include "engine/vantor.h"
#include "foundation/clock.h"
#include "foundation/filesystem.h"
#include "foundation/system.h"
#include "physics/physicworld.h"
#include "scene/scene.h"
#include "script/cobject.h"
#include "script/scriptvm.h"
#include "scriptapi/registration.h"
#include "ui/scene2d.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace scriptfuzz {

// FNV-1a over 64-bit words.
class Digest {
public:
    void Add(uint64_t word) {
        for (int i = 0; i < 8; ++i)
            m_value = (m_value ^ ((word >> (8 * i)) & 0xFF)) * 0x100000001B3ull;
    }
    void AddFloat(float value) {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        Add(bits);
    }
    void AddVector(const nVector& v) {
        AddFloat(v.x);
        AddFloat(v.y);
        AddFloat(v.z);
        AddFloat(v.w);
    }
    void AddText(const char* text) {
        for (const char* c = text ? text : ""; *c; ++c) Add(static_cast<uint8_t>(*c));
        Add(0x100);
    }
    uint64_t Value() const { return m_value; }

private:
    uint64_t m_value = 0xCBF29CE484222325ull;
};

// Everything a script can change in the objects reachable from the roots, read through the
// collector's own walk (every value an object holds) and the few words beside it: table
// slots and delegates, array items, class members, metamethods, attributes and flags,
// instance fields and native pointers (with the record of a handle), closure environments
// and captured variables.
class ReachableDigest : public SQGCVisitor {
public:
    uint64_t Of(const std::vector<SQObject>& roots) {
        m_seen.clear();
        m_pending.clear();
        m_digest = Digest();
        for (SQObject root : roots) Visit(root);
        while (!m_pending.empty()) {
            SQObject o = m_pending.back();
            m_pending.pop_back();
            Expand(o);
        }
        return m_digest.Value();
    }

    void Visit(SQObject& o) override {
        m_digest.Add(static_cast<uint64_t>(o._type));
        m_digest.Add(o._unVal.raw);
        // Strings are values; threads hold a whole machine's stack, and none is kept.
        if (!ISREFCOUNTED(o._type) || o._type == OT_STRING || o._type == OT_THREAD) return;
        if (m_seen.insert(o._unVal.pRefCounted).second) m_pending.push_back(o);
    }

private:
    void Expand(SQObject o) {
        switch (o._type) {
        case OT_CLASS: {
            const SQClass* c = _class(o);
            m_digest.Add(reinterpret_cast<uintptr_t>(c->_typetag));
            m_digest.Add(reinterpret_cast<uintptr_t>(c->_hook));
            m_digest.Add(c->_locked);
            for (const SQClassMember& m : c->_methods) m_digest.Add(m.isstatic);
            break;
        }
        case OT_INSTANCE: {
            const SQInstance* in = _instance(o);
            m_digest.Add(reinterpret_cast<uintptr_t>(in->_userpointer));
            m_digest.Add(reinterpret_cast<uintptr_t>(in->_hook));
            if (in->_userpointer && sqtype(in->_class) == OT_CLASS &&
                in->Class()->_typetag == GetCObjectClassDecl()) {
                const auto* record = static_cast<const nCObject*>(in->_userpointer);
                m_digest.Add(static_cast<uint32_t>(record->GetType()));
                m_digest.Add(reinterpret_cast<uintptr_t>(record->GetPointer()));
            }
            break;
        }
        case OT_WEAKREF: Visit(_weakref(o)->_obj); return;
        default: break;
        }
        static_cast<SQCollectable*>(o._unVal.pRefCounted)->Traverse(*this);
    }

    Digest m_digest;
    std::unordered_set<const void*> m_seen;
    std::vector<SQObject> m_pending;
};

// The machine as an input must find it: its root and constant tables, its error handler, the
// handle records alive and everything reachable from the tables.
class MachineBaseline {
public:
    MachineBaseline() {
        sq_resetobject(&m_root);
        sq_resetobject(&m_consts);
        sq_resetobject(&m_error_handler);
    }
    MachineBaseline(const MachineBaseline&) = delete;
    MachineBaseline& operator=(const MachineBaseline&) = delete;

    // Records the machine as it stands, the values it holds kept until Drop, and gives it
    // copies of the recorded tables: what runs from then on never changes the record.
    void Take(HSQUIRRELVM v) {
        Drop();
        m_vm = v;
        sq_collectgarbage(v);
        m_top = sq_gettop(v);
        sq_pushroottable(v);
        Hold(&m_root);
        sq_pushconsttable(v);
        Hold(&m_consts);
        m_error_handler = v->_errorhandler;
        sq_addref(v, &m_error_handler);
        m_records = nCObject::GetLiveCount();
        m_digest = Reachable();
        Install();
    }

    // Gives the machine fresh copies of the recorded tables and its recorded error handler,
    // drops the last error and collects what the input left. False when the machine cannot
    // serve the next input as recorded (a call suspended, an object reachable from the
    // tables changed, a handle record still alive): the caller then builds it again.
    // Whatever outside the machine holds script values of the input (scene units, window
    // handlers) must have let them go first.
    bool Restore(HSQUIRRELVM v) {
        if (v != m_vm || sq_getvmstate(v) != SQ_VMSTATE_IDLE) return false;
        Install();
        sq_collectgarbage(v);
        return sq_gettop(v) == m_top && nCObject::GetLiveCount() == m_records &&
               Reachable() == m_digest;
    }

    // Lets the recorded values go; before the machine closes.
    void Drop() {
        if (!m_vm) return;
        sq_release(m_vm, &m_root);
        sq_release(m_vm, &m_consts);
        sq_release(m_vm, &m_error_handler);
        sq_resetobject(&m_root);
        sq_resetobject(&m_consts);
        sq_resetobject(&m_error_handler);
        m_vm = nullptr;
    }

private:
    void Install() {
        sq_settop(m_vm, m_top);
        PushCopy(m_root);
        sq_setroottable(m_vm);
        PushCopy(m_consts);
        sq_setconsttable(m_vm);
        m_vm->_errorhandler = m_error_handler;
        sq_reseterror(m_vm);
        sq_setinstructionbudget(m_vm, 0);
    }
    void Hold(HSQOBJECT* object) {
        sq_getstackobj(m_vm, -1, object);
        sq_addref(m_vm, object);
        sq_pop(m_vm, 1);
    }
    void PushCopy(const HSQOBJECT& table) {
        sq_pushobject(m_vm, table);
        sq_clone(m_vm, -1);
        sq_remove(m_vm, -2);
    }
    uint64_t Reachable() { return ReachableDigest().Of({m_root, m_consts, m_error_handler}); }

    HSQUIRRELVM m_vm = nullptr;
    HSQOBJECT m_root;
    HSQOBJECT m_consts;
    HSQOBJECT m_error_handler;
    SQInteger m_top = 0;
    uint32_t m_records = 0;
    uint64_t m_digest = 0;
};

// --- Natives that must not reach the disk ---------------------------------------------------

// The natives whose effect on a scene a reset cannot read back (the profiler's font and
// histories): after one ran through, the scene is built again.
inline bool TouchesScene(const std::string& name) { return name == "SceneCreateProfiler"; }

inline bool& SceneTouched() {
    static bool touched = false;
    return touched;
}

// The arguments 2 to top - 2 are the call's; the native wrapped and whether it touches
// what a scene cannot put back are the wrapper's free variables after them.
inline SQInteger GuardedNative(HSQUIRRELVM v) {
    const SQInteger top = sq_gettop(v);
    for (SQInteger i = 2; i <= top - 2; ++i) {
        const SQChar* text = nullptr;
        if (sq_gettype(v, i) == OT_STRING && SQ_SUCCEEDED(sq_getstring(v, i, &text)) &&
            std::strncmp(text, "disc:", 5) == 0) {
            sq_pushnull(v);
            return 1;
        }
    }
    sq_push(v, top - 1);
    for (SQInteger i = 1; i <= top - 2; ++i) sq_push(v, i);
    if (SQ_FAILED(sq_call(v, top - 2, SQTrue, SQFalse))) return SQ_ERROR;
    SQBool touches = SQFalse;
    sq_getbool(v, top, &touches);
    if (touches) SceneTouched() = true;
    return 1;
}

// Replaces the native closure in slot name of the table or class at index (a negative
// index counts from the top before the call) by its guarded wrapper.
inline void GuardSlot(HSQUIRRELVM v, SQInteger index, const char* name, bool touches) {
    const SQInteger top = sq_gettop(v);
    const SQInteger container = index < 0 ? top + 1 + index : index;
    sq_pushstring(v, name, -1);
    if (SQ_FAILED(sq_rawget(v, container)) || sq_gettype(v, -1) != OT_NATIVECLOSURE) {
        sq_settop(v, top);
        return;
    }
    sq_pushbool(v, touches ? SQTrue : SQFalse);
    sq_newclosure(v, GuardedNative, 2);
    sq_setnativeclosurename(v, -1, name);
    sq_pushstring(v, name, -1);
    sq_push(v, -2);
    if (sq_gettype(v, container) == OT_CLASS)
        sq_newslot(v, container, SQFalse);
    else
        sq_rawset(v, container);
    sq_settop(v, top);
}

// Guards every native the script API registered and every member of CObject; those that
// touch a scene beyond what a reset puts back also mark it.
inline void GuardNatives(HSQUIRRELVM v) {
    sq_pushroottable(v);
    for (const auto& [name, mask] : GetRegisteredScriptFunctions()) {
        (void)mask;
        GuardSlot(v, -1, name.c_str(), TouchesScene(name));
    }
    sq_pushstring(v, GetCObjectClassDecl()->class_name, -1);
    if (SQ_SUCCEEDED(sq_rawget(v, -2)) && sq_gettype(v, -1) == OT_CLASS)
        for (const nScriptMemberDecl* m = GetCObjectClassDecl()->members; m->name; ++m)
            if (m->function && std::strcmp(m->name, "constructor") != 0)
                GuardSlot(v, -1, m->name, false);
    sq_pop(v, 2);
}

// Deletes the named slots of the root table.
inline void RemoveRootSlots(HSQUIRRELVM v, std::initializer_list<const char*> names) {
    sq_pushroottable(v);
    for (const char* name : names) {
        sq_pushstring(v, name, -1);
        sq_deleteslot(v, -2, SQFalse);
    }
    sq_pop(v, 1);
}

// What a machine for fuzzed scripts leaves out of the standard libraries: files and
// processes of the real machine.
inline void RemoveHostLibraries(HSQUIRRELVM v) {
    RemoveRootSlots(v, {"file", "loadfile", "dofile", "writeclosuretofile", "system", "remove",
                        "rename", "getenv"});
}

// A class takes no new fields once it has an instance, which also marks it in the digest:
// every class of the root table gets one before the machine is recorded.
inline void LockClasses(HSQUIRRELVM v) {
    const SQInteger top = sq_gettop(v);
    sq_pushroottable(v);
    sq_pushnull(v);
    while (SQ_SUCCEEDED(sq_next(v, -2))) {
        if (sq_gettype(v, -1) == OT_CLASS) sq_createinstance(v, -1);
        sq_settop(v, top + 2);
    }
    sq_settop(v, top);
}

inline SQInteger DoNothing(HSQUIRRELVM) { return 0; }

// Natives that sleep or fill the file cache every input shares do nothing; those that start
// processes or rename files on the disk are left out.
inline void StubHostNatives(HSQUIRRELVM v) {
    const nScriptFunctionEntry stubs[] = {
        {DoNothing, "SystemSleep", ".i"},
        {DoNothing, "SystemCacheFile", ".s"},
    };
    RegisterScriptFunctions(v, stubs);
    RemoveRootSlots(v, {"ShellExecute", "FileRename"});
}

// The host's machine; a script error that kills it is forgotten between inputs.
class Machine : public nSquirrelVM {
public:
    using nSquirrelVM::nSquirrelVM;
    void Revive() { ClearKilled(); }
    // The same for a machine another object owns (a project's).
    static void Revive(nScriptVM& machine) { (machine.*&Machine::ClearKilled)(); }
};

// Opens the machine (again) with the script API as fuzzed code gets it: the standard
// libraries without files and processes, the natives that sleep or reach the host stubbed
// or left out. The record of the machine it replaces goes first.
inline HSQUIRRELVM OpenScriptAPI(nSquirrelVM& machine, MachineBaseline& baseline) {
    baseline.Drop();
    if (!machine.Open()) std::abort();
    HSQUIRRELVM v = machine.GetInterpreter();
    RemoveHostLibraries(v);
    RegisterScriptAPI(v);
    StubHostNatives(v);
    return v;
}

// --- Engine, scene and file system ------------------------------------------------------------

// What scripts set on the engine, recorded once and put back after every input.
struct EngineSettings {
    int32_t clock_scale = 0;
    int32_t fixed_step = 0;
    int32_t correction_rate = 0;
    int32_t correction_accumulator = 0;
    nResourceCache* cache = nullptr;
    // What the Renderer family changes of the engine's renderer.
    uint32_t control_word = 0;
    uint32_t system_word = 0;
    float aspect_ratio = 1.0f;
    bool clean_resources = true;
    bool fog = false;
    nVector fog_colour;

    void Take(nVantor& engine) {
        clock_scale = engine.GetClockScale();
        fixed_step = engine.GetFixedStep();
        correction_rate = engine.GetCorrectionRate();
        correction_accumulator = engine.GetCorrectionAccumulator();
        cache = engine.GetResourceCache();
        if (nRenderer* renderer = engine.GetRenderer()) {
            control_word = renderer->GetControlWord();
            system_word = renderer->GetSystemWord();
            aspect_ratio = renderer->GetGlobalAspectRatio();
            clean_resources = renderer->GetCleanResourcesOnSetup();
            fog = renderer->IsFogEnabled();
            fog_colour = renderer->GetFogColour();
        }
    }
    // What one input loaded or made is gone before the next.
    void Restore(nVantor& engine) const {
        engine.FreeResourceCaches();
        engine.SetResourceCache(cache);
        if (cache) cache->Clear();
        engine.SetClockScale(clock_scale);
        engine.SetFixedStep(fixed_step);
        engine.SetCorrectionRate(correction_rate);
        engine.SetCorrectionAccumulator(correction_accumulator);
        engine.ResetDrawNesting();
        if (nRenderer* renderer = engine.GetRenderer()) {
            // The renderer of the fuzzed machine starts with an empty registry.
            renderer->GetRegistry().Clear();
            renderer->SetControlWord(control_word);
            renderer->SetSystemWord(system_word);
            renderer->SetGlobalAspectRatio(aspect_ratio);
            renderer->SetCleanResourcesOnSetup(clean_resources);
            renderer->SetFog(fog, &fog_colour, 0.0f, 0.0f);
            renderer->SetOutputTexture(nullptr);
            renderer->SetViewItem(nullptr);
            renderer->ResetRenderQueue();
            renderer->ResetStatistics();
        }
    }
};

// The settings of a 2D scene that scripts can change, and what it holds.
inline void Add2DScene(Digest& d, nScene2D& ui) {
    d.AddFloat(ui.GetGlobalFade());
    d.AddVector(ui.GetFadeColor());
    d.Add(ui.GetAceUseRawClock());
    d.AddFloat(ui.GetInternalWidth());
    d.AddFloat(ui.GetInternalHeight());
    for (int i = 0; i < 9; ++i) {
        d.AddFloat(ui.GetScreenMatrix().m[i]);
        d.AddFloat(ui.GetDeviceMatrix().m[i]);
    }
    d.Add(static_cast<uint32_t>(ui.GetSkinBackgroundColour()));
    d.AddText(ui.GetSkinFontName().CStr());
    d.Add(static_cast<uint32_t>(ui.GetTitleTop()));
    d.Add(static_cast<uint32_t>(ui.GetTitleBottom()));
    d.Add(static_cast<uint32_t>(ui.GetTitleFontSize()));
    d.Add(static_cast<uint32_t>(ui.GetTitleColour()));
    d.Add(reinterpret_cast<uintptr_t>(ui.GetCursorWindow()));
    d.Add(ui.GetSpriteList().GetCount());
    d.Add(reinterpret_cast<uintptr_t>(ui.GetScriptUnit().GetOnUpdate()));
    d.AddText(ui.GetName().CStr());
}

// A 2D scene emptied, with the settings that have setters put back; the digest covers
// them and those without.
class Scene2DSettings {
public:
    void Take(nScene2D& ui) {
        m_fade = ui.GetGlobalFade();
        m_raw_clock = ui.GetAceUseRawClock();
        m_digest = DigestOf(ui);
    }
    bool Restore(nScene2D& ui, bool empty) const {
        if (empty) ui.DeleteContent();
        Put(ui);
        return DigestOf(ui) == m_digest;
    }
    void Put(nScene2D& ui) const {
        ui.SetGlobalFade(m_fade);
        ui.SetAceUseRawClock(m_raw_clock);
    }

private:
    static uint64_t DigestOf(nScene2D& ui) {
        Digest d;
        Add2DScene(d, ui);
        return d.Value();
    }

    float m_fade = 0;
    bool m_raw_clock = false;
    uint64_t m_digest = 0;
};

// The same for a scene, its physics world and its 2D layer.
class SceneSettings {
public:
    void Take(nScene& scene) {
        m_background = scene.GetBackgroundColour();
        m_ambient = scene.GetAmbientColour();
        m_ambient_intensity = scene.GetAmbientIntensity();
        m_exposure = scene.GetTargetExposure();
        m_flags = scene.GetFlags();
        m_visualisation_scale = scene.GetVisualisationScale();
        m_deletion_queue = scene.IsDeletionQueueEnabled();
        if (const nPhysicWorld* world = scene.GetPhysicWorld()) {
            m_step = world->GetFixedStep();
            m_gravity = world->GetGravity();
        }
        m_ui.Take(scene.GetUILayer());
        m_digest = DigestOf(scene);
    }

    // Empties the scene (its units' OnDelete run now) and puts its settings back; false when
    // something stays as it should not.
    bool Restore(nScene& scene) const {
        scene.DeleteContent(false);
        scene.SetBackgroundColour(m_background);
        scene.SetAmbientColour(m_ambient);
        scene.SetAmbientIntensity(m_ambient_intensity);
        scene.SetEndRequested((m_flags & nScene::kFlagEndRequested) != 0);
        scene.SetRenderless((m_flags & nScene::kFlagRenderless) != 0);
        scene.SetTargetExposure(m_exposure);
        scene.SetVisualisationScale(m_visualisation_scale);
        scene.SetDeletionQueueEnabled(m_deletion_queue);
        if (nPhysicWorld* world = scene.GetPhysicWorld()) {
            world->SetFixedStep(m_step);
            world->SetGravity(m_gravity);
        }
        m_ui.Put(scene.GetUILayer());
        return DigestOf(scene) == m_digest;
    }

private:
    static uint64_t DigestOf(nScene& scene) {
        Digest d;
        d.AddVector(scene.GetBackgroundColour());
        d.AddVector(scene.GetAmbientColour());
        d.AddFloat(scene.GetAmbientIntensity());
        d.AddFloat(scene.GetTargetExposure());
        d.AddFloat(scene.GetFogNear());
        d.AddFloat(scene.GetFogFar());
        d.AddVector(scene.GetFogColour());
        d.Add(scene.GetFlags());
        d.AddFloat(scene.GetVisualisationScale());
        d.Add(scene.IsDeletionQueueEnabled());
        d.Add(static_cast<uint32_t>(scene.GetNextUid()));
        d.Add(reinterpret_cast<uintptr_t>(scene.GetCurrentCamera()));
        d.Add(reinterpret_cast<uintptr_t>(scene.GetRenderer()));
        d.Add(reinterpret_cast<uintptr_t>(scene.GetDispatcher()));
        d.AddText(scene.GetName().CStr());
        d.AddText(scene.GetPath().CStr());
        d.Add(scene.GetAllItems().GetCount());
        d.Add(scene.GetScriptUnits().GetCount());
        if (const nPhysicWorld* world = scene.GetPhysicWorld()) {
            d.AddFloat(world->GetFixedStep());
            d.AddVector(world->GetGravity());
            d.Add(reinterpret_cast<uintptr_t>(world->GetCallback()));
        }
        Add2DScene(d, scene.GetUILayer());
        return d.Value();
    }

    nVector m_background, m_ambient, m_gravity;
    float m_ambient_intensity = 0, m_exposure = 0, m_visualisation_scale = 0, m_step = 0;
    uint32_t m_flags = 0;
    bool m_deletion_queue = false;
    Scene2DSettings m_ui;
    uint64_t m_digest = 0;
};

inline void PutFile(nIOBaseFS& fs, const std::string& path, const std::string& bytes) {
    nIOHandle* handle = fs.Open(path.c_str(), false, true, false);
    if (!handle) std::abort();
    fs.Write(handle, bytes.data(), static_cast<uint32_t>(bytes.size()));
    fs.Close(handle);
}

// The file system of one input: the given files, in memory, made again for every input.
// Large files no native writes belong in the memory cache instead, which every read looks
// in first, so that they are not copied for every input.
class InputFiles {
public:
    explicit InputFiles(std::vector<std::pair<std::string, std::string>> files)
        : m_files(std::move(files)) {}
    ~InputFiles() { SetCurrentFileSystem(nullptr); }

    void Renew() {
        SetCurrentFileSystem(nullptr);
        m_fs = std::make_unique<nIOMemoryFS>();
        for (const auto& [path, bytes] : m_files) PutFile(*m_fs, path, bytes);
        SetCurrentFileSystem(m_fs.get());
    }

private:
    std::vector<std::pair<std::string, std::string>> m_files;
    std::unique_ptr<nIOMemoryFS> m_fs;
};

// The bytes of the font the fuzzed worlds draw text with, read from the disk once.
inline const std::string& FontBytes() {
    static const std::string bytes = [] {
        uint8_t* font = nullptr;
        const uint32_t size =
            LoadFile("disc:/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", &font);
        std::string read(reinterpret_cast<const char*>(font), font ? size : 0);
        std::free(font);
        return read;
    }();
    return bytes;
}

// Random generators as a fresh process has them.
inline void SeedGenerators() {
    SeedRand(77);
    std::srand(1);
}

// An input is asked to stop once it has run a second, as a player asks when its run time is
// over: its scripts at their next check point (as the instruction budget would, later), and
// work outside the scripts (a raytrace, a huge text measured, a scene's items set up) at its
// own stop checks. Either ends long before the fuzzer's timeout of an input would take it
// for a hang; the objects a script made in that second are then taken down within it too.
class InputDeadline {
public:
    static constexpr uint64_t kClockUnits = kClockFrequency;
    explicit InputDeadline(nSquirrelVM& machine) : m_machine(machine) {
        SetStopQuery(&Passed, this);
        machine.SetStopCheck(&ScriptStop, this);
    }
    ~InputDeadline() {
        SetStopQuery(nullptr, nullptr);
        m_machine.SetStopCheck(nullptr, nullptr);
    }
    InputDeadline(const InputDeadline&) = delete;
    InputDeadline& operator=(const InputDeadline&) = delete;
    void Start() { m_end = GetClock() + kClockUnits; }
    // After the input: the stop its scripts were given is withdrawn from the machine.
    void End() {
        if (HSQUIRRELVM v = m_machine.GetInterpreter()) sq_requeststop(v, nullptr);
    }

private:
    static bool Passed(void* self) { return GetClock() > static_cast<InputDeadline*>(self)->m_end; }
    static const char* ScriptStop(void* self) { return Passed(self) ? "input took a second" : nullptr; }
    nSquirrelVM& m_machine;
    uint64_t m_end = UINT64_MAX;
};

} // namespace scriptfuzz
