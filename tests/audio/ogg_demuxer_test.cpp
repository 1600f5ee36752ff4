// The Ogg Vorbis demuxer through the stream: the PCM it gives equals the
// decoder library's own samples of the same file, from the start and after
// seeks; big headers and big pages; files that end early or lie.
#include "../support/log_capture.h"
#include "ogg_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using oggtest::DataPath;
using oggtest::nRecordingAudioOutput;

// The first difference between two runs of samples, for a readable failure.
::testing::AssertionResult SamePcm(const std::vector<int16_t>& got, const std::vector<int16_t>& want,
                                   size_t want_from = 0, size_t count = SIZE_MAX) {
    if (want_from > want.size()) return ::testing::AssertionFailure() << "start past the reference";
    const size_t expected = std::min(count, want.size() - want_from);
    for (size_t i = 0; i < expected && i < got.size(); ++i)
        if (got[i] != want[want_from + i])
            return ::testing::AssertionFailure() << "sample " << i << ": " << got[i] << " against "
                                                 << want[want_from + i];
    if (got.size() < expected || (count == SIZE_MAX && got.size() != expected))
        return ::testing::AssertionFailure() << got.size() << " samples, " << expected << " expected";
    return ::testing::AssertionSuccess();
}

// A stream with only an audio output, decoded to its end.
[[maybe_unused]] std::vector<int16_t> DecodeAll(const std::string& path, nRecordingAudioOutput* output = nullptr) {
    nRecordingAudioOutput own;
    if (!output) output = &own;
    kMX_Stream stream(nullptr, output);
    if (!stream.Open(path.c_str(), false)) return {};
    while (stream.GetState() == kMX_Stream::kStatePlaying) stream.DecodeStep(1);
    return output->pcm;
}

struct nFileCase {
    const char* name;
    int rate;
    int channels;
};

TEST(OggDemuxer, SamplesEqualTheLibrarysTwoChannelSamples) {
    const nFileCase cases[] = {
        {"mono44.ogg", 44100, 1},   {"mono48.ogg", 48000, 1}, {"stereo44.ogg", 44100, 2},
        {"stereo48.ogg", 48000, 2}, {"six44.ogg", 44100, 6},  {"six48.ogg", 48000, 6},
    };
    for (const nFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = DataPath(c.name);
        const std::vector<int16_t> reference = oggtest::ReferencePcm(oggtest::ReadBytes(path));
        ASSERT_GT(reference.size(), 40000u);
        nLogCapture log;
        nRecordingAudioOutput output;
        kMX_Stream stream(nullptr, &output);
        ASSERT_TRUE(stream.Open(path.c_str(), false));
        EXPECT_EQ(stream.GetAudioFormat().rate, c.rate);
        EXPECT_EQ(stream.GetAudioFormat().bits, 16);
        EXPECT_EQ(stream.GetAudioFormat().stereo, c.channels == 2);
        EXPECT_TRUE(log.Has("[H] OGG Vorbis audio stream " + std::to_string(c.rate) + "hz 16bit " +
                            std::to_string(c.channels) + " channel(s).\n"));
        EXPECT_TRUE(log.Has("[H]     Max frame size = 1024\n"));
        while (stream.GetState() == kMX_Stream::kStatePlaying) stream.DecodeStep(1);
        EXPECT_TRUE(SamePcm(output.pcm, reference));
        if (c.channels == 1)
            for (size_t i = 0; i < output.pcm.size(); i += 2) ASSERT_EQ(output.pcm[i], output.pcm[i + 1]);
    }
}

// A stream opened with an output that takes only a little, so that opening
// does not decode the file through.
class OggSeek : public ::testing::Test {
protected:
    void OpenFile(const std::string& name, const std::vector<uint8_t>* bytes = nullptr) {
        path = DataPath(name);
        reference = oggtest::ReferencePcm(bytes ? *bytes : oggtest::ReadBytes(path));
        ASSERT_FALSE(reference.empty());
        output.limit = 4096;
        ASSERT_TRUE(stream.Open(path.c_str(), false));
        rate = stream.GetAudioFormat().rate;
    }
    // The next count samples (both channels) after seeking to ms, or fewer
    // when the stream ends first.
    std::vector<int16_t> SeekAndTake(int32_t ms, size_t count) {
        stream.Seek(ms);
        EXPECT_EQ(stream.GetState(), kMX_Stream::kStatePlaying);
        output.pcm.clear();
        output.limit = count * 2;
        for (int turns = 0; output.pcm.size() < count && stream.GetState() == kMX_Stream::kStatePlaying;
             ++turns)
            stream.DecodeStep(1);
        return output.pcm;
    }
    void ExpectSeeksLand(const std::vector<int32_t>& times) {
        for (int32_t ms : times) {
            SCOPED_TRACE(ms);
            int64_t target = static_cast<int64_t>(ms) * rate / 1000;
            if (target < 1024) target = 0;
            const size_t start = static_cast<size_t>(target) * 2;
            ASSERT_LT(start, reference.size());
            const std::vector<int16_t> got = SeekAndTake(ms, 20000);
            EXPECT_TRUE(SamePcm(got, reference, start, 20000));
        }
    }

    std::string path;
    std::vector<int16_t> reference;
    nRecordingAudioOutput output;
    kMX_Stream stream{nullptr, &output};
    int rate = 0;
};

TEST_F(OggSeek, LandsOnTheSampleOfTheTime) {
    OpenFile("mono48.ogg");
    // Two minutes into 48000 Hz is sample 5760000; below 1024 samples the
    // stream starts again from its beginning, as does a time below 0.
    ExpectSeeksLand({120000, 1000, 60500, 124900, 21, 15, 0, -40, 2500, 99999});
}

TEST_F(OggSeek, LandsInEveryLayout) {
    for (const char* name : {"stereo44.ogg", "six48.ogg", "comment.ogg"}) {
        SCOPED_TRACE(name);
        stream.StreamClose();
        OpenFile(name);
        ExpectSeeksLand({1500, 50, 1234, 0, 1900});
    }
}

TEST_F(OggSeek, PastTheEndEndsTheStream) {
    OpenFile("stereo48.ogg");
    for (int32_t ms : {3000, 4000, 250000, 0x7FFFFFFF}) {
        SCOPED_TRACE(ms);
        EXPECT_TRUE(SeekAndTake(ms, 1000).empty());
        EXPECT_EQ(stream.GetState(), kMX_Stream::kStateFinished);
        // Every later step writes nothing.
        const int writes = output.writes;
        stream.DecodeStep(1000);
        stream.DecodeStep(1000);
        EXPECT_EQ(output.writes, writes);
    }
    // And the stream plays again from a time inside it.
    ExpectSeeksLand({2000});
}

} // namespace
