// The physics world: a library-neutral interface the scene and the scripts
// use. It steps the simulation at a fixed rate, reports each internal step to
// a callback, casts rays, lists the contacts of the last step and draws
// itself for debugging.
#pragma once

#include "foundation/vector.h"

#include <cstdint>

class nVantor;
class nRenderer;
class nPhysicItem;

class nPhysicWorldCallback {
public:
    virtual ~nPhysicWorldCallback() = default;
    // Called before (pre true) and after (pre false) every internal step.
    virtual void OnStep(float time_step, bool pre) {
        (void)time_step;
        (void)pre;
    }
};

struct nPhysicContact {
    static constexpr int32_t kMaxPoints = 4;
    nPhysicItem* item_a = nullptr;
    nPhysicItem* item_b = nullptr;
    int32_t point_count = 0;
    // World positions and normals on body B.
    nVector points[kMaxPoints];
    nVector normals[kMaxPoints];
};

struct nPhysicRayHit {
    nVector normal;
    nVector point;
    nPhysicItem* item = nullptr;
};

class nPhysicWorld {
public:
    static constexpr float kDefaultFixedStep = 1.0f / 60.0f;
    static constexpr float kDefaultRayLength = 5000.0f;

    explicit nPhysicWorld(nVantor* engine) : m_engine(engine) {}
    virtual ~nPhysicWorld() = default;
    nPhysicWorld(const nPhysicWorld&) = delete;
    nPhysicWorld& operator=(const nPhysicWorld&) = delete;

    // Drops the caches' references on the shapes built from geometries.
    virtual void ClearShapeCaches() = 0;
    virtual void DebugDraw() {}
    virtual bool Setup() = 0;
    virtual void Teardown() = 0;
    // Closest hit from origin along direction × length (length <= 0 means
    // 5000); bodies are hit when their mask shares a bit with group. out is
    // left alone on a miss. The unused word is kept for the script calls.
    virtual bool RayCast(const nVector& origin, const nVector& direction, nPhysicRayHit* out,
                         uint16_t group, uint32_t unused, float length) = 0;
    // A new item bound to this world, owned by the caller.
    virtual nPhysicItem* NewItem() = 0;
    virtual void AddBody(nPhysicItem* item) = 0;
    virtual void RemoveBody(nPhysicItem* item) = 0;
    virtual int32_t GetContactCount() = 0;
    virtual bool GetContact(int32_t index, nPhysicContact* out) = 0;
    // Advances by delta seconds in fixed steps (at most 4); the number taken.
    virtual int32_t Step(float delta) = 0;
    // Debug lines go to renderer from then on; nothing before Setup.
    virtual void CreateDebugDrawer(nRenderer* renderer) { (void)renderer; }

    nVantor* GetEngine() const { return m_engine; }
    float GetFixedStep() const { return m_fixed_step; }
    void SetFixedStep(float step) { m_fixed_step = step; }
    // Reaches only bodies added afterwards.
    const nVector& GetGravity() const { return m_gravity; }
    void SetGravity(const nVector& gravity) { m_gravity = gravity; }
    nPhysicWorldCallback* GetCallback() const { return m_callback; }
    void SetCallback(nPhysicWorldCallback* callback) { m_callback = callback; }

protected:
    nVantor* m_engine;
    float m_fixed_step = kDefaultFixedStep;
    nVector m_gravity{0.0f, -9.8f, 0.0f, 1.0f};
    nPhysicWorldCallback* m_callback = nullptr;
};

// The world implemented on Bullet; not set up yet. Null when out of memory.
nPhysicWorld* NewBulletPhysicWorld(nVantor* engine);
