// The window and the event state of the platform layer, driven through the
// system's own event queue.
#include "platform/gamedevice.h"
#include "platform/input.h"
#include "platform/testing/drive.h"
#include "platform/window.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using platform::Key;
using platform::MouseButton;
namespace drive = platform::testing;

class PlatformEvents : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(platform::OpenInput()) << platform::LastError(); }
    void TearDown() override {
        for (platform::Window* window : m_windows) platform::CloseWindow(window);
        platform::CloseInput();
    }
    platform::Window* Open(int width, int height) {
        platform::WindowOptions options;
        options.title = "test";
        options.width = width;
        options.height = height;
        platform::Window* window = platform::OpenWindow(options);
        if (window) m_windows.push_back(window);
        return window;
    }

    std::vector<platform::Window*> m_windows;
};

TEST_F(PlatformEvents, KeysAreDownBetweenTheirEventsAndCountPresses) {
    const uint32_t before = platform::GetKeyPressCount(Key::Q);
    ASSERT_TRUE(drive::PushKey(Key::Q, true));
    EXPECT_FALSE(platform::IsKeyDown(Key::Q)) << "state changes only when events are pumped";
    platform::PumpEvents();
    EXPECT_TRUE(platform::IsKeyDown(Key::Q));
    EXPECT_EQ(platform::GetKeyPressCount(Key::Q), before + 1);
    ASSERT_TRUE(drive::PushKey(Key::Q, false));
    // Pressed and released between two pumps: up, yet counted.
    ASSERT_TRUE(drive::PushKey(Key::Q, true));
    ASSERT_TRUE(drive::PushKey(Key::Q, false));
    platform::PumpEvents();
    EXPECT_FALSE(platform::IsKeyDown(Key::Q));
    EXPECT_EQ(platform::GetKeyPressCount(Key::Q), before + 2);
    EXPECT_FALSE(platform::IsKeyDown(Key::W)) << "other keys untouched";
}

TEST_F(PlatformEvents, EveryKeyComesBackAsItself) {
    for (int i = 0; i < platform::kKeyCount; ++i) {
        const Key key = static_cast<Key>(i);
        SCOPED_TRACE(i);
        ASSERT_TRUE(drive::PushKey(key, true));
        platform::PumpEvents();
        for (int j = 0; j < platform::kKeyCount; ++j)
            EXPECT_EQ(platform::IsKeyDown(static_cast<Key>(j)), i == j) << j;
        ASSERT_TRUE(drive::PushKey(key, false));
        platform::PumpEvents();
        EXPECT_FALSE(platform::IsKeyDown(key));
    }
}

TEST_F(PlatformEvents, MouseButtonsFollowTheirEvents) {
    const uint32_t before = platform::GetMouseButtonPressCount(MouseButton::Middle);
    ASSERT_TRUE(drive::PushMouseButton(nullptr, MouseButton::Middle, true, 0, 0));
    platform::PumpEvents();
    EXPECT_TRUE(platform::IsMouseButtonDown(MouseButton::Middle));
    EXPECT_FALSE(platform::IsMouseButtonDown(MouseButton::Left));
    EXPECT_EQ(platform::GetMouseButtonPressCount(MouseButton::Middle), before + 1);
    ASSERT_TRUE(drive::PushMouseButton(nullptr, MouseButton::Middle, false, 0, 0));
    platform::PumpEvents();
    EXPECT_FALSE(platform::IsMouseButtonDown(MouseButton::Middle));
}

TEST_F(PlatformEvents, WindowReportsItsClientSize) {
    platform::Window* window = Open(320, 200);
    ASSERT_NE(window, nullptr) << platform::LastError();
    int width = 0, height = 0;
    EXPECT_TRUE(platform::GetWindowClientSize(window, &width, &height));
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 200);
    EXPECT_GT(platform::GetScreenWidth(), 0);
    EXPECT_FALSE(platform::GetWindowClientSize(nullptr, &width, &height));
    EXPECT_EQ(width, 0);
}

TEST_F(PlatformEvents, CursorIsTrackedPerWindow) {
    platform::Window* first = Open(320, 200);
    platform::Window* second = Open(320, 200);
    ASSERT_TRUE(first && second) << platform::LastError();
    int x = -1, y = -1;
    platform::PumpEvents();
    EXPECT_FALSE(platform::GetCursorPosition(first, &x, &y)) << "not seen over it yet";
    ASSERT_TRUE(drive::PushMouseMotion(first, 700, -3)); // dragged out of the client area
    platform::PumpEvents();
    ASSERT_TRUE(platform::GetCursorPosition(first, &x, &y));
    EXPECT_EQ(x, 700);
    EXPECT_EQ(y, -3);
    EXPECT_FALSE(platform::GetCursorPosition(second, &x, &y));
    platform::WarpCursor(second, 12, 34);
    platform::PumpEvents();
    ASSERT_TRUE(platform::GetCursorPosition(second, &x, &y));
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, 34);
    ASSERT_TRUE(platform::GetCursorPosition(first, &x, &y));
    EXPECT_EQ(x, 700);
}

TEST_F(PlatformEvents, ClosingAWindowIsAQuitRequest) {
    platform::Window* window = Open(64, 64);
    ASSERT_NE(window, nullptr) << platform::LastError();
    platform::PumpEvents();
    const uint32_t before = platform::GetQuitRequestCount();
    ASSERT_TRUE(drive::PushWindowClose(window));
    platform::PumpEvents();
    EXPECT_EQ(platform::GetQuitRequestCount(), before + 1);
}

TEST(PlatformInput, NothingIsReadWhileNoSystemRuns) {
    ASSERT_FALSE(platform::IsInputOpen());
    platform::PumpEvents();
    EXPECT_FALSE(drive::PushKey(Key::A, true));
    EXPECT_TRUE(platform::ListGameDevices().empty());
    EXPECT_EQ(platform::GameDevice::Open(0), nullptr);
    EXPECT_EQ(platform::GetScreenWidth(), 0);
}

// The game-device side starts at its first look and from then on follows
// devices plugged in and out, also after the input closed and opened again.
TEST(PlatformInput, GameDevicesPluggedInLaterAreListedAndRead) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(platform::OpenInput());
        EXPECT_TRUE(platform::ListGameDevices().empty());
        {
            drive::VirtualGameDevice::Options options;
            options.name = "Late Pad";
            drive::VirtualGameDevice pad(options);
            ASSERT_TRUE(pad.IsAttached());
            const std::vector<platform::GameDeviceInfo> list = platform::ListGameDevices();
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(list[0].name, "Late Pad");
            EXPECT_EQ(list[0].instance, pad.GetInstance());
            std::unique_ptr<platform::GameDevice> device(
                platform::GameDevice::Open(list[0].instance));
            ASSERT_NE(device, nullptr);
            ASSERT_TRUE(pad.SetButton(0, true));
            platform::GameDeviceState state;
            ASSERT_TRUE(device->Read(&state));
            EXPECT_TRUE(state.buttons[0]);
        }
        EXPECT_TRUE(platform::ListGameDevices().empty()) << "unplugged";
        platform::CloseInput();
        EXPECT_TRUE(platform::ListGameDevices().empty());
        drive::VirtualGameDevice after_close(drive::VirtualGameDevice::Options{});
        EXPECT_FALSE(after_close.IsAttached());
    }
}

TEST(PlatformInput, OpeningIsCounted) {
    ASSERT_TRUE(platform::OpenInput());
    ASSERT_TRUE(platform::OpenInput());
    platform::CloseInput();
    EXPECT_TRUE(platform::IsInputOpen());
    EXPECT_TRUE(drive::PushKey(Key::A, true));
    platform::CloseInput();
    EXPECT_FALSE(platform::IsInputOpen());
    platform::CloseInput(); // one close too many does nothing
    EXPECT_FALSE(platform::IsInputOpen());
}

} // namespace
