// Game devices (joysticks, pads, wheels) with a constant-force effect, their
// enumeration and the process-wide game-device interface.
#pragma once

#include "foundation/containers.h"
#include "input/backend.h"
#include "input/device.h"

#include <cstdint>
#include <memory>

constexpr int32_t kDeviceTypeGame = 2;
constexpr int32_t kDeviceCapsNone = 0;
constexpr int32_t kDeviceCapsForceFeedback = 1;

// The largest force magnitude, either way.
constexpr int32_t kForceMagnitudeLimit = 10000;

// One enumerated game device.
struct nInterfaceDesc {
    nString name;          // the product name
    int32_t flags = 0;     // kDeviceCapsForceFeedback when it can play a force
    int32_t instance = -1; // the system's id of the attached device
};

// Creates the process-wide game-device interface and remembers the window
// the mouse measures (null: none, and the mouse reads nothing). False when
// the interface cannot be created; the window is remembered anyway and the
// keyboard and mouse work on.
bool InitializeDirectInput(platform::Window* window);
// Releases the interface and forgets the window.
void ReleaseDirectInput();
// Whether the interface exists.
bool IsDirectInputCreated();
// The window given to InitializeDirectInput.
platform::Window* GetInputWindow();

// Appends one record per attached game device (none without the interface)
// to the caller's list, then logs every record of the list. Always true.
bool EnumerateInputDevices(nList<nInterfaceDesc*>& list);
// Deletes the records of a list that EnumerateInputDevices filled.
void FreeInputDeviceList(nList<nInterfaceDesc*>& list);

class nInterfaceInstance : public nInterfaceDevice {
public:
    static constexpr int kChannels = kInputFunctionCount;

    // Opens the device, switches its centring spring off, creates and starts
    // its constant-force effect; each failure is logged and the device is
    // kept (one that could not be opened records nothing).
    explicit nInterfaceInstance(const nInterfaceDesc& description);
    // Stops the effect and releases the device.
    ~nInterfaceInstance() override;

    // Buttons (5 to 20) only.
    void SetFunctionBounceFilter(int32_t function, bool on) override;
    // The functions the device fills: the axes and the buttons.
    bool SupportsFunction(int32_t function) override;
    // Records one reading in every channel; false when the device cannot be
    // read.
    bool Update() override;
    bool PoolFunction(int32_t function, int32_t* value, int32_t* second, bool consume) override;
    bool SeekFunction(int32_t function, int32_t value);

    // Sets the constant force to the magnitude (truncated; beyond +-10000 it
    // is clamped, and a magnitude that is not a number is refused, with a
    // line) along the first axis and restarts it. Nothing without an effect.
    void SetEffect(float magnitude);

    bool IsOpen() const { return m_device != nullptr; }
    bool HasEffect() const { return m_effect != nullptr; }

private:
    std::unique_ptr<nGameDeviceLink> m_device;
    std::unique_ptr<nForceEffect> m_effect; // declared after the device: goes first
    nInterfaceChannel m_channels[kChannels];
};

// A new game device for the attached device of that product name (case
// counts). With several of that name the last one listed is taken, with a
// line; none matching gives null with a line.
nInterfaceInstance* CreateInputDeviceNamed(const char* name);
// A new game device for the attached device at that place of the list; null,
// with a line, when there is none there.
nInterfaceInstance* CreateInputDeviceAt(int32_t index);
