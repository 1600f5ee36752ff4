// One frame of 300 cubes at 1280 x 720: the renderer's fixed-function and
// deferred frames (clear, view, RenderQueue, finished on the driver) against
// a bare GL program of ours that draws the same vertex and index buffers
// with one trivial shader, in one run. Each renderer frame is reported with
// its ratio to the bare frame as a counter ("x_bare").
//
// The frame measures whatever the drawers draw: while the geometry drawer
// is empty, the renderer frames are the passes, clears and blit alone.
//
// Run headless: SDL_VIDEODRIVER=offscreen (set here when missing).
#include "frame_scene.h"

namespace {

using namespace framebench;

double g_bare_ms = 0.0;

void BM_BareProgram(benchmark::State& state) { g_bare_ms = BareProgramFrames(state); }

void RendererFrame(benchmark::State& state, uint32_t system_word) {
    Scene scene;
    if (!scene.Open(system_word)) {
        state.SkipWithError("no GL renderer");
        return;
    }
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

void BM_FixedFunctionFrame(benchmark::State& state) { RendererFrame(state, kSystemDisableShader); }
void BM_DeferredFrame(benchmark::State& state) { RendererFrame(state, 0); }

BENCHMARK(BM_BareProgram)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FixedFunctionFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DeferredFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
