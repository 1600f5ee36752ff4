// The UI family of the script API: the 2D scene (resolution, pictures,
// fonts, skin, cursor, fade, command list, lock), its sprites and windows,
// and the widgets and text that fill windows.
#include "scriptapi/families.h"

#include "families.h"
#include "native_values.h"

#include "engine/texture.h"
#include "engine/vantor.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "picture/picture.h"
#include "scene/scene.h"
#include "script/cobject.h"
#include "script/scriptvm.h"
#include "scriptapi/arguments.h"
#include "scriptapi/registration.h"
#include "text/font.h"
#include "text/text.h"
#include "ui/scene2d.h"
#include "ui/sprite.h"
#include "ui/widget.h"

#include <cmath>
#include <cstring>

namespace {

using namespace scriptapi;

// --- Arguments and results ------------------------------------------------------

SQInteger PushVectorResult(HSQUIRRELVM vm, float x, float y, float z, float w) {
    PushVector(vm, nVector(x, y, z, w));
    return 1;
}

SQInteger PushRectResult(HSQUIRRELVM vm, const nRect& rect) {
    PushRect(vm, rect);
    return 1;
}

// The 2D scene, the sprite or the window at index.
SQInteger GetScene(HSQUIRRELVM vm, SQInteger index, nScene2D** out, bool accept_null = false) {
    return GetObjectArgument(vm, index, kObjectTypeWindowSystem, out, accept_null);
}

SQInteger GetSprite(HSQUIRRELVM vm, SQInteger index, nSprite2D** out, bool accept_null = false) {
    return GetObjectArgument(vm, index, kObjectTypeWindow, out, accept_null);
}

// The window of a sprite argument: "Sprite is not a window" for a plain
// sprite.
SQInteger GetWindow(HSQUIRRELVM vm, SQInteger index, nWindow** out) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, index, &sprite)) return error;
    if (!sprite->IsWindow()) return sq_throwerror(vm, "Sprite is not a window");
    *out = static_cast<nWindow*>(sprite);
    return 0;
}

// The window of a sprite argument that may be null or a plain sprite; null
// then, without error.
SQInteger GetWindowOrNothing(HSQUIRRELVM vm, SQInteger index, nWindow** out) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, index, &sprite, true)) return error;
    *out = sprite && sprite->IsWindow() ? static_cast<nWindow*>(sprite) : nullptr;
    return 0;
}

// Any kind of widget object: "Object is not a widget" for other objects and
// for widgets that were deleted, "Widget is null" for a null one.
SQInteger GetWidgetArgument(HSQUIRRELVM vm, SQInteger index, nWidget** out) {
    int32_t type = 0;
    if (!GetCObjectType(vm, index, &type) || type < kObjectTypeWidget ||
        type > kObjectTypeCheckWidget)
        return sq_throwerror(vm, "Object is not a widget");
    void* pointer = nullptr;
    if (!GetCObject(vm, index, &pointer, type)) return SQ_ERROR;
    if (!pointer) return sq_throwerror(vm, "Widget is null");
    *out = static_cast<nWidget*>(pointer);
    return 0;
}

} // namespace

// The Picture family renders text with the same fonts and styles.
nWindowSystemFont* FontNamed(const char* name) {
    nWindowSystemFont* font = name ? FindSystemFont(name) : nullptr;
    return font ? font : GetDefaultSystemFont();
}

namespace {

// A sprite's name: the decimal text of the number.
nString NameOf(int32_t number) { return nString::Format("%d", number); }

// The script object of the stack value, for a handler or its context.
nScriptObject* WrapValue(HSQUIRRELVM vm, SQInteger index) {
    auto* machine = static_cast<nSquirrelVM*>(sq_getforeignptr(vm));
    return machine && machine->GetInterpreter() == vm ? machine->WrapStackValue(index) : nullptr;
}

// Installs a handler on a sprite's or widget's table. Event ids outside the
// table are refused with a line: no delivery ever sends them.
void SetHandler(HSQUIRRELVM vm, nEventTable* table, int32_t event, SQInteger context,
                SQInteger closure) {
    if (event < kEventLeftMouseClick || event > kEventUnshade) {
        *g_log << "[!] "
               << "Event id " << event << " is not one of the UI events; no handler set.\n";
        return;
    }
    nScriptObject* function = WrapValue(vm, closure);
    if (!function) return;
    table->SetHandler(event, function, context ? WrapValue(vm, context) : nullptr);
}

// --- The 2D scene ---------------------------------------------------------------------

SQInteger UIGetScriptInstance(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetScene(vm, 2, &scene)) return error;
    return ReturnScriptInstance(vm, &scene->GetScriptUnit());
}

SQInteger SceneGetUI(HSQUIRRELVM vm) {
    nScene* scene = nullptr;
    if (SQInteger error = GetObjectArgument(vm, 2, kObjectTypeScene, &scene)) return error;
    return ReturnObject(vm, &scene->GetUILayer(), kObjectTypeWindowSystem);
}

SQInteger UISetInternalResolution(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetScene(vm, 2, &scene)) return error;
    // Whole units; a size below 1 is refused by the scene with its line.
    scene->SetInternalResolution(static_cast<float>(Int(vm, 3)), static_cast<float>(Int(vm, 4)));
    return 0;
}

SQInteger UIGetInternalResolution(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetScene(vm, 2, &scene)) return error;
    return PushVectorResult(vm, scene->GetInternalWidth(), scene->GetInternalHeight(), 0.0f, 1.0f);
}

SQInteger UILoadBitmap(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetScene(vm, 2, &scene)) return error;
    nVantor* engine = scene->GetEngine();
    const nPicture* picture = engine ? engine->LoadPicture(String(vm, 3)) : nullptr;
    return scriptresult::Bool(vm, picture && picture->HasPixels());
}

SQInteger UIUnloadBitmap(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetScene(vm, 2, &scene)) return error;
    return scriptresult::Bool(vm, scene->UnloadBitmap(String(vm, 3)));
}

SQInteger UILoadFont(HSQUIRRELVM vm) {
    return ReturnObject(vm, LoadSystemFont(String(vm, 2)), kObjectTypeFont);
}

SQInteger UIGetFont(HSQUIRRELVM vm) {
    return ReturnObject(vm, FontNamed(String(vm, 2)), kObjectTypeFont);
}

SQInteger UISetSkin(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetScene(vm, 2, &scene, true)) return error;
    if (!scene) return scriptresult::Bool(vm, false);
    const char* paths[nScene2D::kSkinPieceCount];
    for (int i = 0; i < nScene2D::kSkinPieceCount; ++i) paths[i] = String(vm, 3 + i);
    return scriptresult::Bool(vm, scene->SetSkin(paths, Int(vm, 11), Int(vm, 12), Int(vm, 13),
                                                 Int(vm, 14), Int(vm, 15), String(vm, 16)));
}

SQInteger UISetCursor(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetScene(vm, 2, &scene, true)) return error;
    const char* path = String(vm, 3);
    if (scene) scene->SetCursor(path && *path ? path : nullptr);
    return 0;
}

SQInteger UISetCursorAutoHideDelay(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetScene(vm, 2, &scene, true)) return error;
    if (scene) scene->SetCursorAutoHideDelay(Float(vm, 3));
    return 0;
}

SQInteger UIGetCursorWindow(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetScene(vm, 2, &scene)) return error;
    return ReturnObject(vm, scene->GetCursorWindow(), kObjectTypeWindow);
}

SQInteger UIGetWindowBelowCursor(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetScene(vm, 2, &scene)) return error;
    return ReturnObject(vm, scene->GetMouseState().window, kObjectTypeWindow);
}

SQInteger UISetCommandList(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetScene(vm, 2, &scene)) return error;
    scene->LoadCommandList(String(vm, 3), scene);
    return 0;
}

SQInteger UIIsCommandListDone(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetScene(vm, 2, &scene)) return error;
    return scriptresult::Bool(vm, scene->IsDone());
}

SQInteger UIRender(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetScene(vm, 2, &scene)) return error;
    // A handler the frame is calling must not start a frame of the same
    // scene inside it.
    if (scene->IsDelivering()) {
        *g_log << "[!] "
               << "UIRender is refused while the 2D scene delivers its events.\n";
        return 0;
    }
    scene->Render(true);
    return 0;
}

SQInteger UISetGlobalFadeEffect(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetScene(vm, 2, &scene)) return error;
    scene->SetGlobalFade(Float(vm, 3));
    return 0;
}

SQInteger UISetGlobalFadeColor(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetScene(vm, 2, &scene, true)) return error;
    if (scene) scene->SetFadeColor(Int(vm, 3), Int(vm, 4), Int(vm, 5));
    return 0;
}

SQInteger UISetAceUseRawClock(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetScene(vm, 2, &scene)) return error;
    scene->SetAceUseRawClock(Bool(vm, 3));
    return 0;
}

SQInteger UIDeleteWindow(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetScene(vm, 2, &scene)) return error;
    if (SQInteger error = GetSprite(vm, 3, &sprite)) return error;
    if (sprite->GetScene() != scene) {
        *g_log << "[!] "
               << "UIDeleteWindow: sprite '" << sprite->GetName().CStr()
               << "' belongs to another 2D scene.\n";
        return 0;
    }
    scene->DeleteWindow(sprite);
    return 0;
}

SQInteger UIDeleteWidget(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    nWidget* widget = nullptr;
    if (SQInteger error = GetScene(vm, 2, &scene)) return error;
    if (SQInteger error = GetWidgetArgument(vm, 3, &widget)) return error;
    // Only a free widget goes: one that a sizer, a container or a window
    // holds would leave their references pointing at nothing.
    const bool base_of_window = widget->GetWindow() && widget->GetWindow()->GetBaseWidget() == widget;
    if (widget->GetParent() || base_of_window) {
        *g_log << "[!] "
               << "UIDeleteWidget: widget " << widget->GetId()
               << " is held by a sizer, a container or a window; it is not deleted.\n";
        return 0;
    }
    if (widget->GetScene() != scene) {
        *g_log << "[!] "
               << "UIDeleteWidget: widget " << widget->GetId()
               << " belongs to another 2D scene.\n";
        return 0;
    }
    scene->DeleteWidget(widget);
    return 0;
}

SQInteger UILockToWindow(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetScene(vm, 2, &scene)) return error;
    if (SQInteger error = GetSprite(vm, 3, &sprite)) return error;
    scene->LockToWindow(sprite);
    return 0;
}

SQInteger UIUnlock(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetScene(vm, 2, &scene)) return error;
    scene->Unlock();
    return 0;
}

// --- Creating sprites and windows -------------------------------------------------------

// The scene that creation functions add to; a null one gives a null Window.
SQInteger GetSceneForCreation(HSQUIRRELVM vm, nScene2D** out) {
    return GetScene(vm, 2, out, true);
}

SQInteger UIAddSprite(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    nTexture* texture = nullptr;
    if (SQInteger error = GetSceneForCreation(vm, &scene)) return error;
    if (SQInteger error = GetObjectArgument(vm, 4, kObjectTypeTexture, &texture, true))
        return error;
    if (!scene) return ReturnObject(vm, nullptr, kObjectTypeWindow);
    const nVector2 position{Float(vm, 5), Float(vm, 6)};
    const nVector2 size{Float(vm, 7), Float(vm, 8)};
    auto* sprite = new nSprite2D(scene, texture, nullptr, NameOf(Int(vm, 3)).CStr(), &position,
                                 nullptr);
    sprite->SetSize(size.x, size.y);
    return ReturnObject(vm, sprite, kObjectTypeWindow);
}

nWindow* AddWindow(HSQUIRRELVM vm, nScene2D* scene, SQInteger first) {
    const nVector2 position{Float(vm, first), Float(vm, first + 1)};
    auto* window =
        new nWindow(scene, nullptr, NameOf(Int(vm, 3)).CStr(), "Window", &position, nullptr);
    window->SetSize(Float(vm, first + 2), Float(vm, first + 3));
    return window;
}

SQInteger UIAddWindow(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetSceneForCreation(vm, &scene)) return error;
    return ReturnObject(vm, scene ? AddWindow(vm, scene, 4) : nullptr, kObjectTypeWindow);
}

SQInteger UIAddBitmapWindow(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetSceneForCreation(vm, &scene)) return error;
    if (!scene) return ReturnObject(vm, nullptr, kObjectTypeWindow);
    nWindow* window = AddWindow(vm, scene, 5);
    window->SetBackgroundPicture(String(vm, 4));
    return ReturnObject(vm, window, kObjectTypeWindow);
}

SQInteger SpriteSetTexture(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    nTexture* texture = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite)) return error;
    if (SQInteger error = GetObjectArgument(vm, 3, kObjectTypeTexture, &texture, false))
        return error;
    sprite->SetTexture(texture);
    return 0;
}

// --- Sprites and windows -----------------------------------------------------------------

SQInteger WindowGetZOrder(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite)) return error;
    return scriptresult::Float(vm, sprite->GetZOrder());
}

SQInteger WindowSetZOrder(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite)) return error;
    sprite->SetZOrder(Float(vm, 3));
    return 0;
}

SQInteger WindowGetRect(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite)) return error;
    return PushRectResult(vm, sprite->GetRect());
}

SQInteger WindowGetScreenRect(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite)) return error;
    const nRect local = sprite->GetRect();
    const int32_t x = SaturateToInt(sprite->GetPosition().x);
    const int32_t y = SaturateToInt(sprite->GetPosition().y);
    return PushRectResult(vm, {AddSaturated(x, local.sx), AddSaturated(y, local.sy),
                               AddSaturated(x, local.ex), AddSaturated(y, local.ey)});
}

SQInteger WindowCompare(HSQUIRRELVM vm) {
    nSprite2D* first = nullptr;
    nSprite2D* second = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &first, true)) return error;
    if (SQInteger error = GetSprite(vm, 3, &second, true)) return error;
    return scriptresult::Bool(vm, first == second);
}

SQInteger WindowSetCommandList(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite, true)) return error;
    if (sprite && sprite->GetScene()) sprite->GetScene()->LoadCommandList(String(vm, 3), sprite);
    return 0;
}

SQInteger WindowResetCommandList(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite, true)) return error;
    if (sprite) sprite->ResetCommandList();
    return 0;
}

SQInteger WindowIsCommandListDone(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite, true)) return error;
    return scriptresult::Bool(vm, !sprite || sprite->IsDone());
}

SQInteger WindowShow(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite, true)) return error;
    if (sprite) sprite->SetShown(Bool(vm, 3));
    return 0;
}

SQInteger WindowIsShown(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite)) return error;
    return scriptresult::Bool(vm, sprite->IsShown());
}

SQInteger WindowSetTitle(HSQUIRRELVM vm) {
    nWindow* window = nullptr;
    if (SQInteger error = GetWindowOrNothing(vm, 2, &window)) return error;
    if (window) window->SetTitle(String(vm, 3));
    return 0;
}

SQInteger WindowGetTitle(HSQUIRRELVM vm) {
    nWindow* window = nullptr;
    if (SQInteger error = GetWindow(vm, 2, &window)) return error;
    sq_pushstring(vm, window->GetTitle().CStr(), -1);
    return 1;
}

SQInteger WindowSetBaseWidget(HSQUIRRELVM vm) {
    nWindow* window = nullptr;
    if (SQInteger error = GetWindowOrNothing(vm, 2, &window)) return error;
    nWidget* widget = nullptr;
    // A widget that cannot be read leaves its message and the call goes on.
    if (GetWidgetArgument(vm, 3, &widget) != 0) {
        sq_reseterror(vm);
        return 0;
    }
    if (window && widget->GetScene() == window->GetScene()) window->SetBaseWidget(widget);
    return 0;
}

SQInteger WindowGetChild(HSQUIRRELVM vm) {
    nWindow* window = nullptr;
    if (SQInteger error = GetWindowOrNothing(vm, 2, &window)) return error;
    return ReturnObject(vm, window ? window->GetChild(Int(vm, 3)) : nullptr, kObjectTypeWidget);
}

SQInteger WindowGetParent(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite)) return error;
    return ReturnObject(vm, sprite->GetParent(), kObjectTypeWindow);
}

SQInteger WindowSetParent(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    nSprite2D* parent = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite)) return error;
    if (SQInteger error = GetSprite(vm, 3, &parent, true)) return error;
    sprite->SetParent(parent);
    return 0;
}

SQInteger WindowCompose(HSQUIRRELVM vm) {
    nWindow* window = nullptr;
    if (SQInteger error = GetWindow(vm, 2, &window)) return error;
    window->Compose();
    window->UploadTexture();
    return 0;
}

SQInteger WindowGetPosition(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite, true)) return error;
    if (!sprite) return PushVectorResult(vm, -1.0f, -1.0f, -1.0f, 1.0f);
    return PushVectorResult(vm, sprite->GetPosition().x, sprite->GetPosition().y, -1.0f, 1.0f);
}

SQInteger WindowSetPosition(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite, true)) return error;
    if (sprite) sprite->SetPosition(Float(vm, 3), Float(vm, 4));
    return 0;
}

SQInteger WindowSetRotation(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite, true)) return error;
    if (sprite) sprite->SetRotation(Float(vm, 3));
    return 0;
}

SQInteger WindowGetSize(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite, true)) return error;
    if (!sprite) return PushVectorResult(vm, -1.0f, -1.0f, -1.0f, 1.0f);
    return PushVectorResult(vm, sprite->GetSize().x, sprite->GetSize().y, -1.0f, 1.0f);
}

SQInteger WindowSetSize(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite, true)) return error;
    if (sprite) sprite->SetSize(Float(vm, 3), Float(vm, 4));
    return 0;
}

SQInteger WindowGetPivot(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite, true)) return error;
    if (!sprite) return PushVectorResult(vm, -1.0f, -1.0f, -1.0f, 1.0f);
    return PushVectorResult(vm, sprite->GetPivot().x, sprite->GetPivot().y, -1.0f, 1.0f);
}

SQInteger WindowSetPivot(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite, true)) return error;
    if (sprite) sprite->SetPivot(Float(vm, 3), Float(vm, 4));
    return 0;
}

SQInteger WindowSetScale(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite, true)) return error;
    if (sprite) sprite->SetScale(Float(vm, 3), Float(vm, 4));
    return 0;
}

SQInteger WindowGetOpacity(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite, true)) return error;
    return scriptresult::Float(vm, sprite ? sprite->GetOpacity() : 0.0f);
}

SQInteger WindowSetOpacity(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite, true)) return error;
    if (sprite) sprite->SetOpacity(Float(vm, 3));
    return 0;
}

SQInteger WindowSetFlip(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite, true)) return error;
    if (sprite) sprite->SetFlip(Bool(vm, 3), Bool(vm, 4));
    return 0;
}

SQInteger WindowGetStyle(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite, true)) return error;
    sq_pushinteger(vm, sprite ? static_cast<SQInteger>(sprite->GetStyle()) : 0);
    return 1;
}

SQInteger WindowSetStyle(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite, true)) return error;
    if (sprite) sprite->SetStyle(static_cast<uint32_t>(Int(vm, 3)));
    return 0;
}

SQInteger WindowAddStyle(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite, true)) return error;
    if (sprite) sprite->AddStyle(static_cast<uint32_t>(Int(vm, 3)));
    return 0;
}

SQInteger WindowRemoveStyle(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite, true)) return error;
    if (sprite) sprite->RemoveStyle(static_cast<uint32_t>(Int(vm, 3)));
    return 0;
}

SQInteger WindowGetBackgroundPicture(HSQUIRRELVM vm) {
    nWindow* window = nullptr;
    if (SQInteger error = GetWindow(vm, 2, &window)) return error;
    // The object holds a reference: the window may let go of the picture
    // while the script keeps it.
    return ReturnObject(vm, window->GetBackgroundPicture(), kObjectTypePicture,
                        window->GetBackgroundPicture() != nullptr);
}

SQInteger WindowSetBackgroundPicture(HSQUIRRELVM vm) {
    nWindow* window = nullptr;
    if (SQInteger error = GetWindowOrNothing(vm, 2, &window)) return error;
    if (window) window->SetBackgroundPicture(String(vm, 3));
    return 0;
}

SQInteger WindowSetBackgroundColor(HSQUIRRELVM vm) {
    nWindow* window = nullptr;
    if (SQInteger error = GetWindowOrNothing(vm, 2, &window)) return error;
    if (!window) return 0;
    const uint32_t packed = static_cast<uint32_t>(Int(vm, 3));
    window->SetBackgroundColor(static_cast<float>(packed & 0xFF) / 255.0f,
                               static_cast<float>((packed >> 8) & 0xFF) / 255.0f,
                               static_cast<float>((packed >> 16) & 0xFF) / 255.0f,
                               static_cast<float>(packed >> 24) / 255.0f);
    return 0;
}

SQInteger WindowCentre(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite)) return error;
    const nScene2D* scene = sprite->GetScene();
    const float width = scene ? scene->GetInternalWidth() : 0.0f;
    const float height = scene ? scene->GetInternalHeight() : 0.0f;
    sprite->SetPosition((width - sprite->GetSize().x) / 2.0f + sprite->GetPivot().x,
                        (height - sprite->GetSize().y) / 2.0f + sprite->GetPivot().y);
    return 0;
}

// Moves the sprite to the head (front) or tail of its scene's list, before
// or after the reference sprite when one is given.
SQInteger MoveSprite(HSQUIRRELVM vm, bool front, bool with_reference) {
    nSprite2D* sprite = nullptr;
    nSprite2D* reference = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite)) return error;
    if (with_reference)
        if (SQInteger error = GetSprite(vm, 3, &reference, true)) return error;
    nScene2D* scene = sprite->GetScene();
    if (!scene) return 0;
    if (front)
        scene->MoveToFront(sprite, reference);
    else
        scene->MoveToBack(sprite, reference);
    return 0;
}

SQInteger WindowMoveToBack(HSQUIRRELVM vm) { return MoveSprite(vm, false, false); }
SQInteger WindowMoveToFront(HSQUIRRELVM vm) { return MoveSprite(vm, true, false); }
SQInteger WindowMoveToBackOf(HSQUIRRELVM vm) { return MoveSprite(vm, false, true); }
SQInteger WindowMoveToFrontOf(HSQUIRRELVM vm) { return MoveSprite(vm, true, true); }

SQInteger WindowForceLayout(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite)) return error;
    // A plain sprite has nothing to lay out; its draw needs a renderer.
    if (sprite->IsWindow()) static_cast<nWindow*>(sprite)->Draw(nullptr);
    return 0;
}

SQInteger WindowInvalidate(HSQUIRRELVM vm) {
    nWindow* window = nullptr;
    if (SQInteger error = GetWindow(vm, 2, &window)) return error;
    window->Invalidate();
    return 0;
}

SQInteger WindowGetCacheTexture(HSQUIRRELVM vm) {
    nWindow* window = nullptr;
    if (SQInteger error = GetWindow(vm, 2, &window)) return error;
    return ReturnObject(vm, window->GetCacheTexture(), kObjectTypeTexture);
}

SQInteger WindowSetEventHandler(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite, true)) return error;
    if (sprite) SetHandler(vm, sprite, Int(vm, 3), 0, 4);
    return 0;
}

SQInteger WindowSetEventHandlerWithContext(HSQUIRRELVM vm) {
    nSprite2D* sprite = nullptr;
    if (SQInteger error = GetSprite(vm, 2, &sprite, true)) return error;
    if (sprite) SetHandler(vm, sprite, Int(vm, 3), 4, 5);
    return 0;
}

// --- Creating widgets ---------------------------------------------------------------------

// Largest side of a canvas: the size of a window picture.
constexpr int32_t kMaxCanvasSide = static_cast<int32_t>(nWindow::kMaxExtent);

// The handles made here hold their widgets: one never attached goes with
// its last handle, one attached with its window.

SQInteger UIAddCanvasWidget(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetSceneForCreation(vm, &scene)) return error;
    if (!scene) return ReturnObject(vm, nullptr, kObjectTypeCanvasWidget);
    const int32_t width = Int(vm, 4), height = Int(vm, 5);
    if (width < 1 || height < 1 || width > kMaxCanvasSide || height > kMaxCanvasSide) {
        *g_log << "[!] "
               << "Canvas size " << width << " x " << height << " is refused: each side is 1 to "
               << kMaxCanvasSide << ".\n";
        return ReturnObject(vm, nullptr, kObjectTypeCanvasWidget);
    }
    return ReturnObject(vm, new nCanvasWidget(scene, Int(vm, 3), width, height),
                        kObjectTypeCanvasWidget);
}

SQInteger UIAddHorizontalSizerWidget(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetSceneForCreation(vm, &scene)) return error;
    if (!scene) return ReturnObject(vm, nullptr, kObjectTypeSizerWidget);
    return ReturnObject(vm, new nHSizerWidget(scene, Int(vm, 3)), kObjectTypeSizerWidget);
}

SQInteger UIAddVerticalSizerWidget(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetSceneForCreation(vm, &scene)) return error;
    if (!scene) return ReturnObject(vm, nullptr, kObjectTypeSizerWidget);
    return ReturnObject(vm, new nVSizerWidget(scene, Int(vm, 3)), kObjectTypeSizerWidget);
}

SQInteger UIAddContainerWidget(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetSceneForCreation(vm, &scene)) return error;
    if (!scene) return ReturnObject(vm, nullptr, kObjectTypeContainerWidget);
    return ReturnObject(vm, new nContainerWidget(scene, Int(vm, 3)), kObjectTypeContainerWidget);
}

SQInteger UIAddSpacerWidget(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetSceneForCreation(vm, &scene)) return error;
    if (!scene) return ReturnObject(vm, nullptr, kObjectTypeSpacerWidget);
    return ReturnObject(vm, new nSpacerWidget(scene, Int(vm, 3)), kObjectTypeSpacerWidget);
}

SQInteger UIAddBitmapWidget(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetSceneForCreation(vm, &scene)) return error;
    if (!scene) return ReturnObject(vm, nullptr, kObjectTypeBitmapWidget);
    return ReturnObject(vm, new nBitmapWidget(scene, Int(vm, 3), String(vm, 4)),
                        kObjectTypeBitmapWidget);
}

SQInteger UIAddStaticTextWidget(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetSceneForCreation(vm, &scene)) return error;
    if (!scene) return ReturnObject(vm, nullptr, kObjectTypeTextWidget);
    auto* text = new nTextWidget(scene, Int(vm, 3), String(vm, 4), FontNamed(String(vm, 5)), 16);
    return ReturnObject(vm, text, kObjectTypeTextWidget);
}

SQInteger UIAddCheckWidget(HSQUIRRELVM vm) {
    nScene2D* scene = nullptr;
    if (SQInteger error = GetSceneForCreation(vm, &scene)) return error;
    if (!scene) return ReturnObject(vm, nullptr, kObjectTypeCheckWidget);
    auto* check = new nCheckWidget(scene, Int(vm, 3), String(vm, 4), FontNamed(String(vm, 5)), 16,
                                   Bool(vm, 6));
    return ReturnObject(vm, check, kObjectTypeCheckWidget);
}

// --- Widgets ----------------------------------------------------------------------------------

SQInteger CanvasWidgetLock(HSQUIRRELVM vm) {
    nCanvasWidget* canvas = nullptr;
    if (SQInteger error = GetObjectArgument(vm, 2, kObjectTypeCanvasWidget, &canvas, true))
        return error;
    nPicture* picture = canvas ? canvas->Lock() : nullptr;
    // Held by reference, so that it outlives a canvas that goes first.
    return ReturnObject(vm, picture, kObjectTypePicture, picture != nullptr);
}

SQInteger CanvasWidgetUnlock(HSQUIRRELVM vm) {
    nCanvasWidget* canvas = nullptr;
    if (SQInteger error = GetObjectArgument(vm, 2, kObjectTypeCanvasWidget, &canvas, true))
        return error;
    if (canvas) canvas->Unlock();
    return 0;
}

SQInteger SizerSetDrawDelimiter(HSQUIRRELVM vm) {
    // Sizers draw no delimiter; the call stays valid for scripts that ask.
    nSizerWidget* sizer = nullptr;
    if (SQInteger error = GetObjectArgument(vm, 2, kObjectTypeSizerWidget, &sizer, true))
        return error;
    return 0;
}

SQInteger SizerSetBorderSize(HSQUIRRELVM vm) {
    nSizerWidget* sizer = nullptr;
    if (SQInteger error = GetObjectArgument(vm, 2, kObjectTypeSizerWidget, &sizer, true))
        return error;
    if (!sizer) return 0;
    // Margins are top, bottom, left, right; the arguments left, top, right,
    // bottom.
    sizer->SetMargins(static_cast<float>(Int(vm, 4)), static_cast<float>(Int(vm, 6)),
                      static_cast<float>(Int(vm, 3)), static_cast<float>(Int(vm, 5)));
    return 0;
}

SQInteger SizerAddWidget(HSQUIRRELVM vm) {
    nSizerWidget* sizer = nullptr;
    nWidget* widget = nullptr;
    if (SQInteger error = GetObjectArgument(vm, 2, kObjectTypeSizerWidget, &sizer, true))
        return error;
    if (SQInteger error = GetWidgetArgument(vm, 3, &widget)) return error;
    if (sizer && widget->GetScene() == sizer->GetScene()) sizer->AddWidget(widget);
    sq_push(vm, 3);
    return 1;
}

SQInteger ContainerAddWidget(HSQUIRRELVM vm) {
    nContainerWidget* container = nullptr;
    nWidget* widget = nullptr;
    if (SQInteger error = GetObjectArgument(vm, 2, kObjectTypeContainerWidget, &container, true))
        return error;
    if (SQInteger error = GetWidgetArgument(vm, 3, &widget)) return error;
    if (container && widget->GetScene() == container->GetScene()) {
        const int32_t x = Int(vm, 4), y = Int(vm, 5);
        container->AddWidget(widget, {x, y, AddSaturated(x, Int(vm, 6)),
                                      AddSaturated(y, Int(vm, 7))});
    }
    sq_push(vm, 3);
    return 1;
}

SQInteger ContainerWidgetSetPosition(HSQUIRRELVM vm) {
    nContainerWidget* container = nullptr;
    nWidget* widget = nullptr;
    if (SQInteger error = GetObjectArgument(vm, 2, kObjectTypeContainerWidget, &container, false))
        return error;
    if (SQInteger error = GetWidgetArgument(vm, 3, &widget)) return error;
    nContainerCell* cell = container->FindCell(widget);
    if (!cell) return sq_throwerror(vm, "Widget not in container");
    // The cell moves to the position and keeps its size.
    const int32_t x = Int(vm, 4), y = Int(vm, 5);
    const int64_t width = static_cast<int64_t>(cell->rect.ex) - cell->rect.sx;
    const int64_t height = static_cast<int64_t>(cell->rect.ey) - cell->rect.sy;
    if (cell->rect.sx == x && cell->rect.sy == y) return 0;
    cell->rect = {x, y, AddSaturated(x, width), AddSaturated(y, height)};
    container->InvalidateLayout();
    return 0;
}

SQInteger BitmapSetPicture(HSQUIRRELVM vm) {
    nBitmapWidget* bitmap = nullptr;
    if (SQInteger error = GetObjectArgument(vm, 2, kObjectTypeBitmapWidget, &bitmap, true))
        return error;
    if (bitmap) bitmap->SetPicture(String(vm, 3));
    return 0;
}

// Text functions work on a widget whose kind is text; another kind behind a
// Text Widget object (a cast in an older script) is left alone.
SQInteger GetText(HSQUIRRELVM vm, SQInteger index, nTextWidget** out, bool accept_null) {
    nWidget* widget = nullptr;
    if (SQInteger error = GetObjectArgument(vm, index, kObjectTypeTextWidget, &widget, accept_null))
        return error;
    *out = widget && widget->GetKind() == kWidgetText ? static_cast<nTextWidget*>(widget) : nullptr;
    return 0;
}

SQInteger GetCheck(HSQUIRRELVM vm, SQInteger index, nCheckWidget** out) {
    nWidget* widget = nullptr;
    if (SQInteger error = GetObjectArgument(vm, index, kObjectTypeCheckWidget, &widget, true))
        return error;
    *out = widget && widget->GetKind() == kWidgetCheck ? static_cast<nCheckWidget*>(widget) : nullptr;
    return 0;
}

SQInteger TextSetAlignment(HSQUIRRELVM vm) {
    nTextWidget* text = nullptr;
    if (SQInteger error = GetText(vm, 2, &text, true)) return error;
    if (text) text->SetAlignment(Int(vm, 3));
    return 0;
}

SQInteger TextSetFormat(HSQUIRRELVM vm) {
    nTextWidget* text = nullptr;
    if (SQInteger error = GetText(vm, 2, &text, true)) return error;
    if (text) text->SetFormat(Int(vm, 3));
    return 0;
}

SQInteger TextSetSize(HSQUIRRELVM vm) {
    nTextWidget* text = nullptr;
    if (SQInteger error = GetText(vm, 2, &text, true)) return error;
    if (text) text->SetSize(Int(vm, 3));
    return 0;
}

SQInteger TextSetColor(HSQUIRRELVM vm) {
    nTextWidget* text = nullptr;
    if (SQInteger error = GetText(vm, 2, &text, true)) return error;
    if (text)
        text->SetColor(Float(vm, 3) / 255.0f, Float(vm, 4) / 255.0f, Float(vm, 5) / 255.0f,
                       Float(vm, 6) / 255.0f);
    return 0;
}

SQInteger TextSetText(HSQUIRRELVM vm) {
    nTextWidget* text = nullptr;
    if (SQInteger error = GetText(vm, 2, &text, false)) return error;
    if (text) text->SetText(String(vm, 3));
    return 0;
}

} // namespace

void ReadTextParameters(HSQUIRRELVM vm, SQInteger table, nTextStyle* style) {
    const SQInteger top = sq_gettop(vm);
    sq_pushnull(vm);
    while (SQ_SUCCEEDED(sq_next(vm, table))) {
        const char* key = sq_gettype(vm, -2) == OT_STRING ? String(vm, -2) : nullptr;
        const SQObjectType type = sq_gettype(vm, -1);
        const bool number = type == OT_INTEGER || type == OT_FLOAT;
        const char* text = type == OT_STRING ? String(vm, -1) : nullptr;
        if (!key) {
            // Keys that are not strings name nothing.
        } else if (!std::strcmp(key, "size")) {
            if (number) style->size = Int(vm, -1);
        } else if (!std::strcmp(key, "tracking")) {
            if (number) style->tracking = Int(vm, -1);
        } else if (!std::strcmp(key, "heading")) {
            if (number) style->heading = Int(vm, -1);
        } else if (!std::strcmp(key, "color")) {
            if (number) {
                const uint32_t packed = static_cast<uint32_t>(Int(vm, -1));
                style->red = static_cast<int32_t>(packed >> 24);
                style->green = static_cast<int32_t>((packed >> 16) & 0xFF);
                style->blue = static_cast<int32_t>((packed >> 8) & 0xFF);
                style->alpha = static_cast<int32_t>(packed & 0xFF);
            }
        } else if (!std::strcmp(key, "align")) {
            if (text) {
                static const char* const kNames[] = {"left", "right", "center", "justify"};
                int32_t found = -1;
                for (int32_t i = 0; i < 4; ++i)
                    if (!std::strcmp(text, kNames[i])) found = i;
                if (found >= 0)
                    style->alignment = found;
                else
                    *g_log << "[*] "
                           << "unknown text alignment command '" << text << "'.\n";
            }
        } else if (!std::strcmp(key, "format")) {
            if (text) {
                static const char* const kNames[] = {"standard", "paragraph", "column"};
                int32_t found = -1;
                for (int32_t i = 0; i < 3; ++i)
                    if (!std::strcmp(text, kNames[i])) found = i;
                if (found >= 0)
                    style->format = found;
                else
                    *g_log << "[*] "
                           << "unknown text format command '" << text << "'.\n";
            }
        } else {
            *g_log << "[*] "
                   << "unknown text attribute '" << key << "'.\n";
        }
        sq_pop(vm, 2);
    }
    sq_settop(vm, top);
}

namespace {

SQInteger TextSetParameters(HSQUIRRELVM vm) {
    nTextWidget* text = nullptr;
    if (SQInteger error = GetText(vm, 2, &text, true)) return error;
    if (!text) return 0;
    nTextStyle style;
    text->GetParameters(&style);
    ReadTextParameters(vm, 3, &style);
    text->SetParameters(style);
    return 0;
}

SQInteger TextComputeRect(HSQUIRRELVM vm) {
    nRect bounds;
    if (SQInteger error = GetRectArgument(vm, 2, &bounds)) return error;
    const char* text = String(vm, 3);
    nTextStyle style;
    ReadTextParameters(vm, 5, &style);
    style.font = FontNamed(String(vm, 4));
    nRect measured{0, 0, 0, 0};
    if (text) MeasureTextBlock(&measured, text, &style, &bounds);
    return PushRectResult(vm, {0, 0, measured.ex - measured.sx, measured.ey - measured.sy});
}

SQInteger CheckWidgetSetLabel(HSQUIRRELVM vm) {
    nCheckWidget* check = nullptr;
    if (SQInteger error = GetCheck(vm, 2, &check)) return error;
    if (check) check->GetLabel()->SetText(String(vm, 3));
    return 0;
}

SQInteger CheckWidgetSetLabelFont(HSQUIRRELVM vm) {
    nCheckWidget* check = nullptr;
    if (SQInteger error = GetCheck(vm, 2, &check)) return error;
    if (check) check->GetLabel()->SetFont(FontNamed(String(vm, 3)));
    return 0;
}

SQInteger CheckWidgetSetLabelSize(HSQUIRRELVM vm) {
    nCheckWidget* check = nullptr;
    if (SQInteger error = GetCheck(vm, 2, &check)) return error;
    if (check) check->GetLabel()->SetSize(Int(vm, 3));
    return 0;
}

SQInteger CheckWidgetSetState(HSQUIRRELVM vm) {
    nCheckWidget* check = nullptr;
    if (SQInteger error = GetCheck(vm, 2, &check)) return error;
    if (check) check->SetState(Bool(vm, 3));
    return 0;
}

SQInteger CheckWidgetGetState(HSQUIRRELVM vm) {
    nCheckWidget* check = nullptr;
    if (SQInteger error = GetCheck(vm, 2, &check)) return error;
    return scriptresult::Bool(vm, check && check->GetState());
}

SQInteger CheckWidgetGetText(HSQUIRRELVM vm) {
    nCheckWidget* check = nullptr;
    if (SQInteger error = GetCheck(vm, 2, &check)) return error;
    return ReturnObject(vm, check ? check->GetLabel() : nullptr, kObjectTypeTextWidget);
}

// The casts from a Widget object look at the widget's kind: another kind
// gives a null object, so that text code never runs on a bitmap.
SQInteger CastWidget(HSQUIRRELVM vm, int32_t kind, int32_t type) {
    nWidget* widget = nullptr;
    if (SQInteger error = GetObjectArgument(vm, 2, kObjectTypeWidget, &widget, true)) return error;
    return ReturnObject(vm, widget && widget->GetKind() == kind ? widget : nullptr, type);
}

SQInteger WidgetToBitmap(HSQUIRRELVM vm) {
    return CastWidget(vm, kWidgetBitmap, kObjectTypeBitmapWidget);
}
SQInteger WidgetToText(HSQUIRRELVM vm) { return CastWidget(vm, kWidgetText, kObjectTypeTextWidget); }
SQInteger WidgetToCheck(HSQUIRRELVM vm) {
    return CastWidget(vm, kWidgetCheck, kObjectTypeCheckWidget);
}

SQInteger CastToWidget(HSQUIRRELVM vm) {
    nWidget* widget = nullptr;
    if (SQInteger error = GetWidgetArgument(vm, 2, &widget)) return error;
    return ReturnObject(vm, widget, kObjectTypeWidget);
}

SQInteger WidgetSetEventHandler(HSQUIRRELVM vm) {
    nWidget* widget = nullptr;
    if (SQInteger error = GetWidgetArgument(vm, 2, &widget)) return error;
    SetHandler(vm, widget, Int(vm, 3), 0, 4);
    return 0;
}

SQInteger WidgetSetEventHandlerWithContext(HSQUIRRELVM vm) {
    nWidget* widget = nullptr;
    if (SQInteger error = GetWidgetArgument(vm, 2, &widget)) return error;
    SetHandler(vm, widget, Int(vm, 3), 4, 5);
    return 0;
}

SQInteger WidgetSetSensitive(HSQUIRRELVM vm) {
    nWidget* widget = nullptr;
    if (SQInteger error = GetWidgetArgument(vm, 2, &widget)) return error;
    widget->SetEnabled(Bool(vm, 3));
    return 0;
}

SQInteger WidgetGetRect(HSQUIRRELVM vm) {
    nWidget* widget = nullptr;
    if (SQInteger error = GetWidgetArgument(vm, 2, &widget)) return error;
    return PushRectResult(vm, widget->GetRect());
}

SQInteger WidgetGetScreenPosition(HSQUIRRELVM vm) {
    nWidget* widget = nullptr;
    if (SQInteger error = GetObjectArgument(vm, 2, kObjectTypeWidget, &widget, false)) return error;
    float x = 0.0f, y = 0.0f;
    widget->GetScreenPosition(0.0f, 0.0f, &x, &y);
    return PushVectorResult(vm, x, y, 0.0f, 0.0f);
}

SQInteger WidgetSetHAlign(HSQUIRRELVM vm) {
    nWidget* widget = nullptr;
    if (SQInteger error = GetWidgetArgument(vm, 2, &widget)) return error;
    widget->SetHAlign(Int(vm, 3));
    return 0;
}

SQInteger WidgetSetVAlign(HSQUIRRELVM vm) {
    nWidget* widget = nullptr;
    if (SQInteger error = GetWidgetArgument(vm, 2, &widget)) return error;
    widget->SetVAlign(Int(vm, 3));
    return 0;
}

SQInteger WidgetSetHidden(HSQUIRRELVM vm) {
    nWidget* widget = nullptr;
    if (SQInteger error = GetWidgetArgument(vm, 2, &widget)) return error;
    widget->SetHidden(Bool(vm, 3));
    return 0;
}

SQInteger WidgetIsHidden(HSQUIRRELVM vm) {
    nWidget* widget = nullptr;
    if (SQInteger error = GetWidgetArgument(vm, 2, &widget)) return error;
    return scriptresult::Bool(vm, widget->IsHidden());
}

SQInteger WidgetSetFormattingSize(HSQUIRRELVM vm) {
    nWidget* widget = nullptr;
    if (SQInteger error = GetWidgetArgument(vm, 2, &widget)) return error;
    widget->SetFormattingSize(Float(vm, 3), Float(vm, 4));
    return 0;
}

// Registration order.
const nScriptFunctionEntry kUIFunctions[] = {
    {UIGetScriptInstance, "UIGetScriptInstance", ".x"},
    {SceneGetUI, "SceneGetUI", ".x"},
    {UISetInternalResolution, "UISetInternalResolution", ".xnn"},
    {UIGetInternalResolution, "UIGetInternalResolution", ".x"},
    {UILoadBitmap, "UILoadBitmap", ".xs"},
    {UIUnloadBitmap, "UIUnloadBitmap", ".xs"},
    {UILoadFont, "UILoadFont", ".s"},
    {UIGetFont, "UIGetFont", ".s"},
    {UISetSkin, "UISetSkin", ".xssssssssnnnnns"},
    {UISetCursor, "UISetCursor", ".xs"},
    {UISetCursorAutoHideDelay, "UISetCursorAutoHideDelay", ".xn"},
    {UIGetCursorWindow, "UIGetCursorWindow", ".x"},
    {UISetCommandList, "UISetCommandList", ".xs"},
    {UIIsCommandListDone, "UIIsCommandListDone", ".x"},
    {UIRender, "UIRender", ".x"},
    {UISetGlobalFadeEffect, "UISetGlobalFadeEffect", ".xn"},
    {UISetGlobalFadeColor, "UISetGlobalFadeColor", ".xnnn"},
    {UISetAceUseRawClock, "UISetAceUseRawClock", ".xb"},
    {UIGetWindowBelowCursor, "UIGetWindowBelowCursor", ".x"},
    {UIDeleteWindow, "UIDeleteWindow", ".xx"},
    {UIDeleteWidget, "UIDeleteWidget", ".xx"},
    {UILockToWindow, "UILockToWindow", ".xx"},
    {UIUnlock, "UIUnlock", ".x"},
    {UIAddSprite, "UIAddSprite", ".xnxnnnn"},
    {SpriteSetTexture, "SpriteSetTexture", ".xx"},
    {UIAddWindow, "UIAddWindow", ".xnnnnn"},
    {UIAddBitmapWindow, "UIAddBitmapWindow", ".xnsnnnn"},
    {UIAddCanvasWidget, "UIAddCanvasWidget", ".xnnn"},
    {UIAddHorizontalSizerWidget, "UIAddHorizontalSizerWidget", ".xn"},
    {UIAddVerticalSizerWidget, "UIAddVerticalSizerWidget", ".xn"},
    {UIAddContainerWidget, "UIAddContainerWidget", ".xn"},
    {UIAddSpacerWidget, "UIAddSpacerWidget", ".xn"},
    {UIAddBitmapWidget, "UIAddBitmapWidget", ".xns"},
    {UIAddStaticTextWidget, "UIAddStaticTextWidget", ".xnss"},
    {UIAddCheckWidget, "UIAddCheckWidget", ".xnssb"},
    {WindowGetZOrder, "WindowGetZOrder", ".x"},
    {WindowSetZOrder, "WindowSetZOrder", ".xn"},
    {WindowGetRect, "WindowGetRect", ".x"},
    {WindowGetScreenRect, "WindowGetScreenRect", ".x"},
    {WindowCompare, "WindowCompare", ".xx"},
    {WindowSetCommandList, "WindowSetCommandList", ".xs"},
    {WindowResetCommandList, "WindowResetCommandList", ".x"},
    {WindowIsCommandListDone, "WindowIsCommandListDone", ".x"},
    {WindowShow, "WindowShow", ".xb"},
    {WindowIsShown, "WindowIsShown", ".x"},
    {WindowSetTitle, "WindowSetTitle", ".xs"},
    {WindowGetTitle, "WindowGetTitle", ".x"},
    {WindowSetBaseWidget, "WindowSetBaseWidget", ".xx"},
    {WindowGetChild, "WindowGetChild", ".xn"},
    {WindowGetParent, "WindowGetParent", ".x"},
    {WindowSetParent, "WindowSetParent", ".xx"},
    {WindowCompose, "WindowCompose", ".x"},
    {WindowGetPosition, "WindowGetPosition", ".x"},
    {WindowSetPosition, "WindowSetPosition", ".xnn"},
    {WindowSetRotation, "WindowSetRotation", ".xn"},
    {WindowGetSize, "WindowGetSize", ".x"},
    {WindowSetSize, "WindowSetSize", ".xnn"},
    {WindowGetPivot, "WindowGetPivot", ".x"},
    {WindowSetPivot, "WindowSetPivot", ".xnn"},
    {WindowSetScale, "WindowSetScale", ".xnn"},
    {WindowGetOpacity, "WindowGetOpacity", ".x"},
    {WindowSetOpacity, "WindowSetOpacity", ".xn"},
    {WindowSetFlip, "WindowSetFlip", ".xbb"},
    {WindowGetStyle, "WindowGetStyle", ".x"},
    {WindowSetStyle, "WindowSetStyle", ".xn"},
    {WindowAddStyle, "WindowAddStyle", ".xn"},
    {WindowRemoveStyle, "WindowRemoveStyle", ".xn"},
    {WindowGetBackgroundPicture, "WindowGetBackgroundPicture", ".x"},
    {WindowSetBackgroundPicture, "WindowSetBackgroundPicture", ".xs"},
    {WindowSetBackgroundColor, "WindowSetBackgroundColor", ".xn"},
    {WindowCentre, "WindowCentre", ".x"},
    {WindowMoveToBack, "WindowMoveToBack", ".x"},
    {WindowMoveToFront, "WindowMoveToFront", ".x"},
    {WindowMoveToBackOf, "WindowMoveToBackOf", ".xx"},
    {WindowMoveToFrontOf, "WindowMoveToFrontOf", ".xx"},
    {WindowForceLayout, "WindowForceLayout", ".x"},
    {WindowInvalidate, "WindowInvalidate", ".x"},
    {WindowGetCacheTexture, "WindowGetCacheTexture", ".x"},
    {WindowSetEventHandler, "WindowSetEventHandler", ".xnc"},
    {WindowSetEventHandlerWithContext, "WindowSetEventHandlerWithContext", ".xn.c"},
    {CanvasWidgetLock, "CanvasWidgetLock", ".x"},
    {CanvasWidgetUnlock, "CanvasWidgetUnlock", ".x"},
    {SizerSetDrawDelimiter, "SizerSetDrawDelimiter", ".xb"},
    {SizerSetBorderSize, "SizerSetBorderSize", ".xnnnn"},
    {SizerAddWidget, "SizerAddWidget", ".xx"},
    {ContainerAddWidget, "ContainerAddWidget", ".xxnnnn"},
    {ContainerWidgetSetPosition, "ContainerWidgetSetPosition", ".xxnn"},
    {BitmapSetPicture, "BitmapSetPicture", ".xs"},
    {TextSetAlignment, "TextSetAlignment", ".xn"},
    {TextSetFormat, "TextSetFormat", ".xn"},
    {TextSetSize, "TextSetSize", ".xn"},
    {TextSetColor, "TextSetColor", ".xnnnn"},
    {TextSetText, "TextSetText", ".xs"},
    {TextSetParameters, "TextSetParameters", ".xt"},
    {TextComputeRect, "TextComputeRect", ".xsst"},
    {CheckWidgetSetLabel, "CheckWidgetSetLabel", ".xs"},
    {CheckWidgetSetLabelFont, "CheckWidgetSetLabelFont", ".xs"},
    {CheckWidgetSetLabelSize, "CheckWidgetSetLabelSize", ".xn"},
    {CheckWidgetSetState, "CheckWidgetSetState", ".xb"},
    {CheckWidgetGetState, "CheckWidgetGetState", ".x"},
    {CheckWidgetGetText, "CheckWidgetGetText", ".x"},
    {WidgetToBitmap, "WidgetToBitmap", ".x"},
    {WidgetToText, "WidgetToText", ".x"},
    {WidgetToCheck, "WidgetToCheck", ".x"},
    {WidgetSetEventHandler, "WidgetSetEventHandler", ".xnc"},
    {WidgetSetEventHandlerWithContext, "WidgetSetEventHandlerWithContext", ".xn.c"},
    {WidgetSetSensitive, "WidgetSetSensitive", ".xb"},
    {WidgetGetRect, "WidgetGetRect", ".x"},
    {WidgetGetScreenPosition, "WidgetGetScreenPosition", ".x"},
    {WidgetSetHAlign, "WidgetSetHAlign", ".xn"},
    {WidgetSetVAlign, "WidgetSetVAlign", ".xn"},
    {WidgetSetHidden, "WidgetSetHidden", ".xb"},
    {WidgetIsHidden, "WidgetIsHidden", ".x"},
    {WidgetSetFormattingSize, "WidgetSetFormattingSize", ".xnn"},
    {CastToWidget, "CastToWidget", ".x"},
};

const nScriptConstantDecl kUIConstants[] = {
    {"StyleBlendAdditive", kStyleBlendAdditive},
    {"StyleAlwaysOnTop", kStyleAlwaysOnTop},
    {"StyleAlwaysBehind", kStyleAlwaysBehind},
    {"StyleNonSensitive", kStyleNonSensitive},
    {"StyleResolutionInvariant", kStyleResolutionInvariant},
    {"StyleNoDecoration", kStyleNoDecoration},
    {"StyleLockUV", kStyleLockUV},
    {"StyleNoTitleBar", kStyleNoTitleBar},
    {"StyleMovable", kStyleMovable},
    {"StyleNonSkinned", kStyleNoDecoration},
    {"WidgetAlignDefault", kWidgetAlignDefault},
    {"WidgetAlignLeft", kWidgetAlignLeft},
    {"WidgetAlignTop", kWidgetAlignTop},
    {"WidgetAlignMiddle", kWidgetAlignMiddle},
    {"WidgetAlignRight", kWidgetAlignRight},
    {"WidgetAlignBottom", kWidgetAlignBottom},
    {"TextAlignLeft", kTextAlignLeft},
    {"TextAlignRight", kTextAlignRight},
    {"TextAlignCenter", kTextAlignCentre},
    {"TextAlignJustify", kTextAlignJustify},
    {"TextFormatStandard", kTextFormatStandard},
    {"TextFormatLine", kTextFormatStandard},
    {"TextFormatParagraph", kTextFormatParagraph},
    {"TextFormatColumn", kTextFormatColumn},
    {"EventLeftMouseClick", kEventLeftMouseClick},
    {"EventRightMouseClick", kEventRightMouseClick},
    {"EventMiddleMouseClick", kEventMiddleMouseClick},
    {"EventLeftMouseDown", kEventLeftMouseDown},
    {"EventRightMouseDown", kEventRightMouseDown},
    {"EventMiddleMouseDown", kEventMiddleMouseDown},
    {"EventLeftMouseUp", kEventLeftMouseUp},
    {"EventRightMouseUp", kEventRightMouseUp},
    {"EventMiddleMouseUp", kEventMiddleMouseUp},
    {"EventMouseEnter", kEventMouseEnter},
    {"EventMouseLeave", kEventMouseLeave},
    {"EventMouseMove", kEventMouseMove},
    {"EventShade", kEventShade},
    {"EventUnshade", kEventUnshade},
    {"EventMove", kEventMove},
};

// What a widget handle holds a reference on: a widget only scripts hold
// goes with its last handle.
nSharedObject* WidgetBase(void* widget) { return static_cast<nWidget*>(widget); }

} // namespace

void RegisterUIBindings(HSQUIRRELVM vm) {
    for (int32_t type = kObjectTypeWidget; type <= kObjectTypeCheckWidget; ++type)
        SetCObjectSharedBase(type, WidgetBase);
    RegisterScriptFunctions(vm, kUIFunctions);
    RegisterTypedNullObject(vm, "NullWindow", kObjectTypeWindow);
    RegisterScriptConstants(vm, kUIConstants);
}
