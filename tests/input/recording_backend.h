// An input back-end whose keys, buttons, cursor and game devices a test sets,
// and that records what the devices asked of it.
#pragma once

#include "input/backend.h"
#include "input/gamedevice.h"

#include <map>
#include <string>
#include <vector>

// A force that writes down what is asked of it: "force <magnitude> <axis>",
// "start", "stop", and "destroy" when it goes.
class nForceRecorder : public nForceEffect {
public:
    explicit nForceRecorder(std::vector<std::string>& calls) : m_calls(calls) {}
    ~nForceRecorder() override { m_calls.push_back("destroy"); }
    bool SetConstantForce(int32_t magnitude, int32_t axis) override {
        m_calls.push_back("force " + std::to_string(magnitude) + " " + std::to_string(axis));
        return true;
    }
    bool Start() override {
        m_calls.push_back("start");
        return true;
    }
    bool Stop() override {
        m_calls.push_back("stop");
        return true;
    }

private:
    std::vector<std::string>& m_calls;
};

class nRecordingInputBackend : public nInputBackend {
public:
    // One attached game device as the test wants it to behave.
    struct Device {
        nGameDeviceInfo info;
        nGameDeviceState state;
        bool can_open = true;
        bool readable = true;
        bool autocenter_works = true;
        bool has_force = true;
        int open_links = 0; // opened and not yet released
    };

    // --- What the test sets ---------------------------------------------------
    bool game_input_works = true;
    std::vector<Device> devices;
    bool key_down[platform::kKeyCount] = {};
    uint32_t key_presses[platform::kKeyCount] = {};
    bool button_down[platform::kMouseButtonCount] = {};
    uint32_t button_presses[platform::kMouseButtonCount] = {};
    bool cursor_known = true;
    int cursor_x = 0, cursor_y = 0;
    int client_width = 640, client_height = 480;
    int screen_width = 1024;

    // --- What was asked -------------------------------------------------------
    int opens = 0, closes = 0;
    std::vector<std::pair<int, int>> warps;
    // What the forces of the devices were asked, in order (nForceRecorder).
    std::vector<std::string> force_calls;

    Device& AddDevice(const char* name, int32_t instance, bool force_feedback) {
        Device device;
        device.info = {name, instance, force_feedback};
        device.has_force = force_feedback;
        devices.push_back(device);
        return devices.back();
    }
    Device* FindDevice(int32_t instance) {
        for (Device& device : devices)
            if (device.info.instance == instance) return &device;
        return nullptr;
    }

    void Press(platform::Key key) {
        key_down[Index(key)] = true;
        ++key_presses[Index(key)];
    }
    void Release(platform::Key key) { key_down[Index(key)] = false; }
    // Pressed and released again before the next poll.
    void Tap(platform::Key key) { ++key_presses[Index(key)]; }
    void Press(platform::MouseButton button) {
        button_down[Index(button)] = true;
        ++button_presses[Index(button)];
    }
    void Release(platform::MouseButton button) { button_down[Index(button)] = false; }
    void MoveCursor(int x, int y) {
        cursor_known = true;
        cursor_x = x;
        cursor_y = y;
    }

    // --- nInputBackend ----------------------------------------------------------
    bool OpenGameInput() override {
        ++opens;
        return game_input_works;
    }
    void CloseGameInput() override { ++closes; }
    std::vector<nGameDeviceInfo> ListGameDevices() override {
        std::vector<nGameDeviceInfo> list;
        for (const Device& device : devices) list.push_back(device.info);
        return list;
    }
    std::unique_ptr<nGameDeviceLink> OpenGameDevice(int32_t instance) override {
        Device* device = FindDevice(instance);
        if (!device || !device->can_open) return nullptr;
        return std::make_unique<Link>(this, instance);
    }
    std::unique_ptr<nForceEffect> CreateConstantForce(nGameDeviceLink* link) override {
        Device* device = FindDevice(static_cast<Link*>(link)->instance);
        if (!device || !device->has_force) return nullptr;
        return std::make_unique<nForceRecorder>(force_calls);
    }

    void PumpEvents() override {}
    bool IsKeyDown(platform::Key key) override { return key_down[Index(key)]; }
    uint32_t GetKeyPressCount(platform::Key key) override { return key_presses[Index(key)]; }
    bool IsMouseButtonDown(platform::MouseButton button) override {
        return button_down[Index(button)];
    }
    uint32_t GetMouseButtonPressCount(platform::MouseButton button) override {
        return button_presses[Index(button)];
    }
    bool GetCursorPosition(platform::Window* window, int* x, int* y) override {
        *x = cursor_x;
        *y = cursor_y;
        return window && cursor_known;
    }
    bool GetClientSize(platform::Window* window, int* width, int* height) override {
        *width = client_width;
        *height = client_height;
        return window != nullptr;
    }
    int GetScreenWidth() override { return screen_width; }
    void WarpCursor(platform::Window*, int x, int y) override {
        warps.emplace_back(x, y);
        MoveCursor(x, y);
    }

private:
    template <class E> static int Index(E e) { return static_cast<int>(e); }

    struct Link : nGameDeviceLink {
        Link(nRecordingInputBackend* owner, int32_t instance) : owner(owner), instance(instance) {
            ++owner->FindDevice(instance)->open_links;
        }
        ~Link() override {
            if (Device* device = owner->FindDevice(instance)) --device->open_links;
        }
        bool DisableAutocenter() override {
            Device* device = owner->FindDevice(instance);
            return device && device->autocenter_works;
        }
        bool Read(nGameDeviceState* state) override {
            Device* device = owner->FindDevice(instance);
            if (!device || !device->readable) return false;
            *state = device->state;
            return true;
        }
        nRecordingInputBackend* owner;
        int32_t instance;
    };
};

// Installs a recording back-end for a test and leaves the process as it found
// it: no back-end installed, no interface, no window.
class nRecordingInputScope {
public:
    nRecordingInputScope() { SetInputBackend(&backend); }
    ~nRecordingInputScope() {
        ReleaseDirectInput();
        SetInputBackend(nullptr);
    }
    nRecordingInputScope(const nRecordingInputScope&) = delete;
    nRecordingInputScope& operator=(const nRecordingInputScope&) = delete;

    // Any non-null window: the recording back-end never looks inside it.
    static platform::Window* Window() {
        static char tag;
        return reinterpret_cast<platform::Window*>(&tag);
    }

    nRecordingInputBackend backend;
};
