// The <Item> and <MItem> parts of every item tag.
#include "kinds_fixture.h"
#include "physics/physicitem.h"
#include "physics/physicshape.h"

#include <cmath>
#include <limits>

namespace kindtest {
namespace {

// The first root of text, kept with its document.
struct Tag {
    explicit Tag(const std::string& text) {
        ParseMetaFile(text.data(), int32_t(text.size()), &document);
    }
    const nMetaTag* root() const { return document.GetFirstRoot(); }
    nMetaFile document;
};

std::string NameOf(const nMItem* item) { return item->GetName().CStr(); }

std::string Format(nMetaFile* document, const nMetaTag* tag) {
    std::string text;
    FormatMetaTag(document, tag, 0, text);
    return text;
}

using ItemDoc = KindsTest;

TEST_F(ItemDoc, ItemReadStartsFromTheDefaultsButKeepsTheTarget) {
    nItem item(&engine);
    item.SetRotation({1.0f, 2.0f, 3.0f});
    item.SetScale({2.0f, 2.0f, 2.0f});
    item.SetPivot(nMatrix4::FromTranslation(1.0f, 0.0f, 0.0f));
    item.SetRotationOrder(RotationOrderZYX);
    const nVector target(5.0f, 6.0f, 7.0f);
    item.SetTarget(&target);
    item.SetAlpha(0.25f);
    item.GetRegistry().SetTagValue("Old:Key", nVariant(nullptr, 1));

    Tag tag("<NML=1.0>\n<Item=<Position=<X=1.0><Y=2.0><Z=3.0>>>\n");
    ASSERT_TRUE(item.LoadFromTag(&tag.document, tag.root()));
    EXPECT_FALSE(item.GetPosition().Differs({1.0f, 2.0f, 3.0f}));
    EXPECT_FALSE(item.GetRotation().Differs({0.0f, 0.0f, 0.0f}));
    EXPECT_FALSE(item.GetScale().Differs({1.0f, 1.0f, 1.0f}));
    EXPECT_FALSE(item.GetPivot().Differs(nMatrix4::Identity));
    EXPECT_EQ(item.GetRotationOrder(), RotationOrderYXZ);
    EXPECT_EQ(item.GetFlags() & 0x07u, 0u);
    EXPECT_EQ(item.GetAlpha(), 1.0f);
    EXPECT_EQ(item.GetRegistry().GetFirstRoot(), nullptr);
    EXPECT_FALSE(item.GetTarget().Differs(target));
    // The matrices follow what was read.
    EXPECT_FALSE(item.GetWorldMatrix().GetRow(3).Differs({1.0f, 2.0f, 3.0f}));
}

TEST_F(ItemDoc, ItemWriterLeavesOutDefaultsAndRoundTrips) {
    nItem item(&engine);
    nMetaFile document;
    std::unique_ptr<nMetaTag> plain(item.SaveToTag(&document));
    // Only what is always written: the target, the order and the registry.
    std::vector<std::string> names;
    for (const nMetaTag* child = plain->GetFirstChild(); child; child = child->GetNextSibling())
        names.push_back(child->GetName().CStr());
    EXPECT_EQ(names, (std::vector<std::string>{"Target", "RotationOrder", "Registry"}));

    item.SetPosition({1.0f, 0.0f, 0.0f});
    item.SetRotation({0.0f, 0.5f, 0.0f});
    item.SetScale({1.0f, 3.0f, 1.0f});
    item.SetPivot(nMatrix4::FromTranslation(0.0f, 0.0f, 2.0f));
    item.SetRotationOrder(RotationOrderXY);
    item.SetFlags(nItem::kFlagInvisible | nItem::kFlagLinkOnlyPosition);
    item.GetRegistry().SetTagValue("PostProcess:Dof:FStop", nVariant(nullptr, 4.0f));
    std::unique_ptr<nMetaTag> full(item.SaveToTag(&document));
    const std::string text = Format(&document, full.get());

    nItem again(&engine);
    ASSERT_TRUE(again.LoadFromTag(&document, full.get()));
    std::unique_ptr<nMetaTag> second(again.SaveToTag(&document));
    EXPECT_EQ(Format(&document, second.get()), text);
    EXPECT_EQ(again.GetFlags() & 0x07u, nItem::kFlagInvisible | nItem::kFlagLinkOnlyPosition);
    EXPECT_EQ(again.GetRotationOrder(), RotationOrderXY);
    EXPECT_EQ(again.GetRegistry().GetFloat("PostProcess:Dof:FStop", 0.0f), 4.0f);
}

TEST_F(ItemDoc, ItemReaderWarnsAndKeepsGoing) {
    struct Case {
        const char* text;
        const char* line;
    };
    const Case cases[] = {
        {"<Item=<RotationOrder=\"xyz\">>", "[*] Unknown rotation order 'xyz'.\n"},
        {"<Item=<Colour=1>>", "[*] Unknown tag 'Colour' in <Item>.\n"},
        {"<Thing>", "[!] Could not parse item. Root tag id is incorrect (Thing).\n"},
        {"<Item=<Position=<X=10000000000000000000000000000000000000000.0><Y=0.0><Z=0.0>>>",
         "[*] Value of <Position> in <Item> is not a finite number, ignored.\n"},
    };
    for (const Case& c : cases) {
        nItem item(&engine);
        Tag tag(std::string("<NML=1.0>\n") + c.text + "\n");
        log.Clear();
        item.LoadFromTag(&tag.document, tag.root());
        EXPECT_TRUE(log.Has(c.line)) << c.text;
        EXPECT_EQ(item.GetRotationOrder(), RotationOrderYXZ) << c.text;
        EXPECT_TRUE(std::isfinite(item.GetPosition().x)) << c.text;
    }
}

TEST_F(ItemDoc, ManagedItemPartReadsItsStateAndFailsWithoutUid) {
    nMItem* item = scene->CreateItem(kItemKindTrigger, "t");
    Tag tag(
        "<NML=1.0>\n<MItem=<Id=\"Zone\"><Active><Helper><Ghost><TriggerDetected>"
        "<Priority=0.75><ScriptLogicFq=30.0><Proxy=1><Mystery>>\n");
    log.Clear();
    EXPECT_FALSE(item->LoadFromTag(&tag.document, tag.root()));
    EXPECT_TRUE(log.Has("[!] Managed item 'Zone' Uid is invalid.\n"));
    EXPECT_TRUE(log.Has("[*] Unknown tag 'Mystery' in <MItem>.\n"));
    EXPECT_EQ(LinesWith("Proxy"), 0);
    // Everything else was read.
    EXPECT_STREQ(item->GetName().CStr(), "Zone");
    EXPECT_TRUE(item->GetActiveField());
    EXPECT_TRUE(item->IsHelper());
    EXPECT_EQ(item->GetFlags(), nMItem::kFlagGhost | nMItem::kFlagTriggerDetected);
    EXPECT_EQ(item->GetPriority(), 0.75f);
    EXPECT_EQ(item->GetScriptLogicFq(), 30.0f);
    EXPECT_EQ(item->GetUid(), -1);
}

TEST_F(ItemDoc, ManagedItemPartRoundTripsWithScriptsMotionsAndPhysics) {
    ASSERT_TRUE(scene->CreatePhysicWorld());
    nMItem* item = scene->CreateItem(kItemKindObject, "Box");
    ASSERT_NE(item->GetPhysicItem(), nullptr);
    item->GetPhysicItem()->AddShape()->SetPrimitiveShape(nPhysicShape::kBox, {1.0f, 1.0f, 1.0f});
    item->GetPhysicItem()->SetMode(nPhysicItem::kModeDynamic);
    item->SetFlags(nMItem::kFlagBillboard | nMItem::kFlagStatic);
    item->RecordLocation();
    nScriptUnit* unit = item->NewScriptUnit();
    unit->SetScriptPath("a.nut");
    unit->SetClassName("A");
    auto* motion = new nMotion();
    motion->SetName("walk");
    item->AddMotion(motion);

    nMetaFile document;
    std::unique_ptr<nMetaTag> tag(item->SaveToTag(&document));
    const std::string text = Format(&document, tag.get());
    EXPECT_NE(text.find("<ScriptedObject="), std::string::npos);
    EXPECT_NE(text.find("<PhysicItem="), std::string::npos);
    EXPECT_NE(text.find("<InitialMatrix="), std::string::npos);

    nMItem* copy = scene->CreateItem(kItemKindObject, "_");
    ASSERT_TRUE(copy->LoadFromTag(&document, tag.get()));
    EXPECT_EQ(copy->GetScriptUnits().GetCount(), 1u);
    EXPECT_EQ(copy->GetPhysicItem()->GetMode(), nPhysicItem::kModeDynamic);
    EXPECT_NE(copy->FindMotion("walk"), nullptr);
    std::unique_ptr<nMetaTag> again(copy->SaveToTag(&document));
    EXPECT_EQ(Format(&document, again.get()), text);
}

// A copy takes its source's saved state, its own UID, and stays out of the
// update when its source is inactive.
TEST_F(ItemDoc, DuplicatesOfEveryKind) {
    nMItem* sources[] = {scene->AddCamera("c"), scene->AddObject("o", nullptr),
                         scene->AddLight("l", kLightSpot, 0.25f), scene->AddTrigger("t"),
                         scene->AddInstance("i", "nothing.nms")};
    for (nMItem* source : sources) {
        source->GetItemPart()->SetPosition({1.0f, 2.0f, 3.0f});
        source->Activate(false, false);
        scene->Update(0);
        nMItem* copy = scene->DuplicateItem(source);
        ASSERT_NE(copy, nullptr) << NameOf(source);
        EXPECT_EQ(copy->GetKind(), source->GetKind());
        EXPECT_NE(copy->GetUid(), source->GetUid());
        EXPECT_EQ(copy->GetName(), source->GetName());
        EXPECT_FALSE(copy->GetItemPart()->GetPosition().Differs({1.0f, 2.0f, 3.0f}));
        EXPECT_FALSE(copy->GetActiveField());
        EXPECT_FALSE(scene->GetActiveItems().Contains(copy)) << NameOf(source);
    }
    EXPECT_EQ(static_cast<nMLight*>(scene->FindLight("l"))->GetLight()->GetType(), kLightSpot);
    EXPECT_EQ(scene->GetKindList(kItemKindLight).GetTail()->item->GetPriority(), 0.25f);
}

TEST_F(ItemDoc, ScriptedObjectWinsOverTheSingleScriptUnit) {
    nMItem* item = scene->CreateItem(kItemKindCamera, "c");
    Tag tag(
        "<NML=1.0>\n<MItem=<UId=1>"
        "<ScriptedObject=<ScriptUnit=<Script=\"a.nut\"><Class=\"A\">>"
        "<ScriptUnit=<Script=\"b.nut\"><Class=\"B\">>>"
        "<ScriptUnit=<Script=\"c.nut\"><Class=\"C\">>>\n");
    ASSERT_TRUE(item->LoadFromTag(&tag.document, tag.root()));
    ASSERT_EQ(item->GetScriptUnits().GetCount(), 2u);
    EXPECT_EQ(item->FindScriptUnit("c.nut", "C"), nullptr);

    Tag single("<NML=1.0>\n<MItem=<UId=1><ScriptUnit=<Script=\"c.nut\"><Class=\"C\">>>\n");
    ASSERT_TRUE(item->LoadFromTag(&single.document, single.root()));
    ASSERT_EQ(item->GetScriptUnits().GetCount(), 1u);
    EXPECT_NE(item->FindScriptUnit("c.nut", "C"), nullptr);
}

TEST_F(ItemDoc, OlderPhysicsPartsGiveTheirMode) {
    ASSERT_TRUE(scene->CreatePhysicWorld());
    struct Case {
        const char* parts;
        int32_t mode;
        float mass;
    };
    const Case cases[] = {
        // Shapes and no mode: static.
        {"<KColItem=<Shapes=<KColShape=<Type=\"Box\"><Mass=2.0>>><SelfMask=3><Mask=5>>",
         nPhysicItem::kModeStatic, 2.0f},
        // Rigid: dynamic.
        {"<KColItem=<Shapes=<KColShape=<Type=\"Box\"><Mass=2.0>>>><ZelItem=<Mode=<Rigid>>>",
         nPhysicItem::kModeDynamic, 2.0f},
        // Not rigid: the shapes lose their mass.
        {"<KColItem=<Shapes=<KColShape=<Type=\"Box\"><Mass=2.0>>>><ZelItem=<Mode>>",
         nPhysicItem::kModeStatic, 0.0f},
        // Neither shapes nor rigid: nothing read.
        {"<KColItem=<Mask=5>>", nPhysicItem::kModeNone, -1.0f},
    };
    for (const Case& c : cases) {
        nMItem* item = scene->CreateItem(kItemKindObject, "o");
        Tag tag(std::string("<NML=1.0>\n<MItem=<UId=3>") + c.parts + ">\n");
        ASSERT_TRUE(item->LoadFromTag(&tag.document, tag.root())) << c.parts;
        nPhysicItem* physic = item->GetPhysicItem();
        EXPECT_EQ(physic->GetMode(), c.mode) << c.parts;
        if (c.mass >= 0.0f) {
            ASSERT_EQ(physic->GetShapes().GetCount(), 1u) << c.parts;
            EXPECT_EQ(physic->GetShapes().GetHead()->item->mass, c.mass) << c.parts;
        } else {
            EXPECT_EQ(physic->GetShapes().GetCount(), 0u) << c.parts;
        }
    }
}

} // namespace
} // namespace kindtest
