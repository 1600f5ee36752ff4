// OpenGL contexts on the windows of window.h. A window opened with opengl
// carries an RGBA8 colour buffer with 24 depth bits, no stencil and double
// buffering, for a compatibility-profile context.
#pragma once

#include "platform/window.h"

namespace platform {

// Opaque; deleted with DeleteGLContext.
struct GLContext;

// Creates a context for the window and makes it current on it; null (see
// LastError) when the driver refuses.
GLContext* CreateGLContext(Window* window);
// Null is ignored. A context current on this thread is released first.
void DeleteGLContext(GLContext* context);
// Makes the context current on the window; both null releases the current
// one. A context may be made current on another window opened with opengl:
// its objects stay.
bool MakeGLCurrent(Window* window, GLContext* context);

// Address of a GL function of the current driver. Never trust a non-null
// answer: some drivers hand out addresses for names they do not know, so
// decide support from the version and the extension list first.
void* GetGLProcAddress(const char* name);
// Whether the current context lists the extension.
bool IsGLExtensionSupported(const char* name);

// Gives a window opened with opengl a new client size. Some video drivers
// keep a GL surface at the size it was made with, so the window is made anew
// with the options it was opened with, under the same handle; a context
// current on it moves to the new one with its objects. False (see LastError)
// leaves the window as it was.
bool ResizeGLWindow(Window* window, int width, int height);

// Presents the back buffer of a double-buffered window.
void SwapGLWindow(Window* window);

} // namespace platform
