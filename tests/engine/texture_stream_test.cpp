// Video textures: a content path ending in "mpg" opens a program stream, the
// engine's frames advance, pause, finish and rewind it, and the frame path a
// decoder drives (format, frames, presentation) reaches the renderer.
#include "../support/mpeg_writer.h"
#include "cache_fixture.h"
#include "engine/audiostream.h"
#include "engine/texture.h"

#include <algorithm>
#include <string>
#include <vector>

using cachetest::CacheFixture;

namespace {

using mpegwriter::kVideoId;

std::string ProgramStream() {
    mpegwriter::Stream w;
    for (int i = 0; i < 20; ++i) w.Pack2().Pes2(kVideoId, mpegwriter::Bytes(900, 1), 3600 * i);
    w.End();
    return std::string(w.bytes.begin(), w.bytes.end());
}

class TextureStream : public CacheFixture {
protected:
    // A texture streaming clip.mpg; its interface and stream.
    void OpenClip() {
        Put("clip.mpg", ProgramStream());
        ASSERT_TRUE(SetTextureContent(&engine, &texture, "clip.mpg"));
        output = texture.GetStreamInterface();
        ASSERT_NE(output, nullptr);
        stream = output->GetStream();
        ASSERT_NE(stream, nullptr);
    }
    // A texture with an interface and no stream: the frame path alone.
    void OpenFramePath() {
        texture.OpenStream("absent.mpg");
        output = texture.GetStreamInterface();
        ASSERT_NE(output, nullptr);
        renderer.Clear();
        log.Clear();
    }
    void WritePlanarFrame(uint8_t y, uint8_t u, uint8_t v) {
        const size_t count = size_t(output->GetFrameWidth()) * output->GetFrameHeight();
        planes[0].assign(count, y);
        planes[1].assign(count, u);
        planes[2].assign(count, v);
        kMX_VideoFrame frame;
        for (int p = 0; p < 3; ++p) frame.planes[p] = planes[p].data();
        frame.plane_size = count;
        EXPECT_TRUE(output->WriteFrame(&frame));
    }

    nTexture texture{&engine};
    nTextureStreamInterface* output = nullptr;
    kMX_Stream* stream = nullptr;
    std::vector<uint8_t> planes[3];
};

TEST_F(TextureStream, MpgContentOpensTheProgramStreamAndMpgInCapitalsDoesNot) {
    OpenClip();
    const std::vector<std::string> expected = {
        "Open texture stream interface: 'clip.mpg'\n",
        "[H] Opening stream 'clip.mpg'.\n",
        "SelectVideoDemuxer(): Using 'MPEG-PS demuxer'.\n",
        "[*] (SelectVideoDecoder) kimux built with no MPEG I/II video support.\n",
    };
    std::vector<std::string> seen;
    for (const std::string& line : log.Lines())
        if (std::find(expected.begin(), expected.end(), line) != expected.end()) seen.push_back(line);
    EXPECT_EQ(seen, expected);
    // No decoder, no frame: priming reads the whole file.
    EXPECT_EQ(stream->GetState(), kMX_Stream::kStateFinished);

    Put("clip.MPG", ProgramStream());
    nTexture other(&engine);
    log.Clear();
    EXPECT_FALSE(SetTextureContent(&engine, &other, "clip.MPG"));
    EXPECT_EQ(other.GetStreamInterface(), nullptr);
    EXPECT_FALSE(log.Has("[H] Opening stream 'clip.MPG'.\n"));
    EXPECT_EQ(renderer.Count("SetTextureContent"), 1);
}

TEST_F(TextureStream, StreamThatShowedNoFrameIsNotPlayedThroughAgain) {
    OpenClip();
    const int32_t clock = stream->GetVideoClock();
    for (int frame = 0; frame < 6; ++frame) {
        texture.UpdateStream(400);
        EXPECT_EQ(stream->GetState(), kMX_Stream::kStateFinished);
    }
    EXPECT_EQ(stream->GetVideoClock(), clock);
    EXPECT_EQ(renderer.Count("UpdateTexture"), 0);
}

TEST_F(TextureStream, PausedStreamHoldsItsClockAndAFinishedOneIsRewound) {
    OpenClip();
    ASSERT_TRUE(output->SetFormat({kMX_VideoOutput::kFormatPlanar, 2, 2}));
    WritePlanarFrame(1, 2, 3);
    renderer.Clear();
    // A frame waits: the finished stream starts again instead of advancing.
    texture.UpdateStream(300);
    EXPECT_EQ(stream->GetState(), kMX_Stream::kStatePlaying);
    EXPECT_EQ(stream->GetVideoClock(), 0);
    texture.UpdateStream(300);
    EXPECT_EQ(renderer.Count("UpdateTexture"), 1);
    EXPECT_EQ(stream->GetVideoClock(), 100);

    texture.SetStreamState(nTextureStreamInterface::StreamPaused);
    texture.UpdateStream(300);
    texture.UpdateStream(300);
    EXPECT_EQ(stream->GetVideoClock(), 100);
    texture.SetStreamState(nTextureStreamInterface::StreamPlaying);
    texture.UpdateStream(50);
    EXPECT_EQ(stream->GetVideoClock(), 50);
    EXPECT_EQ(renderer.Count("UpdateTexture"), 1);

    // The next frame runs the file to its end.
    texture.UpdateStream(100);
    EXPECT_EQ(stream->GetState(), kMX_Stream::kStateFinished);
    EXPECT_EQ(renderer.Count("UpdateTexture"), 2);
    // That pass showed a frame: the next update rewinds it.
    texture.UpdateStream(400);
    EXPECT_EQ(stream->GetState(), kMX_Stream::kStatePlaying);
    texture.UpdateStream(400);
    EXPECT_EQ(stream->GetState(), kMX_Stream::kStateFinished);
    // This pass showed none: the stream rests.
    for (int frame = 0; frame < 3; ++frame) texture.UpdateStream(400);
    EXPECT_EQ(stream->GetState(), kMX_Stream::kStateFinished);
    EXPECT_EQ(renderer.Count("UpdateTexture"), 3);
}

TEST_F(TextureStream, FramesOfEachFormatReachTheRenderer) {
    struct Case {
        const char* name;
        int32_t type;
        // The pixel (RGBA) the texture holds after the frame.
        std::vector<uint8_t> pixel;
    };
    // Planar frames fill bytes 0 to 2 and keep byte 3; 32-bit frames in
    // place have red and blue exchanged; other kinds copy nothing.
    const Case cases[] = {
        {"planar", kMX_VideoOutput::kFormatPlanar, {10, 20, 30, 7}},
        {"swapped", kMX_VideoOutput::kFormatSwappedRgba, {3, 2, 1, 7}},
        {"unknown", 9, {1, 2, 3, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenFramePath();
        ASSERT_TRUE(output->SetFormat({c.type, 3, 2}));
        EXPECT_EQ(renderer.calls, (std::vector<std::string>{"FreeTexture", "SetupTexture"}));
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{"TextureStreamInterface::SetFormat(3, 2).\n"}));
        EXPECT_TRUE(texture.GetTextureFlags() & nTexture::kKeepPixels);
        EXPECT_EQ(texture.GetWidth(), 3u);
        EXPECT_EQ(texture.GetHeight(), 2u);
        EXPECT_EQ(output->GetFormatType(), c.type);
        uint8_t* pixels = texture.GetPixels();
        for (size_t i = 0; i < 6; ++i) std::copy_n(std::vector<uint8_t>{1, 2, 3, 7}.begin(), 4, pixels + 4 * i);

        EXPECT_TRUE(output->IsFrameFree());
        if (c.type == kMX_VideoOutput::kFormatPlanar)
            WritePlanarFrame(10, 20, 30);
        else
            EXPECT_TRUE(output->WriteFrame(nullptr));
        EXPECT_TRUE(output->IsFrameReady());
        EXPECT_FALSE(output->IsFrameFree());
        renderer.Clear();
        EXPECT_TRUE(output->PresentFrame());
        EXPECT_FALSE(output->IsFrameReady());
        ASSERT_EQ(renderer.updates.size(), 1u);
        const nRecordingRenderer::Update& update = renderer.updates[0];
        EXPECT_EQ(update.texture, &texture);
        EXPECT_EQ(std::vector<int>({update.width, update.height, update.x, update.y}),
                  std::vector<int>({3, 2, 0, 0}));
        std::vector<uint8_t> expected;
        for (int i = 0; i < 6; ++i) expected.insert(expected.end(), c.pixel.begin(), c.pixel.end());
        EXPECT_EQ(update.pixels, expected);

        // The same format again changes nothing and says nothing.
        renderer.Clear();
        log.Clear();
        EXPECT_TRUE(output->SetFormat({c.type, 3, 2}));
        EXPECT_TRUE(renderer.calls.empty());
        EXPECT_TRUE(log.Lines().empty());
        EXPECT_EQ(texture.GetPixels(), pixels);
        texture.CloseStream();
    }
}

TEST_F(TextureStream, FramesThatDoNotFitAreNotCopied) {
    OpenFramePath();
    ASSERT_TRUE(output->SetFormat({kMX_VideoOutput::kFormatPlanar, 4, 4}));
    std::fill_n(texture.GetPixels(), 4 * 4 * 4, uint8_t{5});
    // Planes shorter than the frame.
    std::vector<uint8_t> plane(15, 9);
    kMX_VideoFrame frame;
    for (const uint8_t*& p : frame.planes) p = plane.data();
    frame.plane_size = plane.size();
    EXPECT_TRUE(output->WriteFrame(&frame));
    frame.planes[1] = nullptr;
    frame.plane_size = 16;
    EXPECT_TRUE(output->WriteFrame(&frame));
    EXPECT_TRUE(output->WriteFrame(nullptr));
    EXPECT_EQ(std::count(texture.GetPixels(), texture.GetPixels() + 64, 5), 64);

    // A size that cannot be a picture is refused, and frames then touch
    // nothing of what the texture holds.
    for (const kMX_VideoFormat format : {kMX_VideoFormat{1, 0, 4}, kMX_VideoFormat{1, -3, 4},
                                         kMX_VideoFormat{2, 4, -1}}) {
        EXPECT_FALSE(output->SetFormat(format));
        EXPECT_TRUE(output->WriteFrame(&frame));
        EXPECT_TRUE(output->WriteFrame(nullptr));
        EXPECT_TRUE(output->PresentFrame());
    }
    EXPECT_EQ(std::count(texture.GetPixels(), texture.GetPixels() + 64, 5), 64);
}

} // namespace
