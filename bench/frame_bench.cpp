// One frame of 300 cubes at 1280 x 720: the renderer's fixed-function and
// deferred frames (clear, view, RenderQueue, finished on the driver) against
// a bare GL program of ours that draws the same vertex and index buffers
// with one trivial shader, in one run. Each renderer frame is reported with
// its ratio to the bare frame as a counter ("x_bare").
//
// The frame measures whatever the drawers draw: while the geometry drawer
// is empty, the renderer frames are the passes, clears and blit alone.
//
// The deferred frame is also lit by 1, 16 and 100 point lights, and by 4
// point lights with shadow maps (six depth passes each, drawn once the
// shadow-map pass is in; before that the lights alone).
// BM_UniformLookup times one look-up of a uniform by name on a light
// program: with the look-ups a light pass would make per light without its
// location cache, "lookup_share" is the part of a lit frame they would take.
//
// Run headless: SDL_VIDEODRIVER=offscreen (set here when missing).
#include "../tests/engine/geometry_test_mesh.h"
#include "../tests/support/log_capture.h"
#include "engine/propertyrequest.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "gl3_renderer.h"
#include "gl3_shader.h"
#include "headless_gl.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/object.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kObjects = 300;

const char* kVertexShader = "uniform mat4 mvp;\n"
                                  "void main() { gl_Position = mvp * gl_Vertex; }\n";
const char* kFragmentShader = "void main() { gl_FragColor = vec4(0.8, 0.7, 0.6, 1.0); }\n";

struct Scene {
    gltest::GLWindow window = [] {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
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
        if (!renderer->OpenOnWindow(window.window(), kWidth, kHeight, false)) return false;
        cube = new nGeometry(&engine);
        BuildTestCube(*cube);
        cube->AllocateMaterials(1, true);
        if (!renderer->SetupGeometry(cube.Get())) return false;
        camera = std::make_unique<nCamera>(&engine);
        camera->SetMatrix(nMatrix4::FromTranslation(0.0f, 0.0f, -40.0f), false, false);
        camera->Update();
        renderer->SetViewItem(camera.get());
        for (int i = 0; i < kObjects; ++i) {
            auto object = std::make_unique<nObject>(&engine);
            object->SetGeometry(cube.Get(), false);
            object->SetMatrix(nMatrix4::FromTranslation(static_cast<float>(i % 20 - 10) * 2.5f,
                                                        static_cast<float>(i / 20 - 7) * 2.5f,
                                                        static_cast<float>(i % 7)),
                              false, false);
            object->Update();
            renderer->QueueRenderable(object.get());
            objects.push_back(std::move(object));
        }
        return true;
    }
    ~Scene() {
        if (!renderer) return;
        renderer->ResetRenderQueue();
        renderer->SetViewItem(nullptr);
        renderer->FreeGeometry(cube.Get());
        renderer->Close();
    }
};

double g_bare_ms = 0.0;

double Milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_BareProgram(benchmark::State& state) {
    // On the shader path, whose entry points the program needs.
    Scene scene;
    if (!scene.Open(0)) {
        state.SkipWithError("no GL renderer");
        return;
    }
    const nGLEntryPoints& gl = scene.renderer->GL();
    const GLhandleARB vs = gl.glCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
    const GLhandleARB fs = gl.glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
    gl.glShaderSourceARB(vs, 1, &kVertexShader, nullptr);
    gl.glShaderSourceARB(fs, 1, &kFragmentShader, nullptr);
    gl.glCompileShaderARB(vs);
    gl.glCompileShaderARB(fs);
    const GLhandleARB program = gl.glCreateProgramObjectARB();
    gl.glAttachObjectARB(program, vs);
    gl.glAttachObjectARB(program, fs);
    gl.glLinkProgramARB(program);
    const GLint mvp = gl.glGetUniformLocationARB(program, "mvp");
    const auto* data =
        static_cast<nGL3Renderer::GL_GeometryData*>(scene.cube->GetRenderData());
    const nGLBatch& batch = data->batches[0];
    scene.renderer->ApplyView();
    const nMatrix4& projection = scene.renderer->GetProjection();
    nViewItemState camera_state;
    GetViewItemHooks().get_view(scene.camera.get(), &camera_state);
    const nMatrix4 view = camera_state.inverse_world;
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0.2f, 0.3f, 0.4f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        gl.glUseProgramObjectARB(program);
        gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, batch.vertex_buffer);
        gl.glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, batch.index_buffer);
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, nullptr);
        for (const auto& object : scene.objects) {
            const nMatrix4 m = projection.Mul(view.Mul(object->GetWorldMatrix()));
            float transposed[16];
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) transposed[r + 4 * c] = m.m[c + 4 * r];
            gl.glUniformMatrix4fv(mvp, 1, GL_FALSE, transposed);
            glDrawElements(GL_TRIANGLES, batch.index_count, GL_UNSIGNED_SHORT, nullptr);
        }
        glDisableClientState(GL_VERTEX_ARRAY);
        gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        gl.glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
        gl.glUseProgramObjectARB(0);
        glFinish();
        total += Milliseconds(std::chrono::steady_clock::now() - start);
    }
    g_bare_ms = state.iterations() ? total / double(state.iterations()) : 0.0;
    state.counters["ms"] = g_bare_ms;
    gl.glDeleteObjectARB(program);
    gl.glDeleteObjectARB(vs);
    gl.glDeleteObjectARB(fs);
}

void RendererFrame(benchmark::State& state, Scene& scene) {
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        scene.renderer->ClearFrame(0.2f, 0.3f, 0.4f, 1.0f, false);
        scene.renderer->ApplyView();
        scene.renderer->RenderQueue();
        glFinish();
        total += Milliseconds(std::chrono::steady_clock::now() - start);
    }
    const double ms = state.iterations() ? total / double(state.iterations()) : 0.0;
    state.counters["ms"] = ms;
    if (g_bare_ms > 0.0) state.counters["x_bare"] = ms / g_bare_ms;
}

void RendererFrame(benchmark::State& state, uint32_t system_word) {
    Scene scene;
    if (!scene.Open(system_word)) {
        state.SkipWithError("no GL renderer");
        return;
    }
    RendererFrame(state, scene);
}

void BM_FixedFunctionFrame(benchmark::State& state) { RendererFrame(state, kSystemDisableShader); }
void BM_DeferredFrame(benchmark::State& state) { RendererFrame(state, 0); }

BENCHMARK(BM_BareProgram)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FixedFunctionFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DeferredFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// --- The lit deferred frame ----------------------------------------------------------------

// What a point light's pass looks up by name without a cache: three
// G-buffer samplers and eight values.
constexpr int kLookupsPerLight = 11;
double g_lookup_ms = 0.0;

// Hands the lights over eight at a time, as the scene does.
struct LightProvider {
    std::vector<std::unique_ptr<nLight>> lights;
    static bool Answer(int kind, nPropertyRequest* request) {
        auto* self = static_cast<LightProvider*>(request->user_data);
        if (kind != kPropertyLightsInVolume) return false;
        size_t first = 0;
        if (request->cursor) {
            while (first < self->lights.size() && self->lights[first].get() != request->cursor)
                ++first;
            ++first;
        }
        uint32_t n = 0;
        for (size_t i = first; i < self->lights.size() && n < nPropertyRequest::kMaxLights; ++i)
            request->lights[n++] = self->lights[i].get();
        request->light_count = n;
        request->cursor = first + n < self->lights.size()
                              ? static_cast<const void*>(self->lights[first + n - 1].get())
                              : nullptr;
        request->answered = true;
        return true;
    }
    // Point lights in front of the cubes, spread over the whole view
    // whatever their number, each reaching a few cubes.
    bool Add(Scene& scene, int count, bool shadowed) {
        if (shadowed) scene.renderer->SetControlWord(kControlShadowMapping);
        for (int i = 0; i < count; ++i) {
            auto light = std::make_unique<nLight>(&scene.engine);
            light->SetRange(5.0f);
            light->SetVolumeRange(5.0f);
            light->SetDiffuseIntensity(0.3f);
            if (shadowed) light->SetShadow(kShadowMap);
            light->SetMatrix(nMatrix4::FromTranslation(static_cast<float>(i * 7 % 20 - 10) * 2.5f,
                                                       static_cast<float>(i * 3 % 15 - 7) * 2.5f,
                                                       -3.0f),
                             false, false);
            light->Update();
            if (!scene.renderer->SetupLight(light.get())) return false;
            lights.push_back(std::move(light));
        }
        scene.renderer->SetPropertyRequestCallback(&Answer, this);
        return true;
    }
    void Remove(Scene& scene) {
        if (!scene.renderer) return;
        scene.renderer->SetPropertyRequestCallback(nullptr, nullptr);
        for (auto& light : lights) scene.renderer->FreeLight(light.get());
    }
};

// One look-up by name on the point light's program.
void BM_UniformLookup(benchmark::State& state) {
    Scene scene;
    LightProvider provider;
    if (!scene.Open(0) || !provider.Add(scene, 1, false)) {
        state.SkipWithError("no GL renderer");
        provider.Remove(scene);
        return;
    }
    const auto* data = nGL3Renderer::LightDataOf(provider.lights[0].get());
    const auto* program = data ? dynamic_cast<nGL3Shader*>(data->light_shader) : nullptr;
    if (program) {
        static const char* const kNames[] = {"gbuffer0", "gbuffer1", "range", "position_view_space",
                                             "diffuse_color", "inverse_buffer_size"};
        const nGLEntryPoints& gl = scene.renderer->GL();
        size_t i = 0;
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            benchmark::DoNotOptimize(gl.glGetUniformLocationARB(program->GetProgram(), kNames[i]));
            i = (i + 1) % (sizeof kNames / sizeof kNames[0]);
        }
        const double total = Milliseconds(std::chrono::steady_clock::now() - start);
        g_lookup_ms = state.iterations() ? total / double(state.iterations()) : 0.0;
        state.counters["us"] = g_lookup_ms * 1000.0;
    } else {
        state.SkipWithError("no light program");
    }
    provider.Remove(scene);
}

void LitFrame(benchmark::State& state, bool shadowed) {
    const int count = static_cast<int>(state.range(0));
    Scene scene;
    LightProvider provider;
    if (!scene.Open(0) || !provider.Add(scene, count, shadowed)) {
        state.SkipWithError("no GL renderer");
        provider.Remove(scene);
        return;
    }
    RendererFrame(state, scene);
    const double ms = state.counters["ms"];
    // What the look-ups by name would add to this frame without the cache.
    const double uncached = g_lookup_ms * kLookupsPerLight * count;
    if (ms > 0.0) state.counters["lookup_share"] = uncached / (ms + uncached);
    provider.Remove(scene);
}

void BM_PointLights(benchmark::State& state) { LitFrame(state, false); }
void BM_ShadowedPointLights(benchmark::State& state) { LitFrame(state, true); }

BENCHMARK(BM_UniformLookup);
BENCHMARK(BM_PointLights)->Arg(1)->Arg(16)->Arg(100)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ShadowedPointLights)->Arg(4)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
