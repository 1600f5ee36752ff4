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
    auto* window = new (std::nothrow) Window;
    if (window) {
        window->sdl =
            SDL_CreateWindow(options.title ? options.title : "", SDL_WINDOWPOS_CENTERED,
                             SDL_WINDOWPOS_CENTERED, options.width, options.height, flags);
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

int GetScreenWidth() {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return 0;
    SDL_Rect area{};
    // Some drivers know the display but not its usable part.
    if (SDL_GetDisplayUsableBounds(0, &area) == 0 && area.w > 0) return area.w;
    if (SDL_GetDisplayBounds(0, &area) == 0 && area.w > 0) return area.w;
    return 0;
}

} // namespace platform
