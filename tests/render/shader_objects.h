// Compiling and linking GLSL texts on the driver through its shader-object
// entries, with the statuses and info logs it reports.
#pragma once

#include "gl3_entrypoints.h"

#include <string>
#include <type_traits>

namespace gltest {

// The ARB shader-object entries, from the current context.
struct ShaderObjects {
    // The pointers start null and stay null for an entry the resolver does not find, which ok()
    // detects.
    PFNGLCREATESHADEROBJECTARBPROC create_shader = nullptr;
    PFNGLSHADERSOURCEARBPROC source = nullptr;
    PFNGLCOMPILESHADERARBPROC compile = nullptr;
    PFNGLCREATEPROGRAMOBJECTARBPROC create_program = nullptr;
    PFNGLATTACHOBJECTARBPROC attach = nullptr;
    PFNGLLINKPROGRAMARBPROC link = nullptr;
    PFNGLGETOBJECTPARAMETERIVARBPROC parameter = nullptr;
    PFNGLGETINFOLOGARBPROC info_log = nullptr;
    PFNGLDELETEOBJECTARBPROC destroy = nullptr;

    // The lookup happens once, here, so the GL context must be current at construction.
    ShaderObjects() {
        const nGLResolver& gl = DefaultGLResolver();
        // The generic lambda takes each member by reference and casts the address to that member's
        // own function type; the reference has to be stripped from decltype to name it.
        auto fetch = [&gl](auto& entry, const char* name) {
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(gl.get_proc(name));
        };
        fetch(create_shader, "glCreateShaderObjectARB");
        fetch(source, "glShaderSourceARB");
        fetch(compile, "glCompileShaderARB");
        fetch(create_program, "glCreateProgramObjectARB");
        fetch(attach, "glAttachObjectARB");
        fetch(link, "glLinkProgramARB");
        fetch(parameter, "glGetObjectParameterivARB");
        fetch(info_log, "glGetInfoLogARB");
        fetch(destroy, "glDeleteObjectARB");
    }
    // Must be true before Log, Shader or Build is used, as they call the pointers unchecked.
    bool ok() const {
        return create_shader && source && compile && create_program && attach && link &&
               parameter && info_log && destroy;
    }

    std::string Log(GLhandleARB object) const {
        // Logs longer than 4095 characters are cut. The length excludes the terminator, and a log
        // of length zero gives an empty string.
        char text[4096] = {};
        GLsizei length = 0;
        info_log(object, sizeof text - 1, &length, text);
        return std::string(text, static_cast<size_t>(length));
    }
    // Stores the compile status, appends to the log without clearing it, and leaves the caller to
    // destroy the returned handle.
    GLhandleARB Shader(GLenum kind, const std::string& text, GLint* status,
                       std::string* log) const {
        GLhandleARB shader = create_shader(kind);
        const GLcharARB* source_text = text.c_str();
        // Null lengths tell GL that the string is null-terminated.
        source(shader, 1, &source_text, nullptr);
        compile(shader);
        parameter(shader, GL_OBJECT_COMPILE_STATUS_ARB, status);
        *log += Log(shader);
        return shader;
    }
};

// What compiling and linking one program reported.
struct Built {
    GLint vertex = 0;
    GLint fragment = 0;
    GLint linked = 0;
    std::string log;
};

// Linking is attempted even after a failed compile, so all three statuses are filled in; the log
// joins vertex, fragment and link messages in that order.
inline Built Build(const ShaderObjects& gl, const std::string& vertex,
                   const std::string& fragment) {
    Built built;
    GLhandleARB vs = gl.Shader(GL_VERTEX_SHADER_ARB, vertex, &built.vertex, &built.log);
    GLhandleARB fs = gl.Shader(GL_FRAGMENT_SHADER_ARB, fragment, &built.fragment, &built.log);
    GLhandleARB program = gl.create_program();
    gl.attach(program, vs);
    gl.attach(program, fs);
    gl.link(program);
    gl.parameter(program, GL_OBJECT_LINK_STATUS_ARB, &built.linked);
    built.log += gl.Log(program);
    // Shaders still attached are only marked for deletion; destroying the program detaches and
    // releases them.
    gl.destroy(vs);
    gl.destroy(fs);
    gl.destroy(program);
    return built;
}

} // namespace gltest
