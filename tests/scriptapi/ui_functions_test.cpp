// The UI family driven by scripts on the real machine: a 2D scene published
// as the root-table value "ui", scripts calling the registered natives, and
// the scene, its sprites, windows and widgets checked from here.
#include "ui_script_support.h"

#include "input/gamedevice.h"
#include "platform/input.h"
#include "platform/testing/drive.h"
#include "platform/window.h"
#include "scene/scene.h"
#include "script/cobject.h"
#include "scriptapi/families.h"
#include "scriptapi/registration.h"
#include "text/font.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using uitest::Rgba;
using uitest::UIScript;

// The names and constants the family registers, in their order.
const char* const kUINames[] = {
    "UIGetScriptInstance", "SceneGetUI", "UISetInternalResolution", "UIGetInternalResolution",
    "UILoadBitmap", "UIUnloadBitmap", "UILoadFont", "UIGetFont", "UISetSkin", "UISetCursor",
    "UISetCursorAutoHideDelay", "UIGetCursorWindow", "UISetCommandList", "UIIsCommandListDone",
    "UIRender", "UISetGlobalFadeEffect", "UISetGlobalFadeColor", "UISetAceUseRawClock",
    "UIGetWindowBelowCursor", "UIDeleteWindow", "UIDeleteWidget", "UILockToWindow", "UIUnlock",
    "UIAddSprite", "SpriteSetTexture", "UIAddWindow", "UIAddBitmapWindow", "UIAddCanvasWidget",
    "UIAddHorizontalSizerWidget", "UIAddVerticalSizerWidget", "UIAddContainerWidget",
    "UIAddSpacerWidget", "UIAddBitmapWidget", "UIAddStaticTextWidget", "UIAddCheckWidget",
    "WindowGetZOrder", "WindowSetZOrder", "WindowGetRect", "WindowGetScreenRect", "WindowCompare",
    "WindowSetCommandList", "WindowResetCommandList", "WindowIsCommandListDone", "WindowShow",
    "WindowIsShown", "WindowSetTitle", "WindowGetTitle", "WindowSetBaseWidget", "WindowGetChild",
    "WindowGetParent", "WindowSetParent", "WindowCompose", "WindowGetPosition",
    "WindowSetPosition", "WindowSetRotation", "WindowGetSize", "WindowSetSize", "WindowGetPivot",
    "WindowSetPivot", "WindowSetScale", "WindowGetOpacity", "WindowSetOpacity", "WindowSetFlip",
    "WindowGetStyle", "WindowSetStyle", "WindowAddStyle", "WindowRemoveStyle",
    "WindowGetBackgroundPicture", "WindowSetBackgroundPicture", "WindowSetBackgroundColor",
    "WindowCentre", "WindowMoveToBack", "WindowMoveToFront", "WindowMoveToBackOf",
    "WindowMoveToFrontOf", "WindowForceLayout", "WindowInvalidate", "WindowGetCacheTexture",
    "WindowSetEventHandler", "WindowSetEventHandlerWithContext", "CanvasWidgetLock",
    "CanvasWidgetUnlock", "SizerSetDrawDelimiter", "SizerSetBorderSize", "SizerAddWidget",
    "ContainerAddWidget", "ContainerWidgetSetPosition", "BitmapSetPicture", "TextSetAlignment",
    "TextSetFormat", "TextSetSize", "TextSetColor", "TextSetText", "TextSetParameters",
    "TextComputeRect", "CheckWidgetSetLabel", "CheckWidgetSetLabelFont", "CheckWidgetSetLabelSize",
    "CheckWidgetSetState", "CheckWidgetGetState", "CheckWidgetGetText", "WidgetToBitmap",
    "WidgetToText", "WidgetToCheck", "WidgetSetEventHandler", "WidgetSetEventHandlerWithContext",
    "WidgetSetSensitive", "WidgetGetRect", "WidgetGetScreenPosition", "WidgetSetHAlign",
    "WidgetSetVAlign", "WidgetSetHidden", "WidgetIsHidden", "WidgetSetFormattingSize",
    "CastToWidget",
};

const std::pair<const char*, int32_t> kUIConstants[] = {
    {"StyleBlendAdditive", 1}, {"StyleAlwaysOnTop", 2}, {"StyleAlwaysBehind", 4},
    {"StyleNonSensitive", 8}, {"StyleResolutionInvariant", 16}, {"StyleNoDecoration", 64},
    {"StyleLockUV", 32}, {"StyleNoTitleBar", 256}, {"StyleMovable", 512}, {"StyleNonSkinned", 64},
    {"WidgetAlignDefault", 0}, {"WidgetAlignLeft", 1}, {"WidgetAlignTop", 2},
    {"WidgetAlignMiddle", 3}, {"WidgetAlignRight", 4}, {"WidgetAlignBottom", 5},
    {"TextAlignLeft", 0}, {"TextAlignRight", 1}, {"TextAlignCenter", 2}, {"TextAlignJustify", 3},
    {"TextFormatStandard", 0}, {"TextFormatLine", 0}, {"TextFormatParagraph", 1},
    {"TextFormatColumn", 2}, {"EventLeftMouseClick", 1}, {"EventRightMouseClick", 2},
    {"EventMiddleMouseClick", 3}, {"EventLeftMouseDown", 4}, {"EventRightMouseDown", 5},
    {"EventMiddleMouseDown", 6}, {"EventLeftMouseUp", 7}, {"EventRightMouseUp", 8},
    {"EventMiddleMouseUp", 9}, {"EventMouseEnter", 10}, {"EventMouseLeave", 11},
    {"EventMouseMove", 12}, {"EventShade", 14}, {"EventUnshade", 15}, {"EventMove", 13},
};

// Names and values the registration put in a fresh root table, with their
// count.
struct Registered {
    std::vector<std::string> natives;
    std::vector<std::pair<std::string, int32_t>> integers;
    std::vector<std::string> others;
};

Registered Register(void (*registrar)(HSQUIRRELVM)) {
    HSQUIRRELVM v = sq_open(1024);
    RegisterNativeClass(v, GetCObjectClassDecl());
    sq_pushroottable(v);
    const SQInteger before = sq_getsize(v, -1);
    registrar(v);
    Registered out;
    sq_pushnull(v);
    while (SQ_SUCCEEDED(sq_next(v, -2))) {
        const SQChar* key = nullptr;
        sq_getstring(v, -2, &key);
        const std::string name = key ? key : "";
        if (sq_gettype(v, -1) == OT_NATIVECLOSURE) {
            out.natives.push_back(name);
        } else if (sq_gettype(v, -1) == OT_INTEGER) {
            SQInteger value = 0;
            sq_getinteger(v, -1, &value);
            out.integers.emplace_back(name, value);
        } else if (name != "CObject") {
            out.others.push_back(name);
        }
        sq_pop(v, 2);
    }
    sq_pop(v, 1);
    EXPECT_EQ(sq_getsize(v, -1) - before,
              static_cast<SQInteger>(out.natives.size() + out.integers.size() + out.others.size()));
    sq_close(v);
    return out;
}

TEST(UIRegistration, RegistersTheListedNamesAndConstants) {
    const Registered got = Register(RegisterUIBindings);
    EXPECT_EQ(std::size(kUINames), 115u);
    EXPECT_EQ(got.natives.size(), 115u);
    for (const char* name : kUINames)
        EXPECT_NE(std::find(got.natives.begin(), got.natives.end(), name), got.natives.end())
            << name;
    EXPECT_EQ(got.others, std::vector<std::string>{"NullWindow"});
    // Two constants share a value with another name; 39 names in all.
    EXPECT_EQ(std::size(kUIConstants), 39u);
    EXPECT_EQ(got.integers.size(), 39u);
    for (const auto& constant : kUIConstants) {
        auto it = std::find_if(got.integers.begin(), got.integers.end(),
                               [&](const auto& entry) { return entry.first == constant.first; });
        ASSERT_NE(it, got.integers.end()) << constant.first;
        EXPECT_EQ(it->second, constant.second) << constant.first;
    }
}

TEST_F(UIScript, TheSceneSettings) {
    EXPECT_EQ(Eval("V(UIGetInternalResolution(ui))"), "1280,960,0,1");
    // Whole units through the one integer conversion of the natives:
    // truncated, held at the ends of the range.
    for (const auto& [size, stored] : std::vector<std::pair<const char*, float>>{
             {"1e10, 1e10", 2147483647.0f}, {"1e3, 3e9", 1000.0f}, {"640.7, 480.2", 640.0f}}) {
        log.Clear();
        EXPECT_TRUE(Do(std::string("UISetInternalResolution(ui, ") + size + ")")) << size;
        EXPECT_FALSE(Logged("Internal resolution")) << size;
        EXPECT_FLOAT_EQ(scene->GetInternalWidth(), stored) << size;
    }
    EXPECT_EQ(Eval("V(UIGetInternalResolution(ui))"), "640,480,0,1");
    // Sizes below one unit never reach the map from units to the screen.
    for (const char* bad : {"0, 10", "-1, 10", "10, 0.5", "(0.0/0.0), 10", "10, -1e9"}) {
        log.Clear();
        EXPECT_TRUE(Do(std::string("UISetInternalResolution(ui, ") + bad + ")")) << bad;
        EXPECT_EQ(Eval("V(UIGetInternalResolution(ui))"), "640,480,0,1") << bad;
        EXPECT_TRUE(Logged("Internal resolution")) << bad;
    }
    Do("UISetInternalResolution(ui, 1e9, 1e9)");
    Frame();

    for (const auto& [amount, stored] : std::vector<std::pair<const char*, float>>{
             {"2", 1.0f}, {"-1", 0.0f}, {"0.25", 0.25f}, {"(0.0/0.0)", 0.0f}}) {
        Do(std::string("UISetGlobalFadeEffect(ui, ") + amount + ")");
        EXPECT_FLOAT_EQ(scene->GetGlobalFade(), stored) << amount;
    }
    Do("UISetGlobalFadeColor(ui, 255, 0, 51)");
    EXPECT_FLOAT_EQ(scene->GetFadeColor().x, 1.0f);
    EXPECT_FLOAT_EQ(scene->GetFadeColor().z, 0.2f);
    EXPECT_FLOAT_EQ(scene->GetFadeColor().w, 1.0f);

    Do("UISetAceUseRawClock(ui, true)");
    EXPECT_TRUE(scene->GetAceUseRawClock());
    Do("UISetCommandList(ui, \"globalfade 0.5,1;\")");
    EXPECT_EQ(Eval("UIIsCommandListDone(ui)"), "false");
    // A null scene where one is needed is the null-object error.
    EXPECT_EQ(Eval("UIGetInternalResolution(NullWindow)"), "error: Expected 'Window System' got 'Window'");
    EXPECT_EQ(Eval("UIGetScriptInstance(ui)"), "error: Script unit is not open");
}

TEST_F(UIScript, PicturesFontsSkinAndCursor) {
    UseDejaVu();
    for (const char* piece : {"t", "l", "r", "b", "tl", "tr", "bl", "br"})
        Put(std::string(piece) + ".tga", uitest::SolidTga(4, 4, {10, 20, 30, 255}));
    Put("cursor.tga", uitest::SolidTga(8, 16, {255, 255, 255, 255}));
    EXPECT_EQ(Eval("UILoadBitmap(ui, \"cursor.tga\")"), "true");
    EXPECT_EQ(Eval("UILoadBitmap(ui, \"missing.tga\")"), "false");
    EXPECT_EQ(Eval("UIUnloadBitmap(ui, \"cursor.tga\")"), "true");
    EXPECT_EQ(Eval("UIUnloadBitmap(ui, \"cursor.tga\")"), "false");

    Do("first <- UILoadFont(\"sans.ttf\"); second <- UILoadFont(\"sans.ttf\");"
       "unknown <- UIGetFont(\"nobody\"); named <- UIGetFont(\"sans\");");
    EXPECT_NE(Object<nWindowSystemFont>("first", kObjectTypeFont), nullptr);
    EXPECT_EQ(Object<nWindowSystemFont>("second", kObjectTypeFont), nullptr);
    EXPECT_TRUE(Logged(
        "[*] Font 'sans.ttf' is not loaded again: a font named 'sans' is loaded already.\n"));
    EXPECT_EQ(Object<nWindowSystemFont>("unknown", kObjectTypeFont), GetDefaultSystemFont());
    EXPECT_EQ(Object<nWindowSystemFont>("named", kObjectTypeFont), FindSystemFont("sans"));

    const std::string skin = "\"t.tga\", \"l.tga\", \"r.tga\", \"b.tga\", \"tl.tga\", \"tr.tga\", ";
    EXPECT_EQ(Eval("UISetSkin(ui, " + skin + "\"bl.tga\", \"br.tga\", 0xFF000000, -1, 1, 3, 12, \"sans\")"),
              "true");
    EXPECT_TRUE(scene->IsSkinLoaded());
    // An empty path still releases the skin that was there.
    EXPECT_EQ(Eval("UISetSkin(ui, " + skin + "\"\", \"br.tga\", 0, 0, 0, 0, 0, \"x\")"), "false");
    EXPECT_FALSE(scene->IsSkinLoaded());
    EXPECT_EQ(Eval("UISetSkin(NullWindow, " + skin + "\"bl.tga\", \"br.tga\", 0, 0, 0, 0, 0, \"\")"),
              "error: Expected 'Window System' got 'Window'");

    Do("UISetCursor(ui, \"cursor.tga\"); UISetCursorAutoHideDelay(ui, 2)");
    ASSERT_NE(scene->GetCursorWindow(), nullptr);
    EXPECT_EQ(Eval("V(WindowGetSize(UIGetCursorWindow(ui)))"), "8,16,-1,1");
    EXPECT_EQ(scene->GetCursorWindow()->GetStyle(), 18u);
    Frame(1000);
    Frame(30000); // three seconds without motion: the cursor fades out
    EXPECT_FALSE(scene->GetCursorWindow()->IsDone());
    Do("UISetCursorAutoHideDelay(ui, 0)");
    EXPECT_FLOAT_EQ(scene->GetCursorWindow()->GetOpacity(), 1.0f);
    Do("UISetCursor(ui, \"\")");
    EXPECT_EQ(scene->GetCursorWindow(), nullptr);
    EXPECT_EQ(Eval("WindowCompare(UIGetCursorWindow(ui), NullWindow)"), "true");
    scene->DeleteContent();
    CloseFontSystem();
}

TEST_F(UIScript, SceneGetUIGivesTheEmbeddedScene) {
    nScene world(&engine, &vm);
    HSQUIRRELVM v = vm.GetInterpreter();
    sq_pushroottable(v);
    sq_pushstring(v, "world", -1);
    PushCObject(v, &world, kObjectTypeScene, false);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    Do("embedded <- SceneGetUI(world)");
    EXPECT_EQ(Object<nScene2D>("embedded", kObjectTypeWindowSystem), &world.GetUILayer());
    EXPECT_EQ(Eval("SceneGetUI(ui)"), "error: Expected 'Scene' got 'Window System'");
}

TEST_F(UIScript, UIRenderSkipsTheSceneScriptsUpdate) {
    Put("menu.nut", "updates <- 0; class Menu { function OnUpdate(scene) { ::updates++; } }");
    scene->GetScriptUnit().SetScriptPath("menu.nut");
    scene->GetScriptUnit().SetClassName("Menu");
    ASSERT_TRUE(scene->Setup());
    EXPECT_EQ(Eval("typeof UIGetScriptInstance(ui)"), "instance");
    Do("UIRender(ui); UIRender(ui)");
    EXPECT_EQ(Eval("updates"), "0");
    Frame(0, false);
    EXPECT_EQ(Eval("updates"), "1");
}

TEST_F(UIScript, SpritesAndWindows) {
    Put("pic.tga", uitest::SolidTga(16, 8, {0, 0, 255, 255}));
    ASSERT_TRUE(Do(R"(
s <- UIAddSprite(ui, 7.9, NullTexture, 10.7, 20.2, 100, 50);
w <- UIAddWindow(ui, 3, 100, 50, 200, 100);
)")) << vm.GetKillMessage().CStr();
    auto* sprite = Object<nSprite2D>("s", kObjectTypeWindow);
    ASSERT_NE(sprite, nullptr);
    EXPECT_STREQ(sprite->GetName().CStr(), "7");
    EXPECT_EQ(Eval("R(WindowGetScreenRect(s))"), "10,20,110,70");
    EXPECT_EQ(Eval("V(WindowGetPosition(w))"), "100,50,-1,1");
    EXPECT_EQ(Eval("WindowGetTitle(w)"), "Window");
    EXPECT_EQ(Eval("WindowGetTitle(s)"), "error: Sprite is not a window");
    EXPECT_EQ(Eval("WindowCompose(s)"), "error: Sprite is not a window");
    Do("WindowSetTitle(s, \"x\"); WindowSetTitle(w, \"Menu\")");
    EXPECT_EQ(Eval("WindowGetTitle(w)"), "Menu");

    Do("WindowSetSize(s, 0, -5)");
    EXPECT_EQ(Eval("V(WindowGetSize(s))"), "1,1,-1,1");
    Do("WindowSetSize(s, 1e9, (0.0/0.0))");
    EXPECT_EQ(sprite->GetSize().y, 1.0f);
    EXPECT_LE(sprite->GetSize().x, nSprite2D::kMaxExtent);
    const uint32_t style_before = sprite->GetStyle();
    for (const auto& [style, stored] : std::vector<std::pair<const char*, uint32_t>>{
             {"1e10", 2147483647u}, {"-1e10", 0x80000000u}, {"(0.0/0.0)", 0u}, {"5.9", 5u}}) {
        Do(std::string("WindowSetStyle(s, ") + style + ")");
        EXPECT_EQ(sprite->GetStyle(), stored) << style;
    }
    sprite->SetStyle(style_before);
    Do("WindowSetOpacity(s, 1.5)");
    EXPECT_EQ(Eval("WindowGetOpacity(s)"), "1");
    EXPECT_EQ(Eval("V(WindowGetSize(NullWindow))"), "-1,-1,-1,1");
    EXPECT_EQ(Eval("WindowCompare(s, UIGetWindowBelowCursor(ui))"), "false");
    EXPECT_EQ(Eval("WindowGetZOrder(NullWindow)"), "error: CObject is null");

    // Parent and child, then the parent detached again.
    Do("WindowSetParent(s, w)");
    EXPECT_EQ(Eval("WindowCompare(WindowGetParent(s), w)"), "true");
    Do("WindowSetParent(s, NullWindow)");
    EXPECT_EQ(sprite->GetParent(), nullptr);

    // A background picture that loads drops the decoration; one that does
    // not brings it back.
    Do("WindowSetBackgroundPicture(w, \"pic.tga\")");
    EXPECT_EQ(Eval("WindowGetStyle(w) & StyleNoDecoration"), "64");
    EXPECT_EQ(Eval("typeof WindowGetBackgroundPicture(w)"), "instance");
    Do("WindowSetBackgroundPicture(w, \"nothing.tga\")");
    EXPECT_EQ(Eval("WindowGetStyle(w) & StyleNoDecoration"), "0");
    Do("b <- UIAddBitmapWindow(ui, 4, \"pic.tga\", 0, 0, 16, 8)");
    EXPECT_EQ(Eval("WindowGetStyle(b)"), "64");

    Do("UISetInternalResolution(ui, 1000, 800); WindowSetPivot(w, 10, 5); WindowCentre(w)");
    EXPECT_EQ(Eval("V(WindowGetPosition(w))"), "410,355,-1,1");

    // Locking keeps the window's family and locks the rest.
    Do("WindowSetParent(s, w); UILockToWindow(ui, w)");
    EXPECT_FALSE(sprite->HasStyle(kStyleLocked));
    EXPECT_TRUE(Object<nSprite2D>("b", kObjectTypeWindow)->HasStyle(kStyleLocked));
    Do("UIUnlock(ui)");
    EXPECT_FALSE(Object<nSprite2D>("b", kObjectTypeWindow)->HasStyle(kStyleLocked));

    // Deleted sprites: every handle reads as a deleted object.
    Do("UIDeleteWindow(ui, w)");
    EXPECT_EQ(sprite->GetParent(), nullptr);
    EXPECT_EQ(Eval("WindowGetTitle(w)"), "error: Expected 'Window' got 'Deleted native'");
    EXPECT_EQ(Eval("WindowSetPosition(w, 1, 2)"), "error: Expected 'Window' got 'Deleted native'");
    EXPECT_EQ(Eval("UIDeleteWindow(ui, w)"), "error: Expected 'Window' got 'Deleted native'");
    // Event ids outside the table are refused with a line.
    log.Clear();
    Do("WindowSetEventHandler(s, 99, function(e, t) {}); WindowSetEventHandler(s, -1, function(e, t) {})");
    EXPECT_TRUE(Logged("Event id 99 is not one of the UI events; no handler set.\n"));
    EXPECT_FALSE(sprite->HasHandler(99));
}

TEST_F(UIScript, ForceLayoutComposesWithoutARenderer) {
    ASSERT_TRUE(Do(R"(
w <- UIAddWindow(ui, 1, 0, 0, 40, 20);
WindowSetBackgroundColor(w, 0xFF0000FF);
c <- UIAddCanvasWidget(ui, 5, 8, 8);
WindowSetBaseWidget(w, c);
s <- UIAddSprite(ui, 2, NullTexture, 0, 0, 10, 10);
WindowForceLayout(s);
)")) << vm.GetKillMessage().CStr();
    auto* window = Object<nWindow>("w", kObjectTypeWindow);
    ASSERT_NE(window, nullptr);
    window->AddStyle(kStyleNoTitleBar);
    auto* canvas = Object<nCanvasWidget>("c", kObjectTypeCanvasWidget);
    canvas->Lock()->Fill(0.0f, 1.0f, 0.0f, 1.0f);
    renderer.Forget();
    Do("WindowForceLayout(w)");
    EXPECT_TRUE(renderer.uploads.empty()) << "nothing reaches the renderer";
    const nPicture& picture = *window->GetCacheTexture();
    EXPECT_EQ(uitest::PixelAt(picture, 0, 0), (Rgba{255, 0, 0, 255}));
    // The canvas sits in the middle of the window, green.
    const Rgba middle = uitest::PixelAt(picture, 20, 10);
    EXPECT_LE(middle[0], 1);
    EXPECT_EQ(middle[1], 255);
}

TEST_F(UIScript, WidgetsAndText) {
    UseDejaVu();
    Put("pic.tga", uitest::SolidTga(4, 4, {1, 2, 3, 255}));
    ASSERT_TRUE(Do(R"(
t <- UIAddStaticTextWidget(ui, 1, "Hello", "nobody");
TextSetColor(t, 10, 20, 30, 255);
TextSetParameters(t, { size = 24, align = "center" });
sizer <- UIAddHorizontalSizerWidget(ui, 2);
SizerAddWidget(sizer, t);
SizerAddWidget(sizer, t);
SizerSetBorderSize(sizer, 1, 2, 3, 4);
box <- UIAddContainerWidget(ui, 3);
bitmap <- UIAddBitmapWidget(ui, 4, "pic.tga");
loose <- UIAddSpacerWidget(ui, 5);
added <- ContainerAddWidget(box, bitmap, 1.9, 2, 10, 20);
)")) << vm.GetKillMessage().CStr();
    auto* text = Object<nTextWidget>("t", kObjectTypeTextWidget);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetStyle().size, 24);
    EXPECT_EQ(text->GetStyle().alignment, kTextAlignCentre);
    EXPECT_EQ(text->GetStyle().red, 10) << "the colour stays";
    EXPECT_EQ(text->GetStyle().font, GetDefaultSystemFont());
    auto* sizer = Object<nSizerWidget>("sizer", kObjectTypeSizerWidget);
    EXPECT_EQ(sizer->GetChildren().GetCount(), 1u);
    const float* margins = sizer->GetMargins(); // top, bottom, left, right
    EXPECT_EQ(margins[0], 2.0f);
    EXPECT_EQ(margins[1], 4.0f);
    EXPECT_EQ(margins[2], 1.0f);
    EXPECT_EQ(margins[3], 3.0f);
    EXPECT_EQ(Eval("typeof added"), "instance");
    auto* box = Object<nContainerWidget>("box", kObjectTypeContainerWidget);
    const nRect cell = box->GetCells().GetHead()->item->rect;
    EXPECT_EQ(cell.sx, 1);
    EXPECT_EQ(cell.ey, 22);

    Do("TextSetParameters(t, { color = 0xFF000080 })");
    EXPECT_EQ(text->GetStyle().red, 255);
    EXPECT_EQ(text->GetStyle().green, 0);
    EXPECT_EQ(text->GetStyle().blue, 0);
    EXPECT_EQ(text->GetStyle().alpha, 128);

    // Odd keys and values: the three lines, and the good keys still apply.
    log.Clear();
    Do(R"(TextSetParameters(t, { align = "middle", format = "wide", font = "x", [3] = 4,
        size = "big", color = "red", tracking = 5 }))");
    EXPECT_TRUE(Logged("[*] unknown text alignment command 'middle'.\n"));
    EXPECT_TRUE(Logged("[*] unknown text format command 'wide'.\n"));
    EXPECT_TRUE(Logged("[*] unknown text attribute 'font'.\n"));
    EXPECT_EQ(text->GetStyle().alignment, kTextAlignCentre);
    EXPECT_EQ(text->GetStyle().size, 24);
    EXPECT_EQ(text->GetStyle().tracking, 5);

    EXPECT_EQ(Eval("ContainerWidgetSetPosition(box, loose, 1, 1)"), "error: Widget not in container");
    Do("ContainerWidgetSetPosition(box, bitmap, 30, 40)");
    EXPECT_EQ(box->GetCells().GetHead()->item->rect.sx, 30);
    EXPECT_EQ(box->GetCells().GetHead()->item->rect.ey, 60) << "the cell keeps its size";

    // Casts look at the kind.
    EXPECT_EQ(Eval("typeof TextSetText(WidgetToText(CastToWidget(bitmap)), \"x\")"),
              "error: CObject is null");
    EXPECT_EQ(Eval("typeof WidgetToBitmap(CastToWidget(bitmap))"), "instance");
    EXPECT_EQ(Eval("CheckWidgetGetState(WidgetToCheck(CastToWidget(t)))"), "false");
    EXPECT_EQ(Eval("CastToWidget(ui)"), "error: Object is not a widget");
    EXPECT_EQ(Eval("CastToWidget(NullWindow)"), "error: Object is not a widget");
    EXPECT_EQ(Eval("SizerAddWidget(sizer, WidgetToText(CastToWidget(bitmap)))"),
              "error: Widget is null");

    // Two lines: the wider line's width, both lines' height.
    nTextStyle style;
    style.font = GetDefaultSystemFont();
    style.size = 20;
    nRect one, two;
    MeasureTextBlock(&one, "Wide line", &style, nullptr);
    MeasureTextBlock(&two, "Wide line\nab", &style, nullptr);
    EXPECT_EQ(Eval("R(TextComputeRect(Rect(), \"Wide line\\nab\", \"nobody\", { size = 20 }))"),
              "0,0," + std::to_string(one.ex) + "," + std::to_string(two.ey));
    EXPECT_GT(two.ey, one.ey);

    // A held widget is not deleted; a free one is, and its handles go.
    log.Clear();
    Do("UIDeleteWidget(ui, t)");
    EXPECT_TRUE(Logged("is held by a sizer, a container or a window; it is not deleted.\n"));
    EXPECT_EQ(Eval("WidgetIsHidden(t)"), "false");
    Do("UIDeleteWidget(ui, loose)");
    EXPECT_EQ(Eval("WidgetIsHidden(loose)"), "error: Object is not a widget");
    EXPECT_EQ(Eval("WidgetSetHidden(loose, true)"), "error: Object is not a widget");

    // Check boxes.
    Do("check <- UIAddCheckWidget(ui, 9, \"Sound\", \"sans\", true)");
    EXPECT_EQ(Eval("CheckWidgetGetState(check)"), "true");
    Do("CheckWidgetSetState(check, false); CheckWidgetSetLabel(check, \"Music\")");
    EXPECT_EQ(Eval("CheckWidgetGetState(check)"), "false");
    EXPECT_STREQ(Object<nCheckWidget>("check", kObjectTypeCheckWidget)->GetLabel()->GetText().CStr(),
                 "Music");

    // Canvas sizes outside 1 to the window limit give a null canvas.
    log.Clear();
    for (const char* size : {"0, 8", "-1, 8", "8, 1e9", "(0.0/0.0), 4"}) {
        Do(std::string("cv <- UIAddCanvasWidget(ui, 1, ") + size + ")");
        EXPECT_EQ(Object<nCanvasWidget>("cv", kObjectTypeCanvasWidget), nullptr) << size;
    }
    EXPECT_TRUE(Logged("Canvas size 0 x 8 is refused"));
    scene->DeleteContent();
    CloseFontSystem();
}

// A dialog a script builds anew every frame: the widgets of each go with its
// window (handlers that hold their own widget's handle included), widgets
// never attached go with their last handle, and what is alive stays the
// same from frame to frame.
TEST_F(UIScript, WidgetsGoWithTheirWindowOrTheirLastHandle) {
    UseDejaVu();
    ASSERT_TRUE(Do(R"(
class Dialog {
    window = null;
    label = null;
    function Build(n) {
        if (window) UIDeleteWindow(ui, window);
        window = UIAddWindow(ui, 1, 20, 20, 300, 200);
        local root = UIAddVerticalSizerWidget(ui, 1);
        label = UIAddStaticTextWidget(ui, 2, "Frame " + n, "sans");
        SizerAddWidget(root, label);
        local row = UIAddHorizontalSizerWidget(ui, 3);
        local ok = UIAddStaticTextWidget(ui, 4, "OK", "sans");
        WidgetSetEventHandlerWithContext(ok, EventLeftMouseClick, { widget = ok },
            function(e, t) { TextSetText(widget, "pressed"); });
        SizerAddWidget(row, ok);
        SizerAddWidget(row, UIAddCheckWidget(ui, 5, "Sound", "sans", true));
        SizerAddWidget(row, UIAddBitmapWidget(ui, 6, "missing.tga"));
        SizerAddWidget(root, row);
        local box = UIAddContainerWidget(ui, 7);
        ContainerAddWidget(box, UIAddSpacerWidget(ui, 8), 0, 0, 10, 10);
        SizerAddWidget(root, box);
        WindowSetBaseWidget(window, root);
        UIAddCanvasWidget(ui, 9, 8, 8);
        UIAddStaticTextWidget(ui, 10, "never shown", "sans");
    }
}
dialog <- Dialog();
)")) << vm.GetKillMessage().CStr();
    uint32_t widgets = 0, handles = 0;
    for (int frame = 1; frame <= 60; ++frame) {
        ASSERT_TRUE(Do("dialog.Build(" + std::to_string(frame) + ")")) << frame;
        Frame();
        if (frame == 10) {
            widgets = scene->GetWidgetCount();
            handles = nCObject::GetLiveCount();
        }
    }
    EXPECT_EQ(scene->GetWidgetCount(), widgets);
    EXPECT_EQ(nCObject::GetLiveCount(), handles);

    // One never attached lives as long as a handle holds it.
    Do("loose <- UIAddSpacerWidget(ui, 11)");
    EXPECT_EQ(scene->GetWidgetCount(), widgets + 1);
    Do("loose = null");
    EXPECT_EQ(scene->GetWidgetCount(), widgets);
    // One in a window goes with it: handles still held reach nothing.
    Do("kept <- dialog.label; dialog.Build(0)");
    EXPECT_EQ(Eval("TextSetText(kept, \"x\")"),
              "error: Expected 'Text Widget' got 'Deleted native'");
    EXPECT_EQ(Eval("WidgetIsHidden(kept)"), "error: Object is not a widget");
    Do("kept = null");
    EXPECT_EQ(scene->GetWidgetCount(), widgets);

    // Widgets a script holds outlive their scene without reaching it.
    auto other = std::make_unique<nScene2D>(&engine, &vm);
    HSQUIRRELVM v = vm.GetInterpreter();
    sq_pushroottable(v);
    sq_pushstring(v, "other", -1);
    PushCObject(v, other.get(), kObjectTypeWindowSystem, false);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    ASSERT_TRUE(Do(R"(
orphan <- UIAddStaticTextWidget(other, 1, "o", "sans");
sizer <- UIAddVerticalSizerWidget(other, 2);
SizerAddWidget(sizer, orphan);
)"));
    EXPECT_EQ(other->GetWidgetCount(), 2u);
    other.reset();
    EXPECT_EQ(Eval("TextSetText(orphan, \"p\")"),
              "error: Expected 'Text Widget' got 'Deleted native'");
    EXPECT_EQ(Eval("SizerAddWidget(sizer, orphan)"), "error: Expected 'Base Sizer' got 'Deleted native'");
    Do("orphan = null; sizer = null; other = null");
    scene->DeleteContent();
    CloseFontSystem();
}

// Handlers set by scripts are called on mouse events from the system's
// event queue.
class UIScriptEvents : public UIScript {
protected:
    UIScriptEvents() {
        platform::WindowOptions options;
        options.width = 640;
        options.height = 480;
        m_window = platform::OpenWindow(options);
        EXPECT_NE(m_window, nullptr) << platform::LastError();
        InitializeDirectInput(m_window);
    }
    ~UIScriptEvents() override {
        platform::testing::PushMouseButton(m_window, platform::MouseButton::Left, false, 0, 0);
        platform::PumpEvents();
        scene.reset();
        ReleaseDirectInput();
        platform::CloseWindow(m_window);
    }
    platform::Window* m_window = nullptr;
};

TEST_F(UIScriptEvents, OneHandlerPerEventWithItsTable) {
    namespace drive = platform::testing;
    ASSERT_TRUE(Do(R"(
log <- "";
w <- UIAddWindow(ui, 1, 100, 100, 200, 100);
WindowSetEventHandler(w, EventMouseEnter, function(e, t) { ::log += "first "; });
WindowSetEventHandlerWithContext(w, EventMouseEnter, { tag = "ctx" }, function(e, t) {
    ::log += tag + e + ":" + WindowCompare(t.window, ::w) + "," + t.cursor_id + "," + t.x + "," + t.y + " ";
});
)")) << vm.GetKillMessage().CStr();
    Frame();
    ASSERT_TRUE(drive::PushMouseMotion(m_window, 100, 75));
    Frame();
    EXPECT_EQ(RootString("log"), "ctx10:true,0,100,100 ");
    // Locked, the window gets nothing.
    Do("log = \"\"; o <- UIAddWindow(ui, 2, 0, 0, 10, 10); UILockToWindow(ui, o)");
    ASSERT_TRUE(drive::PushMouseMotion(m_window, 10, 10));
    Frame();
    ASSERT_TRUE(drive::PushMouseMotion(m_window, 100, 75));
    Frame();
    EXPECT_EQ(RootString("log"), "");
    Do("UIUnlock(ui)");
    ASSERT_TRUE(drive::PushMouseMotion(m_window, 10, 10));
    Frame();
    ASSERT_TRUE(drive::PushMouseMotion(m_window, 100, 75));
    Frame();
    EXPECT_EQ(RootString("log"), "ctx10:true,0,100,100 ");
    EXPECT_EQ(Eval("WindowCompare(UIGetWindowBelowCursor(ui), w)"), "true");
    scene->DeleteContent();
}

TEST_F(UIScriptEvents, AHandlerCannotStartAFrameOfItsOwnScene) {
    namespace drive = platform::testing;
    ASSERT_TRUE(Do(R"(
calls <- 0;
w <- UIAddWindow(ui, 1, 100, 100, 200, 100);
WindowSetEventHandler(w, EventMouseEnter, function(e, t) { ::calls++; UIRender(ui); });
)")) << vm.GetKillMessage().CStr();
    Frame();
    ASSERT_TRUE(drive::PushMouseMotion(m_window, 100, 75));
    Frame();
    EXPECT_EQ(Eval("calls"), "1");
    EXPECT_TRUE(log.Has("[!] UIRender is refused while the 2D scene delivers its events.\n"));
    scene->DeleteContent();
}

} // namespace
