/*
 * Plays motions on a player and checks what reaches its channels and its rotation. PlayMotion
 * turns a motion into a source with a weight, a fade and a clock; Evaluate then moves clocks and
 * fades on, drops sources that have faded out, and blends the rest into the player. Sources are
 * reference counted and may also sit in a list held by the caller, so player, list and motion can
 * go away in different orders. The last tests send a player's motions through documents and back.
 */
#include "foundation/mathutil.h"
#include "scene/animation.h"
#include "scene_test_support.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using scenetest::RecordingPlayer;

// A motion whose one channel holds a constant value from time 0 to 1.
nMotion* Constant(const char* name, int32_t id, float value, int32_t loop = kLoopConstant) {
    // Two equal knots rather than one give the motion a range from 0 to 1, which the tests for
    // finished motions measure the clock against. The caller has to hand the result to a player,
    // which deletes its motions, or delete it.
    auto* motion = new nMotion(name);
    nMotionChannel* channel = motion->AddChannel(id);
    channel->AddKnot(new nCurvePoint(0.0f, value));
    channel->AddKnot(new nCurvePoint(1.0f, value));
    motion->SetLoopMode(loop);
    return motion;
}

// A motion that turns about y from angle a at time 0 to b at time 1.
nMotion* Turn(const char* name, float a, float b) {
    // There are no channels here, only the two keys of the quaternion track. Angles are in
    // radians, and with a = 0 and b = 1 the angle equals the time.
    auto* motion = new nMotion(name);
    motion->SetUseQuaternion(true);
    motion->GetQuaternionTrack().InsertSorted(
        new nQuaternionKey(0.0f, nQuaternion::FromAxisAngle(a, 0, 1, 0)));
    motion->GetQuaternionTrack().InsertSorted(
        new nQuaternionKey(1.0f, nQuaternion::FromAxisAngle(b, 0, 1, 0)));
    return motion;
}

// A turn by t about y has y = sin(t / 2) and w = cos(t / 2), so twice the arc tangent gives t
// back. For 1 radian that is about 0.479 and 0.878. The result means nothing for a turn about
// another axis.
float AngleAboutY(const nQuaternion& q) { return 2.0f * std::atan2(q.y, q.w); }

class Animation : public ::testing::Test {
protected:
    // Hands the motion to the player and returns it, so that it can go straight into PlayMotion.
    nMotion* Add(nMotion* motion) {
        player.AddMotion(motion);
        return motion;
    }
    float X() const { return player.channels[kChannelPositionX]; }

    RecordingPlayer player;
};

TEST_F(Animation, FadeZeroReplacesThePlayingSourcesAtOnce) {
    nMotionAnimationSource* old =
        player.PlayMotion(Add(Constant("a", kChannelPositionX, 1)), nullptr, 0.0f, false, 1.0f);
    player.Evaluate(0.1f);
    EXPECT_EQ(X(), 1.0f);
    // Starting with fade 0 and not additively sets the old source to weight 0 and marks it for
    // removal, but leaves it in the list. The next Evaluate takes it out, which is why the count
    // is 2 first and then 1.
    nMotionAnimationSource* fresh =
        player.PlayMotion(Add(Constant("b", kChannelPositionX, 7)), nullptr, 0.0f, false, 1.0f);
    EXPECT_EQ(old->GetWeight(), 0.0f);
    EXPECT_TRUE(old->GetRemoveWhenFaded());
    EXPECT_EQ(fresh->GetWeight(), 1.0f);
    EXPECT_EQ(player.GetSourceList().GetCount(), 2u);
    player.Evaluate(0.1f);
    EXPECT_EQ(player.GetSourceList().GetCount(), 1u) << "the faded source left";
    // From here on the old source is not touched, since the player held the only reference to it.
    EXPECT_EQ(player.GetSourceList().GetSource(0), fresh);
    EXPECT_EQ(X(), 7.0f);
}

// Both weights change by 1 per second. After two steps of 0.25 they stand at 0.5 each, and the
// blend of 0 and 10 is 5. Two more steps bring the old source to 0, and it leaves.
TEST_F(Animation, CrossFadeOverOneSecond) {
    nMotionAnimationSource* old =
        player.PlayMotion(Add(Constant("a", kChannelPositionX, 0)), nullptr, 0.0f, false, 1.0f);
    nMotionAnimationSource* fresh =
        player.PlayMotion(Add(Constant("b", kChannelPositionX, 10)), nullptr, 1.0f, false, 1.0f);
    EXPECT_EQ(fresh->GetWeight(), 0.0f);
    EXPECT_EQ(old->GetWeightRate(), -1.0f);
    EXPECT_EQ(fresh->GetWeightRate(), 1.0f);
    player.Evaluate(0.25f);
    player.Evaluate(0.25f);
    EXPECT_EQ(old->GetWeight(), 0.5f);
    EXPECT_EQ(fresh->GetWeight(), 0.5f);
    EXPECT_EQ(X(), 5.0f);
    // Keeps the old source alive after the player has let go of it, so that the pointer can still
    // be used in the Contains check.
    nSharedPtr<nAnimationSource> watch(old);
    player.Evaluate(0.25f);
    player.Evaluate(0.25f);
    EXPECT_EQ(player.GetSourceList().GetCount(), 1u);
    EXPECT_FALSE(player.GetSourceList().Contains(old));
    EXPECT_EQ(fresh->GetWeight(), 1.0f);
    EXPECT_EQ(X(), 10.0f);
}

// The new source climbs to weight 3 over 2 seconds, at 1.5 per second. Eight steps of 0.25 reach
// 3, and the ninth would go to 3.375 if the fade did not stop on its target. The first source
// keeps its weight and is not marked for removal.
TEST_F(Animation, AdditiveStartKeepsTheOthers) {
    nMotionAnimationSource* a =
        player.PlayMotion(Add(Constant("a", kChannelPositionX, 0)), nullptr, 0.0f, false, 1.0f);
    nMotionAnimationSource* b =
        player.PlayMotion(Add(Constant("b", kChannelPositionX, 10)), nullptr, 2.0f, true, 3.0f);
    EXPECT_EQ(a->GetWeight(), 1.0f);
    EXPECT_FALSE(a->GetRemoveWhenFaded());
    EXPECT_EQ(b->GetTargetWeight(), 3.0f);
    for (int i = 0; i < 9; ++i) player.Evaluate(0.25f);
    EXPECT_EQ(player.GetSourceList().GetCount(), 2u);
    EXPECT_EQ(b->GetWeight(), 3.0f);
    EXPECT_EQ(b->GetWeightRate(), 0.0f) << "the fade stops on its target";
}

// The result is the average by weight: weights 1 and 3 on the values 0 and 10 give 30 / 4 = 7.5.
// The sources write one after the other, hence two writes. The first replaces the 100 left in the
// channel, which has no share in the result; the second moves the value by its part of the total
// weight.
TEST_F(Animation, ChannelsBlendByWeight) {
    const struct {
        float wa, wb, expected;
    } kCases[] = {{1, 1, 5.0f}, {1, 3, 7.5f}, {3, 1, 2.5f}, {0.005f, 1, 10.0f * 1 / 1.005f}};
    for (const auto& c : kCases) {
        RecordingPlayer p;
        p.channels[kChannelPositionX] = 100.0f;
        p.AddMotion(Constant("a", kChannelPositionX, 0));
        p.AddMotion(Constant("b", kChannelPositionX, 10));
        p.PlayMotion(p.GetMotion(0), nullptr, 0.0f, true, c.wa);
        p.PlayMotion(p.GetMotion(1), nullptr, 0.0f, true, c.wb);
        // A step of 0 moves neither clock nor fade, so the blend is seen with exactly the weights
        // given.
        p.Evaluate(0.0f);
        EXPECT_NEAR(p.channels[kChannelPositionX], c.expected, 1e-5f) << c.wa << " " << c.wb;
        EXPECT_EQ(p.writes[kChannelPositionX], 2);
    }
}

// Rotation needs a minimum weight that lies above 0.005 and not above 0.02. Channels have no such
// limit: as the only source, even 0.005 sets x to the full 4.
TEST_F(Animation, RotationThresholdAndZeroWeight) {
    nMotion* turn = Add(Turn("turn", 1.0f, 1.0f));
    nMotionChannel* x = turn->AddChannel(kChannelPositionX);
    x->AddKnot(new nCurvePoint(0.0f, 4.0f));
    player.PlayMotion(turn, nullptr, 0.0f, true, 0.005f);
    player.Evaluate(0.0f);
    EXPECT_EQ(player.rotation_writes, 0) << "too light for the rotation";
    EXPECT_EQ(X(), 4.0f) << "but its channels blend";
    // A time of 0 sets the weight at once. The source stays in the list because a weight of 0
    // alone does not mark it for removal, so its weight can be raised again below.
    player.GetSourceList().SetWeight(0.0f, 0.0f);
    player.channels[kChannelPositionX] = 0.0f;
    player.Evaluate(0.0f);
    EXPECT_EQ(player.rotation_writes, 0);
    EXPECT_EQ(player.writes[kChannelPositionX], 1) << "weight 0 does nothing at all";
    player.GetSourceList().SetWeight(0.02f, 0.0f);
    player.Evaluate(0.0f);
    EXPECT_EQ(player.rotation_writes, 1);
    EXPECT_NEAR(AngleAboutY(player.rotation), 1.0f, 1e-5f);
}

// Weights 1 and 3 put the result three quarters of the way from 0 to 1 radian, at 0.75. Unlike a
// channel, which is written once per source, the rotation is written once for the whole
// evaluation. The value 99 in the euler channels would show at once if it were applied.
TEST_F(Animation, RotationsBlendBySlerpAndReplaceTheEulerChannels) {
    nMotion* a = Add(Turn("a", 0.0f, 0.0f));
    nMotion* b = Add(Turn("b", 1.0f, 1.0f));
    for (nMotion* m : {a, b}) {
        nMotionChannel* ry = m->AddChannel(kChannelRotationY);
        ry->AddKnot(new nCurvePoint(0.0f, 99.0f));
    }
    player.PlayMotion(a, nullptr, 0.0f, true, 1.0f);
    player.PlayMotion(b, nullptr, 0.0f, true, 3.0f);
    player.Evaluate(0.0f);
    EXPECT_EQ(player.rotation_writes, 1);
    EXPECT_NEAR(AngleAboutY(player.rotation), 0.75f, 1e-4f);
    EXPECT_EQ(player.writes[kChannelRotationY], 0) << "the track replaces channels 4-6";

    // Without a track the rotation goes through the euler channels alone.
    RecordingPlayer plain;
    nMotion* euler = Constant("euler", kChannelRotationY, 0.5f);
    euler->SetUseQuaternion(true); // but no keys
    plain.AddMotion(euler);
    plain.PlayMotion(euler, nullptr, 0.0f, false, 1.0f);
    plain.Evaluate(0.0f);
    EXPECT_EQ(plain.rotation_writes, 0);
    EXPECT_EQ(plain.channels[kChannelRotationY], 0.5f);
}

// The range spans all channels: x runs from 0 to 1 and y from -2 to 0.5, which gives -2 to 1. The
// loop mode is taken over as well.
TEST_F(Animation, SourceTakesLoopModeAndRangeFromItsMotion) {
    nMotion* m = Add(Constant("m", kChannelPositionX, 1, kLoopOscillate));
    nMotionChannel* y = m->AddChannel(kChannelPositionY);
    y->AddKnot(new nCurvePoint(-2.0f, 0.0f));
    y->AddKnot(new nCurvePoint(0.5f, 0.0f));
    nMotionAnimationSource* s = player.PlayMotion(m, nullptr, 0.0f, false, -3.0f);
    EXPECT_EQ(s->GetLoopMode(), kLoopOscillate);
    EXPECT_EQ(s->GetRangeStart(), -2.0f);
    EXPECT_EQ(s->GetRangeEnd(), 1.0f);
    EXPECT_EQ(s->GetWeight(), 0.0f) << "a negative weight is stored as 0";
    EXPECT_EQ(s->GetTargetWeight(), 0.0f);
    EXPECT_EQ(s->GetClock(), 0.0f);
    EXPECT_EQ(s->GetClockScale(), 1.0f);

    // Without channels the range keeps its sentinel values. The source is declared after its
    // motion and so is destroyed before it.
    nMotion bare("bare");
    nMotionAnimationSource alone(&bare, nullptr);
    EXPECT_EQ(alone.GetRangeStart(), kCurveRangeFirst);
    EXPECT_EQ(alone.GetRangeEnd(), kCurveRangeLast);
    EXPECT_EQ(player.PlayMotion(nullptr, nullptr, 0, false, 1), nullptr);
}

// A source that does not loop is done once its clock is past the end of the range, not when it is
// on it: two steps of 0.5 stop at 1.0 and are not done, a third reaches 1.5 and is. With a
// negative scale the clock falls to -0.25, before the start, and that counts too. At scale 0 it
// never moves. The three repeating modes do not finish after 50 seconds, and a mode outside the
// known ones ends like a constant one.
TEST_F(Animation, DoneTests) {
    EXPECT_TRUE(player.IsMotionDone()) << "no sources";
    EXPECT_FALSE(player.IsPlaying());
    const struct {
        int32_t mode;
        float clock_scale;
        float dt;
        int frames;
        bool done;
    } kCases[] = {
        {kLoopConstant, 1.0f, 0.5f, 2, false},
        {kLoopConstant, 1.0f, 0.5f, 3, true},
        {kLoopReset, 1.0f, 0.75f, 2, true},
        {kLoopRepeat, 1.0f, 10.0f, 5, false},
        {kLoopOscillate, 1.0f, 10.0f, 5, false},
        {kLoopOffsetRepeat, 1.0f, 10.0f, 5, false},
        {kLoopConstant, -1.0f, 0.25f, 1, true},
        {kLoopConstant, 0.0f, 1.0f, 3, false},
        {9, 1.0f, 2.0f, 1, true},
    };
    for (const auto& c : kCases) {
        RecordingPlayer p;
        nMotion* m = Constant("m", kChannelPositionX, 1, c.mode);
        p.AddMotion(m);
        nMotionAnimationSource* s = p.PlayMotion(m, nullptr, 0.0f, false, 1.0f);
        s->SetClockScale(c.clock_scale);
        for (int i = 0; i < c.frames; ++i) p.Evaluate(c.dt);
        EXPECT_EQ(s->IsDone(), c.done) << "mode " << c.mode << " scale " << c.clock_scale;
        EXPECT_EQ(p.IsMotionDone(), c.done);
        // Being done does not remove a source, so the player still counts as playing.
        EXPECT_TRUE(p.IsPlaying());
    }
}

// The sentinel range of a motion without channels must not keep a
// non-looping rotation from ever finishing.
TEST_F(Animation, RotationOnlyMotionFinishes) {
    nMotion* turn = Add(Turn("turn", 0.0f, 1.0f));
    nMotionAnimationSource* s = player.PlayMotion(turn, nullptr, 0.0f, false, 1.0f);
    // Half a second gives half the turn. The next step takes the clock to 1.25, past the last key,
    // where the rotation holds at 1 radian and the source is done.
    player.Evaluate(0.5f);
    EXPECT_NEAR(AngleAboutY(player.rotation), 0.5f, 1e-4f);
    EXPECT_FALSE(s->IsDone());
    player.Evaluate(0.75f);
    EXPECT_TRUE(s->IsDone());
    EXPECT_NEAR(AngleAboutY(player.rotation), 1.0f, 1e-4f);
}

// The caller's list and the player's own list share the same two sources, so a change made through
// one shows in the other.
TEST_F(Animation, ListOperationsActOnEverySource) {
    nAnimationSourceList list;
    EXPECT_EQ(list.GetClock(), 0.0f);
    nMotion* a = Add(Constant("a", kChannelPositionX, 1));
    nMotion* b = Add(Constant("b", kChannelPositionY, 2));
    nMotionAnimationSource* sa = player.PlayMotion(a, &list, 0.0f, true, 1.0f);
    nMotionAnimationSource* sb = player.PlayMotion(b, &list, 0.0f, true, 1.0f);
    EXPECT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(sa->GetOwningList(), &list);
    EXPECT_EQ(sa->GetRefCount(), 2) << "the player's reference and the list's";

    list.SetClock(0.5f);
    list.SetClockScale(2.0f);
    list.SetLoop(0.25f, 0.75f);
    list.SetLoopMode(kLoopRepeat);
    for (nMotionAnimationSource* s : {sa, sb}) {
        EXPECT_EQ(s->GetClock(), 0.5f);
        EXPECT_EQ(s->GetClockScale(), 2.0f);
        EXPECT_EQ(s->GetRangeStart(), 0.25f);
        EXPECT_EQ(s->GetRangeEnd(), 0.75f);
        EXPECT_EQ(s->GetLoopMode(), kLoopRepeat);
    }
    // The clock goes from 0.5 by 0.25 * 2 to 1.0. It is not wrapped into the range of 0.25 to
    // 0.75, although the mode repeats.
    player.Evaluate(0.25f);
    EXPECT_EQ(list.GetClock(), 1.0f);

    // The negative weight has been held at 0, so the fade that follows climbs from 0 to 2 in 4
    // seconds, at 0.5 per second.
    list.SetWeight(-1.0f, 0.0f);
    EXPECT_EQ(sa->GetWeight(), 0.0f);
    EXPECT_EQ(sb->GetTargetWeight(), 0.0f);
    list.SetWeight(2.0f, 4.0f);
    EXPECT_EQ(sb->GetWeightRate(), 0.5f);
    list.SetWeight(1.0f, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(sa->GetWeight(), 1.0f) << "a time that is not a number acts at once";
    // From weight 1 to 0 in 0.5 seconds is a rate of -2. The source is also marked for removal, so
    // the next Evaluate drops it from the player's list, while the caller's list keeps the last
    // reference.
    list.FadeOut(0.5f);
    EXPECT_EQ(sa->GetWeightRate(), -2.0f);
    EXPECT_TRUE(sb->GetRemoveWhenFaded());
    player.Evaluate(0.5f);
    EXPECT_EQ(player.GetSourceList().GetCount(), 0u);
    EXPECT_EQ(list.GetCount(), 2u) << "the script list keeps its sources";
    EXPECT_EQ(sa->GetRefCount(), 1);
    // The sources can still be changed through the list after the player has dropped them.
    list.FadeOut(0.0f);
    EXPECT_EQ(sa->GetWeight(), 0.0f);
}

// Sources are shared between the player and the lists scripts hold; either
// may go first.
TEST(AnimationSharing, ScriptListOutlivesThePlayer) {
    // Held by pointer so that the test can pick the moment the list goes. The source pointer is
    // declared outside the block because it is used after the player's end.
    auto list = std::make_unique<nAnimationSourceList>();
    nMotionAnimationSource* source;
    {
        RecordingPlayer player;
        player.AddMotion(Constant("a", kChannelPositionX, 3));
        source = player.PlayMotion(player.GetMotion(0), list.get(), 0.0f, false, 1.0f);
        player.Evaluate(0.25f);
        EXPECT_EQ(player.channels[kChannelPositionX], 3.0f);
    }
    // The player deleted its motion; the source held by the list sees it gone.
    EXPECT_EQ(source->GetMotion(), nullptr);
    // A source without a motion counts as done, which lets a caller waiting for its end carry on.
    EXPECT_TRUE(source->IsDone());
    nQuaternion q;
    EXPECT_FALSE(source->EvaluateRotation(&q));
    // With the motion gone there is nothing to apply, so the null target must not be used.
    source->ApplyChannels(nullptr);
    // Clock, loop mode and weight belong to the source itself and work without a motion: 2.0 plus
    // a step of 0.5 at scale 1 gives 2.5.
    list->SetClock(2.0f);
    list->SetLoopMode(kLoopRepeat);
    list->SetWeight(0.5f, 1.0f);
    source->Advance(0.5f);
    EXPECT_EQ(list->GetClock(), 2.5f);
    EXPECT_EQ(source->GetRefCount(), 1);
    // The list holds the last reference, so the source goes with it and its pointer must not be
    // used from here on.
    list.reset();
}

TEST(AnimationSharing, PlayerOutlivesTheScriptList) {
    RecordingPlayer player;
    player.AddMotion(Constant("a", kChannelPositionX, 3));
    auto list = std::make_unique<nAnimationSourceList>();
    nMotionAnimationSource* source =
        player.PlayMotion(player.GetMotion(0), list.get(), 0.0f, false, 1.0f);
    // Destroying the list gives up its reference, leaving the player's, and clears the source's
    // pointer back to the list. Playback goes on unchanged.
    list.reset();
    EXPECT_EQ(source->GetOwningList(), nullptr);
    EXPECT_EQ(source->GetRefCount(), 1);
    player.Evaluate(0.25f);
    EXPECT_EQ(player.channels[kChannelPositionX], 3.0f);
    // Stopping drops the player's reference too, after which the source pointer must not be used.
    player.StopMotions();
    EXPECT_FALSE(player.IsPlaying());
}

// Removing a motion hands it back to the caller, so the test deletes it itself. The source that
// plays it is still in the player, but it sees no motion, leaves the channel at 1 and reports that
// it is done.
TEST(AnimationSharing, RemovedMotionIsSeenGone) {
    RecordingPlayer player;
    nMotion* m = Constant("a", kChannelPositionX, 3);
    player.AddMotion(m);
    player.PlayMotion(m, nullptr, 0.0f, false, 1.0f);
    player.RemoveMotion(m);
    EXPECT_EQ(player.GetMotionList().GetCount(), 0u);
    delete m;
    player.channels[kChannelPositionX] = 1.0f;
    player.Evaluate(0.25f);
    EXPECT_EQ(player.channels[kChannelPositionX], 1.0f);
    EXPECT_TRUE(player.IsMotionDone());
}

TEST_F(Animation, ChannelIdsOutsideTheTableAndWritesOutsideEvaluate) {
    // A target that accepts any id shows what reaches it.
    struct AnyChannel : nAnimationPlayer {
        // Reads succeed for any id, so when an id does not arrive in the list, it was the player
        // that held it back and not this target.
        bool GetChannel(int32_t, float* v) override {
            *v = 0.0f;
            return true;
        }
        bool SetChannel(int32_t id, float) override {
            ids.push_back(id);
            return true;
        }
        std::vector<int32_t> ids;
    } target;
    nMotion* m = Constant("m", kMotionChannelNone, 1);
    // The channel is given the id 4000 after it has been made. In the evaluation below only the
    // fog channel gets through to the target.
    m->GetChannel(0)->SetId(4000);
    nMotionChannel* fog = m->AddChannel(kChannelFogB);
    fog->AddKnot(new nCurvePoint(0.0f, 1.0f));
    target.AddMotion(m);
    target.PlayMotion(m, nullptr, 0.0f, false, 1.0f);
    target.Evaluate(0.1f);
    EXPECT_EQ(target.ids, std::vector<int32_t>{kChannelFogB});
    target.BlendChannel(kChannelFogB, 1.0f, 1.0f);
    EXPECT_EQ(target.ids.size(), 1u) << "no blending outside an evaluation";
}

// The base class has no channels and refuses to read or write them. Asked for its rotation, it
// overwrites what the caller passed in with the identity.
TEST_F(Animation, BaseChannelsAndMotionList) {
    nAnimationPlayer base;
    float v = 5.0f;
    EXPECT_FALSE(base.GetChannel(kChannelPositionX, &v));
    EXPECT_FALSE(base.SetChannel(kChannelPositionX, 1.0f));
    nQuaternion q(1, 2, 3, 4);
    base.GetRotationQuaternion(&q);
    EXPECT_EQ(q.w, 1.0f);
    EXPECT_EQ(q.x, 0.0f);
    EXPECT_FALSE(base.SetRotationQuaternion(q));

    // Two motions share the name walk. A search by name returns the one added first and minds
    // upper and lower case; the three motions have indexes 0 to 2, so asking for 3 gives null.
    nMotion* walk = Add(new nMotion("walk"));
    nMotion* run = Add(new nMotion("run"));
    Add(new nMotion("walk"));
    EXPECT_EQ(player.FindMotion("walk"), walk);
    EXPECT_EQ(player.FindMotion("run"), run);
    EXPECT_EQ(player.FindMotion("Run"), nullptr);
    EXPECT_EQ(player.FindMotion(nullptr), nullptr);
    EXPECT_EQ(player.GetMotion(1), run);
    EXPECT_EQ(player.GetMotion(3), nullptr);
    EXPECT_FALSE(player.AddMotion(nullptr));
    player.PlayMotion(walk, nullptr, 0.0f, false, 1.0f);
    player.PlayMotion(run, nullptr, 0.0f, true, 1.0f);
    EXPECT_TRUE(player.IsPlaying());
    // Stopping empties the player at once, with no Evaluate needed in between.
    player.StopMotions();
    EXPECT_FALSE(player.IsPlaying());
}

// Inherits the document helpers, so the tests use doc, Parse and ThroughText directly.
class MotionPlayerDoc : public ::testing::Test, protected scenetest::Documents {
protected:
    nLogCapture log;
    RecordingPlayer player;
};

// The motion already in the player stays first and the two that are read follow it. The one
// without an id keeps the name of a new motion. Unknown tags are passed over with a warning, but a
// root of the wrong name fails the read.
TEST_F(MotionPlayerDoc, ReadAppendsMotionsAndWarnsOnStrangers) {
    player.AddMotion(new nMotion("kept"));
    ASSERT_TRUE(player.LoadFromTag(
        &doc, Parse("<MotionPlayer=<Flag=3><Motions=<Motion=<Id=\"jump\"><LoopMode=\"Repeat\">>"
                    "<Clip=1><Motion=<LoopMode=\"Reset\">>><Speed=1>>")));
    ASSERT_EQ(player.GetMotionList().GetCount(), 3u);
    EXPECT_EQ(player.GetMotion(0)->GetName(), nString("kept"));
    EXPECT_EQ(player.GetMotion(1)->GetName(), nString("jump"));
    EXPECT_EQ(player.GetMotion(1)->GetLoopMode(), kLoopRepeat);
    EXPECT_EQ(player.GetMotion(2)->GetName(), nString("NewMotion"));
    EXPECT_EQ(player.GetMotion(2)->GetLoopMode(), kLoopReset);
    // The whole log is compared, which also shows that the Flag tag is accepted without a warning.
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"[*] Unknown tag 'Clip' in <Motions>.\n",
                                        "[*] Unknown tag 'Speed' in <MotionPlayer>.\n"}));
    log.Clear();
    EXPECT_FALSE(player.LoadFromTag(&doc, Parse("<Motions>")));
    EXPECT_TRUE(
        log.Has("[!] Could not parse motion player. Root tag id is incorrect (Motions).\n"));
}

TEST_F(MotionPlayerDoc, LoadSaveLoadKeepsEveryMotionInOrder) {
    // The saved tag is the caller's to free, hence the unique_ptr. An empty player still writes
    // its Motions tag, just without children.
    std::unique_ptr<nMetaTag> empty(player.SaveToTag(&doc));
    ASSERT_NE(empty, nullptr);
    ASSERT_EQ(empty->GetChildCount(), 1);
    EXPECT_EQ(empty->GetFirstChild()->GetChildCount(), 0) << "an empty <Motions>";

    ASSERT_TRUE(player.LoadFromTag(
        &doc, Parse("<MotionPlayer=<Motions=<Motion=<Id=\"a\"><Channel=<Id=\"ScaleX\">"
                    "<Curve=<Knot=<Count=2><Knot=\"0:1\"><KnotEx=\"1:5:2:0.5:0:0:0:0:0:0\">>>>>"
                    "<Motion=<Id=\"b\"><LoopMode=\"Oscillate\"><UseQuaternion=True>"
                    "<QChannel=<Keys=<Key=\"0:0,0,0,1\"><Key=\"1:0,1,0,0\">>>>>>")));
    // The player is saved, turned into text and read into a second player. The order is checked
    // through the indexes, and the second knot of the first motion must keep its kind and its
    // tension of 0.5.
    std::unique_ptr<nMetaTag> saved(player.SaveToTag(&doc));
    RecordingPlayer copy;
    ASSERT_TRUE(copy.LoadFromTag(&doc, ThroughText(saved.get(), nMetaFile::kEncodingY)));
    ASSERT_EQ(copy.GetMotionList().GetCount(), 2u);
    EXPECT_EQ(copy.GetMotion(0)->GetName(), nString("a"));
    EXPECT_EQ(copy.GetMotion(1)->GetLoopMode(), kLoopOscillate);
    EXPECT_TRUE(copy.GetMotion(1)->HasQuaternionTrack());
    const nCurvePoint* k = copy.GetMotion(0)->FindChannel(kChannelScaleX)->GetKnot(1);
    EXPECT_EQ(k->kind, nCurvePoint::kTCB);
    EXPECT_EQ(k->tension, 0.5f);
    // Saving the copy and comparing both texts also covers fields that are not checked one by one
    // above. The empty log shows that no tag was taken for a stranger on either read.
    std::unique_ptr<nMetaTag> again(copy.SaveToTag(&doc));
    std::string first_text, second_text;
    FormatMetaTag(&doc, saved.get(), 0, first_text);
    FormatMetaTag(&doc, again.get(), 0, second_text);
    EXPECT_EQ(first_text, second_text);
    EXPECT_TRUE(log.Lines().empty());
}

} // namespace
