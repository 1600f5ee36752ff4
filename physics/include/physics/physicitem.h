// A physic item: the part of a scene item that takes part in the simulation.
// It holds the collision shapes, the simulation mode, masks, factors and
// damping; CreateBody builds the library body from them.
#pragma once

#include "foundation/containers.h"
#include "foundation/matrix.h"
#include "foundation/vector.h"

#include <cstdint>

class nMetaFile;
class nMetaTag;
class nPhysicShape;
class nPhysicWorld;

// What a body starts from and what a kinematic body follows: the owner's
// world matrix. Scene items implement it.
class nPhysicOwner {
public:
    virtual nMatrix4 GetPhysicOwnerMatrix() const = 0;

protected:
    ~nPhysicOwner() = default;
};

class nPhysicItem {
public:
    static constexpr int32_t kModeNone = 0;
    static constexpr int32_t kModeStatic = 1;
    static constexpr int32_t kModeKinematic = 2;
    static constexpr int32_t kModeDynamic = 3;

    explicit nPhysicItem(nPhysicWorld* world) : m_world(world) {}
    // Deletes every shape.
    virtual ~nPhysicItem();
    nPhysicItem(const nPhysicItem&) = delete;
    nPhysicItem& operator=(const nPhysicItem&) = delete;

    // --- Shapes -------------------------------------------------------------
    // A new shape with the defaults, appended; null when out of memory.
    nPhysicShape* AddShape();
    // Unlinks and deletes the shape.
    void RemoveShape(nPhysicShape* shape);
    void RemoveAllShapes();
    const nList<nPhysicShape*>& GetShapes() const { return m_shapes; }
    // The sum of the shapes' masses.
    float GetMass() const;

    nPhysicOwner* GetOwner() const { return m_owner; }
    void SetOwner(nPhysicOwner* owner) { m_owner = owner; }
    nPhysicWorld* GetWorld() const { return m_world; }

    // --- Documents ------------------------------------------------------------
    // Reads a "PhysicItem" tag (or the legacy "KColItem", "ZelItem").
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    nMetaTag* SaveToTag(nMetaFile* document) const;

    // --- Operations -------------------------------------------------------------
    // The mode takes effect at the next CreateBody.
    virtual void SetMode(int32_t mode) { m_mode = mode; }
    virtual int32_t GetMode() const { return m_mode; }
    // Only the low 16 bits reach the library.
    virtual void SetSelfMask(int32_t mask) = 0;
    virtual int32_t GetSelfMask() const = 0;
    virtual void SetMask(int32_t mask) = 0;
    virtual int32_t GetMask() const = 0;
    virtual void SetLinearFactor(const nVector& factor) = 0;
    virtual void SetAngularFactor(const nVector& factor) = 0;
    // Bits for the item's users; the simulation never reads them.
    virtual void SetFlag(uint32_t bits, bool on) {
        m_flags = on ? (m_flags | bits) : (m_flags & ~bits);
    }
    virtual bool GetFlag(uint32_t bits) const { return (m_flags & bits) != 0; }
    virtual void SetGravity(const nVector& gravity) = 0;
    virtual nVector GetGravity() const = 0;
    // A change of velocity; with a world point, of that point along the
    // impulse. Dynamic bodies only.
    virtual void ApplyImpulse(const nVector& impulse, const nVector* point) = 0;
    virtual void ApplyForce(const nVector& force, const nVector* point) = 0;
    // In the body's own axes.
    virtual void ApplyTorque(const nVector& torque) = 0;
    virtual void SetAngularVelocity(const nVector& velocity) = 0;
    virtual nVector GetAngularVelocity() const = 0;
    virtual void SetLinearVelocity(const nVector& velocity) = 0;
    virtual nVector GetLinearVelocity() const = 0;
    // Offset from the centre of mass in the body's axes.
    virtual nVector GetPointVelocity(const nVector& offset) const = 0;
    virtual nVector GetWorldPointVelocity(const nVector& point) const = 0;
    // 1.0 is no damping, 0.0 full damping.
    virtual void SetLinearDamping(float value) = 0;
    virtual float GetLinearDamping() const = 0;
    virtual void SetAngularDamping(float value) = 0;
    virtual float GetAngularDamping() const = 0;
    // The centre of mass in world space.
    virtual nVector GetBodyPosition() const = 0;
    // The owner's matrix as the simulation last moved it.
    virtual void GetMotionStateMatrix(nMatrix4* out) const = 0;
    virtual void GetBodyMatrix(nMatrix4* out) const = 0;
    virtual void SetTransform(const nMatrix4& matrix) = 0;
    virtual void ClearVelocities() = 0;
    virtual void SetSleeping(bool sleep) = 0;
    virtual bool WantsSleeping() const = 0;
    // Off keeps the body in the world but out of simulation and collisions.
    virtual void EnableSimulation(bool on) = 0;
    virtual bool IsAwake() const = 0;
    // Builds the body from the shapes and adds it to the world; true also
    // when the item ends up without a body (mode None).
    virtual bool CreateBody() = 0;
    virtual void DestroyBody() = 0;
    virtual bool HasBody() const = 0;

protected:
    nList<nPhysicShape*> m_shapes;
    uint32_t m_flags = 0;
    int32_t m_mode = kModeNone;
    nPhysicOwner* m_owner = nullptr;
    nPhysicWorld* m_world;
};

// "None", "Static", "Kinematic", "Dynamic"; null for another mode.
const char* GetPhysicModeName(int32_t mode);
