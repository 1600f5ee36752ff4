// Shader-block graphs: typed blocks with up to four inputs and one output,
// gathered under seven channel roots in the shader map a material owns. The
// map is read from and written to the material's "ShaderMap" tag, or built
// from the material's texture stages; the renderer turns it into GLSL.
//
// Blocks may be shared (one block feeding several inputs and channels), so a
// graph is a directed acyclic graph: connections that would close a cycle
// are refused.
#pragma once

#include "engine/texture.h"
#include "foundation/containers.h"
#include "foundation/shared.h"
#include "foundation/strings.h"
#include "foundation/vector.h"

#include <cstdint>
#include <unordered_set>

class nVantor;
class nMetaFile;
class nMetaTag;

// Value types of block outputs, as bits; input slots accept masks of them.
enum nShaderValueType : int32_t {
    kShaderValueNone = 1,
    kShaderValueFloat = 4,
    kShaderValueVec2 = 8,
    kShaderValueVec3 = 16,
    kShaderValueVec4 = 32,
    kShaderValueMat3 = 64,
    kShaderValueMat4 = 128,
    kShaderValueTexture = 256,
};
// Masks of input slots.
constexpr int32_t kShaderMaskScalarOrVector = 60; // float, vec2, vec3, vec4
constexpr int32_t kShaderMaskAnyValue = 252;      // float up to mat4
constexpr int32_t kShaderMaskVector = 56;         // vec2, vec3, vec4
constexpr int32_t kShaderMaskVec3OrVec4 = 48;

// The roots of a shader map.
enum nShaderChannel : int32_t {
    kShaderChannelNormal = 0,
    kShaderChannelDiffuse = 1,
    kShaderChannelModulate = 2,
    kShaderChannelSpecular = 3,
    kShaderChannelGlossiness = 4,
    kShaderChannelConstant = 5,
    kShaderChannelOpacity = 6,
};
constexpr int32_t kShaderChannelCount = 7;

// The value type the pass programs expect of a channel; none outside 0..6.
int32_t GetShaderChannelType(int32_t channel);

// Block kinds.
enum nShaderBlockKind : int32_t {
    kBlockGeometryVertex = 1,
    kBlockGeometryNormal = 2,
    kBlockGeometryUV = 3,
    kBlockGeometrySkinning = 4,
    kBlockGeometryVertexColor = 5,
    kBlockGeometryTangentFrame = 6,
    kBlockRenderBuffer = 7,
    kBlockTexture = 8,
    kBlockSampler2d = 9,
    kBlockConstant = 10,
    kBlockColor = 11,
    kBlockMaterialParam = 12,
    kBlockScreenUV = 13,
    kBlockViewVector = 14,
    kBlockViewport = 15,
    kBlockNormalViewMatrix = 16,
    kBlockNormalMatrix = 17,
    kBlockModelViewMatrix = 18,
    kBlockModelMatrix = 19,
    kBlockMix = 20,
    kBlockAdd = 21,
    kBlockMul = 22,
    kBlockSub = 23,
    kBlockDiv = 24,
    kBlockDot = 25,
    kBlockCross = 26,
    kBlockClamp = 27,
    kBlockNormalize = 28,
    kBlockSwizzle = 29,
    kBlockBuild = 30,
    kBlockSinus = 31,
    kBlockCosinus = 32,
    kBlockPow = 33,
    kBlockAbs = 34,
    kBlockUnpackColorToVector = 35,
    kBlockPackVectorToColor = 36,
    kBlockClock = 37,
};
constexpr int32_t kShaderBlockKindCount = 37;

// The name documents give a kind; "Invalid" outside 0..37 (and for kind 1).
const char* GetShaderBlockTypeName(int32_t kind);

enum class nShaderConnect : int32_t;
class nShaderGraphQueries;

// One input or the output of a kind.
struct nShaderBlockPortInfo {
    const char* name;
    const char* description;
    int32_t types; // accepted types; 1 for outputs
};

class nShaderBlock {
public:
    static constexpr int32_t kMaxInputs = 4;

    virtual ~nShaderBlock();
    nShaderBlock(const nShaderBlock&) = delete;
    nShaderBlock& operator=(const nShaderBlock&) = delete;

    int32_t GetKind() const { return m_kind; }
    // Where an editor shows the block.
    const nVector2& GetPosition() const { return m_position; }
    void SetPosition(const nVector2& position) { m_position = position; }

    int32_t GetInputCount() const;
    // Null when nothing is connected or i is out of range.
    nShaderBlock* GetInput(int32_t i) const;
    // False for an index out of range, for a block whose output type shares
    // no bit with the input's mask, and for a block that is this one or is
    // fed by it (the graph would no longer end). Null disconnects.
    bool SetInput(int32_t i, nShaderBlock* block);
    const nShaderBlockPortInfo* GetInputInfo(int32_t i) const;
    const nShaderBlockPortInfo* GetOutputInfo() const;
    // From the kind, its parameters and what its inputs give.
    int32_t GetOutputType() const;
    nString GetName() const;
    // What names the block in a compile key.
    nString GetVariablePrefix() const;

    // The same object, or the same kind with nothing that tells them apart:
    // kinds without parameters, and kinds compared by parameter when those
    // are equal. Kinds computed from inputs equal only themselves.
    bool IsEqual(const nShaderBlock* other) const;
    // Whether block feeds this one, directly or through others.
    bool IsFedBy(const nShaderBlock* block) const;

protected:
    explicit nShaderBlock(int32_t kind);
    // Connects the non-null inputs in order.
    void ConnectInputs(nShaderBlock* a, nShaderBlock* b = nullptr, nShaderBlock* c = nullptr,
                       nShaderBlock* d = nullptr);

private:
    friend nShaderConnect TryConnect(nShaderBlock& block, int32_t i, nShaderBlock* input,
                                     nShaderGraphQueries& queries);

    nVector2 m_position;
    int32_t m_kind;
    nShaderBlock* m_inputs[kMaxInputs] = {};
};

// A new block of the kind with its defaults; null outside 1..37 or when
// memory runs out.
nShaderBlock* NewShaderBlock(int32_t kind);

// --- Kinds without inputs or parameters ----------------------------------------

template <int32_t Kind> class nPlainShaderBlock : public nShaderBlock {
public:
    nPlainShaderBlock() : nShaderBlock(Kind) {}
};
using nGeometryVertexShaderBlock = nPlainShaderBlock<kBlockGeometryVertex>;
using nGeometryNormalShaderBlock = nPlainShaderBlock<kBlockGeometryNormal>;
using nGeometrySkinningShaderBlock = nPlainShaderBlock<kBlockGeometrySkinning>;
using nGeometryVertexColorShaderBlock = nPlainShaderBlock<kBlockGeometryVertexColor>;
using nGeometryTangentFrameShaderBlock = nPlainShaderBlock<kBlockGeometryTangentFrame>;
using nScreenUVShaderBlock = nPlainShaderBlock<kBlockScreenUV>;
using nViewVectorShaderBlock = nPlainShaderBlock<kBlockViewVector>;
using nViewportShaderBlock = nPlainShaderBlock<kBlockViewport>;
using nNormalViewMatrixShaderBlock = nPlainShaderBlock<kBlockNormalViewMatrix>;
using nNormalMatrixShaderBlock = nPlainShaderBlock<kBlockNormalMatrix>;
using nModelViewMatrixShaderBlock = nPlainShaderBlock<kBlockModelViewMatrix>;
using nModelMatrixShaderBlock = nPlainShaderBlock<kBlockModelMatrix>;
using nClockShaderBlock = nPlainShaderBlock<kBlockClock>;

// --- Operators: their inputs only ------------------------------------------------

template <int32_t Kind> class nOperatorShaderBlock : public nShaderBlock {
public:
    explicit nOperatorShaderBlock(nShaderBlock* a = nullptr, nShaderBlock* b = nullptr,
                                  nShaderBlock* c = nullptr)
        : nShaderBlock(Kind) {
        ConnectInputs(a, b, c);
    }
};
using nMixOperatorShaderBlock = nOperatorShaderBlock<kBlockMix>; // A, B, K
using nAddOperatorShaderBlock = nOperatorShaderBlock<kBlockAdd>;
using nMulOperatorShaderBlock = nOperatorShaderBlock<kBlockMul>;
using nSubOperatorShaderBlock = nOperatorShaderBlock<kBlockSub>;
using nDivOperatorShaderBlock = nOperatorShaderBlock<kBlockDiv>;
using nDotOperatorShaderBlock = nOperatorShaderBlock<kBlockDot>;
using nCrossOperatorShaderBlock = nOperatorShaderBlock<kBlockCross>;
using nClampShaderBlock = nOperatorShaderBlock<kBlockClamp>; // input, min, max
using nNormalizeOperatorShaderBlock = nOperatorShaderBlock<kBlockNormalize>;
using nSinusShaderBlock = nOperatorShaderBlock<kBlockSinus>;
using nCosinusShaderBlock = nOperatorShaderBlock<kBlockCosinus>;
using nPowShaderBlock = nOperatorShaderBlock<kBlockPow>; // value, power
using nAbsShaderBlock = nOperatorShaderBlock<kBlockAbs>;
using nUnpackColorToVectorShaderBlock = nOperatorShaderBlock<kBlockUnpackColorToVector>;
using nPackVectorToColorShaderBlock = nOperatorShaderBlock<kBlockPackVectorToColor>;

// --- Kinds with parameters ----------------------------------------------------------

class nGeometryUVShaderBlock : public nShaderBlock {
public:
    explicit nGeometryUVShaderBlock(int32_t channel = 0)
        : nShaderBlock(kBlockGeometryUV), m_channel(channel) {}
    int32_t GetChannel() const { return m_channel; }
    void SetChannel(int32_t channel) { m_channel = channel; }

private:
    int32_t m_channel;
};

class nRenderBufferShaderBlock : public nShaderBlock {
public:
    explicit nRenderBufferShaderBlock(int32_t buffer = 0)
        : nShaderBlock(kBlockRenderBuffer), m_buffer(buffer) {}
    int32_t GetBuffer() const { return m_buffer; }
    void SetBuffer(int32_t buffer) { m_buffer = buffer; }

private:
    int32_t m_buffer;
};

// The texture belongs to the engine's texture cache; the block only watches
// it, so a texture the cache lets go of reads as none here.
class nTextureShaderBlock : public nShaderBlock {
public:
    explicit nTextureShaderBlock(nTexture* texture = nullptr)
        : nShaderBlock(kBlockTexture), m_texture(texture) {}
    nTexture* GetTexture() const { return m_texture.Get(); }
    void SetTexture(nTexture* texture) { m_texture = texture; }

private:
    nWeakPtr<nTexture> m_texture;
};

class nSampler2dShaderBlock : public nShaderBlock {
public:
    // Wraps: 1 repeats, 0 clamps.
    explicit nSampler2dShaderBlock(nShaderBlock* texture = nullptr, nShaderBlock* uv = nullptr,
                                   uint8_t wrap_u = 1, uint8_t wrap_v = 1)
        : nShaderBlock(kBlockSampler2d), m_wrap_u(wrap_u), m_wrap_v(wrap_v) {
        ConnectInputs(texture, uv);
    }
    uint8_t GetWrapU() const { return m_wrap_u; }
    uint8_t GetWrapV() const { return m_wrap_v; }
    void SetWrap(uint8_t wrap_u, uint8_t wrap_v) {
        m_wrap_u = wrap_u;
        m_wrap_v = wrap_v;
    }

private:
    uint8_t m_wrap_u;
    uint8_t m_wrap_v;
};

class nConstantShaderBlock : public nShaderBlock {
public:
    // Type none, 0, 0, 0, 0.
    nConstantShaderBlock() : nShaderBlock(kBlockConstant) {}
    nConstantShaderBlock(const nVector& value, int32_t type)
        : nShaderBlock(kBlockConstant), m_value(value), m_type(type) {}
    // A vec2.
    nConstantShaderBlock(float x, float y)
        : nShaderBlock(kBlockConstant), m_value(x, y, 0.0f, 0.0f), m_type(kShaderValueVec2) {}
    const nVector& GetValue() const { return m_value; }
    int32_t GetType() const { return m_type; }
    void SetValue(const nVector& value, int32_t type) {
        m_value = value;
        m_type = type;
    }

private:
    nVector m_value{0.0f, 0.0f, 0.0f, 0.0f};
    int32_t m_type = kShaderValueNone;
};

class nColorShaderBlock : public nShaderBlock {
public:
    explicit nColorShaderBlock(float r = 1.0f, float g = 1.0f, float b = 1.0f, float a = 1.0f)
        : nShaderBlock(kBlockColor), m_colour(r, g, b, a) {}
    const nVector& GetColor() const { return m_colour; }
    void SetColor(const nVector& colour) { m_colour = colour; }

private:
    nVector m_colour;
};

// Parameters: 0 diffuse, 1 specular, 2 emission, 3 ambient colour, 4
// shininess, 5 opacity.
class nMaterialParamShaderBlock : public nShaderBlock {
public:
    explicit nMaterialParamShaderBlock(int32_t parameter = 0)
        : nShaderBlock(kBlockMaterialParam), m_parameter(parameter) {}
    int32_t GetParameter() const { return m_parameter; }
    void SetParameter(int32_t parameter) { m_parameter = parameter; }

private:
    int32_t m_parameter;
};

// Selectors: 0 none, 1 x, 2 y, 3 z, 4 w.
class nSwizzleShaderBlock : public nShaderBlock {
public:
    explicit nSwizzleShaderBlock(nShaderBlock* input = nullptr, int32_t s0 = 0, int32_t s1 = 0,
                                 int32_t s2 = 0, int32_t s3 = 0)
        : nShaderBlock(kBlockSwizzle), m_selectors{s0, s1, s2, s3} {
        ConnectInputs(input);
    }
    int32_t GetSelector(int32_t i) const { return i >= 0 && i < 4 ? m_selectors[i] : 0; }
    void SetSelector(int32_t i, int32_t selector) {
        if (i >= 0 && i < 4) m_selectors[i] = selector;
    }

private:
    int32_t m_selectors[4];
};

// One selector per input: 0 the constant 0.0, 1 the constant 1.0, 2..5 the
// x, y, z or w of that input.
class nBuildShaderBlock : public nShaderBlock {
public:
    nBuildShaderBlock(nShaderBlock* x = nullptr, int32_t sx = 2, nShaderBlock* y = nullptr,
                      int32_t sy = 3, nShaderBlock* z = nullptr, int32_t sz = 4,
                      nShaderBlock* w = nullptr, int32_t sw = 5)
        : nShaderBlock(kBlockBuild), m_selectors{sx, sy, sz, sw} {
        ConnectInputs(x, y, z, w);
    }
    int32_t GetSelector(int32_t i) const { return i >= 0 && i < 4 ? m_selectors[i] : 0; }
    void SetSelector(int32_t i, int32_t selector) {
        if (i >= 0 && i < 4) m_selectors[i] = selector;
    }

private:
    int32_t m_selectors[4];
};

// --- The map --------------------------------------------------------------------------

class nShaderMap {
public:
    static constexpr int32_t kRootCount = kShaderChannelCount;
    // The channel names, which are also the document's tag names.
    static const char* const kRootNames[kRootCount];

    // Position (0, 0), no roots.
    nShaderMap();
    ~nShaderMap();
    nShaderMap(const nShaderMap&) = delete;
    nShaderMap& operator=(const nShaderMap&) = delete;

    // Reads a "ShaderMap" tag in place of the current graph; false (with an
    // error line, the map unchanged) for a tag of another name. Textures come
    // through the material reader's texture loader.
    bool Parse(nVantor* engine, nMetaFile* document, const nMetaTag* tag);
    // A new "ShaderMap" tag; null when it cannot be created.
    nMetaTag* Serialize(nMetaFile* document) const;

    // Appends every block reachable from block that list does not hold yet,
    // inputs before the blocks they feed.
    static void CollectBlocks(nList<nShaderBlock*>& list, nShaderBlock* block);
    // The same where listed holds what list does; it gains what is appended.
    static void CollectBlocks(nList<nShaderBlock*>& list,
                              std::unordered_set<const nShaderBlock*>& listed, nShaderBlock* block);
    // CollectBlocks for every root, in channel order.
    void CollectAllBlocks(nList<nShaderBlock*>& list,
                          std::unordered_set<const nShaderBlock*>& listed) const;
    // Empties the roots and deletes every block they reached, each once.
    void DeleteBlocks();

    // The map owns what its roots reach; setting a root deletes nothing.
    nShaderBlock* GetRoot(int32_t channel) const;
    void SetRoot(int32_t channel, nShaderBlock* block);
    bool HasRoot(int32_t channel) const { return GetRoot(channel) != nullptr; }
    bool IsEmpty() const;
    const nVector2& GetPosition() const { return m_position; }
    void SetPosition(const nVector2& position) { m_position = position; }
    // Equal when both serialize to the same tags.
    bool HasSameGraph(const nShaderMap& other) const;

private:
    nVector2 m_position;
    nShaderBlock* m_roots[kRootCount] = {};
};
