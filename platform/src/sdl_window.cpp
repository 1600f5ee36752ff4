#include "sdl_state.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

namespace platform {

namespace {

// The open windows, so that events find theirs by id.
std::vector<Window*>& OpenWindows() {
    static std::vector<Window*> windows;
    return windows;
}

char g_last_error[512] = "";

} // namespace

void RequestGLSurface(int samples) {
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, samples > 0 ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, samples > 0 ? samples : 0);
}

void RememberSdlError(const char* what) {
    std::snprintf(g_last_error, sizeof g_last_error, "%s: %s", what, SDL_GetError());
}

const char* LastError() { return g_last_error; }

Window* FindWindow(uint32_t id) {
    if (id == 0) return nullptr;
    for (Window* window : OpenWindows())
        if (window->id == id) return window;
    return nullptr;
}

Window* OpenWindow(const WindowOptions& options) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        RememberSdlError("Video system");
        return nullptr;
    }
    Uint32 flags = 0;
    if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN;
    if (options.opengl) flags |= SDL_WINDOW_OPENGL;
    if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (options.hidden) flags |= SDL_WINDOW_HIDDEN;
    if (options.opengl) RequestGLSurface(options.gl_samples);
    auto* window = new (std::nothrow) Window;
    if (window) {
        window->sdl =
            SDL_CreateWindow(options.title ? options.title : "",
                             options.x < 0 ? SDL_WINDOWPOS_CENTERED : options.x,
                             options.y < 0 ? SDL_WINDOWPOS_CENTERED : options.y, options.width,
                             options.height, flags);
        if (!window->sdl) RememberSdlError("Window");
    } else {
        std::snprintf(g_last_error, sizeof g_last_error, "Window: out of memory");
    }
    if (!window || !window->sdl) {
        delete window;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    window->id = SDL_GetWindowID(window->sdl);
    window->flags = flags;
    window->gl_samples = options.opengl ? options.gl_samples : 0;
    OpenWindows().push_back(window);
    return window;
}

void CloseWindow(Window* window) {
    if (!window) return;
    auto& windows = OpenWindows();
    windows.erase(std::remove(windows.begin(), windows.end(), window), windows.end());
    SDL_DestroyWindow(window->sdl);
    delete window;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool GetWindowClientSize(const Window* window, int* width, int* height) {
    int w = 0, h = 0;
    if (window) SDL_GetWindowSize(window->sdl, &w, &h);
    if (width) *width = w;
    if (height) *height = h;
    return window != nullptr;
}

void SetWindowTitle(Window* window, const char* title) {
    if (window) SDL_SetWindowTitle(window->sdl, title ? title : "");
}

bool GetWindowState(const Window* window, WindowState* state) {
    WindowState got;
    if (window) {
        const Uint32 flags = SDL_GetWindowFlags(window->sdl);
        got.shown = (flags & SDL_WINDOW_SHOWN) != 0 && (flags & SDL_WINDOW_HIDDEN) == 0;
        got.fullscreen = (flags & SDL_WINDOW_FULLSCREEN) != 0;
        SDL_GetWindowPosition(window->sdl, &got.x, &got.y);
    }
    if (state) *state = got;
    return window != nullptr;
}

void ShowMouseCursor(bool show) {
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

bool IsMouseCursorShown() {
    return SDL_WasInit(SDL_INIT_VIDEO) && SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
}

int GetScreenWidth() {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return 0;
    SDL_Rect area{};
    // Some drivers know the display but not its usable part.
    if (SDL_GetDisplayUsableBounds(0, &area) == 0 && area.w > 0) return area.w;
    if (SDL_GetDisplayBounds(0, &area) == 0 && area.w > 0) return area.w;
    return 0;
}

} // namespace platform
