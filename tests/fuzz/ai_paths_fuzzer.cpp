// AI path documents from untrusted bytes: every root is read as <Paths>
// and the whole input as a path file (from the memory file system); each
// path is then asked for positions and closest points, its query structure
// is built, the world is drawn, and the world written and read again must
// give the same paths.
#include "../engine/recording_renderer.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "scene/aiworld.h"
#include "scene_fuzz_support.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

using scenefuzz::Check;

constexpr uint32_t kMaxRoots = 4;
constexpr uint32_t kMaxQueried = 8;
constexpr const char* kFile = "fuzz_paths.nml";

nRecordingRenderer* Renderer() {
    static nVantor* engine = [] {
        // Nothing a document names may reach the disk.
        SetCurrentFileSystem(&g_memory_fs);
        return new nVantor;
    }();
    static nRecordingRenderer* renderer = [] {
        auto* r = new nRecordingRenderer(engine);
        r->Open(64, 64, 32, 0);
        return r;
    }();
    return renderer;
}

void Exercise(nAIWorld& world) {
    uint32_t queried = 0;
    for (nLinkedListEntry* entry = world.GetPaths().GetHead(); entry && queried < kMaxQueried;
         entry = entry->GetNext(), ++queried) {
        auto* path = static_cast<nAIPath*>(entry);
        const float times[] = {-1.0f, 0.0f, 0.5f, 12.0f, 1e30f, NAN};
        for (float t : times) {
            nVector at;
            path->GetPosition(t, &at);
        }
        const nVector points[] = {{0, 0, 0}, {4, 5, 0}, {-1e30f, 3, 1e30f}, {NAN, 0, 0}};
        for (const nVector& p : points) {
            nVector closest;
            float time = 0.0f;
            const bool found = path->GetClosestPoint(p, &closest, &time);
            Check(found == (path->GetNodeCount() >= 2));
            if (!found) Check(time == -1.0f);
        }
        path->SetMatrix(nMatrix4::FromTranslation(1, 2, 3));
        path->BuildQueryStructure();
        for (int32_t b = 0; b < nAIPath::kBucketCount; ++b)
            Check(path->GetBucket(b).GetCount() <= path->GetNodeCount());
    }
    nRecordingRenderer* renderer = Renderer();
    world.DebugDraw(renderer);
    renderer->Clear();
}

void RoundTrip(const nAIWorld& world) {
    nMetaFile out;
    nMetaTag* tag = world.SaveToTag(&out);
    if (!tag) return;
    out.AddRoot(tag);
    nAIWorld again;
    Check(again.LoadFromTag(&out, tag));
    Check(again.GetPathCount() == world.GetPathCount());
    const nLinkedListEntry* b = again.GetPaths().GetHead();
    for (const nLinkedListEntry* a = world.GetPaths().GetHead(); a; a = a->GetNext(), b = b->GetNext()) {
        const auto* first = static_cast<const nAIPath*>(a);
        const auto* second = static_cast<const nAIPath*>(b);
        Check(first->GetName() == second->GetName());
        Check(first->GetNodeCount() == second->GetNodeCount());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Renderer();
    if (size > 1 << 16) return 0;
    scenefuzz::ForEachRoot(data, size, kMaxRoots, [](nMetaFile* document, const nMetaTag* root) {
        nAIWorld world;
        Check(world.LoadFromTag(document, root));
        Exercise(world);
        RoundTrip(world);
    });
    // The same bytes as a path file.
    nIOHandle* handle = g_memory_fs.Open(kFile, false, true, false);
    if (!handle) return 0;
    if (size) g_memory_fs.Write(handle, data, static_cast<uint32_t>(size));
    g_memory_fs.Close(handle);
    nAIWorld world;
    world.LoadPaths(kFile);
    Exercise(world);
    return 0;
}
