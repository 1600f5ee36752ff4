// Shader blocks: the kind table (ports, names, prefixes), typing rules,
// equality and the connection checks that keep a graph acyclic.
#include "shaderblock_internal.h"

#include "foundation/log.h"

#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr int32_t kNone = kShaderValueNone;
constexpr int32_t kFloat = kShaderValueFloat;
constexpr int32_t kVec2 = kShaderValueVec2;
constexpr int32_t kVec3 = kShaderValueVec3;
constexpr int32_t kVec4 = kShaderValueVec4;
constexpr int32_t kMat3 = kShaderValueMat3;
constexpr int32_t kMat4 = kShaderValueMat4;
constexpr int32_t kTexture = kShaderValueTexture;

constexpr int32_t kAny = kShaderMaskScalarOrVector;

struct nKindInfo {
    const char* name;
    const char* file_name; // in documents' "Type" tags
    const char* prefix;    // null: built from parameters
    int32_t fixed_type;    // 0: computed
    int32_t input_count;
    nShaderBlockPortInfo inputs[nShaderBlock::kMaxInputs];
    nShaderBlockPortInfo output;
};

constexpr nShaderBlockPortInfo kInputA{"Input A", "Source input A.", kAny};
constexpr nShaderBlockPortInfo kInputB{"Input B", "Source input B.", kAny};
constexpr nShaderBlockPortInfo kBuildInput[4] = {
    {"Input X", "Source component of the built vector.", kAny},
    {"Input Y", "Source component of the built vector.", kAny},
    {"Input Z", "Source component of the built vector.", kAny},
    {"Input W", "Source component of the built vector.", kAny},
};
constexpr nShaderBlockPortInfo kRadianInput{"Input", "Input value in radian.", kFloat};

// Indexed by kind; entry 0 only gives documents a name for no kind.
const nKindInfo kKinds[kShaderBlockKindCount + 1] = {
    {"", "None", "", 0, 0, {}, {}},
    {"Vertex Stream", "Invalid", "Vertex_", kVec4, 0, {}, {"Vertex", "Vertex stream.", 1}},
    {"Normal Stream", "Geometry Normal", "Nrm_", kVec3, 0, {}, {"Normal", "Normal stream.", 1}},
    {"UV Stream", "Geometry UV", nullptr, kVec2, 0, {}, {"UV", "UV stream.", 1}},
    {"Skinning Matrix",
     "Geometry Skinning",
     "SkinMtx_",
     kMat4,
     0,
     {},
     {"Skinned", "Skinned vector.", 1}},
    {"Vertex Color Stream",
     "Geometry RGB",
     "VtxClr_",
     kVec3,
     0,
     {},
     {"Color", "Vertex color stream.", 1}},
    {"Tangent Frame",
     "Geometry Tangent Frame",
     "TngFrm_",
     kMat3,
     0,
     {},
     {"Tangent", "Tangent frame.", 1}},
    {"Render Buffer",
     "Render Buffer",
     "RenderBuf_",
     kTexture,
     0,
     {},
     {"Buffer", "Texture object.", 1}},
    {"Texture", "Texture", "Tex_", kTexture, 0, {}, {"Texture", "Texture object.", 1}},
    {"Sampler 2D",
     "Sampler 2D",
     nullptr,
     0,
     2,
     {{"Texture", "Texture input.", kTexture}, {"UV Stream", "UV stream input.", kVec2}},
     {"Texel", "Texture sample.", 1}},
    {"Constant", "Constant", nullptr, 0, 0, {}, {"Constant", "Constant value.", 1}},
    {"Color", "Color", "Color_", kVec4, 0, {}, {"Color", "RGBA Color.", 1}},
    {"Material Parameter",
     "Material Parameter",
     nullptr,
     0,
     0,
     {},
     {"Parameter", "Material parameter.", 1}},
    {"Screen UV", "Screen UV", "ScnUV_", kVec2, 0, {}, {"Screen UV", "Screen position.", 1}},
    {"View Vector",
     "View Vector",
     "ViewV_",
     kVec3,
     0,
     {},
     {"World View", "View vector in world space.", 1}},
    {"Viewport",
     "Viewport",
     "Viewport_",
     kVec4,
     0,
     {},
     {"Viewport", "Viewport origin and dimension in 2d.", 1}},
    {"Normal View Matrix",
     "Normal View Matrix",
     "NormalViewMatrix_",
     kMat3,
     0,
     {},
     {"Normal View Matrix", "Normal view matrix.", 1}},
    {"Normal Matrix ",
     "Normal Matrix ",
     "NormalMatrix_",
     kMat3,
     0,
     {},
     {"Normal Matrix", "Normal matrix.", 1}},
    {"Model View Matrix ",
     "Model View Matrix",
     "ModelViewMatrix_",
     kMat4,
     0,
     {},
     {"Model View Matrix", "Model view matrix.", 1}},
    {"Model Matrix",
     "Model Matrix",
     "ModelMatrix_",
     kMat4,
     0,
     {},
     {"Model Matrix", "Model matrix.", 1}},
    {"Mix",
     "Mix",
     "Mix_",
     0,
     3,
     {kInputA, kInputB, {"Input K", "Source input K.", kFloat}},
     {"A*K+B*(1-K)", "Input A * Input K + Input B * (1.0 - Input K).", 1}},
    {"Add", "Add", "Add_", 0, 2, {kInputA, kInputB}, {"A+B", "Input A + Input B.", 1}},
    {"Mul",
     "Multiply",
     "Mul_",
     0,
     2,
     {{"Input A", "Source input A.", kShaderMaskAnyValue},
      {"Input B", "Source input B.", kShaderMaskAnyValue}},
     {"A*B", "Input A * Input B.", 1}},
    {"Sub", "Subtract", "Sub_", 0, 2, {kInputA, kInputB}, {"A-B", "Input A - Input B.", 1}},
    {"Div", "Divide", "Div_", 0, 2, {kInputA, kInputB}, {"A/B", "Input A / Input B.", 1}},
    {"Dot",
     "Dot",
     "Dot_",
     0,
     2,
     {kInputA, kInputB},
     {"A.Dot(B)", "The cosinus of the angle between A and B.", 1}},
    {"Cross",
     "Cross",
     "Crs_",
     0,
     2,
     {{"Input A", "Source input A.", kVec3}, {"Input B", "Source input B.", kVec3}},
     {"A.Cross(B)", "A vector perpendicular to both A and B.", 1}},
    {"Clamp",
     "Clamp",
     "Clmp_",
     0,
     3,
     {{"Input", "Source to clamp.", kAny},
      {"Min", "Minimum value.", kAny},
      {"Max", "Maximum value.", kAny}},
     {"Clamped", "Clamped input.", 1}},
    {"Normalize",
     "Normalize",
     "Nrmz_",
     0,
     1,
     {{"Input", "Source input.", kShaderMaskVector}},
     {"Normalized", "Normalized input.", 1}},
    {"Swizzle",
     "Swizzle",
     nullptr,
     0,
     1,
     {{"Input", "Source input to extract components from.", kAny}},
     {"Swizzled", "Swizzled input.", 1}},
    {"Build",
     "Build",
     nullptr,
     0,
     4,
     {kBuildInput[0], kBuildInput[1], kBuildInput[2], kBuildInput[3]},
     {"Built", "Built vector.", 1}},
    {"Sinus", "Sinus", "Sin_", kFloat, 1, {kRadianInput}, {"Sinus", "Sinus of input.", 1}},
    {"Cosinus", "Cosinus", "Cos_", kFloat, 1, {kRadianInput}, {"Cosinus", "Cosinus of input.", 1}},
    {"Pow",
     "Pow",
     "Pow_",
     kFloat,
     2,
     {{"Value", "Input value.", kFloat}, {"Power", "Power to raise value to.", kFloat}},
     {"Pow", "Value raised to power.", 1}},
    {"Abs",
     "Abs",
     "Abs_",
     0,
     1,
     {{"Value", "Input value.", kAny}},
     {"Abs", "Absolute value of input.", 1}},
    {"Unpack Color",
     "Unpack color to vector",
     "CToV_",
     0,
     1,
     {{"Input", "Vector in the [0;1] range.", kShaderMaskVec3OrVec4}},
     {"Unpacked [-1;1]", "Vector in the [-1;1] range.", 1}},
    {"Pack Vector",
     "Pack vector to color",
     "VToC_",
     0,
     1,
     {{"Input", "Vector in the [-1;1] range.", kShaderMaskVec3OrVec4}},
     {"Packed [0;1]", "Vector in the [0;1] range.", 1}},
    {"Clock", "Clock", "Clk_", kFloat, 0, {}, {"Clock (s)", "System clock in second.", 1}},
};

bool IsKnownKind(int32_t kind) { return kind >= 1 && kind <= kShaderBlockKindCount; }

const nKindInfo& KindOf(const nShaderBlock& block) { return kKinds[block.GetKind()]; }

// Operators whose output follows their inputs' types.
int32_t SameTypeOrNone(int32_t a, int32_t b, bool connected) {
    return connected && a == b ? a : kNone;
}

int32_t MulType(int32_t a, int32_t b) {
    const int32_t lo = a < b ? a : b;
    const int32_t hi = a < b ? b : a;
    switch (hi) {
    case kFloat:
    case kVec2:
    case kVec3:
    case kVec4: return lo == hi ? hi : kNone;
    case kMat3: return lo == kVec3 ? kVec3 : kNone;
    case kMat4: return lo == kVec4 ? kVec4 : kNone;
    default: return kNone;
    }
}

constexpr int32_t kVectorOfCount[5] = {kNone, kFloat, kVec2, kVec3, kVec4};

} // namespace

// ---------------------------------------------------------------------------
// Free functions

int32_t GetShaderChannelType(int32_t channel) {
    static const int32_t kTypes[kShaderChannelCount] = {kVec3,  kVec4, kFloat, kVec4,
                                                        kFloat, kVec4, kFloat};
    return channel >= 0 && channel < kShaderChannelCount ? kTypes[channel] : kNone;
}

const char* GetShaderBlockTypeName(int32_t kind) {
    return kind >= 0 && kind <= kShaderBlockKindCount ? kKinds[kind].file_name : "Invalid";
}

nShaderBlock* NewShaderBlock(int32_t kind) {
    switch (kind) {
    case kBlockGeometryUV: return new (std::nothrow) nGeometryUVShaderBlock();
    case kBlockRenderBuffer: return new (std::nothrow) nRenderBufferShaderBlock();
    case kBlockTexture: return new (std::nothrow) nTextureShaderBlock();
    case kBlockSampler2d: return new (std::nothrow) nSampler2dShaderBlock();
    case kBlockConstant: return new (std::nothrow) nConstantShaderBlock();
    case kBlockColor: return new (std::nothrow) nColorShaderBlock();
    case kBlockMaterialParam: return new (std::nothrow) nMaterialParamShaderBlock();
    case kBlockSwizzle: return new (std::nothrow) nSwizzleShaderBlock();
    case kBlockBuild: return new (std::nothrow) nBuildShaderBlock();
    default: break;
    }
    if (!IsKnownKind(kind)) return nullptr;
    // Every other kind is plain data: its kind and inputs.
    struct nGenericShaderBlock : nShaderBlock {
        explicit nGenericShaderBlock(int32_t k) : nShaderBlock(k) {}
    };
    return new (std::nothrow) nGenericShaderBlock(kind);
}

int32_t ShaderOutputTypeFrom(const nShaderBlock& block, const int32_t* input_types) {
    const nKindInfo& info = KindOf(block);
    if (info.fixed_type) return info.fixed_type;
    const int32_t* t = input_types;
    auto connected = [&block](int32_t i) { return block.GetInput(i) != nullptr; };
    switch (block.GetKind()) {
    case kBlockSampler2d: return connected(0) && connected(1) ? kVec4 : kNone;
    case kBlockConstant: return static_cast<const nConstantShaderBlock&>(block).GetType();
    case kBlockMaterialParam: {
        const int32_t parameter =
            static_cast<const nMaterialParamShaderBlock&>(block).GetParameter();
        return parameter == 4 || parameter == 5 ? kFloat : kVec4;
    }
    case kBlockMix:
        return connected(0) && connected(1) && connected(2) && t[0] == t[1] && t[2] == kFloat
                   ? t[0]
                   : kNone;
    case kBlockAdd:
    case kBlockSub:
    case kBlockDiv: return SameTypeOrNone(t[0], t[1], connected(0) && connected(1));
    case kBlockMul: return MulType(t[0], t[1]);
    case kBlockDot: return connected(0) && connected(1) && t[0] == t[1] ? kFloat : kNone;
    case kBlockCross:
        return connected(0) && connected(1) && (t[0] == t[1] || t[0] == kVec3) ? kVec3 : kNone;
    case kBlockClamp:
        return connected(0) && connected(1) && connected(2) && t[0] == t[1] && t[1] == t[2] ? t[0]
                                                                                            : kNone;
    case kBlockNormalize:
    case kBlockAbs:
    case kBlockUnpackColorToVector:
    case kBlockPackVectorToColor: return t[0];
    case kBlockSwizzle: {
        if (!connected(0) || t[0] == kNone) return kNone;
        const auto& swizzle = static_cast<const nSwizzleShaderBlock&>(block);
        int32_t count = 0;
        for (int32_t i = 0; i < 4; ++i) count += swizzle.GetSelector(i) != 0 ? 1 : 0;
        return kVectorOfCount[count];
    }
    case kBlockBuild: {
        const auto& build = static_cast<const nBuildShaderBlock&>(block);
        int32_t count = 0;
        for (int32_t i = 0; i < 4; ++i) {
            const int32_t selector = build.GetSelector(i);
            if (selector == 0 || selector == 1) {
                ++count;
                continue;
            }
            if (!connected(i)) break;
            if (t[i] == kNone) return kNone;
            ++count;
        }
        return kVectorOfCount[count];
    }
    default: return kNone;
    }
}

// ---------------------------------------------------------------------------
// nShaderBlock

nShaderBlock::nShaderBlock(int32_t kind) : m_kind(kind) {}

nShaderBlock::~nShaderBlock() = default;

void nShaderBlock::ConnectInputs(nShaderBlock* a, nShaderBlock* b, nShaderBlock* c,
                                 nShaderBlock* d) {
    nShaderBlock* const inputs[kMaxInputs] = {a, b, c, d};
    for (int32_t i = 0; i < kMaxInputs; ++i)
        if (inputs[i]) SetInput(i, inputs[i]);
}

int32_t nShaderBlock::GetInputCount() const { return KindOf(*this).input_count; }

nShaderBlock* nShaderBlock::GetInput(int32_t i) const {
    return i >= 0 && i < GetInputCount() ? m_inputs[i] : nullptr;
}

nShaderConnect TryConnect(nShaderBlock& block, int32_t i, nShaderBlock* input,
                          nShaderGraphQueries& queries) {
    // A cycle is told before the other faults: the reader reports it
    // whatever else is wrong with the connection.
    if (input && queries.ClosesCycle(block, *input)) return nShaderConnect::kCycle;
    if (i < 0 || i >= block.GetInputCount()) return nShaderConnect::kBadIndex;
    if (input && (queries.OutputTypeOf(*input) & KindOf(block).inputs[i].types) == 0)
        return nShaderConnect::kBadType;
    block.m_inputs[i] = input;
    return nShaderConnect::kOk;
}

nShaderConnect TryConnect(nShaderBlock& block, int32_t i, nShaderBlock* input) {
    // Without more knowledge, the graph below the input is walked.
    struct nWalkedGraph final : nShaderGraphQueries {
        bool ClosesCycle(const nShaderBlock& to, const nShaderBlock& from) override {
            return &from == &to || from.IsFedBy(&to);
        }
        int32_t OutputTypeOf(const nShaderBlock& from) override { return from.GetOutputType(); }
    } walked;
    return TryConnect(block, i, input, walked);
}

bool nShaderBlock::SetInput(int32_t i, nShaderBlock* block) {
    return TryConnect(*this, i, block) == nShaderConnect::kOk;
}

const nShaderBlockPortInfo* nShaderBlock::GetInputInfo(int32_t i) const {
    return i >= 0 && i < GetInputCount() ? &KindOf(*this).inputs[i] : nullptr;
}

const nShaderBlockPortInfo* nShaderBlock::GetOutputInfo() const { return &KindOf(*this).output; }

int32_t nShaderBlock::GetOutputType() const {
    const nKindInfo& info = KindOf(*this);
    if (info.fixed_type) return info.fixed_type;
    int32_t types[kMaxInputs] = {kNone, kNone, kNone, kNone};
    if (info.input_count == 0) return ShaderOutputTypeFrom(*this, types);
    // Each block of the graph below is typed once, bottom up, without
    // recursion: shared blocks would otherwise be typed once per path.
    std::unordered_map<const nShaderBlock*, int32_t> typed;
    std::vector<const nShaderBlock*> stack{this};
    while (!stack.empty()) {
        const nShaderBlock* block = stack.back();
        bool ready = true;
        for (int32_t i = 0; i < block->GetInputCount(); ++i) {
            const nShaderBlock* input = block->GetInput(i);
            if (input && !typed.count(input)) {
                stack.push_back(input);
                ready = false;
            }
        }
        if (!ready) continue;
        stack.pop_back();
        if (typed.count(block)) continue;
        for (int32_t i = 0; i < kMaxInputs; ++i) {
            const nShaderBlock* input = block->GetInput(i);
            types[i] = input ? typed[input] : kNone;
        }
        typed[block] = ShaderOutputTypeFrom(*block, types);
    }
    return typed[this];
}

nString nShaderBlock::GetName() const { return nString(KindOf(*this).name); }

nString nShaderBlock::GetVariablePrefix() const {
    const nKindInfo& info = KindOf(*this);
    if (info.prefix) return nString(info.prefix);
    switch (m_kind) {
    case kBlockGeometryUV:
        return nString::Format("UV%d_",
                               static_cast<const nGeometryUVShaderBlock*>(this)->GetChannel());
    case kBlockSampler2d: {
        const auto* sampler = static_cast<const nSampler2dShaderBlock*>(this);
        return nString::Format("Spl2d%s%s_", sampler->GetWrapU() ? "T" : "F",
                               sampler->GetWrapV() ? "T" : "F");
    }
    case kBlockConstant:
        switch (static_cast<const nConstantShaderBlock*>(this)->GetType()) {
        case kNone: return nString("ConstNone_");
        case kFloat: return nString("ConstFloat_");
        case kVec2: return nString("ConstVec2_");
        case kVec3: return nString("ConstVec3_");
        case kVec4: return nString("ConstVec4_");
        default:
            *g_log << "[!] "
                   << "Unknown constant.\n";
            return nString("ConstUnk_");
        }
    case kBlockMaterialParam:
        return nString::Format("MatParm%d_",
                               static_cast<const nMaterialParamShaderBlock*>(this)->GetParameter());
    case kBlockSwizzle: {
        const auto* s = static_cast<const nSwizzleShaderBlock*>(this);
        return nString::Format("Swz%d%d%d%d_", s->GetSelector(0), s->GetSelector(1),
                               s->GetSelector(2), s->GetSelector(3));
    }
    case kBlockBuild: {
        const auto* b = static_cast<const nBuildShaderBlock*>(this);
        return nString::Format("Bld%d%d%d%d_", b->GetSelector(0), b->GetSelector(1),
                               b->GetSelector(2), b->GetSelector(3));
    }
    default: return nString();
    }
}

bool nShaderBlock::IsEqual(const nShaderBlock* other) const {
    if (other == this) return true;
    if (!other || other->m_kind != m_kind) return false;
    switch (m_kind) {
    case kBlockGeometryVertex:
    case kBlockGeometryNormal:
    case kBlockGeometrySkinning:
    case kBlockGeometryVertexColor:
    case kBlockGeometryTangentFrame:
    case kBlockScreenUV:
    case kBlockViewVector:
    case kBlockViewport:
    case kBlockNormalViewMatrix:
    case kBlockNormalMatrix:
    case kBlockModelViewMatrix:
    case kBlockModelMatrix:
    case kBlockClock: return true;
    case kBlockGeometryUV:
        return static_cast<const nGeometryUVShaderBlock*>(this)->GetChannel() ==
               static_cast<const nGeometryUVShaderBlock*>(other)->GetChannel();
    case kBlockRenderBuffer:
        return static_cast<const nRenderBufferShaderBlock*>(this)->GetBuffer() ==
               static_cast<const nRenderBufferShaderBlock*>(other)->GetBuffer();
    case kBlockTexture:
        return static_cast<const nTextureShaderBlock*>(this)->GetTexture() ==
               static_cast<const nTextureShaderBlock*>(other)->GetTexture();
    case kBlockMaterialParam:
        return static_cast<const nMaterialParamShaderBlock*>(this)->GetParameter() ==
               static_cast<const nMaterialParamShaderBlock*>(other)->GetParameter();
    default: return false;
    }
}

bool nShaderBlock::IsFedBy(const nShaderBlock* block) const {
    if (!block || GetInputCount() == 0) return false;
    std::unordered_set<const nShaderBlock*> seen;
    std::vector<const nShaderBlock*> stack;
    return LiesBelow(*this, block, stack,
                     [&seen](const nShaderBlock* b) { return seen.insert(b).second; });
}
