// Windows of the desktop (or of the off-screen video driver when there is
// no display).
#pragma once

#include <cstdint>

namespace platform {

// Opaque; owned by whoever opened it and closed with CloseWindow.
struct Window;

struct WindowOptions {
    const char* title = "";
    int width = 640; // client area, in pixels
    int height = 480;
    bool fullscreen = false;
    bool opengl = false; // the window will carry an OpenGL context
    bool resizable = false;
    bool hidden = false; // created without being shown
    // Position of the window's top-left corner; centred when negative.
    int x = -1;
    int y = -1;
    // With opengl: multisampled colour buffer with at least this many
    // samples (0 = none). A window the driver cannot give them fails to open.
    int gl_samples = 0;
};

// Starts the video system on first use. Null when the video system or the
// window cannot be created; LastError then tells why.
Window* OpenWindow(const WindowOptions& options);
// Null is ignored. The video system stops with the last window.
void CloseWindow(Window* window);

// Size of the client area; false (and 0 x 0) for a null window.
bool GetWindowClientSize(const Window* window, int* width, int* height);

// Width of the area a full-screen window's client area covers on the main
// display (the desktop without its panels where the system tells them); 0
// while no video system runs.
int GetScreenWidth();

void SetWindowTitle(Window* window, const char* title);

// What the system tells of a window.
struct WindowState {
    bool shown = false;
    bool fullscreen = false;
    // Top-left corner on the desktop.
    int x = 0;
    int y = 0;
};
// False (and a default state) for a null window.
bool GetWindowState(const Window* window, WindowState* state);

// Hides the mouse cursor over every window of the process, or shows it.
void ShowMouseCursor(bool show);
// False while no video system runs.
bool IsMouseCursorShown();

// The reason of the platform layer's last failure.
const char* LastError();

} // namespace platform
