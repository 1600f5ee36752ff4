#include "ui/scene2d.h"

#include "engine/font.h"
#include "engine/material.h"
#include "engine/renderer.h"
#include "engine/resourcecache.h"
#include "engine/texture.h"
#include "foundation/log.h"
#include "foundation/system.h"
#include "picture/picture.h"
#include "script/cobject.h"
#include "script/scriptvm.h"
#include "ui_math.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// A fade at or below this draws nothing.
constexpr float kFadeThreshold = 0.01f;

} // namespace

nScene2D::nScene2D(nVantor* engine, nScriptVM* machine)
    : m_engine(engine), m_machine(machine), m_script_unit(machine),
      m_dispatcher(GetDefaultScene2DDispatcher()) {
    nSubsystemScope mark(kSubsystemScene2D);
    m_script_unit.SetOwner(this, kObjectTypeWindowSystem);
    if (m_engine) m_engine->AddCoreListener(this);
    DefineACE2DCommands(this);
    m_mouse.SetAbsoluteMode(true);
    UpdateDeviceMatrix();
}

nScene2D::~nScene2D() {
    if (m_engine) m_engine->RemoveCoreListener(this);
    DeleteContent();
    // The instance goes while the machine is still there.
    m_script_unit.ReleaseInstance();
    // Widgets that script handles still hold were discarded with the
    // content; they outlive the scene without it.
    while (nWidget* widget = m_widgets) {
        RemoveLiveWidget(widget);
        widget->m_scene = nullptr;
    }
    // Scripts may hold the scene (the UI layer of a 3D scene included).
    if (m_machine) m_machine->InvalidateCObjects(this);
}

// --- Life cycle -----------------------------------------------------------------

bool nScene2D::Setup() {
    if (!m_script_unit.Setup()) return false;
    m_dispatcher->OnSetup(this);
    return true;
}

void nScene2D::Reset() { m_dispatcher->OnReset(this); }

void nScene2D::Render(bool skip_script_update) {
    nSubsystemScope mark(kSubsystemScene2D);
    if (!skip_script_update) m_dispatcher->OnUpdate(this);

    const int32_t delta =
        m_engine ? (m_use_raw_clock ? m_engine->GetRawFrameDelta() : m_engine->GetFrameDelta()) : 0;
    const float dt = static_cast<float>(delta) / 10000.0f;
    nACEUnit::Update(this, dt);
    // The walk that advances the lists also sees whether the z order is
    // right already and notes the styled sprites, which is all the sort's
    // last pass would do: command lists touch neither z orders nor styles.
    // Each sprite's z order is held for the comparison with the next one;
    // before the head nothing compares as out of order (infinity minus any
    // z order is not below 0).
    bool ordered = true;
    m_behind.clear();
    m_on_top.clear();
    float previous_z = std::numeric_limits<float>::infinity();
    for (auto* node = m_sprites.GetHead(); node; node = node->next) {
        nSprite2D* sprite = node->item;
        sprite->UpdateCommands(dt);
        const float z = sprite->GetZOrder();
        if (previous_z - z < 0.0f) ordered = false;
        previous_z = z;
        if (sprite->HasStyle(kStyleAlwaysOnTop | kStyleAlwaysBehind)) NoteStyleOrder(sprite);
    }
    if (!ordered) SortByZOrder();
    ApplyStyleOrder();
    ProcessMouseEvents();

    nRenderer* renderer = m_engine ? m_engine->GetRenderer() : nullptr;
    if (!renderer) return;
    float width = 0.0f, height = 0.0f, aspect = 1.0f;
    if (!GetOutput(renderer, &width, &height, &aspect)) {
        if (!m_output_missing) {
            float size[2] = {0.0f, 0.0f};
            renderer->GetOutputSize(size);
            *g_log << "[*] "
                   << "The 2D scene's output is " << size[0] << " x " << size[1]
                   << "; nothing is drawn until it has an area.\n";
        }
        m_output_missing = true;
        return;
    }
    m_output_missing = false;

    renderer->SetViewMatrix(nMatrix4::Identity);
    // Scales x about the centre so that internal units keep their
    // proportions on any output.
    nMatrix4 projection;
    projection.m[0] = (m_internal_width / m_internal_height) * (height / width) * aspect;
    renderer->SetProjectionMatrix(projection);
    for (auto* node = m_sprites.GetHead(); node; node = node->next) node->item->Draw(renderer);
    if (m_cursor) m_cursor->Draw(renderer);
    renderer->SetProjectionMatrix(nMatrix4::Identity);
    if (m_global_fade > kFadeThreshold) DrawFade(renderer);
}

void nScene2D::DrawFade(nRenderer* renderer) {
    const nVector colour(m_fade_colour.x, m_fade_colour.y, m_fade_colour.z, m_global_fade);
    const nVector a(-1.0f, -1.0f, 0.0f), b(1.0f, -1.0f, 0.0f), c(1.0f, 1.0f, 0.0f),
        d(-1.0f, 1.0f, 0.0f);
    renderer->DrawTriangle(a, b, d, &colour, nullptr, nullptr, kMaterialNoZTest);
    renderer->DrawTriangle(b, c, d, &colour, nullptr, nullptr, kMaterialNoZTest);
}

void nScene2D::DeleteContent() {
    m_dispatcher->OnDelete(this);
    ReleaseSkin();
    while (nListNode<nSprite2D*>* head = m_sprites.GetHead()) RemoveSprite(head->item);
    m_cursor = nullptr;
    m_dragged = nullptr;
    m_current = nScene2DMouseState();
    m_previous = nScene2DMouseState();
    m_global_fade = 0.0f;
    m_fade_colour = nVector(0.0f, 0.0f, 0.0f, 1.0f);
    // The widgets that scripts still hold (never attached, or taken out of
    // their trees) are content too; their handles reach nothing any more.
    // Held while they are discarded: one may let go of another's last
    // reference. One that nothing holds is its maker's to delete.
    std::vector<nSharedPtr<nWidget>> widgets;
    for (nWidget* widget = m_widgets; widget; widget = widget->m_live_next)
        if (widget->GetRefCount() > 0) widgets.emplace_back(widget);
    for (const nSharedPtr<nWidget>& widget : widgets) widget->Discard(false);
}

// --- Settings --------------------------------------------------------------------

bool nScene2D::SetInternalResolution(float width, float height) {
    if (!(width > 0.0f) || !(height > 0.0f) || !std::isfinite(width) || !std::isfinite(height)) {
        *g_log << "[!] "
               << "Internal resolution " << width << " x " << height << " is refused; it stays "
               << m_internal_width << " x " << m_internal_height << ".\n";
        return false;
    }
    m_internal_width = width;
    m_internal_height = height;
    UpdateDeviceMatrix();
    return true;
}

void nScene2D::SetScreenMatrix(const nMatrix3& matrix) {
    m_screen_matrix = matrix;
    UpdateDeviceMatrix();
}

void nScene2D::UpdateDeviceMatrix() {
    // The screen matrices the last draws left to be worked out are worked
    // out with the device matrix they were drawn with.
    for (auto* node = m_sprites.GetHead(); node; node = node->next) node->item->GetScreenMatrix();
    for (nSprite2D* sprite : m_deleted_sprites) sprite->GetScreenMatrix();
    // x' = 2x / width - 1, y' = 1 - 2y / height.
    m_device_matrix =
        ui::AffineMul(m_screen_matrix, ui::Affine(2.0f / m_internal_width, 0.0f, -1.0f, 0.0f,
                                                  -2.0f / m_internal_height, 1.0f));
}

void nScene2D::SetGlobalFade(float amount) {
    m_global_fade = !(amount > 0.0f) ? 0.0f : (amount > 1.0f ? 1.0f : amount);
}

void nScene2D::SetFadeColor(int32_t r, int32_t g, int32_t b) {
    m_fade_colour = nVector(static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
                            static_cast<float>(b) / 255.0f, 1.0f);
}

bool nScene2D::GetOutput(nRenderer* renderer, float* width, float* height, float* aspect) const {
    if (!renderer) return false;
    float size[2] = {0.0f, 0.0f};
    renderer->GetOutputSize(size);
    // A minimised window has no area to map the internal space onto.
    if (!(size[0] >= 1.0f) || !(size[1] >= 1.0f) || !std::isfinite(size[0]) ||
        !std::isfinite(size[1]))
        return false;
    *width = size[0];
    *height = size[1];
    const float ratio = renderer->GetGlobalAspectRatio();
    *aspect = ratio > 0.0f && std::isfinite(ratio) ? ratio : 1.0f;
    return true;
}

// --- Skin -----------------------------------------------------------------------------

bool nScene2D::SetSkin(const char* const paths[kSkinPieceCount], int32_t background_colour,
                       int32_t title_colour, int32_t title_top, int32_t title_bottom,
                       int32_t title_size, const char* font_name) {
    ReleaseSkin();
    for (int i = 0; i < kSkinPieceCount; ++i)
        if (!paths || !paths[i]) return false;
    bool loaded = true;
    for (int i = 0; i < kSkinPieceCount; ++i) {
        nPicture* picture = m_engine ? m_engine->LoadPicture(paths[i]) : nullptr;
        m_skin[i] = picture;
        // A file that is missing or broken is cached as an empty picture:
        // it does not count, or composing would repeat pieces of size 0.
        loaded = loaded && picture && picture->HasPixels() && picture->GetWidth() > 0 &&
                 picture->GetHeight() > 0;
    }
    m_skin_loaded = loaded;
    m_skin_background = background_colour;
    m_title_colour = title_colour;
    m_title_top = title_top;
    m_title_bottom = title_bottom;
    m_title_font_size = title_size;
    m_skin_font_name.AssignCStr(font_name);
    return m_skin_loaded;
}

void nScene2D::ReleaseSkin() {
    m_skin_loaded = false;
    for (nSharedPtr<nPicture>& piece : m_skin) piece.Release();
}

nPicture* nScene2D::GetSkinPicture(int piece) const {
    if (piece < 0 || piece >= kSkinPieceCount) return nullptr;
    nPicture* picture = m_skin[piece].Get();
    return picture && picture->HasPixels() && picture->GetWidth() && picture->GetHeight() ? picture
                                                                                          : nullptr;
}

// --- Cursor -------------------------------------------------------------------------------

void nScene2D::SetCursor(const char* path) {
    nSubsystemScope mark(kSubsystemScene2D);
    if (m_cursor) RemoveSprite(m_cursor);
    m_cursor = nullptr;
    if (!path) return;
    auto* cursor = new nWindow(this, nullptr, "Cursor", "Cursor", nullptr, nullptr);
    cursor->SetBackgroundColor(0.0f, 0.0f, 0.0f, 0.0f);
    const bool loaded = cursor->SetBackgroundPicture(path);
    cursor->SetPivot(0.0f, 0.0f);
    // Without its picture the cursor shows nothing: no skin, no title,
    // only its clear background.
    cursor->SetStyle(kStyleAlwaysOnTop | kStyleResolutionInvariant |
                     (loaded ? 0u : kStyleNoDecoration | kStyleNoTitleBar));
    if (loaded) {
        const nPicture* picture = cursor->GetBackgroundPicture();
        cursor->SetSize(static_cast<float>(picture->GetWidth()),
                        static_cast<float>(picture->GetHeight()));
    }
    m_cursor = cursor;
}

void nScene2D::SetCursorAutoHideDelay(float seconds) {
    m_auto_hide_delay = seconds;
    if (seconds <= 0.0f && m_cursor) {
        m_cursor->SetOpacity(1.0f);
        m_cursor->SetShown(true);
    }
}

// --- Ordering ------------------------------------------------------------------------------

void nScene2D::SortByZOrder() {
    // Bubble sort: linear when the order is right already, and equal z
    // orders keep their places. The last pass, which swaps nothing, sees
    // the final order and notes the sprites whose style places them.
    for (bool swapped = true; swapped;) {
        swapped = false;
        m_behind.clear();
        m_on_top.clear();
        for (auto* node = m_sprites.GetHead(); node; node = node->next) {
            if (node->next && node->item->GetZOrder() - node->next->item->GetZOrder() < 0.0f) {
                nSprite2D* first = node->item;
                node->item = node->next->item;
                node->next->item = first;
                swapped = true;
            }
            NoteStyleOrder(node->item);
        }
    }
}

void nScene2D::NoteStyleOrder(nSprite2D* sprite) {
    if (sprite->HasStyle(kStyleAlwaysOnTop))
        m_on_top.push_back(sprite);
    else if (sprite->HasStyle(kStyleAlwaysBehind))
        m_behind.push_back(sprite);
}

void nScene2D::ApplyStyleOrder() {
    // Always-behind sprites go to the head and always-on-top ones to the
    // tail, each group in its order: every sprite is placed once, however
    // many there are.
    if (m_behind.empty() && m_on_top.empty()) return;
    std::vector<nSprite2D*> order(m_behind);
    for (auto* node = m_sprites.GetHead(); node; node = node->next)
        if (!node->item->HasStyle(kStyleAlwaysOnTop | kStyleAlwaysBehind))
            order.push_back(node->item);
    order.insert(order.end(), m_on_top.begin(), m_on_top.end());
    size_t i = 0;
    for (auto* node = m_sprites.GetHead(); node; node = node->next) node->item = order[i++];
}

namespace {

bool IsListed(const nScene2D* scene, const nSprite2D* sprite) {
    return sprite && sprite->GetScene() == scene && !sprite->IsDeleted();
}

} // namespace

bool nScene2D::MoveToFront(nSprite2D* sprite, nSprite2D* before) {
    return MoveSprite(sprite, before, true);
}

bool nScene2D::MoveToBack(nSprite2D* sprite, nSprite2D* after) {
    return MoveSprite(sprite, after, false);
}

bool nScene2D::MoveSprite(nSprite2D* sprite, nSprite2D* anchor, bool front) {
    nListNode<nSprite2D*>* node = IsListed(this, sprite) ? m_sprites.FindNode(sprite) : nullptr;
    if (!node) {
        *g_log << "[*] "
               << "Cannot move a sprite that is not in this 2D scene.\n";
            return false;
    }
    m_sprites.RemoveNode(node);
    // An anchor that is not in the list is no anchor: the head, or the tail.
    nListNode<nSprite2D*>* at = anchor ? m_sprites.FindNode(anchor) : nullptr;
    if (front)
        m_sprites.InsertBefore(sprite, at);
    else
        m_sprites.InsertAfter(sprite, at);
    return true;
}

void nScene2D::LockToWindow(nSprite2D* window) {
    if (!window) {
        *g_log << "[*] "
               << "Cannot lock UI to NULL window.\n";
        return;
    }
    Unlock();
    for (auto* node = m_sprites.GetHead(); node; node = node->next) {
        bool inside = false;
        for (const nSprite2D* s = node->item; s && !inside; s = s->GetParent())
            inside = s == window;
        if (!inside) node->item->AddStyle(kStyleLocked);
    }
}

void nScene2D::Unlock() {
    for (auto* node = m_sprites.GetHead(); node; node = node->next)
        node->item->RemoveStyle(kStyleLocked);
}

// --- Sprites -----------------------------------------------------------------------------

void nScene2D::AddSprite(nSprite2D* sprite) {
    sprite->SetId(m_next_sprite_id);
    // The counter wraps instead of overflowing.
    m_next_sprite_id = static_cast<int32_t>(static_cast<uint32_t>(m_next_sprite_id) + 1u);
    nScene2DListenerRecord record{sprite};
    for (auto* node = m_listeners.GetHead(); node; node = node->next)
        node->item->OnScene2DEvent(1, &record);
    m_sprites.InsertAfter(sprite);
    for (auto* node = m_listeners.GetHead(); node; node = node->next)
        node->item->OnScene2DEvent(2, &record);
}

bool nScene2D::DeleteWindow(nSprite2D* sprite) {
    if (!IsListed(this, sprite) || !m_sprites.Contains(sprite)) {
        *g_log << "[*] "
               << "Cannot delete a sprite that is not in this 2D scene.\n";
        return false;
    }
    RemoveSprite(sprite);
    return true;
}

void nScene2D::RemoveSprite(nSprite2D* sprite) {
    m_sprites.Remove(sprite);
    sprite->DetachFamily();
    if (m_machine) m_machine->InvalidateCObjects(sprite);
    if (m_delivering > 0) {
        // Events being delivered may still read it: it leaves the scene now
        // and its memory when they are done.
        sprite->m_deleted = true;
        m_deleted_sprites.push_back(sprite);
        return;
    }
    ForgetSprite(sprite);
    delete sprite;
}

void nScene2D::ForgetSprite(nSprite2D* sprite) {
    if (m_cursor == sprite) m_cursor = nullptr;
    if (m_dragged == sprite) m_dragged = nullptr;
    for (nScene2DMouseState* state : {&m_current, &m_previous}) {
        if (state->window != sprite) continue;
        state->window = nullptr;
        state->widget.Reset();
    }
}

void nScene2D::FinishDelivery() {
    std::vector<nSprite2D*> deleted;
    deleted.swap(m_deleted_sprites);
    for (nSprite2D* sprite : deleted) {
        ForgetSprite(sprite);
        delete sprite;
    }
}

void nScene2D::DeleteWidget(nWidget* widget) {
    if (!widget) return;
    // Held here, a widget nothing else holds is deleted when this goes.
    nSharedPtr<nWidget> keep(widget);
    widget->Discard(false);
    widget->Detach();
    for (auto* node = m_sprites.GetHead(); node; node = node->next) {
        if (!node->item->IsWindow()) continue;
        auto* window = static_cast<nWindow*>(node->item);
        if (window->GetBaseWidget() == widget) window->SetBaseWidget(nullptr);
    }
}

void nScene2D::AddLiveWidget(nWidget* widget) {
    widget->m_live_previous = nullptr;
    widget->m_live_next = m_widgets;
    if (m_widgets) m_widgets->m_live_previous = widget;
    m_widgets = widget;
    ++m_widget_count;
}

void nScene2D::RemoveLiveWidget(nWidget* widget) {
    if (widget->m_live_previous)
        widget->m_live_previous->m_live_next = widget->m_live_next;
    else
        m_widgets = widget->m_live_next;
    if (widget->m_live_next) widget->m_live_next->m_live_previous = widget->m_live_previous;
    widget->m_live_previous = widget->m_live_next = nullptr;
    --m_widget_count;
}

nSprite2D* nScene2D::FindSpriteById(int32_t id) const {
    for (auto* node = m_sprites.GetHead(); node; node = node->next)
        if (node->item->GetId() == id) return node->item;
    return nullptr;
}

bool nScene2D::UnloadBitmap(const char* name) {
    nResourceCache* cache = m_engine && name ? m_engine->GetResourceCache() : nullptr;
    if (!cache) return false;
    const nString key = nString(name).GetNormalizedPath();
    nPicture* picture = FindByName(cache->GetPictureList(), key.CStr());
    return picture && RemovePicture(cache->GetPictureList(), picture);
}

bool nScene2D::ReserveWindowPicture(uint64_t old_bytes, uint64_t new_bytes) {
    const uint64_t others = m_window_picture_bytes - old_bytes;
    if (new_bytes > kWindowPictureBudget - others) return false;
    m_window_picture_bytes = others + new_bytes;
    return true;
}

void nScene2D::ReturnWindowPicture(uint64_t bytes) {
    m_window_picture_bytes = bytes > m_window_picture_bytes ? 0 : m_window_picture_bytes - bytes;
}

// --- Parts ---------------------------------------------------------------------------------

void nScene2D::SetDispatcher(nScene2DScriptEventDispatcher* dispatcher) {
    m_dispatcher = dispatcher ? dispatcher : GetDefaultScene2DDispatcher();
}

void nScene2D::AddListener(nScene2DListener* listener) {
    if (listener && !m_listeners.Contains(listener)) m_listeners.InsertAfter(listener);
}

void nScene2D::RemoveListener(nScene2DListener* listener) { m_listeners.Remove(listener); }

bool nScene2D::Execute(nACECommand* command, float slice) {
    if (!command || slice == 0.0f || command->code != kACEGlobalFade)
        return nACEUnit::Execute(command, slice);
    m_global_fade =
        ACEMoveToward(m_global_fade, command->parameters[0], ACESliceFraction(*command, slice));
    return true;
}

// --- Reports -------------------------------------------------------------------------------

float nScene2D::UpdateProfiler(float x, float y, float, nRasterFont* font) {
    nRenderer* renderer = m_engine ? m_engine->GetRenderer() : nullptr;
    if (!font || !font->GetPageTexture(0) || !renderer) return y;
    char text[512];
    std::snprintf(text, sizeof text, "Window count = %d", static_cast<int>(m_sprites.GetCount()));
    float size[2] = {1.0f, 1.0f};
    renderer->GetOutputSize(size);
    const nVector shadow(0.0f, 0.0f, 0.0f, 1.0f), yellow(1.0f, 1.0f, 0.0f, 1.0f);
    renderer->Write(font, text, x + 1.0f / size[0], y + 1.0f / size[1], 0.35f, true, kAlignLeft,
                    &shadow);
    renderer->Write(font, text, x, y, 0.35f, true, kAlignLeft, &yellow);
    float next = y + 0.021f;
    if (!(next < 0.958f)) next = 0.05f;
    float after = next + 0.021f;
    if (after > 0.958f) after = 0.05f;
    return after;
}

// The tabs of the layout are the program's own: they go out as they stand.
void nScene2D::DumpMemoryLayout() const {
    *g_log << "Scene2D memory layout:\n\n"
           << "    sizeof(nScene2D) = " << static_cast<uint32_t>(sizeof(nScene2D)) << "\n"
           << nLogVerbatim("\tsizeof(nSprite2D) = ") << static_cast<uint32_t>(sizeof(nSprite2D))
           << "\n"
           << nLogVerbatim("\tsizeof(nWindow) = ") << static_cast<uint32_t>(sizeof(nWindow)) << "\n"
           << nLogVerbatim("\tsizeof(nEventTable) = ") << static_cast<uint32_t>(sizeof(nEventTable))
           << "\n"
           << "\n";
}
