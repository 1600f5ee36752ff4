#include "foundation/nml.h"
#include "physics_test_support.h"

#include <memory>
#include <string>

namespace {

class PhysicsDoc : public phystest::WorldFixture {
protected:
    PhysicsDoc() : item(static_cast<nBulletPhysicItem*>(world.NewItem())) {}

    const nMetaTag* Parse(const std::string& text) {
        doc.Clear();
        const std::string full = "<NML=1.0>\n" + text;
        EXPECT_TRUE(ParseMetaFile(full.data(), int32_t(full.size()), &doc)) << text;
        return doc.GetFirstRoot();
    }
    bool LoadItem(const std::string& text) { return item->LoadFromTag(&doc, Parse(text)); }
    bool LoadShape(nPhysicShape& shape, const std::string& text) {
        return shape.LoadFromTag(&doc, Parse(text));
    }
    nPhysicShape* FirstShape() {
        return item->GetShapes().GetCount() ? item->GetShapes().GetHead()->item : nullptr;
    }

    nMetaFile doc;
    std::unique_ptr<nBulletPhysicItem> item;
};

TEST_F(PhysicsDoc, ItemRootsOldAndNewAreRead) {
    for (const char* root : {"PhysicItem", "KColItem", "ZelItem"}) {
        item->SetMode(nPhysicItem::kModeNone);
        ASSERT_TRUE(LoadItem(std::string("<") + root +
                             "=<Mode=\"Dynamic\"><SelfMask=3><Mask=5><Flag=1><Active=1>"
                             "<LinearDamping=0.5><AngularDamping_v2=0.25>"
                             "<Shapes=<KColShape=<Type=\"Box\">><PhysicShape=<Type=\"Sphere\">>>>"))
            << root;
        EXPECT_EQ(item->GetMode(), nPhysicItem::kModeDynamic) << root;
        EXPECT_EQ(item->GetSelfMask(), 3);
        EXPECT_EQ(item->GetMask(), 5);
        EXPECT_FLOAT_EQ(item->GetLinearDamping(), 0.5f);
        EXPECT_FLOAT_EQ(item->GetAngularDamping(), 0.25f);
        EXPECT_EQ(item->GetShapes().GetCount(), 2u) << "read again, not duplicated";
    }
    EXPECT_FALSE(log.Has("Unknown tag"));
}

TEST_F(PhysicsDoc, WrongItemRootIsRefusedAndChangesNothing) {
    item->AddShape();
    item->SetMask(9);
    EXPECT_FALSE(LoadItem("<PhysicsItem=<Mask=3>>"));
    EXPECT_TRUE(
        log.Has("[!] Could not parse physic item. Root tag id is incorrect (PhysicsItem)."));
    EXPECT_EQ(item->GetMask(), 9);
    EXPECT_EQ(item->GetShapes().GetCount(), 1u);
}

TEST_F(PhysicsDoc, AbsentValuesResetMasksButKeepModeAndDamping) {
    item->SetMode(nPhysicItem::kModeKinematic);
    item->SetMask(7);
    item->SetSelfMask(7);
    item->SetLinearDamping(0.5f);
    ASSERT_TRUE(LoadItem("<PhysicItem=<Mode=\"Flying\">>"));
    EXPECT_EQ(item->GetMode(), nPhysicItem::kModeKinematic);
    EXPECT_EQ(item->GetMask(), 1);
    EXPECT_EQ(item->GetSelfMask(), 1);
    EXPECT_FLOAT_EQ(item->GetLinearDamping(), 0.5f);
}

TEST_F(PhysicsDoc, ShapeThatFailsToReadIsDropped) {
    ASSERT_TRUE(
        LoadItem("<PhysicItem=<Shapes=<Shape=<Type=\"Box\">><KColShape=<Type=\"Cone\">>>>"));
    ASSERT_EQ(item->GetShapes().GetCount(), 1u);
    EXPECT_EQ(FirstShape()->kind, nPhysicShape::kCone);
    EXPECT_TRUE(log.Has("Could not parse physic shape. Root tag id is incorrect (Shape)."));
}

TEST_F(PhysicsDoc, ShapeTypesAreMatchedWithCase) {
    const struct {
        const char* text;
        int32_t kind;
    } cases[] = {{"Box", 1},      {"Cuboid", 1},    {"box", 0},     {"Sphere", 2}, {"Convex", 3},
                 {"Cylinder", 4}, {"Cone", 5},      {"Capsule", 6}, {"Mesh", 7},   {"PolyMesh", 7},
                 {"Polymesh", 0}, {"Heightmap", 8}, {"", 0}};
    for (const auto& c : cases) {
        nPhysicShape shape;
        shape.kind = 99;
        ASSERT_TRUE(LoadShape(shape, std::string("<PhysicShape=<Type=\"") + c.text + "\">>"));
        EXPECT_EQ(shape.kind, c.kind) << c.text;
        EXPECT_EQ(shape.mass, 1.0f) << "mass defaults to 1 in documents";
    }
}

TEST_F(PhysicsDoc, ShapeChildrenReadTheirFields) {
    nPhysicShape shape;
    ASSERT_TRUE(LoadShape(shape, "<KColShape=<Type=\"Mesh\"><Mass=2.5><Position=<X=1.0><Y=2.0>"
                                 "<Z=3.0>><Scale=<X=2.0><Y=2.0><Z=2.0>><Dimensions=<X=4.0><Y=5.0>"
                                 "<Z=6.0>><Radius=7.0><Polymesh=\"rock\"><StaticFriction=0.1>"
                                 "<DynamicFriction=0.2><Restitution=0.3><Active=1>>"));
    EXPECT_EQ(shape.kind, nPhysicShape::kMesh);
    EXPECT_EQ(shape.mass, 2.5f);
    EXPECT_EQ(shape.position.z, 3.0f);
    EXPECT_EQ(shape.scale.y, 2.0f);
    EXPECT_EQ(shape.dimensions.x, 7.0f) << "Radius came later";
    EXPECT_EQ(shape.dimensions.z, 6.0f);
    EXPECT_TRUE(shape.geometry_name.EqualsCStr("rock"));
    EXPECT_EQ(shape.static_friction, 0.1f);
    EXPECT_EQ(shape.dynamic_friction, 0.2f);
    EXPECT_EQ(shape.restitution, 0.3f);
    EXPECT_FALSE(log.Has("Unknown tag"));
}

TEST_F(PhysicsDoc, NumbersAreTakenForTheirValueWhateverTheirType) {
    nPhysicShape shape;
    ASSERT_TRUE(LoadShape(shape, "<PhysicShape=<Mass=3><Restitution=1>>"));
    EXPECT_EQ(shape.mass, 3.0f);
    EXPECT_EQ(shape.restitution, 1.0f);
    ASSERT_TRUE(LoadItem("<PhysicItem=<Mask=6.0><SelfMask=1e30><LinearDamping_v2=0>>"));
    EXPECT_EQ(item->GetMask(), 6);
    EXPECT_EQ(item->GetSelfMask(), 1) << "out of range is ignored";
    EXPECT_EQ(item->GetLinearDamping(), 0.0f);
}

TEST_F(PhysicsDoc, LaterOrientationOverridesRotation) {
    nPhysicShape shape;
    ASSERT_TRUE(LoadShape(shape, "<PhysicShape=<Rotation=<X=0.5><Y=0.5><Z=0.5>>"
                                 "<Orientation=<R0=<X=1.0><Y=0.0><Z=0.0>><R1=<X=0.0><Y=1.0><Z=0.0>>"
                                 "<R2=<X=0.0><Y=0.0><Z=1.0>>>>"));
    EXPECT_NEAR(shape.rotation.x, 0.0f, 1e-6f);
    EXPECT_NEAR(shape.rotation.y, 0.0f, 1e-6f);
    EXPECT_NEAR(shape.rotation.z, 0.0f, 1e-6f);
}

TEST_F(PhysicsDoc, UnknownChildrenAreReported) {
    for (const char* name :
         {"Damping", "AnisotropicFriction", "VStaticFriction", "VDynamicFriction"}) {
        nPhysicShape shape;
        log.lines.clear();
        ASSERT_TRUE(LoadShape(shape, std::string("<PhysicShape=<") + name + "=1.0>>"));
        EXPECT_TRUE(log.Has(std::string("[*] Unknown tag '") + name + "' in <PhysicShape>."))
            << name;
    }
    ASSERT_TRUE(LoadItem("<PhysicItem=<Gravity=1>>"));
    EXPECT_TRUE(log.Has("[*] Unknown tag 'Gravity' in <nPhysicItem>."));
}

TEST_F(PhysicsDoc, WrittenItemReadsBackTheSame) {
    item->SetMode(nPhysicItem::kModeStatic);
    item->SetMask(0x12345);
    item->SetSelfMask(4);
    item->SetLinearDamping(0.75f);
    item->SetAngularDamping(0.5f);
    nPhysicShape* box = item->AddShape();
    box->SetPrimitiveShape(nPhysicShape::kBox, {1, 2, 3, 1});
    box->mass = 1.0f;
    box->SetRotation({0.1f, 0.2f, 0.3f, 1});
    nPhysicShape* mesh = item->AddShape();
    mesh->SetGeometryShape(nPhysicShape::kMesh, "rock");
    mesh->mass = 4.0f;
    mesh->restitution = 0.9f;

    std::unique_ptr<nMetaTag> tag(item->SaveToTag(&doc));
    ASSERT_NE(tag, nullptr);
    EXPECT_TRUE(tag->GetName().EqualsCStr("PhysicItem"));
    const nMetaTag* shapes = tag->GetTag("Shapes");
    ASSERT_NE(shapes, nullptr);
    const nMetaTag* first = shapes->GetFirstChild();
    EXPECT_TRUE(first->GetName().EqualsCStr("KColShape"));
    EXPECT_EQ(first->GetTag("Mass"), nullptr) << "mass 1 is left out";
    EXPECT_EQ(first->GetTag("Mesh"), nullptr);
    EXPECT_NE(first->GetNextSibling()->GetTag("Mesh"), nullptr);

    std::unique_ptr<nBulletPhysicItem> copy(static_cast<nBulletPhysicItem*>(world.NewItem()));
    ASSERT_TRUE(copy->LoadFromTag(&doc, tag.get()));
    EXPECT_EQ(copy->GetMode(), nPhysicItem::kModeStatic);
    EXPECT_EQ(copy->GetMask(), 0x12345);
    EXPECT_EQ(copy->GetSelfMask(), 4);
    EXPECT_FLOAT_EQ(copy->GetLinearDamping(), 0.75f);
    EXPECT_FLOAT_EQ(copy->GetAngularDamping(), 0.5f);
    ASSERT_EQ(copy->GetShapes().GetCount(), 2u);
    const nPhysicShape* box_copy = copy->GetShapes().GetHead()->item;
    const nPhysicShape* mesh_copy = copy->GetShapes().GetTail()->item;
    EXPECT_EQ(box_copy->kind, nPhysicShape::kBox);
    EXPECT_EQ(box_copy->mass, 1.0f);
    EXPECT_NEAR(box_copy->rotation.z, 0.3f, 1e-6f);
    EXPECT_EQ(box_copy->dimensions.z, 3.0f);
    EXPECT_EQ(mesh_copy->kind, nPhysicShape::kMesh);
    EXPECT_EQ(mesh_copy->mass, 4.0f);
    EXPECT_EQ(mesh_copy->restitution, 0.9f);
    EXPECT_TRUE(mesh_copy->geometry_name.EqualsCStr("rock"));
}

TEST_F(PhysicsDoc, ItemWithoutShapesOrKnownModeWritesNeither) {
    item->SetMode(17);
    std::unique_ptr<nMetaTag> tag(item->SaveToTag(&doc));
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->GetTag("Mode"), nullptr);
    EXPECT_EQ(tag->GetTag("Shapes"), nullptr);
    EXPECT_NE(tag->GetTag("SelfMask"), nullptr);
}

TEST_F(PhysicsDoc, HeightmapIsWrittenWithoutItsSamples) {
    nPhysicShape shape;
    const int16_t samples[4] = {1, 2, 3, 4};
    shape.SetHeightmapShape(samples, 2, 2, 1.0f);
    std::unique_ptr<nMetaTag> tag(shape.SaveToTag(&doc));
    ASSERT_NE(tag, nullptr);
    EXPECT_STREQ(tag->GetTag("Type")->GetStringCStr(), "Heightmap");
    EXPECT_EQ(tag->GetChildCount(), 9) << "type, four vectors, mass and three surface values";
}

TEST_F(PhysicsDoc, LoadedItemBuildsItsBody) {
    item->SetOwner(nullptr);
    ASSERT_TRUE(LoadItem("<PhysicItem=<Mode=\"Dynamic\"><Shapes=<PhysicShape=<Type=\"Box\">>>>"));
    ASSERT_TRUE(item->CreateBody());
    EXPECT_FLOAT_EQ(1.0f / item->GetBody()->getInvMass(), 1.0f);
    StepFrames(10);
    EXPECT_LT(item->GetBodyPosition().y, 0.0f);
}

} // namespace
