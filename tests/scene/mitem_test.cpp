// Managed items: channels, item commands, activation, reset, scripts and
// their life in the scene.
#include "../foundation/math_test_helpers.h"
#include "foundation/system.h"
#include "scene_fixture.h"

#include <cmath>

namespace {

using scenefix::SceneTest;
using scenefix::TestItem;

using ManagedItem = SceneTest;

TEST_F(ManagedItem, ChannelsReachPositionRotationAndScaleOnly) {
    TestItem* item = Add(kItemKindCamera, "c");
    for (int32_t id = 1; id <= 9; ++id) EXPECT_TRUE(item->SetChannel(id, float(id)));
    EXPECT_TRUE(VecNear(item->GetItemPart()->GetPosition(), {1, 2, 3, 1}));
    EXPECT_TRUE(VecNear(item->GetItemPart()->GetRotation(), {4, 5, 6, 1}));
    EXPECT_TRUE(VecNear(item->GetItemPart()->GetScale(), {7, 8, 9, 1}));
    float value = -1;
    EXPECT_TRUE(item->GetChannel(8, &value));
    EXPECT_EQ(value, 8.0f);
    for (int32_t id : {0, 10, -1, 30}) {
        value = -1;
        EXPECT_FALSE(item->GetChannel(id, &value)) << id;
        EXPECT_FALSE(item->SetChannel(id, 99.0f)) << id;
        EXPECT_EQ(value, -1.0f);
    }
    // The quaternion pair converts through the item's rotation order.
    item->GetItemPart()->SetRotationOrder(RotationOrderZXY);
    const nQuaternion q = nQuaternion::FromEuler(0.1f, 0.2f, 0.3f, RotationOrderZXY);
    EXPECT_TRUE(item->SetRotationQuaternion(q));
    nQuaternion back;
    item->GetRotationQuaternion(&back);
    EXPECT_TRUE(QuatNear(back, q, 1e-5f) || QuatNear(back, q.Scale(-1.0f), 1e-5f));
}

// Each command lands exactly on its target after its full duration,
// whatever the frame times were.
TEST_F(ManagedItem, CommandsLandOnTheirTargets) {
    struct Case {
        const char* list;
        nVector position, rotation, scale;
        float alpha;
        nVector pivot_translation;
    };
    const float deg = 3.1415927f / 180.0f;
    const Case cases[] = {
        {"torotation 1,0,90,0;", {0, 0, 0}, {0, 90 * deg, 0}, {1, 1, 1}, 1.0f, {0, 0, 0}},
        {"toposition 0.5,1,2,3;", {1, 2, 3}, {0, 0, 0}, {1, 1, 1}, 1.0f, {0, 0, 0}},
        {"offsetposition 1,10,0,0; offsetposition 1,10,0,0;", {20, 0, 0}, {0, 0, 0}, {1, 1, 1},
         1.0f, {0, 0, 0}},
        {"toscale 0.3,2,3,4;", {0, 0, 0}, {0, 0, 0}, {2, 3, 4}, 1.0f, {0, 0, 0}},
        {"toalpha 1,-5;", {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, 0.0f, {0, 0, 0}},
        {"tooffset 1,1,2,3 + toalpha 1,0.5;", {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, 0.5f, {1, 2, 3}},
    };
    const int32_t deltas[] = {166, 333, 70, 1200};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        TestItem* item = Add(kItemKindCamera, "moving");
        ASSERT_GT(scene->LoadCommandList(c.list, item), 0);
        for (int frame = 0; frame < 400 && !item->IsDone(); ++frame) Frame(deltas[frame % 4]);
        EXPECT_TRUE(item->IsDone());
        nItem* part = item->GetItemPart();
        EXPECT_TRUE(Vec3Near(part->GetPosition(), c.position, 1e-4f));
        EXPECT_TRUE(Vec3Near(part->GetRotation(), c.rotation, 1e-6f));
        EXPECT_TRUE(Vec3Near(part->GetScale(), c.scale, 1e-5f));
        EXPECT_FLOAT_EQ(part->GetAlpha(), c.alpha);
        const nMatrix4& pivot = part->GetPivot();
        EXPECT_TRUE(Vec3Near({pivot.m[3], pivot.m[7], pivot.m[11]}, c.pivot_translation));
        scene->DeleteItem(item);
        scene->FlushDeletionQueue();
    }
}

TEST_F(ManagedItem, ActivationGoesThroughThePendingLists) {
    const std::string path = WriteScript(
        "class A { function OnActivate(self, on) { print(TestName(self) + \" \" + on) } }\n");
    TestItem* parent = Add(kItemKindCamera, "parent");
    TestItem* child = Add(kItemKindCamera, "child");
    child->SetParent(parent->GetItemPart());
    for (TestItem* item : {parent, child}) AddUnit(item, path, "A");
    scene->Setup(false, 0);
    log.Clear();

    // An inactive item asked to be inactive calls no script and changes
    // nothing; recursive still walks the children.
    EXPECT_FALSE(child->Activate(false, false));
    EXPECT_FALSE(child->Activate(false, false));
    EXPECT_EQ(ScriptLines(), std::vector<std::string>{"child false"});
    EXPECT_TRUE(scene->GetActiveItems().Contains(child));
    EXPECT_FALSE(parent->Activate(false, true));
    EXPECT_EQ(ScriptLines(), (std::vector<std::string>{"child false", "parent false"}));
    EXPECT_EQ(scene->GetPendingDeactivations().GetCount(), 2u);

    Frame();
    EXPECT_FALSE(scene->GetActiveItems().Contains(parent));
    EXPECT_FALSE(scene->GetActiveItems().Contains(child));

    // Within one frame the last request wins, and each change is told.
    child->Activate(true, false);
    child->Activate(false, false);
    parent->Activate(true, false);
    Frame();
    EXPECT_FALSE(scene->GetActiveItems().Contains(child));
    EXPECT_TRUE(scene->GetActiveItems().Contains(parent));
    EXPECT_EQ(CountScriptLines("child true"), 1);
    EXPECT_EQ(CountScriptLines("child false"), 2);
}

TEST_F(ManagedItem, ResetPhaseStaysWithinOnePeriodWhateverTheRate) {
    SeedRand(77);
    TestItem* item = Add(kItemKindCamera, "logic");
    const float rates[] = {15.0f, 0.05f, 0.0f, -3.0f, 1e7f, std::nanf("")};
    for (float rate : rates) {
        SCOPED_TRACE(rate);
        item->SetScriptLogicFq(rate);
        for (int i = 0; i < 20; ++i) {
            item->Reset();
            const float accumulator = item->GetLogicAccumulator();
            EXPECT_TRUE(std::isfinite(accumulator));
            EXPECT_GE(accumulator, 0.0f);
            EXPECT_LT(accumulator, 1.0f / item->GetEffectiveLogicFq());
        }
    }
    // Rates under 0.1 Hz, and rates that are not numbers, run at 0.1 Hz.
    item->SetScriptLogicFq(0.0f);
    EXPECT_EQ(item->GetEffectiveLogicFq(), 0.1f);
    item->SetScriptLogicFq(std::nanf(""));
    EXPECT_EQ(item->GetEffectiveLogicFq(), 0.1f);
}

TEST_F(ManagedItem, ResetLocationAndLogicMatrices) {
    TestItem* item = Add(kItemKindCamera, "placed");
    nItem* part = item->GetItemPart();
    part->SetPosition({1, 2, 3});
    part->SetPivot(nMatrix4::FromTranslation(0, 0, 5));
    item->RecordLocation();
    EXPECT_TRUE(item->HasInitialMatrix());
    EXPECT_TRUE(MatNear(item->GetInitialMatrix(), nMatrix4::FromTranslation(1, 2, 3)));

    part->SetPosition({9, 9, 9});
    TestItem* unrecorded = Add(kItemKindCamera, "free");
    unrecorded->GetItemPart()->SetPosition({4, 0, 0});
    scene->Reset();
    EXPECT_TRUE(Vec3Near(part->GetPosition(), {1, 2, 3}));
    EXPECT_TRUE(Vec3Near(unrecorded->GetItemPart()->GetPosition(), {4, 0, 0}));
    EXPECT_TRUE(MatNear(item->GetCurrentLogicMatrix(), part->GetLocalMatrix()));
    EXPECT_TRUE(MatNear(item->GetPreviousLogicMatrix(), part->GetLocalMatrix()));
    EXPECT_TRUE(log.Has("[H] Scene reset\n"));
}

TEST_F(ManagedItem, PhysicItemOnlyInASceneWithAWorld) {
    TestItem* before = Add(kItemKindCamera, "before");
    EXPECT_EQ(before->GetPhysicItem(), nullptr);
    before->Setup();
    ASSERT_TRUE(scene->CreatePhysicWorld());
    TestItem* after = Add(kItemKindCamera, "after");
    ASSERT_NE(after->GetPhysicItem(), nullptr);
    EXPECT_EQ(after->GetPhysicItem()->GetOwner(), static_cast<nPhysicOwner*>(after));
    after->GetItemPart()->SetPosition({0, 5, 0});
    EXPECT_TRUE(MatNear(after->GetPhysicOwnerMatrix(), nMatrix4::FromTranslation(0, 5, 0)));
}

TEST_F(ManagedItem, ScriptUnitsBelongToTheirItem) {
    const std::string path = WriteScript(
        "class U { function OnSetup(self) { print(\"setup \" + TestName(self) + \" \" + "
        "(typeof self)) } }\n");
    TestItem* item = Add(kItemKindCamera, "owner");
    nScriptUnit* unit = AddUnit(item, path, "U");
    void* owner = nullptr;
    int32_t type = 0;
    unit->GetOwner(&owner, &type);
    EXPECT_EQ(owner, static_cast<void*>(item));
    EXPECT_EQ(type, kObjectTypeItem);
    item->SetupScript();
    EXPECT_EQ(ScriptLines(), std::vector<std::string>{"setup owner instance"});
    // Units already instantiated get no second OnSetup.
    item->SetupScript();
    EXPECT_EQ(ScriptLines().size(), 1u);
    EXPECT_EQ(item->FindScriptUnit(path.c_str(), "U"), unit);
    EXPECT_TRUE(item->RemoveScriptUnit(unit));
    EXPECT_FALSE(item->RemoveScriptUnit(unit));
    EXPECT_EQ(item->GetScriptUnits().GetCount(), 0u);
}

TEST_F(ManagedItem, ScriptedObjectTagRoundTrip) {
    TestItem* item = Add(kItemKindCamera, "scripted");
    AddUnit(item, "a.nut", "A");
    AddUnit(item, "b.nut", "B");
    nMetaFile document;
    nMetaTag* tag = item->nScriptedObject::SaveToTag(&document);
    ASSERT_NE(tag, nullptr);
    document.AddRoot(tag);
    tag->AddChild(nMetaTag::nMetaTagNamed("Stray"));

    TestItem* copy = Add(kItemKindCamera, "copy");
    AddUnit(copy, "old.nut", "Old");
    EXPECT_TRUE(copy->nScriptedObject::LoadFromTag(&document, tag));
    EXPECT_TRUE(log.Has("[*] Unknown tag 'Stray' in <ScriptedObject>.\n"));
    ASSERT_EQ(copy->GetScriptUnits().GetCount(), 2u);
    EXPECT_TRUE(copy->GetScriptUnits().GetHead()->item->GetClassName().EqualsCStr("A"));
    EXPECT_TRUE(copy->GetScriptUnits().GetTail()->item->GetScriptPath().EqualsCStr("b.nut"));

    nMetaTag wrong("Scripted");
    EXPECT_FALSE(copy->nScriptedObject::LoadFromTag(&document, &wrong));
    EXPECT_TRUE(log.Has(
        "[!] Could not parse scripted object. Root tag id is incorrect (Scripted).\n"));
    copy->ClearScripts();
    EXPECT_EQ(copy->nScriptedObject::SaveToTag(&document), nullptr);
}

} // namespace
