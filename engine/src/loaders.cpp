// The texture, picture, particle-model and sound loaders.
#include "engine/renderer.h"
#include "engine/sound.h"
#include "engine/texture.h"
#include "loaders_internal.h"
#include "picture/piccodec.h"
#include "picture/picture.h"
#include "picture/pixelformat.h"

#include <new>

// --- Textures ------------------------------------------------------------------

namespace {

nTexture* CreateTexture(nVantor* engine, const nString& load_name) {
    nTexture* texture = new (std::nothrow) nTexture(engine, nTexture::kKindTexture, 0);
    if (!texture) {
        *g_log << "[!] "
               << "Could not allocate new texture '" << load_name << "'.\n";
        return nullptr;
    }
    // A texture without content is kept: a later request must not try again.
    SetTextureContent(engine, texture, load_name.CStr());
    return texture;
}

void SetupTexture(nTexture* texture) { texture->Setup(); }

} // namespace

nTexture* LoadTexture(nVantor* engine, const char* name, int list, bool bypass_cache) {
    nSubsystemScope scope(kSubsystemScene3D);
    static const loaders::SharedKind<nTexture> kind = {
        &nResourceCache::GetTextureList,
        &nVantorCallbacks::missing_texture,
        &nCoreEventRecord::texture,
        &CreateTexture,
        &SetupTexture,
        nullptr,
        "Loading texture '",
    };
    return loaders::LoadShared(engine, name, list, bypass_cache, kind);
}

bool SetTextureContent(nVantor* engine, nTexture* texture, const char* path) {
    if (!texture || !path) {
        *g_log << "[!] "
               << "No texture or path to set texture content.\n";
        return false;
    }
    texture->SetName(nString(path));
    // Only the exact lower-case extension makes a video texture.
    const bool loaded = GetExtension(path).EqualsCStr("mpg") ? texture->OpenStream(path)
                                                             : texture->LoadContent(path);
    if (!loaded) {
        nRenderer* renderer = engine ? engine->GetRenderer() : nullptr;
        if (!renderer || !renderer->SetTextureContent(texture, path)) {
            *g_log << "[!] "
                   << "Failed to set texture content from '" << path << "'.\n";
            return false;
        }
    }
    texture->RememberContentAlpha();
    if (engine && engine->GetCallbacks().texture_content_set)
        engine->GetCallbacks().texture_content_set(texture);
    return true;
}

// --- Pictures --------------------------------------------------------------------

nPicture* LoadPicture(nVantor* engine, const char* name, bool bypass_cache) {
    if (!engine || !name) return nullptr;
    nSubsystemScope scope(kSubsystemScene2D);
    nResourceCache* cache = nullptr;
    if (!loaders::FindTargetCache(engine, name, bypass_cache, cache)) return nullptr;
    const nString key = loaders::MakeCacheKey(name);
    if (!bypass_cache)
        if (nPicture* cached = FindByName(cache->GetPictureList(), key.CStr())) return cached;

    nVantor::EventInterface* progress = engine->GetEventInterface();
    progress->OnLoadBegin();
    nPicture* picture = new (std::nothrow) nPicture();
    if (!picture) {
        *g_log << "[!] "
               << "Failed to allocate new picture object '" << key << "'.\n";
        progress->OnLoadEnd();
        return nullptr;
    }
    // Named before decoding: a picture whose file is missing is still found
    // by name afterwards.
    picture->SetName(key);
    // Pictures have no missing-file callback; the log is where a missing or
    // undecodable picture shows.
    if (picture->LoadContent(key.CStr())) {
        if (engine->GetCallbacks().picture_loaded) engine->GetCallbacks().picture_loaded(picture);
    } else {
        *g_log << "[!] "
               << "Failed to load picture '" << key << "'.\n";
    }
    loaders::ReportLoadMessage(progress, "Loading picture '", key);
    // An empty picture has nothing to convert and stays empty.
    picture->Convert(RGBA8);
    if (!bypass_cache) AddUnique(cache->GetPictureList(), picture);
    progress->OnLoadEnd();
    return picture;
}

// --- Particle models -----------------------------------------------------------------

namespace {

nParticleModelSupport g_particle_support;
bool g_particle_support_set = false;

} // namespace

void SetParticleModelSupport(const nParticleModelSupport* support) {
    const bool complete = support && support->create && support->load && support->setup_material &&
                          support->get_name && support->set_name;
    g_particle_support = complete ? *support : nParticleModelSupport();
    g_particle_support_set = complete;
}

const nParticleModelSupport* GetParticleModelSupport() {
    return g_particle_support_set ? &g_particle_support : nullptr;
}

nSharedObject* FindParticleModel(const nList<nSharedPtr<nSharedObject>*>& list, const char* name) {
    const nParticleModelSupport* support = GetParticleModelSupport();
    if (!support || !name) return nullptr;
    const nString key(name);
    for (auto* node = list.GetHead(); node; node = node->next) {
        nSharedObject* model = node->item ? node->item->Get() : nullptr;
        if (model && support->get_name(model) == key) return model;
    }
    return nullptr;
}

nSharedObject* LoadParticleModel(nVantor* engine, const char* name, bool bypass_cache) {
    if (!engine || !name) return nullptr;
    nSubsystemScope scope(kSubsystemScene3D);
    const nParticleModelSupport* support = GetParticleModelSupport();
    if (!support) {
        *g_log << "[!] "
               << "Particle models are not available, could not load '" << name << "'.\n";
        return nullptr;
    }
    nResourceCache* cache = nullptr;
    if (!loaders::FindTargetCache(engine, name, bypass_cache, cache)) return nullptr;
    const nString key = loaders::MakeCacheKey(name);
    if (!bypass_cache)
        if (nSharedObject* cached = FindParticleModel(cache->GetParticleModelList(), key.CStr()))
            return cached;

    nVantor::EventInterface* progress = engine->GetEventInterface();
    progress->OnLoadBegin();
    nSharedObject* model = support->create(engine);
    if (!model) {
        *g_log << "[!] "
               << "Failed to allocate new particle model '" << key << "'.\n";
        progress->OnLoadEnd();
        return nullptr;
    }
    // No missing-file callback for particle models either: the log shows it,
    // and names a document that loads with warnings as well.
    const nLogDocument named("particle model", name);
    if (named.Finish(support->load(model, name))) support->setup_material(model);
    // Named by its key whatever the document says, so the cache finds it.
    support->set_name(model, key.CStr());
    loaders::ReportLoadMessage(progress, "Loading particle model '", key);
    if (!bypass_cache) AddUnique(cache->GetParticleModelList(), model);
    progress->OnLoadEnd();
    return model;
}

// --- Sounds ------------------------------------------------------------------------------

nSound* LoadSound(nVantor* engine, const char* name) {
    if (!engine || !name) return nullptr;
    nSubsystemScope scope(kSubsystemMixer);
    // Sounds are always cached.
    nResourceCache* cache = nullptr;
    if (!loaders::FindTargetCache(engine, name, false, cache)) return nullptr;
    nString key = loaders::MakeCacheKey(name);
    nString path(name);

    nVantor::EventInterface* progress = engine->GetEventInterface();
    progress->OnLoadBegin();
    nSound* sound = FindByName(cache->GetSoundList(), key.CStr());
    if (!sound) {
        const bool located = LocateFile(path);
        nMissingFileCallback missing = engine->GetCallbacks().missing_sound;
        if (!located && missing) {
            missing(path);
            key = path;
            // Normalises the substitute as well.
            StripSearchPath(key);
            sound = FindByName(cache->GetSoundList(), key.CStr());
        }
        if (!sound) {
            sound = CreateSound(engine, key.CStr());
            if (sound) {
                *g_log << "Loading sound '" << key << "'.\n";
                // A path that failed to locate is tried again only when the
                // callback gave a substitute for it.
                if (located || (missing && LocateFile(path))) {
                    sound->SetPath(path.CStr());
                    if (sound->LoadSample(path.CStr())) {
                        if (engine->GetCallbacks().sound_loaded)
                            engine->GetCallbacks().sound_loaded(sound);
                    } else {
                        *g_log << "[!] "
                               << "Failed to load sound from '" << path << "'.\n";
                    }
                } else {
                    *g_log << "[!] "
                           << "Failed to locate '" << key << "', could not load sound.\n";
                }
                if (engine->GetAutoSetup()) sound->Setup();
            } else {
                *g_log << "[!] "
                       << "Could not allocate new sound.\n";
            }
        }
    }
    loaders::ReportLoadMessage(progress, "Loading sound '", path);
    progress->OnLoadEnd();
    return sound;
}
