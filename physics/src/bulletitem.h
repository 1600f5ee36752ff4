// The physic item on Bullet: one compound shape built from the item's shapes,
// a rigid body and a motion state tying the body to the owner's matrix.
#pragma once

#include "bulletworld.h"
#include "physics/physicitem.h"

#include <memory>
#include <vector>

class nBulletPhysicItem;

class nBulletMotionState : public btDefaultMotionState {
public:
    explicit nBulletMotionState(nBulletPhysicItem* item) : m_item(item) {}

    // The owner's matrix, moved to the centre of mass.
    void getWorldTransform(btTransform& transform) const override;
    void setWorldTransform(const btTransform& transform) override;

    const nMatrix4& GetMatrix() const { return m_matrix; }

private:
    nBulletPhysicItem* m_item;
    // The start transform counts as reported, so a body that never moves
    // still reports where it is.
    mutable nMatrix4 m_matrix;
};

class nBulletPhysicItem : public nPhysicItem {
public:
    explicit nBulletPhysicItem(nBulletPhysicWorld* world) : nPhysicItem(world) {}
    ~nBulletPhysicItem() override;

    void SetSelfMask(int32_t mask) override;
    int32_t GetSelfMask() const override { return m_self_mask; }
    void SetMask(int32_t mask) override;
    int32_t GetMask() const override { return m_mask; }
    void SetLinearFactor(const nVector& factor) override;
    void SetAngularFactor(const nVector& factor) override;
    void SetGravity(const nVector& gravity) override;
    nVector GetGravity() const override;
    void ApplyImpulse(const nVector& impulse, const nVector* point) override;
    void ApplyForce(const nVector& force, const nVector* point) override;
    void ApplyTorque(const nVector& torque) override;
    void SetAngularVelocity(const nVector& velocity) override;
    nVector GetAngularVelocity() const override;
    void SetLinearVelocity(const nVector& velocity) override;
    nVector GetLinearVelocity() const override;
    nVector GetPointVelocity(const nVector& offset) const override;
    nVector GetWorldPointVelocity(const nVector& point) const override;
    void SetLinearDamping(float value) override;
    float GetLinearDamping() const override { return m_linear_damping; }
    void SetAngularDamping(float value) override;
    float GetAngularDamping() const override { return m_angular_damping; }
    nVector GetBodyPosition() const override;
    void GetMotionStateMatrix(nMatrix4* out) const override;
    void GetBodyMatrix(nMatrix4* out) const override;
    void SetTransform(const nMatrix4& matrix) override;
    void ClearVelocities() override;
    void SetSleeping(bool sleep) override;
    bool WantsSleeping() const override;
    void EnableSimulation(bool on) override;
    bool IsAwake() const override;
    bool CreateBody() override;
    void DestroyBody() override;
    bool HasBody() const override { return m_body != nullptr; }

    // The forces and torque applied since the last internal step go into
    // the body for the coming one (Push) and out of it after that one (Pop):
    // the library keeps a body's forces for every step of a frame and drops
    // them after a frame too short for a step, so a force applied once would
    // act zero, one or several times depending on the frame rate.
    void PushForces();
    void PopForces();

    btRigidBody* GetBody() const { return m_body; }
    btCompoundShape* GetCompound() const { return m_compound; }
    const nVector& GetCentreOfMass() const { return m_centre_of_mass; }
    const nVector& GetLinearFactor() const { return m_linear_factor; }
    const nVector& GetAngularFactor() const { return m_angular_factor; }

private:
    // What one shape contributed to the body. Declaration order matters: the
    // library shape goes before the samples it reads.
    struct Child {
        std::vector<float> heights;
        std::unique_ptr<btCollisionShape> owned;
        nSharedPtr<nSharedObject> cached;
        btCollisionShape* shape = nullptr;
        nVector offset{0.0f, 0.0f, 0.0f, 1.0f};
    };

    bool BuildChild(nPhysicShape* shape, Child* child, nVector* mass_point);
    bool BuildHeightfield(const nPhysicShape* shape, Child* child);
    // Either may be null: that field of the broadphase handle stays.
    void WriteFilter(const int32_t* group, const int32_t* mask);
    bool IsDynamic() const { return m_body && m_mode == kModeDynamic; }
    void DropForces();

    std::unique_ptr<nBulletMotionState> m_motion_state;
    btCompoundShape* m_compound = nullptr;
    btRigidBody* m_body = nullptr;
    std::vector<std::unique_ptr<Child>> m_children;
    nVector m_centre_of_mass{0.0f, 0.0f, 0.0f, 1.0f};
    nVector m_linear_factor{1.0f, 1.0f, 1.0f, 1.0f};
    nVector m_angular_factor{1.0f, 1.0f, 1.0f, 1.0f};
    float m_linear_damping = 1.0f;
    float m_angular_damping = 1.0f;
    int32_t m_mask = 1;
    int32_t m_self_mask = 1;
    // Applied since the last step, in world axes; the torque includes that
    // of forces applied off the centre of mass.
    btVector3 m_force{0.0f, 0.0f, 0.0f};
    btVector3 m_torque{0.0f, 0.0f, 0.0f};
    bool m_forces_pushed = false;
    // Where the world lists this item among those with forces, or -1.
    int32_t m_forced_index = -1;
    friend class nBulletPhysicWorld;
};
