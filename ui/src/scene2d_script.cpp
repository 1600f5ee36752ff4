// The 2D scene's script unit and the calls of its scene-level callbacks.
#include "script/scriptvm.h"
#include "ui/scene2d.h"

nScene2DScriptUnit::~nScene2DScriptUnit() {
    delete m_on_update;
    m_on_update = nullptr;
}

bool nScene2DScriptUnit::Setup() {
    const bool ready = nScriptUnit::Setup();
    delete m_on_update;
    m_on_update = nullptr;
    // Kept, so that the update of every frame makes no lookup by name.
    if (ready && GetInstance() && GetMachine())
        m_on_update = GetMachine()->FindObject("OnUpdate", GetInstance());
    return ready;
}

nString nScene2DScriptUnit::DescribeOwner() const {
    void* owner = nullptr;
    GetOwner(&owner, nullptr);
    return owner ? QuoteOwner("2D scene", static_cast<const nScene2D*>(owner)->GetName())
                 : nString();
}

void nScene2DScriptUnit::ReleaseInstance() {
    delete m_on_update;
    m_on_update = nullptr;
    nScriptUnit::ReleaseInstance();
}

namespace {

// A method of the scene's instance with the scene as its only argument;
// nothing happens without the method or the instance.
void CallSceneMethod(nScene2D* scene, const char* method, nScriptObject* function) {
    nScene2DScriptUnit& unit = scene->GetScriptUnit();
    if (unit.BeginMethodCall(method, function)) unit.EndMethodCall(nullptr);
}

} // namespace

void nScene2DScriptEventDispatcher::OnSetup(nScene2D* scene) {
    CallSceneMethod(scene, "OnSetup", nullptr);
}

void nScene2DScriptEventDispatcher::OnReset(nScene2D* scene) {
    CallSceneMethod(scene, "OnReset", nullptr);
}

void nScene2DScriptEventDispatcher::OnUpdate(nScene2D* scene) {
    // Without an OnUpdate of its own the instance is not called at all.
    nScriptObject* function = scene->GetScriptUnit().GetOnUpdate();
    if (function) CallSceneMethod(scene, "OnUpdate", function);
}

void nScene2DScriptEventDispatcher::OnDelete(nScene2D* scene) {
    CallSceneMethod(scene, "OnDelete", nullptr);
}

nScene2DScriptEventDispatcher* GetDefaultScene2DDispatcher() {
    static nScene2DScriptEventDispatcher dispatcher;
    return &dispatcher;
}
