// Sounds and the WAV reader.
#include "../support/log_capture.h"
#include "engine/mixer.h"
#include "engine/sound.h"
#include "engine/vantor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Builds a RIFF WAVE file chunk by chunk.
class WaveBuilder {
public:
    WaveBuilder& Chunk(const char* id, const std::string& body, int32_t stated_size = -1) {
        chunks_ += std::string(id, 4);
        Put32(chunks_, stated_size >= 0 ? static_cast<uint32_t>(stated_size)
                                        : static_cast<uint32_t>(body.size()));
        chunks_ += body;
        return *this;
    }
    WaveBuilder& Format(uint16_t channels, uint32_t rate, uint16_t bits, size_t extra = 0) {
        std::string body;
        Put16(body, 1);
        Put16(body, channels);
        Put32(body, rate);
        Put32(body, rate * channels * bits / 8);
        Put16(body, static_cast<uint16_t>(channels * bits / 8));
        Put16(body, bits);
        body += std::string(extra, '\0');
        return Chunk("fmt ", body);
    }
    std::string Bytes(const char* riff = "RIFF", const char* wave = "WAVE") const {
        std::string out(riff, 4);
        Put32(out, static_cast<uint32_t>(chunks_.size() + 4));
        out += std::string(wave, 4);
        return out + chunks_;
    }

private:
    static void Put16(std::string& s, uint16_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>(v >> 8);
    }
    static void Put32(std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    std::string chunks_;
};

class TempFile {
public:
    explicit TempFile(const std::string& bytes) {
        char name[] = "/tmp/ov_wave_XXXXXX";
        const int fd = mkstemp(name);
        path = name;
        if (fd >= 0) {
            if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                path.clear();
            close(fd);
        }
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string path;
};

struct WaveCase {
    const char* name;
    std::string bytes;
    bool ok;
    uint32_t frames;
    // Pieces of log lines that must appear; every refusal says why.
    std::vector<std::string> lines;
};

TEST(WaveReader, Cases) {
    const std::string pcm400(400, '\x11');
    const std::vector<WaveCase> cases = {
        {"16-bit stereo", WaveBuilder().Format(2, 44100, 16).Chunk("data", pcm400).Bytes(), true,
         100, {"Sample format: 44KHz@16bit, 2 channel(s).\n"}},
        {"8-bit mono after a list chunk",
         WaveBuilder().Chunk("LIST", "abc").Format(1, 22050, 8).Chunk("data", "12345").Bytes(),
         true, 5, {"Sample format: 22KHz@8bit, 1 channel(s).\n"}},
        {"18-byte format chunk",
         WaveBuilder().Format(2, 48000, 16, 2).Chunk("data", pcm400).Bytes(), true, 100,
         {"[*] Unexpected WAV 'format' chunk size. Found 18, expected 16.\n"}},
        {"no data", WaveBuilder().Format(2, 48000, 16).Bytes(), false, 0,
         {"Sample format: 48KHz@16bit, 2 channel(s).\n", "[!] No 'data' chunk in WAV file '"}},
        {"data first", WaveBuilder().Chunk("data", pcm400).Format(2, 48000, 16).Bytes(), false, 0,
         {"[!] WAV 'data' chunk before the 'format' chunk in '"}},
        {"zero channels", WaveBuilder().Format(0, 48000, 16).Chunk("data", pcm400).Bytes(), false,
         0, {"[!] Mangled WAV 'format' chunk in '"}},
        {"65535 channels", WaveBuilder().Format(65535, 48000, 16).Chunk("data", pcm400).Bytes(),
         false, 0, {"[!] Unsupported WAV format (65535 channel(s), 16 bits, 48000 Hz) in '"}},
        {"4-bit samples", WaveBuilder().Format(1, 48000, 4).Chunk("data", pcm400).Bytes(), false, 0,
         {"[!] Unsupported WAV format (1 channel(s), 4 bits, 48000 Hz) in '"}},
        {"short format", WaveBuilder().Chunk("fmt ", "abcd").Bytes(), false, 0,
         {"[!] Mangled WAV 'format' chunk in '"}},
        {"partial last frame", WaveBuilder().Format(2, 48000, 16).Chunk("data", "1234567").Bytes(),
         true, 1, {}},
        {"no whole frame", WaveBuilder().Format(2, 48000, 16).Chunk("data", "123").Bytes(), false,
         0, {"' holds no whole frame.\n"}},
        {"data longer than the file",
         WaveBuilder().Format(2, 48000, 16).Chunk("data", pcm400, 0x7FFFFFF0).Bytes(), false, 0,
         {"[!] mangled WAV 'data' chunk in '"}},
        {"huge unknown chunk", WaveBuilder().Format(1, 8000, 8).Chunk("junk", "x", 0x7FFFFFF0).Bytes(),
         false, 0,
         {"Sample format: 8KHz@8bit, 1 channel(s).\n", "[!] WAV chunk 'junk' of '",
          "' runs past the end of the file.\n", "[!] No 'data' chunk in WAV file '"}},
        {"damaged chunk after the data",
         WaveBuilder().Format(1, 8000, 8).Chunk("data", "12").Chunk("LIST", "x", 1000).Bytes(),
         true, 2, {"[*] WAV chunk 'LIST' of '"}},
        {"control characters in a chunk id",
         WaveBuilder().Chunk("\x01\x1b[m", "x", 1000).Bytes(), false, 0,
         {"[!] WAV chunk '\\x01\\x1B[m' of '"}},
        {"chunk size cut", WaveBuilder().Bytes() + std::string("fmt \x10\0", 6), false, 0,
         {"[!] WAV chunk 'fmt ' of '", "' is cut short.\n", "[!] No 'fmt ' chunk in WAV file '"}},
        {"empty", "", false, 0, {"[!] WAV file '", "' is empty.\n"}},
        {"only RIFF", "RIFF", false, 0, {"' is cut short in its RIFF header.\n"}},
        {"not riff", WaveBuilder().Format(2, 48000, 16).Chunk("data", pcm400).Bytes("RIFX"), false,
         0, {"' is not a RIFF file.\n"}},
        {"not wave", WaveBuilder().Format(2, 48000, 16).Chunk("data", pcm400).Bytes("RIFF", "AVI "),
         false, 0, {"[!] RIFF file '", "' is not a WAVE file.\n"}},
        {"cut after WAVE", std::string("RIFF\0\0\0\0WAVE", 12), false, 0,
         {"[!] No 'fmt ' chunk in WAV file '"}},
        {"odd chunks with pad bytes",
         WaveBuilder()
             .Chunk("LIST", std::string("abc\0", 4), 3)
             .Format(1, 8000, 8)
             .Chunk("data", std::string("12345\0", 6), 5)
             .Chunk("data", std::string("123\0", 4), 3)
             .Bytes(),
         true, 3, {"Sample format: 8KHz@8bit, 1 channel(s).\n"}},
        {"12-bit samples", WaveBuilder().Format(1, 48000, 12).Chunk("data", pcm400).Bytes(), false,
         0, {"[!] Unsupported WAV format (1 channel(s), 12 bits, 48000 Hz) in '"}},
        {"zero rate", WaveBuilder().Format(2, 0, 16).Chunk("data", pcm400).Bytes(), false, 0,
         {"[!] Unsupported WAV format (2 channel(s), 16 bits, 0 Hz) in '"}},
        {"bad format after the data",
         WaveBuilder().Format(1, 8000, 8).Chunk("data", pcm400).Format(0, 8000, 8).Bytes(), false,
         0, {"[!] Mangled WAV 'format' chunk in '"}},
    };
    nVantor engine;
    for (const WaveCase& c : cases) {
        TempFile file(c.bytes);
        ASSERT_FALSE(file.path.empty());
        nSound sound(&engine);
        nLogCapture log;
        EXPECT_EQ(LoadWaveSample(file.path.c_str(), &sound), c.ok) << c.name;
        EXPECT_EQ(sound.GetFrameCount(), c.frames) << c.name;
        EXPECT_EQ(sound.GetData() != nullptr, c.ok) << c.name;
        const std::string text = log.Text();
        for (const std::string& piece : c.lines)
            EXPECT_NE(text.find(piece), std::string::npos) << c.name << ": " << piece;
        // A refusal names the file.
        if (!c.ok) {
            EXPECT_NE(text.find("'" + file.path + "'"), std::string::npos) << c.name;
        }
    }
}

TEST(WaveReader, DataBytesStayAsStored) {
    TempFile file(WaveBuilder().Format(1, 11025, 16).Chunk("data", "abcdef").Bytes());
    nVantor engine;
    nSound sound(&engine);
    ASSERT_TRUE(sound.LoadSample(file.path.c_str()));
    EXPECT_EQ(sound.GetFrameCount(), 3u);
    EXPECT_EQ(std::memcmp(sound.GetData(), "abcdef", 6), 0);
    EXPECT_EQ(sound.GetFormat().rate, 11025);
    EXPECT_EQ(sound.GetFormat().channels, 1);
}

TEST(SoundLoad, MissingAndUndecodableFiles) {
    nVantor engine;
    nSound sound(&engine);
    nLogCapture log;
    EXPECT_FALSE(sound.LoadSample("/nonexistent/boom.wav"));
    EXPECT_FALSE(sound.LoadSample(nullptr));
    EXPECT_TRUE(log.Lines().empty());
    TempFile file("OggS not a wave at all");
    EXPECT_FALSE(sound.LoadSample(file.path.c_str()));
    EXPECT_TRUE(log.Has("[!] No sample decoder for '" + file.path + "'!\n"));
}

TEST(SoundSample, AllocationSizes) {
    nVantor engine;
    nSound sound(&engine);
    EXPECT_EQ(sound.GetFormat().channels, 2);
    EXPECT_EQ(sound.GetFormat().rate, 48000);
    EXPECT_EQ(sound.GetFormat().bits, 16);
    EXPECT_EQ(sound.GetFrameCount(), 0u);

    nSampleFormat mono8{1, 8000, 8};
    ASSERT_NE(sound.AllocateSample(10, mono8), nullptr);
    EXPECT_EQ(sound.GetDataSize(), 10u);
    EXPECT_EQ(sound.GetFrameCount(), 10u);
    nSampleFormat odd{3, 8000, 12};
    ASSERT_NE(sound.AllocateSample(5, odd), nullptr);
    EXPECT_EQ(sound.GetDataSize(), 22u); // 5 * 3 * 12 / 8, divided last
    ASSERT_NE(sound.AllocateSample(0, mono8), nullptr);
    EXPECT_EQ(sound.GetDataSize(), 0u);

    nLogCapture log;
    nSampleFormat huge{0x7FFFFFFF, 48000, 255};
    EXPECT_EQ(sound.AllocateSample(0xFFFFFFFFu, huge), nullptr);
    EXPECT_EQ(sound.GetFrameCount(), 0u);
    EXPECT_EQ(sound.GetData(), nullptr);
    EXPECT_TRUE(log.Has("[!] Failed to allocate raw PCM sample buffer.\n"));
}

class nSoundMixer : public nNull_Mixer {
public:
    explicit nSoundMixer(nVantor* engine) : nNull_Mixer(engine, true) {}
    bool SetupSound(nSound* sound) override {
        calls.push_back("SetupSound");
        return setup_result;
    }
    void FreeSound(nSound* sound) override { calls.push_back("FreeSound"); }
    std::vector<std::string> calls;
    bool setup_result = true;
};

class nOrderListener : public nCoreListener {
public:
    explicit nOrderListener(std::vector<std::string>* calls_) : calls(calls_) {}
    void OnCoreEvent(int event, const nCoreEventRecord* record) override {
        calls->push_back("event " + std::to_string(event));
        word = record->sound;
    }
    std::vector<std::string>* calls;
    uintptr_t word = 0;
};

TEST(SoundLifecycle, SetupAndDestructionGoThroughTheMixer) {
    nVantor engine;
    nSoundMixer mixer(&engine);
    nOrderListener listener(&mixer.calls);
    engine.AddCoreListener(&listener);
    auto* sound = new nSound(&engine);
    EXPECT_TRUE(sound->Setup());
    mixer.setup_result = false;
    EXPECT_FALSE(sound->Setup());
    const uintptr_t address = reinterpret_cast<uintptr_t>(sound);
    delete sound;
    EXPECT_EQ(mixer.calls, (std::vector<std::string>{"SetupSound", "SetupSound", "event 5",
                                                     "FreeSound", "event 6"}));
    EXPECT_EQ(listener.word, address);
}

// A mixer whose channels hold the sounds they play until stopped, as device
// mixers do; stopping reads the sound, as a device would.
class nPlayingMixer : public nNull_Mixer {
public:
    explicit nPlayingMixer(nVantor* engine) : nNull_Mixer(engine, true) {}
    bool StartChannel(int channel, nSound* sound) override {
        m_channels[channel].sound = sound;
        playing[channel] = true;
        return true;
    }
    bool StopChannel(int channel) override {
        if (nSound* sound = m_channels[channel].sound) frames_at_stop += sound->GetFrameCount();
        stopped.push_back(channel);
        playing[channel] = false;
        return true;
    }
    int GetChannelState(int channel) override {
        return playing[channel] ? kChannelPlaying : kChannelStopped;
    }
    bool playing[kMixerChannelCount] = {};
    std::vector<int> stopped;
    uint32_t frames_at_stop = 0;
};

TEST(SoundLifecycle, FreeingASoundStopsAndClearsItsChannels) {
    nVantor engine;
    nPlayingMixer mixer(&engine);
    nSampleFormat mono8{1, 8000, 8};
    auto* gone = new nSound(&engine);
    ASSERT_NE(gone->AllocateSample(7, mono8), nullptr);
    nSound kept(&engine);
    EXPECT_EQ(mixer.StartSound(gone), 0);
    EXPECT_EQ(mixer.StartSound(&kept), 1);
    EXPECT_EQ(mixer.StartSound(gone), 2);
    mixer.StopChannel(2);
    mixer.stopped.clear();
    mixer.frames_at_stop = 0;
    EXPECT_EQ(mixer.StartSound(gone), 2);

    delete gone;
    EXPECT_EQ(mixer.stopped, (std::vector<int>{0, 2}));
    EXPECT_EQ(mixer.frames_at_stop, 14u); // the sound was still alive when stopped
    EXPECT_EQ(mixer.GetChannelSound(0), nullptr);
    EXPECT_EQ(mixer.GetChannelSound(2), nullptr);
    EXPECT_EQ(mixer.GetChannelSound(1), &kept);
    // Whatever the channels still hold must be alive.
    for (int c = 0; c < kMixerChannelCount; ++c)
        if (nSound* s = mixer.GetChannelSound(c)) {
            EXPECT_EQ(s->GetFrameCount(), 0u);
        }
    EXPECT_EQ(mixer.FindFreeChannel(), 0);
}

} // namespace
