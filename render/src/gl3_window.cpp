#include "gl3_renderer.h"

#include "foundation/log.h"
#include "platform/gl.h"

namespace {

// The product and its web address, as the banner names them.
constexpr const char* kWindowTitle = "Orvanta (https://www.orvanta.example/)";

// Where windowed render windows open.
constexpr int kWindowedPosition = 32;

// Context creation skipped: the set-up runs on the context current on the
// caller's window.
constexpr int kModeCurrentContext = 3;

// Sides run from 1 to the largest texture the driver takes, as the render
// maps are textures of the output size; limit 0 while no context tells it.
bool AcceptOutputSize(int width, int height, int limit) {
    const bool too_large = limit > 0 && (width > limit || height > limit);
    if (width > 0 && height > 0 && !too_large) return true;
    *g_log << "[!] "
           << "Refusing the output size " << width << " x " << height << ": each side must be ";
    if (limit > 0)
        *g_log << "from 1 to " << limit << ".\n";
    else
        *g_log << "at least 1.\n";
    return false;
}

const char* DriverString(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : "";
}

void LogAlreadyOpen() {
    *g_log << "[*] "
           << "Renderer is already open, will not reopen without closing first.\n";
}

} // namespace

bool nGL3Renderer::Open(int width, int height, int bpp, int mode) {
    if (IsOpen()) {
        LogAlreadyOpen();
        return false;
    }
    // A window the size could never be drawn at is not made at all.
    if (!AcceptOutputSize(width, height, 0)) return false;
    m_foreign_window = false;
    m_window_samples = HasSystemFlag(kSystemAntialiasing) ? m_multisample_samples : 0;
    if (!CreateRenderWindow(width, height, bpp, mode)) return false;
    return Setup(width, height, bpp, mode);
}

bool nGL3Renderer::OpenOnWindow(platform::Window* window, int width, int height,
                                bool create_context) {
    if (IsOpen()) {
        LogAlreadyOpen();
        return true;
    }
    m_window = window;
    m_output_surface = window;
    m_foreign_window = true;
    m_window_samples = 0;
    SetFullscreenState(false);
    return Setup(width, height, 32, create_context ? 0 : kModeCurrentContext);
}

bool nGL3Renderer::CreateRenderWindow(int width, int height, int, int mode) {
    if (mode != 0 && mode != 1 && mode != 2) {
        *g_log << "[*] "
               << "Unsupported mode (" << mode << "), defaulting to windowed.\n";
        mode = 0;
    }
    platform::WindowOptions options;
    options.title = kWindowTitle;
    options.width = width;
    options.height = height;
    options.opengl = true;
    options.fullscreen = mode == 1;
    options.hidden = mode == 2;
    options.x = mode == 1 ? 0 : kWindowedPosition;
    options.y = options.x;
    options.gl_samples = m_window_samples;
    m_window = platform::OpenWindow(options);
    if (!m_window && m_window_samples > 0) {
        *g_log << "[*] "
               << "No multisampled render window: " << platform::LastError()
               << "; going on without multisampling.\n";
        m_window_samples = options.gl_samples = 0;
        m_window = platform::OpenWindow(options);
    }
    if (!m_window) {
        if (mode == 1)
            *g_log << "[!] "
                   << "failed to switch to fullscreen.\n";
        else
            *g_log << "[!] "
                   << "could not create the render window: " << platform::LastError() << "\n";
        return false;
    }
    SetFullscreenState(mode == 1);
    if (mode == 1) platform::ShowMouseCursor(false);
    return true;
}

bool nGL3Renderer::CreateOutput(nWindowHandle window, nRenderOutput* output) {
    if (!output) return false;
    output->window = window;
    output->surface = static_cast<platform::Window*>(window);
    if (!output->surface) {
        *g_log << "[!] "
               << "Couldn't get a device context for rendering window.\n";
        Close();
        return false;
    }
    // The pixel format came with the window: the platform layer asks for it
    // before the window exists.
    return true;
}

void nGL3Renderer::SetOutput(nRenderOutput* output) {
    platform::Window* surface = output ? output->surface : m_window;
    // On the caller's context the caller decides what is current.
    if (m_context && (!surface || !platform::MakeGLCurrent(surface, m_context)))
        *g_log << "[!] "
               << "could not set output.\n";
    m_output_surface = surface;
}

void nGL3Renderer::ReleaseOutput(nRenderOutput* output) {
    if (output) output->surface = nullptr;
}

bool nGL3Renderer::CreateContext(int width, int height, int bpp, int mode) {
    nRenderOutput output;
    if (!CreateOutput(m_window, &output)) return false;
    m_context = platform::CreateGLContext(m_window);
    if (!m_context && m_window_samples > 0) {
        // The driver made the multisampled window but no context on it: the
        // window is made again without samples.
        *g_log << "[*] "
               << "No context on the multisampled render window: " << platform::LastError()
               << "; going on without multisampling.\n";
        platform::CloseWindow(m_window);
        m_window = nullptr;
        m_window_samples = 0;
        if (!CreateRenderWindow(width, height, bpp, mode)) return false;
        return CreateContext(width, height, bpp, mode);
    }
    if (!m_context) {
        *g_log << "[!] "
               << "could not create rendering context.\n";
        return false;
    }
    SetOutput(&output);
    // Also after the fall-back, so that the state tells what the window has.
    if (!m_foreign_window && HasSystemFlag(kSystemAntialiasing)) {
        GLint sample_buffers = 0;
        glGetIntegerv(GL_SAMPLE_BUFFERS, &sample_buffers);
        if (sample_buffers > 0)
            glEnable(GL_MULTISAMPLE);
        else
            glDisable(GL_MULTISAMPLE);
    }
    SetOutputSize(static_cast<float>(width), static_cast<float>(height));
    return true;
}

bool nGL3Renderer::Setup(int width, int height, int bpp, int mode) {
    if (!AcceptOutputSize(width, height, 0)) {
        Close();
        return false;
    }
    // The render maps decide their 32-bit depth fall-back afresh from here.
    m_depth24_fallback = false;
    *g_log << "[H] "
           << "Starting OpenGL 3 renderer...\n";
    *g_log << (HasSystemFlag(kSystemAntialiasing) ? "Using 4x supersampling.\n"
                                                  : "No supersampling.\n");
    if (HasSystemFlag(kSystemUseFloatTarget)) {
        *g_log << "Full HDR support.\n";
    } else {
        *g_log << "No HDR support.\n";
        m_control_word &= ~kControlExposure;
    }
    if (mode != kModeCurrentContext && !CreateContext(width, height, bpp, mode)) {
        Close();
        return false;
    }
    // Every context tells a texture limit of at least 64.
    GLint max_texture_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_size);
    m_max_texture_size = max_texture_size;
    if (max_texture_size <= 0)
        *g_log << "[!] "
               << "No current GL context to set the renderer up on.\n";
    if (max_texture_size <= 0 || !AcceptOutputSize(width, height, max_texture_size) ||
        !LoadExtensions()) {
        Close();
        return false;
    }
    if (!HasSystemFlag(kSystemDisableShader) && !LoadShaderLibrary()) {
        Close();
        return false;
    }
    m_open = true;
    *g_log << "Vendor: " << DriverString(GL_VENDOR) << "\n";
    *g_log << "Renderer: " << DriverString(GL_RENDERER) << "\n";
    *g_log << "Version: " << DriverString(GL_VERSION) << "\n";
    *g_log << "\n";
    SetDefaultState();
    SetOutputSize(static_cast<float>(width), static_cast<float>(height));
    SetViewport(0, 0, width, height);
    if (!HasSystemFlag(kSystemDisableShader)) {
        if (HasFramebuffers() && m_gl.glGenFramebuffersEXT) {
            m_gl.glGenFramebuffersEXT(1, &m_fbo_post);
            m_gl.glGenFramebuffersEXT(1, &m_fbo_gbuffer);
            m_gl.glGenFramebuffersEXT(1, &m_fbo_shadow);
        }
        // A failure ends the set-up with the renderer left open.
        if (!LoadCoreShaders()) return false;
        CreateRenderMaps(width, height);
        CreateShadowMaps();
    }
    BindOutputTarget(nullptr);
    glReadBuffer(GL_BACK);
    m_closed = false;
    if (HasSystemFlag(kSystemDisableMultipleRenderTarget))
        *g_log << "[*] "
               << "MRT support is disabled.\n";
    return true;
}

void nGL3Renderer::Close() {
    FreeGLResources();
    // Closing a fullscreen window gives the display its desktop mode back;
    // the fullscreen flag stays.
    platform::ShowMouseCursor(true);
    m_open = false;
    m_closed = true;
    platform::DeleteGLContext(m_context);
    m_context = nullptr;
    m_max_texture_size = 0;
    m_output_surface = nullptr;
    if (!m_foreign_window) platform::CloseWindow(m_window);
    m_window = nullptr;
}

void nGL3Renderer::FreeGLResources() {
    ReleaseFixedFunctionResources();
    if (m_debug_depth_texture) glDeleteTextures(1, &m_debug_depth_texture);
    m_debug_depth_texture = 0;
    // A frame-buffer object exists only where the driver has the entries.
    auto release = [this](uint32_t& name) {
        if (name && m_gl.glDeleteFramebuffersEXT) m_gl.glDeleteFramebuffersEXT(1, &name);
        name = 0;
    };
    release(m_fbo_post);
    ReleasePatternTextures();
    // Whichever path is on now: the fixed-function bit may have been set
    // after the maps were made.
    FreeRenderMaps();
    FreeShadowMaps();
    ReleaseShaderLibrary();
    // The G-buffer and shadow objects go whichever path is on now: the
    // fixed-function bit may have been set after they were made.
    release(m_fbo_gbuffer);
    release(m_fbo_shadow);
    m_system_word &= ~kSystemDisableMultipleRenderTarget;
    for (int32_t pass = 0; pass < kProgramCacheCount; ++pass) FreeProgramCache(pass);
    ReleaseStageCache();
    FreePrimitiveState();
}

bool nGL3Renderer::Resize(int width, int height) {
    if (!IsOpen() || !AcceptOutputSize(width, height, m_max_texture_size)) return false;
    // The caller sizes a window it owns.
    if (m_window && !m_foreign_window && !platform::ResizeGLWindow(m_window, width, height)) {
        *g_log << "[!] "
               << "could not resize the render window: " << platform::LastError() << "\n";
        return false;
    }
    AdoptOutputSize(width, height);
    return true;
}

void nGL3Renderer::AdoptOutputSize(int width, int height) {
    CreateRenderMaps(width, height);
    SetOutputSize(static_cast<float>(width), static_cast<float>(height));
    SetViewport(0, 0, width, height);
}

void nGL3Renderer::UpdateSize() {
    if (!IsOpen() || IsClosed() || !m_window) return;
    int width = 0, height = 0;
    platform::GetWindowClientSize(m_window, &width, &height);
    // A window with no area (minimised) keeps the last size; an unchanged
    // one keeps its maps, as this runs after every frame a script renders.
    if (width <= 0 || height <= 0) return;
    float output[2] = {0.0f, 0.0f};
    GetOutputSize(output);
    if (output[0] == static_cast<float>(width) && output[1] == static_cast<float>(height)) return;
    // The frame draws into maps of the output's size and through its
    // viewport: both follow the window, as in Resize.
    if (AcceptOutputSize(width, height, m_max_texture_size)) AdoptOutputSize(width, height);
}

nWindowHandle nGL3Renderer::GetWindowHandle() { return m_window; }
