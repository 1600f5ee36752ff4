#include "sdl_keys.h"

namespace platform {

namespace {

// Keys that print no character: their code is their scan code's.
SdlKey ByScancode(SDL_Scancode scancode) { return {scancode, SDL_SCANCODE_TO_KEYCODE(scancode)}; }

} // namespace

// A switch, so that a key added to the enumeration without its SDL names
// does not compile.
SdlKey ToSdlKey(Key key) {
    switch (key) {
    case Key::Up: return ByScancode(SDL_SCANCODE_UP);
    case Key::Down: return ByScancode(SDL_SCANCODE_DOWN);
    case Key::Left: return ByScancode(SDL_SCANCODE_LEFT);
    case Key::Right: return ByScancode(SDL_SCANCODE_RIGHT);
    case Key::LShift: return ByScancode(SDL_SCANCODE_LSHIFT);
    case Key::RShift: return ByScancode(SDL_SCANCODE_RSHIFT);
    case Key::LCtrl: return ByScancode(SDL_SCANCODE_LCTRL);
    case Key::RCtrl: return ByScancode(SDL_SCANCODE_RCTRL);
    case Key::LAlt: return ByScancode(SDL_SCANCODE_LALT);
    case Key::RAlt: return ByScancode(SDL_SCANCODE_RALT);
    case Key::LGui: return ByScancode(SDL_SCANCODE_LGUI);
    case Key::RGui: return ByScancode(SDL_SCANCODE_RGUI);
    case Key::F1: return ByScancode(SDL_SCANCODE_F1);
    case Key::F2: return ByScancode(SDL_SCANCODE_F2);
    case Key::F3: return ByScancode(SDL_SCANCODE_F3);
    case Key::F4: return ByScancode(SDL_SCANCODE_F4);
    case Key::F5: return ByScancode(SDL_SCANCODE_F5);
    case Key::F6: return ByScancode(SDL_SCANCODE_F6);
    case Key::F7: return ByScancode(SDL_SCANCODE_F7);
    case Key::F8: return ByScancode(SDL_SCANCODE_F8);
    case Key::F9: return ByScancode(SDL_SCANCODE_F9);
    case Key::F10: return ByScancode(SDL_SCANCODE_F10);
    case Key::F11: return ByScancode(SDL_SCANCODE_F11);
    case Key::F12: return ByScancode(SDL_SCANCODE_F12);
    case Key::Pause: return ByScancode(SDL_SCANCODE_PAUSE);
    case Key::ScrollLock: return ByScancode(SDL_SCANCODE_SCROLLLOCK);
    case Key::NumLock: return ByScancode(SDL_SCANCODE_NUMLOCKCLEAR);
    case Key::Numpad0: return ByScancode(SDL_SCANCODE_KP_0);
    case Key::Numpad1: return ByScancode(SDL_SCANCODE_KP_1);
    case Key::Numpad2: return ByScancode(SDL_SCANCODE_KP_2);
    case Key::Numpad3: return ByScancode(SDL_SCANCODE_KP_3);
    case Key::Numpad4: return ByScancode(SDL_SCANCODE_KP_4);
    case Key::Numpad5: return ByScancode(SDL_SCANCODE_KP_5);
    case Key::Numpad6: return ByScancode(SDL_SCANCODE_KP_6);
    case Key::Numpad7: return ByScancode(SDL_SCANCODE_KP_7);
    case Key::Numpad8: return ByScancode(SDL_SCANCODE_KP_8);
    case Key::Numpad9: return ByScancode(SDL_SCANCODE_KP_9);
    case Key::Escape: return {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE};
    case Key::Space: return {SDL_SCANCODE_SPACE, SDLK_SPACE};
    case Key::Tab: return {SDL_SCANCODE_TAB, SDLK_TAB};
    case Key::Backspace: return {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE};
    case Key::PageUp: return ByScancode(SDL_SCANCODE_PAGEUP);
    case Key::PageDown: return ByScancode(SDL_SCANCODE_PAGEDOWN);
    case Key::Return: return {SDL_SCANCODE_RETURN, SDLK_RETURN};
    case Key::Digit0: return {SDL_SCANCODE_0, '0'};
    case Key::Digit1: return {SDL_SCANCODE_1, '1'};
    case Key::Digit2: return {SDL_SCANCODE_2, '2'};
    case Key::Digit3: return {SDL_SCANCODE_3, '3'};
    case Key::Digit4: return {SDL_SCANCODE_4, '4'};
    case Key::Digit5: return {SDL_SCANCODE_5, '5'};
    case Key::Digit6: return {SDL_SCANCODE_6, '6'};
    case Key::Digit7: return {SDL_SCANCODE_7, '7'};
    case Key::Digit8: return {SDL_SCANCODE_8, '8'};
    case Key::Digit9: return {SDL_SCANCODE_9, '9'};
    case Key::A: return {SDL_SCANCODE_A, 'a'};
    case Key::B: return {SDL_SCANCODE_B, 'b'};
    case Key::C: return {SDL_SCANCODE_C, 'c'};
    case Key::D: return {SDL_SCANCODE_D, 'd'};
    case Key::E: return {SDL_SCANCODE_E, 'e'};
    case Key::F: return {SDL_SCANCODE_F, 'f'};
    case Key::G: return {SDL_SCANCODE_G, 'g'};
    case Key::H: return {SDL_SCANCODE_H, 'h'};
    case Key::I: return {SDL_SCANCODE_I, 'i'};
    case Key::J: return {SDL_SCANCODE_J, 'j'};
    case Key::K: return {SDL_SCANCODE_K, 'k'};
    case Key::L: return {SDL_SCANCODE_L, 'l'};
    case Key::M: return {SDL_SCANCODE_M, 'm'};
    case Key::N: return {SDL_SCANCODE_N, 'n'};
    case Key::O: return {SDL_SCANCODE_O, 'o'};
    case Key::P: return {SDL_SCANCODE_P, 'p'};
    case Key::Q: return {SDL_SCANCODE_Q, 'q'};
    case Key::R: return {SDL_SCANCODE_R, 'r'};
    case Key::S: return {SDL_SCANCODE_S, 's'};
    case Key::T: return {SDL_SCANCODE_T, 't'};
    case Key::U: return {SDL_SCANCODE_U, 'u'};
    case Key::V: return {SDL_SCANCODE_V, 'v'};
    case Key::W: return {SDL_SCANCODE_W, 'w'};
    case Key::X: return {SDL_SCANCODE_X, 'x'};
    case Key::Y: return {SDL_SCANCODE_Y, 'y'};
    case Key::Z: return {SDL_SCANCODE_Z, 'z'};
    case Key::Count: break;
    }
    return {SDL_SCANCODE_UNKNOWN, SDLK_UNKNOWN};
}

bool FromSdlKey(const SDL_Keysym& sym, Key* key) {
    for (int i = 0; i < kKeyCount; ++i) {
        if (ToSdlKey(static_cast<Key>(i)).keycode == sym.sym) {
            *key = static_cast<Key>(i);
            return true;
        }
    }
    for (int i = 0; i < kKeyCount; ++i) {
        if (ToSdlKey(static_cast<Key>(i)).scancode == sym.scancode) {
            *key = static_cast<Key>(i);
            return true;
        }
    }
    return false;
}

} // namespace platform
