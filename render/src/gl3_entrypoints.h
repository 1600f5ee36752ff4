// The GL entry points fetched at run time once a context is current.
#pragma once

#include "gl_api.h"

// What the renderer asks of the driver while it fetches its entry points;
// tests put a driver without some entries in its place.
struct nGLResolver {
    // Address of a GL function; may be non-null for names the driver does
    // not have, so support is decided from the two below first.
    void* (*get_proc)(const char* name) = nullptr;
    bool (*has_extension)(const char* name) = nullptr;
    // The context's GL version as major * 10 + minor.
    int (*version)() = nullptr;
};

// The driver of the current context, through the platform layer.
const nGLResolver& DefaultGLResolver();

// major * 10 + minor of a GL_VERSION string ("4.5 (Compatibility Profile)
// ..." gives 45); 0 when it holds no version.
int ParseGLVersion(const char* text);

// One pointer per entry point, null until fetched or when the driver lacks
// it; listed in fetch order.
struct nGLEntryPoints {
    // Mipmaps.
    PFNGLGENERATEMIPMAPEXTPROC glGenerateMipmapEXT = nullptr;
    // Multitexture.
    void(APIENTRY* glMultiTexCoord2f)(GLenum, GLfloat, GLfloat) = nullptr;
    // Buffer objects.
    PFNGLGENBUFFERSARBPROC glGenBuffersARB = nullptr;
    PFNGLBINDBUFFERARBPROC glBindBufferARB = nullptr;
    PFNGLBUFFERDATAARBPROC glBufferDataARB = nullptr;
    PFNGLDELETEBUFFERSARBPROC glDeleteBuffersARB = nullptr;
    PFNGLMAPBUFFERARBPROC glMapBufferARB = nullptr;
    PFNGLUNMAPBUFFERARBPROC glUnmapBufferARB = nullptr;
    // Frame-buffer objects.
    PFNGLGENFRAMEBUFFERSEXTPROC glGenFramebuffersEXT = nullptr;
    PFNGLBINDFRAMEBUFFEREXTPROC glBindFramebufferEXT = nullptr;
    PFNGLDELETEFRAMEBUFFERSEXTPROC glDeleteFramebuffersEXT = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DEXTPROC glFramebufferTexture2DEXT = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFEREXTPROC glFramebufferRenderbufferEXT = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC glCheckFramebufferStatusEXT = nullptr;
    // Texture units.
    PFNGLACTIVETEXTUREARBPROC glActiveTextureARB = nullptr;
    PFNGLCLIENTACTIVETEXTUREARBPROC glClientActiveTextureARB = nullptr;
    // Queries.
    PFNGLGENQUERIESARBPROC glGenQueriesARB = nullptr;
    PFNGLDELETEQUERIESARBPROC glDeleteQueriesARB = nullptr;
    PFNGLBEGINQUERYARBPROC glBeginQueryARB = nullptr;
    PFNGLENDQUERYARBPROC glEndQueryARB = nullptr;
    PFNGLGETQUERYOBJECTIVARBPROC glGetQueryObjectivARB = nullptr;
    PFNGLGETQUERYOBJECTUIVARBPROC glGetQueryObjectuivARB = nullptr;
    // GLSL test.
    PFNGLCREATEPROGRAMOBJECTARBPROC glCreateProgramObjectARB = nullptr;
    // Colour clamping.
    PFNGLCLAMPCOLORARBPROC glClampColorARB = nullptr;
    // Vertex attributes.
    PFNGLENABLEVERTEXATTRIBARRAYPROC glEnableVertexAttribArray = nullptr;
    PFNGLVERTEXATTRIBPOINTERPROC glVertexAttribPointer = nullptr;
    PFNGLDISABLEVERTEXATTRIBARRAYPROC glDisableVertexAttribArray = nullptr;
    PFNGLGETATTRIBLOCATIONPROC glGetAttribLocation = nullptr;
    // GLSL objects.
    PFNGLCREATESHADEROBJECTARBPROC glCreateShaderObjectARB = nullptr;
    PFNGLSHADERSOURCEARBPROC glShaderSourceARB = nullptr;
    PFNGLCOMPILESHADERARBPROC glCompileShaderARB = nullptr;
    PFNGLATTACHOBJECTARBPROC glAttachObjectARB = nullptr;
    PFNGLDETACHOBJECTARBPROC glDetachObjectARB = nullptr;
    PFNGLDELETEOBJECTARBPROC glDeleteObjectARB = nullptr;
    PFNGLLINKPROGRAMARBPROC glLinkProgramARB = nullptr;
    PFNGLUSEPROGRAMOBJECTARBPROC glUseProgramObjectARB = nullptr;
    PFNGLGETINFOLOGARBPROC glGetInfoLogARB = nullptr;
    // Compile and link status; the driver has it wherever it has the objects.
    PFNGLGETOBJECTPARAMETERIVARBPROC glGetObjectParameterivARB = nullptr;
    // Uniforms.
    PFNGLUNIFORM1IARBPROC glUniform1iARB = nullptr;
    PFNGLGETUNIFORMLOCATIONARBPROC glGetUniformLocationARB = nullptr;
    PFNGLUNIFORM1FARBPROC glUniform1fARB = nullptr;
    PFNGLUNIFORM2FARBPROC glUniform2fARB = nullptr;
    PFNGLUNIFORM3FARBPROC glUniform3fARB = nullptr;
    PFNGLUNIFORM4FARBPROC glUniform4fARB = nullptr;
    PFNGLUNIFORMMATRIX3FVPROC glUniformMatrix3fv = nullptr;
    PFNGLUNIFORMMATRIX4FVPROC glUniformMatrix4fv = nullptr;
    // Multiple render targets.
    PFNGLDRAWBUFFERSPROC glDrawBuffers = nullptr;
    // Blending with factors of its own for alpha.
    PFNGLBLENDFUNCSEPARATEPROC glBlendFuncSeparate = nullptr;
};

// Logs the pending GL error, if any, naming where it was found.
void ReportGLError(const char* where, int line);
// The line ReportGLError logs for one error code (GL_NO_ERROR logs nothing).
void ReportGLErrorCode(unsigned code, const char* where, int line);
