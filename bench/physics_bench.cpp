// The wrapper's overhead per simulation step: 1000 and 3000 boxes falling
// onto a plane, through nPhysicWorld and in a bare Bullet world built the
// same way (compound shapes, same configuration, solver mode and step),
// the two worlds stepped in turn. The counters give each one's
// microseconds a step, their ratio, and how far apart the two worlds' boxes
// ended (the same simulation leaves them in the same places).
#include "engine/vantor.h"
#include "physics/physicitem.h"
#include "physics/physicshape.h"
#include "physics/physicworld.h"
#include "thread_clock.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int kRow = 30;
constexpr float kStep = 1.0f / 60.0f;

nVector BoxPosition(int i) {
    const int layer = i / (kRow * kRow);
    const int in_layer = i % (kRow * kRow);
    return {(in_layer % kRow - kRow / 2) * 1.5f, 1.0f + layer * 1.5f,
            (in_layer / kRow - kRow / 2) * 1.5f, 1.0f};
}

struct Owner final : nPhysicOwner {
    nMatrix4 matrix;
    nMatrix4 GetPhysicOwnerMatrix() const override { return matrix; }
};

// One pair of scenes per iteration: built untimed, then timed for the fall
// and the landing, while every box is awake.
constexpr int kStepsPerScene = 120;

struct WrapperScene {
    nVantor engine;
    std::unique_ptr<nPhysicWorld> world{NewBulletPhysicWorld(&engine)};
    std::vector<Owner> owners;
    std::vector<std::unique_ptr<nPhysicItem>> items;

    // The boxes, then the ground.
    explicit WrapperScene(int boxes) : owners(size_t(boxes) + 1) {
        world->Setup();
        for (int i = 0; i <= boxes; ++i) {
            std::unique_ptr<nPhysicItem> item(world->NewItem());
            nPhysicShape* shape = item->AddShape();
            if (i == boxes) {
                owners[i].matrix = nMatrix4::FromTranslation(0, -0.5f, 0);
                shape->SetPrimitiveShape(nPhysicShape::kBox, {200, 1, 200, 1});
                item->SetMode(nPhysicItem::kModeStatic);
            } else {
                owners[i].matrix = nMatrix4::FromTranslation(BoxPosition(i));
                shape->SetPrimitiveShape(nPhysicShape::kBox, {1, 1, 1, 1});
                shape->mass = 1.0f;
                item->SetMode(nPhysicItem::kModeDynamic);
            }
            item->SetOwner(&owners[i]);
            item->CreateBody();
            items.push_back(std::move(item));
        }
    }
    ~WrapperScene() { items.clear(); }
    void Step() { world->Step(kStep); }
    nVector Position(int i) const {
        nMatrix4 matrix;
        items[size_t(i)]->GetMotionStateMatrix(&matrix);
        return matrix.GetRow(3);
    }
};

struct BareScene {
    btDefaultCollisionConfiguration configuration{Info()};
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
    btBoxShape unit{btVector3(0.5f, 0.5f, 0.5f)};
    btBoxShape plane{btVector3(100, 0.5f, 100)};
    std::vector<std::unique_ptr<btCompoundShape>> compounds;
    std::vector<std::unique_ptr<btDefaultMotionState>> states;
    std::vector<std::unique_ptr<btRigidBody>> bodies;

    static btDefaultCollisionConstructionInfo Info() {
        btDefaultCollisionConstructionInfo info;
        info.m_defaultMaxPersistentManifoldPoolSize = 4096;
        info.m_defaultMaxCollisionAlgorithmPoolSize = 4096;
        return info;
    }

    explicit BareScene(int boxes) {
        world.getSolverInfo().m_solverMode = 260;
        world.setGravity(btVector3(0, -9.8f, 0));
        // The wrapper's worlds call back before and after every step.
        world.setInternalTickCallback([](btDynamicsWorld*, btScalar) {}, nullptr, true);
        world.setInternalTickCallback([](btDynamicsWorld*, btScalar) {}, nullptr, false);
        for (int i = 0; i <= boxes; ++i) {
            const bool ground = i == boxes;
            auto compound = std::make_unique<btCompoundShape>(true);
            compound->addChildShape(btTransform::getIdentity(), ground ? &plane : &unit);
            btVector3 inertia(0, 0, 0);
            const btScalar mass = ground ? 0.0f : 1.0f;
            if (!ground) {
                btScalar masses[1] = {1.0f};
                btTransform principal;
                compound->calculatePrincipalAxisTransform(masses, principal, inertia);
            }
            const nVector p = ground ? nVector(0, -0.5f, 0) : BoxPosition(i);
            auto motion = std::make_unique<btDefaultMotionState>(
                btTransform(btQuaternion::getIdentity(), btVector3(p.x, p.y, p.z)));
            auto body = std::make_unique<btRigidBody>(mass, motion.get(), compound.get(), inertia);
            world.addRigidBody(body.get());
            body->setDamping(0.0f, 0.0f);
            body->setFriction(0.5f);
            body->setRestitution(0.5f);
            compounds.push_back(std::move(compound));
            states.push_back(std::move(motion));
            bodies.push_back(std::move(body));
        }
    }
    ~BareScene() {
        for (auto& body : bodies) world.removeRigidBody(body.get());
    }
    void Step() { world.stepSimulation(kStep, 4, kStep); }
    nVector Position(int i) const {
        const btVector3& p = bodies[size_t(i)]->getWorldTransform().getOrigin();
        return {p.x(), p.y(), p.z(), 1.0f};
    }
};

// Each step of one world is followed by the same step of the other, the
// first of the two changing every step, so that the load of the machine
// and what one world leaves in the caches weigh on both alike.
void BM_FallingBoxes(benchmark::State& state) {
    const int boxes = int(state.range(0));
    double wrapper_us = 0.0, bare_us = 0.0, apart = 0.0;
    bool bare_first = false;
    for (auto _ : state) {
        state.PauseTiming();
        // What the world built first takes from the heap, the other finds
        // taken: the order changes every pair.
        std::unique_ptr<WrapperScene> wrapper;
        std::unique_ptr<BareScene> bare;
        if (bare_first) bare = std::make_unique<BareScene>(boxes);
        wrapper = std::make_unique<WrapperScene>(boxes);
        if (!bare) bare = std::make_unique<BareScene>(boxes);
        bare_first = !bare_first;
        state.ResumeTiming();
        for (int i = 0; i < kStepsPerScene; ++i) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool wrapper_turn = (turn == 0) == (i % 2 == 0);
                const double start = ThreadSeconds();
                if (wrapper_turn)
                    wrapper->Step();
                else
                    bare->Step();
                (wrapper_turn ? wrapper_us : bare_us) += (ThreadSeconds() - start) * 1e6;
            }
        }
        state.PauseTiming();
        for (int i = 0; i < boxes; ++i) {
            const nVector d = wrapper->Position(i).Sub(bare->Position(i));
            apart = std::max(apart, double(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z)));
        }
        wrapper.reset();
        bare.reset();
        state.ResumeTiming();
    }
    const double steps = double(state.iterations()) * kStepsPerScene;
    state.counters["wrapper_us"] = wrapper_us / steps;
    state.counters["bare_us"] = bare_us / steps;
    state.counters["ratio"] = bare_us > 0.0 ? wrapper_us / bare_us : 0.0;
    state.counters["apart_m"] = apart;
}

BENCHMARK(BM_FallingBoxes)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace
