// The software mixer's Mix: what each channel adds, with its pitch, gain,
// panning and loop mode, and what bad values and odd samples do.
#include "../../support/log_capture.h"
#include "mixer/smixmixer.h"
#include "mixer_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using mixertest::MakeRawSound;
using mixertest::MakeSound;

namespace {

class SMixMix : public ::testing::Test {
protected:
    void SetUp() override {
        // Opened without a device: the file mixer's way.
        ASSERT_TRUE(mixer.OpenWaveOutput(wave.c_str()));
        ASSERT_TRUE(mixer.Open());
    }

    // Frames of Mix's output as interleaved samples.
    std::vector<int16_t> MixFrames(uint32_t frames) {
        std::vector<int16_t> out(2 * frames, 12345);
        mixer.Mix(out.data(), frames * 4);
        return out;
    }

    mixertest::TempPath wave{"smix_mix_test.wav"};
    nLogCapture log;
    nVantor engine;
    nSMixMixer mixer{&engine, true};
};

const std::vector<int16_t> kMono = {1000, -2000, 3000, -4000, 5000};
const std::vector<int16_t> kStereo = {1000, -1000, 2000, -2000, 3000, -3000, -4000, 4000};

TEST_F(SMixMix, GoldenOutputOfOneChannel) {
    // Interpolation by the eight fractional bits of the position, V =
    // gain x 510 split by panning, (a x V) >> 16, then the next frame of a
    // repeating sample is its first, of any other silence.
    const struct {
        const char* name;
        const std::vector<int16_t>* samples;
        int channels, rate;
        float pitch, gain, panning;
        int loop;
        std::vector<int16_t> expected; // 12 frames
    } cases[] = {
        {"mono 48k", &kMono, 1, 48000, 1.0f, 1.0f, 0.5f, 0,
         {996, 996, -1993, -1993, 2988, 2988, -3985, -3985, 4980, 4980, 0, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"mono 48k pitch 0.5", &kMono, 1, 48000, 0.5f, 1.0f, 0.5f, 0,
         {996, 996, -499, -499, -1993, -1993, 498, 498, 2988, 2988, -499, -499,
          -3985, -3985, 498, 498, 4980, 4980, 2490, 2490, 0, 0, 0, 0}},
        {"mono 48k pitch 1.3", &kMono, 1, 48000, 1.3f, 1.0f, 0.5f, 0,
         {996, 996, -514, -514, -1152, -1152, 3999, 3999, 0, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"mono 22050", &kMono, 1, 22050, 1.0f, 1.0f, 0.5f, 0,
         {996, 996, -370, -370, -1736, -1736, -144, -144, 2132, 2132, 999, 999,
          -2187, -2187, -2199, -2199, 1898, 1898, 4416, 4416, 2140, 2140, 0, 0}},
        {"mono 22050 pitch 1.3", &kMono, 1, 22050, 1.3f, 1.0f, 0.5f, 0,
         {996, 996, -779, -779, -1059, -1059, 1898, 1898, 373, 373, -3767, -3767,
          1058, 1058, 4202, 4202, 1245, 1245, 0, 0, 0, 0, 0, 0}},
        {"stereo 48k full left gain 0.5", &kStereo, 2, 48000, 1.0f, 0.5f, 0.0f, 0,
         {996, 0, 1992, 0, 2988, 0, -3985, 0, 0, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"stereo 48k full right", &kStereo, 2, 48000, 1.0f, 1.0f, 1.0f, 0,
         {0, -1993, 0, -3985, 0, -5977, 0, 7968, 0, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"stereo 22050 pitch 0.5 quarter right", &kStereo, 2, 22050, 0.5f, 1.0f, 0.25f, 0,
         {1492, -497, 1830, -609, 2168, -721, 2506, -834, 2844, -946, 3182, -1059,
          3520, -1171, 3858, -1283, 4196, -1396, 4068, -1353, 1702, -566, -665, 220}},
        {"stereo 48k pitch 1.3 repeat", &kStereo, 2, 48000, 1.3f, 1.0f, 0.5f, 1,
         {996, -997, 2287, -2288, -1152, 1151, 451, -452, 2178, -2179, -390, 389,
          -94, 93, 2070, -2071, 373, -374, -639, 638, 1961, -1962, 1136, -1137}},
        {"mono 22050 pitch 0.5 repeat", &kMono, 1, 22050, 0.5f, 1.0f, 0.5f, 1,
         {996, 996, 319, 319, -358, -358, -1036, -1036, -1713, -1713, -1331, -1331,
          -203, -203, 926, 926, 2054, 2054, 2715, 2715, 1136, 1136, -444, -444}},
    };
    for (const auto& c : cases) {
        auto sound = MakeSound(&engine, *c.samples, c.channels, c.rate);
        mixer.SetChannelPitch(5, c.pitch);
        mixer.SetChannelGain(5, c.gain);
        mixer.SetChannelPanning(5, c.panning);
        mixer.SetChannelLoopMode(5, c.loop);
        ASSERT_TRUE(mixer.StartChannel(5, sound.get())) << c.name;
        EXPECT_EQ(MixFrames(12), c.expected) << c.name;
        if (c.loop == LoopRepeat) {
            EXPECT_EQ(mixer.GetChannelState(5), kChannelPlaying) << c.name;
        }
        mixer.StopChannel(5);
    }
}

TEST_F(SMixMix, OutputDoesNotDependOnHowItIsCut) {
    auto sound = MakeSound(&engine, mixertest::Tone(44100, 3000, 2), 2, 44100);
    mixer.SetChannelPitch(0, 1.3f);
    mixer.SetChannelLoopMode(0, LoopRepeat);
    ASSERT_TRUE(mixer.StartChannel(0, sound.get()));
    const std::vector<int16_t> whole = MixFrames(5000);
    ASSERT_TRUE(mixer.StartChannel(0, sound.get()));
    std::vector<int16_t> pieces;
    // Pieces of odd sizes, one of them longer than the internal block.
    for (uint32_t frames : {1u, 255u, 1500u, 7u, 3237u}) {
        const std::vector<int16_t> piece = MixFrames(frames);
        pieces.insert(pieces.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(pieces, whole);
}

TEST_F(SMixMix, LoudChannelsClipInsteadOfWrapping) {
    // Full scale at hard pan and gain 1.01 leaves 32 bits in the product;
    // two full-scale channels on one side leave 16 bits in the sum.
    const std::vector<int16_t> high(64, 32767), low(64, -32768);
    auto loud = MakeSound(&engine, high, 1, 48000);
    auto quiet = MakeSound(&engine, low, 1, 48000);
    const struct {
        const char* name;
        nSound* sound;
        float gain;
        int channels_playing;
        int16_t left;
    } cases[] = {
        {"one channel above unity", loud.get(), 1.01f, 1, 32767},
        {"one negative channel above unity", quiet.get(), 1.01f, 1, -32768},
        {"two channels at unity", loud.get(), 1.0f, 2, 32767},
        {"two negative channels at unity", quiet.get(), 1.0f, 2, -32768},
        {"huge gain", loud.get(), 1e30f, 1, 32767},
    };
    for (const auto& c : cases) {
        for (int ch = 0; ch < c.channels_playing; ++ch) {
            mixer.SetChannelGain(ch, c.gain);
            mixer.SetChannelPanning(ch, 0.0f);
            ASSERT_TRUE(mixer.StartChannel(ch, c.sound));
        }
        const std::vector<int16_t> out = MixFrames(16);
        for (size_t i = 0; i < out.size(); i += 2) {
            EXPECT_EQ(out[i], c.left) << c.name << " frame " << i / 2;
            EXPECT_EQ(out[i + 1], 0) << c.name;
        }
        mixer.StopAllChannels();
    }
}

TEST_F(SMixMix, BadValuesAreClampedOrSilent) {
    auto sound = MakeSound(&engine, kMono, 1, 48000);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<int16_t> unity;
    {
        ASSERT_TRUE(mixer.StartChannel(0, sound.get()));
        unity = MixFrames(6);
    }
    const struct {
        const char* name;
        float master, pitch, gain, panning;
        bool silent;
        bool like_unity;
    } cases[] = {
        {"gain 0", 1, 1, 0, 0.5f, true, false},
        {"gain -1", 1, 1, -1, 0.5f, true, false},
        {"gain NaN", 1, 1, nan, 0.5f, true, false},
        {"master NaN", nan, 1, 1, 0.5f, true, false},
        {"master -1", -1, 1, 1, 0.5f, true, false},
        {"pitch NaN plays at the sample's rate", 1, nan, 1, 0.5f, false, true},
        {"panning NaN is the centre", 1, 1, 1, nan, false, true},
        {"pitch 0", 1, 0, 1, 0.5f, false, false},
        {"pitch -1", 1, -1, 1, 0.5f, false, false},
        {"pitch 1e30", 1, 1e30f, 1, 0.5f, false, false},
        {"pitch inf", 1, inf, 1, 0.5f, false, false},
        {"gain inf", 1, 1, inf, -1e30f, false, false},
        {"master 1e30", 1e30f, 1, 1, 2.0f, false, false},
    };
    for (const auto& c : cases) {
        mixer.SetGain(c.master);
        mixer.SetChannelPitch(0, c.pitch);
        mixer.SetChannelGain(0, c.gain);
        mixer.SetChannelPanning(0, c.panning);
        ASSERT_TRUE(mixer.StartChannel(0, sound.get())) << c.name;
        const std::vector<int16_t> out = MixFrames(6);
        if (c.silent) {
            EXPECT_EQ(out, std::vector<int16_t>(12, 0)) << c.name;
        }
        if (c.like_unity) {
            EXPECT_EQ(out, unity) << c.name;
        }
        if (!c.silent) {
            EXPECT_TRUE(out[0] != 0 || out[1] != 0) << c.name;
        }
        mixer.StopChannel(0);
    }
}

TEST_F(SMixMix, PitchZeroStillMovesOn) {
    // The slowest step moves 1/256 of a frame per output frame: the sample
    // ends, it does not stand still.
    auto sound = MakeSound(&engine, {100, 200}, 1, 48000);
    mixer.SetChannelPitch(0, 0.0f);
    ASSERT_TRUE(mixer.StartChannel(0, sound.get()));
    MixFrames(511);
    EXPECT_EQ(mixer.GetChannelState(0), kChannelPlaying);
    MixFrames(1);
    EXPECT_EQ(mixer.GetChannelState(0), kChannelStopped);
}

TEST_F(SMixMix, OddSamples) {
    // Each sample is exactly as large as its frames: a read past the end is
    // one past the block.
    auto empty = MakeSound(&engine, {}, 2, 48000);
    auto one = MakeSound(&engine, {4000}, 1, 48000);
    auto eight_bit = MakeRawSound(&engine, 64, 2, 8);
    auto three_channels = MakeRawSound(&engine, 64, 3, 16);
    auto two = MakeSound(&engine, {1000, 3000}, 1, 48000);
    auto no_rate = MakeSound(&engine, {1000, 3000}, 1, 0, "no rate");
    auto below_zero = MakeSound(&engine, {1000, 3000}, 1, -44100, "below zero");
    const struct {
        const char* name;
        nSound* sound;
        int loop;
        float pitch;
        int state_after;
        std::vector<int16_t> expected; // 3 frames, left only
        const char* line;              // why it cannot be mixed
    } cases[] = {
        {"no frames", empty.get(), LoopNone, 1, kChannelStopped, {0, 0, 0}, nullptr},
        {"no frames repeating", empty.get(), LoopRepeat, 1, kChannelStopped, {0, 0, 0}, nullptr},
        {"one frame", one.get(), LoopNone, 1, kChannelStopped, {3984, 0, 0}, nullptr},
        {"one frame repeating", one.get(), LoopRepeat, 0.5f, kChannelPlaying, {3984, 3984, 3984}, nullptr},
        // What cannot be mixed ends at once, repeating or not: left
        // playing, it would hold its channel for good.
        {"8-bit", eight_bit.get(), LoopRepeat, 1, kChannelStopped, {0, 0, 0},
         "[*] Sample 'raw' (8-bit, 2 channel(s), 48000 Hz, 64 frames) cannot be mixed; channel 1 stops.\n"},
        {"three channels", three_channels.get(), LoopNone, 1, kChannelStopped, {0, 0, 0},
         "[*] Sample 'raw' (16-bit, 3 channel(s), 48000 Hz, 64 frames) cannot be mixed; channel 1 stops.\n"},
        {"no rate", no_rate.get(), LoopNone, 1, kChannelStopped, {0, 0, 0},
         "[*] Sample 'no rate' (16-bit, 1 channel(s), 0 Hz, 2 frames) cannot be mixed; channel 1 stops.\n"},
        {"a rate below zero", below_zero.get(), LoopRepeat, 1, kChannelStopped, {0, 0, 0},
         "[*] Sample 'below zero' (16-bit, 1 channel(s), -44100 Hz, 2 frames) cannot be mixed; channel 1 stops.\n"},
        // Steps of 256 frames over a 2-frame sample wrap by the whole
        // length each time, landing on frame 0.
        {"step longer than the sample", two.get(), LoopRepeat, 256, kChannelPlaying, {996, 996, 996}, nullptr},
    };
    for (const auto& c : cases) {
        mixer.SetChannelLoopMode(1, c.loop);
        mixer.SetChannelPitch(1, c.pitch);
        ASSERT_TRUE(mixer.StartChannel(1, c.sound)) << c.name;
        EXPECT_EQ(mixer.GetChannelState(1), kChannelPlaying) << c.name;
        log.Clear();
        const std::vector<int16_t> out = MixFrames(3);
        EXPECT_EQ((std::vector<int16_t>{out[0], out[2], out[4]}), c.expected) << c.name;
        EXPECT_EQ(mixer.GetChannelState(1), c.state_after) << c.name;
        if (c.line) {
            EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line}) << c.name;
        }
        mixer.StopChannel(1);
    }
}

TEST_F(SMixMix, SamplesThatCannotBeMixedGiveTheirChannelsBack) {
    auto eight_bit = MakeRawSound(&engine, 64, 2, 8);
    for (int c = 0; c < kMixerChannelCount; ++c) ASSERT_EQ(mixer.StartSound(eight_bit.get()), c);
    MixFrames(1);
    auto tone = MakeSound(&engine, kMono, 1, 48000);
    log.Clear();
    EXPECT_EQ(mixer.StartSound(tone.get()), 0);
    EXPECT_FALSE(log.Has("[!] All channels in use.\n")) << log.Text();
}

TEST_F(SMixMix, LoopModesAtTheEnd) {
    auto sound = MakeSound(&engine, kMono, 1, 48000);
    const struct {
        int mode;
        int state;
        bool warned;
    } cases[] = {{LoopNone, kChannelStopped, false},
                 {LoopRepeat, kChannelPlaying, false},
                 {2, kChannelStopped, true},
                 {-7, kChannelStopped, true}};
    for (const auto& c : cases) {
        log.Clear();
        mixer.SetChannelLoopMode(2, c.mode);
        ASSERT_TRUE(mixer.StartChannel(2, sound.get()));
        MixFrames(5);
        EXPECT_EQ(mixer.GetChannelState(2), c.state) << c.mode;
        EXPECT_EQ(mixer.GetChannelSound(2), c.state == kChannelPlaying ? sound.get() : nullptr);
        const std::string warning =
            "[*] Unimplemented SMix channel loop mode (" + std::to_string(c.mode) + ").\n";
        EXPECT_EQ(log.Count(warning), c.warned ? 1 : 0) << log.Text();
        mixer.StopChannel(2);
    }
}

TEST_F(SMixMix, PositionsBeyondTwoToTheTwentyThreeFrames) {
    // 2^23 frames are 2^31 in 24.8 fixed point: the position must not wrap.
    const uint32_t frames = (1u << 23) + 4096;
    std::vector<int16_t> ramp(frames);
    for (uint32_t i = 0; i < frames; ++i) ramp[i] = static_cast<int16_t>((i >> 8) & 0x3FFF);
    auto sound = MakeSound(&engine, ramp, 1, 48000);
    mixer.SetChannelPitch(0, 256.0f); // 256 frames per output frame
    ASSERT_TRUE(mixer.StartChannel(0, sound.get()));
    const uint32_t out_frames = frames / 256;
    const std::vector<int16_t> out = MixFrames(out_frames);
    for (uint32_t k : {0u, 1u, 32767u, 32768u, 32769u, out_frames - 1}) {
        const int32_t sample = ramp[static_cast<size_t>(k) * 256];
        EXPECT_EQ(out[2 * k], (sample * 256 * 255) >> 16) << "frame " << k;
    }
    EXPECT_EQ(mixer.GetChannelState(0), kChannelStopped);
}

TEST_F(SMixMix, ChannelsOutsideTheTableAreRefused) {
    auto sound = MakeSound(&engine, kMono, 1, 48000);
    for (int channel : {-1, 64, 1000, std::numeric_limits<int>::min()}) {
        EXPECT_FALSE(mixer.StartChannel(channel, sound.get())) << channel;
        EXPECT_FALSE(mixer.StopChannel(channel)) << channel;
        EXPECT_EQ(mixer.GetChannelState(channel), kChannelInvalid) << channel;
        mixer.SetChannelPitch(channel, 2.0f);
        mixer.PauseChannel(channel);
    }
    EXPECT_EQ(MixFrames(4), std::vector<int16_t>(8, 0));
}

TEST_F(SMixMix, PauseLeavesTheChannelPlaying) {
    auto sound = MakeSound(&engine, kMono, 1, 48000);
    mixer.SetChannelLoopMode(3, LoopRepeat);
    ASSERT_TRUE(mixer.StartChannel(3, sound.get()));
    mixer.PauseChannel(3);
    EXPECT_EQ(mixer.GetChannelState(3), kChannelPlaying);
    EXPECT_NE(MixFrames(2)[0], 0);
}

TEST_F(SMixMix, ASoundFreedWhilePlayingLeavesItsChannel) {
    auto sound = MakeSound(&engine, kMono, 1, 48000);
    ASSERT_TRUE(mixer.SetupSound(sound.get()));
    mixer.SetChannelLoopMode(4, LoopRepeat);
    ASSERT_TRUE(mixer.StartChannel(4, sound.get()));
    sound.reset();
    EXPECT_EQ(mixer.GetChannelSound(4), nullptr);
    EXPECT_EQ(mixer.GetChannelState(4), kChannelStopped);
    EXPECT_EQ(MixFrames(4), std::vector<int16_t>(8, 0));
}

TEST_F(SMixMix, SoundRecordsOutliveNeitherTheirSoundNorTheirMixer) {
    auto kept = MakeSound(&engine, kMono, 1, 48000);
    {
        nVantor other_engine;
        auto sound = MakeSound(&engine, kMono, 1, 48000);
        nSMixMixer other(&engine, false);
        mixertest::TempPath other_wave("smix_mix_other.wav");
        ASSERT_TRUE(other.OpenWaveOutput(other_wave.c_str()));
        ASSERT_TRUE(other.Open());
        ASSERT_TRUE(other.SetupSound(kept.get()));
        ASSERT_TRUE(other.SetupSound(sound.get()));
        EXPECT_FALSE(other.SetupSound(sound.get())); // already set up
        other.SetChannelLoopMode(0, LoopRepeat);
        ASSERT_TRUE(other.StartChannel(0, sound.get()));
        // Freed while the engine's current mixer is another one: the record
        // goes, and its mixer no longer plays the sound.
        sound.reset();
        EXPECT_EQ(other.GetChannelSound(0), nullptr);
        // This mixer does not free what it did not set up.
        mixer.FreeSound(kept.get());
        EXPECT_NE(kept->GetMixerData(), nullptr);
    }
    // The mixer that set it up is gone, and took its record back.
    EXPECT_EQ(kept->GetMixerData(), nullptr);
}

} // namespace
