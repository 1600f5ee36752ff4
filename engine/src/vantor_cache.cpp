// The engine's resource-cache bookkeeping.
#include "engine/resourcecache.h"
#include "engine/texture.h"
#include "engine/vantor.h"
#include "foundation/log.h"

#include <new>

nResourceCache* nVantor::SetResourceCache(nResourceCache* cache) {
    nResourceCache* previous = m_current_cache;
    m_current_cache = cache ? cache : m_default_cache;
    return previous;
}

void nVantor::UpdateTextureStreams(int32_t delta) {
    // The video textures are those of the current cache's rendering list.
    if (!m_current_cache) return;
    const auto& textures = m_current_cache->GetTextureList(0);
    for (auto* node = textures.GetHead(); node; node = node->next)
        if (node->item && node->item->Get()) node->item->Get()->UpdateStream(delta);
}

nResourceCache* nVantor::NewResourceCache() {
    nResourceCache* cache = new (std::nothrow) nResourceCache();
    if (!cache) return nullptr;
    if (!m_created_caches.InsertAfter(cache)) {
        delete cache;
        return nullptr;
    }
    return cache;
}

void nVantor::FreeResourceCaches() {
    *g_log << "Freeing " << m_created_caches.GetCount() + 1 << " resource cache(s)...\n";
    m_current_cache = m_default_cache;
    DeleteResourceCaches(m_created_caches);
    if (m_default_cache) m_default_cache->Clear();
    *g_log << "Done.\n";
}

nGeometry* nVantor::LoadGeometry(const char* name, int list, bool bypass_cache) {
    return ::LoadGeometry(this, name, list, bypass_cache);
}

nTexture* nVantor::LoadTexture(const char* name, int list, bool bypass_cache) {
    return ::LoadTexture(this, name, list, bypass_cache);
}

nPicture* nVantor::LoadPicture(const char* name, bool bypass_cache) {
    return ::LoadPicture(this, name, bypass_cache);
}

nSharedObject* nVantor::LoadParticleModel(const char* name, bool bypass_cache) {
    return ::LoadParticleModel(this, name, bypass_cache);
}

nSound* nVantor::LoadSound(const char* name) { return ::LoadSound(this, name); }

bool nVantor::SetTextureContent(nTexture* texture, const char* path) {
    return ::SetTextureContent(this, texture, path);
}
