// The item motion functions, the Motion and AnimationSource families on a
// real scene (api.nms): motions read from documents played on items,
// first-source reads, evaluation, source sets from GroupSetMotion and
// handles of motions whose item went.
#include "api_scene_fixture.h"
#include "foundation/nml.h"
#include "scene/animation.h"
#include "scene/group.h"
#include "scene/mitem.h"
#include "scene/motion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// "rise": only a Y position channel, from 0 at 0 to 4 at 2; "slide": X
// from 0 to 10 over 10 seconds.
constexpr const char* kRise =
    "<Motion=<Id=\"rise\"><Channel=<Id=\"PositionY\"><Curve=<Knot=<Count=2><Knot=\"0:0\">"
    "<Knot=\"2:4\">>>>>";
// The last knot sits at 10, which is the value MotionGetLength later returns for this motion.
// "rise" is the shorter one, so the two can't be confused by their end times.
constexpr const char* kSlide =
    "<Motion=<Id=\"slide\"><Channel=<Id=\"PositionX\"><Curve=<Knot=<Count=2><Knot=\"0:0\">"
    "<Knot=\"10:10\">>>>>";

// Adds the two motions to the api.nms scene's Crate before each test. They go in as "rise" then
// "slide", so index 0 is "rise", index 1 is "slide" and index 2 is already out of range; the index
// reads below depend on that order.
class MotionFunctions : public ApiFamilies {
protected:
    void SetUp() override {
        ApiFamilies::SetUp();
        // A handle that carries the Item type but no object. It passes the binding's type check
        // and so reaches the null check, which lets a test expect "CObject is null" instead of a
        // type mismatch.
        RegisterTypedNullObject(vm.GetInterpreter(), "NullItem", kObjectTypeItem);
        crate = scene->FindItem("Crate", nullptr);
        // Each text gets its own document, which is destroyed at the end of the pass while the
        // motion stays in the crate's list.
        for (const char* text : {kRise, kSlide}) {
            nMetaFile document;
            // The constants hold just the Motion tag, so the NML header is put in front before
            // parsing.
            const std::string body = std::string("<NML=1.0>\n") + text;
            ASSERT_TRUE(ParseMetaFile(body.c_str(), int32_t(body.size()), &document));
            // The text has a single root, so the head of the root list is the Motion tag that
            // LoadFromTag expects.
            auto* tag = static_cast<nMetaTag*>(document.GetRoots().GetHead());
            auto* motion = new nMotion();
            ASSERT_TRUE(motion->LoadFromTag(&document, tag));
            crate->GetMotionList().InsertAfter(motion);
        }
        // Script globals for the tests. 1e30 * 1e30 overflows a 32-bit float to infinity, and
        // infinity minus infinity gives NaN. V adds 0.0 so that integer components become floats
        // for the format, and so that a negative zero prints as 0.00.
        ASSERT_EQ(Say("::crate <- scene.findItem(\"Crate\"); ::lamp <- scene.findItem(\"Lamp\");"
                      "::nan <- 1e30 * 1e30 - 1e30 * 1e30;"
                      "::V <- function(v) { return format(\"%.2f,%.2f,%.2f,%.2f\", v.x + 0.0, "
                      "v.y + 0.0, v.z + 0.0, v.w + 0.0); };"),
                  "");
    }
    // Points into the scene, which can delete the item; once a test has done so this pointer must
    // not be used.
    nMItem* crate = nullptr;
};

// Pins the script-visible names and constant values, so adding, dropping or renaming a function in
// these families has to be matched here.
TEST_F(MotionFunctions, NamesAndConstants) {
    const std::vector<std::string> expected = {"ItemGetMotion",
                                               "ItemGetMotionFromIndex",
                                               "ItemSetMotion",
                                               "ItemMotionSlotSet",
                                               "ItemStopMotion",
                                               "ItemMotionSlotStop",
                                               "ItemIsMotionPlaying",
                                               "ItemMotionSlotIsPlaying",
                                               "ItemIsMotionDone",
                                               "ItemMotionSlotIsDone",
                                               "ItemMotionSlotGetTime",
                                               "ItemMotionSlotSetTime",
                                               "ItemMotionSlotGetClockScale",
                                               "ItemMotionSlotSetClockScale",
                                               "ItemMotionSlotGet",
                                               "ItemMotionGetClockScale",
                                               "ItemMotionSetClockScale",
                                               "ItemMotionGetPaused",
                                               "ItemMotionSetPaused",
                                               "ItemMotionSetPropagation",
                                               "ItemReplicateItemMotion",
                                               "MotionGetName",
                                               "MotionEvaluatePosition",
                                               "MotionGetLength",
                                               "AnimationSourceSetLoopMode",
                                               "AnimationSourceSetLoop",
                                               "AnimationSourceGetClock",
                                               "AnimationSourceSetClock",
                                               "AnimationSourceSetClockScale",
                                               "AnimationSourceSetWeight"};
    std::vector<std::string> registered;
    // rfind with position 0 is a prefix test. Item functions need both the Item prefix and
    // "Motion" somewhere in the name, which keeps the other Item functions out. GroupSetMotion and
    // the skin motion functions start with neither Item, Motion nor AnimationSource, so they are
    // left out too.
    for (const auto& [name, mask] : GetRegisteredScriptFunctions())
        if ((name.find("Motion") != std::string::npos && name.rfind("Item", 0) == 0) ||
            name.rfind("Motion", 0) == 0 || name.rfind("AnimationSource", 0) == 0)
            registered.push_back(name);
    // Sorted: the families register in the frame's order, the item names with the Item family.
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    // Sorting removes the order but keeps duplicates, so a name registered twice still fails.
    EXPECT_EQ(sorted(registered), sorted(expected));
    // A channel's place in this list is its expected value: ChannelNone is 0, ChannelXPos 1 and
    // ChannelBFog 30. Inserting a name in the middle shifts every value after it.
    const std::vector<std::string> channels = {"ChannelNone",
                                               "ChannelXPos",
                                               "ChannelYPos",
                                               "ChannelZPos",
                                               "ChannelXRot",
                                               "ChannelYRot",
                                               "ChannelZRot",
                                               "ChannelXScl",
                                               "ChannelYScl",
                                               "ChannelZScl",
                                               "ChannelXPiv",
                                               "ChannelYPiv",
                                               "ChannelZPiv",
                                               "ChannelRDif",
                                               "ChannelGDif",
                                               "ChannelBDif",
                                               "ChannelRSpc",
                                               "ChannelGSpc",
                                               "ChannelBSpc",
                                               "ChannelDiffuseIntensity",
                                               "ChannelSpecularIntensity",
                                               "ChannelConeAngle",
                                               "ChannelEdgeAngle",
                                               "ChannelAlpha",
                                               "ChannelZoomFactor",
                                               "ChannelRange",
                                               "ChannelFogStart",
                                               "ChannelFogEnd",
                                               "ChannelRFog",
                                               "ChannelGFog",
                                               "ChannelBFog"};
    // Guards the table itself, since a name left off the end would otherwise go unnoticed by the
    // loop.
    ASSERT_EQ(channels.size(), 31u);
    for (size_t i = 0; i < channels.size(); ++i) EXPECT_EQ(Eval(channels[i]), std::to_string(i));
    // The values are turned into strings first so that reduce joins them instead of adding them
    // up. The sequence skips 1, so these constants can't be taken as a plain count from zero.
    Check({{"r = [AnimationReset, AnimationRepeat, AnimationOscillate, AnimationOffsetRepeat]"
            ".map(@(v) v.tostring()).reduce(@(a, b) a + \",\" + b);",
            "0,2,3,4"}});
}

// The rows run in order on one crate, so later rows depend on what earlier ones started. Before
// any motion plays, time reads -1 and clock scale 0. ItemSetMotion then starts "slide" with slot
// 7, time 2 and clock scale 0.5, and reads through slots 3 and 0 both reach that source: the slot
// number doesn't select anything here. Setting the time to 4 and the clock scale to NaN gives a
// sum of 4, so NaN was taken as 0.
TEST_F(MotionFunctions, ItemMotionsAndFirstSource) {
    Check({
        {"r = ItemMotionSlotGetTime(crate, 0);", "-1"},
        {"r = ItemMotionSlotGetClockScale(crate, 5);", "0"},
        {"r = ItemIsMotionPlaying(crate);", "false"},
        {"r = MotionGetName(ItemGetMotion(crate, \"slide\"));", "slide"},
        {"r = ObjectIsValid(ItemGetMotion(crate, \"none\"));", "false"},
        {"r = MotionGetName(ItemGetMotionFromIndex(crate, 0));", "rise"},
        {"r = ObjectIsValid(ItemGetMotionFromIndex(crate, 2));", "false"},
        {"r = ObjectIsValid(ItemGetMotionFromIndex(crate, -2147483647 - 1));", "false"},
        {"r = V(MotionEvaluatePosition(ItemGetMotion(crate, \"rise\"), 1));",
         "0.00,2.00,0.00,1.00"},
        {"r = MotionGetLength(ItemGetMotion(crate, \"slide\"));", "10"},
        {"r = V(MotionEvaluatePosition(ItemGetMotion(crate, \"rise\"), nan));",
         "0.00,0.00,0.00,1.00"},
        {"ItemSetMotion(crate, 0, ItemGetMotion(lamp, \"x\"), 0, 1, 0, 1);",
         "raised: CObject is null"},
        {"ItemSetMotion(crate, 7, ItemGetMotion(crate, \"slide\"), 0.5, 1, 2, 0.5);"
         "r = ItemMotionSlotGetTime(crate, 3);",
         "2"},
        {"r = ItemMotionSlotGetClockScale(crate, 0);", "0.5"},
        {"ItemMotionSlotSetTime(crate, 9, 4); ItemMotionSlotSetClockScale(crate, 9, nan);"
         "r = ItemMotionSlotGetTime(crate, 0) + ItemMotionSlotGetClockScale(crate, 0);",
         "4"},
        {"r = ItemIsMotionPlaying(crate) && ItemMotionSlotIsPlaying(crate, 1);", "true"},
        {"r = ObjectIsValid(ItemMotionSlotGet(crate, 0)) || ItemMotionGetPaused(crate);", "false"},
        {"r = ItemMotionGetClockScale(crate);", "-1"},
        {"ItemMotionSetClockScale(crate, 2); ItemMotionSetPaused(crate, true);"
         "ItemMotionSetPropagation(crate, true, false); ItemReplicateItemMotion(crate, lamp); r = "
         "1;",
         "1"},
        {"ItemReplicateItemMotion(crate, NullItem);", "raised: CObject is null"},
        {"ItemMotionSlotStop(crate, 3); r = ItemIsMotionPlaying(crate);", "false"},
    });
}

// Plays one motion through a group and checks that the returned set drives the same source the
// item functions read. An absent motion still gives a usable set, whose clock reads 0.
TEST_F(MotionFunctions, SourceSets) {
    nGroup* group = scene->AddGroup("Movers");
    group->AddItem(crate);
    group->AddItem(scene->FindItem("Lamp", nullptr));
    // The script sees the group under the name "movers", so this has to come before the rows that
    // use it.
    Publish("movers", kObjectTypeGroup, group);
    Check({
        {"::none <- GroupSetMotion(movers, \"absent\", 0); r = AnimationSourceGetClock(none);",
         "0"},
        {"::set <- GroupSetMotion(movers, \"slide\", 0); AnimationSourceSetClock(set, 3);"
         "r = AnimationSourceGetClock(set);",
         "3"},
        {"r = ItemMotionSlotGetTime(crate, 0);", "3"},
        {"AnimationSourceSetWeight(set, -1, 0); AnimationSourceSetClockScale(set, 2);"
         "AnimationSourceSetLoop(set, 1, 5); AnimationSourceSetLoopMode(set, AnimationOscillate);"
         "r = ItemMotionSlotGetClockScale(crate, 0);",
         "2"},
        {"AnimationSourceGetClock(ItemGetMotion(crate, \"slide\"));",
         "raised: Expected 'Animation Source' got 'Motion'"},
    });
    // Fatal on failure because the next line dereferences the source.
    ASSERT_NE(crate->GetSourceList().GetSource(0), nullptr);
    // The script asked for a weight of -1 and the source holds 0, so negative weights are clamped.
    // It is read natively because the AnimationSource functions listed above have no weight
    // getter.
    EXPECT_EQ(crate->GetSourceList().GetSource(0)->GetWeight(), 0.0f);
    // Releasing the set leaves the sources playing.
    EXPECT_EQ(Say("set = null; none = null; r = ItemIsMotionPlaying(crate);"), "true");
}

// Motion handles of a deleted item raise the binding error (ASan build).
TEST_F(MotionFunctions, HandlesOfMotionsWhoseItemWent) {
    // The handle has to be taken while the crate is alive, since afterwards there is no item to
    // ask for it.
    ASSERT_EQ(Say("::rise <- ItemGetMotion(crate, \"rise\");"), "");
    // The motions go with their item. The fixture's crate pointer dangles after the flush, so the
    // rest of the test works through the script handle only.
    scene->DeleteItem(crate);
    scene->FlushDeletionQueue();
    // The handle was made as a Motion but now reports itself as a deleted native, so the type
    // check refuses it before the motion is touched.
    Check({
        {"MotionGetName(rise);", "raised: Expected 'Motion' got 'Deleted native'"},
        {"MotionEvaluatePosition(rise, 1);", "raised: Expected 'Motion' got 'Deleted native'"},
    });
}

} // namespace
