#include "gl3_shader.h"

#include "foundation/log.h"
#include "gl3_renderer.h"

#include <new>
#include <string>

namespace {

// The whole info log of a shader or program object, however long the
// driver made it; empty when there is none.
std::string InfoLog(const nGLEntryPoints& gl, GLhandleARB object) {
    GLint length = 0;
    gl.glGetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
    if (length <= 1) return std::string();
    std::string text(static_cast<size_t>(length), '\0');
    GLsizei written = 0;
    gl.glGetInfoLogARB(object, length, &written, text.data());
    text.resize(written > 0 && written < length ? static_cast<size_t>(written) : 0);
    return text;
}

bool StatusOf(const nGLEntryPoints& gl, GLhandleARB object, GLenum status) {
    GLint value = 0;
    gl.glGetObjectParameterivARB(object, status, &value);
    return value != 0;
}

// Drivers end their logs with or without a line end; the next line must
// start on its own.
void PrintLog(const std::string& text) {
    if (text.empty()) return;
    *g_log << text.c_str();
    if (text.back() != '\n') *g_log << "\n";
}

} // namespace

nShader* nGL3Renderer::NewShader() { return new (std::nothrow) nGL3Shader(this); }

nGL3Shader::nGL3Shader(nGL3Renderer* renderer) : nShader(renderer) {}

nGL3Renderer* nGL3Shader::GLRenderer() const { return static_cast<nGL3Renderer*>(m_renderer); }

nGL3Shader::~nGL3Shader() { Free(); }

bool nGL3Shader::Load(const char* name, const char* vertex, const char* pixel) {
    const nGLEntryPoints& gl = GLRenderer()->GL();
    if (!name || !vertex || !pixel || !gl.glCreateProgramObjectARB || !gl.glCreateShaderObjectARB ||
        !gl.glGetObjectParameterivARB) {
        *g_log << "[!] "
               << "Cannot load shader '" << (name ? name : "") << "'.\n";
        return false;
    }
    Free();
    m_name = name;
    m_program = gl.glCreateProgramObjectARB();
    bool compiled = true;
    auto compile = [&](GLenum kind, const char* text) {
        GLhandleARB shader = gl.glCreateShaderObjectARB(kind);
        gl.glShaderSourceARB(shader, 1, &text, nullptr);
        gl.glCompileShaderARB(shader);
        PrintLog(InfoLog(gl, shader));
        compiled = StatusOf(gl, shader, GL_OBJECT_COMPILE_STATUS_ARB) && compiled;
        gl.glAttachObjectARB(m_program, shader);
        return shader;
    };
    m_vertex = compile(GL_VERTEX_SHADER_ARB, vertex);
    m_fragment = compile(GL_FRAGMENT_SHADER_ARB, pixel);
    gl.glLinkProgramARB(m_program);
    PrintLog(InfoLog(gl, m_program));
    m_linked = compiled && StatusOf(gl, m_program, GL_OBJECT_LINK_STATUS_ARB);
    // The program stays usable as an object without locations, so callers
    // that cache it keep their answer; the line tells it apart.
    if (!m_linked)
        *g_log << "[!] "
               << "Shader '" << name << "' failed to compile or link.\n";
    return true;
}

void nGL3Shader::Free() {
    if (m_program && GLRenderer()->IsOpen()) {
        const nGLEntryPoints& gl = GLRenderer()->GL();
        if (gl.glDetachObjectARB && gl.glDeleteObjectARB) {
            gl.glDetachObjectARB(m_program, m_fragment);
            gl.glDetachObjectARB(m_program, m_vertex);
            gl.glDeleteObjectARB(m_fragment);
            gl.glDeleteObjectARB(m_vertex);
            gl.glDeleteObjectARB(m_program);
        }
    }
    m_program = m_vertex = m_fragment = 0;
    m_linked = false;
}
