#include "../support/log_capture.h"
#include "recording_unit.h"
#include "ui/ace.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

class ACE : public ::testing::Test {
protected:
    ACE() { DefineACE2DCommands(&manager); }

    int32_t Load(const char* text) { return manager.LoadCommandList(text, &unit); }
    void Run(float dt, int frames) {
        for (int i = 0; i < frames; ++i) nACEUnit::Update(&unit, dt);
    }
    std::vector<nACECommand> Entries() const {
        std::vector<nACECommand> out;
        for (auto* node = unit.GetCommandList().GetHead(); node; node = node->next)
            out.push_back(node->item);
        return out;
    }

    nLogCapture log;
    nACEManager manager;
    nRecordingUnit unit;
};

TEST_F(ACE, CompileResultsAndErrors) {
    const struct {
        const char* text;
        int32_t result;
        const char* line; // the error line, or null
    } kCases[] = {
        {"toalpha 0.1,0; hide 0;", 3, nullptr},
        {"toposition 1,100,50 + toalpha 1,0;", 2, nullptr},
        {"/* fade */ toalpha 1 , 0 ; // then\n\thide 0 ;\r\n", 3, nullptr},
        {"nop 0;", 1, nullptr},
        {"", 0, nullptr},
        {"  // only a comment\n", 0, nullptr},
        {"toalpha 1,0 + hide 0", -1, "[!] Mangled ACE command list.\n"},
        {"toalpha 1,0", -1, "[!] Mangled ACE command list.\n"},
        {"toalpha 1,0,0;", -1, "[!] ACE command 'toalpha' takes 1 parameter(s), found 2.\n"},
        {"show 1,0;", -1, "[!] ACE command 'show' takes 0 parameter(s), found 1.\n"},
        {"move 1;", -1, "[!] Undefined ACE command 'move'.\n"},
        {"Toalpha 1,0;", -1, "[!] Undefined ACE command 'Toalpha'.\n"},
        {";", -1, "[!] Undefined ACE command ''.\n"},
        {"toalpha -1,0;", -1, "[!] Expected ',' in ACE list declaration.\n"},
        {"toalpha 1 0;", -1, "[!] Expected ',' in ACE list declaration.\n"},
        {"toalpha", -1, "[!] No duration for ACE command 'toalpha'.\n"},
        {"toalpha /* */ ", -1, "[!] No duration for ACE command 'toalpha'.\n"},
        {"toalpha 1,", -1, "[!] Expected ACE command parameter following ','.\n"},
        {"toposition 1,1,2,3,4;", -1, "[!] ACE compiled with 3 command parameter(s) maximum.\n"},
    };
    for (const auto& c : kCases) {
        log.Clear();
        EXPECT_EQ(Load(c.text), c.result) << c.text;
        if (c.line) {
            EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line}) << c.text;
            EXPECT_TRUE(unit.IsDone()) << "a list that fails never runs: " << c.text;
        } else {
            EXPECT_TRUE(log.Lines().empty()) << c.text;
            EXPECT_EQ(unit.IsDone(), c.result == 0) << c.text;
        }
    }
}

TEST_F(ACE, CompiledEntriesCarryCodesDurationsAndParameters) {
    ASSERT_EQ(Load("toalpha 0.1,0; hide 0; toposition 2, -5, 25 + nop 0.5;"), 6);
    const std::vector<nACECommand> e = Entries();
    ASSERT_EQ(e.size(), 6u);
    const struct {
        int32_t code;
        float duration;
        float p[3];
    } kExpected[] = {{kACEToAlpha, 0.1f, {0, 0, 0}},      {kACESeparator, 0.0f, {0, 0, 0}},
                     {kACEHide, 0.001f, {0, 0, 0}},       {kACESeparator, 0.0f, {0, 0, 0}},
                     {kACEToPosition, 2.0f, {-5, 25, 0}}, {kACENop, 0.5f, {0, 0, 0}}};
    for (size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(e[i].code, kExpected[i].code) << i;
        EXPECT_FLOAT_EQ(e[i].duration, kExpected[i].duration) << i;
        EXPECT_FLOAT_EQ(e[i].remaining, kExpected[i].duration) << i;
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(e[i].parameters[k], kExpected[i].p[k]) << i;
    }
    EXPECT_EQ(unit.GetCurrentStep(), unit.GetCommandList().GetHead());
}

TEST_F(ACE, FailedCompileKeepsEntriesSoFarButStopsTheUnit) {
    ASSERT_EQ(Load("loop 0; toalpha 1,1; next 0;"), 5);
    Run(0.5f, 3);
    ASSERT_FALSE(unit.IsDone());
    EXPECT_EQ(Load("toalpha 1,0; move 2;"), -1);
    // toalpha, its separator and the zeroed entry of the failed command.
    EXPECT_EQ(unit.GetCommandList().GetCount(), 3u);
    EXPECT_TRUE(unit.IsDone());
    EXPECT_EQ(unit.GetLoopMark(), nullptr);
    EXPECT_EQ(manager.LoadCommandList(nullptr, &unit), -1);
    EXPECT_TRUE(log.Has("[!] Cannot load a null command list.\n"));
    EXPECT_EQ(unit.GetCommandList().GetCount(), 3u) << "a null text leaves the unit alone";
}

// The executors move a value a fraction slice / remaining of the way each
// frame, so equal frames cover equal parts of the whole move.
TEST_F(ACE, InterpolationReachesQuartersAndLandsOnTheTarget) {
    const struct {
        const char* text;
        float nRecordingUnit::*value;
        float expected[4];
    } kCases[] = {
        {"toalpha 1,100;", &nRecordingUnit::alpha, {25, 50, 75, 100}},
        {"toposition 1,100,-40;", &nRecordingUnit::x, {25, 50, 75, 100}},
        {"toposition 1,100,-40;", &nRecordingUnit::y, {-10, -20, -30, -40}},
        {"toscale 1,5,0;", &nRecordingUnit::scale_x, {2, 3, 4, 5}},
        {"toangle 1,180;", &nRecordingUnit::angle, {kPi / 4, kPi / 2, 3 * kPi / 4, kPi}},
        {"globalfade 1,1;", &nRecordingUnit::fade, {0.25f, 0.5f, 0.75f, 1}},
    };
    for (const auto& c : kCases) {
        nRecordingUnit fresh;
        ASSERT_EQ(manager.LoadCommandList(c.text, &fresh), 1);
        for (int frame = 0; frame < 4; ++frame) {
            EXPECT_FALSE(fresh.IsDone()) << c.text << " frame " << frame;
            nACEUnit::Update(&fresh, 0.25f);
            EXPECT_NEAR(fresh.*c.value, c.expected[frame], 1e-4f) << c.text << " frame " << frame;
        }
        EXPECT_EQ(fresh.*c.value, c.expected[3]) << "exactly on the target: " << c.text;
        EXPECT_TRUE(fresh.IsDone()) << c.text;
    }
}

TEST_F(ACE, ShowAndHideActOnceWhateverTheirDuration) {
    ASSERT_EQ(Load("show 5; hide 0; show 0;"), 5);
    nACEUnit::Update(&unit, 0.25f);
    EXPECT_TRUE(unit.shown);
    nACEUnit::Update(&unit, 0.25f);
    EXPECT_TRUE(unit.shown) << "the finished show is skipped, the step ends";
    nACEUnit::Update(&unit, 0.25f);
    EXPECT_FALSE(unit.shown);
    nACEUnit::Update(&unit, 0.25f);
    EXPECT_TRUE(unit.shown);
    EXPECT_TRUE(unit.IsDone());
    int shows = 0;
    for (const auto& call : unit.calls) shows += call.code == kACEShow;
    EXPECT_EQ(shows, 2);
}

TEST_F(ACE, StepsRunInTurnAndLeftoverTimeIsNotCarried) {
    // Both steps are shorter than a frame: each takes a frame of its own.
    ASSERT_EQ(Load("toalpha 0.1,1 + toposition 0.05,10,10; toalpha 0.1,0;"), 4);
    nACEUnit::Update(&unit, 1.0f);
    EXPECT_EQ(unit.alpha, 1.0f);
    EXPECT_EQ(unit.x, 10.0f);
    EXPECT_FALSE(unit.IsDone());
    ASSERT_EQ(unit.calls.size(), 2u);
    EXPECT_FLOAT_EQ(unit.calls[0].slice, 0.1f);
    EXPECT_FLOAT_EQ(unit.calls[1].slice, 0.05f);
    nACEUnit::Update(&unit, 1.0f);
    EXPECT_EQ(unit.alpha, 0.0f);
    EXPECT_TRUE(unit.IsDone());
}

TEST_F(ACE, StepLastsAsLongAsItsLongestCommand) {
    ASSERT_EQ(Load("toalpha 0.5,1 + toposition 1,10,0; hide 0;"), 4);
    unit.shown = true;
    Run(0.25f, 2);
    EXPECT_EQ(unit.alpha, 1.0f);
    EXPECT_EQ(unit.x, 5.0f);
    unit.calls.clear();
    Run(0.25f, 2);
    EXPECT_EQ(unit.x, 10.0f);
    ASSERT_EQ(unit.calls.size(), 2u) << "the finished fade gets no more slices";
    EXPECT_EQ(unit.calls[0].code, kACEToPosition);
    EXPECT_TRUE(unit.shown) << "the next step starts only in the next frame";
    nACEUnit::Update(&unit, 0.25f);
    EXPECT_FALSE(unit.shown);
    EXPECT_TRUE(unit.IsDone());
}

TEST_F(ACE, LoopRepeatsForeverUntilANewListReplacesIt) {
    ASSERT_EQ(Load("loop 0; toalpha 1,0; toalpha 1,1; next 0;"), 7);
    unit.alpha = 1.0f;
    std::vector<float> seen;
    for (int frame = 0; frame < 40; ++frame) {
        nACEUnit::Update(&unit, 0.5f);
        seen.push_back(unit.alpha);
        ASSERT_FALSE(unit.IsDone()) << frame;
    }
    // One frame runs the loop mark, two fade out, two fade in, one jumps back.
    const std::vector<float> cycle = {1.0f, 0.5f, 0.0f, 0.5f, 1.0f, 1.0f};
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_FLOAT_EQ(seen[i], cycle[i % 6]) << i;
    ASSERT_EQ(Load("toalpha 0.5,0.25;"), 1);
    EXPECT_EQ(unit.GetLoopMark(), nullptr);
    Run(0.5f, 2);
    EXPECT_EQ(unit.alpha, 0.25f);
    EXPECT_TRUE(unit.IsDone());
}

TEST_F(ACE, NextWithoutLoopStopsTheList) {
    ASSERT_EQ(Load("toalpha 0.5,1; next 0; toalpha 0.5,0;"), 5);
    Run(0.5f, 5);
    EXPECT_TRUE(unit.IsDone());
    EXPECT_EQ(unit.alpha, 1.0f) << "the step after the next never ran";
}

TEST_F(ACE, UpdateIgnoresBadFrameTimesAndIdleUnits) {
    nACEUnit::Update(&unit, 0.25f);
    nACEUnit::Update(nullptr, 0.25f);
    ASSERT_EQ(Load("toalpha 1,1;"), 1);
    for (float dt : {-1.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f}) {
        nACEUnit::Update(&unit, dt);
        EXPECT_EQ(unit.alpha, 0.0f) << dt;
        EXPECT_FALSE(unit.IsDone()) << dt;
    }
    Run(0.5f, 2);
    EXPECT_EQ(unit.alpha, 1.0f);
    EXPECT_TRUE(unit.IsDone());
}

TEST_F(ACE, ManagerReservesNegativeCodesAndFindsTheFirstOfEqualNames) {
    EXPECT_FALSE(manager.DefineCommand("x", -5, 0));
    EXPECT_TRUE(log.Has("[!] Negative command codes are reserved.\n"));
    EXPECT_EQ(manager.FindDefine("x"), nullptr);
    ASSERT_TRUE(manager.DefineCommand("toalpha", 42, 0));
    EXPECT_EQ(manager.FindDefine("toalpha")->GetCode(), kACEToAlpha);
    const struct {
        const char* name;
        int32_t code;
    } kBuiltIn[] = {{"nop", kACENop}, {"loop", kACELoop}, {"next", kACENext}};
    for (const auto& b : kBuiltIn) {
        ASSERT_NE(manager.FindDefine(b.name), nullptr) << b.name;
        EXPECT_EQ(manager.FindDefine(b.name)->GetCode(), b.code);
        EXPECT_EQ(manager.FindDefine(b.name)->GetParameterCount(), 0);
    }
}

TEST_F(ACE, BaseExecuteRefusesNothingToDoAndWarnsOnSeparators) {
    nACECommand separator;
    separator.code = kACESeparator;
    EXPECT_FALSE(unit.nACEUnit::Execute(nullptr, 1.0f));
    EXPECT_FALSE(unit.nACEUnit::Execute(&separator, 0.0f));
    EXPECT_TRUE(unit.nACEUnit::Execute(&separator, 1.0f));
    EXPECT_TRUE(log.Has("[*] ACE unit is executing exec opcode (?!).\n"));
}

TEST_F(ACE, DumpWritesOneLinePerEntry) {
    ASSERT_EQ(Load("toposition 0.5,1,-2; hide 0;"), 3);
    log.Clear();
    unit.DumpCommandList();
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"Command [1] : 0.500s, parm = {1.000, -2.000, 0.000}.\n",
                                        "Command [-2] : 0.000s, parm = {0.000, 0.000, 0.000}.\n",
                                        "Command [5] : 0.001s, parm = {0.000, 0.000, 0.000}.\n"}));
}

TEST_F(ACE, CommandsCompareWithoutTheirRemainingTime) {
    ASSERT_EQ(Load("toalpha 1,0.5; toalpha 1,0.5;"), 3);
    Run(0.25f, 1);
    const std::vector<nACECommand> e = Entries();
    EXPECT_TRUE(e[0] == e[2]);
    EXPECT_NE(e[0].remaining, e[2].remaining);
    EXPECT_EQ(unit.GetCommandList().FindNode(e[2]), unit.GetCommandList().GetHead());
    EXPECT_FALSE(e[0] == e[1]);
}

} // namespace
