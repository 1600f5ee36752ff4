// The offline raytracer: renders the current camera view of a 3D scene into
// a picture on the processor, inside one call on the calling thread. Primary
// rays through a view plane built from the camera, shadow rays that pass
// through partly transparent surfaces, the scene's lights, an ambient or a
// gathered global-illumination term, optional ambient occlusion, mirror
// reflection and refraction, adaptive antialiasing in a second pass, and
// interlaced half-height fields merged into full frames.
//
// Material values at a hit come from the material's shader-block graph,
// evaluated in software, or from its texture stages.
#pragma once

#include "engine/texture.h"
#include "foundation/matrix.h"
#include "foundation/shared.h"
#include "foundation/vector.h"
#include "raytracer/vectorspread.h"
#include "scene/bih.h"
#include "scene/scene.h"
#include "scene/scenebih.h"

#include <cstdint>

class nVantor;
class nMaterial;
class nMLight;
class nShaderBlock;

// Every tunable value, copied whole into and out of the raytracer.
struct nRaytracerSettings {
    int32_t ShadowDepth = 32;
    int32_t ReflectionDepth = 2;
    int32_t TransmissionDepth = 6;
    int32_t GIBounces = 1;
    int32_t GIDirections = 8;
    int32_t AASubSamples = 4;
    bool Shadows = true;
    bool GlobalIllum = false;
    bool Antialias = true;
    bool TransparentShadows = true;
    bool Reflections = true;
    bool AmbientWithGI = false;
    bool AAJitter = false;
    bool Occlusion = false;
    bool Fresnel = false;
    float AODistance = 1.0f;
    float GIConeAngle = 90.0f;
    bool Interlace = false;
    bool StartField = true;
    bool HalfHeightFields = true;
    float AAThreshold = 0.0075f;
};

// What a path may still spend; shared by reference down one path.
struct nRayBudget {
    int32_t gi = 0;
    int32_t reflections = 0;
    int32_t transmissions = 0;
};

// One ray query and the shading of its hit.
struct nRaytracerHit {
    nBIHRayQuery query;
    nVector point;
    nVector normal;
    nMaterial* material = nullptr;
    // Of the medium the ray travels in.
    float medium_index = 1.0f;
};

class nRaytracer;

// What a progress callback is told after each row and at the end.
struct nRaytracerProgress {
    nRaytracer* raytracer = nullptr;
    const char* stage = nullptr;
    uint32_t start_clock = 0;
    float fraction = 0.0f;
    int32_t width = 0;
    int32_t row = 0;
    const nVector* frame = nullptr;
    uint8_t aborted = 0;
    uint8_t finished = 0;
};
using nRaytracerProgressCallback = void (*)(nRaytracerProgress* progress);

// The value one shader block gives in software.
struct nShaderBlockValue {
    enum Kind : int32_t { kNone = 0, kVector = 1, kMatrix3 = 2, kMatrix4 = 3, kTexture = 4 };

    int32_t kind = kNone;
    nVector vector{0.0f, 0.0f, 0.0f, 1.0f};
    nMatrix3 matrix3;
    nMatrix4 matrix4;
    nTexture* texture = nullptr;

    void SetVector(const nVector& v) {
        kind = kVector;
        vector = v;
    }
    void SetScalar(float x) { SetVector(nVector(x, 0.0f, 0.0f, 1.0f)); }
    void SetMatrix3(const nMatrix3& m) {
        kind = kMatrix3;
        matrix3 = m;
    }
    void SetMatrix4(const nMatrix4& m) {
        kind = kMatrix4;
        matrix4 = m;
    }
    void SetTexture(nTexture* t) {
        kind = kTexture;
        texture = t;
    }
};

class nRaytracer {
public:
    static constexpr int32_t kSpreadCount = 32;
    // Bounds on what settings and callers ask for, so that no value makes a
    // trace allocate or run without bound: directions per ring and rings of
    // each set (32 sets of d x d), bounces (each multiplies the rays of a
    // gathering), antialiasing sub-samples per axis, and picture sides.
    static constexpr int32_t kMaxGIDirections = 64;
    static constexpr int32_t kMaxGIBounces = 8;
    static constexpr int32_t kMaxAASubSamples = 16;
    static constexpr int32_t kMaxFrameSide = 4096;
    // How deep a shader-block graph is followed and how many blocks one
    // channel may evaluate; shared blocks are evaluated once per consumer.
    static constexpr int32_t kMaxBlockDepth = 128;
    static constexpr int32_t kMaxBlockEvaluations = 4096;

    explicit nRaytracer(nVantor* engine);
    ~nRaytracer();
    nRaytracer(const nRaytracer&) = delete;
    nRaytracer& operator=(const nRaytracer&) = delete;

    // Builds both hierarchies and takes the lights active at this moment.
    bool SetScene(nScene* scene);
    void ReleaseScene();
    // Copies the record (out-of-range counts held at their bounds) and
    // rebuilds the direction sets.
    void SetSettings(const nRaytracerSettings& settings);
    nRaytracerSettings GetSettings() const { return m_settings; }
    void StartInterlacedSequence();
    // Renders into the picture (RGBA8); with interlacing the first field of
    // a pair leaves the picture empty.
    bool Trace(nPicture* picture, int32_t width, int32_t height);

    // The recursive core.
    void TraceRay(const nVector& origin, const nVector& direction, nVector* out,
                  nRayBudget& budget, nRaytracerHit* parent);
    void ShadeHit(nRaytracerHit& hit, nVector* out, nRayBudget& budget);
    float TraceShadowRay(const nVector& origin, const nVector& direction, float distance,
                         int32_t depth);

    // --- Material values at a hit ----------------------------------------
    nVector GetMaterialChannel(const nRaytracerHit& hit, int32_t channel);
    nVector SampleTextureStage(const nRaytracerHit& hit, int32_t stage_channel);
    float GetMaterialFactor(const nRaytracerHit& hit);
    // Mode 0: the shading normal in the geometry's space; mode 1: the
    // interpolated vertex colour.
    nVector GetShadingNormal(const nRaytracerHit& hit, int32_t mode);
    // False only when an input failed (or the graph is too deep or too
    // large to follow); a block with no value leaves out as it was.
    bool EvaluateShaderBlock(const nRaytracerHit& hit, const nShaderBlock* block,
                             nShaderBlockValue* out);

    // --- State -------------------------------------------------------------
    nVantor* GetEngine() const { return m_engine; }
    nScene* GetScene() const { return m_scene.Get(); }
    uint32_t GetLightCount() const { return m_light_count; }
    const nVectorSpread& GetSpread(int32_t index) const { return m_spreads[index]; }
    float GetFrameWidth() const { return m_frame_width; }
    float GetFrameHeight() const { return m_frame_height; }
    bool GetFieldFlag() const { return m_field; }
    const nPicture& GetPreviousField() const { return m_previous_field; }
    nSceneBIH& GetPrimaryTree() { return m_primary; }
    void SetProgressCallback(nRaytracerProgressCallback callback) { m_progress = callback; }
    void Abort() { m_abort = 1; }

private:
    // Drops the lights the scene deletes from the light list.
    struct LightWatch : nSceneListener {
        nRaytracer* owner = nullptr;
        int OnSceneEvent(int event, void* data) override;
    };
    // One primary ray or sub-sample through the view plane at fractional
    // pixel coordinates.
    struct ViewPlane;
    nVector TracePrimary(const ViewPlane& plane, float row, float column);
    void Report(const char* stage, float fraction, int32_t row, const nVector* frame,
                bool finished);
    bool EvaluateBlock(const nRaytracerHit& hit, const nShaderBlock* block,
                       nShaderBlockValue* out, int32_t depth);
    // The material of the hit polygon; a default one where the geometry
    // names none.
    nMaterial* HitMaterial(const nBIHRayQuery& query) const;
    // A direction set at random.
    const nVectorSpread& PickSpread();
    // Sets the abort flag when the program was asked to stop; the flag.
    bool ShouldStop();

    uint8_t m_abort = 0;
    // Rays traced since the stop request was last looked at: one pixel of
    // a deep gathering traces more rays than a whole picture otherwise.
    uint32_t m_rays_since_stop_check = 0;
    static constexpr uint32_t kRaysPerStopCheck = 1024;
    nVantor* m_engine;
    nWeakPtr<nScene> m_scene;
    LightWatch m_watch;
    nSceneBIH m_primary;
    nSceneBIH m_shadow;
    uint32_t m_light_count = 0;
    nMLight** m_lights = nullptr;
    nRaytracerSettings m_settings;
    nVectorSpread m_spreads[kSpreadCount];
    float m_frame_width = 1.0f;
    float m_frame_height = 1.0f;
    // Which field the next interlaced trace renders.
    bool m_field = true;
    nPicture m_previous_field;
    nRaytracerProgressCallback m_progress = nullptr;
    // What shades polygons whose geometry names no material.
    nSharedPtr<nMaterial> m_default_material;
    // Blocks evaluated for the channel being evaluated.
    int32_t m_block_evaluations = 0;
    uint32_t m_start_clock = 0;
};
