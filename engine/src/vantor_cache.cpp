// The engine's resource-cache bookkeeping.
#include "engine/vantor.h"

nResourceCache* nVantor::SetResourceCache(nResourceCache* cache) {
    nResourceCache* previous = m_current_cache;
    m_current_cache = cache ? cache : m_default_cache;
    return previous;
}

void nVantor::UpdateTextureStreams(int32_t delta) {
    // The video textures are those of the current cache's rendering list; no
    // cache, nothing to advance.
    if (!m_current_cache) return;
}
