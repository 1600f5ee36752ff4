// Items: transformation, lazy matrices, parenting and its loop guard, look-at.
#include "../foundation/math_test_helpers.h"
#include "../support/log_capture.h"
#include "scene/item.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

nVector Translation(const nMatrix4& m) { return {m.m[3], m.m[7], m.m[11]}; }

TEST(Item, NewItemIsDirtyIdentity) {
    nItem item(nullptr);
    EXPECT_EQ(item.GetFlags(), 0x38u);
    EXPECT_EQ(item.GetRotationOrder(), 4);
    EXPECT_TRUE(MatNear(item.GetWorldMatrix(), nMatrix4::Identity));
    EXPECT_EQ(item.GetFlags(), 0x20u);
    EXPECT_TRUE(MatNear(item.GetInverseWorldMatrix(), nMatrix4::Identity));
    EXPECT_EQ(item.GetFlags(), 0u);
}

// Local matrix = translation x rotation (in every order) x scale x pivot.
TEST(Item, LocalMatrixInEveryRotationOrder) {
    const nVector angles{0.3f, -0.7f, 1.1f};
    for (int order = 0; order <= 6; ++order) {
        SCOPED_TRACE(order);
        nItem item(nullptr);
        item.SetRotationOrder(order);
        item.SetPosition({1, 2, 3});
        item.SetRotation(angles);
        item.SetScale({2, 3, 4});
        const nMatrix4 pivot = nMatrix4::FromTranslation(0.5f, 0, -1);
        item.SetPivot(pivot);
        const nMatrix4 expected = nMatrix4::FromTranslation(1, 2, 3)
                                      .Mul(nMatrix3::FromEulerVector(angles, order).AsMatrix4())
                                      .Mul(nMatrix4::FromScale(2, 3, 4))
                                      .Mul(pivot);
        EXPECT_TRUE(MatNear(item.GetLocalMatrix(), expected));
        EXPECT_TRUE(MatNear(item.GetRotationMatrix(), nMatrix3::FromEulerVector(angles, order)));
        // A rotation given as a matrix or a quaternion comes back as the same angles.
        nItem other(nullptr);
        other.SetRotationOrder(order);
        other.SetRotationMatrix(nMatrix3::FromEulerVector(angles, order));
        EXPECT_TRUE(MatNear(other.GetRotationMatrix(), item.GetRotationMatrix(), 1e-4f));
        other.SetRotationQuaternion(nQuaternion::FromEuler(angles.x, angles.y, angles.z, order));
        EXPECT_TRUE(MatNear(other.GetRotationMatrix(), item.GetRotationMatrix(), 1e-4f));
    }
}

TEST(Item, ChildFollowsMovedParentWithoutBeingTouched) {
    nItem parent(nullptr), child(nullptr), grandchild(nullptr);
    child.SetParent(&parent);
    grandchild.SetParent(&child);
    child.SetPosition({0, 1, 0});
    grandchild.SetPosition({0, 0, 1});
    EXPECT_TRUE(Vec3Near(Translation(grandchild.GetWorldMatrix()), {0, 1, 1}));
    parent.SetPosition({10, 0, 0});
    parent.SetRotation({0, kPi / 2, 0});
    EXPECT_EQ(grandchild.GetFlags() & 0x30u, 0x30u);
    // Yaw of 90 degrees turns +z into +x.
    EXPECT_TRUE(Vec3Near(Translation(grandchild.GetWorldMatrix()), {11, 1, 0}));
    EXPECT_TRUE(Vec3Near(Translation(grandchild.GetInverseWorldMatrix().Mul(
                             grandchild.GetWorldMatrix())),
                         {0, 0, 0}));
}

TEST(Item, LinkOnlyPositionFollowsWithoutTurningOrScaling) {
    nItem parent(nullptr), child(nullptr);
    child.SetParent(&parent);
    child.SetFlags(child.GetFlags() | nItem::kFlagLinkOnlyPosition);
    child.SetPosition({1, 0, 0});
    child.SetRotation({0, 0, 0.25f});
    parent.SetRotation({0, 0, kPi / 2});
    parent.SetScale({3, 3, 3});
    const nMatrix4& world = child.GetWorldMatrix();
    EXPECT_TRUE(Vec3Near(Translation(world), {0, 3, 0}));
    EXPECT_TRUE(MatNear(world.AsMatrix3(), nMatrix3::FromEuler(0, 0, 0.25f, 4)));
}

TEST(Item, TargetOverridesEulerRotationUntilCleared) {
    nItem item(nullptr);
    item.SetPosition({1, 0, 0});
    const nVector target{1, 0, 10};
    item.SetTarget(&target);
    const nMatrix3 facing = item.GetRotationMatrix();
    EXPECT_TRUE(Vec3Near(item.GetWorldMatrix().AsMatrix3().GetRow(2), {0, 0, 1}));
    item.SetRotation({0.5f, 0.5f, 0});
    EXPECT_TRUE(MatNear(item.GetRotationMatrix(), facing));
    EXPECT_TRUE(MatNear(item.GetWorldMatrix().AsMatrix3(), facing));

    // Clearing keeps the stored target; the Euler rotation shows again.
    item.SetTarget(nullptr);
    EXPECT_TRUE(VecNear(item.GetTarget(), target));
    EXPECT_TRUE(MatNear(item.GetRotationMatrix(), nMatrix3::FromEuler(0.5f, 0.5f, 0, 4)));

    // A target elsewhere turns the Z axis toward it, whatever the Euler angles.
    const nVector side{5, 0, 0};
    item.SetTarget(&side);
    const nMatrix4& world = item.GetWorldMatrix();
    EXPECT_TRUE(Vec3Near(nVector(world.m[2], world.m[6], world.m[10]), {1, 0, 0}));
    EXPECT_TRUE(Vec3Near(Translation(world), {1, 0, 0}));
}

TEST(Item, TargetOnOwnPositionKeepsLastOrientation) {
    nItem item(nullptr);
    const nVector ahead{0, 0, -5};
    item.SetTarget(&ahead);
    const nMatrix3 facing = item.GetRotationMatrix();
    const nVector here{0, 0, 0};
    item.SetTarget(&here);
    const nMatrix4& world = item.GetWorldMatrix();
    for (float v : world.m) EXPECT_TRUE(std::isfinite(v));
    EXPECT_TRUE(MatNear(world.AsMatrix3(), facing));
}

TEST(Item, SetParentRefusesItselfAndCutsLoops) {
    nLogCapture log;
    nItem root(nullptr), a(nullptr), b(nullptr);
    a.SetParent(&root);
    a.SetParent(&a);
    EXPECT_TRUE(log.Has("[!] Cannot parent item to itself.\n"));
    EXPECT_EQ(a.GetParent(), &root);

    // A to B where B is a child of A: B first moves to A's former parent.
    b.SetParent(&a);
    log.Clear();
    a.SetParent(&b);
    EXPECT_TRUE(log.Has("[*] Deadlock detected, link chain has been corrected.\n"));
    EXPECT_EQ(b.GetParent(), &root);
    EXPECT_EQ(a.GetParent(), &b);
    EXPECT_EQ(root.GetChildren().GetCount(), 1u);
    EXPECT_EQ(b.GetChildren().GetCount(), 1u);
    EXPECT_EQ(a.GetChildren().GetCount(), 0u);
    EXPECT_TRUE(a.IsDescendantOf(&root));
    EXPECT_FALSE(root.IsDescendantOf(&a));

    // Parenting to the current parent again changes nothing.
    log.Clear();
    a.SetParent(&b);
    EXPECT_EQ(b.GetChildren().GetCount(), 1u);
    EXPECT_TRUE(log.Lines().empty());
}

TEST(Item, SetWorldMatrixIsExactEvenWithShear) {
    nItem parent(nullptr), child(nullptr);
    parent.SetPosition({1, 2, 3});
    parent.SetRotation({0.2f, 0.4f, 0.6f});
    child.SetParent(&parent);
    const nMatrix4 sheared(1, 0.5f, 0, 4, 0, 1, 0.25f, 5, 0, 0, 2, 6, 0, 0, 0, 1);
    for (nItem* item : {&parent, &child}) {
        item->SetWorldMatrix(sheared);
        const nMatrix4& world = item->GetWorldMatrix();
        for (int i = 0; i < 16; ++i) EXPECT_EQ(world.m[i], sheared.m[i]) << i;
    }
    // The descendants see the new placement.
    nItem grandchild(nullptr);
    grandchild.SetParent(&child);
    grandchild.SetPosition({0, 0, 1});
    EXPECT_TRUE(Vec3Near(Translation(grandchild.GetWorldMatrix()), nVector(0, 0, 1).ApplyMatrix(sheared)));
}

TEST(Item, SetMatrixLocalOrWorldDecomposes) {
    nItem parent(nullptr), child(nullptr);
    parent.SetPosition({10, 0, 0});
    child.SetParent(&parent);
    const nMatrix4 world = nMatrix4::Compose({12, 1, 0}, nMatrix3::FromEuler(0, 0.5f, 0, 4), {2, 2, 2});
    child.SetMatrix(world, false, false);
    EXPECT_TRUE(Vec3Near(child.GetPosition(), {2, 1, 0}));
    EXPECT_TRUE(Vec3Near(child.GetScale(), {2, 2, 2}));
    EXPECT_TRUE(Vec3Near(child.GetRotation(), {0, 0.5f, 0}));
    EXPECT_TRUE(MatNear(child.GetWorldMatrix(), world, 1e-4f));

    // keep_components takes the matrix as it is and leaves the fields.
    child.SetMatrix(nMatrix4::FromTranslation(5, 5, 5), true, true);
    EXPECT_TRUE(Vec3Near(child.GetPosition(), {2, 1, 0}));
    EXPECT_TRUE(Vec3Near(Translation(child.GetWorldMatrix()), {15, 5, 5}));
}

// Marking and updating walk a hierarchy of any depth without recursing.
TEST(Item, DeepChainUpdatesWithoutRecursion) {
    constexpr int kDepth = 100000;
    std::vector<std::unique_ptr<nItem>> chain;
    chain.reserve(kDepth);
    for (int i = 0; i < kDepth; ++i) {
        chain.push_back(std::make_unique<nItem>(nullptr));
        chain.back()->SetPosition({0, 1, 0});
        if (i) chain.back()->SetParent(chain[size_t(i) - 1].get());
    }
    chain.front()->SetPosition({0, 1, 0});
    EXPECT_FLOAT_EQ(chain.back()->GetWorldMatrix().m[7], float(kDepth));
    chain.front()->SetPosition({0, 2, 0});
    EXPECT_EQ(chain.back()->GetFlags() & 0x30u, 0x30u);
    EXPECT_FLOAT_EQ(chain.back()->GetWorldMatrix().m[7], float(kDepth + 1));
    // Tearing down from the root leaves every child a root of its own.
    chain.front().reset();
    EXPECT_EQ(chain[1]->GetParent(), nullptr);
}

TEST(Item, DestroyedParentLeavesChildrenAsRoots) {
    nItem child(nullptr);
    {
        nItem parent(nullptr);
        child.SetParent(&parent);
        parent.SetPosition({3, 0, 0});
        child.SetPosition({1, 0, 0});
        EXPECT_TRUE(Vec3Near(Translation(child.GetWorldMatrix()), {4, 0, 0}));
    }
    EXPECT_EQ(child.GetParent(), nullptr);
    EXPECT_TRUE(Vec3Near(Translation(child.GetWorldMatrix()), {1, 0, 0}));
    // And a destroyed child leaves its parent's list.
    nItem parent(nullptr);
    {
        nItem temporary(nullptr);
        temporary.SetParent(&parent);
        EXPECT_EQ(parent.GetChildren().GetCount(), 1u);
    }
    EXPECT_EQ(parent.GetChildren().GetCount(), 0u);
}

TEST(Item, TranslateWorldAndPivotFreeMatrix) {
    nItem parent(nullptr), child(nullptr);
    parent.SetScale({2, 2, 2});
    parent.SetRotation({0, kPi / 2, 0});
    child.SetParent(&parent);
    child.TranslateWorld({2, 0, 0});
    EXPECT_TRUE(Vec3Near(Translation(child.GetWorldMatrix()), {2, 0, 0}, 1e-4f));

    child.SetPivot(nMatrix4::FromTranslation(0, 0, 1));
    nMatrix4 without;
    child.GetWorldMatrixWithoutPivot(&without);
    EXPECT_TRUE(Vec3Near(Translation(without), {2, 0, 0}, 1e-4f));
    EXPECT_TRUE(Vec3Near(Translation(child.GetWorldMatrix()), {4, 0, 0}, 1e-4f));
}

} // namespace
