// The engine's caches: the default cache, caches made on request, freeing
// them, and the loaders reached through the engine.
#include "cache_fixture.h"
#include "engine/sound.h"
#include "engine/texture.h"

using cachetest::CacheFixture;
using cachetest::Tga;

namespace {

TEST(CacheEngineTest, DefaultCacheIsCurrentFromTheStart) {
    nVantor engine;
    ASSERT_NE(engine.GetDefaultResourceCache(), nullptr);
    EXPECT_EQ(engine.GetResourceCache(), engine.GetDefaultResourceCache());
    nResourceCache other;
    EXPECT_EQ(engine.SetResourceCache(&other), engine.GetDefaultResourceCache());
    EXPECT_EQ(engine.SetResourceCache(nullptr), &other);
    EXPECT_EQ(engine.GetResourceCache(), engine.GetDefaultResourceCache());
}

TEST(CacheEngineTest, EngineReleasesItsDefaultCacheWhenItGoes) {
    nLogCapture log;
    cachetest::EventLog listener;
    nWeakPtr<nPicture> watch;
    {
        nVantor engine;
        engine.AddCoreListener(&listener);
        nTexture* texture = engine.LoadTexture("absent.tga");
        ASSERT_NE(texture, nullptr);
        watch = texture;
        ASSERT_NE(engine.LoadSound("absent.wav"), nullptr);
    }
    EXPECT_FALSE(watch.IsAlive());
    int sounds_freed = 0;
    for (const auto& e : listener.events)
        sounds_freed += e.event == kCoreEventFreeEnd && e.record.sound != 0;
    EXPECT_EQ(sounds_freed, 1);
}

TEST(CacheEngineTest, NewCachesAreKeptUntilFreed) {
    nLogCapture log;
    nVantor engine;
    nResourceCache* first = engine.NewResourceCache();
    nResourceCache* second = engine.NewResourceCache();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(engine.GetCreatedCacheCount(), 2u);
    // Made, not selected.
    EXPECT_EQ(engine.GetResourceCache(), engine.GetDefaultResourceCache());

    engine.SetResourceCache(second);
    nWeakPtr<nPicture> in_second(engine.LoadPicture("a.tga"));
    engine.SetResourceCache(nullptr);
    nWeakPtr<nPicture> in_default(engine.LoadPicture("b.tga"));
    engine.SetResourceCache(first);

    engine.FreeResourceCaches();
    EXPECT_TRUE(log.Has("Freeing 3 resource cache(s)...\n"));
    EXPECT_TRUE(log.Has("Done.\n"));
    EXPECT_EQ(engine.GetCreatedCacheCount(), 0u);
    EXPECT_EQ(engine.GetResourceCache(), engine.GetDefaultResourceCache());
    EXPECT_FALSE(in_second.IsAlive());
    EXPECT_FALSE(in_default.IsAlive());
    ASSERT_NE(engine.GetDefaultResourceCache(), nullptr);
    EXPECT_EQ(engine.GetDefaultResourceCache()->GetPictureList().GetCount(), 0u);

    engine.FreeResourceCaches();
    EXPECT_TRUE(log.Has("Freeing 1 resource cache(s)...\n"));
}

TEST(CacheEngineTest, CachesNeverFreedGoWithTheEngine) {
    nLogCapture log;
    nWeakPtr<nPicture> watch;
    {
        nVantor engine;
        engine.SetResourceCache(engine.NewResourceCache());
        watch = engine.LoadPicture("a.tga");
        ASSERT_TRUE(watch.IsAlive());
    }
    EXPECT_FALSE(watch.IsAlive());
}

using CacheEngineLoaderTest = CacheFixture;

TEST_F(CacheEngineLoaderTest, MembersLoadIntoTheCurrentCache) {
    Put("wall.tga", Tga(2, 2));
    nTexture* texture = engine.LoadTexture("wall.tga");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(LoadTexture(&engine, "wall.tga"), texture);
    EXPECT_EQ(engine.LoadPicture("wall.tga"), LoadPicture(&engine, "wall.tga"));
    EXPECT_EQ(engine.LoadSound("x.wav"), LoadSound(&engine, "x.wav"));
    EXPECT_EQ(engine.LoadGeometry("x.nmg", 1), LoadGeometry(&engine, "x.nmg", 1));
    EXPECT_FALSE(engine.SetTextureContent(nullptr, "wall.tga"));
    EXPECT_EQ(engine.LoadParticleModel("fx.nmp"), nullptr);
}

} // namespace
