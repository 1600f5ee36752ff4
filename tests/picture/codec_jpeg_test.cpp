// The small JPEG decoder: layouts and scan types against stb_image's decode
// of the same file, header and scan errors, damaged streams.
#include "../support/log_capture.h"
#include "codec_test_support.h"
#include "foundation/filesystem.h"
#include "picture/piccodec.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace codec_test;

namespace {

struct Decoded {
    int status = 0;
    int begin = -1;
    uint32_t width = 0;
    uint32_t height = 0;
    int bytes_per_pixel = 0;
    uint32_t lines = 0;
    bool lengths_ok = true;
    Bytes pixels;
};

Decoded Decode(const Bytes& jpeg) {
    Decoded r;
    MemoryStream stream(jpeg);
    nSmallJpegDecoder decoder(&stream);
    r.status = decoder.GetStatus();
    if (r.status != 0) return r;
    r.width = decoder.GetWidth();
    r.height = decoder.GetHeight();
    r.begin = decoder.Begin();
    r.bytes_per_pixel = decoder.GetBytesPerPixel();
    const uint8_t* line = nullptr;
    uint32_t length = 0;
    while (decoder.DecodeLine(&line, &length) == 0) {
        ++r.lines;
        r.lengths_ok = r.lengths_ok && length == r.width * static_cast<uint32_t>(r.bytes_per_pixel);
        r.pixels.insert(r.pixels.end(), line, line + length);
    }
    r.status = decoder.GetStatus();
    return r;
}

// Largest difference of a colour channel from stb_image's decode.
int MaxDifferenceToStb(const Bytes& jpeg, const Decoded& ours) {
    int w = 0, h = 0, n = 0;
    stbi_uc* ref = stbi_load_from_memory(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, &n, 4);
    if (!ref) return 1000;
    int worst = 0;
    if (static_cast<uint32_t>(w) != ours.width || static_cast<uint32_t>(h) != ours.height ||
        ours.pixels.size() != size_t(w) * h * ours.bytes_per_pixel) {
        worst = 1000;
    } else {
        for (size_t p = 0; p < size_t(w) * h; ++p) {
            for (int c = 0; c < 3; ++c) {
                const int mine =
                    ours.bytes_per_pixel == 1 ? ours.pixels[p] : ours.pixels[p * 4 + c];
                worst = std::max(worst, std::abs(mine - int{ref[p * 4 + c]}));
            }
        }
    }
    stbi_image_free(ref);
    return worst;
}

void AppendToVector(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

struct LayoutCase {
    const char* name;
    JpegOptions options;
    int tolerance;
};

JpegOptions Layout(int w, int h, int comps, int lh, int lv, bool progressive = false,
                   int restart = 0) {
    JpegOptions o;
    o.width = w;
    o.height = h;
    o.components = comps;
    o.h[0] = lh;
    o.v[0] = lv;
    o.progressive = progressive;
    o.restart_interval = restart;
    return o;
}

class JpegLayoutTest : public testing::TestWithParam<LayoutCase> {};

} // namespace

// Box-filtered chroma against the library's smoothed chroma: the tolerance
// grows with subsampling.
TEST_P(JpegLayoutTest, MatchesLibraryDecode) {
    const LayoutCase& c = GetParam();
    const Bytes jpeg = EncodeJpeg(c.options);
    const Decoded d = Decode(jpeg);
    ASSERT_EQ(d.status, 0);
    ASSERT_EQ(d.begin, 0);
    EXPECT_EQ(d.width, uint32_t(c.options.width));
    EXPECT_EQ(d.height, uint32_t(c.options.height));
    EXPECT_EQ(d.lines, d.height);
    EXPECT_TRUE(d.lengths_ok);
    EXPECT_EQ(d.bytes_per_pixel, c.options.components == 1 ? 1 : 4);
    EXPECT_LE(MaxDifferenceToStb(jpeg, d), c.tolerance);

    // The codec writes its BGRA8 rows straight into the picture, the last
    // MCU of a row cut at the width: pixel for pixel the lines swizzled.
    if (c.options.components != 3) return;
    ScratchDir dir("jpeg_layout");
    const std::string path = dir.Write("layout.jpg", jpeg);
    nIOFile file(1);
    ASSERT_TRUE(file.Open(path.c_str(), true, false));
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t* pixels = nullptr;
    ASSERT_TRUE(DecodeSmallJPEG(file, width, height, pixels));
    ASSERT_EQ(width, d.width);
    ASSERT_EQ(height, d.height);
    Bytes expected(d.pixels.size());
    for (size_t p = 0; p < expected.size(); p += 4) {
        expected[p] = d.pixels[p + 2];
        expected[p + 1] = d.pixels[p + 1];
        expected[p + 2] = d.pixels[p];
        expected[p + 3] = 255;
    }
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pixels));
    std::free(pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, JpegLayoutTest,
    testing::Values(LayoutCase{"H1V1", Layout(16, 16, 3, 1, 1), 3},
                    LayoutCase{"H1V1Odd", Layout(13, 9, 3, 1, 1), 3},
                    LayoutCase{"H2V1", Layout(37, 11, 3, 2, 1), 12},
                    LayoutCase{"H1V2", Layout(11, 37, 3, 1, 2), 12},
                    LayoutCase{"H2V2", Layout(33, 21, 3, 2, 2), 12},
                    LayoutCase{"H2V2Wide17", Layout(17, 21, 3, 2, 2), 12},
                    LayoutCase{"Grey", Layout(19, 13, 1, 1, 1), 2},
                    LayoutCase{"GreyRestart", Layout(40, 9, 1, 1, 1, false, 3), 2},
                    LayoutCase{"H2V2Restart", Layout(50, 34, 3, 2, 2, false, 2), 12},
                    LayoutCase{"ProgressiveH1V1", Layout(24, 17, 3, 1, 1, true), 3},
                    LayoutCase{"Progressive420", Layout(41, 26, 3, 2, 2, true), 12},
                    LayoutCase{"ProgressiveGrey", Layout(23, 30, 1, 1, 1, true), 2},
                    LayoutCase{"ProgressiveRestart", Layout(35, 35, 3, 2, 2, true, 3), 12}),
    [](const testing::TestParamInfo<LayoutCase>& param) { return std::string(param.param.name); });

namespace {

// Decoders begun while it lives run the kernels for 128-bit registers.
class NarrowKernelsOnly {
public:
    NarrowKernelsOnly() { JpegAllowWideKernels(false); }
    ~NarrowKernelsOnly() { JpegAllowWideKernels(true); }
    NarrowKernelsOnly(const NarrowKernelsOnly&) = delete;
    NarrowKernelsOnly& operator=(const NarrowKernelsOnly&) = delete;
};

// The picture as the codec assembles it: lines written straight into it as
// BGRA8, the last group of pixels cut at the width.
Bytes DecodeBgra(const Bytes& jpeg) {
    MemoryStream stream(jpeg);
    nSmallJpegDecoder decoder(&stream);
    if (decoder.Begin() != 0) return {};
    const size_t row = size_t{decoder.GetWidth()} * 4;
    Bytes pixels(row * decoder.GetHeight());
    for (uint32_t y = 0; y < decoder.GetHeight(); ++y)
        if (decoder.DecodeLineBGRA(pixels.data() + row * y) != 0) return {};
    return pixels;
}

// The kernels for 256-bit registers give, line by line and straight into
// the picture, the very pixels of those for 128-bit registers.
void ExpectKernelsAgree(const Bytes& jpeg) {
    const Decoded wide = Decode(jpeg);
    const Bytes wide_bgra = DecodeBgra(jpeg);
    ASSERT_EQ(wide.status, 0);
    NarrowKernelsOnly narrow;
    ASSERT_FALSE(JpegWideKernelsInUse());
    const Decoded d = Decode(jpeg);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.lines, wide.lines);
    EXPECT_TRUE(d.pixels == wide.pixels);
    if (wide.bytes_per_pixel == 4) {
        EXPECT_FALSE(wide_bgra.empty());
        EXPECT_TRUE(DecodeBgra(jpeg) == wide_bgra);
    }
}

} // namespace

TEST_P(JpegLayoutTest, WideKernelsAgreeWithNarrow) {
    if (!JpegWideKernelsInUse()) GTEST_SKIP() << "the processor has no 256-bit kernels";
    ExpectKernelsAgree(EncodeJpeg(GetParam().options));
}

// Noise at full range: dense blocks with large coefficients, and colours
// that the conversion clamps at both ends; 72 pixels across are nine MCUs
// of 8 (an odd number) and four and a half of 16.
TEST(JpegDecoder, WideKernelsAgreeWithNarrowOnNoise) {
    if (!JpegWideKernelsInUse()) GTEST_SKIP() << "the processor has no 256-bit kernels";
    const int w = 72, h = 40;
    Bytes rgb(size_t{w} * h * 3);
    uint32_t seed = 7;
    for (uint8_t& c : rgb) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<uint8_t>(seed >> 24);
    }
    for (int quality : {95, 75}) { // full chroma, then 4:2:0
        SCOPED_TRACE(quality);
        Bytes jpeg;
        ASSERT_TRUE(stbi_write_jpg_to_func(&AppendToVector, &jpeg, w, h, 3, rgb.data(), quality));
        ExpectKernelsAgree(jpeg);
    }
}

TEST(JpegDecoder, LibraryWrittenFilesDecode) {
    const int w = 45, h = 29;
    const Bytes rgb = MakeRgb(w, h);
    for (int quality : {95, 75}) { // full chroma, then 4:2:0
        Bytes jpeg;
        ASSERT_TRUE(stbi_write_jpg_to_func(&AppendToVector, &jpeg, w, h, 3, rgb.data(), quality));
        const Decoded d = Decode(jpeg);
        ASSERT_EQ(d.status, 0) << quality;
        EXPECT_EQ(d.lines, uint32_t(h));
        EXPECT_LE(MaxDifferenceToStb(jpeg, d), quality > 90 ? 3 : 12) << quality;
    }
}

TEST(JpegDecoder, LineProtocol) {
    const Bytes jpeg = EncodeJpeg(Layout(17, 20, 3, 2, 2));
    MemoryStream stream(jpeg);
    nSmallJpegDecoder decoder(&stream);
    const uint8_t* line = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(decoder.DecodeLine(&line, &length), -1); // before Begin
    ASSERT_EQ(decoder.Begin(), 0);
    EXPECT_EQ(decoder.Begin(), 0);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(decoder.DecodeLine(&line, &length), 0);
        EXPECT_EQ(length, 17u * 4);
    }
    EXPECT_EQ(decoder.DecodeLine(&line, &length), 1);
    EXPECT_EQ(decoder.DecodeLine(&line, &length), 1);
}

TEST(JpegDecoder, TruncatedEntropyDataStillGivesEveryLine) {
    const Bytes full = EncodeJpeg(Layout(64, 48, 3, 2, 2));
    for (size_t keep : {full.size() * 2 / 3, full.size() / 3 + 10}) {
        const Bytes cut(full.begin(), full.begin() + static_cast<long>(keep));
        const Decoded d = Decode(cut);
        EXPECT_EQ(d.status, 0);
        EXPECT_EQ(d.lines, 48u);
    }
}

TEST(JpegDecoder, SamplingOutsideTheLayoutsFailsBegin) {
    JpegOptions tall = Layout(16, 24, 3, 1, 3);
    JpegOptions chroma = Layout(16, 16, 3, 2, 2);
    chroma.h[1] = chroma.v[1] = 2;
    for (const JpegOptions& o : {tall, chroma}) {
        const Decoded d = Decode(EncodeJpeg(o));
        EXPECT_EQ(d.begin, -1);
        EXPECT_EQ(d.status, kJpegUnsupportedSampling);
        EXPECT_EQ(d.lines, 0u);
    }
}

namespace {

// Minimal streams assembled from segments.
struct Segments {
    Bytes b{0xFF, 0xD8};
    Segments& Raw(std::initializer_list<int> bytes) {
        for (int v : bytes) b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Segments& Sof(int marker, int w, int h, int comps = 3, int precision = 8, int luma = 0x11) {
        Raw({0xFF, marker, 0, 8 + 3 * comps, precision, h >> 8, h & 255, w >> 8, w & 255, comps});
        for (int c = 0; c < comps; ++c) Raw({c + 1, c == 0 ? luma : 0x11, 0});
        return *this;
    }
    Segments& Dqt(int index = 0) {
        Raw({0xFF, 0xDB, 0, 67, index});
        for (int i = 0; i < 64; ++i) b.push_back(1);
        return *this;
    }
    // One DC or AC table with a single one-bit code for the symbol.
    Segments& Dht(int index, int extra_counts = 0, int symbol = 0) {
        const int total = 1 + extra_counts;
        Raw({0xFF, 0xC4, (2 + 17 + total) >> 8, (2 + 17 + total) & 255, index, 1});
        for (int i = 1; i < 16; ++i) b.push_back(i == 15 ? static_cast<uint8_t>(extra_counts) : 0);
        b.push_back(static_cast<uint8_t>(symbol));
        for (int i = 1; i < total; ++i) b.push_back(0);
        return *this;
    }
    Segments& Sos(std::initializer_list<int> ids, int tables = 0x00, int ss = 0, int se = 63,
                  int a = 0) {
        const int n = static_cast<int>(ids.size());
        Raw({0xFF, 0xDA, 0, 6 + 2 * n, n});
        for (int id : ids) Raw({id, tables});
        Raw({ss, se, a});
        for (int i = 0; i < 64; ++i) b.push_back(0);
        return Raw({0xFF, 0xD9});
    }
};

struct StatusCase {
    const char* name;
    Bytes bytes;
    int status;
};

Bytes Good() { return Segments().Dqt().Dht(0x00).Dht(0x10).Sof(0xC0, 8, 8).Sos({1, 2, 3}).b; }

// Turns the second restart marker (RST1) into RST5; false without two markers.
bool MisnumberSecondRestart(Bytes& jpeg) {
    int seen = 0;
    for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7 && ++seen == 2) {
            jpeg[i + 1] = 0xD5;
            return true;
        }
    }
    return false;
}

class JpegStatusTest : public testing::TestWithParam<StatusCase> {};

} // namespace

TEST_P(JpegStatusTest, ReportsStatus) {
    const Decoded d = Decode(GetParam().bytes);
    EXPECT_EQ(d.status, GetParam().status);
    if (GetParam().status != 0) {
        EXPECT_EQ(d.lines, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, JpegStatusTest,
    testing::Values(
        StatusCase{"Good", Good(), 0},
        StatusCase{"GoodGrey", Segments().Dqt().Dht(0x00).Dht(0x10).Sof(0xC0, 8, 8, 1).Sos({1}).b,
                   0},
        StatusCase{"Arithmetic", Segments().Dqt().Sof(0xC9, 8, 8).b, kJpegNoArithmeticSupport},
        StatusCase{"ArithmeticTables", Segments().Raw({0xFF, 0xCC, 0, 4, 0, 0}).b,
                   kJpegNoArithmeticSupport},
        StatusCase{"Lossless", Segments().Sof(0xC3, 8, 8).b, kJpegUnsupportedMarker},
        StatusCase{"ScanBeforeFrame", Segments().Sos({1}).b, kJpegUnsupportedMarker},
        StatusCase{"Width8193", Segments().Sof(0xC0, 8193, 8).b, kJpegBadWidth},
        StatusCase{"Width0", Segments().Sof(0xC0, 0, 8).b, kJpegBadWidth},
        StatusCase{"Height0", Segments().Sof(0xC0, 8, 0).b, kJpegBadHeight},
        StatusCase{"Precision12", Segments().Sof(0xC0, 8, 8, 3, 12).b, kJpegBadPrecision},
        StatusCase{"FiveComponents", Segments().Sof(0xC0, 8, 8, 5).b, kJpegTooManyComponents},
        StatusCase{"FrameLength",
                   Segments().Raw({0xFF, 0xC0, 0, 12, 8, 0, 8, 0, 8, 1, 1, 0x11, 0, 0}).b,
                   kJpegBadSofLength},
        StatusCase{"TooManySymbols", Segments().Dht(0x00, 255).b, kJpegBadDhtCounts},
        StatusCase{"TableIndex", Segments().Dht(0x14).b, kJpegBadDhtIndex},
        StatusCase{"ShortDht", Segments().Raw({0xFF, 0xC4, 0, 10, 0, 1, 0, 0, 0, 0, 0, 0}).b,
                   kJpegBadDhtMarker},
        StatusCase{"DqtIndex", Segments().Dqt(4).b, kJpegBadDqtTable},
        StatusCase{"DqtLength", Segments().Raw({0xFF, 0xDB, 0, 1}).b, kJpegBadDqtMarker},
        StatusCase{"ShortDqt", Segments().Raw({0xFF, 0xDB, 0, 10, 0, 1, 1, 1, 1, 1, 1, 1}).b,
                   kJpegBadDqtLength},
        StatusCase{"DriLength", Segments().Raw({0xFF, 0xDD, 0, 5, 0, 1, 0}).b, kJpegBadDriLength},
        StatusCase{"CommentLength", Segments().Raw({0xFF, 0xFE, 0, 1}).b, kJpegBadVariableMarker},
        StatusCase{"Temporary", Segments().Raw({0xFF, 0x01}).b, kJpegUnexpectedMarker},
        StatusCase{"RestartInHeader", Segments().Raw({0xFF, 0xD3}).b, kJpegUnexpectedMarker},
        StatusCase{"NoSoi", Bytes(600, 0x20), kJpegNotJpeg},
        StatusCase{"Empty", Bytes(), kJpegNotJpeg},
        StatusCase{"TwoComponents",
                   Segments().Dqt().Dht(0x00).Dht(0x10).Sof(0xC0, 8, 8, 2).Sos({1, 2}).b,
                   kJpegUnsupportedColorspace},
        StatusCase{"FourComponents",
                   Segments().Dqt().Dht(0x00).Dht(0x10).Sof(0xC2, 8, 8, 4).Sos({1}).b,
                   kJpegUnsupportedColorspace},
        StatusCase{"UnknownScanComponent",
                   Segments().Dqt().Dht(0x00).Dht(0x10).Sof(0xC0, 8, 8).Sos({1, 2, 7}).b,
                   kJpegBadSosComponentId},
        StatusCase{"MissingHuffmanTable",
                   Segments().Dqt().Dht(0x00).Sof(0xC0, 8, 8).Sos({1, 2, 3}).b,
                   kJpegUndefinedHuffTable},
        StatusCase{"MissingQuantTable",
                   Segments().Dht(0x00).Dht(0x10).Sof(0xC0, 8, 8).Sos({1, 2, 3}).b,
                   kJpegUndefinedQuantTable},
        StatusCase{
            "ScanLength",
            Segments().Dqt().Dht(0x00).Dht(0x10).Sof(0xC0, 8, 8).Raw({0xFF, 0xDA, 0, 9, 1}).b,
            kJpegBadSosLength},
        StatusCase{"Spectral",
                   Segments().Dqt().Dht(0x00).Dht(0x10).Sof(0xC2, 8, 8).Sos({1, 2, 3}, 0, 0, 5).b,
                   kJpegBadSosSpectral},
        StatusCase{"SpectralAcInterleaved",
                   Segments().Dqt().Dht(0x00).Dht(0x10).Sof(0xC2, 8, 8).Sos({1, 2}, 0, 1, 5).b,
                   kJpegBadSosSpectral},
        // An AC table whose only code is a run of sixteen zeros: the fourth
        // run passes index 63.
        StatusCase{"ZeroRunPast63",
                   Segments().Dqt().Dht(0x00).Dht(0x10, 0, 0xF0).Sof(0xC0, 8, 8).Sos({1, 2, 3}).b,
                   kJpegDecodeError},
        StatusCase{"ZeroRunPast63Progressive",
                   Segments().Dqt().Dht(0x00).Dht(0x10, 0, 0xF0).Sof(0xC2, 8, 8).Sos({1}, 0, 1, 63).b,
                   kJpegDecodeError},
        StatusCase{"Successive",
                   Segments().Dqt().Dht(0x00).Dht(0x10).Sof(0xC2, 8, 8).Sos({1}, 0, 1, 5, 0x31).b,
                   kJpegBadSosSuccessive}),
    [](const testing::TestParamInfo<StatusCase>& param) { return std::string(param.param.name); });

TEST(JpegDecoder, SoiFoundAfterLeadingBytes) {
    Bytes b(100, 0x00);
    const Bytes good = Good();
    b.insert(b.end(), good.begin(), good.end());
    EXPECT_EQ(Decode(b).status, 0);
}

TEST(JpegDecoder, WrongRestartMarkerStopsDecoding) {
    Bytes jpeg = EncodeJpeg(Layout(64, 64, 1, 1, 1, false, 4));
    ASSERT_TRUE(MisnumberSecondRestart(jpeg));
    const Decoded d = Decode(jpeg);
    EXPECT_EQ(d.begin, 0);
    EXPECT_EQ(d.status, kJpegBadRestartMarker);
    EXPECT_LT(d.lines, 64u);
}

// A picture whose stream breaks off is a failed decode, so that no half
// picture loads as if it were whole.
TEST(JpegDecoder, BrokenStreamFailsTheCodec) {
    Bytes jpeg = EncodeJpeg(Layout(64, 64, 3, 1, 1, false, 4));
    ASSERT_TRUE(MisnumberSecondRestart(jpeg));
    ScratchDir dir("jpeg_broken");
    const std::string path = dir.Write("broken.jpg", jpeg);
    nIOFile file(1);
    ASSERT_TRUE(file.Open(path.c_str(), true, false));
    nLogCapture log;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t* pixels = nullptr;
    EXPECT_FALSE(DecodeSmallJPEG(file, width, height, pixels));
    EXPECT_EQ(pixels, nullptr);
    EXPECT_NE(log.Text().find("Small JPEG decoder failed (decode)! Error status: " +
                              std::to_string(kJpegBadRestartMarker) + " in '" + path + "'.\n"),
              std::string::npos);
}

// Every byte of valid streams replaced in turn: whatever the status, the
// decoder must stay inside its buffers and deliver at most the height.
TEST(JpegDecoder, DamagedStreamsStaySafe) {
    for (const JpegOptions& o :
         {Layout(20, 18, 3, 2, 2, false, 2), Layout(20, 18, 3, 2, 1, true)}) {
        const Bytes good = EncodeJpeg(o);
        for (size_t i = 2; i < good.size(); i += 3) {
            for (uint8_t v : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t(good[i] ^ 0x5A)}) {
                Bytes bad = good;
                bad[i] = v;
                const Decoded d = Decode(bad);
                EXPECT_LE(d.lines, d.height);
                if (d.begin == 0 && d.status == 0) {
                    EXPECT_EQ(d.lines, d.height);
                }
            }
        }
    }
}

TEST(JpegIdct, FlatBlockFollowsTheDcFormula) {
    for (int dc : {-2000, -600, -129, -1, 0, 1, 37, 500, 2000}) {
        int16_t coefficients[64] = {};
        coefficients[0] = static_cast<int16_t>(dc);
        uint8_t samples[64];
        JpegIdct8x8(coefficients, samples);
        const int expected = std::clamp(((4 * dc + 16) >> 5) + 128, 0, 255);
        for (uint8_t s : samples) ASSERT_EQ(s, expected) << dc;
    }
}

TEST(JpegIdct, CloseToTheExactTransform) {
    uint32_t seed = 12345;
    for (int round = 0; round < 50; ++round) {
        int16_t coefficients[64];
        for (int16_t& c : coefficients) {
            seed = seed * 1103515245u + 12345u;
            c = static_cast<int16_t>(static_cast<int>((seed >> 16) % 161) - 80);
        }
        uint8_t samples[64];
        JpegIdct8x8(coefficients, samples);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                double s = 0;
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u)
                        s += (u ? 1 : M_SQRT1_2) * (v ? 1 : M_SQRT1_2) * coefficients[v * 8 + u] *
                             std::cos((2 * x + 1) * u * M_PI / 16) *
                             std::cos((2 * y + 1) * v * M_PI / 16);
                const double exact = std::clamp(s / 4 + 128, 0.0, 255.0);
                ASSERT_NEAR(samples[y * 8 + x], exact, 1.01);
            }
        }
    }
}

namespace {

// The transform as written down: row pass, two extra fractional bits,
// column pass, all in 64-bit integers, the two shortcuts included.
void ReferenceIdct(const int16_t* in, uint8_t* out) {
    auto pass = [](const int64_t* d, int64_t* r) {
        const int64_t z1 = (d[2] + d[6]) * 4433;
        const int64_t t2 = z1 + d[6] * -15137, t3 = z1 + d[2] * 6270;
        const int64_t t0 = (d[0] + d[4]) * 8192, t1 = (d[0] - d[4]) * 8192;
        const int64_t t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
        const int64_t z5 = (d[7] + d[3] + d[5] + d[1]) * 9633;
        const int64_t a1 = (d[7] + d[1]) * -7373, a2 = (d[5] + d[3]) * -20995;
        const int64_t a3 = (d[7] + d[3]) * -16069 + z5, a4 = (d[5] + d[1]) * -3196 + z5;
        const int64_t o0 = d[7] * 2446 + a1 + a3, o1 = d[5] * 16819 + a2 + a4;
        const int64_t o2 = d[3] * 25172 + a2 + a3, o3 = d[1] * 12299 + a1 + a4;
        const int64_t result[8] = {t10 + o3, t11 + o2, t12 + o1, t13 + o0,
                                   t13 - o0, t12 - o1, t11 - o2, t10 - o3};
        std::copy(result, result + 8, r);
    };
    int64_t work[64];
    for (int y = 0; y < 8; ++y) {
        int64_t d[8], r[8];
        for (int x = 0; x < 8; ++x) d[x] = in[y * 8 + x];
        pass(d, r);
        for (int x = 0; x < 8; ++x) work[y * 8 + x] = (r[x] + 1024) >> 11;
    }
    for (int x = 0; x < 8; ++x) {
        int64_t d[8], r[8];
        for (int y = 0; y < 8; ++y) d[y] = work[y * 8 + x];
        pass(d, r);
        for (int y = 0; y < 8; ++y)
            out[y * 8 + x] =
                static_cast<uint8_t>(std::clamp<int64_t>(((r[y] + 0x20000) >> 18) + 128, 0, 255));
    }
}

} // namespace

// Bit for bit the written-down transform, for blocks of the kinds real
// pictures hold: DC only, a first row only, sparse, and dense up to the
// largest coefficients eight-bit samples produce.
TEST(JpegIdct, ExactForPictureBlocks) {
    struct Kind {
        const char* name;
        int range;
        int used; // of 64 positions
        bool first_row_only;
    };
    const Kind kinds[] = {{"dc", 1024, 1, false},
                          {"first row", 600, 8, true},
                          {"sparse", 300, 10, false},
                          {"dense", 1024, 64, false},
                          {"dense small", 40, 64, false}};
    uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (const Kind& kind : kinds) {
        for (int round = 0; round < 2000; ++round) {
            int16_t coefficients[64] = {};
            const int positions = kind.first_row_only ? 8 : 64;
            for (int i = 0; i < kind.used; ++i) {
                const int at = kind.used == 1 ? 0 : static_cast<int>(next() % positions);
                coefficients[at] = static_cast<int16_t>(
                    static_cast<int>(next() % (2 * kind.range + 1)) - kind.range);
            }
            uint8_t ours[64], expected[64];
            JpegIdct8x8(coefficients, ours);
            ReferenceIdct(coefficients, expected);
            ASSERT_TRUE(std::equal(ours, ours + 64, expected)) << kind.name << " round " << round;
        }
    }
}

TEST(JpegIdct, ExtremeCoefficientsClampWithoutOverflow) {
    int16_t coefficients[64];
    for (int i = 0; i < 64; ++i) coefficients[i] = (i % 3) ? INT16_MAX : INT16_MIN;
    uint8_t samples[64];
    JpegIdct8x8(coefficients, samples); // sanitizers report any overflow
    SUCCEED();
}
