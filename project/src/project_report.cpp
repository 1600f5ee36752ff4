// The project's on-screen report: frame rate, the scene list, the layer
// stack and each active instance's own lines, over the frame.
#include "project/project.h"

#include "engine/renderer.h"
#include "scene/scene.h"
#include "ui/scene2d.h"

namespace {

constexpr float kLeft = 0.025f;
constexpr float kTop = 0.05f;
constexpr float kLineStep = 0.024f;
constexpr float kColumnEnd = 0.952f;
constexpr float kColumnStep = 0.5f;
constexpr float kTextSize = 0.4f;

const nVector kWhite(1.0f, 1.0f, 1.0f, 1.0f);
const nVector kListColour(0.75f, 0.5f, 1.0f, 1.0f);
const nVector kShadow(0.0f, 0.0f, 0.0f, 1.0f);

// Draws lines with their shadow one pixel right and down, and moves down a
// column at a time.
struct nReportWriter {
    nRenderer* renderer;
    nRasterFont* font;
    float pixel_x;
    float pixel_y;
    float x = kLeft;
    float y = kTop;

    void Line(const char* text, const nVector& colour) const {
        renderer->Write(font, text, x + pixel_x, y + pixel_y, kTextSize, true, 0, &kShadow);
        renderer->Write(font, text, x, y, kTextSize, true, 0, &colour);
    }
    void Advance() {
        y += kLineStep;
        if (y > kColumnEnd) {
            x += kColumnStep;
            y = kTop;
        }
    }
};

} // namespace

bool nProject::LoadReportFont(const char* description, const char* page_base_name) {
    return m_report_font.Load(description, page_base_name);
}

void nProject::DrawReport() {
    // Without a font there is nothing to draw with.
    if (!m_report_font.GetPageTexture(0)) return;
    nRenderer* renderer = m_engine ? m_engine->GetRenderer() : nullptr;
    if (!renderer) return;
    float size[2] = {0.0f, 0.0f};
    renderer->GetOutputSize(size);
    if (!(size[0] > 0.0f) || !(size[1] > 0.0f)) return;
    nReportWriter writer{renderer, &m_report_font, 1.0f / size[0], 1.0f / size[1]};

    nTimer& timer = m_engine->GetFrameTimer();
    writer.Line(nString::Format("Perf. = %0.02f fps (%0.02f ms)", timer.GetRate(),
                                timer.GetAverageMs())
                    .CStr(),
                kWhite);
    uint32_t active = 0;
    nListIterator<nProjectSceneInstance*> it;
    while (nProjectSceneInstance* instance = m_instances.GetNext(it)) active += instance->active;
    writer.y = 0.074f;
    writer.Line(nString::Format("Scene list (%d instantiated, %d active):",
                                int(m_instances.GetCount()), int(active))
                    .CStr(),
                kListColour);
    writer.y = 0.122f;
    writer.Line("Layer stack:", kWhite);

    // From the tail: after the last sort, lowest z first.
    writer.y = 0.146f;
    for (nListNode<nProjectLayer*>* node = m_layers.GetTail(); node; node = node->prev) {
        const nProjectSceneInstance* instance = node->item->instance;
        const char* name = instance ? GetSceneName(instance) : "No Instance";
        writer.Line(nString::Format("  -> %s", name ? name : "Empty").CStr(), kListColour);
        writer.Advance();
    }
    writer.Advance();
    writer.x += kLeft;

    it = {};
    while (nProjectSceneInstance* instance = m_instances.GetNext(it)) {
        if (!instance->active) continue;
        const char* name = GetSceneName(instance);
        writer.Line(nString::Format("Scene instance '%s':", name ? name : "Empty").CStr(), kWhite);
        writer.Advance();
        writer.Advance();
        if (nScene* scene = instance->GetScene3D())
            writer.y = scene->UpdateProfiler(writer.x + kLeft, writer.y, false, &m_report_font);
        else if (nScene2D* scene2d = instance->GetScene2D())
            writer.y = scene2d->UpdateProfiler(writer.x + kLeft, writer.y, 0.0f, &m_report_font);
    }
}
