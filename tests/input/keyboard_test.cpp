/*
 * Feeds key presses to the recording backend, polls an nInterfaceKeyboard with Update and checks
 * the codes that arrive in its kDeviceKeyPress channel. Letters and digits share the code
 * kKeyASCII and carry their character in the same channel value, whereas other keys enter a bare
 * code. Entered empties the channel and puts these values back together, so tests can compare them
 * with KeyASCIIValue. Codes arrive in the order in which the keyboard polls its keys, whatever
 * order they were pressed in.
 */
#include "input/device.h"
#include "input/gamedevice.h"
#include "recording_backend.h"

#include "../support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using platform::Key;

// The key-press values of a poll, in the order they entered.
std::vector<int32_t> Entered(nInterfaceKeyboard& keyboard) {
    std::vector<int32_t> values;
    // The character sits above the low 8 bits: 'x' is 120, so it goes back to 120 * 256 +
    // kKeyASCII. Pooling stops at 16 values, so a channel that did not run empty would fail the
    // test instead of hanging it.
    int32_t code = 0, character = 0;
    // Pooling gives the code and character apart; put them back together.
    while (values.size() < 16 && keyboard.PoolFunction(kDeviceKeyPress, &code, &character, true))
        values.push_back(code == kKeyASCII ? character * 256 + code : code);
    std::reverse(values.begin(), values.end());
    return values;
}

class KeyboardTest : public ::testing::Test {
protected:
    nRecordingInputScope m_scope;
    nRecordingInputBackend& m_backend = m_scope.backend;
};

struct KeysCase {
    const char* name;
    std::vector<Key> held;
    std::vector<int32_t> entered;
};
// Names the case in test listings.
void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

class KeyboardKeys : public KeyboardTest, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(KeyboardKeys, HeldKeysEnterTheirCodesInPollingOrder) {
    nInterfaceKeyboard keyboard;
    for (Key key : GetParam().held) m_backend.Press(key);
    ASSERT_TRUE(keyboard.Update());
    EXPECT_EQ(Entered(keyboard), GetParam().entered);
}

const int32_t kUpperA = KeyASCIIValue('A');
const int32_t kLowerA = KeyASCIIValue('a');

// Shift enters its own code and also turns the letter after it into a capital; digits stay as they
// are. Either Alt key enters both Alt codes. In PollingOrder B is pressed first yet comes last,
// since letters are polled after the other keys.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyboardKeys,
    ::testing::Values(
        KeysCase{"LetterAlone", {Key::A}, {kLowerA}},
        KeysCase{"LetterWithLeftShift", {Key::LShift, Key::A}, {kKeyLShift, kUpperA}},
        KeysCase{"LetterWithRightShift", {Key::RShift, Key::A}, {kKeyRShift, kUpperA}},
        KeysCase{"LetterWithBothShifts",
                 {Key::LShift, Key::RShift, Key::A},
                 {kKeyLShift, kKeyRShift, kUpperA}},
        KeysCase{"LastLetterAndDigits",
                 {Key::Z, Key::Digit0, Key::Digit9},
                 {KeyASCIIValue('0'), KeyASCIIValue('9'), KeyASCIIValue('z')}},
        KeysCase{
            "ShiftLeavesDigitsAlone", {Key::LShift, Key::Digit7}, {kKeyLShift, KeyASCIIValue('7')}},
        KeysCase{"LeftAltGivesBothAltCodes", {Key::LAlt}, {kKeyLAlt, kKeyRAlt}},
        KeysCase{"RightAltGivesBothAltCodes", {Key::RAlt}, {kKeyLAlt, kKeyRAlt}},
        KeysCase{"PauseIsThePauseKey", {Key::Pause}, {kKeyPause}},
        // table order: arrows, shifts, controls, Alt, Windows keys, F keys,
        // Pause, Scroll Lock, Num Lock, keypad, Escape, Space, Tab,
        // Backspace, page keys, Return; then digits and letters
        KeysCase{"PollingOrder",
                 {Key::B, Key::Return, Key::Escape, Key::Numpad9, Key::F1, Key::RCtrl, Key::Up,
                  Key::Digit1},
                 {kKeyUpArrow, kKeyRCtrl, kKeyF1, kKeyNumpad9, kKeyEscape, kKeyReturn,
                  KeyASCIIValue('1'), KeyASCIIValue('b')}}),
    [](const auto& test) { return std::string(test.param.name); });

// Every key the engine reads, alone, and the code it gives: the whole table.
TEST_F(KeyboardTest, EveryKeyGivesItsCode) {
    struct KeyCode {
        Key key;
        int32_t code;
    };
    // The Alt keys are left out since each gives two codes, which the one-code comparison below
    // would reject. They are counted at the end instead.
    std::vector<KeyCode> table = {
        {Key::LShift, kKeyLShift},
        {Key::RShift, kKeyRShift},
        {Key::LCtrl, kKeyLCtrl},
        {Key::RCtrl, kKeyRCtrl},
        {Key::LGui, kKeyLWin},
        {Key::RGui, kKeyRWin},
        {Key::Tab, kKeyTab},
        {Key::Space, kKeySpace},
        {Key::Backspace, kKeyBackspace},
        {Key::Return, kKeyReturn},
        {Key::PageUp, kKeyPageUp},
        {Key::PageDown, kKeyPageDown},
        {Key::Up, kKeyUpArrow},
        {Key::Down, kKeyDownArrow},
        {Key::Left, kKeyLeftArrow},
        {Key::Right, kKeyRightArrow},
        {Key::Escape, kKeyEscape},
        {Key::ScrollLock, kKeyScrollLock},
        {Key::Pause, kKeyPause},
        {Key::NumLock, kKeyNumLock},
    };
    // Adding to the first key and the first code needs F1 to F12 and the keypad digits to run
    // without gaps in both enumerations. The two fixed numbers below pin the last of each: F12 at
    // 38, eleven after F1, and Numpad9 at 53, nine after Numpad0.
    for (int i = 0; i < 12; ++i)
        table.push_back({static_cast<Key>(static_cast<int>(Key::F1) + i), kKeyF1 + i});
    for (int i = 0; i < 10; ++i)
        table.push_back({static_cast<Key>(static_cast<int>(Key::Numpad0) + i), kKeyNumpad0 + i});
    EXPECT_EQ(kKeyF12, 38);
    EXPECT_EQ(kKeyNumpad9, 53);
    nInterfaceKeyboard keyboard;
    std::set<int32_t> produced;
    for (const KeyCode& entry : table) {
        SCOPED_TRACE(entry.code);
        m_backend.Press(entry.key);
        ASSERT_TRUE(keyboard.Update());
        EXPECT_EQ(Entered(keyboard), std::vector<int32_t>{entry.code});
        // A key left down would enter its code again at the next poll, beside that of the next
        // key.
        m_backend.Release(entry.key);
        produced.insert(entry.code);
    }
    // Menu keys, Tilde, Caps Lock, Insert, Suppr, Start, End, Print Screen and
    // Enter have codes that no key gives.
    for (int32_t never : {8, 9, 11, 12, 16, 17, 18, 19, 39, 43}) {
        EXPECT_EQ(produced.count(never), 0u) << never;
        produced.insert(never);
    }
    produced.insert(kKeyLAlt);
    produced.insert(kKeyRAlt);
    produced.insert(kKeyASCII);
    // The 20 named keys, 12 F keys and 10 keypad digits make 42; 10 codes without a key and 3 for
    // the Alts and kKeyASCII bring it to 55. A set drops duplicates, so two keys sharing a code
    // would leave the total short.
    EXPECT_EQ(produced.size(), static_cast<size_t>(kKeyCodeCount)) << "every code accounted for";
}

TEST_F(KeyboardTest, EveryLetterAndDigitGivesItsCharacter) {
    nInterfaceKeyboard keyboard;
    for (int i = 0; i < 26; ++i) {
        const Key key = static_cast<Key>(static_cast<int>(Key::A) + i);
        for (bool shift : {false, true}) {
            if (shift) m_backend.Press(Key::RShift);
            m_backend.Press(key);
            ASSERT_TRUE(keyboard.Update());
            const char c = static_cast<char>((shift ? 'A' : 'a') + i);
            int32_t code = 0, character = 0;
            // Seeks the letter because with Shift held the channel also has the Shift code. The
            // letter is polled later, so it is the newest and the pool below gets it. The Shift
            // code stays unread, yet the digit loop expects nothing but its digit, so Update has
            // to start from an empty channel.
            ASSERT_TRUE(keyboard.SeekFunction(kDeviceKeyPress, KeyASCIIValue(c))) << c;
            ASSERT_TRUE(keyboard.PoolFunction(kDeviceKeyPress, &code, &character, true));
            EXPECT_EQ(code, kKeyASCII);
            EXPECT_EQ(character, c);
            m_backend.Release(key);
            m_backend.Release(Key::RShift);
        }
    }
    for (int i = 0; i < 10; ++i) {
        const Key key = static_cast<Key>(static_cast<int>(Key::Digit0) + i);
        m_backend.Press(key);
        ASSERT_TRUE(keyboard.Update());
        EXPECT_EQ(Entered(keyboard),
                  std::vector<int32_t>{KeyASCIIValue(static_cast<char>('0' + i))});
        m_backend.Release(key);
    }
}

TEST_F(KeyboardTest, AHeldKeyEntersEveryPollUnlessItsFilterIsOn) {
    for (bool filter : {false, true}) {
        SCOPED_TRACE(filter ? "filter on" : "filter off");
        nInterfaceKeyboard keyboard;
        keyboard.SetKeyBounceFilter(kKeySpace, filter);
        m_backend.Press(Key::Space);
        int entered = 0;
        for (int poll = 0; poll < 3; ++poll) {
            ASSERT_TRUE(keyboard.Update());
            entered += static_cast<int>(Entered(keyboard).size());
        }
        EXPECT_EQ(entered, filter ? 1 : 3);
        m_backend.Release(Key::Space);
        // This poll sees the key up before the next press, so the filter has a release to go by.
        ASSERT_TRUE(keyboard.Update());
        m_backend.Press(Key::Space);
        ASSERT_TRUE(keyboard.Update());
        EXPECT_EQ(Entered(keyboard), std::vector<int32_t>{kKeySpace}) << "a new press enters";
        m_backend.Release(Key::Space);
    }
}

// This filter covers the whole channel, not one key: once the up arrow has entered, the down arrow
// is refused and Update returns false.
TEST_F(KeyboardTest, ChannelFilterRefusesASecondKeyAndEndsThePoll) {
    nInterfaceKeyboard keyboard;
    keyboard.SetFunctionBounceFilter(kDeviceKeyPress, true);
    m_backend.Press(Key::Up);
    m_backend.Press(Key::Down);
    EXPECT_FALSE(keyboard.Update());
    EXPECT_EQ(Entered(keyboard), std::vector<int32_t>{kKeyUpArrow});
}

// A tap is over before the poll, so the current key state alone would miss it. The second poll
// must be empty, which shows that a tap is used up once read.
TEST_F(KeyboardTest, AKeyTappedBetweenPollsEntersOnce) {
    nInterfaceKeyboard keyboard;
    m_backend.Tap(Key::Escape);
    m_backend.Tap(Key::Q);
    ASSERT_TRUE(keyboard.Update());
    EXPECT_EQ(Entered(keyboard), (std::vector<int32_t>{kKeyEscape, KeyASCIIValue('q')}));
    ASSERT_TRUE(keyboard.Update());
    EXPECT_TRUE(Entered(keyboard).empty());
}

TEST_F(KeyboardTest, KeysPressedBeforeTheKeyboardExistedAreNotItsOwn) {
    m_backend.Tap(Key::Escape);
    nInterfaceKeyboard keyboard;
    ASSERT_TRUE(keyboard.Update());
    EXPECT_TRUE(Entered(keyboard).empty());
}

TEST_F(KeyboardTest, PoolingGivesTheCodeAndTheCharacterApart) {
    nInterfaceKeyboard keyboard;
    m_backend.Press(Key::Tab);
    m_backend.Press(Key::X);
    ASSERT_TRUE(keyboard.Update());
    EXPECT_TRUE(keyboard.SeekFunction(kDeviceKeyPress, kKeyTab));
    // The channel holds the code joined with the character 'x', so the bare kKeyASCII matches
    // nothing.
    EXPECT_FALSE(keyboard.SeekFunction(kDeviceKeyPress, kKeyASCII)) << "values are compared whole";
    EXPECT_FALSE(keyboard.SeekFunction(kDeviceAxisX, kKeyTab));
    int32_t code = -1, character = -1;
    // X is polled after Tab and comes out first. The last argument is false, yet the value is
    // removed, unlike on a game device.
    ASSERT_TRUE(keyboard.PoolFunction(kDeviceKeyPress, &code, &character, false));
    EXPECT_EQ(code, kKeyASCII);
    EXPECT_EQ(character, 'x');
    // Pooling always consumes; the character is left alone for other codes.
    character = -1;
    ASSERT_TRUE(keyboard.PoolFunction(kDeviceKeyPress, &code, &character, false));
    EXPECT_EQ(code, kKeyTab);
    EXPECT_EQ(character, -1);
    EXPECT_FALSE(keyboard.PoolFunction(kDeviceKeyPress, &code, nullptr, true));
    EXPECT_FALSE(keyboard.SupportsFunction(kDeviceAxisX));
    EXPECT_TRUE(keyboard.SupportsFunction(kDeviceKeyPress));
}

TEST_F(KeyboardTest, CodesAndFunctionsOutOfRangeAreRefusedWithALine) {
    nInterfaceKeyboard keyboard;
    nLogCapture log;
    // There are 55 codes, so 54 is the last valid one and 55 the first to be refused.
    for (int32_t code : {-1, 55, 1000}) keyboard.SetKeyBounceFilter(code, true);
    EXPECT_TRUE(log.Has("[*] Key code -1 is out of range (0 to 54).\n"));
    EXPECT_TRUE(log.Has("[*] Key code 55 is out of range (0 to 54).\n"));
    EXPECT_TRUE(log.Has("[*] Key code 1000 is out of range (0 to 54).\n"));
    keyboard.SetKeyBounceFilter(kKeyASCII, true); // the last code is a code
    EXPECT_EQ(log.Lines().size(), 3u);
    int32_t code = 0;
    EXPECT_FALSE(keyboard.PoolFunction(-5, &code, nullptr, true));
    EXPECT_FALSE(keyboard.SeekFunction(29, kKeyTab));
    keyboard.SetFunctionBounceFilter(99, true);
    EXPECT_TRUE(log.Has("[*] Input function -5 is out of range (0 to 28).\n"));
    EXPECT_TRUE(log.Has("[*] Input function 29 is out of range (0 to 28).\n"));
    EXPECT_TRUE(log.Has("[*] Input function 99 is out of range (0 to 28).\n"));
    // Filters of out-of-range codes were not set anywhere else.
    m_backend.Press(Key::Tab);
    // A filter that had landed on Tab would let it through at the first poll and hold it back at
    // the second, so two polls are needed.
    for (int poll = 0; poll < 2; ++poll) {
        ASSERT_TRUE(keyboard.Update());
        EXPECT_EQ(Entered(keyboard), std::vector<int32_t>{kKeyTab});
    }
}

} // namespace
