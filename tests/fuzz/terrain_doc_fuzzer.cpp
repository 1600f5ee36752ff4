// Terrain documents from untrusted bytes, with their raw height file from
// the memory file system. Input: an NML document as it stands (no height
// file, an empty blend map); or the options marker (fuzz_options.h), a flags
// byte, a 16-bit little-endian length and that many bytes of raw heights (the
// file "land/height.u16"), then the document. Bit 0 of the flags puts a blend
// map of the right width at "land/blend.tga", bit 1 one of the wrong width.
//
// <Terrain> and <MTerrain> roots are read into a managed terrain of a scene
// with a physics world, written and read back (the grid and layers must
// come back the same), set up (normals, quadtree, the height field's body),
// then asked for heights, smoothed, drawn from two passes of a camera, given
// patch meshes, ray-cast against and saved.
#include "engine/resourcecache.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "fuzz_options.h"
#include "physics/physicitem.h"
#include "physics/physicshape.h"
#include "physics/physicworld.h"
#include "picture/piccodec.h"
#include "picture/picture.h"
#include "picture/pixelformat.h"
#include "scene/camera.h"
#include "scene/scene.h"
#include "scene/terrain.h"
#include "scene_fuzz_support.h"
#include "script/scriptvm.h"

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using scenefuzz::Check;

constexpr uint32_t kMaxRoots = 4;
constexpr int kMaxPatches = 16;

nVantor* g_engine = nullptr;
nSquirrelVM* g_vm = nullptr;

void PutFile(const char* path, const void* data, size_t size) {
    nIOHandle* handle = g_memory_fs.Open(path, false, true, false);
    if (!handle) return;
    if (size) g_memory_fs.Write(handle, data, uint32_t(size));
    g_memory_fs.Close(handle);
}

// The TGA bytes of a picture of a width, kept for every input.
std::string BlendMap(uint32_t width) {
    nPicture picture(width, 1, RGBA8);
    const std::string path = "blend_source.tga";
    SavePictureToTGA(path.c_str(), picture);
    uint8_t* bytes = nullptr;
    const uint32_t size = LoadFile(path.c_str(), &bytes);
    std::string out(reinterpret_cast<const char*>(bytes), size);
    std::free(bytes);
    return out;
}

bool Setup() {
    // Nothing a document names may reach the disk.
    SetCurrentFileSystem(&g_memory_fs);
    // Grids beyond this are refused, which keeps every input small.
    nTerrain::SetGridBudget(1 << 20);
    g_engine = new nVantor();
    g_vm = new nSquirrelVM(g_engine);
    return true;
}

bool MentionsDisk(const uint8_t* data, size_t size) {
    static const char kDisk[] = "disc:";
    for (size_t i = 0; i + 5 <= size; ++i) {
        size_t k = 0;
        while (k < 5 && std::tolower(data[i + k]) == kDisk[k]) ++k;
        if (k == 5) return true;
    }
    return false;
}

void CheckSameTerrain(nTerrain& a, nTerrain& b, bool both_fit) {
    // The second grid may not fit in the budget beside the first.
    if (both_fit)
        Check(a.GetResolutionX() == b.GetResolutionX() && a.GetResolutionZ() == b.GetResolutionZ());
    Check(scenefuzz::SameBits(a.GetWorldWidth(), b.GetWorldWidth()));
    for (int32_t i = 0; i < nTerrain::kLayerCount; ++i) {
        const nTerrainLayer& x = a.GetLayer(i);
        const nTerrainLayer& y = b.GetLayer(i);
        // Layers without a texture are not written.
        if (!x.diffuse && !x.normal) continue;
        Check(bool(x.diffuse) == bool(y.diffuse) && bool(x.normal) == bool(y.normal));
        Check(x.uv_axis == y.uv_axis || x.uv_axis < 0 || x.uv_axis > 2);
        Check(scenefuzz::SameBits(x.uv_tiling, y.uv_tiling));
    }
}

void Exercise(nScene& scene, nMTerrain* managed) {
    nTerrain* terrain = managed->GetTerrain();
    nPhysicItem* physic = managed->GetPhysicItem();
    if (physic && physic->GetShapes().GetCount() == 0) {
        physic->SetMode(nPhysicItem::kModeStatic);
        physic->AddShape()->kind = nPhysicShape::kHeightmap;
    }
    scene.Setup(false, 0);
    const float w = terrain->GetWorldWidth();
    const float d = terrain->GetWorldDepth();
    const nVector points[] = {{0, 0, 0}, {w * 0.5f, 0, -d * 0.5f}, {w, 0, -d}, {-1, 0, 1},
                              {NAN, 0, 0}, {1e30f, 0, -1e30f}};
    for (const nVector& p : points) {
        const float h = terrain->GetHeightAt(p);
        Check(std::fabs(h) <= 32768.0f / 20.0f);
        nPhysicRayHit hit;
        scene.GetPhysicWorld()->RayCast(p.Add({0, 2000, 0}), {0, -1, 0}, &hit, 1, 0, 4000);
    }
    terrain->Smooth(2);
    terrain->ComputeNormals(1, -3, 5, 1000);
    terrain->BuildQuadtree();
    nMCamera* camera = scene.AddCamera("eye");
    camera->GetCamera()->SetPosition({w * 0.5f, 20, 5});
    camera->GetCamera()->UpdateFrustum(nullptr, -1.0f, -1.0f);
    nPrimitiveList list;
    for (int pass = 0; pass < 2; ++pass) {
        terrain->CollectPrimitives(camera->GetCamera(), &list, pass);
        int patches = 0;
        nListIterator<nRenderablePrimitive*> it;
        while (nRenderablePrimitive* p = list.GetNext(it)) {
            Check(p->kind == 2 && p->item == terrain);
            if (patches++ < kMaxPatches)
                Check(terrain->BuildPatchGeometry(static_cast<nTerrainNode*>(p->data)));
        }
        FreePrimitiveList(&list);
    }
    terrain->SaveHeights("out/height.u16");
    scene.SaveTerrainMaps();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Setup();
    static const std::string good_blend = BlendMap(nTerrain::kBlendMapWidth);
    static const std::string bad_blend = BlendMap(16);
    if (!ready || MentionsDisk(data, size)) return 0;
    uint8_t header[3] = {};
    fuzzoptions::Take(data, size, header, sizeof header);
    const uint8_t flags = header[0];
    size_t raw = size_t(header[1]) | size_t(header[2]) << 8;
    if (raw > size) raw = size;
    PutFile("land/height.u16", data, raw);
    const std::string& blend = (flags & 1) ? good_blend : bad_blend;
    if (flags & 3)
        PutFile("land/blend.tga", blend.data(), blend.size());
    else
        PutFile("land/blend.tga", nullptr, 0);
    data += raw;
    size -= raw;
    if (!g_vm->IsReady()) g_vm->Open();
    scenefuzz::ForEachRoot(data, size, kMaxRoots, [](nMetaFile* document, const nMetaTag* root) {
        const bool managed = root->GetName().EqualsCStr("MTerrain");
        if (!managed && !root->GetName().EqualsCStr("Terrain")) return;
        nScene scene(g_engine, g_vm);
        Check(scene.CreatePhysicWorld());
        nMTerrain* first = scene.AddTerrain("first");
        Check(first != nullptr);
        const bool read = managed ? first->LoadFromTag(document, root)
                                  : first->GetTerrain()->LoadFromTag(document, root);
        if (!read) return;
        nMetaFile out;
        nMetaTag* tag = first->SaveToTag(&out);
        if (tag) {
            out.AddRoot(tag);
            const nTerrain* grid = first->GetTerrain();
            const uint64_t held =
                grid->GetHeights()
                    ? uint64_t(grid->GetGridWidth()) * uint64_t(grid->GetResolutionZ() + 1)
                    : 0;
            const bool both_fit = nTerrain::GetGridVertexTotal() + held <= nTerrain::GetGridBudget();
            nMTerrain* second = scene.AddTerrain("second");
            Check(second->LoadFromTag(&out, tag));
            CheckSameTerrain(*first->GetTerrain(), *second->GetTerrain(), both_fit);
        }
        Exercise(scene, first);
    });
    g_engine->GetResourceCache()->Clear();
    return 0;
}
