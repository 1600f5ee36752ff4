// The input family of the script API: the mouse, the keyboard and game
// devices with their function channels, and the two file functions that
// register with them (Include, FileExists).
#include "scriptapi/families.h"

#include "families.h"
#include "native_values.h"

#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "input/device.h"
#include "input/gamedevice.h"
#include "script/cobject.h"
#include "script/scriptvm.h"
#include "scriptapi/arguments.h"
#include "scriptapi/registration.h"

#include <algorithm>
#include <vector>

namespace {

using namespace scriptapi;

// The game devices scripts made and have not deleted: only these may be
// deleted, and whatever is left goes with DeleteScriptInputDevices.
std::vector<nInterfaceInstance*>& ScriptDevices() {
    static std::vector<nInterfaceInstance*> devices;
    return devices;
}

nInterfaceInstance* FindScriptDevice(const nInterfaceDevice* device) {
    for (nInterfaceInstance* known : ScriptDevices())
        if (known == device) return known;
    return nullptr;
}

// Scripts including scripts: deeper than this is a cycle or a runaway.
constexpr int32_t kMaxIncludeDepth = 16;
int32_t g_include_depth = 0;

SQInteger PushDevice(HSQUIRRELVM vm, nInterfaceDevice* device) {
    return ReturnObject(vm, device, kObjectTypeHidDevice);
}

// A game device made for a script is remembered, so that DeviceDelete can
// tell it from the global devices.
SQInteger PushNewDevice(HSQUIRRELVM vm, nInterfaceInstance* device) {
    if (device) ScriptDevices().push_back(device);
    return PushDevice(vm, device);
}

SQInteger GetDevice(HSQUIRRELVM vm, SQInteger index, nInterfaceDevice** out, bool accept_null) {
    return GetObjectArgument(vm, index, kObjectTypeHidDevice, out, accept_null);
}

// The newest value of a function; 0 when there is none.
int32_t ReadFunction(nInterfaceDevice* device, int32_t function, bool consume) {
    int32_t value = 0, second = 0;
    if (!device->PoolFunction(function, &value, &second, consume)) return 0;
    return value;
}

SQInteger Include(HSQUIRRELVM vm) {
    const char* path = String(vm, 2);
    bool included = false;
    if (g_include_depth >= kMaxIncludeDepth) {
        *g_log << "[!] "
               << "Includes are nested deeper than " << kMaxIncludeDepth
               << " files; a script includes itself.\n";
    } else {
        ++g_include_depth;
        included = CompileAndRunScriptFile(vm, path);
        --g_include_depth;
    }
    if (!included)
        *g_log << "[!] "
               << "failed to include '" << (path ? path : "") << "' in VM.\n";
    return 0;
}

SQInteger FileExists(HSQUIRRELVM vm) {
    const char* path = String(vm, 2);
    return scriptresult::Bool(vm, path && FileSize(path) != 0);
}

SQInteger GetMouseDevice(HSQUIRRELVM vm) { return PushDevice(vm, GetGlobalMouse()); }

SQInteger GetKeyboardDevice(HSQUIRRELVM vm) { return PushDevice(vm, GetGlobalKeyboard()); }

SQInteger GetDeviceList(HSQUIRRELVM vm) {
    nList<nInterfaceDesc*> list;
    EnumerateInputDevices(list);
    sq_newarray(vm, 0);
    for (nListNode<nInterfaceDesc*>* node = list.GetHead(); node; node = node->next) {
        sq_newtable(vm);
        sq_pushstring(vm, "id", -1);
        sq_pushstring(vm, node->item->name.CStr(), -1);
        sq_newslot(vm, -3, SQFalse);
        sq_pushstring(vm, "caps", -1);
        sq_pushinteger(vm, (node->item->flags & kDeviceCapsForceFeedback) ? kDeviceCapsForceFeedback
                                                                          : kDeviceCapsNone);
        sq_newslot(vm, -3, SQFalse);
        sq_arrayappend(vm, -2);
    }
    FreeInputDeviceList(list);
    return 1;
}

SQInteger DeviceNew(HSQUIRRELVM vm) {
    // Only the device returned is made: with several of that name the last
    // one listed.
    return PushNewDevice(vm, CreateInputDeviceNamed(String(vm, 2)));
}

SQInteger DeviceNewFromIndex(HSQUIRRELVM vm) {
    nInterfaceInstance* device = CreateInputDeviceAt(Int(vm, 2));
    if (device) device->Update();
    return PushNewDevice(vm, device);
}

SQInteger DeviceAny(HSQUIRRELVM vm) {
    return PushNewDevice(vm, CreateInputDeviceAt(0));
}

SQInteger DeviceGetName(HSQUIRRELVM vm) {
    nInterfaceDevice* device = nullptr;
    if (SQInteger error = GetDevice(vm, 2, &device, false)) return error;
    if (device->GetName().IsEmpty())
        sq_pushnull(vm);
    else
        sq_pushstring(vm, device->GetName().CStr(), -1);
    return 1;
}

SQInteger DeviceSetEffect(HSQUIRRELVM vm) {
    nInterfaceDevice* device = nullptr;
    if (SQInteger error = GetDevice(vm, 2, &device, true)) return error;
    SQFloat magnitude = 0.0f;
    sq_getfloat(vm, 3, &magnitude);
    if (nInterfaceInstance* game = FindScriptDevice(device)) game->SetEffect(magnitude);
    return 0;
}

SQInteger DeviceSetFunctionBounceFilter(HSQUIRRELVM vm) {
    nInterfaceDevice* device = nullptr;
    if (SQInteger error = GetDevice(vm, 2, &device, true)) return error;
    if (device) device->SetFunctionBounceFilter(Int(vm, 3), Bool(vm, 4));
    return 0;
}

SQInteger DeviceGetFunction(HSQUIRRELVM vm) {
    nInterfaceDevice* device = nullptr;
    if (SQInteger error = GetDevice(vm, 2, &device, false)) return error;
    return scriptresult::Int(vm, ReadFunction(device, Int(vm, 3), false));
}

SQInteger DevicePoolFunction(HSQUIRRELVM vm) {
    nInterfaceDevice* device = nullptr;
    if (SQInteger error = GetDevice(vm, 2, &device, false)) return error;
    return scriptresult::Int(vm, ReadFunction(device, Int(vm, 3), true));
}

SQInteger DeviceSeekFunction(HSQUIRRELVM vm) {
    nInterfaceDevice* device = nullptr;
    if (SQInteger error = GetDevice(vm, 2, &device, true)) return error;
    const int32_t function = Int(vm, 3);
    if (!device || function < 0) return scriptresult::Bool(vm, false);
    if (nInterfaceInstance* game = FindScriptDevice(device))
        return scriptresult::Bool(vm, game->SeekFunction(function, Int(vm, 4)));
    if (device == GetGlobalKeyboard())
        return scriptresult::Bool(vm, GetGlobalKeyboard()->SeekFunction(function, Int(vm, 4)));
    return scriptresult::Bool(vm, false);
}

SQInteger DeviceDelete(HSQUIRRELVM vm) {
    nInterfaceDevice* device = nullptr;
    if (SQInteger error = GetDevice(vm, 2, &device, true)) return error;
    if (!device) return 0;
    nInterfaceInstance* game = FindScriptDevice(device);
    if (!game) {
        *g_log << "[!] "
               << "DeviceDelete: the global mouse and keyboard stay; only game devices go.\n";
        return 0;
    }
    auto& devices = ScriptDevices();
    devices.erase(std::find(devices.begin(), devices.end(), game));
    // Every handle of the device becomes a deleted object.
    nCObject::InvalidatePointer(game);
    delete game;
    return 0;
}

SQInteger DeviceUpdate(HSQUIRRELVM vm) {
    nInterfaceDevice* device = nullptr;
    if (SQInteger error = GetDevice(vm, 2, &device, true)) return error;
    if (!device) return scriptresult::Bool(vm, false);
    device->Update();
    return scriptresult::Bool(vm, true);
}

SQInteger DeviceIsAvailable(HSQUIRRELVM vm) {
    nInterfaceDevice* device = nullptr;
    if (SQInteger error = GetDevice(vm, 2, &device, true)) return error;
    return scriptresult::Bool(vm, device && device->IsAvailable());
}

SQInteger MouseUpdate(HSQUIRRELVM) {
    GetGlobalMouse()->Update();
    return 0;
}

SQInteger MousePoolFunction(HSQUIRRELVM vm) {
    return scriptresult::Int(vm, ReadFunction(GetGlobalMouse(), Int(vm, 2), true));
}

SQInteger KeyboardUpdate(HSQUIRRELVM) {
    GetGlobalKeyboard()->Update();
    return 0;
}

SQInteger KeyboardPoolFunction(HSQUIRRELVM vm) {
    const int32_t function = Int(vm, 2);
    if (function != kDeviceKeyPress) return scriptresult::Int(vm, 0);
    return scriptresult::Int(vm, ReadFunction(GetGlobalKeyboard(), function, true) & 0xFF);
}

SQInteger KeyboardSeekFunction(HSQUIRRELVM vm) {
    const int32_t function = Int(vm, 2);
    if (function != kDeviceKeyPress) return scriptresult::Bool(vm, false);
    return scriptresult::Bool(vm, GetGlobalKeyboard()->SeekFunction(function, Int(vm, 3)));
}

SQInteger KeyboardSetKeyBounceFilter(HSQUIRRELVM vm) {
    GetGlobalKeyboard()->SetKeyBounceFilter(Int(vm, 2), Bool(vm, 3));
    return 0;
}

const nScriptFunctionEntry kFileFunctions[] = {
    {Include, "Include", ".s"},
    {FileExists, "FileExists", ".s"},
};

const nScriptFunctionEntry kDeviceFunctions[] = {
    {GetMouseDevice, "GetMouseDevice", "."},
    {GetKeyboardDevice, "GetKeyboardDevice", "."},
    {GetDeviceList, "GetDeviceList", ".i"},
    {DeviceNew, "DeviceNew", ".s"},
    {DeviceNewFromIndex, "DeviceNewFromIndex", ".i"},
    {DeviceAny, "DeviceAny", "."},
    {DeviceGetName, "DeviceGetName", ".x"},
    {DeviceSetEffect, "DeviceSetEffect", ".xn"},
    {DeviceSetFunctionBounceFilter, "DeviceSetFunctionBounceFilter", ".xib"},
    {DeviceGetFunction, "DeviceGetFunction", ".xi"},
    {DevicePoolFunction, "DevicePoolFunction", ".xi"},
    {DeviceSeekFunction, "DeviceSeekFunction", ".xii"},
    {DeviceDelete, "DeviceDelete", ".x"},
    {DeviceUpdate, "DeviceUpdate", ".x"},
    {DeviceIsAvailable, "DeviceIsAvailable", ".x"},
    {MouseUpdate, "MouseUpdate", "."},
    {MousePoolFunction, "MousePoolFunction", ".i"},
    {KeyboardUpdate, "KeyboardUpdate", "."},
    {KeyboardPoolFunction, "KeyboardPoolFunction", ".i"},
    {KeyboardSeekFunction, "KeyboardSeekFunction", ".ii"},
    {KeyboardSetKeyBounceFilter, "KeyboardSetKeyBounceFilter", ".ib"},
};

// The key constants, in code order.
const char* const kKeyNames[kKeyCodeCount] = {
    "KeyLShift",     "KeyRShift",      "KeyLCtrl",     "KeyRCtrl",       "KeyLAlt",
    "KeyRAlt",       "KeyLWin",        "KeyRWin",      "KeyLMenu",       "KeyRMenu",
    "KeyTab",        "KeyTilde",       "KeyCapsLock",  "KeySpace",       "KeyBackspace",
    "KeyReturn",     "KeyInsert",      "KeySuppr",     "KeyStart",       "KeyEnd",
    "KeyPageUp",     "KeyPageDown",    "KeyUpArrow",   "KeyDownArrow",   "KeyLeftArrow",
    "KeyRightArrow", "KeyEscape",      "KeyF1",        "KeyF2",          "KeyF3",
    "KeyF4",         "KeyF5",          "KeyF6",        "KeyF7",          "KeyF8",
    "KeyF9",         "KeyF10",         "KeyF11",       "KeyF12",         "KeyPrintScreen",
    "KeyScrollLock", "KeyPause",       "KeyNumLock",   "KeyEnter",       "KeyNumpad0",
    "KeyNumpad1",    "KeyNumpad2",     "KeyNumpad3",   "KeyNumpad4",     "KeyNumpad5",
    "KeyNumpad6",    "KeyNumpad7",     "KeyNumpad8",   "KeyNumpad9",     "KeyASCII",
};

} // namespace

void RegisterInputBindings(HSQUIRRELVM vm) {
    RegisterScriptFunctions(vm, kFileFunctions);
    GetGlobalMouse()->SetAbsoluteMode(true);
    RegisterScriptFunctions(vm, kDeviceFunctions);

    RegisterScriptConstant(vm, "DeviceTypeGame", kDeviceTypeGame);
    RegisterScriptConstant(vm, "DeviceCapsNone", kDeviceCapsNone);
    RegisterScriptConstant(vm, "DeviceCapsForceFeedback", kDeviceCapsForceFeedback);
    static const nScriptConstantDecl kFunctions[] = {
        {"DeviceAxisX", kDeviceAxisX},   {"DeviceAxisY", kDeviceAxisY},
        {"DeviceAxisZ", kDeviceAxisZ},   {"DeviceAxisU", kDeviceAxisU},
        {"DeviceAxisV", kDeviceAxisV},   {"DeviceAxisRX", kDeviceAxisRX},
        {"DeviceAxisRY", kDeviceAxisRY}, {"DeviceAxisRZ", kDeviceAxisRZ},
        {"DeviceLeft", kDeviceLeft},     {"DeviceRight", kDeviceRight},
        {"DeviceUp", kDeviceUp},         {"DeviceDown", kDeviceDown},
    };
    RegisterScriptConstants(vm, kFunctions);
    for (int32_t button = 0; button < 16; ++button)
        RegisterScriptConstant(vm, nString::Format("DeviceButton%d", button).CStr(),
                               kDeviceButton0 + button);
    RegisterScriptConstant(vm, "DeviceKeyPress", kDeviceKeyPress);
    for (int32_t code = 0; code < kKeyCodeCount; ++code)
        RegisterScriptConstant(vm, kKeyNames[code], code);
}

void DeleteScriptInputDevices() {
    std::vector<nInterfaceInstance*> devices;
    devices.swap(ScriptDevices());
    for (nInterfaceInstance* device : devices) {
        nCObject::InvalidatePointer(device);
        delete device;
    }
}
