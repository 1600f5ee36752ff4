// Particles: models through the engine's cache and their documents, and
// emitters: the pool, births, the spray cone, damping and gravity, the life
// curves, death, the depth sort, world bounds and collection.
#include "../foundation/fs_test_util.h"
#include "../support/log_capture.h"
#include "engine/material.h"
#include "engine/resourcecache.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "foundation/nml.h"
#include "foundation/system.h"
#include "scene/particles.h"
#include "scene_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// Drives a particle emitter frame by frame and reads its pool slots, log lines and sorted order
// directly, then reads, writes and caches the particle models that shape the particles. The
// emitter fixture joins one model to one emitter and seeds the random numbers. Its frame helper
// collects before it updates, because an update without a collection before it simulates nothing.
// Tests either let the birth rate fill the pool or set the rate to 0 and write a slot by hand, so
// that one particle's path can be worked out exactly. A pool must be allocated before any slot is
// read, and allocating again starts it afresh.
class Emitter : public ::testing::Test {
protected:
    Emitter() {
        nParticleModel::InstallLoaderHooks();
        model = new nParticleModel(&engine);
        emitter.SetParticleModel(model.Get());
        SeedRand(77);
    }
    // One frame: the emitter is collected (which lets it simulate), then
    // updated.
    void Frame(float dt) {
        // The test owns what collection puts in the list, so the list is freed here in each frame.
        nPrimitiveList list;
        emitter.CollectPrimitives(&viewer, &list, 0);
        FreePrimitiveList(&list);
        emitter.Update(dt);
    }
    // A slot is in use while its age is 0 or more; free slots hold -1. The result follows slot
    // order, not birth order, and points into the pool itself: a later frame shows through the
    // same pointers, but they must not be used after the pool is allocated again.
    std::vector<const nParticle*> Living() const {
        std::vector<const nParticle*> living;
        for (int32_t i = 0; i < emitter.GetAllocatedCount(); ++i)
            if (emitter.GetPool()[i].age >= 0.0f) living.push_back(&emitter.GetPool()[i]);
        return living;
    }

    // Members are destroyed in reverse order, so the emitter goes first, then the model and the
    // viewer, and the engine they were given goes after them. The log comes first in order to
    // outlast them all.
    nLogCapture log;
    nVantor engine;
    nItem viewer{&engine};
    nSharedPtr<nParticleModel> model;
    nEmitter emitter{&engine};
};

TEST_F(Emitter, DefaultsOfAnEmitterMadeInCode) {
    EXPECT_EQ(emitter.GetPoolSize(), 500);
    EXPECT_EQ(emitter.GetBirthRate(), 100.0f);
    EXPECT_EQ(emitter.GetSpeedMin(), 1.0f);
    EXPECT_EQ(emitter.GetSpeedMax(), 1.5f);
    // The angle is in radians: 0.7853982 is a quarter of pi, or 45 degrees.
    EXPECT_EQ(emitter.GetSprayAngle(), 0.7853982f);
    EXPECT_EQ(emitter.GetType(), nEmitter::kTypeSpray);
    EXPECT_EQ(emitter.GetPool(), nullptr);
    EXPECT_EQ(model->GetLifetime(), 4.0f);
    EXPECT_EQ(model->GetDamping(), 1.0f);
    // Starts at a value neither curve should give, so an evaluation that writes nothing fails the
    // check.
    float value = -1.0f;
    model->GetAngleCurve().Evaluate(1.0f, &value);
    EXPECT_EQ(value, 0.0f);
    model->GetOpacityCurve().Evaluate(1.0f, &value);
    EXPECT_EQ(value, 1.0f);
}

TEST_F(Emitter, PoolSizes) {
    // The columns are the size asked for, whether allocation succeeds, the slots that result and
    // the log line expected, if any. A size that is too large is cut down and still succeeds,
    // while 0 and below fail.
    const struct {
        int32_t size;
        bool allocated;
        int32_t slots;
        const char* line;
    } cases[] = {
        {100, true, 100, nullptr},
        {-1, false, 0, "[!] Emitter pool size -1 is refused: a pool holds at least one particle.\n"},
        {0, false, 0, "[!] Emitter pool size 0 is refused: a pool holds at least one particle.\n"},
        {1000000000, true, 65536,
         "[*] Emitter pool size 1000000000 is more than 65536 particles; 65536 are used.\n"},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so a line logged by an earlier one cannot satisfy the check.
        log.Clear();
        emitter.SetPoolSize(c.size);
        EXPECT_EQ(emitter.AllocatePool(), c.allocated) << c.size;
        EXPECT_EQ(emitter.GetAllocatedCount(), c.slots);
        // The refused sizes follow a case that did allocate 100 slots, so this also shows that a
        // failed allocation leaves no old pool behind.
        EXPECT_EQ(emitter.GetPool() != nullptr, c.allocated);
        if (c.line) {
            EXPECT_TRUE(log.Has(c.line)) << c.size;
        }
        for (int32_t i = 0; i < c.slots; ++i) {
            ASSERT_EQ(emitter.GetPool()[i].age, -1.0f);
            ASSERT_EQ(emitter.GetPool()[i].opacity_scale, 1.0f);
        }
    }
    // Without a model there is no pool.
    emitter.SetPoolSize(10);
    emitter.SetParticleModel(nullptr);
    EXPECT_FALSE(emitter.AllocatePool());
    EXPECT_EQ(emitter.GetPool(), nullptr);
    // No check follows: the update only has to return with neither a model nor a pool.
    emitter.Update(1.0f);
}

TEST_F(Emitter, AllPoolsTogetherStayWithinTheParticleBudget) {
    // The total and the budget are shared by all emitters, so the test works relative to the total
    // it finds and puts the old budget back at the end.
    const uint64_t before = nEmitter::GetParticleTotal();
    const uint64_t budget = nEmitter::GetParticleBudget();
    nEmitter::SetParticleBudget(before + 1000);
    emitter.SetPoolSize(600);
    ASSERT_TRUE(emitter.AllocatePool());
    {
        nEmitter second(&engine);
        second.SetParticleModel(model.Get());
        // 600 + 500 = 1100 is over the 1000 allowed. The 400 tried next brings the total to
        // exactly 1000, which is still accepted.
        second.SetPoolSize(500);
        log.Clear();
        EXPECT_FALSE(second.AllocatePool());
        EXPECT_TRUE(log.Has("[!] Emitter pool of 500 particles is refused: the emitters would hold "
                            "more than " + std::to_string(before + 1000) + " particles.\n"));
        second.SetPoolSize(400);
        EXPECT_TRUE(second.AllocatePool());
        // A pool made again gives its old slots back first.
        EXPECT_TRUE(second.AllocatePool());
        EXPECT_EQ(nEmitter::GetParticleTotal(), before + 1000);
    }
    // The second emitter has left its scope, and its destruction gave its 400 slots back.
    EXPECT_EQ(nEmitter::GetParticleTotal(), before + 600);
    nEmitter::SetParticleBudget(budget);
}

TEST_F(Emitter, RateTenAtTwentyFramesASecondBearsOnTheThirdUpdate) {
    emitter.SetBirthRate(10.0f);
    ASSERT_TRUE(emitter.AllocatePool());
    // Each update adds 10 x 0.05 = 0.5 owed births, and a birth needs more than 1 owed. The sum
    // runs 0.5, 1.0, 1.5: exactly 1.0 bears nothing, 1.5 bears one and leaves 0.5. From there a
    // birth comes at every second update, the fifth and the seventh.
    const size_t living_after[] = {0, 0, 1, 1, 2, 2, 3};
    for (size_t frame = 0; frame < 7; ++frame) {
        Frame(0.05f);
        EXPECT_EQ(Living().size(), living_after[frame]) << "update " << frame + 1;
        // The newborn of the third update starts at the accumulator (1.5)
        // over the rate, then ages by the update.
        if (frame == 2) {
            EXPECT_NEAR(Living()[0]->age, 0.2f, 1e-6f);
        }
    }
    EXPECT_NEAR(emitter.GetEmitterTime(), 0.35f, 1e-6f);

    // The scale speeds births up but the age is still counted at the
    // emitter's own rate: 2 owed over 10 a second.
    emitter.SetBirthRateScale(2.0f);
    // Allocating again also clears the 0.5 still owed from the loop above. Kept, it would make 1.5
    // with the 1.0 this frame adds, and the first update would already give birth.
    ASSERT_TRUE(emitter.AllocatePool());
    Frame(0.05f);
    EXPECT_TRUE(Living().empty());
    Frame(0.05f);
    ASSERT_EQ(Living().size(), 1u);
    // The second update brings the debt to 2.0, so the newborn starts at 2.0 / 10 = 0.2 and ages
    // by 0.05.
    EXPECT_NEAR(Living()[0]->age, 0.25f, 1e-6f);
}

TEST_F(Emitter, SimulationFollowsCollection) {
    emitter.SetBirthRate(20.0f);
    ASSERT_TRUE(emitter.AllocatePool());
    Frame(0.1f);
    Frame(0.1f);
    const std::vector<const nParticle*> living = Living();
    ASSERT_FALSE(living.empty());
    // The age is copied because the pointer reads the live slot, which the later frame changes.
    const float age = living[0]->age;
    const float time = emitter.GetEmitterTime();
    // Not collected: nothing moves, ages or is born.
    for (int i = 0; i < 5; ++i) emitter.Update(0.1f);
    EXPECT_EQ(living[0]->age, age);
    EXPECT_EQ(Living().size(), living.size());
    EXPECT_EQ(emitter.GetEmitterTime(), time);
    EXPECT_FALSE(emitter.IsVisible());
    // Collected again, it resumes where it stopped.
    Frame(0.1f);
    // One step of 0.1 is added; the half second of uncollected updates is not made up.
    EXPECT_NEAR(living[0]->age, age + 0.1f, 1e-6f);
}

TEST_F(Emitter, AParticleAtItsLifetimeDiesUnmoved) {
    emitter.SetBirthRate(0.0f);
    ASSERT_TRUE(model->SetLifetime(1.0f));
    ASSERT_TRUE(emitter.AllocatePool());
    // The slot is brought to life by hand. With a birth rate of 0, nothing else fills the pool.
    nParticle& p = emitter.GetPool()[3];
    p.age = 0.75f;
    p.position = {1, 2, 3};
    p.velocity = {10, 0, 0};
    // 0.75 + 0.25 reaches the lifetime of 1 exactly, which already counts as dead. These fractions
    // are exact in binary, so the checks need no tolerance.
    Frame(0.25f);
    EXPECT_EQ(p.age, -1.0f);
    EXPECT_EQ(p.position.x, 1.0f);
    // Just short of it, the particle moves.
    p.age = 0.5f;
    Frame(0.25f);
    EXPECT_EQ(p.age, 0.75f);
    // 1 + 10 x 0.25 = 3.5. The velocity set before the particle died is still in the slot.
    EXPECT_EQ(p.position.x, 3.5f);
}

TEST_F(Emitter, DampingAndGravity) {
    emitter.SetBirthRate(0.0f);
    ASSERT_TRUE(model->SetLifetime(100.0f));
    ASSERT_TRUE(emitter.AllocatePool());
    // Damping is the share of velocity left after one second, whatever the number of updates: each
    // applies the power 0.1 of it, and ten of those make 0.5 to the power 1, so 4 becomes 2.
    // Gravity adds -10 x 0.1 ten times.
    const struct {
        float damping;
        nVector gravity;
        nVector velocity; // after one second in ten updates
    } cases[] = {
        {1.0f, {0, 0, 0}, {4, 0, 0}},
        {1.0f, {0, -10, 0}, {4, -10, 0}},
        {0.5f, {0, 0, 0}, {2, 0, 0}},
        // The power of a negative damping has no value: it stops particles.
        {-0.5f, {0, 0, 0}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        model->SetDamping(c.damping);
        model->SetGravity(c.gravity);
        nParticle& p = emitter.GetPool()[0];
        p.age = 0.0f;
        p.position = {0, 0, 0};
        p.velocity = {4, 0, 0};
        for (int i = 0; i < 10; ++i) Frame(0.1f);
        EXPECT_NEAR(p.velocity.x, c.velocity.x, 1e-4f) << c.damping;
        EXPECT_NEAR(p.velocity.y, c.velocity.y, 1e-4f) << c.damping;
        // A negative base with a fractional power gives NaN, which would spread from the velocity
        // into the position.
        EXPECT_FALSE(std::isnan(p.position.x));
    }
}

TEST_F(Emitter, SprayInsideTheConeAndRestingDrops) {
    // 808 x 0.125 = 101 births owed. As a birth needs more than 1 owed, 100 are born and 1 stays
    // owed, well within the pool of 200.
    emitter.SetBirthRate(808.0f);
    emitter.SetPoolSize(200);
    emitter.SetSprayAngle(0.3f);
    emitter.SetSpeedMin(2.0f);
    emitter.SetSpeedMax(3.0f);
    emitter.SetSpeedScale(2.0f);
    emitter.SetOpacityScale(0.5f);
    emitter.SetSizeScale(3.0f);
    // Turned so that its z axis points along world x.
    emitter.SetPosition({5, 6, 7});
    emitter.SetRotation({0, 1.5707964f, 0});
    ASSERT_TRUE(emitter.AllocatePool());
    Frame(0.125f);
    const std::vector<const nParticle*> living = Living();
    ASSERT_EQ(living.size(), 100u);
    // Row 2 of the world matrix is the emitter's z axis, the middle of the cone.
    const nVector axis = emitter.GetWorldMatrix().GetRow(2).Normalize();
    for (const nParticle* p : living) {
        const float speed = p->velocity.Len();
        // The speed range of 2 to 3 is doubled by the speed scale, giving 4 to 6.
        EXPECT_GE(speed, 4.0f - 1e-3f);
        EXPECT_LE(speed, 6.0f + 1e-3f);
        // Rounding can lift the cosine just above 1, where acos gives NaN, so it is capped. The
        // spray angle is measured from the axis to the edge of the cone, not across it.
        EXPECT_LE(std::acos(std::fmin(1.0f, p->velocity.Dot(axis) / speed)), 0.3f + 1e-3f);
        EXPECT_EQ(p->opacity_scale, 0.5f);
        EXPECT_EQ(p->size_scale, 3.0f);
        // The model has no size or opacity knots, so both curves give 1 and the emitter's scales
        // show through unchanged.
        EXPECT_EQ(p->size, 3.0f);
        EXPECT_EQ(p->opacity, 0.5f);
    }
    EXPECT_NEAR(std::fabs(axis.x), 1.0f, 1e-5f);
    // The same seed gives the same particles.
    std::vector<float> first;
    for (const nParticle* p : living) first.push_back(p->velocity.y);
    // This is the seed the fixture starts with. It must be set again before the births, which draw
    // the random numbers.
    SeedRand(77);
    ASSERT_TRUE(emitter.AllocatePool());
    Frame(0.125f);
    std::vector<float> again;
    for (const nParticle* p : Living()) again.push_back(p->velocity.y);
    EXPECT_EQ(first, again);

    // Any other type drops particles at rest where it stands; they fall.
    emitter.SetType(1);
    model->SetGravity({0, -10, 0});
    ASSERT_TRUE(emitter.AllocatePool());
    Frame(0.1f);
    ASSERT_FALSE(Living().empty());
    for (const nParticle* p : Living()) {
        EXPECT_NEAR(p->position.x, 5.0f, 1e-5f);
        EXPECT_NEAR(p->position.z, 7.0f, 1e-5f);
        EXPECT_LE(p->position.y, 6.0f);
        EXPECT_EQ(p->velocity.x, 0.0f);
        // Gravity already acts in the update in which a particle is born, so even newborns are
        // falling.
        EXPECT_LT(p->velocity.y, 0.0f);
    }
}

TEST_F(Emitter, LifeCurvesShapeEveryParticle) {
    nCurve& size = model->GetSizeCurve();
    size.AddKnot(new nCurvePoint(0.0f, 1.0f));
    size.AddKnot(new nCurvePoint(2.0f, 5.0f));
    model->GetAngleCurve().AddKnot(new nCurvePoint(0.0f, 0.0f));
    model->GetAngleCurve().AddKnot(new nCurvePoint(4.0f, 4.0f));
    // The colour knots below replace this colour rather than multiply it: red comes out as 0.5,
    // not 0.2 x 0.5.
    model->SetColour({0.2f, 0.4f, 0.6f, 0.8f});
    model->AddColourKnot(0.0f, {1, 1, 1, 1});
    model->AddColourKnot(2.0f, {0, 0.5f, 1, 0});
    emitter.SetBirthRate(0.0f);
    emitter.SetSizeScale(2.0f);
    emitter.SetOpacityScale(0.5f);
    ASSERT_TRUE(emitter.AllocatePool());
    nParticle& p = emitter.GetPool()[0];
    p.age = 0.0f;
    // Births would copy the emitter's scales into the slot; this particle is placed by hand, so
    // they are written here.
    p.size_scale = 2.0f;
    p.opacity_scale = 0.5f;
    Frame(1.0f);
    // At age 1 the size is halfway from 1 to 5, so 3, times the scale of 2. Red is halfway from 1
    // to 0 and green halfway from 1 to 0.5. Opacity is 0.5 from its curve, times the scale of 0.5.
    EXPECT_NEAR(p.size, 3.0f * 2.0f, 1e-5f);
    EXPECT_NEAR(p.angle, 1.0f, 1e-5f);
    EXPECT_NEAR(p.red, 0.5f, 1e-5f);
    EXPECT_NEAR(p.green, 0.75f, 1e-5f);
    EXPECT_NEAR(p.blue, 1.0f, 1e-5f);
    EXPECT_NEAR(p.opacity, 0.5f * 0.5f, 1e-5f);
    // Past the last knot the curves hold their last value.
    Frame(2.0f);
    EXPECT_NEAR(p.size, 5.0f * 2.0f, 1e-5f);
    EXPECT_NEAR(p.opacity, 0.0f, 1e-5f);
    // Without knots, a curve gives its default value.
    nSharedPtr<nParticleModel> plain = new nParticleModel(&engine);
    plain->SetColour({0.2f, 0.4f, 0.6f, 0.8f});
    emitter.SetParticleModel(plain.Get());
    // The particle keeps its slot through the change of model. It reaches age 3.5, still under the
    // new model's default lifetime of 4.
    Frame(0.5f);
    EXPECT_NEAR(p.red, 0.2f, 1e-6f);
    EXPECT_NEAR(p.opacity, 0.8f * 0.5f, 1e-6f);
    EXPECT_NEAR(p.size, 2.0f, 1e-6f);
}

TEST_F(Emitter, AFullPoolOwesNoMoreThanItCanHoldNorOlderThanALifetime) {
    emitter.SetBirthRate(100.0f);
    emitter.SetPoolSize(3);
    ASSERT_TRUE(model->SetLifetime(2.0f));
    ASSERT_TRUE(emitter.AllocatePool());
    // Ten seconds, or five lifetimes, at 5 births a frame into 3 slots: the pool fills, dies out
    // and refills. The debt must stay within the pool size plus one, here 4, or newborns would
    // start ever older.
    for (int i = 0; i < 200; ++i) {
        Frame(0.05f);
        ASSERT_LE(emitter.GetBirthAccumulator(), 4.0f);
        for (const nParticle* p : Living()) ASSERT_LT(p->age, 2.0f);
    }
    // A frame of any length and a huge rate owe a pool's worth at most.
    emitter.SetBirthRate(1e30f);
    // The product of rate and time overflows a float to infinity, and the debt must still be cut
    // to the cap.
    Frame(1e30f);
    EXPECT_LE(emitter.GetBirthAccumulator(), 4.0f);
    Frame(INFINITY);
    Frame(NAN);
    EXPECT_FALSE(std::isnan(emitter.GetBirthAccumulator()));
    EXPECT_FALSE(std::isnan(emitter.GetEmitterTime()));
    // Rates of 0 or below give birth to nothing and owe nothing.
    for (float rate : {0.0f, -50.0f}) {
        emitter.SetBirthRate(rate);
        // Allocation sets the debt to 0, so a negative rate that was added up would show below as
        // a value under 0.
        ASSERT_TRUE(emitter.AllocatePool());
        for (int i = 0; i < 10; ++i) Frame(0.1f);
        EXPECT_TRUE(Living().empty());
        EXPECT_EQ(emitter.GetBirthAccumulator(), 0.0f);
    }
    // Lifetimes of 0 or below are refused.
    for (float ttl : {0.0f, -1.0f, NAN}) {
        // A refused call leaves the earlier lifetime of 2 in place. NaN needs care here, because
        // it compares false with everything.
        EXPECT_FALSE(model->SetLifetime(ttl));
        EXPECT_EQ(model->GetLifetime(), 2.0f);
    }
}

TEST_F(Emitter, SortFarToNearAndBoundsOfTheLastSort) {
    emitter.SetBirthRate(0.0f);
    emitter.SetPoolSize(8);
    ASSERT_TRUE(emitter.AllocatePool());
    const float depths[] = {5, -2, 9, 1};
    for (int i = 0; i < 4; ++i) {
        // Living particles take the even slots, so the sort has to step over free slots between
        // them.
        nParticle& p = emitter.GetPool()[i * 2];
        p.age = 0.5f;
        p.position = {0, 0, depths[i]};
        p.size = 0.5f;
    }
    emitter.SortParticles(nMatrix4::Identity);
    ASSERT_EQ(emitter.GetSortedCount(), 4);
    const float far_to_near[] = {9, 5, 1, -2};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(emitter.GetSortedParticle(k)->position.z, far_to_near[k]);
    EXPECT_EQ(emitter.GetSortedParticle(4), nullptr);
    EXPECT_EQ(emitter.GetSortedParticle(-1), nullptr);
    // The view's position and a scaled axis.
    emitter.SortParticles(nMatrix4::FromTranslation(0, 0, 6).Mul(nMatrix4::FromScale(3, 3, 3)));
    EXPECT_EQ(emitter.GetSortedParticle(0)->position.z, 9.0f);
    EXPECT_EQ(emitter.GetSortedParticle(3)->position.z, -2.0f);

    nMinMax box;
    emitter.SetPosition({1, 1, 1});
    emitter.GetWorldMinMax(&box);
    // Each particle widens the box by its size on both sides: -2 - 0.5 and 9 + 0.5.
    EXPECT_EQ(box.min.z, -2.5f);
    EXPECT_EQ(box.max.z, 9.5f);
    EXPECT_EQ(box.min.x, -0.5f);
    // The particles reach only x = 0.5; the emitter's own position at 1 is also part of the box,
    // and moving it needs no new sort.
    EXPECT_EQ(box.max.x, 1.0f);
    // A particle that dies leaves the box only at the next sort.
    emitter.GetPool()[4].age = -1.0f;
    emitter.GetWorldMinMax(&box);
    EXPECT_EQ(box.max.z, 9.5f);
    emitter.SortParticles(nMatrix4::Identity);
    emitter.GetWorldMinMax(&box);
    // With the particle at 9 gone, the one at 5 sets the edge: 5 + 0.5.
    EXPECT_EQ(box.max.z, 5.5f);
}

TEST_F(Emitter, ThousandsAtOneDepthSortQuickly) {
    // This type drops its particles at rest, and the model has no gravity, so they share one point
    // and one depth.
    emitter.SetType(1);
    emitter.SetPoolSize(nEmitter::kMaxPoolSize);
    emitter.SetBirthRate(1e9f);
    ASSERT_TRUE(model->SetLifetime(1000.0f));
    ASSERT_TRUE(emitter.AllocatePool());
    // The huge rate owes far more than the pool holds; cut to the cap, the debt still fills every
    // slot in this one update.
    Frame(1.0f);
    ASSERT_EQ(int32_t(Living().size()), nEmitter::kMaxPoolSize);
    // Nothing measures the time. A sort that turns quadratic on equal keys would need billions of
    // steps for each pass and show up as a very slow run.
    for (int i = 0; i < 20; ++i) emitter.SortParticles(nMatrix4::Identity);
    EXPECT_EQ(emitter.GetSortedCount(), nEmitter::kMaxPoolSize);
    // Equal depths keep slot order.
    EXPECT_EQ(emitter.GetSortedParticle(0), &emitter.GetPool()[nEmitter::kMaxPoolSize - 1]);
}

TEST_F(Emitter, CollectionGivesOnePrimitiveKeyedByDepth) {
    emitter.SetPosition({0, 0, 10});
    viewer.SetPosition({0, 0, 2});
    nPrimitiveList list;
    const uint32_t counted = engine.GetCullingTimer().GetCount();
    emitter.CollectPrimitives(&viewer, &list, 3);
    ASSERT_EQ(list.GetCount(), 1u);
    const nRenderablePrimitive* p = list.GetHead()->item;
    EXPECT_EQ(p->kind, 1);
    EXPECT_EQ(p->item, &emitter);
    EXPECT_EQ(p->data, &emitter);
    // The emitter stands at z = 10 and the viewer at z = 2. No pool has been allocated, so
    // collection does not depend on one.
    EXPECT_EQ(p->sort_key, 8.0f);
    EXPECT_TRUE(emitter.IsVisible());
    EXPECT_EQ(engine.GetCullingTimer().GetCount(), counted + 1);
    FreePrimitiveList(&list);
    // Without a model the emitter is still collected.
    emitter.SetParticleModel(nullptr);
    emitter.CollectPrimitives(&viewer, &list, 0);
    EXPECT_EQ(list.GetCount(), 1u);
    FreePrimitiveList(&list);
}

// --- Models ------------------------------------------------------------------------------

class ParticleModelDoc : public ::testing::Test {
protected:
    ParticleModelDoc() { nParticleModel::InstallLoaderHooks(); }

    // The engine is declared after the log and is therefore destroyed before it.
    fstest::TempDir files;
    nLogCapture log;
    nVantor engine;
    scenetest::Documents docs;
};

// Knots are written as age and value. The unknown Sparks tag is there to be reported, and the
// angle and colour curves are left out so that their defaults are used.
constexpr const char* kSmoke =
    "<ParticleModel=<TTL=2.5><Damping=0.25><Gravity=<X=0><Y=-9.8><Z=1>>"
    "<SizeCurve=<Curve=<Knot=<Count=2><Knot=\"0:1\"><Knot=\"2:4\">>>>"
    "<OpacityCurve=<Curve=<Knot=<Count=1><Knot=\"0:0.5\">>>><Sparks=1>>";

TEST_F(ParticleModelDoc, ReadWriteRead) {
    nParticleModel model(&engine);
    docs.doc.SetFileName("fx/smoke.nmp");
    ASSERT_TRUE(model.Parse(&docs.doc, const_cast<nMetaTag*>(docs.Parse(kSmoke))));
    EXPECT_EQ(model.GetLifetime(), 2.5f);
    EXPECT_EQ(model.GetDamping(), 0.25f);
    EXPECT_EQ(model.GetGravity().y, -9.8f);
    EXPECT_EQ(model.GetSizeCurve().GetKnotCount(), 2u);
    // The document has no Material tag, yet the model has a material with vertex colours switched
    // on.
    EXPECT_TRUE(model.GetMaterial()->HasFlag(kMaterialVertexColor));
    // An unknown tag is reported and skipped; the parse still succeeds.
    EXPECT_TRUE(log.Has("[*] Unknown tag 'Sparks' in <ParticleModel>.\n"));

    nMetaFile out;
    // The caller owns the returned tag, and the unique pointer frees it with its children.
    std::unique_ptr<nMetaTag> tag(model.Serialize(&out));
    ASSERT_NE(tag, nullptr);
    // The tags must come in exactly this order. Curves that the source text lacked, such as
    // AngleCurve, are written too.
    const char* order[] = {"Material", "TTL", "Damping", "Gravity", "AngleCurve",
                           "SizeCurve", "RedCurve", "GreenCurve", "BlueCurve", "OpacityCurve"};
    const nMetaTag* child = tag->GetFirstChild();
    for (const char* name : order) {
        ASSERT_NE(child, nullptr) << name;
        EXPECT_EQ(child->GetName(), nString(name));
        child = child->GetNextSibling();
    }
    nParticleModel again(&engine);
    ASSERT_TRUE(again.Parse(&docs.doc, const_cast<nMetaTag*>(docs.ThroughText(tag.get(), nMetaFile::kEncodingY))));
    EXPECT_EQ(again.GetLifetime(), 2.5f);
    EXPECT_EQ(again.GetGravity().z, 1.0f);
    float value = 0.0f;
    again.GetSizeCurve().Evaluate(1.0f, &value);
    // Age 1 lies halfway between the knots 0:1 and 2:4, so the size is 2.5. The single opacity
    // knot holds its 0.5 at any later age.
    EXPECT_NEAR(value, 2.5f, 1e-6f);
    again.GetOpacityCurve().Evaluate(1.0f, &value);
    EXPECT_NEAR(value, 0.5f, 1e-6f);
}

TEST_F(ParticleModelDoc, BadValuesAreRefusedWithALine) {
    nParticleModel model(&engine);
    // A wrong root tag fails the whole parse, unlike the bad values below, which are logged while
    // the parse succeeds.
    EXPECT_FALSE(model.Parse(&docs.doc, const_cast<nMetaTag*>(docs.Parse("<Emitter>"))));
    EXPECT_TRUE(log.Has("[!] Could not parse particle model. Root tag id is incorrect (Emitter).\n"));
    // The numbers are the lifetime and damping expected afterwards. A bad lifetime leaves the
    // default of 4, but a negative damping becomes 0, not the default of 1.
    const struct {
        const char* text;
        float ttl;
        float damping;
        const char* line;
    } cases[] = {
        {"<ParticleModel=<TTL=0>>", 4, 1, "[*] Particle lifetime 0.000 of model '' is refused"},
        {"<ParticleModel=<TTL=-3>>", 4, 1, "[*] Particle lifetime -3.000 of model '' is refused"},
        {"<ParticleModel=<Damping=-0.5>>", 4, 0, "[*] Particle damping -0.500 of model '' is below 0"},
    };
    for (const auto& c : cases) {
        // A new model for each case, so the defaults seen are its own and not left by the case
        // before.
        nParticleModel fresh(&engine);
        log.Clear();
        ASSERT_TRUE(fresh.Parse(&docs.doc, const_cast<nMetaTag*>(docs.Parse(c.text)))) << c.text;
        EXPECT_EQ(fresh.GetLifetime(), c.ttl) << c.text;
        EXPECT_EQ(fresh.GetDamping(), c.damping) << c.text;
        // The table holds just the start of each message, so the text is searched instead of
        // matched as a whole line.
        EXPECT_NE(log.Text().find(c.line), std::string::npos) << c.text << "\n" << log.Text();
    }
    // Values that are not numbers are left out.
    nMetaTag root("ParticleModel");
    root.AddChild(nMetaTag::nMetaTagFloat("Damping", NAN));
    root.AddChild(nMetaTag::nMetaTagFloat("TTL", INFINITY));
    nMetaTag* gravity = nMetaTag::nMetaTagNamed("Gravity");
    root.AddChild(gravity);
    for (const char* axis : {"X", "Y", "Z"}) gravity->AddChild(nMetaTag::nMetaTagFloat(axis, NAN));
    nParticleModel fresh(&engine);
    log.Clear();
    ASSERT_TRUE(fresh.Parse(&docs.doc, &root));
    EXPECT_EQ(fresh.GetDamping(), 1.0f);
    EXPECT_EQ(fresh.GetLifetime(), 4.0f);
    EXPECT_EQ(fresh.GetGravity().y, 0.0f);
    // Five bad numbers give three lines, as the three gravity axes do not each get their own.
    EXPECT_EQ(log.Lines().size(), 3u) << log.Text();
}

TEST_F(ParticleModelDoc, ModelsLoadByNameThroughTheCache) {
    const std::string path = files.Put("particles_smoke.nmp", std::string("<NML=1.0>\n") + kSmoke);
    nSharedObject* loaded = engine.LoadParticleModel(path.c_str());
    auto* model = dynamic_cast<nParticleModel*>(loaded);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetLifetime(), 2.5f);
    EXPECT_EQ(model->GetName(), nString(path.c_str()));
    // The same name gives the same object, not a second parse into a new one.
    EXPECT_EQ(engine.LoadParticleModel(path.c_str()), loaded);
    // A model whose file is missing is cached with its defaults.
    auto* missing = dynamic_cast<nParticleModel*>(engine.LoadParticleModel("particles_none.nmp"));
    // A missing file does not give null, so callers get a usable model with the default lifetime
    // of 4.
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->GetLifetime(), 4.0f);
    nEmitter emitter(&engine);
    emitter.SetParticleModel(model);
    EXPECT_TRUE(emitter.AllocatePool());
}

} // namespace
