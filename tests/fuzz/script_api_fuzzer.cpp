// Scripts on untrusted input against the whole registered script API, as a project's
// scripts meet it: the host's machine with the standard libraries (less files and
// processes), the engine as g_engine, and a scene with a physics world as g_scene whose
// script units run on the same machine, with two items (g_item a dynamic body, g_other),
// under an instruction budget, and stopped with any work it started outside the scripts after
// a second (see scriptfuzz::InputDeadline). Whatever the script does with vectors, matrices,
// numbers, documents, tags, handles, scenes, windows, units and class constructors on
// instances of other classes must neither crash nor leak.
//
// The input is a plain script. The files it can reach are in memory: a unit class whose
// events call the root functions named "Unit" + the event ("UnitOnUpdate(unit, self)"), a
// scene document whose scene and item carry that unit, the default font text widgets are
// measured with, and what the script saves itself.
//
// The machine, scene and engine are built once and put back after every input (see
// script_world.h); a world that cannot be put back is built again.
#include "../support/log_capture.h"
#include "script_world.h"

#include "engine/vantor.h"
#include "physics/physicitem.h"
#include "physics/physicshape.h"
#include "scene/mitem.h"
#include "scene/object.h"
#include "scene/scene.h"
#include "script/cobject.h"
#include "script/scriptvm.h"
#include "scriptapi/registration.h"
#include "text/font.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace {

constexpr uint64_t kBudget = 50000;

constexpr const char* kUnitScript = R"(
class Unit {
    function Forward(name, args) {
        local hook = "Unit" + name;
        if (!(hook in ::getroottable())) return null;
        args.insert(0, this);
        args.insert(1, this);
        return ::getroottable()[hook].acall(args);
    }
    function OnPreSetup(...) { return Forward("OnPreSetup", vargv); }
    function OnSetup(...) { return Forward("OnSetup", vargv); }
    function OnPostSetup(...) { return Forward("OnPostSetup", vargv); }
    function OnReset(...) { return Forward("OnReset", vargv); }
    function OnUpdate(...) { return Forward("OnUpdate", vargv); }
    function OnLogicUpdate(...) { return Forward("OnLogicUpdate", vargv); }
    function OnPhysicStep(...) { return Forward("OnPhysicStep", vargv); }
    function OnPhysicSleepStep(...) { return Forward("OnPhysicSleepStep", vargv); }
    function OnCollision(...) { return Forward("OnCollision", vargv); }
    function OnCollisionEx(...) { return Forward("OnCollisionEx", vargv); }
    function OnTrigger(...) { return Forward("OnTrigger", vargv); }
    function OnEnterTrigger(...) { return Forward("OnEnterTrigger", vargv); }
    function OnExitTrigger(...) { return Forward("OnExitTrigger", vargv); }
    function OnItemEnter(...) { return Forward("OnItemEnter", vargv); }
    function OnItemExit(...) { return Forward("OnItemExit", vargv); }
    function OnActivate(...) { return Forward("OnActivate", vargv); }
    function OnRenderUI(...) { return Forward("OnRenderUI", vargv); }
    function OnRenderDone(...) { return Forward("OnRenderDone", vargv); }
    function OnDelete(...) { return Forward("OnDelete", vargv); }
}
)";

constexpr const char* kUnitScene = R"(<NML=1.0>
<Scene=
	<ScriptedObject=<ScriptUnit=<Script="unit.nut"><Class="Unit">>>
	<Items=
		<MObject=
			<MItem=<Id="Unit object"><UId=1><Active>
				<ScriptedObject=<ScriptUnit=<Script="unit.nut"><Class="Unit">>>>
			<Object=<Item=<Position=<X=1.0><Y=0.5><Z=2.0>>>>
		>
		<Trigger=
			<MItem=<Id="Zone"><UId=2><Active>
				<ScriptedObject=<ScriptUnit=<Script="unit.nut"><Class="Unit">>>>
			<Item=<Scale=<X=4.0><Y=4.0><Z=4.0>>>
		>
	>
>
)";

class World {
public:
    World()
        : m_files({{"unit.nut", kUnitScript},
                   {"units.nms", kUnitScene},
                   {"bad.nut", "this is not a script {"},
                   {"self.nut", "Include(\"self.nut\");"},
                   {"default.ttf", scriptfuzz::FontBytes()}}) {
        m_files.Renew();
        // Text widgets measure with it.
        OpenFontSystem();
        m_engine_settings.Take(m_engine);
        BuildMachine();
        BuildScene();
    }
    ~World() {
        std::fprintf(stderr, "script_api: %u inputs, machine built %u times, scene %u times\n",
                     m_inputs, m_machine_builds, m_scene_builds);
        m_scene.reset();
        m_baseline.Drop();
        m_machine.Close();
        CloseFontSystem();
    }

    void Run(const uint8_t* data, size_t size) {
        ++m_inputs;
        m_deadline.Start();
        m_files.Renew();
        scriptfuzz::SeedGenerators();
        HSQUIRRELVM v = m_machine.GetInterpreter();
        Populate(v);
        if (SQ_SUCCEEDED(sq_compilebuffer(v, reinterpret_cast<const SQChar*>(data),
                                          static_cast<SQInteger>(size), "fuzz", SQFalse))) {
            sq_setinstructionbudget(v, kBudget);
            sq_pushroottable(v);
            sq_call(v, 1, SQFalse, SQFalse);
            sq_setinstructionbudget(v, 0);
        }
        Reset(v);
        m_deadline.End();
    }

private:
    void BuildMachine() {
        ++m_machine_builds;
        HSQUIRRELVM v = scriptfuzz::OpenScriptAPI(m_machine, m_baseline);
        scriptfuzz::GuardNatives(v);
        m_machine.SetVariable(
            "g_engine", nScriptArgument(kObjectTypeEngine, static_cast<void*>(&m_engine)), nullptr);
        scriptfuzz::LockClasses(v);
        m_baseline.Take(v);
    }

    void BuildScene() {
        ++m_scene_builds;
        m_scene.reset();
        m_scene = std::make_unique<nScene>(&m_engine, &m_machine);
        if (!m_scene->CreatePhysicWorld()) std::abort();
        m_scene_settings.Take(*m_scene);
        scriptfuzz::SceneTouched() = false;
    }

    // What each input starts with besides the recorded machine: the scene's globals and its
    // two items.
    void Populate(HSQUIRRELVM v) {
        m_scene->SetScriptGlobals(&m_machine);
        nMItem* body = m_scene->AddObject("body", nullptr);
        nMItem* other = m_scene->AddObject("other", nullptr);
        if (body && body->GetPhysicItem()) {
            body->GetPhysicItem()->SetMode(3);
            body->GetPhysicItem()->AddShape()->mass = 1.0f;
            body->Setup();
        }
        m_machine.SetVariable("g_item", nScriptArgument(kObjectTypeItem, body), nullptr);
        m_machine.SetVariable("g_other", nScriptArgument(kObjectTypeItem, other), nullptr);
        (void)v;
    }

    void Reset(HSQUIRRELVM v) {
        // The units' OnDelete run as the scene empties: still the input's code, under its
        // budget.
        sq_setinstructionbudget(v, kBudget);
        const bool scene_kept = m_scene_settings.Restore(*m_scene) && !scriptfuzz::SceneTouched();
        sq_setinstructionbudget(v, 0);
        if (!scene_kept) BuildScene();
        m_engine_settings.Restore(m_engine);
        m_machine.Revive();
        if (!m_baseline.Restore(v)) BuildMachine();
    }

    nQuietLog m_quiet;
    nVantor m_engine;
    scriptfuzz::Machine m_machine{&m_engine};
    scriptfuzz::InputDeadline m_deadline{m_machine};
    scriptfuzz::InputFiles m_files;
    scriptfuzz::EngineSettings m_engine_settings;
    scriptfuzz::SceneSettings m_scene_settings;
    scriptfuzz::MachineBaseline m_baseline;
    std::unique_ptr<nScene> m_scene;
    uint32_t m_inputs = 0;
    uint32_t m_machine_builds = 0;
    uint32_t m_scene_builds = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    world.Run(data, size);
    return 0;
}
