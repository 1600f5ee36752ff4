// A GL window and context of the platform layer for renderer tests, and the
// checks they share.
#pragma once

#include "../support/gl_window.h"
#include "../support/log_capture.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "foundation/matrix.h"
#include "gl3_renderer.h"
#include "gl_api.h"
#include "scene/camera.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace gltest {

// The RGBA bytes of one pixel of the bound read buffer.
struct Pixel {
    uint8_t r, g, b, a;
};
inline Pixel ReadPixel(int x, int y) {
    Pixel p{};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &p);
    return p;
}

// The RGBA bytes of a texture's level 0 on this renderer, rows from the
// bottom; empty for a texture without its GL record.
inline std::vector<uint8_t> TextureBytes(const nTexture* texture) {
    const auto* data =
        texture ? dynamic_cast<const nGL3Renderer::GL_TextureData*>(texture->GetRenderData())
                : nullptr;
    if (!data) return {};
    GLint size[2] = {};
    glBindTexture(GL_TEXTURE_2D, data->name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &size[0]);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &size[1]);
    std::vector<uint8_t> bytes(size_t{4} * size_t(size[0]) * size_t(size[1]));
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return bytes;
}

inline ::testing::AssertionResult NearPixel(Pixel got, Pixel want, int tolerance) {
    auto near = [&](int a, int b) { return a - b <= tolerance && b - a <= tolerance; };
    if (near(got.r, want.r) && near(got.g, want.g) && near(got.b, want.b) && near(got.a, want.a))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got (" << int(got.r) << ", " << int(got.g) << ", " << int(got.b) << ", "
           << int(got.a) << "), want (" << int(want.r) << ", " << int(want.g) << ", "
           << int(want.b) << ", " << int(want.a) << ") +-" << tolerance;
}

// Files are looked for in these folders, in order (the renderer's program
// library, the tests' pictures).
inline void SearchIn(std::initializer_list<const char*> folders) {
    nList<nString> paths;
    for (const char* folder : folders) paths.InsertAfter(nString(folder));
    SetSearchPaths(paths);
}

// A renderer of the given type on the window, with the engine it belongs to
// and a camera for its view. The renderer is closed after each test that
// opened it. Public, so that tables of set-up steps can reach it through a
// reference.
template <class Renderer>
class RendererTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << platform::LastError();
        nItem::InstallRendererHooks();
    }
    void TearDown() override {
        if (renderer.IsOpen()) {
            renderer.SetViewItem(nullptr);
            renderer.Close();
        }
    }
    // Opens the renderer on the whole window; the view is the camera ten
    // units back, looking along +z at the origin.
    void OpenRenderer() {
        ASSERT_TRUE(renderer.OpenOnWindow(gl.window(), kSize, kSize, false)) << log.Text();
        camera.SetMatrix(nMatrix4::FromTranslation(0.0f, 0.0f, -10.0f), false, false);
        camera.Update();
        renderer.SetViewItem(&camera);
    }

    nLogCapture log;
    GLWindow gl;
    nVantor engine;
    Renderer renderer{&engine, false};
    nCamera camera{&engine};
};

} // namespace gltest

// Every public operation leaves no GL error behind.
#define EXPECT_NO_GL_ERROR() EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR))
