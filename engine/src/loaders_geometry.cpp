// The geometry loader.
#include "engine/geometry.h"
#include "loaders_internal.h"

#include <new>

namespace {

// Keys of the geometries whose documents are being read, innermost last. A
// document that names itself, or a chain of proxies that leads back to a
// geometry being read, would otherwise load forever. Loading runs on the main
// thread only.
nList<nString> g_loading;
// A missing-file callback can still lead a chain back round under another
// name; no sensible document nests proxies this deep.
constexpr uint32_t kMaxNesting = 16;

nGeometry* CreateGeometry(nVantor* engine, const nString& load_name) {
    nGeometry* geometry = new (std::nothrow) nGeometry(engine);
    if (!geometry) {
        *g_log << "[!] "
               << "Could not allocate new geometry.\n";
        return nullptr;
    }
    // A proxy read while its owner's document is open must hand the field
    // back to the owner, not clear it.
    nGeometry* outer = engine->GetGeometryBeingLoaded();
    engine->SetGeometryBeingLoaded(geometry);
    geometry->SetName(load_name.CStr());
    auto* entry = g_loading.InsertAfter(loaders::MakeCacheKey(load_name.CStr()));
    // A document that loads with warnings is named after them as well.
    const nLogDocument named("geometry", load_name.CStr());
    if (named.Finish(geometry->LoadFromFile(load_name.CStr())) &&
        engine->GetCallbacks().geometry_loaded)
        engine->GetCallbacks().geometry_loaded(geometry);
    if (entry) {
        g_loading.RemoveNode(entry);
    }
    engine->SetGeometryBeingLoaded(outer);
    // The geometry stays even when its document failed to load.
    return geometry;
}

void SetupGeometry(nGeometry* geometry) { geometry->Setup(); }

// A geometry whose document is open, or a nesting too deep to be sensible,
// is not loaded again.
bool RefuseNested(const nString& name) {
    if (g_loading.GetCount() && g_loading.Find(name)) {
        *g_log << "[!] "
               << "Geometry '" << name << "' refers to itself while it is being loaded.\n";
        return true;
    }
    if (g_loading.GetCount() >= kMaxNesting) {
        *g_log << "[!] "
               << "Geometry '" << name << "' is nested too deeply, not loaded.\n";
        return true;
    }
    return false;
}

// The documents' level-of-detail and shadow proxies come through here.
struct InstallGeometryLoader {
    InstallGeometryLoader() {
        if (!GetGeometryLoader()) SetGeometryLoader(&LoadGeometry);
    }
} g_install_geometry_loader;

} // namespace

nGeometry* LoadGeometry(nVantor* engine, const char* name, int list, bool bypass_cache) {
    if (!engine || !name) return nullptr;
    nSubsystemScope scope(kSubsystemScene3D);
    // Whoever took the documents' loader away without a replacement still
    // gets proxies loaded once geometries are loaded through here.
    if (!GetGeometryLoader()) SetGeometryLoader(&LoadGeometry);
    static const loaders::SharedKind<nGeometry> kind = {
        &nResourceCache::GetGeometryList,
        &nVantorCallbacks::missing_geometry,
        &nCoreEventRecord::geometry,
        &CreateGeometry,
        &SetupGeometry,
        &RefuseNested,
        "Loading geometry '",
    };
    return loaders::LoadShared(engine, name, list, bypass_cache, kind);
}
