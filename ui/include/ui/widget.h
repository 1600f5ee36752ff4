// Widgets: the contents of a window, a tree of reference-counted objects
// rooted in the window's base widget, measured and then composed into the
// window's picture on the CPU. Sizers share their space among their visible
// children in proportion to the children's formatting sizes; containers
// place children at fixed rectangles; texts, bitmaps, canvases and check
// boxes draw themselves.
//
// A widget has one holder at a time: added to a second sizer or container
// it leaves the first. Trees are at most kMaxDepth deep and never hold
// themselves.
#pragma once

#include "foundation/bounds.h"
#include "foundation/containers.h"
#include "foundation/shared.h"
#include "foundation/strings.h"
#include "text/text.h"
#include "ui/events.h"

#include <cstdint>

class nScene2D;
class nWindow;
class nPicture;
class nWindowSystemFont;
class nScriptVM;

enum nWidgetKind : int32_t {
    kWidgetPlain = 0,
    kWidgetSizer = 1,
    kWidgetVSizer = 2,
    kWidgetHSizer = 3,
    kWidgetContainer = 4,
    kWidgetSpacer = 5,
    kWidgetText = 6,
    kWidgetCanvas = 7,
    kWidgetDrawable = 8,
    kWidgetBitmap = 9,
    kWidgetCheck = 10,
};

// Horizontally 3 centres, 4 aligns right, 6 stretches; vertically 3
// centres, 5 aligns to the bottom, 6 stretches; anything else aligns left
// or top.
enum nWidgetAlign : int32_t {
    kWidgetAlignDefault = 0,
    kWidgetAlignLeft = 1,
    kWidgetAlignTop = 2,
    kWidgetAlignMiddle = 3,
    kWidgetAlignRight = 4,
    kWidgetAlignBottom = 5,
    kWidgetAlignStretch = 6,
};

class nWidget : public nSharedObject, public nEventTable {
public:
    // Deepest tree a widget may be part of.
    static constexpr int32_t kMaxDepth = 64;

    nWidget(nScene2D* scene, int32_t id);
    // Releases the children (each keeps living while someone else holds it).
    ~nWidget() override;
    nWidget(const nWidget&) = delete;
    nWidget& operator=(const nWidget&) = delete;

    // --- Virtual operations ------------------------------------------------
    virtual void InvalidateLayout() { m_needs_layout = true; }
    virtual void Measure() = 0;
    // Draws into the picture inside (left, top, right, bottom), pixels.
    virtual void Compose(nPicture* target, int32_t left, int32_t top, int32_t right,
                         int32_t bottom) = 0;

    // --- Layout settings -----------------------------------------------------
    // Needs layout when it changes.
    void SetHidden(bool hidden);
    bool IsHidden() const { return m_hidden; }
    void SetHAlign(int32_t align);
    void SetVAlign(int32_t align);
    int32_t GetHAlign() const { return m_halign; }
    int32_t GetVAlign() const { return m_valign; }
    void SetFormattingSize(float x, float y);
    void SetMargins(float top, float bottom, float left, float right);
    // Top, bottom, left, right.
    const float* GetMargins() const { return m_margins; }
    // The own size for plain widgets; for sizers the children's sizes
    // (summed along the sizer's direction, the largest across it), hidden
    // ones included, times the own size.
    void GetFormattingSize(float* x, float* y) const;
    bool NeedsLayout() const { return m_needs_layout; }
    void SetNeedsLayout(bool needs) { m_needs_layout = needs; }

    // --- Tree -----------------------------------------------------------------
    // This widget when its id matches, else the first match below, depth first.
    nWidget* FindById(int32_t id);
    // Sets the window of the widget and of its whole subtree.
    void AttachToWindow(nWindow* window);
    nWidget* GetParent() const { return m_parent; }
    nWindow* GetWindow() const { return m_window; }
    const nList<nWidget*>& GetChildren() const { return m_children; }
    // Whether widget is this one or lies below it.
    bool Holds(const nWidget* widget) const;
    // Levels below this widget (0 for a leaf).
    int32_t GetHeight() const;
    // Levels above this widget (0 for a root).
    int32_t GetDepth() const;
    // Leaves the sizer or container that holds it (which releases it); the
    // widget may be deleted by this.
    void Detach();
    // Gone for scripts and events: marked deleted, its script handles
    // invalidated, its handlers dropped (they may hold handles that hold the
    // widget) and its children let go, each freed unless something else
    // holds it; with subtree the children are discarded first. The caller
    // holds a reference: what the widget lets go of may have held its last
    // other one.
    virtual void Discard(bool subtree);

    // (rect left - dx, rect top - dy) through the window's world matrix
    // when the widget has a window.
    void GetScreenPosition(float dx, float dy, float* x, float* y) const;

    // The content's size placed at the target's top-left corner, then moved
    // or stretched by the alignments.
    nRect PlaceInRect(const nRect& content, const nRect& target) const;

    int32_t GetKind() const { return m_kind; }
    int32_t GetId() const { return m_id; }
    const nRect& GetRect() const { return m_rect; }
    nScene2D* GetScene() const { return m_scene; }

    // Set when the widget was deleted or discarded while something still
    // held it: it gets no more events.
    bool IsDeleted() const { return m_deleted; }

protected:
    friend class nScene2D;
    friend class nSizerWidget;
    friend class nContainerWidget;

    // Whether a widget may become a child: not null, not this widget or one
    // of its ancestors, not too deep. Logs why not.
    bool CanAdopt(nWidget* widget) const;
    // Takes a reference and links the widget as the last child.
    void Adopt(nWidget* widget);
    // Unlinks a child and drops its reference.
    void Disown(nWidget* widget);
    // The child loses its parent; containers also drop its cell.
    virtual void OnChildRemoved(nWidget* widget) {}

    int32_t m_kind = kWidgetPlain;
    nScene2D* m_scene;
    nScriptVM* m_machine;
    int32_t m_id;
    nRect m_rect;
    int32_t m_halign = kWidgetAlignMiddle;
    int32_t m_valign = kWidgetAlignMiddle;
    bool m_hidden = false;
    bool m_needs_layout = true;
    bool m_deleted = false;
    float m_margins[4] = {2.0f, 2.0f, 2.0f, 2.0f};
    nWidget* m_parent = nullptr;
    nWindow* m_window = nullptr;
    nList<nWidget*> m_children;
    float m_formatting[2] = {1.0f, 1.0f};
    // The scene's list of the widgets made on it.
    nWidget* m_live_previous = nullptr;
    nWidget* m_live_next = nullptr;
};

// The shared part of the vertical and horizontal sizers.
class nSizerWidget : public nWidget {
public:
    // Null for null or a widget that cannot be adopted; otherwise the widget
    // (which keeps one reference from this sizer, also when added twice).
    nWidget* AddWidget(nWidget* widget);
    void InvalidateLayout() override;
    void Measure() override;

protected:
    nSizerWidget(nScene2D* scene, int32_t id, int32_t kind);
    // Shares the inner rectangle along x (horizontal) or y.
    void ComposeShares(nPicture* target, int32_t left, int32_t top, int32_t right, int32_t bottom,
                       bool horizontal);
};

class nVSizerWidget : public nSizerWidget {
public:
    nVSizerWidget(nScene2D* scene, int32_t id) : nSizerWidget(scene, id, kWidgetVSizer) {}
    void Compose(nPicture* target, int32_t left, int32_t top, int32_t right,
                 int32_t bottom) override;
};

class nHSizerWidget : public nSizerWidget {
public:
    nHSizerWidget(nScene2D* scene, int32_t id) : nSizerWidget(scene, id, kWidgetHSizer) {}
    void Compose(nPicture* target, int32_t left, int32_t top, int32_t right,
                 int32_t bottom) override;
};

struct nContainerCell {
    nRect rect; // relative to the container's rectangle
    nSharedPtr<nWidget> widget;
};

class nContainerWidget : public nWidget {
public:
    nContainerWidget(nScene2D* scene, int32_t id);
    ~nContainerWidget() override;

    // A new cell holding the widget; null (with a line) for null or a widget
    // that cannot be adopted.
    nWidget* AddWidget(nWidget* widget, const nRect& rect);
    nContainerCell* FindCell(const nWidget* widget) const;
    // Frees the widget's cell and drops it as a child; false when no cell
    // holds it.
    bool RemoveWidget(nWidget* widget);
    const nList<nContainerCell*>& GetCells() const { return m_cells; }

    void InvalidateLayout() override;
    void Measure() override;
    void Compose(nPicture* target, int32_t left, int32_t top, int32_t right,
                 int32_t bottom) override;

protected:
    void OnChildRemoved(nWidget* widget) override;

private:
    nList<nContainerCell*> m_cells;
};

class nSpacerWidget : public nWidget {
public:
    nSpacerWidget(nScene2D* scene, int32_t id);
    void Measure() override {}
    void Compose(nPicture* target, int32_t left, int32_t top, int32_t right,
                 int32_t bottom) override;
};

class nTextWidget : public nWidget {
public:
    // White, left aligned text of the font (the default font for null) at
    // the size, stretched across its rectangle.
    nTextWidget(nScene2D* scene, int32_t id, const char* text, nWindowSystemFont* font,
                int32_t size);

    void SetText(const char* text);
    const nString& GetText() const { return m_text; }
    void SetColumnWidth(int32_t width);
    // These invalidate only when the value changes.
    void SetFont(nWindowSystemFont* font);
    void SetAlignment(int32_t alignment);
    void SetFormat(int32_t format);
    void SetSize(int32_t size);
    // Components 0..1, stored as 0..255.
    void SetColor(float r, float g, float b, float a);
    // Copies the style and invalidates when any value differs.
    void SetParameters(const nTextStyle& style);
    void GetParameters(nTextStyle* out) const { *out = m_style; }
    const nTextStyle& GetStyle() const { return m_style; }

    void Measure() override;
    void Compose(nPicture* target, int32_t left, int32_t top, int32_t right,
                 int32_t bottom) override;

    // How often the text was laid out through its font (the one-line
    // extent and the block): once per change of what the layout depends
    // on, however often the window is composed.
    uint32_t GetMeasureCount() const { return m_measures; }

private:
    // The block for the bounds, laid out again only when the text, the
    // style's layout part or the wrap width changed.
    const nRect& LaidOut(const nRect& bounds);

    nTextStyle m_style;
    nString m_text;
    // The one-line extent, and the font and size it was taken with.
    nRect m_extent;
    nWindowSystemFont* m_extent_font = nullptr;
    int32_t m_extent_size = 0;
    bool m_extent_valid = false;
    // The block Compose draws, its size, and the style and wrap width it
    // was laid out with.
    nTextBlock m_block;
    nRect m_block_size;
    nTextStyle m_block_style;
    int64_t m_block_width = 0;
    bool m_block_valid = false;
    uint32_t m_measures = 0;
};

// A widget that draws a picture over the window's picture.
class nDrawableWidget : public nWidget {
public:
    nDrawableWidget(nScene2D* scene, int32_t id);
    nPicture* GetPicture() const { return m_picture.Get(); }

    void Measure() override {}
    void Compose(nPicture* target, int32_t left, int32_t top, int32_t right,
                 int32_t bottom) override;

protected:
    nDrawableWidget(nScene2D* scene, int32_t id, int32_t kind);

    // One reference: a picture the cache lets go of stays as long as the
    // widget shows it.
    nSharedPtr<nPicture> m_picture;
};

class nBitmapWidget : public nDrawableWidget {
public:
    nBitmapWidget(nScene2D* scene, int32_t id, const char* path);
    // The cached picture of the path; a picture that does not load leaves
    // the widget without one. Returns whether it loaded.
    bool SetPicture(const char* path);
    const nString& GetPath() const { return m_path; }

private:
    nString m_path;
};

class nCanvasWidget : public nDrawableWidget {
public:
    // Its own RGBA8 picture of that size (none when the size cannot be had).
    nCanvasWidget(nScene2D* scene, int32_t id, int32_t width, int32_t height);
    // The picture to draw into, between Lock and Unlock.
    nPicture* Lock() const { return m_picture.Get(); }
    // Marks the canvas for redrawing.
    void Unlock() { m_needs_layout = true; }
};

class nCheckWidget : public nWidget {
public:
    nCheckWidget(nScene2D* scene, int32_t id, const char* label, nWindowSystemFont* font,
                 int32_t size, bool state);
    // Shows "ui/ui_check_true.tga" or "ui/ui_check_false.tga"; returns
    // whether the picture loaded.
    bool SetState(bool state);
    bool GetState() const { return m_state; }
    nBitmapWidget* GetBox() const { return m_box.Get(); }
    nTextWidget* GetLabel() const { return m_label.Get(); }

    void InvalidateLayout() override;
    void Measure() override;
    void Compose(nPicture* target, int32_t left, int32_t top, int32_t right,
                 int32_t bottom) override;
    // The box and the label go with the check box.
    void Discard(bool subtree) override;

private:
    nSharedPtr<nBitmapWidget> m_box;
    nSharedPtr<nTextWidget> m_label;
    bool m_state = false;
};
