#include "input/channel.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// One operation on a channel and what it must answer.
struct Step {
    enum Op { Push, Pull, Peek, Contains, Filter } op;
    int32_t value; // pushed, sought, filter on (1) / off (0); unused for pulls
    bool result;
    int32_t out = 0; // the value a successful pull gives
};

struct ChannelCase {
    const char* name;
    std::vector<Step> steps;
};
// Names the case in test listings.
void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }

std::vector<Step> PushAll(int from, int to) {
    std::vector<Step> steps;
    for (int v = from; v <= to; ++v) steps.push_back({Step::Push, v, true});
    return steps;
}

std::vector<Step> Then(std::vector<Step> steps, const std::vector<Step>& more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

class ChannelTable : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelTable, AnswersEveryStep) {
    nInterfaceChannel channel;
    int index = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        int32_t out = -12345;
        switch (step.op) {
        case Step::Push: EXPECT_EQ(channel.Push(step.value), step.result); break;
        case Step::Pull:
        case Step::Peek:
            EXPECT_EQ(channel.Pull(&out, step.op == Step::Pull), step.result);
            EXPECT_EQ(out, step.result ? step.out : -12345); // untouched when empty
            break;
        case Step::Contains: EXPECT_EQ(channel.Contains(step.value), step.result); break;
        case Step::Filter: channel.SetBounceFilter(step.value != 0); break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelTable,
    ::testing::Values(
        ChannelCase{"NinePushesKeepTheNewestEightNewestFirst",
                    Then(PushAll(1, 9), {{Step::Pull, 0, true, 9},
                                         {Step::Pull, 0, true, 8},
                                         {Step::Pull, 0, true, 7},
                                         {Step::Pull, 0, true, 6},
                                         {Step::Pull, 0, true, 5},
                                         {Step::Pull, 0, true, 4},
                                         {Step::Pull, 0, true, 3},
                                         {Step::Pull, 0, true, 2},
                                         {Step::Pull, 0, false},
                                         {Step::Contains, 1, false}})},
        ChannelCase{"BounceFilterRefusesARepeatedNonZero",
                    {{Step::Filter, 1, true},
                     {Step::Push, 1, true},
                     {Step::Push, 1, false},
                     {Step::Push, 0, true},
                     {Step::Push, 1, true},
                     // what the refused push would have been is not there
                     {Step::Pull, 0, true, 1},
                     {Step::Pull, 0, true, 0},
                     {Step::Pull, 0, true, 1},
                     {Step::Pull, 0, false}}},
        ChannelCase{"WithoutTheFilterRepeatsEnter",
                    {{Step::Push, 128, true},
                     {Step::Push, 128, true},
                     {Step::Pull, 0, true, 128},
                     {Step::Pull, 0, true, 128}}},
        ChannelCase{"ContainsSeesOnlyTheValuesStillHeld",
                    Then(PushAll(1, 5), {{Step::Pull, 0, true, 5},
                                         {Step::Pull, 0, true, 4},
                                         {Step::Contains, 5, false},
                                         {Step::Contains, 4, false},
                                         {Step::Contains, 3, true},
                                         {Step::Contains, 1, true},
                                         {Step::Contains, 0, false}})},
        ChannelCase{"PeekLeavesTheValue",
                    {{Step::Push, 7, true},
                     {Step::Peek, 0, true, 7},
                     {Step::Peek, 0, true, 7},
                     {Step::Pull, 0, true, 7},
                     {Step::Peek, 0, false}}},
        ChannelCase{"WrapsAroundAfterPullsAndPushes",
                    Then(Then(PushAll(1, 6), {{Step::Pull, 0, true, 6}, {Step::Pull, 0, true, 5}}),
                         Then(PushAll(10, 14), {{Step::Contains, 1, false},
                                                {Step::Contains, 2, true},
                                                {Step::Pull, 0, true, 14}}))},
        ChannelCase{"EmptyChannelAnswersFalse",
                    {{Step::Pull, 0, false}, {Step::Peek, 0, false}, {Step::Contains, 0, false}}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Channel, EmptyKeepsTheFilterAndTheLastPushResetClearsThem) {
    nInterfaceChannel channel;
    channel.SetBounceFilter(true);
    ASSERT_TRUE(channel.Push(1));
    channel.Empty();
    EXPECT_FALSE(channel.Pull(nullptr, false));
    // The button is still held as far as the filter knows.
    EXPECT_FALSE(channel.Push(1));
    channel.Reset();
    EXPECT_FALSE(channel.GetBounceFilter());
    EXPECT_TRUE(channel.Push(1));
    EXPECT_TRUE(channel.Push(1));
}

} // namespace
