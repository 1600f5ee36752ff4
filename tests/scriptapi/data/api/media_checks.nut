// The mixer checks the player runs on a real mixer: the definitions name the
// folder of the tone (24000 frames at 48 kHz), an Ogg Vorbis file to stream
// and the state a paused channel reads on this mixer.

mixer_sound <- null;
mixer_channel <- -1;

function mixer(project) {
    local m = EngineGetMixer(g_engine);
    __Assert(ObjectIsSame(m, g_mixer), "EngineGetMixer is g_mixer");
    mixer_sound = EngineLoadSound(g_engine, folder + "/tone.wav");
    __Assert(SoundGetDuration(mixer_sound) == 500, "duration " + SoundGetDuration(mixer_sound));

    // A locked channel is not handed out, and stays locked.
    __Assert(MixerChannelTryLock(m, 0) && !MixerChannelTryLock(m, 0), "locking");
    mixer_channel = MixerSoundStart(m, mixer_sound);
    __Assert(mixer_channel == 1, "sound on channel " + mixer_channel);
    __Assert(MixerChannelGetState(m, mixer_channel) == ChannelStatePlaying, "playing");
    __Assert(ObjectIsSame(MixerChannelGetSound(m, mixer_channel), mixer_sound), "channel sound");
    MixerChannelPause(m, mixer_channel);
    __Assert(MixerChannelGetState(m, mixer_channel) == paused,
             "paused reads " + MixerChannelGetState(m, mixer_channel));
    MixerChannelResume(m, mixer_channel);
    __Assert(MixerChannelGetState(m, mixer_channel) == ChannelStatePlaying, "resumed");

    // A streaming channel is not handed out either; a stream that does not
    // start keeps the reservation it was given.
    local streamed = MixerStreamStart(m, ogg);
    __Assert(streamed == 2, "stream on channel " + streamed);
    __Assert(MixerChannelLock(m) == 3, "lock skips locked, playing and streaming channels");
    __Assert(!MixerChannelLockAndStream(m, 5, "sounds/none.ogg"), "missing stream");
    __Assert(!MixerChannelTryLock(m, 5), "still locked after the failed stream");

    // The channel of a start that failed sets nothing; channels outside the
    // table are invalid and refuse everything.
    local failed = MixerChannelStart(m, 64, mixer_sound) ? 64 : MixerChannelInvalid;
    MixerChannelSetGain(m, failed, 0.0);
    MixerChannelSetPitch(m, failed, 0.0);
    MixerChannelSetPanning(m, failed, 0.0);
    MixerChannelSetLoopMode(m, failed, LoopRepeat);
    MixerChannelSetLoopPosition(m, failed, 5);
    __Assert(MixerChannelGetState(m, 64) == ChannelStateInvalid &&
             MixerChannelGetState(m, -1) == ChannelStateInvalid, "states outside the table");
    __Assert(!MixerChannelTryLock(m, 64) && !MixerChannelStart(m, 99, mixer_sound), "refused");

    // Values that are no numbers or out of all proportion are held to what
    // the mixer plays; muting and unmuting leave the gain as it was.
    local nan = 1e30 * 1e30 - 1e30 * 1e30;
    MixerChannelSetGain(m, 6, nan);
    MixerChannelSetPitch(m, 6, nan);
    MixerChannelSetPitch(m, 6, 1e30);
    MixerChannelSetPanning(m, 6, -1e30);
    MixerSetGain(m, 1.0);
    MixerMute(m);
    MixerUnmute(m);
    MixerUpdate(m);
}

// A few frames for the sound to be heard, then its cache goes while it
// plays: its handle raises, and its channel holds no sound any more.
function mixer_frame(project, frame) {
    if (frame < 8) return false;
    local m = g_mixer;
    EngineClearResourceCache(g_engine);
    __Assert(MixerChannelGetSound(m, mixer_channel).isNull(), "channel sound of a dead sound");
    local raised = "";
    try { MixerSoundStart(m, mixer_sound); } catch (e) { raised = e; }
    __Assert(raised == "Expected 'Sound' got 'Deleted native'", "dead sound: " + raised);
    MixerChannelStopAll(m);
    MixerChannelUnlockAll(m);
    return true;
}
