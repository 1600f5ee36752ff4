// Keyboard, mouse and window requests, kept from the system's events.
//
// The state below changes only while events are pumped: PumpEvents folds
// every pending event into it. Keys and buttons count their presses, so a
// reader that remembers the count it last saw also catches a press and
// release that both happened between two of its looks.
#pragma once

#include <cstdint>

namespace platform {

struct Window;

// The keys the engine reads; named by what is printed on them.
// clang-format off
enum class Key : uint8_t {
    Up, Down, Left, Right,
    LShift, RShift, LCtrl, RCtrl, LAlt, RAlt, LGui, RGui,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Pause, ScrollLock, NumLock,
    Numpad0, Numpad1, Numpad2, Numpad3, Numpad4,
    Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
    Escape, Space, Tab, Backspace, PageUp, PageDown, Return,
    Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Count
};
// clang-format on
constexpr int kKeyCount = static_cast<int>(Key::Count);

enum class MouseButton : uint8_t { Left, Right, Middle, Count };
constexpr int kMouseButtonCount = static_cast<int>(MouseButton::Count);

// Starts the event system and makes the game devices (joysticks, game
// controllers, force feedback) available; counted, so every successful call
// needs a CloseInput. False when the event system cannot start; the
// game-device side is then unavailable too. The game-device systems
// themselves start when the devices are first listed or opened, and from
// then on follow devices plugged in and out until the input closes.
bool OpenInput();
void CloseInput();
// Whether the input is open (OpenInput succeeded and is not closed).
bool IsInputOpen();

// Folds every pending event into the state below. Does nothing while
// neither the input nor the video system runs.
void PumpEvents();

bool IsKeyDown(Key key);
// Presses so far (key repeats do not count); wraps around.
uint32_t GetKeyPressCount(Key key);
bool IsMouseButtonDown(MouseButton button);
uint32_t GetMouseButtonPressCount(MouseButton button);

// The cursor's last position over the window, in its client coordinates
// (outside the client area while a button drags it out); false until the
// cursor has been seen over that window.
bool GetCursorPosition(const Window* window, int* x, int* y);
// Moves the cursor to client coordinates of the window; the position above
// reads the new place at once.
void WarpCursor(Window* window, int x, int y);

// Requests to end the program (a window closed, the system asked); wraps.
uint32_t GetQuitRequestCount();

} // namespace platform
