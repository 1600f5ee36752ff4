// The abstract renderer through which the whole engine draws, the render
// queue of renderables and the draw primitives they produce.
//
// A renderer registers itself with the engine object when it is built with
// register set; the engine falls back to its null renderer when the current
// one goes away. The base keeps everything that does not touch a device:
// the registry of settings, the queue, the fog, view and output state.
#pragma once

#include "engine/renderqueue.h"
#include "foundation/bounds.h"
#include "foundation/clock.h"
#include "foundation/containers.h"
#include "foundation/matrix.h"
#include "foundation/nml.h"
#include "foundation/vector.h"

#include <cstdint>
#include <memory>

class nVantor;
class nTexture;
class nPicture;
class nShader;
class nGeometry;
class nMaterial;
class nLight;
class nRasterFont;
struct nPropertyRequest;
struct nRenderOutput;

using nWindowHandle = void*;

// Counters the implementation fills and the player clears every frame.
struct nRenderStatistics {
    int32_t queue_passes = 0;
    int32_t lights_processed = 0;
    int32_t objects_sent = 0;
    int32_t objects_drawn = 0;
    int32_t triangles_drawn = 0;
    int32_t lists_drawn = 0;
    int32_t texture_bytes = 0;
    int32_t geometry_bytes = 0;
};

// The renderer's copy of the view camera taken by ApplyView.
struct nRenderCameraState {
    nMatrix4 matrix;
    nFrustum frustum{};
};

// What ApplyView needs of a view item.
struct nViewItemState {
    nMatrix4 inverse_world;
    nMatrix4 projection;
    nRenderCameraState camera;
};

// The scene layer answers for its items: the registry of an item (null when
// it has none) and, for a camera item, its view with the frustum rebuilt.
struct nViewItemHooks {
    nMetaFile* (*get_registry)(nItem* item) = nullptr;
    bool (*get_view)(nItem* item, nViewItemState* out) = nullptr;
};
// Installed once by the library that defines the items.
void SetViewItemHooks(const nViewItemHooks& hooks);
const nViewItemHooks& GetViewItemHooks();

// The provider of lights and ambient for the implementation.
using nPropertyRequestCallback = bool (*)(int kind, nPropertyRequest* request);

// System word bits.
enum nRendererSystemFlag : uint32_t {
    kSystemEnableDebug = 0x1,
    kSystemAntialiasing = 0x2,
    kSystemUseFloatTarget = 0x4,
    kSystemOptimizeVideoRam = 0x8,
    kSystemDisableShader = 0x10,
    kSystemDisableMultipleRenderTarget = 0x20,
    kSystemPowerOfTwoMaps = 0x40,
    kSystemTextureNoDownscale = 0x80,
    kSystemTextureForceTrueColor = 0x100,
    kSystemTextureNoCompression = 0x200,
    kSystemTextureForceSquare = 0x400,
};

// Control word bits.
enum nRendererControlFlag : uint32_t {
    kControlMotionBlur = 0x1,
    kControlShadowMapping = 0x2,
    kControlBloom = 0x8,
    kControlExposure = 0x10,
    kControlDepthOfField = 0x20,
    kControlLinearShadow = 0x40,
    kControlAmbientOcclusion = 0x80,
    kControlFramebufferAsTexture = 0x100,
    kControlLowResolutionFx = 0x200,
};

// Text alignment of Write.
enum nTextAlignment : int {
    kAlignLeft = 0,
    kAlignMiddle = 1,
    kAlignRight = 2,
};

// One entry of the line display list: two points and an RGBA colour.
struct nDebugLine {
    nVector a;
    nVector b;
    nVector colour;
};

// What places the glyphs of one Write: the pen start in screen fractions
// (x right, y down, 0 to 1), the size, the aspect factor r (output height
// over width, or 1) and the global aspect ratio.
struct nTextPlacement {
    float x = 0.0f;
    float y = 0.0f;
    float size = 1.0f;
    float aspect_factor = 1.0f;
    float aspect_ratio = 1.0f;
    int alignment = kAlignLeft;
};

// One glyph of Write in normalised device coordinates: the quad hangs down
// from its top edge; (u0, v0) is the page corner at its top left.
struct nGlyphQuad {
    int32_t page = 0;
    float left = 0.0f;
    float top = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float u0 = 0.0f;
    float v0 = 0.0f;
    float u1 = 0.0f;
    float v1 = 0.0f;
};

// Process-wide render debug channel, -1 when off; the material set-up reads
// it.
int32_t GetRenderDebugChannel();
void SetRenderDebugChannel(int32_t channel);

// Power-of-two texture size: with exact the smallest one not below size;
// otherwise the smallest p >= 2 with p + p/2 >= size, capped at 4096. Sizes
// 0 and 1 give 1.
uint32_t ComputeTextureSize(uint32_t size, bool exact);

class nRenderer {
public:
    static constexpr int32_t kOptimalBatchSize = 8192;
    // Lights the fixed-function path draws with at once.
    static constexpr int32_t kMaxFixedFunctionLights = 8;

    nRenderer(nVantor* engine, bool register_renderer);
    nRenderer(const nRenderer&) = delete;
    nRenderer& operator=(const nRenderer&) = delete;

    // --- Virtual operations, in their fixed order -----------------------------
    // Polygons per octree leaf when a large geometry is split.
    virtual int GetOptimalBatchSize();
    // Width and height of the output texture when one is set, else of the
    // output.
    virtual void GetOutputSize(float* out2);
    // Null renders to the window.
    virtual void SetOutputTexture(nTexture* texture);
    // View and projection from the view item; nothing without one.
    virtual void ApplyView();
    virtual void BeginDraw() = 0;
    virtual void EndDraw() = 0;
    virtual const char* GetName() = 0;
    virtual const char* GetDescription() = 0;
    virtual const char* GetVersion() = 0;
    virtual bool Open(int width, int height, int bpp, int mode) = 0;
    virtual void Close() = 0;
    virtual bool Resize(int width, int height) = 0;
    virtual void EmptyHook12(void* unused) = 0;
    virtual void UpdateSize() = 0;
    virtual nWindowHandle GetWindowHandle() = 0;
    virtual bool CreateOutput(nWindowHandle window, nRenderOutput* output) = 0;
    virtual void SetOutput(nRenderOutput* output) = 0;
    virtual void ReleaseOutput(nRenderOutput* output) = 0;
    virtual void RenderQueue() = 0;
    virtual void ShowFrame() = 0;
    virtual nShader* NewShader() = 0;
    virtual void ClearFrame(float r, float g, float b, float depth, bool depth_only) = 0;
    virtual bool GrabDisplayToPicture(nPicture* picture) = 0;
    virtual void CopyDisplayToTexture(nTexture* texture) = 0;
    virtual void BindOutputTarget(nTexture* texture) = 0;
    // Colours are RGBA in x, y, z, w; null means white.
    virtual void DrawLine(const nVector& a, const nVector& b, const nVector* colour) = 0;
    // uv holds three pairs, one per corner, or is null.
    virtual void DrawTriangle(const nVector& a, const nVector& b, const nVector& c,
                              const nVector* colour, const nVector2* uv, nTexture* texture,
                              int flags) = 0;
    virtual void Write(nRasterFont* font, const char* text, float x, float y, float size,
                       bool keep_aspect, int alignment, const nVector* colour) = 0;
    virtual bool SetupGeometry(nGeometry* geometry) = 0;
    virtual void FreeGeometry(nGeometry* geometry) = 0;
    virtual void UpdateGeometry(nGeometry* geometry, int first, int count) = 0;
    virtual bool SetupTexture(nTexture* texture) = 0;
    // Last resort for a texture file the picture codecs refused.
    virtual bool SetTextureContent(nTexture* texture, const char* path) = 0;
    // Must accept a texture without renderer data.
    virtual void FreeTexture(nTexture* texture) = 0;
    virtual void UpdateTexture(nTexture* texture, const void* rgba8, int width, int height, int x,
                               int y) = 0;
    virtual bool SetupMaterial(nMaterial* material) = 0;
    virtual void FreeMaterial(nMaterial* material) = 0;
    virtual void UpdateMaterial(nMaterial* material) = 0;
    virtual bool SetupLight(nLight* light) = 0;
    virtual void FreeLight(nLight* light) = 0;
    virtual void UpdateLight(nLight* light) = 0;
    virtual void SetViewMatrix(const nMatrix4& matrix) = 0;
    virtual void SetProjectionMatrix(const nMatrix4& matrix) = 0;
    virtual void SetModelMatrix(const nMatrix4& matrix) = 0;
    virtual void ClearClippingPlane() = 0;
    virtual void SetClippingPlane(const nVector& point, const nVector& normal) = 0;
    virtual void SetViewport(int x, int y, int width, int height) = 0;
    // Leaves the outputs as they were when the renderer keeps no viewport.
    virtual void GetViewport(int* x, int* y, int* width, int* height) = 0;
    // Implementations close an open output in their own destructor; the base
    // unregisters from the engine.
    virtual ~nRenderer();

    // --- Render queue -----------------------------------------------------------
    // The queue does not own the renderables.
    void QueueRenderable(nRenderable* renderable);
    void ResetRenderQueue();
    const nList<nRenderable*>& GetRenderQueue() const { return m_render_queue; }
    // Frees what out held, then gathers the primitives of every queued
    // renderable for the view item and pass, sorted by key (equal keys keep
    // queue order). Without a view item out stays empty.
    void BuildPrimitiveList(nPrimitiveList* out, int pass);

    // --- View ---------------------------------------------------------------------
    // Also makes the item's registry the settings document (none for null).
    void SetViewItem(nItem* item);
    nItem* GetViewItem() const { return m_view_item; }
    nMetaFile* GetViewItemRegistry() const { return m_view_item_registry; }
    const nRenderCameraState& GetCameraState() const { return m_camera_state; }
    const nMatrix4& GetProjection() const { return m_projection; }
    nTexture* GetOutputTexture() const { return m_output_texture; }

    // --- Fog ----------------------------------------------------------------------
    // The colour is copied only when given; near below 0.001 keeps the
    // previous near; far is at least near + 0.001.
    void SetFog(bool enabled, const nVector* colour, float near_distance, float far_distance);
    bool IsFogEnabled() const { return m_fog_enabled; }
    float GetFogNear() const { return m_fog_near; }
    float GetFogFar() const { return m_fog_far; }
    const nVector& GetFogColour() const { return m_fog_colour; }

    // --- Debug drawing through DrawLine ---------------------------------------------
    // Three lines along x, y and z; white without a colour; nothing while
    // the renderer is closed.
    void DrawCross(const nVector& position, float half_size, const nVector* colour);
    // The box's twelve edges; orange (1, 0.5, 0, 1) without a colour.
    void DrawOrientedBox(const nOrientedBox& box, const nVector* colour);
    // The twelve edges of the axis-aligned box; (0.5, 1, 0, 1) without a
    // colour; nothing while closed.
    void DrawMinMax(const nMinMax& box, const nVector* colour);
    // DrawMinMax of the cube; (0, 0.5, 1, 1) without a colour.
    void DrawCube(const nVector& centre, float half_size, const nVector* colour);
    // A white square in the x-y plane; nothing while closed.
    void DrawSquare(const nVector& position, float half_size);
    // The box's six faces as twelve triangles seen from outside, drawn with
    // the DrawTriangle flags; orange without a colour.
    void DrawOrientedBoxSolid(const nOrientedBox& box, const nVector* colour, int flags);
    // Circles in the y-z, x-y and x-z planes, 36 segments each; yellow
    // (1, 1, 0, 1) without a colour.
    void DrawAxisCircles(const nVector& position, float radius, const nVector* colour);
    // The same circles about the origin in 24 segments, every point through
    // the matrix; white without a colour.
    void DrawMatrixCircles(const nMatrix4& matrix, float radius, const nVector* colour);
    // The shapes below take an orientation (null = identity) whose z axis is
    // their height, and leave a missing colour to DrawLine.
    // One circle in the oriented x-y plane, 36 segments.
    void DrawCircle(const nVector& position, float radius, const nMatrix3* orientation,
                    const nVector* colour);
    // Circles at +-height/2 joined by four lines.
    void DrawCylinder(const nVector& position, float radius, float height,
                      const nMatrix3* orientation, const nVector* colour);
    // Axis-circle spheres at +-height/2 joined by four lines.
    void DrawCapsule(const nVector& position, float radius, float height,
                     const nMatrix3* orientation, const nVector* colour);
    // A circle at -height/2 and four lines from it to the apex at +height/2.
    void DrawCone(const nVector& position, float radius, float height,
                  const nMatrix3* orientation, const nVector* colour);

    // --- Line display list ------------------------------------------------------------
    // Lines wait here from DrawLine until the implementation draws them at the
    // end of the frame; the array never grows.
    static constexpr int32_t kLineListCapacity = 32768;
    // Appends the line (white without a colour); false when it is dropped:
    // the list is full (logged once in the renderer's life) or its memory
    // could not be had.
    bool AppendLine(const nVector& a, const nVector& b, const nVector* colour);
    int32_t GetLineCount() const { return m_line_count; }
    const nDebugLine* GetLines() const { return m_lines.get(); }
    void ClearLines() { m_line_count = 0; }

    // --- Text ----------------------------------------------------------------------------
    // Hands every glyph quad of the text to emit, in order; the number of
    // quads. A byte without a glyph neither draws nor moves the pen; quads
    // whose corners are not finite numbers are left out. Needs no device.
    static int32_t PlaceGlyphs(const nRasterFont& font, const char* text,
                               const nTextPlacement& placement,
                               void (*emit)(void* context, const nGlyphQuad& quad),
                               void* context);
    // The placement Write uses on this renderer's output.
    nTextPlacement MakeTextPlacement(float x, float y, float size, bool keep_aspect,
                                     int alignment);
    // The title and the eight statistics lines through Write, each over its
    // black shadow; the y below the last line. Nothing, y unchanged, without a font whose
    // page 0 exists.
    float DrawStatistics(nRasterFont* font, float x, float y);

    // --- Raster fonts -----------------------------------------------------------------
    // A raster font on the renderer's engine, loaded from its description and
    // pages; null when it does not load (the caller owns the font).
    nRasterFont* LoadWriterFont(const char* description, const char* page_base_name);

    // --- Registry -------------------------------------------------------------------
    nMetaFile& GetRegistry() { return m_registry; }
    // A tag named after the renderer with "Version" and a "Registry" child
    // holding copies of the registry; null when memory is exhausted.
    nMetaTag* SaveRegistry();
    // Replaces the registry with the copies under the tag's "Registry"
    // children; false, leaving it alone, when the tag names another renderer.
    bool LoadRegistry(const nMetaTag* tag);

    // --- State -------------------------------------------------------------------------
    nVantor* GetEngine() const { return m_engine; }
    bool IsOpen() const { return m_open; }
    bool IsClosed() const { return m_closed; }
    // Whether the output was opened full screen.
    bool IsFullscreen() const { return m_fullscreen; }
    // The lights of the fixed-function path for what is drawn next (the
    // implementation fills them from the light provider).
    int32_t GetFixedFunctionLightCount() const { return m_fixed_function_light_count; }
    nLight* GetFixedFunctionLight(int32_t index) const {
        return index >= 0 && index < m_fixed_function_light_count ? m_fixed_function_lights[index]
                                                                  : nullptr;
    }
    bool HasControlFlag(uint32_t bits) const { return (m_control_word & bits) != 0; }
    bool HasSystemFlag(uint32_t bits) const { return (m_system_word & bits) != 0; }
    uint32_t GetControlWord() const { return m_control_word; }
    void SetControlWord(uint32_t word) { m_control_word = word; }
    uint32_t GetSystemWord() const { return m_system_word; }
    void SetSystemWord(uint32_t word) { m_system_word = word; }
    bool GetCleanResourcesOnSetup() const { return m_clean_resources_on_setup; }
    void SetCleanResourcesOnSetup(bool clean) { m_clean_resources_on_setup = clean; }
    float GetGlobalAspectRatio() const { return m_global_aspect_ratio; }
    void SetGlobalAspectRatio(float ratio) { m_global_aspect_ratio = ratio; }
    nRenderStatistics& GetStatistics() { return m_statistics; }
    // The byte counters follow what is set up, not the frame: they stay.
    void ResetStatistics() {
        nRenderStatistics cleared;
        cleared.texture_bytes = m_statistics.texture_bytes;
        cleared.geometry_bytes = m_statistics.geometry_bytes;
        m_statistics = cleared;
    }
    const nVector& GetStatisticsColour() const { return m_statistics_colour; }
    float GetTargetExposure() const { return m_target_exposure; }
    void SetTargetExposure(float exposure) { m_target_exposure = exposure; }
    void SetPropertyRequestCallback(nPropertyRequestCallback callback, void* user_data) {
        m_property_callback = callback;
        m_property_user_data = user_data;
    }
    nPropertyRequestCallback GetPropertyRequestCallback() const { return m_property_callback; }
    void* GetPropertyRequestUserData() const { return m_property_user_data; }
    nTimer& GetTimer() { return m_timer; }

protected:
    // For implementations: the stored output size and the open state.
    void SetOutputSize(float width, float height) {
        m_output_width = width;
        m_output_height = height;
    }
    void SetOpenState(bool open) {
        m_open = open;
        m_closed = !open;
    }
    void SetFullscreenState(bool fullscreen) { m_fullscreen = fullscreen; }

    nVantor* m_engine;
    nMetaFile m_registry;
    bool m_clean_resources_on_setup = true;
    nList<nRenderable*> m_render_queue;
    nRenderStatistics m_statistics;
    nVector m_statistics_colour{0.0f, 0.0f, 0.0f, 1.0f};
    float m_target_exposure = 0.25f;
    bool m_open = false;
    bool m_closed = true;
    bool m_fullscreen = false;
    float m_output_width = 1.0f;
    float m_output_height = 1.0f;
    nItem* m_view_item = nullptr;
    nMetaFile* m_view_item_registry = nullptr;
    nMatrix4 m_projection;
    nRenderCameraState m_camera_state;
    nTexture* m_output_texture = nullptr;
    uint32_t m_control_word = 0;
    uint32_t m_system_word = 0;
    bool m_fog_enabled = false;
    float m_fog_near = 0.0f;
    float m_fog_far = 0.0f;
    nVector m_fog_colour{0.0f, 0.0f, 0.0f, 1.0f};
    float m_global_aspect_ratio = 1.0f;
    nPropertyRequestCallback m_property_callback = nullptr;
    void* m_property_user_data = nullptr;
    nTimer m_timer;
    // The line display list, allocated on the first line.
    std::unique_ptr<nDebugLine[]> m_lines;
    int32_t m_line_count = 0;
    bool m_lines_full = false;
    int32_t m_fixed_function_light_count = 0;
    nLight* m_fixed_function_lights[kMaxFixedFunctionLights] = {};
};

// Draws nothing and accepts every set-up; the engine owns one.
class nNull_Renderer : public nRenderer {
public:
    nNull_Renderer(nVantor* engine, bool register_renderer);
    ~nNull_Renderer() override;

    void BeginDraw() override {}
    void EndDraw() override {}
    const char* GetName() override { return "Null Renderer."; }
    const char* GetDescription() override { return "A null renderer that renders nothing."; }
    const char* GetVersion() override { return "0.0"; }
    bool Open(int width, int height, int bpp, int mode) override;
    void Close() override;
    bool Resize(int width, int height) override;
    void EmptyHook12(void*) override {}
    void UpdateSize() override {}
    nWindowHandle GetWindowHandle() override { return nullptr; }
    bool CreateOutput(nWindowHandle, nRenderOutput*) override { return true; }
    void SetOutput(nRenderOutput*) override {}
    void ReleaseOutput(nRenderOutput*) override {}
    void RenderQueue() override {}
    void ShowFrame() override {}
    nShader* NewShader() override { return nullptr; }
    void ClearFrame(float, float, float, float, bool) override {}
    // Nothing is grabbed, so nothing is reported as grabbed.
    bool GrabDisplayToPicture(nPicture*) override { return false; }
    void CopyDisplayToTexture(nTexture*) override {}
    void BindOutputTarget(nTexture*) override {}
    void DrawLine(const nVector&, const nVector&, const nVector*) override {}
    void DrawTriangle(const nVector&, const nVector&, const nVector&, const nVector*,
                      const nVector2*, nTexture*, int) override {}
    void Write(nRasterFont*, const char*, float, float, float, bool, int, const nVector*) override {
    }
    bool SetupGeometry(nGeometry*) override { return true; }
    void FreeGeometry(nGeometry*) override {}
    void UpdateGeometry(nGeometry*, int, int) override {}
    bool SetupTexture(nTexture*) override { return true; }
    bool SetTextureContent(nTexture*, const char*) override { return false; }
    void FreeTexture(nTexture*) override {}
    void UpdateTexture(nTexture*, const void*, int, int, int, int) override {}
    bool SetupMaterial(nMaterial*) override { return true; }
    void FreeMaterial(nMaterial*) override {}
    void UpdateMaterial(nMaterial*) override {}
    bool SetupLight(nLight*) override { return true; }
    void FreeLight(nLight*) override {}
    void UpdateLight(nLight*) override {}
    void SetViewMatrix(const nMatrix4&) override {}
    void SetProjectionMatrix(const nMatrix4&) override {}
    void SetModelMatrix(const nMatrix4&) override {}
    void ClearClippingPlane() override {}
    void SetClippingPlane(const nVector&, const nVector&) override {}
    void SetViewport(int, int, int, int) override {}
    void GetViewport(int*, int*, int*, int*) override {}
};
