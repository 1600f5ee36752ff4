// Terrains: height-field landscape items. nTerrain is the item part: a
// regular grid of 16-bit heights (a sample / 20 is the height in world
// units) with a packed normal per grid vertex, a quadtree of patches that
// picks the level of detail against the view, a material, four texture
// layers and a blend map. nMTerrain is the managed terrain of a scene
// (kind 7); its physic item gets the same grid as height-field shapes.
//
// A terrain of w x h cells has (w + 1) x (h + 1) grid vertices, row by row;
// vertex (c, r) lies at x = c s, z = -r s in the terrain's space (s is the
// cell size), so rows run towards -z.
#pragma once

#include "engine/material.h"
#include "engine/renderqueue.h"
#include "engine/texture.h"
#include "foundation/bounds.h"
#include "foundation/shared.h"
#include "foundation/strings.h"
#include "scene/item.h"
#include "scene/mitem.h"

#include <cstdint>
#include <memory>

class nGeometry;
class nMetaFile;
class nMetaTag;
class nPicture;
class nScene;
class nTerrain;
struct nTerrainView;

// One of a terrain's four texture layers.
struct nTerrainLayer {
    // UV axes.
    static constexpr int32_t kAxisXZ = 0;
    static constexpr int32_t kAxisXY = 1;
    static constexpr int32_t kAxisZY = 2;

    nSharedPtr<nTexture> diffuse;
    nSharedPtr<nTexture> normal;
    // Released with the layer; no document fills it.
    nSharedPtr<nTexture> extra;
    int32_t uv_axis = kAxisXZ;
    float uv_angle = 0.0f;
    float uv_tiling = 1.0f;
};

// A quadtree node: a rectangle of cells sampled at a step, with its box in
// the terrain's space and, on request, the patch geometry that draws it.
struct nTerrainNode {
    nTerrainNode() = default;
    ~nTerrainNode();
    nTerrainNode(const nTerrainNode&) = delete;
    nTerrainNode& operator=(const nTerrainNode&) = delete;

    nTerrain* terrain = nullptr;
    int32_t column = 0;
    int32_t row = 0;
    int32_t width = 0;
    int32_t depth = 0;
    int32_t step = 0;
    nMinMax box;
    nSharedPtr<nGeometry> geometry;
    nTerrainNode* children[4] = {nullptr, nullptr, nullptr, nullptr};
};

class nTerrain : public nItem, public nRenderable {
public:
    // The largest grid either way, in cells.
    static constexpr int32_t kMaxResolution = 16384;
    // Heights in world units are samples divided by this.
    static constexpr float kHeightScale = 20.0f;
    // Quadtree nodes span about this many of their own steps; the tree has
    // at most kMaxLevels levels.
    static constexpr int32_t kNodeSteps = 64;
    static constexpr int32_t kMaxLevels = 8;
    static constexpr int32_t kLayerCount = 4;
    // The width the blend map must have.
    static constexpr uint32_t kBlendMapWidth = 1024;

    explicit nTerrain(nVantor* engine);
    ~nTerrain() override;

    // --- Grid -------------------------------------------------------------------
    // A grid of w x h cells at ppm cells per world unit, heights 0 and
    // normals zeroed. Sizes outside 1..16384, a ppm that is not a positive
    // finite number (or gives no finite cell size) and a grid beyond the
    // grid budget are refused with a line, the grid left as it was.
    bool SetupHeightmap(int32_t w, int32_t h, float ppm);
    // Reads w x h little-endian samples; the last column and row repeat
    // the ones before. A file of another size is left unread with a
    // warning, an empty or unreadable one with an error; both give false.
    bool LoadHeights(const char* path);
    // Writes the w x h samples the raw file holds.
    bool SaveHeights(const char* path) const;
    // Heights from a picture's red channel (0..1 gives 0..256 world units),
    // bilinearly sampled, then smoothed. False when there is no grid or the
    // picture gives no pixels.
    bool ImportFromPicture(const char* path, int32_t passes);
    // In-place averaging of every interior vertex with its four neighbours,
    // row by row: the left and upper neighbours already hold this pass's
    // values.
    void Smooth(int32_t passes);
    // Normals of the vertices of a region of cells; all four 0 means the
    // whole grid, which also gives the far column and row the normals of
    // the column and row before them.
    void ComputeNormals(int32_t column, int32_t row, int32_t width, int32_t depth);
    void BuildQuadtree();
    // The material's set-up, normals over the grid, the quadtree.
    void Setup();

    // The height of the cell holding (x, z), without interpolation; 0
    // outside the grid.
    float GetHeightAt(const nVector& point) const;
    // The pixel of a picture laid over the terrain's extent that (x, z)
    // falls on; false outside the picture.
    bool WorldToPicture(const nVector& point, const nPicture* picture, int32_t* column,
                        int32_t* row) const;
    // A mesh for a node: its vertices at the node's step, one quad per
    // cell of that step, the terrain's material.
    bool BuildPatchGeometry(nTerrainNode* node);

    // --- Rendering -----------------------------------------------------------------
    // One primitive per selected patch: patches within twice their box
    // diagonal of the viewer are refined. The view pass remembers its view
    // item (one for all terrains); other passes select with it.
    void CollectPrimitives(nItem* view_item, nPrimitiveList* out, int pass) override;
    // The grid vertices all terrains together may hold (each costs five
    // bytes): a document must not make the process ask for unbounded
    // memory, however many large terrains it describes. Hosts with less
    // memory (and fuzz targets) lower it.
    static constexpr uint64_t kDefaultGridBudget = uint64_t(1) << 30;
    static void SetGridBudget(uint64_t vertices);
    static uint64_t GetGridBudget();
    // The grid vertices the terrains hold now.
    static uint64_t GetGridVertexTotal();

    // The view item the last view pass remembered, if it still exists.
    static nItem* GetRememberedViewItem();
    // An item about to go away is no longer remembered.
    static void ForgetViewItem(const nItem* item);

    // --- Documents -----------------------------------------------------------------
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    nMetaTag* SaveToTag(nMetaFile* document);

    // --- Plain state -----------------------------------------------------------------
    const int16_t* GetHeights() const { return m_heights.get(); }
    int16_t* GetHeights() { return m_heights.get(); }
    const int8_t* GetNormals() const { return m_normals.get(); }
    int32_t GetResolutionX() const { return m_resolution_x; }
    int32_t GetResolutionZ() const { return m_resolution_z; }
    // Grid vertices per row.
    int32_t GetGridWidth() const { return m_resolution_x + 1; }
    float GetCellSize() const { return m_cell_size; }
    float GetWorldWidth() const { return m_world_width; }
    float GetWorldDepth() const { return m_world_depth; }
    nTerrainNode* GetQuadtree() const { return m_quadtree.get(); }
    nMaterial* GetMaterial() const { return m_material.Get(); }
    // Indices above 3 (or below 0) give layer 0.
    nTerrainLayer& GetLayer(int32_t index);
    const nString& GetBasePath() const { return m_base_path; }
    void SetBasePath(const char* path) { m_base_path.AssignCStr(path); }
    nTexture* GetBlendMap() const { return m_blend_map.Get(); }
    int16_t GetSample(int32_t column, int32_t row) const {
        return m_heights[size_t(row) * size_t(m_resolution_x + 1) + size_t(column)];
    }

private:
    // Frees the grid and gives its vertices back to the budget.
    void ReleaseGrid();
    // Hands the grid to the kind-8 shapes of the managed item's physic
    // item: all rows, w + 1 samples across.
    void UpdatePhysicShapes();
    nTerrainNode* BuildNode(int32_t column, int32_t row, int32_t width, int32_t depth,
                            int32_t step, int32_t level);
    void Visit(const nTerrainNode* node, const nTerrainView& view, nPrimitiveList* out);

    float m_world_width = 0.0f;
    float m_world_depth = 0.0f;
    std::unique_ptr<int16_t[]> m_heights;
    std::unique_ptr<int8_t[]> m_normals;
    int32_t m_resolution_x = 0;
    int32_t m_resolution_z = 0;
    float m_cell_size = 1.0f;
    // The heightmap as last described (by a document, or a set-up): the
    // writer puts it back as it was given, so that a written terrain reads
    // back the same.
    bool m_has_heightmap = false;
    int32_t m_heightmap_width = 0;
    int32_t m_heightmap_height = 0;
    float m_heightmap_ppm = 0.0f;
    std::unique_ptr<nTerrainNode> m_quadtree;
    // Held by reference so that patch geometries can draw with it.
    nSharedPtr<nMaterial> m_material;
    nTerrainLayer m_layers[kLayerCount];
    nString m_base_path;
    nSharedPtr<nTexture> m_blend_map;

    friend class nMTerrain;
};

class nMTerrain : public nMItem {
public:
    explicit nMTerrain(nScene* scene);

    nTerrain* GetTerrain() { return &m_part; }
    nRenderable* GetRenderable() override { return &m_part; }
    void FrameUpdate() override {}
    void PostUpdate() override { m_part.Update(); }
    // The terrain's set-up, then the body.
    void Setup() override;

    // <MTerrain>: the <MItem> and <Terrain> parts; the kind-8 shapes of the
    // physic item then get the grid.
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    nMetaTag* SaveToTag(nMetaFile* document);

private:
    nManagedPart<nTerrain> m_part;
};
