// Test drivers of the platform layer: input as it comes from the system,
// through the system's own event queue and virtual devices, so that tests
// reach the same code the desktop does.
#pragma once

#include "platform/input.h"

#include <cstdint>

namespace platform::testing {

// Queue the event; PumpEvents folds it in. False when the queue refuses
// (the input or video system is not running).
bool PushKey(Key key, bool down);
bool PushMouseButton(const Window* window, MouseButton button, bool down, int x, int y);
bool PushMouseMotion(const Window* window, int x, int y);
bool PushWindowClose(const Window* window);

// Hat positions, combinable for the diagonals.
enum HatBits : uint8_t { kHatUp = 1, kHatRight = 2, kHatDown = 4, kHatLeft = 8 };

// A game device that the system lists as attached while the object lives
// (or until Detach). Needs OpenInput.
class VirtualGameDevice {
public:
    struct Options {
        bool controller = true; // a game controller; otherwise a plain joystick
        int axes = 6;
        int buttons = 16;
        int hats = 1;
        const char* name = nullptr; // null: the system's default name
        bool rumble = false;        // whether it can rumble
    };

    explicit VirtualGameDevice(const Options& options);
    ~VirtualGameDevice();
    VirtualGameDevice(const VirtualGameDevice&) = delete;
    VirtualGameDevice& operator=(const VirtualGameDevice&) = delete;

    bool IsAttached() const { return m_joystick != nullptr; }
    // The instance id the device is listed under; -1 when attaching failed.
    int32_t GetInstance() const { return m_instance; }
    // The values take effect at the next read.
    bool SetAxis(int axis, int16_t value);
    bool SetButton(int button, bool down);
    bool SetHat(int hat, uint8_t bits);
    // Unplugs the device.
    void Detach();

    // Rumble asked of the device: how many times, and the last strengths.
    int GetRumbleCount() const { return m_rumble_count; }
    uint16_t GetRumbleLow() const { return m_rumble_low; }
    uint16_t GetRumbleHigh() const { return m_rumble_high; }

private:
    static int Rumble(void* self, uint16_t low, uint16_t high);

    void* m_joystick = nullptr; // the system's handle
    int32_t m_instance = -1;
    int m_rumble_count = 0;
    uint16_t m_rumble_low = 0;
    uint16_t m_rumble_high = 0;
};

} // namespace platform::testing
