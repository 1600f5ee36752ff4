// The program-stream demuxer on streams written byte by byte: the payloads
// it pushes (side, type, stamp, bytes) against what was written, however the
// stream is cut into chunks; stepping, seeking, the end code and hostile
// headers.
#include "../support/log_capture.h"
#include "mpeg_test_support.h"
#include "ogg_test_support.h"
#include "ps_demuxer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace {

using mpegtest::Join;
using mpegtest::nPayloadStream;
using mpegwriter::Bytes;
using mpegwriter::kAudioId;
using mpegwriter::kVideoId;
using mpegwriter::Payload;
using Writer = mpegwriter::Stream;

struct Parsed {
    std::vector<Payload> payloads;
    bool ended = false;
    uint32_t video_stamp = 0;
    uint32_t audio_stamp = 0;
};

// Parses bytes in chunks whose sizes come from cut (one chunk size after
// another, the last repeated) until the end code or the bytes run out.
Parsed ParseInChunks(const std::vector<uint8_t>& bytes, const std::vector<size_t>& cut,
                     int32_t wanted = kMX_Demuxer::kWantAudio | kMX_Demuxer::kWantVideo) {
    nPayloadStream stream(nullptr, nullptr);
    kMX_PSDemuxer demuxer(nullptr);
    demuxer.SetWantedStreams(wanted);
    Parsed parsed;
    size_t at = 0;
    for (size_t i = 0; at < bytes.size() && !parsed.ended; ++i) {
        const size_t size = std::min(cut[std::min(i, cut.size() - 1)], bytes.size() - at);
        // Each chunk in its own block, so that a read past it is caught.
        const std::vector<uint8_t> chunk(bytes.begin() + at, bytes.begin() + at + size);
        parsed.ended = demuxer.Parse(&stream, chunk.data(), static_cast<int32_t>(size), true);
        at += size;
    }
    parsed.payloads = stream.payloads;
    parsed.video_stamp = demuxer.GetVideoStamp();
    parsed.audio_stamp = demuxer.GetAudioStamp();
    return parsed;
}

struct StreamCase {
    const char* name;
    Writer written;
};

std::vector<StreamCase> StreamCases() {
    std::vector<StreamCase> cases;
    auto add = [&](const char* name, Writer w) {
        // Nothing after the end code is read.
        w.End();
        Writer after;
        after.Pack2().Pes2(kVideoId, Bytes(40, 9), 900);
        w.bytes.insert(w.bytes.end(), after.bytes.begin(), after.bytes.end());
        cases.push_back({name, w});
    };
    {
        // One second at 90 kHz is handed on as 10000.
        Writer w;
        w.Pack2(3).Pes2(kVideoId, Bytes(100, 1), 90000).Pes2(kAudioId, Bytes(50, 2), 45000, 36000);
        w.Pes2(kVideoId, Bytes(20, 3));
        add("MPEG-2 packets with stamps", w);
    }
    {
        Writer w;
        w.Pack2().Pes2(kVideoId, Bytes(300, 4), 180000, -1, 250);
        add("longest header", w);
    }
    {
        Writer w;
        w.Pack1().Pes1(kVideoId, Bytes(80, 5), 9000, 4500, 3, true).Pes1(kAudioId, Bytes(60, 6), 2700);
        w.Pes1(kAudioId, Bytes(10, 7), -1, -1, 2);
        add("MPEG-1 packets", w);
    }
    {
        Writer w;
        w.Pack2().Other(0xBE, 5000).Pes2(kAudioId, Bytes(30, 8), 900);
        add("filler longer than a chunk", w);
    }
    {
        Writer w;
        w.Pack1().Other(0xBB, 12).Code(0xB3).Code(0x00).Other(0xBD, 7).Pes1(kVideoId, Bytes(5, 9));
        add("other codes", w);
    }
    {
        // Header lengths that do not reach the stamp: the stamp is not read
        // and the bytes after the declared header are payload.
        Writer w;
        w.Pack2().Pes2(kVideoId, Bytes(20, 10), 27000);
        w.Pes2(kVideoId, Bytes(40, 11), 9000, -1, 0, 3);
        w.Pes2(kVideoId, Bytes(40, 12), 9000, 8000, 0, 7);
        w.Pes2(kVideoId, Bytes(40, 13), 99000, 98000, 0, 10);
        add("stamps past their header", w);
    }
    {
        // The 33rd bit of a stamp falls off; what is left is unsigned.
        Writer w;
        w.Pack2().Pes2(kAudioId, Bytes(20, 14), 0x1FFFFFFF7LL).Pes2(kVideoId, Bytes(20, 15), 0xFFFFFFF0LL);
        add("stamps with the top bits set", w);
    }
    {
        // Packets of other ids are skipped whole, payload and all.
        Writer w;
        w.Pack2().Pes2(0xE1, Bytes(70, 16), 900).Pes2(0xC1, Bytes(70, 17)).Pes1(kAudioId, Bytes(3, 18));
        EXPECT_EQ(w.payloads.size(), 1u);
        add("streams of other ids", w);
    }
    return cases;
}

TEST(PSDemuxer, PayloadsMatchWhatWasWrittenHoweverTheStreamIsCut) {
    for (const StreamCase& c : StreamCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t>& bytes = c.written.bytes;
        std::vector<std::vector<size_t>> cuts;
        for (size_t size : {1, 2, 3, 5, 7, 13, 64, 263, 264, 265, 4096}) cuts.push_back({size});
        // Two chunks, cut at every place: each header is cut after each of
        // its bytes once, the pack header after 2 bytes among them.
        const size_t stride = bytes.size() > 2000 ? 7 : 1;
        for (size_t at = 0; at <= bytes.size(); at += stride) cuts.push_back({at, bytes.size()});
        for (const std::vector<size_t>& cut : cuts) {
            const Parsed parsed = ParseInChunks(bytes, cut);
            ASSERT_EQ(Join(parsed.payloads, c.written.payloads), c.written.payloads)
                << "first chunk " << cut[0];
            ASSERT_TRUE(parsed.ended) << "first chunk " << cut[0];
            ASSERT_EQ(parsed.video_stamp, c.written.video_stamp);
            ASSERT_EQ(parsed.audio_stamp, c.written.audio_stamp);
        }
        // Whole in one chunk, every payload arrives in one push.
        EXPECT_EQ(ParseInChunks(bytes, {bytes.size()}).payloads, c.written.payloads);
    }
}

TEST(PSDemuxer, OnlyTheWantedSideIsPushed) {
    Writer w;
    w.Pack2().Pes2(kVideoId, Bytes(30, 1), 900).Pes2(kAudioId, Bytes(30, 2), 1800).End();
    for (int32_t wanted : {0, 1, 2, 3}) {
        SCOPED_TRACE(wanted);
        std::vector<Payload> expected;
        for (const Payload& p : w.payloads)
            if ((p.video ? 2 : 1) & wanted) expected.push_back(p);
        const Parsed parsed = ParseInChunks(w.bytes, {100}, wanted);
        EXPECT_EQ(Join(parsed.payloads, expected), expected);
        // Stamps are kept for both sides whatever is wanted.
        EXPECT_EQ(parsed.audio_stamp, 1800u);
    }
}

// A file made of many packets, long enough to take several chunks.
Writer LongStream(int packets, int64_t first_stamp, int64_t step) {
    Writer w;
    for (int i = 0; i < packets; ++i) {
        if (i % 4 == 0) w.Pack2(i % 8);
        w.Pes2(i % 3 == 0 ? kAudioId : kVideoId, Bytes(700 + 37 * (i % 5), static_cast<uint8_t>(i)),
               first_stamp + i * step);
    }
    return w;
}

TEST(PSDemuxer, StepsThroughTheFileSideBySide) {
    Writer w = LongStream(30, 0, 9000);
    w.End();
    ASSERT_TRUE(mpegtest::PutFile("mem/steps.mpg", w.bytes));
    nLogCapture log;
    oggtest::nRecordingVideoOutput video;
    video.ready = false;
    oggtest::nRecordingAudioOutput audio;
    {
        nPayloadStream stream(&video, &audio);
        ASSERT_TRUE(stream.Open("mem/steps.mpg", false));
        // Priming runs each side to its end: no frame is ever ready and the
        // output never fills.
        EXPECT_EQ(stream.GetState(), kMX_Stream::kStateFinished);
        std::vector<Payload> video_side;
        std::vector<Payload> audio_side;
        for (const Payload& p : stream.payloads) (p.video ? video_side : audio_side).push_back(p);
        std::vector<Payload> video_written;
        std::vector<Payload> audio_written;
        for (const Payload& p : w.payloads) (p.video ? video_written : audio_written).push_back(p);
        EXPECT_EQ(Join(video_side, video_written), video_written);
        EXPECT_EQ(Join(audio_side, audio_written), audio_written);
    }
    EXPECT_TRUE(log.Has("SelectVideoDemuxer(): Using 'MPEG-PS demuxer'.\n"));
    EXPECT_TRUE(log.Has("SelectAudioDemuxer(): Using 'MPEG-PS demuxer'.\n"));
    EXPECT_TRUE(g_memory_fs.Remove("mem/steps.mpg"));
}

class PSSeek : public ::testing::Test {
protected:
    // Opens bytes as the demuxer's file, wanting video.
    void Open(const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(mpegtest::PutFile("mem/seek.mpg", bytes));
        ASSERT_TRUE(file.Open("mem/seek.mpg", true, false));
        ASSERT_TRUE(demuxer.Probe(&stream));
        ASSERT_TRUE(demuxer.Open(&stream, false));
        demuxer.SetWantedStreams(kMX_Demuxer::kWantVideo);
    }
    // The end of the first chunk in which a video stamp above target is read.
    static int32_t ChunkEndPast(const Writer& w, int64_t target) {
        size_t at = 0;
        kMX_PSDemuxer probe(nullptr);
        probe.SetWantedStreams(kMX_Demuxer::kWantVideo);
        while (at < w.bytes.size()) {
            const size_t size = std::min<size_t>(4096, w.bytes.size() - at);
            probe.Parse(nullptr, w.bytes.data() + at, static_cast<int32_t>(size), false);
            at += size;
            if (probe.GetVideoStamp() > target) return static_cast<int32_t>(at);
        }
        return -1;
    }
    void TearDown() override {
        file.Close();
        g_memory_fs.Remove("mem/seek.mpg");
    }

    nPayloadStream stream{nullptr, nullptr};
    nIOFile file;
    kMX_PSDemuxer demuxer{&file};
};

TEST_F(PSSeek, StopsAtTheFirstChunkWhoseStampPassesTheTarget) {
    // A packet every tenth of a second.
    const Writer w = LongStream(60, 0, 9000);
    Open(w.bytes);
    const int32_t expected_end = ChunkEndPast(w, 90000);
    ASSERT_GT(expected_end, 4096);
    EXPECT_TRUE(demuxer.Seek(&stream, 1000));
    EXPECT_EQ(file.Tell(), expected_end);
    EXPECT_GT(demuxer.GetVideoStamp(), 90000u);
    EXPECT_LE(demuxer.GetVideoStamp(), 90000u + 4 * 9000u);
    // Forward only: a target already behind is passed at the next chunk.
    EXPECT_TRUE(demuxer.Seek(&stream, 0));
    EXPECT_EQ(file.Tell(), expected_end + 4096);
    // A target past the last stamp runs into the end of the file.
    EXPECT_FALSE(demuxer.Seek(&stream, 60000));
    EXPECT_TRUE(stream.payloads.empty());
}

TEST_F(PSSeek, TargetsBeyondSixAndAHalfHoursAreReached) {
    // Stamps from seven hours on: milliseconds x 90 no longer fit 32 bits.
    const int64_t seven_hours = int64_t{7} * 3600 * 90000;
    const Writer w = LongStream(60, seven_hours, 9000);
    Open(w.bytes);
    const int64_t target_ms = int64_t{7} * 3600 * 1000 + 1000;
    const int32_t expected_end = ChunkEndPast(w, target_ms * 90);
    ASSERT_GT(expected_end, 4096);
    EXPECT_TRUE(demuxer.Seek(&stream, static_cast<int32_t>(target_ms)));
    EXPECT_EQ(file.Tell(), expected_end);
    EXPECT_GT(int64_t{demuxer.GetVideoStamp()}, target_ms * 90);
}

TEST_F(PSSeek, RewindStartsTheParseAfresh) {
    // A file cut in the middle of a payload leaves the parser expecting the
    // payload's rest: after a rewind the file's start is parsed as such,
    // and a seek is measured from the start again.
    Writer w = LongStream(8, 90000, 9000);
    std::vector<uint8_t> cut(w.bytes.begin(), w.bytes.end() - 300);
    Open(cut);
    demuxer.SetWantedStreams(kMX_Demuxer::kWantVideo | kMX_Demuxer::kWantAudio);
    while (!demuxer.DemuxStep(&stream)) {
    }
    const std::vector<Payload> first = stream.payloads;
    stream.payloads.clear();
    demuxer.Rewind();
    EXPECT_EQ(demuxer.GetVideoStamp(), 0u);
    while (!demuxer.DemuxStep(&stream)) {
    }
    EXPECT_EQ(stream.payloads, first);
}

TEST(PSDemuxer, WeirdPackHeaderIsReportedOnStandardErrorAndSkipped) {
    Writer w;
    // Neither MPEG-1 (0x2_) nor MPEG-2 (01 on top): the five bytes go.
    w.Code(0xBA).bytes.push_back(0x00);
    w.Pes2(kVideoId, Bytes(10, 1), 900).End();
    nLogCapture log;
    testing::internal::CaptureStderr();
    const Parsed parsed = ParseInChunks(w.bytes, {4096});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "PS demuxer: Weird packet header.\n");
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(parsed.payloads, w.payloads);
}

TEST(PSDemuxer, HostileHeadersStayInsideTheirBytes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // Bytes pushed in all, at most.
        size_t pushed_at_most;
    };
    std::vector<Case> cases;
    {
        // Stuffing without end: the header stops growing and the rest is
        // payload of the packet's declared length.
        Writer w;
        w.Code(kVideoId).bytes.insert(w.bytes.end(), {0x01, 0x00});
        w.bytes.insert(w.bytes.end(), 300, 0xFF);
        cases.push_back({"endless stuffing", w.bytes, 256 + 6 - 24});
    }
    {
        Writer w;
        w.Pack2().Code(kAudioId).bytes.insert(w.bytes.end(), {0xFF, 0xFF, 0x81, 0x80, 0x05});
        mpegwriter::PutStamp(w.bytes, 2, 900);
        w.bytes.insert(w.bytes.end(), 100, 0x42);
        cases.push_back({"length past the file", w.bytes, 100});
    }
    {
        // The declared packet is shorter than its own header.
        Writer w;
        w.Pack2().Code(kVideoId).bytes.insert(w.bytes.end(), {0x00, 0x01, 0x81, 0x80, 0xFF});
        w.bytes.insert(w.bytes.end(), 255, 0x11);
        w.Pes2(kVideoId, Bytes(10, 2));
        cases.push_back({"header longer than its packet", w.bytes, 10});
    }
    {
        Writer w;
        w.Code(kVideoId);
        w.bytes.push_back(0x00);
        cases.push_back({"cut in the length", w.bytes, 0});
    }
    {
        Writer w;
        for (int i = 0; i < 200; ++i) w.Code(0xBA).bytes.push_back(0x44);
        cases.push_back({"packs cut short", w.bytes, 0});
    }
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t chunk : {1, 3, 17, 4096}) {
            const Parsed parsed = ParseInChunks(c.bytes, {chunk});
            size_t pushed = 0;
            for (const Payload& p : parsed.payloads) pushed += p.bytes.size();
            EXPECT_LE(pushed, c.pushed_at_most) << chunk;
            EXPECT_FALSE(parsed.ended);
        }
    }
    testing::internal::GetCapturedStderr();
}

TEST(PSDemuxer, ProbeWantsAWholePackStartCode) {
    const std::vector<std::vector<uint8_t>> refused = {
        {}, {0x00}, {0x00, 0x00}, {0x00, 0x00, 0x01}, {0x00, 0x00, 0x01, 0xB9}, {0x00, 0x00, 0x00, 0xBA}};
    for (const std::vector<uint8_t>& bytes : refused) {
        ASSERT_TRUE(mpegtest::PutFile("mem/probe.mpg", bytes));
        nIOFile file;
        ASSERT_TRUE(file.Open("mem/probe.mpg", true, false));
        kMX_PSDemuxer demuxer(&file);
        EXPECT_FALSE(demuxer.Probe(nullptr)) << bytes.size();
    }
    Writer w;
    w.Pack1();
    ASSERT_TRUE(mpegtest::PutFile("mem/probe.mpg", w.bytes));
    nIOFile file;
    ASSERT_TRUE(file.Open("mem/probe.mpg", true, false));
    kMX_PSDemuxer demuxer(&file);
    EXPECT_TRUE(demuxer.Probe(nullptr));
    file.Close();
    g_memory_fs.Remove("mem/probe.mpg");
}

} // namespace
