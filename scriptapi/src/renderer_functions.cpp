// The Renderer family of the script API: the engine's current renderer as
// scripts reach it through EngineGetRenderer. Its registry of keys, view
// and viewport, clip plane, clear and fog, control and system words, render
// queue, immediate drawing (crosses, lines, raster-font text), statistics,
// frame grabs and the clean-resource-on-setup switch. Every function but the
// two raster-font readers takes the renderer first.
#include "families.h"
#include "native_values.h"

#include "engine/font.h"
#include "engine/renderer.h"
#include "engine/texture.h"
#include "foundation/log.h"
#include "foundation/mathutil.h"
#include "foundation/strings.h"
#include "picture/picture.h"
#include "scene/mitem.h"
#include "script/cobject.h"
#include "scriptapi/arguments.h"
#include "scriptapi/registration.h"

#include <cmath>
#include <cstdint>

namespace {

SQInteger GetRenderer(HSQUIRRELVM vm, nRenderer** renderer) {
    return GetObjectArgument(vm, 2, kObjectTypeRenderer, renderer);
}

// Raster fonts a script loaded belong to its handle; the handles that
// copied it are retagged first.
void DeleteRasterFont(void* pointer) {
    nCObject::InvalidatePointer(pointer);
    delete static_cast<nRasterFont*>(pointer);
}

// --- Registry ---------------------------------------------------------------------------

SQInteger RendererRegistrySetKey(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    SetRegistryKey(vm, renderer->GetRegistry(), 3);
    return 0;
}

SQInteger RendererRegistryGetKey(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    return ReturnRegistryKey(vm, renderer->GetRegistry(), 3);
}

// --- View and viewport -------------------------------------------------------------------

SQInteger RendererGetGlobalAspectRatio(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    return scriptresult::Float(vm, renderer->GetGlobalAspectRatio());
}

// Projections divide by the ratio: one that is not a positive finite number
// is refused with a line and the ratio stays.
SQInteger RendererSetGlobalAspectRatio(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    const float previous = renderer->GetGlobalAspectRatio();
    const float ratio = GetFloatArgument(vm, 3);
    if (ratio > 0.0f && std::isfinite(ratio))
        renderer->SetGlobalAspectRatio(ratio);
    else
        *g_log << "[*] "
               << nString::Format("Aspect ratio %g refused: it must be above 0; %g is kept.\n",
                                  static_cast<double>(ratio), static_cast<double>(previous));
    return scriptresult::Float(vm, previous);
}

SQInteger RendererSetViewItemAndApplyView(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    nMItem* item = nullptr;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    if (SQInteger error = GetObjectArgument(vm, 3, kObjectTypeItem, &item)) return error;
    if (item->GetKind() != kItemKindCamera) return sq_throwerror(vm, "Item is not a camera");
    renderer->SetViewItem(item->GetItemPart());
    renderer->ApplyView();
    return 0;
}

// A fraction of the output size in pixels, truncated toward zero; a
// fraction that is no number gives 0.
int32_t OutputFraction(float size, float fraction) {
    return SaturateToInt(static_cast<double>(size) * static_cast<double>(ClampCoordinate(fraction)));
}

SQInteger RendererSetViewport(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    float size[2] = {0.0f, 0.0f};
    renderer->GetOutputSize(size);
    renderer->SetViewport(
        OutputFraction(size[0], GetFloatArgument(vm, 3)), OutputFraction(size[1], GetFloatArgument(vm, 4)),
        OutputFraction(size[0], GetFloatArgument(vm, 5)), OutputFraction(size[1], GetFloatArgument(vm, 6)));
    return 0;
}

// The output's size, whatever viewport is set.
SQInteger RendererGetViewport(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    float size[2] = {0.0f, 0.0f};
    renderer->GetOutputSize(size);
    return scriptresult::Vector(vm, nVector(0.0f, 0.0f, size[0], size[1]));
}

SQInteger RendererSetClippingPlane(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    nVector point, normal;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    if (SQInteger error = GetFiniteVectorArgument(vm, 3, &point)) return error;
    if (SQInteger error = GetFiniteVectorArgument(vm, 4, &normal)) return error;
    renderer->SetClippingPlane(point, normal);
    return 0;
}

SQInteger RendererClearClippingPlane(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    renderer->ClearClippingPlane();
    return 0;
}

// --- Clear, output and fog -----------------------------------------------------------------

SQInteger RendererClearFrame(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    renderer->ClearFrame(GetFiniteFloatArgument(vm, 3), GetFiniteFloatArgument(vm, 4),
                         GetFiniteFloatArgument(vm, 5), 1.0f, false);
    return 0;
}

// The renderer does not hold the texture: when it dies the renderer draws to
// the window again.
SQInteger RendererSetOutputTexture(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    nTexture* texture = nullptr;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    if (SQInteger error = GetObjectArgument(vm, 3, kObjectTypeTexture, &texture, true))
        return error;
    renderer->SetOutputTexture(texture);
    return 0;
}

SQInteger RendererGetFogNear(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    return scriptresult::Float(vm, renderer->GetFogNear());
}

SQInteger RendererGetFogFar(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    return scriptresult::Float(vm, renderer->GetFogFar());
}

SQInteger RendererSetFog(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    nVector colour;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    if (SQInteger error = GetFiniteColourArgument(vm, 4, &colour)) return error;
    renderer->SetFog(scriptapi::Bool(vm, 3), &colour, GetFiniteFloatArgument(vm, 5),
                     GetFiniteFloatArgument(vm, 6));
    return 0;
}

// --- Control and system words ------------------------------------------------------------

// The mask's bits of a word set when on, cleared when off.
template <uint32_t (nRenderer::*kGet)() const, void (nRenderer::*kSet)(uint32_t)>
SQInteger SwitchBits(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    const auto mask = static_cast<uint32_t>(GetIntArgument(vm, 3));
    const uint32_t word = (renderer->*kGet)();
    (renderer->*kSet)(scriptapi::Bool(vm, 4) ? word | mask : word & ~mask);
    return 0;
}

// Whether any of the mask's bits is set.
template <bool (nRenderer::*kHas)(uint32_t) const> SQInteger HasBits(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    return scriptresult::Bool(vm, (renderer->*kHas)(static_cast<uint32_t>(GetIntArgument(vm, 3))));
}

constexpr auto RendererSetControlFlag =
    SwitchBits<&nRenderer::GetControlWord, &nRenderer::SetControlWord>;
constexpr auto RendererGetControlFlag = HasBits<&nRenderer::HasControlFlag>;
constexpr auto RendererSetSystemWord =
    SwitchBits<&nRenderer::GetSystemWord, &nRenderer::SetSystemWord>;
constexpr auto RendererGetSystemWord = HasBits<&nRenderer::HasSystemFlag>;

// --- Queue and immediate drawing -----------------------------------------------------------

SQInteger RendererRenderQueue(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    renderer->RenderQueue();
    return 0;
}

SQInteger RendererRenderQueueReset(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    renderer->ResetRenderQueue();
    return 0;
}

// Positions and colours through the finite reader: w 1, NaN read as 0.
// Without a colour argument the renderer draws white.
template <bool kColoured> SQInteger DrawCross(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    nVector position, colour;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    if (SQInteger error = GetFiniteVectorArgument(vm, 3, &position)) return error;
    if (kColoured)
        if (SQInteger error = GetFiniteVectorArgument(vm, 4, &colour)) return error;
    renderer->DrawCross(position, 1.0f, kColoured ? &colour : nullptr);
    return 0;
}

template <bool kColoured> SQInteger DrawLine(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    nVector a, b, colour;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    if (SQInteger error = GetFiniteVectorArgument(vm, 3, &a)) return error;
    if (SQInteger error = GetFiniteVectorArgument(vm, 4, &b)) return error;
    if (kColoured)
        if (SQInteger error = GetFiniteVectorArgument(vm, 5, &colour)) return error;
    renderer->DrawLine(a, b, kColoured ? &colour : nullptr);
    return 0;
}

// --- Raster fonts ----------------------------------------------------------------------------

SQInteger RendererLoadWriterFont(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    const char* description = scriptapi::String(vm, 3);
    const char* pages = scriptapi::String(vm, 4);
    nRasterFont* font = renderer->LoadWriterFont(description ? description : "", pages ? pages : "");
    if (!font) return ReturnObject(vm, nullptr, kObjectTypeRasterFont);
    const SQInteger pushed = ReturnObject(vm, font, kObjectTypeRasterFont, true);
    // No handle could be made to own it.
    if (sq_gettype(vm, -1) == OT_NULL) delete font;
    return pushed;
}

SQInteger RendererWrite(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    nRasterFont* font = nullptr;
    nVector colour;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    if (SQInteger error = GetObjectArgument(vm, 3, kObjectTypeRasterFont, &font)) return error;
    if (SQInteger error = GetFiniteColourArgument(vm, 10, &colour)) return error;
    const char* text = scriptapi::String(vm, 4);
    renderer->Write(font, text ? text : "", GetFiniteFloatArgument(vm, 5),
                    GetFiniteFloatArgument(vm, 6), GetFiniteFloatArgument(vm, 7),
                    scriptapi::Bool(vm, 8), GetIntArgument(vm, 9), &colour);
    return 0;
}

SQInteger WriterFontGetLineHeight(HSQUIRRELVM vm) {
    nRasterFont* font = nullptr;
    if (SQInteger error = GetObjectArgument(vm, 2, kObjectTypeRasterFont, &font)) return error;
    return scriptresult::Float(vm, static_cast<float>(font->GetHeight()));
}

SQInteger WriterFontGetBaseline(HSQUIRRELVM vm) {
    nRasterFont* font = nullptr;
    if (SQInteger error = GetObjectArgument(vm, 2, kObjectTypeRasterFont, &font)) return error;
    return scriptresult::Float(vm, static_cast<float>(font->GetBaseLine()));
}

// --- Resources, statistics and grabs ---------------------------------------------------------

SQInteger RendererSetCleanResourceOnSetup(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    renderer->SetCleanResourcesOnSetup(scriptapi::Bool(vm, 3));
    return 0;
}

SQInteger RendererGetStatistics(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    const nRenderStatistics& statistics = renderer->GetStatistics();
    sq_newtable(vm);
    const struct {
        const char* key;
        int32_t value;
    } slots[] = {{"object_sent", statistics.objects_sent},
                 {"object_drawn", statistics.objects_drawn},
                 {"triangle_drawn", statistics.triangles_drawn}};
    for (const auto& slot : slots) {
        sq_pushstring(vm, slot.key, -1);
        sq_pushinteger(vm, slot.value);
        sq_newslot(vm, -3, SQFalse);
    }
    return 1;
}

SQInteger RendererResetStatistics(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    renderer->ResetStatistics();
    return 0;
}

SQInteger RendererGrabDisplayToPicture(HSQUIRRELVM vm) {
    nRenderer* renderer = nullptr;
    nPicture* picture = nullptr;
    if (SQInteger error = GetRenderer(vm, &renderer)) return error;
    if (SQInteger error = GetObjectArgument(vm, 3, kObjectTypePicture, &picture)) return error;
    renderer->GrabDisplayToPicture(picture);
    return 0;
}

constexpr nScriptFunctionEntry kRendererFunctions[] = {
    {RendererRegistrySetKey, "RendererRegistrySetKey", ".xs."},
    {RendererRegistryGetKey, "RendererRegistryGetKey", ".xs"},
    {RendererGetGlobalAspectRatio, "RendererGetGlobalAspectRatio", ".x"},
    {RendererSetGlobalAspectRatio, "RendererSetGlobalAspectRatio", ".xn"},
    {RendererSetViewItemAndApplyView, "RendererSetViewItemAndApplyView", ".xx"},
    {RendererSetViewport, "RendererSetViewport", ".xnnnn"},
    {RendererGetViewport, "RendererGetViewport", ".x"},
    {RendererSetClippingPlane, "RendererSetClippingPlane", ".xxx"},
    {RendererClearClippingPlane, "RendererClearClippingPlane", ".x"},
    {RendererClearFrame, "RendererClearFrame", ".xnnn"},
    {RendererSetOutputTexture, "RendererSetOutputTexture", ".xx"},
    {RendererGetFogNear, "RendererGetFogNear", ".x"},
    {RendererGetFogFar, "RendererGetFogFar", ".x"},
    {RendererSetFog, "RendererSetFog", ".xbxnn"},
    {RendererSetControlFlag, "RendererSetControlFlag", ".xib"},
    {RendererSetControlFlag, "RendererSetControlWord", ".xib"},
    {RendererGetControlFlag, "RendererGetControlFlag", ".xi"},
    {RendererGetControlFlag, "RendererGetControlWord", ".xi"},
    {RendererSetSystemWord, "RendererSetSystemWord", ".xib"},
    {RendererGetSystemWord, "RendererGetSystemWord", ".xi"},
    {RendererRenderQueue, "RendererRenderQueue", ".x"},
    {RendererRenderQueueReset, "RendererRenderQueueReset", ".x"},
    {DrawCross<false>, "RendererDrawCross", ".xx"},
    {DrawLine<false>, "RendererDrawLine", ".xxx"},
    {DrawCross<true>, "RendererDrawCrossColored", ".xxx"},
    {DrawLine<true>, "RendererDrawLineColored", ".xxxx"},
    {RendererLoadWriterFont, "RendererLoadWriterFont", ".xss"},
    {RendererWrite, "RendererWrite", ".xxsnnnbix"},
    {WriterFontGetLineHeight, "WriterFontGetLineHeight", ".x"},
    {WriterFontGetBaseline, "WriterFontGetBaseline", ".x"},
    {RendererSetCleanResourceOnSetup, "RendererSetCleanResourceOnSetup", ".xb"},
    {RendererGetStatistics, "RendererGetStatistics", ".x"},
    {RendererResetStatistics, "RendererResetStatistics", ".x"},
    {RendererGrabDisplayToPicture, "RendererGrabDisplayToPicture", ".xx"},
};

constexpr nScriptConstantDecl kRendererConstants[] = {
    {"RenderVSync", 2048},          {"RenderMotionBlur", 1}, {"RenderShadowMapping", 2},
    {"RenderBloom", 8},             {"RenderDepthOfField", 32}, {"WriterAlignLeft", 0},
    {"WriterAlignRight", 2},        {"WriterAlignMiddle", 1},
};

} // namespace

void RegisterRendererFunctions(HSQUIRRELVM vm) {
    SetCObjectDeleter(kObjectTypeRasterFont, DeleteRasterFont);
    RegisterScriptFunctions(vm, kRendererFunctions);
    RegisterScriptConstants(vm, kRendererConstants);
}
