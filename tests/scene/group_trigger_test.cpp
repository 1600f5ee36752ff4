// Groups, triggers and instances.
#include "kinds_fixture.h"
#include "scene/motion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <utility>

namespace kindtest {
namespace {

std::string NameOf(const nMItem* item) {
    return item && item->GetName().CStr() ? item->GetName().CStr() : "";
}

// Writes down the item events it is given, in order.
struct Recorder : nItemScriptEventDispatcher {
    void OnSetup(nMItem* item) override { events.push_back("setup " + NameOf(item)); }
    void OnReset(nMItem* item) override { events.push_back("reset " + NameOf(item)); }
    void OnItemEnter(nMItem* item, nMItem* other) override {
        events.push_back(NameOf(item) + " got " + NameOf(other));
    }
    void OnItemExit(nMItem* item, nMItem* other) override {
        events.push_back(NameOf(item) + " lost " + NameOf(other));
    }
    void OnEnterTrigger(nMItem* item, nMItem* trigger) override {
        events.push_back(NameOf(item) + " enters " + NameOf(trigger));
    }
    void OnTrigger(nMItem* item, nMItem* trigger) override {
        events.push_back(NameOf(item) + " in " + NameOf(trigger));
    }
    void OnExitTrigger(nMItem* item, nMItem* trigger) override {
        events.push_back(NameOf(item) + " leaves " + NameOf(trigger));
    }
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
    std::vector<std::string> events;
};

struct GroupEvents : nSceneListener {
    int OnSceneEvent(int event, void*) override {
        if (event >= kSceneEventGroupCreateBegin && event <= kSceneEventGroupRemoveEnd)
            events.push_back(event);
        return 0;
    }
    std::vector<int> events;
};

using Strings = std::vector<std::string>;

class Groups : public KindsTest {
protected:
    nMItem* Add(const char* name) {
        nMItem* item = scene->AddObject(name, nullptr);
        item->SetDispatcher(&recorder);
        return item;
    }
    Recorder recorder;
};

TEST_F(Groups, MembershipAndLookups) {
    GroupEvents listener;
    scene->AddListener(&listener);
    nGroup* group = scene->AddGroup("g");
    EXPECT_EQ(listener.events, (std::vector<int>{5, 6}));
    nMItem* a = Add("a");
    nMItem* b = Add("b");
    EXPECT_EQ(group->AddItem(a), a);
    EXPECT_EQ(group->AddItem(a, true), nullptr);
    EXPECT_EQ(group->GetItems().GetCount(), 1u);
    EXPECT_EQ(group->AddItem(nullptr), nullptr);
    // Without the unique flag an item is listed twice, and acted on twice.
    group->AddItem(a);
    group->AddItem(b);
    group->SetupScript();
    EXPECT_EQ(recorder.Take(), (Strings{"setup a", "setup a", "setup b"}));
    group->Reset(true);
    EXPECT_EQ(recorder.Take(), (Strings{"reset a", "reset a", "reset b"}));
    group->Reset(false);
    EXPECT_TRUE(recorder.Take().empty());
    group->SetInvisible(true);
    EXPECT_TRUE(b->GetItemPart()->GetFlags() & nItem::kFlagInvisible);
    group->SetInvisible(false);
    EXPECT_FALSE(b->GetItemPart()->GetFlags() & nItem::kFlagInvisible);

    EXPECT_EQ(group->FindItem("b"), b);
    EXPECT_EQ(group->FindItemByUid(a->GetUid()), a);
    EXPECT_EQ(group->FindItem("c"), nullptr);
    EXPECT_EQ(group->FindItemByUid(99), nullptr);
    EXPECT_EQ(group->FindGroup("sub"), nullptr);
    EXPECT_TRUE(log.Has("[*] Could not find item 'c' in group 'g'.\n"));
    EXPECT_TRUE(log.Has("[*] Could not find item with uid '99' in group 'g'.\n"));
    EXPECT_TRUE(log.Has("[*] Could not find group 'sub' in group 'g'.\n"));
    nGroup* sub = scene->AddGroup("sub");
    group->AddGroup(sub);
    EXPECT_EQ(group->FindGroup("sub"), sub);
    // The groups that hold an item, each counted once, put at the list's
    // front in the scene's order; a group inside another does not lend it
    // its members.
    sub->AddItem(b);
    EXPECT_EQ(a->GetGroups(nullptr), 1u);
    nList<nGroup*> holding;
    EXPECT_EQ(b->GetGroups(&holding), 2u);
    EXPECT_EQ(holding.GetCount(), 2u);
    EXPECT_EQ(holding.GetAtIndex(0), sub);
    EXPECT_EQ(holding.GetAtIndex(1), group);
    sub->RemoveItem(b);
    EXPECT_EQ(b->GetGroups(nullptr), 1u);
    EXPECT_EQ(scene->AddObject("alone", nullptr)->GetGroups(&holding), 0u);
    nGroup copy(&engine, "copy");
    copy.AddItems(*group);
    EXPECT_EQ(copy.GetItems().GetCount(), 3u);
    EXPECT_EQ(scene->FindGroup("g"), group);

    // A deleted member leaves every group, all its entries at once.
    scene->DeleteItem(a);
    scene->FlushDeletionQueue();
    EXPECT_EQ(group->GetItems().GetCount(), 1u);
    // A removed group leaves the groups that held it.
    listener.events.clear();
    scene->RemoveGroup(sub);
    EXPECT_EQ(listener.events, (std::vector<int>{7, 8}));
    EXPECT_FALSE(group->HasGroup(sub));
    EXPECT_EQ(scene->GetGroups().GetCount(), 1u);
    scene->RemoveListener(&listener);
}

TEST_F(Groups, RootItemsAndOffsets) {
    nGroup* group = scene->AddGroup("g");
    nMItem* a = Add("a");
    nMItem* b = Add("b");
    nMItem* child = Add("child");
    nMItem* other_parent = Add("other");
    nMItem* root = Add("root");
    child->SetParent(a->GetItemPart());
    b->SetParent(other_parent->GetItemPart());
    for (nMItem* item : {a, b, child}) group->AddItem(item);
    group->SetRootItem(root);
    EXPECT_EQ(a->GetItemPart()->GetParent(), root->GetItemPart());
    EXPECT_EQ(b->GetItemPart()->GetParent(), other_parent->GetItemPart());
    EXPECT_EQ(child->GetItemPart()->GetParent(), a->GetItemPart());
    group->SetRootItem(nullptr);
    EXPECT_EQ(a->GetItemPart()->GetParent(), nullptr);
    EXPECT_EQ(b->GetItemPart()->GetParent(), other_parent->GetItemPart());
    EXPECT_EQ(group->GetRootItem(), nullptr);

    // Only the members without a parent move; their children follow.
    b->SetParent(nullptr);
    child->GetItemPart()->SetPosition({0.0f, 1.0f, 0.0f});
    group->OffsetPosition(0.0f, 0.0f, 2.0f);
    group->OffsetRotation(0.0f, 0.5f, 0.0f);
    EXPECT_FALSE(b->GetItemPart()->GetWorldMatrix().GetRow(3).Differs({0.0f, 0.0f, 2.0f}));
    EXPECT_FLOAT_EQ(b->GetItemPart()->GetRotation().y, 0.5f);
    EXPECT_FLOAT_EQ(child->GetItemPart()->GetRotation().y, 0.0f);
    // The matrix applies after the world matrix and keeps the components.
    group->OffsetMatrix(nMatrix4::FromTranslation(5.0f, 0.0f, 0.0f));
    EXPECT_FALSE(a->GetItemPart()->GetWorldMatrix().GetRow(3).Differs({5.0f, 0.0f, 2.0f}));
    EXPECT_FALSE(child->GetItemPart()->GetWorldMatrix().GetRow(3).Differs({5.0f, 1.0f, 2.0f}));
    EXPECT_FALSE(child->GetItemPart()->GetPosition().Differs({0.0f, 1.0f, 0.0f}));
    EXPECT_FALSE(a->GetItemPart()->GetPosition().Differs({0.0f, 0.0f, 2.0f}));

    // A root that is deleted is forgotten; its members stay in the scene.
    group->SetRootItem(root);
    scene->DeleteItem(root);
    scene->FlushDeletionQueue();
    EXPECT_EQ(group->GetRootItem(), nullptr);
    EXPECT_EQ(a->GetItemPart()->GetParent(), nullptr);
    group->SetRootItem(nullptr);
}

TEST_F(Groups, MotionsActivationAndDeletion) {
    nGroup* group = scene->AddGroup("g");
    nMItem* a = Add("a");
    nMItem* b = Add("b");
    group->AddItem(a);
    group->AddItem(b);
    auto* walk = new nMotion();
    walk->SetName("walk");
    a->AddMotion(walk);
    nAnimationSourceList* list = nullptr;
    group->SetMotion("walk", &list, 0.0f, false, 1.0f);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(a->IsPlaying());
    EXPECT_FALSE(b->IsPlaying());
    delete list;
    list = nullptr;
    group->SetMotion("nothing", &list, 0.0f, false, 1.0f);
    ASSERT_NE(list, nullptr);
    delete list;

    group->Activate(false);
    scene->Update(kSceneUpdateAll);
    EXPECT_FALSE(scene->GetActiveItems().Contains(a));
    EXPECT_FALSE(scene->GetActiveItems().Contains(b));

    scene->SetDeletionQueueEnabled(true);
    scene->DeleteGroup(group);
    EXPECT_EQ(scene->FindGroup("g"), nullptr);
    EXPECT_EQ(scene->GetDeletionQueue().GetCount(), 2u);
    scene->FlushDeletionQueue();
    EXPECT_EQ(scene->FindItem("a", nullptr), nullptr);
}

using Triggers = Groups;

TEST_F(Triggers, EnterStayAndLeaveInOrder) {
    nTrigger* zone = scene->AddTrigger("zone");
    zone->SetDispatcher(&recorder);
    zone->GetItemPart()->SetScale({2.0f, 2.0f, 2.0f});
    nMItem* walker = Add("walker");
    walker->SetFlags(nMItem::kFlagTriggerDetected);
    nMItem* ignored = Add("ignored");

    EXPECT_FALSE(zone->IsInside({1.0f, 0.0f, 0.0f}));
    EXPECT_FALSE(zone->IsInside({0.0f, -1.0f, 0.0f}));
    EXPECT_TRUE(zone->IsInside({0.99f, 0.0f, 0.0f}));

    scene->Update(kSceneUpdateTriggers);
    EXPECT_EQ(recorder.Take(),
              (Strings{"walker in zone", "walker enters zone", "zone got walker"}));
    scene->Update(kSceneUpdateTriggers);
    EXPECT_EQ(recorder.Take(), (Strings{"walker in zone"}));
    walker->GetItemPart()->SetPosition({5.0f, 0.0f, 0.0f});
    scene->Update(kSceneUpdateTriggers);
    EXPECT_EQ(recorder.Take(), (Strings{"walker leaves zone", "zone lost walker"}));
    (void)ignored;

    // An inactive trigger keeps its list; the leave events come at its
    // first active pass.
    walker->GetItemPart()->SetPosition({0.0f, 0.0f, 0.0f});
    scene->Update(kSceneUpdateTriggers);
    recorder.Take();
    zone->Activate(false, false);
    walker->GetItemPart()->SetPosition({5.0f, 0.0f, 0.0f});
    scene->Update(kSceneUpdateTriggers);
    EXPECT_TRUE(recorder.Take().empty());
    zone->Activate(true, false);
    scene->Update(kSceneUpdateTriggers);
    EXPECT_EQ(recorder.Take(), (Strings{"walker leaves zone", "zone lost walker"}));

    // An item deleted inside leaves before it goes.
    walker->GetItemPart()->SetPosition({0.0f, 0.0f, 0.0f});
    scene->Update(kSceneUpdateTriggers);
    recorder.Take();
    scene->DeleteItem(walker);
    scene->FlushDeletionQueue();
    EXPECT_EQ(recorder.Take(), (Strings{"walker leaves zone", "zone lost walker"}));
    EXPECT_EQ(zone->GetItems().GetCount(), 0u);

    // A saved trigger holds its two parts only.
    nMetaFile document;
    std::unique_ptr<nMetaTag> tag(zone->SaveToTag(&document));
    EXPECT_EQ(tag->GetChildCount(), 2);
}

// The events of testing every detected item against every trigger, in list
// order, with the triggers' own inside test: what the scene's pass must
// raise whatever it does to find the items sooner.
class EveryPair {
public:
    void Pass(const std::vector<nTrigger*>& triggers, const std::vector<nMItem*>& items,
              Strings* events) {
        for (nTrigger* trigger : triggers) {
            std::vector<nMItem*>& inside = m_inside[trigger];
            std::vector<nMItem*> found;
            for (nMItem* item : items) {
                if (!(item->GetFlags() & nMItem::kFlagTriggerDetected)) continue;
                if (!trigger->IsInside(item->GetItemPart()->GetWorldPosition())) continue;
                found.push_back(item);
                events->push_back(NameOf(item) + " in " + NameOf(trigger));
                if (std::find(inside.begin(), inside.end(), item) != inside.end()) continue;
                inside.push_back(item);
                events->push_back(NameOf(item) + " enters " + NameOf(trigger));
                events->push_back(NameOf(trigger) + " got " + NameOf(item));
            }
            for (auto at = inside.begin(); at != inside.end();) {
                if (std::find(found.begin(), found.end(), *at) != found.end()) {
                    ++at;
                    continue;
                }
                events->push_back(NameOf(*at) + " leaves " + NameOf(trigger));
                events->push_back(NameOf(trigger) + " lost " + NameOf(*at));
                at = inside.erase(at);
            }
        }
    }

    // A deleted trigger's list goes with it.
    void Forget(nTrigger* trigger) { m_inside.erase(trigger); }

private:
    std::map<nTrigger*, std::vector<nMItem*>> m_inside;
};

struct TriggerPlacement {
    nVector position;
    nVector rotation;
    nVector scale;
};

struct TriggerLayout {
    const char* name;
    std::vector<TriggerPlacement> triggers;
    // Each frame's positions of the items, item by item.
    std::vector<std::vector<nVector>> frames;
};

std::vector<TriggerLayout> TriggerLayouts() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const nVector none{0.0f, 0.0f, 0.0f};
    const nVector unit{1.0f, 1.0f, 1.0f};
    std::vector<TriggerLayout> layouts;
    // A row of unit triggers side by side: items on their shared faces, on
    // the faces' corners and just either side of them, where the cells of
    // a grid of the triggers' size meet.
    {
        TriggerLayout row{"faces and cell boundaries", {}, {}};
        for (int i = 0; i < 6; ++i) row.triggers.push_back({{float(i), 0.0f, 0.0f}, none, unit});
        std::vector<nVector> frame;
        for (int i = 0; i < 6; ++i) {
            const float face = float(i) + 0.5f;
            frame.push_back({face, 0.0f, 0.0f});
            frame.push_back({std::nextafter(face, -1.0f), 0.0f, 0.0f});
            frame.push_back({std::nextafter(face, 10.0f), 0.0f, 0.0f});
            frame.push_back({float(i), 0.5f, -0.5f});
            frame.push_back({float(i), std::nextafter(0.5f, 0.0f), std::nextafter(-0.5f, 0.0f)});
            frame.push_back({float(i), 0.0f, 0.0f});
        }
        row.frames = {frame, std::vector<nVector>(frame.rbegin(), frame.rend()), frame};
        layouts.push_back(row);
    }
    // Triggers that overlap: nested, crossed and on the same spot.
    layouts.push_back({"overlapping",
                       {{none, none, {4.0f, 4.0f, 4.0f}},
                        {none, none, unit},
                        {{0.5f, 0.0f, 0.0f}, {0.0f, 0.7f, 0.0f}, {3.0f, 0.5f, 0.5f}},
                        {none, none, unit}},
                       {{{0.0f, 0.0f, 0.0f}, {0.45f, 0.0f, 0.0f}, {1.5f, 0.1f, 0.1f}},
                        {{1.9f, 1.9f, 1.9f}, {0.0f, 0.0f, 0.0f}, {0.45f, 0.0f, 0.0f}},
                        {{2.5f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.2f}, {0.0f, 0.0f, 0.0f}}}});
    // Items that cross a trigger between two frames, or stop in it for one.
    layouts.push_back({"fast items",
                       {{{10.0f, 0.0f, 0.0f}, none, unit}, {{20.0f, 0.0f, 0.0f}, none, {2.0f, 2.0f, 2.0f}}},
                       {{{0.0f, 0.0f, 0.0f}, {-500.0f, 0.0f, 0.0f}},
                        {{30.0f, 0.0f, 0.0f}, {10.2f, 0.0f, 0.0f}},
                        {{10.0f, 0.0f, 0.0f}, {500.0f, 0.0f, 0.0f}},
                        {{20.5f, 0.5f, 0.5f}, {10.0f, 0.1f, 0.0f}},
                        {{-30.0f, 0.0f, 0.0f}, {20.0f, 0.0f, 0.0f}}}});
    // A huge trigger, one far away and a thin one among small ones.
    layouts.push_back({"huge and thin",
                       {{none, none, {1e6f, 1e6f, 1e6f}},
                        {{1e7f, 0.0f, 0.0f}, none, unit},
                        {{2.0f, 0.0f, 0.0f}, {0.3f, 0.2f, 0.1f}, {1.0f, 1e-6f, 1.0f}},
                        {{2.0f, 0.0f, 0.0f}, none, unit}},
                       {{{0.0f, 0.0f, 0.0f}, {4e5f, 0.0f, 0.0f}, {1e7f, 0.0f, 0.2f}, {2.0f, 0.0f, 0.0f}},
                        {{6e5f, 0.0f, 0.0f}, {1e7f, 0.4f, 0.0f}, {2.0f, 1e-9f, 0.1f}, {2.4f, 0.0f, 0.0f}}}});
    // Triggers that bound nothing (no size, no number) and items that are
    // nowhere: none of them may hide the others' items.
    layouts.push_back({"degenerate",
                       {{none, none, {0.0f, 0.0f, 0.0f}},
                        {none, none, {0.0f, 1.0f, 1.0f}},
                        {none, none, {nan, 1.0f, 1.0f}},
                        {{nan, 0.0f, 0.0f}, none, unit},
                        {none, {nan, 0.0f, 0.0f}, unit},
                        {none, none, {inf, 1.0f, 1.0f}},
                        {none, none, unit}},
                       {{{0.0f, 0.0f, 0.0f}, {nan, 0.0f, 0.0f}, {inf, 0.0f, 0.0f}, {0.0f, -inf, nan}},
                        {{0.1f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.2f, 0.0f, 0.0f}, {nan, nan, nan}},
                        {{nan, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {inf, inf, inf}, {0.3f, 0.0f, 0.0f}}}});
    // Many triggers of many sizes and items all over them, frame after frame.
    {
        TriggerLayout many{"scattered", {}, {}};
        std::mt19937 random(54);
        std::uniform_real_distribution<float> spot(-40.0f, 40.0f), size(0.2f, 6.0f), turn(-3.0f, 3.0f);
        for (int i = 0; i < 60; ++i)
            many.triggers.push_back({{spot(random), spot(random) * 0.1f, spot(random)},
                                     {turn(random), turn(random), turn(random)},
                                     {size(random), size(random), size(random)}});
        for (int frame = 0; frame < 6; ++frame) {
            std::vector<nVector> positions;
            for (int i = 0; i < 400; ++i)
                positions.push_back({spot(random), spot(random) * 0.1f, spot(random)});
            many.frames.push_back(positions);
        }
        layouts.push_back(many);
    }
    return layouts;
}

TEST_F(Triggers, FindTheEventsOfTestingEveryPair) {
    for (const TriggerLayout& layout : TriggerLayouts()) {
        SCOPED_TRACE(layout.name);
        scene->DeleteContent(true);
        std::vector<nTrigger*> triggers;
        for (size_t i = 0; i < layout.triggers.size(); ++i) {
            nTrigger* trigger = scene->AddTrigger(("t" + std::to_string(i)).c_str());
            trigger->SetDispatcher(&recorder);
            trigger->GetItemPart()->SetPosition(layout.triggers[i].position);
            trigger->GetItemPart()->SetRotation(layout.triggers[i].rotation);
            trigger->GetItemPart()->SetScale(layout.triggers[i].scale);
            triggers.push_back(trigger);
        }
        std::vector<nMItem*> items;
        for (size_t i = 0; i < layout.frames[0].size(); ++i) {
            nMItem* item = Add(("i" + std::to_string(i)).c_str());
            // Every fifth item is not detected.
            if (i % 5 != 4) item->SetFlags(nMItem::kFlagTriggerDetected);
            items.push_back(item);
        }
        EveryPair reference;
        for (size_t frame = 0; frame < layout.frames.size(); ++frame) {
            SCOPED_TRACE(frame);
            for (size_t i = 0; i < items.size(); ++i)
                items[i]->GetItemPart()->SetPosition(layout.frames[frame][i]);
            recorder.Take();
            scene->Update(kSceneUpdateTriggers);
            Strings expected;
            reference.Pass(triggers, items, &expected);
            ASSERT_EQ(recorder.Take(), expected);
        }
    }
}

// Triggers that move (by themselves or with their parent), turn, change
// size, go inactive and come back, are deleted and made between frames,
// while the items move: the pass, which keeps what it knew of the triggers
// from frame to frame, finds what testing every pair finds.
TEST_F(Triggers, FollowTriggersThatChangeBetweenFrames) {
    std::mt19937 random(74);
    std::uniform_real_distribution<float> spot(-20.0f, 20.0f), size(0.5f, 5.0f), turn(-3.0f, 3.0f);
    std::uniform_int_distribution<int> change(0, 9);
    nMItem* carrier = Add("carrier");
    std::vector<nTrigger*> triggers;
    std::vector<bool> active;
    int made = 0;
    const auto make = [&] {
        nTrigger* trigger = scene->AddTrigger(("t" + std::to_string(made++)).c_str());
        trigger->SetDispatcher(&recorder);
        trigger->GetItemPart()->SetPosition({spot(random), spot(random) * 0.1f, spot(random)});
        trigger->GetItemPart()->SetScale({size(random), size(random), size(random)});
        triggers.push_back(trigger);
        active.push_back(true);
    };
    for (int i = 0; i < 40; ++i) make();
    // The first trigger rides on an item that moves every frame.
    triggers[0]->GetItemPart()->SetParent(carrier->GetItemPart());
    std::vector<nMItem*> items;
    for (int i = 0; i < 300; ++i) {
        nMItem* item = Add(("i" + std::to_string(i)).c_str());
        if (i % 5 != 4) item->SetFlags(nMItem::kFlagTriggerDetected);
        items.push_back(item);
    }
    EveryPair reference;
    for (int frame = 0; frame < 12; ++frame) {
        SCOPED_TRACE(frame);
        carrier->GetItemPart()->SetPosition({spot(random), 0.0f, spot(random)});
        // The first frame meets every trigger as it was made.
        for (size_t t = 1; frame > 0 && t < triggers.size(); ++t) {
            nItem* part = triggers[t]->GetItemPart();
            switch (change(random)) {
            case 0: part->SetPosition({spot(random), spot(random) * 0.1f, spot(random)}); break;
            case 1:
                part->SetRotation({turn(random), turn(random), turn(random)});
                part->SetScale({size(random), size(random), size(random)});
                break;
            case 2:
                active[t] = !active[t];
                triggers[t]->Activate(active[t], false);
                break;
            case 3:
                // Its exit events come with its deletion, before the pass.
                reference.Forget(triggers[t]);
                scene->DeleteItem(triggers[t]);
                scene->FlushDeletionQueue();
                triggers.erase(triggers.begin() + ptrdiff_t(t));
                active.erase(active.begin() + ptrdiff_t(t));
                make();
                break;
            default: break;
            }
        }
        for (nMItem* item : items)
            item->GetItemPart()->SetPosition({spot(random), spot(random) * 0.1f, spot(random)});
        recorder.Take();
        scene->Update(kSceneUpdateTriggers);
        std::vector<nTrigger*> passed;
        for (size_t t = 0; t < triggers.size(); ++t)
            if (active[t]) passed.push_back(triggers[t]);
        Strings expected;
        reference.Pass(passed, items, &expected);
        ASSERT_EQ(recorder.Take(), expected);
    }
}

// The triggers and items of a test with a dispatcher of its own, the items
// detected; the items outlive the dispatcher, which they give back.
class Watched {
public:
    Watched(nItemScriptEventDispatcher* dispatcher, std::vector<nMItem*> triggers,
            const std::vector<nMItem*>& items)
        : m_all(std::move(triggers)) {
        for (nMItem* item : items) item->SetFlags(nMItem::kFlagTriggerDetected);
        m_all.insert(m_all.end(), items.begin(), items.end());
        for (nMItem* item : m_all) item->SetDispatcher(dispatcher);
    }
    ~Watched() {
        for (nMItem* item : m_all) item->SetDispatcher(nullptr);
    }

private:
    std::vector<nMItem*> m_all;
};

// Callbacks that move items in the middle of the pass: the items are met
// where the callbacks left them, as when each pair is tested in turn.
struct Mover : Recorder {
    void OnEnterTrigger(nMItem* item, nMItem* trigger) override {
        Recorder::OnEnterTrigger(item, trigger);
        for (auto& [name, move] : moves)
            if (NameOf(item) + " enters " + NameOf(trigger) == name)
                move.first->GetItemPart()->SetPosition(move.second);
    }
    std::map<std::string, std::pair<nMItem*, nVector>> moves;
};

TEST_F(Triggers, CallbacksThatMoveItemsDuringThePass) {
    Mover mover;
    nTrigger* first = scene->AddTrigger("first");
    nTrigger* second = scene->AddTrigger("second");
    second->GetItemPart()->SetPosition({10.0f, 0.0f, 0.0f});
    nMItem* a = scene->AddObject("a", nullptr);
    nMItem* b = scene->AddObject("b", nullptr);
    nMItem* c = scene->AddObject("c", nullptr);
    const Watched watched(&mover, {first, second}, {a, b, c});
    a->GetItemPart()->SetPosition({0.0f, 0.0f, 0.0f});
    b->GetItemPart()->SetPosition({5.0f, 0.0f, 0.0f});
    c->GetItemPart()->SetPosition({0.2f, 0.0f, 0.0f});
    // a's arrival pulls b into the trigger being passed (b comes later in
    // the list), pushes c out of it and sends c into the next trigger.
    mover.moves["a enters first"] = {b, {0.1f, 0.0f, 0.0f}};
    mover.moves["b enters first"] = {c, {10.0f, 0.0f, 0.0f}};
    scene->Update(kSceneUpdateTriggers);
    EXPECT_EQ(mover.Take(), (Strings{"a in first", "a enters first", "first got a", "b in first",
                                     "b enters first", "first got b", "c in second",
                                     "c enters second", "second got c"}));
    scene->Update(kSceneUpdateTriggers);
    EXPECT_EQ(mover.Take(), (Strings{"a in first", "b in first", "c in second"}));
}

// Callbacks that move a later trigger or make a new one in the middle of
// the pass: the triggers after the callback are met as it left them, in
// this pass and the next.
struct TriggerMover : Recorder {
    void OnEnterTrigger(nMItem* item, nMItem* trigger) override {
        Recorder::OnEnterTrigger(item, trigger);
        if (NameOf(item) + " enters " + NameOf(trigger) != "a enters first") return;
        moved->GetItemPart()->SetPosition({5.0f, 0.0f, 0.0f});
        made = scene->AddTrigger("made");
        made->SetDispatcher(this);
        made->GetItemPart()->SetPosition({-5.0f, 0.0f, 0.0f});
    }
    nScene* scene = nullptr;
    nMItem* moved = nullptr;
    nTrigger* made = nullptr;
};

TEST_F(Triggers, CallbacksThatMoveOrMakeTriggersDuringThePass) {
    TriggerMover mover;
    mover.scene = scene.get();
    nTrigger* first = scene->AddTrigger("first");
    nTrigger* second = scene->AddTrigger("second");
    mover.moved = second;
    second->GetItemPart()->SetPosition({10.0f, 0.0f, 0.0f});
    nMItem* a = scene->AddObject("a", nullptr);
    nMItem* b = scene->AddObject("b", nullptr);
    nMItem* c = scene->AddObject("c", nullptr);
    nMItem* d = scene->AddObject("d", nullptr);
    const Watched watched(&mover, {first, second}, {a, b, c, d});
    b->GetItemPart()->SetPosition({5.0f, 0.0f, 0.0f});
    c->GetItemPart()->SetPosition({10.0f, 0.0f, 0.0f});
    d->GetItemPart()->SetPosition({-5.0f, 0.0f, 0.0f});
    // The second trigger stands round c until a's arrival in the first
    // carries it over to b and makes a trigger round d.
    scene->Update(kSceneUpdateTriggers);
    EXPECT_EQ(mover.Take(), (Strings{"a in first", "a enters first", "first got a", "b in second",
                                     "b enters second", "second got b", "d in made",
                                     "d enters made", "made got d"}));
    scene->Update(kSceneUpdateTriggers);
    EXPECT_EQ(mover.Take(), (Strings{"a in first", "b in second", "d in made"}));
    // The second trigger goes back round c.
    second->GetItemPart()->SetPosition({10.0f, 0.0f, 0.0f});
    scene->Update(kSceneUpdateTriggers);
    EXPECT_EQ(mover.Take(), (Strings{"a in first", "c in second", "c enters second",
                                     "second got c", "b leaves second", "second lost b",
                                     "d in made"}));
    mover.made->SetDispatcher(nullptr);
}

class Instances : public KindsTest {
protected:
    int CountNamed(const char* name) {
        int count = 0;
        nListIterator<nMItem*> it;
        while (nMItem* item = scene->GetAllItems().GetNext(it)) count += NameOf(item) == name;
        return count;
    }
};

TEST_F(Instances, BringInTheTemplateWithItsScripts) {
    ASSERT_TRUE(scene->ImportFile("instancer.nms", nullptr, kLoadAll, 0));
    scene->Setup(false, 1024);
    auto* first = ItemAs<nInstance>("First");
    auto* second = ItemAs<nInstance>("Second");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first->GetGroup(), nullptr);
    EXPECT_EQ(second->GetGroup(), nullptr);
    nGroup* group = first->GetGroup();
    EXPECT_STREQ(group->GetName().CStr(), "template.nms");
    EXPECT_EQ(group->GetRootItem(), first);
    // The helper item stays out; the parentless item hangs from the
    // instance, the other keeps its parent.
    ASSERT_EQ(group->GetItems().GetCount(), 2u);
    nMItem* body = scene->FindItem("First/Body", nullptr);
    nMItem* head = scene->FindItem("First/Head", nullptr);
    ASSERT_NE(body, nullptr);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(body->GetItemPart()->GetParent(), first->GetItemPart());
    EXPECT_EQ(head->GetItemPart()->GetParent(), body->GetItemPart());
    EXPECT_FALSE(body->GetItemPart()->GetWorldMatrix().GetRow(3).Differs({10.0f, 1.0f, 0.0f}));
    EXPECT_EQ(CountNamed("Gizmo"), 0);
    // The template's globals and current camera stay out; its scene
    // scripts run on the instance.
    EXPECT_FALSE(scene->GetBackgroundColour().Differs({0.0f, 0.0f, 0.0f}));
    EXPECT_STREQ(scene->GetCurrentCamera()->GetManagedItem()->GetName().CStr(), "Default");
    ASSERT_EQ(first->GetScriptUnits().GetCount(), 1u);
    EXPECT_TRUE(log.Has("[S] template set up on First\n"));

    // Set up again: nothing more. A new template: brought in again, the
    // earlier group staying in the scene.
    scene->Setup(false, 1024);
    EXPECT_EQ(CountNamed("Body"), 1);
    first->SetTemplate("template.nms");
    EXPECT_EQ(first->GetGroup(), nullptr);
    scene->Setup(false, 1024);
    EXPECT_EQ(CountNamed("Body"), 2);
    EXPECT_EQ(scene->GetGroups().GetCount(), 2u);

    // A copy of an instance brings in its own.
    nMItem* copy = scene->DuplicateItem(first);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(static_cast<nInstance*>(copy)->GetGroup(), nullptr);
    EXPECT_EQ(CountNamed("Body"), 3);

    // An empty template brings in nothing; removing the group of an
    // instance leaves the instance without one.
    nInstance* empty = scene->AddInstance("empty", nullptr);
    empty->Instantiate();
    EXPECT_EQ(empty->GetGroup(), nullptr);
    auto* copied = static_cast<nInstance*>(copy);
    scene->RemoveGroup(copied->GetGroup());
    EXPECT_EQ(copied->GetGroup(), nullptr);
    EXPECT_EQ(copied->FindGroupItem("Body"), nullptr);
}

// What an instance brings in is not saved: the instance brings it in again.
// A link of the author's own item to such an item cannot be kept either,
// and is named.
TEST_F(Instances, SavingLeavesOutWhatTheyBringIn) {
    ASSERT_TRUE(scene->ImportFile("instancer.nms", nullptr, kLoadAll, 0));
    scene->Setup(false, 1024);
    nMItem* body = scene->FindItem("First/Body", nullptr);
    ASSERT_NE(body, nullptr);
    nMItem* hat = scene->AddCamera("Hat");
    nMItem* feather = scene->AddCamera("Feather");
    hat->SetParent(body->GetItemPart());
    feather->SetParent(hat->GetItemPart());
    log.Clear();
    const std::string saved = SavedText();
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"[*] Item 'Hat' hangs from 'Body', which instance "
                                                    "'First' brings in; the link is not saved.\n"});
    EXPECT_EQ(saved.find("\"Body\""), std::string::npos);
    // The author's own link stays.
    nMetaFile document;
    ASSERT_TRUE(ParseMetaFile(saved.data(), int32_t(saved.size()), &document));
    std::vector<std::pair<int32_t, int32_t>> links;
    const nMetaTag* all = document.GetFirstRoot()->GetTag("Links");
    for (const nMetaTag* link = all ? all->GetFirstChild() : nullptr; link;
         link = link->GetNextSibling()) {
        int32_t child = -1, parent = -1;
        link->GetTag("Item")->GetValue().GetInt(&child);
        link->GetTag("Link")->GetValue().GetInt(&parent);
        links.emplace_back(child, parent);
    }
    EXPECT_EQ(links, (std::vector<std::pair<int32_t, int32_t>>{{feather->GetUid(), hat->GetUid()}}));
}

TEST_F(Instances, TemplatesThatBringThemselvesInStop) {
    struct Case {
        const char* file;
        const char* piece;
        int copies;
    };
    // The scene and one copy of the template; the copy's own instance
    // finds its template already being brought in.
    const Case cases[] = {{"self.nms", "Piece", 2}, {"cycle_a.nms", "A", 2}};
    for (const Case& c : cases) {
        scene = NewScene();
        log.Clear();
        ASSERT_TRUE(scene->ImportFile(c.file, nullptr, kLoadAll, 0)) << c.file;
        scene->Setup(false, 1024);
        EXPECT_EQ(CountNamed(c.piece), c.copies) << c.file;
        EXPECT_EQ(LinesWith("an enclosing instance is bringing it in already."), 1) << c.file;
    }
    EXPECT_EQ(CountNamed("B"), 1);
}

TEST_F(Instances, DocumentsAlwaysCarryTheTemplate) {
    nInstance* instance = scene->AddInstance("i", nullptr);
    nMetaFile document;
    std::unique_ptr<nMetaTag> tag(instance->SaveToTag(&document));
    const nMetaTag* template_tag = tag->GetTag("Template;");
    ASSERT_NE(template_tag, nullptr);
    nInstance* copy = scene->AddInstance("_", "other.nms");
    ASSERT_TRUE(copy->LoadFromTag(&document, tag.get()));
    EXPECT_TRUE(copy->GetTemplate().IsEmpty());
}

} // namespace
} // namespace kindtest
