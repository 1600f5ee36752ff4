// The software mixer's outputs: the WAV file of the file mixer, and the
// platform's sound output on SDL's dummy and disk drivers.
#include "../../support/log_capture.h"
#include "mixer/smixmixer.h"
#include "mixer_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <thread>

using mixertest::MakeSound;
using mixertest::ReadFileBytes;
using mixertest::TempPath;
using mixertest::U32At;

namespace {

// Sets environment variables for the life of the object.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(std::initializer_list<std::pair<std::string, std::string>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (const auto& [name, value] : m_saved) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

class FileMixer : public ::testing::Test {
protected:
    TempPath path{"smix_output_test.wav"};
    nLogCapture log;
    nVantor engine;
};

TEST_F(FileMixer, HeaderAndSizesOfOneFixedStep) {
    {
        nSMixMixer mixer(&engine, true);
        ASSERT_TRUE(mixer.OpenWaveOutput(path.c_str()));
        ASSERT_TRUE(mixer.Open());
        mixer.SetFixedStep(166);
        EXPECT_TRUE(log.Has("Fixed mixer step: 3184 bytes (step = 166).\n")) << log.Text();
        mixer.Update();
        mixer.Close();
    }
    const std::vector<uint8_t> bytes = ReadFileBytes(path.str());
    ASSERT_EQ(bytes.size(), 3228u);
    const uint8_t header[] = {'R', 'I', 'F', 'F', 0x94, 0x0C, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                              16, 0, 0, 0, 1, 0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xEE, 0x02, 0,
                              4, 0, 16, 0, 'd', 'a', 't', 'a', 0x70, 0x0C, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 44),
              std::vector<uint8_t>(std::begin(header), std::end(header)));
    EXPECT_EQ(U32At(bytes, 4), 3220u);
    EXPECT_EQ(U32At(bytes, 40), 3184u);
}

TEST_F(FileMixer, StepsPerUpdate) {
    constexpr uint32_t kNotWritten = UINT32_MAX; // gigabytes
    const struct {
        int32_t delta;
        int32_t step;         // bytes
        uint32_t per_update;  // bytes added by Update
    } cases[] = {
        {166, 3184, 3184},
        {1, 16, 16},
        // No time passed: no sound either.
        {0, 0, 0},
        {-5, 0, 0},
        // 44740 x 48000 leaves 32 bits.
        {44740, 859008, 859008},
        {INT32_MAX, INT32_MAX / 4 * 4, kNotWritten},
    };
    for (const auto& c : cases) {
        nSMixMixer mixer(&engine, true);
        ASSERT_TRUE(mixer.OpenWaveOutput(path.c_str()));
        log.Clear();
        mixer.SetFixedStep(c.delta);
        EXPECT_EQ(mixer.GetFixedStep(), c.step) << c.delta;
        EXPECT_TRUE(log.Has("Fixed mixer step: " + std::to_string(c.step) +
                            " bytes (step = " + std::to_string(c.delta) + ").\n"))
            << log.Text();
        if (c.per_update == kNotWritten) continue;
        mixer.Update();
        mixer.Update();
        EXPECT_EQ(mixer.GetWaveDataBytes(), 2 * c.per_update) << c.delta;
        mixer.Close();
        EXPECT_EQ(ReadFileBytes(path.str()).size(), 44 + 2 * c.per_update) << c.delta;
    }
}

// The player gives the file mixer each frame's delta, the first one 0: the
// file holds the sound of the time that passed, whole frames of it, no more
// and no less than 4 bytes (one frame) short.
TEST_F(FileMixer, TheFileKeepsToTheFrameClock) {
    auto sound = MakeSound(&engine, mixertest::Tone(48000, 48000, 2), 2, 48000);
    nSMixMixer mixer(&engine, true);
    ASSERT_TRUE(mixer.OpenWaveOutput(path.c_str()));
    ASSERT_TRUE(mixer.Open());
    mixer.SetChannelLoopMode(0, LoopRepeat);
    ASSERT_TRUE(mixer.StartChannel(0, sound.get()));
    const int32_t deltas[] = {0, 166, 167, 0, 333, 1, 1, 1, 7, 9999, 170, 166, 0, 3};
    int64_t elapsed = 0;
    for (int round = 0; round < 5; ++round) {
        for (int32_t delta : deltas) {
            const uint32_t before = mixer.GetWaveDataBytes();
            mixer.SetFixedStep(delta);
            mixer.Update();
            elapsed += delta;
            if (delta == 0) {
                EXPECT_EQ(mixer.GetWaveDataBytes(), before);
            }
            // The bytes of the time passed, 192000 a second, exactly in
            // ten-thousandths of a byte.
            const int64_t owed = elapsed * 192000;
            const int64_t written = int64_t{mixer.GetWaveDataBytes()} * 10000;
            ASSERT_EQ(mixer.GetWaveDataBytes() % 4, 0u);
            ASSERT_LE(written, owed) << "after " << elapsed << " units";
            ASSERT_GT(written, owed - 4 * 10000) << "after " << elapsed << " units";
        }
    }
    mixer.Close();
    const std::vector<uint8_t> bytes = ReadFileBytes(path.str());
    EXPECT_EQ(U32At(bytes, 40), bytes.size() - 44);
}

TEST_F(FileMixer, WritesWhatMixMakes) {
    auto sound = MakeSound(&engine, mixertest::Tone(22050, 2000, 2), 2, 22050);
    const auto play = [&](nSMixMixer& mixer) {
        ASSERT_TRUE(mixer.Open());
        mixer.SetChannelPitch(9, 1.3f);
        mixer.SetChannelPanning(9, 0.3f);
        ASSERT_TRUE(mixer.StartChannel(9, sound.get()));
    };
    TempPath reference_path("smix_output_reference.wav");
    nSMixMixer reference(&engine, false);
    ASSERT_TRUE(reference.OpenWaveOutput(reference_path.c_str()));
    play(reference);
    std::vector<uint8_t> expected(3 * 16384);
    reference.Mix(expected.data(), static_cast<uint32_t>(expected.size()));
    {
        nSMixMixer mixer(&engine, true);
        ASSERT_TRUE(mixer.OpenWaveOutput(path.c_str()));
        play(mixer);
        for (int i = 0; i < 3; ++i) mixer.Update();
        // No Close: the destructor finishes the file.
    }
    const std::vector<uint8_t> bytes = ReadFileBytes(path.str());
    ASSERT_EQ(bytes.size(), 44 + expected.size());
    EXPECT_EQ(U32At(bytes, 40), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin() + 44));
}

TEST_F(FileMixer, AnUnwritableOutputIsRefused) {
    nSMixMixer mixer(&engine, true);
    EXPECT_FALSE(mixer.OpenWaveOutput("no_such_folder/out.wav"));
    EXPECT_TRUE(log.Has("[!] Failed to open WAV output file 'no_such_folder/out.wav'.\n"))
        << log.Text();
    EXPECT_FALSE(mixer.IsWritingWave());
    EXPECT_FALSE(mixer.OpenWaveOutput(nullptr));
}

TEST_F(FileMixer, OpensNoDevice) {
    // With no audio driver to be had, only the mixer without a file fails.
    ScopedEnvironment no_driver({{"SDL_AUDIODRIVER", "no_such_driver"}});
    nSMixMixer soft(&engine, false);
    EXPECT_FALSE(soft.Open());
    nSMixMixer file(&engine, false);
    ASSERT_TRUE(file.OpenWaveOutput(path.c_str()));
    EXPECT_TRUE(file.Open());
    EXPECT_EQ(file.GetFreeBuffers(), 0);
}

TEST(SoftMixer, RunsOnTheDummyDriver) {
    nLogCapture log;
    nVantor engine;
    nSMixMixer mixer(&engine, true);
    ASSERT_TRUE(mixer.Open());
    EXPECT_EQ(mixer.GetFreeBuffers(), nSMixMixer::kBufferCount);
    auto sound = MakeSound(&engine, mixertest::Tone(48000, 4800, 1), 1, 48000);
    ASSERT_TRUE(mixer.StartChannel(0, sound.get()));
    // Without a fixed step every free buffer is filled and queued; the
    // device takes at most one while this runs.
    mixer.Update();
    EXPECT_LE(mixer.GetFreeBuffers(), 1);
    mixer.Close();
    EXPECT_FALSE(mixer.IsOpen());
}

TEST(SoftMixer, TheDiskDriverWritesWhatMixMakes) {
    TempPath raw("smix_output_disk.raw");
    ScopedEnvironment disk({{"SDL_AUDIODRIVER", "disk"},
                            {"SDL_DISKAUDIOFILE", raw.str()},
                            {"SDL_DISKAUDIODELAY", "0"}});
    nLogCapture log;
    nVantor engine;
    // Starts loud, so that the device's silence before it is told apart.
    std::vector<int16_t> samples = mixertest::Tone(44100, 30000, 2, 441.0);
    samples[0] = samples[1] = 20000;
    auto sound = MakeSound(&engine, samples, 2, 44100);
    const auto play = [&](nSMixMixer& mixer) {
        mixer.SetChannelPitch(2, 1.3f);
        mixer.SetChannelGain(2, 0.7f);
        mixer.SetChannelPanning(2, 0.4f);
        ASSERT_TRUE(mixer.StartChannel(2, sound.get()));
    };
    TempPath reference_path("smix_output_disk.wav");
    nSMixMixer reference(&engine, false);
    ASSERT_TRUE(reference.OpenWaveOutput(reference_path.c_str()));
    ASSERT_TRUE(reference.Open());
    play(reference);
    {
        nSMixMixer mixer(&engine, true);
        ASSERT_TRUE(mixer.Open());
        play(mixer);
        // The sound lasts about 0.36 s of output: less than eight buffers,
        // all queued by the first update.
        mixer.Update();
        for (int wait = 0; wait < 5000 && mixer.GetFreeBuffers() < nSMixMixer::kBufferCount; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(mixer.GetFreeBuffers(), nSMixMixer::kBufferCount);
        mixer.Close();
    }
    const std::vector<uint8_t> bytes = ReadFileBytes(raw.str());
    // The device plays silence in whole buffers of its own until the first
    // one comes.
    size_t start = 0;
    while (start < bytes.size() && bytes[start] == 0) ++start;
    start -= start % 16384;
    ASSERT_GE(bytes.size() - start, nSMixMixer::kBufferCount * nSMixMixer::kBufferBytes);
    std::vector<uint8_t> expected(bytes.size() - start);
    reference.Mix(expected.data(), static_cast<uint32_t>(expected.size()));
    const auto mismatch = std::mismatch(expected.begin(), expected.end(), bytes.begin() + start);
    EXPECT_EQ(mismatch.first, expected.end())
        << "from byte " << (mismatch.first - expected.begin()) << " of " << expected.size()
        << " after " << start << " bytes of silence";
    EXPECT_EQ(reference.GetChannelState(2), kChannelStopped);
}

} // namespace

namespace {

TEST_F(FileMixer, StreamsAreNotHeardButStopReleasesThem) {
    nSMixMixer mixer(&engine, true);
    ASSERT_TRUE(mixer.OpenWaveOutput(path.c_str()));
    ASSERT_TRUE(mixer.Open());
    const std::string ogg = std::string(OV_OGG_DATA) + "/stereo48.ogg";
    ASSERT_TRUE(mixer.StartChannelStream(8, ogg.c_str()));
    for (int i = 0; i < 20; ++i) mixer.Update();
    // Nothing drains the ring or runs the upkeep: the stream stays, silent.
    EXPECT_NE(mixer.GetChannel(8)->stream, nullptr);
    EXPECT_EQ(mixer.FindFreeChannel(), 0);
    std::vector<uint8_t> out(4096, 0xAA);
    mixer.Mix(out.data(), static_cast<uint32_t>(out.size()));
    EXPECT_EQ(out, std::vector<uint8_t>(4096, 0));
    log.Clear();
    EXPECT_TRUE(mixer.StopChannel(8));
    EXPECT_EQ(mixer.GetChannel(8)->stream, nullptr);
    EXPECT_TRUE(log.Has("Stream interface decoder thread joined.\n")) << log.Text();
}

} // namespace
