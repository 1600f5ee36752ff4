// The mixer base: channels, locking, muting, channel streams and their
// upkeep; the null mixer; the stream ring buffer.
#include "../support/log_capture.h"
#include "engine/audiostream.h"
#include "engine/mixer.h"
#include "engine/vantor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A mixer whose channel states and gain the test sets, recording what the
// base asks of it.
class nScriptedMixer : public nNull_Mixer {
public:
    explicit nScriptedMixer(nVantor* engine) : nNull_Mixer(engine, true) {
        for (int& s : states) s = kChannelStopped;
    }
    int GetChannelState(int channel) override {
        return IsValidChannel(channel) ? states[channel] : kChannelInvalid;
    }
    bool StartChannel(int channel, nSound* sound) override {
        started.push_back(channel);
        return start_result;
    }
    bool StopChannel(int channel) override {
        stopped.push_back(channel);
        return true;
    }
    void ResumeChannel(int channel) override { resumed.push_back(channel); }
    void SetGain(float g) override { gain = g; }
    float GetGain() override { return gain; }
    void UpdateChannelStream(int channel) override { fed.push_back(channel); }
    void CloseChannelStream(int channel) override { closed.push_back(channel); }
    // The upkeep of the base, as real mixers use it.
    void Update() override { nMixer::Update(); }

    int states[kMixerChannelCount];
    bool start_result = true;
    float gain = 1.0f;
    std::vector<int> started, stopped, resumed, fed, closed;
};

// A stream interface holding a stream the test controls, as if a demuxer
// had opened it.
class nTestStreamInterface : public nMixerStreamInterface {
public:
    nTestStreamInterface(nMixer* mixer, int channel, bool* deleted_flag)
        : nMixerStreamInterface(mixer, channel), deleted(deleted_flag) {
        m_stream = new kMX_Stream(nullptr, this);
        m_stream->Seek(0); // playing
    }
    ~nTestStreamInterface() override {
        if (deleted) *deleted = true;
    }
    kMX_Stream* Stream() { return m_stream; }
    bool* deleted;
};

class MixerTest : public ::testing::Test {
protected:
    // The interface raises deleted[channel] when it goes, which may be in the
    // mixer's destructor after the test body: the flags live in the fixture,
    // declared before the mixer so that they outlive it.
    nTestStreamInterface* Attach(int channel) {
        auto* s = new nTestStreamInterface(&mixer, channel, &deleted[channel]);
        mixer.GetChannel(channel)->stream = s;
        return s;
    }

    bool deleted[kMixerChannelCount] = {};
    nLogCapture log;
    nVantor engine;
    nScriptedMixer mixer{&engine};
};

TEST(NullMixer, EverythingStoppedAndSilent) {
    nVantor engine;
    nMixer* mixer = engine.GetMixer();
    ASSERT_EQ(mixer, engine.GetNullMixer());
    for (int c = 0; c < kMixerChannelCount; ++c) EXPECT_EQ(mixer->GetChannelState(c), 1);
    EXPECT_EQ(mixer->StartSound(nullptr), 0);
    EXPECT_EQ(mixer->StartSound(nullptr), 0);
    // Channels outside the table are invalid, not stopped, and start nothing.
    for (const int bad : {-1, kMixerChannelCount, 1 << 30}) {
        EXPECT_EQ(mixer->GetChannelState(bad), kChannelInvalid) << bad;
        EXPECT_FALSE(mixer->StartChannel(bad, nullptr)) << bad;
        EXPECT_FALSE(mixer->StopChannel(bad)) << bad;
    }
    EXPECT_EQ(mixer->GetGain(), 0.0f);
    EXPECT_FALSE(mixer->IsOpen());
    EXPECT_TRUE(mixer->Open());
    EXPECT_TRUE(mixer->IsOpen());
    mixer->Close();
    EXPECT_FALSE(mixer->IsOpen());
}

TEST_F(MixerTest, ChannelDefaultsAndSetters) {
    const nMixerChannel* c = mixer.GetChannel(5);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->sound, nullptr);
    EXPECT_FLOAT_EQ(c->pitch, 1.0f);
    EXPECT_FLOAT_EQ(c->panning, 0.5f);
    EXPECT_FLOAT_EQ(c->orientation.m[4], 1.0f);
    mixer.SetChannelPitch(5, 2.0f);
    mixer.SetChannelGain(5, 0.25f);
    mixer.SetChannelPanning(5, 0.0f);
    mixer.SetChannelLoopMode(5, LoopRepeat);
    mixer.SetChannelLoopPosition(5, 1500);
    EXPECT_FLOAT_EQ(c->pitch, 2.0f);
    EXPECT_FLOAT_EQ(c->gain, 0.25f);
    EXPECT_FLOAT_EQ(c->panning, 0.0f);
    EXPECT_EQ(c->loop_mode, LoopRepeat);
    EXPECT_EQ(c->loop_position, 1500);

    mixer.ResetChannels();
    EXPECT_EQ(mixer.stopped.size(), 64u);
    EXPECT_FLOAT_EQ(c->pitch, 1.0f);
    EXPECT_FLOAT_EQ(c->gain, 1.0f);
    EXPECT_FLOAT_EQ(c->panning, 0.5f);
    EXPECT_EQ(c->loop_mode, LoopNone);
    EXPECT_EQ(c->loop_position, 1500); // not part of the reset
}

TEST_F(MixerTest, ChannelIndicesOutsideTheRangeAreRefused) {
    for (int bad : {-1, 64, 1000, INT32_MIN}) {
        EXPECT_EQ(mixer.GetChannel(bad), nullptr);
        mixer.SetChannelPitch(bad, 3.0f);
        mixer.SetChannelGain(bad, 3.0f);
        mixer.SetChannelPanning(bad, 3.0f);
        mixer.SetChannelLoopMode(bad, 1);
        mixer.SetChannelLoopPosition(bad, 1);
        EXPECT_FALSE(mixer.TryLockChannel(bad));
        EXPECT_FALSE(mixer.IsChannelLocked(bad));
        mixer.UnlockChannel(bad);
        EXPECT_EQ(mixer.GetChannelSound(bad), nullptr);
        EXPECT_FALSE(mixer.AttachChannelStream(bad, "music.ogg"));
        EXPECT_FALSE(mixer.StartChannelStream(bad, "music.ogg"));
        mixer.ReleaseChannelStream(bad);
    }
    EXPECT_FLOAT_EQ(mixer.GetChannel(63)->pitch, 1.0f);
}

TEST_F(MixerTest, FreeChannelSkipsBusyLockedAndStreamedChannels) {
    mixer.states[0] = kChannelPlaying;
    mixer.states[1] = kChannelPaused;
    EXPECT_TRUE(mixer.TryLockChannel(2));
    EXPECT_FALSE(mixer.TryLockChannel(2));
    Attach(3); // stopped, but streamed
    EXPECT_EQ(mixer.FindFreeChannel(), 4);
    EXPECT_EQ(mixer.StartSound(nullptr), 4);
    EXPECT_EQ(mixer.started, std::vector<int>{4});

    mixer.start_result = false;
    EXPECT_EQ(mixer.StartSound(nullptr), -1);

    EXPECT_EQ(mixer.LockChannel(), 4);
    EXPECT_TRUE(mixer.IsChannelLocked(4));
    mixer.UnlockChannel(2);
    EXPECT_EQ(mixer.FindFreeChannel(), 2);
    mixer.UnlockAllChannels();
    EXPECT_FALSE(mixer.IsChannelLocked(4));

    mixer.ReleaseChannelStream(3);
    EXPECT_TRUE(deleted[3]);
    EXPECT_EQ(mixer.GetChannel(3)->stream, nullptr);
}

TEST_F(MixerTest, AllChannelsLocked) {
    for (int c = 0; c < kMixerChannelCount; ++c) EXPECT_EQ(mixer.LockChannel(), c);
    EXPECT_EQ(mixer.LockChannel(), -1);
    log.Clear();
    EXPECT_EQ(mixer.StartSound(nullptr), -1);
    EXPECT_EQ(mixer.StartStream("music.ogg"), -1);
    EXPECT_EQ(log.Count("[!] All channels in use.\n"), 2);
    EXPECT_TRUE(mixer.started.empty());
}

TEST_F(MixerTest, MuteRemembersTheGainFromBeforeTheFirstMute) {
    mixer.gain = 0.7f;
    mixer.Mute();
    EXPECT_TRUE(mixer.IsMuted());
    EXPECT_FLOAT_EQ(mixer.gain, 0.0f);
    mixer.Mute();
    EXPECT_FLOAT_EQ(mixer.gain, 0.0f);
    mixer.Unmute();
    EXPECT_FALSE(mixer.IsMuted());
    EXPECT_FLOAT_EQ(mixer.gain, 0.7f);
}

TEST(MixerMute, UnmuteWithoutMuteRestoresFullGain) {
    nVantor engine;
    nScriptedMixer mixer(&engine);
    mixer.gain = 0.3f;
    mixer.Unmute();
    EXPECT_FLOAT_EQ(mixer.gain, 1.0f);
}

TEST_F(MixerTest, StreamThatCannotOpenLeavesTheChannelFree) {
    log.Clear();
    EXPECT_EQ(mixer.StartStream("music.ogg"), -1);
    EXPECT_EQ(mixer.GetChannel(0)->stream, nullptr);
    EXPECT_TRUE(log.Has("[H] Opening stream 'music.ogg'.\n"));
    EXPECT_TRUE(log.Has("[!] Failed to open content stream.\n"));
    EXPECT_TRUE(log.Has("Allocate 32kb ring buffer (8*4096 bytes)\n"));
    EXPECT_EQ(mixer.closed, std::vector<int>{0});
    EXPECT_EQ(mixer.FindFreeChannel(), 0);
    EXPECT_FALSE(mixer.AttachChannelStream(7, nullptr));
}

TEST_F(MixerTest, AttachReleasesAStreamTheChannelStillHeld) {
    Attach(9);
    EXPECT_FALSE(mixer.AttachChannelStream(9, "other.ogg"));
    EXPECT_TRUE(deleted[9]);
    EXPECT_EQ(mixer.GetChannel(9)->stream, nullptr);
}

TEST_F(MixerTest, LoopingStreamRestartsWithinTheSameUpdate) {
    nTestStreamInterface* s = Attach(4);
    mixer.SetChannelLoopMode(4, LoopRepeat);
    mixer.SetChannelLoopPosition(4, 250);
    const int16_t pcm[4] = {100, -100, 200, -200};
    s->Write(pcm, sizeof pcm, 0);
    s->Stream()->SetState(kMX_Stream::kStateFinished);
    mixer.Update();
    EXPECT_EQ(mixer.fed, std::vector<int>{4});
    EXPECT_EQ(s->Stream()->GetState(), kMX_Stream::kStatePlaying);
    EXPECT_FALSE(s->IsFinished());
    EXPECT_FALSE(deleted[4]);
    // Ended again with nothing written since: not sought again.
    s->Stream()->SetState(kMX_Stream::kStateFinished);
    mixer.Update();
    EXPECT_TRUE(s->IsFinished());
    EXPECT_EQ(log.Count("[*] Looping stream on channel 4 gives no sound to repeat; it stops.\n"), 1);
}

TEST_F(MixerTest, EndedStreamIsReleasedOnceTheChannelStops) {
    nTestStreamInterface* s = Attach(6);
    mixer.states[6] = kChannelPlaying;
    s->Stream()->SetState(kMX_Stream::kStateFinished);

    mixer.Update(); // marked finished
    EXPECT_TRUE(s->IsFinished());
    mixer.Update(); // still playing what the device holds
    EXPECT_FALSE(deleted[6]);
    mixer.states[6] = kChannelPaused;
    mixer.Update();
    EXPECT_FALSE(deleted[6]);

    mixer.states[6] = kChannelStopped;
    log.Clear();
    mixer.Update();
    EXPECT_TRUE(deleted[6]);
    EXPECT_EQ(mixer.GetChannel(6)->stream, nullptr);
    EXPECT_EQ(mixer.closed, std::vector<int>{6});
    EXPECT_TRUE(log.Has("[|] Release stream interface.\n"));
}

TEST_F(MixerTest, ReleaseJoinsARunningDecoder) {
    nTestStreamInterface* s = Attach(2);
    ASSERT_TRUE(s->StartDecoder());
    s->Stream()->SetState(kMX_Stream::kStateFinished);
    mixer.Update();
    mixer.Update();
    EXPECT_TRUE(deleted[2]);
    EXPECT_TRUE(log.Has("Stream interface decoder thread joined.\n"));
}

TEST_F(MixerTest, ResumeStreamChannelsTouchesOnlyStreamedChannels) {
    Attach(1);
    Attach(60);
    mixer.ResumeStreamChannels();
    EXPECT_EQ(mixer.resumed, (std::vector<int>{1, 60}));
}

TEST(MixerRegistration, DestroyedMixerFallsBackAndFreesItsStreams) {
    nVantor engine;
    bool deleted = false;
    {
        nScriptedMixer mixer(&engine);
        EXPECT_EQ(engine.GetMixer(), &mixer);
        mixer.GetChannel(0)->stream = new nTestStreamInterface(&mixer, 0, &deleted);
    }
    EXPECT_TRUE(deleted);
    EXPECT_EQ(engine.GetMixer(), engine.GetNullMixer());
}

TEST(RingBuffer, BlocksBecomeReadableWhenFull) {
    nRingBuffer ring;
    ASSERT_TRUE(ring.Allocate(4, 3));
    EXPECT_EQ(ring.GetFreeBlocks(), 3u);
    const char data[] = "abcdefghijklmnop";
    EXPECT_EQ(ring.Write(data, 6), 0u);
    EXPECT_EQ(ring.GetFreeBlocks(), 2u);
    EXPECT_EQ(ring.GetReadableBytes(), 4u);
    char out[16] = {};
    EXPECT_EQ(ring.Read(out, 16), 4u); // only the complete block
    EXPECT_EQ(std::memcmp(out, "abcd", 4), 0);
    // Fill past the end: the ring wraps and drops what does not fit.
    EXPECT_EQ(ring.Write(data + 6, 10), 0u);
    EXPECT_EQ(ring.Write(data, 8), 8u); // no room left at all
    EXPECT_EQ(ring.GetFreeBlocks(), 0u);
    EXPECT_EQ(ring.Read(out, 12), 12u);
    EXPECT_EQ(std::memcmp(out, "efghijklmnop", 12), 0);
    EXPECT_EQ(ring.GetWritePosition(), ring.GetReadPosition());
    // A null source consumes space; a null destination skips.
    EXPECT_EQ(ring.Write(nullptr, 4), 0u);
    EXPECT_EQ(ring.Read(nullptr, 4), 4u);
    EXPECT_EQ(ring.GetFreeBlocks(), 3u);
}

TEST(RingBuffer, RefusesEmptyOrHugeSizes) {
    nLogCapture log;
    nRingBuffer ring;
    EXPECT_FALSE(ring.Allocate(0, 8));
    EXPECT_FALSE(ring.Allocate(4096, 0));
    EXPECT_FALSE(ring.Allocate(0x10000, 0x10000));
    EXPECT_EQ(log.Count("[!] Failed to allocate ring buffer.\n"), 3);
    EXPECT_EQ(ring.Write("x", 1), 1u);
    EXPECT_EQ(ring.Read(nullptr, 1), 0u);

    uint8_t memory[16];
    ASSERT_TRUE(ring.Allocate(8, 2, memory));
    EXPECT_EQ(ring.Write("0123456789abcdef", 16), 0u);
    EXPECT_EQ(std::memcmp(memory, "0123456789abcdef", 16), 0);
}

TEST(StreamInterface, FullWhenMoreThanHalfWaits) {
    nVantor engine;
    nMixerStreamInterface s(engine.GetMixer(), 0);
    std::vector<uint8_t> block(nMixerStreamInterface::kBlockSize, 1);
    for (int written = 0; written < 8; ++written) {
        // 8 blocks: full once 5 are waiting (3 or fewer free).
        EXPECT_EQ(s.IsFull(), written >= 5) << written;
        EXPECT_EQ(s.CanWrite(), written < 5);
        s.Write(block.data(), static_cast<uint32_t>(block.size()), 0);
    }
    EXPECT_TRUE(s.IsFull());
    s.Write(block.data(), 10, 0); // dropped
    nRingBuffer* ring = s.LockRing();
    EXPECT_EQ(ring->GetFreeBlocks(), 0u);
    s.UnlockRing();
    EXPECT_EQ(s.LockStream(), nullptr);
    s.UnlockStream();
}

} // namespace
