#include "platform/gamedevice.h"

#include "platform/input.h"
#include "sdl_state.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace platform {

struct GameDevice::State {
    SDL_GameController* controller = nullptr; // for devices read by their layout
    SDL_Joystick* joystick = nullptr;         // the controller's own when there is one
    SDL_Haptic* haptic = nullptr;             // opened on first need
    bool haptic_tried = false;

    SDL_Haptic* Haptic() {
        if (!haptic_tried) {
            haptic_tried = true;
            if (SDL_WasInit(SDL_INIT_HAPTIC) && SDL_JoystickIsHaptic(joystick) == 1)
                haptic = SDL_HapticOpenFromJoystick(joystick);
        }
        return haptic;
    }
};

namespace {

int FindDeviceIndex(int32_t instance) {
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == instance) return i;
    return -1;
}

bool CanPlayForce(int index) {
    SDL_Joystick* joystick = SDL_JoystickOpen(index);
    if (!joystick) return false;
    const bool can = (SDL_WasInit(SDL_INIT_HAPTIC) && SDL_JoystickIsHaptic(joystick) == 1) ||
                     SDL_JoystickHasRumble(joystick);
    SDL_JoystickClose(joystick);
    return can;
}

void ReadController(SDL_GameController* pad, GameDeviceState* state) {
    auto axis = [&](GameAxis slot, int value) {
        const int i = static_cast<int>(slot);
        state->axes[i] = static_cast<int16_t>(std::clamp(value, -32768, 32767));
        state->axis_present[i] = true;
    };
    axis(GameAxis::X, SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX));
    axis(GameAxis::Y, SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY));
    axis(GameAxis::Z, SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT) -
                          SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    axis(GameAxis::RX, SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTX));
    axis(GameAxis::RY, SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTY));
    static const SDL_GameControllerButton kButtons[kGameButtonCount] = {
        SDL_CONTROLLER_BUTTON_A,
        SDL_CONTROLLER_BUTTON_B,
        SDL_CONTROLLER_BUTTON_X,
        SDL_CONTROLLER_BUTTON_Y,
        SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
        SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
        SDL_CONTROLLER_BUTTON_BACK,
        SDL_CONTROLLER_BUTTON_START,
        SDL_CONTROLLER_BUTTON_LEFTSTICK,
        SDL_CONTROLLER_BUTTON_RIGHTSTICK,
        SDL_CONTROLLER_BUTTON_GUIDE,
        SDL_CONTROLLER_BUTTON_MISC1,
        SDL_CONTROLLER_BUTTON_PADDLE1,
        SDL_CONTROLLER_BUTTON_PADDLE2,
        SDL_CONTROLLER_BUTTON_PADDLE3,
        SDL_CONTROLLER_BUTTON_PADDLE4,
    };
    for (int i = 0; i < kGameButtonCount; ++i)
        state->buttons[i] = SDL_GameControllerGetButton(pad, kButtons[i]) != 0;
}

void ReadJoystick(SDL_Joystick* joystick, GameDeviceState* state) {
    const int axes = std::min(SDL_JoystickNumAxes(joystick), kGameAxisCount);
    for (int i = 0; i < axes; ++i) {
        state->axes[i] = SDL_JoystickGetAxis(joystick, i);
        state->axis_present[i] = true;
    }
    const int buttons = std::min(SDL_JoystickNumButtons(joystick), kGameButtonCount);
    for (int i = 0; i < buttons; ++i) state->buttons[i] = SDL_JoystickGetButton(joystick, i) != 0;
}

} // namespace

std::vector<GameDeviceInfo> ListGameDevices() {
    std::vector<GameDeviceInfo> devices;
    if (!StartGameDeviceSystems()) return devices;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        GameDeviceInfo info;
        const char* name = SDL_JoystickNameForIndex(i);
        info.name = name ? name : "";
        info.instance = SDL_JoystickGetDeviceInstanceID(i);
        info.force_feedback = CanPlayForce(i);
        devices.push_back(std::move(info));
    }
    return devices;
}

GameDevice* GameDevice::Open(int32_t instance) {
    if (!StartGameDeviceSystems()) return nullptr;
    const int index = FindDeviceIndex(instance);
    if (index < 0) return nullptr;
    auto* state = new (std::nothrow) State;
    if (!state) return nullptr;
    if (SDL_IsGameController(index)) {
        state->controller = SDL_GameControllerOpen(index);
        if (state->controller) state->joystick = SDL_GameControllerGetJoystick(state->controller);
    }
    // A controller whose layout cannot be used is still read as a joystick.
    if (!state->joystick) state->joystick = SDL_JoystickOpen(index);
    auto* device = state->joystick ? new (std::nothrow) GameDevice(state) : nullptr;
    if (!device) {
        if (state->controller)
            SDL_GameControllerClose(state->controller);
        else if (state->joystick)
            SDL_JoystickClose(state->joystick);
        delete state;
    }
    return device;
}

GameDevice::~GameDevice() {
    if (m_state->haptic) SDL_HapticClose(m_state->haptic);
    if (m_state->controller)
        SDL_GameControllerClose(m_state->controller);
    else
        SDL_JoystickClose(m_state->joystick);
    delete m_state;
}

bool GameDevice::Read(GameDeviceState* state) {
    PumpEvents();
    if (!state || !SDL_JoystickGetAttached(m_state->joystick)) return false;
    *state = GameDeviceState{};
    if (m_state->controller)
        ReadController(m_state->controller, state);
    else
        ReadJoystick(m_state->joystick, state);
    return true;
}

bool GameDevice::DisableAutocenter() {
    SDL_Haptic* haptic = m_state->Haptic();
    if (!haptic || !(SDL_HapticQuery(haptic) & SDL_HAPTIC_AUTOCENTER)) return true;
    return SDL_HapticSetAutocenter(haptic, 0) == 0;
}

struct ConstantForce::State {
    SDL_Haptic* haptic = nullptr;     // the device's; null when rumbling
    SDL_Joystick* joystick = nullptr; // for rumble
    int effect = -1;
    SDL_HapticEffect parameters{};
    int level = 0;
    bool playing = false;

    bool Rumble() const {
        // Rumble has no direction, and SDL stops it after its longest
        // duration: restarting the force renews it.
        const Uint16 strength = static_cast<Uint16>(std::abs(level) * 65535 / 32767);
        return SDL_JoystickRumble(joystick, strength, strength, SDL_HAPTIC_INFINITY) == 0;
    }
};

ConstantForce* ConstantForce::Create(GameDevice* device) {
    if (!device) return nullptr;
    auto* state = new (std::nothrow) State;
    if (!state) return nullptr;
    SDL_Haptic* haptic = device->m_state->Haptic();
    if (haptic && (SDL_HapticQuery(haptic) & SDL_HAPTIC_CONSTANT)) {
        SDL_HapticConstant& constant = state->parameters.constant;
        constant.type = SDL_HAPTIC_CONSTANT;
        constant.direction.type = SDL_HAPTIC_CARTESIAN;
        constant.direction.dir[0] = 1; // along X until told otherwise
        constant.length = SDL_HAPTIC_INFINITY;
        constant.level = 0;
        state->effect = SDL_HapticNewEffect(haptic, &state->parameters);
        if (state->effect >= 0) state->haptic = haptic;
    }
    if (!state->haptic && SDL_JoystickHasRumble(device->m_state->joystick))
        state->joystick = device->m_state->joystick;
    if (!state->haptic && !state->joystick) {
        delete state;
        return nullptr;
    }
    auto* force = new (std::nothrow) ConstantForce(state);
    if (!force) {
        if (state->haptic) SDL_HapticDestroyEffect(state->haptic, state->effect);
        delete state;
    }
    return force;
}

ConstantForce::~ConstantForce() {
    Stop();
    if (m_state->haptic) SDL_HapticDestroyEffect(m_state->haptic, m_state->effect);
    delete m_state;
}

bool ConstantForce::SetLevel(int level, int axis) {
    if (axis < 0 || axis > 2) return false;
    m_state->level = std::clamp(level, -32767, 32767);
    if (m_state->haptic) {
        SDL_HapticConstant& constant = m_state->parameters.constant;
        constant.direction.dir[0] = constant.direction.dir[1] = constant.direction.dir[2] = 0;
        constant.direction.dir[axis] = 1;
        constant.level = static_cast<Sint16>(m_state->level);
        return SDL_HapticUpdateEffect(m_state->haptic, m_state->effect, &m_state->parameters) == 0;
    }
    return !m_state->playing || m_state->Rumble();
}

bool ConstantForce::Start() {
    m_state->playing = true;
    if (m_state->haptic) return SDL_HapticRunEffect(m_state->haptic, m_state->effect, 1) == 0;
    return m_state->Rumble();
}

bool ConstantForce::Stop() {
    m_state->playing = false;
    if (m_state->haptic) return SDL_HapticStopEffect(m_state->haptic, m_state->effect) == 0;
    return SDL_JoystickRumble(m_state->joystick, 0, 0, 0) == 0;
}

} // namespace platform
