// Preloaded into the player (or first_frame_floor) by game_bench.py: until
// the first presented frame it notes the GL work the driver compiles code
// for, then ends the process there (exit code 0, no teardown), as
// frame_clock does, with one line on standard error:
//   "first_frame_work: P programs linked, driver modules: <kind> <n> ..."
// counting the programs linked and the modules llvmpipe generated code in,
// by kind (fragment, vertex, setup variants and the like), so that the two
// sides' GL work can be compared.
//
//   OV_GL_WORK_RECORD=path  also writes the work down (gl_work.h's record)
//                           for first_frame_floor to do it again: the
//                           programs' sources as linked and one draw per
//                           distinct pipeline state, with the copies and
//                           mipmap generations between them.
#include "gl_work.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>

namespace {

template <class Function> Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void* DriverFunction(const char* name) {
    using GetProc = void* (*)(const char*);
    static const GetProc get = Next<GetProc>("SDL_GL_GetProcAddress");
    return get ? get(name) : nullptr;
}

struct Work {
    FILE* record = nullptr;
    glwork::Api gl;
    bool loaded = false;
    long linked = 0;
    std::map<std::string, long> modules;
    std::set<std::string> seen;
    // A glBegin's state until its glEnd, and the attributes of its first
    // vertex in call order ("kind,size" pairs), complete at its glVertex.
    bool in_begin = false, vertex_done = false;
    glwork::State begin_state;
    glwork::Values recipe;

    Work() {
        if (const char* path = std::getenv("OV_GL_WORK_RECORD")) {
            record = std::fopen(path, "w");
            if (!record) std::fprintf(stderr, "first_frame_work: cannot write %s\n", path);
        }
    }

    // The queries need a current context: fetched at the first event.
    bool Ready() {
        if (!loaded) {
            const char* missing = nullptr;
            loaded = gl.Load(DriverFunction, &missing);
            if (!loaded) {
                std::fprintf(stderr, "first_frame_work: the driver lacks %s\n", missing);
                std::_Exit(1);
            }
        }
        return record != nullptr;
    }

    // Writes an event unless one in the same state was written before.
    void Event(const char* word, const glwork::State& state) {
        const std::string line = word + glwork::Format(state);
        if (seen.insert(line).second) std::fprintf(record, "%s\n", line.c_str());
    }
};

Work& State() {
    static Work work;
    return work;
}

// The state of a draw before its vertices: the program and what it reads,
// or the fixed-function stages, and the pipeline around it.
glwork::State DrawState(const glwork::Api& gl, GLenum mode) {
    glwork::State state{{"mode", {long(mode)}}};
    const GLuint program = GLuint(glwork::GetInteger(gl, GL_CURRENT_PROGRAM));
    state.emplace_back("program", glwork::Values{long(program)});
    if (program)
        glwork::CaptureSamplers(gl, program, &state);
    else
        glwork::CaptureFixedFunction(gl, &state);
    glwork::CapturePipeline(gl, &state);
    return state;
}

// An attribute of an immediate-mode vertex.
void Attribute(long kind, long size) {
    Work& work = State();
    if (work.in_begin && !work.vertex_done) work.recipe.insert(work.recipe.end(), {kind, size});
}

// Notes a program's sources as it is linked.
void NoteLink(GLuint program) {
    Work& work = State();
    ++work.linked;
    if (!work.Ready()) return;
    GLuint shaders[16];
    GLsizei count = 0;
    work.gl.glGetAttachedShaders(program, 16, &count, shaders);
    std::fprintf(work.record, "program %u %d\n", program, count);
    for (GLsizei i = 0; i < count; ++i) {
        GLint type = 0, length = 0;
        work.gl.glGetShaderiv(shaders[i], GL_SHADER_TYPE, &type);
        work.gl.glGetShaderiv(shaders[i], GL_SHADER_SOURCE_LENGTH, &length);
        std::string source(size_t(std::max(length, 1)), '\0');
        GLsizei written = 0;
        work.gl.glGetShaderSource(shaders[i], length, &written, source.data());
        source.resize(size_t(written));
        std::fprintf(work.record, "shader %d %zu\n", type, source.size());
        std::fwrite(source.data(), 1, source.size(), work.record);
        std::fputc('\n', work.record);
    }
}

void NoteMipmaps(GLenum target) {
    Work& work = State();
    if (!work.Ready()) return;
    const GLenum unit = GLenum(glwork::GetInteger(work.gl, GL_ACTIVE_TEXTURE)) - GL_TEXTURE0;
    work.Event("mipmaps", {{"tex", glwork::UnitTexture(work.gl, unit, target)}});
}

void NoteMultiTexCoord(GLenum unit, GLfloat, GLfloat) {
    Attribute(10 + long(unit - GL_TEXTURE0), 2);
}

// What the player gets for a fetched entry point it should be seen
// calling: notes the call, then calls the driver's function. One per name:
// a core name and its extension's may reach different functions.
template <int Name, auto Note, class... Args> struct Wrapper {
    static inline void(APIENTRY* driver)(Args...) = nullptr;
    static void APIENTRY Call(Args... args) {
        Note(args...);
        driver(args...);
    }
};

struct Wrapped {
    const char* name;
    void (*set_driver)(void*);
    void* wrapper;
};

template <class W> Wrapped Wrap(const char* name) {
    return {name, [](void* driver) { W::driver = reinterpret_cast<decltype(W::driver)>(driver); },
            reinterpret_cast<void*>(&W::Call)};
}

const Wrapped kWrapped[] = {
    Wrap<Wrapper<0, NoteLink, GLuint>>("glLinkProgram"),
    Wrap<Wrapper<1, NoteLink, GLuint>>("glLinkProgramARB"),
    Wrap<Wrapper<2, NoteMipmaps, GLenum>>("glGenerateMipmap"),
    Wrap<Wrapper<3, NoteMipmaps, GLenum>>("glGenerateMipmapEXT"),
    Wrap<Wrapper<4, NoteMultiTexCoord, GLenum, GLfloat, GLfloat>>("glMultiTexCoord2f"),
    Wrap<Wrapper<5, NoteMultiTexCoord, GLenum, GLfloat, GLfloat>>("glMultiTexCoord2fARB"),
};

// The GL library the driver loaded its code generator from is not in the
// program's own scope: found by name among the loaded objects.
void* CodeGenerator(const char* name) {
    static void* library = [] {
        const char* path = nullptr;
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* found) {
                if (std::strstr(info->dlpi_name, "/libLLVM")) {
                    *static_cast<const char**>(found) = info->dlpi_name;
                    return 1;
                }
                return 0;
            },
            &path);
        return path ? dlopen(path, RTLD_NOW | RTLD_NOLOAD) : nullptr;
    }();
    return library ? dlsym(library, name) : nullptr;
}

} // namespace

extern "C" {

void* SDL_GL_GetProcAddress(const char* name) {
    void* driver = DriverFunction(name);
    if (!name || !driver) return driver;
    for (const Wrapped& w : kWrapped) {
        if (std::strcmp(name, w.name) == 0) {
            w.set_driver(driver);
            return w.wrapper;
        }
    }
    return driver;
}

// Each code generation of llvmpipe starts a module named after its kind
// and number ("fs12_variant3", "draw_llvm_vs_variant1", "setup_variant_2").
struct LLVMOpaqueModule* LLVMModuleCreateWithNameInContext(const char* name, void* context) {
    using Create = struct LLVMOpaqueModule* (*)(const char*, void*);
    static const Create create =
        reinterpret_cast<Create>(CodeGenerator("LLVMModuleCreateWithNameInContext"));
    std::string kind;
    for (const char* c = name; c && *c; ++c)
        if (!std::isdigit(static_cast<unsigned char>(*c))) kind += *c;
    ++State().modules[kind];
    return create(name, context);
}

void APIENTRY glDrawElements(GLenum mode, GLsizei count, GLenum type, const GLvoid* indices) {
    static const auto driver = Next<decltype(&glDrawElements)>("glDrawElements");
    Work& work = State();
    if (work.Ready()) {
        glwork::State state = DrawState(work.gl, mode);
        glwork::CaptureArrays(work.gl, &state);
        state.emplace_back("index", glwork::Values{long(type)});
        work.Event("draw", state);
    }
    driver(mode, count, type, indices);
}

void APIENTRY glBegin(GLenum mode) {
    static const auto driver = Next<decltype(&glBegin)>("glBegin");
    Work& work = State();
    if (work.Ready()) {
        work.begin_state = DrawState(work.gl, mode);
        work.in_begin = true;
        work.vertex_done = false;
        work.recipe.clear();
    }
    driver(mode);
}

void APIENTRY glEnd() {
    static const auto driver = Next<decltype(&glEnd)>("glEnd");
    Work& work = State();
    driver();
    if (work.in_begin) {
        work.in_begin = false;
        work.begin_state.emplace_back("immediate", work.recipe);
        work.Event("draw", work.begin_state);
    }
}

void APIENTRY glVertex3f(GLfloat x, GLfloat y, GLfloat z) {
    static const auto driver = Next<decltype(&glVertex3f)>("glVertex3f");
    Attribute(0, 3);
    State().vertex_done = true;
    driver(x, y, z);
}

void APIENTRY glNormal3f(GLfloat x, GLfloat y, GLfloat z) {
    static const auto driver = Next<decltype(&glNormal3f)>("glNormal3f");
    Attribute(1, 3);
    driver(x, y, z);
}

void APIENTRY glColor3f(GLfloat r, GLfloat g, GLfloat b) {
    static const auto driver = Next<decltype(&glColor3f)>("glColor3f");
    Attribute(2, 3);
    driver(r, g, b);
}

void APIENTRY glColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
    static const auto driver = Next<decltype(&glColor4f)>("glColor4f");
    Attribute(2, 4);
    driver(r, g, b, a);
}

void APIENTRY glTexCoord2f(GLfloat s, GLfloat t) {
    static const auto driver = Next<decltype(&glTexCoord2f)>("glTexCoord2f");
    Attribute(10, 2);
    driver(s, t);
}

void APIENTRY glTexImage2D(GLenum target, GLint level, GLint internal_format, GLsizei width,
                           GLsizei height, GLint border, GLenum format, GLenum type,
                           const GLvoid* pixels) {
    static const auto driver = Next<decltype(&glTexImage2D)>("glTexImage2D");
    Work& work = State();
    if (level == 0 && work.Ready()) {
        const GLenum binding = glwork::BindingOf(target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X &&
                                                         target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z
                                                     ? GL_TEXTURE_CUBE_MAP
                                                     : target);
        work.gl.uploads[GLuint(glwork::GetInteger(work.gl, binding))] = {long(format), long(type)};
    }
    driver(target, level, internal_format, width, height, border, format, type, pixels);
}

void APIENTRY glCopyTexSubImage2D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint x,
                                  GLint y, GLsizei width, GLsizei height) {
    static const auto driver = Next<decltype(&glCopyTexSubImage2D)>("glCopyTexSubImage2D");
    Work& work = State();
    if (work.Ready()) {
        const GLenum unit = GLenum(glwork::GetInteger(work.gl, GL_ACTIVE_TEXTURE)) - GL_TEXTURE0;
        work.Event("copy", {{"tex", glwork::UnitTexture(work.gl, unit, target)},
                            {"source",
                             glwork::FramebufferItem(work.gl, GL_READ_FRAMEBUFFER_BINDING, true)}});
    }
    driver(target, level, xoffset, yoffset, x, y, width, height);
}

void SDL_GL_SwapWindow(SDL_Window* window) {
    static const auto swap = Next<decltype(&SDL_GL_SwapWindow)>("SDL_GL_SwapWindow");
    if (swap) swap(window);
    Work& work = State();
    if (work.record) std::fclose(work.record);
    std::string line =
        "first_frame_work: " + std::to_string(work.linked) + " programs linked, driver modules:";
    for (const auto& [kind, count] : work.modules) line += ' ' + kind + ' ' + std::to_string(count);
    line += '\n';
    // Nothing is left to do when standard error is gone.
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) std::_Exit(0);
    std::_Exit(0);
}

} // extern "C"
