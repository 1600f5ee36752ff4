// What geometries and textures share: one entry per normalised name, the two
// lists, bypassing the cache, the missing-file callback of their own kind and
// the core-listener announcements.
#include "cache_fixture.h"
#include "engine/geometry.h"
#include "engine/texture.h"

#include <string>
#include <vector>

using cachetest::CacheFixture;

namespace {

struct Missing {
    std::vector<std::string> names;
    std::string substitute;
};
Missing g_missing_own;
Missing g_missing_other;

void Record(Missing& into, nString& name) {
    into.names.emplace_back(name.CStr() ? name.CStr() : "");
    if (!into.substitute.empty()) name = into.substitute.c_str();
}
void MissingOwn(nString& name) { Record(g_missing_own, name); }
void MissingOther(nString& name) { Record(g_missing_other, name); }

struct GeometryKind {
    using Type = nGeometry;
    static nGeometry* Load(nVantor* engine, const char* name, int list = 0, bool bypass = false) {
        return LoadGeometry(engine, name, list, bypass);
    }
    static nList<nSharedPtr<nGeometry>*>& List(nResourceCache& cache, int which) {
        return cache.GetGeometryList(which);
    }
    static constexpr nMissingFileCallback nVantorCallbacks::*kOwn =
        &nVantorCallbacks::missing_geometry;
    static constexpr nMissingFileCallback nVantorCallbacks::*kOther =
        &nVantorCallbacks::missing_texture;
    static constexpr uintptr_t nCoreEventRecord::*kWord = &nCoreEventRecord::geometry;
    // The loader does not look inside; any bytes make the file exist.
    static std::string File() { return "garbage"; }
};

struct TextureKind {
    using Type = nTexture;
    static nTexture* Load(nVantor* engine, const char* name, int list = 0, bool bypass = false) {
        return LoadTexture(engine, name, list, bypass);
    }
    static nList<nSharedPtr<nTexture>*>& List(nResourceCache& cache, int which) {
        return cache.GetTextureList(which);
    }
    static constexpr nMissingFileCallback nVantorCallbacks::*kOwn =
        &nVantorCallbacks::missing_texture;
    static constexpr nMissingFileCallback nVantorCallbacks::*kOther =
        &nVantorCallbacks::missing_sound;
    static constexpr uintptr_t nCoreEventRecord::*kWord = &nCoreEventRecord::texture;
    static std::string File() { return cachetest::Tga(1, 1); }
};

template <class Kind> class CacheSharedTest : public CacheFixture {
protected:
    using T = typename Kind::Type;
    CacheSharedTest() {
        g_missing_own = Missing();
        g_missing_other = Missing();
        engine.GetCallbacks().*Kind::kOther = &MissingOther;
    }
    uint32_t Entries(int which) { return Kind::List(cache, which).GetCount(); }
};

using Kinds = ::testing::Types<GeometryKind, TextureKind>;
TYPED_TEST_SUITE(CacheSharedTest, Kinds);

TYPED_TEST(CacheSharedTest, SameNameTwiceIsOneEntryUnderTheNormalisedName) {
    this->Put("res/a.dat", TypeParam::File());
    this->Put("res/b.dat", TypeParam::File());
    auto* a = TypeParam::Load(&this->engine, "res/a.dat");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(TypeParam::Load(&this->engine, "res/a.dat"), a);
    EXPECT_EQ(TypeParam::Load(&this->engine, "res\\a.dat"), a);
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_STREQ(a->GetName().CStr(), "res/a.dat");

    // Loaded first under a backslash spelling, still found under either.
    auto* b = TypeParam::Load(&this->engine, "res\\\\b.dat");
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->GetName().CStr(), "res/b.dat");
    EXPECT_EQ(TypeParam::Load(&this->engine, "res/b.dat"), b);
    EXPECT_EQ(TypeParam::Load(&this->engine, "res\\b.dat"), b);
    EXPECT_EQ(this->Entries(0), 2u);

    // Characters the key replaces must not make the entry unfindable under
    // the name it was asked for, or every request would load it again.
    this->Put("res/c_1_.dat", TypeParam::File());
    auto* c = TypeParam::Load(&this->engine, "res\\c[1].dat");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->GetName().CStr(), "res/c_1_.dat");
    EXPECT_EQ(TypeParam::Load(&this->engine, "res\\c[1].dat"), c);
    EXPECT_EQ(TypeParam::Load(&this->engine, "res/c_1_.dat"), c);
    EXPECT_EQ(this->Entries(0), 3u);
}

TYPED_TEST(CacheSharedTest, NamesDifferingInCaseAreDifferentEntries) {
    this->Put("wall.dat", TypeParam::File());
    this->engine.GetCallbacks().*TypeParam::kOwn = &MissingOwn;
    auto* lower = TypeParam::Load(&this->engine, "wall.dat");
    auto* upper = TypeParam::Load(&this->engine, "WALL.dat");
    ASSERT_TRUE(lower && upper);
    EXPECT_NE(lower, upper);
    EXPECT_EQ(this->Entries(0), 2u);
    // Content names are case-blind on the disk: the file is found either way.
    EXPECT_TRUE(g_missing_own.names.empty());
}

TYPED_TEST(CacheSharedTest, ListsAreSearchedSeparately) {
    this->Put("hull.dat", TypeParam::File());
    auto* render = TypeParam::Load(&this->engine, "hull.dat", 0);
    auto* other = TypeParam::Load(&this->engine, "hull.dat", 1);
    EXPECT_NE(render, other);
    EXPECT_EQ(TypeParam::Load(&this->engine, "hull.dat", 7), other); // any non-zero is list 1
    EXPECT_EQ(this->Entries(0), 1u);
    EXPECT_EQ(this->Entries(1), 1u);
}

TYPED_TEST(CacheSharedTest, BypassGivesNewUnreferencedObjectsAndLeavesTheCache) {
    using T = typename TypeParam::Type;
    this->Put("box.dat", TypeParam::File());
    auto* cached = TypeParam::Load(&this->engine, "box.dat");
    nSharedPtr<T> a(TypeParam::Load(&this->engine, "box.dat", 0, true));
    nSharedPtr<T> b(TypeParam::Load(&this->engine, "box.dat", 0, true));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.Get(), b.Get());
    EXPECT_NE(a.Get(), cached);
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_EQ(this->Entries(0), 1u);
    EXPECT_EQ(this->Entries(1), 0u);
}

TYPED_TEST(CacheSharedTest, MissingGoesToItsOwnCallbackWhichMayNameAnother) {
    this->Put("res/stand_in.dat", TypeParam::File());
    this->engine.GetCallbacks().*TypeParam::kOwn = &MissingOwn;
    g_missing_own.substitute = "res/stand_in.dat";
    auto* loaded = TypeParam::Load(&this->engine, "lost\\thing.dat");
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(g_missing_own.names.size(), 1u);
    EXPECT_EQ(g_missing_own.names[0], "lost/thing.dat"); // the normalised name
    EXPECT_TRUE(g_missing_other.names.empty());
    EXPECT_STREQ(loaded->GetName().CStr(), "res/stand_in.dat");
    // The substitute's entry serves the next request for either name.
    EXPECT_EQ(TypeParam::Load(&this->engine, "lost/thing.dat"), loaded);
    EXPECT_EQ(TypeParam::Load(&this->engine, "res/stand_in.dat"), loaded);
    EXPECT_EQ(this->Entries(0), 1u);
    EXPECT_EQ(g_missing_own.names.size(), 2u);

    // A located file never reaches the callback.
    g_missing_own.names.clear();
    TypeParam::Load(&this->engine, "res/stand_in.dat", 1);
    EXPECT_TRUE(g_missing_own.names.empty());
}

TYPED_TEST(CacheSharedTest, LoadIsAnnouncedWithItsOwnWord) {
    this->Put("box.dat", TypeParam::File());
    auto* loaded = TypeParam::Load(&this->engine, "box.dat");
    // The first two events are the load's; a texture's content may add none.
    ASSERT_GE(this->listener.events.size(), 2u);
    nCoreEventRecord begin;
    begin.*TypeParam::kWord = 1;
    const auto& first = this->listener.events[0];
    EXPECT_EQ(first.event, kCoreEventLoadBegin);
    EXPECT_EQ(first.record.geometry, begin.geometry);
    EXPECT_EQ(first.record.texture, begin.texture);
    EXPECT_EQ(first.record.sound, 0u);
    const auto& second = this->listener.events[1];
    EXPECT_EQ(second.event, kCoreEventLoadEnd);
    EXPECT_EQ(second.record.*TypeParam::kWord, reinterpret_cast<uintptr_t>(loaded));

    // A cache hit creates nothing and says nothing.
    this->listener.events.clear();
    TypeParam::Load(&this->engine, "box.dat");
    EXPECT_TRUE(this->listener.events.empty());
}

} // namespace
