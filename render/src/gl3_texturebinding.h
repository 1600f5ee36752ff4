// Keeps the caller's 2D binding of the active unit across work on another
// texture, so the state the drawing code believes bound stays bound.
#pragma once

#include "gl_api.h"

class nGLTextureBindingScope {
public:
    nGLTextureBindingScope() { glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_previous); }
    ~nGLTextureBindingScope() { glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(m_previous)); }
    nGLTextureBindingScope(const nGLTextureBindingScope&) = delete;
    nGLTextureBindingScope& operator=(const nGLTextureBindingScope&) = delete;

private:
    GLint m_previous = 0;
};
