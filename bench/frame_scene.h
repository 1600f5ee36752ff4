// The scene of the frame benchmarks: 300 cubes at 1280 x 720 before a
// camera, through the renderer, and the bare GL program of ours that draws
// the same vertex and index buffers with one trivial shader. The renderer
// fetches its GL entry points through wrappers that count the calls
// ("gl_calls") and the uniform look-ups by name; the calls of GL 1.1,
// linked directly, are counted apart ("gl_direct", gl_call_counter.h).
#pragma once

#include "gl_call_counter.h"

#include "../tests/engine/geometry_test_mesh.h"
#include "../tests/support/log_capture.h"
#include "engine/material.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "gl3_renderer.h"
#include "headless_gl.h"
#include "platform/process.h"
#include "scene/camera.h"
#include "scene/object.h"
#include "thread_clock.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace framebench {

inline constexpr int kWidth = 1280;
inline constexpr int kHeight = 720;
inline constexpr int kObjects = 300;

// --- Counting the calls through the entry-point table ---------------------------------

inline uint64_t g_gl_calls = 0;
// Of those, uniform locations asked for by name.
inline uint64_t g_name_lookups = 0;
// The driver's addresses the wrappers call on.
inline nGLEntryPoints g_driver;

template <auto Member, class Entry> struct Counted;
template <auto Member, class Result, class... Args>
struct Counted<Member, Result(APIENTRY*)(Args...)> {
    static Result APIENTRY Call(Args... args) {
        ++g_gl_calls;
        return (g_driver.*Member)(args...);
    }
};

inline GLint APIENTRY CountedUniformLocation(GLhandleARB program, const GLcharARB* name) {
    ++g_name_lookups;
    return Counted<&nGLEntryPoints::glGetUniformLocationARB,
                   decltype(nGLEntryPoints::glGetUniformLocationARB)>::Call(program, name);
}

struct CountedEntry {
    const char* name;
    // Keeps the driver's address and gives the wrapper's.
    void* (*wrap)(void* driver);
};

#define OV_COUNTED(entry)                                                                          \
    CountedEntry {                                                                                 \
#entry, [](void* driver) -> void* {                                                        \
            g_driver.entry = reinterpret_cast<decltype(g_driver.entry)>(driver);                   \
            return reinterpret_cast<void*>(                                                        \
                &Counted<&nGLEntryPoints::entry, decltype(nGLEntryPoints::entry)>::Call);          \
        }       \
    }

inline const CountedEntry kCounted[] = {
    OV_COUNTED(glGenerateMipmapEXT),
    OV_COUNTED(glMultiTexCoord2f),
    OV_COUNTED(glGenBuffersARB),
    OV_COUNTED(glBindBufferARB),
    OV_COUNTED(glBufferDataARB),
    OV_COUNTED(glDeleteBuffersARB),
    OV_COUNTED(glMapBufferARB),
    OV_COUNTED(glUnmapBufferARB),
    OV_COUNTED(glGenFramebuffersEXT),
    OV_COUNTED(glBindFramebufferEXT),
    OV_COUNTED(glDeleteFramebuffersEXT),
    OV_COUNTED(glFramebufferTexture2DEXT),
    OV_COUNTED(glFramebufferRenderbufferEXT),
    OV_COUNTED(glCheckFramebufferStatusEXT),
    OV_COUNTED(glActiveTextureARB),
    OV_COUNTED(glClientActiveTextureARB),
    OV_COUNTED(glGenQueriesARB),
    OV_COUNTED(glDeleteQueriesARB),
    OV_COUNTED(glBeginQueryARB),
    OV_COUNTED(glEndQueryARB),
    OV_COUNTED(glGetQueryObjectivARB),
    OV_COUNTED(glGetQueryObjectuivARB),
    OV_COUNTED(glCreateProgramObjectARB),
    OV_COUNTED(glClampColorARB),
    OV_COUNTED(glEnableVertexAttribArray),
    OV_COUNTED(glVertexAttribPointer),
    OV_COUNTED(glDisableVertexAttribArray),
    OV_COUNTED(glGetAttribLocation),
    OV_COUNTED(glCreateShaderObjectARB),
    OV_COUNTED(glShaderSourceARB),
    OV_COUNTED(glCompileShaderARB),
    OV_COUNTED(glAttachObjectARB),
    OV_COUNTED(glDetachObjectARB),
    OV_COUNTED(glDeleteObjectARB),
    OV_COUNTED(glLinkProgramARB),
    OV_COUNTED(glUseProgramObjectARB),
    OV_COUNTED(glGetInfoLogARB),
    OV_COUNTED(glGetObjectParameterivARB),
    OV_COUNTED(glUniform1iARB),
    OV_COUNTED(glGetUniformLocationARB),
    OV_COUNTED(glUniform1fARB),
    OV_COUNTED(glUniform2fARB),
    OV_COUNTED(glUniform3fARB),
    OV_COUNTED(glUniform4fARB),
    OV_COUNTED(glUniformMatrix3fv),
    OV_COUNTED(glUniformMatrix4fv),
    OV_COUNTED(glDrawBuffers),
};

// The driver's address of a name, through the wrapper of its entry when the
// table has one; the fetcher may ask for a core name with "ARB" after it.
inline void* CountingGetProc(const char* name) {
    void* driver = DefaultGLResolver().get_proc(name);
    if (!driver || !name) return driver;
    std::string entry = name;
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (const CountedEntry& counted : kCounted) {
            if (entry != counted.name) continue;
            void* wrapper = counted.wrap(driver);
            return entry == "glGetUniformLocationARB"
                       ? reinterpret_cast<void*>(&CountedUniformLocation)
                       : wrapper;
        }
        if (entry.size() <= 3 || entry.compare(entry.size() - 3, 3, "ARB") != 0) break;
        entry.resize(entry.size() - 3);
    }
    return driver;
}

inline const nGLResolver& CountingResolver() {
    static const nGLResolver resolver{CountingGetProc, DefaultGLResolver().has_extension,
                                      DefaultGLResolver().version};
    return resolver;
}

inline const char* kVertexShader = "uniform mat4 mvp;\n"
                            "void main() { gl_Position = mvp * gl_Vertex; }\n";
inline const char* kFragmentShader = "void main() { gl_FragColor = vec4(0.8, 0.7, 0.6, 1.0); }\n";

struct Scene {
    gltest::GLWindow window = [] {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        // The player's allocator keeps what the program frees for its next
        // blocks; with the allocator's defaults the driver's memory of a
        // frame goes back to the system when the frame ends, and the next
        // frame faults it in again, which the player's frames never do.
        platform::PrepareHeapForLoading(0);
        return gltest::GLWindow(kWidth, kHeight);
    }();
    nLogCapture quiet;
    nVantor engine;
    std::unique_ptr<nGL3Renderer> renderer;
    nSharedPtr<nGeometry> cube;
    std::unique_ptr<nCamera> camera;
    std::vector<std::unique_ptr<nObject>> objects;

    bool Open(uint32_t system_word) {
        if (!window.ok()) return false;
        nItem::InstallRendererHooks();
        // The shader path reads the project's own library.
        SetSearchPaths(nList<nString>());
        AddSearchPath(nString(OV_SHADER_DATA_DIR));
        renderer = std::make_unique<nGL3Renderer>(&engine, false);
        renderer->SetSystemWord(system_word);
        renderer->SetResolver(&CountingResolver());
        if (!renderer->OpenOnWindow(window.window(), kWidth, kHeight, false)) return false;
        cube = new nGeometry(&engine);
        BuildTestCube(*cube);
        cube->AllocateMaterials(1, true);
        // Lit faces, as scene content has them: vertex normals of a smooth
        // material, and the material's programs for the G-buffer passes.
        nMaterial* material = cube->GetMaterials()[0].Get();
        material->SetFlags(kMaterialSmoothing);
        // The bare program's colour, through the material's colour path.
        material->SetDiffuse(nVector(0.8f, 0.7f, 0.6f, 1.0f));
        material->SetShaderMap(material->BuildShaderTreeFromFixedFunction());
        cube->ComputeVertexNormal(true);
        if (!(system_word & kSystemDisableShader) && !renderer->SetupMaterial(material))
            return false;
        // The geometry keeps its materials: the batches draw with them.
        renderer->SetCleanResourcesOnSetup(false);
        if (!renderer->SetupGeometry(cube.Get())) return false;
        camera = std::make_unique<nCamera>(&engine);
        camera->SetMatrix(nMatrix4::FromTranslation(0.0f, 0.0f, -70.0f), false, false);
        camera->Update();
        renderer->SetViewItem(camera.get());
        for (int i = 0; i < kObjects; ++i) {
            auto object = std::make_unique<nObject>(&engine);
            object->SetGeometry(cube.Get(), false);
            object->SetMatrix(nMatrix4::FromTranslation(static_cast<float>(i % 20 - 10) * 2.0f,
                                                        static_cast<float>(i / 20 - 7) * 2.0f,
                                                        static_cast<float>(i % 7)),
                              false, false);
            object->Update();
            renderer->QueueRenderable(object.get());
            objects.push_back(std::move(object));
        }
        return true;
    }
    // Scenes that take turns on one thread each make their context current
    // before they draw.
    bool MakeCurrent() const { return window.MakeCurrent(); }
    ~Scene() {
        if (!renderer) return;
        MakeCurrent();
        renderer->ResetRenderQueue();
        renderer->SetViewItem(nullptr);
        renderer->FreeGeometry(cube.Get());
        renderer->Close();
    }
};

// One frame before the clock starts: the driver compiles a program's code
// at its first draw and makes the maps' storage then, which would otherwise
// weigh on the few frames a slow setting gets.
inline void WarmUp(Scene& scene) {
    scene.renderer->ClearFrame(0.2f, 0.3f, 0.4f, 1.0f, false);
    scene.renderer->ApplyView();
    scene.renderer->RenderQueue();
    glFinish();
}

inline double Milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The processor time of this thread (ThreadSeconds) in milliseconds: what
// the program and the driver's work on it cost, without the driver's own
// threads and the waits, which a loaded machine stretches.
inline double ThreadCpuMilliseconds() { return ThreadSeconds() * 1e3; }

// The bare program: the same buffers drawn with one trivial shader, or with
// GL's fixed-function pipeline, on a scene and context of its own, so that
// it can take turns with a renderer's frames.
class BareProgram {
public:
    // What one frame took: wall and thread time, and the GL calls made.
    struct Frame {
        double ms = 0.0;
        double cpu_ms = 0.0;
        uint64_t gl_calls = 0;
        uint64_t gl_direct = 0;
    };

    // The shader program on the shader path, whose entry points it needs;
    // or, fixed, GL's fixed-function pipeline lit and coloured as the
    // renderer's fixed-function frame draws the cubes (no lights, the
    // material's colours, vertex normals, the diffuse colour as unit 0's
    // constant over a white texel, front faces culled), on that path: the
    // two frames are the same picture, pixel for pixel.
    bool Open(bool fixed = false) {
        m_fixed = fixed;
        if (!m_scene.Open(fixed ? uint32_t{kSystemDisableShader} : 0u)) return false;
        m_scene.renderer->ApplyView();
        nViewItemState camera_state;
        GetViewItemHooks().get_view(m_scene.camera.get(), &camera_state);
        m_view = camera_state.inverse_world;
        if (fixed) {
            const uint8_t white[4] = {255, 255, 255, 255};
            glGenTextures(1, &m_white);
            glBindTexture(GL_TEXTURE_2D, m_white);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
            glBindTexture(GL_TEXTURE_2D, 0);
            return true;
        }
        const nGLEntryPoints& gl = m_scene.renderer->GL();
        m_vs = gl.glCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
        m_fs = gl.glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
        gl.glShaderSourceARB(m_vs, 1, &kVertexShader, nullptr);
        gl.glShaderSourceARB(m_fs, 1, &kFragmentShader, nullptr);
        gl.glCompileShaderARB(m_vs);
        gl.glCompileShaderARB(m_fs);
        m_program = gl.glCreateProgramObjectARB();
        gl.glAttachObjectARB(m_program, m_vs);
        gl.glAttachObjectARB(m_program, m_fs);
        gl.glLinkProgramARB(m_program);
        m_mvp = gl.glGetUniformLocationARB(m_program, "mvp");
        return true;
    }
    BareProgram() = default;
    BareProgram(const BareProgram&) = delete;
    BareProgram& operator=(const BareProgram&) = delete;
    ~BareProgram() {
        if (m_white) {
            m_scene.MakeCurrent();
            glDeleteTextures(1, &m_white);
        }
        if (!m_program) return;
        m_scene.MakeCurrent();
        const nGLEntryPoints& gl = m_scene.renderer->GL();
        gl.glDeleteObjectARB(m_program);
        gl.glDeleteObjectARB(m_vs);
        gl.glDeleteObjectARB(m_fs);
    }

    // Makes its context current first.
    Frame Draw() {
        m_scene.MakeCurrent();
        const nGLEntryPoints& gl = m_scene.renderer->GL();
        const auto* data =
            static_cast<nGL3Renderer::GL_GeometryData*>(m_scene.cube->GetRenderData());
        const nGLBatch& batch = data->batches[0];
        const nMatrix4& projection = m_scene.renderer->GetProjection();
        Frame frame;
        const uint64_t calls_before = g_gl_calls;
        const uint64_t direct_before = DirectGLCalls();
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = ThreadCpuMilliseconds();
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0.2f, 0.3f, 0.4f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        if (m_fixed) {
            DrawFixed(gl, batch, projection);
        } else {
            DrawProgram(gl, batch, projection);
        }
        glFinish();
        frame.ms = Milliseconds(std::chrono::steady_clock::now() - start);
        frame.cpu_ms = ThreadCpuMilliseconds() - cpu_start;
        frame.gl_calls = g_gl_calls - calls_before;
        frame.gl_direct = DirectGLCalls() - direct_before;
        return frame;
    }

private:
    static void LoadTransposed(const nMatrix4& m) {
        float transposed[16];
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) transposed[r + 4 * c] = m.m[c + 4 * r];
        glLoadMatrixf(transposed);
    }

    // The calls the renderer's fixed-function frame makes that change what
    // is drawn, once each, and a matrix and a draw a cube.
    void DrawFixed(const nGLEntryPoints& gl, const nGLBatch& batch, const nMatrix4& projection) {
        const nMaterial* material = m_scene.cube->GetMaterials()[0].Get();
        const nVector d = material->GetDiffuse(), a = material->GetAmbient(),
                      sp = material->GetSpecular(), e = material->GetSelfIllumination();
        const GLfloat diffuse[4] = {d.x, d.y, d.z, d.w}, ambient[4] = {a.x, a.y, a.z, a.w},
                      specular[4] = {sp.x, sp.y, sp.z, sp.w}, emission[4] = {e.x, e.y, e.z, e.w};
        glMatrixMode(GL_PROJECTION);
        LoadTransposed(projection);
        glMatrixMode(GL_MODELVIEW);
        // The renderer's faces: clockwise on screen, so the front ones are
        // culled, and a normalised normal whatever the model-view's scale.
        glFrontFace(GL_CCW);
        glCullFace(GL_FRONT);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_NORMALIZE);
        glEnable(GL_LIGHTING);
        glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
        glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SINGLE_COLOR);
        glShadeModel(GL_SMOOTH);
        glEnable(GL_CULL_FACE);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
        glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, emission);
        // An untextured material's colour comes from unit 0's constant,
        // times the lit colour, on a white texel, as the renderer draws it.
        glBindTexture(GL_TEXTURE_2D, m_white);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_PRIMARY_COLOR);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_CONSTANT);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_REPLACE);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_PREVIOUS);
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, diffuse);
        gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, batch.vertex_buffer);
        gl.glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, batch.index_buffer);
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, nullptr);
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_FLOAT, 0,
                        reinterpret_cast<const void*>(static_cast<intptr_t>(batch.normal_offset)));
        for (const auto& object : m_scene.objects) {
            LoadTransposed(m_view.Mul(object->GetWorldMatrix()));
            glDrawElements(GL_TRIANGLES, batch.index_count, GL_UNSIGNED_SHORT, nullptr);
        }
        glDisableClientState(GL_NORMAL_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
        gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        gl.glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_CULL_FACE);
        glDisable(GL_LIGHTING);
    }

    void DrawProgram(const nGLEntryPoints& gl, const nGLBatch& batch,
                     const nMatrix4& projection) {
        gl.glUseProgramObjectARB(m_program);
        gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, batch.vertex_buffer);
        gl.glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, batch.index_buffer);
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, nullptr);
        for (const auto& object : m_scene.objects) {
            const nMatrix4 m = projection.Mul(m_view.Mul(object->GetWorldMatrix()));
            float transposed[16];
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) transposed[r + 4 * c] = m.m[c + 4 * r];
            gl.glUniformMatrix4fv(m_mvp, 1, GL_FALSE, transposed);
            glDrawElements(GL_TRIANGLES, batch.index_count, GL_UNSIGNED_SHORT, nullptr);
        }
        glDisableClientState(GL_VERTEX_ARRAY);
        gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        gl.glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
        gl.glUseProgramObjectARB(0);
    }

    Scene m_scene;
    bool m_fixed = false;
    GLhandleARB m_vs = 0;
    GLhandleARB m_fs = 0;
    GLhandleARB m_program = 0;
    GLint m_mvp = -1;
    GLuint m_white = 0;
    nMatrix4 m_view;
};

// The bare program's frames alone: sets the "ms", "cpu_ms", "gl_calls",
// "gl_direct" and "draws" counters and returns the milliseconds a frame (0
// when there is no GL).
inline double BareProgramFrames(benchmark::State& state, bool fixed = false) {
    BareProgram bare;
    if (!bare.Open(fixed)) {
        state.SkipWithError("no GL renderer");
        return 0.0;
    }
    BareProgram::Frame sum;
    for (auto _ : state) {
        const BareProgram::Frame frame = bare.Draw();
        sum.ms += frame.ms;
        sum.cpu_ms += frame.cpu_ms;
        sum.gl_calls += frame.gl_calls;
        sum.gl_direct += frame.gl_direct;
    }
    const double frames = state.iterations() ? double(state.iterations()) : 1.0;
    state.counters["ms"] = sum.ms / frames;
    state.counters["cpu_ms"] = sum.cpu_ms / frames;
    state.counters["gl_calls"] = double(sum.gl_calls) / frames;
    state.counters["gl_direct"] = double(sum.gl_direct) / frames;
    state.counters["draws"] = kObjects;
    return state.iterations() ? sum.ms / frames : 0.0;
}

} // namespace framebench
