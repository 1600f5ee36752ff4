#include "bulletworld.h"

#include "bulletitem.h"
#include "engine/geometry.h"
#include "engine/renderer.h"
#include "engine/resourcecache.h"
#include "foundation/log.h"
#include "foundation/system.h"

#include <LinearMath/btPoolAllocator.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

namespace {

// The cache list for collision shapes, apart from what is loaded for drawing.
constexpr int kCollisionGeometryList = 1;
constexpr int kMaxSubSteps = 4;
constexpr int kDebugModeWireframeAndContacts = 9;
constexpr int kSolverModeWarmStartingSimd = 260;

void PhysicPreTickCallback(btDynamicsWorld* world, btScalar time_step) {
    static_cast<nBulletPhysicWorld*>(world->getWorldUserInfo())->OnTick(time_step, true);
}

void PhysicPostTickCallback(btDynamicsWorld* world, btScalar time_step) {
    static_cast<nBulletPhysicWorld*>(world->getWorldUserInfo())->OnTick(time_step, false);
}

btDefaultCollisionConstructionInfo CollisionInfo() {
    btDefaultCollisionConstructionInfo info;
    info.m_defaultMaxPersistentManifoldPoolSize = 4096;
    info.m_defaultMaxCollisionAlgorithmPoolSize = 4096;
    info.m_customCollisionAlgorithmMaxElementSize = 0;
    info.m_useEpaPenetrationAlgorithm = true;
    return info;
}

// The contact manifold and collision algorithm pools of every world: laying
// out two pools of 4096 entries writes megabytes, which a world per scene
// paid again at each start and each change of level. Worlds are stepped on
// the one thread that runs the scenes, give back their entries when their
// bodies leave, and take entries from the heap once a pool is used up, so
// they can share. Kept for the life of the process (never freed), so that a
// world torn down late at exit still finds them.
btDefaultCollisionConfiguration* g_shared_pools = nullptr;

btDefaultCollisionConfiguration& SharedPools() {
    if (!g_shared_pools) g_shared_pools = new btDefaultCollisionConfiguration(CollisionInfo());
    return *g_shared_pools;
}

// A pool hands out the entry freed last first: after a world's contacts
// came and went, the next world's manifolds would lie scattered over the
// whole pool, and every step would touch more lines and pages than on a
// fresh pool. Once no world holds an entry, the free entries are chained
// again in the order of their addresses, as a fresh pool has them.
void ChainInAddressOrder(btPoolAllocator* pool) {
    const int count = pool->getMaxCount();
    if (pool->getFreeCount() != count) return;
    for (int i = 0; i < count; ++i) pool->allocate(0);
    unsigned char* const first = pool->getPoolAddress();
    const size_t size = size_t(pool->getElementSize());
    for (int i = count; i-- > 0;) pool->freeMemory(first + size_t(i) * size);
}

// A world's configuration, whose pools are the shared pair once its
// dispatcher is built. The dispatcher reads the pools while it is built, long
// before any two bodies meet: it gets the configuration's own pools then,
// of one entry each, which it never allocates from (see
// nSharedPoolDispatcher), so that the shared pair is laid out only when a
// world first needs an entry.
class nSharedPoolConfiguration : public btDefaultCollisionConfiguration {
public:
    nSharedPoolConfiguration() : btDefaultCollisionConfiguration(OneEntryPoolsInfo()) {}
    btPoolAllocator* getPersistentManifoldPool() override {
        return m_shared ? SharedPools().getPersistentManifoldPool()
                        : btDefaultCollisionConfiguration::getPersistentManifoldPool();
    }
    btPoolAllocator* getCollisionAlgorithmPool() override {
        return m_shared ? SharedPools().getCollisionAlgorithmPool()
                        : btDefaultCollisionConfiguration::getCollisionAlgorithmPool();
    }
    void Share() { m_shared = true; }

private:
    static btDefaultCollisionConstructionInfo OneEntryPoolsInfo() {
        btDefaultCollisionConstructionInfo info = CollisionInfo();
        info.m_defaultMaxPersistentManifoldPoolSize = 1;
        info.m_defaultMaxCollisionAlgorithmPoolSize = 1;
        return info;
    }
    bool m_shared = false;
};

// Takes the shared pools before its first manifold or algorithm, or when
// its pool is asked for, in place of the one-entry pools it was built with.
class nSharedPoolDispatcher : public btCollisionDispatcher {
public:
    explicit nSharedPoolDispatcher(nSharedPoolConfiguration* configuration)
        : btCollisionDispatcher(configuration), m_configuration(configuration) {
        configuration->Share();
    }
    btPersistentManifold* getNewManifold(const btCollisionObject* a,
                                         const btCollisionObject* b) override {
        TakePools();
        return btCollisionDispatcher::getNewManifold(a, b);
    }
    void* allocateCollisionAlgorithm(int size) override {
        TakePools();
        return btCollisionDispatcher::allocateCollisionAlgorithm(size);
    }
    btPoolAllocator* getInternalManifoldPool() override {
        TakePools();
        return m_persistentManifoldPoolAllocator;
    }
    const btPoolAllocator* getInternalManifoldPool() const override {
        // Taking the pools changes no state a caller can see but the pool.
        const_cast<nSharedPoolDispatcher*>(this)->TakePools();
        return m_persistentManifoldPoolAllocator;
    }

private:
    void TakePools() {
        if (m_taken) return;
        m_taken = true;
        m_persistentManifoldPoolAllocator = m_configuration->getPersistentManifoldPool();
        m_collisionAlgorithmPoolAllocator = m_configuration->getCollisionAlgorithmPool();
    }
    nSharedPoolConfiguration* m_configuration;
    bool m_taken = false;
};

nVector Mean(const float* xyz, uint32_t count) {
    if (!count) return {0.0f, 0.0f, 0.0f, 1.0f};
    double sum[3] = {0.0, 0.0, 0.0};
    for (uint32_t i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k) sum[k] += xyz[3 * i + k];
    return {static_cast<float>(sum[0] / count), static_cast<float>(sum[1] / count),
            static_cast<float>(sum[2] / count), 1.0f};
}

std::vector<float> Positions(const nGeometry* geometry) {
    std::vector<float> xyz;
    xyz.reserve(size_t(geometry->GetVertexCount()) * 3);
    const nVector* vertices = geometry->GetVertices();
    for (uint32_t i = 0; vertices && i < geometry->GetVertexCount(); ++i) {
        xyz.push_back(vertices[i].x);
        xyz.push_back(vertices[i].y);
        xyz.push_back(vertices[i].z);
    }
    return xyz;
}

template <class T> T* FindCached(const nList<nSharedPtr<T>*>& list, const char* name) {
    for (auto* node = list.GetHead(); node; node = node->next)
        if (node->item && node->item->Get() && node->item->Get()->name.EqualsCStr(name))
            return node->item->Get();
    return nullptr;
}

template <class T> void ClearCache(nList<nSharedPtr<T>*>& list) {
    for (auto* node = list.GetHead(); node; node = node->next) delete node->item;
    list.Clear();
}

} // namespace

// --- Conversions ---------------------------------------------------------------

btTransform ToBtTransform(const nMatrix4& m) {
    nMatrix3 rotation;
    nVector translation;
    m.Decompose(&translation, nullptr, &rotation);
    const btMatrix3x3 basis(rotation.m[0], rotation.m[1], rotation.m[2], rotation.m[3],
                            rotation.m[4], rotation.m[5], rotation.m[6], rotation.m[7],
                            rotation.m[8]);
    return btTransform(basis, ToBt(translation));
}

nMatrix4 FromBtTransform(const btTransform& t) {
    // Our matrices multiply row vectors: the basis goes in transposed and the
    // origin is the last row.
    const btMatrix3x3& b = t.getBasis();
    const btVector3& o = t.getOrigin();
    return nMatrix4(b[0][0], b[1][0], b[2][0], 0.0f, b[0][1], b[1][1], b[2][1], 0.0f, b[0][2],
                    b[1][2], b[2][2], 0.0f, o.x(), o.y(), o.z(), 1.0f);
}

// --- Cached shapes ----------------------------------------------------------------

nBulletConvex* nBulletConvex::Build(const char* name, const float* xyz, uint32_t count) {
    if (!count) {
        *g_log << "[!] "
               << "No geometry data in '" << name << "' to build collision shape.\n";
        return nullptr;
    }
    auto* convex = new (std::nothrow) nBulletConvex();
    if (convex) convex->shape = new btConvexHullShape(xyz, int(count), 12);
    if (!convex || !convex->shape) {
        delete convex;
        *g_log << "[!] "
               << "Failed to allocate bullet convex.\n";
        return nullptr;
    }
    convex->name.AssignCStr(name);
    convex->centre = Mean(xyz, count);
    return convex;
}

nBulletConvex::~nBulletConvex() { delete shape; }

nBulletMesh* nBulletMesh::Build(const char* name, const float* xyz, uint32_t vertex_count,
                                const int32_t* indices, uint32_t triangle_count) {
    if (!vertex_count || !triangle_count) {
        *g_log << "[!] "
               << "No geometry data in '" << name << "' to build collision shape.\n";
        return nullptr;
    }
    // The tree builder reads vertices by these indices unchecked.
    for (uint64_t i = 0; i < uint64_t(triangle_count) * 3; ++i) {
        if (indices[i] < 0 || uint32_t(indices[i]) >= vertex_count) {
            *g_log << "[!] "
                   << "Index " << indices[i] << " past the " << vertex_count << " vertices of '"
                   << name << "': no collision mesh.\n";
            return nullptr;
        }
    }
    auto* mesh = new (std::nothrow) nBulletMesh();
    if (!mesh) {
        *g_log << "[!] "
               << "Failed to allocate bullet mesh.\n";
        return nullptr;
    }
    mesh->name.AssignCStr(name);
    mesh->centre = Mean(xyz, vertex_count);
    mesh->vertices.assign(xyz, xyz + size_t(vertex_count) * 3);
    mesh->indices.assign(indices, indices + size_t(triangle_count) * 3);
    mesh->arrays = new btTriangleIndexVertexArray(int(triangle_count), mesh->indices.data(), 12,
                                                  int(vertex_count), mesh->vertices.data(), 12);
    if (mesh->arrays) mesh->shape = new nStoppableMeshShape(mesh->arrays, true, true);
    if (!mesh->shape) {
        delete mesh;
        *g_log << "[!] "
               << "Failed to allocate bullet mesh.\n";
        return nullptr;
    }
    return mesh;
}

nBulletMesh::~nBulletMesh() {
    delete shape;
    delete arrays;
}

namespace {

// Hands triangles on until the program is asked to stop, and none after.
class nStoppableTriangles : public btTriangleCallback {
public:
    explicit nStoppableTriangles(btTriangleCallback* next) : m_next(next) {}
    void processTriangle(btVector3* corners, int part, int index) override {
        if (m_stopped) return;
        // A triangle costs far less than the look.
        if (++m_count % kTrianglesPerLook == 0 && IsStopRequested()) {
            m_stopped = true;
            return;
        }
        m_next->processTriangle(corners, part, index);
    }

private:
    static constexpr uint32_t kTrianglesPerLook = 256;
    btTriangleCallback* m_next;
    uint32_t m_count = 0;
    bool m_stopped = false;
};

// Pairs the step has not reached when the program is asked to stop keep the
// contacts of the last step that reached them: the step ends soon, with the
// bodies where the contacts known hold them.
void StoppableNearCallback(btBroadphasePair& pair, btCollisionDispatcher& dispatcher,
                           const btDispatcherInfo& info) {
    if (IsStopRequested()) return;
    btCollisionDispatcher::defaultNearCallback(pair, dispatcher, info);
}

} // namespace

void nStoppableMeshShape::processAllTriangles(btTriangleCallback* callback, const btVector3& low,
                                              const btVector3& high) const {
    nStoppableTriangles stoppable(callback);
    btBvhTriangleMeshShape::processAllTriangles(&stoppable, low, high);
}

// --- Debug drawing ------------------------------------------------------------------

void nBulletDebugDraw::drawLine(const btVector3& from, const btVector3& to,
                                const btVector3& colour) {
    if (!m_renderer) return;
    const nVector rgba(colour.x(), colour.y(), colour.z(), 1.0f);
    m_renderer->DrawLine(FromBt(from), FromBt(to), &rgba);
}

void nBulletDebugDraw::drawContactPoint(const btVector3& point, const btVector3&, btScalar, int,
                                        const btVector3& colour) {
    if (!m_renderer) return;
    const nVector rgba(colour.x(), colour.y(), colour.z(), 1.0f);
    m_renderer->DrawCross(FromBt(point), 1.0f, &rgba);
}

// --- World ---------------------------------------------------------------------------

bool nPairBudget::needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const {
    if (!(a->m_collisionFilterGroup & b->m_collisionFilterMask) ||
        !(b->m_collisionFilterGroup & a->m_collisionFilterMask))
        return false;
    if (!pairs || pairs->getNumOverlappingPairs() < kMaxPairs) return true;
    if (!spent) {
        spent = true;
        *g_log << "[!] "
               << "The physics world holds " << int32_t{kMaxPairs}
               << " pairs of overlapping bodies, its most: further pairs are not simulated.\n";
    }
    return false;
}

namespace {

// Counts the bodies of the world whose boxes overlap a box.
struct OverlapCount : btBroadphaseAabbCallback {
    int64_t count = 0;
    bool process(const btBroadphaseProxy*) override {
        ++count;
        return true;
    }
};

} // namespace

nPhysicWorld* NewBulletPhysicWorld(nVantor* engine) {
    return new (std::nothrow) nBulletPhysicWorld(engine);
}

nBulletPhysicWorld::nBulletPhysicWorld(nVantor* engine) : nPhysicWorld(engine) {}

nBulletPhysicWorld::~nBulletPhysicWorld() { Teardown(); }

bool nBulletPhysicWorld::Setup() {
    if (m_world) return true;
    auto* configuration = new nSharedPoolConfiguration();
    m_configuration = configuration;
    m_dispatcher = new nSharedPoolDispatcher(configuration);
    m_broadphase = new btDbvtBroadphase();
    m_solver = new btSequentialImpulseConstraintSolver();
    if (m_configuration && m_dispatcher && m_broadphase && m_solver)
        m_world =
            new btDiscreteDynamicsWorld(m_dispatcher, m_broadphase, m_solver, m_configuration);
    if (!m_world) {
        *g_log << "[!] "
               << "Failed to allocate the physics world.\n";
        Teardown();
        return false;
    }
    m_pair_budget.pairs = m_broadphase->getOverlappingPairCache();
    m_pair_budget.spent = false;
    m_left_out = 0;
    m_broadphase->getOverlappingPairCache()->setOverlapFilterCallback(&m_pair_budget);
    m_dispatcher->setNearCallback(&StoppableNearCallback);
    m_world->setInternalTickCallback(&PhysicPreTickCallback, this, true);
    m_world->setInternalTickCallback(&PhysicPostTickCallback, this, false);
    m_world->getSolverInfo().m_solverMode = kSolverModeWarmStartingSimd;
    return true;
}

void nBulletPhysicWorld::Teardown() {
    // Bodies whose items did not remove them would keep broadphase handles
    // into the freed broadphase, and a stale slot index that would make a
    // later removal take out some other object.
    if (m_world) {
        btCollisionObjectArray& objects = m_world->getCollisionObjectArray();
        for (int i = objects.size() - 1; i >= 0; --i) {
            if (btRigidBody* body = btRigidBody::upcast(objects[i]))
                m_world->removeRigidBody(body);
            else
                m_world->removeCollisionObject(objects[i]);
        }
    }
    delete m_world;
    m_world = nullptr;
    delete m_solver;
    m_solver = nullptr;
    delete m_broadphase;
    m_broadphase = nullptr;
    delete m_dispatcher;
    m_dispatcher = nullptr;
    delete m_configuration;
    m_configuration = nullptr;
    if (g_shared_pools) {
        ChainInAddressOrder(g_shared_pools->getPersistentManifoldPool());
        ChainInAddressOrder(g_shared_pools->getCollisionAlgorithmPool());
    }
    delete m_debug_draw;
    m_debug_draw = nullptr;
    // Forces waiting for a step of this world never get one.
    for (nBulletPhysicItem* item : std::exchange(m_forced, {})) {
        item->m_forced_index = -1;
        item->DropForces();
    }
    ClearShapeCaches();
}

void nBulletPhysicWorld::ClearShapeCaches() {
    ClearCache(m_convexes);
    ClearCache(m_meshes);
}

void nBulletPhysicWorld::CreateDebugDrawer(nRenderer* renderer) {
    if (!m_world) return;
    auto* drawer = new (std::nothrow) nBulletDebugDraw(renderer);
    if (!drawer) return;
    m_world->setDebugDrawer(drawer);
    delete m_debug_draw;
    m_debug_draw = drawer;
}

void nBulletPhysicWorld::DebugDraw() {
    if (!m_world || !m_debug_draw) return;
    m_debug_draw->mode = kDebugModeWireframeAndContacts;
    m_world->debugDrawWorld();
    m_debug_draw->mode = 0;
}

void nBulletPhysicWorld::OnTick(float time_step, bool pre) {
    if (pre) {
        // Forces the callback applies act in this step too.
        if (m_callback) m_callback->OnStep(time_step, true);
        for (nBulletPhysicItem* item : m_forced) item->PushForces();
        return;
    }
    // Each force acts in one step; those applied from here on wait for the
    // next, in this frame or a later one.
    for (size_t i = m_forced.size(); i-- > 0;) {
        nBulletPhysicItem* item = m_forced[i];
        if (!item->m_forces_pushed) continue;
        item->PopForces();
        DropForces(item);
    }
    if (m_callback) m_callback->OnStep(time_step, false);
}

void nBulletPhysicWorld::QueueForces(nBulletPhysicItem* item) {
    if (item->m_forced_index >= 0) return;
    item->m_forced_index = int32_t(m_forced.size());
    m_forced.push_back(item);
}

void nBulletPhysicWorld::DropForces(nBulletPhysicItem* item) {
    const int32_t index = item->m_forced_index;
    if (index < 0 || size_t(index) >= m_forced.size() || m_forced[size_t(index)] != item) return;
    nBulletPhysicItem* last = m_forced.back();
    m_forced[size_t(index)] = last;
    last->m_forced_index = index;
    m_forced.pop_back();
    item->m_forced_index = -1;
}

int32_t nBulletPhysicWorld::Step(float delta) {
    if (!m_world) return 0;
    // A zero or broken step would divide the frame by zero inside the library.
    float step = m_fixed_step;
    if (!(step > 0.0f) || !std::isfinite(step)) {
        *g_log << "[!] "
               << "Physics step " << step << " is not usable, stepping at 1/60 s.\n";
        step = kDefaultFixedStep;
        m_fixed_step = step;
    }
    if (!(delta > 0.0f) || !std::isfinite(delta)) return 0;
    // A program asked to stop does not begin a step that may take long; the
    // world stays as the last step left it.
    if (IsStopRequested()) return 0;
    // The library counts the steps the frame was worth, not those it ran.
    return std::min(m_world->stepSimulation(delta, kMaxSubSteps, step), kMaxSubSteps);
}

bool nBulletPhysicWorld::RayCast(const nVector& origin, const nVector& direction,
                                 nPhysicRayHit* out, uint16_t group, uint32_t, float length) {
    if (!m_world) return false;
    if (!(length > 0.0f)) length = kDefaultRayLength;
    const btVector3 from = ToBt(origin);
    const btVector3 to = from + ToBt(direction) * length;
    btCollisionWorld::ClosestRayResultCallback result(from, to);
    result.m_collisionFilterGroup = group;
    result.m_collisionFilterMask = -1;
    m_world->rayTest(from, to, result);
    if (!result.hasHit() || !result.m_collisionObject) return false;
    if (out) {
        out->normal = FromBt(result.m_hitNormalWorld);
        out->point = FromBt(result.m_hitPointWorld);
        out->item = static_cast<nPhysicItem*>(result.m_collisionObject->getUserPointer());
    }
    return true;
}

nPhysicItem* nBulletPhysicWorld::NewItem() { return new (std::nothrow) nBulletPhysicItem(this); }

void nBulletPhysicWorld::AddBody(nPhysicItem* item) {
    btRigidBody* body = item ? static_cast<nBulletPhysicItem*>(item)->GetBody() : nullptr;
    if (!body || !m_world) return;
    // A body whose box meets more bodies than the pairs left would make the
    // library pair it with each of them as it joins, and step every pair.
    btVector3 low, high;
    body->getCollisionShape()->getAabb(body->getWorldTransform(), low, high);
    OverlapCount overlaps;
    m_broadphase->aabbTest(low, high, overlaps);
    const int64_t pairs = m_broadphase->getOverlappingPairCache()->getNumOverlappingPairs();
    if (pairs + overlaps.count > nPairBudget::kMaxPairs) {
        if (m_left_out++ == 0)
            *g_log << "[!] "
                   << "A body that would overlap " << static_cast<long>(overlaps.count)
                   << " others is left out of the physics world, which holds " << int32_t(pairs)
                   << " pairs of overlapping bodies (at most " << int32_t{nPairBudget::kMaxPairs}
                   << "); so are all such bodies after it.\n";
        return;
    }
    m_world->addRigidBody(body);
    body->setGravity(ToBt(m_gravity));
}

void nBulletPhysicWorld::RemoveBody(nPhysicItem* item) {
    btRigidBody* body = item ? static_cast<nBulletPhysicItem*>(item)->GetBody() : nullptr;
    // One left out of the world has nothing to take out.
    if (!body || !m_world || !body->getBroadphaseHandle()) return;
    m_world->removeRigidBody(body);
}

int32_t nBulletPhysicWorld::GetContactCount() {
    return m_dispatcher ? m_dispatcher->getNumManifolds() : 0;
}

bool nBulletPhysicWorld::GetContact(int32_t index, nPhysicContact* out) {
    if (!m_dispatcher || !out || index < 0 || index >= m_dispatcher->getNumManifolds())
        return false;
    const btPersistentManifold* manifold = m_dispatcher->getManifoldByIndexInternal(index);
    if (!manifold || manifold->getNumContacts() <= 0) return false;
    out->item_a = static_cast<nPhysicItem*>(manifold->getBody0()->getUserPointer());
    out->item_b = static_cast<nPhysicItem*>(manifold->getBody1()->getUserPointer());
    const int count = std::min(manifold->getNumContacts(), int(nPhysicContact::kMaxPoints));
    for (int i = 0; i < count; ++i) {
        const btManifoldPoint& point = manifold->getContactPoint(i);
        out->points[i] = FromBt(point.getPositionWorldOnB());
        out->normals[i] = FromBt(point.m_normalWorldOnB);
    }
    out->point_count = count;
    return true;
}

nGeometry* nBulletPhysicWorld::LoadCollisionGeometry(const char* name) {
    if (!name || !*name) return nullptr;
    return LoadGeometry(m_engine, name, kCollisionGeometryList);
}

nBulletConvex* nBulletPhysicWorld::GetConvex(const char* name) {
    if (!name) return nullptr;
    if (nBulletConvex* cached = FindCached(m_convexes, name)) return cached;
    nGeometry* geometry = LoadCollisionGeometry(name);
    if (!geometry) return nullptr;
    const std::vector<float> xyz = Positions(geometry);
    nBulletConvex* convex =
        nBulletConvex::Build(geometry->GetName().CStr(), xyz.data(), uint32_t(xyz.size() / 3));
    if (!convex) return nullptr;
    if (!AddUnique(m_convexes, convex)) {
        delete convex;
        return nullptr;
    }
    return convex;
}

nBulletMesh* nBulletPhysicWorld::GetMesh(const char* name) {
    if (!name) return nullptr;
    if (nBulletMesh* cached = FindCached(m_meshes, name)) return cached;
    nGeometry* geometry = LoadCollisionGeometry(name);
    if (!geometry) return nullptr;
    const std::vector<float> xyz = Positions(geometry);
    // Polygons are fanned from their first corner.
    std::vector<int32_t> indices;
    const nPolygon* polygons = geometry->GetPolygons();
    for (uint32_t p = 0; polygons && p < geometry->GetPolygonCount(); ++p) {
        const nPolygon& polygon = polygons[p];
        if (polygon.corner_count <= 2 || !polygon.bindings) continue;
        for (int k = 1; k + 1 < polygon.corner_count; ++k) {
            indices.push_back(polygon.bindings[0]);
            indices.push_back(polygon.bindings[k]);
            indices.push_back(polygon.bindings[k + 1]);
        }
    }
    nBulletMesh* mesh =
        nBulletMesh::Build(geometry->GetName().CStr(), xyz.data(), uint32_t(xyz.size() / 3),
                           indices.data(), uint32_t(indices.size() / 3));
    if (!mesh) return nullptr;
    if (!AddUnique(m_meshes, mesh)) {
        delete mesh;
        return nullptr;
    }
    return mesh;
}
