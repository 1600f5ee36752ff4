// The Mixer family of the script API: the engine's current mixer, its 64
// channels (sounds, streams, reservation, pause), the master gain with
// muting, and each channel's gain, pitch, panning and looping. Every function
// is a thin call into the mixer; the mixer refuses channel indexes outside
// 0..63 itself and keeps gains and pitches within what it can play.
#include "families.h"
#include "native_values.h"

#include "engine/mixer.h"
#include "engine/sound.h"
#include "engine/vantor.h"
#include "script/cobject.h"
#include "scriptapi/arguments.h"
#include "scriptapi/registration.h"

namespace {

using namespace scriptapi;

// Slot 1 of a Squirrel call holds the `this` object, so the first argument a script passes sits in
// slot 2. A nonzero return is the error of the failed handle lookup: the caller has to return it
// as it is and leave the mixer pointer alone.
SQInteger GetMixer(HSQUIRRELVM vm, nMixer** mixer) {
    return GetObjectArgument(vm, 2, kObjectTypeMixer, mixer);
}

// The mixer and the channel index of the first two arguments.
SQInteger GetMixerChannel(HSQUIRRELVM vm, nMixer** mixer, int* channel) {
    // The channel is written only once the mixer is resolved. On an error it keeps the -1 the
    // callers start it with.
    if (SQInteger error = GetMixer(vm, mixer)) return error;
    *channel = Int(vm, 3);
    return 0;
}

// Here slot 2 holds the engine, not a mixer. ReturnObject is called without the ownership flag
// that MetafileNew passes as true, so the script's handle does not own the engine's mixer.
SQInteger EngineGetMixer(HSQUIRRELVM vm) {
    nVantor* engine = nullptr;
    if (SQInteger error = GetObjectArgument(vm, 2, kObjectTypeEngine, &engine)) return error;
    return ReturnObject(vm, engine->GetMixer(), kObjectTypeMixer);
}

// A call on one channel with no result.
template <class Call> SQInteger OnChannel(HSQUIRRELVM vm, Call call) {
    nMixer* mixer = nullptr;
    int channel = -1;
    // A bad mixer handle ends the call here, before the callable has run.
    if (SQInteger error = GetMixerChannel(vm, &mixer, &channel)) return error;
    call(mixer, channel);
    // Zero tells Squirrel that nothing was pushed, so the script sees null as the result.
    return 0;
}

// A call on the whole mixer with no result.
template <class Call> SQInteger OnMixer(HSQUIRRELVM vm, Call call) {
    nMixer* mixer = nullptr;
    if (SQInteger error = GetMixer(vm, &mixer)) return error;
    call(mixer);
    return 0;
}

// A channel setter: MixerChannelInvalid, the channel of a start that
// failed, sets nothing, so scripts may pass a start's result on unchecked.
template <class Set> SQInteger SetOnChannel(HSQUIRRELVM vm, Set set) {
    // OnChannel passes on only the mixer and the channel, so vm is captured here and handed to the
    // setter as its third argument. That lets the setters below stay without captures and still
    // read their value from slot 4.
    return OnChannel(vm, [vm, set](nMixer* mixer, int channel) {
        // Only -1 is dropped here, and its value in slot 4 is then never read. Another bad index,
        // such as 64 or -2, goes on to the mixer and is left to its own range check.
        if (channel != -1) set(mixer, channel, vm);
    });
}

// The channel goes to the mixer unfiltered, -1 included, and the answer comes back as a plain
// integer for scripts to compare with the ChannelState constants registered below.
SQInteger MixerChannelGetState(HSQUIRRELVM vm) {
    nMixer* mixer = nullptr;
    int channel = -1;
    if (SQInteger error = GetMixerChannel(vm, &mixer, &channel)) return error;
    return scriptresult::Int(vm, mixer->GetChannelState(channel));
}

SQInteger MixerChannelTryLock(HSQUIRRELVM vm) {
    nMixer* mixer = nullptr;
    int channel = -1;
    if (SQInteger error = GetMixerChannel(vm, &mixer, &channel)) return error;
    return scriptresult::Bool(vm, mixer->TryLockChannel(channel));
}

// Takes no channel from the script, unlike MixerChannelTryLock: the mixer picks one and its index
// is the result.
SQInteger MixerChannelLock(HSQUIRRELVM vm) {
    nMixer* mixer = nullptr;
    if (SQInteger error = GetMixer(vm, &mixer)) return error;
    return scriptresult::Int(vm, mixer->LockChannel());
}

// Built on OnChannel, not SetOnChannel, so a -1 from a failed start does reach the mixer. Pause,
// resume and unlock work the same way.
SQInteger MixerChannelStop(HSQUIRRELVM vm) {
    return OnChannel(vm, [](nMixer* mixer, int channel) { mixer->StopChannel(channel); });
}

SQInteger MixerChannelPause(HSQUIRRELVM vm) {
    return OnChannel(vm, [](nMixer* mixer, int channel) { mixer->PauseChannel(channel); });
}

SQInteger MixerChannelResume(HSQUIRRELVM vm) {
    return OnChannel(vm, [](nMixer* mixer, int channel) { mixer->ResumeChannel(channel); });
}

SQInteger MixerChannelStopAll(HSQUIRRELVM vm) {
    return OnMixer(vm, [](nMixer* mixer) { mixer->StopAllChannels(); });
}

SQInteger MixerChannelUnlock(HSQUIRRELVM vm) {
    return OnChannel(vm, [](nMixer* mixer, int channel) { mixer->UnlockChannel(channel); });
}

SQInteger MixerChannelUnlockAll(HSQUIRRELVM vm) {
    return OnMixer(vm, [](nMixer* mixer) { mixer->UnlockAllChannels(); });
}

SQInteger MixerSetGain(HSQUIRRELVM vm) {
    // Read before the mixer handle is looked up, because OnMixer hands its callable no vm. With a
    // bad handle the number is simply dropped.
    const float gain = Float(vm, 3);
    return OnMixer(vm, [gain](nMixer* mixer) { mixer->SetGain(gain); });
}

// A stream that fails to start leaves the channel locked: the script asked
// for the reservation and still holds it.
SQInteger MixerChannelLockAndStream(HSQUIRRELVM vm) {
    nMixer* mixer = nullptr;
    int channel = -1;
    if (SQInteger error = GetMixerChannel(vm, &mixer, &channel)) return error;
    // The stream is tried only when the lock was taken. A false result thus covers two cases, a
    // channel that could not be locked and a locked channel whose stream did not start, and the
    // result alone does not tell them apart.
    const bool streamed =
        mixer->TryLockChannel(channel) && mixer->StartChannelStream(channel, String(vm, 4));
    return scriptresult::Bool(vm, streamed);
}

// The mixer chooses the channel and its index is returned, so a script can pass the result
// straight to the channel setters, even when the start failed and it is -1.
SQInteger MixerSoundStart(HSQUIRRELVM vm) {
    nMixer* mixer = nullptr;
    nSound* sound = nullptr;
    if (SQInteger error = GetMixer(vm, &mixer)) return error;
    // Both handles must resolve before anything is started; the mixer's error is reported first
    // when both are bad.
    if (SQInteger error = GetObjectArgument(vm, 3, kObjectTypeSound, &sound)) return error;
    return scriptresult::Int(vm, mixer->StartSound(sound));
}

SQInteger MixerStreamStart(HSQUIRRELVM vm) {
    nMixer* mixer = nullptr;
    if (SQInteger error = GetMixer(vm, &mixer)) return error;
    return scriptresult::Int(vm, mixer->StartStream(String(vm, 3)));
}

SQInteger MixerMute(HSQUIRRELVM vm) {
    return OnMixer(vm, [](nMixer* mixer) { mixer->Mute(); });
}

SQInteger MixerUnmute(HSQUIRRELVM vm) {
    return OnMixer(vm, [](nMixer* mixer) { mixer->Unmute(); });
}

SQInteger MixerUpdate(HSQUIRRELVM vm) {
    return OnMixer(vm, [](nMixer* mixer) { mixer->Update(); });
}

SQInteger MixerChannelGetSound(HSQUIRRELVM vm) {
    nMixer* mixer = nullptr;
    int channel = -1;
    if (SQInteger error = GetMixerChannel(vm, &mixer, &channel)) return error;
    // As with the mixer, the handle is made without the ownership flag: letting go of it does not
    // delete the sound.
    return ReturnObject(vm, mixer->GetChannelSound(channel), kObjectTypeSound);
}

// The script names the channel here, so the result is only success or failure, where
// MixerSoundStart returns an index.
SQInteger MixerChannelStart(HSQUIRRELVM vm) {
    nMixer* mixer = nullptr;
    int channel = -1;
    nSound* sound = nullptr;
    if (SQInteger error = GetMixerChannel(vm, &mixer, &channel)) return error;
    if (SQInteger error = GetObjectArgument(vm, 4, kObjectTypeSound, &sound)) return error;
    return scriptresult::Bool(vm, mixer->StartChannel(channel, sound));
}

// Makes no attempt to lock the channel first; MixerChannelLockAndStream is the variant that does.
SQInteger MixerChannelStartStream(HSQUIRRELVM vm) {
    nMixer* mixer = nullptr;
    int channel = -1;
    if (SQInteger error = GetMixerChannel(vm, &mixer, &channel)) return error;
    return scriptresult::Bool(vm, mixer->StartChannelStream(channel, String(vm, 4)));
}

SQInteger MixerChannelSetGain(HSQUIRRELVM vm) {
    return SetOnChannel(vm, [](nMixer* mixer, int channel, HSQUIRRELVM v) {
        // Runs only after the mixer has resolved and the channel has proved not to be -1. The
        // pitch and panning setters follow the same path.
        mixer->SetChannelGain(channel, Float(v, 4));
    });
}

SQInteger MixerChannelSetPitch(HSQUIRRELVM vm) {
    return SetOnChannel(vm, [](nMixer* mixer, int channel, HSQUIRRELVM v) {
        mixer->SetChannelPitch(channel, Float(v, 4));
    });
}

SQInteger MixerChannelSetPanning(HSQUIRRELVM vm) {
    return SetOnChannel(vm, [](nMixer* mixer, int channel, HSQUIRRELVM v) {
        mixer->SetChannelPanning(channel, Float(v, 4));
    });
}

SQInteger MixerChannelSetLoopMode(HSQUIRRELVM vm) {
    return SetOnChannel(vm, [](nMixer* mixer, int channel, HSQUIRRELVM v) {
        // The integer is passed on without a check against LoopNone and LoopRepeat.
        mixer->SetChannelLoopMode(channel, Int(v, 4));
    });
}

// The position is an integer, declared "i" in the table below, while gain, pitch and panning are
// declared "n" and so take integers or floats.
SQInteger MixerChannelSetLoopPosition(HSQUIRRELVM vm) {
    return SetOnChannel(vm, [](nMixer* mixer, int channel, HSQUIRRELVM v) {
        mixer->SetChannelLoopPosition(channel, Int(v, 4));
    });
}

} // namespace

void RegisterMixerBindings(HSQUIRRELVM vm) {
    // In each scheme the first letter stands for slot 1, so ".xis" means a handle in slot 2, an
    // integer in slot 3 and a string in slot 4. These letters must agree with the slots the
    // functions read: change one and the other has to follow.
    static const nScriptFunctionEntry functions[] = {
        {EngineGetMixer, "EngineGetMixer", ".x"},
        {MixerChannelGetState, "MixerChannelGetState", ".xi"},
        {MixerChannelTryLock, "MixerChannelTryLock", ".xi"},
        {MixerChannelLock, "MixerChannelLock", ".x"},
        {MixerChannelStop, "MixerChannelStop", ".xi"},
        {MixerChannelPause, "MixerChannelPause", ".xi"},
        {MixerChannelResume, "MixerChannelResume", ".xi"},
        {MixerChannelStopAll, "MixerChannelStopAll", ".x"},
        {MixerChannelUnlock, "MixerChannelUnlock", ".xi"},
        {MixerChannelUnlockAll, "MixerChannelUnlockAll", ".x"},
        {MixerSetGain, "MixerSetGain", ".xn"},
        {MixerChannelLockAndStream, "MixerChannelLockAndStream", ".xis"},
        {MixerSoundStart, "MixerSoundStart", ".xx"},
        {MixerStreamStart, "MixerStreamStart", ".xs"},
        {MixerMute, "MixerMute", ".x"},
        {MixerUnmute, "MixerUnmute", ".x"},
        {MixerUpdate, "MixerUpdate", ".x"},
        {MixerChannelGetSound, "MixerChannelGetSound", ".xi"},
        {MixerChannelStart, "MixerChannelStart", ".xix"},
        {MixerChannelStartStream, "MixerChannelStartStream", ".xis"},
        {MixerChannelSetGain, "MixerChannelSetGain", ".xin"},
        {MixerChannelSetPitch, "MixerChannelSetPitch", ".xin"},
        {MixerChannelSetPanning, "MixerChannelSetPanning", ".xin"},
        {MixerChannelSetLoopMode, "MixerChannelSetLoopMode", ".xii"},
        {MixerChannelSetLoopPosition, "MixerChannelSetLoopPosition", ".xii"},
    };
    RegisterScriptFunctions(vm, functions);
    // MixerChannelInvalid has to stay equal to the -1 that SetOnChannel tests for. MixerMaxChannel
    // is a count, not an index: with 64 channels the last valid index is 63, so script loops must
    // stop below it.
    const nScriptConstantDecl constants[] = {
        {"LoopNone", LoopNone},
        {"LoopRepeat", LoopRepeat},
        {"ChannelStateInvalid", kChannelInvalid},
        {"ChannelStateStopped", kChannelStopped},
        {"ChannelStatePlaying", kChannelPlaying},
        {"ChannelStatePaused", kChannelPaused},
        {"MixerChannelInvalid", -1},
        {"MixerMaxChannel", kMixerChannelCount},
    };
    RegisterScriptConstants(vm, constants);
}
