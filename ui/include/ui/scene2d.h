// The 2D scene: the root of a user interface. It owns its sprites and
// windows, runs their command lists, turns the mouse into window and widget
// events for script handlers, and draws everything over the 3D picture
// through the renderer, with a window skin, a mouse cursor, a full-screen
// fade and a lock of the UI to one window. Every 3D scene embeds one as its
// UI layer; a project can stack stand-alone ones.
//
// Sprites live in the internal space, 1280 x 960 units by default, x to the
// right and y down; its height fills the output and its width is centred.
#pragma once

#include "engine/vantor.h"
#include "foundation/containers.h"
#include "foundation/matrix.h"
#include "foundation/metaobject.h"
#include "foundation/shared.h"
#include "foundation/strings.h"
#include "input/device.h"
#include "script/scriptunit.h"
#include "ui/ace.h"
#include "ui/sprite.h"
#include "ui/widget.h"

#include <cstdint>
#include <vector>

class nVantor;
class nScriptVM;
class nScriptObject;
class nPicture;
class nRasterFont;
class nScene2D;

// Told about sprite creation: event 1 just before a new sprite enters the
// list, 2 just after.
struct nScene2DListenerRecord {
    nSprite2D* sprite = nullptr;
};
class nScene2DListener {
public:
    virtual void OnScene2DEvent(int32_t event, nScene2DListenerRecord* record) = 0;

protected:
    ~nScene2DListener() = default;
};

// The mouse as the scene saw it in one frame. Widgets are watched, not held:
// one that dies reads as none.
struct nScene2DMouseState {
    nSprite2D* window = nullptr; // topmost sprite under the cursor
    nWeakPtr<nWidget> widget;    // widget under the cursor in that window
    int32_t x = 0;               // internal units
    int32_t y = 0;
    bool left_down = false;
    bool right_down = false;
    bool middle_down = false;
    nWeakPtr<nWidget> left_press; // widget under the cursor when the button went down
    nWeakPtr<nWidget> right_press;
    nWeakPtr<nWidget> middle_press;
};

// The scene's own script unit; its owner is the scene, object type 12.
class nScene2DScriptUnit : public nScriptUnit {
public:
    explicit nScene2DScriptUnit(nScriptVM* machine) : nScriptUnit(machine) {}
    ~nScene2DScriptUnit() override;

    // The base set-up, then the instance's OnUpdate kept (null without one).
    bool Setup() override;
    void ReleaseInstance() override;
    nString DescribeOwner() const override;
    nScriptObject* GetOnUpdate() const { return m_on_update; }

private:
    nScriptObject* m_on_update = nullptr;
};

// Calls the scene script's OnSetup, OnReset, OnUpdate and OnDelete with the
// scene as the only argument; a missing method or instance is skipped.
class nScene2DScriptEventDispatcher {
public:
    virtual ~nScene2DScriptEventDispatcher() = default;
    virtual void OnSetup(nScene2D* scene);
    virtual void OnReset(nScene2D* scene);
    virtual void OnUpdate(nScene2D* scene);
    virtual void OnDelete(nScene2D* scene);
};
// The one dispatcher every scene uses unless given another.
nScene2DScriptEventDispatcher* GetDefaultScene2DDispatcher();

class nScene2D : public nSharedObject,
                 public nMetaObject,
                 public nCoreListener,
                 public nACEManager,
                 public nACEUnit {
public:
    // The skin pictures, in the order SetSkin takes them.
    enum SkinPiece : int {
        kSkinTop = 0,
        kSkinLeft,
        kSkinRight,
        kSkinBottom,
        kSkinTopLeft,
        kSkinTopRight,
        kSkinBottomLeft,
        kSkinBottomRight,
        kSkinPieceCount,
    };
    // What the scene's windows may hold in pictures together.
    static constexpr uint64_t kWindowPictureBudget = uint64_t{256} << 20;

    nScene2D(nVantor* engine, nScriptVM* machine);
    ~nScene2D() override;

    // --- Life cycle ---------------------------------------------------------
    // The script unit's set-up, then OnSetup; false when the set-up failed.
    bool Setup();
    // OnReset.
    void Reset();
    // One UI frame: OnUpdate (unless skipped), command lists, ordering,
    // mouse events, then drawing through the engine's renderer.
    void Render(bool skip_script_update);
    // OnDelete, then every sprite deleted (and with each window its
    // widgets), every widget that scripts still hold discarded, and the
    // skin, mouse, cursor and fade reset. The id counter, resolution and
    // vocabulary stay.
    void DeleteContent();

    // --- Settings ---------------------------------------------------------------
    // Sizes that are not finite numbers above 0 are refused with a line.
    bool SetInternalResolution(float width, float height);
    float GetInternalWidth() const { return m_internal_width; }
    float GetInternalHeight() const { return m_internal_height; }
    // Clamped to 0..1.
    void SetGlobalFade(float amount);
    float GetGlobalFade() const { return m_global_fade; }
    // 0..255 each; the fade colour is opaque.
    void SetFadeColor(int32_t r, int32_t g, int32_t b);
    const nVector& GetFadeColor() const { return m_fade_colour; }
    void SetAceUseRawClock(bool raw) { m_use_raw_clock = raw; }
    bool GetAceUseRawClock() const { return m_use_raw_clock; }
    const nMatrix3& GetScreenMatrix() const { return m_screen_matrix; }
    void SetScreenMatrix(const nMatrix3& matrix);
    // The screen matrix after the map of internal units to normalised
    // device coordinates: what every sprite's world matrix goes through.
    const nMatrix3& GetDeviceMatrix() const { return m_device_matrix; }

    // --- Skin ----------------------------------------------------------------------
    // Loads the eight pictures (top, left, right, bottom edges, then the
    // corners top-left, top-right, bottom-left, bottom-right). The skin is
    // loaded only when every picture has pixels.
    bool SetSkin(const char* const paths[kSkinPieceCount], int32_t background_colour,
                 int32_t title_colour, int32_t title_top, int32_t title_bottom, int32_t title_size,
                 const char* font_name);
    void ReleaseSkin();
    bool IsSkinLoaded() const { return m_skin_loaded; }
    // Null when the piece is not loaded.
    nPicture* GetSkinPicture(int piece) const;
    int32_t GetSkinBackgroundColour() const { return m_skin_background; }
    const nString& GetSkinFontName() const { return m_skin_font_name; }
    int32_t GetTitleTop() const { return m_title_top; }
    int32_t GetTitleBottom() const { return m_title_bottom; }
    int32_t GetTitleFontSize() const { return m_title_font_size; }
    int32_t GetTitleColour() const { return m_title_colour; }

    // --- Cursor ----------------------------------------------------------------------
    // Replaces the cursor window by one showing the picture (none for null).
    void SetCursor(const char* path);
    nWindow* GetCursorWindow() const { return m_cursor; }
    void SetCursorAutoHideDelay(float seconds);

    // --- Sprites ----------------------------------------------------------------------
    // Drawing order: head first, so later sprites lie over earlier ones.
    const nList<nSprite2D*>& GetSpriteList() const { return m_sprites; }
    // Before the node holding before (the head without one); only sprites of
    // this scene move. False with a line for others.
    bool MoveToFront(nSprite2D* sprite, nSprite2D* before);
    bool MoveToBack(nSprite2D* sprite, nSprite2D* after);
    // Every sprite outside the window and its descendants gets no events.
    void LockToWindow(nSprite2D* window);
    void Unlock();
    // Detaches the sprite's children, removes it and deletes it. While
    // events are being delivered the memory is kept to the end of the
    // delivery, but the sprite leaves the scene at once.
    bool DeleteWindow(nSprite2D* sprite);
    // Takes a widget out of its holder and its window, discards it and
    // deletes it, or, while something still holds it (a script handle),
    // leaves it for that holder to free.
    void DeleteWidget(nWidget* widget);
    // The widgets made on this scene that are alive.
    uint32_t GetWidgetCount() const { return m_widget_count; }
    nSprite2D* FindSpriteById(int32_t id) const;
    // Removes the picture of that name from the engine's current cache.
    bool UnloadBitmap(const char* name);
    nSprite2D* GetDraggedWindow() const { return m_dragged; }
    const nScene2DMouseState& GetMouseState() const { return m_current; }
    const nScene2DMouseState& GetPreviousMouseState() const { return m_previous; }

    // One line of a project's profiler report: "Window count = N".
    float UpdateProfiler(float x, float y, float unused, nRasterFont* font);
    void DumpMemoryLayout() const;

    // --- Documents ------------------------------------------------------------------------
    // A <Scene2d> tag: sprites and windows added to those present, their
    // parent links, the script unit.
    bool Parse(nMetaFile* document, nMetaTag* tag) override;
    nMetaTag* Serialize(nMetaFile* document) override { return Serialize(document, nullptr); }
    // With a selection only links between selected sprites are written.
    nMetaTag* Serialize(nMetaFile* document, const nList<nSprite2D*>* selection);
    // The <Link> of one sprite; null without a parent or outside the selection.
    nMetaTag* MakeLinkTag(nSprite2D* sprite, const nList<nSprite2D*>* selection) const;
    // The file the scene was read from.
    const nString& GetName() const { return m_document_path; }

    // --- Commands ------------------------------------------------------------------------
    // The scene's own list acts on "globalfade" only.
    bool Execute(nACECommand* command, float slice) override;

    // --- Parts ------------------------------------------------------------------------------
    void OnCoreEvent(int event, const nCoreEventRecord* record) override {}
    nVantor* GetEngine() const { return m_engine; }
    nScriptVM* GetScriptMachine() const { return m_machine; }
    nScene2DScriptUnit& GetScriptUnit() { return m_script_unit; }
    nInterfaceMouse& GetMouse() { return m_mouse; }
    void SetDispatcher(nScene2DScriptEventDispatcher* dispatcher);
    void AddListener(nScene2DListener* listener);
    void RemoveListener(nScene2DListener* listener);

    // --- For sprites and windows ---------------------------------------------------------------
    // A new sprite: id taken, listeners told, appended to the list.
    void AddSprite(nSprite2D* sprite);
    // Asks room for a window picture growing from old_bytes to new_bytes.
    bool ReserveWindowPicture(uint64_t old_bytes, uint64_t new_bytes);
    void ReturnWindowPicture(uint64_t bytes);
    // The output size of the renderer, with a usable aspect ratio; false
    // when there is no renderer or the output has no area.
    bool GetOutput(nRenderer* renderer, float* width, float* height, float* aspect) const;
    // Whether events are being delivered right now.
    bool IsDelivering() const { return m_delivering > 0; }

private:
    void UpdateDeviceMatrix();
    // Before the anchor (front) or after it.
    bool MoveSprite(nSprite2D* sprite, nSprite2D* anchor, bool front);
    // The mouse, once a frame.
    void ProcessMouseEvents();
    void UpdateCursorAutoHide();
    void PickWindow();
    void SendButtonEvents();
    void SendEnterLeaveEvents();
    bool DeliverWidgetEvent(const nScene2DMouseState& state, int32_t event, nWidget* widget,
                            int32_t widget_id);
    bool DeliverWindowEvent(nSprite2D* window, int32_t event);
    void BubbleWidgetEvent(const nScene2DMouseState& state, int32_t event);
    void WalkEnterLeave(const nScene2DMouseState& state, nWindow* window, nWidget* widget);
    // Runs a prepared handler with the event and table.
    bool CallHandler(const nEventHandler* handler, int32_t event, nScriptObject* table);

    // Bubble sort by z order, highest first; notes the sprites whose style
    // places them.
    void SortByZOrder();
    // Always-behind sprites to the head, always-on-top ones to the tail,
    // each group in its list order.
    void ApplyStyleOrder();
    // Notes a sprite whose style places it (always behind, always on top).
    void NoteStyleOrder(nSprite2D* sprite);
    void DrawFade(nRenderer* renderer);

    // The sprite leaves the list and the family; deleted now or, while
    // events are delivered, when they are done.
    void RemoveSprite(nSprite2D* sprite);
    // The scene's references to a sprite that is going.
    void ForgetSprite(nSprite2D* sprite);
    void FinishDelivery();
    void ForgetWidget(nWidget* widget);

    friend class nWidget;
    // The list of live widgets, kept by the widgets themselves.
    void AddLiveWidget(nWidget* widget);
    void RemoveLiveWidget(nWidget* widget);

    nVantor* m_engine;
    nScriptVM* m_machine;
    nScene2DScriptUnit m_script_unit;
    nScene2DScriptEventDispatcher* m_dispatcher;
    nInterfaceMouse m_mouse;
    float m_last_motion_time = 0.0f;
    float m_auto_hide_delay = 0.0f;
    nScene2DMouseState m_current;
    nScene2DMouseState m_previous;
    nWindow* m_cursor = nullptr;
    nSprite2D* m_dragged = nullptr;
    bool m_use_raw_clock = false;
    int32_t m_next_sprite_id = 0;
    float m_internal_width = 1280.0f;
    float m_internal_height = 960.0f;
    float m_global_fade = 0.0f;
    nList<nSprite2D*> m_sprites;
    nString m_document_path;
    bool m_skin_loaded = false;
    nSharedPtr<nPicture> m_skin[kSkinPieceCount];
    int32_t m_skin_background = 0;
    nString m_skin_font_name{"Default"};
    int32_t m_title_top = 12;
    int32_t m_title_bottom = 0;
    int32_t m_title_font_size = 28;
    int32_t m_title_colour = -1;
    nList<nScene2DListener*> m_listeners;
    nVector m_fade_colour{0.0f, 0.0f, 0.0f, 1.0f};
    nMatrix3 m_screen_matrix;
    nMatrix3 m_device_matrix;

    uint64_t m_window_picture_bytes = 0;
    // Deliveries in progress, and the sprites deleted during them.
    int32_t m_delivering = 0;
    std::vector<nSprite2D*> m_deleted_sprites;
    nWidget* m_widgets = nullptr;
    uint32_t m_widget_count = 0;
    // The always-behind and always-on-top sprites of this frame.
    std::vector<nSprite2D*> m_behind;
    std::vector<nSprite2D*> m_on_top;
    // Whether the last frame had an output without area (said once).
    bool m_output_missing = false;
};
