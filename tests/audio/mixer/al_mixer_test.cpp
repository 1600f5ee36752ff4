// The OpenAL mixer: its set-up on the null output, and what it plays,
// rendered on demand by a loopback device.
#include "../../support/log_capture.h"
#include "engine/audiostream.h"
#include "mixer/almixer.h"
#include "loopback_mixer.h"
#include "mixer_test_support.h"
#include "../ogg_test_support.h"
#include "../../support/mpeg_writer.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alext.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <utility>
#include <limits>
#include <thread>

using mixertest::LoopbackMixer;
using mixertest::MakeRawSound;
using mixertest::MakeSound;

namespace {

constexpr int kRate = 48000;

std::string OggPath(const char* name) { return std::string(OV_OGG_DATA) + "/" + name; }

// OpenAL dithers its 16-bit output: silence is a sample or two either way.
constexpr int kDither = 4;

struct Measure {
    double rms[2] = {0, 0};
    int crossings = 0; // of the left channel, beyond the dither
    int sounding = 0;  // frames with a sample beyond the dither
};

Measure Analyse(const std::vector<int16_t>& out) {
    Measure m;
    const size_t frames = out.size() / 2;
    int side = 0;
    for (size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < 2; ++c) m.rms[c] += double(out[2 * f + c]) * out[2 * f + c];
        const int left = out[2 * f];
        const int now = left > kDither ? 1 : left < -kDither ? -1 : 0;
        if (now != 0 && side != 0 && now != side) ++m.crossings;
        if (now != 0) side = now;
        if (std::abs(left) > kDither || std::abs(int(out[2 * f + 1])) > kDither) ++m.sounding;
    }
    for (double& r : m.rms) r = frames ? std::sqrt(r / frames) : 0;
    return m;
}

TEST(ALMixer, OpensTheDefaultDeviceOfTheNullOutput) {
    nLogCapture log;
    nVantor engine;
    {
        nALMixer mixer(&engine, true);
        ASSERT_TRUE(mixer.Open());
        EXPECT_NE(log.Text().find("Starting OpenAL1.1 mixer...\n"
                                  "[*] Failed to open default device, performances might suffer.\n"
                                  "Device: OpenAL Soft\n"
                                  "64 mixer channel.\n"
                                  "Done.\n"),
                  std::string::npos)
            << log.Text();
        EXPECT_EQ(log.Text().find("Generic Software"), std::string::npos);
        EXPECT_TRUE(mixer.Open()); // already open
        mixer.SetGain(0.0f);
        EXPECT_FLOAT_EQ(mixer.GetGain(), 0.0125f);
        mixer.SetGain(1.0f);
        mixer.Mute();
        // -40 dB, not silence.
        EXPECT_FLOAT_EQ(mixer.GetGain(), 0.0125f);
        mixer.Unmute();
        EXPECT_FLOAT_EQ(mixer.GetGain(), 1.0f);
        for (int channel : {64, -1})
            EXPECT_EQ(mixer.GetChannelState(channel), kChannelInvalid) << channel;
        EXPECT_EQ(mixer.GetChannelState(0), kChannelStopped);
        mixer.Close();
        EXPECT_FALSE(mixer.IsOpen());
    }
}

// The device and its context opened on a thread ahead of Open: Open logs
// them as it would have opened them itself, the loopback device made there
// plays, and a mixer closed or dropped before Open lets go of them.
TEST(ALMixer, AnOpeningBegunAheadEndsAsOpenAlone) {
    nVantor engine;
    std::string alone;
    {
        nLogCapture log;
        nALMixer mixer(&engine, true);
        ASSERT_TRUE(mixer.Open());
        alone = log.Text();
    }
    {
        nLogCapture log;
        nALMixer mixer(&engine, true);
        mixer.BeginOpen();
        ASSERT_TRUE(mixer.Open());
        EXPECT_EQ(log.Text(), alone);
        mixer.BeginOpen(); // open already: nothing begins
        mixer.Close();
        EXPECT_EQ(mixer.GetDevice(), nullptr);
    }
    {
        nALMixer mixer(&engine, true);
        mixer.BeginOpen();
        mixer.Close();
        EXPECT_EQ(mixer.GetDevice(), nullptr);
        EXPECT_FALSE(mixer.IsOpen());
        ASSERT_TRUE(mixer.Open());
        EXPECT_NE(mixer.GetDevice(), nullptr);
    }
    {
        nALMixer mixer(&engine, true);
        mixer.BeginOpen();
    }
    LoopbackMixer mixer(&engine);
    mixer.BeginOpen();
    ASSERT_TRUE(mixer.Open());
    auto tone = MakeSound(&engine, mixertest::Tone(kRate, kRate, 1), 1, kRate, "tone");
    ASSERT_TRUE(mixer.SetupSound(tone.get()));
    ASSERT_TRUE(mixer.StartChannel(0, tone.get()));
    mixer.Render(480);
    EXPECT_GT(Analyse(mixer.Render(4800)).crossings, 150);
}

class ALPlay : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(mixer.Open()); }

    // Updates and renders a frame's worth at a time until the channel has
    // no stream left or the frames run out; the decoder thread gets a
    // moment each turn. The frames rendered.
    std::vector<int16_t> PlayStream(int channel, int frames, bool update = true) {
        std::vector<int16_t> all;
        for (int done = 0; done < frames; done += 1024) {
            if (update) mixer.Update();
            const std::vector<int16_t> out = mixer.Render(1024);
            all.insert(all.end(), out.begin(), out.end());
            if (update && !mixer.GetChannel(channel)->stream) break;
            // About four times real time: the decoder keeps ahead.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return all;
    }

    nLogCapture log;
    nVantor engine;
    LoopbackMixer mixer{&engine};
};

TEST_F(ALPlay, AToneAtItsLevelAndPitch) {
    auto tone = MakeSound(&engine, mixertest::Tone(kRate, kRate, 1), 1, kRate, "tone");
    ASSERT_TRUE(mixer.SetupSound(tone.get()));
    const struct {
        const char* name;
        float pitch, gain;
        int crossings; // in 0.1 s
        double rms_low, rms_high;
    } cases[] = {
        // A centred mono source at the listener, spread over both sides
        // and scaled by the listener's 0.8: about a third of the tone's
        // 11300 RMS on each.
        {"as it is", 1.0f, 1.0f, 200, 4800, 6000},
        {"an octave up", 2.0f, 1.0f, 400, 4800, 6000},
        {"at half gain", 1.0f, 0.5f, 200, 2400, 3000},
        {"silent", 1.0f, 0.0f, 0, 0, kDither},
    };
    for (const auto& c : cases) {
        mixer.SetChannelPitch(7, c.pitch);
        mixer.SetChannelGain(7, c.gain);
        ASSERT_TRUE(mixer.StartChannel(7, tone.get())) << c.name;
        EXPECT_EQ(mixer.GetChannelState(7), kChannelPlaying);
        mixer.Render(480); // past the source's start
        const Measure m = Analyse(mixer.Render(4800));
        EXPECT_NEAR(m.crossings, c.crossings, 4) << c.name;
        for (double rms : m.rms) {
            EXPECT_GE(rms, c.rms_low) << c.name;
            EXPECT_LE(rms, c.rms_high) << c.name;
        }
        mixer.StopChannel(7);
        EXPECT_EQ(mixer.GetChannelState(7), kChannelStopped);
        mixer.Render(480);
        EXPECT_EQ(Analyse(mixer.Render(480)).sounding, 0) << c.name << " after stop";
    }
    // Pausing holds the source, resuming plays on.
    ASSERT_TRUE(mixer.StartChannel(7, tone.get()));
    mixer.PauseChannel(7);
    EXPECT_EQ(mixer.GetChannelState(7), kChannelPaused);
    mixer.Render(480);
    EXPECT_EQ(Analyse(mixer.Render(480)).sounding, 0);
    mixer.ResumeChannel(7);
    EXPECT_EQ(mixer.GetChannelState(7), kChannelPlaying);
}

TEST_F(ALPlay, SamplesItCannotPlay) {
    const struct {
        const char* name;
        uint32_t frames;
        int channels, bits;
        const char* line;
    } cases[] = {
        {"deep", 64, 1, 24, "[!] Unsupported PCM format in sample 'deep'.\n"},
        {"wide", 64, 3, 16, "[!] Unsupported PCM format in sample 'wide'.\n"},
    };
    for (const auto& c : cases) {
        auto sound = MakeRawSound(&engine, c.frames, c.channels, c.bits, c.name);
        log.Clear();
        EXPECT_FALSE(mixer.SetupSound(sound.get())) << c.name;
        EXPECT_TRUE(log.Has(c.line)) << log.Text();
        EXPECT_FALSE(mixer.StartChannel(3, sound.get())) << c.name;
        EXPECT_EQ(log.Count("StartChannel() retrying.\n"), 4) << log.Text();
        EXPECT_TRUE(log.Has(std::string("[*] Failed to attach sound '") + c.name +
                            "' to channel 3.\n"))
            << log.Text();
    }
    // Never set up: refused before the source is touched.
    auto plain = MakeSound(&engine, {1, 2, 3}, 1, kRate, "plain");
    log.Clear();
    EXPECT_FALSE(mixer.StartChannel(3, plain.get()));
    EXPECT_EQ(log.Count("StartChannel() retrying.\n"), 0);
    // An 8-bit sample is OpenAL's to play.
    auto small = MakeRawSound(&engine, 64, 2, 8, "small");
    EXPECT_TRUE(mixer.SetupSound(small.get()));
    EXPECT_TRUE(mixer.StartChannel(3, small.get()));
}

TEST_F(ALPlay, BadValuesAndIndexesReachNoSource) {
    auto tone = MakeSound(&engine, mixertest::Tone(kRate, 4800, 2), 2, kRate);
    ASSERT_TRUE(mixer.SetupSound(tone.get()));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int channel : {-1, 64, 100000, std::numeric_limits<int>::min()}) {
        mixer.PauseChannel(channel);
        mixer.ResumeChannel(channel);
        mixer.SetChannelPitch(channel, 2.0f);
        mixer.SetChannelGain(channel, 2.0f);
        mixer.SetChannelLoopMode(channel, LoopRepeat);
        EXPECT_FALSE(mixer.StartChannel(channel, tone.get()));
        EXPECT_FALSE(mixer.StopChannel(channel));
        EXPECT_FALSE(mixer.OpenChannelStream(channel, nullptr));
        mixer.UpdateChannelStream(channel);
        mixer.CloseChannelStream(channel);
        EXPECT_FALSE(mixer.IsChannelStreamed(channel));
    }
    for (float value : {0.0f, -1.0f, nan, 1e30f, -std::numeric_limits<float>::infinity()}) {
        mixer.SetChannelPitch(1, value);
        mixer.SetChannelGain(1, value);
        mixer.SetGain(value);
        ASSERT_TRUE(mixer.StartChannel(1, tone.get())) << value;
        const float pitch = mixer.GetChannel(1)->pitch;
        const float gain = mixer.GetChannel(1)->gain;
        EXPECT_TRUE(pitch > 0 && std::isfinite(pitch)) << value;
        EXPECT_TRUE(gain >= 0 && std::isfinite(gain)) << value;
        EXPECT_TRUE(std::isfinite(mixer.GetGain())) << value;
        mixer.Render(256);
    }
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(ALPlay, SoundsFreedWhilePlayingAndAfterClose) {
    auto playing = MakeSound(&engine, mixertest::Tone(kRate, kRate, 1), 1, kRate);
    auto kept = MakeSound(&engine, mixertest::Tone(kRate, kRate, 1), 1, kRate);
    ASSERT_TRUE(mixer.SetupSound(playing.get()));
    ASSERT_TRUE(mixer.SetupSound(kept.get()));
    mixer.SetChannelLoopMode(2, LoopRepeat);
    ASSERT_TRUE(mixer.StartChannel(2, playing.get()));
    mixer.Render(480);
    playing.reset();
    EXPECT_EQ(mixer.GetChannelSound(2), nullptr);
    EXPECT_EQ(mixer.GetChannelState(2), kChannelStopped);
    EXPECT_EQ(alGetError(), AL_NO_ERROR); // the buffer was let go of, then deleted
    ASSERT_TRUE(mixer.StartChannel(2, kept.get()));
    // Close takes the buffers while their context lives; the sound keeps an
    // empty record until it goes.
    mixer.Close();
    EXPECT_NE(kept->GetMixerData(), nullptr);
    EXPECT_FALSE(mixer.StartChannel(2, kept.get()));
    kept.reset();
}

// What a streamed channel plays, rendered at the stream's own rate so that
// OpenAL does not resample it: the reference decode of the file at the
// listener's gain (0.8 at a master gain of 1), sample for sample within
// OpenAL's dither, in order, without gaps, then silence.
class ALStreamContent : public ::testing::Test {
protected:
    // OpenAL's 16-bit output is dithered and rounded.
    static constexpr double kTolerance = 3.0;
    static constexpr int kChunk = 1024;

    // Updates and renders kChunk frames at a time, each render only once the
    // source holds more than it takes (or the stream has ended): a decoder
    // that falls behind leaves no gap. Stops after frames, or at once when
    // the channel's stream is released.
    std::vector<int16_t> Hear(LoopbackMixer& mixer, int channel, int frames) {
        std::vector<int16_t> all;
        const auto ready = [&] {
            const nMixerStreamInterface* stream = mixer.GetChannel(channel)->stream;
            return !stream || stream->IsFinished() ||
                   nALMixer::kStreamBufferCount - mixer.GetFreeStreamBuffers(channel) > 2;
        };
        for (int done = 0; done < frames; done += kChunk) {
            mixer.Update();
            for (int wait = 0; wait < 5000 && !ready(); ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                mixer.Update();
            }
            const bool released = !mixer.GetChannel(channel)->stream;
            const std::vector<int16_t> out = mixer.Render(kChunk);
            all.insert(all.end(), out.begin(), out.end());
            if (released) break;
        }
        return all;
    }

    // The frames the output lags behind the expected samples (OpenAL starts
    // a source a little late), found on the first expected second.
    static size_t Lag(const std::vector<int16_t>& heard, const std::vector<double>& expected) {
        size_t best = 0;
        double best_error = -1;
        const size_t span = std::min<size_t>(expected.size(), 2 * 48000);
        for (size_t lag = 0; lag < 4800 && 2 * lag + span <= heard.size(); ++lag) {
            double error = 0;
            for (size_t i = 0; i < span && (best_error < 0 || error < best_error); i += 7)
                error += std::abs(heard[2 * lag + i] - expected[i]);
            if (best_error < 0 || error < best_error) {
                best_error = error;
                best = lag;
            }
        }
        return best;
    }

    // The heard samples against the expected ones after the lag, and
    // silence after them.
    static ::testing::AssertionResult Matches(const std::vector<int16_t>& heard,
                                              const std::vector<double>& expected, bool then_silence) {
        const size_t lag = Lag(heard, expected);
        for (size_t i = 0; 2 * lag + i < heard.size(); ++i) {
            const double want = i < expected.size() ? expected[i] : 0.0;
            if (i >= expected.size() && !then_silence) break;
            const double got = heard[2 * lag + i];
            if (std::abs(got - want) > kTolerance)
                return ::testing::AssertionFailure()
                       << "frame " << i / 2 << (i % 2 ? " right" : " left") << " of "
                       << expected.size() / 2 << " (lag " << lag << "): " << got << " against " << want;
        }
        if (heard.size() < 2 * lag + expected.size())
            return ::testing::AssertionFailure() << "heard " << heard.size() / 2 - lag << " frames of "
                                                 << expected.size() / 2;
        return ::testing::AssertionSuccess();
    }

    // The file's samples from frame first on, at the listener's gain.
    static std::vector<double> Expected(const std::vector<int16_t>& reference, size_t first = 0) {
        std::vector<double> out;
        for (size_t i = 2 * first; i < reference.size(); ++i)
            out.push_back(nALMixer::kGainScale * reference[i]);
        return out;
    }

    nLogCapture log;
    nVantor engine;
};

TEST_F(ALStreamContent, AStreamIsHeardWhole) {
    for (const auto& [name, rate] : {std::pair{"stereo48.ogg", 48000}, std::pair{"stereo44.ogg", 44100},
                                     std::pair{"mono44.ogg", 44100}}) {
        SCOPED_TRACE(name);
        const std::vector<int16_t> reference = oggtest::ReferencePcm(oggtest::ReadBytes(OggPath(name)));
        ASSERT_GT(reference.size(), 200000u);
        LoopbackMixer mixer(&engine, rate);
        ASSERT_TRUE(mixer.Open());
        ASSERT_TRUE(mixer.StartChannelStream(4, OggPath(name).c_str()));
        EXPECT_TRUE(mixer.IsChannelStreamed(4));
        std::vector<int16_t> heard = Hear(mixer, 4, 8 * rate);
        EXPECT_EQ(mixer.GetChannel(4)->stream, nullptr);
        // What the source still held when its stream went.
        const std::vector<int16_t> rest = mixer.Render(rate / 10);
        heard.insert(heard.end(), rest.begin(), rest.end());
        EXPECT_TRUE(Matches(heard, Expected(reference), true));
        EXPECT_TRUE(log.Has("[|] Release stream interface.\n")) << log.Text();
        EXPECT_FALSE(mixer.IsChannelStreamed(4));
        EXPECT_EQ(mixer.GetFreeStreamBuffers(4), nALMixer::kStreamBufferCount);
    }
}

// Once the file ends, the samples from the loop position follow its last
// one without a gap, each time round.
TEST_F(ALStreamContent, ALoopingStreamGoesOnFromItsLoopPosition) {
    const std::vector<int16_t> reference = oggtest::ReferencePcm(oggtest::ReadBytes(OggPath("stereo48.ogg")));
    for (const int loop_ms : {0, 1500}) {
        SCOPED_TRACE(loop_ms);
        LoopbackMixer mixer(&engine, 48000);
        ASSERT_TRUE(mixer.Open());
        mixer.SetChannelLoopMode(6, LoopRepeat);
        mixer.SetChannelLoopPosition(6, loop_ms);
        ASSERT_TRUE(mixer.StartChannelStream(6, OggPath("stereo48.ogg").c_str()));
        std::vector<double> expected = Expected(reference);
        for (int round = 0; round < 2; ++round) {
            const std::vector<double> again = Expected(reference, static_cast<size_t>(loop_ms) * 48);
            expected.insert(expected.end(), again.begin(), again.end());
        }
        const std::vector<int16_t> heard = Hear(mixer, 6, static_cast<int>(expected.size() / 2) + 4800);
        EXPECT_NE(mixer.GetChannel(6)->stream, nullptr);
        EXPECT_TRUE(Matches(heard, expected, false));
        mixer.StopChannel(6);
        EXPECT_EQ(mixer.GetChannel(6)->stream, nullptr);
    }
}

// A channel that last played a sample, to its end, stopped midway, or
// locked and playing it still, takes a stream as a fresh channel does: the
// stream's samples at the listener's gain, then silence, and the stream
// goes. Freeing the sample meanwhile leaves the stream alone.
TEST_F(ALStreamContent, AStreamOnAChannelThatPlayedASample) {
    const std::string path = OggPath("stereo48.ogg");
    const std::vector<int16_t> reference = oggtest::ReferencePcm(oggtest::ReadBytes(path));
    enum class Before { kEnded, kStopped, kLockedPlaying };
    const struct {
        const char* name;
        Before before;
        bool named; // StartChannelStream on the channel, else StartStream
    } cases[] = {
        {"played to its end, then StartStream", Before::kEnded, false},
        {"played to its end, then StartChannelStream", Before::kEnded, true},
        {"stopped midway, then StartStream", Before::kStopped, false},
        {"stopped midway, then StartChannelStream", Before::kStopped, true},
        {"locked and playing, then StartChannelStream", Before::kLockedPlaying, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        LoopbackMixer mixer(&engine, 48000);
        ASSERT_TRUE(mixer.Open());
        const int frames = c.before == Before::kEnded ? 4800 : 48000;
        auto chime = MakeSound(&engine, mixertest::Tone(48000, frames, 2), 2, 48000, "chime");
        ASSERT_TRUE(mixer.SetupSound(chime.get()));
        int channel = -1;
        if (c.before == Before::kLockedPlaying) {
            channel = mixer.LockChannel();
            ASSERT_TRUE(mixer.StartChannel(channel, chime.get()));
        } else {
            channel = mixer.StartSound(chime.get());
        }
        ASSERT_EQ(channel, 0);
        EXPECT_GT(Analyse(mixer.Render(9600)).crossings, 100);
        if (c.before == Before::kStopped) mixer.StopChannel(channel);
        const int state = c.before == Before::kLockedPlaying ? kChannelPlaying : kChannelStopped;
        ASSERT_EQ(mixer.GetChannelState(channel), state);
        if (c.named)
            ASSERT_TRUE(mixer.StartChannelStream(channel, path.c_str()));
        else
            ASSERT_EQ(mixer.StartStream(path.c_str()), channel);
        chime.reset();
        std::vector<int16_t> heard = Hear(mixer, channel, 8 * 48000);
        EXPECT_EQ(mixer.GetChannel(channel)->stream, nullptr) << "the stream was not released";
        const std::vector<int16_t> rest = mixer.Render(4800);
        heard.insert(heard.end(), rest.begin(), rest.end());
        EXPECT_TRUE(Matches(heard, Expected(reference), true));
        EXPECT_FALSE(mixer.IsChannelStreamed(channel));
        EXPECT_EQ(mixer.GetFreeStreamBuffers(channel), nALMixer::kStreamBufferCount);
        EXPECT_EQ(mixer.IsChannelLocked(channel), c.before == Before::kLockedPlaying);
        EXPECT_EQ(log.Text().find("refused"), std::string::npos) << log.Text();
    }
}

// A source that refuses the stream's buffers (given a buffer of its own
// behind the mixer's back) counts none of them as queued: one line, and
// nothing heard, not its own buffer played again in their stead; the
// stream still ends and goes.
TEST_F(ALStreamContent, BuffersTheSourceRefusesAreNotCounted) {
    class Inspected : public LoopbackMixer {
    public:
        using LoopbackMixer::LoopbackMixer;
        using nALMixer::GetChannelSource;
    };
    Inspected mixer(&engine, 48000);
    ASSERT_TRUE(mixer.Open());
    ASSERT_TRUE(mixer.StartChannelStream(3, OggPath("stereo48.ogg").c_str()));
    const std::vector<int16_t> tone = mixertest::Tone(48000, 4800, 2);
    ALuint own = 0;
    alGenBuffers(1, &own);
    alBufferData(own, AL_FORMAT_STEREO16, tone.data(), static_cast<ALsizei>(tone.size() * 2), 48000);
    alSourcei(mixer.GetChannelSource(3), AL_BUFFER, static_cast<ALint>(own));
    ASSERT_EQ(alGetError(), AL_NO_ERROR);
    const std::vector<int16_t> heard = Hear(mixer, 3, 8 * 48000);
    EXPECT_EQ(mixer.GetChannel(3)->stream, nullptr) << "the stream was not released";
    EXPECT_EQ(Analyse(heard).sounding, 0);
    EXPECT_EQ(log.Count("[!] Channel 3 refused a stream buffer; its stream is not heard.\n"), 1) << log.Text();
    EXPECT_EQ(mixer.GetFreeStreamBuffers(3), nALMixer::kStreamBufferCount);
    // The source let go of it with the stream.
    alGetError();
    alDeleteBuffers(1, &own);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(ALPlay, AStreamThatRanDryPlaysTheRest) {
    ASSERT_TRUE(mixer.StartChannelStream(4, OggPath("stereo48.ogg").c_str()));
    // A few frames in, then the source plays out what it holds and stops.
    std::vector<int16_t> out = PlayStream(4, 8 * 1024);
    const std::vector<int16_t> dry = PlayStream(4, kRate, false);
    EXPECT_EQ(mixer.GetChannelState(4), kChannelStopped);
    out.insert(out.end(), dry.begin(), dry.end());
    const std::vector<int16_t> rest = PlayStream(4, 8 * kRate);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_NEAR(Analyse(out).sounding, 3 * kRate, kRate / 100);
    EXPECT_EQ(mixer.GetChannel(4)->stream, nullptr);
}

// A stream that gives nothing from its loop position, or nothing at all,
// is not sought again every frame: one line, and the channel stops.
TEST_F(ALPlay, ALoopingStreamThatGivesNoSoundStops) {
    mixertest::TempPath mpeg("al_mixer_test.mp3");
    {
        const std::vector<uint8_t> bytes = mpegwriter::MpegAudio(20000);
        std::ofstream out(mpeg.str(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const struct {
        const char* name;
        std::string path;
        int loop_position; // ms
        const char* once;  // a line the stream logs as it starts
    } cases[] = {
        {"sought past its end", OggPath("stereo48.ogg"), 100000, nullptr},
        {"MPEG audio, which nothing decodes", mpeg.str(), 0,
         "[!] (SelectAudioDecoder) kimux built with no MPEG I/II/III audio support.\n"},
    };
    for (const auto& c : cases) {
        log.Clear();
        mixer.SetChannelLoopMode(6, LoopRepeat);
        mixer.SetChannelLoopPosition(6, c.loop_position);
        ASSERT_TRUE(mixer.StartChannelStream(6, c.path.c_str())) << c.name;
        PlayStream(6, 8 * kRate);
        EXPECT_EQ(mixer.GetChannel(6)->stream, nullptr) << c.name;
        EXPECT_EQ(mixer.GetChannelState(6), kChannelStopped) << c.name;
        EXPECT_EQ(log.Count("[*] Looping stream on channel 6 gives no sound to repeat; it stops.\n"), 1)
            << c.name << "\n" << log.Text();
        if (c.once) {
            EXPECT_EQ(log.Count(c.once), 1) << c.name;
        }
    }
}

} // namespace
