// A video texture's frame path on the real driver: the format sets the
// texture up, a presented frame is uploaded without a GL error, and the
// frame is what a textured quad then shows.
#include "../support/log_capture.h"
#include "engine/audiostream.h"
#include "engine/texture.h"
#include "engine/vantor.h"
#include "gl3_renderer.h"
#include "gl_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using gltest::NearPixel;
using gltest::ReadPixel;

// The log capture is declared first so that it is destroyed last, after renderer, engine and
// window. The texture sits in an inner block so that it is gone before the renderer closes.
TEST(VideoTexture, PresentedFrameIsUploadedAndShows) {
    nLogCapture log;
    gltest::GLWindow gl;
    ASSERT_TRUE(gl.ok()) << platform::LastError();
    nVantor engine;
    nGL3Renderer renderer(&engine, true);
    // Or-ing in the flag keeps the bits already set; the quad below is drawn with fixed-function
    // calls alone.
    renderer.SetSystemWord(renderer.GetSystemWord() | kSystemDisableShader);
    ASSERT_TRUE(renderer.OpenOnWindow(gl.window(), gltest::kSize, gltest::kSize, false));
    {
        nTexture texture(&engine);
        texture.SetName(nString("video"));
        texture.OpenStream("absent.mpg");
        nTextureStreamInterface* output = texture.GetStreamInterface();
        ASSERT_NE(output, nullptr);
        ASSERT_TRUE(output->SetFormat({kMX_VideoOutput::kFormatPlanar, 8, 8}));
        const auto* data = static_cast<const nGL3Renderer::GL_TextureData*>(texture.GetRenderData());
        ASSERT_NE(data, nullptr);
        EXPECT_FALSE(data->compressed);

        // Each plane holds one byte per pixel, 8 x 8 = 64, all of one value, so a swapped plane
        // shows as a swapped colour: 200, 100 and 50 must come back as red, green and blue.
        std::vector<uint8_t> planes[3] = {std::vector<uint8_t>(64, 200), std::vector<uint8_t>(64, 100),
                                          std::vector<uint8_t>(64, 50)};
        kMX_VideoFrame frame;
        for (int p = 0; p < 3; ++p) frame.planes[p] = planes[p].data();
        frame.plane_size = 64;
        ASSERT_TRUE(output->WriteFrame(&frame));
        ASSERT_TRUE(output->PresentFrame());
        EXPECT_NO_GL_ERROR();

        std::vector<uint8_t> texels(8 * 8 * 4);
        // Reads the texture itself back before anything is drawn, which tells an upload error from
        // a drawing error. Four bytes per texel arrive, but alpha is not compared.
        glBindTexture(GL_TEXTURE_2D, data->name);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        EXPECT_EQ(std::vector<uint8_t>(texels.begin(), texels.begin() + 3),
                  (std::vector<uint8_t>{200, 100, 50}));

        // A quad over the whole output, replacing colour with the texture's.
        glViewport(0, 0, gltest::kSize, gltest::kSize);
        // With both matrices at identity, corners at -1 and 1 lie on the edges of the viewport.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glDisable(GL_LIGHTING);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex2f(-1, -1);
        glTexCoord2f(1, 0);
        glVertex2f(1, -1);
        glTexCoord2f(1, 1);
        glVertex2f(1, 1);
        glTexCoord2f(0, 1);
        glVertex2f(-1, 1);
        glEnd();
        glDisable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, 0);
        // The planes are uniform, so neither filtering nor the picture's orientation can change
        // the centre pixel. Alpha is 0 on both sides to leave it out.
        const gltest::Pixel shown = ReadPixel(gltest::kSize / 2, gltest::kSize / 2);
        EXPECT_TRUE(NearPixel({shown.r, shown.g, shown.b, 0}, {200, 100, 50, 0}, 1));
        EXPECT_NO_GL_ERROR();
    }
    renderer.Close();
}

} // namespace
