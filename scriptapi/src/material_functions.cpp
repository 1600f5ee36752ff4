// The Material family of the script API: a material's colours and render
// flags, its texture stages seen by index and by channel, and its shader
// tree rebuilt from the stages. The colour, flag and UV-matrix setters leave
// the renderer's copy alone until MaterialUpdate (or a function that
// updates) runs.
#include "families.h"
#include "native_values.h"

#include "engine/material.h"
#include "engine/shadermap.h"
#include "engine/texture.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "script/cobject.h"
#include "scriptapi/arguments.h"
#include "scriptapi/registration.h"

#include <cstdint>

namespace {

// Texture coordinates come in three sets.
constexpr int32_t kMaxUVMapIndex = 2;

SQInteger GetMaterial(HSQUIRRELVM vm, nMaterial** material) {
    return GetObjectArgument(vm, 2, kObjectTypeMaterial, material);
}

// The stage that serves the channel argument at index; null, with the fetch
// error, when the channel has none (channels outside 0..10 have none).
nTextureStage* FetchChannelStage(HSQUIRRELVM vm, nMaterial* material, SQInteger index = 3) {
    const int32_t channel = GetIntArgument(vm, index);
    nTextureStage* stage = material->GetChannelStage(channel, false);
    if (!stage)
        *g_log << "[!] "
               << "Could not fetch texture stage (" << channel << ") from material '"
               << material->GetName() << "'.\n";
    return stage;
}

SQInteger MaterialUpdate(HSQUIRRELVM vm) {
    nMaterial* material = nullptr;
    if (SQInteger error = GetMaterial(vm, &material)) return error;
    material->Update();
    return 0;
}

SQInteger MaterialGetName(HSQUIRRELVM vm) {
    nMaterial* material = nullptr;
    if (SQInteger error = GetMaterial(vm, &material)) return error;
    const char* name = material->GetName().CStr();
    sq_pushstring(vm, name ? name : "", -1);
    return 1;
}

template <const nVector& (nMaterial::*kGet)() const> SQInteger GetColour(HSQUIRRELVM vm) {
    nMaterial* material = nullptr;
    if (SQInteger error = GetMaterial(vm, &material)) return error;
    return scriptresult::Vector(vm, (material->*kGet)());
}

template <void (nMaterial::*kSet)(const nVector&)> SQInteger SetColour(HSQUIRRELVM vm) {
    nMaterial* material = nullptr;
    nVector colour;
    if (SQInteger error = GetMaterial(vm, &material)) return error;
    if (SQInteger error = GetFiniteColourArgument(vm, 3, &colour)) return error;
    (material->*kSet)(colour);
    return 0;
}

SQInteger MaterialBuildShaderTreeFromFixedFunction(HSQUIRRELVM vm) {
    nMaterial* material = nullptr;
    if (SQInteger error = GetMaterial(vm, &material)) return error;
    material->SetShaderMap(nullptr);
    material->SetShaderMap(material->BuildShaderTreeFromFixedFunction());
    material->Update();
    return 0;
}

SQInteger MaterialFlagSet(HSQUIRRELVM vm) {
    nMaterial* material = nullptr;
    if (SQInteger error = GetMaterial(vm, &material)) return error;
    const auto mask = static_cast<uint32_t>(GetIntArgument(vm, 3));
    if (scriptapi::Bool(vm, 4))
        material->AddFlags(mask);
    else
        material->RemoveFlags(mask);
    return 0;
}

SQInteger MaterialFlagGet(HSQUIRRELVM vm) {
    nMaterial* material = nullptr;
    if (SQInteger error = GetMaterial(vm, &material)) return error;
    return scriptresult::Bool(vm, material->HasFlag(static_cast<uint32_t>(GetIntArgument(vm, 3))));
}

SQInteger MaterialHasChannel(HSQUIRRELVM vm) {
    nMaterial* material = nullptr;
    if (SQInteger error = GetMaterial(vm, &material)) return error;
    return scriptresult::Bool(vm, material->GetChannelStage(GetIntArgument(vm, 3), false) != nullptr);
}

// Stages outside 0..5 are left alone; a channel outside 0..10 would serve
// nothing and is refused with a line.
SQInteger MaterialStageSetChannel(HSQUIRRELVM vm) {
    nMaterial* material = nullptr;
    if (SQInteger error = GetMaterial(vm, &material)) return error;
    nTextureStage* stage = material->GetStage(GetIntArgument(vm, 3));
    if (!stage) return 0;
    const int32_t channel = GetIntArgument(vm, 4);
    if (channel < 0 || channel >= kTextureStageChannelCount) {
        *g_log << "[*] "
               << "Channel " << channel << " is outside 0.." << kTextureStageChannelCount - 1
               << ": the stage of material '" << material->GetName() << "' keeps its channel.\n";
        return 0;
    }
    stage->channel = channel;
    material->ValidateStages();
    return 0;
}

SQInteger MaterialStageGetChannel(HSQUIRRELVM vm) {
    nMaterial* material = nullptr;
    if (SQInteger error = GetMaterial(vm, &material)) return error;
    const nTextureStage* stage = material->GetStage(GetIntArgument(vm, 3));
    return scriptresult::Int(vm, stage ? stage->channel : 0);
}

// After the fetch error the identity stands for the missing stage's matrix.
SQInteger MaterialChannelGetUVMatrix(HSQUIRRELVM vm) {
    nMaterial* material = nullptr;
    if (SQInteger error = GetMaterial(vm, &material)) return error;
    const nTextureStage* stage = FetchChannelStage(vm, material);
    PushMatrix4(vm, stage ? stage->uv_matrix : nMatrix4());
    return 1;
}

SQInteger MaterialChannelSetUVMatrix(HSQUIRRELVM vm) {
    nMaterial* material = nullptr;
    nMatrix4 matrix;
    if (SQInteger error = GetMaterial(vm, &material)) return error;
    if (SQInteger error = GetFiniteMatrix4Argument(vm, 4, &matrix)) return error;
    if (nTextureStage* stage = FetchChannelStage(vm, material)) stage->uv_matrix = matrix;
    return 0;
}

SQInteger MaterialChannelGetActive(HSQUIRRELVM vm) {
    nMaterial* material = nullptr;
    if (SQInteger error = GetMaterial(vm, &material)) return error;
    const nTextureStage* stage = FetchChannelStage(vm, material);
    return scriptresult::Bool(vm, stage && stage->active);
}

SQInteger MaterialChannelSetActive(HSQUIRRELVM vm) {
    nMaterial* material = nullptr;
    if (SQInteger error = GetMaterial(vm, &material)) return error;
    nTextureStage* stage = FetchChannelStage(vm, material);
    if (!stage) return 0;
    stage->active = scriptapi::Bool(vm, 4);
    material->Update();
    return 0;
}

// The index is kept in a byte and chooses one of the three UV sets: values
// outside 0..2 are held at the nearest end with a line, rather than wrap in
// the byte or switch the stage off.
SQInteger MaterialChannelSetUVIndex(HSQUIRRELVM vm) {
    nMaterial* material = nullptr;
    if (SQInteger error = GetMaterial(vm, &material)) return error;
    nTextureStage* stage = FetchChannelStage(vm, material);
    if (!stage) return 0;
    const int32_t asked = GetIntArgument(vm, 4);
    const int32_t index = asked < 0 ? 0 : asked > kMaxUVMapIndex ? kMaxUVMapIndex : asked;
    if (index != asked)
        *g_log << "[*] "
               << "UV map index " << asked << " is outside 0.." << kMaxUVMapIndex << ": using "
               << index << ".\n";
    stage->uv_map_index = static_cast<uint8_t>(index);
    material->Update();
    return 0;
}

SQInteger MaterialChannelGetUVIndex(HSQUIRRELVM vm) {
    nMaterial* material = nullptr;
    if (SQInteger error = GetMaterial(vm, &material)) return error;
    const nTextureStage* stage = FetchChannelStage(vm, material);
    return scriptresult::Int(vm, stage ? stage->uv_map_index : -1);
}

SQInteger MaterialChannelSetTexture(HSQUIRRELVM vm) {
    nMaterial* material = nullptr;
    nTexture* texture = nullptr;
    if (SQInteger error = GetMaterial(vm, &material)) return error;
    if (SQInteger error = GetObjectArgument(vm, 3, kObjectTypeTexture, &texture)) return error;
    nTextureStage* stage = FetchChannelStage(vm, material, 4);
    if (!stage) return 0;
    stage->texture = texture;
    stage->active = true;
    material->Update();
    return 0;
}

SQInteger MaterialChannelGetTexture(HSQUIRRELVM vm) {
    nMaterial* material = nullptr;
    if (SQInteger error = GetMaterial(vm, &material)) return error;
    const nTextureStage* stage = FetchChannelStage(vm, material);
    return ReturnObject(vm, stage ? stage->texture.Get() : nullptr, kObjectTypeTexture);
}

constexpr nScriptFunctionEntry kMaterialFunctions[] = {
    {MaterialUpdate, "MaterialUpdate", ".x"},
    {MaterialGetName, "MaterialGetName", ".x"},
    {GetColour<&nMaterial::GetAmbient>, "MaterialGetAmbient", ".x"},
    {SetColour<&nMaterial::SetAmbient>, "MaterialSetAmbient", ".xx"},
    {GetColour<&nMaterial::GetSpecular>, "MaterialGetSpecular", ".x"},
    {SetColour<&nMaterial::SetSpecular>, "MaterialSetSecular", ".xx"},
    {GetColour<&nMaterial::GetDiffuse>, "MaterialGetDiffuse", ".x"},
    {SetColour<&nMaterial::SetDiffuse>, "MaterialSetDiffuse", ".xx"},
    {GetColour<&nMaterial::GetSelfIllumination>, "MaterialGetSelfIllum", ".x"},
    {SetColour<&nMaterial::SetSelfIllumination>, "MaterialSetSelfIllum", ".xx"},
    {MaterialBuildShaderTreeFromFixedFunction, "MaterialBuildShaderTreeFromFixedFunction", ".x"},
    {MaterialFlagSet, "MaterialFlagSet", ".xib"},
    {MaterialFlagGet, "MaterialFlagGet", ".xi"},
    {MaterialHasChannel, "MaterialHasChannel", ".xi"},
    {MaterialStageSetChannel, "MaterialStageSetChannel", ".xii"},
    {MaterialStageGetChannel, "MaterialStageGetChannel", ".xi"},
    {MaterialChannelGetUVMatrix, "MaterialChannelGetUVMatrix", ".xi"},
    {MaterialChannelSetUVMatrix, "MaterialChannelSetUVMatrix", ".xix"},
    {MaterialChannelGetActive, "MaterialChannelGetActive", ".xi"},
    {MaterialChannelSetActive, "MaterialChannelSetActive", ".xib"},
    {MaterialChannelSetUVIndex, "MaterialChannelSetUVIndex", ".xii"},
    {MaterialChannelGetUVIndex, "MaterialChannelGetUVIndex", ".xi"},
    {MaterialChannelSetTexture, "MaterialChannelSetTexture", ".xxi"},
    {MaterialChannelGetTexture, "MaterialChannelGetTexture", ".xi"},
};

constexpr nScriptConstantDecl kMaterialConstants[] = {
    {"ChannelNone", 0},
    {"ChannelDiffuse", 1},
    {"ChannelDecal", 2},
    {"ChannelOpacity", 3},
    {"ChannelSpecular", 4},
    {"ChannelGlossiness", 5},
    {"ChannelNormal", 6},
    {"ChannelReflection", 7},
    {"ChannelSelfIllum", 8},
    {"ChannelLight", 9},
    {"ChannelBlendRGB", 10},
    {"ChannelColor", 9},
    {"ChannelDetail", 2},
    {"MaterialRenderShadeless", 1},
    {"MaterialRenderSmooth", 2},
    {"MaterialRenderAdd", 4},
    {"MaterialRenderDoubleSided", 8},
    {"MaterialRenderWire", 16},
    {"MaterialRenderVertexColor", 32},
    {"MaterialRenderSub", 128},
    {"MaterialRenderVertexNormal", 256},
    {"MaterialRenderNormalMapTangent", 1024},
    {"MaterialRenderNoDepthWrite", 8192},
    {"MaterialRenderNoDepthTest", 16384},
    {"MaterialRenderNoFog", 65536},
    {"MaterialRenderFixedFunction", 131072},
    {"MaterialRenderToonShading", 524288},
};

} // namespace

void RegisterMaterialBindings(HSQUIRRELVM vm) {
    RegisterScriptFunctions(vm, kMaterialFunctions);
    RegisterTypedNullObject(vm, "NullMaterial", kObjectTypeMaterial);
    RegisterScriptConstants(vm, kMaterialConstants);
}
