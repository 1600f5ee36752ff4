// Particles. A particle model (nParticleModel) is a shared resource loaded
// by name through the engine's cache: a material, a lifetime, gravity,
// damping and six curves of a particle's age (angle, size, red, green,
// blue, opacity). An emitter (nEmitter) is an item with a fixed pool of
// particles that it gives birth to at its position at a rate, sends off
// inside a spray cone, moves and ages with its model, and sorts by depth
// for the renderer, which draws them as camera-facing quads. nMEmitter is
// the managed emitter of a scene (kind 5). Emitters simulate only in the
// frames after they were collected for drawing.
#pragma once

#include "engine/material.h"
#include "engine/renderqueue.h"
#include "foundation/bounds.h"
#include "foundation/metaobject.h"
#include "foundation/shared.h"
#include "foundation/strings.h"
#include "foundation/vector.h"
#include "scene/curve.h"
#include "scene/item.h"
#include "scene/mitem.h"

#include <cstdint>
#include <memory>

class nMetaFile;
class nMetaTag;
class nScene;
class nVantor;

class nParticleModel : public nSharedObject, public nMetaObject {
public:
    static constexpr float kDefaultLifetime = 4.0f;

    explicit nParticleModel(nVantor* engine);
    ~nParticleModel() override;
    nParticleModel(const nParticleModel&) = delete;
    nParticleModel& operator=(const nParticleModel&) = delete;

    // <ParticleModel>. The name becomes the document's file name.
    bool Parse(nMetaFile* document, nMetaTag* tag) override;
    nMetaTag* Serialize(nMetaFile* document) override;

    // The default values of the red, green, blue and opacity curves.
    void SetColour(const nVector& colour);
    // One linear knot at time on each of the red, green, blue and opacity
    // curves.
    void AddColourKnot(float time, const nVector& colour);

    // Lets the engine's particle-model loader make and read models.
    static void InstallLoaderHooks();

    const nString& GetName() const { return m_name; }
    void SetName(const char* name) { m_name.AssignCStr(name); }
    // Null only when memory ran out at construction.
    nMaterial* GetMaterial() const { return m_material.Get(); }
    float GetLifetime() const { return m_lifetime; }
    // A lifetime that is not a positive number is refused with a line.
    bool SetLifetime(float seconds);
    // Velocity factor per second; below 0 counts as 0 (and is refused from
    // documents), as the power of a negative number has no value.
    float GetDamping() const { return m_damping; }
    void SetDamping(float damping) { m_damping = damping; }
    const nVector& GetGravity() const { return m_gravity; }
    void SetGravity(const nVector& gravity) { m_gravity = gravity; }
    nCurve& GetAngleCurve() { return m_angle; }
    nCurve& GetSizeCurve() { return m_size; }
    nCurve& GetRedCurve() { return m_red; }
    nCurve& GetGreenCurve() { return m_green; }
    nCurve& GetBlueCurve() { return m_blue; }
    nCurve& GetOpacityCurve() { return m_opacity; }

private:
    nString m_name;
    nSharedPtr<nMaterial> m_material;
    float m_lifetime = kDefaultLifetime;
    float m_damping = 1.0f;
    nVector m_gravity{0.0f, 0.0f, 0.0f, 1.0f};
    nCurve m_angle;
    nCurve m_size;
    nCurve m_red;
    nCurve m_green;
    nCurve m_blue;
    nCurve m_opacity;
};

struct nParticle {
    // Seconds; negative marks a free slot.
    float age = -1.0f;
    nVector position;
    nVector velocity;
    float size = 0.0f;
    float angle = 0.0f;
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float opacity = 0.0f;
    float opacity_scale = 1.0f;
    float size_scale = 1.0f;
};

class nEmitter : public nItem, public nRenderable {
public:
    // Emitter types: spray sends particles off inside the cone; any other
    // value leaves them at rest where they are born.
    static constexpr int32_t kTypeSpray = 0;
    // The most particles a pool holds; larger sizes are clamped with a
    // line.
    static constexpr int32_t kMaxPoolSize = 65536;
    static constexpr int32_t kDefaultPoolSize = 500;
    // The pool size of an emitter read from a document without one.
    static constexpr int32_t kDocumentPoolSize = 100;
    // The particles all pools together may hold: a document must not make
    // the process ask for unbounded memory, however many emitters it
    // describes. Hosts with less memory (and fuzz targets) lower it.
    static constexpr uint64_t kDefaultParticleBudget = uint64_t(1) << 24;
    static void SetParticleBudget(uint64_t particles);
    static uint64_t GetParticleBudget();
    // The particle slots the pools hold now.
    static uint64_t GetParticleTotal();
    static constexpr float kDefaultSprayAngle = 0.7853982f;

    explicit nEmitter(nVantor* engine);
    ~nEmitter() override;

    // The item update (matrices); Update (dt) below is the simulation.
    using nItem::Update;

    // The box of the emitter's position and of the particles of the last
    // depth sort (each by its size), in world space.
    void GetWorldMinMax(nMinMax* out) override;

    // Replaces the model; the pool stays as it is.
    void SetParticleModel(nParticleModel* model);
    nParticleModel* GetParticleModel() const { return m_model.Get(); }
    // A pool of pool-size free particles and its sort table; false without
    // a model, for a pool size below 1 or beyond the particle budget
    // (refused with a line) and when memory runs out. Sizes above
    // kMaxPoolSize are clamped with a line.
    bool AllocatePool();
    // Births, motion and ageing by dt seconds; only when the emitter was
    // collected since the last update.
    void Update(float dt);
    // Places a newborn at the emitter and gives it its velocity.
    void SpawnParticle(nParticle* particle);
    // Sorts the living particles by depth along the view matrix's z axis.
    void SortParticles(const nMatrix4& view);
    // The particle of sort rank k counted from the far end (0 is the
    // farthest); null without a pool or past the last sort's count.
    nParticle* GetSortedParticle(int32_t k) const;
    void CollectPrimitives(nItem* view_item, nPrimitiveList* out, int pass) override;

    // <Emitter>: from the document defaults (pool 100, birth rate 1,
    // speeds 1, a spray, no model).
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    nMetaTag* SaveToTag(nMetaFile* document);

    // --- Plain state ---------------------------------------------------------------
    int32_t GetType() const { return m_type; }
    void SetType(int32_t type) { m_type = type; }
    int32_t GetPoolSize() const { return m_pool_size; }
    void SetPoolSize(int32_t size) { m_pool_size = size; }
    float GetBirthRate() const { return m_birth_rate; }
    void SetBirthRate(float rate) { m_birth_rate = rate; }
    float GetSpeedMin() const { return m_speed_min; }
    void SetSpeedMin(float speed) { m_speed_min = speed; }
    float GetSpeedMax() const { return m_speed_max; }
    void SetSpeedMax(float speed) { m_speed_max = speed; }
    float GetSprayAngle() const { return m_spray_angle; }
    void SetSprayAngle(float angle) { m_spray_angle = angle; }
    float GetBirthRateScale() const { return m_birth_rate_scale; }
    void SetBirthRateScale(float scale) { m_birth_rate_scale = scale; }
    float GetOpacityScale() const { return m_opacity_scale; }
    void SetOpacityScale(float scale) { m_opacity_scale = scale; }
    float GetSpeedScale() const { return m_speed_scale; }
    void SetSpeedScale(float scale) { m_speed_scale = scale; }
    float GetSizeScale() const { return m_size_scale; }
    void SetSizeScale(float scale) { m_size_scale = scale; }
    // Null before the pool is allocated.
    nParticle* GetPool() const { return m_pool.get(); }
    int32_t GetAllocatedCount() const { return m_allocated; }
    int32_t GetSortedCount() const { return m_sorted_count; }
    bool IsVisible() const { return m_visible; }
    float GetEmitterTime() const { return m_time; }
    float GetBirthAccumulator() const { return m_accumulator; }

private:
    // A size below 1 is refused (false), one above kMaxPoolSize clamped;
    // both with a line.
    static bool UsablePoolSize(int32_t* size);
    // Frees the pool and gives its slots back to the budget.
    void ReleasePool();

    int32_t m_type = kTypeSpray;
    int32_t m_pool_size = kDefaultPoolSize;
    float m_birth_rate = 100.0f;
    float m_speed_min = 1.0f;
    float m_speed_max = 1.5f;
    float m_spray_angle = kDefaultSprayAngle;
    float m_birth_rate_scale = 1.0f;
    float m_opacity_scale = 1.0f;
    float m_speed_scale = 1.0f;
    float m_size_scale = 1.0f;
    nSharedPtr<nParticleModel> m_model;
    std::unique_ptr<nParticle[]> m_pool;
    // The slots the pool was allocated with (the size may change since).
    int32_t m_allocated = 0;
    int32_t m_sorted_count = 0;
    bool m_visible = true;
    float m_time = 0.0f;
    float m_accumulator = 0.0f;
    std::unique_ptr<nFloatKeyPair[]> m_sort_table;
};

class nMEmitter : public nMItem {
public:
    explicit nMEmitter(nScene* scene);

    nEmitter* GetEmitter() { return &m_part; }
    nRenderable* GetRenderable() override { return &m_part; }
    // The update by the engine's frame delta.
    void FrameUpdate() override;
    void PostUpdate() override { m_part.Update(); }
    // The pool, then the body.
    void Setup() override;

    // <MEmitter>: the <MItem> and <Emitter> parts.
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    nMetaTag* SaveToTag(nMetaFile* document);

private:
    nManagedPart<nEmitter> m_part;
};
