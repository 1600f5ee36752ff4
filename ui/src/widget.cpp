#include "ui/widget.h"

#include "engine/vantor.h"
#include "foundation/log.h"
#include "picture/picture.h"
#include "script/scriptvm.h"
#include "text/font.h"
#include "ui/scene2d.h"
#include "ui/sprite.h"
#include "ui_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// --- nWidget -------------------------------------------------------------------

nWidget::nWidget(nScene2D* scene, int32_t id)
    : m_scene(scene), m_machine(scene ? scene->GetScriptMachine() : nullptr), m_id(id) {
    if (m_scene) m_scene->AddLiveWidget(this);
}

nWidget::~nWidget() {
    if (m_scene) m_scene->RemoveLiveWidget(this);
    // The machine, not the scene: a widget someone still holds may outlive
    // the scene it was made on.
    if (m_machine) m_machine->InvalidateCObjects(this);
    // Children that outlive this widget (someone else holds them) are roots
    // from now on.
    for (auto* node = m_children.GetHead(); node; node = node->next) {
        nWidget* child = node->item;
        child->m_parent = nullptr;
        child->AttachToWindow(nullptr);
        child->Release();
    }
    m_children.Clear();
}

void nWidget::Discard(bool subtree) {
    m_deleted = true;
    if (m_machine) m_machine->InvalidateCObjects(this);
    // The children list holds each child while it is discarded.
    if (subtree)
        for (auto* node = m_children.GetHead(); node; node = node->next) node->item->Discard(true);
    while (auto* node = m_children.GetHead()) Disown(node->item);
    ClearHandlers();
}

// Layout settings invalidate only when they change: a script that sets
// the same value every frame must not recompose its window every frame.
void nWidget::SetHidden(bool hidden) {
    if (hidden == m_hidden) return;
    m_hidden = hidden;
    m_needs_layout = true;
    // The holder shares its room anew; it does not look at hidden children.
    if (m_parent) m_parent->m_needs_layout = true;
}

void nWidget::SetHAlign(int32_t align) {
    if (align == m_halign) return;
    m_halign = align;
    InvalidateLayout();
}

void nWidget::SetVAlign(int32_t align) {
    if (align == m_valign) return;
    m_valign = align;
    InvalidateLayout();
}

void nWidget::SetFormattingSize(float x, float y) {
    if (x == m_formatting[0] && y == m_formatting[1]) return;
    m_formatting[0] = x;
    m_formatting[1] = y;
    InvalidateLayout();
}

void nWidget::SetMargins(float top, float bottom, float left, float right) {
    const float margins[4] = {top, bottom, left, right};
    if (std::equal(margins, margins + 4, m_margins)) return;
    std::copy(margins, margins + 4, m_margins);
    InvalidateLayout();
}

void nWidget::GetFormattingSize(float* x, float* y) const {
    if (m_kind != kWidgetVSizer && m_kind != kWidgetHSizer) {
        *x = m_formatting[0];
        *y = m_formatting[1];
        return;
    }
    const bool horizontal = m_kind == kWidgetHSizer;
    float along = 0.0f, across = 0.0f;
    for (auto* node = m_children.GetHead(); node; node = node->next) {
        float cx = 0.0f, cy = 0.0f;
        node->item->GetFormattingSize(&cx, &cy);
        along += horizontal ? cx : cy;
        across = std::max(across, horizontal ? cy : cx);
    }
    *x = (horizontal ? along : across) * m_formatting[0];
    *y = (horizontal ? across : along) * m_formatting[1];
}

nWidget* nWidget::FindById(int32_t id) {
    if (m_id == id) return this;
    for (auto* node = m_children.GetHead(); node; node = node->next)
        if (nWidget* found = node->item->FindById(id)) return found;
    return nullptr;
}

void nWidget::AttachToWindow(nWindow* window) {
    m_window = window;
    for (auto* node = m_children.GetHead(); node; node = node->next)
        node->item->AttachToWindow(window);
}

bool nWidget::Holds(const nWidget* widget) const {
    for (const nWidget* w = widget; w; w = w->m_parent)
        if (w == this) return true;
    return false;
}

int32_t nWidget::GetHeight() const {
    int32_t height = 0;
    for (auto* node = m_children.GetHead(); node; node = node->next)
        height = std::max(height, node->item->GetHeight() + 1);
    return height;
}

int32_t nWidget::GetDepth() const {
    int32_t depth = 0;
    for (const nWidget* w = m_parent; w; w = w->m_parent) ++depth;
    return depth;
}

void nWidget::Detach() {
    if (m_parent) m_parent->Disown(this);
}

void nWidget::GetScreenPosition(float dx, float dy, float* x, float* y) const {
    *x = static_cast<float>(m_rect.sx) - dx;
    *y = static_cast<float>(m_rect.sy) - dy;
    if (m_window) {
        const float px = *x, py = *y;
        ui::TransformPoint(m_window->GetWorldMatrix(), px, py, x, y);
    }
}

nRect nWidget::PlaceInRect(const nRect& content, const nRect& target) const {
    const int64_t cw = int64_t{content.ex} - content.sx, ch = int64_t{content.ey} - content.sy;
    const int64_t tw = int64_t{target.ex} - target.sx, th = int64_t{target.ey} - target.sy;
    int64_t x0 = target.sx, y0 = target.sy, x1 = target.sx + cw, y1 = target.sy + ch;
    switch (m_halign) {
    case kWidgetAlignMiddle:
        x0 += (tw - cw) / 2;
        x1 += (tw - cw) / 2;
        break;
    case kWidgetAlignRight:
        x0 = target.ex - cw;
        x1 = target.ex;
        break;
    case kWidgetAlignStretch: x1 = target.ex; break;
    default: break;
    }
    switch (m_valign) {
    case kWidgetAlignMiddle:
        y0 += (th - ch) / 2;
        y1 += (th - ch) / 2;
        break;
    case kWidgetAlignBottom:
        y0 = target.ey - ch;
        y1 = target.ey;
        break;
    case kWidgetAlignStretch: y1 = target.ey; break;
    default: break;
    }
    return {AddSaturated(x0, 0), AddSaturated(y0, 0), AddSaturated(x1, 0),
            AddSaturated(y1, 0)};
}

bool nWidget::CanAdopt(nWidget* widget) const {
    if (!widget) return false;
    const char* refusal = nullptr;
    if (widget->Holds(this))
        refusal = "it would hold itself";
    else if (GetDepth() + 1 + widget->GetHeight() >= kMaxDepth)
        refusal = "the tree would be too deep";
    if (!refusal) return true;
    *g_log << "[!] "
           << "Cannot add widget " << widget->m_id << " to widget " << m_id << ": " << refusal
           << ".\n";
    return false;
}

void nWidget::Adopt(nWidget* widget) {
    widget->AddRef();
    // One holder at a time: the previous one lets go after the new
    // reference is taken, so the widget survives the move.
    if (widget->m_parent && widget->m_parent != this) widget->m_parent->Disown(widget);
    widget->m_parent = this;
    widget->AttachToWindow(m_window);
    if (!m_children.Contains(widget))
        m_children.InsertAfter(widget);
    else
        widget->Release();
    // A new child or cell shows at the next draw.
    m_needs_layout = true;
}

void nWidget::Disown(nWidget* widget) {
    if (!m_children.Remove(widget)) return;
    OnChildRemoved(widget);
    widget->m_parent = nullptr;
    widget->AttachToWindow(nullptr);
    InvalidateLayout();
    widget->Release();
}

// --- Sizers -------------------------------------------------------------------------

nSizerWidget::nSizerWidget(nScene2D* scene, int32_t id, int32_t kind) : nWidget(scene, id) {
    m_kind = kind;
}

nWidget* nSizerWidget::AddWidget(nWidget* widget) {
    if (!widget) return nullptr;
    if (widget->m_parent != this && !CanAdopt(widget)) return nullptr;
    Adopt(widget);
    return widget;
}

void nSizerWidget::InvalidateLayout() {
    for (auto* node = m_children.GetHead(); node; node = node->next) node->item->InvalidateLayout();
    m_needs_layout = true;
}

void nSizerWidget::Measure() {
    // What changes in a hidden widget shows when it shows again, and showing
    // it lays the whole window out anew.
    if (m_hidden) return;
    for (auto* node = m_children.GetHead(); node; node = node->next) {
        if (node->item->IsHidden()) continue;
        node->item->Measure();
        if (node->item->NeedsLayout()) m_needs_layout = true;
    }
}

void nSizerWidget::ComposeShares(nPicture* target, int32_t left, int32_t top, int32_t right,
                                 int32_t bottom, bool horizontal) {
    if (m_hidden) {
        m_needs_layout = false;
        return;
    }
    if (!m_needs_layout) return;
    if (m_children.GetCount() == 0) {
        m_needs_layout = false;
        return;
    }
    int32_t l = AddSaturated(left, SaturateToInt(m_margins[2]));
    int32_t t = AddSaturated(top, SaturateToInt(m_margins[0]));
    const int32_t r = AddSaturated(right, -int64_t{SaturateToInt(m_margins[3])});
    const int32_t b = AddSaturated(bottom, -int64_t{SaturateToInt(m_margins[1])});
    m_rect = {l, t, r, b};
    float sum = 0.0f;
    for (auto* node = m_children.GetHead(); node; node = node->next) {
        if (node->item->IsHidden()) continue;
        float x = 0.0f, y = 0.0f;
        node->item->GetFormattingSize(&x, &y);
        sum += horizontal ? x : y;
    }
    const float span = static_cast<float>(horizontal ? int64_t{r} - l : int64_t{b} - t);
    // Without weights there is nothing to share.
    const float scale = sum > 0.0f && std::isfinite(sum) ? span / sum : 0.0f;
    for (auto* node = m_children.GetHead(); node; node = node->next) {
        nWidget* child = node->item;
        if (child->IsHidden()) continue;
        float x = 0.0f, y = 0.0f;
        child->GetFormattingSize(&x, &y);
        // Truncated shares leave the rest of the span empty at the end.
        const int32_t share = SaturateToInt((horizontal ? x : y) * scale);
        if (horizontal) {
            const int32_t end = AddSaturated(l, share);
            child->Compose(target, l, t, end, b);
            l = end;
        } else {
            const int32_t end = AddSaturated(t, share);
            child->Compose(target, l, t, r, end);
            t = end;
        }
    }
    m_needs_layout = false;
}

void nVSizerWidget::Compose(nPicture* target, int32_t left, int32_t top, int32_t right,
                            int32_t bottom) {
    ComposeShares(target, left, top, right, bottom, false);
}

void nHSizerWidget::Compose(nPicture* target, int32_t left, int32_t top, int32_t right,
                            int32_t bottom) {
    ComposeShares(target, left, top, right, bottom, true);
}

// --- Container -----------------------------------------------------------------------

nContainerWidget::nContainerWidget(nScene2D* scene, int32_t id) : nWidget(scene, id) {
    m_kind = kWidgetContainer;
}

nContainerWidget::~nContainerWidget() {
    for (auto* node = m_cells.GetHead(); node; node = node->next) delete node->item;
    m_cells.Clear();
}

nWidget* nContainerWidget::AddWidget(nWidget* widget, const nRect& rect) {
    if (!widget) {
        *g_log << "[!] "
               << "Cannot create a cell for a NULL widget.\n";
        return nullptr;
    }
    if (widget->m_parent != this && !CanAdopt(widget)) return nullptr;
    auto* cell = new (std::nothrow) nContainerCell{rect, nSharedPtr<nWidget>(widget)};
    if (!cell || !m_cells.InsertAfter(cell)) {
        *g_log << "[!] "
               << "Failed to allocate new container cell.\n";
        delete cell;
        return nullptr;
    }
    // Each cell holds the widget; the children list holds it once.
    Adopt(widget);
    return widget;
}

nContainerCell* nContainerWidget::FindCell(const nWidget* widget) const {
    for (auto* node = m_cells.GetHead(); node; node = node->next)
        if (node->item->widget.Get() == widget) return node->item;
    return nullptr;
}

bool nContainerWidget::RemoveWidget(nWidget* widget) {
    nContainerCell* cell = FindCell(widget);
    if (!cell) return false;
    nSharedPtr<nWidget> keep(widget);
    m_cells.Remove(cell);
    delete cell;
    if (!FindCell(widget)) Disown(widget);
    return true;
}

void nContainerWidget::OnChildRemoved(nWidget* widget) {
    // The widget left through Detach: its cells go with it.
    while (nContainerCell* cell = FindCell(widget)) {
        m_cells.Remove(cell);
        delete cell;
    }
}

void nContainerWidget::InvalidateLayout() {
    for (auto* node = m_cells.GetHead(); node; node = node->next)
        if (nWidget* widget = node->item->widget.Get()) widget->InvalidateLayout();
    m_needs_layout = true;
}

void nContainerWidget::Measure() {
    if (m_hidden) return;
    for (auto* node = m_cells.GetHead(); node; node = node->next) {
        nWidget* widget = node->item->widget.Get();
        if (widget->IsHidden()) continue;
        widget->Measure();
        if (widget->NeedsLayout()) m_needs_layout = true;
    }
}

void nContainerWidget::Compose(nPicture* target, int32_t left, int32_t top, int32_t right,
                               int32_t bottom) {
    if (m_hidden) {
        m_needs_layout = false;
        return;
    }
    if (!m_needs_layout) return;
    if (m_cells.GetCount() == 0) {
        m_needs_layout = false;
        return;
    }
    m_rect = {left, top, right, bottom};
    for (auto* node = m_cells.GetHead(); node; node = node->next) {
        const nContainerCell& cell = *node->item;
        if (cell.widget->IsHidden()) continue;
        cell.widget->Compose(
            target, AddSaturated(left, cell.rect.sx), AddSaturated(top, cell.rect.sy),
            AddSaturated(left, cell.rect.ex), AddSaturated(top, cell.rect.ey));
    }
    m_needs_layout = false;
}

// --- Spacer ----------------------------------------------------------------------------

nSpacerWidget::nSpacerWidget(nScene2D* scene, int32_t id) : nWidget(scene, id) {
    m_kind = kWidgetSpacer;
    m_formatting[0] = m_formatting[1] = 0.5f;
}

void nSpacerWidget::Compose(nPicture*, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    m_rect = {left, top, right, bottom};
    m_needs_layout = false;
}

// --- Text --------------------------------------------------------------------------------

nTextWidget::nTextWidget(nScene2D* scene, int32_t id, const char* text, nWindowSystemFont* font,
                         int32_t size)
    : nWidget(scene, id) {
    m_kind = kWidgetText;
    m_halign = kWidgetAlignStretch;
    m_text.AssignCStr(text);
    m_style.font = font ? font : GetDefaultSystemFont();
    m_style.size = size;
    m_style.red = m_style.green = m_style.blue = m_style.alpha = 255;
    if (size != 0 && m_style.font) SetSystemFontPixelSize(m_style.font, size);
}

void nTextWidget::SetText(const char* text) {
    if (!std::strcmp(m_text.CStr(), text ? text : "")) return;
    m_text.AssignCStr(text);
    m_extent_valid = false;
    m_block_valid = false;
    m_block.Clear();
    InvalidateLayout();
}

void nTextWidget::SetColumnWidth(int32_t width) {
    if (width == m_style.column_width) return;
    m_style.column_width = width;
    InvalidateLayout();
}

void nTextWidget::SetFont(nWindowSystemFont* font) {
    if (font == m_style.font) return;
    m_style.font = font;
    InvalidateLayout();
}

void nTextWidget::SetAlignment(int32_t alignment) {
    if (alignment == m_style.alignment) return;
    m_style.alignment = alignment;
    InvalidateLayout();
}

void nTextWidget::SetFormat(int32_t format) {
    if (format == m_style.format) return;
    m_style.format = format;
    InvalidateLayout();
}

void nTextWidget::SetSize(int32_t size) {
    if (size == m_style.size) return;
    m_style.size = size;
    if (m_style.font) SetSystemFontPixelSize(m_style.font, size);
    InvalidateLayout();
}

void nTextWidget::SetColor(float r, float g, float b, float a) {
    nTextStyle style = m_style;
    style.red = SaturateToInt(r * 255.0f);
    style.green = SaturateToInt(g * 255.0f);
    style.blue = SaturateToInt(b * 255.0f);
    style.alpha = SaturateToInt(a * 255.0f);
    SetParameters(style);
}

namespace {

// Whether two styles lay a text out alike: colour and alignment are applied when drawing.
bool SameLayout(const nTextStyle& a, const nTextStyle& b) {
    return a.font == b.font && a.size == b.size && a.format == b.format &&
           a.column_width == b.column_width && a.tracking == b.tracking && a.heading == b.heading;
}

} // namespace

void nTextWidget::SetParameters(const nTextStyle& style) {
    const nTextStyle& s = m_style;
    if (SameLayout(s, style) && s.red == style.red && s.green == style.green &&
        s.blue == style.blue && s.alpha == style.alpha && s.alignment == style.alignment)
        return;
    m_style = style;
    InvalidateLayout();
}

void nTextWidget::Measure() {
    if (!m_style.font || !m_needs_layout) return;
    // A long text costs its layout through the font once per change, not
    // once per frame its window waits to be composed.
    if (!m_extent_valid || m_extent_font != m_style.font || m_extent_size != m_style.size) {
        SetSystemFontPixelSize(m_style.font, m_style.size);
        GetSystemFontTextExtent(&m_extent, m_text.CStr(), m_style.font);
        m_extent_font = m_style.font;
        m_extent_size = m_style.size;
        m_extent_valid = true;
        ++m_measures;
    }
    m_rect = m_extent;
}

const nRect& nTextWidget::LaidOut(const nRect& bounds) {
    const bool wraps = m_style.format == kTextFormatParagraph || m_style.format == kTextFormatColumn;
    const int64_t width = wraps ? int64_t{bounds.ex} - bounds.sx : 0;
    if (!(m_block_valid && SameLayout(m_style, m_block_style) && width == m_block_width)) {
        m_block.Measure(&m_block_size, m_text.CStr(), &m_style, &bounds);
        m_block_style = m_style;
        m_block_width = width;
        m_block_valid = true;
        if (m_style.font) ++m_measures;
    }
    return m_block_size;
}

void nTextWidget::Compose(nPicture* target, int32_t left, int32_t top, int32_t right,
                          int32_t bottom) {
    m_needs_layout = false;
    if (!target) return;
    const nRect bounds{left, top, right, bottom};
    const nRect placed = PlaceInRect(LaidOut(bounds), bounds);
    m_block.Render(&m_rect, target, &m_style, &placed, &bounds);
}

// --- Pictures ----------------------------------------------------------------------------

nDrawableWidget::nDrawableWidget(nScene2D* scene, int32_t id)
    : nDrawableWidget(scene, id, kWidgetDrawable) {}

nDrawableWidget::nDrawableWidget(nScene2D* scene, int32_t id, int32_t kind) : nWidget(scene, id) {
    m_kind = kind;
}

void nDrawableWidget::Compose(nPicture* target, int32_t left, int32_t top, int32_t right,
                              int32_t bottom) {
    if (m_hidden) m_needs_layout = false;
    nPicture* picture = m_picture.Get();
    if (!m_needs_layout) return;
    if (!picture || !picture->HasPixels()) {
        // Nothing to draw until a picture comes, which lays it out again.
        m_needs_layout = false;
        return;
    }
    const nRect bounds{left, top, right, bottom};
    const nRect size{0, 0, static_cast<int32_t>(picture->GetWidth()),
                     static_cast<int32_t>(picture->GetHeight())};
    const nRect placed = PlaceInRect(size, bounds);
    nRect covered = placed.Intersect(bounds);
    covered.ex = std::min<int64_t>(covered.ex, int64_t{placed.sx} + size.ex);
    covered.ey = std::min<int64_t>(covered.ey, int64_t{placed.sy} + size.ey);
    if (target && covered.ex > covered.sx && covered.ey > covered.sy) {
        // The picture's pixel at the same offset from the placed corner.
        const nRect from{static_cast<int32_t>(int64_t{covered.sx} - placed.sx),
                         static_cast<int32_t>(int64_t{covered.sy} - placed.sy),
                         static_cast<int32_t>(int64_t{covered.ex} - placed.sx),
                         static_cast<int32_t>(int64_t{covered.ey} - placed.sy)};
        nPicture::Blit(*picture, *target, &from, &covered, kBlitCompose);
    }
    m_rect = placed;
    m_needs_layout = false;
}

nBitmapWidget::nBitmapWidget(nScene2D* scene, int32_t id, const char* path)
    : nDrawableWidget(scene, id, kWidgetBitmap) {
    if (path) {
        m_path.AssignCStr(path);
        SetPicture(path);
    }
}

bool nBitmapWidget::SetPicture(const char* path) {
    nPicture* picture = path && m_scene ? m_scene->GetEngine()->LoadPicture(path) : nullptr;
    // A file that is missing or broken is cached as an empty picture.
    if (picture && !picture->HasPixels()) picture = nullptr;
    m_picture = picture;
    if (picture) InvalidateLayout();
    return picture != nullptr;
}

nCanvasWidget::nCanvasWidget(nScene2D* scene, int32_t id, int32_t width, int32_t height)
    : nDrawableWidget(scene, id, kWidgetCanvas) {
    auto* picture = new nPicture();
    m_picture = picture;
    if (width <= 0 || height <= 0 ||
        !picture->Alloc(static_cast<uint32_t>(width), static_cast<uint32_t>(height), RGBA8))
        m_picture = nullptr;
    m_needs_layout = true;
}

// --- Check box -------------------------------------------------------------------------------

nCheckWidget::nCheckWidget(nScene2D* scene, int32_t id, const char* label, nWindowSystemFont* font,
                           int32_t size, bool state)
    : nWidget(scene, id) {
    m_kind = kWidgetCheck;
    m_box = new nBitmapWidget(scene, -1, nullptr);
    m_label = new nTextWidget(scene, -1, label, font, size);
    SetState(state);
}

bool nCheckWidget::SetState(bool state) {
    m_state = state;
    return m_box->SetPicture(state ? "ui/ui_check_true.tga" : "ui/ui_check_false.tga");
}

void nCheckWidget::InvalidateLayout() {
    m_box->InvalidateLayout();
    m_label->InvalidateLayout();
    m_needs_layout = true;
}

void nCheckWidget::Measure() {
    if (m_hidden) return;
    m_box->Measure();
    m_label->Measure();
    if (m_box->NeedsLayout() || m_label->NeedsLayout()) m_needs_layout = true;
}

void nCheckWidget::Compose(nPicture* target, int32_t left, int32_t top, int32_t right,
                           int32_t bottom) {
    if (!m_hidden && m_needs_layout) {
        const int32_t l = AddSaturated(left, SaturateToInt(m_margins[2]));
        const int32_t t = AddSaturated(top, SaturateToInt(m_margins[0]));
        const int32_t r = AddSaturated(right, -int64_t{SaturateToInt(m_margins[3])});
        const int32_t b = AddSaturated(bottom, -int64_t{SaturateToInt(m_margins[1])});
        m_rect = {l, t, r, b};
        if (const nPicture* box = m_box->GetPicture()) {
            const int32_t split = AddSaturated(l, int64_t{box->GetWidth()} * 3 / 2);
            m_box->Compose(target, l, t, split, b);
            m_label->Compose(target, split, t, r, b);
        } else {
            m_box->Compose(target, l, t, r, b);
            m_label->Compose(target, l, t, r, b);
        }
    }
    m_needs_layout = false;
}

void nCheckWidget::Discard(bool subtree) {
    nWidget::Discard(subtree);
    m_box->Discard(subtree);
    m_label->Discard(subtree);
}
