// What the renderer base does for debug drawing without a device: the line
// display list, the placement of raster-font glyphs for Write, and the
// statistics overlay written through Write.
#include "engine/font.h"
#include "engine/renderer.h"
#include "engine/vantor.h"
#include "foundation/log.h"
#include "foundation/strings.h"

#include <cmath>
#include <new>

bool nRenderer::AppendLine(const nVector& a, const nVector& b, const nVector* colour) {
    if (m_line_count >= kLineListCapacity) {
        // Logged once in the renderer's life: a scene that overflows every
        // frame would otherwise fill the log.
        if (!m_lines_full)
            *g_log << "[!] "
                   << "The line display list is full, please increase its capacity or flush it "
                      "more frequently.\n";
        m_lines_full = true;
        return false;
    }
    if (!m_lines) {
        m_lines.reset(new (std::nothrow) nDebugLine[kLineListCapacity]);
        if (!m_lines) return false;
    }
    static const nVector kWhite{1.0f, 1.0f, 1.0f, 1.0f};
    m_lines[m_line_count++] = {a, b, colour ? *colour : kWhite};
    return true;
}

namespace {

bool Finite(const nGlyphQuad& q) {
    return std::isfinite(q.left) && std::isfinite(q.top) && std::isfinite(q.width) &&
           std::isfinite(q.height) && std::isfinite(q.u0) && std::isfinite(q.v0) &&
           std::isfinite(q.u1) && std::isfinite(q.v1);
}

} // namespace

int32_t nRenderer::PlaceGlyphs(const nRasterFont& font, const char* text,
                               const nTextPlacement& placement,
                               void (*emit)(void* context, const nGlyphQuad& quad),
                               void* context) {
    if (!text) return 0;
    const float size = placement.size;
    const float r = placement.aspect_factor;
    float line_start = placement.x;
    // Every line of right-aligned text starts where the widest one must so
    // as to end at the right margin; the same aspect factor as the pen's
    // advance makes that hold with the aspect flag set too.
    if (placement.alignment == kAlignRight)
        line_start = (1.0f - placement.x) - font.GetTextWidth(text) * size * 0.5f * r;
    // The line height is in the glyphs' page units, as their heights are:
    // a line of them is that high on the screen.
    const float line_height = font.GetLineHeight();
    float y = placement.y;
    float pen = line_start;
    bool line_begun = false;
    int32_t quads = 0;
    for (const char* p = text; *p; ++p) {
        // Bytes from 0x80 up are glyphs 128 to 255, never negative indices.
        const auto code = static_cast<unsigned char>(*p);
        if (code == '\n') {
            y += line_height * size * 0.5f;
            line_begun = false;
            continue;
        }
        const nRasterGlyph* glyph = font.GetGlyph(code);
        if (!glyph) continue;
        if (!line_begun) {
            pen = line_start;
            if (placement.alignment == kAlignMiddle)
                pen -= font.GetLineWidth(p, nullptr) * size * 0.25f * r;
            line_begun = true;
        }
        nGlyphQuad quad;
        quad.page = glyph->page;
        quad.left = (2.0f * pen - 1.0f + glyph->offset_u * size) * placement.aspect_ratio;
        quad.width = glyph->w * size * r * placement.aspect_ratio;
        quad.top = (1.0f - y) * 2.0f - 1.0f - glyph->offset_v * size;
        quad.height = glyph->h * size;
        quad.u0 = glyph->u;
        quad.v0 = glyph->v;
        quad.u1 = glyph->u + glyph->w;
        quad.v1 = glyph->v + glyph->h;
        if (Finite(quad)) {
            if (emit) emit(context, quad);
            ++quads;
        }
        pen += glyph->step * 0.5f * size * r;
    }
    return quads;
}

nTextPlacement nRenderer::MakeTextPlacement(float x, float y, float size, bool keep_aspect,
                                            int alignment) {
    nTextPlacement placement;
    placement.x = x;
    placement.y = y;
    placement.size = size;
    placement.alignment = alignment;
    placement.aspect_ratio = m_global_aspect_ratio;
    if (keep_aspect) {
        float output[2] = {0.0f, 0.0f};
        GetOutputSize(output);
        // An output without a width has no aspect to keep.
        if (output[0] > 0.0f && std::isfinite(output[1] / output[0]))
            placement.aspect_factor = output[1] / output[0];
    }
    return placement;
}

float nRenderer::DrawStatistics(nRasterFont* font, float x, float y) {
    if (!font || !font->GetPageTexture(0)) return y;
    static constexpr float kSize = 0.375f;
    static constexpr float kLineStep = 0.0225f;
    static const nVector kShadow{0.0f, 0.0f, 0.0f, 1.0f};
    static const nVector kTitle{0.75f, 0.5f, 1.0f, 1.0f};
    static const nVector kWhite{1.0f, 1.0f, 1.0f, 1.0f};
    float output[2] = {0.0f, 0.0f};
    GetOutputSize(output);
    const float shadow_x = output[0] > 0.0f ? 1.0f / output[0] : 0.0f;
    const float shadow_y = output[1] > 0.0f ? 1.0f / output[1] : 0.0f;

    const nRenderStatistics& s = m_statistics;
    // 64-bit quotients: a counter that wrapped negative cannot overflow them.
    const auto per = [](int64_t total, int64_t count) { return count ? total / count : 0; };
    const int64_t passes = s.queue_passes;
    const int64_t lists = s.lists_drawn;
    const double list_length =
        lists ? static_cast<double>(s.triangles_drawn) / static_cast<double>(lists) : 0.0;
    const double efficiency = lists ? static_cast<double>(passes) / static_cast<double>(lists) : 1.0;
    nTimer* culling = m_engine ? &m_engine->GetCullingTimer() : nullptr;
    const nString lines[] = {
        nString("Renderer:"),
        nString::Format("Render queue = %0.02f ms", static_cast<double>(m_timer.GetAverageMs())),
        nString::Format("Queue pass = %d", s.queue_passes),
        nString::Format("Culling = %0.02f ms",
                        culling ? static_cast<double>(culling->GetAverageMs()) : 0.0),
        nString::Format("Light processed = %d", s.lights_processed),
        nString::Format("Object sent = %d", s.objects_sent),
        nString::Format("Object drawn = %d (pass avg. = %d)", s.objects_drawn,
                        static_cast<int>(per(s.objects_drawn, passes))),
        nString::Format("Triangle drawn = %d (pass avg. = %d)", s.triangles_drawn,
                        static_cast<int>(per(s.triangles_drawn, passes))),
        nString::Format("List drawn = %d (avg. list length = %.02f, efficiency = %.04f)",
                        s.lists_drawn, list_length, efficiency),
    };
    bool title = true;
    for (const nString& line : lines) {
        Write(font, line.CStr(), x + shadow_x, y + shadow_y, kSize, true, kAlignLeft, &kShadow);
        Write(font, line.CStr(), x, y, kSize, true, kAlignLeft, title ? &kTitle : &kWhite);
        title = false;
        y += kLineStep;
        if (y > 0.955f) {
            y = 0.05f;
            x += 0.5f;
        }
    }
    return y;
}
