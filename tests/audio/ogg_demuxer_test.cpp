// The Ogg Vorbis demuxer through the stream: the PCM it gives equals the
// decoder library's own samples of the same file, from the start and after
// seeks; big headers and big pages; files that end early or lie.
#include "../support/log_capture.h"
#include "ogg_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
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
        // Its headers run past the first 64 KiB.
        {"comment.ogg", 48000, 2},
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
        if (c.channels == 1) {
            for (size_t i = 0; i < output.pcm.size(); i += 2) ASSERT_EQ(output.pcm[i], output.pcm[i + 1]);
        }
    }
}

// Seven and eight channels are mixed down as six are: the front and side
// channels (and the rear ones of eight) to their own side, the centre, the
// LFE and the rear centre of seven to both.
TEST(OggDemuxer, SevenAndEightChannelsAreMixedDownToStereo) {
    const struct {
        const char* name;
        int channels;
        std::vector<int> left, right;
    } cases[] = {
        {"seven48.ogg", 7, {0, 1, 3, 5, 6}, {1, 2, 4, 5, 6}},
        {"eight48.ogg", 8, {0, 1, 3, 5, 7}, {1, 2, 4, 6, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = oggtest::ReadBytes(DataPath(c.name));
        // Every channel as the library decodes it, mixed here.
        int error = 0;
        stb_vorbis* decoder =
            stb_vorbis_open_memory(bytes.data(), static_cast<int>(bytes.size()), &error, nullptr);
        ASSERT_NE(decoder, nullptr);
        ASSERT_EQ(stb_vorbis_get_info(decoder).channels, c.channels);
        std::vector<float> all(static_cast<size_t>(c.channels) * 4096);
        std::vector<int> expected;
        for (;;) {
            const int frames = stb_vorbis_get_samples_float_interleaved(
                decoder, c.channels, all.data(), static_cast<int>(all.size()));
            if (frames <= 0) break;
            for (int f = 0; f < frames; ++f)
                for (const std::vector<int>* side : {&c.left, &c.right}) {
                    float sum = 0;
                    for (int channel : *side) sum += all[static_cast<size_t>(f) * c.channels + channel];
                    expected.push_back(static_cast<int>(std::lround(std::clamp(sum * 32768.0f, -32768.0f, 32767.0f))));
                }
        }
        stb_vorbis_close(decoder);
        ASSERT_GT(expected.size(), 100000u);

        const std::vector<int16_t> got = DecodeAll(DataPath(c.name));
        ASSERT_EQ(got.size(), expected.size());
        int worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const int difference = std::abs(got[i] - expected[i]);
            if (difference > worst) {
                worst = difference;
                at = i;
            }
        }
        EXPECT_LE(worst, 1) << "sample " << at << ": " << got[at] << " against " << expected[at];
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

TEST_F(OggSeek, PagesLargerThanTheInputBufferDecodeAndSeek) {
    size_t largest = 0;
    const std::vector<uint8_t> repaged = oggtest::Repage(oggtest::ReadBytes(DataPath("noise44.ogg")), &largest);
    ASSERT_GT(largest, 48u * 1024);
    ASSERT_TRUE(oggtest::PutMemoryFile("mem/repaged.ogg", repaged));
    EXPECT_TRUE(SamePcm(DecodeAll("mem/repaged.ogg"), oggtest::ReferencePcm(repaged)));
    // A seek picks the stream up inside a page: it needs that page whole.
    reference = oggtest::ReferencePcm(repaged);
    output.limit = 4096;
    ASSERT_TRUE(stream.Open("mem/repaged.ogg", false));
    rate = 44100;
    ExpectSeeksLand({3000, 5100, 1200, 4444});
    stream.StreamClose();
    g_memory_fs.Remove("mem/repaged.ogg");
}

// Pages that end inside a packet wait for the page that ends it before the
// decoder has them: the stream plays whole, and seeks land, there too.
TEST_F(OggSeek, PacketsRunningOnFromPageToPageDecodeAndSeek) {
    const std::vector<uint8_t> spread = oggtest::SpreadPackets(oggtest::ReadBytes(DataPath("noise44.ogg")), 7);
    ASSERT_TRUE(oggtest::PutMemoryFile("mem/spread.ogg", spread));
    reference = oggtest::ReferencePcm(spread);
    EXPECT_TRUE(SamePcm(DecodeAll("mem/spread.ogg"), reference));
    output.limit = 4096;
    ASSERT_TRUE(stream.Open("mem/spread.ogg", false));
    rate = 44100;
    ExpectSeeksLand({3000, 5100, 1200, 4444, 0});
    stream.StreamClose();
    g_memory_fs.Remove("mem/spread.ogg");
}

// Packets of no bytes are legal Ogg: the stream plays as if they were not
// there, from its start and after a seek, without a line.
TEST_F(OggSeek, EmptyPacketsAreSkipped) {
    const std::vector<uint8_t> original = oggtest::ReadBytes(DataPath("stereo44.ogg"));
    const std::vector<int16_t> original_pcm = oggtest::ReferencePcm(original);
    const struct {
        const char* name;
        oggtest::nEmptyPackets where;
    } cases[] = {
        {"pages of them after the headers", oggtest::nEmptyPackets::kAfterHeaders},
        {"a page of them after each audio page", oggtest::nEmptyPackets::kBetweenPages},
        {"one after each packet", oggtest::nEmptyPackets::kInsidePages},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = oggtest::WithEmptyPackets(original, c.where);
        ASSERT_GT(bytes.size(), original.size());
        ASSERT_TRUE(oggtest::PutMemoryFile("mem/empty_packets.ogg", bytes));
        nLogCapture log;
        EXPECT_TRUE(SamePcm(DecodeAll("mem/empty_packets.ogg"), original_pcm));
        reference = original_pcm;
        output.limit = 4096;
        ASSERT_TRUE(stream.Open("mem/empty_packets.ogg", false));
        rate = 44100;
        ExpectSeeksLand({1500, 50, 2400, 0});
        stream.StreamClose();
        for (const std::string& line : log.Lines()) EXPECT_NE(line.rfind("[!]", 0), 0u) << line;
        g_memory_fs.Remove("mem/empty_packets.ogg");
    }
}

// Files that are not Ogg Vorbis, end early or lie: a line or the end of the
// stream, and what was decoded before the damage equals the reference.
TEST(OggBadInput, RefusedOrEndedCleanly) {
    const std::vector<uint8_t> good = oggtest::ReadBytes(DataPath("stereo44.ogg"));
    const std::vector<int16_t> reference = oggtest::ReferencePcm(good);
    std::vector<uint8_t> garbage(5000);
    uint32_t seed = 12345;
    for (uint8_t& b : garbage) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    // The audio pages start after the header pages.
    const std::vector<oggtest::nOggPage> pages = oggtest::ParsePages(good);
    ASSERT_GE(pages.size(), 3u);
    const size_t headers_end = 27 + 1 + 30 + 27 + pages[1].lacing.size() + pages[1].body.size();
    std::vector<uint8_t> headers_then_noise(good.begin(), good.begin() + headers_end);
    headers_then_noise.insert(headers_then_noise.end(), garbage.begin(), garbage.end());
    // A vendor string that claims 2 GiB.
    std::vector<uint8_t> lying_comment = good;
    const size_t vendor_length = 58 + 27 + pages[1].lacing.size() + 7;
    for (int i = 0; i < 4; ++i) lying_comment[vendor_length + i] = i == 3 ? 0x7F : 0xFF;

    struct nCase {
        const char* name;
        std::vector<uint8_t> bytes;
        bool opens;
    };
    const nCase cases[] = {
        {"empty", {}, false},
        {"garbage", garbage, false},
        {"wave", oggtest::ReadBytes(DataPath("wave.wav")), false},
        {"first page only", std::vector<uint8_t>(good.begin(), good.begin() + 58), false},
        {"headers cut", std::vector<uint8_t>(good.begin(), good.begin() + headers_end - 100), false},
        {"lying comment", lying_comment, false},
        {"headers then noise", headers_then_noise, true},
        {"cut in the audio", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), true},
        {"cut before the last byte", std::vector<uint8_t>(good.begin(), good.end() - 1), true},
    };
    for (const nCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(oggtest::PutMemoryFile("mem/bad.ogg", c.bytes));
        nLogCapture log;
        nRecordingAudioOutput output;
        {
            kMX_Stream stream(nullptr, &output);
            EXPECT_EQ(stream.Open("mem/bad.ogg", false), c.opens);
            if (!c.opens) {
                EXPECT_TRUE(log.Has("[!] No suitable demuxer for stream.\n"));
                EXPECT_EQ(stream.GetState(), kMX_Stream::kStateClosed);
                continue;
            }
            for (int i = 0; i < 100000 && stream.GetState() == kMX_Stream::kStatePlaying; ++i)
                stream.DecodeStep(1000);
            EXPECT_EQ(stream.GetState(), kMX_Stream::kStateFinished);
            EXPECT_TRUE(SamePcm(output.pcm, reference, 0, output.pcm.size()));
            // Seeks into what is missing end the stream as well.
            stream.Seek(2500);
            stream.DecodeStep(1000);
            stream.Seek(-1);
            stream.DecodeStep(1000);
        }
        EXPECT_TRUE(g_memory_fs.Remove("mem/bad.ogg"));
    }
}

// Where the frames of a stream lie in the reference: runs, each equal to the
// reference from a place at or after the end of the run before, in order.
struct nReferenceRuns {
    struct Run {
        size_t from = 0; // frame of the stream
        size_t at = 0;   // frame of the reference
        size_t frames = 0;
    };
    std::vector<Run> runs;
};

// Walks the stream's frames against the reference's: where they part, the
// next place on is found where the next `window` frames equal the reference
// from a place at or after the one reached, within `seam` frames; none
// found ends the walk.
nReferenceRuns FindReferenceRuns(const std::vector<int16_t>& got, const std::vector<int16_t>& want,
                                 size_t seam, size_t window = 256) {
    const size_t got_frames = got.size() / 2;
    const size_t want_frames = want.size() / 2;
    const auto frame_key = [](const std::vector<int16_t>& pcm, size_t frame) {
        uint64_t key = 0;
        for (size_t i = 0; i < 8; ++i) key = key * 0x10001u + static_cast<uint16_t>(pcm[2 * frame + i]);
        return key;
    };
    std::unordered_multimap<uint64_t, size_t> places;
    for (size_t f = 0; f + 4 <= want_frames; ++f) places.emplace(frame_key(want, f), f);
    const auto same = [&](size_t g, size_t w, size_t count) {
        return std::equal(got.begin() + 2 * g, got.begin() + 2 * (g + count), want.begin() + 2 * w);
    };
    nReferenceRuns result;
    size_t g = 0;
    size_t w = 0;
    for (;;) {
        nReferenceRuns::Run run{g, w, 0};
        while (g < got_frames && w < want_frames && same(g, w, 1)) {
            ++g;
            ++w;
        }
        run.frames = g - run.from;
        result.runs.push_back(run);
        if (g >= got_frames) return result;
        bool found = false;
        for (size_t skip = 0; skip <= seam && !found && g + skip + window <= got_frames; ++skip) {
            size_t best = SIZE_MAX;
            const auto [first, last] = places.equal_range(frame_key(got, g + skip));
            for (auto it = first; it != last; ++it)
                if (it->second >= w && it->second < best && it->second + window <= want_frames &&
                    same(g + skip, it->second, window))
                    best = it->second;
            if (best == SIZE_MAX) continue;
            g += skip;
            w = best;
            found = true;
        }
        if (!found) return result;
    }
}

// Pages whose bodies were overwritten, their checksums left as they were,
// never reach the decoder: the stream gives the reference up to the
// position of the last page before the first damaged one, and past each
// damaged page (or pair) the reference again from a later place, with at
// most a frame between that is neither (the decoder's overlap of the frames
// either side of the gap), to the file's end; one line says so. Its
// own music with packets that end on their pages, and noise whose packets
// run on from page to page, so that a damaged page cuts packets that began
// or go on on good ones. Beside them, bytes that are no page between two
// pages, and a page whose segment table was damaged, go the same way.
TEST(OggBadInput, PagesFailingTheirChecksumAreLeftOut) {
    enum class Damage { kBodies, kStrayBytesAndTable };
    const std::vector<uint8_t> noise = oggtest::SpreadPackets(oggtest::ReadBytes(DataPath("noise44.ogg")), 7);
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        Damage damage;
    } cases[] = {
        {"theme", oggtest::ReadBytes(std::string(OV_GAME_MUSIC) + "/theme.ogg"), Damage::kBodies},
        {"noise in pages of 7 segments", noise, Damage::kBodies},
        {"noise, stray bytes and a damaged segment table", noise, Damage::kStrayBytesAndTable},
    };
    const std::string line = "[*] OGG Vorbis page failing its checksum skipped, with any more in this stream.\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> reference = oggtest::ReferencePcm(c.file);
        ASSERT_GT(reference.size(), 200000u);
        int error = 0;
        stb_vorbis* info = stb_vorbis_open_memory(c.file.data(), static_cast<int>(c.file.size()), &error, nullptr);
        ASSERT_NE(info, nullptr);
        const size_t max_frame = static_cast<size_t>(stb_vorbis_get_info(info).max_frame_size);
        stb_vorbis_close(info);
        const std::vector<oggtest::nOggPage> pages = oggtest::ParsePages(c.file);
        std::vector<size_t> offsets;
        size_t at = 0;
        for (const oggtest::nOggPage& page : pages) {
            offsets.push_back(at);
            at += 27 + page.lacing.size() + page.body.size();
        }
        ASSERT_EQ(at, c.file.size());
        // Neither the first audio page (the third) nor the last: spread,
        // the last two side by side, or the four there are between.
        const size_t n = pages.size();
        ASSERT_GE(n, 8u);
        const size_t m = n - 4;
        const size_t damaged[] = {3 + (m > 4 ? m / 5 : 0), 3 + (m > 4 ? 2 * m / 5 : 1),
                                  3 + (m > 4 ? 3 * m / 5 : 2), 4 + (m > 4 ? 3 * m / 5 : 2)};
        std::vector<uint8_t> bytes = c.file;
        uint32_t seed = 2024;
        const auto random_byte = [&seed] { return static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16); };
        if (c.damage == Damage::kBodies) {
            for (size_t p : damaged) {
                ASSERT_GT(pages[p].body.size(), 0u);
                const size_t body = offsets[p] + 27 + pages[p].lacing.size();
                for (size_t i = 0; i < pages[p].body.size(); ++i) bytes[body + i] = random_byte();
            }
        } else {
            // The second place first: the bytes put in before it move it.
            bytes[offsets[damaged[2]] + 27] ^= 1;
            std::vector<uint8_t> stray(3000);
            for (uint8_t& b : stray) b = (b = random_byte()) == 'O' ? 'o' : b;
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(offsets[damaged[0]]), stray.begin(),
                         stray.end());
        }
        // The samples the pages before the first damaged one complete.
        uint64_t good_frames = 0;
        for (size_t p = 0; p < damaged[0]; ++p)
            if (pages[p].granule != ~uint64_t{0}) good_frames = pages[p].granule;
        ASSERT_GT(good_frames, 0u);

        ASSERT_TRUE(oggtest::PutMemoryFile("mem/damaged.ogg", c.file));
        EXPECT_TRUE(SamePcm(DecodeAll("mem/damaged.ogg"), reference)) << "undamaged";
        ASSERT_TRUE(oggtest::PutMemoryFile("mem/damaged.ogg", bytes));
        nLogCapture log;
        const std::vector<int16_t> heard = DecodeAll("mem/damaged.ogg");
        EXPECT_EQ(log.Count(line), 1) << log.Text();
        const nReferenceRuns found = FindReferenceRuns(heard, reference, max_frame);
        ASSERT_FALSE(found.runs.empty());
        EXPECT_EQ(found.runs.front().from, 0u);
        EXPECT_EQ(found.runs.front().at, 0u);
        EXPECT_GE(found.runs.front().frames, good_frames);
        // The pair counts once, and a damaged page may end a run on a
        // packet boundary that needs no seam.
        EXPECT_GE(found.runs.size(), 2u);
        EXPECT_LE(found.runs.size(), 4u);
        const nReferenceRuns::Run& last = found.runs.back();
        EXPECT_EQ(last.at + last.frames, reference.size() / 2) << "the stream does not play to its end";
        // Past a gap the decoder no longer knows where the last frame ends,
        // and gives it whole: at most a frame after the reference's end.
        EXPECT_LE(heard.size() / 2 - (last.from + last.frames), max_frame)
            << "a part of the stream is no place of the reference";

        g_memory_fs.Remove("mem/damaged.ogg");
    }
}

} // namespace
