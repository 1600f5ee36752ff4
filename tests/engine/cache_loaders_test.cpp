// Loading textures, pictures, sounds and particle models by name into the
// current cache: sharing, the missing-file callbacks, bad files, archives.
#include "cache_fixture.h"
#include "engine/mixer.h"
#include "engine/sound.h"
#include "engine/texture.h"
#include "foundation/system.h"
#include "picture/pixelformat.h"

#include <memory>
#include <string>
#include <vector>

using cachetest::CacheFixture;
using cachetest::Tga;
using cachetest::Wav;

namespace {

// What the missing-file callbacks saw; a static because the slots are plain
// function pointers.
struct MissingCalls {
    std::vector<std::string> names;
    std::vector<int> subsystems;
    std::string substitute; // empty: leave the name alone
};
MissingCalls g_missing;

void RecordMissing(nString& name) {
    g_missing.names.emplace_back(name.CStr() ? name.CStr() : "");
    g_missing.subsystems.push_back(g_current_subsystem);
    if (!g_missing.substitute.empty()) name = g_missing.substitute.c_str();
}

int g_content_set = 0;
void CountContent(nTexture*) { ++g_content_set; }
int g_pictures_loaded = 0;
int g_picture_subsystem = -1;
void CountPicture(nPicture*) {
    ++g_pictures_loaded;
    g_picture_subsystem = g_current_subsystem;
}
int g_sounds_loaded = 0;
void CountSound(nSound*) { ++g_sounds_loaded; }

class CacheLoaderTest : public CacheFixture {
protected:
    CacheLoaderTest() {
        g_missing = MissingCalls();
        g_content_set = g_pictures_loaded = g_sounds_loaded = 0;
    }
};

// --- Textures ------------------------------------------------------------------

TEST_F(CacheLoaderTest, OnlyTheRenderingListIsSetUp) {
    Put("tex/wall.tga", Tga(2, 2));
    nTexture* render = LoadTexture(&engine, "tex/wall.tga", 0);
    ASSERT_NE(render, nullptr);
    EXPECT_EQ(render->GetWidth(), 2u);
    LoadTexture(&engine, "tex/wall.tga", 0);
    LoadTexture(&engine, "tex/wall.tga", 1);
    EXPECT_EQ(renderer.Count("SetupTexture"), 1);
    // Nor while auto set-up is off.
    engine.SetAutoSetup(false);
    nSharedPtr<nTexture> bypassed(LoadTexture(&engine, "tex/wall.tga", 0, true));
    EXPECT_EQ(renderer.Count("SetupTexture"), 1);
}

TEST_F(CacheLoaderTest, MissingTextureWithoutCallbackIsCachedEmpty) {
    nTexture* texture = LoadTexture(&engine, "nowhere/gone.tga");
    ASSERT_NE(texture, nullptr);
    EXPECT_FALSE(texture->HasPixels());
    EXPECT_TRUE(log.Has("[!] Failed to set texture content from 'nowhere/gone.tga'.\n"));
    // Asked again, the same empty texture comes back without a new attempt.
    EXPECT_EQ(LoadTexture(&engine, "nowhere/gone.tga"), texture);
    EXPECT_EQ(log.Count("[!] Failed to set texture content from 'nowhere/gone.tga'.\n"), 1);
    EXPECT_EQ(renderer.Count("SetTextureContent"), 1);
}

TEST_F(CacheLoaderTest, NullNamesAndNoCache) {
    EXPECT_EQ(LoadTexture(&engine, nullptr), nullptr);
    EXPECT_EQ(LoadPicture(&engine, nullptr), nullptr);
    EXPECT_EQ(LoadSound(&engine, nullptr), nullptr);
    EXPECT_EQ(LoadTexture(nullptr, "wall.tga"), nullptr);
    EXPECT_TRUE(cache.GetSoundList().GetCount() == 0);

    // With no cache current nothing can be kept; bypass still works.
    Put("wall.tga", Tga(1, 1));
    nResourceCache* previous = engine.SetResourceCache(nullptr);
    if (engine.GetResourceCache() == nullptr) {
        EXPECT_EQ(LoadTexture(&engine, "wall.tga"), nullptr);
        EXPECT_TRUE(log.Has("[!] No resource cache to load 'wall.tga' into.\n"));
        EXPECT_EQ(LoadSound(&engine, "wall.tga"), nullptr);
        nSharedPtr<nTexture> bypassed(LoadTexture(&engine, "wall.tga", 0, true));
        EXPECT_TRUE(bypassed);
    }
    engine.SetResourceCache(previous);
}

struct ContentCase {
    const char* label;
    const char* path;
    bool stream; // opened as a video stream rather than decoded
};

TEST_F(CacheLoaderTest, OnlyLowerCaseMpgOpensAStream) {
    const ContentCase cases[] = {
        {"lower", "movie/intro.mpg", true},
        {"upper", "movie/intro.MPG", false},
        {"dotted folder", "movie.mpg/intro", false},
        {"longer", "movie/intro.mpeg", false},
    };
    for (const ContentCase& c : cases) {
        log.Clear();
        nTexture texture(&engine);
        SetTextureContent(&engine, &texture, c.path);
        const std::string opened = std::string("Open texture stream interface: '") + c.path + "'\n";
        EXPECT_EQ(log.Has(opened), c.stream) << c.label;
        EXPECT_EQ(texture.GetStreamInterface() != nullptr, c.stream) << c.label;
        EXPECT_STREQ(texture.GetName().CStr(), c.path) << c.label;
    }
}

TEST_F(CacheLoaderTest, SetTextureContentReportsItsOutcome) {
    Put("wall.tga", Tga(2, 1));
    engine.GetCallbacks().texture_content_set = &CountContent;
    EXPECT_FALSE(SetTextureContent(&engine, nullptr, "wall.tga"));
    nTexture texture(&engine);
    EXPECT_FALSE(SetTextureContent(&engine, &texture, nullptr));
    EXPECT_EQ(log.Count("[!] No texture or path to set texture content.\n"), 2);
    EXPECT_FALSE(SetTextureContent(&engine, &texture, "absent.tga"));
    EXPECT_EQ(renderer.Count("SetTextureContent"), 1); // asked after the decoders
    EXPECT_EQ(g_content_set, 0);
    EXPECT_TRUE(SetTextureContent(&engine, &texture, "wall.tga"));
    EXPECT_EQ(texture.GetWidth(), 2u);
    EXPECT_EQ(g_content_set, 1);
}

// --- Pictures -------------------------------------------------------------------

TEST_F(CacheLoaderTest, PictureDecodesToRgba8AndIsShared) {
    Put("ui/button.tga", Tga(2, 2, 1, 2, 3, 4));
    engine.GetCallbacks().picture_loaded = &CountPicture;
    nPicture* picture = LoadPicture(&engine, "ui\\button.tga");
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(picture->GetFormat().IsEqual(RGBA8));
    ASSERT_TRUE(picture->HasPixels());
    const uint8_t* p = picture->GetPixels();
    EXPECT_EQ(p[0], 3); // red first
    EXPECT_EQ(p[1], 2);
    EXPECT_EQ(p[2], 1);
    EXPECT_EQ(p[3], 4);
    EXPECT_STREQ(picture->GetName().CStr(), "ui/button.tga");
    EXPECT_EQ(LoadPicture(&engine, "ui/button.tga"), picture);
    EXPECT_EQ(cache.GetPictureList().GetCount(), 1u);
    EXPECT_EQ(g_pictures_loaded, 1);
    EXPECT_EQ(g_picture_subsystem, kSubsystemScene2D);

    nSharedPtr<nPicture> bypassed(LoadPicture(&engine, "ui/button.tga", true));
    EXPECT_NE(bypassed.Get(), picture);
    EXPECT_EQ(cache.GetPictureList().GetCount(), 1u);
}

TEST_F(CacheLoaderTest, MissingPictureOnlyLogsAndIsCachedEmpty) {
    engine.GetCallbacks().missing_texture = &RecordMissing;
    engine.GetCallbacks().missing_geometry = &RecordMissing;
    engine.GetCallbacks().missing_sound = &RecordMissing;
    engine.GetCallbacks().picture_loaded = &CountPicture;
    nPicture* picture = LoadPicture(&engine, "ui/none.tga");
    ASSERT_NE(picture, nullptr);
    EXPECT_FALSE(picture->HasPixels());
    EXPECT_TRUE(g_missing.names.empty());
    EXPECT_EQ(g_pictures_loaded, 0);
    EXPECT_TRUE(log.Has("[!] Failed to load picture 'ui/none.tga'.\n"));
    EXPECT_EQ(LoadPicture(&engine, "ui/none.tga"), picture);
    EXPECT_EQ(cache.GetPictureList().GetCount(), 1u);
}

// --- Sounds ------------------------------------------------------------------------

TEST_F(CacheLoaderTest, SoundLoadsOnceAndIsOwnedByTheCache) {
    Put("sfx/step.wav", Wav(100));
    engine.GetCallbacks().sound_loaded = &CountSound;
    nSound* sound = LoadSound(&engine, "sfx\\step.wav");
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->GetFrameCount(), 100u);
    EXPECT_STREQ(sound->GetName().CStr(), "sfx/step.wav");
    EXPECT_TRUE(log.Has("Loading sound 'sfx/step.wav'.\n"));
    EXPECT_EQ(g_sounds_loaded, 1);
    EXPECT_EQ(LoadSound(&engine, "sfx/step.wav"), sound);
    EXPECT_EQ(cache.GetSoundList().GetCount(), 1u);
    EXPECT_EQ(log.Count("Loading sound 'sfx/step.wav'.\n"), 1);
}

TEST_F(CacheLoaderTest, MissingSoundGoesToItsCallback) {
    Put("sfx/other.wav", Wav(10));
    engine.GetCallbacks().missing_sound = &RecordMissing;
    g_missing.substitute = "sfx/other.wav";
    nSound* sound = LoadSound(&engine, "sfx/lost.wav");
    ASSERT_NE(sound, nullptr);
    ASSERT_EQ(g_missing.names.size(), 1u);
    EXPECT_EQ(g_missing.names[0], "sfx/lost.wav");
    EXPECT_EQ(g_missing.subsystems[0], kSubsystemMixer);
    EXPECT_STREQ(sound->GetName().CStr(), "sfx/other.wav");
    EXPECT_EQ(sound->GetFrameCount(), 10u);
    // The substitute, once cached, is what the missing name finds.
    EXPECT_EQ(LoadSound(&engine, "sfx/lost.wav"), sound);
    EXPECT_EQ(LoadSound(&engine, "sfx/other.wav"), sound);
    EXPECT_EQ(cache.GetSoundList().GetCount(), 1u);
}

TEST_F(CacheLoaderTest, UnlocatedSoundIsStillCreatedAndCached) {
    nSound* sound = LoadSound(&engine, "sfx/lost.wav");
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->GetData(), nullptr);
    EXPECT_TRUE(log.Has("[!] Failed to locate 'sfx/lost.wav', could not load sound.\n"));
    EXPECT_EQ(LoadSound(&engine, "sfx/lost.wav"), sound);
    EXPECT_EQ(cache.GetSoundList().GetCount(), 1u);
}

// --- Bad files ----------------------------------------------------------------------

struct BadBytes {
    const char* label;
    std::string bytes;
};

std::vector<BadBytes> BadFiles() {
    std::string truncated_tga = Tga(64, 64);
    truncated_tga.resize(40);
    std::string huge_tga = Tga(1, 1);
    huge_tga[12] = huge_tga[13] = huge_tga[14] = huge_tga[15] = '\xFF';
    std::string truncated_wav = Wav(1000);
    truncated_wav.resize(50);
    std::string lying_wav = Wav(4);
    lying_wav[40] = lying_wav[41] = lying_wav[42] = '\xFF';
    std::string noise;
    for (int i = 0; i < 600; ++i) noise += static_cast<char>((i * 131 + 7) & 0xFF);
    return {
        {"empty", ""},
        {"noise", noise},
        {"truncated tga", truncated_tga},
        {"tga of 65535 x 65535", huge_tga},
        {"truncated wav", truncated_wav},
        {"wav claiming 4 GB of data", lying_wav},
        {"png signature only", std::string("\x89PNG\r\n\x1a\n", 8)},
        {"jpeg start only", std::string("\xFF\xD8\xFF\xE0", 4)},
    };
}

TEST_F(CacheLoaderTest, UndecodableFilesAreCachedWithTheirLogLine) {
    int i = 0;
    for (const BadBytes& bad : BadFiles()) {
        const std::string name = "bad" + std::to_string(i++);
        Put(name + ".tga", bad.bytes);
        Put(name + ".wav", bad.bytes);
        const std::string texture_name = name + ".tga";
        const std::string sound_name = name + ".wav";
        log.Clear();

        nTexture* texture = LoadTexture(&engine, texture_name.c_str());
        ASSERT_NE(texture, nullptr) << bad.label;
        // Some damage still decodes (a truncated TGA keeps its rows).
        if (!texture->HasPixels()) {
            EXPECT_TRUE(log.Has("[!] Failed to set texture content from '" + texture_name + "'.\n"))
                << bad.label;
        }
        EXPECT_EQ(LoadTexture(&engine, texture_name.c_str()), texture) << bad.label;

        nPicture* picture = LoadPicture(&engine, texture_name.c_str());
        ASSERT_NE(picture, nullptr) << bad.label;
        EXPECT_EQ(LoadPicture(&engine, texture_name.c_str()), picture) << bad.label;

        nSound* sound = LoadSound(&engine, sound_name.c_str());
        ASSERT_NE(sound, nullptr) << bad.label;
        // The message names the file where it was found.
        if (!sound->GetData()) {
            EXPECT_TRUE(
                log.Has("[!] Failed to load sound from '" + dir.Path() + "/" + sound_name + "'.\n"))
                << bad.label;
        }
        EXPECT_EQ(LoadSound(&engine, sound_name.c_str()), sound) << bad.label;
    }
}

// --- Archives -------------------------------------------------------------------------

TEST_F(CacheLoaderTest, ResourcesLoadFromAnArchive) {
    archivetest::Writer writer;
    writer.Add({"tex/crate.tga", Tga(4, 2), false});
    writer.Add({"sfx/boom.wav", Wav(32), true});
    writer.Add({"ui/logo.tga", Tga(1, 3), true});
    writer.Add({"tex/broken.tga", "not a picture", false});
    ASSERT_TRUE(UseArchive(writer));
    engine.GetCallbacks().missing_texture = &RecordMissing;

    nTexture* texture = LoadTexture(&engine, "tex\\crate.tga");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetWidth(), 4u);
    nSound* sound = LoadSound(&engine, "sfx/boom.wav");
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->GetFrameCount(), 32u);
    nPicture* picture = LoadPicture(&engine, "ui/logo.tga");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->GetHeight(), 3u);
    nTexture* broken = LoadTexture(&engine, "tex/broken.tga");
    ASSERT_NE(broken, nullptr);
    EXPECT_FALSE(broken->HasPixels());
    // Present in the archive, so not reported missing; absent, it is.
    EXPECT_TRUE(g_missing.names.empty());
    LoadTexture(&engine, "tex/absent.tga");
    EXPECT_EQ(g_missing.names.size(), 1u);
}

// --- Particle models ------------------------------------------------------------------

class TestModel : public nSharedObject {
public:
    nString name;
    bool material_ready = false;
};

nSharedObject* CreateModel(nVantor*) { return new TestModel(); }
bool LoadModel(nSharedObject*, const char* path) {
    nString located(path);
    return LocateFile(located);
}
void SetupModelMaterial(nSharedObject* model) {
    static_cast<TestModel*>(model)->material_ready = true;
}
const nString& ModelName(const nSharedObject* model) {
    return static_cast<const TestModel*>(model)->name;
}
void SetModelName(nSharedObject* model, const char* name) {
    static_cast<TestModel*>(model)->name = name;
}

TEST_F(CacheLoaderTest, ParticleModelsNeedTheParticleSystem) {
    SetParticleModelSupport(nullptr);
    EXPECT_EQ(LoadParticleModel(&engine, "fx/smoke.nmp"), nullptr);
    EXPECT_TRUE(log.Has("[!] Particle models are not available, could not load 'fx/smoke.nmp'.\n"));

    // An incomplete set of hooks counts as none.
    nParticleModelSupport partial;
    partial.create = &CreateModel;
    SetParticleModelSupport(&partial);
    EXPECT_EQ(GetParticleModelSupport(), nullptr);
}

TEST_F(CacheLoaderTest, ParticleModelsAreSharedAndNeverReportedMissing) {
    const nParticleModelSupport support = {&CreateModel, &LoadModel, &SetupModelMaterial,
                                           &ModelName, &SetModelName};
    SetParticleModelSupport(&support);
    Put("fx/smoke.nmp", "<ParticleModel>");
    engine.GetCallbacks().missing_geometry = &RecordMissing;

    auto* smoke = static_cast<TestModel*>(LoadParticleModel(&engine, "fx\\smoke.nmp"));
    ASSERT_NE(smoke, nullptr);
    EXPECT_TRUE(smoke->material_ready);
    EXPECT_STREQ(smoke->name.CStr(), "fx/smoke.nmp");
    EXPECT_EQ(LoadParticleModel(&engine, "fx/smoke.nmp"), smoke);

    auto* lost = static_cast<TestModel*>(LoadParticleModel(&engine, "fx/lost.nmp"));
    ASSERT_NE(lost, nullptr);
    EXPECT_FALSE(lost->material_ready);
    EXPECT_TRUE(g_missing.names.empty());
    EXPECT_TRUE(log.Has("[!] Failed to load particle model 'fx/lost.nmp'.\n"));
    EXPECT_EQ(cache.GetParticleModelList().GetCount(), 2u);

    nWeakPtr<nSharedObject> watch(smoke);
    cache.Clear();
    EXPECT_FALSE(watch.IsAlive());
    SetParticleModelSupport(nullptr);
}

} // namespace
