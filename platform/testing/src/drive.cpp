#include "platform/testing/drive.h"

#include "../../src/sdl_keys.h"
#include "../../src/sdl_state.h"

namespace platform::testing {

namespace {

SDL_Joystick* Handle(void* joystick) { return static_cast<SDL_Joystick*>(joystick); }

bool Push(SDL_Event& event) {
    event.common.timestamp = SDL_GetTicks();
    return SDL_PushEvent(&event) == 1;
}

uint32_t IdOf(const Window* window) { return window ? window->id : 0; }

} // namespace

bool PushKey(Key key, bool down) {
    if (key >= Key::Count) return false;
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = ToSdlKey(key).scancode;
    event.key.keysym.sym = ToSdlKey(key).keycode;
    return Push(event);
}

bool PushMouseButton(const Window* window, MouseButton button, bool down, int x, int y) {
    static const Uint8 kButtons[kMouseButtonCount] = {SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT,
                                                      SDL_BUTTON_MIDDLE};
    if (button >= MouseButton::Count) return false;
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = IdOf(window);
    event.button.button = kButtons[static_cast<int>(button)];
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    event.button.x = x;
    event.button.y = y;
    return Push(event);
}

bool PushMouseMotion(const Window* window, int x, int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = IdOf(window);
    event.motion.x = x;
    event.motion.y = y;
    return Push(event);
}

bool PushWindowClose(const Window* window) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = IdOf(window);
    event.window.event = SDL_WINDOWEVENT_CLOSE;
    return Push(event);
}

VirtualGameDevice::VirtualGameDevice(const Options& options) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = options.controller ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = static_cast<Uint16>(options.axes);
    desc.nbuttons = static_cast<Uint16>(options.buttons);
    desc.nhats = static_cast<Uint16>(options.hats);
    desc.name = options.name;
    if (options.rumble) {
        desc.userdata = this;
        desc.Rumble = &VirtualGameDevice::Rumble;
    }
    // Attached as a device plugged in while the program runs: the systems
    // that notice it have to be up, as the program's first look at the
    // devices would have them.
    if (!StartGameDeviceSystems()) return;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) return;
    m_instance = SDL_JoystickGetDeviceInstanceID(index);
    // Values are set through an opened device.
    m_joystick = SDL_JoystickOpen(index);
    if (!m_joystick) {
        SDL_JoystickDetachVirtual(index);
        m_instance = -1;
    }
}

VirtualGameDevice::~VirtualGameDevice() { Detach(); }

int VirtualGameDevice::Rumble(void* self, uint16_t low, uint16_t high) {
    auto* device = static_cast<VirtualGameDevice*>(self);
    ++device->m_rumble_count;
    device->m_rumble_low = low;
    device->m_rumble_high = high;
    return 0;
}

bool VirtualGameDevice::SetAxis(int axis, int16_t value) {
    return m_joystick && SDL_JoystickSetVirtualAxis(Handle(m_joystick), axis, value) == 0;
}

bool VirtualGameDevice::SetButton(int button, bool down) {
    return m_joystick && SDL_JoystickSetVirtualButton(Handle(m_joystick), button,
                                                      down ? SDL_PRESSED : SDL_RELEASED) == 0;
}

bool VirtualGameDevice::SetHat(int hat, uint8_t bits) {
    return m_joystick && SDL_JoystickSetVirtualHat(Handle(m_joystick), hat, bits) == 0;
}

void VirtualGameDevice::Detach() {
    if (!m_joystick) return;
    SDL_JoystickClose(Handle(m_joystick));
    m_joystick = nullptr;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        if (SDL_JoystickGetDeviceInstanceID(i) == m_instance) {
            SDL_JoystickDetachVirtual(i);
            break;
        }
    }
}

} // namespace platform::testing
