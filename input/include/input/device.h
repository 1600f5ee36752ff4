// Input devices: numbered functions (axes, buttons, the key-press stream),
// each with a channel of its newest values. A caller updates a device (one
// poll of the hardware), then pools or seeks the values it wants.
#pragma once

#include "foundation/strings.h"
#include "input/channel.h"
#include "platform/input.h"

#include <cstdint>

// Function ids shared by every device.
enum nInputFunction : int32_t {
    kDeviceAxisX = 0,
    kDeviceAxisY = 1,
    kDeviceAxisZ = 2,
    kDeviceAxisU = 3,
    kDeviceAxisV = 4,
    kDeviceButton0 = 5, // buttons 0 to 15 are 5 to 20
    kDeviceButton15 = 20,
    kDeviceKeyPress = 21,
    kDeviceLeft = 22,
    kDeviceRight = 23,
    kDeviceUp = 24,
    kDeviceDown = 25,
    kDeviceAxisRX = 26,
    kDeviceAxisRY = 27,
    kDeviceAxisRZ = 28,
    kInputFunctionCount = 29,
};

// Mouse functions.
enum nMouseFunction : int32_t {
    kMouseX = 0,
    kMouseY = 1,
    kMouseThirdAxis = 2,
    kMouseLeft = 5,
    kMouseRight = 6,
    kMouseMiddle = 7,
};

// The codes of the key-press stream; kKeyASCII values carry the character
// in their second byte.
// clang-format off
enum nKeyCode : int32_t {
    kKeyLShift, kKeyRShift, kKeyLCtrl, kKeyRCtrl, kKeyLAlt, kKeyRAlt, kKeyLWin, kKeyRWin,
    kKeyLMenu, kKeyRMenu, kKeyTab, kKeyTilde, kKeyCapsLock, kKeySpace, kKeyBackspace,
    kKeyReturn, kKeyInsert, kKeySuppr, kKeyStart, kKeyEnd, kKeyPageUp, kKeyPageDown,
    kKeyUpArrow, kKeyDownArrow, kKeyLeftArrow, kKeyRightArrow, kKeyEscape,
    kKeyF1, kKeyF2, kKeyF3, kKeyF4, kKeyF5, kKeyF6, kKeyF7, kKeyF8, kKeyF9, kKeyF10,
    kKeyF11, kKeyF12, kKeyPrintScreen, kKeyScrollLock, kKeyPause, kKeyNumLock, kKeyEnter,
    kKeyNumpad0, kKeyNumpad1, kKeyNumpad2, kKeyNumpad3, kKeyNumpad4, kKeyNumpad5,
    kKeyNumpad6, kKeyNumpad7, kKeyNumpad8, kKeyNumpad9, kKeyASCII,
    kKeyCodeCount
};
// clang-format on

// The key-press value of a character key.
constexpr int32_t KeyASCIIValue(char c) {
    return static_cast<int32_t>(static_cast<uint8_t>(c)) * 256 + kKeyASCII;
}

// Function ids and key codes that no device knows are refused with a
// warning line (false) by these checks.
bool CheckInputFunction(int32_t function);
bool CheckKeyCode(int32_t code);

class nInterfaceDevice {
public:
    nInterfaceDevice() = default;
    virtual ~nInterfaceDevice() = default;
    nInterfaceDevice(const nInterfaceDevice&) = delete;
    nInterfaceDevice& operator=(const nInterfaceDevice&) = delete;

    virtual void SetFunctionBounceFilter(int32_t function, bool on) = 0;
    virtual bool SupportsFunction(int32_t function) = 0;
    // One poll of the hardware; false when it failed or a filter refused a
    // value.
    virtual bool Update() = 0;
    // The newest value of the function (and a second value for the
    // functions that have one); false, the outputs untouched, when the
    // channel is empty or the device lacks the function.
    virtual bool PoolFunction(int32_t function, int32_t* value, int32_t* second, bool consume) = 0;
    virtual bool IsAvailable() { return true; }

    // The product name of a game device; the mouse and keyboard have none.
    const nString& GetName() const { return m_name; }

protected:
    nString m_name;
};

// The cursor and the three buttons, measured over the window given to
// InitializeDirectInput. Absolute mode gives positions from 0 to 65535 across
// the client area; relative mode gives the motion since the last poll on the
// same scale of the screen's width, and keeps the cursor away from the
// client area's edges. Buttons give 1 while pressed.
class nInterfaceMouse : public nInterfaceDevice {
public:
    static constexpr int kChannels = 8;

    nInterfaceMouse();

    void SetAbsoluteMode(bool absolute) { m_absolute = absolute; }
    bool GetAbsoluteMode() const { return m_absolute; }

    void SetFunctionBounceFilter(int32_t function, bool on) override;
    bool SupportsFunction(int32_t function) override;
    bool Update() override;
    // Always consumes the value.
    bool PoolFunction(int32_t function, int32_t* value, int32_t* second, bool consume) override;

private:
    bool m_absolute = false;
    int32_t m_last_x = 0;
    int32_t m_last_y = 0;
    nInterfaceChannel m_channels[kChannels];
    uint32_t m_seen_presses[platform::kMouseButtonCount] = {};
};

// The key-press stream (function 21) of a fixed table of keys, letters and
// digits. A held key enters at every poll unless its own filter is on.
class nInterfaceKeyboard : public nInterfaceDevice {
public:
    nInterfaceKeyboard();

    void SetFunctionBounceFilter(int32_t function, bool on) override;
    bool SupportsFunction(int32_t function) override { return function == kDeviceKeyPress; }
    bool Update() override;
    // value: the code (the low byte); second: the character of a kKeyASCII
    // entry. Always consumes.
    bool PoolFunction(int32_t function, int32_t* value, int32_t* second, bool consume) override;
    // Whether the whole value (a character key as KeyASCIIValue) is held.
    bool SeekFunction(int32_t function, int32_t value);
    // A filtered key enters only when it goes down.
    void SetKeyBounceFilter(int32_t code, bool on);

private:
    nInterfaceChannel m_channel;
    bool m_key_filter[kKeyCodeCount] = {};
    bool m_key_was_down[kKeyCodeCount] = {};
    uint32_t m_seen_presses[platform::kKeyCount] = {};
};

// The program's mouse and keyboard, alive for the whole run.
nInterfaceMouse* GetGlobalMouse();
nInterfaceKeyboard* GetGlobalKeyboard();
