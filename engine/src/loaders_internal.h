// The steps the geometry and texture loaders share: cache lookup under the
// normalised name, locating the file or asking the missing-file callback,
// the core-listener and load-progress brackets, caching and set-up.
#pragma once

#include "engine/resourcecache.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "foundation/system.h"

namespace loaders {

// The cache key of a resource name: a normalised copy.
inline nString MakeCacheKey(const char* name) {
    nString key(name);
    key.NormalizePath();
    return key;
}

// The cache a load fills: the current one (none is needed with bypass).
// False, with the reason logged, when the load should be cached but the
// engine has no cache.
inline bool FindTargetCache(nVantor* engine, const char* name, bool bypass,
                            nResourceCache*& cache) {
    cache = engine->GetResourceCache();
    if (cache || bypass) return true;
    *g_log << "[!] "
           << "No resource cache to load '" << name << "' into.\n";
    return false;
}

// The progress message every loader sends: prefix, name, "'...".
inline void ReportLoadMessage(nVantor::EventInterface* progress, const char* prefix,
                              const nString& name) {
    nString message(prefix);
    message.Append(name);
    message.AppendCStr("'...");
    progress->OnLoadMessage(message.CStr(), -1.0f);
}

template <class T> struct SharedKind {
    nList<nSharedPtr<T>*>& (nResourceCache::*list)(int which);
    nMissingFileCallback nVantorCallbacks::*missing;
    uintptr_t nCoreEventRecord::*word;
    // Creates the object named load_name and fills it from that file,
    // logging its own failures. Null only when the object could not be made.
    T* (*create)(nVantor* engine, const nString& load_name);
    void (*setup)(T* object);
    // When set and true for the name about to be loaded, nothing is loaded
    // and the result is null (the function says why).
    bool (*refuse)(const nString& name);
    // The progress message is this, the name to load, then "'...".
    const char* message_prefix;
};

template <class T>
T* LoadShared(nVantor* engine, const char* name, int which, bool bypass,
              const SharedKind<T>& kind) {
    if (!engine || !name) return nullptr;
    nResourceCache* cache = nullptr;
    if (!FindTargetCache(engine, name, bypass, cache)) return nullptr;
    nList<nSharedPtr<T>*>* list = cache ? &(cache->*kind.list)(which) : nullptr;

    const nString key = MakeCacheKey(name);
    if (!bypass)
        if (T* cached = FindByName(*list, key.CStr())) return cached;

    // load_name reads the file; cache_name is what the object is called and
    // found by afterwards, always in normalised form so that a later request
    // spelt differently (backslashes) still finds it.
    nString load_name;
    nString cache_name;
    nString located(key);
    if (LocateFile(located)) {
        load_name = name;
        cache_name = key;
    } else if (nMissingFileCallback missing = engine->GetCallbacks().*kind.missing) {
        nString substitute(key);
        missing(substitute);
        // Normalises the substitute as well.
        StripSearchPath(substitute);
        if (!bypass)
            if (T* cached = FindByName(*list, substitute.CStr())) return cached;
        load_name = substitute;
        cache_name = substitute;
    } else {
        load_name = key;
        cache_name = key;
    }

    if (kind.refuse && kind.refuse(cache_name)) return nullptr;

    nVantor::EventInterface* progress = engine->GetEventInterface();
    progress->OnLoadBegin();

    nCoreEventRecord record;
    record.*kind.word = 1;
    engine->NotifyCoreListeners(kCoreEventLoadBegin, &record);
    T* object = kind.create(engine, load_name);
    if (object) object->SetName(cache_name.CStr());
    record.*kind.word = reinterpret_cast<uintptr_t>(object);
    engine->NotifyCoreListeners(kCoreEventLoadEnd, &record);

    if (object) {
        if (!bypass) AddUnique(*list, object);
        if (engine->GetAutoSetup() && which == 0) kind.setup(object);
    }

    ReportLoadMessage(progress, kind.message_prefix, load_name);
    progress->OnLoadEnd();
    return object;
}

} // namespace loaders
