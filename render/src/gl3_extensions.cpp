#include "gl3_renderer.h"

#include "platform/gl.h"

namespace {

int CurrentGLVersion() { return 0; }

} // namespace

const nGLResolver& DefaultGLResolver() {
    static const nGLResolver resolver{platform::GetGLProcAddress, platform::IsGLExtensionSupported,
                                      CurrentGLVersion};
    return resolver;
}

bool nGL3Renderer::LoadExtensions() { return false; }

void ReportGLError(const char*, int) {}
