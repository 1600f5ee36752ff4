// The peer of the player's start and frame benches: opens a window the
// way the player's GL renderer does (same size, pixel format and context
// version), then clears it and presents it, frame after frame, until the
// frame count is reached (or frame_clock ends it first).
//   bare_window <width> <height> <frames>
#include "bare_gl_window.h"

#include <SDL2/SDL_opengl.h>

#include <cstdlib>

int main(int argc, char** argv) {
    const int width = argc > 1 ? std::atoi(argv[1]) : 800;
    const int height = argc > 2 ? std::atoi(argv[2]) : 600;
    const long frames = argc > 3 ? std::atol(argv[3]) : 1;
    const BareGLWindow opened = OpenBareGLWindow("bare_window", width, height);
    if (!opened.context) return 1;
    glViewport(0, 0, width, height);
    for (long frame = 0; frame < frames; ++frame) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        glClearColor(0.2f, 0.3f, 0.4f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        SDL_GL_SwapWindow(opened.window);
    }
    CloseBareGLWindow(opened);
    return 0;
}
