// Materials and lights of the OpenGL renderer: a material gets one program
// per pass kind of the deferred path out of its shader map (the pass texts
// around its compiled sinks are written here), a light the library shaders
// the lighting pass draws it with.
#include "gl3_materials.h"

#include "engine/material.h"
#include "engine/shadermap.h"
#include "foundation/log.h"
#include "gl3_renderer.h"
#include "gl3_shaderlibrary.h"
#include "scene/light.h"

#include <charconv>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// The four sections of a program, appended through "%s" templates.
class PassText {
public:
    explicit PassText(GL3_ShaderCompileContext& context) : m_context(context) {}

    void VD(const char* format, std::initializer_list<const char*> args = {}) {
        m_context.AppendVertexDeclarations(Format(format, args));
    }
    void VB(const char* format, std::initializer_list<const char*> args = {}) {
        m_context.AppendVertexBody(Format(format, args));
    }
    void FD(const char* format, std::initializer_list<const char*> args = {}) {
        m_context.AppendFragmentDeclarations(Format(format, args));
    }
    void FB(const char* format, std::initializer_list<const char*> args = {}) {
        m_context.AppendFragmentBody(Format(format, args));
    }

private:
    const char* Format(const char* format, std::initializer_list<const char*> args) {
        m_line.clear();
        AppendGLSLLine(m_line, format, args);
        return m_line.c_str();
    }

    GL3_ShaderCompileContext& m_context;
    std::string m_line;
};

// Opacity ramps in over this much depth in front of what the normal-depth
// pass saw. 2.0, not 2: GLSL 1.10 multiplies no int by a float.
constexpr const char* kContrastFunction =
    "float\tContrast(float vinput, float power)\n{\n\tfloat\tvoutput = 0.5 * pow(clamp(2.0 * "
    "(vinput > 0.5 ? 1.0 - vinput : vinput), 0.0, 1.0), power);\n\treturn (vinput > 0.5) ? 1.0 "
    "- voutput : voutput;\n}\n";

// A channel's compiled sink as a pass reads it: an expression of the
// channel's type (a colour channel's red, green and blue), or empty when the
// sink gives nothing a pass can use (it did not compile, or its value has no
// type or another type), which counts as no sink: the pass writes its
// default. A float or a vec3 given for a colour is that colour.
std::string SinkValue(const GL3_ShaderBlock* sink, int32_t channel) {
    if (!sink) return std::string();
    const int32_t type = sink->type;
    const int32_t wanted = GetShaderChannelType(channel);
    if (wanted == kShaderValueVec4) {
        if (type == kShaderValueVec4 || type == kShaderValueVec3) return sink->name + ".xyz";
        if (type == kShaderValueFloat) return "vec3(" + sink->name + ")";
        return std::string();
    }
    return type == wanted ? sink->name : std::string();
}

std::string CompileSink(GL3_ShaderCompileContext& context, const nShaderMap* map,
                        int32_t channel, const char* sink) {
    const nShaderBlock* root = map ? map->GetRoot(channel) : nullptr;
    return root ? SinkValue(context.CompileBlock(root, sink), channel) : std::string();
}

// The opacity part: adds the soft depth and the alpha test around the
// compiled Opacity sink and gives the expression that holds the opacity
// (empty without one).
std::string AddOpacity(GL3_ShaderCompileContext& context, PassText& text, int32_t pass,
                       const nMaterial& material, const nShaderMap* map, bool discard_tests,
                       bool always_test) {
    std::string opacity = CompileSink(context, map, kShaderChannelOpacity, "OpacitySink_");
    if (opacity.empty()) return opacity;
    // The normal-depth pass writes the map soft depth reads, and a shadow
    // map has no soft edges: only colour passes fade.
    const bool soft = material.HasFlag(kMaterialAlphaSoftZ) && pass != kPassNormalDepth &&
                      pass != kPassShadow;
    if (soft) {
        text.VD("varying float soft_depth;\n");
        text.VB("soft_depth = gl_Position.z;\n");
        text.FD("varying float soft_depth;\n");
        text.FD("uniform sampler2D normal_depth_map;\n");
        text.FD("uniform vec2 inverse_buffer_size;\n");
        text.FB("float screen_depth = texture2D(normal_depth_map, vec2(gl_FragCoord.x, "
                "gl_FragCoord.y) * inverse_buffer_size).w;\n");
        text.FD(kContrastFunction);
        // The sink may be a uniform or a varying, which GLSL does not let a
        // program assign to: the faded value gets a local of its own.
        text.FB("float soft_opacity = %s * Contrast((screen_depth - soft_depth) / 0.5, 2.0);\n",
                {opacity.c_str()});
        opacity = "soft_opacity";
        context.AppendKey("ASoftZ_");
    }
    if (material.HasFlag(kMaterialAlphaToFrame) && !always_test) {
        context.AppendKey("AToFrame_");
        return opacity;
    }
    if (!discard_tests) return opacity;
    text.FD("uniform float alpha_threshold;\n");
    text.FD("uniform sampler2D dither_map;\n");
    text.FB("vec2\tscreen_space = vec2(gl_FragCoord.x, gl_FragCoord.y) / vec2(8.0, 8.0);\n");
    text.FB("if ((%s + 0.01) < texture2D(dither_map, screen_space).x) discard;\n",
            {opacity.c_str()});
    // The threshold is part of the text, so it is part of the key: materials
    // that differ in it alone get programs of their own.
    const std::string threshold = FormatAlphaThreshold(material.GetAlphaThreshold());
    text.FB("if (%s < %s) discard;\n", {opacity.c_str(), threshold.c_str()});
    context.AppendKey(("ATest" + threshold + "_").c_str());
    return opacity;
}

} // namespace

std::string FormatAlphaThreshold(float threshold) {
    double value = threshold;
    if (!(value >= 0.01)) value = 0.01;
    if (value > 1.0) value = 1.0;
    char digits[32];
    const auto result =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
    return std::string(digits, result.ptr);
}

bool DiscardTestsCanBeLeftOut(const nMaterial& material) {
    if (material.HasFlag(kMaterialAlphaSoftZ)) return false;
    const nShaderMap* map = material.GetShaderMap();
    const nShaderBlock* opacity = map ? map->GetRoot(kShaderChannelOpacity) : nullptr;
    if (!opacity) return true;
    return opacity->GetKind() == kBlockMaterialParam &&
           static_cast<const nMaterialParamShaderBlock*>(opacity)->GetParameter() == 5;
}

namespace {

// The program of one pass kind for the material with the graph given. Without
// discard_tests it leaves out the clip plane and the alpha tests; with
// always_test the opacity is tested against the threshold even where the
// material lets it reach the frame.
void GeneratePass(GL3_ShaderCompileContext& context, int32_t pass, const nMaterial& material,
                  const nShaderMap* map, const nShaderBlock* vertex, const nShaderBlock* skin,
                  bool discard_tests, bool always_test) {
    PassText text(context);
    // Programs without the tests differ in text only there: the key tells
    // them apart from the others of the same graph.
    if (!discard_tests) context.AppendKey("NoDiscard_");

    const GL3_ShaderBlock* v = context.CompileBlock(vertex, "VtxSink_");
    const char* position = v ? v->name.c_str() : "gl_Vertex";
    text.VD("varying vec3 frag_world_pos;");
    const GL3_ShaderBlock* s = skin ? context.CompileBlock(skin, nullptr) : nullptr;
    if (s) {
        text.VB("gl_Position = gl_ModelViewProjectionMatrix * %s * %s;\n",
                {s->name.c_str(), position});
        text.VB("frag_world_pos = (gl_ModelViewMatrix * %s * %s).xyz;",
                {s->name.c_str(), position});
    } else {
        text.VB("gl_Position = gl_ModelViewProjectionMatrix * %s;\n", {position});
        text.VB("frag_world_pos = (gl_ModelViewMatrix * %s).xyz;\n", {position});
    }

    text.FD("varying vec3 frag_world_pos;");
    if (discard_tests) {
        text.FD("uniform float user_clip_d;\n");
        text.FD("uniform vec3 user_clip_n;\n");
        text.FB("if ((dot(user_clip_n, user_clip_n) > 0.1) && ((dot(frag_world_pos, "
                "user_clip_n) + user_clip_d) > 0.0)) discard;");
    }

    const std::string opacity =
        AddOpacity(context, text, pass, material, map, discard_tests, always_test);
    const char* o = opacity.empty() ? "1.0" : opacity.c_str();

    switch (pass) {
    case kPassForward: {
        const std::string d = CompileSink(context, map, kShaderChannelDiffuse, "DiffuseSink_");
        if (!d.empty())
            text.FB("gl_FragColor = vec4(%s, %s);", {d.c_str(), o});
        else
            text.FB("gl_FragColor = vec4(1.0, 0.0, 1.0, 1.0);");
        break;
    }
    case kPassNormalDepth: {
        const std::string n = CompileSink(context, map, kShaderChannelNormal, "NormalSink_");
        const char* normal = !n.empty() ? n.c_str() : "vec3(0.0, 0.0, 0.0)";
        text.VD("varying float depth;\n");
        text.VB("depth = gl_Position.z;\n");
        text.FD("varying float depth;\n");
        if (s) {
            // GLSL 1.10 makes no mat3 of a mat4: the rotation is taken
            // column by column.
            const char* m = s->name.c_str();
            text.FB("gl_FragColor = vec4(normalize(gl_NormalMatrix * (mat3(%s[0].xyz, %s[1].xyz, "
                    "%s[2].xyz) * %s)), depth);\n",
                    {m, m, m, normal});
        } else {
            text.FB("gl_FragColor = vec4(normalize(gl_NormalMatrix * %s), depth);\n", {normal});
        }
        break;
    }
    case kPassShadow:
        text.FB("gl_FragColor = vec4(gl_FragCoord.z);");
        text.FB("gl_FragDepth = gl_FragCoord.z;");
        break;
    case kPassAttributes: {
        const std::string d = CompileSink(context, map, kShaderChannelDiffuse, "DiffuseSink_");
        const std::string sp = CompileSink(context, map, kShaderChannelSpecular, "SpecularSink_");
        const std::string g = CompileSink(context, map, kShaderChannelGlossiness, "GlossinessSink_");
        const std::string c = CompileSink(context, map, kShaderChannelConstant, "ConstantSink_");
        const char* alpha =
            material.HasFlag(kMaterialAlphaToFrame) && !opacity.empty() ? o : "1.0";
        text.FB("\t\t\t\tgl_FragData[0] = vec4(%s, %s);\n\t\t\t\tgl_FragData[1] = vec4(%s, "
                "%s);\n\t\t\t\tgl_FragData[2] = vec4(%s, %s);\n\t\t\t\t",
                {d.empty() ? "1.0, 1.0, 1.0" : d.c_str(), alpha,
                 sp.empty() ? "0.0, 0.0, 0.0" : sp.c_str(), g.empty() ? "0.1" : g.c_str(),
                 c.empty() ? "0.0, 0.0, 0.0" : c.c_str(), "0.0"});
        break;
    }
    default: break;
    }
}

// The swizzle selector of a vector's fourth component.
constexpr int32_t kSwizzleW = 4;

// Blocks made one by one, deleted together unless a map takes them.
class BlockMaker {
public:
    template <class Block, class... Args> Block* Make(Args&&... args) {
        Block* block = new (std::nothrow) Block(std::forward<Args>(args)...);
        if (!block) m_failed = true;
        else m_made.emplace_back(block);
        return block;
    }
    bool Failed() const { return m_failed; }
    // The map owns every block made from here on.
    void HandOver() {
        for (std::unique_ptr<nShaderBlock>& block : m_made) block.release();
        m_made.clear();
    }

private:
    std::vector<std::unique_ptr<nShaderBlock>> m_made;
    bool m_failed = false;
};

} // namespace

void GenerateMaterialPass(GL3_ShaderCompileContext& context, int32_t pass,
                          const nMaterial& material, const nShaderBlock* vertex,
                          const nShaderBlock* skin, bool discard_tests) {
    GeneratePass(context, pass, material, material.GetShaderMap(), vertex, skin, discard_tests,
                 false);
}

nShaderMap* BuildParticleOpacityMap(const nMaterial& material) {
    BlockMaker make;
    // The material's opacity times the emitter's alpha (the opacity
    // parameter's upload), times the particle's own, which comes with its
    // colour.
    nShaderBlock* opacity = make.Make<nMulOperatorShaderBlock>(
        make.Make<nMaterialParamShaderBlock>(5),
        make.Make<nSwizzleShaderBlock>(make.Make<nGeometryVertexColorShaderBlock>(), kSwizzleW));
    // Every corner of a particle's quad has the same coordinates on every
    // unit: the first set serves any stage.
    if (const nTextureStage* stage = material.GetChannelStage(kChannelOpacity, true)) {
        nShaderBlock* texel = make.Make<nSampler2dShaderBlock>(
            make.Make<nTextureShaderBlock>(stage->texture.Get()),
            make.Make<nGeometryUVShaderBlock>(0), stage->wrap_u ? 1 : 0, stage->wrap_v ? 1 : 0);
        opacity = make.Make<nMulOperatorShaderBlock>(
            make.Make<nSwizzleShaderBlock>(texel, kSwizzleW), opacity);
    }
    if (make.Failed()) return nullptr;
    nShaderMap* map = new (std::nothrow) nShaderMap();
    if (!map) return nullptr;
    map->SetRoot(kShaderChannelOpacity, opacity);
    make.HandOver();
    return map;
}

void GenerateParticleShadowPass(GL3_ShaderCompileContext& context, const nMaterial& material,
                                const nShaderMap& opacity, const nShaderBlock* vertex) {
    // A shadow map cannot blend: the particles' opacity is always tested,
    // also for a material whose opacity reaches the frame.
    GeneratePass(context, kPassShadow, material, &opacity, vertex, nullptr, true, true);
    context.AppendKey("Particles_");
}

nLightShaderNames ChooseLightShaders(const nLightShaderQuery& q) {
    nLightShaderNames names;
    // A point light in "Map" mode draws with shadow maps only while the
    // renderer makes them, as spot and parallel lights do.
    const bool maps = q.shadow == kShadowMap && q.shadow_mapping;
    if (q.shader && q.shader[0]) {
        names.light = q.shader;
        // A light's own program in "PMap" mode decides what alpha it writes.
        names.blend_by_alpha = q.shadow == kShadowPMap;
    } else {
        switch (q.type) {
        case kLightPoint:
            names.light = maps                         ? "core::pointlight_shadowmap"
                          : q.specular_intensity > 0.0f ? "core::pointlight_specular"
                                                        : "core::pointlight";
            break;
        case kLightParallel:
            names.light = maps && q.linear_shadow ? "core::linearlight_pssm" : "core::linearlight";
            break;
        case kLightSpot:
            if (maps) {
                names.light = q.projection ? "core::projective_spotlight_shadowmap"
                                           : "core::spotlight_shadowmap";
            } else if (q.projection && q.shadow == kShadowPMap) {
                names.light = "core::projective_spotlight_shadow";
                names.blend_by_alpha = true;
            } else if (q.projection) {
                names.light = "core::projective_spotlight";
            } else {
                names.light =
                    q.specular_intensity > 0.0f ? "core::spotlight_specular" : "core::spotlight";
            }
            break;
        default: break;
        }
    }
    if (q.volumetric) {
        switch (q.type) {
        case kLightPoint:
            names.volumetric =
                maps ? "core::volumetric_sphere_shadowmap" : "core::volumetric_sphere";
            break;
        case kLightSpot:
            names.volumetric = maps ? "core::volumetric_cone_shadowmap" : "core::volumetric_cone";
            break;
        case kLightParallel:
            if (maps) names.volumetric = "core::shader_volumetric_fog_pssm";
            break;
        default: break;
        }
    }
    return names;
}

nGL3Renderer::GL_MaterialData* MaterialDataOf(const nMaterial* material) {
    return material ? RecordOf<nGL3Renderer::GL_MaterialData>(material->GetRenderData())
                    : nullptr;
}

// Lights keep the record untyped; the renderer stores its own records there.
nGL3Renderer::GL_LightData* nGL3Renderer::LightDataOf(const nLight* light) {
    return light ? dynamic_cast<GL_LightData*>(static_cast<nRenderData*>(light->GetRendererData()))
                 : nullptr;
}

nGL3Renderer::GL_MaterialData::~GL_MaterialData() { DeleteMaps(); }

void nGL3Renderer::GL_MaterialData::DeleteMaps() {
    for (GL3_RenderMap** map :
         {&normal_depth_map, &attribute_map, &forward_map, &shadow_map, &particle_shadow_map}) {
        delete *map;
        *map = nullptr;
    }
    particle_shadow_tried = false;
    for (int pass = 0; pass < 6; ++pass) {
        delete tested[pass];
        tested[pass] = nullptr;
        tested_made[pass] = false;
    }
    tests_left_out = false;
}

bool nGL3Renderer::SetupMaterial(nMaterial* material) {
    if (!material || material->GetRenderData()) return false;
    auto* data = new (std::nothrow) GL_MaterialData();
    if (!data) return false;
    material->SetRenderData(data);
    UpdateMaterial(material);
    return true;
}

void nGL3Renderer::FreeMaterial(nMaterial* material) {
    if (!material) return;
    delete material->GetRenderData();
    material->SetRenderData(nullptr);
}

namespace {

nGL3Renderer::MaterialColours ColoursOf(const nMaterial& material) {
    return {material.GetDiffuse(), material.GetAmbient(), material.GetSpecular(),
            material.GetSelfIllumination()};
}

} // namespace

nGL3Renderer::MaterialColours nGL3Renderer::GetMaterialColours(const nMaterial* material) {
    if (const GL_MaterialData* data = MaterialDataOf(material)) return data->colours;
    return material ? ColoursOf(*material) : MaterialColours();
}

void nGL3Renderer::UpdateMaterial(nMaterial* material) {
    GL_MaterialData* data = MaterialDataOf(material);
    if (!data) return;
    data->colours = ColoursOf(*material);
    if (!material->GetShaderMap()) material->SetShaderMap(material->BuildShaderTreeFromFixedFunction());
    data->DeleteMaps();
    // Programs need the context; a material updated while the renderer is
    // closed is compiled at its next update.
    if (HasSystemFlag(kSystemDisableShader) || !IsOpen()) {
        m_compile_context.Free();
        return;
    }
    struct Pass {
        int32_t kind;
        GL3_RenderMap* GL_MaterialData::*map;
    };
    static const Pass kPasses[] = {{kPassForward, &GL_MaterialData::forward_map},
                                   {kPassNormalDepth, &GL_MaterialData::normal_depth_map},
                                   {kPassShadow, &GL_MaterialData::shadow_map},
                                   {kPassAttributes, &GL_MaterialData::attribute_map}};
    // The forward map keeps its tests: the particles that draw with it fade
    // by their own opacity.
    const auto compile = [&](bool leave_out) {
        for (const Pass& pass : kPasses) {
            bool refused = false;
            GL3_RenderMap* map = CompileMaterialPass(
                pass.kind, material, !leave_out || pass.kind == kPassForward, &refused);
            // A material is drawn with all its programs or with none.
            if (refused) {
                data->DeleteMaps();
                return;
            }
            data->*pass.map = map;
        }
        data->tests_left_out = leave_out;
    };
    const bool leave_out = DiscardTestsCanBeLeftOut(*material);
    compile(leave_out);
    // The tests take a texture unit more (the dither map): a material whose
    // maps without them fill every unit is refused with them, as before.
    if (leave_out) {
        const int32_t limit = GetProgramTextureSlots();
        for (GL3_RenderMap* map : {data->normal_depth_map, data->attribute_map, data->shadow_map})
            if (map && map->GetSlotCount() >= limit) {
                data->DeleteMaps();
                compile(false);
                break;
            }
    }
}

GL3_RenderMap* nGL3Renderer::CompileMaterialPass(int32_t pass, nMaterial* material,
                                                 bool discard_tests, bool* refused) {
    const std::unique_ptr<nShaderBlock> vertex(new (std::nothrow) nGeometryVertexShaderBlock());
    const std::unique_ptr<nShaderBlock> skin(
        material->HasFlag(kMaterialSkinned) ? new (std::nothrow) nGeometrySkinningShaderBlock()
                                            : nullptr);
    m_compile_context.Free();
    GenerateMaterialPass(m_compile_context, pass, *material, vertex.get(), skin.get(),
                         discard_tests);
    GL3_RenderMap* map = CompileRenderMap(pass, material, refused);
    m_compile_context.Free();
    return map;
}

GL3_RenderMap* nGL3Renderer::MaterialPassMap(nMaterial* material, GL_MaterialData* data,
                                             int pass, bool discard_tests) {
    if (!data) return nullptr;
    GL3_RenderMap* map = nullptr;
    switch (pass) {
    case kPassNormalDepth: map = data->normal_depth_map; break;
    case kPassAttributes: map = data->attribute_map; break;
    case kPassShadow: map = data->shadow_map; break;
    default: return nullptr;
    }
    if (!map || !discard_tests || !data->tests_left_out) return map;
    if (!data->tested_made[pass]) {
        data->tested_made[pass] = true;
        bool refused = false;
        data->tested[pass] = CompileMaterialPass(pass, material, true, &refused);
    }
    return data->tested[pass];
}

bool nGL3Renderer::DrawMayDiscard(const nItem* item, const nMaterial* material) const {
    // The programs clip where the normal's squared length exceeds 0.1: a
    // little below that counts too, whatever the rounding there.
    if (!(m_clip_normal.Dot(m_clip_normal) < 0.09f)) return true;
    const float opacity =
        (item ? item->GetAlpha() : 1.0f) * (material ? material->GetOpacity() : 1.0f);
    return !(opacity >= 1.0f);
}

GL3_RenderMap* nGL3Renderer::GetParticleShadowMap(nMaterial* material) {
    GL_MaterialData* data = MaterialDataOf(material);
    // A material without its own programs has none for its particles either.
    if (!data || !data->shadow_map) return nullptr;
    if (data->particle_shadow_tried) return data->particle_shadow_map;
    data->particle_shadow_tried = true;
    const std::unique_ptr<nShaderMap> opacity(BuildParticleOpacityMap(*material));
    const std::unique_ptr<nShaderBlock> vertex(new (std::nothrow) nGeometryVertexShaderBlock());
    if (!opacity) return nullptr;
    m_compile_context.Free();
    GenerateParticleShadowPass(m_compile_context, *material, *opacity, vertex.get());
    data->particle_shadow_map = CompileRenderMap(kPassShadow, material);
    // The context names the graph's blocks, which go now.
    m_compile_context.Free();
    return data->particle_shadow_map;
}

bool nGL3Renderer::SetupLight(nLight* light) {
    if (!light || light->GetRendererData()) return false;
    auto* data = new (std::nothrow) GL_LightData();
    if (!data) return false;
    light->SetRendererData(static_cast<nRenderData*>(data));
    ++m_light_count;
    UpdateLight(light);
    return true;
}

void nGL3Renderer::FreeLight(nLight* light) {
    if (!light || !light->GetRendererData()) return;
    --m_light_count;
    delete static_cast<nRenderData*>(light->GetRendererData());
    light->SetRendererData(nullptr);
}

void nGL3Renderer::UpdateLight(nLight* light) {
    if (HasSystemFlag(kSystemDisableShader)) return;
    GL_LightData* data = LightDataOf(light);
    if (!data) return;
    nLightShaderQuery query;
    query.type = light->GetType();
    query.shadow = light->GetShadow();
    query.specular_intensity = light->GetSpecularIntensity();
    query.projection = light->GetProjectionMap() != nullptr;
    query.volumetric = light->IsVolumetric();
    query.shadow_mapping = HasControlFlag(kControlShadowMapping);
    query.linear_shadow = HasControlFlag(kControlLinearShadow);
    query.shader = light->GetShader().CStr();
    const nLightShaderNames names = ChooseLightShaders(query);
    data->light_shader = names.light ? FindLibraryShader(names.light) : nullptr;
    data->volumetric_shader = names.volumetric ? FindLibraryShader(names.volumetric) : nullptr;
    data->blend_by_alpha = names.blend_by_alpha;
}

nShader* nGL3Renderer::FindLibraryShader(const char* name) const {
    return m_shader_library ? m_shader_library->FindShader(name) : nullptr;
}

nTexture* nGL3Renderer::GetAlphaTestDither() const { return m_dither_texture; }
