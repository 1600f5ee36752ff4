// The stream framework with outputs that record what it asks of them:
// opening and closing with their lines, the done bits, priming, the clock of
// the video side, seeking, rewinding and payloads that nothing decodes.
#include "../support/log_capture.h"
#include "ogg_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using oggtest::DataPath;
using oggtest::nRecordingAudioOutput;
using oggtest::nRecordingVideoOutput;

TEST(Stream, OpenAndCloseLogTheirLines) {
    const std::string path = DataPath("mono48.ogg");
    nRecordingAudioOutput output;
    output.limit = 3 * 4096;
    nLogCapture log;
    {
        kMX_Stream stream(nullptr, &output);
        ASSERT_TRUE(stream.Open(path.c_str(), false));
        EXPECT_EQ(stream.GetState(), kMX_Stream::kStatePlaying);
        EXPECT_EQ(stream.GetDoneFlags(), kMX_Stream::kVideoDone);
        // Priming fills the output up to its limit and no further.
        EXPECT_GE(output.pcm.size() * 2, output.limit);
        EXPECT_LT(output.pcm.size() * 2, output.limit + 2 * 1024 * 4);
        EXPECT_EQ(output.resets, 0);
    }
    EXPECT_EQ(output.resets, 1);
    const std::vector<std::string> expected = {
        "[H] Opening stream '" + path + "'.\n",
        "SelectAudioDemuxer(): Using 'OGG Vorbis stream demuxer'.\n",
        "[H] OGG Vorbis audio stream 48000hz 16bit 1 channel(s).\n",
        "[H]     Max frame size = 1024\n",
        "StreamClose().\n\n",
    };
    EXPECT_EQ(log.Lines(), expected);
}

TEST(Stream, FileNoDemuxerTakesIsRefusedAndLetGo) {
    // A failed open keeps nothing: the memory file system refuses to remove
    // a file that is still open.
    ASSERT_TRUE(oggtest::PutMemoryFile("mem/sound.wav", oggtest::ReadBytes(DataPath("wave.wav"))));
    nRecordingAudioOutput output;
    nRecordingVideoOutput video;
    kMX_Stream stream(&video, &output);
    nLogCapture log;
    EXPECT_FALSE(stream.Open("mem/sound.wav", false));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"[H] Opening stream 'mem/sound.wav'.\n",
                                                     "[!] No suitable demuxer for stream.\n"}));
    EXPECT_EQ(stream.GetState(), kMX_Stream::kStateClosed);
    EXPECT_TRUE(g_memory_fs.Remove("mem/sound.wav"));
    // A closed stream closes without a line and without touching its outputs.
    log.Clear();
    stream.StreamClose();
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(output.resets, 0);
    EXPECT_FALSE(stream.Open("no/such/file.ogg", false));
    EXPECT_TRUE(log.Has("[!] Cannot open stream file 'no/such/file.ogg'.\n"));
    EXPECT_FALSE(stream.Open(nullptr, false));
}

TEST(Stream, SideWithoutOutputIsDoneFromTheStart) {
    const std::string path = DataPath("mono44.ogg");
    nRecordingVideoOutput video;
    kMX_Stream video_only(&video, nullptr);
    ASSERT_TRUE(video_only.Open(path.c_str(), false));
    EXPECT_EQ(video_only.GetDoneFlags(), kMX_Stream::kAudioDone);
    nRecordingAudioOutput audio;
    audio.limit = 4096;
    kMX_Stream audio_only(nullptr, &audio);
    ASSERT_TRUE(audio_only.Open(path.c_str(), false));
    EXPECT_EQ(audio_only.GetDoneFlags(), kMX_Stream::kVideoDone);
    // With both, neither is done; the file is opened once for each side.
    kMX_Stream both(&video, &audio);
    nLogCapture log;
    ASSERT_TRUE(both.Open(path.c_str(), false));
    EXPECT_EQ(both.GetDoneFlags(), 0);
    EXPECT_TRUE(log.Has("SelectVideoDemuxer(): Using 'OGG Vorbis stream demuxer'.\n"));
    EXPECT_TRUE(log.Has("SelectAudioDemuxer(): Using 'OGG Vorbis stream demuxer'.\n"));
}

TEST(Stream, VideoClockPresentsAFrameEveryPeriod) {
    const std::string path = DataPath("mono44.ogg");
    nRecordingVideoOutput video;
    kMX_Stream stream(&video, nullptr);
    ASSERT_TRUE(stream.Open(path.c_str(), false));
    EXPECT_EQ(stream.GetFramePeriod(), 400);
    // From 0: -1000, -600, -200, then 200.
    EXPECT_TRUE(stream.DecodeStep(1000));
    EXPECT_EQ(video.presented, 3);
    EXPECT_EQ(stream.GetVideoClock(), 200);
    // A longer step counts as 1000.
    EXPECT_TRUE(stream.DecodeStep(5000));
    EXPECT_EQ(video.presented, 5);
    EXPECT_EQ(stream.GetVideoClock(), 0);
    for (int dt : {0, -1, -5000}) EXPECT_FALSE(stream.DecodeStep(dt));
    EXPECT_EQ(video.presented, 5);
}

TEST(Stream, FrameRateSetsThePeriod) {
    kMX_Stream stream(nullptr, nullptr);
    nLogCapture log;
    struct nCase {
        int32_t rate;
        bool accepted;
        int32_t period;
    };
    // Rates in 1/10000 frames a second.
    const nCase cases[] = {{250000, true, 400}, {300000, true, 333}, {0, false, 333},
                           {-25, false, 333},   {1, true, 100000000}, {100000001, false, 100000000},
                           {100000000, true, 1}};
    for (const nCase& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(stream.SetFrameRate(c.rate), c.accepted);
        EXPECT_EQ(stream.GetFramePeriod(), c.period);
    }
    EXPECT_TRUE(log.Has("Stream video frame period = 333\n"));
}

TEST(Stream, DecodeStepsFillUntilFullAndCommit) {
    const std::string path = DataPath("stereo48.ogg");
    const std::vector<int16_t> reference = oggtest::ReferencePcm(oggtest::ReadBytes(path));
    nRecordingAudioOutput output;
    output.limit = 8192;
    kMX_Stream stream(nullptr, &output);
    ASSERT_TRUE(stream.Open(path.c_str(), false));
    EXPECT_EQ(output.commits, 0);
    std::vector<int16_t> all;
    for (int turn = 0; turn < 10000 && stream.GetState() == kMX_Stream::kStatePlaying; ++turn) {
        // The reader takes what came; the stream tops up to the limit.
        all.insert(all.end(), output.pcm.begin(), output.pcm.end());
        output.pcm.clear();
        stream.DecodeStep(1);
        EXPECT_LT(output.pcm.size() * 2, output.limit + 2 * 1024 * 4);
    }
    all.insert(all.end(), output.pcm.begin(), output.pcm.end());
    EXPECT_EQ(stream.GetState(), kMX_Stream::kStateFinished);
    EXPECT_EQ(stream.GetDoneFlags(), kMX_Stream::kAudioDone | kMX_Stream::kVideoDone);
    EXPECT_EQ(all, reference);
    EXPECT_GT(output.commits, 10);

    // A finished stream plays again from a seek or a rewind, and the output
    // keeps what it holds.
    output.pcm.assign(4, 7);
    output.limit = 16;
    stream.Seek(1000);
    EXPECT_EQ(stream.GetState(), kMX_Stream::kStatePlaying);
    EXPECT_EQ(stream.GetDoneFlags(), kMX_Stream::kVideoDone);
    EXPECT_EQ(output.pcm, std::vector<int16_t>(4, 7));
    stream.SetState(kMX_Stream::kStateFinished);
    stream.Rewind();
    EXPECT_EQ(stream.GetState(), kMX_Stream::kStatePlaying);
    EXPECT_EQ(output.resets, 0);
}

TEST(Stream, AudioPayloadsNothingDecodesEndTheSideAtOnce) {
    nRecordingAudioOutput output;
    output.limit = 4096;
    kMX_Stream stream(nullptr, &output);
    ASSERT_TRUE(stream.Open(DataPath("mono44.ogg").c_str(), false));
    nLogCapture log;
    const uint8_t piece[16] = {};
    // MPEG audio has no decoder: the first payload ends the side, with one
    // line however many follow.
    EXPECT_FALSE(stream.PushAudioPayload(2, piece, piece + 16, 0));
    EXPECT_FALSE(stream.PushAudioPayload(2, piece, piece + 16, 0));
    EXPECT_FALSE(stream.PushAudioPayload(3, piece, piece + 16, 0));
    EXPECT_EQ(log.Count("[!] (SelectAudioDecoder) kimux built with no MPEG I/II/III audio support.\n"), 1);
    EXPECT_EQ(stream.GetState(), kMX_Stream::kStateFinished);
    // Video payloads are taken and dropped, with one warning per type change.
    EXPECT_TRUE(stream.PushVideoPayload(2, piece, piece + 16, 0));
    EXPECT_TRUE(stream.PushVideoPayload(2, piece, piece + 16, 0));
    EXPECT_FALSE(stream.PushVideoPayload(9, piece, piece + 16, 0));
    EXPECT_EQ(log.Count("[*] (SelectVideoDecoder) kimux built with no MPEG I/II video support.\n"), 1);

    // Without an audio output no audio decoder is selected at all.
    kMX_Stream silent(nullptr, nullptr);
    EXPECT_FALSE(silent.SelectAudioDecoder(1));
}

} // namespace
