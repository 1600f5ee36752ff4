#include "gl3_renderer.h"

#include "platform/gl.h"

#include <type_traits>

namespace {

int CurrentGLVersion() { return 0; }

} // namespace

const nGLResolver& DefaultGLResolver() {
    static const nGLResolver resolver{platform::GetGLProcAddress, platform::IsGLExtensionSupported,
                                      CurrentGLVersion};
    return resolver;
}

// Provisional: takes every entry the driver hands out.
bool nGL3Renderer::LoadExtensions() {
    auto fetch = [this](auto& entry, const char* name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(m_resolver->get_proc(name));
    };
    fetch(m_gl.glGenerateMipmapEXT, "glGenerateMipmapEXT");
    fetch(m_gl.glMultiTexCoord2f, "glMultiTexCoord2f");
    fetch(m_gl.glGenBuffersARB, "glGenBuffersARB");
    fetch(m_gl.glBindBufferARB, "glBindBufferARB");
    fetch(m_gl.glBufferDataARB, "glBufferDataARB");
    fetch(m_gl.glDeleteBuffersARB, "glDeleteBuffersARB");
    fetch(m_gl.glMapBufferARB, "glMapBufferARB");
    fetch(m_gl.glUnmapBufferARB, "glUnmapBufferARB");
    fetch(m_gl.glGenFramebuffersEXT, "glGenFramebuffersEXT");
    fetch(m_gl.glBindFramebufferEXT, "glBindFramebufferEXT");
    fetch(m_gl.glDeleteFramebuffersEXT, "glDeleteFramebuffersEXT");
    fetch(m_gl.glFramebufferTexture2DEXT, "glFramebufferTexture2DEXT");
    fetch(m_gl.glFramebufferRenderbufferEXT, "glFramebufferRenderbufferEXT");
    fetch(m_gl.glCheckFramebufferStatusEXT, "glCheckFramebufferStatusEXT");
    fetch(m_gl.glActiveTextureARB, "glActiveTextureARB");
    fetch(m_gl.glClientActiveTextureARB, "glClientActiveTextureARB");
    return true;
}

void ReportGLError(const char*, int) {}
