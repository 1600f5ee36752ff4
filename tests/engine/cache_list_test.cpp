// The resource cache itself: its lists, sharing by reference, clearing and
// releasing what nothing else holds.
#include "cache_fixture.h"
#include "engine/sound.h"
#include "engine/texture.h"

#include <string>

using cachetest::CacheFixture;

namespace {

nPicture* NamedPicture(const char* name) {
    auto* picture = new nPicture();
    picture->SetName(nString(name));
    return picture;
}

using CacheListTest = CacheFixture;

TEST_F(CacheListTest, ListSelection) {
    EXPECT_EQ(&cache.GetGeometryList(0), &cache.GetGeometryList(0));
    EXPECT_NE(&cache.GetGeometryList(0), &cache.GetGeometryList(1));
    EXPECT_EQ(&cache.GetGeometryList(1), &cache.GetGeometryList(-3));
    EXPECT_EQ(&cache.GetTextureList(1), &cache.GetTextureList(42));
    EXPECT_NE(&cache.GetTextureList(0), &cache.GetTextureList(1));
}

TEST_F(CacheListTest, AddUniqueKeepsOneEntryAndOneReference) {
    auto& list = cache.GetPictureList();
    nPicture* picture = NamedPicture("a.tga");
    nSharedPtr<nPicture>* first = AddUnique(list, picture);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(AddUnique(list, picture), first);
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(picture->GetRefCount(), 1);
    EXPECT_EQ(AddUnique<nPicture>(list, nullptr), nullptr);
    EXPECT_EQ(list.GetCount(), 1u);
}

TEST_F(CacheListTest, FindByNameIsExact) {
    auto& list = cache.GetPictureList();
    nPicture* first = NamedPicture("ui/a.tga");
    nPicture* twin = NamedPicture("ui/a.tga");
    AddUnique(list, first);
    AddUnique(list, twin);
    AddUnique(list, NamedPicture("ui/B.tga"));
    EXPECT_EQ(FindByName(list, "ui/a.tga"), first); // the first of equal names
    EXPECT_EQ(FindByName(list, "ui/b.tga"), nullptr);
    EXPECT_EQ(FindByName(list, "ui/a.tg"), nullptr);
    EXPECT_EQ(FindByName(list, nullptr), nullptr);

    nSound* sound = CreateSound(&engine, "sfx/x.wav");
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(FindByName(cache.GetSoundList(), "sfx/x.wav"), sound);
    EXPECT_EQ(FindByName(cache.GetSoundList(), "SFX/x.wav"), nullptr);
    EXPECT_EQ(FindByName(cache.GetSoundList(), nullptr), nullptr);
}

TEST_F(CacheListTest, RemovePictureDropsOnlyItsEntry) {
    auto& list = cache.GetPictureList();
    nSharedPtr<nPicture> kept(NamedPicture("kept.tga"));
    nPicture* other = NamedPicture("other.tga");
    AddUnique(list, kept.Get());
    AddUnique(list, other);
    EXPECT_EQ(kept->GetRefCount(), 2);

    EXPECT_FALSE(RemovePicture(list, nullptr));
    nSharedPtr<nPicture> stranger(NamedPicture("stranger.tga"));
    EXPECT_FALSE(RemovePicture(list, stranger.Get()));
    EXPECT_TRUE(RemovePicture(list, kept.Get()));
    EXPECT_EQ(kept->GetRefCount(), 1);
    EXPECT_FALSE(RemovePicture(list, kept.Get()));
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(FindByName(list, "other.tga"), other);
}

// Sounds tell the core listeners when they go; that is how a test sees them
// deleted.
int SoundsFreed(const cachetest::EventLog& listener) {
    int freed = 0;
    for (const auto& e : listener.events)
        freed += e.event == kCoreEventFreeEnd && e.record.sound != 0;
    return freed;
}

TEST_F(CacheListTest, ClearReleasesEveryListAndDeletesSounds) {
    nTexture* texture = new nTexture(&engine);
    nTexture* other_texture = new nTexture(&engine);
    nPicture* picture = NamedPicture("p.tga");
    nSharedObject* model = new nSharedObject();
    nWeakPtr<nTexture> watch_texture(texture);
    nWeakPtr<nTexture> watch_other(other_texture);
    nWeakPtr<nPicture> watch_picture(picture);
    nWeakPtr<nSharedObject> watch_model(model);
    AddUnique(cache.GetTextureList(0), texture);
    AddUnique(cache.GetTextureList(1), other_texture);
    AddUnique(cache.GetPictureList(), picture);
    AddUnique(cache.GetParticleModelList(), model);
    // Held elsewhere too: survives the clear with one reference less.
    nSharedPtr<nPicture> held(NamedPicture("held.tga"));
    AddUnique(cache.GetPictureList(), held.Get());
    CreateSound(&engine, "a.wav");
    CreateSound(&engine, "b.wav");

    cache.Clear();
    EXPECT_FALSE(watch_texture.IsAlive());
    EXPECT_FALSE(watch_other.IsAlive());
    EXPECT_FALSE(watch_picture.IsAlive());
    EXPECT_FALSE(watch_model.IsAlive());
    EXPECT_EQ(held->GetRefCount(), 1);
    EXPECT_EQ(SoundsFreed(listener), 2);
    EXPECT_EQ(cache.GetSoundList().GetCount(), 0u);
    EXPECT_EQ(cache.GetPictureList().GetCount(), 0u);
    EXPECT_EQ(cache.GetParticleModelList().GetCount(), 0u);
    cache.Clear(); // an empty cache clears again harmlessly
}

TEST_F(CacheListTest, DestroyingACacheReleasesItsContents) {
    nWeakPtr<nPicture> watch;
    {
        nResourceCache local;
        nPicture* picture = NamedPicture("p.tga");
        watch = picture;
        AddUnique(local.GetPictureList(), picture);
        engine.SetResourceCache(&local);
        CreateSound(&engine, "a.wav");
        engine.SetResourceCache(&cache);
    }
    EXPECT_FALSE(watch.IsAlive());
    EXPECT_EQ(SoundsFreed(listener), 1);
}

TEST_F(CacheListTest, ReleaseOrphansKeepsWhatOthersHold) {
    nSharedPtr<nTexture> held(new nTexture(&engine));
    AddUnique(cache.GetTextureList(0), held.Get());
    EXPECT_EQ(cache.ReleaseOrphans(), 0);
    EXPECT_EQ(cache.GetTextureList(0).GetCount(), 1u);

    nTexture* orphan_texture = new nTexture(&engine);
    nWeakPtr<nTexture> watch(orphan_texture);
    AddUnique(cache.GetTextureList(1), orphan_texture);
    AddUnique(cache.GetPictureList(), NamedPicture("orphan.tga"));
    // Particle models and sounds are not the orphans' business.
    AddUnique(cache.GetParticleModelList(), new nSharedObject());
    CreateSound(&engine, "a.wav");

    EXPECT_EQ(cache.ReleaseOrphans(), 2);
    EXPECT_FALSE(watch.IsAlive());
    EXPECT_EQ(cache.GetTextureList(0).GetCount(), 1u);
    EXPECT_EQ(cache.GetTextureList(1).GetCount(), 0u);
    EXPECT_EQ(cache.GetPictureList().GetCount(), 0u);
    EXPECT_EQ(cache.GetParticleModelList().GetCount(), 1u);
    EXPECT_EQ(cache.GetSoundList().GetCount(), 1u);
    EXPECT_EQ(held->GetRefCount(), 2);
}

TEST_F(CacheListTest, CreateSoundNeedsACache) {
    nSound* sound = CreateSound(&engine, "x.wav");
    ASSERT_NE(sound, nullptr);
    EXPECT_STREQ(sound->GetName().CStr(), "x.wav");
    EXPECT_EQ(cache.GetSoundList().GetTail()->item, sound);
    EXPECT_EQ(CreateSound(nullptr, "x.wav"), nullptr);
    // Without a name the sound is called "sd".
    nSound* unnamed = CreateSound(&engine, nullptr);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_STREQ(unnamed->GetName().CStr(), "sd");
    EXPECT_EQ(cache.GetSoundList().GetTail()->item, unnamed);
}

TEST_F(CacheListTest, FrameAdvancesOnlyTheCurrentCachesRenderingTextures) {
    // A texture without a stream has nothing to advance; the walk must cope
    // with both lists filled and a switched cache.
    AddUnique(cache.GetTextureList(0), new nTexture(&engine));
    AddUnique(cache.GetTextureList(1), new nTexture(&engine));
    // A video texture whose file could not be opened keeps its interface.
    nTexture* video = LoadTexture(&engine, "movie/absent.mpg");
    ASSERT_NE(video, nullptr);
    for (int frame = 0; frame < 3; ++frame) {
        engine.BeginDraw();
        engine.EndDraw();
    }
    nResourceCache other;
    engine.SetResourceCache(&other);
    engine.UpdateTextureStreams(166);
    engine.SetResourceCache(&cache);
}

} // namespace
