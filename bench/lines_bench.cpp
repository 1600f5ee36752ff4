// The line display list at its capacity, 32768 lines, at 1280 x 720: the
// renderer's FlushLines (one immediate-mode GL_LINES batch) against one
// glDrawArrays of the same vertices, colours with positions, from a buffer
// filled once, in one run. Only the draw is timed, finished on the driver;
// refilling the list between iterations is not. The flush is reported with
// its ratio to the buffer draw as a counter ("x_buffer").
//
// Run headless: SDL_VIDEODRIVER=offscreen (set here when missing).
#include "../tests/support/log_capture.h"
#include "engine/vantor.h"
#include "gl3_renderer.h"
#include "headless_gl.h"
#include "scene/camera.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kLines = nRenderer::kLineListCapacity;

struct Lines {
    gltest::GLWindow window = [] {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        return gltest::GLWindow(kWidth, kHeight);
    }();
    nLogCapture quiet;
    nVantor engine;
    std::unique_ptr<nGL3Renderer> renderer;
    std::unique_ptr<nCamera> camera;
    std::vector<nDebugLine> lines;

    bool Open() {
        if (!window.ok()) return false;
        nItem::InstallRendererHooks();
        renderer = std::make_unique<nGL3Renderer>(&engine, false);
        renderer->SetSystemWord(kSystemDisableShader);
        if (!renderer->OpenOnWindow(window.window(), kWidth, kHeight, false)) return false;
        camera = std::make_unique<nCamera>(&engine);
        camera->SetMatrix(nMatrix4::FromTranslation(0.0f, 0.0f, -40.0f), false, false);
        camera->Update();
        renderer->SetViewItem(camera.get());
        renderer->ApplyView();
        // Short lines spread over the view, in changing colours.
        for (int i = 0; i < kLines; ++i) {
            const float t = static_cast<float>(i);
            const nVector a(std::sin(t * 0.37f) * 20.0f, std::cos(t * 0.23f) * 12.0f,
                            std::sin(t * 0.11f) * 5.0f);
            const nVector b = a.Add(nVector(std::cos(t), std::sin(t), 0.0f));
            lines.push_back({a, b, nVector(std::fmod(t * 0.01f, 1.0f), 0.5f, 1.0f, 1.0f)});
        }
        return true;
    }
    void Fill() {
        for (const nDebugLine& line : lines) renderer->DrawLine(line.a, line.b, &line.colour);
    }
    ~Lines() {
        if (!renderer) return;
        renderer->SetViewItem(nullptr);
        renderer->Close();
    }
};

double g_buffer_ms = 0.0;

double Milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_BufferDraw(benchmark::State& state) {
    Lines scene;
    if (!scene.Open()) {
        state.SkipWithError("no GL renderer");
        return;
    }
    // Colour (4 floats) then position (3 floats) per vertex, as the flush sends them.
    std::vector<float> vertices;
    vertices.reserve(size_t(kLines) * 2 * 7);
    for (const nDebugLine& line : scene.lines)
        for (const nVector* p : {&line.a, &line.b})
            vertices.insert(vertices.end(), {line.colour.x, line.colour.y, line.colour.z,
                                             line.colour.w, p->x, p->y, p->z});
    const nGLEntryPoints& gl = scene.renderer->GL();
    GLuint buffer = 0;
    gl.glGenBuffersARB(1, &buffer);
    gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, buffer);
    gl.glBufferDataARB(GL_ARRAY_BUFFER_ARB,
                       static_cast<GLsizeiptrARB>(vertices.size() * sizeof(float)),
                       vertices.data(), GL_STATIC_DRAW_ARB);
    // The state the flush draws in.
    scene.renderer->SetModelMatrix(nMatrix4());
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_LIGHTING);
    const GLsizei stride = 7 * sizeof(float);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glColorPointer(4, GL_FLOAT, stride, nullptr);
    glVertexPointer(3, GL_FLOAT, stride, reinterpret_cast<const void*>(4 * sizeof(float)));
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        glDrawArrays(GL_LINES, 0, 2 * kLines);
        glFinish();
        total += Milliseconds(std::chrono::steady_clock::now() - start);
    }
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    gl.glDeleteBuffersARB(1, &buffer);
    glDisable(GL_BLEND);
    g_buffer_ms = state.iterations() ? total / double(state.iterations()) : 0.0;
    state.counters["ms"] = g_buffer_ms;
}

void BM_FlushLines(benchmark::State& state) {
    Lines scene;
    if (!scene.Open()) {
        state.SkipWithError("no GL renderer");
        return;
    }
    double total = 0.0;
    for (auto _ : state) {
        scene.Fill();
        const auto start = std::chrono::steady_clock::now();
        scene.renderer->FlushLines();
        glFinish();
        total += Milliseconds(std::chrono::steady_clock::now() - start);
    }
    const double ms = state.iterations() ? total / double(state.iterations()) : 0.0;
    state.counters["ms"] = ms;
    if (g_buffer_ms > 0.0) state.counters["x_buffer"] = ms / g_buffer_ms;
}

BENCHMARK(BM_BufferDraw)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FlushLines)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
