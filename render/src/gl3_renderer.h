// The OpenGL renderer object. Its operations live in files named after what
// they do: the object, matrices and state cache (gl3_renderer.cpp), the
// window and context (gl3_window.cpp), the entry points (gl3_extensions.cpp)
// and the GPU records of geometries and textures (gl3_resources.cpp).
#pragma once

#include "engine/renderdata.h"
#include "engine/renderer.h"
#include "engine/texture.h"
#include "gl3_batch.h"
#include "gl3_entrypoints.h"
#include "gl3_programs.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>

namespace platform {
struct Window;
struct GLContext;
} // namespace platform

class nCamera;
class nTrilist;
class nTextureStage;
class nEmitter;
class nGeometry;
class nLight;
class nPrimitiveList;
struct nTerrainNode;

// What CreateOutput fills: a window and the surface the renderer draws on.
struct nRenderOutput {
    nWindowHandle window = nullptr;
    platform::Window* surface = nullptr;
};

// The render data as the renderer's record of type T, or null. For a final
// record the exact type is all a dynamic cast would find out, in a few
// instructions instead of a walk of the class hierarchy: the frame looks its
// geometries' and materials' records up for every batch.
template <class T> T* RecordOf(nRenderData* data) {
    static_assert(std::is_final_v<T>);
    return data && typeid(*data) == typeid(T) ? static_cast<T*>(data) : nullptr;
}

class nGL3Renderer : public nRenderer {
public:
    // Most texture units the state cache follows: the lighting passes bind
    // units above the eight that fixed-function texturing has, so the count
    // comes from the driver (GetTextureUnitCount), up to this.
    static constexpr int kTextureUnits = 32;
    // Texture-unit state bits.
    static constexpr uint32_t kUnitTexture2D = 0x1;
    static constexpr uint32_t kUnitTextureMatrix = 0x2;
    static constexpr uint32_t kUnitTexGen = 0x4;
    static constexpr uint32_t kUnitTexEnv = 0x8;
    static constexpr uint32_t kUnitCoordArray = 0x10;
    // Triangles per batch of a geometry.
    static constexpr uint32_t kBatchTriangles = 16384;

    // One triangle batch of a geometry (gl3_batch.h).
    using GL_Batch = nGLBatch;

    class GL_GeometryData final : public nRenderData {
    public:
        ~GL_GeometryData() override;
        int32_t batch_count = 0;
        GL_Batch* batches = nullptr;
    };

    class GL_TextureData : public nRenderData {
    public:
        uint32_t name = 0;
        int32_t bytes = 0;
        // What the driver holds, for updates: level 0's size, whether it
        // holds colours (not depth) and whether it compressed them.
        int32_t width = 0;
        int32_t height = 0;
        bool colour = true;
        bool compressed = false;
        // Level 0 is made when the texture is first drawn into or sampled
        // (MakeTextureStorage), in the format kept here: a map no frame
        // uses never costs the driver its memory.
        bool storage_on_use = false;
        int32_t storage_internal_format = 0;
        uint32_t storage_format = 0;
        uint32_t storage_type = 0;
    };

    nGL3Renderer(nVantor* engine, bool register_renderer);
    ~nGL3Renderer() override;

    // --- nRenderer -----------------------------------------------------------
    void BeginDraw() override {}
    void EndDraw() override {}
    const char* GetName() override { return "OpenGL"; }
    const char* GetDescription() override;
    const char* GetVersion() override { return "0.97"; }
    bool Open(int width, int height, int bpp, int mode) override;
    void Close() override;
    bool Resize(int width, int height) override;
    void EmptyHook12(void*) override {}
    void UpdateSize() override;
    nWindowHandle GetWindowHandle() override;
    bool CreateOutput(nWindowHandle window, nRenderOutput* output) override;
    void SetOutput(nRenderOutput* output) override;
    void ReleaseOutput(nRenderOutput* output) override;
    void RenderQueue() override;
    void ShowFrame() override;
    nShader* NewShader() override;
    void ClearFrame(float r, float g, float b, float depth, bool depth_only) override;
    bool GrabDisplayToPicture(nPicture* picture) override;
    void CopyDisplayToTexture(nTexture* texture) override;
    void BindOutputTarget(nTexture* texture) override;
    void DrawLine(const nVector& a, const nVector& b, const nVector* colour) override;
    void DrawTriangle(const nVector& a, const nVector& b, const nVector& c, const nVector* colour,
                      const nVector2* uv, nTexture* texture, int flags) override;
    void Write(nRasterFont* font, const char* text, float x, float y, float size,
               bool keep_aspect, int alignment, const nVector* colour) override;
    bool SetupGeometry(nGeometry* geometry) override;
    void FreeGeometry(nGeometry* geometry) override;
    void UpdateGeometry(nGeometry* geometry, int first, int count) override;
    bool SetupTexture(nTexture* texture) override;
    bool SetTextureContent(nTexture*, const char*) override { return false; }
    void FreeTexture(nTexture* texture) override;
    void UpdateTexture(nTexture* texture, const void* rgba8, int width, int height, int x,
                       int y) override;
    bool SetupMaterial(nMaterial* material) override;
    void FreeMaterial(nMaterial* material) override;
    void UpdateMaterial(nMaterial* material) override;
    bool SetupLight(nLight* light) override;
    void FreeLight(nLight* light) override;
    void UpdateLight(nLight* light) override;
    void SetViewMatrix(const nMatrix4& matrix) override;
    void SetProjectionMatrix(const nMatrix4& matrix) override;
    void SetModelMatrix(const nMatrix4& matrix) override;
    void ClearClippingPlane() override;
    void SetClippingPlane(const nVector& point, const nVector& normal) override;
    void SetViewport(int x, int y, int width, int height) override;
    void GetViewport(int* x, int* y, int* width, int* height) override;

    // --- Window and context ------------------------------------------------------
    // Opens on a window the caller owns and never destroys; without
    // create_context the context current on the calling thread is used.
    bool OpenOnWindow(platform::Window* window, int width, int height, bool create_context);
    bool CreateRenderWindow(int width, int height, int bpp, int mode);
    bool CreateContext(int width, int height, int bpp, int mode);
    bool Setup(int width, int height, int bpp, int mode);
    void FreeGLResources();
    // Samples a window is asked for under Antialiasing (2); tests ask for
    // more than the driver has to see the fall-back.
    void SetMultisampleSamples(int samples) { m_multisample_samples = samples; }
    // The frame-buffer objects made at set-up; 0 when there is none.
    uint32_t GetPostFramebuffer() const { return m_fbo_post; }
    uint32_t GetGBufferFramebuffer() const { return m_fbo_gbuffer; }
    uint32_t GetShadowFramebuffer() const { return m_fbo_shadow; }

    // --- Entry points ----------------------------------------------------------------
    bool LoadExtensions();
    // Tests drive the fetch with a driver that lacks entries.
    void SetResolver(const nGLResolver* resolver) { m_resolver = resolver; }
    const nGLEntryPoints& GL() const { return m_gl; }
    int GetMaxDrawBuffers() const { return m_max_draw_buffers; }
    // Units with a state word, and those of them fixed-function texturing
    // can enable; both 0 until the entry points are fetched.
    int GetTextureUnitCount() const { return m_texture_unit_count; }
    int GetFixedTextureUnitCount() const { return m_fixed_texture_unit_count; }
    // Texture slots a material's render map may use: as many as the
    // driver's fragment programs sample, up to the map's own limit.
    int GetProgramTextureSlots() const { return m_program_texture_slots; }

    // --- State shared by the drawing code ------------------------------------------
    void ApplyViewport(int x, int y, int width, int height);
    void SetDefaultState();
    int FindFreeTextureUnit() const;
    void BindTexture(int unit, uint32_t name);
    GL_TextureData* BindTextureData(int unit, nRenderData* data);
    void BindSamplerUniform(uint32_t program, int unit, nRenderData* data, const char* uniform);
    void ReleaseTextureUnits(int first_unit);
    void SetMatrixMode(uint32_t mode);
    void SetVertexPointer(const void* pointer);
    void SetNormalPointer(const void* pointer);
    void SetColourPointer(const void* pointer);
    void SetMaterialAmbient(const nVector& colour);
    void SetMaterialDiffuse(const nVector& colour);
    void SetMaterialSpecular(const nVector& colour);
    void SetMaterialEmission(const nVector& colour);
    void SetMaterialShininess(float shininess);
    uint32_t GetTextureUnitState(int unit) const {
        return unit >= 0 && unit < m_texture_unit_count ? m_unit_state[unit] : 0;
    }
    uint32_t GetMatrixMode() const { return m_matrix_mode; }
    float GetSupersampling() const { return m_supersampling; }
    void SetSupersampling(float factor) { m_supersampling = factor; }
    bool HasFramebuffers() const { return m_gl.glBindFramebufferEXT != nullptr; }
    const nVector2& GetInverseViewportSize() const { return m_inverse_viewport_size; }
    const nVector2& GetMapOverViewport() const { return m_map_over_viewport; }
    const nVector& GetClipNormal() const { return m_clip_normal; }
    float GetClipDistance() const { return m_clip_distance; }

    // --- GPU records ---------------------------------------------------------------------
    // wrap is the texture's wrap mode on both axes.
    bool UploadTexture(GL_TextureData* data, nTexture* source, bool reduce,
                       GLint wrap = GL_CLAMP_TO_EDGE);
    void* BeginBufferUpload(uint32_t* name, size_t size);
    void EndBufferUpload();

    // --- Shader library and core shaders (gl3_coreshaders.cpp) ---------------------------
    // The library's programs the passes draw with, in the order set-up looks
    // them up; the first group up to kCoreShadowMapAlphaTest.
    enum CoreShader : int {
        kCoreFog,
        kCoreHdrNoLdr,
        kCoreToneMapping,
        kCoreHGaussianBlur,
        kCoreVGaussianBlur,
        kCoreHDof,
        kCoreVDof,
        kCoreLightStreak,
        kCoreExposure,
        kCoreExposureBloom,
        kCoreMotionBlur,
        kCoreAmbient,
        kCoreVelocity,
        kCoreSsao,
        kCoreClearWorkaroundShadowMap,
        kCorePointLight,
        kCorePointLightSpecular,
        kCorePointLightShadowMap,
        kCoreSpotLight,
        kCoreSpotLightShadowMap,
        kCoreSpotLightSpecular,
        kCoreProjectiveSpotLight,
        kCoreProjectiveSpotLightShadow,
        kCoreProjectiveSpotLightShadowMap,
        kCoreLinearLight,
        kCoreLinearLightPssm,
        kCoreVolumetricFogPssm,
        kCoreVolumetricSphere,
        kCoreVolumetricSphereShadowMap,
        kCoreVolumetricCone,
        kCoreVolumetricConeShadowMap,
        kCoreShadowMap,
        kCoreShadowMapAlphaTest,
        kCoreBlitLayerAlpha,
        kCoreChromaticDispersion,
        kCoreNormalDepthBlur,
        kCoreSharpen,
        kCoreHsl,
        kCoreDofRadius,
        kCoreDofSpread,
        kCoreDofBlur,
        kCoreRadialBlur,
        kCoreNoise,
        kCoreShaderCount
    };
    // The library name ("core::fog"), or null outside the range.
    static const char* GetCoreShaderName(int which);
    // Whether set-up fails without the program.
    static bool IsCoreShaderRequired(int which);
    // Finds the core shaders in the library and loads the noise and dither
    // textures; false, with the error line, when a required shader is missing.
    bool LoadCoreShaders();
    // Null when the library lacks the program (or before set-up).
    class nGL3Shader* GetCoreShader(CoreShader which) const {
        return which >= 0 && which < kCoreShaderCount ? m_core_shaders[which] : nullptr;
    }
    class nShaderLibrary* GetShaderLibrary() const { return m_shader_library; }
    // The compiled stages of every program this renderer builds (the
    // library's and the materials'), shared by programs with the same source
    // text; null while the renderer is closed or on the fixed-function path.
    class nGL3StageCache* GetStageCache() const { return m_stage_cache; }
    // Null when the picture is missing; sampled with repeat, 8 bits a channel.
    nTexture* GetNoiseTexture() const { return m_noise_texture; }
    nTexture* GetDitherTexture() const { return m_dither_texture; }

    // --- Material programs and program caches (gl3_materials.cpp, gl3_programs.cpp) ------
    // A material's compiled render maps, one per pass kind it draws with;
    // null until compiled.
    // The colours a material draws with.
    struct MaterialColours {
        nVector diffuse;
        nVector ambient;
        nVector specular;
        nVector self_illumination;
    };
    class GL_MaterialData final : public nRenderData {
    public:
        ~GL_MaterialData() override;
        void DeleteMaps();
        GL3_RenderMap* normal_depth_map = nullptr;
        GL3_RenderMap* attribute_map = nullptr;
        GL3_RenderMap* forward_map = nullptr;
        GL3_RenderMap* shadow_map = nullptr;
        // The shadow program of the material's particles, compiled when
        // particles of it first cast a shadow (few materials are ever drawn
        // as particles); tried once per update.
        GL3_RenderMap* particle_shadow_map = nullptr;
        bool particle_shadow_tried = false;
        // Set where the normal-depth, attribute and shadow maps above were
        // made without the clip-plane and alpha tests, which none of the
        // material's draws can then fire unless it fades or a clip plane is
        // set; such a draw takes the map with the tests, made at the first
        // of them (tested[pass], tested_made[pass]).
        bool tests_left_out = false;
        GL3_RenderMap* tested[6] = {};
        bool tested_made[6] = {};
        // The colours as the material's last update left them: a colour a
        // script sets shows once the material is updated, as its programs
        // and flags do.
        MaterialColours colours;
    };
    // The colours the material's last update gave its record of this
    // renderer; its own colours when it has no such record.
    static MaterialColours GetMaterialColours(const nMaterial* material);
    // One split of a parallel light's shadow: how far from the camera it
    // reaches and the camera its map was drawn from.
    struct GL_PSSMSlice {
        float far_distance = 0.0f;
        nMatrix4 view;
        nMatrix4 projection;
    };
    static constexpr int kPSSMSliceCount = 4;
    // The cameras of a point light's six cube-face maps.
    struct GL_PointShadowRecord {
        nMatrix4 view[6];
        nMatrix4 projection[6];
    };
    // A light's shaders (the library's), and the cameras its shadow maps
    // were last drawn from: made on the first shadowed frame, refilled on
    // every one after, so the light pass can reach map coordinates.
    class GL_LightData : public nRenderData {
    public:
        nShader* light_shader = nullptr;
        nShader* volumetric_shader = nullptr;
        // "PMap" with a program that writes how much it covers.
        bool blend_by_alpha = false;
        std::unique_ptr<GL_PSSMSlice[]> pssm;
        std::unique_ptr<GL_PointShadowRecord> point_shadow;
    };
    // The light's record, null when the light has none of this renderer's.
    static GL_LightData* LightDataOf(const nLight* light);

    // --- Deferred lighting (gl3_lights.cpp) ---------------------------------------------
    // One light through its volume or the near-plane quad, additively.
    void RenderLight(nLight* light);
    // False when the light has no render data or no program that links.
    bool SetupLightShader(nLight* light);
    // The quarter-size scattering pass of a volumetric light.
    void RenderVolumetricLight(nLight* light);
    bool SetupVolumetricShader(nLight* light);
    // The light's range as the pass reads it: 0 (no limit, no fade) for a
    // range that is not a positive number.
    static float LightRange(nLight* light);
    // The distance fade: 1 up to 50 short of the clip distance plus range,
    // 0 from there on.
    float LightFade(nLight* light);
    // The render map of a pass kind for the material, from the compile
    // context as the material's pass left it; null when it cannot be
    // allocated or when the material is refused (more texture slots than a
    // map has, a UV channel the geometry cannot have: *refused is set and a
    // line logged).
    GL3_RenderMap* CompileRenderMap(int32_t pass, nMaterial* material, bool* refused = nullptr);
    // The shadow map of the material's particles (GenerateParticleShadowPass),
    // compiled at its first use after each update; null when it cannot be.
    GL3_RenderMap* GetParticleShadowMap(nMaterial* material);
    // The material's map of a pass kind, with the discard tests or (where
    // they can be left out) without them.
    GL3_RenderMap* CompileMaterialPass(int32_t pass, nMaterial* material, bool discard_tests,
                                       bool* refused);
    // The map a draw of the material in the pass takes: with the discard
    // tests when the draw may need them (a clip plane, an opacity below 1),
    // made then if the material has it not yet.
    GL3_RenderMap* MaterialPassMap(nMaterial* material, GL_MaterialData* data, int pass,
                                   bool discard_tests);
    // Whether a draw of the material for the item (the opacity it uploads)
    // or the clip plane set may discard through a program's tests.
    bool DrawMayDiscard(const nItem* item, const nMaterial* material) const;
    void FreeProgramCache(int32_t pass);
    int32_t GetProgramCacheSize(int32_t pass) const;
    GL3_ShaderCompileContext& GetCompileContext() { return m_compile_context; }
    // Where render maps come from; tests put a failing one in its place.
    virtual GL3_RenderMap* NewRenderMap();
    // The library shader of a name, or null.
    virtual nShader* FindLibraryShader(const char* name) const;
    // The dither pattern of the alpha test; null until it is loaded.
    virtual nTexture* GetAlphaTestDither() const;
    // A G-buffer map by name for the programs that sample one.
    virtual nTexture* GetProgramRenderMap(const char* name) const { return FindRenderMap(name); }

    // --- Frame drawing (gl3_frame.cpp, gl3_rendermaps.cpp, gl3_quads.cpp) ------------------
    // The render maps of the shader path, in the order they are made.
    enum RenderMapSlot : int {
        kMapDepth,
        kMapAttr0,
        kMapAttr1,
        kMapAttr2,
        kMapAttr3,
        kMapCompose,
        kMapVelocity,
        kMapFx0,
        kMapFx1,
        kMapFx2,
        kMapHdr,
        kRenderMapCount
    };
    static constexpr int kShadowMapCount = 6;
    // Effect and HDR maps are this much smaller on each side.
    static constexpr int kEffectMapDivisor = 4;
    // Makes the slot's map (again) at the size with the pixel kind; false,
    // leaving the slot empty, when the map cannot be set up. With
    // storage_on_use the driver's memory for it is taken at its first use.
    bool CreateRenderMap(nSharedPtr<nTexture>* slot, nVantor* engine, const char* name,
                         int width, int height, int pixel_kind, bool storage_on_use = false);
    // The supersampling factor, the sizes and, on the shader path, every
    // render map at the output size given.
    void CreateRenderMaps(int width, int height);
    void FreeRenderMaps();
    // The six shadow maps at the registry's size; shader path only.
    void CreateShadowMaps();
    void FreeShadowMaps();
    nTexture* GetRenderMap(int slot) const {
        return slot >= 0 && slot < kRenderMapCount ? m_render_maps[slot].Get() : nullptr;
    }
    nTexture* GetShadowMap(int index) const {
        return index >= 0 && index < kShadowMapCount ? m_shadow_maps[index].Get() : nullptr;
    }
    // The shadow map as a pass draws into it or samples it: with its level 0
    // made, which the first use of each map does.
    nTexture* UseShadowMap(int index);
    // Gives a texture made with storage on use its level 0 now (the driver
    // clears it as it would have at set-up); nothing for any other. Every
    // binding of a texture for sampling or drawing comes through here.
    void MakeTextureStorage(nTexture* texture);
    void MakeTextureStorage(GL_TextureData* data);
    int GetShadowMapSize() const { return m_shadow_map_size; }
    float GetInverseShadowMapSize() const { return m_inverse_shadow_map_size; }

    // Shadow maps (gl3_shadows.cpp). One depth map of the render queue seen
    // from the camera, drawn into shadow map index; the view item is put
    // back after.
    virtual void RenderShadowDepth(nCamera* camera, int index);
    // A point light's six cube faces into maps 0 to 5; a parallel light's
    // four splits of the view range into maps 0 to 3. Both refill the
    // cameras kept in the light's record.
    void RenderPointShadowMaps(nLight* light);
    void RenderPSSMShadowMaps(nLight* light);
    // Moves the orthographic camera back by pull_back along its view axis
    // from the centre of the eight corners and sizes its volume to hold them.
    void ComputePSSMSlice(const nVector* corners, nCamera* camera, float pull_back);
    // The far distances of the splits of the view range from near_distance
    // to range: a blend by distribution (0 uniform, 1 logarithmic) of the
    // two, each split starting at the near distance. Content values are
    // brought into range first (the near distance at least
    // kMinShadowNear, the range no shorter than it, the blend within 0 and
    // 1), so the splits are finite; the near distance used is returned.
    static float ComputePSSMSplitDistances(float near_distance, float range, float distribution,
                                           float* far_distances);
    static constexpr float kMinShadowNear = 1e-4f;
    // Whether the driver clamps depth instead of clipping at the near and
    // far planes, which the parallel splits use to keep their depth tight.
    bool HasDepthClamp() const;
    // The least depth of the corners along the camera's view axis, short of
    // its far plane.
    static float NearestCorner(const nVector* corners, nCamera& camera);
    // The G-buffer's attribute maps back on units 0 to 3.
    void BindAttributeMaps();
    // The view matrix the drawers place items under.
    const nMatrix4& GetViewMatrix() const { return m_view_matrix; }
    // Width and height the render maps have (the output size until they exist).
    nVector2 GetRenderMapSize() const {
        return nVector2(static_cast<float>(m_map_width), static_cast<float>(m_map_height));
    }
    const nVector2& GetInverseRenderMapSize() const { return m_inverse_map_size; }
    // Set when the driver refused the 32-bit depth map as a frame-buffer
    // attachment and depth maps fell back to 24 bits.
    bool HasDepthFallback() const { return m_depth24_fallback; }
    // The G-buffer's status once its depth and first colour map are
    // attached; tests put a refusing one in its place.
    virtual GLenum CheckGBufferStatus();

    // Screen quads and light volumes (gl3_quads.cpp), in the current
    // matrices with white vertices.
    void ClearTarget(float red, float green, float blue, float alpha, float depth,
                     GLbitfield mask);
    // Extents x = y = 1 cover the viewport; u and v scale the texture
    // coordinates. Leaves the model-view at identity and the matrix mode at
    // projection.
    // Virtual so tests can see every screen pass with the state it draws in.
    virtual void DrawFullScreenQuad(bool textured, float u, float v, float x, float y);
    // Just beyond the view camera's near plane; nothing without a camera.
    void DrawNearPlaneQuad(bool textured, float u, float v);
    // The sphere of a point light or the view volume of a spot light, with
    // the depth test and culling of a camera inside or outside it.
    void DrawLightVolume(nLight* light);
    void DrawSphereVolume(float radius);
    void DrawPyramidVolume(float height, float radius);
    // The sphere mesh's radius for a light's volume range (the 45-degree
    // mesh encloses the sphere), and the inside tests of the two volumes.
    static float PointVolumeRadius(float volume_range);
    static bool IsInsidePointVolume(float radius, const nVector& light, const nVector& camera);
    static bool IsInsideSpotVolume(const nFrustum& volume, const nVector& camera);
    // Whether part of the light's volume (a point light's of the radius)
    // lies beyond the view camera's far plane.
    bool ReachesPastFarPlane(nLight* light, float radius);

    // The frame (gl3_frame.cpp). Passes walk one sorted primitive list.
    void RenderDeferred(nPrimitiveList* list);
    void RenderVelocityPass(nPrimitiveList* list);
    void RenderNormalDepthPass(nPrimitiveList* list);
    void RenderAttributePass(nPrimitiveList* list);
    void BeginForwardPass();
    void EndForwardPass();
    void SetAmbientLight();
    void SetupFixedLights();
    void SetupFixedLight(int index, nLight* light);
    // Whether a light GL has enabled gives a specular colour (one that is
    // not a number counts).
    static bool FixedLightsHaveSpecular();
    // Pass 1 walks the list backwards: transparent primitives farthest first.
    // The walk gives back the depth, blend, alpha and polygon state it found
    // (see BeginWalkState).
    void DrawRenderList(nPrimitiveList* list, int pass);
    // Hands one primitive to the drawer of its kind; other kinds are skipped.
    virtual void DrawPrimitive(int pass, nRenderablePrimitive* primitive);
    nRenderablePrimitive* GetCurrentPrimitive() const { return m_current_primitive; }
    // The GL cut-off angle of a spot light in the fixed-function path.
    static float FixedSpotCutoff(float cone_angle, float edge_angle);
    // Sends requests for the lights visible from the view, batch after
    // batch, handing each light to visit; stops when the provider ends its
    // cursor or answers nothing, and in any case after (lights set up / 8 +
    // 1) requests, so a provider that never ends its cursor cannot hold the
    // frame. The number of requests sent.
    int ForEachVisibleLight(void (*visit)(void* context, nLight* light), void* context);
    // The end of the deferred frame: the effects, then the lit image blitted
    // onto the output texture or the window.
    void RenderPostProcess();

    // Passes of the lighting (gl3_lights.cpp, gl3_shadows.cpp), ambient
    // occlusion (gl3_ssao.cpp) and post-processing (gl3_postprocess.cpp).
    void RenderAmbientPass();
    void RenderLights();
    void RenderFogPass();
    // The lit frame for the forward passes' programs that read the frame
    // buffer: "compose_map" into "attr3_map" texel for texel, as a textured
    // quad over the viewport would lay it (the maps share their format),
    // without the draw and the program the driver would make for it.
    void CopyComposeToFramebufferMap();
    // Weights the lit colour of "compose_map" by its alpha (the cover),
    // which the forward passes, the effects and the final blit go on from.
    void PremultiplyComposeMap();
    // The shadow maps of one light by its type, drawn right before it is
    // lit; the view, matrices, frustum and settings are as before after.
    void RenderShadowMaps(nLight* light);
    void RenderSSAO();
    void RenderScaledCopy(nTexture* source, float scale, class nGL3Shader* program,
                          nTexture* target);
    void RenderPostProcessChain(nTexture** source, nTexture** destination);
    // The chain's effects with passes of their own (gl3_postprocess.cpp):
    // true when the result is in destination. Depth of field changes its
    // source in place and returns false.
    bool RenderMotionBlur(nTexture* source, nTexture* destination);
    bool RenderDepthOfField(nTexture* source, nTexture* destination);
    bool RenderBloom(nTexture* source, nTexture* destination);
    // The chain's image onto the output texture or the window, scaled down
    // from the supersampled maps; may swap source and destination.
    void RenderFinalBlit(nTexture** source, nTexture** destination);
    // The unscaled final blit drawn with the ambient pass's program; false
    // where that program cannot lay the map as it is (nothing drawn then).
    bool BlitWithAmbientProgram(nTexture* source);
    void FlushLines();
    void DrawDebugOverlay();
    void DrawDebugQuad(nTexture* texture, float x, float y, float width, float height,
                       bool full_texture);
    // The depths of the map bound on the active unit, stretched over the
    // span of those below the clear (nearest black, farthest white; the
    // clear white), in a texture of the renderer's; 0 when the map has no
    // level yet or memory runs out. Binds that texture on the active unit.
    uint32_t StretchShadowDepths();

    // --- Primitive drawing per pass kind (gl3_primitives.cpp) -----------------------------
    // Pass kinds: 0 forward opaque, 1 forward transparent, 2 G-buffer normal
    // and depth, 3 G-buffer attributes, 4 velocity, 5 shadow map.
    void DrawGeometryPrimitives(int pass, nGeometry* geometry);
    void DrawParticles(int pass, nEmitter* emitter);
    void DrawTerrain(int pass, nTerrainNode* patch);
    // The primitive the drawers draw: its item places, fades and skins what
    // they draw. The render-list walk sets it before each drawer; null
    // draws at the origin, opaque and unskinned.
    void SetCurrentPrimitive(nRenderablePrimitive* primitive) { m_current_primitive = primitive; }
    // The camera a shadow pass set aside while it views from a light:
    // particles keep facing it. Null faces them to the view item.
    void SetMainCamera(nItem* camera) { m_main_camera = camera; }
    nItem* GetMainCamera() const { return m_main_camera; }
    // One batch through the fixed-function state, or through the program
    // of the pass kind (the material's render map; "core::velocity" in the
    // velocity pass). data may be null: then only the velocity pass draws.
    virtual void DrawPrimitiveFixed(int pass, nItem* item, const nGLBatch* batch,
                                    nMaterial* material);
    virtual void DrawPrimitiveShader(int pass, nItem* item, const nGLBatch* batch,
                                     nMaterial* material, GL_MaterialData* data);
    void BindGeometryBuffers(int pass, const nGLBatch* batch);
    void UnbindGeometryBuffers();
    // Leaves the batch's buffers and arrays bound for the next batch;
    // EndBatchState or the next batch that draws from others unbinds them.
    void KeepGeometryBuffers(int pass, const nGLBatch* batch);
    // Unbinds what a batch kept bound; nothing when nothing is kept.
    void ForgetKeptBuffers() {
        if (m_kept_buffers.kept) UnbindGeometryBuffers();
    }
    void BindVertexAttributes(int pass, nItem* item, const nGLBatch* batch, nGL3Shader* program);
    void UnbindVertexAttributes(nGL3Shader* program);
    // The batch's bone matrices from the item's skinning matrices, as the
    // skinning programs take them; how many were filled (0 for a batch
    // without bones).
    int32_t FillBoneMatrices(nItem* item, const nGLBatch* batch);
    // The grid every terrain patch streams into; false when it cannot be
    // made (nothing is drawn then).
    bool BuildTerrainPatchBuffers();
    // Deletes the patch buffers and forgets every program's locations; the
    // release of the GL resources calls it.
    void FreePrimitiveState();

    // Patches are this many cells across at their own step.
    static constexpr int32_t kTerrainPatchCells = 64;
    static constexpr int32_t kTerrainPatchVertices =
        (kTerrainPatchCells + 1) * (kTerrainPatchCells + 1);
    // Floats of the patch block: positions, normals, texture coordinates.
    static constexpr int32_t kTerrainPatchFloats = kTerrainPatchVertices * 8;
    // What a patch is read from: the samples of a grid of columns x rows
    // cells ((columns + 1) x (rows + 1) samples, three normal bytes each),
    // its cell size and the scale and angle of its texture coordinates.
    struct TerrainPatchSource {
        const int16_t* heights = nullptr;
        const int8_t* normals = nullptr;
        int32_t columns = 0;
        int32_t rows = 0;
        float cell_size = 0.0f;
        float uv_scale = 1.0f;
        float uv_angle = 0.0f;
    };
    // Writes the patch whose first sample is (column, row), every step-th
    // sample, into block (kTerrainPatchFloats floats) in grid units. Grid
    // vertices past the last sample column or row take that sample, so a
    // patch never reaches beyond its terrain. Normals and texture
    // coordinates are left alone for a shadow pass. False, writing nothing,
    // for a patch that cannot be drawn: no samples, a step below 1, a cell
    // size that is not a positive number giving finite normals, a first
    // sample outside the grid.
    static bool FillTerrainPatch(const TerrainPatchSource& source, int32_t column, int32_t row,
                                 int32_t step, bool shadow, float* block);

    // --- Fixed-function material state (gl3_fixedfunction.cpp) ---------------------------
    // The fixed-function exponent is glossiness x this; a draw through a
    // material program passes the scale the programs read the glossiness
    // on (kShininessPerGlossiness) instead.
    static constexpr float kFixedShininessPerGlossiness = 256.0f;
    void SetFixedMaterialState(nMaterial* material,
                               float shininess_per_glossiness = kFixedShininessPerGlossiness);
    void SetFixedBlendState(nMaterial* material);
    // The one alpha every fragment of an opaque batch drawn with the
    // fixed-function state of the material has, lit or not, with
    // alpha_factor scaling its opacity; a negative value where vertex
    // colours or an opacity texture give each fragment its own.
    static float FixedBatchAlpha(const nMaterial* material, const nGLBatch* batch,
                                 float alpha_factor);
    // Whether the alpha test may discard fragments of such a batch of that
    // alpha (FixedBatchAlpha): true unless it is one known value above the
    // test's reference.
    static bool FixedAlphaMayFail(float alpha, const nMaterial* material);
    // An opaque batch whose alpha may be below 1 draws into the deferred
    // frame with its colour weighted by that alpha, as the frame holds it.
    void SetFixedCoverWeighting();
    // The blend factors of colour, and of alpha where the driver blends it
    // apart (else alpha blends by the colour's).
    void SetBlendFactors(GLenum source, GLenum destination, GLenum alpha_source,
                         GLenum alpha_destination);
    // Always true. batch is null where the coordinates come with the
    // vertices (particles); alpha_factor scales the material's opacity.
    bool SetFixedTextureCombiner(nMaterial* material, const nGLBatch* batch, float alpha_factor);
    // Binds the stage's texture to the unit (made active) with its wraps.
    void SetFixedTextureWrap(const nTextureStage* stage, int unit);
    // The stage's coordinates on the unit: the batch's UV channel, or
    // generated ones. Units past the fixed-function ones are left alone.
    void SetFixedTexCoords(const nTextureStage* stage, int unit, const nGLBatch* batch);
    // Uses the render map's program, binds its textures and coordinate
    // channels and uploads its own uniforms.
    void ApplyShader(GL3_RenderMap* map, const nGLBatch* batch, nItem* item);
    // 16 floats; with transpose, element (r, c) of the source becomes
    // (c, r) of the destination. Source and destination may be one array.
    static void CopyMatrix(const float* source, float* destination, bool transpose);
    // The renderer's own 1 x 1 white texture that runs unit 0 for materials
    // without a diffuse texture; made on first use.
    uint32_t GetWhiteTexture();
    // Releases the texture units from 0 and unbinds the geometry buffers,
    // with what consecutive batches kept set for each other.
    void EndBatchState();
    // Whether unit 0 still holds the white texture and colour combiner a
    // batch left it for the next one.
    bool IsPlainUnitKept() const { return m_plain_unit.kept; }
    // Deletes it with the other GL resources.
    void ReleaseFixedFunctionResources();

protected:
    // Where the records and the triangle lists come from; tests put failing
    // ones in their place.
    virtual GL_GeometryData* NewGeometryData();
    virtual GL_TextureData* NewTextureData();
    virtual nLinkedList* ConvertToTrilists(nGeometry* geometry);
    // Where a light's shadow records come from; null when memory is short.
    virtual GL_PointShadowRecord* NewPointShadowRecord();
    virtual GL_PSSMSlice* NewPSSMSlices();

private:
    // SetupTexture with the wrap mode the upload gives the texture; see
    // GL_TextureData for storage_on_use.
    bool SetupTexture(nTexture* texture, GLint wrap, bool storage_on_use = false);
    // After the entry points: how many units the driver gives the state
    // cache, the shader path counting the units only programs sample.
    void QueryTextureUnits(bool shader_path);
    // A render map by name; null until the render maps exist.
    nTexture* FindRenderMap(const char* name) const;
    // The render maps, output size and viewport of an output size accepted.
    void AdoptOutputSize(int width, int height);

    const nGLResolver* m_resolver = nullptr;
    nGLEntryPoints m_gl;
    int m_max_draw_buffers = 0;

    // Window and context.
    platform::GLContext* m_context = nullptr;
    // The driver's largest texture side, asked once a context is current;
    // 0 while closed.
    int m_max_texture_size = 0;
    platform::Window* m_window = nullptr;
    platform::Window* m_output_surface = nullptr;
    bool m_foreign_window = false;
    int m_multisample_samples = 2;
    // Samples the next render window is asked for.
    int m_window_samples = 0;

    // GL state cache.
    uint32_t m_matrix_mode = 0;
    nVector m_material_ambient{0.0f, 0.0f, 0.0f, 1.0f};
    nVector m_material_diffuse{0.0f, 0.0f, 0.0f, 1.0f};
    nVector m_material_specular{0.0f, 0.0f, 0.0f, 1.0f};
    nVector m_material_emission{0.0f, 0.0f, 0.0f, 1.0f};
    float m_material_shininess = 0.0f;
    uint32_t m_unit_state[kTextureUnits] = {};
    int m_texture_unit_count = 0;
    int m_fixed_texture_unit_count = 0;
    int m_program_texture_slots = 0;

    nMatrix4 m_view_matrix;
    nMatrix4 m_model_view_matrix;

    // Viewport and the sizes derived from it.
    int m_viewport_x = 0;
    int m_viewport_y = 0;
    int m_viewport_width = 0;
    int m_viewport_height = 0;
    float m_supersampling = 1.0f;
    nVector2 m_map_over_viewport{1.0f, 1.0f};
    nVector2 m_inverse_viewport_size{1.0f, 1.0f};
    // Width and height of the render maps; the output size until they exist.
    int m_map_width = 0;
    int m_map_height = 0;

    // Frame-buffer objects: post-processing, G-buffer, shadow maps.
    uint32_t m_fbo_post = 0;
    uint32_t m_fbo_gbuffer = 0;
    uint32_t m_fbo_shadow = 0;

    // User clip plane in view space; a normal of (almost) zero length
    // disables it.
    nVector m_clip_normal{0.0f, 0.0f, 0.0f, 1.0f};
    float m_clip_distance = 0.0f;

    // Staging memory of the one buffer upload under way.
    void* m_staging = nullptr;
    size_t m_staging_size = 0;

    // Shader library and core shaders.
    // Creates the library and reads "default_shaders.nml" into it.
    bool LoadShaderLibrary();
    void ReleaseShaderLibrary();
    // Deletes the compiled stages; the context must be current.
    void ReleaseStageCache();
    // Links the required core programs the set-up left for after the first
    // frame; nothing once done.
    void LinkRequiredCoreShaders();
    // A pattern texture uploaded at 8 bits as it is and set to repeat; null
    // when the picture is missing.
    nTexture* LoadPatternTexture(const char* file);
    void ReleasePatternTextures();
    // One reference, dropped with the GL resources; the core shaders borrow
    // from the library.
    class nShaderLibrary* m_shader_library = nullptr;
    class nGL3Shader* m_core_shaders[kCoreShaderCount] = {};
    bool m_required_links_pending = false;
    // Owned; deleted with the GL resources.
    class nGL3StageCache* m_stage_cache = nullptr;
    // The renderer's own textures, in no resource cache; one reference each.
    nTexture* m_noise_texture = nullptr;
    nTexture* m_dither_texture = nullptr;

    // Material programs and program caches.
    GL3_ShaderCompileContext m_compile_context;
    // Each pass kind's programs, named by their compile keys.
    std::vector<nSharedPtr<nGL3Shader>> m_program_caches[kProgramCacheCount];

    // Frame drawing.
    // Attaches depth_map and attr0_map to the G-buffer object, falling back
    // to a 24-bit depth map when the driver refuses the 32-bit one.
    void AttachGBufferMaps(int width, int height);
    nSharedPtr<nTexture> m_render_maps[kRenderMapCount];
    nSharedPtr<nTexture> m_shadow_maps[kShadowMapCount];
    int m_shadow_map_size = 1024;
    float m_inverse_shadow_map_size = 1.0f / 1024.0f;
    nVector2 m_inverse_map_size{1.0f, 1.0f};
    bool m_depth24_fallback = false;
    // The shadow passes' primitives, apart from the frame's list, which the
    // frame still walks after the lights.
    nPrimitiveList m_shadow_primitives;
    // The frame's primitives; the nodes are kept from frame to frame.
    nPrimitiveList m_frame_primitives;
    nRenderablePrimitive* m_current_primitive = nullptr;
    // Lights with the renderer's record, which bound the light requests.
    int m_light_count = 0;

    // Primitive drawing.
    // The uniforms the drawers set beyond those every program keeps (its
    // attributes and alpha threshold), looked up once per program: a lookup
    // by name on every draw costs more than the draw's own state changes.
    // The library's programs keep no locations of their own, so the map
    // size is looked up here for all.
    struct DrawLocations {
        nWeakPtr<nGL3Shader> shader;
        uint32_t program = 0;
        int32_t skin_mtx = -1;
        int32_t inverse_buffer_size = -1;
        int32_t user_clip_d = -1;
        int32_t user_clip_n = -1;
        int32_t view_previous_matrix = -1;
        int32_t model_previous_matrix = -1;
    };
    const DrawLocations& GetDrawLocations(nGL3Shader* program);
    void UseDrawProgram(nGL3Shader* program);
    nItem* m_main_camera = nullptr;
    std::unordered_map<const nGL3Shader*, DrawLocations> m_draw_locations;
    uint32_t m_terrain_index_buffer = 0;
    uint32_t m_terrain_vertex_buffer = 0;
    std::unique_ptr<float[]> m_terrain_staging;

    // Fixed-function material state.
    // Whether the unit exists for fixed-function texturing.
    bool IsFixedUnit(int unit) const;
    // Loads the matrix transposed into the texture matrix of the active
    // unit, which is unit.
    void LoadTextureMatrix(const nMatrix4& matrix, int unit);
    // Texture generation in the mode for S and T of the active unit, unit.
    void GenerateTexCoords(GLint mode, int unit);
    void UploadNormalViewMatrix(int32_t location);
    uint32_t m_white_texture = 0;
    // What the debug quad of a shadow map shows: its depths stretched.
    uint32_t m_debug_depth_texture = 0;
    // Whether the last combiner set-up left colour material on.
    bool m_fixed_colour_material = false;
    // Unit 0 as a material without a diffuse texture leaves it: the white
    // texture, and the combiner of the constant colour with the alpha
    // replaced or scaled by the constant's. Batches keep it for the next
    // one that wants the same rather than release and set it again: each
    // switch costs the driver a new texturing set-up. Whatever else binds
    // or releases unit 0 forgets it.
    struct PlainUnit {
        bool kept = false;
        float constant[4] = {};
        bool scaled_alpha = false;
    };
    PlainUnit m_plain_unit;
    // The buffers and arrays the last fixed-function batch left bound for
    // the next one that draws from the same: consecutive objects of one
    // geometry bind them once.
    struct KeptBuffers {
        bool kept = false;
        uint32_t vertex_buffer = 0;
        uint32_t index_buffer = 0;
        int32_t colour_offset = -1;
        int32_t normal_offset = -1;
        bool positions_only = false;
    };
    KeptBuffers m_kept_buffers;
    // The depth, blend, alpha and polygon state of a pass walk. The walk
    // sets it aside once and restores it at its end, so what draws after
    // the walk (text, debug drawing) finds it as before. Within the walk a
    // geometry leaves depth writes, the depth function and blending as the
    // walk found them, since the drawers after it do not all set those;
    // polygon mode, culling and the alpha function, which every drawer sets
    // for itself, stay as the last batch left them until the walk ends. The
    // alpha test, which opaque batches turn off where it cannot discard
    // anything, stays so for the geometries after them (a switch per object
    // costs the driver a new fragment set-up) and is given back to the
    // other primitives as the walk found it. Outside a walk each geometry
    // sets its state aside itself.
    struct WalkState {
        bool active = false;
        // As the walk found them.
        GLboolean depth_mask = GL_TRUE;
        GLint depth_func = GL_LEQUAL;
        GLboolean blend = GL_FALSE;
        GLint blend_source = GL_ONE;
        GLint blend_destination = GL_ZERO;
        GLboolean alpha_test = GL_FALSE;
        // As the batches left them.
        GLboolean current_mask = GL_TRUE;
        GLint current_func = GL_LEQUAL;
        GLboolean current_alpha_test = GL_FALSE;
        bool blended = false;
        // What the batches' material state left, which the next batch
        // sends only where it differs: 0 (or -1) where not known. Other
        // primitives and colour arrays make it unknown again.
        GLenum shade_model = 0;
        GLenum polygon_mode = 0;
        int cull = -1;
        int lighting = -1;
        int colour_material = -1;
        bool alpha_reference_known = false;
        float alpha_reference = 0.0f;
        // The current colour is (1, 1, 1, 1).
        bool white = false;
        // The material whose batch (untextured, without vertex colours,
        // opaque) was the last one drawn, and the item alpha it was drawn
        // at: all its state is still as that batch left it, so a next
        // batch of the same at the same alpha sets none of it again.
        const nMaterial* settled_material = nullptr;
        float settled_alpha = 0.0f;
    };
    WalkState m_walk_state;
    void BeginWalkState();
    void EndWalkState();
    void BeginGeometryState();
    void EndGeometryState();
    // Depth writes and function for a batch; within a walk only what
    // differs from what the batch before left is sent.
    void SetBatchDepthMask(bool write);
    void SetBatchDepthFunc(GLint function);
    // The alpha test of an opaque forward batch within a walk: off where
    // none of its fragments can fail it, as the walk found it elsewhere.
    // The geometries after it find it as it left it; other primitives get
    // it back as the walk found it (RestoreWalkAlphaTest).
    void SetBatchAlphaTest(bool may_fail);
    void RestoreWalkAlphaTest();
    // Forgets the material state the batches left (WalkState).
    void ForgetBatchMaterialState();
    // Turns a capability on or off; within a walk only when its cached
    // switch (-1: not known) differs.
    void SetBatchSwitch(int* cached, GLenum capability, bool on);
    // Unit 0 as a plain-colour unit: only what differs from what it keeps.
    void SetPlainUnit(const nVector& colour, float alpha, bool scaled_alpha);
    // The units a batch set up, but unit 0 when it is kept.
    void ReleaseBatchTextureUnits();

    // Deferred lighting: each program's uniform locations, looked up once;
    // the uploads keep every number finite.
    const int32_t* GetLightUniforms(class nGL3Shader* program);
    void SetUniform(int32_t location, float value);
    void SetUniform(int32_t location, float x, float y);
    void SetUniform(int32_t location, const nVector& v);
    void SetUniform(int32_t location, const nMatrix4& matrix);
    void SetSampler(int32_t location, int unit, nTexture* texture);
    static class nGL3Shader* LinkedProgram(nShader* shader);
    void SetPointShadowUniforms(const int32_t* at, nLight* light, int first_unit,
                                const nMatrix4& camera);
    void SetPSSMUniforms(const int32_t* at, nLight* light, int first_unit,
                         const nMatrix4& camera);
    std::shared_ptr<class nLightUniformCache> m_light_uniforms;
};

// The renderer's record of a material, or null (gl3_materials.cpp).
nGL3Renderer::GL_MaterialData* MaterialDataOf(const nMaterial* material);

