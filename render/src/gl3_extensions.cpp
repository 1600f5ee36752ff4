/*
 * Fills the renderer's table of GL function pointers for the current context and turns GL error
 * codes into log lines. LoadExtensions walks the table in groups and hands each entry, its name
 * and a Carrier to an EntryFetcher, which asks the driver for an address only when the GL version
 * or an extension vouches for the name. A missing required entry ends the load with false, while a
 * missing optional one is logged and stays null, so its users must test the pointer. Whether the
 * driver offers GLSL decides how much of the table is fetched. The driver is reached through an
 * nGLResolver, either the renderer's own or the platform default.
 */
#include "gl3_renderer.h"

#include "foundation/log.h"
#include "platform/gl.h"

#include <cstring>

namespace {

// glGetString gives null when no context is current; ParseGLVersion turns that into 0, which meets
// no core version.
int CurrentGLVersion() {
    return ParseGLVersion(reinterpret_cast<const char*>(glGetString(GL_VERSION)));
}

// Reads up to three digits: a version number longer than that is not one.
const char* ReadVersionNumber(const char* text, int* value) {
    int digits = 0;
    *value = 0;
    // Stops after three digits without skipping the rest: "1234.5" leaves the text at '4', so the
    // caller finds no '.' and rejects the whole string.
    while (digits < 3 && *text >= '0' && *text <= '9') {
        *value = *value * 10 + (*text++ - '0');
        ++digits;
    }
    // Null tells the caller that no digit was found, which a value of 0 alone could not, since
    // "3.0" has a valid 0.
    return digits > 0 ? text : nullptr;
}

// Where a driver has an entry point. A name with a vendor suffix comes only
// with its extension; a name without one is there from the core version on,
// and before it through the extension that carries the same function with
// "ARB" appended, when there is one.
struct Carrier {
    // Lowest version, as major * 10 + minor, whose core has the name; 0 means that only the
    // extension counts.
    int core;
    // Null when no extension stands in for the core version.
    const char* extension;
};

constexpr Carrier kFramebufferObjects{0, "GL_EXT_framebuffer_object"};
constexpr Carrier kMultitexture{0, "GL_ARB_multitexture"};
// For the unsuffixed glMultiTexCoord2f: version 13 or later resolves it as it stands, an older
// driver with the extension through glMultiTexCoord2fARB.
constexpr Carrier kMultitextureCore{13, "GL_ARB_multitexture"};
constexpr Carrier kBufferObjects{0, "GL_ARB_vertex_buffer_object"};
constexpr Carrier kQueries{0, "GL_ARB_occlusion_query"};
constexpr Carrier kShaderObjects{0, "GL_ARB_shader_objects"};
constexpr Carrier kShaderObjectsCore{20, "GL_ARB_shader_objects"};
constexpr Carrier kColourClamping{0, "GL_ARB_color_buffer_float"};
constexpr Carrier kVertexAttributes{20, "GL_ARB_vertex_shader"};
constexpr Carrier kDrawBuffers{20, "GL_ARB_draw_buffers"};
constexpr Carrier kSeparateBlending{14, nullptr};

// Fills entries of the table from one driver, logging the missing ones.
class EntryFetcher {
public:
    // The version is asked for once, here, so the context must already be current. Without a
    // version callback it is 0 and only extensions can vouch for an entry.
    explicit EntryFetcher(const nGLResolver& driver)
        : m_driver(driver), m_version(driver.version ? driver.version() : 0) {}

    // A missing required entry is an error; false stops the fetch.
    template <class Entry>
    bool Required(Entry& entry, const char* name, const Carrier& carrier) {
        return Fetch(entry, name, carrier, "[!] ");
    }
    template <class Entry>
    bool Optional(Entry& entry, const char* name, const Carrier& carrier) {
        return Fetch(entry, name, carrier, "[*] ");
    }

private:
    template <class Entry>
    bool Fetch(Entry& entry, const char* name, const Carrier& carrier, const char* level) {
        // The entry is overwritten even on failure, so a missing function always ends up null.
        entry = reinterpret_cast<Entry>(Resolve(name, carrier));
        if (entry) return true;
        *g_log << level << name << " is not supported by this driver.\n";
        return false;
    }

    // The driver may hand out an address for any name, so the address is
    // asked for only once the version or the extension list promises the
    // function; a null answer still counts as missing.
    void* Resolve(const char* name, const Carrier& carrier) const {
        if (!m_driver.get_proc) return nullptr;
        // Core support is tried first and needs no extension; an entry with core 0 skips this and
        // goes by its extension alone.
        if (carrier.core > 0 && m_version >= carrier.core) return m_driver.get_proc(name);
        if (!carrier.extension || !m_driver.has_extension ||
            !m_driver.has_extension(carrier.extension))
            return nullptr;
        // These names already end in their vendor suffix and are looked up unchanged.
        if (carrier.core == 0) return m_driver.get_proc(name);
        char suffixed[64];
        const size_t length = std::strlen(name);
        // sizeof("ARB") is 4 because it counts the terminator, so names of up to 60 characters fit
        // the 64 bytes; a longer one counts as missing rather than being cut short.
        if (length + sizeof("ARB") > sizeof(suffixed)) return nullptr;
        std::memcpy(suffixed, name, length);
        std::memcpy(suffixed + length, "ARB", sizeof("ARB"));
        return m_driver.get_proc(suffixed);
    }

    // Held by reference: the resolver must outlive the fetcher.
    const nGLResolver& m_driver;
    int m_version;
};

} // namespace

// Skips to the first digit, then needs a number, a dot and another number. "OpenGL ES 3.2" gives
// 32, while "4" without a minor gives 0. Whatever follows the minor is ignored.
int ParseGLVersion(const char* text) {
    if (!text) return 0;
    // GL ES drivers put their name before the number.
    while (*text && (*text < '0' || *text > '9')) ++text;
    int major = 0;
    int minor = 0;
    text = ReadVersionNumber(text, &major);
    if (!text || *text != '.' || !ReadVersionNumber(text + 1, &minor)) return 0;
    // The minor is capped at 9 so that it cannot carry into the major: 4.10 gives 49, not 50,
    // which would read as version 5.0.
    return major * 10 + (minor > 9 ? 9 : minor);
}

const nGLResolver& DefaultGLResolver() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const nGLResolver resolver{platform::GetGLProcAddress, platform::IsGLExtensionSupported,
                                      CurrentGLVersion};
    return resolver;
}

// Needs a current context. On false the table is only partly filled: entries after the missing one
// are still null.
bool nGL3Renderer::LoadExtensions() {
    *g_log << "[H] Fetch GL extensions...\n";
    // Addresses belong to the context they were fetched for.
    m_gl = nGLEntryPoints();
    // Stays 0 unless the shader path below gets past its required entries.
    m_max_draw_buffers = 0;
    EntryFetcher fetch(m_resolver ? *m_resolver : DefaultGLResolver());
    nGLEntryPoints& gl = m_gl;

    fetch.Optional(gl.glGenerateMipmapEXT, "glGenerateMipmapEXT", kFramebufferObjects);
    // The || chain stops at the first missing entry, so only that one is logged and the later ones
    // are not asked for.
    if (!fetch.Required(gl.glMultiTexCoord2f, "glMultiTexCoord2f", kMultitextureCore) ||
        !fetch.Required(gl.glGenBuffersARB, "glGenBuffersARB", kBufferObjects) ||
        !fetch.Required(gl.glBindBufferARB, "glBindBufferARB", kBufferObjects) ||
        !fetch.Required(gl.glBufferDataARB, "glBufferDataARB", kBufferObjects) ||
        !fetch.Required(gl.glDeleteBuffersARB, "glDeleteBuffersARB", kBufferObjects) ||
        !fetch.Required(gl.glMapBufferARB, "glMapBufferARB", kBufferObjects) ||
        !fetch.Required(gl.glUnmapBufferARB, "glUnmapBufferARB", kBufferObjects))
        return false;
    // glGenFramebuffersEXT acts as the probe for the group. Without it the load carries on with no
    // frame-buffer objects; with it the remaining five become required, so the group is either
    // absent or complete whenever the load succeeds.
    if (fetch.Optional(gl.glGenFramebuffersEXT, "glGenFramebuffersEXT", kFramebufferObjects) &&
        (!fetch.Required(gl.glBindFramebufferEXT, "glBindFramebufferEXT", kFramebufferObjects) ||
         !fetch.Required(gl.glDeleteFramebuffersEXT, "glDeleteFramebuffersEXT",
                         kFramebufferObjects) ||
         !fetch.Required(gl.glFramebufferTexture2DEXT, "glFramebufferTexture2DEXT",
                         kFramebufferObjects) ||
         !fetch.Required(gl.glFramebufferRenderbufferEXT, "glFramebufferRenderbufferEXT",
                         kFramebufferObjects) ||
         !fetch.Required(gl.glCheckFramebufferStatusEXT, "glCheckFramebufferStatusEXT",
                         kFramebufferObjects)))
        return false;
    if (!fetch.Required(gl.glActiveTextureARB, "glActiveTextureARB", kMultitexture) ||
        !fetch.Required(gl.glClientActiveTextureARB, "glClientActiveTextureARB", kMultitexture))
        return false;
    // Each query entry is fetched on its own and none stops the load.
    fetch.Optional(gl.glGenQueriesARB, "glGenQueriesARB", kQueries);
    fetch.Optional(gl.glDeleteQueriesARB, "glDeleteQueriesARB", kQueries);
    fetch.Optional(gl.glBeginQueryARB, "glBeginQueryARB", kQueries);
    fetch.Optional(gl.glEndQueryARB, "glEndQueryARB", kQueries);
    fetch.Optional(gl.glGetQueryObjectivARB, "glGetQueryObjectivARB", kQueries);
    fetch.Optional(gl.glGetQueryObjectuivARB, "glGetQueryObjectuivARB", kQueries);
    // A renderer already told to do without shaders skips the probe, leaving
    // glCreateProgramObjectARB null. Otherwise a failed probe sets the same flag, so both cases
    // take the fixed-function exit below.
    if (!HasSystemFlag(kSystemDisableShader) &&
        !fetch.Optional(gl.glCreateProgramObjectARB, "glCreateProgramObjectARB", kShaderObjects)) {
        *g_log << "[*] Driver has no support for GLSL, defaulting to fixed-function pipeline.\n";
        m_system_word |= kSystemDisableShader;
    }
    fetch.Optional(gl.glClampColorARB, "glClampColorARB", kColourClamping);

    // A successful load ends here without shaders; the entries fetched further down stay null, and
    // ApplyShader returns early because glUseProgramObjectARB is one of them.
    if (HasSystemFlag(kSystemDisableShader)) {
        *g_log << "Renderer instantiated with no shader support.\n";
        QueryTextureUnits(false);
        return true;
    }
    *g_log << "Renderer instantiated with shader support.\n";
    // From here GLSL is known to be offered, so a gap in its entries is a failure and no longer a
    // reason to fall back to fixed function. The unsuffixed names also work before 2.0:
    // glUniformMatrix3fv, for one, is then looked up as glUniformMatrix3fvARB.
    if (!fetch.Required(gl.glEnableVertexAttribArray, "glEnableVertexAttribArray",
                        kVertexAttributes) ||
        !fetch.Required(gl.glVertexAttribPointer, "glVertexAttribPointer", kVertexAttributes) ||
        !fetch.Required(gl.glDisableVertexAttribArray, "glDisableVertexAttribArray",
                        kVertexAttributes) ||
        !fetch.Required(gl.glGetAttribLocation, "glGetAttribLocation", kVertexAttributes) ||
        !fetch.Required(gl.glCreateShaderObjectARB, "glCreateShaderObjectARB", kShaderObjects) ||
        !fetch.Required(gl.glShaderSourceARB, "glShaderSourceARB", kShaderObjects) ||
        !fetch.Required(gl.glCompileShaderARB, "glCompileShaderARB", kShaderObjects) ||
        !fetch.Required(gl.glAttachObjectARB, "glAttachObjectARB", kShaderObjects) ||
        !fetch.Required(gl.glDetachObjectARB, "glDetachObjectARB", kShaderObjects) ||
        !fetch.Required(gl.glDeleteObjectARB, "glDeleteObjectARB", kShaderObjects) ||
        !fetch.Required(gl.glLinkProgramARB, "glLinkProgramARB", kShaderObjects) ||
        !fetch.Required(gl.glUseProgramObjectARB, "glUseProgramObjectARB", kShaderObjects) ||
        !fetch.Required(gl.glGetInfoLogARB, "glGetInfoLogARB", kShaderObjects) ||
        !fetch.Required(gl.glGetObjectParameterivARB, "glGetObjectParameterivARB",
                        kShaderObjects) ||
        !fetch.Required(gl.glUniform1iARB, "glUniform1iARB", kShaderObjects) ||
        !fetch.Required(gl.glGetUniformLocationARB, "glGetUniformLocationARB", kShaderObjects) ||
        !fetch.Required(gl.glUniform1fARB, "glUniform1fARB", kShaderObjects) ||
        !fetch.Required(gl.glUniform2fARB, "glUniform2fARB", kShaderObjects) ||
        !fetch.Required(gl.glUniform3fARB, "glUniform3fARB", kShaderObjects) ||
        !fetch.Required(gl.glUniform4fARB, "glUniform4fARB", kShaderObjects) ||
        !fetch.Required(gl.glUniformMatrix3fv, "glUniformMatrix3fv", kShaderObjectsCore) ||
        !fetch.Required(gl.glUniformMatrix4fv, "glUniformMatrix4fv", kShaderObjectsCore))
        return false;
    // Without multiple render targets the query itself is an error; the one
    // colour target is always there.
    m_max_draw_buffers = 1;
    if (fetch.Optional(gl.glDrawBuffers, "glDrawBuffers", kDrawBuffers)) {
        GLint count = 0;
        glGetIntegerv(GL_MAX_DRAW_BUFFERS, &count);
        m_max_draw_buffers = count;
    }
    *g_log << "Card MRT supports up to " << m_max_draw_buffers << " target(s).\n";
    // Optional because SetBlendFactors falls back to glBlendFunc when this is null.
    fetch.Optional(gl.glBlendFuncSeparate, "glBlendFuncSeparate", kSeparateBlending);
    QueryTextureUnits(true);
    return true;
}

// Logs the error text followed by the place, for example "[!] GL invalid value (Draw:42).". A null
// where leaves the name empty.
void ReportGLErrorCode(unsigned code, const char* where, int line) {
    const char* text = nullptr;
    switch (code) {
    case GL_NO_ERROR: return;
    case GL_INVALID_ENUM: text = "GL invalid enumeration ("; break;
    case GL_INVALID_VALUE: text = "GL invalid value ("; break;
    case GL_INVALID_OPERATION: text = "GL invalid operation ("; break;
    case GL_STACK_OVERFLOW: text = "GL stack overflow ("; break;
    case GL_STACK_UNDERFLOW: text = "GL stack underflow ("; break;
    case GL_OUT_OF_MEMORY: text = "GL out of memory ("; break;
    default: break;
    }
    *g_log << "[!] ";
    // A code outside the switch, such as GL_INVALID_FRAMEBUFFER_OPERATION, has no text and is
    // logged by its number.
    if (text)
        *g_log << text;
    else
        *g_log << "GL error " << static_cast<uint32_t>(code) << " (";
    *g_log << (where ? where : "") << ":" << static_cast<int32_t>(line) << ").\n";
}

// glGetError also clears the flag it returns, so an error is reported once, by the first call that
// finds it.
void ReportGLError(const char* where, int line) { ReportGLErrorCode(glGetError(), where, line); }
