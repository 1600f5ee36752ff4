// Materials: how a surface is drawn (colours, shading parameters, render
// flags, up to six texture stages, an optional shader-block graph) and the
// physical values of the surface. The renderer turns a material into its own
// record through its material set-up, update and release operations.
//
// Materials are stored as "Material" tags inside the documents of their
// owners (geometries, particle models, terrains).
#pragma once

#include "engine/renderdata.h"
#include "engine/texture.h"
#include "foundation/matrix.h"
#include "foundation/shared.h"
#include "foundation/strings.h"
#include "foundation/vector.h"

#include <cstdint>

class nVantor;
class nShaderMap;
class nRenderer;
class nMetaFile;
class nMetaTag;

// Shading channels a texture stage binds to.
enum nTextureStageChannel : int32_t {
    kChannelNone = 0, // a free stage
    kChannelDiffuse = 1,
    kChannelDecal = 2,
    kChannelOpacity = 3,
    kChannelSpecular = 4,
    kChannelGlossiness = 5,
    kChannelNormal = 6,
    kChannelReflection = 7,
    kChannelSelfIllum = 8,
    kChannelLightmap = 9,
    kChannelBlendRGB = 10,
};
constexpr int32_t kTextureStageChannelCount = 11;

// Where a stage takes its texture coordinates from.
enum nTextureStageUVSource : int32_t {
    kUVSourceUVMap = 1,
    kUVSourceLocalNormal = 2,
    kUVSourceFrontMap = 3,
};

// How the renderer combines a stage.
enum nTextureStageOperator : int32_t {
    kStageOperatorNone = 0,
    kStageOperatorMultiply = 1,
    kStageOperatorAdd = 2,
};

// Render flags of a material.
enum nMaterialFlag : uint32_t {
    kMaterialShadeless = 0x1,
    kMaterialSmoothing = 0x2,
    kMaterialAdditive = 0x4,
    kMaterialDoubleSided = 0x8,
    kMaterialWireframe = 0x10,
    kMaterialVertexColor = 0x20,
    kMaterialSoftBody = 0x40,
    kMaterialSubtractive = 0x80,
    kMaterialForceVertexNormal = 0x100,
    kMaterialNormalMapTangent = 0x400,
    kMaterialParallaxDisp = 0x1000,
    kMaterialNoZWrite = 0x2000,
    kMaterialNoZTest = 0x4000,
    // Set by a skinned geometry on its materials before set-up; never stored
    // in documents.
    kMaterialSkinned = 0x8000,
    kMaterialNoFog = 0x10000,
    kMaterialFixedFunction = 0x20000,
    kMaterialAlphaToFrame = 0x40000,
    kMaterialToon = 0x80000,
    kMaterialAlphaSoftZ = 0x100000,
};

// Texture flag the material reader sets on the textures of normal stages.
constexpr uint32_t kTextureFlagNormalMap = 4;

// The display name of a channel; "Invalid" outside 0..10.
const char* GetTextureStageChannelName(int32_t channel);

// The physical values every material carries for the physics layer.
struct nPhysicMaterial {
    float mass = 1.0f;
    float dynamic_friction = 0.5f;
    float static_friction = 0.75f;
    float restitution = 0.1f;
    float damping = 0.99f;
    float stiffness = 1.0f;
    float torsion = 1.0f;

    // Reads a "PhysicMaterial" tag; false (values unchanged) for a tag of
    // another name.
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    // A new "PhysicMaterial" tag; null when it cannot be created.
    nMetaTag* SaveToTag(nMetaFile* document) const;
};

// One of a material's six texture stages.
class nTextureStage {
public:
    nTextureStage();
    ~nTextureStage();
    nTextureStage(const nTextureStage& other);
    nTextureStage& operator=(const nTextureStage& other);

    // Every field back to its default; the texture is released.
    void Reset();
    // Copies every field; the texture reference moves with it.
    void Assign(const nTextureStage& other);

    bool HasTexture() const { return texture.Get() != nullptr; }
    bool IsActiveWithTexture() const { return active && texture.Get() != nullptr; }

    bool active = false;
    int32_t channel = kChannelNone;
    nSharedPtr<nTexture> texture;
    int32_t uv_source = kUVSourceUVMap;
    nMatrix4 uv_matrix;
    bool wrap_u = true;
    bool wrap_v = true;
    uint8_t uv_map_index = 0;
    int32_t op = kStageOperatorNone;
    // The name the stage's texture was asked for by; kept when no texture
    // could be loaded, so the stage can be written back unchanged.
    nString texture_name;
};

class nMaterial : public nSharedObject, public nPhysicMaterial {
public:
    static constexpr int32_t kStageCount = 6;

    explicit nMaterial(nVantor* engine);
    // Hands the material to the renderer's release before the stages drop
    // their textures.
    ~nMaterial() override;
    nMaterial(const nMaterial&) = delete;
    nMaterial& operator=(const nMaterial&) = delete;

    // Flags, colours, parameters, stages and shader map to their defaults;
    // name, shader name, physical values and renderer data stay.
    void Reset();
    // First preparation for drawing through the engine's current renderer.
    void Setup();
    // Re-derives transparency and the channel table and passes the material
    // to the renderer again.
    void Update();
    // Deactivates unusable stages (with a warning each) and rebuilds the
    // channel table.
    void ValidateStages();
    // The active textured stage of the channel, or the first free stage set
    // up for it; null (with a warning) when no stage is free. The channel
    // table is not updated.
    nTextureStage* AddStage(int32_t channel, nTexture* texture, int32_t uv_source,
                            uint8_t uv_map_index);
    // The channel table's stage; with active_only, null unless it is active
    // and textured. Null for channels outside 0..10.
    nTextureStage* GetChannelStage(int32_t channel, bool active_only) const;
    // Key under which equal materials meet when geometries are merged.
    int32_t ComputeChecksum() const;

    // Reads a "Material" tag; false only for a tag of another name.
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    // A new "Material" tag; null when it cannot be created.
    nMetaTag* SaveToTag(nMetaFile* document) const;

    // A shader-block graph built from the texture stages; null when it
    // cannot be allocated.
    nShaderMap* BuildShaderTreeFromFixedFunction();

    // --- Fields ---------------------------------------------------------------
    const nString& GetName() const { return m_name; }
    void SetName(const char* name) { m_name.AssignCStr(name); }
    nVantor* GetEngine() const { return m_engine; }
    bool IsTransparent() const { return m_transparent; }
    const nString& GetShader() const { return m_shader; }
    void SetShader(const char* shader) { m_shader.AssignCStr(shader); }

    const nVector& GetDiffuse() const { return m_diffuse; }
    void SetDiffuse(const nVector& colour) { m_diffuse = colour; }
    const nVector& GetSpecular() const { return m_specular; }
    void SetSpecular(const nVector& colour) { m_specular = colour; }
    const nVector& GetSelfIllumination() const { return m_self_illumination; }
    void SetSelfIllumination(const nVector& colour) { m_self_illumination = colour; }
    const nVector& GetAmbient() const { return m_ambient; }
    void SetAmbient(const nVector& colour) { m_ambient = colour; }

    float GetGlossiness() const { return m_glossiness; }
    void SetGlossiness(float value) { m_glossiness = value; }
    float GetOpacity() const { return m_opacity; }
    void SetOpacity(float value) { m_opacity = value; }
    float GetReflection() const { return m_reflection; }
    void SetReflection(float value) { m_reflection = value; }
    float GetIndexOfRefraction() const { return m_index_of_refraction; }
    void SetIndexOfRefraction(float value) { m_index_of_refraction = value; }
    float GetAlphaThreshold() const { return m_alpha_threshold; }
    void SetAlphaThreshold(float value) { m_alpha_threshold = value; }
    float GetMaxSmoothingAngle() const { return m_max_smoothing_angle; }
    void SetMaxSmoothingAngle(float value) { m_max_smoothing_angle = value; }

    uint32_t GetFlags() const { return m_flags; }
    void SetFlags(uint32_t flags) { m_flags = flags; }
    bool HasFlag(uint32_t bits) const { return (m_flags & bits) != 0; }
    void AddFlags(uint32_t bits) { m_flags |= bits; }
    void RemoveFlags(uint32_t bits) { m_flags &= ~bits; }

    // Owned by the material.
    nShaderMap* GetShaderMap() const { return m_shader_map; }
    // Takes ownership; deletes the previous map.
    void SetShaderMap(nShaderMap* map);

    int32_t GetStageCount() const { return m_stage_count; }
    // index 0..5; null outside.
    nTextureStage* GetStage(int32_t index);
    const nTextureStage* GetStage(int32_t index) const;

    // The renderer's record: the renderer creates it and frees it in its
    // material release; one still held when the material goes is deleted
    // with it.
    nRenderData* GetRenderData() const { return m_render_data; }
    void SetRenderData(nRenderData* data) { m_render_data = data; }

private:
    void DeriveTransparency();
    nRenderer* GetRenderer() const;
    void ReadTextureStage(nMetaFile* document, const nMetaTag* tag);
    void AddEmbeddedAlphaStage();

    nString m_name;
    nVantor* m_engine;
    bool m_transparent = false;
    nString m_shader;
    nVector m_diffuse{1.0f, 1.0f, 1.0f, 1.0f};
    nVector m_specular{1.0f, 1.0f, 1.0f, 1.0f};
    nVector m_self_illumination{0.0f, 0.0f, 0.0f, 1.0f};
    nVector m_ambient{1.0f, 1.0f, 1.0f, 1.0f};
    float m_glossiness = 0.4f;
    float m_opacity = 1.0f;
    float m_reflection = 0.0f;
    float m_index_of_refraction = 1.0f;
    float m_alpha_threshold = 0.1f;
    float m_max_smoothing_angle = 0.0f;
    uint32_t m_flags = 0;
    nShaderMap* m_shader_map = nullptr;
    nTextureStage* m_channel_table[kTextureStageChannelCount] = {};
    int32_t m_stage_count = 0;
    nTextureStage m_stages[kStageCount];
    nRenderData* m_render_data = nullptr;
};

// How the material reader turns a texture name into a texture: by default
// the engine's texture loader with the rendering list of the current cache.
// Tools and tests may put another in its place; null restores the default.
// The loader returns a texture the stage may reference, or null.
using nMaterialTextureLoader = nTexture* (*)(nVantor* engine, const char* name);
void SetMaterialTextureLoader(nMaterialTextureLoader loader);
nMaterialTextureLoader GetMaterialTextureLoader();
