// The deferred frame at 1280 x 720 with 300 cubes and 1, 16 or 100 point
// lights (and 4 point lights with shadow maps, six depth passes each)
// against a bare GL program of ours drawing the same vertex and index
// buffers, in one run. Each frame reports its milliseconds and its ratio to
// the bare frame ("x_bare").
//
// BM_UniformLookup times one look-up of a uniform by name on a light
// program: with the number of look-ups a light pass would make per light
// without its location cache, "lookup_share" is the part of a frame they
// would take. "lookups" counts the look-ups the renderer really made per
// frame (0 once every program's locations are known).
//
// The shadowed frame draws its depth passes once the shadow-map pass is in:
// before that it measures the lights alone.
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
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Times a lit frame and sets it against two reference numbers taken earlier in the same process.
// Every benchmark builds its own LitScene: Open sets up the renderer, cubes and lights, and the
// destructor takes them down again. The renderer gets its lights by calling Provider, and its
// uniform look-ups go through CountedLocation, which adds to g_lookups. BM_BareProgram and
// BM_UniformLookup leave their results in g_bare_ms and g_lookup_ms, which LitFrame reads for its
// ratios, so those two have to run first.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kCubes = 300;
// What a point light's pass looks up by name without a cache: three
// G-buffer samplers and eight values.
constexpr int kLookupsPerLight = 11;

// Null until CountingGetProc has resolved the real function. CountedLocation is handed out only
// after this is set, so it needs no null check of its own.
PFNGLGETUNIFORMLOCATIONARBPROC g_real_location = nullptr;
long g_lookups = 0;
GLint APIENTRY CountedLocation(GLhandleARB program, const GLcharARB* name) {
    ++g_lookups;
    return g_real_location(program, name);
}
// Passes every name on to the default resolver and swaps in the counting wrapper for one of them.
// If the driver lacks that function, the null goes back unwrapped, so the caller still sees it as
// missing.
void* CountingGetProc(const char* name) {
    void* real = DefaultGLResolver().get_proc(name);
    if (std::strcmp(name, "glGetUniformLocationARB") != 0 || !real) return real;
    g_real_location = reinterpret_cast<PFNGLGETUNIFORMLOCATIONARBPROC>(real);
    return reinterpret_cast<void*>(&CountedLocation);
}

// Hands the renderer its lights a page at a time. The pointers are borrowed: LitScene::lights owns
// the objects and must keep them alive while the callback is installed.
struct Provider {
    std::vector<nLight*> lights;
    static bool Answer(int kind, nPropertyRequest* request) {
        auto* self = static_cast<Provider*>(request->user_data);
        if (kind != kPropertyLightsInVolume) return false;
        size_t first = 0;
        // The cursor is the last light of the page before, so this page starts one past it. With
        // 20 lights and pages of 8, the pages would start at 0, 8 and 16. A cursor that is not in
        // the list puts first beyond the end, which gives an empty page and ends the paging.
        if (request->cursor) {
            while (first < self->lights.size() && self->lights[first] != request->cursor) ++first;
            ++first;
        }
        uint32_t n = 0;
        for (size_t i = first; i < self->lights.size() && n < nPropertyRequest::kMaxLights; ++i)
            request->lights[n++] = self->lights[i];
        request->light_count = n;
        // A null cursor tells the caller that this was the last page. Otherwise at least one light
        // was written, so first + n - 1 is a valid index.
        request->cursor = first + n < self->lights.size()
                              ? static_cast<const void*>(self->lights[first + n - 1])
                              : nullptr;
        request->answered = true;
        return true;
    }
};

// Members are destroyed in reverse order, so the declaration order matters: the renderer goes
// before the resolver and engine it was given, and the window with its GL context goes last.
struct LitScene {
    gltest::GLWindow window = [] {
        // Has to happen before the window is constructed, hence the lambda. The final 0 keeps a
        // value the user has already set.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        return gltest::GLWindow(kWidth, kHeight);
    }();
    nLogCapture quiet;
    nVantor engine;
    nGLResolver resolver = DefaultGLResolver();
    std::unique_ptr<nGL3Renderer> renderer;
    nSharedPtr<nGeometry> cube;
    std::unique_ptr<nCamera> camera;
    std::vector<std::unique_ptr<nObject>> cubes;
    std::vector<std::unique_ptr<nLight>> lights;
    Provider provider;

    // Returns false at the first step that fails, and the caller then skips its benchmark. The
    // scene is good for one Open, since the cubes and lights are appended to lists that are never
    // emptied here.
    bool Open(int light_count, bool shadowed) {
        if (!window.ok()) return false;
        nItem::InstallRendererHooks();
        SetSearchPaths(nList<nString>());
        AddSearchPath(nString(OV_SHADER_DATA_DIR));
        renderer = std::make_unique<nGL3Renderer>(&engine, false);
        // The counting resolver must be in place before OpenOnWindow, so that the entry points are
        // fetched through it.
        resolver.get_proc = &CountingGetProc;
        renderer->SetResolver(&resolver);
        if (shadowed) renderer->SetControlWord(kControlShadowMapping);
        if (!renderer->OpenOnWindow(window.window(), kWidth, kHeight, false)) return false;
        cube = new nGeometry(&engine);
        BuildTestCube(*cube);
        cube->AllocateMaterials(1, true);
        if (!renderer->SetupGeometry(cube.Get())) return false;
        camera = std::make_unique<nCamera>(&engine);
        camera->SetMatrix(nMatrix4::FromTranslation(0.0f, 0.0f, -40.0f), false, false);
        camera->Update();
        renderer->SetViewItem(camera.get());
        // Lays out 20 columns by 15 rows, 2.5 units apart, with depth cycling from 0 to 6. Cube 0
        // sits at (-25, -17.5, 0) and cube 299 at (22.5, 17.5, 5).
        for (int i = 0; i < kCubes; ++i) {
            auto object = std::make_unique<nObject>(&engine);
            object->SetGeometry(cube.Get(), false);
            object->SetMatrix(nMatrix4::FromTranslation(static_cast<float>(i % 20 - 10) * 2.5f,
                                                        static_cast<float>(i / 20 - 7) * 2.5f,
                                                        static_cast<float>(i % 7)),
                              false, false);
            object->Update();
            renderer->QueueRenderable(object.get());
            cubes.push_back(std::move(object));
        }
        // Lights over the cubes, each reaching a few of them.
        for (int i = 0; i < light_count; ++i) {
            auto light = std::make_unique<nLight>(&engine);
            light->SetType(kLightPoint);
            light->SetRange(8.0f);
            light->SetVolumeRange(8.0f);
            light->SetDiffuseIntensity(0.3f);
            if (shadowed) light->SetShadow(kShadowMap);
            // A grid of 10 by 10 places in front of the cubes as seen from the camera at z = -40.
            // Light 0 is at (-25, -20) and light 99 at (20, 16); from light 100 on, the places
            // would repeat.
            light->SetMatrix(nMatrix4::FromTranslation(static_cast<float>(i % 10 - 5) * 5.0f,
                                                       static_cast<float>(i / 10 % 10 - 5) * 4.0f,
                                                       -4.0f),
                             false, false);
            light->Update();
            if (!renderer->SetupLight(light.get())) return false;
            // The raw pointer stays valid after the move below, because moving the unique_ptr does
            // not move the light itself.
            provider.lights.push_back(light.get());
            lights.push_back(std::move(light));
        }
        renderer->SetPropertyRequestCallback(&Provider::Answer, &provider);
        return true;
    }
    // The callback goes first, so that the renderer can no longer reach the provider. Lights and
    // geometry are then freed while the renderer is still open and the objects still exist. A null
    // renderer means Open stopped at the window, and there is nothing to undo.
    ~LitScene() {
        if (!renderer) return;
        renderer->SetPropertyRequestCallback(nullptr, nullptr);
        for (auto& light : lights) renderer->FreeLight(light.get());
        renderer->ResetRenderQueue();
        renderer->SetViewItem(nullptr);
        renderer->FreeGeometry(cube.Get());
        renderer->Close();
        renderer->SetResolver(&DefaultGLResolver());
    }
};

// Averages in milliseconds, kept across benchmarks. Zero means not measured yet; a later run of
// the same benchmark overwrites the value.
double g_bare_ms = 0.0;
double g_lookup_ms = 0.0;

double Milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The cubes' buffers drawn with one trivial program, no lighting at all.
void BM_BareProgram(benchmark::State& state) {
    LitScene scene;
    // No lights are needed here: the scene serves for its context, cube buffers, camera and object
    // matrices.
    if (!scene.Open(0, false)) {
        state.SkipWithError("no GL renderer");
        return;
    }
    const nGLEntryPoints& gl = scene.renderer->GL();
    static const char* kVertex = "uniform mat4 mvp;\n"
                                       "void main() { gl_Position = mvp * gl_Vertex; }\n";
    static const char* kPixel = "void main() { gl_FragColor = vec4(0.8, 0.7, 0.6, 1.0); }\n";
    const GLhandleARB vs = gl.glCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
    const GLhandleARB fs = gl.glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
    gl.glShaderSourceARB(vs, 1, &kVertex, nullptr);
    gl.glShaderSourceARB(fs, 1, &kPixel, nullptr);
    gl.glCompileShaderARB(vs);
    gl.glCompileShaderARB(fs);
    const GLhandleARB program = gl.glCreateProgramObjectARB();
    gl.glAttachObjectARB(program, vs);
    gl.glAttachObjectARB(program, fs);
    gl.glLinkProgramARB(program);
    const GLint mvp = gl.glGetUniformLocationARB(program, "mvp");
    const auto* data = static_cast<nGL3Renderer::GL_GeometryData*>(scene.cube->GetRenderData());
    const nGLBatch& batch = data->batches[0];
    scene.renderer->ApplyView();
    const nMatrix4 to_clip =
        scene.renderer->GetProjection().Mul(scene.camera->GetInverseWorldMatrix());
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        glViewport(0, 0, kWidth, kHeight);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        gl.glUseProgramObjectARB(program);
        gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, batch.vertex_buffer);
        gl.glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, batch.index_buffer);
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, nullptr);
        for (const auto& object : scene.cubes) {
            const nMatrix4 m = to_clip.Mul(object->GetWorldMatrix());
            // GL_TRUE makes GL transpose the matrix on upload, as nMatrix4 is stored row by row
            // while GLSL expects columns.
            gl.glUniformMatrix4fv(mvp, 1, GL_TRUE, m.m);
            glDrawElements(GL_TRIANGLES, batch.index_count, GL_UNSIGNED_SHORT, nullptr);
        }
        glDisableClientState(GL_VERTEX_ARRAY);
        gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        gl.glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
        gl.glUseProgramObjectARB(0);
        // Waits until the driver has finished drawing, so the time covers the work itself and not
        // just the issuing of commands. LitFrame does the same, which keeps the two comparable.
        glFinish();
        total += Milliseconds(std::chrono::steady_clock::now() - start);
    }
    g_bare_ms = state.iterations() ? total / double(state.iterations()) : 0.0;
    state.counters["ms"] = g_bare_ms;
    // Must run before the scene leaves scope, because these objects live in its GL context and are
    // deleted through its entry points.
    gl.glDeleteObjectARB(program);
    gl.glDeleteObjectARB(vs);
    gl.glDeleteObjectARB(fs);
}

// One look-up by name on the point light's program, as the light pass
// would make without its cache.
void BM_UniformLookup(benchmark::State& state) {
    LitScene scene;
    if (!scene.Open(1, false)) {
        state.SkipWithError("no GL renderer");
        return;
    }
    // SetupLight in Open has already attached the light's render data. Either cast yields null if
    // the renderer keeps another type there, and the benchmark is then skipped.
    const auto* data = dynamic_cast<nGL3Renderer::GL_LightData*>(
        static_cast<nRenderData*>(scene.lights[0]->GetRendererData()));
    const auto* program = data ? dynamic_cast<nGL3Shader*>(data->light_shader) : nullptr;
    if (!program) {
        state.SkipWithError("no light program");
        return;
    }
    static const char* const kNames[] = {"gbuffer0",     "gbuffer1",          "gbuffer2",
                                         "range",        "position_view_space", "diffuse_color",
                                         "specular_color", "inverse_buffer_size"};
    const nGLEntryPoints& gl = scene.renderer->GL();
    size_t i = 0;
    // The clock is read once around the whole loop, since reading it for every look-up would weigh
    // heavily on so short a call.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(gl.glGetUniformLocationARB(program->GetProgram(), kNames[i]));
        i = (i + 1) % (sizeof kNames / sizeof kNames[0]);
    }
    const double total = Milliseconds(std::chrono::steady_clock::now() - start);
    g_lookup_ms = state.iterations() ? total / double(state.iterations()) : 0.0;
    state.counters["us"] = g_lookup_ms * 1000.0;
}

// Shared body of both lit benchmarks; the light count comes from the registered Arg. The queue
// filled in Open is drawn again every frame without being rebuilt.
void LitFrame(benchmark::State& state, bool shadowed) {
    const int count = static_cast<int>(state.range(0));
    LitScene scene;
    if (!scene.Open(count, shadowed)) {
        state.SkipWithError("no GL renderer");
        return;
    }
    const auto frame = [&scene] {
        scene.renderer->ClearFrame(0.2f, 0.3f, 0.4f, 1.0f, false);
        scene.renderer->ApplyView();
        scene.renderer->RenderQueue();
        glFinish();
    };
    frame(); // every program's locations are known from here on
    // The counter is global, so this drops what earlier benchmarks, Open and the warm-up frame
    // have added.
    g_lookups = 0;
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        frame();
        total += Milliseconds(std::chrono::steady_clock::now() - start);
    }
    const double frames = static_cast<double>(state.iterations());
    const double ms = frames > 0.0 ? total / frames : 0.0;
    state.counters["ms"] = ms;
    state.counters["lookups"] = frames > 0.0 ? static_cast<double>(g_lookups) / frames : 0.0;
    // Left out when BM_BareProgram has not run, for example because a filter excluded it.
    if (g_bare_ms > 0.0) state.counters["x_bare"] = ms / g_bare_ms;
    // What the look-ups by name would add to this frame without the cache.
    const double uncached = g_lookup_ms * kLookupsPerLight * count;
    // The share is taken of the frame as it would be with the look-ups added. At 0.0002 ms per
    // look-up, 100 lights cost 0.0002 * 11 * 100 = 0.22 ms; on a 2 ms frame that is 0.22 / 2.22,
    // or about 0.1. Without a BM_UniformLookup result it comes out as 0.
    if (ms > 0.0) state.counters["lookup_share"] = uncached / (ms + uncached);
}

void BM_PointLights(benchmark::State& state) { LitFrame(state, false); }
void BM_ShadowedPointLights(benchmark::State& state) { LitFrame(state, true); }

// Benchmarks run in the order they are registered by default, so the two reference measurements
// stay above the lit ones.
BENCHMARK(BM_BareProgram)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_UniformLookup);
BENCHMARK(BM_PointLights)->Arg(1)->Arg(16)->Arg(100)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ShadowedPointLights)->Arg(4)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
