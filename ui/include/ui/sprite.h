// Sprites and windows of a 2D scene.
//
// A sprite is a textured rectangle placed in its parent's space (the 2D
// scene's internal space for a top-level sprite): a local point p lands at
// position + R(angle) (scale * (p - pivot)), y pointing down. It runs a
// command list (it is an nACEUnit) and carries script handlers (it is an
// nEventTable). A window is a sprite that composes its own picture on the CPU
// (a background colour or picture, or the scene's eight-piece skin with a
// title, and a tree of widgets) and uploads it into a texture it owns.
#pragma once

#include "foundation/bounds.h"
#include "foundation/containers.h"
#include "foundation/matrix.h"
#include "foundation/shared.h"
#include "foundation/strings.h"
#include "foundation/vector.h"
#include "ui/ace.h"
#include "ui/events.h"

#include <cstdint>

class nScene2D;
class nRenderer;
class nTexture;
class nPicture;
class nMetaFile;
class nMetaTag;
class nWidget;
class nTextWidget;
namespace ui {
struct Affine2D;
}

// Style bits.
enum nSpriteStyle : uint32_t {
    kStyleBlendAdditive = 1,
    kStyleAlwaysOnTop = 2,          // drawn over, and picked before, every other sprite
    kStyleAlwaysBehind = 4,         // drawn under, and picked after, every other sprite
    kStyleNonSensitive = 8,         // never picked by the mouse
    kStyleResolutionInvariant = 16, // placed in output pixels
    kStyleLockUV = 32,              // stored and saved only
    kStyleNoDecoration = 64,        // a window without skin; it cannot be shaded
    kStyleLocked = 128,             // set by the UI lock: no events
    kStyleNoTitleBar = 256,         // a window without title; it cannot be shaded
    kStyleMovable = 512,            // a window dragged with the left button
};

// State bits.
enum nSpriteState : uint32_t {
    kStateActive = 1, // stored and saved only
    kStateShown = 2,
    kStateNeedsCompose = 4,
    kStateFlipU = 8,
    kStateFlipV = 16,
    kStateMatricesFrozen = 32, // the draw keeps the stored matrices
    kStateShaded = 128,        // a window rolled up to its title bar
};

class nSprite2D : public nACEUnit, public nEventTable {
public:
    // Sizes are at least 1 and at most this, so that every rectangle the
    // sprite makes fits the integers it is measured in.
    static constexpr float kMaxExtent = 65536.0f;

    // Enters the scene's sprite list at its tail, with the scene's next id.
    // Without a position (0.5, 0.5), without a size 128 x 128.
    nSprite2D(nScene2D* scene, nTexture* texture, nSprite2D* parent, const char* name,
              const nVector2* position, const nVector2* size);
    // The scene removes the sprite from its list first (nScene2D::DeleteWindow).
    ~nSprite2D() override;

    // --- Virtual operations ------------------------------------------------
    // Final and inline: the scene advances every sprite's list each frame
    // and runs each command in place.
    bool Execute(nACECommand* command, float slice) final;
    // One frame of the command list (nACEUnit::Update for this sprite).
    void UpdateCommands(float dt) { nACEUnit::UpdateUnit(this, dt); }
    // Each dimension at least 1 (not a number counts as 1) and at most the
    // largest extent, with a line when clamped down.
    virtual void SetSize(float width, float height);
    // (0, 0, width, height), truncated.
    virtual nRect GetRect() const;
    // The local rectangle's corners through the world matrix of the last
    // draw: the smallest integer rectangle around them, internal units.
    virtual nRect GetScreenRect() const;
    virtual void Draw(nRenderer* renderer);
    // One <Sprite2d> tag.
    virtual bool Parse(nMetaFile* document, nMetaTag* tag);
    virtual nMetaTag* Serialize(nMetaFile* document);

    // --- Placement -------------------------------------------------------------
    void SetPosition(float x, float y) { m_position = {x, y}; }
    void SetPivot(float x, float y) { m_pivot = {x, y}; }
    void SetScale(float x, float y) { m_scale = {x, y}; }
    void SetRotation(float radians) { m_angle = radians; }
    // Clamped to 0..1.
    void SetOpacity(float opacity);
    void SetZOrder(float z) { m_z_order = z; }
    // Position from the translation, angle from the first element; a matrix
    // that is not a pure rotation gives the nearest angle.
    void SetTransformFromMatrix(const nMatrix3& matrix);

    // --- Hierarchy ---------------------------------------------------------------
    // Leaves the old parent and joins the new one at the tail of its
    // children. A parent that is the sprite itself or one of its
    // descendants, or a sprite of another scene, is refused with a line
    // (false, nothing changed).
    bool SetParent(nSprite2D* parent);
    // The shown bit of the sprite and of every ancestor.
    bool IsShown() const;

    // The two corners through the world matrix (or its inverse), in the
    // order given.
    nRect TransformRect(const nRect& rect) const;
    nRect InverseTransformRect(const nRect& rect) const;

    // --- Texture -------------------------------------------------------------------
    // Windows keep their own texture and ignore this.
    void SetTexture(nTexture* texture);
    nTexture* GetTexture() const { return m_texture.Get(); }

    // --- Bits ----------------------------------------------------------------------
    uint32_t GetStyle() const { return m_style; }
    void SetStyle(uint32_t style) { m_style = style; }
    void AddStyle(uint32_t bits) { m_style |= bits; }
    void RemoveStyle(uint32_t bits) { m_style &= ~bits; }
    bool HasStyle(uint32_t bits) const { return (m_style & bits) != 0; }
    uint32_t GetState() const { return m_state; }
    void SetStateBits(uint32_t bits, bool on) {
        m_state = on ? (m_state | bits) : (m_state & ~bits);
    }
    bool HasState(uint32_t bits) const { return (m_state & bits) != 0; }
    void SetShown(bool shown) { SetStateBits(kStateShown, shown); }
    void SetFlip(bool u, bool v) {
        SetStateBits(kStateFlipU, u);
        SetStateBits(kStateFlipV, v);
    }

    // --- Accessors -------------------------------------------------------------------
    bool IsWindow() const { return m_is_window; }
    nScene2D* GetScene() const { return m_scene; }
    nSprite2D* GetParent() const { return m_parent; }
    const nList<nSprite2D*>& GetChildren() const { return m_children; }
    int32_t GetId() const { return m_id; }
    void SetId(int32_t id) { m_id = id; }
    const nString& GetName() const { return m_name; }
    void SetName(const char* name) { m_name.AssignCStr(name); }
    const nVector2& GetPosition() const { return m_position; }
    const nVector2& GetPivot() const { return m_pivot; }
    const nVector2& GetSize() const { return m_size; }
    const nVector2& GetScale() const { return m_scale; }
    float GetAngle() const { return m_angle; }
    float GetOpacity() const { return m_opacity; }
    float GetZOrder() const { return m_z_order; }
    const nMatrix3& GetLocalMatrix() const { return m_local; }
    const nMatrix3& GetWorldMatrix() const { return m_world; }
    // The inverse of the world matrix of the last draw.
    const nMatrix3& GetInverseWorldMatrix() const;
    // The screen matrix of the last draw.
    const nMatrix3& GetScreenMatrix() const;

    // Set by the scene when it deletes the sprite while events are being
    // delivered: the sprite has left the scene and gets no more events.
    bool IsDeleted() const { return m_deleted; }

protected:
    friend class nScene2D;

    // Local to parent, for the angle's cosine and sine.
    ui::Affine2D LocalToParent(float c, float s) const;
    nMatrix3 ComputeLocalToParent(float c, float s) const;
    // Local to parent of an ancestor, which may be frozen.
    nMatrix3 ComputeAncestorToParent() const;
    // Rebuilds the matrices (unless frozen) and returns the screen matrix.
    // alpha receives the opacity times every ancestor's, ancestors_shown
    // false when an ancestor is hidden.
    ui::Affine2D UpdateMatrices(nRenderer* renderer, float* alpha, bool* ancestors_shown);
    // The same for a sprite with a parent or placed in output pixels, for
    // the angle's cosine and sine; false when an ancestor is hidden.
    bool UpdateMatricesSlow(nRenderer* renderer, float c, float s, float* alpha);
    // The ancestors' matrices applied to world and their opacities to
    // alpha; false when one of them is hidden.
    bool ApplyAncestors(nMatrix3* world, float* alpha) const;
    // The screen matrix of a sprite placed in output pixels (the scene's
    // device matrix when there is no output).
    nMatrix3 ComputeOutputScreen(nRenderer* renderer, const nMatrix3& world) const;
    // Clamps a requested size and logs what was changed; limit is the
    // largest extent.
    void ClampSize(float* width, float* height, float limit) const;
    // The height the sprite is drawn and picked with: a shaded window is as
    // high as the skin's top edge (when the skin has one).
    float GetDrawHeight() const {
        return m_is_window && HasState(kStateShaded) ? GetShadedHeight() : m_size.y;
    }
    float GetShadedHeight() const;
    // Works out m_quad for a texture of that size and a quad of that size.
    void UpdateQuadCoordinates(uint32_t texture_width, uint32_t texture_height, float width,
                               float height, uint32_t flips);
    // Reads a sprite part; window says whether a texture may appear.
    bool ParseSpritePart(nMetaTag* tag, bool window);
    // Detaches the children and leaves the parent; used by the scene when
    // the sprite leaves its list.
    void DetachFamily();

    // What every frame reads and writes (command lists, ordering, picking,
    // drawing) first, so that the walks over all sprites touch few lines.
    nScene2D* m_scene;
    nSprite2D* m_parent = nullptr;
    nSharedPtr<nTexture> m_texture;
    uint32_t m_style = 0;
    uint32_t m_state = kStateShown | kStateNeedsCompose;
    nVector2 m_position{0.5f, 0.5f};
    nVector2 m_pivot{0.0f, 0.0f};
    nVector2 m_size{128.0f, 128.0f};
    nVector2 m_scale{1.0f, 1.0f};
    float m_z_order = 0.5f;
    float m_angle = 0.0f;
    float m_opacity = 1.0f;
    bool m_is_window = false;
    bool m_deleted = false;
    // 2D transforms: their last three elements are (0, 0, 1) throughout.
    nMatrix3 m_world;
    nMatrix3 m_local;
    // Worked out from m_world when asked for after a draw changed it: the
    // inverse, and the screen matrix of a sprite the draw placed through
    // the scene's device matrix (the scene has them worked out before it
    // changes that matrix).
    enum : uint8_t { kInverseStale = 1, kScreenStale = 2 };
    mutable nMatrix3 m_screen;
    mutable nMatrix3 m_inverse_world;
    mutable uint8_t m_stale = 0;
    // What the draw hands the renderer, kept from one draw to the next: the
    // corners (their depth and w never change) and the colour (only its
    // alpha does), and the texture coordinates (corners 0, 1, 3, then 1, 2,
    // 3) with what they were worked out from, while those stay the same.
    struct Quad {
        nVector corners[4];
        nVector colour{1.0f, 1.0f, 1.0f, 1.0f};
        uint32_t texture_width = 0; // 0: no coordinates yet
        uint32_t texture_height = 0;
        float width = 0.0f;
        float height = 0.0f;
        uint32_t flips = 0;
        nVector2 uv[6];
    };
    Quad m_quad;
    nList<nSprite2D*> m_children;
    int32_t m_id = 0;
    nString m_name;
};

inline bool nSprite2D::Execute(nACECommand* command, float slice) {
    if (!command || slice == 0.0f) return nACEUnit::Execute(command, slice);
    const float f = ACESliceFraction(*command, slice);
    const float* p = command->parameters;
    switch (command->code) {
    case kACEToAlpha: m_opacity = ACEMoveToward(m_opacity, p[0], f); return true;
    case kACEToPosition:
        SetPosition(ACEMoveToward(m_position.x, p[0], f), ACEMoveToward(m_position.y, p[1], f));
        return true;
    case kACEToScale:
        m_scale = {ACEMoveToward(m_scale.x, p[0], f), ACEMoveToward(m_scale.y, p[1], f)};
        return true;
    case kACEToAngle:
        // pi as the single-precision value lists were written against.
        SetRotation(ACEMoveToward(m_angle, p[0] / 180.0f * 3.1415927f, f));
        return true;
    case kACEShow:
    case kACEHide:
        SetShown(command->code == kACEShow);
        // Acts once, whatever the command's duration.
        command->remaining = 0.0f;
        return true;
    default: return nACEUnit::Execute(command, slice);
    }
}

class nWindow : public nSprite2D {
public:
    // Windows compose into a picture of power-of-two sides, which must stay
    // a texture every renderer takes.
    static constexpr float kMaxExtent = 4096.0f;

    // Without a title "Window", without a size 320 x 200.
    nWindow(nScene2D* scene, nSprite2D* parent, const char* name, const char* title,
            const nVector2* position, const nVector2* size);
    ~nWindow() override;

    // Grows the compose picture to the next powers of two when it is too
    // small. A picture the scene's budget cannot take is refused with a line
    // and the window keeps its size.
    void SetSize(float width, float height) override;
    // A shaded window is as high as the skin's top edge.
    nRect GetRect() const override;
    // Composes what needs composing, uploads it and draws the quad; without
    // a renderer it only composes.
    void Draw(nRenderer* renderer) override;
    // One <Window> tag holding the <Sprite2d> part.
    bool Parse(nMetaFile* document, nMetaTag* tag) override;
    nMetaTag* Serialize(nMetaFile* document) override;

    // Inside the skin's edges.
    nRect GetClientRect() const;
    // The widgets and the title need layout, the picture composing.
    void Invalidate();
    void SetBackgroundColor(float r, float g, float b, float a);
    const nVector& GetBackgroundColor() const { return m_background_colour; }
    // With a picture that loads: it becomes the whole window picture and the
    // window loses its skin. Otherwise the previous picture stays and the
    // skin is back. Returns whether it loaded.
    bool SetBackgroundPicture(const char* path);
    nPicture* GetBackgroundPicture() const { return m_background_picture.Get(); }
    const nString& GetBackgroundPicturePath() const { return m_background_path; }
    // Holds one reference on the root widget and attaches its tree.
    void SetBaseWidget(nWidget* widget);
    nWidget* GetBaseWidget() const { return m_base_widget.Get(); }
    // The widget with that id under the root widget.
    nWidget* GetChild(int32_t id) const;
    void SetTitle(const char* text);
    const nString& GetTitle() const;
    nTextWidget* GetTitleWidget() const { return m_title.Get(); }

    // Redraws the picture (background picture, skin or colour).
    void Compose();
    // Hands the picture to the engine's renderer; clears needs compose.
    void UploadTexture();
    // Rolls the window up to its title bar, or down again.
    void SetShaded(bool shaded);
    bool IsShaded() const { return HasState(kStateShaded); }
    // The texture (and picture) the window composes into.
    nTexture* GetCacheTexture() const { return m_texture.Get(); }

private:
    void Upload(nRenderer* renderer);
    // The compose of the eight skin pieces into rect.
    void ComposeSkin(const nRect& rect);
    // Lays the widget tree and the title out and draws them into the picture.
    void ComposeWidgets();
    void ComposeTitle();

    nSharedPtr<nWidget> m_base_widget;
    nSharedPtr<nTextWidget> m_title;
    nVector m_background_colour{0.0f, 0.0f, 0.0f, 0.0f};
    nSharedPtr<nPicture> m_background_picture;
    nString m_background_path;
    // The framing styles of the picture last composed.
    uint32_t m_composed_look = 0;
};
