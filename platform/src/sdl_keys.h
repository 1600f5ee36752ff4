// The engine's keys as SDL names them.
#pragma once

#include "platform/input.h"

#include <SDL.h>

namespace platform {

struct SdlKey {
    SDL_Scancode scancode;
    SDL_Keycode keycode;
};

// Unknown names for Key::Count.
SdlKey ToSdlKey(Key key);

// The key an event names: by its key code, which follows the keyboard
// layout for letters and digits, else by its physical position; false for a
// key the engine does not read.
bool FromSdlKey(const SDL_Keysym& sym, Key* key);

} // namespace platform
