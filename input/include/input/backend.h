// What the input devices need of the system, as one small interface: the
// platform layer answers it in a running program, and tests may install a
// back-end of their own for the whole process.
#pragma once

#include "platform/input.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
struct Window;
}

// One reading of a game device in the engine's terms, in the order the
// device stores them: axes from 0 to 65535 (an axis the device lacks reads
// 0), buttons 0 when up and 128 when down.
struct nGameDeviceState {
    int32_t x = 0, y = 0, z = 0;
    int32_t rx = 0, ry = 0, rz = 0;
    int32_t sliders[2] = {};
    uint8_t buttons[16] = {};
};

struct nGameDeviceInfo {
    std::string name; // the product name
    int32_t instance = -1;
    bool force_feedback = false;
};

// A constant force played on a game device; destroying it stops it.
class nForceEffect {
public:
    virtual ~nForceEffect() = default;
    // magnitude: -10000 to 10000, pushing towards the positive end of the
    // axis (0 the device's first) when positive.
    virtual bool SetConstantForce(int32_t magnitude, int32_t axis) = 0;
    // Plays from the start until stopped.
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
};

// An opened game device; destroying it releases the device, so that it can be
// opened again.
class nGameDeviceLink {
public:
    virtual ~nGameDeviceLink() = default;
    // True also when the device has no centring spring.
    virtual bool DisableAutocenter() = 0;
    // False (the state untouched) when the device cannot be read, as once it
    // has been unplugged.
    virtual bool Read(nGameDeviceState* state) = 0;
};

class nInputBackend {
public:
    virtual ~nInputBackend() = default;

    // --- Game devices ---------------------------------------------------------
    // Starts the game-device side; false when the system has none.
    virtual bool OpenGameInput() = 0;
    virtual void CloseGameInput() = 0;
    // The attached devices in the system's order.
    virtual std::vector<nGameDeviceInfo> ListGameDevices() = 0;
    // Null when no attached device has the instance id or it cannot be opened.
    virtual std::unique_ptr<nGameDeviceLink> OpenGameDevice(int32_t instance) = 0;
    // Null when the device can play no force; the effect is destroyed before
    // its device.
    virtual std::unique_ptr<nForceEffect> CreateConstantForce(nGameDeviceLink* device) = 0;

    // --- Keyboard and mouse ---------------------------------------------------
    // Brings the state below up to date.
    virtual void PumpEvents() = 0;
    virtual bool IsKeyDown(platform::Key key) = 0;
    // Presses so far; a reader that remembers the count catches a press that
    // was released before it looked.
    virtual uint32_t GetKeyPressCount(platform::Key key) = 0;
    virtual bool IsMouseButtonDown(platform::MouseButton button) = 0;
    virtual uint32_t GetMouseButtonPressCount(platform::MouseButton button) = 0;
    // Client coordinates of the cursor over the window; false when unknown.
    virtual bool GetCursorPosition(platform::Window* window, int* x, int* y) = 0;
    virtual bool GetClientSize(platform::Window* window, int* width, int* height) = 0;
    // The width a full-screen client area has; 0 when unknown.
    virtual int GetScreenWidth() = 0;
    virtual void WarpCursor(platform::Window* window, int x, int y) = 0;
};

// The back-end on the platform layer: keys, buttons and the cursor from the
// system's events, game devices through its joystick and game-controller
// support, forces through its force feedback or rumble.
class nPlatformInputBackend : public nInputBackend {
public:
    bool OpenGameInput() override;
    void CloseGameInput() override;
    std::vector<nGameDeviceInfo> ListGameDevices() override;
    std::unique_ptr<nGameDeviceLink> OpenGameDevice(int32_t instance) override;
    std::unique_ptr<nForceEffect> CreateConstantForce(nGameDeviceLink* device) override;

    void PumpEvents() override;
    bool IsKeyDown(platform::Key key) override;
    uint32_t GetKeyPressCount(platform::Key key) override;
    bool IsMouseButtonDown(platform::MouseButton button) override;
    uint32_t GetMouseButtonPressCount(platform::MouseButton button) override;
    bool GetCursorPosition(platform::Window* window, int* x, int* y) override;
    bool GetClientSize(platform::Window* window, int* width, int* height) override;
    int GetScreenWidth() override;
    void WarpCursor(platform::Window* window, int x, int y) override;
};

// The back-end every device uses: the one installed, else the platform's.
nInputBackend* GetInputBackend();
// Installs a back-end for the whole process; null returns to the platform's.
// The caller keeps it alive while it is installed.
void SetInputBackend(nInputBackend* backend);
