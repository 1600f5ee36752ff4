// Channel streams on real Ogg files: the decoder thread fills the ring, a
// mixer drains it as the device feed does, and the upkeep loops, finishes
// and releases the streams. Also the ring's own edge cases.
#include "../support/log_capture.h"
#include "engine/audiostream.h"
#include "engine/mixer.h"
#include "engine/vantor.h"
#include "foundation/clock.h"
#include "mpeg_test_support.h"
#include "ogg_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using oggtest::DataPath;

// Drains each streamed channel the way the device feed does: 2048 bytes at a
// time while the device has free buffers and the ring holds 2048 bytes in
// complete blocks. A channel plays from the moment its stream opens until
// its stream has finished and the ring has run dry.
class nDrainingMixer : public nNull_Mixer {
public:
    static constexpr uint32_t kPiece = 2048;

    explicit nDrainingMixer(nVantor* engine) : nNull_Mixer(engine, true) {
        std::fill(std::begin(states), std::end(states), int{kChannelStopped});
    }
    ~nDrainingMixer() override {
        for (int c = 0; c < kMixerChannelCount; ++c) ReleaseChannelStream(c);
    }
    bool OpenChannelStream(int channel, const kMX_AudioFormat* format) override {
        formats[channel] = *format;
        states[channel] = kChannelPlaying;
        return true;
    }
    void UpdateChannelStream(int channel) override {
        nMixerStreamInterface* stream = GetChannel(channel)->stream;
        nRingBuffer* ring = stream->LockRing();
        uint8_t piece[kPiece];
        for (int free_buffers = device_buffers; free_buffers > 0 && ring->GetReadableBytes() >= kPiece;
             --free_buffers) {
            ring->Read(piece, kPiece);
            const int16_t* samples = reinterpret_cast<const int16_t*>(piece);
            played[channel].insert(played[channel].end(), samples, samples + kPiece / 2);
        }
        const bool dry = ring->GetReadableBytes() < kPiece;
        stream->UnlockRing();
        if (stream->IsFinished() && dry) states[channel] = kChannelStopped;
    }
    void CloseChannelStream(int channel) override { closed.push_back(channel); }
    bool StopChannel(int channel) override {
        if (!IsValidChannel(channel)) return false;
        states[channel] = kChannelStopped;
        ReleaseChannelStream(channel);
        return true;
    }
    int GetChannelState(int channel) override {
        return IsValidChannel(channel) ? states[channel] : kChannelInvalid;
    }
    void Update() override { nMixer::Update(); }

    // Frames until cond holds, at most about ten seconds.
    template <typename Cond> bool RunUntil(Cond cond) {
        for (int frame = 0; frame < 5000; ++frame) {
            if (cond()) return true;
            Update();
            SleepMilliseconds(2);
        }
        return cond();
    }

    int states[kMixerChannelCount];
    kMX_AudioFormat formats[kMixerChannelCount];
    std::vector<int16_t> played[kMixerChannelCount];
    std::vector<int> closed;
    int device_buffers = 4;
};

class ChannelStream : public ::testing::Test {
protected:
    std::vector<int16_t> Reference(const char* name) {
        return oggtest::ReferencePcm(oggtest::ReadBytes(DataPath(name)));
    }
    int Index(const std::string& line) const {
        const std::vector<std::string>& lines = log.Lines();
        return static_cast<int>(std::find(lines.begin(), lines.end(), line) - lines.begin());
    }

    nLogCapture log;
    nVantor engine;
    nDrainingMixer mixer{&engine};
};

TEST_F(ChannelStream, PlaysTheWholeFileAndIsReleasedOnceTheChannelStops) {
    const std::string path = DataPath("stereo44.ogg");
    const std::vector<int16_t> reference = Reference("stereo44.ogg");
    ASSERT_TRUE(mixer.AttachChannelStream(5, path.c_str()));
    EXPECT_TRUE(log.Has("Allocate 32kb ring buffer (8*4096 bytes)\n"));
    EXPECT_EQ(mixer.formats[5].rate, 44100);
    EXPECT_TRUE(mixer.formats[5].stereo);
    EXPECT_EQ(mixer.FindFreeChannel(), 0);
    ASSERT_TRUE(mixer.RunUntil([&] { return mixer.GetChannel(5)->stream == nullptr; }));
    // Every sample, then silence up to the end of the last block.
    std::vector<int16_t> expected = reference;
    expected.resize((reference.size() * 2 + 4095) / 4096 * 4096 / 2, 0);
    EXPECT_EQ(mixer.played[5], expected);
    EXPECT_EQ(log.Count("[|] Release stream interface.\n"), 1);
    // Once as the stream was attached, once as it was released.
    EXPECT_EQ(mixer.closed, (std::vector<int>{5, 5}));
    EXPECT_LT(Index("Stream interface decoder thread joined.\n"), Index("StreamClose().\n\n"));
    EXPECT_LT(Index("StreamClose().\n\n"), static_cast<int>(log.Lines().size()));
}

TEST_F(ChannelStream, MpegAudioFileFinishesAtItsFirstPayloadWithOneErrorLine) {
    // Nothing decodes MPEG audio: the stream ends as it opens, with one line
    // for the whole file.
    ASSERT_TRUE(mpegtest::PutFile("mem/music.mp3", mpegwriter::MpegAudio(64 * 1024)));
    ASSERT_TRUE(mixer.AttachChannelStream(3, "mem/music.mp3"));
    EXPECT_TRUE(log.Has("[H] Stream appears to be elementary MPEG audio.\n"));
    ASSERT_TRUE(mixer.RunUntil([&] { return mixer.GetChannel(3)->stream == nullptr; }));
    EXPECT_EQ(log.Count("[!] (SelectAudioDecoder) kimux built with no MPEG I/II/III audio support.\n"), 1);
    EXPECT_EQ(log.Count("[|] Release stream interface.\n"), 1);
    EXPECT_TRUE(g_memory_fs.Remove("mem/music.mp3"));
}

TEST_F(ChannelStream, LoopingStreamStartsAgainFromItsLoopPosition) {
    const std::string path = DataPath("mono44.ogg");
    const std::vector<int16_t> reference = Reference("mono44.ogg");
    struct nCase {
        int loop_ms;
        size_t restart;
    };
    for (const nCase& c : {nCase{0, 0}, nCase{500, 22050 * 2}}) {
        SCOPED_TRACE(c.loop_ms);
        mixer.SetChannelLoopMode(2, LoopRepeat);
        mixer.SetChannelLoopPosition(2, c.loop_ms);
        mixer.played[2].clear();
        ASSERT_TRUE(mixer.AttachChannelStream(2, path.c_str()));
        const size_t want = reference.size() + 2 * (reference.size() - c.restart) + 4096;
        ASSERT_TRUE(mixer.RunUntil([&] { return mixer.played[2].size() >= want; }));
        // The channel never stopped: the data before the loop plays out, then
        // the data from the loop position, with nothing lost between.
        std::vector<int16_t> expected = reference;
        for (int pass = 0; pass < 2; ++pass)
            expected.insert(expected.end(), reference.begin() + c.restart, reference.end());
        const std::vector<int16_t>& played = mixer.played[2];
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), played.begin()));
        EXPECT_EQ(log.Count("[|] Release stream interface.\n"), 0);
        log.Clear();
        EXPECT_TRUE(mixer.StopChannel(2));
        EXPECT_EQ(mixer.GetChannel(2)->stream, nullptr);
        EXPECT_LT(Index("Stream interface decoder thread joined.\n"), Index("StreamClose().\n\n"));
        EXPECT_LT(Index("StreamClose().\n\n"), static_cast<int>(log.Lines().size()));
    }
}

TEST_F(ChannelStream, NewStreamOnAStreamingChannelReleasesTheOldFirst) {
    ASSERT_TRUE(mixer.AttachChannelStream(7, DataPath("stereo48.ogg").c_str()));
    mixer.Update();
    log.Clear();
    const std::string second = DataPath("six44.ogg");
    ASSERT_TRUE(mixer.AttachChannelStream(7, second.c_str()));
    EXPECT_LT(Index("Stream interface decoder thread joined.\n"), Index("StreamClose().\n\n"));
    EXPECT_LT(Index("StreamClose().\n\n"), Index("[H] Opening stream '" + second + "'.\n"));
    EXPECT_LT(Index("[H] Opening stream '" + second + "'.\n"), static_cast<int>(log.Lines().size()));
    EXPECT_EQ(mixer.formats[7].rate, 44100);
    // A file that does not open leaves the channel without a stream.
    EXPECT_FALSE(mixer.AttachChannelStream(7, DataPath("wave.wav").c_str()));
    EXPECT_EQ(mixer.GetChannel(7)->stream, nullptr);
    EXPECT_TRUE(log.Has("[!] Failed to open content stream.\n"));
}

TEST_F(ChannelStream, EightStreamsStartLoopAndStopTogether) {
    const char* files[] = {"mono44.ogg", "stereo44.ogg", "six48.ogg", "stereo48.ogg"};
    std::vector<int> channels;
    for (int i = 0; i < 8; ++i) {
        const int channel = mixer.StartStream(DataPath(files[i % 4]).c_str());
        ASSERT_GE(channel, 0);
        if (i % 2 == 0) mixer.SetChannelLoopMode(channel, LoopRepeat);
        channels.push_back(channel);
    }
    mixer.device_buffers = 64;
    // Long enough for every stream to reach its end at least once.
    int frames = 0;
    mixer.RunUntil([&] { return ++frames > 300; });
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(mixer.played[channels[i]].size(), 44100u);
        // The looping ones still stream; the others were released.
        EXPECT_EQ(mixer.GetChannel(channels[i])->stream != nullptr, i % 2 == 0);
    }
    mixer.StopAllChannels();
    for (int c : channels) EXPECT_EQ(mixer.GetChannel(c)->stream, nullptr);
    EXPECT_EQ(log.Count("Stream interface decoder thread joined.\n"), 8);
}

// --- The ring and the interface's writes -------------------------------------------

TEST(StreamRing, EdgeCases) {
    nRingBuffer ring;
    nLogCapture log;
    ASSERT_TRUE(ring.Allocate(4096, 8));
    EXPECT_TRUE(log.Has("Allocate 32kb ring buffer (8*4096 bytes)\n"));
    std::vector<uint8_t> bytes(9 * 4096);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    // An incomplete block is not readable.
    EXPECT_EQ(ring.Write(bytes.data(), 4000), 0u);
    EXPECT_EQ(ring.Read(nullptr, 4096), 0u);
    EXPECT_EQ(ring.GetWritableBytes(), 8 * 4096u - 4000);
    // Nine blocks' worth into the rest: eight blocks are full, the rest is
    // left over.
    EXPECT_EQ(ring.Write(bytes.data() + 4000, 9 * 4096 - 4000), 4096u);
    EXPECT_EQ(ring.GetFreeBlocks(), 0u);
    EXPECT_EQ(ring.GetWritableBytes(), 0u);
    std::vector<uint8_t> out(8 * 4096);
    EXPECT_EQ(ring.Read(out.data(), 9 * 4096), 8 * 4096u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin()));
    // Padding zeroes the rest of a block whose memory held an earlier turn's
    // bytes, and pads nothing when no block is partly written.
    EXPECT_EQ(ring.Write(bytes.data(), 10), 0u);
    ring.PadBlock();
    ring.PadBlock();
    ASSERT_EQ(ring.GetReadableBytes(), 4096u);
    EXPECT_EQ(ring.GetPartialBytes(), 0u);
    EXPECT_EQ(ring.Read(out.data(), 8 * 4096), 4096u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 10, bytes.begin()));
    EXPECT_TRUE(
        std::all_of(out.begin() + 10, out.begin() + 4096, [](uint8_t b) { return b == 0; }));
}

TEST(StreamRing, FrameLargerThanTheFreeBlocksIsHeldBackNotDropped) {
    nVantor engine;
    nMixerStreamInterface stream(engine.GetMixer(), 0);
    std::vector<uint8_t> bytes(64 * 1024);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 251);
    // Four blocks free, one of them partly written: not full.
    stream.Write(bytes.data(), 4 * 4096 + 100, 0);
    EXPECT_FALSE(stream.IsFull());
    // A frame of a long block (4096 stereo samples) is more than is left.
    stream.Write(bytes.data() + 4 * 4096 + 100, 16384, 0);
    EXPECT_EQ(stream.GetHeldBytes(), 100u);
    EXPECT_TRUE(stream.IsFull());
    // What the reader frees, the held bytes take first.
    std::vector<uint8_t> out;
    for (int turn = 0; turn < 20; ++turn) {
        nRingBuffer* ring = stream.LockRing();
        std::vector<uint8_t> piece(ring->GetReadableBytes());
        ring->Read(piece.data(), static_cast<uint32_t>(piece.size()));
        stream.UnlockRing();
        out.insert(out.end(), piece.begin(), piece.end());
        stream.Commit();
    }
    // The last partial block is completed with silence once the stream ends.
    stream.SetFinished(true);
    nRingBuffer* ring = stream.LockRing();
    std::vector<uint8_t> tail(ring->GetReadableBytes());
    ring->Read(tail.data(), static_cast<uint32_t>(tail.size()));
    stream.UnlockRing();
    out.insert(out.end(), tail.begin(), tail.end());
    const size_t written = 4 * 4096 + 100 + 16384;
    ASSERT_EQ(out.size(), (written + 4095) / 4096 * 4096);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + written, out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + written, out.end(), [](uint8_t b) { return b == 0; }));
}

} // namespace
