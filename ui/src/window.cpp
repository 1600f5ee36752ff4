#include "engine/renderer.h"
#include "engine/texture.h"
#include "foundation/log.h"
#include "foundation/system.h"
#include "text/font.h"
#include "ui/scene2d.h"
#include "ui/sprite.h"
#include "ui/widget.h"
#include "ui_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kPixelBytes = 4;

// Copies count pixels of row sy of src, from column sx, to (dx, dy) of dst;
// whatever falls outside either picture is left out.
void CopySpan(nPicture& dst, int64_t dx, int64_t dy, const nPicture& src, int64_t sx, int64_t sy,
              int64_t count) {
    if (dy < 0 || dy >= dst.GetHeight() || sy < 0 || sy >= src.GetHeight()) return;
    if (dx < 0) {
        sx -= dx;
        count += dx;
        dx = 0;
    }
    if (sx < 0) {
        dx -= sx;
        count += sx;
        sx = 0;
    }
    count = std::min({count, int64_t{dst.GetWidth()} - dx, int64_t{src.GetWidth()} - sx});
    if (count <= 0) return;
    std::memcpy(dst.GetPixelAddress(static_cast<uint32_t>(dx), static_cast<uint32_t>(dy)),
                src.GetPixelAddress(static_cast<uint32_t>(sx), static_cast<uint32_t>(sy)),
                static_cast<size_t>(count) * kPixelBytes);
}

// Fills a row segment [x0, x1) with a packed RGBA8 colour, clipped.
void FillSpan(nPicture& dst, int64_t x0, int64_t x1, int64_t y, uint32_t packed) {
    if (y < 0 || y >= dst.GetHeight()) return;
    x0 = std::max<int64_t>(x0, 0);
    x1 = std::min<int64_t>(x1, dst.GetWidth());
    uint8_t* p = x0 < x1 ? dst.GetPixelAddress(static_cast<uint32_t>(x0), static_cast<uint32_t>(y))
                         : nullptr;
    for (int64_t x = x0; x < x1; ++x, p += kPixelBytes) std::memcpy(p, &packed, kPixelBytes);
}

// A row of pattern repeated across [x0, x1) of row y, starting at its first
// column.
void TileRow(nPicture& dst, int64_t x0, int64_t x1, int64_t y, const nPicture& pattern,
             int64_t row) {
    const int64_t step = pattern.GetWidth();
    if (step <= 0) return;
    for (int64_t x = x0; x < x1; x += step)
        CopySpan(dst, x, y, pattern, 0, row, std::min(step, x1 - x));
}

int64_t Width(const nPicture* p) { return p ? p->GetWidth() : 0; }
int64_t Height(const nPicture* p) { return p ? p->GetHeight() : 0; }

// Scales the alpha of the row's pixels in [0, width): a * factor / divisor.
void ScaleRowAlpha(nPicture& dst, int64_t y, int64_t width, int factor, int divisor) {
    if (y < 0 || y >= dst.GetHeight()) return;
    width = std::min<int64_t>(width, dst.GetWidth());
    uint8_t* p = dst.GetPixelAddress(0, static_cast<uint32_t>(y));
    for (int64_t x = 0; x < width; ++x, p += kPixelBytes)
        p[3] = static_cast<uint8_t>(p[3] * factor / divisor);
}

} // namespace

nWindow::nWindow(nScene2D* scene, nSprite2D* parent, const char* name, const char* title,
                 const nVector2* position, const nVector2* size)
    : nSprite2D(scene, nullptr, parent, name, position, nullptr) {
    nSubsystemScope mark(kSubsystemScene2D);
    m_is_window = true;
    m_title = new nTextWidget(scene, -1, "Text", nullptr, 16);
    nTextStyle style;
    m_title->GetParameters(&style);
    style.size = scene->GetTitleFontSize();
    const uint32_t colour = static_cast<uint32_t>(scene->GetTitleColour());
    style.red = static_cast<int32_t>(colour & 0xFF);
    style.green = static_cast<int32_t>((colour >> 8) & 0xFF);
    style.blue = static_cast<int32_t>((colour >> 16) & 0xFF);
    style.alpha = static_cast<int32_t>(colour >> 24);
    style.font = FindSystemFont(scene->GetSkinFontName().CStr());
    if (!style.font) style.font = GetDefaultSystemFont();
    style.alignment = kTextAlignCentre;
    m_title->SetParameters(style);
    m_title->SetText(title ? title : "Window");

    auto* texture = new nTexture(scene->GetEngine(), nTexture::kKindRenderMap, 0);
    texture->SetTextureFlags(nTexture::kKeepPixels);
    m_texture = texture;
    const nVector2 initial = size ? *size : nVector2(320.0f, 200.0f);
    SetSize(initial.x, initial.y);
}

nWindow::~nWindow() {
    if (nTexture* texture = m_texture.Get())
        if (texture->HasPixels()) m_scene->ReturnWindowPicture(texture->GetBufferSize());
    // The widgets go with their window, whatever script handles still hold
    // of them (a tree another window took over stays with that one).
    if (m_base_widget && m_base_widget->GetWindow() == this) {
        m_base_widget->Discard(true);
        m_base_widget->AttachToWindow(nullptr);
    }
}

void nWindow::SetSize(float width, float height) {
    ClampSize(&width, &height, kMaxExtent);
    nTexture* texture = m_texture.Get();
    if (texture && (texture->GetWidth() < width || texture->GetHeight() < height)) {
        const uint32_t w = ComputeTextureSize(static_cast<uint32_t>(std::ceil(width)), true);
        const uint32_t h = ComputeTextureSize(static_cast<uint32_t>(std::ceil(height)), true);
        const uint64_t old_bytes = texture->HasPixels() ? texture->GetBufferSize() : 0;
        const uint64_t new_bytes = uint64_t{w} * h * kPixelBytes;
        if (!m_scene->ReserveWindowPicture(old_bytes, new_bytes)) {
            *g_log << "[!] "
                   << "Window '" << m_name << "' cannot grow to " << width << " x " << height
                   << ": the 2D scene's window pictures would pass "
                   << static_cast<uint32_t>(nScene2D::kWindowPictureBudget >> 20)
                   << " MiB; it keeps its size.\n";
            return;
        }
        texture->FreeRendererData();
        if (!texture->Alloc(w, h, RGBA8)) {
            m_scene->ReturnWindowPicture(new_bytes);
            return;
        }
        texture->Setup();
    }
    Invalidate();
    nSprite2D::SetSize(width, height);
}

float nSprite2D::GetShadedHeight() const {
    const nPicture* top = m_scene->GetSkinPicture(nScene2D::kSkinTop);
    return top ? static_cast<float>(top->GetHeight()) : m_size.y;
}

nRect nWindow::GetRect() const {
    return ui::SizeRect(m_size.x, GetDrawHeight());
}

nRect nWindow::GetClientRect() const {
    const nRect rect = GetRect();
    const nPicture* bottom_right = m_scene->GetSkinPicture(nScene2D::kSkinBottomRight);
    const int64_t bottom = IsShaded() ? 0 : rect.ey - Height(bottom_right);
    return {static_cast<int32_t>(Width(m_scene->GetSkinPicture(nScene2D::kSkinLeft))),
            static_cast<int32_t>(Height(m_scene->GetSkinPicture(nScene2D::kSkinTopLeft))),
            AddSaturated(rect.ex, -Width(m_scene->GetSkinPicture(nScene2D::kSkinRight))),
            AddSaturated(bottom, 0)};
}

void nWindow::Invalidate() {
    if (m_base_widget) m_base_widget->InvalidateLayout();
    m_title->InvalidateLayout();
    SetStateBits(kStateNeedsCompose, true);
}

void nWindow::SetBackgroundColor(float r, float g, float b, float a) {
    m_background_colour = nVector(r, g, b, a);
    Invalidate();
}

bool nWindow::SetBackgroundPicture(const char* path) {
    nPicture* picture = path ? m_scene->GetEngine()->LoadPicture(path) : nullptr;
    // A file that is missing or broken is cached as an empty picture.
    const bool loaded =
        picture && picture->HasPixels() && picture->GetWidth() > 0 && picture->GetHeight() > 0;
    if (loaded) {
        m_background_path.AssignCStr(path);
        AddStyle(kStyleNoDecoration);
        m_background_picture = picture;
    } else {
        RemoveStyle(kStyleNoDecoration);
    }
    Invalidate();
    return loaded;
}

void nWindow::SetBaseWidget(nWidget* widget) {
    if (m_base_widget && m_base_widget.Get() != widget && m_base_widget->GetWindow() == this)
        m_base_widget->AttachToWindow(nullptr);
    m_base_widget = widget;
    if (widget) {
        widget->InvalidateLayout();
        widget->AttachToWindow(this);
    }
    m_title->InvalidateLayout();
    SetStateBits(kStateNeedsCompose, true);
}

nWidget* nWindow::GetChild(int32_t id) const {
    return m_base_widget ? m_base_widget->FindById(id) : nullptr;
}

void nWindow::SetTitle(const char* text) { m_title->SetText(text); }

const nString& nWindow::GetTitle() const { return m_title->GetText(); }

void nWindow::Compose() {
    nTexture* picture = m_texture.Get();
    if (!picture || !picture->HasPixels()) return;
    if (nPicture* background = m_background_picture.Get()) {
        picture->Fill(0.0f, 0.0f, 0.0f, 0.0f);
        nPicture::Blit(*background, *picture, nullptr, nullptr, kBlitReplace);
        return;
    }
    if (!HasStyle(kStyleNoDecoration) && m_scene->IsSkinLoaded()) {
        ComposeSkin(GetRect());
        return;
    }
    const nVector& c = m_background_colour;
    picture->Fill(c.x, c.y, c.z, c.w);
}

void nWindow::ComposeSkin(const nRect& rect) {
    nPicture& picture = *m_texture.Get();
    const nPicture& top = *m_scene->GetSkinPicture(nScene2D::kSkinTop);
    const nPicture& left = *m_scene->GetSkinPicture(nScene2D::kSkinLeft);
    const nPicture& right = *m_scene->GetSkinPicture(nScene2D::kSkinRight);
    const nPicture& bottom = *m_scene->GetSkinPicture(nScene2D::kSkinBottom);
    const nPicture& tl = *m_scene->GetSkinPicture(nScene2D::kSkinTopLeft);
    const nPicture& tr = *m_scene->GetSkinPicture(nScene2D::kSkinTopRight);
    const nPicture& bl = *m_scene->GetSkinPicture(nScene2D::kSkinBottomLeft);
    const nPicture& br = *m_scene->GetSkinPicture(nScene2D::kSkinBottomRight);
    const int64_t w = rect.ex, h = rect.ey;

    std::memset(picture.GetPixels(), 0, picture.GetBufferSize());
    uint32_t background = static_cast<uint32_t>(m_scene->GetSkinBackgroundColour());
    for (int64_t y = Height(&tl); y < h - Height(&br); ++y)
        FillSpan(picture, Width(&tl), w - Width(&br), y, background);

    for (int64_t y = 0; y < Height(&tl); ++y) CopySpan(picture, 0, y, tl, 0, y, Width(&tl));
    for (int64_t y = 0; y < Height(&tr); ++y)
        CopySpan(picture, w - Width(&tr), y, tr, 0, y, Width(&tr));
    for (int64_t y = 0; y < Height(&bl); ++y)
        CopySpan(picture, 0, h - Height(&bl) + y, bl, 0, y, Width(&bl));
    for (int64_t y = 0; y < Height(&br); ++y)
        CopySpan(picture, w - Width(&br), h - Height(&br) + y, br, 0, y, Width(&br));

    // The edges repeat their pieces: rows down the sides, columns along the
    // top and the bottom.
    for (int64_t y = Height(&tl); y < h - Height(&bl); ++y)
        CopySpan(picture, 0, y, left, 0, (y - Height(&tl)) % Height(&left), Width(&left));
    for (int64_t y = Height(&tr); y < h - Height(&br); ++y)
        CopySpan(picture, w - Width(&right), y, right, 0, (y - Height(&tr)) % Height(&right),
                 Width(&right));
    for (int64_t row = 0; row < Height(&top); ++row)
        TileRow(picture, Width(&tl), w - Width(&tr), row, top, row);
    for (int64_t row = 0; row < Height(&bottom); ++row)
        TileRow(picture, Width(&bl), w - Width(&br), h - Height(&bottom) + row, bottom, row);

    // The inside fades out downwards over seven tenths of its height, then
    // back in.
    const int64_t n = h - Height(&tl) - Height(&br);
    if (n <= 0) return;
    const int64_t m = 70 * n / 100;
    for (int64_t i = 0; i < n; ++i) {
        const float factor =
            i < m ? 1.0f - 0.15f * static_cast<float>(i) / static_cast<float>(m)
                  : 0.85f + 0.15f * static_cast<float>(i - m) / static_cast<float>(n - m);
        ScaleRowAlpha(picture, Height(&tl) + i, w, static_cast<int>(factor * 255.0f), 256);
    }
}

void nWindow::ComposeWidgets() {
    nPicture* picture = m_texture.Get();
    nRect rect = GetRect();
    const bool decorated = !HasStyle(kStyleNoTitleBar) && !m_background_picture;
    if (decorated && m_scene->IsSkinLoaded()) {
        rect = {
            static_cast<int32_t>(Width(m_scene->GetSkinPicture(nScene2D::kSkinTopLeft))),
            AddSaturated(m_scene->GetTitleBottom(), 4),
            AddSaturated(rect.ex, -Width(m_scene->GetSkinPicture(nScene2D::kSkinBottomRight))),
            AddSaturated(rect.ey,
                             -Height(m_scene->GetSkinPicture(nScene2D::kSkinBottomRight)))};
    }
    m_base_widget->Compose(picture, rect.sx, rect.sy, rect.ex, rect.ey);
}

void nWindow::ComposeTitle() {
    const nRect rect = GetRect();
    const int64_t left = Width(m_scene->GetSkinPicture(nScene2D::kSkinTopLeft));
    const int64_t right = Width(m_scene->GetSkinPicture(nScene2D::kSkinTopRight));
    m_title->Compose(m_texture.Get(), static_cast<int32_t>(left), m_scene->GetTitleTop(),
                     AddSaturated(rect.ex, -right - left), m_scene->GetTitleBottom());
}

void nWindow::Draw(nRenderer* renderer) {
    if (!HasState(kStateShown)) return;
    const bool decorated = !HasStyle(kStyleNoTitleBar) && !m_background_picture;
    const bool titled = decorated && m_scene->GetSkinPicture(nScene2D::kSkinTopLeft);
    // A shaded window keeps its widgets' picture until it unrolls, which
    // composes it anew.
    const bool frozen = IsShaded() && m_base_widget;
    // A new title text recomposes the window (the old text is in the
    // picture), and so does a style that changes how the window is framed.
    const uint32_t look = GetStyle() & (kStyleNoDecoration | kStyleNoTitleBar);
    if (!frozen && !HasState(kStateNeedsCompose) &&
        ((titled && m_title->NeedsLayout()) || look != m_composed_look))
        Invalidate();
    bool composed = false;
    if (nWidget* base = m_base_widget.Get()) {
        base->Measure();
        if (base->NeedsLayout() && !IsShaded()) {
            Invalidate();
            Compose();
            ComposeWidgets();
            composed = true;
        }
    } else if (HasState(kStateNeedsCompose)) {
        Compose();
        composed = true;
    }
    if (composed) m_composed_look = look;
    if (composed && titled) ComposeTitle();
    if (!renderer) return;
    if (HasState(kStateNeedsCompose)) Upload(renderer);
    nSprite2D::Draw(renderer);
}

void nWindow::Upload(nRenderer* renderer) {
    nTexture* texture = m_texture.Get();
    if (renderer && texture && texture->GetWidth() && texture->GetHeight() && texture->HasPixels())
        renderer->UpdateTexture(texture, texture->GetPixels(),
                                static_cast<int>(texture->GetWidth()),
                                static_cast<int>(texture->GetHeight()), 0, 0);
    SetStateBits(kStateNeedsCompose, false);
}

void nWindow::UploadTexture() { Upload(m_scene->GetEngine()->GetRenderer()); }

void nWindow::SetShaded(bool shaded) {
    if (!shaded && IsShaded()) {
        Invalidate();
        SetStateBits(kStateShaded, false);
        return;
    }
    if (!shaded || IsShaded()) return;
    const nPicture* top = m_scene->GetSkinPicture(nScene2D::kSkinTop);
    nTexture* picture = m_texture.Get();
    if (!top || !picture || !picture->HasPixels()) {
        *g_log << "[*] "
               << "Window '" << m_name << "' has no title bar to roll up to; it is not shaded.\n";
        return;
    }
    // The ten rows above the title bar's lower edge fade out downwards; rows
    // a short top piece does not reach are left out.
    const int64_t first = Height(top) - 10;
    for (int64_t row = 0; row < 10; ++row)
        ScaleRowAlpha(*picture, first + row, picture->GetWidth(), static_cast<int>(255 - 25 * row),
                      255);
    UploadTexture();
    SetStateBits(kStateShaded, true);
}
