// The MPEG audio demuxer on files written byte by byte: what its probe takes
// and says, the ID3 tag it steps over, the pieces it pushes and its seek.
#include "../support/log_capture.h"
#include "demuxers.h"
#include "mpeg_test_support.h"
#include "ogg_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using mpegtest::nPayloadStream;
using mpegwriter::MpegAudio;

constexpr const char* kPath = "mem/sound.mp2";

class MPADemuxer : public ::testing::Test {
protected:
    void Open(const std::vector<uint8_t>& bytes) {
        written = bytes;
        ASSERT_TRUE(mpegtest::PutFile(kPath, bytes));
        ASSERT_TRUE(file.Open(kPath, true, false));
        demuxer.reset(NewMpegAudioDemuxer(&file));
    }
    void TearDown() override {
        demuxer.reset();
        file.Close();
        g_memory_fs.Remove(kPath);
    }

    std::vector<uint8_t> written;
    nPayloadStream stream{nullptr, nullptr};
    nIOFile file;
    std::unique_ptr<kMX_Demuxer> demuxer;
    nLogCapture log;
};

TEST_F(MPADemuxer, ProbeTakesAFrameSyncAndNamesWhatItCannotPlay) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool taken;
        std::vector<std::string> lines;
    };
    const std::string kMpeg = "[H] Stream appears to be elementary MPEG audio.\n";
    const std::string kMpeg2 = "[!] Elementary MPEG-2 Audio stream unsupported.\n";
    const std::string kLayer = "[!] Invalid layer.\n";
    const Case cases[] = {
        {"MPEG-1 layer III", MpegAudio(100, 0xFB), true, {kMpeg}},
        {"MPEG-2 layer III", MpegAudio(100, 0xF3), true, {kMpeg, kMpeg2}},
        {"MPEG-2 without a layer", MpegAudio(100, 0xF1), true, {kMpeg, kMpeg2, kLayer}},
        {"two bytes", {0xFF, 0xFB}, true, {kMpeg}},
        {"sync cut short", {0xFF}, false, {}},
        {"no sync", {0xFF, 0xE0, 0, 0}, false, {}},
        {"empty", {}, false, {}},
        {"tag and nothing after it", MpegAudio(20, 0xFB, 20), false,
         {"[H] Skipping ID3 tag v2.4.0\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        Open(c.bytes);
        log.Clear();
        EXPECT_EQ(demuxer->Probe(&stream), c.taken);
        EXPECT_EQ(log.Lines(), c.lines);
        // An accepted probe leaves the file at the sync.
        if (c.taken) {
            EXPECT_EQ(file.Tell(), 0);
        }
    }
}

TEST_F(MPADemuxer, TagIsSkippedAndTheRestComesInPiecesOf1024) {
    // ID3 v2.4.0 with size bytes 00 00 02 01: 257 bytes after its header.
    const std::vector<uint8_t> bytes = MpegAudio(3000, 0xFB, 257);
    ASSERT_EQ(std::vector<uint8_t>(bytes.begin() + 6, bytes.begin() + 10),
              (std::vector<uint8_t>{0, 0, 2, 1}));
    Open(bytes);
    ASSERT_TRUE(demuxer->Probe(&stream));
    EXPECT_TRUE(log.Has("[H] Skipping ID3 tag v2.4.0\n"));
    EXPECT_EQ(file.Tell(), 267);
    EXPECT_FALSE(demuxer->DemuxStep(&stream));
    EXPECT_FALSE(demuxer->DemuxStep(&stream));
    EXPECT_TRUE(demuxer->DemuxStep(&stream));
    ASSERT_EQ(stream.payloads.size(), 3u);
    std::vector<uint8_t> pushed;
    for (const mpegwriter::Payload& p : stream.payloads) {
        EXPECT_FALSE(p.video);
        EXPECT_EQ(p.type, 2);
        EXPECT_EQ(p.stamp, 0);
        pushed.insert(pushed.end(), p.bytes.begin(), p.bytes.end());
    }
    EXPECT_EQ(stream.payloads[2].bytes.size(), 2733u - 2048u);
    EXPECT_EQ(pushed, std::vector<uint8_t>(bytes.begin() + 267, bytes.end()));

    // A seek goes back behind the tag, without its line, and cannot go on
    // without a decoder.
    log.Clear();
    EXPECT_FALSE(demuxer->Seek(&stream, 1500));
    EXPECT_EQ(file.Tell(), 267);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(MPADemuxer, ThreeThousandBytesTakeThreeSteps) {
    Open(MpegAudio(3000));
    ASSERT_TRUE(demuxer->Probe(&stream));
    std::vector<size_t> sizes;
    bool ended = false;
    while (!ended) {
        ended = demuxer->DemuxStep(&stream);
        sizes.push_back(stream.payloads.back().bytes.size());
        ASSERT_LE(sizes.size(), 3u);
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{1024, 1024, 952}));
}

TEST_F(MPADemuxer, TagLongerThanTheFileEndsAtTheFileEnd) {
    std::vector<uint8_t> bytes = {'I', 'D', '3', 3, 0, 0x10, 0x7F, 0x7F, 0x7F, 0x7F, 0xFF, 0xFB};
    Open(bytes);
    EXPECT_FALSE(demuxer->Probe(&stream));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"[H] Skipping ID3 tag v2.3.0\n"}));
    EXPECT_EQ(file.Tell(), static_cast<int32_t>(bytes.size()));
}

TEST(MPAStream, AudioFileEndsAtItsFirstPayloadWithOneErrorLine) {
    ASSERT_TRUE(mpegtest::PutFile(kPath, MpegAudio(20000)));
    oggtest::nRecordingAudioOutput output;
    nLogCapture log;
    {
        kMX_Stream stream(nullptr, &output);
        ASSERT_TRUE(stream.Open(kPath, false));
        EXPECT_EQ(stream.GetState(), kMX_Stream::kStateFinished);
        EXPECT_TRUE(stream.DecodeStep(1000));
    }
    EXPECT_EQ(log.Count("[!] (SelectAudioDecoder) kimux built with no MPEG I/II/III audio support.\n"),
              1);
    EXPECT_TRUE(log.Has("SelectAudioDemuxer(): Using 'MPEG-Audio elementary stream demuxer'.\n"));
    EXPECT_TRUE(output.pcm.empty());
    EXPECT_TRUE(g_memory_fs.Remove(kPath));
}

TEST(MPAStream, ProbeOrderPutsProgramStreamsFirstAndOggLastAndShortFilesGetNone) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* demuxer;
    };
    mpegwriter::Stream ps;
    ps.Pack2().End();
    const Case cases[] = {
        {"program stream", ps.bytes, "MPEG-PS demuxer"},
        {"MPEG audio", MpegAudio(64), "MPEG-Audio elementary stream demuxer"},
        {"Ogg", oggtest::ReadBytes(oggtest::DataPath("mono44.ogg")), "OGG Vorbis stream demuxer"},
        {"two sync bytes", {0xFF, 0xFB}, "MPEG-Audio elementary stream demuxer"},
        // Files too short for any probe are refused by all three.
        {"empty", {}, nullptr},
        {"one byte", {0xFF}, nullptr},
        {"three bytes", {0x00, 0x00, 0x01}, nullptr},
        {"pack code cut", {0x00, 0x00, 0x01, 0xBA}, "MPEG-PS demuxer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(mpegtest::PutFile(kPath, c.bytes));
        oggtest::nRecordingVideoOutput video;
        nLogCapture log;
        kMX_Stream stream(&video, nullptr);
        EXPECT_EQ(stream.Open(kPath, false), c.demuxer != nullptr);
        if (c.demuxer) {
            EXPECT_TRUE(log.Has(std::string("SelectVideoDemuxer(): Using '") + c.demuxer + "'.\n"));
        } else {
            EXPECT_TRUE(log.Has("[!] No suitable demuxer for stream.\n"));
        }
    }
    g_memory_fs.Remove(kPath);
}

} // namespace
