// What the SDL-backed parts of the platform layer share.
#pragma once

#include "platform/window.h"

#include <SDL.h>

namespace platform {

struct Window {
    SDL_Window* sdl = nullptr;
    uint32_t id = 0;
    // What it was opened with, to open it again at another size.
    Uint32 flags = 0;
    int gl_samples = 0;
    bool cursor_known = false;
    int cursor_x = 0;
    int cursor_y = 0;
};

// The open window with that SDL id, or null.
Window* FindWindow(uint32_t id);

// Remembers SDL's error text as the layer's last error.
void RememberSdlError(const char* what);

// Starts the joystick, game-controller and (where there is one) force
// feedback systems on the first call after OpenInput; false while the input
// is closed or when they cannot start. Every path that looks at devices goes
// through here first.
bool StartGameDeviceSystems();

// Asks for the GL surface that windows opened with opengl carry; applies to
// the windows created after it.
void RequestGLSurface(int samples);

} // namespace platform
