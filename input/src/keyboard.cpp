#include "input/backend.h"
#include "input/device.h"

namespace {

using platform::Key;

struct PolledKey {
    int32_t code;
    Key key;
    Key other; // a second key that gives the same code; Key::Count: none
};

// In polling order. Either Alt key gives both Alt codes.
constexpr PolledKey kPolledKeys[] = {
    {kKeyUpArrow, Key::Up, Key::Count},
    {kKeyDownArrow, Key::Down, Key::Count},
    {kKeyLeftArrow, Key::Left, Key::Count},
    {kKeyRightArrow, Key::Right, Key::Count},
    {kKeyLShift, Key::LShift, Key::Count},
    {kKeyRShift, Key::RShift, Key::Count},
    {kKeyLCtrl, Key::LCtrl, Key::Count},
    {kKeyRCtrl, Key::RCtrl, Key::Count},
    {kKeyLAlt, Key::LAlt, Key::RAlt},
    {kKeyRAlt, Key::LAlt, Key::RAlt},
    {kKeyLWin, Key::LGui, Key::Count},
    {kKeyRWin, Key::RGui, Key::Count},
    {kKeyF1, Key::F1, Key::Count},
    {kKeyF2, Key::F2, Key::Count},
    {kKeyF3, Key::F3, Key::Count},
    {kKeyF4, Key::F4, Key::Count},
    {kKeyF5, Key::F5, Key::Count},
    {kKeyF6, Key::F6, Key::Count},
    {kKeyF7, Key::F7, Key::Count},
    {kKeyF8, Key::F8, Key::Count},
    {kKeyF9, Key::F9, Key::Count},
    {kKeyF10, Key::F10, Key::Count},
    {kKeyF11, Key::F11, Key::Count},
    {kKeyF12, Key::F12, Key::Count},
    {kKeyPause, Key::Pause, Key::Count},
    {kKeyScrollLock, Key::ScrollLock, Key::Count},
    {kKeyNumLock, Key::NumLock, Key::Count},
    {kKeyNumpad0, Key::Numpad0, Key::Count},
    {kKeyNumpad1, Key::Numpad1, Key::Count},
    {kKeyNumpad2, Key::Numpad2, Key::Count},
    {kKeyNumpad3, Key::Numpad3, Key::Count},
    {kKeyNumpad4, Key::Numpad4, Key::Count},
    {kKeyNumpad5, Key::Numpad5, Key::Count},
    {kKeyNumpad6, Key::Numpad6, Key::Count},
    {kKeyNumpad7, Key::Numpad7, Key::Count},
    {kKeyNumpad8, Key::Numpad8, Key::Count},
    {kKeyNumpad9, Key::Numpad9, Key::Count},
    {kKeyEscape, Key::Escape, Key::Count},
    {kKeySpace, Key::Space, Key::Count},
    {kKeyTab, Key::Tab, Key::Count},
    {kKeyBackspace, Key::Backspace, Key::Count},
    {kKeyPageUp, Key::PageUp, Key::Count},
    {kKeyPageDown, Key::PageDown, Key::Count},
    {kKeyReturn, Key::Return, Key::Count},
};

Key Offset(Key first, int offset) { return static_cast<Key>(static_cast<int>(first) + offset); }

} // namespace

nInterfaceKeyboard::nInterfaceKeyboard() {
    m_channel.Reset();
    // Presses from before the keyboard existed are not its own.
    nInputBackend* backend = GetInputBackend();
    for (int i = 0; i < platform::kKeyCount; ++i)
        m_seen_presses[i] = backend->GetKeyPressCount(static_cast<Key>(i));
}

void nInterfaceKeyboard::SetFunctionBounceFilter(int32_t function, bool on) {
    if (CheckInputFunction(function) && function == kDeviceKeyPress) m_channel.SetBounceFilter(on);
}

void nInterfaceKeyboard::SetKeyBounceFilter(int32_t code, bool on) {
    if (CheckKeyCode(code)) m_key_filter[code] = on;
}

bool nInterfaceKeyboard::Update() {
    nInputBackend* backend = GetInputBackend();
    backend->PumpEvents();
    m_channel.Empty();

    // Down now, or pressed and released since the last poll; taken once for
    // every key, as some keys give two codes.
    bool active[platform::kKeyCount];
    for (int i = 0; i < platform::kKeyCount; ++i) {
        const Key key = static_cast<Key>(i);
        const uint32_t presses = backend->GetKeyPressCount(key);
        active[i] = backend->IsKeyDown(key) || presses != m_seen_presses[i];
        m_seen_presses[i] = presses;
    }
    auto is_active = [&](Key key) { return key < Key::Count && active[static_cast<int>(key)]; };

    for (const PolledKey& polled : kPolledKeys) {
        const int32_t code = polled.code;
        if (is_active(polled.key) || is_active(polled.other)) {
            const bool held = m_key_filter[code] && m_key_was_down[code];
            if (!held && !m_channel.Push(code)) return false;
            m_key_was_down[code] = true;
        } else {
            m_key_was_down[code] = false;
        }
    }
    for (int digit = 0; digit < 10; ++digit)
        if (is_active(Offset(Key::Digit0, digit)))
            m_channel.Push(KeyASCIIValue(static_cast<char>('0' + digit)));
    const bool upper = backend->IsKeyDown(Key::LShift) || backend->IsKeyDown(Key::RShift);
    for (int letter = 0; letter < 26; ++letter)
        if (is_active(Offset(Key::A, letter)))
            m_channel.Push(KeyASCIIValue(static_cast<char>((upper ? 'A' : 'a') + letter)));
    return true;
}

bool nInterfaceKeyboard::PoolFunction(int32_t function, int32_t* value, int32_t* second, bool) {
    if (!CheckInputFunction(function) || function != kDeviceKeyPress) return false;
    int32_t entry = 0;
    if (!m_channel.Pull(&entry, true)) return false;
    const int32_t code = entry & 0xFF;
    if (value) *value = code;
    if (code == kKeyASCII && second) *second = (entry >> 8) & 0xFF;
    return true;
}

bool nInterfaceKeyboard::SeekFunction(int32_t function, int32_t value) {
    return CheckInputFunction(function) && function == kDeviceKeyPress && m_channel.Contains(value);
}

nInterfaceKeyboard* GetGlobalKeyboard() {
    static nInterfaceKeyboard keyboard;
    return &keyboard;
}
