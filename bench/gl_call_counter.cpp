// The counting functions of gl_call_counter.h. A program that links this
// file defines the GL 1.1 functions below itself, so its own calls and its
// static libraries' reach these first; each counts and calls the driver's
// function of the same name, found after this program. glFinish, glGetError
// and glGetString are left out: the benchmarks call them outside what they
// compare, and the renderer only at start-up.
#include "gl_call_counter.h"

#include "gl_api.h"

#include <dlfcn.h>

namespace {

// GL is called from one thread.
uint64_t g_calls = 0;

template <class Function> Function Driver(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

uint64_t framebench::DirectGLCalls() { return g_calls; }

#define OV_COUNT_GL(result, name, params, args)                                                    \
    extern "C" result APIENTRY name params {                                                       \
        ++g_calls;                                                                                 \
        static const auto driver = Driver<result(APIENTRY*) params>(#name);                        \
        return driver args;                                                                        \
    }

OV_COUNT_GL(void, glAlphaFunc, (GLenum func, GLclampf ref), (func, ref))
OV_COUNT_GL(void, glBegin, (GLenum mode), (mode))
OV_COUNT_GL(void, glBindTexture, (GLenum target, GLuint texture), (target, texture))
OV_COUNT_GL(void, glBlendFunc, (GLenum sfactor, GLenum dfactor), (sfactor, dfactor))
OV_COUNT_GL(void, glClear, (GLbitfield mask), (mask))
OV_COUNT_GL(void, glClearColor, (GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha), (red, green, blue, alpha))
OV_COUNT_GL(void, glClearDepth, (GLclampd depth), (depth))
OV_COUNT_GL(void, glColor3f, (GLfloat red, GLfloat green, GLfloat blue), (red, green, blue))
OV_COUNT_GL(void, glColor4f, (GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha), (red, green, blue, alpha))
OV_COUNT_GL(void, glColorMask, (GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha), (red, green, blue, alpha))
OV_COUNT_GL(void, glColorMaterial, (GLenum face, GLenum mode), (face, mode))
OV_COUNT_GL(void, glColorPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid *ptr), (size, type, stride, ptr))
OV_COUNT_GL(void, glCopyTexSubImage2D, (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint x, GLint y, GLsizei width, GLsizei height), (target, level, xoffset, yoffset, x, y, width, height))
OV_COUNT_GL(void, glCullFace, (GLenum mode), (mode))
OV_COUNT_GL(void, glDeleteTextures, (GLsizei n, const GLuint *textures), (n, textures))
OV_COUNT_GL(void, glDepthFunc, (GLenum func), (func))
OV_COUNT_GL(void, glDepthMask, (GLboolean flag), (flag))
OV_COUNT_GL(void, glDisable, (GLenum cap), (cap))
OV_COUNT_GL(void, glDisableClientState, (GLenum cap), (cap))
OV_COUNT_GL(void, glDrawBuffer, (GLenum mode), (mode))
OV_COUNT_GL(void, glDrawElements, (GLenum mode, GLsizei count, GLenum type, const GLvoid *indices), (mode, count, type, indices))
OV_COUNT_GL(void, glEnable, (GLenum cap), (cap))
OV_COUNT_GL(void, glEnableClientState, (GLenum cap), (cap))
OV_COUNT_GL(void, glEnd, (), ())
OV_COUNT_GL(void, glFogf, (GLenum pname, GLfloat param), (pname, param))
OV_COUNT_GL(void, glFogfv, (GLenum pname, const GLfloat *params), (pname, params))
OV_COUNT_GL(void, glFogi, (GLenum pname, GLint param), (pname, param))
OV_COUNT_GL(void, glFrontFace, (GLenum mode), (mode))
OV_COUNT_GL(void, glGenTextures, (GLsizei n, GLuint *textures), (n, textures))
OV_COUNT_GL(void, glGetBooleanv, (GLenum pname, GLboolean *params), (pname, params))
OV_COUNT_GL(void, glGetFloatv, (GLenum pname, GLfloat *params), (pname, params))
OV_COUNT_GL(void, glGetIntegerv, (GLenum pname, GLint *params), (pname, params))
OV_COUNT_GL(void, glGetLightfv, (GLenum light, GLenum pname, GLfloat *params), (light, pname, params))
OV_COUNT_GL(void, glGetTexLevelParameteriv, (GLenum target, GLint level, GLenum pname, GLint *params), (target, level, pname, params))
OV_COUNT_GL(void, glGetTexParameteriv, (GLenum target, GLenum pname, GLint *params), (target, pname, params))
OV_COUNT_GL(void, glHint, (GLenum target, GLenum mode), (target, mode))
OV_COUNT_GL(GLboolean, glIsEnabled, (GLenum cap), (cap))
OV_COUNT_GL(void, glLightModelfv, (GLenum pname, const GLfloat *params), (pname, params))
OV_COUNT_GL(void, glLightModeli, (GLenum pname, GLint param), (pname, param))
OV_COUNT_GL(void, glLightf, (GLenum light, GLenum pname, GLfloat param), (light, pname, param))
OV_COUNT_GL(void, glLightfv, (GLenum light, GLenum pname, const GLfloat *params), (light, pname, params))
OV_COUNT_GL(void, glLoadIdentity, (), ())
OV_COUNT_GL(void, glLoadMatrixf, (const GLfloat *m), (m))
OV_COUNT_GL(void, glMaterialf, (GLenum face, GLenum pname, GLfloat param), (face, pname, param))
OV_COUNT_GL(void, glMaterialfv, (GLenum face, GLenum pname, const GLfloat *params), (face, pname, params))
OV_COUNT_GL(void, glMatrixMode, (GLenum mode), (mode))
OV_COUNT_GL(void, glNormal3f, (GLfloat nx, GLfloat ny, GLfloat nz), (nx, ny, nz))
OV_COUNT_GL(void, glNormalPointer, (GLenum type, GLsizei stride, const GLvoid *ptr), (type, stride, ptr))
OV_COUNT_GL(void, glPixelStorei, (GLenum pname, GLint param), (pname, param))
OV_COUNT_GL(void, glPolygonMode, (GLenum face, GLenum mode), (face, mode))
OV_COUNT_GL(void, glPopAttrib, (), ())
OV_COUNT_GL(void, glPopMatrix, (), ())
OV_COUNT_GL(void, glPushAttrib, (GLbitfield mask), (mask))
OV_COUNT_GL(void, glPushMatrix, (), ())
OV_COUNT_GL(void, glReadBuffer, (GLenum mode), (mode))
OV_COUNT_GL(void, glReadPixels, (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, GLvoid *pixels), (x, y, width, height, format, type, pixels))
OV_COUNT_GL(void, glScissor, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))
OV_COUNT_GL(void, glShadeModel, (GLenum mode), (mode))
OV_COUNT_GL(void, glTexCoord2f, (GLfloat s, GLfloat t), (s, t))
OV_COUNT_GL(void, glTexCoordPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid *ptr), (size, type, stride, ptr))
OV_COUNT_GL(void, glTexEnvfv, (GLenum target, GLenum pname, const GLfloat *params), (target, pname, params))
OV_COUNT_GL(void, glTexEnvi, (GLenum target, GLenum pname, GLint param), (target, pname, param))
OV_COUNT_GL(void, glTexGeni, (GLenum coord, GLenum pname, GLint param), (coord, pname, param))
OV_COUNT_GL(void, glTexImage2D, (GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height, GLint border, GLenum format, GLenum type, const GLvoid *pixels), (target, level, internalFormat, width, height, border, format, type, pixels))
OV_COUNT_GL(void, glTexParameterf, (GLenum target, GLenum pname, GLfloat param), (target, pname, param))
OV_COUNT_GL(void, glTexParameteri, (GLenum target, GLenum pname, GLint param), (target, pname, param))
OV_COUNT_GL(void, glTexSubImage2D, (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height, GLenum format, GLenum type, const GLvoid *pixels), (target, level, xoffset, yoffset, width, height, format, type, pixels))
OV_COUNT_GL(void, glVertex3f, (GLfloat x, GLfloat y, GLfloat z), (x, y, z))
OV_COUNT_GL(void, glVertexPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid *ptr), (size, type, stride, ptr))
OV_COUNT_GL(void, glViewport, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))
