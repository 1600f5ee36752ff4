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

nGL3StageCache::~nGL3StageCache() {
    const nGLEntryPoints& gl = m_renderer->GL();
    if (!gl.glDeleteObjectARB) return;
    for (auto& [key, stage] : m_stages)
        if (stage.object) gl.glDeleteObjectARB(stage.object);
}

const nGL3StageCache::Stage& nGL3StageCache::Compile(uint32_t kind, const char* text) {
    std::string key = std::to_string(kind);
    key += '\n';
    key += text;
    auto [entry, added] = m_stages.try_emplace(std::move(key));
    Stage& stage = entry->second;
    if (!added) return stage;
    const nGLEntryPoints& gl = m_renderer->GL();
    stage.object = gl.glCreateShaderObjectARB(kind);
    gl.glShaderSourceARB(stage.object, 1, &text, nullptr);
    gl.glCompileShaderARB(stage.object);
    stage.log = InfoLog(gl, stage.object);
    stage.compiled = StatusOf(gl, stage.object, GL_OBJECT_COMPILE_STATUS_ARB);
    return stage;
}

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
    // Most of a library's programs serve effects a run never switches on:
    // built through a cache that puts builds off, a program keeps its texts
    // and compiles and links at its first use, and the driver's work and
    // memory for it, and its logs, come then.
    const nGL3StageCache* cache = GLRenderer()->GetStageCache();
    if (cache && cache->builds_on_first_use) {
        m_vertex_text = vertex;
        m_pixel_text = pixel;
        m_build_pending = true;
        return true;
    }
    Build(vertex, pixel);
    return true;
}

void nGL3Shader::Build(const char* vertex, const char* pixel) const {
    const nGLEntryPoints& gl = GLRenderer()->GL();
    // Without the renderer's cache the stages are this program's alone and
    // go when it has linked.
    nGL3StageCache own(GLRenderer());
    nGL3StageCache& stages = GLRenderer()->GetStageCache() ? *GLRenderer()->GetStageCache() : own;
    const nGL3StageCache::Stage& vertex_stage = stages.Compile(GL_VERTEX_SHADER_ARB, vertex);
    PrintLog(vertex_stage.log);
    const nGL3StageCache::Stage& fragment_stage = stages.Compile(GL_FRAGMENT_SHADER_ARB, pixel);
    PrintLog(fragment_stage.log);
    gl.glAttachObjectARB(m_program, vertex_stage.object);
    gl.glAttachObjectARB(m_program, fragment_stage.object);
    m_build_pending = false;
    gl.glLinkProgramARB(m_program);
    PrintLog(InfoLog(gl, m_program));
    m_linked = vertex_stage.compiled && fragment_stage.compiled &&
               StatusOf(gl, m_program, GL_OBJECT_LINK_STATUS_ARB);
    // A linked program needs its shaders no longer; detached, they go with
    // their cache instead of living as long as the program.
    if (gl.glDetachObjectARB) {
        gl.glDetachObjectARB(m_program, fragment_stage.object);
        gl.glDetachObjectARB(m_program, vertex_stage.object);
    }
    // The program stays usable as an object without locations, so callers
    // that cache it keep their answer; the line tells it apart.
    if (!m_linked)
        *g_log << "[!] "
               << "Shader '" << m_name.CStr() << "' failed to compile or link.\n";
}

void nGL3Shader::BuildOnFirstUse() const {
    if (!GLRenderer()->IsOpen()) return;
    std::string vertex, pixel;
    vertex.swap(m_vertex_text);
    pixel.swap(m_pixel_text);
    Build(vertex.c_str(), pixel.c_str());
}

void nGL3Shader::Free() {
    if (m_program && GLRenderer()->IsOpen()) {
        const nGLEntryPoints& gl = GLRenderer()->GL();
        if (gl.glDeleteObjectARB) gl.glDeleteObjectARB(m_program);
    }
    m_program = 0;
    m_linked = false;
    m_build_pending = false;
    m_vertex_text.clear();
    m_pixel_text.clear();
}
