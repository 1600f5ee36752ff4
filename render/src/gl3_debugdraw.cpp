// Immediate drawing for debugging and on-screen text: the queued lines drawn
// at the end of the frame, single triangles, raster-font text, textured
// screen quads and the overlay of light volumes and G-buffer maps. The line
// list and the glyph placement live on the renderer base; here is what
// reaches GL.
#include "engine/font.h"
#include "engine/material.h"
#include "engine/texture.h"
#include "foundation/mathutil.h"
#include "gl3_renderer.h"
#include "scene/light.h"

#include <cmath>
#include <memory>
#include <new>

namespace {

void Vertex(const nVector& p) { glVertex3f(p.x, p.y, p.z); }
void Colour(const nVector& c) { glColor4f(c.x, c.y, c.z, c.w); }

// Model-view and projection set aside for identities: what is drawn next is
// in device coordinates.
void PushScreenMatrices(nGL3Renderer* renderer) {
    renderer->SetMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    renderer->SetMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
}

void PopScreenMatrices(nGL3Renderer* renderer) {
    renderer->SetMatrixMode(GL_PROJECTION);
    glPopMatrix();
    renderer->SetMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

} // namespace

void nGL3Renderer::DrawLine(const nVector& a, const nVector& b, const nVector* colour) {
    AppendLine(a, b, colour);
}

void nGL3Renderer::FlushLines() {
    SetModelMatrix(nMatrix4());
    UseDrawProgram(nullptr);
    glPushAttrib(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_LIGHTING);
    ReleaseTextureUnits(0);
    const nDebugLine* lines = GetLines();
    const int32_t count = GetLineCount();
    if (lines && count > 0) {
        glBegin(GL_LINES);
        for (int32_t i = 0; i < count; ++i) {
            Colour(lines[i].colour);
            Vertex(lines[i].a);
            Colour(lines[i].colour);
            Vertex(lines[i].b);
        }
        glEnd();
    }
    ClearLines();
    glPopAttrib();
    glDisable(GL_COLOR_MATERIAL);
    SetMaterialDiffuse(nVector(1.0f, 1.0f, 1.0f, 1.0f));
}

void nGL3Renderer::DrawTriangle(const nVector& a, const nVector& b, const nVector& c,
                                const nVector* colour, const nVector2* uv, nTexture* texture,
                                int flags) {
    SetModelMatrix(nMatrix4());
    UseDrawProgram(nullptr);
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_POLYGON_BIT | GL_DEPTH_BUFFER_BIT | GL_LIGHTING_BIT);
    // Units a pass left bound would texture the triangle as well.
    ReleaseTextureUnits(0);
    // Without a texture the white one runs the unit, with coordinates of
    // its own: the colour comes out the same, and the triangle draws with the
    // fixed-function program of the textured ones, which the driver then
    // need not build a second time (the title's first frame has both).
    const bool white =
        !texture || !texture->GetRenderData() || !BindTextureData(0, texture->GetRenderData());
    if (white) BindTexture(0, GetWhiteTexture());
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, (flags & kMaterialAdditive) ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
    if (flags & kMaterialDoubleSided)
        glDisable(GL_CULL_FACE);
    else
        glEnable(GL_CULL_FACE);
    glDepthMask((flags & kMaterialNoZWrite) ? GL_FALSE : GL_TRUE);
    if (flags & kMaterialNoZTest) glDepthFunc(GL_ALWAYS);
    glFrontFace(GL_CCW);
    glCullFace(GL_FRONT);
    const nVector black(0.0f, 0.0f, 0.0f, 1.0f);
    const nVector& tint = colour ? *colour : black;
    const nVector* corners[3] = {&a, &b, &c};
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < 3; ++i) {
        if (uv)
            glTexCoord2f(uv[i].x, uv[i].y);
        else if (white)
            glTexCoord2f(0.0f, 0.0f);
        Colour(tint);
        Vertex(*corners[i]);
    }
    glEnd();
    glPopAttrib();
    ReleaseTextureUnits(0);
}

namespace {

// What Write's glyph emitter needs: the renderer, the font and the page
// bound last, with the quad batch open or not.
struct GlyphBatch {
    nGL3Renderer* renderer;
    const nRasterFont* font;
    int32_t bound_page = -1;
    bool open = false;
};

void EmitGlyph(void* context, const nGlyphQuad& quad) {
    auto* batch = static_cast<GlyphBatch*>(context);
    if (quad.page != batch->bound_page) {
        // A page whose texture did not load (or is not on this renderer)
        // leaves its glyphs out.
        nTexture* page = batch->font->GetPageTexture(static_cast<uint32_t>(quad.page));
        nRenderData* data = page ? page->GetRenderData() : nullptr;
        if (!data) return;
        if (batch->open) glEnd();
        batch->open = false;
        if (!batch->renderer->BindTextureData(0, data)) return;
        batch->bound_page = quad.page;
    }
    if (!batch->open) glBegin(GL_QUADS);
    batch->open = true;
    const float right = quad.left + quad.width;
    const float bottom = quad.top - quad.height;
    glTexCoord2f(quad.u0, quad.v0);
    glVertex3f(quad.left, quad.top, 0.001f);
    glTexCoord2f(quad.u1, quad.v0);
    glVertex3f(right, quad.top, 0.001f);
    glTexCoord2f(quad.u1, quad.v1);
    glVertex3f(right, bottom, 0.001f);
    glTexCoord2f(quad.u0, quad.v1);
    glVertex3f(quad.left, bottom, 0.001f);
}

} // namespace

void nGL3Renderer::Write(nRasterFont* font, const char* text, float x, float y, float size,
                         bool keep_aspect, int alignment, const nVector* colour) {
    if (!font || !text || !*text) return;
    const nTextPlacement placement = MakeTextPlacement(x, y, size, keep_aspect, alignment);
    UseDrawProgram(nullptr);
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_VIEWPORT_BIT | GL_DEPTH_BUFFER_BIT | GL_POLYGON_BIT |
                 GL_LIGHTING_BIT);
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    ReleaseTextureUnits(0);
    PushScreenMatrices(this);
    if (colour)
        Colour(*colour);
    else
        glColor3f(1.0f, 1.0f, 1.0f);
    GlyphBatch batch{this, font};
    PlaceGlyphs(*font, text, placement, &EmitGlyph, &batch);
    if (batch.open) glEnd();
    PopScreenMatrices(this);
    glPopAttrib();
    ReleaseTextureUnits(0);
}

void nGL3Renderer::DrawDebugQuad(nTexture* texture, float x, float y, float width, float height,
                                 bool full_texture) {
    // A map that was never made has nothing to show.
    if (HasSystemFlag(kSystemDisableShader) || !texture || !texture->GetRenderData()) return;
    UseDrawProgram(nullptr);
    glPushAttrib(GL_DEPTH_BUFFER_BIT | GL_POLYGON_BIT);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glDepthFunc(GL_ALWAYS);
    PushScreenMatrices(this);
    ReleaseTextureUnits(0);
    BindTextureData(0, texture->GetRenderData());
    // A shadow map compares depths when sampled, and the quad's r of 0 would
    // pass everywhere: the quad shows the depths themselves. Those crowd
    // just below 1 (a light's near distance is small beside its range), so
    // they are shown stretched over the span the map holds; where that
    // cannot be made the map shows as it is, comparing again after.
    GLint compare = GL_NONE;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, &compare);
    const uint32_t stretched = compare != GL_NONE ? StretchShadowDepths() : 0;
    const bool compares = compare != GL_NONE && !stretched;
    if (stretched) BindTexture(0, stretched);
    if (compares) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
    // The render maps hold the viewport in their lower part.
    const float ratio = m_map_over_viewport.y;
    const float t = full_texture || !(ratio > 0.0f) ? 1.0f : 1.0f / ratio;
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 0.0f);
    glVertex3f(x, y, -1.0f);
    glTexCoord2f(1.0f, 0.0f);
    glVertex3f(x + width, y, -1.0f);
    glTexCoord2f(1.0f, t);
    glVertex3f(x + width, y + height, -1.0f);
    glTexCoord2f(0.0f, t);
    glVertex3f(x, y + height, -1.0f);
    glEnd();
    if (compares) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, compare);
    PopScreenMatrices(this);
    glPopAttrib();
    ReleaseTextureUnits(0);
}

uint32_t nGL3Renderer::StretchShadowDepths() {
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    // A map no light has drawn yet has no level to read.
    if (width <= 0 || height <= 0) return 0;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    const std::unique_ptr<float[]> depths(new (std::nothrow) float[count]);
    const std::unique_ptr<uint8_t[]> levels(new (std::nothrow) uint8_t[count]);
    if (!depths || !levels) return 0;
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depths.get());
    // The span of what was drawn: the clear (1, nothing there) stays white.
    float nearest = 1.0f, farthest = 0.0f;
    for (size_t i = 0; i < count; ++i) {
        const float depth = depths[i];
        if (!(depth < 1.0f)) continue;
        nearest = std::fmin(nearest, depth);
        farthest = std::fmax(farthest, depth);
    }
    const float span = farthest - nearest;
    for (size_t i = 0; i < count; ++i) {
        const float depth = depths[i];
        // One depth throughout has no span to stretch: it shows as it is.
        float level = !(depth < 1.0f) ? 1.0f : span > 0.0f ? (depth - nearest) / span : depth;
        level = std::fmin(std::fmax(level, 0.0f), 1.0f);
        levels[i] = static_cast<uint8_t>(std::lround(level * 255.0f));
    }
    if (!m_debug_depth_texture) glGenTextures(1, &m_debug_depth_texture);
    glBindTexture(GL_TEXTURE_2D, m_debug_depth_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE8, width, height, 0, GL_LUMINANCE,
                 GL_UNSIGNED_BYTE, levels.get());
    glPopClientAttrib();
    return m_debug_depth_texture;
}

namespace {

void DrawLightWireframe(void* context, nLight* light) {
    auto* renderer = static_cast<nGL3Renderer*>(context);
    const float range = light->GetVolumeRange();
    if (light->GetType() == kLightPoint) {
        renderer->SetModelMatrix(light->GetWorldMatrix());
        const float enclosing =
            range + (range - range * std::cos(kPi / 8.0f)) / std::cos(kPi / 4.0f);
        renderer->DrawSphereVolume(enclosing);
    } else if (light->GetType() == kLightSpot) {
        renderer->SetModelMatrix(light->GetWorldMatrix());
        const float spread = std::tan(light->GetConeAngle() + light->GetEdgeAngle()) * range /
                             std::cos(kPi / 4.0f);
        renderer->DrawPyramidVolume(range, spread);
    }
}

} // namespace

void nGL3Renderer::DrawDebugOverlay() {
    if (m_property_callback) {
        UseDrawProgram(nullptr);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        // The light loop counts the lights it lights; the overlay only shows
        // them, and asks within the same bound so an endless provider cannot
        // hold the frame.
        const int32_t processed = m_statistics.lights_processed;
        ForEachVisibleLight(&DrawLightWireframe, this);
        m_statistics.lights_processed = processed;
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }
    static const struct {
        int slot;
        float x, y;
    } kViews[] = {{kMapAttr0, -0.9f, 0.4f},
                  {kMapAttr1, -0.9f, -0.2f},
                  {kMapAttr2, -0.3f, 0.4f},
                  {kMapAttr3, -0.3f, -0.2f}};
    for (const auto& view : kViews)
        DrawDebugQuad(m_render_maps[view.slot].Get(), view.x, view.y, 0.5f, 0.5f, false);
}
