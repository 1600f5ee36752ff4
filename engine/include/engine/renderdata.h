// The record a renderer attaches to a geometry, texture, material or light.
#pragma once

// Base of the renderer's per-resource records; each implementation derives
// its own kinds and deletes them through this base.
class nRenderData {
public:
    virtual ~nRenderData() = default;
};
