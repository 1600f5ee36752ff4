// The devices on the platform back-end: keys and buttons come through the
// system's event queue, game devices are virtual devices the system lists.
#include "input/device.h"
#include "input/gamedevice.h"
#include "platform/testing/drive.h"
#include "platform/window.h"
#include "recording_backend.h"

#include "../support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using platform::Key;
using platform::MouseButton;
using Lines = std::vector<std::string>;
using Virtual = platform::testing::VirtualGameDevice;
namespace drive = platform::testing;

std::vector<int32_t> Drain(nInterfaceDevice& device, int32_t function) {
    std::vector<int32_t> values;
    int32_t value = 0, second = 0;
    while (values.size() < 16 && device.PoolFunction(function, &value, &second, true))
        values.push_back(function == kDeviceKeyPress && value == kKeyASCII ? second * 256 + value
                                                                           : value);
    return values;
}

class SdlInput : public ::testing::Test {
protected:
    void TearDown() override {
        ReleaseDirectInput();
        platform::CloseWindow(m_window);
    }
    void OpenWindow() {
        platform::WindowOptions options;
        options.width = 640;
        options.height = 480;
        m_window = platform::OpenWindow(options);
        ASSERT_NE(m_window, nullptr) << platform::LastError();
    }
    platform::Window* m_window = nullptr;
};

TEST_F(SdlInput, KeyboardReadsTheKeysOfTheEventQueue) {
    ASSERT_TRUE(InitializeDirectInput(nullptr)); // the keyboard needs no window
    nInterfaceKeyboard keyboard;
    ASSERT_TRUE(drive::PushKey(Key::RShift, true));
    ASSERT_TRUE(drive::PushKey(Key::A, true));
    ASSERT_TRUE(keyboard.Update());
    EXPECT_EQ(Drain(keyboard, kDeviceKeyPress),
              (std::vector<int32_t>{KeyASCIIValue('A'), kKeyRShift}));
    ASSERT_TRUE(drive::PushKey(Key::RShift, false));
    ASSERT_TRUE(keyboard.Update());
    EXPECT_EQ(Drain(keyboard, kDeviceKeyPress), std::vector<int32_t>{KeyASCIIValue('a')});
    ASSERT_TRUE(drive::PushKey(Key::A, false));
    // Escape pressed and released between two polls is still seen, once.
    ASSERT_TRUE(drive::PushKey(Key::Escape, true));
    ASSERT_TRUE(drive::PushKey(Key::Escape, false));
    ASSERT_TRUE(keyboard.Update());
    EXPECT_EQ(Drain(keyboard, kDeviceKeyPress), std::vector<int32_t>{kKeyEscape});
    ASSERT_TRUE(keyboard.Update());
    EXPECT_TRUE(Drain(keyboard, kDeviceKeyPress).empty());
}

TEST_F(SdlInput, GlobalDevicesExistForTheWholeRun) {
    ASSERT_TRUE(InitializeDirectInput(nullptr));
    EXPECT_EQ(GetGlobalKeyboard(), GetGlobalKeyboard());
    EXPECT_EQ(GetGlobalMouse(), GetGlobalMouse());
    ASSERT_TRUE(drive::PushKey(Key::F5, true));
    ASSERT_TRUE(GetGlobalKeyboard()->Update());
    EXPECT_EQ(Drain(*GetGlobalKeyboard(), kDeviceKeyPress), std::vector<int32_t>{kKeyF5});
    ASSERT_TRUE(drive::PushKey(Key::F5, false));
    ASSERT_TRUE(GetGlobalKeyboard()->Update());
}

TEST_F(SdlInput, MouseMeasuresTheRenderWindow) {
    OpenWindow();
    ASSERT_TRUE(InitializeDirectInput(m_window));
    nInterfaceMouse mouse;
    mouse.SetAbsoluteMode(true);
    ASSERT_TRUE(drive::PushMouseMotion(m_window, 320, 240));
    ASSERT_TRUE(drive::PushMouseButton(m_window, MouseButton::Right, true, 320, 240));
    ASSERT_TRUE(mouse.Update());
    EXPECT_EQ(Drain(mouse, kMouseX), std::vector<int32_t>{32767});
    EXPECT_EQ(Drain(mouse, kMouseY), std::vector<int32_t>{32767});
    EXPECT_EQ(Drain(mouse, kMouseRight), std::vector<int32_t>{1});
    EXPECT_TRUE(Drain(mouse, kMouseLeft).empty());
    ASSERT_TRUE(drive::PushMouseButton(m_window, MouseButton::Right, false, 320, 240));
    ASSERT_TRUE(mouse.Update());
    EXPECT_TRUE(Drain(mouse, kMouseRight).empty());
}

TEST_F(SdlInput, RelativeMouseMovesTheCursorBackFromTheEdge) {
    OpenWindow();
    ASSERT_TRUE(InitializeDirectInput(m_window));
    ASSERT_TRUE(drive::PushMouseMotion(m_window, 320, 240));
    platform::PumpEvents();
    nInterfaceMouse mouse;
    ASSERT_TRUE(drive::PushMouseMotion(m_window, 10, 240));
    ASSERT_TRUE(mouse.Update());
    const int screen = platform::GetScreenWidth();
    ASSERT_GT(screen, 0);
    EXPECT_EQ(Drain(mouse, kMouseX), std::vector<int32_t>{-310 * 65535 / screen});
    int x = 0, y = 0;
    ASSERT_TRUE(platform::GetCursorPosition(m_window, &x, &y));
    EXPECT_EQ(x, 586);
    EXPECT_EQ(y, 240);
    ASSERT_TRUE(mouse.Update());
    EXPECT_EQ(Drain(mouse, kMouseX), std::vector<int32_t>{0}) << "measured from where it was put";
}

TEST_F(SdlInput, MouseWithoutAWindowReadsNothing) {
    OpenWindow();
    ASSERT_TRUE(InitializeDirectInput(nullptr));
    ASSERT_TRUE(drive::PushMouseMotion(m_window, 320, 240));
    for (bool absolute : {true, false}) {
        nInterfaceMouse mouse;
        mouse.SetAbsoluteMode(absolute);
        ASSERT_TRUE(mouse.Update());
        int32_t value = -1;
        EXPECT_FALSE(mouse.PoolFunction(kMouseX, &value, nullptr, true));
        EXPECT_EQ(value, -1);
    }
}

Virtual::Options Controller(const char* name = nullptr, bool rumble = false) {
    Virtual::Options options;
    options.name = name;
    options.rumble = rumble;
    return options;
}

TEST_F(SdlInput, NoGameDevicePresent) {
    ASSERT_TRUE(InitializeDirectInput(nullptr));
    nList<nInterfaceDesc*> list;
    nLogCapture log;
    EnumerateInputDevices(list);
    EXPECT_EQ(log.Lines(), Lines{"[H] Starting input device enumeration.\n"});
    EXPECT_EQ(list.GetCount(), 0u);
    std::unique_ptr<nInterfaceInstance> any(CreateInputDeviceAt(0));
    EXPECT_EQ(any, nullptr);
}

TEST_F(SdlInput, ControllerIsListedAndReadThroughItsLayout) {
    ASSERT_TRUE(InitializeDirectInput(nullptr));
    Virtual pad(Controller());
    ASSERT_TRUE(pad.IsAttached());
    nLogCapture log;
    std::unique_ptr<nInterfaceInstance> device(CreateInputDeviceAt(0));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(log.Lines(), (Lines{"[H] Starting input device enumeration.\n",
                                  "    Device 'Virtual Controller': FF = FALSE.\n",
                                  "Creating device 'Virtual Controller'.\n",
                                  "[!] Failed to create device force feedback effect.\n"}));
    // The virtual controller's axes: left stick, right stick, triggers; its
    // buttons: A, B, X, Y, back, guide, start, sticks, shoulders, pad, misc.
    ASSERT_TRUE(pad.SetAxis(0, 1000));    // left X
    ASSERT_TRUE(pad.SetAxis(1, -32768));  // left Y
    ASSERT_TRUE(pad.SetAxis(3, 32767));   // right Y
    ASSERT_TRUE(pad.SetAxis(4, 32767));   // left trigger, fully in
    ASSERT_TRUE(pad.SetAxis(5, -32768));  // right trigger, released
    ASSERT_TRUE(pad.SetButton(0, true));  // A
    ASSERT_TRUE(pad.SetButton(9, true));  // left shoulder
    ASSERT_TRUE(pad.SetButton(6, true));  // start
    ASSERT_TRUE(pad.SetButton(11, true)); // pad up: a hat, not read
    ASSERT_TRUE(pad.SetHat(0, drive::kHatUp));
    ASSERT_TRUE(device->Update());
    const std::pair<int32_t, int32_t> expected[] = {
        {kDeviceAxisX, 33768},   {kDeviceAxisY, 0},         {kDeviceAxisZ, 65535},
        {kDeviceAxisRX, 32768},  {kDeviceAxisRY, 65535},    {kDeviceAxisRZ, 0},
        {kDeviceAxisU, 0},       {kDeviceAxisV, 0},         {kDeviceButton0, 128},
        {kDeviceButton0 + 1, 0}, {kDeviceButton0 + 4, 128}, {kDeviceButton0 + 7, 128},
    };
    for (const auto& [function, value] : expected) {
        int32_t got = -1;
        ASSERT_TRUE(device->PoolFunction(function, &got, nullptr, true)) << function;
        EXPECT_EQ(got, value) << function;
    }
    int32_t held = 0;
    for (int32_t button = kDeviceButton0; button <= kDeviceButton15; ++button) {
        int32_t got = 0;
        if (device->PoolFunction(button, &got, nullptr, false)) held += got != 0;
    }
    EXPECT_EQ(held, 0) << "no other button reads as held";
}

TEST_F(SdlInput, JoystickIsReadInItsOwnOrder) {
    ASSERT_TRUE(InitializeDirectInput(nullptr));
    Virtual::Options options;
    options.controller = false;
    options.name = "Flight Stick";
    options.axes = 9; // one more than the engine stores
    options.buttons = 20;
    Virtual stick(options);
    ASSERT_TRUE(stick.IsAttached());
    std::unique_ptr<nInterfaceInstance> device(CreateInputDeviceNamed("Flight Stick"));
    ASSERT_NE(device, nullptr);
    for (int axis = 0; axis < 9; ++axis) ASSERT_TRUE(stick.SetAxis(axis, int16_t(axis * 1000)));
    ASSERT_TRUE(stick.SetButton(15, true));
    ASSERT_TRUE(stick.SetButton(16, true)); // beyond the sixteen the engine stores
    ASSERT_TRUE(device->Update());
    const int32_t order[] = {kDeviceAxisX,  kDeviceAxisY,  kDeviceAxisZ, kDeviceAxisRX,
                             kDeviceAxisRY, kDeviceAxisRZ, kDeviceAxisU, kDeviceAxisV};
    for (int axis = 0; axis < 8; ++axis) {
        int32_t got = -1;
        ASSERT_TRUE(device->PoolFunction(order[axis], &got, nullptr, true));
        EXPECT_EQ(got, 32768 + axis * 1000) << axis;
    }
    EXPECT_TRUE(device->SeekFunction(kDeviceButton15, 128));
    EXPECT_TRUE(device->SeekFunction(kDeviceButton15 - 1, 0));
}

TEST_F(SdlInput, UnpluggedWhilePolledThenCreatedAgain) {
    ASSERT_TRUE(InitializeDirectInput(nullptr));
    auto pad = std::make_unique<Virtual>(Controller("Travel Pad"));
    std::unique_ptr<nInterfaceInstance> device(CreateInputDeviceNamed("Travel Pad"));
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->Update());
    pad->Detach();
    EXPECT_FALSE(device->Update());
    EXPECT_FALSE(device->Update());
    device.reset();
    nLogCapture log;
    std::unique_ptr<nInterfaceInstance> none(CreateInputDeviceNamed("Travel Pad"));
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(log.Has("[*] No game device is named 'Travel Pad'.\n"));
    // Plugged in again: a new device of the same name is usable.
    pad = std::make_unique<Virtual>(Controller("Travel Pad"));
    device.reset(CreateInputDeviceNamed("Travel Pad"));
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(pad->SetButton(1, true));
    ASSERT_TRUE(device->Update());
    EXPECT_TRUE(device->SeekFunction(kDeviceButton0 + 1, 128));
    // Released and created again while plugged in.
    device.reset(CreateInputDeviceNamed("Travel Pad"));
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->Update());
}

TEST_F(SdlInput, SeveralDevicesOfOneName) {
    ASSERT_TRUE(InitializeDirectInput(nullptr));
    Virtual first(Controller("Twin"));
    Virtual second(Controller("Twin"));
    ASSERT_TRUE(second.SetButton(2, true));
    nLogCapture log;
    std::unique_ptr<nInterfaceInstance> device(CreateInputDeviceNamed("Twin"));
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(log.Has("[*] 2 game devices are named 'Twin'; the last one is taken.\n"));
    EXPECT_EQ(log.Count("Creating device 'Twin'.\n"), 1);
    ASSERT_TRUE(device->Update());
    EXPECT_TRUE(device->SeekFunction(kDeviceButton0 + 2, 128)) << "the second one was taken";
}

TEST_F(SdlInput, RumbleCarriesTheForceStrength) {
    ASSERT_TRUE(InitializeDirectInput(nullptr));
    Virtual pad(Controller("Rumble Pad", true));
    nLogCapture log;
    std::unique_ptr<nInterfaceInstance> device(CreateInputDeviceNamed("Rumble Pad"));
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(log.Has("    Device 'Rumble Pad': FF = TRUE.\n"));
    EXPECT_FALSE(log.Has("[!] Failed to create device force feedback effect.\n"));
    ASSERT_TRUE(device->HasEffect());
    const struct {
        float magnitude;
        uint16_t strength;
    } cases[] = {
        {5000.0f, 32766}, {-5000.0f, 32766}, {10000.0f, 65535}, {40000.0f, 65535}, {0.0f, 0}};
    // The device is asked again only when the strength changes.
    for (const auto& c : cases) {
        device->SetEffect(c.magnitude);
        EXPECT_EQ(pad.GetRumbleLow(), c.strength) << c.magnitude;
        EXPECT_EQ(pad.GetRumbleHigh(), c.strength) << c.magnitude;
    }
    device->SetEffect(7000.0f);
    const int before = pad.GetRumbleCount();
    device.reset();
    EXPECT_GT(pad.GetRumbleCount(), before);
    EXPECT_EQ(pad.GetRumbleLow(), 0) << "deleting the device stops the force";
}

// The platform back-end with the force recorded in place of the device's own.
class ForceRecordingBackend : public nPlatformInputBackend {
public:
    std::unique_ptr<nForceEffect> CreateConstantForce(nGameDeviceLink*) override {
        return std::make_unique<nForceRecorder>(calls);
    }
    Lines calls;
};

TEST_F(SdlInput, ForceOfARealDeviceGoesThroughTheSeam) {
    ForceRecordingBackend backend;
    SetInputBackend(&backend);
    ASSERT_TRUE(InitializeDirectInput(nullptr));
    {
        Virtual pad(Controller("Seam Pad"));
        std::unique_ptr<nInterfaceInstance> device(CreateInputDeviceNamed("Seam Pad"));
        ASSERT_NE(device, nullptr);
        device->SetEffect(-2500.9f);
        device->SetEffect(std::nanf(""));
        device->SetEffect(1e9f);
        ASSERT_TRUE(device->Update());
    }
    EXPECT_EQ(backend.calls, (Lines{"force 0 0", "start", "force -2500 0", "start", "force 10000 0",
                                    "start", "stop", "destroy"}));
    ReleaseDirectInput();
    SetInputBackend(nullptr);
}

} // namespace
