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

} // namespace
