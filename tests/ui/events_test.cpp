// Mouse events reach script handlers: the mouse is driven through the
// system's event queue over an off-screen window, and the handlers log what
// they get, so each test checks the exact sequence of calls.
//
// The window is 640 x 480 pixels and the output 1280 x 960, so a cursor at
// pixel (x, y) lies at about (2x, 2y) in the scene's internal space.
#include "ui_test_support.h"

#include "input/gamedevice.h"
#include "platform/input.h"
#include "platform/testing/drive.h"
#include "platform/window.h"
#include "script/cobject.h"

#include <string>

namespace {

using platform::MouseButton;
namespace drive = platform::testing;

nScene2D* g_scene = nullptr;

SQInteger TypeOf(HSQUIRRELVM v) {
    int32_t type = -1;
    if (!GetCObjectType(v, 2, &type)) type = -1;
    sq_pushinteger(v, type);
    return 1;
}
SQInteger DeleteWindow(HSQUIRRELVM v) {
    void* sprite = nullptr;
    if (GetCObject(v, 2, &sprite, kObjectTypeWindow) && sprite)
        g_scene->DeleteWindow(static_cast<nSprite2D*>(sprite));
    return 0;
}
SQInteger DeleteWidget(HSQUIRRELVM v) {
    void* widget = nullptr;
    if (GetCObject(v, 2, &widget, kObjectTypeWidget) && widget)
        g_scene->DeleteWidget(static_cast<nWidget*>(widget));
    return 0;
}
SQInteger DeleteContent(HSQUIRRELVM) {
    g_scene->DeleteContent();
    return 0;
}

void RegisterNative(HSQUIRRELVM v, const char* name, SQFUNCTION f) {
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    sq_newclosure(v, f, 0);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
}

const char* kHandlers = R"(
log <- "";
function onEvent(e, info) { ::log += name + e + " "; }
function describe(e, info) {
    ::log += name + e + ":" + ("id" in info ? info.id : "-") + "," + info.x + "," + info.y + ","
        + ("left_down" in info ? info.left_down : "-") + "," + typeOf(info.window) + ","
        + ("widget" in info ? typeOf(info.widget) : "-") + " ";
}
function deleteOwnWindow(e, info) { ::log += name + e + " "; deleteWindow(info.window); }
function deleteOwnWidget(e, info) { ::log += name + e + " "; deleteWidget(info.widget); }
function deleteAll(e, info) { ::log += name + e + " "; deleteContent(); }
W <- {name = "W"}; V <- {name = "V"}; A <- {name = "A"}; B <- {name = "B"}; S <- {name = "S"};
)";

class Events : public uitest::UIFixture {
protected:
    Events() {
        platform::WindowOptions options;
        options.width = 640;
        options.height = 480;
        m_window = platform::OpenWindow(options);
        EXPECT_NE(m_window, nullptr) << platform::LastError();
        InitializeDirectInput(m_window);
        g_scene = scene.get();
        HSQUIRRELVM v = vm.GetInterpreter();
        RegisterNative(v, "typeOf", TypeOf);
        RegisterNative(v, "deleteWindow", DeleteWindow);
        RegisterNative(v, "deleteWidget", DeleteWidget);
        RegisterNative(v, "deleteContent", DeleteContent);
        EXPECT_TRUE(RunScript(kHandlers));
    }
    ~Events() override {
        // The system's button state lives on into the next test.
        for (MouseButton button : {MouseButton::Left, MouseButton::Right, MouseButton::Middle})
            drive::PushMouseButton(m_window, button, false, m_x, m_y);
        platform::PumpEvents();
        scene.reset();
        ReleaseDirectInput();
        platform::CloseWindow(m_window);
        g_scene = nullptr;
    }

    // The handler for the events, running on the named context table.
    void Handle(nEventTable* table, std::initializer_list<int32_t> events, const char* context,
                const char* function = "onEvent") {
        for (int32_t event : events)
            table->SetHandler(event, Function(function), vm.FindObject(context, nullptr));
    }
    void HandleAll(nEventTable* table, const char* context) {
        for (int32_t event = kEventLeftMouseClick; event <= kEventUnshade; ++event)
            Handle(table, {event}, context);
    }

    // The cursor goes to a pixel of the window (buttons keep their state).
    void Move(int x, int y) {
        ASSERT_TRUE(drive::PushMouseMotion(m_window, x, y));
        m_x = x;
        m_y = y;
    }
    void Button(MouseButton button, bool down) {
        ASSERT_TRUE(drive::PushMouseButton(m_window, button, down, m_x, m_y));
    }
    // One frame, and what the handlers logged in it.
    std::string Step() {
        vm.SetVariable("log", nScriptArgument(""), nullptr);
        Frame();
        return RootString("log");
    }

    // A window at (100, 100) of 400 x 300 whose base widget is a sizer of
    // two halves, A (internal x 102 to 300) and B (300 to 498).
    nWindow* AddPanel(bool vertical = false) {
        const nVector2 position(100, 100), size(400, 300);
        panel = new nWindow(scene.get(), nullptr, "panel", nullptr, &position, &size);
        nSizerWidget* sizer = vertical
                                  ? static_cast<nSizerWidget*>(new nVSizerWidget(scene.get(), 1))
                                  : static_cast<nSizerWidget*>(new nHSizerWidget(scene.get(), 1));
        a = new nSpacerWidget(scene.get(), 2);
        b = new nSpacerWidget(scene.get(), 3);
        a->SetFormattingSize(1, 1);
        b->SetFormattingSize(1, 1);
        sizer->AddWidget(a);
        sizer->AddWidget(b);
        panel->SetBaseWidget(sizer);
        // Laid out by a first draw; picking uses the last draw.
        Move(600, 460);
        Step();
        return panel;
    }

    platform::Window* m_window = nullptr;
    int m_x = 0, m_y = 0;
    nWindow* panel = nullptr;
    nSpacerWidget* a = nullptr;
    nSpacerWidget* b = nullptr;
};

TEST_F(Events, ClicksOnAWindowWithoutWidgets) {
    const nVector2 position(100, 100), size(200, 100);
    auto* window = new nWindow(scene.get(), nullptr, "w", nullptr, &position, &size);
    HandleAll(window, "W");
    Step();
    Move(100, 75);
    EXPECT_EQ(Step(), "W10 ");
    Button(MouseButton::Left, true);
    EXPECT_EQ(Step(), "") << "windows without widgets get no down events";
    Button(MouseButton::Left, false);
    EXPECT_EQ(Step(), "W1 ");
    // A press and release between two frames is down in the first and up
    // in the next.
    Button(MouseButton::Right, true);
    Button(MouseButton::Right, false);
    EXPECT_EQ(Step(), "");
    EXPECT_EQ(Step(), "W2 ");
    Move(400, 75);
    EXPECT_EQ(Step(), "W11 ");
}

TEST_F(Events, PressOnOneWidgetAndReleaseOnAnother) {
    AddPanel();
    HandleAll(panel, "W");
    HandleAll(a, "A");
    HandleAll(b, "B");
    Move(100, 125);
    EXPECT_EQ(Step(), "A12 A10 W10 ");
    Button(MouseButton::Left, true);
    EXPECT_EQ(Step(), "A4 ");
    Move(200, 125);
    // Moving between widgets of one window tells each of them twice.
    EXPECT_EQ(Step(), "B12 A11 B10 A11 B10 ");
    Button(MouseButton::Left, false);
    EXPECT_EQ(Step(), "B7 ");
    Button(MouseButton::Left, true);
    Button(MouseButton::Left, false);
    EXPECT_EQ(Step(), "B4 ");
    EXPECT_EQ(Step(), "B1 ");
}

TEST_F(Events, EventsBubbleUpToTheWindow) {
    AddPanel();
    Handle(panel, {kEventLeftMouseDown, kEventLeftMouseClick}, "W");
    Handle(panel->GetBaseWidget(), {kEventLeftMouseClick}, "V");
    Move(100, 125);
    Step();
    Button(MouseButton::Left, true);
    EXPECT_EQ(Step(), "W4 ") << "no widget takes it";
    Button(MouseButton::Left, false);
    EXPECT_EQ(Step(), "V1 ") << "the sizer takes it before the window";
}

TEST_F(Events, HandlersGetTheirTables) {
    AddPanel();
    Handle(a, {kEventLeftMouseDown}, "A", "describe");
    Handle(panel, {kEventMouseEnter}, "W", "describe");
    Move(100, 125);
    EXPECT_EQ(Step(), "W10:-,100,100,-,13,- ");
    Button(MouseButton::Left, true);
    EXPECT_EQ(Step(), "A4:2,199,249,true,13,14 ");
}

TEST_F(Events, DraggingAMovableWindow) {
    AddPanel();
    panel->AddStyle(kStyleMovable);
    Handle(panel, {kEventMove}, "W");
    Handle(a, {kEventLeftMouseDown, kEventMouseMove}, "A");
    Move(100, 125);
    Step();
    Button(MouseButton::Left, true);
    EXPECT_EQ(Step(), "A4 ");
    EXPECT_EQ(scene->GetDraggedWindow(), panel);
    const int32_t x = scene->GetMouseState().x, y = scene->GetMouseState().y;
    Move(120, 135);
    EXPECT_EQ(Step(), "W13 ") << "no move events while dragging";
    EXPECT_EQ(panel->GetPosition().x, 100.0f + float(scene->GetMouseState().x - x));
    EXPECT_EQ(panel->GetPosition().y, 100.0f + float(scene->GetMouseState().y - y));
    EXPECT_GT(panel->GetPosition().x, 130.0f);
    EXPECT_EQ(Step(), "W13 ") << "every frame of the drag";
    Button(MouseButton::Left, false);
    EXPECT_EQ(Step(), "W13 ");
    EXPECT_EQ(scene->GetDraggedWindow(), nullptr);
    EXPECT_EQ(Step(), "");

    // A click handler on the widget keeps the window still.
    Handle(a, {kEventLeftMouseClick}, "A");
    Button(MouseButton::Left, true);
    EXPECT_EQ(Step(), "A4 ");
    EXPECT_EQ(scene->GetDraggedWindow(), nullptr);
}

TEST_F(Events, RightPressesShadeSkinnedWindows) {
    Put("p.tga", uitest::SolidTga(8, 20, uitest::Rgba{9, 9, 9, 255}));
    const char* paths[8] = {"p.tga", "p.tga", "p.tga", "p.tga", "p.tga", "p.tga", "p.tga", "p.tga"};
    ASSERT_TRUE(scene->SetSkin(paths, 0, -1, 2, 18, 12, "Default"));
    AddPanel();
    Handle(panel, {kEventShade, kEventUnshade}, "W");
    Move(100, 125);
    Step();
    Button(MouseButton::Right, true);
    EXPECT_EQ(Step(), "W14 ");
    EXPECT_TRUE(panel->IsShaded());
    Button(MouseButton::Right, false);
    Step();
    // Rolled up, the window is its title bar: 100 to 120 internal.
    Move(100, 55);
    Step();
    Button(MouseButton::Right, true);
    EXPECT_EQ(Step(), "W15 ");
    EXPECT_FALSE(panel->IsShaded());
    Button(MouseButton::Right, false);
    Step();
    // A handler for the click, or a window without a title bar, keeps it.
    panel->AddStyle(kStyleNoTitleBar);
    Button(MouseButton::Right, true);
    EXPECT_EQ(Step(), "");
    EXPECT_FALSE(panel->IsShaded());
}

TEST_F(Events, PickingPassesOverWhatCannotBeTouched) {
    const nVector2 position(100, 100), size(200, 200), small(10, 10);
    auto* below = new nSprite2D(scene.get(), nullptr, nullptr, "below", &position, &size);
    auto* parent = new nSprite2D(scene.get(), nullptr, nullptr, "parent", nullptr, &small);
    auto* above = new nSprite2D(scene.get(), nullptr, parent, "above", &position, &size);
    parent->SetPosition(0, 0);
    Move(100, 100);
    Step();
    ASSERT_EQ(scene->GetMouseState().window, above);
    const struct {
        const char* what;
        std::function<void(bool)> set;
    } kCases[] = {
        {"not sensitive",
         [&](bool on) {
             on ? above->AddStyle(kStyleNonSensitive) : above->RemoveStyle(kStyleNonSensitive);
         }},
        {"transparent", [&](bool on) { above->SetOpacity(on ? 0.0f : 1.0f); }},
        {"hidden parent", [&](bool on) { parent->SetShown(!on); }},
    };
    for (const auto& c : kCases) {
        c.set(true);
        Step();
        EXPECT_EQ(scene->GetMouseState().window, below) << c.what;
        c.set(false);
        Step();
        EXPECT_EQ(scene->GetMouseState().window, above) << c.what;
    }
    // Always on top wins over the list's order, always behind loses.
    below->AddStyle(kStyleAlwaysOnTop);
    Step();
    EXPECT_EQ(scene->GetMouseState().window, below);
    below->SetStyle(0);
    scene->MoveToFront(below, nullptr);
    Step();
    EXPECT_EQ(scene->GetMouseState().window, above);
    above->AddStyle(kStyleAlwaysBehind);
    Step();
    EXPECT_EQ(scene->GetMouseState().window, below);
}

TEST_F(Events, MovesAcrossWidgetsAndReplacedHandlers) {
    AddPanel(true); // A over B, 102 to 250 and 250 to 398 internal
    Handle(a, {kEventMouseMove}, "A");
    Handle(b, {kEventMouseMove}, "B");
    Move(150, 100);
    EXPECT_EQ(Step(), "A12 ");
    Move(150, 110);
    EXPECT_EQ(Step(), "A12 ");
    Move(150, 150);
    EXPECT_EQ(Step(), "") << "straight down onto another widget: no move event yet";
    Move(150, 160);
    EXPECT_EQ(Step(), "B12 ");
    Move(151, 160);
    EXPECT_EQ(Step(), "B12 ");
    // A second handler for an event replaces the first.
    Handle(b, {kEventMouseMove}, "S");
    Move(152, 160);
    EXPECT_EQ(Step(), "S12 ");
}

TEST_F(Events, ALockedUIListensOnlyToTheLockedWindow) {
    AddPanel();
    const nVector2 position(600, 100), size(200, 200), inner(50, 50);
    auto* other = new nWindow(scene.get(), nullptr, "other", nullptr, &position, &size);
    auto* child = new nSprite2D(scene.get(), nullptr, other, "child", nullptr, &inner);
    child->SetPosition(10, 10);
    HandleAll(panel, "W");
    HandleAll(a, "A");
    HandleAll(child, "S");
    scene->LockToWindow(other);
    Move(100, 125);
    EXPECT_EQ(Step(), "");
    Move(315, 65); // over the child, inside the other window
    EXPECT_EQ(Step(), "S10 ");
    scene->Unlock();
    Move(100, 125);
    EXPECT_EQ(Step(), "A12 A10 W10 S11 ");
}

TEST_F(Events, HandlersMayDeleteWhatTheyAreCalledFor) {
    AddPanel();
    Handle(a, {kEventMouseEnter}, "A", "deleteOwnWidget");
    Handle(panel, {kEventMouseEnter}, "W", "deleteOwnWindow");
    Handle(panel, {kEventMouseLeave}, "W");
    Move(100, 125);
    EXPECT_EQ(Step(), "A10 W10 ") << "the window hears nothing after it is deleted";
    EXPECT_EQ(scene->GetSpriteList().GetCount(), 0u);
    EXPECT_EQ(scene->GetMouseState().window, nullptr);
    EXPECT_EQ(Step(), "");

    // The dragged window, and the whole content.
    AddPanel();
    panel->AddStyle(kStyleMovable);
    Handle(panel, {kEventMove}, "W", "deleteOwnWindow");
    Move(100, 125);
    Step();
    Button(MouseButton::Left, true);
    Step();
    Move(110, 125);
    EXPECT_EQ(Step(), "W13 ");
    EXPECT_EQ(scene->GetDraggedWindow(), nullptr);
    Button(MouseButton::Left, false);
    Step();

    AddPanel();
    Handle(b, {kEventLeftMouseDown}, "B", "deleteAll");
    Handle(panel, {kEventLeftMouseDown}, "W");
    Move(200, 125);
    Step();
    Button(MouseButton::Left, true);
    EXPECT_EQ(Step(), "B4 ");
    EXPECT_EQ(scene->GetSpriteList().GetCount(), 0u);
    Button(MouseButton::Left, false);
    EXPECT_EQ(Step(), "");
}

TEST_F(Events, TheScenesScriptUnitGetsTheSceneFirst) {
    const std::string script = R"(
trace <- "";
class Menu {
    function OnSetup(scene) { ::trace += "setup:" + typeOf(scene) + " "; }
    function OnReset(scene) { ::trace += "reset:" + typeOf(scene) + " "; }
    function OnUpdate(scene) { ::trace += "update:" + typeOf(scene) + " "; }
    function OnDelete(scene) { ::trace += "delete:" + typeOf(scene) + " "; }
}
class Quiet { function OnSetup(scene) { ::trace += "quiet "; } }
)";
    Put("menu.nut", script);
    nScene2DScriptUnit& unit = scene->GetScriptUnit();
    unit.SetScriptPath("menu.nut");
    unit.SetClassName("Menu");
    ASSERT_TRUE(scene->Setup());
    scene->Reset();
    Frame(0, false);
    Frame(0, true);
    Frame(0, false);
    scene->DeleteContent();
    EXPECT_EQ(RootString("trace"), "setup:12 reset:12 update:12 update:12 delete:12 ");
    EXPECT_NE(unit.GetInstance(), nullptr) << "the instance outlives the content";

    unit.SetClassName("Quiet");
    ASSERT_TRUE(scene->Setup());
    EXPECT_EQ(unit.GetOnUpdate(), nullptr);
    Frame(0, false);
    scene->Reset();
    EXPECT_EQ(RootString("trace"), "quiet ");

    unit.SetClassName("Missing");
    log.Clear();
    EXPECT_FALSE(scene->Setup());
}

} // namespace
