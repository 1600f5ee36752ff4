// Game devices: joysticks, pads and wheels, with their force feedback.
//
// Needs OpenInput (platform/input.h). A device is known by an instance id
// that stays the same while it is plugged in; unplugged and plugged in
// again, it comes back under a new id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct GameDeviceInfo {
    std::string name; // the product name
    int32_t instance = -1;
    bool force_feedback = false; // a force effect or rumble can be played
};

// The attached devices, in the system's order; empty while OpenInput has not
// succeeded.
std::vector<GameDeviceInfo> ListGameDevices();

// Axes in the order the engine stores them.
enum class GameAxis : uint8_t { X, Y, Z, RX, RY, RZ, U, V, Count };
constexpr int kGameAxisCount = static_cast<int>(GameAxis::Count);
constexpr int kGameButtonCount = 16;

// One reading. Axes run from -32768 to 32767, centred on 0; an axis the
// device lacks is not present.
struct GameDeviceState {
    int16_t axes[kGameAxisCount] = {};
    bool axis_present[kGameAxisCount] = {};
    bool buttons[kGameButtonCount] = {};
};

// An opened device. Devices the system recognises as game controllers are
// read through their controller layout: left stick X and Y, both triggers on
// Z (left positive, right negative), right stick RX and RY, buttons A, B, X,
// Y, left and right shoulder, back, start, left and right stick, guide,
// misc, paddles 1 to 4 (the directional pad is a hat, not a button). Other
// devices give their axes and buttons in their own order.
class GameDevice {
public:
    // Null when no attached device has that id or it cannot be opened.
    static GameDevice* Open(int32_t instance);
    ~GameDevice();
    GameDevice(const GameDevice&) = delete;
    GameDevice& operator=(const GameDevice&) = delete;

    // Pumps the events, then reads; false (the state untouched) once the
    // device has been unplugged.
    bool Read(GameDeviceState* state);
    // Switches off the spring that pulls the stick back to the centre; true
    // also for a device that has no such spring.
    bool DisableAutocenter();

    struct State; // opaque; defined with the implementation

private:
    friend class ConstantForce;
    explicit GameDevice(State* state) : m_state(state) {}
    State* m_state;
};

// A constant force along one of the device's axes, played through the
// device's force-feedback effects, or as rumble of both motors for pads that
// only rumble (the force's strength, without its sign). It plays on its
// device: destroy it before the device.
class ConstantForce {
public:
    // Null when the device can play neither.
    static ConstantForce* Create(GameDevice* device);
    ~ConstantForce();
    ConstantForce(const ConstantForce&) = delete;
    ConstantForce& operator=(const ConstantForce&) = delete;

    // level: -32767 to 32767 (clamped), pushing towards the positive end of
    // the axis (0 X, 1 Y, 2 Z) for positive levels; takes effect at once when
    // playing. False for another axis. Rumble has neither sign nor axis.
    bool SetLevel(int level, int axis);
    // Plays (again from the start) until stopped.
    bool Start();
    bool Stop();

    struct State;

private:
    explicit ConstantForce(State* state) : m_state(state) {}
    State* m_state;
};

} // namespace platform
