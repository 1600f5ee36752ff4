// The peer of the player's start and frame benches: opens a window the
// way the player's GL renderer does (same size, pixel format and context
// version), then clears it and presents it, frame after frame, until the
// frame count is reached (or frame_clock ends it first).
//   bare_window <width> <height> <frames>
#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const int width = argc > 1 ? std::atoi(argv[1]) : 800;
    const int height = argc > 2 ? std::atoi(argv[2]) : 600;
    const long frames = argc > 3 ? std::atol(argv[3]) : 1;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "bare_window: %s\n", SDL_GetError());
        return 1;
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
    SDL_Window* window = SDL_CreateWindow("bare_window", SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, width, height, SDL_WINDOW_OPENGL);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        std::fprintf(stderr, "bare_window: %s\n", SDL_GetError());
        return 1;
    }
    glViewport(0, 0, width, height);
    for (long frame = 0; frame < frames; ++frame) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        glClearColor(0.2f, 0.3f, 0.4f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        SDL_GL_SwapWindow(window);
    }
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
