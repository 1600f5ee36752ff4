// Motions in the script API: the item motion functions of the Item family
// (an item's animation player), the Motion family (a motion itself, with
// the channel constants) and the AnimationSource family (the sets of
// sources that scene- and group-wide motion commands give scripts).
// Motion handles never own their motion: its item or path invalidates them
// when it goes. The script owns the source sets. Times, clocks, scales and
// weights that are no number read as 0, so no source's clock or weight
// becomes one.
#include "families.h"

#include "scene/animation.h"
#include "scene/mitem.h"
#include "scene/motion.h"
#include "script/cobject.h"
#include "scriptapi/arguments.h"
#include "scriptapi/registration.h"

#include <cmath>

namespace {

SQInteger GetItem(HSQUIRRELVM vm, nMItem** item) {
    return GetObjectArgument(vm, 2, kObjectTypeItem, item);
}

nAnimationSource* FirstSource(nMItem* item) { return item->GetSourceList().GetSource(0); }

// --- Item motions --------------------------------------------------------------------------

SQInteger ItemGetMotion(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    const SQChar* name = nullptr;
    sq_getstring(vm, 3, &name);
    return ReturnObject(vm, item->FindMotion(name ? name : ""), kObjectTypeMotion);
}

SQInteger ItemGetMotionFromIndex(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    const int32_t index = GetIntArgument(vm, 3);
    nMotion* motion = index >= 0 ? item->GetMotionList().GetAtIndex(uint32_t(index)) : nullptr;
    return ReturnObject(vm, motion, kObjectTypeMotion);
}

SQInteger ItemSetMotion(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    nMotion* motion = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    if (SQInteger error = GetObjectArgument(vm, 4, kObjectTypeMotion, &motion)) return error;
    const float fade = GetFiniteFloatArgument(vm, 5);
    const float weight = GetFiniteFloatArgument(vm, 6);
    const float clock = GetFiniteFloatArgument(vm, 7);
    const float scale = GetFiniteFloatArgument(vm, 8);
    if (nMotionAnimationSource* source =
            item->PlayMotion(motion, nullptr, fade > 0.0f ? fade : 0.0f, false, weight)) {
        source->SetClock(clock);
        source->SetClockScale(scale);
    }
    return 0;
}

SQInteger ItemStopMotion(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    item->StopMotions();
    return 0;
}

SQInteger ItemIsMotionPlaying(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    return scriptresult::Bool(vm, item->IsPlaying());
}

SQInteger ItemIsMotionDone(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    return scriptresult::Bool(vm, item->IsMotionDone());
}

SQInteger ItemMotionSlotGetTime(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    const nAnimationSource* source = FirstSource(item);
    return scriptresult::Float(vm, source ? source->GetClock() : -1.0f);
}

SQInteger ItemMotionSlotSetTime(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    if (nAnimationSource* source = FirstSource(item))
        source->SetClock(GetFiniteFloatArgument(vm, 4));
    return 0;
}

SQInteger ItemMotionSlotGetClockScale(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    const nAnimationSource* source = FirstSource(item);
    return scriptresult::Float(vm, source ? source->GetClockScale() : 0.0f);
}

SQInteger ItemMotionSlotSetClockScale(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    if (nAnimationSource* source = FirstSource(item))
        source->SetClockScale(GetFiniteFloatArgument(vm, 4));
    return 0;
}

SQInteger ItemMotionSlotGet(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    return ReturnObject(vm, nullptr, kObjectTypeMotion);
}

SQInteger ItemMotionGetClockScale(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    return scriptresult::Float(vm, -1.0f);
}

SQInteger ItemMotionGetPaused(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    return scriptresult::Bool(vm, false);
}

// The player has no per-item clock, pause or propagation: these keep
// their masks and check the item.
SQInteger ItemMotionIgnored(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    return GetItem(vm, &item);
}

SQInteger ItemReplicateItemMotion(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    nMItem* other = nullptr;
    if (SQInteger error = GetItem(vm, &item)) return error;
    return GetObjectArgument(vm, 3, kObjectTypeItem, &other);
}

// --- Motion --------------------------------------------------------------------------------

SQInteger GetMotion(HSQUIRRELVM vm, nMotion** out) {
    return GetObjectArgument(vm, 2, kObjectTypeMotion, out);
}

SQInteger MotionGetName(HSQUIRRELVM vm) {
    nMotion* motion = nullptr;
    if (SQInteger error = GetMotion(vm, &motion)) return error;
    sq_pushstring(vm, motion->GetName().CStr(), -1);
    return 1;
}

SQInteger MotionEvaluatePosition(HSQUIRRELVM vm) {
    nMotion* motion = nullptr;
    if (SQInteger error = GetMotion(vm, &motion)) return error;
    nVector position(0.0f, 0.0f, 0.0f, 1.0f);
    motion->EvaluatePosition(GetFiniteFloatArgument(vm, 3), &position, 2);
    position.w = 1.0f;
    return scriptresult::Vector(vm, position);
}

SQInteger MotionGetLength(HSQUIRRELVM vm) {
    nMotion* motion = nullptr;
    if (SQInteger error = GetMotion(vm, &motion)) return error;
    return scriptresult::Float(vm, motion->GetLength());
}

// --- AnimationSource -------------------------------------------------------------------------

SQInteger GetSources(HSQUIRRELVM vm, nAnimationSourceList** out) {
    return GetObjectArgument(vm, 2, kObjectTypeAnimationSource, out);
}

SQInteger AnimationSourceSetLoopMode(HSQUIRRELVM vm) {
    nAnimationSourceList* sources = nullptr;
    if (SQInteger error = GetSources(vm, &sources)) return error;
    sources->SetLoopMode(GetIntArgument(vm, 3));
    return 0;
}

SQInteger AnimationSourceSetLoop(HSQUIRRELVM vm) {
    nAnimationSourceList* sources = nullptr;
    if (SQInteger error = GetSources(vm, &sources)) return error;
    sources->SetLoop(GetFiniteFloatArgument(vm, 3), GetFiniteFloatArgument(vm, 4));
    return 0;
}

SQInteger AnimationSourceGetClock(HSQUIRRELVM vm) {
    nAnimationSourceList* sources = nullptr;
    if (SQInteger error = GetSources(vm, &sources)) return error;
    return scriptresult::Float(vm, sources->GetClock());
}

template <void (nAnimationSourceList::*kSet)(float)> SQInteger AnimationSourceSet(HSQUIRRELVM vm) {
    nAnimationSourceList* sources = nullptr;
    if (SQInteger error = GetSources(vm, &sources)) return error;
    (sources->*kSet)(GetFiniteFloatArgument(vm, 3));
    return 0;
}

SQInteger AnimationSourceSetWeight(HSQUIRRELVM vm) {
    nAnimationSourceList* sources = nullptr;
    if (SQInteger error = GetSources(vm, &sources)) return error;
    sources->SetWeight(GetFiniteFloatArgument(vm, 3), GetFiniteFloatArgument(vm, 4));
    return 0;
}

void DeleteSourceList(void* list) { delete static_cast<nAnimationSourceList*>(list); }

} // namespace

void RegisterItemMotionFunctions(HSQUIRRELVM vm) {
    const nScriptFunctionEntry functions[] = {
        {ItemGetMotion, "ItemGetMotion", ".xs"},
        {ItemGetMotionFromIndex, "ItemGetMotionFromIndex", ".xi"},
        {ItemSetMotion, "ItemSetMotion", ".xixnnnn"},
        {ItemSetMotion, "ItemMotionSlotSet", ".xixnnnn"},
        {ItemStopMotion, "ItemStopMotion", ".x"},
        {ItemStopMotion, "ItemMotionSlotStop", ".xi"},
        {ItemIsMotionPlaying, "ItemIsMotionPlaying", ".x"},
        {ItemIsMotionPlaying, "ItemMotionSlotIsPlaying", ".xi"},
        {ItemIsMotionDone, "ItemIsMotionDone", ".x"},
        {ItemIsMotionDone, "ItemMotionSlotIsDone", ".xi"},
        {ItemMotionSlotGetTime, "ItemMotionSlotGetTime", ".xi"},
        {ItemMotionSlotSetTime, "ItemMotionSlotSetTime", ".xin"},
        {ItemMotionSlotGetClockScale, "ItemMotionSlotGetClockScale", ".xi"},
        {ItemMotionSlotSetClockScale, "ItemMotionSlotSetClockScale", ".xin"},
        {ItemMotionSlotGet, "ItemMotionSlotGet", ".xi"},
        {ItemMotionGetClockScale, "ItemMotionGetClockScale", ".x"},
        {ItemMotionIgnored, "ItemMotionSetClockScale", ".xn"},
        {ItemMotionGetPaused, "ItemMotionGetPaused", ".x"},
        {ItemMotionIgnored, "ItemMotionSetPaused", ".xb"},
        {ItemMotionIgnored, "ItemMotionSetPropagation", ".xbb"},
        {ItemReplicateItemMotion, "ItemReplicateItemMotion", ".xx"},
    };
    RegisterScriptFunctions(vm, functions);
}

void RegisterMotionFunctions(HSQUIRRELVM vm) {
    const nScriptFunctionEntry functions[] = {
        {MotionGetName, "MotionGetName", ".x"},
        {MotionEvaluatePosition, "MotionEvaluatePosition", ".xn"},
        {MotionGetLength, "MotionGetLength", ".x"},
    };
    RegisterScriptFunctions(vm, functions);
    static const char* const kChannels[] = {"ChannelNone",
                                            "ChannelXPos",
                                            "ChannelYPos",
                                            "ChannelZPos",
                                            "ChannelXRot",
                                            "ChannelYRot",
                                            "ChannelZRot",
                                            "ChannelXScl",
                                            "ChannelYScl",
                                            "ChannelZScl",
                                            "ChannelXPiv",
                                            "ChannelYPiv",
                                            "ChannelZPiv",
                                            "ChannelRDif",
                                            "ChannelGDif",
                                            "ChannelBDif",
                                            "ChannelRSpc",
                                            "ChannelGSpc",
                                            "ChannelBSpc",
                                            "ChannelDiffuseIntensity",
                                            "ChannelSpecularIntensity",
                                            "ChannelConeAngle",
                                            "ChannelEdgeAngle",
                                            "ChannelAlpha",
                                            "ChannelZoomFactor",
                                            "ChannelRange",
                                            "ChannelFogStart",
                                            "ChannelFogEnd",
                                            "ChannelRFog",
                                            "ChannelGFog",
                                            "ChannelBFog"};
    for (int32_t value = 0; value < int32_t(sizeof kChannels / sizeof *kChannels); ++value)
        RegisterScriptConstant(vm, kChannels[value], value);
}

void RegisterAnimationSourceFunctions(HSQUIRRELVM vm) {
    SetCObjectDeleter(kObjectTypeAnimationSource, DeleteSourceList);
    const nScriptFunctionEntry functions[] = {
        {AnimationSourceSetLoopMode, "AnimationSourceSetLoopMode", ".xi"},
        {AnimationSourceSetLoop, "AnimationSourceSetLoop", ".xnn"},
        {AnimationSourceGetClock, "AnimationSourceGetClock", ".x"},
        {AnimationSourceSet<&nAnimationSourceList::SetClock>, "AnimationSourceSetClock", ".xn"},
        {AnimationSourceSet<&nAnimationSourceList::SetClockScale>, "AnimationSourceSetClockScale",
         ".xn"},
        {AnimationSourceSetWeight, "AnimationSourceSetWeight", ".xnn"},
    };
    RegisterScriptFunctions(vm, functions);
    const nScriptConstantDecl constants[] = {
        {"AnimationRepeat", 2},
        {"AnimationReset", 0},
        {"AnimationOffsetRepeat", 4},
        {"AnimationOscillate", 3},
    };
    RegisterScriptConstants(vm, constants);
}
