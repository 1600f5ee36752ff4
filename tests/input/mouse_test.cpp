/*
 * Polls an nInterfaceMouse against the recording backend and checks the position and button values
 * it enters. A test moves the cursor or presses buttons in the backend, calls Update and empties a
 * function's channel with Drain. Absolute mode scales the cursor over the client area, while the
 * relative mode that a new mouse starts in enters the motion since the last poll and may warp the
 * cursor. Positions need the window given to InitializeDirectInput; buttons do not.
 */
#include "input/device.h"
#include "input/gamedevice.h"
#include "recording_backend.h"

#include "../support/log_capture.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using platform::MouseButton;

// Every value a function holds after a poll, newest first.
std::vector<int32_t> Drain(nInterfaceDevice& device, int32_t function) {
    std::vector<int32_t> values;
    int32_t value = 0;
    // The limit of 16 ends the loop even if pooling kept succeeding.
    while (values.size() < 16 && device.PoolFunction(function, &value, nullptr, true))
        values.push_back(value);
    return values;
}

class MouseTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeDirectInput(nRecordingInputScope::Window()); }
    nRecordingInputScope m_scope;
    nRecordingInputBackend& m_backend = m_scope.backend;
};

struct AbsoluteCase {
    const char* name;
    int width, height, x, y;
    std::vector<int32_t> x_values, y_values;
};
// Names the case in test listings.
void PrintTo(const AbsoluteCase& c, std::ostream* os) { *os << c.name; }

class MouseAbsolute : public MouseTest, public ::testing::WithParamInterface<AbsoluteCase> {};

TEST_P(MouseAbsolute, ScalesTheCursorOverTheClientArea) {
    const AbsoluteCase& c = GetParam();
    m_backend.client_width = c.width;
    m_backend.client_height = c.height;
    m_backend.MoveCursor(c.x, c.y);
    nInterfaceMouse mouse;
    mouse.SetAbsoluteMode(true);
    ASSERT_TRUE(mouse.Update());
    EXPECT_EQ(Drain(mouse, kMouseX), c.x_values);
    EXPECT_EQ(Drain(mouse, kMouseY), c.y_values);
    EXPECT_TRUE(m_backend.warps.empty()) << "absolute mode leaves the cursor alone";
}

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// A position becomes x * 65535 / width, cut towards zero: 320 of 640 gives 32767, and -10 gives
// -1023. In FarOutside 40000 * 65535 is 2621400000, too big for int32_t, so the product needs a
// wider type and the result is held at the limits. An axis whose size is 0 gets no value, and the
// other still gets its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, MouseAbsolute,
    ::testing::Values(AbsoluteCase{"Middle", 640, 480, 320, 240, {32767}, {32767}},
                      AbsoluteCase{"TopLeft", 640, 480, 0, 0, {0}, {0}},
                      AbsoluteCase{"BottomRight", 640, 480, 640, 480, {65535}, {65535}},
                      // outside the client area the values leave 0..65535
                      AbsoluteCase{"Outside", 640, 480, -10, 500, {-1023}, {68265}},
                      // far outside a tiny window the product would overflow 32 bits
                      AbsoluteCase{"FarOutside", 1, 1, 40000, -40000, {kMax}, {-kMax - 1}},
                      AbsoluteCase{"NoWidth", 0, 480, 10, 240, {}, {32767}},
                      AbsoluteCase{"NoHeight", 640, 0, 320, 10, {32767}, {}}),
    [](const auto& test) { return std::string(test.param.name); });

struct RelativeCase {
    const char* name;
    int x, y;             // where the cursor is at the poll
    int moved_x, moved_y; // where it must be put; equal: not moved
};
// Names the case in test listings.
void PrintTo(const RelativeCase& c, std::ostream* os) { *os << c.name; }

class MouseRelative : public MouseTest, public ::testing::WithParamInterface<RelativeCase> {};

// Near an edge the cursor is put towards the far side, which leaves it room to go on moving: 10
// becomes 586 and 630 becomes 54, a jump of 576 across; 10 becomes 426 and 470 becomes 54, a jump
// of 416 down. The motion is taken before the jump, so NearLeft still enters (10 - 320) * 65535 /
// 1024 = -19839.
TEST_P(MouseRelative, KeepsTheCursorAwayFromTheEdges) {
    const RelativeCase& c = GetParam();
    m_backend.MoveCursor(320, 240);
    nInterfaceMouse mouse; // remembers the cursor where it is built
    m_backend.MoveCursor(c.x, c.y);
    ASSERT_TRUE(mouse.Update());
    // The motion since the last poll, on the scale of the screen's width.
    EXPECT_EQ(Drain(mouse, kMouseX), std::vector<int32_t>{(c.x - 320) * 65535 / 1024});
    // Divided by the screen's width as well, so equal motion gives equal values on both axes.
    EXPECT_EQ(Drain(mouse, kMouseY), std::vector<int32_t>{(c.y - 240) * 65535 / 1024});
    if (c.moved_x == c.x && c.moved_y == c.y) {
        EXPECT_TRUE(m_backend.warps.empty());
    } else {
        ASSERT_EQ(m_backend.warps.size(), 1u);
        EXPECT_EQ(m_backend.warps[0], std::make_pair(c.moved_x, c.moved_y));
    }
    // The next poll measures from where the cursor was put.
    ASSERT_TRUE(mouse.Update());
    EXPECT_EQ(Drain(mouse, kMouseX), std::vector<int32_t>{0});
    EXPECT_EQ(Drain(mouse, kMouseY), std::vector<int32_t>{0});
}

INSTANTIATE_TEST_SUITE_P(Cases, MouseRelative,
                         ::testing::Values(RelativeCase{"Inside", 420, 250, 420, 250},
                                           RelativeCase{"NearLeft", 10, 240, 586, 240},
                                           RelativeCase{"NearRight", 630, 240, 54, 240},
                                           RelativeCase{"NearTop", 320, 10, 320, 426},
                                           RelativeCase{"NearBottom", 320, 470, 320, 54},
                                           RelativeCase{"NearCorner", 5, 475, 581, 59}),
                         [](const auto& test) { return std::string(test.param.name); });

// The scale divides by the screen's width, so a width of 0 must be caught first. Update still
// succeeds and the axis is left empty.
TEST_F(MouseTest, RelativeModeWithoutAScreenWidthPushesNothing) {
    m_backend.screen_width = 0;
    nInterfaceMouse mouse;
    m_backend.MoveCursor(100, 100);
    ASSERT_TRUE(mouse.Update());
    EXPECT_TRUE(Drain(mouse, kMouseX).empty());
}

struct ButtonCase {
    const char* name;
    int32_t function;
    MouseButton button;
};
// Names the case in test listings.
void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.name; }

class MouseButtons : public MouseTest, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(MouseButtons, HeldForThreePollsGivesThreeValuesOrOneWithTheFilter) {
    const ButtonCase& c = GetParam();
    for (bool filter : {false, true}) {
        SCOPED_TRACE(filter ? "filter on" : "filter off");
        nInterfaceMouse mouse;
        mouse.SetFunctionBounceFilter(c.function, filter);
        m_backend.Press(c.button);
        std::vector<int32_t> values;
        for (int poll = 0; poll < 3; ++poll) {
            ASSERT_TRUE(mouse.Update());
            for (int32_t v : Drain(mouse, c.function)) values.push_back(v);
        }
        const std::vector<int32_t> expected =
            filter ? std::vector<int32_t>{1} : std::vector<int32_t>{1, 1, 1};
        EXPECT_EQ(values, expected);
        // Released, then pressed again: a new press enters.
        m_backend.Release(c.button);
        // This poll sees the button up before the next press, so the filter has a release to go
        // by.
        ASSERT_TRUE(mouse.Update());
        m_backend.Press(c.button);
        ASSERT_TRUE(mouse.Update());
        EXPECT_EQ(Drain(mouse, c.function), std::vector<int32_t>{1});
        m_backend.Release(c.button);
    }
}

// Nothing is drained after the first poll, so the 1 is still waiting when the second Update runs.
// That poll must discard it, and it enters no 0 either: a button that is up leaves the channel
// empty.
TEST_P(MouseButtons, AReleasedButtonReadsNothingAtTheNextPoll) {
    const ButtonCase& c = GetParam();
    nInterfaceMouse mouse;
    m_backend.Press(c.button);
    ASSERT_TRUE(mouse.Update());
    m_backend.Release(c.button);
    ASSERT_TRUE(mouse.Update());
    int32_t value = -1;
    EXPECT_FALSE(mouse.PoolFunction(c.function, &value, nullptr, true));
    EXPECT_EQ(value, -1);
}

// Press and release both come before the poll, so the button is up when it is read; the press must
// be remembered until one poll has delivered it.
TEST_P(MouseButtons, APressReleasedBetweenPollsIsSeenOnce) {
    const ButtonCase& c = GetParam();
    nInterfaceMouse mouse;
    m_backend.Press(c.button);
    m_backend.Release(c.button);
    ASSERT_TRUE(mouse.Update());
    EXPECT_EQ(Drain(mouse, c.function), std::vector<int32_t>{1});
    ASSERT_TRUE(mouse.Update());
    EXPECT_TRUE(Drain(mouse, c.function).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, MouseButtons,
                         ::testing::Values(ButtonCase{"Left", kMouseLeft, MouseButton::Left},
                                           ButtonCase{"Right", kMouseRight, MouseButton::Right},
                                           ButtonCase{"Middle", kMouseMiddle, MouseButton::Middle}),
                         [](const auto& test) { return std::string(test.param.name); });

// Here the whole press precedes the constructor, so the first poll must not deliver it.
TEST_F(MouseTest, ButtonsPressedBeforeTheMouseExistedAreNotItsOwn) {
    m_backend.Press(MouseButton::Left);
    m_backend.Release(MouseButton::Left);
    nInterfaceMouse mouse;
    ASSERT_TRUE(mouse.Update());
    EXPECT_TRUE(Drain(mouse, kMouseLeft).empty());
}

// Not a MouseTest, because that fixture's SetUp would supply a window.
TEST(MouseWithoutWindow, ReadsNoPositionButStillItsButtons) {
    nRecordingInputScope scope;
    InitializeDirectInput(nullptr);
    scope.backend.MoveCursor(320, 240);
    // Both modes measure the position against the window, so neither enters an axis value without
    // one, and relative mode does not warp the cursor.
    for (bool absolute : {true, false}) {
        nInterfaceMouse mouse;
        mouse.SetAbsoluteMode(absolute);
        scope.backend.Press(MouseButton::Left);
        ASSERT_TRUE(mouse.Update());
        EXPECT_TRUE(Drain(mouse, kMouseX).empty());
        EXPECT_TRUE(Drain(mouse, kMouseY).empty());
        EXPECT_EQ(Drain(mouse, kMouseLeft), std::vector<int32_t>{1});
        scope.backend.Release(MouseButton::Left);
    }
    EXPECT_TRUE(scope.backend.warps.empty());
}

struct FunctionCase {
    int32_t function;
    bool supported;
    bool warns; // out of every device's range
};

// The mouse supports 0 to 2 and 5 to 7. The other ids tried up to 28 are refused silently, as they
// lie in the range shared by the devices; ids outside it are logged.
TEST_F(MouseTest, FunctionIdsOutsideTheMouseAreRefused) {
    const FunctionCase cases[] = {
        {0, true, false},  {1, true, false},       {2, true, false},   {3, false, false},
        {4, false, false}, {5, true, false},       {6, true, false},   {7, true, false},
        {8, false, false}, {21, false, false},     {28, false, false}, {29, false, true},
        {-1, false, true}, {1 << 30, false, true},
    };
    nInterfaceMouse mouse;
    m_backend.Press(MouseButton::Left);
    for (const FunctionCase& c : cases) {
        SCOPED_TRACE(c.function);
        ASSERT_TRUE(mouse.Update());
        nLogCapture log;
        EXPECT_EQ(mouse.SupportsFunction(c.function), c.supported);
        int32_t value = -7;
        // The result is not checked for supported functions, since just the left button is down
        // and the others may have nothing to give.
        const bool pooled = mouse.PoolFunction(c.function, &value, nullptr, true);
        if (!c.supported) {
            EXPECT_FALSE(pooled);
            EXPECT_EQ(value, -7);
        }
        mouse.SetFunctionBounceFilter(c.function, true);
        const std::string line =
            "[*] Input function " + std::to_string(c.function) + " is out of range (0 to 28).\n";
        // One line comes from PoolFunction and one from SetFunctionBounceFilter; SupportsFunction
        // answers without logging. The count is taken before the filter is switched off again, as
        // that call is not part of the 2.
        EXPECT_EQ(log.Count(line), c.warns ? 2 : 0);
        mouse.SetFunctionBounceFilter(c.function, false);
    }
}

} // namespace
