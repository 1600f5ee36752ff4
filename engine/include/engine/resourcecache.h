// Resource caches and the loaders that fill them.
//
// Every geometry, texture, picture, particle model and sound the engine uses
// is loaded by name into the engine's current cache, so that a second request
// for the same name returns the object already loaded. The cache key is the
// name normalised as the file systems normalise paths; keys are compared
// exactly, letter case included. A resource whose file failed to load or
// decode is cached all the same, so it is not tried again.
//
// The caches hold shared references: an object lives as long as a cache or
// any other holder references it. Sounds are owned by their cache alone.
#pragma once

#include "foundation/containers.h"
#include "foundation/shared.h"
#include "foundation/strings.h"

#include <cstdint>
#include <new>

class nVantor;
class nGeometry;
class nTexture;
class nPicture;
class nSound;

// The script object type "Resource Set".
class nResourceCache {
public:
    nResourceCache() = default;
    // Clear, then the lists free their nodes.
    ~nResourceCache();
    nResourceCache(const nResourceCache&) = delete;
    nResourceCache& operator=(const nResourceCache&) = delete;

    // List 0 holds what is loaded for rendering (set up for the renderer when
    // the engine's auto set-up is on); any other value selects list 1, for
    // collision shapes and other users.
    nList<nSharedPtr<nGeometry>*>& GetGeometryList(int which) {
        return which == 0 ? m_geometries[0] : m_geometries[1];
    }
    nList<nSharedPtr<nTexture>*>& GetTextureList(int which) {
        return which == 0 ? m_textures[0] : m_textures[1];
    }
    nList<nSharedPtr<nPicture>*>& GetPictureList() { return m_pictures; }
    // Particle models as their shared base; see nParticleModelSupport.
    nList<nSharedPtr<nSharedObject>*>& GetParticleModelList() { return m_particle_models; }
    // Owned by the cache.
    nList<nSound*>& GetSoundList() { return m_sounds; }

    // Releases every shared entry and deletes every sound.
    void Clear();
    // Releases the geometries, textures and pictures nothing else references;
    // returns how many went.
    int ReleaseOrphans();

private:
    nList<nSharedPtr<nGeometry>*> m_geometries[2];
    nList<nSharedPtr<nTexture>*> m_textures[2];
    nList<nSharedPtr<nPicture>*> m_pictures;
    nList<nSharedPtr<nSharedObject>*> m_particle_models;
    nList<nSound*> m_sounds;
};

// Deletes every cache of the list (with what they hold) and empties it.
void DeleteResourceCaches(nList<nResourceCache*>& caches);

// --- List operations ---------------------------------------------------------

// The object of the first entry named name; null for a null name or no match.
template <class T> T* FindByName(const nList<nSharedPtr<T>*>& list, const char* name) {
    if (!name) return nullptr;
    const nString key(name);
    for (auto* node = list.GetHead(); node; node = node->next) {
        T* object = node->item ? node->item->Get() : nullptr;
        if (object && object->GetName() == key) return object;
    }
    return nullptr;
}
nSound* FindByName(const nList<nSound*>& list, const char* name);

// The entry pointing to object, appending one (one more reference) when there
// is none. Null for a null object or when memory runs out.
template <class T> nSharedPtr<T>* AddUnique(nList<nSharedPtr<T>*>& list, T* object) {
    if (!object) return nullptr;
    for (auto* node = list.GetHead(); node; node = node->next)
        if (node->item && node->item->Get() == object) return node->item;
    auto* entry = new (std::nothrow) nSharedPtr<T>(object);
    if (!entry) return nullptr;
    if (!list.InsertAfter(entry)) {
        delete entry;
        return nullptr;
    }
    return entry;
}

// Removes the entry pointing to picture and drops its reference; false for
// null or when no entry points to it.
bool RemovePicture(nList<nSharedPtr<nPicture>*>& list, nPicture* picture);

// --- Loaders --------------------------------------------------------------------
//
// Each returns the object, or null. They use the engine's current cache; with
// bypass_cache the cache is neither searched nor filled, and the caller gets
// a new object that nothing references and must take its own reference.
//
// Geometries, textures and sounds whose file cannot be located go to the
// engine's missing-file callback for their kind, which may name another file.
// Pictures and particle models are never reported missing.

nGeometry* LoadGeometry(nVantor* engine, const char* name, int list = 0, bool bypass_cache = false);
nTexture* LoadTexture(nVantor* engine, const char* name, int list = 0, bool bypass_cache = false);
// The picture comes back as RGBA8, also when its file did not decode.
nPicture* LoadPicture(nVantor* engine, const char* name, bool bypass_cache = false);
// Null, with an error line, while no particle system is installed.
nSharedObject* LoadParticleModel(nVantor* engine, const char* name, bool bypass_cache = false);
// Sounds are always cached.
nSound* LoadSound(nVantor* engine, const char* name);

// Fills a texture from a file: a video stream for paths ending in ".mpg",
// else the picture decoders, else the current renderer. The texture's name
// becomes path.
bool SetTextureContent(nVantor* engine, nTexture* texture, const char* path);

// A new sound named name, appended to the current cache's sound list (which
// owns it); null when there is no cache or memory runs out.
nSound* CreateSound(nVantor* engine, const char* name);

// --- Particle models -----------------------------------------------------------
//
// Particle models live in the particle system, which installs these hooks.
// A model is a shared object; the hooks reach the rest of it.
struct nParticleModelSupport {
    // A new model on the engine, with no reference yet; null when memory runs
    // out.
    nSharedObject* (*create)(nVantor* engine) = nullptr;
    // Reads the model's document; false when it could not be read.
    bool (*load)(nSharedObject* model, const char* path) = nullptr;
    // Prepares the model's material for the renderer.
    void (*setup_material)(nSharedObject* model) = nullptr;
    const nString& (*get_name)(const nSharedObject* model) = nullptr;
    void (*set_name)(nSharedObject* model, const char* name) = nullptr;
};

// Copies the hooks; null removes them. Every hook must be set.
void SetParticleModelSupport(const nParticleModelSupport* support);
const nParticleModelSupport* GetParticleModelSupport();
// The model of the first entry named name; null without hooks or match.
nSharedObject* FindParticleModel(const nList<nSharedPtr<nSharedObject>*>& list, const char* name);
