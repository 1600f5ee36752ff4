// The Bullet side of the physics world: the world, the shapes it caches per
// geometry, the debug drawer and conversions between our types and Bullet's.
#pragma once

#include "foundation/containers.h"
#include "foundation/matrix.h"
#include "foundation/shared.h"
#include "foundation/strings.h"
#include "physics/physicworld.h"

#include <btBulletDynamicsCommon.h>

#include <cstdint>
#include <vector>

class nBulletPhysicItem;
class nGeometry;

inline btVector3 ToBt(const nVector& v) { return btVector3(v.x, v.y, v.z); }
inline nVector FromBt(const btVector3& v) { return nVector(v.x(), v.y(), v.z(), 1.0f); }

// The rotation (without scale) and translation of m as a Bullet transform.
btTransform ToBtTransform(const nMatrix4& m);
nMatrix4 FromBtTransform(const btTransform& t);

// A convex hull over the vertices of a geometry, shared by every body that
// uses the geometry.
class nBulletConvex : public nSharedObject {
public:
    // Null (with a log line) when there is no point or memory runs out.
    static nBulletConvex* Build(const char* name, const float* xyz, uint32_t count);

    nString name;
    btConvexHullShape* shape = nullptr;
    nVector centre{0.0f, 0.0f, 0.0f, 1.0f};

    ~nBulletConvex() override;
};

// The library's triangle mesh, whose collisions give up their triangles once
// the program is asked to stop (see IsStopRequested): a body over a mesh of
// hundreds of thousands of small triangles meets all of them in each step,
// which alone would hold the program for seconds. A collision cut short
// keeps the contacts of the triangles it met. Ray and sweep tests walk the
// tree by other ways, and see every triangle.
class nStoppableMeshShape : public btBvhTriangleMeshShape {
public:
    using btBvhTriangleMeshShape::btBvhTriangleMeshShape;
    void processAllTriangles(btTriangleCallback* callback, const btVector3& low,
                             const btVector3& high) const override;
};

// A triangle mesh with its bounding-volume tree, shared like the convex.
class nBulletMesh : public nSharedObject {
public:
    // Indices are three per triangle. Null (with a log line) without
    // triangles, with an index outside the vertices, or out of memory.
    static nBulletMesh* Build(const char* name, const float* xyz, uint32_t vertex_count,
                              const int32_t* indices, uint32_t triangle_count);

    nString name;
    nVector centre{0.0f, 0.0f, 0.0f, 1.0f};
    std::vector<float> vertices;
    std::vector<int32_t> indices;
    btTriangleIndexVertexArray* arrays = nullptr;
    nStoppableMeshShape* shape = nullptr;

    ~nBulletMesh() override;
};

class nBulletDebugDraw : public btIDebugDraw {
public:
    explicit nBulletDebugDraw(nRenderer* renderer) : m_renderer(renderer) {}

    void drawLine(const btVector3& from, const btVector3& to, const btVector3& colour) override;
    void drawContactPoint(const btVector3& point, const btVector3& normal, btScalar distance,
                          int life_time, const btVector3& colour) override;
    void drawSphere(btScalar, const btTransform&, const btVector3&) override {}
    void drawSphere(const btVector3&, btScalar, const btVector3&) override {}
    void reportErrorWarning(const char*) override {}
    void draw3dText(const btVector3&, const char*) override {}
    // The world sets the mode itself around each drawing.
    void setDebugMode(int) override {}
    int getDebugMode() const override { return mode; }

    int mode = 0;

private:
    nRenderer* m_renderer;
};

// Refuses new broad-phase pairs once a world holds kMaxPairs, with one line
// the first time, so that bodies piled into one spot cost a bounded memory
// and step; the library's group and mask test otherwise.
class nPairBudget : public btOverlapFilterCallback {
public:
    static constexpr int kMaxPairs = 1 << 16;

    bool needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const override;

    const btOverlappingPairCache* pairs = nullptr;
    mutable bool spent = false;
};

class nBulletPhysicWorld : public nPhysicWorld {
public:
    explicit nBulletPhysicWorld(nVantor* engine);
    ~nBulletPhysicWorld() override;

    void ClearShapeCaches() override;
    void DebugDraw() override;
    bool Setup() override;
    void Teardown() override;
    bool RayCast(const nVector& origin, const nVector& direction, nPhysicRayHit* out,
                 uint16_t group, uint32_t unused, float length) override;
    nPhysicItem* NewItem() override;
    void AddBody(nPhysicItem* item) override;
    void RemoveBody(nPhysicItem* item) override;
    int32_t GetContactCount() override;
    bool GetContact(int32_t index, nPhysicContact* out) override;
    int32_t Step(float delta) override;
    void CreateDebugDrawer(nRenderer* renderer) override;

    // The cached shape of a geometry, built on first use; null when the
    // geometry cannot be loaded or has nothing to build from.
    nBulletConvex* GetConvex(const char* name);
    nBulletMesh* GetMesh(const char* name);

    btDiscreteDynamicsWorld* GetDynamicsWorld() const { return m_world; }
    const nList<nSharedPtr<nBulletMesh>*>& GetMeshCache() const { return m_meshes; }
    const nList<nSharedPtr<nBulletConvex>*>& GetConvexCache() const { return m_convexes; }

    void OnTick(float time_step, bool pre);
    // Lists an item whose applied forces wait for the next step; once.
    void QueueForces(nBulletPhysicItem* item);
    // Takes the item off that list.
    void DropForces(nBulletPhysicItem* item);

private:
    nGeometry* LoadCollisionGeometry(const char* name);

    nList<nSharedPtr<nBulletMesh>*> m_meshes;
    nList<nSharedPtr<nBulletConvex>*> m_convexes;
    btDiscreteDynamicsWorld* m_world = nullptr;
    btDbvtBroadphase* m_broadphase = nullptr;
    btCollisionDispatcher* m_dispatcher = nullptr;
    btDefaultCollisionConfiguration* m_configuration = nullptr;
    btSequentialImpulseConstraintSolver* m_solver = nullptr;
    nBulletDebugDraw* m_debug_draw = nullptr;
    nPairBudget m_pair_budget;
    // Bodies left out because they would have spent the pairs.
    uint32_t m_left_out = 0;
    // Items with forces for the coming step or in the step running.
    std::vector<nBulletPhysicItem*> m_forced;
};
