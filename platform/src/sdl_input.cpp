#include "platform/input.h"

#include "sdl_keys.h"
#include "sdl_state.h"

#include <initializer_list>

namespace platform {

namespace {

struct InputState {
    bool key_down[kKeyCount] = {};
    uint32_t key_presses[kKeyCount] = {};
    bool button_down[kMouseButtonCount] = {};
    uint32_t button_presses[kMouseButtonCount] = {};
    uint32_t quit_requests = 0;
};

InputState g_state;
int g_open_count = 0;
// The game-device systems start on the first look at the devices: starting
// them reads every device node and the controller layouts, a cost a run
// that never asks for a device should not pay.
enum class GameSystems : uint8_t { Asleep, Running, Failed };
GameSystems g_game_systems = GameSystems::Asleep;
Uint32 g_game_system_flags = 0;

void SetKey(const SDL_KeyboardEvent& event) {
    Key key;
    if (!FromSdlKey(event.keysym, &key)) return;
    const int index = static_cast<int>(key);
    const bool down = event.type == SDL_KEYDOWN;
    if (down && !event.repeat) ++g_state.key_presses[index];
    g_state.key_down[index] = down;
}

void SetCursor(uint32_t window_id, int x, int y) {
    if (Window* window = FindWindow(window_id)) {
        window->cursor_known = true;
        window->cursor_x = x;
        window->cursor_y = y;
    }
}

void SetButton(const SDL_MouseButtonEvent& event) {
    int index;
    switch (event.button) {
    case SDL_BUTTON_LEFT: index = static_cast<int>(MouseButton::Left); break;
    case SDL_BUTTON_RIGHT: index = static_cast<int>(MouseButton::Right); break;
    case SDL_BUTTON_MIDDLE: index = static_cast<int>(MouseButton::Middle); break;
    default: return;
    }
    const bool down = event.type == SDL_MOUSEBUTTONDOWN;
    if (down) ++g_state.button_presses[index];
    g_state.button_down[index] = down;
    SetCursor(event.windowID, event.x, event.y);
}

void Fold(const SDL_Event& event) {
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: SetKey(event.key); break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: SetButton(event.button); break;
    case SDL_MOUSEMOTION: SetCursor(event.motion.windowID, event.motion.x, event.motion.y); break;
    case SDL_QUIT: ++g_state.quit_requests; break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) ++g_state.quit_requests;
        break;
    default: break;
    }
}

} // namespace

bool OpenInput() {
    if (g_open_count > 0) {
        ++g_open_count;
        return true;
    }
    // Game devices are read whether or not the program's window has the
    // focus, as the devices of a game cabinet or a second screen must be.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) {
        RememberSdlError("Input system");
        return false;
    }
    g_open_count = 1;
    return true;
}

bool StartGameDeviceSystems() {
    if (g_open_count == 0) return false;
    if (g_game_systems != GameSystems::Asleep) return g_game_systems == GameSystems::Running;
    const Uint32 devices = SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER;
    // Force feedback is the part most often missing from a system; the
    // devices are still read without it.
    for (Uint32 systems : {devices | SDL_INIT_HAPTIC, devices}) {
        if (SDL_InitSubSystem(systems) == 0) {
            g_game_system_flags = systems;
            g_game_systems = GameSystems::Running;
            return true;
        }
    }
    // Not tried again before the input closes: a system that cannot start
    // would otherwise be retried on every look.
    RememberSdlError("Game device system");
    g_game_systems = GameSystems::Failed;
    return false;
}

void CloseInput() {
    if (g_open_count == 0) return;
    if (--g_open_count == 0) {
        if (g_game_systems == GameSystems::Running) SDL_QuitSubSystem(g_game_system_flags);
        g_game_systems = GameSystems::Asleep;
        g_game_system_flags = 0;
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
    }
}

bool IsInputOpen() { return g_open_count > 0; }

void PumpEvents() {
    if (!SDL_WasInit(SDL_INIT_EVENTS)) return;
    SDL_Event event;
    while (SDL_PollEvent(&event)) Fold(event);
}

bool IsKeyDown(Key key) { return key < Key::Count && g_state.key_down[static_cast<int>(key)]; }

uint32_t GetKeyPressCount(Key key) {
    return key < Key::Count ? g_state.key_presses[static_cast<int>(key)] : 0;
}

bool IsMouseButtonDown(MouseButton button) {
    return button < MouseButton::Count && g_state.button_down[static_cast<int>(button)];
}

uint32_t GetMouseButtonPressCount(MouseButton button) {
    return button < MouseButton::Count ? g_state.button_presses[static_cast<int>(button)] : 0;
}

bool GetCursorPosition(const Window* window, int* x, int* y) {
    const bool known = window && window->cursor_known;
    if (x) *x = known ? window->cursor_x : 0;
    if (y) *y = known ? window->cursor_y : 0;
    return known;
}

void WarpCursor(Window* window, int x, int y) {
    if (!window) return;
    SDL_WarpMouseInWindow(window->sdl, x, y);
    window->cursor_known = true;
    window->cursor_x = x;
    window->cursor_y = y;
}

uint32_t GetQuitRequestCount() { return g_state.quit_requests; }

} // namespace platform
