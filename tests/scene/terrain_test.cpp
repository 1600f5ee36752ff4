// Terrains: the grid and its raw file, pictures, smoothing, normals, the
// quadtree and its patches, the level of detail against the view, heights
// and the height field on Bullet.
#include "../foundation/fs_test_util.h"
#include "../support/log_capture.h"
#include "engine/geometry.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "physics/physicitem.h"
#include "physics/physicshape.h"
#include "physics/physicworld.h"
#include "picture/piccodec.h"
#include "picture/picture.h"
#include "scene/terrain.h"
#include "scene_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

class Terrain : public ::testing::Test {
protected:
    // A grid whose samples come from f (column, row).
    void Fill(int32_t w, int32_t h, float ppm, const std::function<int(int, int)>& f = nullptr) {
        ASSERT_TRUE(terrain.SetupHeightmap(w, h, ppm));
        for (int32_t r = 0; r <= h; ++r)
            for (int32_t c = 0; c <= w; ++c)
                terrain.GetHeights()[r * (w + 1) + c] = int16_t(f ? f(c, r) : 0);
    }
    static std::vector<uint8_t> RawFile(int32_t w, int32_t h, const std::function<int(int, int)>& f) {
        std::vector<uint8_t> bytes;
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c) {
                const uint16_t v = uint16_t(int16_t(f(c, r)));
                bytes.push_back(uint8_t(v));
                bytes.push_back(uint8_t(v >> 8));
            }
        return bytes;
    }
    // Writes the bytes into the test's own folder; the file's full path.
    std::string Write(const char* name, const std::vector<uint8_t>& bytes) const {
        const std::string path = files / name;
        SaveFile(path.c_str(), bytes.data(), uint32_t(bytes.size()));
        return path;
    }
    int16_t At(int32_t c, int32_t r) const { return terrain.GetSample(c, r); }

    fstest::TempDir files;
    nLogCapture log;
    nVantor engine;
    nTerrain terrain{&engine};
};

TEST_F(Terrain, GridOf256CellsAtOnePixelPerMetre) {
    ASSERT_TRUE(terrain.SetupHeightmap(256, 256, 1.0f));
    EXPECT_EQ(terrain.GetGridWidth(), 257);
    EXPECT_EQ(terrain.GetWorldWidth(), 256.0f);
    EXPECT_EQ(terrain.GetWorldDepth(), 256.0f);
    EXPECT_EQ(terrain.GetCellSize(), 1.0f);
    for (int32_t i = 0; i < 257 * 257; ++i) ASSERT_EQ(terrain.GetHeights()[i], 0) << i;
    terrain.BuildQuadtree();
    // Steps 4, 2 and 1: three levels.
    std::vector<int32_t> steps;
    for (const nTerrainNode* node = terrain.GetQuadtree(); node; node = node->children[0])
        steps.push_back(node->step);
    EXPECT_EQ(steps, (std::vector<int32_t>{4, 2, 1}));
    const nMinMax& box = terrain.GetQuadtree()->box;
    EXPECT_EQ(box.min.z, -256.0f);
    EXPECT_EQ(box.max.z, 0.0f);
    EXPECT_EQ(box.max.x, 256.0f);
}

TEST_F(Terrain, UnusableSizesAreRefusedAndKeepTheGrid) {
    Fill(4, 3, 2.0f, [](int c, int r) { return c + 10 * r; });
    const struct {
        int32_t w, h;
        float ppm;
    } cases[] = {{0, 3, 1},         {3, 0, 1},          {-1, 3, 1},  {3, -5, 1},
                 {16385, 1, 1},     {1, 16385, 1},      {3, 3, 0},   {3, 3, -2},
                 {3, 3, NAN},       {3, 3, INFINITY},   {3, 3, 1e-40f}};
    for (const auto& c : cases) {
        log.Clear();
        EXPECT_FALSE(terrain.SetupHeightmap(c.w, c.h, c.ppm)) << c.w << " " << c.h << " " << c.ppm;
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(log.Lines()[0].rfind("[!] Terrain heightmap of ", 0), 0u) << log.Lines()[0];
        EXPECT_EQ(terrain.GetResolutionX(), 4);
        EXPECT_EQ(At(3, 2), 23);
    }
    // The largest side is taken.
    EXPECT_TRUE(terrain.SetupHeightmap(16384, 1, 64.0f));
    EXPECT_EQ(terrain.GetGridWidth(), 16385);
}

TEST_F(Terrain, AllTerrainsTogetherStayWithinTheGridBudget) {
    const uint64_t before = nTerrain::GetGridVertexTotal();
    const uint64_t budget = nTerrain::GetGridBudget();
    nTerrain::SetGridBudget(before + 1850);
    ASSERT_TRUE(terrain.SetupHeightmap(29, 29, 1.0f));
    EXPECT_EQ(nTerrain::GetGridVertexTotal(), before + 900);
    {
        nTerrain second(&engine);
        EXPECT_TRUE(second.SetupHeightmap(29, 29, 1.0f));
        nTerrain third(&engine);
        log.Clear();
        EXPECT_FALSE(third.SetupHeightmap(9, 9, 1.0f));
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(log.Lines()[0].rfind("[!] Terrain heightmap of 9 x 9 cells is refused: the terrains "
                                       "would hold more than ", 0), 0u);
        // A terrain's own grid counts for nothing when it is replaced.
        EXPECT_TRUE(terrain.SetupHeightmap(29, 30, 1.0f));
    }
    EXPECT_EQ(nTerrain::GetGridVertexTotal(), before + 30 * 31);
    nTerrain::SetGridBudget(budget);
}

TEST_F(Terrain, RawHeightsLoadRepeatTheLastColumnAndRowAndSaveBack) {
    const auto f = [](int c, int r) { return c * 100 - r * 7 - 300; };
    const std::string raw = Write("terrain_raw.u16", RawFile(5, 3, f));
    Fill(5, 3, 1.0f);
    ASSERT_TRUE(terrain.LoadHeights(raw.c_str()));
    for (int32_t r = 0; r <= 3; ++r)
        for (int32_t c = 0; c <= 5; ++c)
            EXPECT_EQ(At(c, r), f(c < 5 ? c : 4, r < 3 ? r : 2)) << c << "," << r;
    const std::string saved_path = files / "terrain_saved.u16";
    ASSERT_TRUE(terrain.SaveHeights(saved_path.c_str()));
    uint8_t* saved = nullptr;
    const uint32_t size = LoadFile(saved_path.c_str(), &saved);
    const std::vector<uint8_t> expected = RawFile(5, 3, f);
    ASSERT_EQ(size, expected.size());
    EXPECT_EQ(std::vector<uint8_t>(saved, saved + size), expected);
    std::free(saved);
}

TEST_F(Terrain, RawFilesOfTheWrongSizeOrWithoutBytes) {
    std::vector<uint8_t> longer = RawFile(4, 4, [](int, int) { return 99; });
    longer.push_back(0);
    const std::string long_path = Write("terrain_long.u16", longer);
    const std::string short_path =
        Write("terrain_short.u16", RawFile(4, 3, [](int, int) { return 99; }));
    const std::string empty_path = Write("terrain_empty.u16", {});
    Fill(4, 4, 1.0f);
    for (const std::string& path : {long_path, short_path}) {
        log.Clear();
        // Reported and no success: the grid is what it was.
        EXPECT_FALSE(terrain.LoadHeights(path.c_str()));
        EXPECT_EQ(log.Lines(), std::vector<std::string>{std::string("[*] Corrupt heightmap data in ") +
                                                        path + ", incorrect data size.\n"});
        for (int32_t i = 0; i < 25; ++i) EXPECT_EQ(terrain.GetHeights()[i], 0);
    }
    for (const std::string& path : {empty_path, files / "terrain_missing.u16"}) {
        log.Clear();
        EXPECT_FALSE(terrain.LoadHeights(path.c_str()));
        EXPECT_TRUE(log.Has("[!] Failed to allocate heightmap load buffer.\n"));
    }
    // Without a grid any file has the wrong size; nothing can be saved.
    nTerrain bare(&engine);
    EXPECT_FALSE(bare.LoadHeights(long_path.c_str()));
    EXPECT_FALSE(bare.SaveHeights((files / "terrain_bare.u16").c_str()));
}

TEST_F(Terrain, HeightsFromAPicture) {
    nPicture picture(4, 4, RGBA8);
    for (uint32_t i = 0; i < 16; ++i) {
        uint8_t* pixel = picture.GetPixels() + i * 4;
        pixel[0] = 128;
        pixel[3] = 255;
    }
    const std::string height = files / "terrain_height.tga";
    ASSERT_TRUE(SavePictureToTGA(height.c_str(), picture));
    Fill(6, 5, 1.0f, [](int, int) { return -1; });
    ASSERT_TRUE(terrain.ImportFromPicture(height.c_str(), 2));
    const int16_t expected = int16_t(128.0f / 255.0f * 256.0f * 20.0f);
    for (int32_t i = 0; i < 7 * 6; ++i) EXPECT_EQ(terrain.GetHeights()[i], expected) << i;

    EXPECT_FALSE(terrain.ImportFromPicture("terrain_no_picture.tga", 0));
    EXPECT_TRUE(log.Has("[!] Terrain heights cannot be imported from picture "
                        "'terrain_no_picture.tga'.\n"));
    nTerrain bare(&engine);
    EXPECT_FALSE(bare.ImportFromPicture(height.c_str(), 0));
}

TEST_F(Terrain, SmoothingVisitsRowsInOrderInPlace) {
    const auto spike = [](int c, int r) { return c == 1 && r == 1 ? 100 : 0; };
    // The right and lower neighbours of the spike average with its new
    // value; the spike's own average used their old ones.
    Fill(3, 3, 1.0f, spike);
    terrain.Smooth(1);
    const int16_t one_pass[4][4] = {{0, 0, 0, 0}, {0, 20, 4, 0}, {0, 4, 1, 0}, {0, 0, 0, 0}};
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(At(c, r), one_pass[r][c]) << c << "," << r;

    const struct {
        int passes;
        int centre;
        int expected;
    } cases[] = {{0, 100, 100}, {-3, 100, 100}, {1, -7, -1}, {1, 9, 1}, {3, 0, 0}};
    for (const auto& c : cases) {
        Fill(2, 2, 1.0f, [&](int x, int y) { return x == 1 && y == 1 ? c.centre : 0; });
        terrain.Smooth(c.passes);
        EXPECT_EQ(At(1, 1), c.expected) << c.passes << " " << c.centre;
    }
    // Border vertices never change.
    Fill(4, 4, 1.0f, [](int c, int r) { return (c * 31 + r * 17) % 50; });
    std::vector<int16_t> before(terrain.GetHeights(), terrain.GetHeights() + 25);
    terrain.Smooth(1000000);
    for (int32_t i = 0; i < 25; ++i)
        if (i % 5 == 0 || i % 5 == 4 || i / 5 == 0 || i / 5 == 4) {
            EXPECT_EQ(terrain.GetHeights()[i], before[size_t(i)]);
        }
}

TEST_F(Terrain, NormalsFromTheForwardDifferences) {
    // One height unit more per column, two per row.
    Fill(4, 3, 0.5f, [](int c, int r) { return 20 * c + 40 * r; });
    terrain.ComputeNormals(0, 0, 0, 0);
    const nVector n = nVector(-1.0f, 1.0f, 2.0f).Normalize();
    const int8_t expected[3] = {int8_t(n.x * 127), int8_t(n.y * 127), int8_t(n.z * 127)};
    // Every vertex, the far column and row included.
    for (int32_t i = 0; i < 5 * 4; ++i)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(terrain.GetNormals()[i * 3 + k], expected[k]) << i;

    // A region only touches its vertices; negative starts become 0 and the
    // region stays inside the grid.
    const struct {
        int32_t c, r, w, d;
        std::vector<int32_t> vertices;
    } cases[] = {{1, 1, 1, 1, {6}},           {-5, -5, 1, 1, {0}},      {3, 2, 10, 10, {13}},
                 {4, 3, 2, 2, {}},            {0, 0, 0, 1, {}},          {2, 0, 2, 1, {2, 3}}};
    for (const auto& c : cases) {
        Fill(4, 3, 0.5f, [](int x, int y) { return 20 * x + 40 * y; });
        terrain.ComputeNormals(c.c, c.r, c.w, c.d);
        std::vector<int32_t> computed;
        for (int32_t i = 0; i < 20; ++i)
            if (terrain.GetNormals()[i * 3 + 1] != 0) computed.push_back(i);
        EXPECT_EQ(computed, c.vertices) << c.c << "," << c.r << " " << c.w << "x" << c.d;
    }
}

TEST_F(Terrain, HeightAtIsTheSampleOfTheCell) {
    Fill(8, 4, 2.0f, [](int c, int r) { return 20 * c + 200 * r; });
    // Cells are half a unit wide; rows run towards -z.
    const struct {
        nVector point;
        float height;
    } cases[] = {
        {{0.1f, 0, -0.1f}, 0},    {{1.26f, 0, -0.1f}, 2},  {{1.26f, 0, -1.6f}, 32},
        {{3.99f, 0, -1.99f}, 37}, {{4.01f, 0, -1}, 0},     {{1, 0, -2.01f}, 0},
        {{-0.2f, 0, -1.1f}, 20},  {{-0.6f, 0, -1.1f}, 0},  {{1, 0, 0.7f}, 0},
        {{NAN, 0, -1}, 0},        {{INFINITY, 0, -1}, 0},  {{1, 0, -INFINITY}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(terrain.GetHeightAt(c.point), c.height) << c.point.x << "," << c.point.z;
    // A picture of the terrain's extent.
    nPicture picture(16, 8, RGBA8);
    int32_t column = -1, row = -1;
    ASSERT_TRUE(terrain.WorldToPicture({1, 0, -0.5f}, &picture, &column, &row));
    EXPECT_EQ(column, 4);
    EXPECT_EQ(row, 6);
    EXPECT_FALSE(terrain.WorldToPicture({5, 0, -0.5f}, &picture, &column, &row));
    EXPECT_FALSE(terrain.WorldToPicture({NAN, 0, -0.5f}, &picture, &column, &row));
    nTerrain bare(&engine);
    EXPECT_EQ(bare.GetHeightAt({0, 0, 0}), 0.0f);
}

// Every node of a tree, depth first.
void ForEachNode(const nTerrainNode* node, const std::function<void(const nTerrainNode*)>& f) {
    if (!node) return;
    f(node);
    for (const nTerrainNode* child : node->children) ForEachNode(child, f);
}

TEST_F(Terrain, NodeBoxesHoldTheirWholePatchFarRowAndColumnIncluded) {
    // Peaks on the far column and row of every node at every step.
    Fill(512, 384, 1.0f,
         [](int c, int r) { return (c % 7 == 0 || r % 5 == 0) ? 30 * ((c + r) % 1000) : -(c % 100); });
    terrain.BuildQuadtree();
    ASSERT_NE(terrain.GetQuadtree(), nullptr);
    int nodes = 0;
    ForEachNode(terrain.GetQuadtree(), [&](const nTerrainNode* node) {
        ++nodes;
        for (int32_t r = node->row; r <= node->row + node->depth; ++r)
            for (int32_t c = node->column; c <= node->column + node->width; ++c) {
                const float y = float(At(c, r)) / 20.0f;
                // Patches show the samples at the node's step.
                if ((c - node->column) % node->step || (r - node->row) % node->step) continue;
                ASSERT_GE(y, node->box.min.y) << c << "," << r << " step " << node->step;
                ASSERT_LE(y, node->box.max.y) << c << "," << r << " step " << node->step;
            }
        ASSERT_TRUE(terrain.BuildPatchGeometry(const_cast<nTerrainNode*>(node)));
        const nGeometry* patch = node->geometry.Get();
        for (uint32_t i = 0; i < patch->GetVertexCount(); ++i) {
            const nVector& v = patch->GetVertices()[i];
            ASSERT_GE(v.y, node->box.min.y);
            ASSERT_LE(v.y, node->box.max.y);
            ASSERT_GE(v.x, node->box.min.x);
            ASSERT_LE(v.x, node->box.max.x);
            ASSERT_GE(v.z, node->box.min.z);
            ASSERT_LE(v.z, node->box.max.z);
        }
    });
    EXPECT_GT(nodes, 1);
}

TEST_F(Terrain, PatchGeometryAtTheNodesStep) {
    Fill(128, 64, 0.5f, [](int c, int r) { return c - r; });
    terrain.BuildQuadtree();
    nTerrainNode* root = terrain.GetQuadtree();
    ASSERT_EQ(root->step, 2);
    ASSERT_TRUE(terrain.BuildPatchGeometry(root));
    const nGeometry* patch = root->geometry.Get();
    ASSERT_EQ(patch->GetVertexCount(), 65u * 33u);
    ASSERT_EQ(patch->GetPolygonCount(), 64u * 32u);
    // Vertex (i, j) of the patch is grid vertex (2 i, 2 j).
    const nVector& v = patch->GetVertices()[1 * 65 + 3];
    EXPECT_EQ(v.x, 12.0f);
    EXPECT_EQ(v.z, -4.0f);
    EXPECT_EQ(v.y, float(6 - 2) / 20.0f);
    const nPolygon& quad = patch->GetPolygons()[0];
    ASSERT_EQ(quad.corner_count, 4);
    EXPECT_EQ(quad.bindings[0], 0);
    EXPECT_EQ(quad.bindings[1], 1);
    EXPECT_EQ(quad.bindings[2], 66);
    EXPECT_EQ(quad.bindings[3], 65);
    EXPECT_EQ(patch->GetMaterialCount(), 1u);
    EXPECT_EQ(patch->GetMaterials()[0].Get(), terrain.GetMaterial());
    // Upwards on a flat-ish slope.
    EXPECT_GT(patch->GetVertexNormals()[0].y, 0.9f);
}

class TerrainView : public Terrain {
protected:
    // The nodes a pass selects.
    std::vector<const nTerrainNode*> Collect(nItem* view, int pass = 0) {
        nPrimitiveList list;
        terrain.CollectPrimitives(view, &list, pass);
        std::vector<const nTerrainNode*> nodes;
        nListIterator<nRenderablePrimitive*> it;
        while (nRenderablePrimitive* p = list.GetNext(it)) {
            EXPECT_EQ(p->kind, 2);
            EXPECT_EQ(p->item, &terrain);
            EXPECT_EQ(p->sort_key, 0.0f);
            nodes.push_back(static_cast<const nTerrainNode*>(p->data));
        }
        FreePrimitiveList(&list);
        return nodes;
    }
    // Each cell is covered by exactly one selected node.
    void ExpectCover(const std::vector<const nTerrainNode*>& nodes) {
        const int32_t w = terrain.GetResolutionX();
        const int32_t h = terrain.GetResolutionZ();
        std::vector<int> cover(size_t(w) * size_t(h), 0);
        for (const nTerrainNode* node : nodes)
            for (int32_t r = node->row; r < node->row + node->depth; ++r)
                for (int32_t c = node->column; c < node->column + node->width; ++c)
                    ++cover[size_t(r) * size_t(w) + size_t(c)];
        for (size_t i = 0; i < cover.size(); ++i) ASSERT_EQ(cover[i], 1) << i;
    }

    nItem viewer{&engine};
    nItem other{&engine};
};

TEST_F(TerrainView, PatchesRefineNearTheViewer) {
    Fill(256, 256, 1.0f, [](int c, int r) { return (c * r) % 100; });
    terrain.BuildQuadtree();
    // Far away: the root alone.
    viewer.SetPosition({5000, 0, 5000});
    auto nodes = Collect(&viewer);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0], terrain.GetQuadtree());
    // Over one corner: the finest patches there, coarse ones far off, and
    // every cell drawn once.
    viewer.SetPosition({1, 10, -1});
    nodes = Collect(&viewer);
    ExpectCover(nodes);
    int finest = 0;
    for (const nTerrainNode* node : nodes) {
        finest += node->step == 1;
        const float d = VectorDist(viewer.GetPosition(), node->box.min.Add(node->box.max).Scale(0.5f));
        // A node with children is emitted only when it is far enough.
        if (node->children[0]) {
            EXPECT_GT(d, 2.0f * VectorDist(node->box.max, node->box.min));
        }
    }
    EXPECT_GT(finest, 0);
    EXPECT_LT(nodes.size(), 64u);
    // The terrain's placement counts: moved away, the corner is far.
    terrain.SetPosition({3000, 0, 0});
    EXPECT_EQ(Collect(&viewer).size(), 1u);
}

// A node is refined while the viewer is within twice its diagonal and drawn
// whole just beyond, on both sides of the bound and at two levels.
TEST_F(TerrainView, RefinementStopsAtTwiceTheDiagonal) {
    Fill(256, 256, 1.0f, [](int c, int r) { return (c + r) % 7; });
    terrain.BuildQuadtree();
    const nTerrainNode* root = terrain.GetQuadtree();
    ASSERT_NE(root, nullptr);
    const nTerrainNode* corner = root->children[0];
    ASSERT_NE(corner, nullptr);
    ASSERT_NE(corner->children[0], nullptr);
    const auto centre = [](const nTerrainNode* node) {
        return node->box.min.Add(node->box.max).Scale(0.5f);
    };
    const auto diagonal = [](const nTerrainNode* node) {
        return VectorDist(node->box.max, node->box.min);
    };
    const struct {
        const nTerrainNode* node;
        float factor; // of twice the diagonal, straight above the centre
        bool refined;
    } cases[] = {
        {root, 0.999f, true},
        {root, 1.001f, false},
        {corner, 0.999f, true},
        {corner, 1.001f, false},
    };
    for (const auto& c : cases) {
        // Seen from straight above a node's centre, its siblings' centres are
        // farther than its own.
        viewer.SetPosition(centre(c.node).Add({0, 2.0f * diagonal(c.node) * c.factor, 0}));
        const auto nodes = Collect(&viewer);
        const bool drawn = std::find(nodes.begin(), nodes.end(), c.node) != nodes.end();
        EXPECT_EQ(drawn, !c.refined) << (c.node == root ? "root " : "corner ") << c.factor;
        if (c.node == corner && !c.refined) {
            EXPECT_EQ(std::find(nodes.begin(), nodes.end(), root), nodes.end());
        }
        ExpectCover(nodes);
    }
}

TEST_F(TerrainView, NarrowTerrainsAreDrawn) {
    Fill(10, 300, 1.0f);
    terrain.BuildQuadtree();
    ASSERT_NE(terrain.GetQuadtree(), nullptr);
    EXPECT_EQ(terrain.GetQuadtree()->step, 1);
    const auto nodes = Collect(&viewer);
    ASSERT_EQ(nodes.size(), 1u);
    ExpectCover(nodes);
}

TEST_F(TerrainView, OtherPassesUseTheViewOfTheViewPass) {
    Fill(256, 256, 1.0f);
    terrain.BuildQuadtree();
    nTerrain second(&engine);
    ASSERT_TRUE(second.SetupHeightmap(128, 128, 1.0f));
    second.BuildQuadtree();
    viewer.SetPosition({1, 0, -1});
    other.SetPosition({9000, 0, 0});
    const auto near_nodes = Collect(&viewer, 0);
    EXPECT_GT(near_nodes.size(), 1u);
    // A shadow pass from far away draws what the view pass drew, also for
    // the other terrains.
    EXPECT_EQ(Collect(&other, 1), near_nodes);
    EXPECT_EQ(nTerrain::GetRememberedViewItem(), &viewer);
    nPrimitiveList list;
    second.CollectPrimitives(&other, &list, 2);
    EXPECT_GT(list.GetCount(), 1u);
    FreePrimitiveList(&list);
    // A remembered view item that goes is forgotten: later passes use the
    // one they are given.
    {
        nItem camera(&engine);
        camera.SetPosition({1, 0, -1});
        Collect(&camera, 0);
        EXPECT_EQ(nTerrain::GetRememberedViewItem(), &camera);
    }
    EXPECT_EQ(nTerrain::GetRememberedViewItem(), nullptr);
    EXPECT_EQ(Collect(&other, 1).size(), 1u);
    // A terrain without a tree draws nothing.
    nTerrain bare(&engine);
    bare.CollectPrimitives(&viewer, &list, 0);
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST_F(Terrain, ANewGridDropsTheOldTree) {
    Fill(256, 256, 1.0f);
    terrain.BuildQuadtree();
    ASSERT_NE(terrain.GetQuadtree(), nullptr);
    ASSERT_TRUE(terrain.SetupHeightmap(16, 16, 1.0f));
    EXPECT_EQ(terrain.GetQuadtree(), nullptr);
}

// --- The height field on Bullet ------------------------------------------------------------

class TerrainPhysics : public scenefix::SceneTest {};

TEST_F(TerrainPhysics, HeightFieldMatchesTheHeightsAtSampledPoints) {
    ASSERT_TRUE(scene->CreatePhysicWorld());
    auto* managed = new nMTerrain(scene.get());
    nTerrain* part = managed->GetTerrain();
    // Two height units more per column, three per row, on cells of 2 units.
    constexpr int32_t w = 16, h = 12;
    ASSERT_TRUE(part->SetupHeightmap(w, h, 0.5f));
    for (int32_t r = 0; r <= h; ++r)
        for (int32_t c = 0; c <= w; ++c) part->GetHeights()[r * (w + 1) + c] = int16_t(40 * c + 60 * r - 500);
    part->SetPosition({10, -3, 5});
    nPhysicItem* physic = managed->GetPhysicItem();
    ASSERT_NE(physic, nullptr);
    physic->SetMode(nPhysicItem::kModeStatic);
    nPhysicShape* field = physic->AddShape();
    field->kind = nPhysicShape::kHeightmap;
    managed->Setup();
    EXPECT_EQ(field->heights, part->GetHeights());
    EXPECT_EQ(field->grid_width, w + 1);
    EXPECT_EQ(field->grid_length, h + 1);
    ASSERT_TRUE(physic->HasBody());

    nPhysicWorld* world = scene->GetPhysicWorld();
    const float s = part->GetCellSize();
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c) {
            const nVector local((float(c) + 0.001f) * s, 0, -(float(r) + 0.001f) * s);
            const nVector from = local.Add({10, 500, 5});
            nPhysicRayHit hit;
            ASSERT_TRUE(world->RayCast(from, {0, -1, 0}, &hit, 1, 0, 1000.0f)) << c << "," << r;
            EXPECT_NEAR(hit.point.y + 3.0f, part->GetHeightAt(local), 0.02f) << c << "," << r;
        }
    // The strip between the last two rows is part of the field.
    nPhysicRayHit hit;
    ASSERT_TRUE(world->RayCast({10 + 3.0f * s, 500, 5 - (float(h) - 0.5f) * s}, {0, -1, 0}, &hit, 1, 0,
                               1000.0f));
    EXPECT_NEAR(hit.point.y + 3.0f, (40.0f * 3.0f + 60.0f * (float(h) - 0.5f) - 500.0f) / 20.0f, 0.02f);
    // A new grid reaches the shape as well.
    ASSERT_TRUE(part->SetupHeightmap(4, 4, 1.0f));
    EXPECT_EQ(field->heights, part->GetHeights());
    EXPECT_EQ(field->grid_length, 5);
}

} // namespace
