#include "input/backend.h"
#include "input/device.h"
#include "input/gamedevice.h"

#include <algorithm>
#include <limits>

namespace {

struct ButtonFunction {
    int32_t function;
    platform::MouseButton button;
};
// In the order a poll reads them.
constexpr ButtonFunction kButtons[platform::kMouseButtonCount] = {
    {kMouseLeft, platform::MouseButton::Left},
    {kMouseRight, platform::MouseButton::Right},
    {kMouseMiddle, platform::MouseButton::Middle},
};

bool IsMouseFunction(int32_t function) {
    switch (function) {
    case kMouseX:
    case kMouseY:
    case kMouseThirdAxis:
    case kMouseLeft:
    case kMouseRight:
    case kMouseMiddle: return true;
    default: return false;
    }
}

// value * 65535 / range without the product overflowing: a cursor far outside
// a small window, or a long way off since the last poll.
int32_t Scale(int64_t value, int64_t range) {
    const int64_t scaled = value * 65535 / range;
    return static_cast<int32_t>(std::clamp<int64_t>(scaled, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

} // namespace

nInterfaceMouse::nInterfaceMouse() {
    nInputBackend* backend = GetInputBackend();
    // Presses from before the mouse existed are not its own.
    for (int i = 0; i < platform::kMouseButtonCount; ++i)
        m_seen_presses[i] = backend->GetMouseButtonPressCount(kButtons[i].button);
    int x = 0, y = 0;
    if (platform::Window* window = GetInputWindow()) backend->GetCursorPosition(window, &x, &y);
    m_last_x = x;
    m_last_y = y;
}

void nInterfaceMouse::SetFunctionBounceFilter(int32_t function, bool on) {
    if (!CheckInputFunction(function)) return;
    if (function == kMouseLeft || function == kMouseRight || function == kMouseMiddle)
        m_channels[function].SetBounceFilter(on);
}

bool nInterfaceMouse::SupportsFunction(int32_t function) { return IsMouseFunction(function); }

bool nInterfaceMouse::Update() {
    nInputBackend* backend = GetInputBackend();
    backend->PumpEvents();
    // Every function in use starts empty, so that a poll holds only what
    // it saw.
    for (int32_t function = 0; function < kChannels; ++function)
        if (IsMouseFunction(function)) m_channels[function].Empty();

    for (int i = 0; i < platform::kMouseButtonCount; ++i) {
        nInterfaceChannel& channel = m_channels[kButtons[i].function];
        // Down now, or pressed and released since the last poll.
        const uint32_t presses = backend->GetMouseButtonPressCount(kButtons[i].button);
        const bool pressed =
            backend->IsMouseButtonDown(kButtons[i].button) || presses != m_seen_presses[i];
        m_seen_presses[i] = presses;
        if (pressed) {
            const bool held = channel.GetBounceFilter() && channel.GetLastPushedNonZero();
            if (!held && !channel.Push(1)) return false;
        }
        channel.SetLastPushedNonZero(pressed);
    }

    // Without a window there is no client area to measure the cursor in.
    platform::Window* window = GetInputWindow();
    int x = 0, y = 0;
    if (!window || !backend->GetCursorPosition(window, &x, &y)) return true;
    int width = 0, height = 0;
    backend->GetClientSize(window, &width, &height);

    if (m_absolute) {
        if (width != 0) m_channels[kMouseX].Push(Scale(x, width));
        if (height != 0) m_channels[kMouseY].Push(Scale(y, height));
        return true;
    }

    // Motion on the scale of the screen's width, for both axes.
    const int screen = backend->GetScreenWidth();
    if (screen > 0) {
        m_channels[kMouseX].Push(Scale(static_cast<int64_t>(x) - m_last_x, screen));
        m_channels[kMouseY].Push(Scale(static_cast<int64_t>(y) - m_last_y, screen));
    }
    // Keep the cursor away from the edges so that it can always move on.
    const int cursor_x = x, cursor_y = y;
    if (x < 32) x += width - 64;
    if (y < 32) y += height - 64;
    if (x > width - 32) x += 64 - width;
    if (y > height - 32) y += 64 - height;
    m_last_x = x;
    m_last_y = y;
    if (x != cursor_x || y != cursor_y) backend->WarpCursor(window, x, y);
    return true;
}

bool nInterfaceMouse::PoolFunction(int32_t function, int32_t* value, int32_t*, bool) {
    if (!CheckInputFunction(function) || !IsMouseFunction(function)) return false;
    return m_channels[function].Pull(value, true);
}

nInterfaceMouse* GetGlobalMouse() {
    static nInterfaceMouse mouse;
    return &mouse;
}
