#include "platform/gl.h"

#include "sdl_state.h"

#include <new>

namespace platform {

struct GLContext {
    SDL_GLContext sdl = nullptr;
};

GLContext* CreateGLContext(Window* window) {
    if (!window) return nullptr;
    SDL_GLContext sdl = SDL_GL_CreateContext(window->sdl);
    if (!sdl) {
        RememberSdlError("OpenGL context");
        return nullptr;
    }
    auto* context = new (std::nothrow) GLContext;
    if (!context) {
        SDL_GL_DeleteContext(sdl);
        return nullptr;
    }
    context->sdl = sdl;
    return context;
}

void DeleteGLContext(GLContext* context) {
    if (!context) return;
    if (SDL_GL_GetCurrentContext() == context->sdl) SDL_GL_MakeCurrent(nullptr, nullptr);
    SDL_GL_DeleteContext(context->sdl);
    delete context;
}

bool MakeGLCurrent(Window* window, GLContext* context) {
    if (SDL_GL_MakeCurrent(window ? window->sdl : nullptr, context ? context->sdl : nullptr) != 0) {
        RememberSdlError("OpenGL current context");
        return false;
    }
    return true;
}

void* GetGLProcAddress(const char* name) { return name ? SDL_GL_GetProcAddress(name) : nullptr; }

bool IsGLExtensionSupported(const char* name) {
    return name && SDL_GL_GetCurrentContext() && SDL_GL_ExtensionSupported(name) == SDL_TRUE;
}

bool ResizeGLWindow(Window* window, int width, int height) {
    if (!window || width <= 0 || height <= 0) return false;
    int x = 0, y = 0;
    SDL_GetWindowPosition(window->sdl, &x, &y);
    RequestGLSurface(window->gl_samples);
    SDL_Window* made = SDL_CreateWindow(SDL_GetWindowTitle(window->sdl), x, y, width, height,
                                        window->flags | SDL_WINDOW_OPENGL);
    if (!made) {
        RememberSdlError("Window");
        return false;
    }
    SDL_GLContext context = SDL_GL_GetCurrentContext();
    if (context && SDL_GL_GetCurrentWindow() == window->sdl && SDL_GL_MakeCurrent(made, context) != 0) {
        RememberSdlError("OpenGL current context");
        SDL_DestroyWindow(made);
        return false;
    }
    SDL_DestroyWindow(window->sdl);
    window->sdl = made;
    window->id = SDL_GetWindowID(made);
    return true;
}

void SwapGLWindow(Window* window) {
    if (window) SDL_GL_SwapWindow(window->sdl);
}

} // namespace platform
