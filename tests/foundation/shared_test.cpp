#include "foundation/shared.h"

#include <gtest/gtest.h>

namespace {

struct Resource : nSharedObject {
    explicit Resource(int* deaths) : deaths(deaths) {}
    ~Resource() override { ++*deaths; }
    int* deaths;
};

TEST(SharedTest, LastReleaseDeletes) {
    int deaths = 0;
    auto* r = new Resource(&deaths);
    EXPECT_EQ(r->GetRefCount(), 0);
    {
        nSharedPtr<Resource> a(r);
        nSharedPtr<Resource> b = a;
        EXPECT_EQ(r->GetRefCount(), 2);
        a.Release();
        EXPECT_EQ(deaths, 0);
        EXPECT_FALSE(a);
    }
    EXPECT_EQ(deaths, 1);
}

TEST(SharedTest, AssignOrderKeepsTheOnlyHolderSafe) {
    int deaths = 0;
    auto* r = new Resource(&deaths);
    nSharedPtr<Resource> p(r);
    p.Assign(r); // the object already held: nothing happens
    EXPECT_EQ(r->GetRefCount(), 1);
    nSharedPtr<Resource>& alias = p;
    p = alias;
    EXPECT_EQ(deaths, 0);
    auto* s = new Resource(&deaths);
    p = s;
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(s->GetRefCount(), 1);
    nSharedPtr<Resource> moved(std::move(p));
    EXPECT_EQ(s->GetRefCount(), 1);
    moved = nullptr;
    EXPECT_EQ(deaths, 2);
}

TEST(SharedTest, WeakReferenceOutlivesItsObject) {
    int deaths = 0;
    nWeakPtr<Resource> weak;
    nWeakPtr<Resource> second;
    {
        nSharedPtr<Resource> strong(new Resource(&deaths));
        weak = strong.Get();
        second = weak;
        EXPECT_TRUE(weak.IsAlive());
        EXPECT_EQ(weak.Get(), strong.Get());
        EXPECT_EQ(weak.Lock().Get(), strong.Get());
        ASSERT_NE(strong->GetWeakBlock(), nullptr);
        EXPECT_EQ(strong->GetWeakBlock()->weak_count, 2);
    }
    EXPECT_EQ(deaths, 1);
    // The block stays allocated with its alive flag clear (ASan checks that
    // reading it is still valid).
    EXPECT_FALSE(weak.IsAlive());
    EXPECT_EQ(weak.Get(), nullptr);
    EXPECT_FALSE(weak.Lock());
    weak.Reset();
    EXPECT_FALSE(second.IsAlive());
} // the last weak reference frees the block; LeakSanitizer checks that

TEST(SharedTest, WeakReferencesDroppedBeforeTheObject) {
    int deaths = 0;
    nSharedPtr<Resource> strong(new Resource(&deaths));
    {
        nWeakPtr<Resource> weak(strong);
        EXPECT_TRUE(weak.IsAlive());
    }
    EXPECT_EQ(strong->GetWeakBlock()->weak_count, 0);
    strong.Release(); // the object frees the unused block
    EXPECT_EQ(deaths, 1);
}

TEST(SharedTest, ObjectDeletedDirectlyStillWarnsWeakReferences) {
    int deaths = 0;
    auto* r = new Resource(&deaths);
    nWeakPtr<Resource> weak(r);
    delete r;
    EXPECT_FALSE(weak.IsAlive());
    nWeakPtr<Resource> none(nullptr);
    EXPECT_FALSE(none.IsAlive());
}

TEST(SharedTest, CopiedObjectStartsUnshared) {
    int deaths = 0;
    Resource original(&deaths);
    original.AddRef();
    nWeakPtr<Resource> weak(&original);
    Resource copy(original);
    EXPECT_EQ(copy.GetRefCount(), 0);
    EXPECT_EQ(copy.GetWeakBlock(), nullptr);
}

} // namespace
