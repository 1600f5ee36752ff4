#include "bulletitem.h"

#include "foundation/log.h"
#include "physics/physicshape.h"

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace {

constexpr float kHeightScale = 0.05f;
constexpr int32_t kFilterBits = 0xFFFF;

bool Finite(const nVector& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Beyond this single precision has no room left for contact tolerances, and
// the library's bounding boxes overflow.
constexpr float kMaxMagnitude = 1e7f;

bool InRange(float value) { return std::fabs(value) <= kMaxMagnitude; }
bool InRange(const nVector& v) { return InRange(v.x) && InRange(v.y) && InRange(v.z); }

nVector Absolute(const nVector& v) {
    return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z), 1.0f};
}

bool IsUnitScale(const nVector& s) { return s.x == 1.0f && s.y == 1.0f && s.z == 1.0f; }

// Every number a shape hands the library must be finite and in range: one
// NaN in a bounding box poisons the broadphase tree for every other body.
bool ShapeIsUsable(const nPhysicShape* shape) {
    return InRange(shape->mass) && InRange(shape->position) && InRange(shape->rotation) &&
           InRange(shape->scale) && InRange(shape->dimensions) && InRange(shape->cell_size) &&
           InRange(shape->static_friction) && InRange(shape->restitution);
}

} // namespace

// --- Motion state -------------------------------------------------------------

void nBulletMotionState::getWorldTransform(btTransform& transform) const {
    // Kinematic bodies ask every step: the owner's matrix is decomposed once
    // and the kept matrix comes from the same transform.
    if (const nPhysicOwner* owner = m_item->GetOwner()) {
        transform = ToBtTransform(owner->GetPhysicOwnerMatrix());
        m_matrix = FromBtTransform(transform);
    } else {
        transform = ToBtTransform(m_matrix);
    }
    transform.setOrigin(transform.getOrigin() +
                        transform.getBasis() * ToBt(m_item->GetCentreOfMass()));
}

void nBulletMotionState::setWorldTransform(const btTransform& transform) {
    btTransform moved = transform;
    moved.setOrigin(transform.getOrigin() - transform.getBasis() * ToBt(m_item->GetCentreOfMass()));
    m_matrix = FromBtTransform(moved);
}

// --- Body building ---------------------------------------------------------------

nBulletPhysicItem::~nBulletPhysicItem() { DestroyBody(); }

bool nBulletPhysicItem::BuildHeightfield(const nPhysicShape* shape, Child* child) {
    const int64_t samples = int64_t(shape->grid_width) * int64_t(shape->grid_length);
    if (!shape->heights || shape->grid_width < 2 || shape->grid_length < 2 ||
        samples > nPhysicShape::kMaxHeightSamples || !(shape->cell_size > 0.0f)) {
        *g_log << "[!] "
               << "Height field of " << shape->grid_width << " x " << shape->grid_length
               << " samples has no usable data: no collision shape.\n";
        return false;
    }
    // Rows go in last first: the field runs towards -z, and a negative
    // scale would turn the library's bounding boxes inside out.
    child->heights.resize(size_t(samples));
    const int16_t* heights = shape->heights;
    int16_t low = heights[0];
    int16_t high = heights[0];
    const size_t width = size_t(shape->grid_width);
    const size_t length = size_t(shape->grid_length);
    for (size_t row = 0; row < length; ++row) {
        const int16_t* source = heights + row * width;
        float* target = child->heights.data() + (length - 1 - row) * width;
        for (size_t i = 0; i < width; ++i) {
            low = std::min(low, source[i]);
            high = std::max(high, source[i]);
            target[i] = source[i] * kHeightScale;
        }
    }
    const float min_height = low * kHeightScale;
    const float max_height = high * kHeightScale;
    auto* field =
        new btHeightfieldTerrainShape(shape->grid_width, shape->grid_length, child->heights.data(),
                                      min_height, max_height, 1, false);
    if (!field) return false;
    // Bullet centres the field on its grid and height range; the offset puts
    // sample (i, j) at (i × cell, height, -j × cell) in the item's space.
    const float cell = shape->cell_size;
    field->setLocalScaling(btVector3(cell, 1.0f, cell));
    child->owned.reset(field);
    child->shape = field;
    child->offset = {(shape->grid_width - 1) * cell * 0.5f, (min_height + max_height) * 0.5f,
                     -(shape->grid_length - 1) * cell * 0.5f, 1.0f};
    return true;
}

bool nBulletPhysicItem::BuildChild(nPhysicShape* shape, Child* child, nVector* mass_point) {
    auto* world = static_cast<nBulletPhysicWorld*>(m_world);
    // A negative size means the same extent; the library needs it positive.
    const nVector d = Absolute(shape->dimensions);
    *mass_point = shape->position;
    btCollisionShape* built = nullptr;
    switch (shape->kind) {
    case nPhysicShape::kBox: built = new btBoxShape(btVector3(d.x, d.y, d.z) * 0.5f); break;
    case nPhysicShape::kSphere: built = new btSphereShape(d.x); break;
    case nPhysicShape::kCylinder:
        built = new btCylinderShapeZ(btVector3(d.x, d.y, d.z) * 0.5f);
        break;
    case nPhysicShape::kCone: built = new btConeShapeZ(d.x * 0.5f, d.z * 0.5f); break;
    case nPhysicShape::kCapsule: built = new btCapsuleShapeZ(d.x * 0.5f, d.z); break;
    case nPhysicShape::kConvex: {
        nBulletConvex* convex = world->GetConvex(shape->geometry_name.CStr());
        if (!convex) return false;
        shape->geometry_name = convex->name;
        child->cached = convex;
        child->shape = convex->shape;
        shape->GetMatrix().TransformPoints(mass_point, &convex->centre, 1);
        // The cached hull is shared; a scaled one is the item's own copy.
        if (!IsUnitScale(shape->scale)) {
            auto* copy = new btConvexHullShape(&convex->shape->getUnscaledPoints()->x(),
                                               convex->shape->getNumPoints(), sizeof(btVector3));
            if (!copy) return false;
            copy->setLocalScaling(ToBt(shape->scale));
            child->owned.reset(copy);
            child->shape = copy;
        }
        return true;
    }
    case nPhysicShape::kMesh: {
        nBulletMesh* mesh = world->GetMesh(shape->geometry_name.CStr());
        if (!mesh) return false;
        shape->geometry_name = mesh->name;
        child->cached = mesh;
        child->shape = mesh->shape;
        shape->GetMatrix().TransformPoints(mass_point, &mesh->centre, 1);
        if (!IsUnitScale(shape->scale)) {
            // The scaled mesh divides by its scale when it is queried.
            if (shape->scale.x == 0.0f || shape->scale.y == 0.0f || shape->scale.z == 0.0f)
                return false;
            auto* scaled = new btScaledBvhTriangleMeshShape(mesh->shape, ToBt(shape->scale));
            if (!scaled) return false;
            child->owned.reset(scaled);
            child->shape = scaled;
        }
        return true;
    }
    case nPhysicShape::kHeightmap: return BuildHeightfield(shape, child);
    default: return false;
    }
    if (!built) return false;
    // The compound takes rotation-only transforms; scale goes on the shape.
    if (!IsUnitScale(shape->scale)) built->setLocalScaling(ToBt(shape->scale));
    child->owned.reset(built);
    child->shape = built;
    return true;
}

bool nBulletPhysicItem::CreateBody() {
    DestroyBody();
    if (m_mode == kModeNone) return true;
    auto* world = static_cast<nBulletPhysicWorld*>(m_world);
    m_compound = new btCompoundShape(true);
    if (!m_compound) return false;

    struct Pending {
        nPhysicShape* shape;
        std::unique_ptr<Child> child;
        float mass;
    };
    std::vector<Pending> pending;
    double sum[3] = {0.0, 0.0, 0.0};
    double total = 0.0;
    for (auto* node = m_shapes.GetHead(); node; node = node->next) {
        nPhysicShape* shape = node->item;
        if (!ShapeIsUsable(shape)) {
            *g_log << "[!] "
                   << "Physic shape with a value that is not a number or beyond 1e7 left out of "
                      "the body.\n";
            continue;
        }
        auto child = std::make_unique<Child>();
        nVector mass_point;
        const bool built = BuildChild(shape, child.get(), &mass_point);
        if (!built) {
            // Without a library shape the mass point is the shape's position.
            mass_point = shape->position;
        }
        sum[0] += double(shape->mass) * mass_point.x;
        sum[1] += double(shape->mass) * mass_point.y;
        sum[2] += double(shape->mass) * mass_point.z;
        total += shape->mass;
        if (built) pending.push_back({shape, std::move(child), shape->mass});
    }
    const double factor = total != 0.0 ? 1.0 / total : 0.0;
    m_centre_of_mass = {float(sum[0] * factor), float(sum[1] * factor), float(sum[2] * factor),
                        1.0f};
    if (!Finite(m_centre_of_mass)) m_centre_of_mass = {0.0f, 0.0f, 0.0f, 1.0f};

    // One mass per child actually added: shapes that failed to build have
    // no child, so their masses must not shift the others.
    std::vector<btScalar> masses;
    for (Pending& entry : pending) {
        const nPhysicShape* shape = entry.shape;
        const nVector translation = shape->position + entry.child->offset - m_centre_of_mass;
        const nMatrix4 local = nMatrix4::ComposeEuler(translation, shape->rotation, shape->scale);
        m_compound->addChildShape(ToBtTransform(local), entry.child->shape);
        masses.push_back(entry.mass);
        m_children.push_back(std::move(entry.child));
    }
    if (m_compound->getNumChildShapes() == 0) {
        delete m_compound;
        m_compound = nullptr;
        m_children.clear();
        m_mode = kModeNone;
        return true;
    }

    float mass = 0.0f;
    btVector3 inertia(0.0f, 0.0f, 0.0f);
    if (m_mode == kModeDynamic && total > 0.0) {
        mass = float(total);
        btScalar child_total = 0.0f;
        for (btScalar m : masses) child_total += m;
        // The library divides by the children's total mass.
        if (child_total > 0.0f) {
            btTransform principal;
            m_compound->calculatePrincipalAxisTransform(masses.data(), principal, inertia);
        }
        if (!std::isfinite(inertia.x()) || !std::isfinite(inertia.y()) ||
            !std::isfinite(inertia.z()) || inertia.x() < 0.0f || inertia.y() < 0.0f ||
            inertia.z() < 0.0f) {
            *g_log << "[!] "
                   << "Physic item inertia is not usable, the body will not rotate.\n";
            inertia.setValue(0.0f, 0.0f, 0.0f);
        }
    } else if (m_mode == kModeDynamic) {
        *g_log << "[*] "
               << "Dynamic physic item without mass is simulated as static.\n";
    }

    m_motion_state = std::make_unique<nBulletMotionState>(this);
    btRigidBody::btRigidBodyConstructionInfo info(mass, m_motion_state.get(), m_compound, inertia);
    m_body = new btRigidBody(info);
    if (!m_body) {
        DestroyBody();
        return false;
    }
    m_body->setUserPointer(static_cast<nPhysicItem*>(this));
    // Kinematic before the body joins the world: the world files static and
    // moving bodies apart when they are added.
    if (m_mode == kModeKinematic) {
        m_body->setCollisionFlags(m_body->getCollisionFlags() |
                                  btCollisionObject::CF_KINEMATIC_OBJECT);
        m_body->setActivationState(DISABLE_DEACTIVATION);
    }
    world->AddBody(this);

    SetLinearFactor(m_linear_factor);
    SetAngularFactor(m_angular_factor);
    SetLinearDamping(m_linear_damping);
    SetAngularDamping(m_angular_damping);
    SetMask(m_mask);
    SetSelfMask(m_self_mask);
    if (nPhysicShape* first = m_shapes.GetCount() ? m_shapes.GetHead()->item : nullptr) {
        m_body->setFriction(first->static_friction);
        m_body->setRestitution(first->restitution);
    }
    return true;
}

void nBulletPhysicItem::DestroyBody() {
    DropForces();
    if (m_body) m_world->RemoveBody(this);
    delete m_compound;
    m_compound = nullptr;
    delete m_body;
    m_body = nullptr;
    m_motion_state.reset();
    m_children.clear();
}

// --- Operations -------------------------------------------------------------------

void nBulletPhysicItem::WriteFilter(const int32_t* group, const int32_t* mask) {
    btBroadphaseProxy* handle = m_body ? m_body->getBroadphaseHandle() : nullptr;
    if (!handle) return;
    if (group) handle->m_collisionFilterGroup = *group & kFilterBits;
    if (mask) handle->m_collisionFilterMask = *mask & kFilterBits;
}

void nBulletPhysicItem::SetSelfMask(int32_t mask) {
    m_self_mask = mask;
    WriteFilter(&m_self_mask, nullptr);
}

void nBulletPhysicItem::SetMask(int32_t mask) {
    m_mask = mask;
    WriteFilter(nullptr, &m_mask);
}

void nBulletPhysicItem::SetLinearFactor(const nVector& factor) {
    m_linear_factor = factor;
    if (m_body) m_body->setLinearFactor(ToBt(factor));
}

void nBulletPhysicItem::SetAngularFactor(const nVector& factor) {
    m_angular_factor = factor;
    if (m_body) m_body->setAngularFactor(ToBt(factor));
}

void nBulletPhysicItem::SetGravity(const nVector& gravity) {
    if (m_body) m_body->setGravity(ToBt(gravity));
}

nVector nBulletPhysicItem::GetGravity() const {
    return m_body ? FromBt(m_body->getGravity()) : nVector();
}

void nBulletPhysicItem::ApplyImpulse(const nVector& impulse, const nVector* point) {
    if (!IsDynamic()) return;
    // A body without mass has no velocity change to give.
    const btScalar inverse_mass = m_body->getInvMass();
    if (!(inverse_mass > 0.0f)) return;
    SetSleeping(false);
    const btVector3 v = ToBt(impulse);
    const btScalar length = v.length();
    if (point && length > 0.0001f) {
        const btVector3 n = v / length;
        const btVector3 r = ToBt(*point) - m_body->getCenterOfMassPosition();
        const btScalar k =
            inverse_mass + n.dot((m_body->getInvInertiaTensorWorld() * r.cross(n)).cross(r));
        if (k > 0.0f && std::isfinite(k)) m_body->applyImpulse(v / k, r);
    } else {
        m_body->applyCentralImpulse(v / inverse_mass);
    }
}

void nBulletPhysicItem::ApplyForce(const nVector& force, const nVector* point) {
    if (!IsDynamic()) return;
    SetSleeping(false);
    const btVector3 f = ToBt(force);
    m_force += f;
    // Off the centre of mass a force also turns the body, as the library
    // reckons it.
    if (point)
        m_torque +=
            (ToBt(*point) - m_body->getCenterOfMassPosition()).cross(f * m_body->getLinearFactor());
    static_cast<nBulletPhysicWorld*>(m_world)->QueueForces(this);
}

void nBulletPhysicItem::ApplyTorque(const nVector& torque) {
    if (!IsDynamic()) return;
    m_torque += m_body->getWorldTransform().getBasis() * ToBt(torque);
    static_cast<nBulletPhysicWorld*>(m_world)->QueueForces(this);
}

void nBulletPhysicItem::PushForces() {
    if (m_body) {
        m_body->applyCentralForce(m_force);
        m_body->applyTorque(m_torque);
        m_forces_pushed = true;
    }
    m_force.setZero();
    m_torque.setZero();
}

void nBulletPhysicItem::PopForces() {
    if (!m_forces_pushed) return;
    m_forces_pushed = false;
    if (!m_body) return;
    // The body keeps what the world gave it for every step of the frame.
    m_body->clearForces();
    if (m_body->isActive()) m_body->applyGravity();
}

void nBulletPhysicItem::DropForces() {
    m_force.setZero();
    m_torque.setZero();
    m_forces_pushed = false;
    static_cast<nBulletPhysicWorld*>(m_world)->DropForces(this);
}

void nBulletPhysicItem::SetAngularVelocity(const nVector& velocity) {
    if (m_body) m_body->setAngularVelocity(ToBt(velocity));
}

nVector nBulletPhysicItem::GetAngularVelocity() const {
    return m_body ? FromBt(m_body->getAngularVelocity()) : nVector();
}

void nBulletPhysicItem::SetLinearVelocity(const nVector& velocity) {
    if (m_body) m_body->setLinearVelocity(ToBt(velocity));
}

nVector nBulletPhysicItem::GetLinearVelocity() const {
    return m_body ? FromBt(m_body->getLinearVelocity()) : nVector();
}

nVector nBulletPhysicItem::GetPointVelocity(const nVector& offset) const {
    if (!m_body) return nVector();
    const btVector3 world_offset = m_body->getWorldTransform().getBasis() * ToBt(offset);
    return FromBt(m_body->getLinearVelocity() + m_body->getAngularVelocity().cross(world_offset));
}

nVector nBulletPhysicItem::GetWorldPointVelocity(const nVector& point) const {
    if (!m_body) return nVector();
    const btVector3 offset = ToBt(point) - m_body->getCenterOfMassPosition();
    return FromBt(m_body->getLinearVelocity() + m_body->getAngularVelocity().cross(offset));
}

void nBulletPhysicItem::SetLinearDamping(float value) {
    m_linear_damping = value;
    if (m_body) m_body->setDamping(1.0f - m_linear_damping, 1.0f - m_angular_damping);
}

void nBulletPhysicItem::SetAngularDamping(float value) {
    m_angular_damping = value;
    if (m_body) m_body->setDamping(1.0f - m_linear_damping, 1.0f - m_angular_damping);
}

nVector nBulletPhysicItem::GetBodyPosition() const {
    return m_body ? FromBt(m_body->getCenterOfMassPosition()) : nVector();
}

void nBulletPhysicItem::GetMotionStateMatrix(nMatrix4* out) const {
    if (m_motion_state && out) *out = m_motion_state->GetMatrix();
}

void nBulletPhysicItem::GetBodyMatrix(nMatrix4* out) const {
    if (m_motion_state && m_body && out) *out = FromBtTransform(m_body->getWorldTransform());
}

void nBulletPhysicItem::SetTransform(const nMatrix4& matrix) {
    if (!m_body) return;
    btTransform transform = ToBtTransform(matrix);
    transform.setOrigin(transform.getOrigin() + transform.getBasis() * ToBt(m_centre_of_mass));
    m_body->setCenterOfMassTransform(transform);
    if (!IsDynamic()) return;
    // The world writes a body's motion state only while the body is awake:
    // a sleeping body moved here would leave its item where it fell asleep,
    // and the next body to touch it would meet it where it is not drawn.
    // The motion state takes the new place now (the scene copies it onto
    // the item after its next step) and the body wakes to go on from there.
    m_motion_state->setWorldTransform(transform);
    m_body->activate(false);
}

void nBulletPhysicItem::ClearVelocities() {
    if (!m_body) return;
    m_body->setLinearVelocity(btVector3(0.0f, 0.0f, 0.0f));
    m_body->setAngularVelocity(btVector3(0.0f, 0.0f, 0.0f));
    // Applied forces wait here between steps; the body itself holds only
    // its gravity, and only while a step runs.
    DropForces();
}

void nBulletPhysicItem::SetSleeping(bool sleep) {
    if (!m_body) return;
    if (sleep)
        m_body->setActivationState(WANTS_DEACTIVATION);
    else
        m_body->activate(false);
}

bool nBulletPhysicItem::WantsSleeping() const {
    return m_body && const_cast<btRigidBody*>(m_body)->wantsSleeping();
}

void nBulletPhysicItem::EnableSimulation(bool on) {
    if (!m_body) return;
    if (on) {
        m_body->forceActivationState(ACTIVE_TAG);
        m_body->activate(false);
        WriteFilter(&m_self_mask, &m_mask);
        return;
    }
    m_body->setActivationState(DISABLE_SIMULATION);
    const int32_t none = 0;
    WriteFilter(&none, &none);
    // Pairs found before stay in the cache until dropped here.
    auto* world = static_cast<nBulletPhysicWorld*>(m_world);
    btDiscreteDynamicsWorld* dynamics = world->GetDynamicsWorld();
    if (dynamics && m_body->getBroadphaseHandle())
        dynamics->getBroadphase()->getOverlappingPairCache()->cleanProxyFromPairs(
            m_body->getBroadphaseHandle(), dynamics->getDispatcher());
}

bool nBulletPhysicItem::IsAwake() const {
    if (!m_body) return false;
    const int state = m_body->getActivationState();
    return state != ISLAND_SLEEPING && state != DISABLE_SIMULATION;
}
