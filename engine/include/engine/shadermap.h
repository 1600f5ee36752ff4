// The shader-block graph a material may carry. Until the renderer builds and
// draws the graph itself, the map keeps the content of the "ShaderMap" tag it
// was read from, so a document written back carries the graph unchanged.
#pragma once

#include "foundation/strings.h"
#include "foundation/vector.h"

#include <cstdint>

class nVantor;
class nMetaFile;
class nMetaTag;

class nShaderMap {
public:
    // The channel roots of the graph, in document order.
    static constexpr int32_t kRootCount = 7;
    static const char* const kRootNames[kRootCount];

    // An empty graph: editor position (0, 0), no name, no blocks.
    nShaderMap();
    ~nShaderMap();
    nShaderMap(const nShaderMap&) = delete;
    nShaderMap& operator=(const nShaderMap&) = delete;

    // Reads a "ShaderMap" tag; false (with an error line, the map unchanged)
    // for a tag of another name.
    bool Parse(nVantor* engine, nMetaFile* document, const nMetaTag* tag);
    // A new "ShaderMap" tag; null when it cannot be created.
    nMetaTag* Serialize(nMetaFile* document) const;

    bool IsEmpty() const { return m_content == nullptr; }
    const nVector2& GetPosition() const { return m_position; }
    const nString& GetName() const { return m_name; }
    // Whether a channel root ("Normal", "Diffuse", ...) holds a block.
    bool HasRoot(int32_t root) const;
    // Equal when both serialize to the same tags.
    bool HasSameGraph(const nShaderMap& other) const;

private:
    nVector2 m_position;
    nString m_name;
    // The children of the tag read last, in order; null for an empty graph.
    nMetaTag* m_content = nullptr;
};
