#include "input/backend.h"

#include "input/gamedevice.h"
#include "input_state.h"
#include "platform/gamedevice.h"
#include "platform/window.h"

#include <new>

namespace {

nInputBackend* g_installed = nullptr;
// The interface, the back-end it was created on and the window it was given.
nInputBackend* g_game_input = nullptr;
platform::Window* g_window = nullptr;

class PlatformGameDevice : public nGameDeviceLink {
public:
    explicit PlatformGameDevice(platform::GameDevice* device) : m_device(device) {}
    ~PlatformGameDevice() override { delete m_device; }

    bool DisableAutocenter() override { return m_device->DisableAutocenter(); }

    bool Read(nGameDeviceState* state) override {
        platform::GameDeviceState reading;
        if (!state || !m_device->Read(&reading)) return false;
        // The engine's axes start at 0 where the system's are centred on 0.
        auto axis = [&](platform::GameAxis slot) {
            const int i = static_cast<int>(slot);
            return reading.axis_present[i] ? static_cast<int32_t>(reading.axes[i]) + 32768 : 0;
        };
        state->x = axis(platform::GameAxis::X);
        state->y = axis(platform::GameAxis::Y);
        state->z = axis(platform::GameAxis::Z);
        state->rx = axis(platform::GameAxis::RX);
        state->ry = axis(platform::GameAxis::RY);
        state->rz = axis(platform::GameAxis::RZ);
        state->sliders[0] = axis(platform::GameAxis::U);
        state->sliders[1] = axis(platform::GameAxis::V);
        for (int i = 0; i < platform::kGameButtonCount; ++i)
            state->buttons[i] = reading.buttons[i] ? 128 : 0;
        return true;
    }

    platform::GameDevice* Get() const { return m_device; }

private:
    platform::GameDevice* m_device;
};

class PlatformForce : public nForceEffect {
public:
    explicit PlatformForce(platform::ConstantForce* force) : m_force(force) {}
    ~PlatformForce() override { delete m_force; }

    bool SetConstantForce(int32_t magnitude, int32_t axis) override {
        const int64_t level = static_cast<int64_t>(magnitude) * 32767 / kForceMagnitudeLimit;
        return m_force->SetLevel(static_cast<int>(level), axis);
    }
    bool Start() override { return m_force->Start(); }
    bool Stop() override { return m_force->Stop(); }

private:
    platform::ConstantForce* m_force;
};

} // namespace

nInputBackend* GetInputBackend() {
    static nPlatformInputBackend platform_backend;
    return g_installed ? g_installed : &platform_backend;
}

void SetInputBackend(nInputBackend* backend) { g_installed = backend; }

bool InitializeDirectInput(platform::Window* window) {
    g_window = window;
    if (g_game_input) return true;
    nInputBackend* backend = GetInputBackend();
    if (!backend->OpenGameInput()) return false;
    g_game_input = backend;
    return true;
}

void ReleaseDirectInput() {
    if (g_game_input) g_game_input->CloseGameInput();
    g_game_input = nullptr;
    g_window = nullptr;
}

bool IsDirectInputCreated() { return g_game_input != nullptr; }

platform::Window* GetInputWindow() { return g_window; }

nInputBackend* GetGameInputBackend() { return g_game_input; }

bool nPlatformInputBackend::OpenGameInput() { return platform::OpenInput(); }
void nPlatformInputBackend::CloseGameInput() { platform::CloseInput(); }

std::vector<nGameDeviceInfo> nPlatformInputBackend::ListGameDevices() {
    std::vector<nGameDeviceInfo> devices;
    for (platform::GameDeviceInfo& info : platform::ListGameDevices())
        devices.push_back({std::move(info.name), info.instance, info.force_feedback});
    return devices;
}

std::unique_ptr<nGameDeviceLink> nPlatformInputBackend::OpenGameDevice(int32_t instance) {
    platform::GameDevice* device = platform::GameDevice::Open(instance);
    if (!device) return nullptr;
    std::unique_ptr<nGameDeviceLink> link(new (std::nothrow) PlatformGameDevice(device));
    if (!link) delete device;
    return link;
}

std::unique_ptr<nForceEffect> nPlatformInputBackend::CreateConstantForce(nGameDeviceLink* device) {
    auto* own = dynamic_cast<PlatformGameDevice*>(device);
    platform::ConstantForce* force = own ? platform::ConstantForce::Create(own->Get()) : nullptr;
    if (!force) return nullptr;
    std::unique_ptr<nForceEffect> effect(new (std::nothrow) PlatformForce(force));
    if (!effect) delete force;
    return effect;
}

void nPlatformInputBackend::PumpEvents() { platform::PumpEvents(); }
bool nPlatformInputBackend::IsKeyDown(platform::Key key) { return platform::IsKeyDown(key); }
uint32_t nPlatformInputBackend::GetKeyPressCount(platform::Key key) {
    return platform::GetKeyPressCount(key);
}
bool nPlatformInputBackend::IsMouseButtonDown(platform::MouseButton button) {
    return platform::IsMouseButtonDown(button);
}
uint32_t nPlatformInputBackend::GetMouseButtonPressCount(platform::MouseButton button) {
    return platform::GetMouseButtonPressCount(button);
}
bool nPlatformInputBackend::GetCursorPosition(platform::Window* window, int* x, int* y) {
    return platform::GetCursorPosition(window, x, y);
}
bool nPlatformInputBackend::GetClientSize(platform::Window* window, int* width, int* height) {
    return platform::GetWindowClientSize(window, width, height);
}
int nPlatformInputBackend::GetScreenWidth() { return platform::GetScreenWidth(); }
void nPlatformInputBackend::WarpCursor(platform::Window* window, int x, int y) {
    platform::WarpCursor(window, x, y);
}
