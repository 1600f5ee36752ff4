// One frame of 300 cubes at 1280 x 720: the renderer's fixed-function and
// deferred frames (clear, view, RenderQueue, finished on the driver) against
// a bare GL program of ours that draws the same vertex and index buffers
// with one trivial shader, in one run: each renderer benchmark draws the
// bare program's frames in turn with its own ("bare_ms"), on a window of
// their own. Each renderer frame is reported with its ratio to the bare
// frames drawn beside it as a counter ("x_bare"), the batches it drew
// ("draws") and the calls it made through the renderer's table of fetched
// GL entry points ("gl_calls"), counted by wrappers this program puts in
// the table, and to the GL 1.1 functions it links directly ("gl_direct").
// The bare frame's calls are counted alike; its glFinish is in none.
// "cpu_ms" is the main thread's processor time a frame and "cpu_x_bare"
// its ratio to the bare frame's: the driver's own threads and the waits for
// them, which a loaded machine stretches, are not in it.
//
// The fixed-function frame is also set beside a bare fixed-function
// program of ours drawing the same picture (the same cubes, lighting,
// material, texture unit and culled faces), in a run of its own ("bare_ff_ms", "x_bare_ff",
// "cpu_x_bare_ff"): what the renderer adds over the driver's own
// fixed-function cost.
//
// The deferred frame is also lit by 1, 16 and 100 point lights, and by 4
// point lights with shadow maps (six depth passes each, drawn once the
// shadow-map pass is in; before that the lights alone).
// BM_UniformLookup times one look-up of a uniform by name on a light
// program: with the look-ups a light pass would make per light without its
// location cache, "lookup_share" is the part of a lit frame they would take.
//
// Run headless: SDL_VIDEODRIVER=offscreen (set here when missing).
#include "frame_scene.h"
#include "engine/propertyrequest.h"
#include "gl3_shader.h"
#include "scene/light.h"

#include <string>

namespace {

using namespace framebench;

void BM_BareProgram(benchmark::State& state) { BareProgramFrames(state); }

// The renderer's frames take turns with the bare program's, each pair in
// the other order from the last, so that the load of the machine and what
// one side leaves in the caches weigh on both alike; with fixed_peer the
// bare program is the fixed-function one. The benchmark's own time holds
// both frames; the counters give each.
void RendererFrame(benchmark::State& state, Scene& scene, bool fixed_peer = false) {
    BareProgram bare;
    if (!bare.Open(fixed_peer)) {
        state.SkipWithError("no GL renderer");
        scene.MakeCurrent();
        return;
    }
    double total = 0.0;
    double cpu = 0.0;
    BareProgram::Frame peer;
    uint64_t calls = 0;
    uint64_t direct = 0;
    uint64_t lookups = 0;
    int64_t draws = 0;
    const auto peers = [&] {
        const BareProgram::Frame frame = bare.Draw();
        peer.ms += frame.ms;
        peer.cpu_ms += frame.cpu_ms;
    };
    bare.Draw();
    scene.MakeCurrent();
    WarmUp(scene);
    bool bare_first = false;
    for (auto _ : state) {
        if (bare_first) peers();
        scene.MakeCurrent();
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = ThreadCpuMilliseconds();
        scene.renderer->ResetStatistics();
        const uint64_t calls_before = g_gl_calls;
        const uint64_t direct_before = DirectGLCalls();
        const uint64_t lookups_before = g_name_lookups;
        scene.renderer->ClearFrame(0.2f, 0.3f, 0.4f, 1.0f, false);
        scene.renderer->ApplyView();
        scene.renderer->RenderQueue();
        calls += g_gl_calls - calls_before;
        direct += DirectGLCalls() - direct_before;
        lookups += g_name_lookups - lookups_before;
        draws += scene.renderer->GetStatistics().lists_drawn;
        glFinish();
        total += Milliseconds(std::chrono::steady_clock::now() - start);
        cpu += ThreadCpuMilliseconds() - cpu_start;
        if (!bare_first) peers();
        bare_first = !bare_first;
    }
    // What the caller does with the renderer afterwards needs its context.
    scene.MakeCurrent();
    const double frames = state.iterations() ? double(state.iterations()) : 1.0;
    const double ms = total / frames;
    state.counters["ms"] = ms;
    state.counters["gl_calls"] = double(calls) / frames;
    state.counters["gl_direct"] = double(direct) / frames;
    state.counters["draws"] = double(draws) / frames;
    state.counters["lookups"] = double(lookups) / frames;
    // A frame that drew fewer batches than there are cubes measures less
    // than the bare program does.
    if (draws < int64_t(state.iterations()) * kObjects)
        state.SkipWithError("the renderer drew fewer cubes than it was given");
    const std::string bare_name = fixed_peer ? "bare_ff" : "bare";
    state.counters[bare_name + "_ms"] = peer.ms / frames;
    state.counters[bare_name + "_cpu_ms"] = peer.cpu_ms / frames;
    if (peer.ms > 0.0) state.counters["x_" + bare_name] = total / peer.ms;
    state.counters["cpu_ms"] = cpu / frames;
    if (peer.cpu_ms > 0.0) state.counters["cpu_x_" + bare_name] = cpu / peer.cpu_ms;
}

void RendererFrame(benchmark::State& state, uint32_t system_word, bool fixed_peer = false) {
    Scene scene;
    if (!scene.Open(system_word)) {
        state.SkipWithError("no GL renderer");
        return;
    }
    RendererFrame(state, scene, fixed_peer);
}

void BM_BareFixedFunction(benchmark::State& state) { BareProgramFrames(state, true); }
void BM_FixedFunctionFrame(benchmark::State& state) { RendererFrame(state, kSystemDisableShader); }
void BM_FixedFunctionFrameBesideBareFixedFunction(benchmark::State& state) {
    RendererFrame(state, kSystemDisableShader, true);
}
void BM_DeferredFrame(benchmark::State& state) { RendererFrame(state, 0); }

BENCHMARK(BM_BareProgram)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareFixedFunction)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FixedFunctionFrameBesideBareFixedFunction)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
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
