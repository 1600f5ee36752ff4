// Small meshes for the geometry tests, built through the geometry's own
// allocation operations.
#pragma once

#include "engine/geometry.h"
#include "engine/material.h"

#include <cstdint>
#include <vector>

struct nTestPolygon {
    std::vector<int32_t> corners;
    int16_t material = 0;
};

// Fills g with the vertices and polygons; materials are left alone.
inline void BuildTestMesh(nGeometry& g, const std::vector<nVector>& vertices,
                          const std::vector<nTestPolygon>& polygons) {
    g.AllocateVertices(static_cast<uint32_t>(vertices.size()));
    for (size_t i = 0; i < vertices.size(); ++i) g.GetVertices()[i] = vertices[i];
    g.AllocatePolygons(static_cast<uint32_t>(polygons.size()));
    for (size_t i = 0; i < polygons.size(); ++i) {
        g.GetPolygons()[i].corner_count = static_cast<int16_t>(polygons[i].corners.size());
        g.GetPolygons()[i].material = polygons[i].material;
    }
    g.AllocateBindings();
    for (size_t i = 0; i < polygons.size(); ++i)
        for (size_t k = 0; k < polygons[i].corners.size(); ++k)
            g.GetPolygons()[i].bindings[k] = polygons[i].corners[k];
}

// Unit cube around the origin: eight shared corners, six outward quads.
inline void BuildTestCube(nGeometry& g) {
    const std::vector<nVector> v = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                    {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    BuildTestMesh(g, v,
                  {{{0, 3, 2, 1}},
                   {{4, 5, 6, 7}},
                   {{0, 1, 5, 4}},
                   {{2, 3, 7, 6}},
                   {{1, 2, 6, 5}},
                   {{0, 4, 7, 3}}});
}

// A strip of quads along x in the z = 0 plane, each quad with its own four
// corners sharing the edge vertices with its neighbours.
inline void BuildTestStrip(nGeometry& g, int quads, int16_t material = 0) {
    std::vector<nVector> v;
    for (int i = 0; i <= quads; ++i) {
        v.push_back({static_cast<float>(i), 0.0f, 0.0f});
        v.push_back({static_cast<float>(i), 1.0f, 0.0f});
    }
    std::vector<nTestPolygon> p;
    for (int i = 0; i < quads; ++i)
        p.push_back({{2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1}, material});
    BuildTestMesh(g, v, p);
}
