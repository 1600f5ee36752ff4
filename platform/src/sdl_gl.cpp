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

void SwapGLWindow(Window* window) {
    if (window) SDL_GL_SwapWindow(window->sdl);
}

} // namespace platform
