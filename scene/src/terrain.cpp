// Terrains: the height grid, its raw file, smoothing, normals, the quadtree,
// patch meshes, the level-of-detail selection and the managed terrain.
#include "scene/terrain.h"

#include "engine/geometry.h"
#include "engine/resourcecache.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "physics/physicitem.h"
#include "physics/physicshape.h"
#include "picture/picture.h"
#include "scene/scene.h"
#include "view_frustum.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {

// The view item of the last view pass, shared by every terrain so that all
// passes of a frame draw the same patches.
nItem* g_remembered_view = nullptr;

// The grid vertices all terrains may hold, and hold.
uint64_t g_grid_budget = nTerrain::kDefaultGridBudget;
uint64_t g_grid_vertices = 0;

// Calls visit(offset) for 0, step, 2 step, ... below extent, then for
// extent itself: the far row or column of a node belongs to it too.
template <class Visit> void ForEachOffset(int32_t extent, int32_t step, Visit visit) {
    for (int32_t offset = 0; offset < extent; offset += step) visit(offset);
    visit(extent);
}

} // namespace

// The view a selection runs against.
struct nTerrainView {
    const nFrustum* frustum;
    nMatrix4 world;
    nVector eye;
};

nTerrainNode::~nTerrainNode() {
    for (nTerrainNode* child : children) delete child;
}

nTerrain::nTerrain(nVantor* engine)
    : nItem(engine), m_material(new (std::nothrow) nMaterial(engine)) {
    // The graph a material read from a document without one gets: the
    // default material then writes what it reads back as.
    if (m_material) m_material->SetShaderMap(m_material->BuildShaderTreeFromFixedFunction());
}

nTerrain::~nTerrain() { ReleaseGrid(); }

nTerrainLayer& nTerrain::GetLayer(int32_t index) {
    return m_layers[index >= 0 && index < kLayerCount ? index : 0];
}

// --- Grid ------------------------------------------------------------------------------

bool nTerrain::SetupHeightmap(int32_t w, int32_t h, float ppm) {
    const float cell = 1.0f / ppm;
    if (w < 1 || h < 1 || w > kMaxResolution || h > kMaxResolution || !(ppm > 0.0f) ||
        !std::isfinite(ppm) || !std::isfinite(cell) || !std::isfinite(float(w) * cell) ||
        !std::isfinite(float(h) * cell)) {
        *g_log << "[!] "
               << "Terrain heightmap of " << w << " x " << h << " cells at " << ppm
               << " pixels per metre is refused: each side takes 1 to " << kMaxResolution
               << " cells and the pixels per metre a positive number.\n";
        return false;
    }
    const size_t count = size_t(w + 1) * size_t(h + 1);
    const uint64_t held = m_heights ? uint64_t(GetGridWidth()) * uint64_t(m_resolution_z + 1) : 0;
    if (g_grid_vertices - held + count > g_grid_budget) {
        *g_log << "[!] "
               << "Terrain heightmap of " << w << " x " << h
               << " cells is refused: the terrains would hold more than "
               << (unsigned long)g_grid_budget << " grid vertices.\n";
        return false;
    }
    ReleaseGrid();
    // Heights start at 0: a height file that turns out unusable must not
    // leave normals and boxes to be built from whatever memory held.
    // Written to zero now rather than left to lazily committed zero pages:
    // every grid is written in full by its set-up anyway, and the walks
    // over the grid run markedly slower on memory first mapped that way.
    m_heights.reset(new (std::nothrow) int16_t[count]());
    m_normals.reset(new (std::nothrow) int8_t[count * 3]());
    if (!m_heights || !m_normals) {
        m_heights.reset();
        m_normals.reset();
        *g_log << "[!] "
               << "Failed to allocate terrain heightmap.\n";
        UpdatePhysicShapes();
        return false;
    }
    g_grid_vertices += count;
    m_has_heightmap = true;
    m_heightmap_width = w;
    m_heightmap_height = h;
    m_heightmap_ppm = ppm;
    m_resolution_x = w;
    m_resolution_z = h;
    m_world_width = float(w) / ppm;
    m_world_depth = float(h) / ppm;
    m_cell_size = cell;
    UpdatePhysicShapes();
    return true;
}

void nTerrain::ReleaseGrid() {
    // Nodes and their patches describe the old grid: read against a new
    // one they would reach past its end.
    m_quadtree.reset();
    if (m_heights) g_grid_vertices -= uint64_t(GetGridWidth()) * uint64_t(m_resolution_z + 1);
    m_heights.reset();
    m_normals.reset();
    m_resolution_x = 0;
    m_resolution_z = 0;
}

void nTerrain::SetGridBudget(uint64_t vertices) { g_grid_budget = vertices; }

uint64_t nTerrain::GetGridBudget() { return g_grid_budget; }

uint64_t nTerrain::GetGridVertexTotal() { return g_grid_vertices; }

bool nTerrain::LoadHeights(const char* path) {
    // The line of an empty or unreadable file does not name it; the next
    // one does.
    const auto unreadable = [path] {
        *g_log << "[!] "
               << "Failed to allocate heightmap load buffer.\n";
        *g_log << "[!] "
               << "Could not read terrain heights from '" << (path ? path : "") << "'.\n";
        return false;
    };
    const uint32_t size = path ? FileSize(path) : 0;
    if (size == 0) return unreadable();
    const uint64_t expected = uint64_t(m_resolution_x) * uint64_t(m_resolution_z) * 2u;
    const auto corrupt = [path] {
        *g_log << "[*] "
               << "Corrupt heightmap data in " << path << ", incorrect data size.\n";
        return false;
    };
    // A file of the wrong size is not even read: it could be of any size.
    // It is no success either: the grid keeps its heights.
    if (!m_heights || size != expected) return corrupt();
    uint8_t* buffer = nullptr;
    const uint32_t read = LoadFile(path, &buffer);
    if (read != expected) {
        std::free(buffer);
        if (read != 0) return corrupt();
        return unreadable();
    }
    const size_t stride = size_t(m_resolution_x) + 1;
    const uint8_t* in = buffer;
    for (int32_t r = 0; r < m_resolution_z; ++r) {
        int16_t* row = m_heights.get() + size_t(r) * stride;
        for (int32_t c = 0; c < m_resolution_x; ++c, in += 2)
            row[c] = int16_t(uint16_t(in[0] | uint16_t(in[1]) << 8));
        row[m_resolution_x] = row[m_resolution_x - 1];
    }
    const int16_t* last = m_heights.get() + size_t(m_resolution_z - 1) * stride;
    std::copy(last, last + stride, m_heights.get() + size_t(m_resolution_z) * stride);
    std::free(buffer);
    return true;
}

bool nTerrain::SaveHeights(const char* path) const {
    if (!m_heights || !path) {
        *g_log << "[!] "
               << "Terrain has no heights to save to '" << (path ? path : "") << "'.\n";
        return false;
    }
    const size_t size = size_t(m_resolution_x) * size_t(m_resolution_z) * 2u;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
    if (!buffer) {
        *g_log << "[!] "
               << "Failed to allocate heightmap save buffer.\n";
        return false;
    }
    uint8_t* out = buffer.get();
    for (int32_t r = 0; r < m_resolution_z; ++r)
        for (int32_t c = 0; c < m_resolution_x; ++c, out += 2) {
            const uint16_t sample = uint16_t(GetSample(c, r));
            out[0] = uint8_t(sample);
            out[1] = uint8_t(sample >> 8);
        }
    return SaveFile(path, buffer.get(), uint32_t(size)) == size;
}

bool nTerrain::ImportFromPicture(const char* path, int32_t passes) {
    nVantor* engine = GetEngine();
    nSharedPtr<nPicture> picture =
        engine && path && m_heights ? LoadPicture(engine, path, true) : nullptr;
    if (!picture || picture->GetWidth() == 0 || picture->GetHeight() == 0) {
        *g_log << "[!] "
               << "Terrain heights cannot be imported from picture '" << (path ? path : "")
               << "'" << (m_heights ? "" : ": the terrain has no grid") << ".\n";
        return false;
    }
    const float w = float(m_resolution_x);
    const float h = float(m_resolution_z);
    int16_t* out = m_heights.get();
    for (int32_t r = 0; r <= m_resolution_z; ++r)
        for (int32_t c = 0; c <= m_resolution_x; ++c) {
            nVector colour;
            picture->SampleBilinear(float(c) / w, float(r) / h, colour);
            // Float pictures reach beyond 0..1: the sample is kept within
            // what 16 bits hold.
            float sample = colour.x * 256.0f * kHeightScale;
            if (!(sample > -32768.0f)) sample = sample == sample ? -32768.0f : 0.0f;
            if (sample > 32767.0f) sample = 32767.0f;
            *out++ = int16_t(sample);
        }
    Smooth(passes);
    return true;
}

void nTerrain::Smooth(int32_t passes) {
    if (!m_heights || passes <= 0) return;
    const size_t stride = size_t(m_resolution_x) + 1;
    int16_t* heights = m_heights.get();
    for (int32_t pass = 0; pass < passes; ++pass) {
        bool changed = false;
        for (int32_t r = 1; r < m_resolution_z; ++r) {
            const int16_t* up = heights + size_t(r - 1) * stride;
            int16_t* row = heights + size_t(r) * stride;
            const int16_t* down = row + stride;
            for (int32_t c = 1; c < m_resolution_x; ++c) {
                const int32_t sum = int32_t(up[c]) + down[c] + row[c - 1] + row[c + 1] + row[c];
                const int16_t value = int16_t(sum / 5);
                changed |= value != row[c];
                row[c] = value;
            }
        }
        // A pass that changes nothing leaves every later pass nothing to
        // change either.
        if (!changed) break;
    }
}

void nTerrain::ComputeNormals(int32_t column, int32_t row, int32_t width, int32_t depth) {
    if (!m_heights || !m_normals) return;
    const bool whole = column == 0 && row == 0 && width == 0 && depth == 0;
    if (whole) {
        width = m_resolution_x;
        depth = m_resolution_z;
    }
    if (column < 0) column = 0;
    if (row < 0) row = 0;
    if (column > m_resolution_x) column = m_resolution_x;
    if (row > m_resolution_z) row = m_resolution_z;
    if (width > m_resolution_x - column) width = m_resolution_x - column;
    if (depth > m_resolution_z - row) depth = m_resolution_z - row;
    const size_t stride = size_t(m_resolution_x) + 1;
    const int16_t* heights = m_heights.get();
    int8_t* normals = m_normals.get();
    for (int32_t r = row; r < row + depth; ++r) {
        const int16_t* here = heights + size_t(r) * stride;
        const int16_t* below = here + stride;
        int8_t* out = normals + (size_t(r) * stride + size_t(column)) * 3;
        for (int32_t c = column; c < column + width; ++c, out += 3) {
            const float dx = float(here[c + 1] - here[c]) / kHeightScale;
            const float dz = float(below[c] - here[c]) / kHeightScale;
            const nVector n = nVector(-dx, 1.0f, dz).Normalize();
            out[0] = int8_t(n.x * 127.0f);
            out[1] = int8_t(n.y * 127.0f);
            out[2] = int8_t(n.z * 127.0f);
        }
    }
    if (!whole) return;
    // The far column and row have no neighbour beyond them; like their
    // heights, their normals are those of the column and row before.
    for (int32_t r = 0; r < m_resolution_z; ++r) {
        int8_t* out = normals + (size_t(r) * stride + size_t(m_resolution_x)) * 3;
        std::copy(out - 3, out, out);
    }
    int8_t* last = normals + size_t(m_resolution_z) * stride * 3;
    std::copy(last - stride * 3, last, last);
}

nTerrainNode* nTerrain::BuildNode(int32_t column, int32_t row, int32_t width, int32_t depth,
                                  int32_t step, int32_t level) {
    if (step == 0 || level == kMaxLevels || width == 0 || depth == 0) return nullptr;
    auto* node = new (std::nothrow) nTerrainNode();
    if (!node) {
        *g_log << "[!] "
               << "Failed to allocate terrain quadtree node.\n";
        return nullptr;
    }
    node->terrain = this;
    node->column = column;
    node->row = row;
    node->width = width;
    node->depth = depth;
    node->step = step;
    int16_t low = GetSample(column, row);
    int16_t high = low;
    const size_t stride = size_t(m_resolution_x) + 1;
    ForEachOffset(depth, step, [&](int32_t j) {
        const int16_t* samples = m_heights.get() + size_t(row + j) * stride + size_t(column);
        ForEachOffset(width, step, [&](int32_t i) {
            low = std::min(low, samples[i]);
            high = std::max(high, samples[i]);
        });
    });
    const float s = m_cell_size;
    node->box.min = nVector(float(column) * s, float(low) / kHeightScale, float(-row - depth) * s);
    node->box.max =
        nVector(float(column + width) * s, float(high) / kHeightScale, float(-row) * s);
    const int32_t hw = width / 2;
    const int32_t hd = depth / 2;
    node->children[0] = BuildNode(column, row, hw, hd, step / 2, level + 1);
    node->children[1] = BuildNode(column + hw, row, width - hw, hd, step / 2, level + 1);
    node->children[2] = BuildNode(column, row + hd, hw, depth - hd, step / 2, level + 1);
    node->children[3] =
        BuildNode(column + hw, row + hd, width - hw, depth - hd, step / 2, level + 1);
    return node;
}

void nTerrain::BuildQuadtree() {
    m_quadtree.reset();
    if (!m_heights) return;
    // Grids narrower than one node's steps still get a root: without it the
    // terrain would never be drawn.
    int32_t step = m_resolution_x / kNodeSteps;
    if (step < 1) step = 1;
    m_quadtree.reset(BuildNode(0, 0, m_resolution_x, m_resolution_z, step, 0));
}

void nTerrain::Setup() {
    if (m_material) m_material->Setup();
    ComputeNormals(0, 0, 0, 0);
    BuildQuadtree();
}

float nTerrain::GetHeightAt(const nVector& point) const {
    if (!m_heights) return 0.0f;
    // The cell is the truncated grid position; the range tests come first
    // so that no position (nor a NaN) is converted out of range.
    const float c = point.x / m_world_width * float(m_resolution_x);
    const float r = -point.z / m_world_depth * float(m_resolution_z);
    if (!(c > -1.0f && c < float(m_resolution_x)) || !(r > -1.0f && r < float(m_resolution_z)))
        return 0.0f;
    return float(GetSample(int32_t(c), int32_t(r))) / kHeightScale;
}

bool nTerrain::WorldToPicture(const nVector& point, const nPicture* picture, int32_t* column,
                              int32_t* row) const {
    if (!picture || !column || !row) return false;
    const float c = point.x / m_world_width * float(picture->GetWidth());
    const float r = (point.z / m_world_depth + 1.0f) * float(picture->GetHeight());
    if (!(c > -1.0f && c < float(picture->GetWidth())) ||
        !(r > -1.0f && r < float(picture->GetHeight())))
        return false;
    *column = int32_t(c);
    *row = int32_t(r);
    return true;
}

bool nTerrain::BuildPatchGeometry(nTerrainNode* node) {
    if (!node || !m_heights || node->step <= 0 || node->column < 0 || node->row < 0 ||
        node->column + node->width > m_resolution_x || node->row + node->depth > m_resolution_z)
        return false;
    const int32_t n = node->width / node->step;
    const int32_t m = node->depth / node->step;
    nSharedPtr<nGeometry> geometry = new (std::nothrow) nGeometry(GetEngine());
    if (!geometry || !geometry->AllocateVertices(uint32_t(n + 1) * uint32_t(m + 1)) ||
        !geometry->AllocatePolygons(uint32_t(n) * uint32_t(m)) ||
        !geometry->AllocateMaterials(1, false)) {
        *g_log << "[!] "
               << "Failed to allocate terrain patch geometry.\n";
        return false;
    }
    const float s = m_cell_size;
    nVector* vertex = geometry->GetVertices();
    for (int32_t j = 0; j <= m; ++j)
        for (int32_t i = 0; i <= n; ++i) {
            const int32_t c = node->column + i * node->step;
            const int32_t r = node->row + j * node->step;
            *vertex++ = nVector(float(c) * s, float(GetSample(c, r)) / kHeightScale, float(-r) * s);
        }
    geometry->GetMaterials()[0] = m_material.Get();
    nPolygon* polygons = geometry->GetPolygons();
    for (int32_t k = 0; k < n * m; ++k) {
        polygons[k].corner_count = 4;
        polygons[k].material = 0;
    }
    if (!geometry->AllocateBindings()) return false;
    for (int32_t j = 0; j < m; ++j)
        for (int32_t i = 0; i < n; ++i) {
            int32_t* corners = polygons[j * n + i].bindings;
            const int32_t first = j * (n + 1) + i;
            corners[0] = first;
            corners[1] = first + 1;
            corners[2] = first + n + 2;
            corners[3] = first + n + 1;
        }
    geometry->ComputeVertexNormal(true);
    geometry->Setup();
    node->geometry = geometry;
    return true;
}

// --- Rendering -----------------------------------------------------------------------------

nItem* nTerrain::GetRememberedViewItem() { return g_remembered_view; }

void nTerrain::ForgetViewItem(const nItem* item) {
    if (item && g_remembered_view == item) g_remembered_view = nullptr;
}

void nTerrain::CollectPrimitives(nItem* view_item, nPrimitiveList* out, int pass) {
    if (pass == 0)
        g_remembered_view = view_item;
    else if (g_remembered_view)
        view_item = g_remembered_view;
    if (!view_item || !out || !m_quadtree) return;
    const nTerrainView view{ViewFrustum(view_item), GetWorldMatrix(), view_item->GetWorldPosition()};
    Visit(m_quadtree.get(), view, out);
}

void nTerrain::Visit(const nTerrainNode* node, const nTerrainView& view, nPrimitiveList* out) {
    if (view.frustum && view.frustum->TestMinMax(node->box, &view.world) == CullOutside) return;
    const nVector centre = node->box.min.Add(node->box.max).Scale(0.5f).ApplyMatrix(view.world);
    const float d = VectorDist(view.eye, centre);
    const float g = VectorDist(node->box.max, node->box.min);
    if (!(d > 2.0f * g) && node->children[0]) {
        for (const nTerrainNode* child : node->children)
            if (child) Visit(child, view, out);
        return;
    }
    auto* primitive = new (std::nothrow) nRenderablePrimitive();
    if (!primitive) return;
    primitive->kind = 2;
    primitive->item = this;
    primitive->sort_key = 0.0f;
    primitive->data = const_cast<nTerrainNode*>(node);
    if (!out->InsertAfter(primitive)) delete primitive;
}

// --- Physics -------------------------------------------------------------------------------

void nTerrain::UpdatePhysicShapes() {
    nMItem* managed = GetManagedItem();
    nPhysicItem* physic = managed ? managed->GetPhysicItem() : nullptr;
    if (!physic) return;
    for (nListNode<nPhysicShape*>* node = physic->GetShapes().GetHead(); node; node = node->next) {
        nPhysicShape* shape = node->item;
        if (shape->kind != nPhysicShape::kHeightmap) continue;
        // Every grid row goes to the field, the far one included.
        if (m_heights)
            shape->SetHeightmapShape(m_heights.get(), m_resolution_x + 1, m_resolution_z + 1,
                                     m_cell_size);
        else
            shape->SetHeightmapShape(nullptr, 0, 0, m_cell_size);
    }
}

// --- Managed terrain -----------------------------------------------------------------------

nMTerrain::nMTerrain(nScene* scene)
    : nMItem(scene, &m_part, kItemKindTerrain,
             nMItem::kTraitNoFrameUpdate), m_part(scene ? scene->GetEngine() : nullptr) {
    m_part.SetManagedItem(this);
}

void nMTerrain::Setup() {
    m_part.Setup();
    // Shapes added since the document was read get the grid too.
    m_part.UpdatePhysicShapes();
    nMItem::Setup();
}
