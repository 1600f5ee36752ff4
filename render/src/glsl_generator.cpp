// The emitters of the compile context, one per block kind. Lines are built
// from "%s" templates without printf: they may be longer than any fixed
// buffer, and no number goes through the process locale.
#include "glsl_generator.h"

#include "foundation/log.h"

#include <charconv>
#include <cstring>
#include <initializer_list>
#include <new>

void AppendGLSLLine(std::string& out, const char* format,
                    std::initializer_list<const char*> args) {
    auto arg = args.begin();
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == 's' && arg != args.end()) {
            out += *arg++;
            ++p;
        } else {
            out += *p;
        }
    }
}

namespace {

// Emitters call back into the compiler for their inputs; past this depth a
// graph is refused rather than the stack run out.
constexpr int32_t kMaxCompileDepth = 1024;

void Line(std::string& out, const char* format, std::initializer_list<const char*> args) {
    AppendGLSLLine(out, format, args);
}

std::string Decimal(int32_t value, int width = 0) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    std::string text(digits, result.ptr);
    if (static_cast<int>(text.size()) < width)
        text.insert(0, static_cast<size_t>(width) - text.size(), '0');
    return text;
}

void Refuse(const char* message) { *g_log << "[!] " << message; }

void RefuseWithType(const char* message, int32_t type) {
    *g_log << "[!] " << message << type << ").\n";
}

bool IsMatrixOrTexture(int32_t type) {
    return type == kShaderValueMat3 || type == kShaderValueMat4 || type == kShaderValueTexture;
}

// A float or a vector: what GLSL's component-wise functions take.
bool IsScalarOrVector(int32_t type) {
    return type == kShaderValueFloat || type == kShaderValueVec2 || type == kShaderValueVec3 ||
           type == kShaderValueVec4;
}

struct nArithmetic {
    const char* op;
    const char* hint;
    const char* mismatch;
    const char* bad_type; // followed by the type and ").\n"
};

} // namespace

const char* GetGLSLTypeName(int32_t type) {
    switch (type) {
    case kShaderValueFloat: return "float";
    case kShaderValueVec2: return "vec2";
    case kShaderValueVec3: return "vec3";
    case kShaderValueVec4: return "vec4";
    // Products of two matrices keep their type.
    case kShaderValueMat3: return "mat3";
    case kShaderValueMat4: return "mat4";
    default: return "";
    }
}

std::string AssembleGLSLSource(const std::string& declarations, const std::string& body) {
    return declarations + "\nvoid main()\n{\n" + body + "}\n";
}

GL3_ShaderCompileContext::~GL3_ShaderCompileContext() { Free(); }

void GL3_ShaderCompileContext::Free() {
    m_key.clear();
    m_vertex_declarations.clear();
    m_vertex_body.clear();
    m_fragment_declarations.clear();
    m_fragment_body.clear();
    for (auto* node = m_variables.GetHead(); node; node = node->next) delete node->item;
    m_variables.Clear();
    m_own_blocks.clear();
    m_counter = 0;
    m_depth = 0;
}

void GL3_ShaderCompileContext::NewVariableName(GL3_ShaderBlock* record, const char* hint) {
    record->name = "_n_";
    record->name += hint ? hint : "var";
    record->name += Decimal(m_counter++, 4);
}

GL3_ShaderBlock* GL3_ShaderCompileContext::AddVariable(const nShaderBlock* block) {
    auto* record = new (std::nothrow) GL3_ShaderBlock();
    if (!record) return nullptr;
    record->block = block;
    if (!m_variables.InsertAfter(record)) {
        delete record;
        return nullptr;
    }
    return record;
}

void GL3_ShaderCompileContext::AppendKey(const char* text) {
    if (text) m_key += text;
}

GL3_ShaderBlock* GL3_ShaderCompileContext::FindVariable(const nShaderBlock* block) const {
    for (auto* node = m_variables.GetHead(); node; node = node->next)
        if (node->item->block == block) return node->item;
    return nullptr;
}

GL3_ShaderBlock* GL3_ShaderCompileContext::CompileBlock(const nShaderBlock* block,
                                                        const char* sink) {
    if (!block) return nullptr;
    AppendKey(sink);
    const nString prefix = block->GetVariablePrefix();
    AppendKey(prefix.CStr());
    const int32_t kind = block->GetKind();
    int32_t position = 0;
    for (auto* node = m_variables.GetHead(); node; node = node->next, ++position) {
        if (!node->item->block->IsEqual(block)) continue;
        // Textures and render buffers are told apart by what the key does not
        // carry: whether two of them are one variable must be in the key, or
        // a graph of two textures would get the program of one texture read
        // twice.
        if (kind == kBlockTexture || kind == kBlockRenderBuffer)
            AppendKey(("Same" + Decimal(position) + "_").c_str());
        return node->item;
    }
    if (kind < 1 || kind > kShaderBlockKindCount) {
        *g_log << "[!] "
               << "Unsupported render block type (" << kind << "), don't how to compile.\n";
        return nullptr;
    }
    if (m_depth >= kMaxCompileDepth) {
        *g_log << "[!] "
               << "Shader block graph deeper than " << kMaxCompileDepth
               << " blocks; not compiled.\n";
        return nullptr;
    }
    ++m_depth;
    GL3_ShaderBlock* record = Emit(block);
    --m_depth;
    return record;
}

GL3_ShaderBlock* GL3_ShaderCompileContext::Emit(const nShaderBlock* block) {
    GL3_ShaderBlock* r = AddVariable(block);
    if (!r) return nullptr;
    // The inputs, compiled in order; the first that fails ends the emitter.
    GL3_ShaderBlock* in[nShaderBlock::kMaxInputs] = {};
    const int32_t kind = block->GetKind();
    if (kind != kBlockBuild) {
        for (int32_t i = 0; i < block->GetInputCount(); ++i) {
            in[i] = CompileBlock(block->GetInput(i), nullptr);
            if (!in[i]) return nullptr;
        }
    }
    const char* a = in[0] ? in[0]->name.c_str() : "";
    const char* b = in[1] ? in[1]->name.c_str() : "";
    const char* c = in[2] ? in[2]->name.c_str() : "";
    const int32_t ta = in[0] ? in[0]->type : kShaderValueNone;
    const int32_t tb = in[1] ? in[1]->type : kShaderValueNone;
    const int32_t tc = in[2] ? in[2]->type : kShaderValueNone;
    std::string& vd = m_vertex_declarations;
    std::string& vb = m_vertex_body;
    std::string& fd = m_fragment_declarations;
    std::string& fb = m_fragment_body;
    // Names the record; its name as text for the lines.
    auto name = [this, r](const char* hint) {
        NewVariableName(r, hint);
        return r->name.c_str();
    };
    // The common case: a uniform or a fragment line of one template.
    auto simple = [&](const char* hint, std::string& section, const char* format, int32_t type) {
        Line(section, format, {name(hint)});
        r->type = type;
        return r;
    };
    auto varying = [&](const char* hint, const char* glsl_type, const char* value, int32_t type) {
        const char* n = name(hint);
        Line(vd, "varying %s %s;\n", {glsl_type, n});
        Line(vb, "%s = %s;\n", {n, value});
        Line(fd, "varying %s %s;\n", {glsl_type, n});
        r->type = type;
        return r;
    };
    auto arithmetic = [&](const nArithmetic& op) -> GL3_ShaderBlock* {
        if (ta != tb) return Refuse(op.mismatch), nullptr;
        if (ta == kShaderValueNone) return Refuse("Block has no output.\n"), nullptr;
        if (IsMatrixOrTexture(ta)) return RefuseWithType(op.bad_type, ta), nullptr;
        const char* n = name(op.hint);
        Line(fb, op.op, {GetGLSLTypeName(ta), n, a, b});
        r->type = ta;
        return r;
    };
    // Lines whose template reads the record's name and then a.
    auto unary = [&](const char* hint, const char* format, int32_t type) {
        const char* n = name(hint);
        Line(fb, format, {n, a});
        r->type = type;
        return r;
    };

    switch (kind) {
    case kBlockGeometryVertex: return varying("vertex", "vec4", "gl_Vertex", kShaderValueVec4);
    case kBlockGeometryNormal: {
        GL3_ShaderBlock v;
        NewVariableName(&v, "tmp_normal");
        const char* n = name("normal");
        Line(vd, "varying vec3 %s;\n", {v.name.c_str()});
        Line(vb, "%s = /*gl_NormalMatrix **/ gl_Normal;\n", {v.name.c_str()});
        Line(fd, "varying vec3 %s;\n", {v.name.c_str()});
        Line(fb, "vec3 %s = normalize(%s);\n", {n, v.name.c_str()});
        r->type = kShaderValueVec3;
        return r;
    }
    case kBlockGeometryUV: {
        const std::string channel =
            Decimal(static_cast<const nGeometryUVShaderBlock*>(block)->GetChannel());
        const std::string value = "vec2(gl_MultiTexCoord" + channel + ")";
        return varying("uv", "vec2", value.c_str(), kShaderValueVec2);
    }
    case kBlockGeometrySkinning: {
        const char* n = name("skin_mtx");
        Line(vd, "uniform mat4 skin_mtx[32];\nattribute vec4 skin_id, skin_w;\nvarying mat4 %s;\n",
             {n});
        Line(vb,
             "%s = (skin_mtx[int(skin_id.x)] * skin_w.x + skin_mtx[int(skin_id.y)] * skin_w.y + "
             "skin_mtx[int(skin_id.z)] * skin_w.z + skin_mtx[int(skin_id.w)] * skin_w.w) / "
             "(skin_w.x + skin_w.y + skin_w.z + skin_w.w);\n",
             {n});
        Line(fd, "varying mat4 %s;\n", {n});
        r->type = kShaderValueMat4;
        return r;
    }
    case kBlockGeometryVertexColor:
        return varying("vertex_color", "vec4", "gl_Color", kShaderValueVec4);
    case kBlockGeometryTangentFrame: {
        // The frame's third axis is the shared normal; the block that asks
        // for it stays with the context, as its variable names it.
        auto normal =
            std::unique_ptr<nShaderBlock>(new (std::nothrow) nGeometryNormalShaderBlock());
        if (!normal) return nullptr;
        GL3_ShaderBlock* n = CompileBlock(normal.get(), nullptr);
        m_own_blocks.push_back(std::move(normal));
        if (!n) return nullptr;
        const char* t = name("tangent_frame");
        Line(vd, "attribute vec3 attribute_tangent, attribute_bitangent;\nvarying vec3 _T, _B;\n",
             {});
        Line(vb,
             "_T = /*gl_NormalMatrix **/ attribute_tangent;\n_B = /*gl_NormalMatrix **/ "
             "attribute_bitangent;\n",
             {});
        Line(fd, "varying vec3 _T, _B;\n", {});
        Line(fb, "mat3 %s = mat3(normalize(_T), normalize(_B), %s);\n", {t, n->name.c_str()});
        r->type = kShaderValueMat3;
        return r;
    }
    case kBlockRenderBuffer:
        return simple("render_buffer", fd, "uniform sampler2D %s;\n", kShaderValueTexture);
    case kBlockTexture:
        return simple("sampler2D", fd, "uniform sampler2D %s;\n", kShaderValueTexture);
    case kBlockSampler2d: {
        if (ta != kShaderValueTexture || tb != kShaderValueVec2)
            return Refuse("Invalid input to the sampler2D block.\n"), nullptr;
        const char* n = name("color");
        Line(fb, "vec4 %s = texture2D(%s, %s);\n", {n, a, b});
        r->type = kShaderValueVec4;
        return r;
    }
    case kBlockConstant: {
        const int32_t type = static_cast<const nConstantShaderBlock*>(block)->GetType();
        const char* n = name("const");
        const bool valued = type == kShaderValueFloat || type == kShaderValueVec2 ||
                            type == kShaderValueVec3 || type == kShaderValueVec4;
        if (valued) Line(fd, "uniform %s %s;\n", {GetGLSLTypeName(type), n});
        r->type = valued ? type : kShaderValueNone;
        return r;
    }
    case kBlockColor: return simple("color", fd, "uniform vec4 %s;\n", kShaderValueVec4);
    case kBlockMaterialParam: {
        // The shininess line reads the glossiness back on the scale the
        // draws send it on.
        static_assert(kShininessPerGlossiness == 128.0f);
        static const char* const kLines[6] = {"vec4 %s = gl_FrontMaterial.diffuse;\n",
                                              "vec4 %s = gl_FrontMaterial.specular;\n",
                                              "vec4 %s = gl_FrontMaterial.emission;\n",
                                              "vec4 %s = gl_FrontMaterial.ambient;\n",
                                              "float %s = gl_FrontMaterial.shininess / 128.0;\n",
                                              "uniform float %s;\n"};
        const int32_t parameter =
            static_cast<const nMaterialParamShaderBlock*>(block)->GetParameter();
        const char* n = name("mat_param");
        if (parameter < 0 || parameter > 5) return r;
        Line(fd, kLines[parameter], {n});
        r->type = parameter >= 4 ? kShaderValueFloat : kShaderValueVec4;
        return r;
    }
    case kBlockScreenUV:
        return simple("screen_uv", fd, "vec2 %s = vec2(gl_FragCoord.x, gl_FragCoord.y);\n",
                      kShaderValueVec2);
    case kBlockViewVector: return simple("view_vector", fd, "uniform vec3 %s;\n", kShaderValueVec3);
    case kBlockViewport: return simple("viewport", fd, "uniform vec4 %s;\n", kShaderValueVec4);
    case kBlockNormalViewMatrix:
        return simple("normal_view_matrix", fd, "uniform mat3 %s;\n", kShaderValueMat3);
    case kBlockNormalMatrix:
        return simple("normal_matrix", fd, "uniform mat3 %s;\n", kShaderValueMat3);
    case kBlockModelViewMatrix:
        return simple("model_view_matrix", fd, "uniform mat4 %s;\n", kShaderValueMat4);
    case kBlockModelMatrix:
        return simple("model_matrix", fd, "uniform mat4 %s;\n", kShaderValueMat4);
    case kBlockMix: {
        if (ta != tb) return Refuse("Cannot mix blocks, output do not match.\n"), nullptr;
        if (ta == kShaderValueNone) return Refuse("Block has no output.\n"), nullptr;
        if (IsMatrixOrTexture(ta))
            return RefuseWithType("Cannot mix blocks, incorrect type (", ta), nullptr;
        // GLSL mixes by a float or by one factor per component.
        if (tc != kShaderValueFloat && tc != ta)
            return Refuse("Cannot mix blocks, output do not match.\n"), nullptr;
        const char* n = name("mix");
        // mix(B, A, K) = A * K + B * (1 - K)
        Line(fb, "%s %s = mix(%s, %s, %s);\n", {GetGLSLTypeName(ta), n, b, a, c});
        r->type = ta;
        return r;
    }
    case kBlockAdd:
        return arithmetic({"%s %s = %s + %s;\n", "add", "Cannot add blocks, output do not match.\n",
                           "Cannot add blocks ("});
    case kBlockSub:
        return arithmetic({"%s %s = %s - %s;\n", "sub",
                           "Cannot subtract blocks, output do not match.\n",
                           "Cannot subtract blocks ("});
    case kBlockDiv:
        return arithmetic({"%s %s = %s / %s;\n", "div",
                           "Cannot divide blocks, output do not match.\n",
                           "Cannot divide blocks ("});
    case kBlockMul: {
        if (ta == tb) {
            if (ta == kShaderValueNone) return Refuse("Block has no output.\n"), nullptr;
            if (ta == kShaderValueTexture) return Refuse("Cannot multiply textures.\n"), nullptr;
        } else {
            const int32_t lo = ta < tb ? ta : tb;
            const int32_t hi = ta < tb ? tb : ta;
            if (!(lo == kShaderValueVec3 && hi == kShaderValueMat3) &&
                !(lo == kShaderValueVec4 && hi == kShaderValueMat4))
                return Refuse("Cannot multiply blocks, output do not match.\n"), nullptr;
        }
        const int32_t type = ta < tb ? ta : tb;
        const char* n = name("mul");
        Line(fb, "%s %s = %s * %s;\n", {GetGLSLTypeName(type), n, a, b});
        r->type = type;
        return r;
    }
    case kBlockDot: {
        if (ta != tb) return Refuse("Cannot compute dot operator, output do not match.\n"), nullptr;
        if (!IsScalarOrVector(ta))
            return RefuseWithType("Cannot compute dot operator (", ta), nullptr;
        const char* n = name("dot");
        Line(fb, "float %s = dot(%s, %s);\n", {n, a, b});
        r->type = kShaderValueFloat;
        return r;
    }
    case kBlockCross: {
        if (ta != kShaderValueVec3 || tb != kShaderValueVec3)
            return Refuse("Cannot only compute cross product on Vector3.\n"), nullptr;
        const char* n = name("cross");
        Line(fb, "vec3 %s = cross(%s, %s);\n", {n, a, b});
        r->type = kShaderValueVec3;
        return r;
    }
    case kBlockClamp: {
        // GLSL clamps between bounds of the input's type or between floats.
        if (!IsScalarOrVector(ta) || tb != tc || (tb != ta && tb != kShaderValueFloat))
            return Refuse(".\n"), nullptr;
        const char* n = name("clamp");
        Line(fb, "%s %s = clamp(%s, %s, %s);\n", {GetGLSLTypeName(ta), n, a, b, c});
        r->type = ta;
        return r;
    }
    case kBlockNormalize: {
        if (!IsScalarOrVector(ta)) return RefuseWithType("Cannot normalize (", ta), nullptr;
        const char* n = name("normalized");
        Line(fb, "%s %s = normalize(%s);\n", {GetGLSLTypeName(ta), n, a});
        r->type = ta;
        return r;
    }
    case kBlockSwizzle: return EmitSwizzle(block, r, in[0]);
    case kBlockBuild: return EmitBuild(block, r);
    case kBlockSinus:
    case kBlockCosinus:
        if (ta != kShaderValueFloat) return Refuse("Incompatible source type.\n"), nullptr;
        return kind == kBlockSinus ? unary("sin", "float %s = sin(%s);\n", kShaderValueFloat)
                                   : unary("cos", "float %s = cos(%s);\n", kShaderValueFloat);
    case kBlockPow: {
        if (ta != kShaderValueFloat) return Refuse("Incompatible value type.\n"), nullptr;
        if (tb != kShaderValueFloat) return Refuse("Incompatible power type.\n"), nullptr;
        const char* n = name("pow");
        Line(fb, "float %s = pow(%s, %s);\n", {n, a, b});
        r->type = kShaderValueFloat;
        return r;
    }
    case kBlockAbs:
        switch (ta) {
        case kShaderValueFloat: return unary("abs", "float %s = abs(%s);\n", ta);
        case kShaderValueVec2: return unary("abs", "vec2 %s = abs(%s);\n", ta);
        case kShaderValueVec3: return unary("abs", "vec3 %s = abs(%s);\n", ta);
        case kShaderValueVec4: return unary("abs", "vec4 %s = vec4(abs(%s.xyz), 1.0);\n", ta);
        default: return Refuse("Incompatible value type.\n"), nullptr;
        }
    case kBlockUnpackColorToVector:
        if (ta == kShaderValueVec3)
            return unary("unpacked_vector",
                         "vec3 %s = (%s - vec3(0.5, 0.5, 0.5)) * vec3(2.0, 2.0, 2.0);\n", ta);
        if (ta == kShaderValueVec4)
            return unary("unpacked_vector",
                         "vec4 %s = (%s - vec4(0.5, 0.5, 0.5, 0.0)) * vec4(2.0, 2.0, 2.0, 1.0);\n",
                         ta);
        return Refuse("Invalid input to unpack to vector.\n"), nullptr;
    case kBlockPackVectorToColor:
        if (ta == kShaderValueVec3)
            return unary("packed_vector",
                         "vec3 %s = (%s + vec3(1.0, 1.0, 1.0)) * vec3(0.5, 0.5, 0.5);\n", ta);
        if (ta == kShaderValueVec4)
            return unary("packed_vector",
                         "vec4 %s = (%s + vec4(1.0, 1.0, 1.0, 0.0)) * vec4(0.5, 0.5, 0.5, 1.0);\n",
                         ta);
        return Refuse("Invalid input to pack to vector.\n"), nullptr;
    case kBlockClock: return simple("clock", fd, "uniform float %s;\n", kShaderValueFloat);
    default: return nullptr;
    }
}

GL3_ShaderBlock* GL3_ShaderCompileContext::EmitSwizzle(const nShaderBlock* block,
                                                       GL3_ShaderBlock* r,
                                                       const GL3_ShaderBlock* input) {
    const auto* swizzle = static_cast<const nSwizzleShaderBlock*>(block);
    const int32_t type = block->GetOutputType();
    if (type == kShaderValueNone) return Refuse("Invalid swizzle, no output.\n"), nullptr;
    int32_t selectors[4];
    for (int32_t i = 0; i < 4; ++i) selectors[i] = swizzle->GetSelector(i);
    auto further = [&selectors](int32_t i) {
        for (int32_t j = i + 1; j < 4; ++j)
            if (selectors[j] != 0) return true;
        return false;
    };
    const char* t = GetGLSLTypeName(type);
    std::string& fb = m_fragment_body;
    if (input->type == kShaderValueFloat) {
        // A float repeated: vec3(f,f,f). Unset selectors are skipped, as
        // they are for vectors; the type counts only the set ones.
        NewVariableName(r, "swizzle");
        Line(fb, "%s %s = %s(", {t, r->name.c_str(), t});
        for (int32_t i = 0; i < 4; ++i) {
            if (selectors[i] == 0) continue;
            if (selectors[i] != 1) return Refuse("Impossible swizzle.\n"), nullptr;
            fb += input->name;
            fb += further(i) ? "," : ")";
        }
    } else {
        int32_t components = 0;
        switch (input->type) {
        case kShaderValueVec2: components = 2; break;
        case kShaderValueVec3: components = 3; break;
        case kShaderValueVec4: components = 4; break;
        default: return Refuse("Invalid component to swizzle.\n"), nullptr;
        }
        NewVariableName(r, "swizzle");
        Line(fb, "%s %s = %s.", {t, r->name.c_str(), input->name.c_str()});
        for (int32_t i = 0; i < 4; ++i) {
            if (selectors[i] == 0) continue;
            if (selectors[i] < 1 || selectors[i] > components)
                return Refuse("Invalid component to swizzle.\n"), nullptr;
            fb += "xyzw"[selectors[i] - 1];
        }
    }
    fb += ";\n";
    r->type = type;
    return r;
}

GL3_ShaderBlock* GL3_ShaderCompileContext::EmitBuild(const nShaderBlock* block,
                                                     GL3_ShaderBlock* r) {
    static const char* const kTemplates[5] = {
        nullptr, "float %s = %s;\n", "vec2 %s = vec2(%s, %s);\n", "vec3 %s = vec3(%s, %s, %s);\n",
        "vec4 %s = vec4(%s, %s, %s, %s);\n"};
    static const int32_t kTypes[5] = {kShaderValueNone, kShaderValueFloat, kShaderValueVec2,
                                      kShaderValueVec3, kShaderValueVec4};
    const auto* build = static_cast<const nBuildShaderBlock*>(block);
    std::string components[4];
    int32_t count = 0;
    for (int32_t i = 0; i < 4; ++i) {
        const int32_t selector = build->GetSelector(i);
        if (selector == 0 || selector == 1) {
            components[count++] = selector == 0 ? "0.0" : "1.0";
            continue;
        }
        if (selector < 2 || selector > 5) continue;
        const nShaderBlock* input = block->GetInput(i);
        if (!input) break;
        const GL3_ShaderBlock* compiled = CompileBlock(input, nullptr);
        if (!compiled) return nullptr;
        // The component must exist: x and y of a vec2, up to z of a vec3.
        const int32_t needed = selector - 1;
        const int32_t has = compiled->type == kShaderValueFloat  ? 4
                            : compiled->type == kShaderValueVec2 ? 2
                            : compiled->type == kShaderValueVec3 ? 3
                            : compiled->type == kShaderValueVec4 ? 4
                                                                 : 0;
        if (needed > has) return Refuse("Invalid component to build.\n"), nullptr;
        components[count] = compiled->name;
        if (compiled->type != kShaderValueFloat) {
            components[count] += '.';
            components[count] += "xyzw"[selector - 2];
        }
        ++count;
    }
    if (count == 0) return r;
    NewVariableName(r, "built");
    Line(m_fragment_body, kTemplates[count],
         {r->name.c_str(), components[0].c_str(), components[1].c_str(), components[2].c_str(),
          components[3].c_str()});
    r->type = kTypes[count];
    return r;
}
