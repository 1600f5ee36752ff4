// The window the bare peers of the player's benches draw in, opened the way
// the player's GL renderer opens its own: same size, pixel format and
// context version.
#pragma once

#include <SDL2/SDL.h>

#include <cstdio>

struct BareGLWindow {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
};

// A window with a current context, or both null after saying why.
inline BareGLWindow OpenBareGLWindow(const char* name, int width, int height) {
    BareGLWindow opened;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "%s: %s\n", name, SDL_GetError());
        return opened;
    }
    const struct {
        SDL_GLattr attribute;
        int value;
    } surface[] = {{SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY},
                   {SDL_GL_CONTEXT_MAJOR_VERSION, 2},
                   {SDL_GL_CONTEXT_MINOR_VERSION, 1},
                   {SDL_GL_RED_SIZE, 8},
                   {SDL_GL_GREEN_SIZE, 8},
                   {SDL_GL_BLUE_SIZE, 8},
                   {SDL_GL_ALPHA_SIZE, 8},
                   {SDL_GL_DEPTH_SIZE, 24},
                   {SDL_GL_DOUBLEBUFFER, 1}};
    for (const auto& s : surface) SDL_GL_SetAttribute(s.attribute, s.value);
    opened.window = SDL_CreateWindow(name, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                     height, SDL_WINDOW_OPENGL);
    opened.context = opened.window ? SDL_GL_CreateContext(opened.window) : nullptr;
    if (!opened.context) {
        std::fprintf(stderr, "%s: %s\n", name, SDL_GetError());
        if (opened.window) SDL_DestroyWindow(opened.window);
        opened.window = nullptr;
    }
    return opened;
}

inline void CloseBareGLWindow(const BareGLWindow& opened) {
    SDL_GL_DeleteContext(opened.context);
    SDL_DestroyWindow(opened.window);
    SDL_Quit();
}
