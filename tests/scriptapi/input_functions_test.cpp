// The input family driven by scripts: the global mouse and keyboard fed
// through the system's event queue, game devices that the system lists as
// virtual devices, and the file functions registered with them.
#include "ui_script_support.h"

#include "input/device.h"
#include "input/gamedevice.h"
#include "platform/input.h"
#include "platform/testing/drive.h"
#include "platform/window.h"
#include "scriptapi/families.h"

#include <string>
#include <vector>

namespace {

namespace drive = platform::testing;
using Virtual = drive::VirtualGameDevice;

// Runs short script snippets against the input functions and compares the text of their results or
// the log lines they leave. A test pushes key, mouse or stick state through the platform's test
// drive, calls the matching update function and then reads the device. Input starts here without a
// window; the test that needs client coordinates restarts it on its own window. The registration
// test stands apart from the fixture and walks the root table of a bare VM.
class InputScript : public uitest::UIScript {
protected:
    InputScript() { EXPECT_TRUE(InitializeDirectInput(nullptr)); }
    ~InputScript() override {
        // Devices made by scripts go first, while the input system they came from is still up.
        DeleteScriptInputDevices();
        ReleaseDirectInput();
    }
};

// The registration test also counts the native closures, so these 23 names are the whole set: a
// newly registered function needs its name here and a new count.
const char* const kInputNames[] = {
    "Include", "FileExists", "GetMouseDevice", "GetKeyboardDevice", "GetDeviceList", "DeviceNew",
    "DeviceNewFromIndex", "DeviceAny", "DeviceGetName", "DeviceSetEffect",
    "DeviceSetFunctionBounceFilter", "DeviceGetFunction", "DevicePoolFunction",
    "DeviceSeekFunction", "DeviceDelete", "DeviceUpdate", "DeviceIsAvailable", "MouseUpdate",
    "MousePoolFunction", "KeyboardUpdate", "KeyboardPoolFunction", "KeyboardSeekFunction",
    "KeyboardSetKeyBounceFilter",
};

TEST(InputRegistration, RegistersTheListedNamesAndConstantsAndMakesTheMouseAbsolute) {
    // Turned off first, so that the check after RegisterInputBindings proves the registration
    // switched it on.
    GetGlobalMouse()->SetAbsoluteMode(false);
    HSQUIRRELVM v = sq_open(1024);
    sq_pushroottable(v);
    RegisterInputBindings(v);
    EXPECT_TRUE(GetGlobalMouse()->GetAbsoluteMode());
    std::vector<std::string> natives;
    std::vector<std::pair<std::string, SQInteger>> constants;
    // The null above the root table starts the iteration; each sq_next then puts the key at -2 and
    // the value at -1, and popping both leaves the iterator on top.
    sq_pushnull(v);
    while (SQ_SUCCEEDED(sq_next(v, -2))) {
        const SQChar* key = nullptr;
        sq_getstring(v, -2, &key);
        if (sq_gettype(v, -1) == OT_NATIVECLOSURE) natives.emplace_back(key);
        SQInteger value = 0;
        // The type is tested first because sq_getinteger converts floats too, which would then
        // count as constants.
        if (sq_gettype(v, -1) == OT_INTEGER && SQ_SUCCEEDED(sq_getinteger(v, -1, &value)))
            constants.emplace_back(key, value);
        sq_pop(v, 2);
    }
    sq_close(v);
    EXPECT_EQ(natives.size(), 23u);
    for (const char* name : kInputNames)
        EXPECT_NE(std::find(natives.begin(), natives.end(), name), natives.end()) << name;
    EXPECT_EQ(constants.size(), 87u);
    const std::pair<const char*, SQInteger> samples[] = {
        {"DeviceTypeGame", 2}, {"DeviceCapsForceFeedback", 1}, {"DeviceAxisV", 4},
        {"DeviceAxisRX", 26},  {"DeviceDown", 25},             {"DeviceButton15", 20},
        {"DeviceKeyPress", 21}, {"KeyTilde", 11},              {"KeySuppr", 17},
        {"KeyEnter", 43},      {"KeyASCII", 54},               {"KeyLShift", 0},
    };
    for (const auto& sample : samples) {
        auto it = std::find_if(constants.begin(), constants.end(),
                               [&](const auto& c) { return c.first == sample.first; });
        ASSERT_NE(it, constants.end()) << sample.first;
        EXPECT_EQ(it->second, sample.second) << sample.first;
    }
}

// A failed lookup hands the script a device handle that holds no object: DeviceGetName raises on
// it, while update, availability and seek answer false.
TEST_F(InputScript, WithoutGameDevices) {
    EXPECT_EQ(Eval("GetDeviceList(0).len()"), "0");
    EXPECT_EQ(Eval("GetDeviceList(-7).len()"), "0");
    Do("a <- DeviceAny(); b <- DeviceNew(\"Pad\"); c <- DeviceNewFromIndex(0);"
       "d <- DeviceNewFromIndex(-1)");
    for (const char* name : {"a", "b", "c", "d"})
        EXPECT_EQ(Object<nInterfaceDevice>(name, kObjectTypeHidDevice), nullptr) << name;
    EXPECT_EQ(Eval("MousePoolFunction(2)"), "0");
    EXPECT_EQ(Eval("DeviceGetName(a)"), "error: CObject is null");
    EXPECT_EQ(Eval("DeviceUpdate(a)"), "false");
    EXPECT_EQ(Eval("DeviceIsAvailable(a)"), "false");
    EXPECT_EQ(Eval("DeviceSeekFunction(a, 5, 0)"), "false");
    EXPECT_EQ(Eval("DeviceGetName(GetMouseDevice())"), "null");
    EXPECT_EQ(Eval("DeviceIsAvailable(GetKeyboardDevice())"), "true");
    // Ids outside the tables: a line and nothing read.
    log.Clear();
    // Function ids run from 0 to 28 and key codes from 0 to 54, so 55 below is the first key code
    // too high.
    EXPECT_EQ(Eval("DeviceGetFunction(GetMouseDevice(), 99)"), "0");
    EXPECT_EQ(Eval("DevicePoolFunction(GetKeyboardDevice(), -3)"), "0");
    EXPECT_EQ(Eval("KeyboardPoolFunction(99)"), "0");
    Do("KeyboardSetKeyBounceFilter(55, true); KeyboardSetKeyBounceFilter(-1, true)");
    EXPECT_TRUE(Logged("Input function 99 is out of range (0 to 28).\n"));
    EXPECT_TRUE(Logged("Key code 55 is out of range (0 to 54).\n"));
    // The global devices stay.
    log.Clear();
    // The refusal is logged and not raised; the update that follows shows the keyboard still
    // works.
    Do("DeviceDelete(GetMouseDevice()); DeviceDelete(GetKeyboardDevice())");
    EXPECT_TRUE(Logged("DeviceDelete: the global mouse and keyboard stay"));
    EXPECT_EQ(Eval("DeviceUpdate(GetKeyboardDevice())"), "true");
    EXPECT_EQ(Eval("DeviceGetName(ui)"), "error: Expected 'HID' got 'Window System'");
}

TEST_F(InputScript, FilesAndIncludes) {
    Put("empty.txt", "");
    Put("one.txt", "x");
    Put("lib.nut", "included <- 41 + 1;");
    Put("self.nut", "depth <- (\"depth\" in getroottable() ? depth : 0) + 1; Include(\"self.nut\");");
    Put("ping.nut", "Include(\"pong.nut\");");
    Put("pong.nut", "Include(\"ping.nut\");");
    EXPECT_EQ(Eval("FileExists(\"one.txt\")"), "true");
    // A file of no bytes counts as missing.
    EXPECT_EQ(Eval("FileExists(\"empty.txt\")"), "false");
    EXPECT_EQ(Eval("FileExists(\"none.txt\")"), "false");
    Do("Include(\"lib.nut\")");
    EXPECT_EQ(Eval("included"), "42");
    log.Clear();
    Do("Include(\"p\")");
    EXPECT_TRUE(log.Has("[!] failed to include 'p' in VM.\n"));
    // Scripts that include themselves stop at the depth bound.
    log.Clear();
    // Each run adds 1 to depth before it includes the file again, so 16 means sixteen nested runs
    // and a refused seventeenth.
    Do("Include(\"self.nut\")");
    EXPECT_EQ(Eval("depth"), "16");
    EXPECT_TRUE(Logged("Includes are nested deeper than 16 files"));
    EXPECT_TRUE(log.Has("[!] failed to include 'self.nut' in VM.\n"));
    log.Clear();
    // ping runs at the odd levels and pong at the even ones, so pong at level 16 asks for ping and
    // is refused. A count of 1 shows that the outer includes do not report the failure again.
    Do("Include(\"ping.nut\")");
    EXPECT_EQ(log.Count("[!] failed to include 'ping.nut' in VM.\n"), 1);
    EXPECT_FALSE(vm.IsKilled());
}

TEST_F(InputScript, KeyboardAndMouseThroughTheEventQueue) {
    platform::WindowOptions options;
    options.width = 640;
    options.height = 480;
    platform::Window* window = platform::OpenWindow(options);
    ASSERT_NE(window, nullptr) << platform::LastError();
    // Input is started again on this window so that mouse positions relate to its 640 x 480 client
    // area.
    ReleaseDirectInput();
    ASSERT_TRUE(InitializeDirectInput(window));

    ASSERT_TRUE(drive::PushKey(platform::Key::Digit1, true));
    Do("KeyboardUpdate()");
    // A recorded press holds the key code in the low byte and the character above it: KeyASCII is
    // 54 and the character '1' is 49, giving 54 + 256 * 49 = 12598. Seeking compares the whole
    // value and takes nothing out; pooling returns the bare code and removes the entry.
    EXPECT_EQ(Eval("KeyboardSeekFunction(DeviceKeyPress, 54 + 256 * 49)"), "true");
    EXPECT_EQ(Eval("KeyboardSeekFunction(DeviceKeyPress, 54)"), "false");
    EXPECT_EQ(Eval("KeyboardSeekFunction(DeviceAxisX, 54 + 256 * 49)"), "false");
    EXPECT_EQ(Eval("KeyboardPoolFunction(DeviceKeyPress) == KeyASCII"), "true");
    EXPECT_EQ(Eval("KeyboardPoolFunction(DeviceKeyPress)"), "0");
    // With the key's filter on, a held key enters once.
    Do("KeyboardSetKeyBounceFilter(KeyASCII, true)");
    // The key goes up first, so that the next push is a fresh press.
    ASSERT_TRUE(drive::PushKey(platform::Key::Digit1, false));
    Do("KeyboardUpdate()");
    ASSERT_TRUE(drive::PushKey(platform::Key::Digit1, true));
    Do("KeyboardUpdate(); KeyboardUpdate()");
    EXPECT_EQ(Eval("KeyboardPoolFunction(DeviceKeyPress)"), "54");
    EXPECT_EQ(Eval("KeyboardPoolFunction(DeviceKeyPress)"), "0");
    ASSERT_TRUE(drive::PushKey(platform::Key::Digit1, false));
    // Key up and filter off again, because the keyboard is a global device and not this test's
    // own.
    Do("KeyboardUpdate(); KeyboardSetKeyBounceFilter(KeyASCII, false)");

    // The mouse reads absolute positions across the client area.
    ASSERT_TRUE(drive::PushMouseMotion(window, 320, 120));
    ASSERT_TRUE(drive::PushMouseButton(window, platform::MouseButton::Left, true, 320, 120));
    Do("DeviceSetFunctionBounceFilter(GetMouseDevice(), 5, true); MouseUpdate()");
    // Positions span 0 to 65535: 320 of 640 gives 32767.5 and 120 of 480 gives 16383.75, both cut
    // to whole numbers. Function 5 is the left button.
    EXPECT_EQ(Eval("MousePoolFunction(0)"), "32767");
    EXPECT_EQ(Eval("MousePoolFunction(1)"), "16383");
    EXPECT_EQ(Eval("MousePoolFunction(5)"), "1");
    EXPECT_EQ(Eval("MousePoolFunction(5)"), "0");
    EXPECT_EQ(Eval("MousePoolFunction(2)"), "0");
    // Held on, the filtered button records nothing more.
    Do("MouseUpdate()");
    EXPECT_EQ(Eval("MousePoolFunction(5)"), "0");
    // With the filter off, the next update records the button again although it was held all
    // along.
    Do("DeviceSetFunctionBounceFilter(GetMouseDevice(), 5, false); MouseUpdate()");
    EXPECT_EQ(Eval("MousePoolFunction(5)"), "1");
    ASSERT_TRUE(drive::PushMouseButton(window, platform::MouseButton::Left, false, 320, 120));
    Do("MouseUpdate()");
    // Input lets go of the window before it closes. The fixture's destructor releases once more,
    // so a second release has to be harmless.
    ReleaseDirectInput();
    platform::CloseWindow(window);
}

TEST_F(InputScript, AVirtualGameDeviceFromListToDelete) {
    Virtual::Options options;
    options.controller = false;
    options.name = "Flight Stick";
    Virtual stick(options);
    ASSERT_TRUE(stick.IsAttached());
    EXPECT_EQ(Eval("GetDeviceList(DeviceTypeGame).len()"), "1");
    EXPECT_EQ(Eval("GetDeviceList(0)[0].id"), "Flight Stick");
    EXPECT_EQ(Eval("GetDeviceList(0)[0].caps == DeviceCapsNone"), "true");
    Do("past <- DeviceNewFromIndex(1)");
    EXPECT_EQ(Object<nInterfaceDevice>("past", kObjectTypeHidDevice), nullptr);

    Do("stick <- DeviceNew(\"Flight Stick\"); other <- DeviceNew(\"flight stick\")");
    ASSERT_NE(Object<nInterfaceDevice>("stick", kObjectTypeHidDevice), nullptr);
    EXPECT_EQ(Object<nInterfaceDevice>("other", kObjectTypeHidDevice), nullptr) << "case counts";
    EXPECT_EQ(Eval("DeviceGetName(stick)"), "Flight Stick");
    ASSERT_TRUE(stick.SetButton(0, true));
    ASSERT_TRUE(stick.SetAxis(0, 1000));
    Do("DeviceUpdate(stick)");
    // A pressed button reads 128, and axis values are moved up by 32768, so 1000 becomes 33768.
    // Reading this way leaves the value in place, as the repeated read shows.
    EXPECT_EQ(Eval("DeviceGetFunction(stick, DeviceButton0)"), "128");
    EXPECT_EQ(Eval("DeviceGetFunction(stick, DeviceButton0)"), "128");
    EXPECT_EQ(Eval("DeviceGetFunction(stick, DeviceButton1)"), "0");
    EXPECT_EQ(Eval("DeviceGetFunction(stick, DeviceAxisX)"), "33768");
    EXPECT_EQ(Eval("DeviceSeekFunction(stick, DeviceButton0, 128)"), "true");
    EXPECT_EQ(Eval("DeviceSeekFunction(stick, -1, 128)"), "false");
    EXPECT_EQ(Eval("DeviceGetFunction(stick, 29)"), "0");
    ASSERT_TRUE(stick.SetButton(0, false));
    ASSERT_TRUE(stick.SetAxis(0, 2000));
    Do("DeviceUpdate(stick)");
    // Pools come newest first.
    EXPECT_EQ(Eval("DevicePoolFunction(stick, DeviceAxisX)"), "34768");
    // Get and seek took nothing out, so the value of the first update, 32768 + 1000, is still
    // pooled behind the newer 32768 + 2000.
    EXPECT_EQ(Eval("DevicePoolFunction(stick, DeviceAxisX)"), "33768");
    Do("DeviceSetEffect(stick, 5000); DeviceSetEffect(stick, (0.0/0.0)); "
       "DeviceSetFunctionBounceFilter(stick, 40, true)");

    // Both names refer to one handle, so deleting through either leaves both with a deleted
    // native.
    Do("same <- stick; DeviceDelete(stick)");
    for (const char* call : {"DeviceGetName(same)", "DeviceUpdate(stick)", "DeviceDelete(same)"})
        EXPECT_EQ(Eval(call), "error: Expected 'HID' got 'Deleted native'") << call;
    // Only the last of several devices of one name is made.
    Virtual twin(options);
    ASSERT_TRUE(twin.IsAttached());
    log.Clear();
    Do("last <- DeviceNew(\"Flight Stick\")");
    EXPECT_EQ(log.Count("Creating device 'Flight Stick'.\n"), 1);
}

} // namespace
