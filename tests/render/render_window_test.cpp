// The renderer's own window and context: display modes, the surface format,
// multisampling and its fall-back, the set-up's report, size changes and
// what closing leaves behind.
#include "gl3_renderer.h"
#include "gl_fixture.h"

#include "../support/log_capture.h"
#include "engine/vantor.h"

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

const char kAlreadyOpen[] = "[*] Renderer is already open, will not reopen without closing first.\n";

// A renderer on its own engine with the log captured; closed by its
// destructor when a test leaves it open.
class RenderWindow : public ::testing::Test {
protected:
    RenderWindow() : renderer(&engine, false) {}

    void SetSystemBits(uint32_t bits) { renderer.SetSystemWord(renderer.GetSystemWord() | bits); }
    // Where in the log each line is, in order, other lines allowed between;
    // empty when one is missing or out of order.
    ::testing::AssertionResult InOrder(const Lines& wanted) const {
        size_t at = 0;
        for (const std::string& line : wanted) {
            while (at < log.Lines().size() && log.Lines()[at] != line) ++at;
            if (at == log.Lines().size())
                return ::testing::AssertionFailure() << "'" << line << "' missing or out of order in:\n"
                                                     << log.Text();
            ++at;
        }
        return ::testing::AssertionSuccess();
    }
    platform::Window* Window() { return static_cast<platform::Window*>(renderer.GetWindowHandle()); }
    void ExpectOutput(int width, int height) {
        float size[2] = {0, 0};
        renderer.GetOutputSize(size);
        EXPECT_EQ(size[0], float(width));
        EXPECT_EQ(size[1], float(height));
        int x = -1, y = -1, w = 0, h = 0;
        renderer.GetViewport(&x, &y, &w, &h);
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, 0);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
    }

    nLogCapture log;
    nVantor engine;
    nGL3Renderer renderer;
};

// Whether the name is a frame-buffer object of the current context.
bool IsFramebuffer(GLuint name) {
    static const auto is_framebuffer =
        reinterpret_cast<PFNGLISFRAMEBUFFEREXTPROC>(platform::GetGLProcAddress("glIsFramebufferEXT"));
    return is_framebuffer(name) == GL_TRUE;
}

// Clears the colour buffer to the colour and reads it back at (x, y).
::testing::AssertionResult ClearsTo(gltest::Pixel colour, int x, int y) {
    glClearColor(colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, colour.a / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return gltest::NearPixel(gltest::ReadPixel(x, y), colour, 1);
}

std::string DriverLine(const char* label, GLenum name) {
    return std::string(label) + reinterpret_cast<const char*>(glGetString(name)) + "\n";
}

TEST_F(RenderWindow, DisplayModesGiveTheirWindow) {
    const struct {
        int mode;
        bool shown, fullscreen;
        int x, y;
        const char* warning;
    } cases[] = {
        {0, true, false, 32, 32, nullptr},
        {1, true, true, 0, 0, nullptr},
        {2, false, false, 32, 32, nullptr},
        {5, true, false, 32, 32, "[*] Unsupported mode (5), defaulting to windowed.\n"},
    };
    SetSystemBits(kSystemDisableShader);
    // Keeps the video system, and with it the cursor's state, alive between
    // the renderer's windows.
    gltest::GLWindow keep;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        log.Clear();
        ASSERT_TRUE(renderer.Open(160, 120, 32, c.mode)) << log.Text();
        EXPECT_NO_GL_ERROR();
        EXPECT_TRUE(renderer.IsOpen());
        EXPECT_FALSE(renderer.IsClosed());
        EXPECT_EQ(renderer.IsFullscreen(), c.fullscreen);
        platform::WindowState state;
        ASSERT_TRUE(platform::GetWindowState(Window(), &state));
        EXPECT_EQ(state.shown, c.shown);
        EXPECT_EQ(state.fullscreen, c.fullscreen);
        EXPECT_EQ(state.x, c.x);
        EXPECT_EQ(state.y, c.y);
        int width = 0, height = 0;
        platform::GetWindowClientSize(Window(), &width, &height);
        EXPECT_EQ(width, 160);
        EXPECT_EQ(height, 120);
        EXPECT_EQ(log.Count("[*] Unsupported mode (5), defaulting to windowed.\n"), c.warning ? 1 : 0);
        // The cursor hides over a fullscreen window only, and shows again
        // whatever the mode.
        EXPECT_EQ(platform::IsMouseCursorShown(), !c.fullscreen);
        renderer.Close();
        EXPECT_TRUE(platform::IsMouseCursorShown());
        EXPECT_FALSE(renderer.IsOpen());
        EXPECT_TRUE(renderer.IsClosed());
        EXPECT_EQ(renderer.GetWindowHandle(), nullptr);
    }
}

// The off-screen video driver's surfaces hold one colour buffer, so
// GL_DOUBLEBUFFER reads 0 there whatever was asked; frames are drawn to and
// read from the back buffer.
TEST_F(RenderWindow, ContextIsCompatibilityRGBA8Depth24WithoutStencilDrawingToTheBack) {
    SetSystemBits(kSystemDisableShader);
    ASSERT_TRUE(renderer.Open(64, 64, 32, 2)) << log.Text();
    const struct {
        GLenum name;
        GLint value;
    } wanted[] = {{GL_RED_BITS, 8},     {GL_GREEN_BITS, 8},  {GL_BLUE_BITS, 8},
                  {GL_ALPHA_BITS, 8},   {GL_DEPTH_BITS, 24}, {GL_STENCIL_BITS, 0},
                  {GL_SAMPLES, 0},      {GL_DRAW_BUFFER, GL_BACK}, {GL_READ_BUFFER, GL_BACK}};
    for (const auto& w : wanted) {
        GLint value = -1;
        glGetIntegerv(w.name, &value);
        EXPECT_EQ(value, w.value) << std::hex << w.name;
    }
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_NE(profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT, 0);
    EXPECT_NO_GL_ERROR();
}

TEST_F(RenderWindow, AntialiasingAsksForSamplesAndFallsBackWithoutThem) {
    SetSystemBits(kSystemDisableShader | kSystemAntialiasing);
    ASSERT_TRUE(renderer.Open(64, 64, 32, 2)) << log.Text();
    GLint samples = 0;
    glGetIntegerv(GL_SAMPLES, &samples);
    EXPECT_GE(samples, 2);
    EXPECT_TRUE(glIsEnabled(GL_MULTISAMPLE));
    EXPECT_TRUE(log.Has("Using 4x supersampling.\n"));
    EXPECT_EQ(log.Text().find("going on without multisampling"), std::string::npos) << log.Text();
    EXPECT_NO_GL_ERROR();
    renderer.Close();

    // More samples than the driver has: the window is made without them.
    log.Clear();
    renderer.SetMultisampleSamples(64);
    ASSERT_TRUE(renderer.Open(64, 64, 32, 2)) << log.Text();
    EXPECT_NE(log.Text().find("going on without multisampling"), std::string::npos) << log.Text();
    EXPECT_TRUE(log.Has("Using 4x supersampling.\n"));
    glGetIntegerv(GL_SAMPLES, &samples);
    EXPECT_EQ(samples, 0);
    EXPECT_FALSE(glIsEnabled(GL_MULTISAMPLE));
    EXPECT_NO_GL_ERROR();
}

TEST_F(RenderWindow, SetUpReportsInOrderAndFollowsTheFlags) {
    const struct {
        uint32_t bits;
        const char* supersampling;
        const char* hdr;
        bool exposure_kept;
    } cases[] = {
        {0, "No supersampling.\n", "No HDR support.\n", false},
        {kSystemAntialiasing | kSystemUseFloatTarget | kSystemDisableMultipleRenderTarget,
         "Using 4x supersampling.\n", "Full HDR support.\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        renderer.SetSystemWord(kSystemDisableShader | c.bits);
        renderer.SetControlWord(kControlExposure | kControlBloom);
        log.Clear();
        ASSERT_TRUE(renderer.Open(96, 64, 32, 2)) << log.Text();
        const bool mrt_off = (c.bits & kSystemDisableMultipleRenderTarget) != 0;
        Lines wanted{"[H] Starting OpenGL 3 renderer...\n", c.supersampling, c.hdr,
                     DriverLine("Vendor: ", GL_VENDOR), DriverLine("Renderer: ", GL_RENDERER),
                     DriverLine("Version: ", GL_VERSION), "\n"};
        if (mrt_off) wanted.push_back("[*] MRT support is disabled.\n");
        EXPECT_TRUE(InOrder(wanted));
        EXPECT_EQ(log.Count("[*] MRT support is disabled.\n"), mrt_off ? 1 : 0);
        // The driver's lines come as one block closed by an empty line.
        const Lines& lines = log.Lines();
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            if (lines[i].rfind("Version: ", 0) == 0) {
                EXPECT_EQ(lines[i + 1], "\n");
            }
        EXPECT_EQ(renderer.HasControlFlag(kControlExposure), c.exposure_kept);
        EXPECT_TRUE(renderer.HasControlFlag(kControlBloom));
        ExpectOutput(96, 64);
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], 96);
        EXPECT_EQ(viewport[3], 64);
        // Fixed-function: no frame-buffer objects.
        EXPECT_EQ(renderer.GetPostFramebuffer(), 0u);
        EXPECT_EQ(renderer.GetGBufferFramebuffer(), 0u);
        EXPECT_EQ(renderer.GetShadowFramebuffer(), 0u);
        EXPECT_NO_GL_ERROR();
        renderer.Close();
        EXPECT_FALSE(renderer.HasSystemFlag(kSystemDisableMultipleRenderTarget));
        EXPECT_TRUE(renderer.HasSystemFlag(kSystemDisableShader));
    }
}

TEST_F(RenderWindow, SecondOpenIsRefusedWhileOpenOnWindowAnswersTrue) {
    SetSystemBits(kSystemDisableShader);
    ASSERT_TRUE(renderer.Open(64, 64, 32, 2));
    nWindowHandle window = renderer.GetWindowHandle();
    log.Clear();
    EXPECT_FALSE(renderer.Open(128, 128, 32, 2));
    EXPECT_EQ(log.Lines(), Lines{kAlreadyOpen});
    log.Clear();
    EXPECT_TRUE(renderer.OpenOnWindow(Window(), 128, 128, true));
    EXPECT_EQ(log.Lines(), Lines{kAlreadyOpen});
    // Nothing was made again.
    EXPECT_TRUE(renderer.IsOpen());
    EXPECT_EQ(renderer.GetWindowHandle(), window);
    ExpectOutput(64, 64);
    EXPECT_NO_GL_ERROR();
}

TEST_F(RenderWindow, CloseThenOpenAgain) {
    SetSystemBits(kSystemDisableShader);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        log.Clear();
        ASSERT_TRUE(renderer.Open(64 + round * 32, 64, 32, 2)) << log.Text();
        EXPECT_EQ(log.Count("[H] Starting OpenGL 3 renderer...\n"), 1);
        ExpectOutput(64 + round * 32, 64);
        EXPECT_TRUE(ClearsTo({64, 128, 191, 255}, 10, 10));
        EXPECT_NO_GL_ERROR();
        renderer.Close();
        EXPECT_TRUE(renderer.IsClosed());
        EXPECT_EQ(renderer.GetWindowHandle(), nullptr);
    }
    // Closing a closed renderer is harmless.
    renderer.Close();
    EXPECT_FALSE(renderer.IsOpen());
}

TEST_F(RenderWindow, ResizeRefusesBadSidesAndDrawsAtAGoodSize) {
    EXPECT_FALSE(renderer.Resize(320, 200)) << "not open";
    ASSERT_TRUE(renderer.Open(128, 96, 32, 2)) << log.Text();
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    ASSERT_GT(max_size, 0);
    platform::Window* window = Window();
    const struct {
        int width, height;
    } refused[] = {{0, 600}, {600, 0}, {-1, 600}, {600, -7}, {max_size + 1, 600}, {600, max_size + 1}};
    for (const auto& r : refused) {
        SCOPED_TRACE(std::to_string(r.width) + " x " + std::to_string(r.height));
        log.Clear();
        EXPECT_FALSE(renderer.Resize(r.width, r.height));
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(log.Lines()[0].rfind("[!] Refusing the output size " + std::to_string(r.width) +
                                           " x " + std::to_string(r.height),
                                       0),
                  0u)
            << log.Lines()[0];
        ExpectOutput(128, 96);
        EXPECT_NO_GL_ERROR();
    }
    // The objects made at set-up live through the new window.
    const GLuint gbuffer = renderer.GetGBufferFramebuffer();
    ASSERT_NE(gbuffer, 0u);
    renderer.GL().glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, gbuffer);
    renderer.GL().glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);

    ASSERT_TRUE(renderer.Resize(320, 200)) << log.Text();
    EXPECT_EQ(Window(), window) << "the handle others hold stays good";
    ExpectOutput(320, 200);
    int width = 0, height = 0;
    platform::GetWindowClientSize(window, &width, &height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 200);
    EXPECT_TRUE(IsFramebuffer(gbuffer));
    // The far corner of the new size is drawn.
    EXPECT_TRUE(ClearsTo({64, 128, 191, 255}, 319, 199));
    EXPECT_NO_GL_ERROR();
}

// A window whose client area changed under the renderer: the output, the
// viewport and every render map follow it; an unchanged size makes nothing
// again.
TEST_F(RenderWindow, UpdateSizeMakesTheMapsForTheWindowsNewSize) {
    ASSERT_TRUE(renderer.Open(128, 96, 32, 2)) << log.Text();
    const auto map_size = [&](int slot) {
        const auto* data = dynamic_cast<const nGL3Renderer::GL_TextureData*>(
            renderer.GetRenderMap(slot)->GetRenderData());
        GLint size[2] = {};
        glBindTexture(GL_TEXTURE_2D, data ? data->name : 0);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &size[0]);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &size[1]);
        glBindTexture(GL_TEXTURE_2D, 0);
        return std::vector<int>{size[0], size[1]};
    };
    ASSERT_TRUE(platform::ResizeGLWindow(Window(), 200, 160));
    renderer.UpdateSize();
    ExpectOutput(200, 160);
    for (int slot : {nGL3Renderer::kMapDepth, nGL3Renderer::kMapAttr0, nGL3Renderer::kMapAttr1,
                     nGL3Renderer::kMapCompose}) {
        EXPECT_EQ(map_size(slot), (std::vector<int>{200, 160})) << slot;
    }
    EXPECT_EQ(renderer.GetRenderMap(nGL3Renderer::kMapFx0)->GetWidth(), 50u);
    EXPECT_EQ(renderer.GetRenderMap(nGL3Renderer::kMapFx0)->GetHeight(), 40u);
    EXPECT_FLOAT_EQ(renderer.GetInverseRenderMapSize().x, 1.0f / 200.0f);
    const nTexture* compose = renderer.GetRenderMap(nGL3Renderer::kMapCompose);
    const auto* data = dynamic_cast<const nGL3Renderer::GL_TextureData*>(compose->GetRenderData());
    const GLuint name = data->name;
    renderer.UpdateSize();
    EXPECT_EQ(renderer.GetRenderMap(nGL3Renderer::kMapCompose)->GetRenderData(), data);
    EXPECT_EQ(data->name, name);
    EXPECT_NO_GL_ERROR();
}

TEST_F(RenderWindow, OpenRefusesSizesItCannotDraw) {
    SetSystemBits(kSystemDisableShader);
    const struct {
        int width, height, mode;
        const char* line;
    } cases[] = {
        {0, 600, 0, "[!] Refusing the output size 0 x 600: each side must be at least 1.\n"},
        {800, -1, 1, "[!] Refusing the output size 800 x -1: each side must be at least 1.\n"},
        {20000, 20000, 1, "[!] failed to switch to fullscreen.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        log.Clear();
        EXPECT_FALSE(renderer.Open(c.width, c.height, 32, c.mode));
        EXPECT_TRUE(log.Has(c.line)) << log.Text();
        EXPECT_FALSE(renderer.IsOpen());
        EXPECT_EQ(renderer.GetWindowHandle(), nullptr);
        EXPECT_FALSE(renderer.IsFullscreen());
    }
    // A window the system does not make is a failure, not an open renderer.
    log.Clear();
    EXPECT_FALSE(renderer.Open(20000, 20000, 32, 0));
    EXPECT_NE(log.Text().find("[!] could not create the render window"), std::string::npos)
        << log.Text();
    EXPECT_FALSE(renderer.IsOpen());
}

// On the caller's window and context, which outlive the renderer.
class RenderOnTestWindow : public RenderWindow {
protected:
    void SetUp() override { ASSERT_TRUE(gl.ok()) << platform::LastError(); }
    gltest::GLWindow gl;
};

TEST_F(RenderOnTestWindow, LargerThanTheDriverTakesIsRefused) {
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    SetSystemBits(kSystemDisableShader);
    EXPECT_FALSE(renderer.OpenOnWindow(gl.window(), max_size + 1, 256, false));
    EXPECT_TRUE(log.Has("[!] Refusing the output size " + std::to_string(max_size + 1) +
                        " x 256: each side must be from 1 to " + std::to_string(max_size) + ".\n"))
        << log.Text();
    EXPECT_FALSE(renderer.IsOpen());
    EXPECT_FALSE(renderer.OpenOnWindow(gl.window(), 256, 0, false));
    EXPECT_FALSE(renderer.IsOpen());
    EXPECT_NO_GL_ERROR();
    // The caller's window survives the refusals.
    ASSERT_TRUE(renderer.OpenOnWindow(gl.window(), 256, 256, false));
    EXPECT_EQ(renderer.GetWindowHandle(), gl.window());
}

TEST_F(RenderWindow, OnTheCallersWindowWithAContextOfItsOwn) {
    SetSystemBits(kSystemDisableShader | kSystemAntialiasing);
    // Without a window to make a context on, or a current one to use.
    platform::MakeGLCurrent(nullptr, nullptr);
    const struct {
        bool create_context;
        const char* line;
    } refused[] = {{true, "[!] Couldn't get a device context for rendering window.\n"},
                   {false, "[!] No current GL context to set the renderer up on.\n"}};
    for (const auto& r : refused) {
        log.Clear();
        EXPECT_FALSE(renderer.OpenOnWindow(nullptr, 64, 64, r.create_context));
        EXPECT_TRUE(log.Has(r.line)) << log.Text();
        EXPECT_FALSE(renderer.IsOpen());
    }

    platform::WindowOptions options;
    options.width = options.height = 64;
    options.opengl = options.hidden = true;
    platform::Window* window = platform::OpenWindow(options);
    ASSERT_NE(window, nullptr) << platform::LastError();
    ASSERT_TRUE(renderer.OpenOnWindow(window, 64, 64, true)) << log.Text();
    EXPECT_EQ(renderer.GetWindowHandle(), window);
    // The caller chose the window's format: no multisampling is asked.
    GLint samples = -1;
    glGetIntegerv(GL_SAMPLES, &samples);
    EXPECT_EQ(samples, 0);
    EXPECT_NO_GL_ERROR();
    renderer.Close();
    // The window is still the caller's to use.
    platform::GLContext* context = platform::CreateGLContext(window);
    EXPECT_NE(context, nullptr) << platform::LastError();
    platform::DeleteGLContext(context);
    platform::CloseWindow(window);
}

TEST_F(RenderOnTestWindow, CloseLeavesNoFramebufferOfTheRenderer) {
    const struct {
        const char* name;
        bool fixed_function_after_open;
    } cases[] = {{"deferred", false}, {"switched to fixed-function while open", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        renderer.SetSystemWord(0);
        ASSERT_TRUE(renderer.OpenOnWindow(gl.window(), 256, 256, false)) << log.Text();
        const GLuint names[3] = {renderer.GetPostFramebuffer(), renderer.GetGBufferFramebuffer(),
                                 renderer.GetShadowFramebuffer()};
        for (GLuint name : names) {
            ASSERT_NE(name, 0u);
            // A generated name becomes an object once bound.
            renderer.GL().glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, name);
            EXPECT_TRUE(IsFramebuffer(name));
        }
        EXPECT_NE(names[0], names[1]);
        EXPECT_NE(names[1], names[2]);
        renderer.GL().glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        if (c.fixed_function_after_open) SetSystemBits(kSystemDisableShader);
        renderer.Close();
        for (GLuint name : names) EXPECT_FALSE(IsFramebuffer(name)) << name;
        EXPECT_EQ(renderer.GetPostFramebuffer(), 0u);
        EXPECT_EQ(renderer.GetGBufferFramebuffer(), 0u);
        EXPECT_EQ(renderer.GetShadowFramebuffer(), 0u);
        EXPECT_NO_GL_ERROR();
    }
}

TEST_F(RenderOnTestWindow, UpdateSizeFollowsTheWindow) {
    SetSystemBits(kSystemDisableShader);
    ASSERT_TRUE(renderer.OpenOnWindow(gl.window(), 128, 64, false));
    ExpectOutput(128, 64);
    renderer.UpdateSize();
    float size[2] = {0, 0};
    renderer.GetOutputSize(size);
    EXPECT_EQ(size[0], float(gltest::kSize));
    EXPECT_EQ(size[1], float(gltest::kSize));
    // The caller's window is the caller's to size.
    ASSERT_TRUE(renderer.Resize(200, 100));
    int width = 0, height = 0;
    platform::GetWindowClientSize(gl.window(), &width, &height);
    EXPECT_EQ(width, gltest::kSize);
    EXPECT_NO_GL_ERROR();
    renderer.Close();
    EXPECT_EQ(renderer.GetWindowHandle(), nullptr);
    // The caller's window and context are still there.
    EXPECT_TRUE(ClearsTo({255, 0, 0, 255}, 1, 1));
    EXPECT_NO_GL_ERROR();
}

TEST_F(RenderWindow, OutputsMoveTheContextBetweenWindows) {
    SetSystemBits(kSystemDisableShader);
    ASSERT_TRUE(renderer.Open(64, 64, 32, 2));
    gltest::GLWindow other(32, 32);
    ASSERT_TRUE(other.ok());
    nRenderOutput output;
    ASSERT_TRUE(renderer.CreateOutput(other.window(), &output));
    EXPECT_EQ(output.surface, other.window());
    renderer.SetOutput(&output);
    EXPECT_FALSE(log.Has("[!] could not set output.\n"));
    EXPECT_TRUE(ClearsTo({0, 255, 0, 255}, 1, 1));
    renderer.SetOutput(nullptr);
    EXPECT_TRUE(ClearsTo({0, 0, 255, 255}, 40, 40));
    EXPECT_NO_GL_ERROR();
    renderer.ReleaseOutput(&output);
    EXPECT_EQ(output.surface, nullptr);
    renderer.SetOutput(&output);
    EXPECT_TRUE(log.Has("[!] could not set output.\n"));
    // No window to draw on: the renderer closes.
    log.Clear();
    EXPECT_FALSE(renderer.CreateOutput(nullptr, &output));
    EXPECT_EQ(log.Lines(), Lines{"[!] Couldn't get a device context for rendering window.\n"});
    EXPECT_FALSE(renderer.IsOpen());
}

} // namespace
