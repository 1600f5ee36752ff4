#include "engine/resourcecache.h"

#include "engine/geometry.h"
#include "engine/sound.h"
#include "engine/texture.h"
#include "engine/vantor.h"
#include "foundation/log.h"
#include "picture/picture.h"

namespace {

// Unlinks and frees every entry; each entry's reference goes with it.
template <class T> void ReleaseAll(nList<nSharedPtr<T>*>& list) {
    while (auto* node = list.GetHead()) {
        nSharedPtr<T>* entry = node->item;
        list.RemoveNode(node);
        delete entry;
    }
}

// Entries whose object only this entry holds. An empty entry holds nothing
// and goes as well.
template <class T> int ReleaseUnreferenced(nList<nSharedPtr<T>*>& list) {
    int removed = 0;
    typename nList<nSharedPtr<T>*>::Iterator it;
    while (auto* node = list.NextNode(it)) {
        nSharedPtr<T>* entry = node->item;
        if (entry && entry->Get() && entry->Get()->GetRefCount() > 1) continue;
        list.RemoveNode(node);
        delete entry;
        ++removed;
    }
    return removed;
}

} // namespace

nResourceCache::~nResourceCache() { Clear(); }

void nResourceCache::Clear() {
    for (auto& list : m_geometries) ReleaseAll(list);
    for (auto& list : m_textures) ReleaseAll(list);
    ReleaseAll(m_pictures);
    ReleaseAll(m_particle_models);
    // A sound's destructor releases the mixer's data.
    while (auto* node = m_sounds.GetHead()) {
        nSound* sound = node->item;
        m_sounds.RemoveNode(node);
        delete sound;
    }
}

int nResourceCache::ReleaseOrphans() {
    int removed = 0;
    for (auto& list : m_geometries) removed += ReleaseUnreferenced(list);
    for (auto& list : m_textures) removed += ReleaseUnreferenced(list);
    removed += ReleaseUnreferenced(m_pictures);
    return removed;
}

void DeleteResourceCaches(nList<nResourceCache*>& caches) {
    // Front first, in creation order; each goes out of the list before it
    // is deleted.
    while (auto* node = caches.GetHead()) {
        nResourceCache* cache = node->item;
        caches.RemoveNode(node);
        delete cache;
    }
}

nSound* FindByName(const nList<nSound*>& list, const char* name) {
    if (!name) return nullptr;
    const nString key(name);
    for (auto* node = list.GetHead(); node; node = node->next)
        if (node->item && node->item->GetName() == key) return node->item;
    return nullptr;
}

bool RemovePicture(nList<nSharedPtr<nPicture>*>& list, nPicture* picture) {
    if (!picture) return false;
    for (auto* node = list.GetHead(); node; node = node->next) {
        nSharedPtr<nPicture>* entry = node->item;
        if (!entry || entry->Get() != picture) continue;
        list.RemoveNode(node);
        delete entry;
        return true;
    }
    return false;
}

nSound* CreateSound(nVantor* engine, const char* name) {
    nResourceCache* cache = engine ? engine->GetResourceCache() : nullptr;
    if (!cache) return nullptr;
    nSound* sound = new (std::nothrow) nSound(engine);
    // A sound that cannot be listed in the cache is as good as none.
    if (sound && !cache->GetSoundList().InsertAfter(sound)) {
        delete sound;
        sound = nullptr;
    }
    if (!sound) {
        *g_log << "[!] "
               << "Could not allocate new sound object.\n";
        return nullptr;
    }
    sound->SetName(name ? name : "sd");
    return sound;
}
