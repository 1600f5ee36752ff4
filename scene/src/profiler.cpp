#include "scene/profiler.h"

#include "engine/renderer.h"
#include "foundation/log.h"
#include "picture/picture.h"
#include "scene/scene.h"
#include "ui/scene2d.h"
#include "ui/sprite.h"
#include "ui/widget.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <new>

// ---------------------------------------------------------------------------
// Histories

nProfilerHistory::~nProfilerHistory() { delete[] m_samples; }

bool nProfilerHistory::Resize(int32_t n, int32_t fill) {
    delete[] m_samples;
    m_samples = nullptr;
    m_write = 0;
    m_size = 0;
    if (n <= 0) return true;
    if (n > kMaxSize) return false;
    m_samples = new (std::nothrow) int32_t[size_t(n)];
    if (!m_samples) return false;
    for (int32_t i = 0; i < n; ++i) m_samples[i] = fill;
    m_size = n;
    return true;
}

bool nProfilerHistory::Push(int32_t value) {
    if (m_size <= 0) return false;
    m_samples[m_write] = value;
    m_write = (m_write + 1) % m_size;
    return true;
}

int32_t nProfilerHistory::GetMax() const {
    if (m_size <= 0) return 0;
    int32_t largest = m_samples[0];
    for (int32_t i = 1; i < m_size; ++i)
        if (m_samples[i] > largest) largest = m_samples[i];
    return largest;
}

bool nProfilerHistory::Get(int32_t k, int32_t* out) const {
    if (m_size <= 0 || !out) return false;
    int64_t index = (int64_t(m_write) + k) % m_size;
    if (index < 0) index += m_size;
    *out = m_samples[index];
    return true;
}

// ---------------------------------------------------------------------------
// The report

namespace {

// Line colours, shared by the report and the graphs.
const nVector kUpdateColour(1.0f, 0.0f, 0.25f, 1.0f);
const nVector kScriptColour(1.0f, 0.75f, 0.0f, 1.0f);
const nVector kPhysicsColour(0.75f, 0.75f, 0.75f, 1.0f);
const nVector kRenderColour(0.75f, 1.0f, 0.25f, 1.0f);
const nVector kInterfaceColour(0.5f, 0.25f, 1.0f, 1.0f);
const nVector kShadowColour(0.0f, 0.0f, 0.0f, 1.0f);

constexpr float kLineSize = 0.35f;
constexpr float kLineAdvance = 0.021f;
constexpr float kColumnEnd = 0.958f;
constexpr float kColumnTop = 0.05f;
constexpr float kColumnWidth = 0.5f;

// Writes lines with their shadows, one under the other, in columns.
struct ReportWriter {
    nRenderer* renderer;
    nRasterFont* font;
    float x;
    float y;
    float shadow_x;
    float shadow_y;

    void Advance() {
        y += kLineAdvance;
        if (y > kColumnEnd) {
            x += kColumnWidth;
            y = kColumnTop;
        }
    }
    void Line(const nVector* colour, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        char text[512];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(text, sizeof text, format, arguments);
        va_end(arguments);
        renderer->Write(font, text, x + shadow_x, y + shadow_y, kLineSize, true, kAlignLeft,
                        &kShadowColour);
        renderer->Write(font, text, x, y, kLineSize, true, kAlignLeft, colour);
        Advance();
    }
};

// One pixel of the output as a fraction of it; 0 for an output without a
// usable size, so no infinity reaches a position.
float PixelFraction(float size) { return size >= 1.0f && std::isfinite(size) ? 1.0f / size : 0.0f; }

} // namespace

void nScene::CreateProfiler(const char* description, const char* page_base_name) {
    m_profiler.font.Load(description, page_base_name);
    for (nProfilerHistory& history : m_profiler.histories)
        history.Resize(nSceneProfiler::kHistorySize, 0);
    m_profiler.graph_scale = 4000.0f;
    m_profiler.last_sample_clock = m_engine ? m_engine->GetLastClockSample() : 0;
}

float nScene::UpdateProfiler(float x, float y, bool details, nRasterFont* font) {
    if (!font) font = &m_profiler.font;
    if (!font->GetPageTexture(0)) return y;
    nRenderer* renderer = m_engine ? m_engine->GetRenderer() : nullptr;
    if (!renderer) return y;
    float size[2] = {1.0f, 1.0f};
    renderer->GetOutputSize(size);
    ReportWriter out{renderer, font, x, y, PixelFraction(size[0]), PixelFraction(size[1])};

    if (details) {
        nTimer& frame = m_engine->GetFrameTimer();
        out.Line(nullptr, "Perf. = %0.02f fps (%0.02f ms)", double(frame.GetRate()),
                 double(frame.GetAverageMs()));
        out.Advance();
    }
    out.Line(nullptr, "Scene:");
    out.Advance();
    const uint32_t all = m_all.GetCount(), active = m_active.GetCount();
    const uint32_t percent = all ? active * 100u / all : 100u;
    out.Line(&kUpdateColour, "Evaluate = %0.02f ms", double(m_timers[kTimerUpdate].GetAverageMs()));
    out.Line(&kUpdateColour, "  -> Item = %d item(s), %d active (%d%%)", int(all), int(active),
             int(percent));
    out.Line(&kScriptColour, "Script = %0.02f ms", double(m_timers[kTimerScript].GetAverageMs()));
    out.Line(&kPhysicsColour, "Physic = %0.02f ms", double(m_timers[kTimerPhysics].GetAverageMs()));
    out.Line(&kRenderColour, "Send to render = %0.02f ms",
             double(m_timers[kTimerSendToRender].GetAverageMs()));
    out.Line(&kInterfaceColour, "User interface = %0.02f ms (%d window(s))",
             double(m_timers[kTimerUserInterface].GetAverageMs()),
             int(m_ui_layer.GetSpriteList().GetCount()));
    if (details) {
        out.Line(nullptr, "Logic callback = %0.02f ms", double(m_timers[kTimerLogic].GetAverageMs()));
        out.Line(nullptr, "Collision callback = %0.02f ms",
                 double(m_timers[kTimerSpare].GetAverageMs()));
    }
    out.Advance();
    return out.y;
}

// ---------------------------------------------------------------------------
// The graph window

namespace {

// The window while it is still one of the layer's sprites (a script may
// have deleted it).
nWindow* LiveWindow(nScene2D& layer, nWindow* window, int32_t id) {
    if (!window) return nullptr;
    nListIterator<nSprite2D*> it;
    while (nSprite2D* sprite = layer.GetSpriteList().GetNext(it))
        if (sprite == window && sprite->GetId() == id && !sprite->IsDeleted()) return window;
    return nullptr;
}

constexpr uint32_t kProfilerWindowStyle =
    kStyleResolutionInvariant | kStyleNoDecoration | kStyleNoTitleBar;

struct GraphHistory {
    int32_t history;
    const nVector* colour;
};
const GraphHistory kGraphs[] = {{0, &kUpdateColour},
                                {1, &kScriptColour},
                                {3, &kPhysicsColour},
                                {4, &kRenderColour},
                                {5, &kInterfaceColour}};

} // namespace

void nScene::CreateProfilerWindow() {
    if (LiveWindow(m_ui_layer, m_profiler.window, m_profiler.window_id)) return;
    float size[2] = {1.0f, 1.0f};
    if (nRenderer* renderer = m_engine ? m_engine->GetRenderer() : nullptr)
        renderer->GetOutputSize(size);

    const nVector2 position{size[0] - 336.0f, 16.0f}, extent{320.0f, 160.0f};
    nWindow* window = new nWindow(&m_ui_layer, nullptr, "Profiler", "Profiler", &position, &extent);
    window->SetStyle(kProfilerWindowStyle);
    window->SetBackgroundPicture("profiler_bg.tga");
    window->SetOpacity(0.75f);
    nCanvasWidget* canvas = new nCanvasWidget(&m_ui_layer, 0, 320, 160);
    window->SetBaseWidget(canvas);

    const nVector2 scale_position{240.0f, 3.0f}, scale_extent{64.0f, 32.0f};
    nWindow* scale =
        new nWindow(&m_ui_layer, window, "ProfilerScale", "Scale", &scale_position, &scale_extent);
    scale->SetStyle(kProfilerWindowStyle);
    nTextWidget* text = new nTextWidget(&m_ui_layer, 0, "- ms", nullptr, 10);
    scale->SetBaseWidget(text);

    m_profiler.window = window;
    m_profiler.window_id = window->GetId();
    m_profiler.scale_window = scale;
    m_profiler.scale_window_id = scale->GetId();
    m_profiler.canvas = canvas;
    m_profiler.scale_text = text;
}

void nScene::ShowProfilerWindow(bool shown) {
    if (nWindow* window = LiveWindow(m_ui_layer, m_profiler.window, m_profiler.window_id))
        window->SetShown(shown);
}

void nScene::SampleProfiler() {
    if (!m_current_camera || !m_engine || !m_engine->GetRenderer()) return;
    const uint32_t now = m_engine->GetLastClockSample();
    if (now - m_profiler.last_sample_clock <= 2000u) return;

    const Timer timers[] = {kTimerUpdate, kTimerScript, kTimerPhysics, kTimerSendToRender,
                            kTimerUserInterface};
    int32_t largest = 0;
    for (int i = 0; i < 5; ++i) {
        nProfilerHistory& history = m_profiler.histories[kGraphs[i].history];
        const float micro = m_timers[timers[i]].GetLastMs() * 1000.0f;
        history.Push(micro >= 2147483520.0f ? INT32_MAX : micro > 0.0f ? int32_t(micro) : 0);
        if (history.GetMax() > largest) largest = history.GetMax();
    }
    float& scale = m_profiler.graph_scale;
    const float m = float(largest);
    if (m > 0.9f * scale)
        scale *= 1.1111112f;
    else if (m < 0.8f * scale)
        scale *= 0.9f;
    if (!(scale >= 1000.0f)) scale = 1000.0f;
    // A growing scale stops where a float does; the graphs only get flatter.
    if (!std::isfinite(scale)) scale = 3.0e38f;
    m_profiler.last_sample_clock = now;

    nWindow* window = LiveWindow(m_ui_layer, m_profiler.window, m_profiler.window_id);
    if (!window) return;
    if (nTextWidget* text = m_profiler.scale_text.Get()) {
        char label[64];
        std::snprintf(label, sizeof label, "y=%.02fms", double(scale / 1000.0f));
        text->SetText(label);
    }
    nCanvasWidget* canvas = m_profiler.canvas.Get();
    nPicture* picture = canvas ? canvas->Lock() : nullptr;
    if (picture) {
        picture->Fill(0.0f, 0.0f, 0.0f, 0.0f);
        const nRectF clip{8.0f, 28.0f, 312.0f, 152.0f};
        for (const GraphHistory& graph : kGraphs) {
            const nProfilerHistory& history = m_profiler.histories[graph.history];
            const int32_t n = history.GetSize();
            // A single sample makes no line (and no step between points).
            if (n < 2) continue;
            float px = 0.0f, py = 0.0f;
            for (int32_t i = 0; i < n; ++i) {
                int32_t v = 0;
                history.Get(i, &v);
                const float x = 8.0f + float(i) * 304.0f / float(n - 1);
                const float y = 144.0f - float(v) * 124.0f / scale + 8.0f;
                if (i > 0) {
                    const float alpha = std::fmin(std::fmax(float(i) / 64.0f, 0.0f), 1.0f);
                    picture->Line(true, px, py, x, y, graph.colour->x, graph.colour->y,
                                  graph.colour->z, alpha, &clip);
                }
                px = x;
                py = y;
            }
        }
        canvas->Unlock();
    }
    m_ui_layer.MoveToFront(window, nullptr);
    if (nWindow* scale_window =
            LiveWindow(m_ui_layer, m_profiler.scale_window, m_profiler.scale_window_id))
        m_ui_layer.MoveToFront(scale_window, nullptr);
}
