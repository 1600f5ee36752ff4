// Channels the mixer picks for a caller start afresh, whatever their last
// user set on them; a channel the caller names or locks keeps what the
// caller set. Heard on the software mixer, sample for sample, and on the
// OpenAL mixer through its loopback device.
#include "../../support/log_capture.h"
#include "loopback_mixer.h"
#include "mixer/smixmixer.h"
#include "mixer_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using mixertest::MakeSound;

namespace {

std::string OggPath(const char* name) { return std::string(OV_OGG_DATA) + "/" + name; }

// A quarter of a second at 24000 Hz, as the example game's chime.
constexpr int kChimeRate = 24000;
constexpr int kChimeFrames = 6000;
// Its length in output frames at 48000 Hz.
constexpr int kChimeOutputFrames = kChimeFrames * 48000 / kChimeRate;

// What a finished title tune leaves on its channel: repeat, and settings
// unlike a fresh channel's.
void DirtyTheChannel(nMixer& mixer, int channel) {
    mixer.SetChannelLoopMode(channel, LoopRepeat);
    mixer.SetChannelLoopPosition(channel, 1500);
    mixer.SetChannelGain(channel, 0.5f);
    mixer.SetChannelPitch(channel, 2.0f);
    mixer.SetChannelPanning(channel, 0.1f);
}

bool IsFresh(nMixer& mixer, int channel) {
    const nMixerChannel fresh;
    const nMixerChannel* record = mixer.GetChannel(channel);
    return record && record->loop_mode == fresh.loop_mode &&
           record->loop_position == fresh.loop_position && record->pitch == fresh.pitch &&
           record->gain == fresh.gain && record->panning == fresh.panning;
}

class SoftChannelChoice : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mixer.OpenWaveOutput(wave.c_str()));
        ASSERT_TRUE(mixer.Open());
    }

    std::vector<int16_t> MixFrames(nSMixMixer& on, int frames) {
        std::vector<int16_t> out(2 * static_cast<size_t>(frames));
        on.Mix(out.data(), static_cast<uint32_t>(frames) * 4);
        return out;
    }

    mixertest::TempPath wave{"channel_choice_test.wav"};
    nLogCapture log;
    nVantor engine;
    nSMixMixer mixer{&engine, true};
    std::unique_ptr<nSound> chime =
        MakeSound(&engine, mixertest::Tone(kChimeRate, kChimeFrames, 1, 750.0), 1, kChimeRate, "chime");
};

// The example game's title: a looping stream on the first free channel,
// stopped when a level starts, whose chime then takes that channel.
TEST_F(SoftChannelChoice, AOneShotAfterALoopingStreamIsHeardOnce) {
    const int music = mixer.StartStream(OggPath("stereo48.ogg").c_str());
    ASSERT_EQ(music, 0);
    DirtyTheChannel(mixer, music);
    mixer.StopChannel(music);
    ASSERT_EQ(mixer.StartSound(chime.get()), music);

    // The chime as a channel of a new mixer plays it.
    mixertest::TempPath reference_wave("channel_choice_reference.wav");
    nSMixMixer reference(&engine, false);
    ASSERT_TRUE(reference.OpenWaveOutput(reference_wave.c_str()));
    ASSERT_TRUE(reference.Open());
    ASSERT_TRUE(reference.StartChannel(0, chime.get()));
    const int frames = 3 * kChimeOutputFrames;
    const std::vector<int16_t> expected = MixFrames(reference, frames);
    const std::vector<int16_t> heard = MixFrames(mixer, frames);
    EXPECT_EQ(heard, expected);
    const std::vector<int16_t> after(heard.begin() + 2 * kChimeOutputFrames, heard.end());
    EXPECT_EQ(after, std::vector<int16_t>(after.size(), 0)) << "the chime repeats";
    EXPECT_EQ(mixer.GetChannelState(music), kChannelStopped);
}

TEST_F(SoftChannelChoice, FreeChannelsStartAfreshNamedAndLockedOnesKeepTheirSettings) {
    const std::string ogg = OggPath("stereo48.ogg");
    const struct {
        const char* name;
        int (*take)(nMixer&, nSound*, const std::string&);
    } chosen[] = {
        {"a sound", [](nMixer& m, nSound* s, const std::string&) { return m.StartSound(s); }},
        {"a stream",
         [](nMixer& m, nSound*, const std::string& path) { return m.StartStream(path.c_str()); }},
        {"a lock", [](nMixer& m, nSound*, const std::string&) { return m.LockChannel(); }},
    };
    for (const auto& c : chosen) {
        DirtyTheChannel(mixer, 0);
        const int channel = c.take(mixer, chime.get(), ogg);
        ASSERT_EQ(channel, 0) << c.name;
        EXPECT_TRUE(IsFresh(mixer, channel)) << c.name;
        mixer.StopChannel(channel);
        mixer.UnlockChannel(channel);
    }

    // Set up by the caller, before or after the lock: kept, and heard.
    const int locked = mixer.LockChannel();
    ASSERT_EQ(locked, 0);
    DirtyTheChannel(mixer, locked);
    ASSERT_TRUE(mixer.StartChannel(locked, chime.get()));
    DirtyTheChannel(mixer, 9);
    ASSERT_TRUE(mixer.StartChannel(9, chime.get()));
    const std::vector<int16_t> out = MixFrames(mixer, 4 * kChimeOutputFrames);
    for (int channel : {locked, 9}) {
        EXPECT_EQ(mixer.GetChannel(channel)->loop_mode, LoopRepeat) << channel;
        EXPECT_EQ(mixer.GetChannelState(channel), kChannelPlaying) << channel;
    }
    // Panned left: the right side holds a tenth of the left.
    const std::vector<int16_t> last(out.end() - 2 * 480, out.end());
    int64_t left = 0, right = 0;
    for (size_t i = 0; i < last.size(); i += 2) {
        left += std::abs(last[i]);
        right += std::abs(last[i + 1]);
    }
    EXPECT_GT(left, 0);
    EXPECT_LT(right * 5, left);
}

// The same on the OpenAL mixer, where the stream is played and the source
// itself repeats a looping sound.
TEST(ALChannelChoice, AOneShotAfterALoopingStreamIsHeardOnce) {
    nLogCapture log;
    nVantor engine;
    mixertest::LoopbackMixer mixer(&engine);
    ASSERT_TRUE(mixer.Open());
    auto chime =
        MakeSound(&engine, mixertest::Tone(kChimeRate, kChimeFrames, 1, 750.0), 1, kChimeRate, "chime");
    ASSERT_TRUE(mixer.SetupSound(chime.get()));
    const int music = mixer.StartStream(OggPath("stereo48.ogg").c_str());
    ASSERT_EQ(music, 0);
    DirtyTheChannel(mixer, music);
    for (int frame = 0; frame < 10; ++frame) {
        mixer.Update();
        mixer.Render(1024);
    }
    mixer.StopChannel(music);
    ASSERT_EQ(mixer.StartSound(chime.get()), music);
    EXPECT_TRUE(IsFresh(mixer, music));

    // OpenAL dithers its 16-bit output: silence is a sample or two either way.
    const auto sounding = [](const std::vector<int16_t>& out) {
        int frames = 0;
        for (size_t i = 0; i < out.size(); i += 2)
            frames += std::abs(out[i]) > 4 || std::abs(out[i + 1]) > 4 ? 1 : 0;
        return frames;
    };
    const std::vector<int16_t> chimed = mixer.Render(kChimeOutputFrames);
    EXPECT_GT(sounding(chimed), kChimeOutputFrames / 2);
    mixer.Render(kChimeOutputFrames / 4);
    EXPECT_EQ(sounding(mixer.Render(4 * kChimeOutputFrames)), 0) << "the chime repeats";
    EXPECT_EQ(mixer.GetChannelState(music), kChannelStopped);
}

} // namespace
