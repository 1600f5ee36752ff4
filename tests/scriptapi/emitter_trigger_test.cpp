// The Emitter and Trigger families on a real engine and scene (api.nms):
// particle models and birth scales on a simulated emitter, the items inside
// a trigger across scene updates, and handles of deleted items.
#include "api_scene_fixture.h"
#include "scene/mitem.h"
#include "scene/particles.h"
#include "scene/trigger.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

class EmitterTrigger : public ApiFamilies {
protected:
    void SetUp() override {
        ApiFamilies::SetUp();
        RegisterTypedNullObject(vm.GetInterpreter(), "NullItem", kObjectTypeItem);
        smoke = scene->AddEmitter("Smoke");
        ASSERT_NE(smoke, nullptr);
        for (const char* name : {"Crate", "Ball"}) {
            nMItem* item = scene->FindItem(name, nullptr);
            item->SetFlags(item->GetFlags() | nMItem::kFlagTriggerDetected);
        }
        ASSERT_EQ(Say("::smoke <- ItemCastToEmitter(scene.findItem(\"Smoke\"));"
                      "::gate <- ItemCastToTrigger(scene.findItem(\"Gate\"));"
                      "::crate <- scene.findItem(\"Crate\"); ::ball <- scene.findItem(\"Ball\");"
                      "::nan <- 1e30 * 1e30 - 1e30 * 1e30;"
                      "::Names <- function(list) { local t = \"\"; foreach (i in list) t += "
                      "ItemGetName(i); return t; };"),
                  "");
    }
    // The living particles after one second of simulation from an empty pool.
    int32_t BornInASecond() {
        nEmitter* emitter = smoke->GetEmitter();
        emitter->SetBirthRate(25.0f);
        emitter->SetPoolSize(100);
        if (!emitter->AllocatePool()) return -1;
        emitter->Update(1.0f);
        int32_t living = 0;
        for (int32_t i = 0; i < emitter->GetAllocatedCount(); ++i)
            if (emitter->GetPool()[i].age >= 0.0f) ++living;
        return living;
    }
    void Triggers() { scene->Update(kSceneUpdateTriggers); }

    nMEmitter* smoke = nullptr;
};

TEST_F(EmitterTrigger, RegistersTheFamiliesNames) {
    std::vector<std::string> registered;
    for (const auto& [name, mask] : GetRegisteredScriptFunctions())
        if (name.rfind("Emitter", 0) == 0 || name.rfind("Trigger", 0) == 0)
            registered.push_back(name + mask);
    const std::vector<std::string> expected = {
        "TriggerGetItemList.x",          "TriggerTestItem.xx",
        "EmitterSetParticleModel.xs",    "EmitterSetBirthRateScale.xn",
        "EmitterSetBirthSizeScale.xn",   "EmitterSetBirthSpeedScale.xn",
        "EmitterSetBirthOpacityScale.xn"};
    EXPECT_EQ(registered, expected);
}

TEST_F(EmitterTrigger, ParticleModelsAndBirthScales) {
    nEmitter* emitter = smoke->GetEmitter();
    Check({
        {"EmitterSetParticleModel(smoke, \"particles/smoke.nmp\"); r = 1;", "1"},
        {"EmitterSetParticleModel(ItemCastToEmitter(NullItem), \"x\");", "raised: CObject is null"},
        {"EmitterSetBirthRateScale(gate, 1);", "raised: Expected 'Emitter' got 'Trigger'"},
    });
    ASSERT_NE(emitter->GetParticleModel(), nullptr);
    EXPECT_GT(BornInASecond(), 20);
    // A rate scale of 0 stops the births.
    EXPECT_EQ(Say("EmitterSetBirthRateScale(smoke, 0); r = 1;"), "1");
    EXPECT_EQ(BornInASecond(), 0);
    // Scales that mean nothing read as 0; the largest stay finite.
    const std::vector<std::pair<std::string, float>> scales = {
        {"-2", 0.0f}, {"nan", 0.0f}, {"0.5", 0.5f}, {"1e30", 1.0e9f}};
    for (const auto& [text, value] : scales) {
        ASSERT_EQ(Say("EmitterSetBirthRateScale(smoke, " + text +
                      "); EmitterSetBirthSizeScale(smoke, " + text +
                      "); EmitterSetBirthSpeedScale(smoke, " + text +
                      "); EmitterSetBirthOpacityScale(smoke, " + text + "); r = 1;"),
                  "1");
        EXPECT_EQ(emitter->GetBirthRateScale(), value) << text;
        EXPECT_EQ(emitter->GetSizeScale(), value) << text;
        EXPECT_EQ(emitter->GetSpeedScale(), value) << text;
        EXPECT_EQ(emitter->GetOpacityScale(), value) << text;
    }
    EXPECT_LE(BornInASecond(), 100);
    // A model that cannot be loaded is no script error: the loader logs it
    // and hands out its model of defaults.
    EXPECT_EQ(Say("EmitterSetParticleModel(smoke, \"particles/none.nmp\"); r = 1;"), "1");
    EXPECT_NE(log.Text().find("Failed to load particle model 'particles/none.nmp'"),
              std::string::npos);
}

TEST_F(EmitterTrigger, ItemsInsideInOrderOfEntry) {
    Triggers();
    Check({{"r = TriggerGetItemList(gate).len();", "0"},
           {"r = TriggerTestItem(gate, ball);", "false"},
           {"TriggerTestItem(gate, NullItem);", "raised: CObject is null"},
           {"TriggerGetItemList(smoke);", "raised: Expected 'Trigger' got 'Emitter'"},
           {"ItemSetPosition(ball, Vector(-6, 0.5, 0)); r = 1;", "1"}});
    Triggers();
    // The crate comes before the ball in the scene but enters after it.
    EXPECT_EQ(Say("ItemSetPosition(crate, Vector(-6.2, 0.4, 0.1)); r = 1;"), "1");
    Triggers();
    Check({{"r = Names(TriggerGetItemList(gate));", "BallCrate"},
           {"r = TriggerTestItem(gate, crate);", "true"},
           {"ItemSetPosition(ball, Vector(6, 5, 0)); r = 1;", "1"}});
    Triggers();
    Check({{"r = Names(TriggerGetItemList(gate));", "Crate"},
           {"r = TriggerTestItem(gate, ball);", "false"}});
}

// Handles of deleted emitters and triggers raise the binding error (ASan build).
TEST_F(EmitterTrigger, DeadHandles) {
    scene->DeleteItem(smoke);
    scene->DeleteItem(scene->FindItem("Gate", nullptr));
    scene->FlushDeletionQueue();
    Check({
        {"EmitterSetBirthRateScale(smoke, 1);", "raised: Expected 'Emitter' got 'Deleted native'"},
        {"EmitterSetParticleModel(smoke, \"particles/smoke.nmp\");",
         "raised: Expected 'Emitter' got 'Deleted native'"},
        {"TriggerGetItemList(gate);", "raised: Expected 'Trigger' got 'Deleted native'"},
        {"TriggerTestItem(gate, ball);", "raised: Expected 'Trigger' got 'Deleted native'"},
    });
}

} // namespace
