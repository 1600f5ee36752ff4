// The renderer object on the test window: clears, read-back, matrices,
// viewport, clip plane, output target and the texture-unit cache.
#include "gl3_renderer.h"
#include "gl_fixture.h"
#include "support/log_capture.h"

#include "engine/texture.h"
#include "engine/vantor.h"

#include <cmath>
#include <memory>
#include <vector>

namespace {

using gltest::NearPixel;
using gltest::Pixel;
using gltest::ReadPixel;

// A texture of the engine with a GL texture of its own as render data.
class GLTexture {
public:
    // Needs a current GL context, so a test opens the renderer or its window before making one.
    GLTexture(nVantor* engine, int width, int height) : texture(engine) {
        glGenTextures(1, &data.name);
        glBindTexture(GL_TEXTURE_2D, data.name);
        // The default filter reads mipmaps, and with level 0 alone the texture would be incomplete
        // and could not be sampled.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        // Allocates without data: the texels are undefined until something is drawn or copied into
        // them.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        // The record tells the size, as the renderer's own uploads fill it.
        data.width = width;
        data.height = height;
        texture.SetSizeOnly(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
        // The engine texture keeps the address of the member below, so this object has to stay
        // where it was made.
        texture.SetRenderData(&data);
    }
    // The pointer is taken back first. Members die in reverse order, so data goes before texture,
    // which would otherwise be left pointing at a dead record.
    ~GLTexture() {
        texture.SetRenderData(nullptr);
        glDeleteTextures(1, &data.name);
    }
    // A copy would delete the same GL name twice and hold a texture pointing at the other object's
    // record.
    GLTexture(const GLTexture&) = delete;
    GLTexture& operator=(const GLTexture&) = delete;

    // Texel (x, y) of level 0, rows bottom up.
    Pixel Texel(int x, int y) const {
        // Asks GL for the size and reads back the whole level. In a 64 by 32 texture, (63, 31) is
        // index 31 * 64 + 63 = 2047, the last texel. The coordinates are not checked.
        GLint width = 0;
        GLint height = 0;
        glBindTexture(GL_TEXTURE_2D, data.name);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        std::vector<Pixel> texels(static_cast<size_t>(width) * static_cast<size_t>(height));
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        // Leaves the active unit with no 2D texture bound, not with the one it had before.
        glBindTexture(GL_TEXTURE_2D, 0);
        return texels[static_cast<size_t>(y) * static_cast<size_t>(width) +
                      static_cast<size_t>(x)];
    }

    nTexture texture;
    nGL3Renderer::GL_TextureData data;
};

// For names that give a single value; GL would write past the variable for others.
GLint Integer(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// The count must be at least what GL writes for the name, such as 4 for a viewport or scissor box.
std::vector<GLint> Integers(GLenum name, int count) {
    std::vector<GLint> values(static_cast<size_t>(count));
    glGetIntegerv(name, values.data());
    return values;
}

// Sized for a 4 by 4 matrix, the one thing it is used for here.
std::vector<float> Floats(GLenum name) {
    std::vector<float> values(16);
    glGetFloatv(name, values.data());
    return values;
}

// The array GL holds for an engine matrix: its transpose.
std::vector<float> Transposed(const nMatrix4& matrix) {
    // Entry 3 of the engine's array, row 0 and column 3, lands at index 12, where GL keeps the x
    // translation.
    std::vector<float> values(16);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) values[static_cast<size_t>(r + 4 * c)] = matrix.m[c + 4 * r];
    return values;
}

// Whether unit has 2D texturing enabled and which texture it has bound.
struct UnitState {
    bool enabled;
    GLint binding;
    bool operator==(const UnitState&) const = default;
};

// Holds a window, an engine and a renderer that is still closed. A test calls Open for the path it
// wants, or leaves the renderer closed where no GL is needed.
class RendererObjectTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.ok()) << platform::LastError(); }
    void TearDown() override {
        // Closes while the window still exists, since the members are destroyed after TearDown.
        // Tests that closed the renderer themselves, or never opened it, are passed over.
        if (renderer.IsOpen()) renderer.Close();
    }

    // Opens on the test window, on the fixed-function or the shader path.
    void Open(bool fixed_function) {
        // Set before opening, because the open chooses the path by it. The flag is only ever added
        // here, so a test that opens twice has to reset the word in between.
        if (fixed_function) renderer.SetSystemWord(renderer.GetSystemWord() | kSystemDisableShader);
        nQuietLog quiet;
        ASSERT_TRUE(renderer.OpenOnWindow(gl.window(), gltest::kSize, gltest::kSize, false));
        // Catches an open that ended up on the other path, which would make a test check the wrong
        // thing.
        ASSERT_EQ(renderer.HasSystemFlag(kSystemDisableShader), fixed_function);
    }

    // Asks GL itself and not the renderer's cache. The unit stays the active one afterwards.
    UnitState Unit(int unit) {
        renderer.GL().glActiveTextureARB(GL_TEXTURE0 + static_cast<GLenum>(unit));
        return {glIsEnabled(GL_TEXTURE_2D) == GL_TRUE, Integer(GL_TEXTURE_BINDING_2D)};
    }

    // Declared first, so the context exists before the renderer is made and outlives it.
    gltest::GLWindow gl;
    nVantor engine;
    nGL3Renderer renderer{&engine, false};
};

TEST_F(RendererObjectTest, AFreshRendererHasItsDefaults) {
    EXPECT_STREQ(renderer.GetName(), "OpenGL");
    EXPECT_STREQ(renderer.GetVersion(), "0.97");
    EXPECT_STREQ(renderer.GetDescription(), "OpenGL Deferred");
    EXPECT_TRUE(renderer.IsClosed());
    EXPECT_FALSE(renderer.IsOpen());
    EXPECT_FALSE(renderer.HasControlFlag(kControlAmbientOcclusion));
    EXPECT_EQ(renderer.GetSupersampling(), 1.0f);
    EXPECT_EQ(renderer.GetMaxDrawBuffers(), 0);
    const nVector& clip = renderer.GetClipNormal();
    EXPECT_EQ(clip.x, 0.0f);
    EXPECT_EQ(clip.z, 0.0f);
    EXPECT_EQ(clip.w, 1.0f);
    // Without a texture there is nothing to fill, and the call answers false even on a closed
    // renderer.
    EXPECT_FALSE(renderer.SetTextureContent(nullptr, "picture.png"));
    // The description follows the system word at once, without an open in between.
    renderer.SetSystemWord(kSystemDisableShader);
    EXPECT_STREQ(renderer.GetDescription(), "OpenGL Fixed-function");
}

TEST_F(RendererObjectTest, ClearFrameClearsTheOutputOnBothPaths) {
    const struct {
        bool fixed_function;
        uint8_t alpha;
    } paths[] = {{true, 255}, {false, 0}};
    // The paths leave different alpha in the window: the fixed-function one 255, the shader one 0.
    // The colours are the same on both, 0.25 * 255 = 63.75 giving 64 and 0.75 * 255 = 191.25
    // giving 191.
    for (const auto& path : paths) {
        SCOPED_TRACE(path.fixed_function ? "fixed-function" : "shader");
        Open(path.fixed_function);
        renderer.ClearFrame(0.25f, 0.5f, 0.75f, 1.0f, false);
        EXPECT_NO_GL_ERROR();
        EXPECT_TRUE(NearPixel(ReadPixel(10, 10), {64, 128, 191, path.alpha}, 1));
        EXPECT_TRUE(NearPixel(ReadPixel(255, 255), {64, 128, 191, path.alpha}, 1));
        // Depth only keeps the colour.
        renderer.ClearFrame(1.0f, 0.0f, 0.0f, 0.5f, true);
        EXPECT_TRUE(NearPixel(ReadPixel(10, 10), {64, 128, 191, path.alpha}, 1));
        float depth = 0.0f;
        // The fourth argument of the clear is the depth, so 0.5 must come back from the depth
        // buffer while the red of that call is not seen.
        glReadPixels(10, 10, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        EXPECT_NEAR(depth, 0.5f, 1e-3f);
        EXPECT_NO_GL_ERROR();
        renderer.Close();
        // The renderer is opened again in the next round, and Open does not remove the
        // fixed-function flag by itself.
        renderer.SetSystemWord(0);
    }
}

TEST_F(RendererObjectTest, ASupersampledClearCoversTheScaledViewportAndRestoresTheStoredOne) {
    Open(true);
    // Paints the whole window black with the scissor off, so that the edges of the scaled clear
    // can be seen.
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT);
    renderer.SetViewport(10, 20, 100, 50);
    // Scales position and size alike: x from 10 to 110 becomes 20 to 220, y from 20 to 70 becomes
    // 40 to 140.
    renderer.SetSupersampling(2.0f);
    renderer.ClearFrame(0.0f, 1.0f, 0.0f, 1.0f, false);
    EXPECT_NO_GL_ERROR();
    // The scaled box is in force during the clear alone; viewport and scissor are back at the
    // stored values after it.
    EXPECT_EQ(Integers(GL_VIEWPORT, 4), (std::vector<GLint>{10, 20, 100, 50}));
    EXPECT_EQ(Integers(GL_SCISSOR_BOX, 4), (std::vector<GLint>{10, 20, 100, 50}));
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    // (20, 40) to (220, 140) is cleared, beyond the stored viewport too.
    EXPECT_TRUE(NearPixel(ReadPixel(200, 130), {0, 255, 0, 255}, 0));
    EXPECT_TRUE(NearPixel(ReadPixel(21, 41), {0, 255, 0, 255}, 0));
    // Inside the stored viewport but left of and below the scaled one, so it must stay black. It
    // would be green if the clear had used the stored box.
    EXPECT_TRUE(NearPixel(ReadPixel(15, 30), {0, 0, 0, 255}, 0));
    EXPECT_TRUE(NearPixel(ReadPixel(230, 150), {0, 0, 0, 255}, 0));
    int x = 0, y = 0, width = 0, height = 0;
    renderer.GetViewport(&x, &y, &width, &height);
    EXPECT_EQ(std::vector<int>({x, y, width, height}), std::vector<int>({10, 20, 100, 50}));
}

// A side below one counts as one in the derived sizes, so no division by zero or negative size
// comes out: 0 and -5 both give an inverse of 1.
TEST_F(RendererObjectTest, ViewportsOfEverySizeGiveFiniteDerivedSizes) {
    Open(true);
    const struct {
        int width, height;
        float inverse_x, inverse_y;
    } cases[] = {
        {128, 64, 1.0f / 128, 1.0f / 64}, {0, 100, 1.0f, 0.01f}, {100, 0, 0.01f, 1.0f},
        {-5, -7, 1.0f, 1.0f},             {1, 1, 1.0f, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        renderer.SetViewport(3, 4, c.width, c.height);
        EXPECT_NO_GL_ERROR();
        EXPECT_FLOAT_EQ(renderer.GetInverseViewportSize().x, c.inverse_x);
        EXPECT_FLOAT_EQ(renderer.GetInverseViewportSize().y, c.inverse_y);
        // The render maps are the output size until they exist.
        EXPECT_FLOAT_EQ(renderer.GetMapOverViewport().x, 256.0f * c.inverse_x);
        // The maps are 256 a side here, so a viewport 100 high gives 256 * 0.01 = 2.56.
        EXPECT_FLOAT_EQ(renderer.GetMapOverViewport().y, 256.0f * c.inverse_y);
        // Clears with the odd viewport still set, so that a negative size handed on to GL would
        // show up as an error.
        renderer.ClearFrame(0.0f, 0.0f, 0.0f, 1.0f, false);
        EXPECT_NO_GL_ERROR();
    }
    // A factor that is not a number, or scales past every size, is no crash.
    for (float factor : {NAN, 1e30f, -1e30f}) {
        renderer.SetViewport(0, 0, 256, 256);
        // Whatever the factor does to the size of the clear, the viewport GL is left with must be
        // the stored one.
        renderer.SetSupersampling(factor);
        renderer.ClearFrame(0.0f, 0.0f, 0.0f, 1.0f, false);
        EXPECT_EQ(Integers(GL_VIEWPORT, 4), (std::vector<GLint>{0, 0, 256, 256}));
        EXPECT_NO_GL_ERROR();
    }
}

// Blue window with a red strip, 64 wide and 32 high, in GL's lower left corner. GL counts rows
// from the bottom and the picture from the top, so the strip is expected in picture rows 224 to
// 255.
TEST_F(RendererObjectTest, AGrabbedFrameIsBGRATopRowFirst) {
    Open(true);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // The scissor limits the second clear to the strip.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 64, 32);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    nPicture picture;
    ASSERT_TRUE(renderer.GrabDisplayToPicture(&picture));
    EXPECT_NO_GL_ERROR();
    ASSERT_EQ(picture.GetWidth(), 256u);
    ASSERT_EQ(picture.GetHeight(), 256u);
    EXPECT_TRUE(picture.GetFormat().IsEqual(BGRA8));
    // Gives the four bytes in memory order, blue first; that is why red reads as 0, 0, 255, 255.
    const auto bytes = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = picture.GetPixelAddress(x, y);
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    const std::vector<int> red{0, 0, 255, 255};
    const std::vector<int> blue{255, 0, 0, 255};
    EXPECT_EQ(bytes(0, 255), red);
    // The strip's far corner, followed by the first pixel to its right and the first above it: a
    // shift by one row or column fails.
    EXPECT_EQ(bytes(63, 224), red);
    EXPECT_EQ(bytes(64, 255), blue);
    EXPECT_EQ(bytes(0, 223), blue);
    EXPECT_EQ(bytes(0, 0), blue);
    // Without a picture to fill the grab is refused.
    EXPECT_FALSE(renderer.GrabDisplayToPicture(nullptr));
}

TEST_F(RendererObjectTest, MatricesReachGLTransposed) {
    Open(true);
    // No two entries across the diagonal are equal, so a matrix sent without transposing would not
    // compare equal.
    const nMatrix4 view(1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1);
    renderer.SetViewMatrix(view);
    renderer.SetModelMatrix(nMatrix4::Identity);
    EXPECT_EQ(Integer(GL_MATRIX_MODE), GL_MODELVIEW);
    EXPECT_EQ(Floats(GL_MODELVIEW_MATRIX), Transposed(view));
    // View on the left: a translated model moves in view space.
    renderer.SetViewMatrix(nMatrix4::Identity);
    renderer.SetModelMatrix(nMatrix4::FromTranslation(1.0f, 2.0f, 3.0f));
    // The last four values are GL's translation column.
    const std::vector<float> model_view = Floats(GL_MODELVIEW_MATRIX);
    EXPECT_EQ(std::vector<float>(model_view.begin() + 12, model_view.end()),
              (std::vector<float>{1.0f, 2.0f, 3.0f, 1.0f}));
    renderer.SetViewMatrix(view);
    renderer.SetModelMatrix(nMatrix4::FromTranslation(1.0f, 2.0f, 3.0f));
    // This view is no plain translation, so multiplying in the wrong order gives another matrix.
    EXPECT_EQ(Floats(GL_MODELVIEW_MATRIX),
              Transposed(view.Mul(nMatrix4::FromTranslation(1.0f, 2.0f, 3.0f))));

    // The 1 and the -4 lie across the diagonal from each other, which makes a missing
    // transposition visible here too.
    const nMatrix4 projection(1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 1, 0, 0, -4, 0);
    renderer.SetProjectionMatrix(projection);
    EXPECT_EQ(Integer(GL_MATRIX_MODE), GL_PROJECTION);
    EXPECT_EQ(Floats(GL_PROJECTION_MATRIX), Transposed(projection));
    EXPECT_EQ(Transposed(renderer.GetProjection()), Transposed(projection));
    // The model-view stays where it was.
    EXPECT_EQ(Floats(GL_MODELVIEW_MATRIX),
              Transposed(view.Mul(nMatrix4::FromTranslation(1.0f, 2.0f, 3.0f))));
    EXPECT_NO_GL_ERROR();
}

// Works on a closed renderer, as the plane is only transformed and stored. The plane is given as a
// point and a normal in world space.
TEST_F(RendererObjectTest, TheClipPlaneGoesToTheViewItemsSpace) {
    // Without a view item, the loaded view: a camera at z = 5.
    renderer.SetViewMatrix(nMatrix4::FromTranslation(0.0f, 0.0f, -5.0f));
    // In view space the point lies at z = 1 - 5 = -4. The distance is minus the product of normal
    // and point, hence 4.
    renderer.SetClippingPlane(nVector(0.0f, 0.0f, 1.0f), nVector(0.0f, 0.0f, 1.0f));
    EXPECT_FLOAT_EQ(renderer.GetClipNormal().z, 1.0f);
    EXPECT_FLOAT_EQ(renderer.GetClipDistance(), 4.0f);

    // With one, its own inverse world matrix: a camera at y = 2 turned a
    // quarter about z, while another view is loaded.
    const nViewItemHooks saved = GetViewItemHooks();
    nViewItemHooks hooks;
    // Ignores the item and always answers with the same camera, so any non-null pointer will do as
    // the view item.
    hooks.get_view = [](nItem*, nViewItemState* out) {
        const nMatrix4 world = nMatrix4::Compose(nVector(0.0f, 2.0f, 0.0f),
                                                 nMatrix3::RotationZ(1.5707964f),
                                                 nVector(1.0f, 1.0f, 1.0f));
        out->inverse_world = world.Inverse();
        return true;
    };
    SetViewItemHooks(hooks);
    // Its address serves as a handle alone; nothing here reads it as an item.
    int item = 0;
    renderer.SetViewItem(reinterpret_cast<nItem*>(&item));
    renderer.SetClippingPlane(nVector(0.0f, 3.0f, 0.0f), nVector(0.0f, 1.0f, 0.0f));
    // The item is taken off before the old hooks return, so they are never asked about this
    // pointer.
    renderer.SetViewItem(nullptr);
    SetViewItemHooks(saved);
    const nVector& normal = renderer.GetClipNormal();
    // The normal turns from y onto the x axis. Which way round depends on the sense of the
    // rotation, so the sign is left open.
    EXPECT_NEAR(std::fabs(normal.x), 1.0f, 1e-5f);
    EXPECT_NEAR(normal.y, 0.0f, 1e-5f);
    EXPECT_NEAR(normal.z, 0.0f, 1e-5f);
    // The plane passes one unit above the camera, on the normal's side.
    EXPECT_NEAR(renderer.GetClipDistance(), -1.0f, 1e-5f);

    // Resets the normal but leaves the distance as it was, as the last check shows.
    renderer.ClearClippingPlane();
    EXPECT_EQ(renderer.GetClipNormal().x, 0.0f);
    EXPECT_EQ(renderer.GetClipNormal().w, 1.0f);
    EXPECT_NEAR(renderer.GetClipDistance(), -1.0f, 1e-5f);
}

// A setter that skips values equal to its cached ones would leave GL with the changes made here,
// so the default state has to be sent regardless.
TEST_F(RendererObjectTest, TheDefaultStateIsSentEvenWhereTheCacheAgrees) {
    Open(true);
    // State changed behind the cache's back.
    glMatrixMode(GL_TEXTURE);
    const GLfloat grey[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, grey);
    // The opposite of what the default state asks for, so a skipped call shows.
    glCullFace(GL_BACK);
    renderer.SetDefaultState();
    EXPECT_EQ(Integer(GL_MATRIX_MODE), GL_MODELVIEW);
    // The cached mode and GL's own must agree afterwards, or later changes of mode would be
    // skipped wrongly.
    EXPECT_EQ(renderer.GetMatrixMode(), static_cast<uint32_t>(GL_MODELVIEW));
    EXPECT_EQ(Integer(GL_CULL_FACE_MODE), GL_FRONT);
    EXPECT_EQ(Integer(GL_FRONT_FACE), GL_CCW);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_NORMALIZE));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_EQ(Integer(GL_DEPTH_FUNC), GL_LEQUAL);
    EXPECT_EQ(Integer(GL_FOG_MODE), GL_LINEAR);
    EXPECT_EQ(Integer(GL_ALPHA_TEST_FUNC), GL_GREATER);
    EXPECT_EQ(Integer(GL_LIGHT_MODEL_COLOR_CONTROL), GL_SEPARATE_SPECULAR_COLOR);
    EXPECT_EQ(Integer(GL_PERSPECTIVE_CORRECTION_HINT), GL_NICEST);
    GLfloat ambient[4] = {};
    glGetMaterialfv(GL_FRONT, GL_AMBIENT, ambient);
    EXPECT_EQ(std::vector<float>(ambient, ambient + 4), (std::vector<float>{0, 0, 0, 1}));
    EXPECT_NO_GL_ERROR();
}

// Reads the front face for one colour and the back face for the other, which shows that the
// setters reach both sides.
TEST_F(RendererObjectTest, MaterialSettersSendWhatGLAccepts) {
    Open(true);
    renderer.SetDefaultState();
    GLfloat colour[4] = {};
    // A change of alpha alone is a change.
    renderer.SetMaterialDiffuse(nVector(0.0f, 0.0f, 0.0f, 0.25f));
    glGetMaterialfv(GL_FRONT, GL_DIFFUSE, colour);
    EXPECT_EQ(colour[3], 0.25f);
    renderer.SetMaterialEmission(nVector(0.5f, 0.25f, 1.0f, 1.0f));
    glGetMaterialfv(GL_BACK, GL_EMISSION, colour);
    EXPECT_EQ(std::vector<float>(colour, colour + 4), (std::vector<float>{0.5f, 0.25f, 1.0f, 1.0f}));
    // GL takes a shininess from 0 to 128 and raises an error outside it, so values are clamped
    // first and NaN becomes 0. The 64 at the end shows that a NaN does not block the values after
    // it.
    const struct {
        float given, sent;
    } shininess[] = {{12.0f, 12.0f}, {500.0f, 128.0f}, {-3.0f, 0.0f}, {NAN, 0.0f}, {64.0f, 64.0f}};
    for (const auto& c : shininess) {
        renderer.SetMaterialShininess(c.given);
        // A value GL cannot hold, so that a failed read is not taken for a result.
        GLfloat sent = -1.0f;
        glGetMaterialfv(GL_FRONT, GL_SHININESS, &sent);
        EXPECT_EQ(sent, c.sent) << c.given;
        EXPECT_NO_GL_ERROR();
    }
}

// The renderer keeps a word for each unit, 0 when it is free. The test compares the words with
// what GL reports after binding and after releasing.
TEST_F(RendererObjectTest, TextureUnitsAreBoundAndRestoredFromTheirWords) {
    Open(true);
    GLTexture texture(&engine, 8, 8);
    const GLint name = static_cast<GLint>(texture.data.name);
    EXPECT_EQ(renderer.FindFreeTextureUnit(), 0);
    EXPECT_EQ(renderer.BindTextureData(0, &texture.data), &texture.data);
    renderer.BindTextureData(2, &texture.data);
    // Binding null gives null back and leaves the word at 0.
    EXPECT_EQ(renderer.BindTextureData(3, nullptr), nullptr);
    EXPECT_NO_GL_ERROR();
    EXPECT_EQ(renderer.GetTextureUnitState(0), nGL3Renderer::kUnitTexture2D);
    EXPECT_EQ(renderer.GetTextureUnitState(3), 0u);
    // The lowest free unit is given, not the one after the highest in use: 0 and 2 are taken, so
    // it is 1.
    EXPECT_EQ(renderer.FindFreeTextureUnit(), 1);
    EXPECT_EQ(Unit(0), (UnitState{true, name}));
    EXPECT_EQ(Unit(2), (UnitState{true, name}));
    // The active client unit is left alone.
    EXPECT_EQ(Integer(GL_CLIENT_ACTIVE_TEXTURE), GL_TEXTURE0);

    // Releases from the given unit upwards. Starting at the count or beyond it there is nothing to
    // release.
    renderer.ReleaseTextureUnits(renderer.GetTextureUnitCount());
    renderer.ReleaseTextureUnits(1000);
    EXPECT_EQ(Unit(0), (UnitState{true, name}));
    // Unit 0 lies below the start and keeps its texture, while unit 2 is released.
    renderer.ReleaseTextureUnits(1);
    EXPECT_EQ(Unit(0), (UnitState{true, name}));
    EXPECT_EQ(Unit(2), (UnitState{false, 0}));
    // A negative start counts as 0 and releases the remaining units.
    renderer.ReleaseTextureUnits(-4);
    EXPECT_EQ(Unit(0), (UnitState{false, 0}));
    EXPECT_EQ(renderer.GetTextureUnitState(0), 0u);
    EXPECT_EQ(renderer.FindFreeTextureUnit(), 0);
    // Units that do not exist are left alone.
    renderer.BindTexture(-1, texture.data.name);
    // The count is one past the last unit, the first index that has to be refused.
    renderer.BindTexture(renderer.GetTextureUnitCount(), texture.data.name);
    EXPECT_NO_GL_ERROR();
}

TEST_F(RendererObjectTest, ReleasingFromUnitEightKeepsTheFirstEight) {
    Open(true);
    GLTexture texture(&engine, 8, 8);
    for (int unit = 0; unit < 8; ++unit) renderer.BindTexture(unit, texture.data.name);
    // A release that starts just behind the bound units must not touch them, neither in the words
    // nor in GL.
    renderer.ReleaseTextureUnits(8);
    for (int unit = 0; unit < 8; ++unit) {
        EXPECT_EQ(renderer.GetTextureUnitState(unit), nGL3Renderer::kUnitTexture2D) << unit;
        EXPECT_EQ(Unit(unit), (UnitState{true, static_cast<GLint>(texture.data.name)})) << unit;
    }
    EXPECT_EQ(renderer.FindFreeTextureUnit(), 8);
    renderer.ReleaseTextureUnits(0);
    EXPECT_NO_GL_ERROR();
}

TEST_F(RendererObjectTest, UnitsPastTheFixedFunctionOnesAreFollowedOnTheShaderPath) {
    Open(false);
    // Units 3 to 8 need at least nine; stops here where the driver offers fewer.
    ASSERT_GT(renderer.GetTextureUnitCount(), 8);
    GLTexture texture(&engine, 8, 8);
    const GLint name = static_cast<GLint>(texture.data.name);
    // The lighting binds its maps to units 3 to 8.
    for (int unit = 3; unit <= 8; ++unit) renderer.BindTexture(unit, texture.data.name);
    EXPECT_NO_GL_ERROR();
    EXPECT_EQ(renderer.GetTextureUnitState(8), nGL3Renderer::kUnitTexture2D);
    // Unit 8 has the texture bound but no 2D texturing switched on, since that switch belongs to
    // the fixed-function units. Its word is set all the same, so the release below finds it.
    EXPECT_EQ(Unit(8), (UnitState{false, name}));
    EXPECT_EQ(Unit(7), (UnitState{true, name}));
    renderer.ReleaseTextureUnits(0);
    EXPECT_NO_GL_ERROR();
    for (int unit = 3; unit <= 8; ++unit) {
        EXPECT_EQ(renderer.GetTextureUnitState(unit), 0u) << unit;
        EXPECT_EQ(Unit(unit), (UnitState{false, 0})) << unit;
    }
}

// Compiles a small program of its own and checks both halves of the call: the sampler uniform
// holds the unit's number, and the texture is bound to that unit.
TEST_F(RendererObjectTest, SamplerUniformsNameTheUnit) {
    Open(false);
    const nGLEntryPoints& entries = renderer.GL();
    const char* source = "uniform sampler2D probe;\n"
                         "void main() { gl_FragColor = texture2D(probe, vec2(0.5)); }\n";
    const GLhandleARB shader = entries.glCreateShaderObjectARB(GL_FRAGMENT_SHADER);
    entries.glShaderSourceARB(shader, 1, &source, nullptr);
    entries.glCompileShaderARB(shader);
    GLint compiled = 0;
    entries.glGetObjectParameterivARB(shader, GL_OBJECT_COMPILE_STATUS_ARB, &compiled);
    ASSERT_EQ(compiled, 1);
    const GLhandleARB program = entries.glCreateProgramObjectARB();
    entries.glAttachObjectARB(program, shader);
    entries.glLinkProgramARB(program);
    // A uniform is set on the program in use, so this has to come before the sampler is bound.
    entries.glUseProgramObjectARB(program);
    GLTexture texture(&engine, 8, 8);
    renderer.BindSamplerUniform(program, 5, &texture.data, "probe");
    EXPECT_NO_GL_ERROR();
    // Starts at a number that is no unit, so an unset result cannot pass for one.
    GLint unit = -1;
    PFNGLGETUNIFORMIVARBPROC get_uniform = reinterpret_cast<PFNGLGETUNIFORMIVARBPROC>(
        DefaultGLResolver().get_proc("glGetUniformivARB"));
    get_uniform(program, entries.glGetUniformLocationARB(program, "probe"), &unit);
    EXPECT_EQ(unit, 5);
    EXPECT_EQ(Unit(5), (UnitState{true, static_cast<GLint>(texture.data.name)}));
    renderer.ReleaseTextureUnits(0);
    // Taken out of use first, because GL puts off deleting a program that is still current.
    entries.glUseProgramObjectARB(0);
    entries.glDeleteObjectARB(program);
    entries.glDeleteObjectARB(shader);
    EXPECT_NO_GL_ERROR();
}

TEST_F(RendererObjectTest, AFixedFunctionRendererBindsSamplersWithoutPrograms) {
    Open(true);
    // The entry point is null on this path, so the call below must bind the texture without
    // touching the uniform. The program name 1 stands for nothing.
    ASSERT_EQ(renderer.GL().glGetUniformLocationARB, nullptr);
    GLTexture texture(&engine, 8, 8);
    renderer.BindSamplerUniform(1, 1, &texture.data, "probe");
    EXPECT_EQ(renderer.GetTextureUnitState(1), nGL3Renderer::kUnitTexture2D);
    renderer.ReleaseTextureUnits(0);
    EXPECT_NO_GL_ERROR();
}

TEST_F(RendererObjectTest, AnOutputTextureIsAttachedToAFrameBufferObjectOfTheRenderer) {
    Open(true);
    GLTexture target(&engine, 64, 64);
    ASSERT_EQ(Integer(GL_FRAMEBUFFER_BINDING_EXT), 0);
    renderer.BindOutputTarget(&target.texture);
    EXPECT_NO_GL_ERROR();
    EXPECT_NE(Integer(GL_FRAMEBUFFER_BINDING_EXT), 0);
    // A texture attached wrongly would leave the object incomplete, though binding it raises no
    // error.
    EXPECT_EQ(renderer.GL().glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT),
              static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE_EXT));
    // Null goes back to the window, which is framebuffer 0.
    renderer.BindOutputTarget(nullptr);
    EXPECT_EQ(Integer(GL_FRAMEBUFFER_BINDING_EXT), 0);
    // A texture without render data changes nothing.
    nTexture bare(&engine);
    renderer.BindOutputTarget(&bare);
    EXPECT_EQ(Integer(GL_FRAMEBUFFER_BINDING_EXT), 0);
    EXPECT_NO_GL_ERROR();
}

TEST_F(RendererObjectTest, AFixedFunctionClearGoesToTheOutputTexture) {
    Open(true);
    // Blackens the whole window first, so that a clear reaching it instead of the texture would be
    // seen.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    GLTexture target(&engine, 64, 64);
    renderer.SetOutputTexture(&target.texture);
    renderer.ClearFrame(0.25f, 0.5f, 0.75f, 1.0f, false);
    EXPECT_NO_GL_ERROR();
    renderer.SetOutputTexture(nullptr);
    // Binds the window again, as ReadPixel below reads whichever framebuffer is bound.
    renderer.BindOutputTarget(nullptr);
    EXPECT_TRUE(NearPixel(target.Texel(5, 5), {64, 128, 191, 255}, 1));
    EXPECT_TRUE(NearPixel(ReadPixel(5, 5), {0, 0, 0, 255}, 0));
    // Without an output texture the window is cleared.
    renderer.ClearFrame(1.0f, 0.0f, 0.0f, 1.0f, false);
    EXPECT_TRUE(NearPixel(ReadPixel(5, 5), {255, 0, 0, 255}, 0));
    EXPECT_NO_GL_ERROR();
}

// The window is larger than the texture, so just its lower left 64 by 32 pixels can be taken.
TEST_F(RendererObjectTest, TheDisplayIsCopiedIntoWhatFitsOfATexture) {
    Open(true);
    renderer.ClearFrame(0.0f, 1.0f, 0.0f, 1.0f, false);
    GLTexture small(&engine, 64, 32);
    // Stands for a binding the caller had made; the copy has to bind its own texture and then put
    // this one back.
    glBindTexture(GL_TEXTURE_2D, 7);
    renderer.CopyDisplayToTexture(&small.texture);
    EXPECT_NO_GL_ERROR();
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), 7);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The last texel of the last row, which shows that the copy fills the texture to its far
    // corner.
    EXPECT_TRUE(NearPixel(small.Texel(63, 31), {0, 255, 0, 255}, 0));
    nTexture bare(&engine);
    // A texture without render data and a null one are both passed over without a GL error.
    renderer.CopyDisplayToTexture(&bare);
    renderer.CopyDisplayToTexture(nullptr);
    EXPECT_NO_GL_ERROR();
}

} // namespace
