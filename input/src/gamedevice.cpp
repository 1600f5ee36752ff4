#include "input/gamedevice.h"

#include "foundation/log.h"
#include "input_state.h"

#include <cmath>
#include <new>

namespace {

bool IsGameFunction(int32_t function) {
    return (function >= kDeviceAxisX && function <= kDeviceButton15) ||
           (function >= kDeviceAxisRX && function <= kDeviceAxisRZ);
}

// Creates the device of the record at that node of an enumerated list.
nInterfaceInstance* CreateFrom(nListNode<nInterfaceDesc*>* node) {
    return node ? new (std::nothrow) nInterfaceInstance(*node->item) : nullptr;
}

} // namespace

bool EnumerateInputDevices(nList<nInterfaceDesc*>& list) {
    *g_log << "[H] "
           << "Starting input device enumeration.\n";
    if (nInputBackend* backend = GetGameInputBackend()) {
        for (nGameDeviceInfo& info : backend->ListGameDevices()) {
            auto* desc = new (std::nothrow) nInterfaceDesc;
            if (!desc) continue;
            desc->name = info.name.c_str();
            desc->flags = info.force_feedback ? kDeviceCapsForceFeedback : kDeviceCapsNone;
            desc->instance = info.instance;
            if (!list.InsertAfter(desc)) delete desc;
        }
    }
    nListIterator<nInterfaceDesc*> it;
    while (nInterfaceDesc* desc = list.GetNext(it)) {
        *g_log << "    Device '" << desc->name
               << "': FF = " << ((desc->flags & kDeviceCapsForceFeedback) ? "TRUE" : "FALSE")
               << ".\n";
    }
    return true;
}

void FreeInputDeviceList(nList<nInterfaceDesc*>& list) {
    nListIterator<nInterfaceDesc*> it;
    while (nInterfaceDesc* desc = list.GetNext(it)) delete desc;
    list.Clear();
}

nInterfaceInstance::nInterfaceInstance(const nInterfaceDesc& description) {
    *g_log << "Creating device '" << description.name << "'.\n";
    m_name = description.name;
    nInputBackend* backend = GetGameInputBackend();
    if (backend) m_device = backend->OpenGameDevice(description.instance);
    if (!m_device) {
        *g_log << "[!] "
               << "Failed to create device.\n";
        return;
    }
    if (!m_device->DisableAutocenter())
        *g_log << "[!] "
               << "Failed to disable force feedback spring.\n";
    m_effect = backend->CreateConstantForce(m_device.get());
    if (m_effect && !m_effect->SetConstantForce(0, 0)) m_effect.reset();
    if (!m_effect) {
        *g_log << "[!] "
               << "Failed to create device force feedback effect.\n";
        return;
    }
    m_effect->Start();
}

nInterfaceInstance::~nInterfaceInstance() {
    if (m_effect) m_effect->Stop();
    m_effect.reset();
    m_device.reset();
}

void nInterfaceInstance::SetFunctionBounceFilter(int32_t function, bool on) {
    if (function >= kDeviceButton0 && function <= kDeviceButton15) {
        m_channels[function].SetBounceFilter(on);
        return;
    }
    *g_log << "[*] "
           << "nInstanceDevice does not support filtering function '" << function << "'.\n";
}

bool nInterfaceInstance::SupportsFunction(int32_t function) { return IsGameFunction(function); }

bool nInterfaceInstance::Update() {
    nGameDeviceState state;
    if (!m_device || !m_device->Read(&state)) return false;
    m_channels[kDeviceAxisX].Push(state.x);
    m_channels[kDeviceAxisY].Push(state.y);
    m_channels[kDeviceAxisZ].Push(state.z);
    m_channels[kDeviceAxisRX].Push(state.rx);
    m_channels[kDeviceAxisRY].Push(state.ry);
    m_channels[kDeviceAxisRZ].Push(state.rz);
    m_channels[kDeviceAxisU].Push(state.sliders[0]);
    m_channels[kDeviceAxisV].Push(state.sliders[1]);
    for (int32_t i = 0; i <= kDeviceButton15 - kDeviceButton0; ++i)
        m_channels[kDeviceButton0 + i].Push(state.buttons[i]);
    return true;
}

bool nInterfaceInstance::PoolFunction(int32_t function, int32_t* value, int32_t*, bool consume) {
    return CheckInputFunction(function) && m_channels[function].Pull(value, consume);
}

bool nInterfaceInstance::SeekFunction(int32_t function, int32_t value) {
    return CheckInputFunction(function) && m_channels[function].Contains(value);
}

void nInterfaceInstance::SetEffect(float magnitude) {
    if (!m_effect) return;
    if (std::isnan(magnitude)) {
        *g_log << "[*] "
               << "Force magnitude is not a number; the force is left as it was.\n";
        return;
    }
    int32_t force;
    if (magnitude > kForceMagnitudeLimit || magnitude < -kForceMagnitudeLimit) {
        force = magnitude > 0 ? kForceMagnitudeLimit : -kForceMagnitudeLimit;
        *g_log << "[*] "
               << "Force magnitude " << nString::Format("%g", magnitude) << " is beyond +-"
               << kForceMagnitudeLimit << "; clamped to " << force << ".\n";
    } else {
        force = static_cast<int32_t>(magnitude); // towards zero
    }
    m_effect->SetConstantForce(force, 0);
    m_effect->Start();
}

nInterfaceInstance* CreateInputDeviceNamed(const char* name) {
    nList<nInterfaceDesc*> list;
    EnumerateInputDevices(list);
    nListNode<nInterfaceDesc*>* last = nullptr;
    int32_t matches = 0;
    for (auto* node = list.GetHead(); node; node = node->next) {
        if (node->item->name.EqualsCStr(name ? name : "")) {
            last = node;
            ++matches;
        }
    }
    const char* shown = name ? name : "";
    if (matches == 0)
        *g_log << "[*] "
               << "No game device is named '" << shown << "'.\n";
    else if (matches > 1)
        *g_log << "[*] " << matches << " game devices are named '" << shown
               << "'; the last one is taken.\n";
    nInterfaceInstance* device = CreateFrom(last);
    FreeInputDeviceList(list);
    return device;
}

nInterfaceInstance* CreateInputDeviceAt(int32_t index) {
    nList<nInterfaceDesc*> list;
    EnumerateInputDevices(list);
    auto* node = index >= 0 ? list.GetNodeAt(static_cast<uint32_t>(index)) : nullptr;
    if (!node)
        *g_log << "[*] "
               << "No game device at index " << index << ".\n";
    nInterfaceInstance* device = CreateFrom(node);
    FreeInputDeviceList(list);
    return device;
}
