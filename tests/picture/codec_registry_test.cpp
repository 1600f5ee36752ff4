// The picture codec registry and loading through it: registration, the
// order codecs are tried in, the STB codec's formats and the checks that
// keep hostile headers away from the library.
#include "../support/log_capture.h"
#include "codec_test_support.h"

#include "foundation/filesystem.h"
#include "picture/picture.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace codec_test;

namespace {

void Append(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// Four pixels: red, green, blue, translucent white.
const uint8_t kRgba[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};

Bytes Png() {
    Bytes out;
    stbi_write_png_to_func(&Append, &out, 2, 2, 4, kRgba, 8);
    return out;
}

// Counts the files it is asked to decode and accepts none.
class CountingCodec : public nPictureIOCodec {
public:
    explicit CountingCodec(int* calls)
        : nPictureIOCodec("Counting", "test", kCapDecode), m_calls(calls) {}
    bool Decode(nIOFile&, uint32_t&, uint32_t&, uint8_t*&) override {
        ++*m_calls;
        return false;
    }
    bool FreeDecoded(uint8_t** pixels) override { return true; }

private:
    int* m_calls;
};

class CodecRegistryTest : public testing::Test {
protected:
    void SetUp() override {
        GetPictureCodecs().Clear(true);
        RegisterPictureCodecs(false);
    }
    void TearDown() override { GetPictureCodecs().Clear(true); }

    ScratchDir m_dir{"registry"};
};

} // namespace

TEST_F(CodecRegistryTest, RegistersSmallThenStbOnce) {
    GetPictureCodecs().Clear(true);
    nLogCapture log;
    RegisterPictureCodecs(true);
    RegisterPictureCodecs(true);
    ASSERT_EQ(GetPictureCodecs().GetCount(), 2);
    auto* first = static_cast<nPictureIOCodec*>(GetPictureCodecs().GetHeadId());
    EXPECT_STREQ(first->GetId().CStr(), "Small");
    EXPECT_STREQ(first->GetDescription().CStr(), "JPEG Small read-only codec.");
    EXPECT_EQ(first->GetCapabilities(), 1u);
    EXPECT_STREQ(nLinkedListId::NextId(first)->GetId().CStr(), "STB");
    EXPECT_EQ(FindPictureCodec(nString("STB")), nLinkedListId::NextId(first));
    EXPECT_EQ(FindPictureCodec(nString("PNG")), nullptr);

    const std::vector<std::string> expected = {
        "Beginning picture I/O codec registration sequence...\n",
        "Codec ('Small') registered successfully.\n",
        "Codec ('STB') registered successfully.\n",
        "All codec registered.\n\n",
        "Beginning picture I/O codec registration sequence...\n",
        "All codec registered.\n\n"};
    EXPECT_EQ(log.Lines(), expected);
}

TEST_F(CodecRegistryTest, PngGoesThroughStbIntoBgra) {
    int calls = 0;
    RegisterPictureCodec(new CountingCodec(&calls), false);
    const std::string path = m_dir.Write("p.png", Png());
    nPicture p;
    ASSERT_TRUE(LoadPictureContent(p, path.c_str()));
    EXPECT_EQ(calls, 0); // the STB codec accepted it first
    EXPECT_TRUE(p.GetFormat().IsEqual(BGRA8));
    ASSERT_EQ(p.GetWidth(), 2u);
    const uint8_t expected[16] = {0,   0, 255, 255, 0,   255, 0,   255,
                                  255, 0, 0,   255, 255, 255, 255, 128};
    EXPECT_EQ(0, std::memcmp(p.GetPixels(), expected, 16));
}

TEST_F(CodecRegistryTest, UndecodableFileIsReportedAfterEveryCodec) {
    int calls = 0;
    RegisterPictureCodec(new CountingCodec(&calls), false);
    const std::string path = m_dir.Write("x.bin", Bytes(100, 0x42));
    nLogCapture log;
    nPicture p;
    EXPECT_FALSE(LoadPictureContent(p, path.c_str()));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{"[!] No picture decoder for '" + path + "'.\n"});
}

TEST_F(CodecRegistryTest, MissingFileFailsSilently) {
    nLogCapture log;
    nPicture p;
    EXPECT_FALSE(LoadPictureContent(p, m_dir.File("absent.png").c_str()));
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("No picture decoder"), std::string::npos) << line;
}

TEST_F(CodecRegistryTest, ColourJpegThroughTheSmallCodec) {
    JpegOptions o;
    o.width = 21;
    o.height = 14;
    o.h[0] = o.v[0] = 2;
    o.progressive = true;
    const Bytes jpeg = EncodeJpeg(o);
    const std::string path = m_dir.Write("c.jpg", jpeg);
    nLogCapture log;
    nPicture p;
    ASSERT_TRUE(LoadPictureContent(p, path.c_str()));
    EXPECT_TRUE(log.Lines().empty());
    ASSERT_EQ(p.GetWidth(), 21u);
    ASSERT_EQ(p.GetHeight(), 14u);
    int w, h, n;
    stbi_uc* ref = stbi_load_from_memory(jpeg.data(), int(jpeg.size()), &w, &h, &n, 4);
    ASSERT_NE(ref, nullptr);
    int worst = 0;
    for (int i = 0; i < w * h; ++i) {
        const uint8_t* px = p.GetPixels() + i * 4;
        EXPECT_EQ(px[3], 255);
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(px[2 - c] - ref[i * 4 + c]));
    }
    stbi_image_free(ref);
    EXPECT_LE(worst, 12);
}

// JPEG files the small decoder declines are decoded by the library, with the
// small codec's message first where it has one.
TEST_F(CodecRegistryTest, JpegFallsBackToStb) {
    JpegOptions grey;
    grey.components = 1;
    JpegOptions tall;
    tall.height = 24;
    tall.v[0] = 3;
    struct Case {
        const char* name;
        Bytes jpeg;
        std::string message;
    };
    const Case cases[] = {
        {"grey", EncodeJpeg(grey),
         "[!] Small JPEG interface only implements RGB (3 components) decoding!\n"},
        {"1x3", EncodeJpeg(tall), "[!] Small JPEG decoder failed (begin)! Error status: -226.\n"},
    };
    for (const Case& c : cases) {
        const std::string path = m_dir.Write(std::string(c.name) + ".jpg", c.jpeg);
        nLogCapture log;
        nPicture p;
        ASSERT_TRUE(LoadPictureContent(p, path.c_str())) << c.name;
        EXPECT_EQ(log.Lines(), std::vector<std::string>{c.message}) << c.name;
        EXPECT_TRUE(p.GetFormat().IsEqual(BGRA8));
        EXPECT_EQ(p.GetWidth(), 16u);
    }
}

TEST_F(CodecRegistryTest, ArithmeticJpegIsRefusedWithoutSmallMessage) {
    Bytes jpeg = EncodeJpeg(JpegOptions());
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) jpeg[i + 1] = 0xC9;
    const std::string path = m_dir.Write("a.jpg", jpeg);
    nLogCapture log;
    nPicture p;
    EXPECT_FALSE(LoadPictureContent(p, path.c_str()));
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{"[!] No picture decoder for '" + path + "'.\n"});
}

TEST_F(CodecRegistryTest, OtherFormatsThroughStb) {
    const Bytes rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    Bytes bmp, tga_rle_grey, hdr;
    stbi_write_bmp_to_func(&Append, &bmp, 2, 2, 3, rgb.data());
    const int saved = stbi_write_tga_with_rle;
    stbi_write_tga_with_rle = 1;
    const uint8_t grey[4] = {0, 80, 160, 240};
    stbi_write_tga_to_func(&Append, &tga_rle_grey, 2, 2, 1, grey);
    stbi_write_tga_with_rle = saved;
    const float hdr_pixels[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
    stbi_write_hdr_to_func(&Append, &hdr, 2, 2, 3, hdr_pixels);
    // A 2 x 2 RGB PSD, raw planes.
    Bytes psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0,
                 0,   2,   0,   8,   0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int plane = 0; plane < 3; ++plane)
        for (int i = 0; i < 4; ++i) psd.push_back(rgb[i * 3 + plane]);

    ASSERT_EQ(tga_rle_grey[2], 11); // run-length greyscale: not for the engine's reader
    struct Case {
        const char* name;
        Bytes bytes;
    };
    for (const Case& c :
         {Case{"bmp", bmp}, Case{"tga", tga_rle_grey}, Case{"hdr", hdr}, Case{"psd", psd}}) {
        const std::string path = m_dir.Write(std::string("f.") + c.name, c.bytes);
        nPicture p;
        ASSERT_TRUE(LoadPictureContent(p, path.c_str())) << c.name;
        EXPECT_EQ(p.GetWidth(), 2u) << c.name;
        EXPECT_TRUE(p.GetFormat().IsEqual(BGRA8)) << c.name;
        if (c.bytes == tga_rle_grey) {
            EXPECT_EQ(p.GetPixelAddress(1, 0)[0], 80);
            continue;
        }
        // First pixel red: BGRA 0, 0, 255, 255.
        const uint8_t* px = p.GetPixelAddress(0, 0);
        EXPECT_LE(px[0], 5) << c.name;
        EXPECT_GE(px[2], 250) << c.name;
        EXPECT_EQ(px[3], 255) << c.name;
    }
}

// A codec that cannot encode used to leave an empty file behind, cutting
// away whatever the path held: it now leaves the path as it was.
TEST_F(CodecRegistryTest, SavingWithCodecsThatCannotEncodeLeavesThePathAlone) {
    nPicture p(2, 2, BGRA8);
    const Bytes old = {'o', 'l', 'd'};
    for (const char* name : {"Small", "STB"}) {
        const std::string path = m_dir.File(std::string(name) + ".out");
        EXPECT_FALSE(SavePictureWithCodec(name, p, path.c_str())) << name;
        EXPECT_FALSE(std::filesystem::exists(path)) << name;
        const std::string kept = m_dir.Write(std::string(name) + ".kept", old);
        EXPECT_FALSE(SavePictureWithCodec(name, p, kept.c_str())) << name;
        EXPECT_EQ(ScratchDir::Read(kept), old) << name;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.File("")),
                            std::filesystem::directory_iterator()),
              2);
    const std::string path = m_dir.File("none.out");
    EXPECT_FALSE(SavePictureWithCodec("Nothing", p, path.c_str()));
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Header checks in front of the library -----------------------------------------

namespace {

Bytes TgaHeader(uint8_t type, uint16_t w, uint16_t h, uint8_t depth, size_t data) {
    Bytes b = {0,          0,
               type,       0,
               0,          0,
               0,          0,
               0,          0,
               0,          0,
               uint8_t(w), uint8_t(w >> 8),
               uint8_t(h), uint8_t(h >> 8),
               depth,      0x20};
    b.resize(18 + data, 0x7F);
    return b;
}

Bytes HdrFile(const std::string& lines, const Bytes& data) {
    const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n" + lines;
    Bytes b(head.begin(), head.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

} // namespace

TEST(StbInputCheck, AcceptsWellFormedFiles) {
    JpegOptions o;
    o.progressive = true;
    EXPECT_TRUE(CheckStbImageInput(Png().data(), Png().size()));
    const Bytes jpeg = EncodeJpeg(o);
    EXPECT_TRUE(CheckStbImageInput(jpeg.data(), jpeg.size()));
    Bytes tga = TgaHeader(11, 4, 4, 8, 2);
    tga[18] = 0x8F; // one run of sixteen grey pixels
    EXPECT_TRUE(CheckStbImageInput(tga.data(), tga.size()));
    const std::string pgm = "P5\n# comment\n2 2\n255\n";
    Bytes pnm(pgm.begin(), pgm.end());
    pnm.resize(pnm.size() + 4, 9);
    EXPECT_TRUE(CheckStbImageInput(pnm.data(), pnm.size()));
}

TEST(StbInputCheck, RefusesHostileHeaders) {
    // Huffman table that declares more symbols than a table holds.
    Bytes big_dht = {0xFF, 0xD8, 0xFF, 0xC4, 0x01, 0x23, 0x00};
    for (int i = 0; i < 16; ++i) big_dht.push_back(i == 15 ? 0xFF : (i == 14 ? 0x20 : 0));
    big_dht.resize(big_dht.size() + 0x123 - 19, 0);
    // Over-full table: three one-bit codes.
    Bytes overfull = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x16, 0x00, 3};
    overfull.resize(8 + 15, 0);
    overfull.insert(overfull.end(), {0, 1, 2});
    const Bytes huge_tga = TgaHeader(2, 16384, 16384, 32, 64);
    const Bytes huge_rle_tga = TgaHeader(10, 16384, 16384, 32, 64);
    const std::string pgm16 = "P5 2 2 65535\n";
    Bytes pnm16(pgm16.begin(), pgm16.end());
    pnm16.resize(pnm16.size() + 8, 1);
    // A run-length scanline whose counts are zero: the library loops forever.
    const Bytes hdr_zero_run = HdrFile("-Y 1 +X 8\n", {2, 2, 0, 8, 0, 0, 0, 0});
    const Bytes hdr_truncated = HdrFile("-Y 2 +X 8\n", {2, 2, 0, 8, 8, 1, 2, 3});
    Bytes bmp = {'B', 'M', 0,    0, 0, 0, 0,    0, 0, 0, 54, 0,  0, 0, 40, 0, 0,
                 0,   0,   0x40, 0, 0, 0, 0x40, 0, 0, 1, 0,  32, 0, 0, 0,  0, 0};
    bmp.resize(80, 0);
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0, 0x40, 0, 0x40, 0, 0, 0};
    gif.resize(40, 0);
    const Bytes psd = {'8',  'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0x40, 0, 0, 0,
                       0x40, 0,   0,   8,   0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0};
    Bytes png = Png();
    png[16] = 0x40; // width 1 << 30
    // A progressive file whose AC tables were all given id 3, so its AC
    // scans decode with a table that was never defined.
    JpegOptions progressive;
    progressive.progressive = true;
    Bytes undefined_ac = EncodeJpeg(progressive);
    for (size_t i = 2; i + 4 <= undefined_ac.size();) {
        if (undefined_ac[i] != 0xFF) break;
        const uint8_t marker = undefined_ac[i + 1];
        const size_t len = size_t(undefined_ac[i + 2]) << 8 | undefined_ac[i + 3];
        if (marker == 0xDA) break;
        if (marker == 0xC4)
            for (size_t k = i + 4; k + 17 <= i + 2 + len;) {
                size_t total = 0;
                for (size_t b = 1; b <= 16; ++b) total += undefined_ac[k + b];
                if (undefined_ac[k] >> 4) undefined_ac[k] = 0x13;
                k += 17 + total;
            }
        i += 2 + len;
    }

    struct Case {
        const char* name;
        const Bytes& bytes;
    };
    for (const Case& c : {Case{"dht", big_dht}, Case{"overfull", overfull}, Case{"tga", huge_tga},
                          Case{"tga rle", huge_rle_tga}, Case{"pnm16", pnm16},
                          Case{"hdr zero run", hdr_zero_run}, Case{"hdr cut", hdr_truncated},
                          Case{"bmp", bmp}, Case{"gif", gif}, Case{"psd", psd}, Case{"png", png},
                          Case{"undefined AC table", undefined_ac}}) {
        EXPECT_FALSE(CheckStbImageInput(c.bytes.data(), c.bytes.size())) << c.name;
    }
    EXPECT_FALSE(CheckStbImageInput(nullptr, 0));
}

// Every prefix of valid files: the checks and the library must neither crash
// nor hang on any of them.
TEST(StbInputCheck, TruncatedFilesStaySafe) {
    JpegOptions o;
    o.progressive = true;
    Bytes bmp;
    const uint8_t rgb[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    stbi_write_bmp_to_func(&Append, &bmp, 2, 2, 3, rgb);
    for (const Bytes& file : {Png(), EncodeJpeg(o), bmp}) {
        for (size_t n = 0; n <= file.size(); ++n) {
            if (!CheckStbImageInput(file.data(), n)) continue;
            int w, h, c;
            stbi_uc* px = stbi_load_from_memory(file.data(), int(n), &w, &h, &c, 4);
            if (px) stbi_image_free(px);
        }
    }
}
