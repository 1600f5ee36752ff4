/*
 * Drives game devices through a recording input backend and checks what they read, log and play. A
 * test creates an nInterfaceInstance for the id of a backend device, changes that device's state
 * and calls Update; the values then come back through SeekFunction and PoolFunction. Force
 * feedback is checked from the other side, by comparing the calls that the backend recorded in
 * force_calls. Switches that affect creation must be set in the backend before the device is
 * built.
 */
#include "input/gamedevice.h"
#include "recording_backend.h"

#include "../support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

class GameDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The wheel has force feedback and the pad has none, so effect tests use id 7 and reading
        // tests id 9. The order counts too: it gives the wheel index 0 and the pad index 1.
        m_backend.AddDevice("Wheel", 7, true);
        m_backend.AddDevice("Pad", 9, false);
    }
    // Creates the interface and a device for the attached one of that id.
    std::unique_ptr<nInterfaceInstance> Create(int32_t instance) {
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
        // compile in a function that returns one.
        EXPECT_TRUE(InitializeDirectInput(nRecordingInputScope::Window()));
        nInterfaceDesc desc;
        // The found device is dereferenced unchecked, so the id must belong to one already added
        // to the backend.
        desc.name = m_backend.FindDevice(instance)->info.name.c_str();
        desc.instance = instance;
        return std::make_unique<nInterfaceInstance>(desc);
    }

    // Must stay above m_backend: members are initialised in order of declaration, and the
    // reference binds to a part of the scope.
    nRecordingInputScope m_scope;
    nRecordingInputBackend& m_backend = m_scope.backend;
};

// Enumeration adds to the list it is given instead of replacing it: Earlier stays at index 0,
// Wheel comes at 1 and Pad at 2, which makes the count 3.
TEST_F(GameDeviceTest, EnumerationListsEveryAttachedDeviceAndLogsTheWholeList) {
    ASSERT_TRUE(InitializeDirectInput(nRecordingInputScope::Window()));
    nList<nInterfaceDesc*> list;
    // A record the caller had already: logged with the others.
    auto* earlier = new nInterfaceDesc;
    earlier->name = "Earlier";
    list.InsertAfter(earlier);
    nLogCapture log;
    EXPECT_TRUE(EnumerateInputDevices(list));
    EXPECT_EQ(
        log.Lines(),
        (Lines{"[H] Starting input device enumeration.\n", "    Device 'Earlier': FF = FALSE.\n",
               "    Device 'Wheel': FF = TRUE.\n", "    Device 'Pad': FF = FALSE.\n"}));
    ASSERT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(list.GetAtIndex(1)->flags, kDeviceCapsForceFeedback);
    EXPECT_EQ(list.GetAtIndex(1)->instance, 7);
    EXPECT_EQ(list.GetAtIndex(2)->flags, kDeviceCapsNone);
    FreeInputDeviceList(list);
    EXPECT_EQ(list.GetCount(), 0u);
}

// With no interface, enumeration still succeeds but yields an empty list. A device can still be
// constructed, but Update returns false and SetEffect makes no force call.
TEST_F(GameDeviceTest, WithoutTheInterfaceNothingIsFoundOrCreated) {
    m_backend.game_input_works = false;
    EXPECT_FALSE(InitializeDirectInput(nRecordingInputScope::Window()));
    EXPECT_FALSE(IsDirectInputCreated());
    EXPECT_EQ(GetInputWindow(), nRecordingInputScope::Window()) << "the window is kept anyway";
    nList<nInterfaceDesc*> list;
    nLogCapture log;
    EXPECT_TRUE(EnumerateInputDevices(list));
    EXPECT_EQ(log.Lines(), Lines{"[H] Starting input device enumeration.\n"});
    EXPECT_EQ(list.GetCount(), 0u);
    log.Clear();
    nInterfaceDesc desc;
    desc.name = "Wheel";
    desc.instance = 7;
    nInterfaceInstance device(desc);
    EXPECT_EQ(log.Lines(), (Lines{"Creating device 'Wheel'.\n", "[!] Failed to create device.\n"}));
    EXPECT_FALSE(device.Update());
    device.SetEffect(100.0f); // nothing to play it on
    EXPECT_TRUE(m_backend.force_calls.empty());
}

// The second call keeps the interface that the first one opened, so opens stays 1, but it does
// replace the null window. Releasing closes the interface and forgets the window.
TEST_F(GameDeviceTest, InterfaceIsCreatedOnceAndReleased) {
    ASSERT_TRUE(InitializeDirectInput(nullptr));
    ASSERT_TRUE(InitializeDirectInput(nRecordingInputScope::Window()));
    EXPECT_EQ(m_backend.opens, 1);
    EXPECT_EQ(GetInputWindow(), nRecordingInputScope::Window());
    ReleaseDirectInput();
    EXPECT_EQ(m_backend.closes, 1);
    EXPECT_FALSE(IsDirectInputCreated());
    EXPECT_EQ(GetInputWindow(), nullptr);
}

struct CreationCase {
    const char* name;
    bool can_open, autocenter_works, has_force;
    Lines lines;
    Lines force_calls;
};
// Names the case in test listings.
void PrintTo(const CreationCase& c, std::ostream* os) { *os << c.name; }

class GameDeviceCreation : public GameDeviceTest,
                           public ::testing::WithParamInterface<CreationCase> {};

// A failed open ends the creation, so no force call follows. A failed spring setting is logged and
// the effect is still made, and a failed effect leaves the device open.
TEST_P(GameDeviceCreation, LogsEachStepThatFailsAndGoesOn) {
    const CreationCase& c = GetParam();
    nRecordingInputBackend::Device* wheel = m_backend.FindDevice(7);
    wheel->can_open = c.can_open;
    wheel->autocenter_works = c.autocenter_works;
    wheel->has_force = c.has_force;
    nLogCapture log;
    std::unique_ptr<nInterfaceInstance> device = Create(7);
    EXPECT_EQ(log.Lines(), c.lines);
    EXPECT_EQ(m_backend.force_calls, c.force_calls);
    EXPECT_EQ(device->GetName().CStr(), std::string("Wheel"));
    EXPECT_EQ(device->IsOpen(), c.can_open);
    EXPECT_EQ(wheel->open_links, c.can_open ? 1 : 0);
}

// A new effect starts out at zero force, hence 'force 0 0' followed by 'start' wherever an effect
// is made. The lambda at the end makes each case's name part of the test's name, so the names must
// be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, GameDeviceCreation,
    ::testing::Values(
        CreationCase{
            "Everything", true, true, true, {"Creating device 'Wheel'.\n"}, {"force 0 0", "start"}},
        CreationCase{"NoDevice",
                     false,
                     true,
                     true,
                     {"Creating device 'Wheel'.\n", "[!] Failed to create device.\n"},
                     {}},
        CreationCase{
            "NoSpringControl",
            true,
            false,
            true,
            {"Creating device 'Wheel'.\n", "[!] Failed to disable force feedback spring.\n"},
            {"force 0 0", "start"}},
        CreationCase{
            "NoForce",
            true,
            true,
            false,
            {"Creating device 'Wheel'.\n", "[!] Failed to create device force feedback effect.\n"},
            {}}),
    [](const auto& test) { return std::string(test.param.name); });

// Each axis gets a value of its own, so a reading that lands in the wrong channel shows up as a
// wrong number.
TEST_F(GameDeviceTest, UpdateRecordsEveryFunctionOfTheReading) {
    nRecordingInputBackend::Device* pad = m_backend.FindDevice(9);
    pad->state.x = 100;
    pad->state.y = 200;
    pad->state.z = 300;
    pad->state.rx = 400;
    pad->state.ry = 500;
    pad->state.rz = 600;
    pad->state.sliders[0] = 700;
    pad->state.sliders[1] = 800;
    // First and last of the buttons checked. Their neighbours stay at 0 and are still expected in
    // the channels, since a released button is recorded too.
    pad->state.buttons[0] = 128;
    pad->state.buttons[15] = 128;
    std::unique_ptr<nInterfaceInstance> device = Create(9);
    ASSERT_TRUE(device->Update());
    const std::pair<int32_t, int32_t> expected[] = {
        {kDeviceAxisX, 100},     {kDeviceAxisY, 200},      {kDeviceAxisZ, 300},
        {kDeviceAxisU, 700},     {kDeviceAxisV, 800},      {kDeviceAxisRX, 400},
        {kDeviceAxisRY, 500},    {kDeviceAxisRZ, 600},     {kDeviceButton0, 128},
        {kDeviceButton0 + 1, 0}, {kDeviceButton15 - 1, 0}, {kDeviceButton15, 128},
    };
    for (const auto& [function, value] : expected) {
        SCOPED_TRACE(function);
        int32_t got = -1;
        EXPECT_TRUE(device->SeekFunction(function, value));
        ASSERT_TRUE(device->PoolFunction(function, &got, nullptr, false));
        EXPECT_EQ(got, value);
    }
    // A game device's reading does not fill these functions, so pooling fails even right after a
    // successful Update.
    for (int32_t never = kDeviceKeyPress; never <= kDeviceDown; ++never) {
        EXPECT_FALSE(device->PoolFunction(never, nullptr, nullptr, false)) << never;
        EXPECT_FALSE(device->SupportsFunction(never)) << never;
    }
}

// Ten polls with x from 1 to 10 push ten values, and the two oldest, 1 and 2, drop out. That
// leaves 3 to 10, eight in all.
TEST_F(GameDeviceTest, ChannelsKeepTheEightNewestReadings) {
    std::unique_ptr<nInterfaceInstance> device = Create(9);
    for (int32_t poll = 1; poll <= 10; ++poll) {
        m_backend.FindDevice(9)->state.x = poll;
        ASSERT_TRUE(device->Update());
    }
    EXPECT_FALSE(device->SeekFunction(kDeviceAxisX, 2));
    EXPECT_TRUE(device->SeekFunction(kDeviceAxisX, 3));
    int32_t value = 0;
    // The newest value comes first. With true as the last argument it is also removed, so 10 is
    // gone and 9 is next.
    ASSERT_TRUE(device->PoolFunction(kDeviceAxisX, &value, nullptr, true));
    EXPECT_EQ(value, 10);
    ASSERT_TRUE(device->PoolFunction(kDeviceAxisX, &value, nullptr, false));
    EXPECT_EQ(value, 9);
    ASSERT_TRUE(device->PoolFunction(kDeviceAxisX, &value, nullptr, true));
    EXPECT_EQ(value, 9) << "a peek leaves the value";
}

// A filtered button enters when its value changes. The polls 128, 128, 128, 0, 128 therefore leave
// 128, 0, 128, while the unfiltered button keeps all five.
TEST_F(GameDeviceTest, AFilteredButtonEntersOncePerPress) {
    std::unique_ptr<nInterfaceInstance> device = Create(9);
    device->SetFunctionBounceFilter(kDeviceButton0 + 3, true);
    const uint8_t presses[] = {128, 128, 128, 0, 128};
    for (uint8_t b : presses) {
        m_backend.FindDevice(9)->state.buttons[3] = b;
        m_backend.FindDevice(9)->state.buttons[4] = b;
        ASSERT_TRUE(device->Update());
    }
    // Empties a channel by pooling until it fails. The result runs from newest to oldest, which is
    // why the unfiltered button reads 128, 0, 128, 128, 128.
    auto drain = [&](int32_t function) {
        std::vector<int32_t> values;
        int32_t v = 0;
        while (device->PoolFunction(function, &v, nullptr, true)) values.push_back(v);
        return values;
    };
    EXPECT_EQ(drain(kDeviceButton0 + 3), (std::vector<int32_t>{128, 0, 128}));
    EXPECT_EQ(drain(kDeviceButton0 + 4), (std::vector<int32_t>{128, 0, 128, 128, 128}));
}

// Filtering is accepted from function 5 to 20, with both ends tried here. 29 and -1 lie outside 0
// to 28, yet they get the same warning as an axis and not the out-of-range line that PoolFunction
// and SeekFunction log.
TEST_F(GameDeviceTest, OnlyButtonsCanBeFiltered) {
    std::unique_ptr<nInterfaceInstance> device = Create(9);
    const struct {
        int32_t function;
        bool warns;
    } cases[] = {{2, true},  {4, true},  {5, false}, {20, false},
                 {21, true}, {26, true}, {29, true}, {-1, true}};
    for (const auto& c : cases) {
        nLogCapture log;
        device->SetFunctionBounceFilter(c.function, true);
        const Lines expected =
            c.warns ? Lines{"[*] nInstanceDevice does not support filtering function '" +
                            std::to_string(c.function) + "'.\n"}
                    : Lines{};
        EXPECT_EQ(log.Lines(), expected) << c.function;
    }
}

// The loop starts below 0 and ends above 28, so it crosses both ends of the id range as well as
// the gap from 21 to 25 that a game device does not fill.
TEST_F(GameDeviceTest, SupportsTheFunctionsItFills) {
    std::unique_ptr<nInterfaceInstance> device = Create(9);
    for (int32_t function = -2; function <= 30; ++function) {
        const bool fills = (function >= 0 && function <= 20) || (function >= 26 && function <= 28);
        EXPECT_EQ(device->SupportsFunction(function), fills) << function;
    }
}

// A refused id leaves the caller's value untouched. Pooling and seeking log one line each, hence
// the count of 2. The smallest int32_t is tried as the furthest id below the range.
TEST_F(GameDeviceTest, FunctionIdsOutOfRangeAreRefusedWithALine) {
    std::unique_ptr<nInterfaceInstance> device = Create(9);
    ASSERT_TRUE(device->Update());
    for (int32_t function : {-1, 29, std::numeric_limits<int32_t>::min()}) {
        nLogCapture log;
        int32_t value = -3;
        EXPECT_FALSE(device->PoolFunction(function, &value, nullptr, true));
        EXPECT_FALSE(device->SeekFunction(function, 0));
        EXPECT_EQ(value, -3);
        EXPECT_EQ(log.Count("[*] Input function " + std::to_string(function) +
                            " is out of range (0 to 28).\n"),
                  2);
    }
}

// A failed Update adds nothing and clears nothing: the 5 read earlier can still be pooled, and the
// 6 set meanwhile enters once the device can be read again.
TEST_F(GameDeviceTest, AnUnpluggedDeviceRecordsNothingUntilItIsBack) {
    std::unique_ptr<nInterfaceInstance> device = Create(9);
    m_backend.FindDevice(9)->state.x = 5;
    ASSERT_TRUE(device->Update());
    m_backend.FindDevice(9)->readable = false;
    m_backend.FindDevice(9)->state.x = 6;
    EXPECT_FALSE(device->Update());
    EXPECT_FALSE(device->SeekFunction(kDeviceAxisX, 6));
    int32_t value = 0;
    ASSERT_TRUE(device->PoolFunction(kDeviceAxisX, &value, nullptr, true));
    EXPECT_EQ(value, 5);
    EXPECT_FALSE(device->PoolFunction(kDeviceAxisX, &value, nullptr, true));
    m_backend.FindDevice(9)->readable = true;
    EXPECT_TRUE(device->Update());
    EXPECT_TRUE(device->SeekFunction(kDeviceAxisX, 6));
}

TEST_F(GameDeviceTest, DeletingReleasesTheDeviceSoThatItCanBeCreatedAgain) {
    for (int round = 0; round < 2; ++round) {
        nLogCapture log;
        std::unique_ptr<nInterfaceInstance> device = Create(7);
        EXPECT_EQ(log.Lines(), Lines{"Creating device 'Wheel'.\n"});
        EXPECT_EQ(m_backend.FindDevice(7)->open_links, 1);
        // Drops the zero force and start recorded at creation, so the list below holds what
        // deletion does and nothing else.
        m_backend.force_calls.clear();
        device.reset();
        EXPECT_EQ(m_backend.FindDevice(7)->open_links, 0);
        // The force stops before its effect goes, and the effect before the device.
        EXPECT_EQ(m_backend.force_calls, (Lines{"stop", "destroy"}));
    }
}

struct EffectCase {
    const char* name;
    float magnitude;
    Lines force_calls;
    const char* line; // null: none
};
// Names the case in test listings.
void PrintTo(const EffectCase& c, std::ostream* os) { *os << c.name; }

class GameDeviceEffect : public GameDeviceTest, public ::testing::WithParamInterface<EffectCase> {};

// The magnitude goes into the first force component while the second stays 0, and the effect is
// started again after an accepted change.
TEST_P(GameDeviceEffect, SetsTheMagnitudeAlongTheFirstAxisAndRestarts) {
    const EffectCase& c = GetParam();
    std::unique_ptr<nInterfaceInstance> device = Create(7);
    ASSERT_TRUE(device->HasEffect());
    m_backend.force_calls.clear();
    nLogCapture log;
    device->SetEffect(c.magnitude);
    EXPECT_EQ(m_backend.force_calls, c.force_calls);
    EXPECT_EQ(log.Lines(), c.line ? Lines{c.line} : Lines{});
}

constexpr float kInf = std::numeric_limits<float>::infinity();

// Magnitudes are cut towards zero, so 5000.7 gives 5000 and -5000.7 gives -5000. Values past 10000
// either way are clamped and logged; exactly 10000 passes without a line. Clamping must come
// before the conversion to an integer, because -3e30 and infinity fit no int and converting them
// is undefined. A NaN compares false with both limits, so it needs a check of its own and causes
// no force call.
INSTANTIATE_TEST_SUITE_P(
    Cases, GameDeviceEffect,
    ::testing::Values(
        EffectCase{"Positive", 5000.7f, {"force 5000 0", "start"}, nullptr},
        EffectCase{"NegativeTowardsZero", -5000.7f, {"force -5000 0", "start"}, nullptr},
        EffectCase{"Zero", 0.0f, {"force 0 0", "start"}, nullptr},
        EffectCase{"Limit", 10000.0f, {"force 10000 0", "start"}, nullptr},
        EffectCase{"NegativeLimit", -10000.0f, {"force -10000 0", "start"}, nullptr},
        EffectCase{"Beyond",
                   12000.5f,
                   {"force 10000 0", "start"},
                   "[*] Force magnitude 12000.5 is beyond +-10000; clamped to 10000.\n"},
        EffectCase{"FarBeyond",
                   -3e30f,
                   {"force -10000 0", "start"},
                   "[*] Force magnitude -3e+30 is beyond +-10000; clamped to -10000.\n"},
        EffectCase{"Infinite",
                   kInf,
                   {"force 10000 0", "start"},
                   "[*] Force magnitude inf is beyond +-10000; clamped to 10000.\n"},
        EffectCase{"NotANumber",
                   std::nanf(""),
                   {},
                   "[*] Force magnitude is not a number; the force is left as it was.\n"}),
    [](const auto& test) { return std::string(test.param.name); });

// Not even the NaN is logged, so the missing effect is noticed before the magnitude is looked at.
TEST_F(GameDeviceTest, ADeviceWithoutForceIgnoresEffects) {
    std::unique_ptr<nInterfaceInstance> device = Create(9);
    ASSERT_FALSE(device->HasEffect());
    nLogCapture log;
    device->SetEffect(std::nanf(""));
    device->SetEffect(5000.0f);
    EXPECT_TRUE(m_backend.force_calls.empty());
    EXPECT_TRUE(log.Lines().empty());
}

struct NamedCase {
    const char* name;
    const char* sought;
    int32_t instance; // of the device created; -1 none
    const char* line; // null: none
};
// Names the case in test listings.
void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.name; }

class GameDeviceNamed : public GameDeviceTest, public ::testing::WithParamInterface<NamedCase> {};

TEST_P(GameDeviceNamed, FindsTheDeviceByItsName) {
    const NamedCase& c = GetParam();
    m_backend.AddDevice("Pad", 11, false);
    ASSERT_TRUE(InitializeDirectInput(nRecordingInputScope::Window()));
    nLogCapture log;
    std::unique_ptr<nInterfaceInstance> device(CreateInputDeviceNamed(c.sought));
    EXPECT_EQ(device != nullptr, c.instance >= 0);
    if (c.instance >= 0) {
        EXPECT_EQ(m_backend.FindDevice(c.instance)->open_links, 1);
    }
    // No backend device has id -1, so in the failing cases this loop covers all three devices.
    for (const auto& d : m_backend.devices)
        if (d.info.instance != c.instance) {
            EXPECT_EQ(d.open_links, 0) << "only one device is made";
        }
    EXPECT_EQ(log.Has("Creating device '" + std::string(c.sought ? c.sought : "") + "'.\n"),
              c.instance >= 0);
    if (c.line) {
        EXPECT_TRUE(log.Has(c.line));
    }
    EXPECT_EQ(log.Count("[H] Starting input device enumeration.\n"), 1);
}

// The last match wins, so 'Pad' gives 11 and not 9, with a line that says so. 'pad' finds nothing
// because case counts, and a null name is treated and logged like an empty one.
INSTANTIATE_TEST_SUITE_P(
    Cases, GameDeviceNamed,
    ::testing::Values(NamedCase{"One", "Wheel", 7, nullptr},
                      NamedCase{"Several", "Pad", 11,
                                "[*] 2 game devices are named 'Pad'; the last one is taken.\n"},
                      NamedCase{"CaseCounts", "pad", -1, "[*] No game device is named 'pad'.\n"},
                      NamedCase{"Nothing", "Stick", -1, "[*] No game device is named 'Stick'.\n"},
                      NamedCase{"Empty", "", -1, "[*] No game device is named ''.\n"},
                      NamedCase{"Null", nullptr, -1, "[*] No game device is named ''.\n"}),
    [](const auto& test) { return std::string(test.param.name); });

// Indexes follow the order in which the devices were added. 2 is one past the last and -1 is
// before the first; both return null and log a line.
TEST_F(GameDeviceTest, FindsTheDeviceByItsPlace) {
    ASSERT_TRUE(InitializeDirectInput(nRecordingInputScope::Window()));
    const struct {
        int32_t index;
        int32_t instance;
    } cases[] = {{0, 7}, {1, 9}, {2, -1}, {-1, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        nLogCapture log;
        std::unique_ptr<nInterfaceInstance> device(CreateInputDeviceAt(c.index));
        EXPECT_EQ(device != nullptr, c.instance >= 0);
        if (c.instance >= 0) {
            EXPECT_EQ(m_backend.FindDevice(c.instance)->open_links, 1);
        }
        EXPECT_EQ(log.Has("[*] No game device at index " + std::to_string(c.index) + ".\n"),
                  c.instance < 0);
    }
}

} // namespace
