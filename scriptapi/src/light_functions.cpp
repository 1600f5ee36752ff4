// The Light family of the script API: the lights of 3D scenes through their
// kind handles, which wrap the same managed light as its Item handle.
// Colours and intensities, spot angles, the projection texture and the
// light type.
#include "families.h"

#include "engine/texture.h"
#include "engine/vantor.h"
#include "foundation/shared.h"
#include "scene/light.h"
#include "scene/mitem.h"
#include "script/cobject.h"
#include "scriptapi/arguments.h"
#include "scriptapi/registration.h"

namespace {

// Light handles are only made for lights (the cast and the scene's
// functions check the kind).
SQInteger GetLight(HSQUIRRELVM vm, nLight** light, nMLight** managed = nullptr) {
    nMItem* item = nullptr;
    if (SQInteger error = GetObjectArgument(vm, 2, kObjectTypeLight, &item)) return error;
    auto* owner = static_cast<nMLight*>(item);
    *light = owner->GetLight();
    if (managed) *managed = owner;
    return 0;
}

template <float (nLight::*kGet)() const> SQInteger GetValue(HSQUIRRELVM vm) {
    nLight* light = nullptr;
    if (SQInteger error = GetLight(vm, &light)) return error;
    return scriptresult::Float(vm, (light->*kGet)());
}

// Intensities and angles reach the light pass and the spot frustum: NaN
// reads as 0 and huge values are clamped.
template <void (nLight::*kSet)(float)> SQInteger SetValue(HSQUIRRELVM vm) {
    nLight* light = nullptr;
    if (SQInteger error = GetLight(vm, &light)) return error;
    (light->*kSet)(GetFiniteFloatArgument(vm, 3));
    return 0;
}

template <const nVector& (nLight::*kGet)() const> SQInteger GetColour(HSQUIRRELVM vm) {
    nLight* light = nullptr;
    if (SQInteger error = GetLight(vm, &light)) return error;
    return scriptresult::Vector(vm, (light->*kGet)());
}

// The alpha is always 1: the vector's w is not read.
template <void (nLight::*kSet)(const nVector&)> SQInteger SetColour(HSQUIRRELVM vm) {
    nLight* light = nullptr;
    nVector colour;
    if (SQInteger error = GetLight(vm, &light)) return error;
    if (SQInteger error = GetFiniteVectorArgument(vm, 3, &colour)) return error;
    (light->*kSet)(colour);
    return 0;
}

// The light's program follows the texture in the same frame: the frame
// update hands the light to the renderer at once. A name that loads nothing
// leaves the light without a projection texture.
SQInteger LightSetProjectionTexture(HSQUIRRELVM vm) {
    nLight* light = nullptr;
    nMLight* managed = nullptr;
    if (SQInteger error = GetLight(vm, &light, &managed)) return error;
    const SQChar* name = nullptr;
    sq_getstring(vm, 3, &name);
    nVantor* engine = light->GetEngine();
    nSharedPtr<nTexture> texture(engine && name ? engine->LoadTexture(name, 0, false) : nullptr);
    nTexture* usable =
        texture && texture->GetWidth() > 0 && texture->GetHeight() > 0 ? texture.Get() : nullptr;
    if (usable != light->GetProjectionMap()) light->SetProjectionMap(usable);
    managed->FrameUpdate();
    return 0;
}

SQInteger LightGetItem(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetObjectArgument(vm, 2, kObjectTypeLight, &item)) return error;
    return ReturnObject(vm, item, kObjectTypeItem);
}

SQInteger LightGetType(HSQUIRRELVM vm) {
    nLight* light = nullptr;
    if (SQInteger error = GetLight(vm, &light)) return error;
    return scriptresult::Int(vm, light->GetType());
}

// Any value is kept as given; whatever draws the light takes a type outside
// 0..4 for none.
SQInteger LightSetType(HSQUIRRELVM vm) {
    nLight* light = nullptr;
    if (SQInteger error = GetLight(vm, &light)) return error;
    light->SetType(GetIntArgument(vm, 3));
    return 0;
}

constexpr nScriptFunctionEntry kLightFunctions[] = {
    {GetValue<&nLight::GetDiffuseIntensity>, "LightGetDiffuseIntensity", ".x"},
    {GetColour<&nLight::GetDiffuse>, "LightGetDiffuseColor", ".x"},
    {SetValue<&nLight::SetDiffuseIntensity>, "LightSetDiffuseIntensity", ".xn"},
    {SetColour<&nLight::SetDiffuse>, "LightSetDiffuseColor", ".xx"},
    {GetValue<&nLight::GetSpecularIntensity>, "LightGetSpecularIntensity", ".x"},
    {GetColour<&nLight::GetSpecular>, "LightGetSpecularColor", ".x"},
    {SetValue<&nLight::SetSpecularIntensity>, "LightSetSpecularIntensity", ".xn"},
    {SetColour<&nLight::SetSpecular>, "LightSetSpecularColor", ".xx"},
    {SetValue<&nLight::SetConeAngle>, "LightSetConeAngle", ".xn"},
    {SetValue<&nLight::SetEdgeAngle>, "LightSetEdgeAngle", ".xn"},
    {GetValue<&nLight::GetConeAngle>, "LightGetConeAngle", ".x"},
    {GetValue<&nLight::GetEdgeAngle>, "LightGetEdgeAngle", ".x"},
    // The texture is named: the mask takes a string.
    {LightSetProjectionTexture, "LightSetProjectionTexture", ".xs"},
    {LightGetItem, "LightGetItem", ".x"},
    {LightGetType, "LightGetType", ".x"},
    {LightSetType, "LightSetType", ".xi"},
};

constexpr nScriptConstantDecl kLightConstants[] = {
    {"LightTypeNone", 0},
    {"LightTypeSpot", 3},
    {"LightTypeLinear", 2},
    {"LightTypePoint", 1},
};

} // namespace

void RegisterLightBindings(HSQUIRRELVM vm) {
    RegisterScriptFunctions(vm, kLightFunctions);
    RegisterScriptConstants(vm, kLightConstants);
}
