// The wrapper's overhead per simulation step: 3000 boxes falling onto a
// plane, once through nPhysicWorld and once in a bare Bullet world built the
// same way (compound shapes, same configuration, solver mode and step).
#include "engine/vantor.h"
#include "physics/physicitem.h"
#include "physics/physicshape.h"
#include "physics/physicworld.h"

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <memory>
#include <vector>

namespace {

constexpr int kBoxes = 3000;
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

// One scene per iteration: built untimed, then timed for the fall and the
// landing, while every box is awake.
constexpr int kStepsPerScene = 120;

struct WrapperScene {
    nVantor engine;
    std::unique_ptr<nPhysicWorld> world{NewBulletPhysicWorld(&engine)};
    std::vector<Owner> owners = std::vector<Owner>(kBoxes + 1);
    std::vector<std::unique_ptr<nPhysicItem>> items;

    WrapperScene() {
        world->Setup();
        for (int i = 0; i <= kBoxes; ++i) {
            std::unique_ptr<nPhysicItem> item(world->NewItem());
            nPhysicShape* shape = item->AddShape();
            if (i == kBoxes) {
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

    BareScene() {
        world.getSolverInfo().m_solverMode = 260;
        world.setGravity(btVector3(0, -9.8f, 0));
        // The wrapper's worlds call back before and after every step.
        world.setInternalTickCallback([](btDynamicsWorld*, btScalar) {}, nullptr, true);
        world.setInternalTickCallback([](btDynamicsWorld*, btScalar) {}, nullptr, false);
        for (int i = 0; i <= kBoxes; ++i) {
            const bool ground = i == kBoxes;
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
};

template <class Scene> void BM_FallingBoxes(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto scene = std::make_unique<Scene>();
        state.ResumeTiming();
        for (int i = 0; i < kStepsPerScene; ++i) scene->Step();
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    // Seconds per simulation step (printed with its SI prefix).
    state.counters["per_step"] =
        benchmark::Counter(double(state.iterations()) * kStepsPerScene,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_TEMPLATE(BM_FallingBoxes, WrapperScene)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_TEMPLATE(BM_FallingBoxes, BareScene)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
