// Particle models and emitters: the pool, births, motion, ageing, the depth
// sort and the collection for the renderer.
#include "scene/particles.h"

#include "engine/resourcecache.h"
#include "engine/vantor.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/system.h"
#include "scene/scene.h"
#include "view_frustum.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

constexpr float kTwoPi = 6.2831853f;

// The particle slots all pools may hold, and hold.
uint64_t g_particle_budget = nEmitter::kDefaultParticleBudget;
// Equals the sum of m_allocated over all emitters: AllocatePool adds to it and ReleasePool
// subtracts, so neither may change m_allocated without the other.
uint64_t g_particles = 0;

} // namespace

// ---------------------------------------------------------------------------
// nParticleModel

nParticleModel::nParticleModel(nVantor* engine) : m_material(new (std::nothrow) nMaterial(engine)) {
    // As a material read without a graph: the model writes what it reads.
    if (m_material) m_material->SetShaderMap(m_material->BuildShaderTreeFromFixedFunction());
    m_angle.SetDefaultValue(0.0f);
    m_size.SetDefaultValue(1.0f);
    m_red.SetDefaultValue(1.0f);
    m_green.SetDefaultValue(1.0f);
    m_blue.SetDefaultValue(1.0f);
    m_opacity.SetDefaultValue(1.0f);
}

nParticleModel::~nParticleModel() = default;

// The test is written as a negation so that NaN, which fails every comparison, is refused too.
// Update relies on a positive, finite lifetime when it bounds the births owed.
bool nParticleModel::SetLifetime(float seconds) {
    if (!(seconds > 0.0f) || !std::isfinite(seconds)) {
        *g_log << "[*] "
               << "Particle lifetime " << seconds << " of model '" << m_name
               << "' is refused: it must be a positive number of seconds; " << m_lifetime
               << " is kept.\n";
        return false;
    }
    m_lifetime = seconds;
    return true;
}

// Sets only the curves' default values, with w as opacity; knots added through AddColourKnot are
// left in place.
void nParticleModel::SetColour(const nVector& colour) {
    m_red.SetDefaultValue(colour.x);
    m_green.SetDefaultValue(colour.y);
    m_blue.SetDefaultValue(colour.z);
    m_opacity.SetDefaultValue(colour.w);
}

// The time is an age in seconds, since Update evaluates the curves at the particle's age and not
// at a fraction of its life. With a lifetime of 4, a knot at time 2 sits halfway.
void nParticleModel::AddColourKnot(float time, const nVector& colour) {
    m_red.AddKnot(new (std::nothrow) nCurvePoint(time, colour.x, nCurvePoint::kLinear));
    m_green.AddKnot(new (std::nothrow) nCurvePoint(time, colour.y, nCurvePoint::kLinear));
    m_blue.AddKnot(new (std::nothrow) nCurvePoint(time, colour.z, nCurvePoint::kLinear));
    m_opacity.AddKnot(new (std::nothrow) nCurvePoint(time, colour.w, nCurvePoint::kLinear));
}

// The table is static because its address is what gets registered, so it must outlive this call;
// further calls register the same table. The casts are unchecked, so the hooks may only be given
// objects that are particle models.
void nParticleModel::InstallLoaderHooks() {
    static const nParticleModelSupport kSupport = [] {
        nParticleModelSupport support;
        support.create = [](nVantor* engine) -> nSharedObject* {
            return new (std::nothrow) nParticleModel(engine);
        };
        support.load = [](nSharedObject* model, const char* path) {
            return static_cast<nParticleModel*>(model)->LoadFromFile(path);
        };
        support.setup_material = [](nSharedObject* model) {
            if (nMaterial* material = static_cast<nParticleModel*>(model)->GetMaterial())
                material->Setup();
        };
        support.get_name = [](const nSharedObject* model) -> const nString& {
            return static_cast<const nParticleModel*>(model)->GetName();
        };
        support.set_name = [](nSharedObject* model, const char* name) {
            static_cast<nParticleModel*>(model)->SetName(name);
        };
        return support;
    }();
    SetParticleModelSupport(&kSupport);
}

// ---------------------------------------------------------------------------
// nEmitter

nEmitter::nEmitter(nVantor* engine) : nItem(engine) {}

nEmitter::~nEmitter() { ReleasePool(); }

// Checked only when a pool is allocated. Lowering it below the current total frees nothing; it
// just makes later allocations fail.
void nEmitter::SetParticleBudget(uint64_t particles) { g_particle_budget = particles; }

uint64_t nEmitter::GetParticleBudget() { return g_particle_budget; }

uint64_t nEmitter::GetParticleTotal() { return g_particles; }

// May be called without a pool: m_allocated is then 0 and nothing is subtracted. Zeroing it here
// keeps a second call from subtracting the same slots twice.
void nEmitter::ReleasePool() {
    g_particles -= uint64_t(m_allocated);
    m_pool.reset();
    m_sort_table.reset();
    m_allocated = 0;
    m_sorted_count = 0;
}

void nEmitter::SetParticleModel(nParticleModel* model) { m_model = model; }

// Refuses sizes below 1 and lowers those above the maximum in place. AllocatePool passes a copy,
// so m_pool_size keeps the value that was asked for.
bool nEmitter::UsablePoolSize(int32_t* size) {
    if (*size < 1) {
        *g_log << "[!] "
               << "Emitter pool size " << *size
               << " is refused: a pool holds at least one particle.\n";
        return false;
    }
    if (*size > kMaxPoolSize) {
        *g_log << "[*] "
               << "Emitter pool size " << *size << " is more than " << kMaxPoolSize
               << " particles; " << kMaxPoolSize << " are used.\n";
        *size = kMaxPoolSize;
    }
    return true;
}

// Needs a model to be set first. Any failure leaves the emitter without a pool, since the old one
// is gone by then, and Update then returns at once.
bool nEmitter::AllocatePool() {
    // Released first so that the emitter's own slots do not count against it. With a budget of
    // 1000 and 900 in use, 300 of them here, a new pool of 350 makes 950 and fits.
    ReleasePool();
    if (!m_model) return false;
    int32_t size = m_pool_size;
    if (!UsablePoolSize(&size)) return false;
    if (g_particles + uint64_t(size) > g_particle_budget) {
        *g_log << "[!] "
               << "Emitter pool of " << size
               << " particles is refused: the emitters would hold more than "
               << (unsigned long)g_particle_budget << " particles.\n";
        return false;
    }
    m_pool.reset(new (std::nothrow) nParticle[size]);
    m_sort_table.reset(new (std::nothrow) nFloatKeyPair[size]);
    if (!m_pool || !m_sort_table) {
        m_pool.reset();
        m_sort_table.reset();
        *g_log << "[!] "
               << "Failed to allocate emitter particle pool (size " << m_pool_size << ").\n";
        return false;
    }
    m_allocated = size;
    g_particles += uint64_t(size);
    // Counts as visible from the start, so the first Update runs before the emitter has ever been
    // collected.
    m_visible = true;
    m_time = 0.0f;
    m_accumulator = 0.0f;
    return true;
}

// Births come first, then one pass moves and ages every live particle, newborns included. It runs
// only if CollectPrimitives found the emitter visible since the last update, so an emitter out of
// view stands still.
void nEmitter::Update(float dt) {
    nParticleModel* model = m_model.Get();
    if (!m_pool || !m_visible || !model) return;
    // A negative, infinite or NaN step is treated as no time passing.
    if (!(dt >= 0.0f) || !std::isfinite(dt)) dt = 0.0f;
    const float lifetime = model->GetLifetime();

    // Births. The particles owed are bounded by the pool (a full pool pays
    // out at most a pool's worth when it frees up) and by the lifetime
    // (particles owed for longer would be dead already), so a newborn is
    // never older than its lifetime.
    const float rate = m_birth_rate_scale * m_birth_rate;
    const bool births = rate > 0.0f && std::isfinite(rate);
    if (births) {
        m_accumulator += rate * dt;
        const float owed = std::fmin(float(m_allocated), rate * lifetime);
        // With a pool of 100, a rate of 50 and a lifetime of 1, the cap is 51, so a ten-second
        // stall owes 50 births instead of 500. The negated test also replaces a NaN.
        if (!(m_accumulator <= 1.0f + owed)) m_accumulator = 1.0f + owed;
    }
    int32_t slot = 0;
    // With 3.4 owed and a rate of 10, three particles are born with starting ages of 0.34, 0.24
    // and 0.14, and 0.4 carries over. That spreads the births of one step over time instead of
    // bunching them.
    while (m_accumulator > 1.0f) {
        while (slot < m_allocated && m_pool[slot].age >= 0.0f) ++slot;
        // With the pool full the debt stays in the accumulator and is paid when slots free up.
        if (slot == m_allocated) break;
        nParticle& particle = m_pool[slot++];
        // A newborn starts as old as the births owed over the emitter's own
        // rate; without a rate there is no such time.
        particle.age = m_birth_rate > 0.0f ? m_accumulator / m_birth_rate : 0.0f;
        particle.size = particle.angle = 0.0f;
        particle.red = particle.green = particle.blue = particle.opacity = 0.0f;
        SpawnParticle(&particle);
        m_accumulator -= 1.0f;
    }

    // Motion and ageing. The power of a negative damping has no value: it
    // counts as 0.
    const float damping = model->GetDamping();
    // Raising damping to the power dt makes the result independent of the step size: 0.25 over
    // half a second keeps 0.5 of the speed, and two such steps keep 0.25. A zero step keeps all of
    // it, even without damping.
    const float k = damping > 0.0f ? std::pow(damping, dt) : (dt > 0.0f ? 0.0f : 1.0f);
    const nVector gravity = model->GetGravity().Scale(dt);
    nCurve& size_curve = model->GetSizeCurve();
    nCurve& angle_curve = model->GetAngleCurve();
    nCurve& red_curve = model->GetRedCurve();
    nCurve& green_curve = model->GetGreenCurve();
    nCurve& blue_curve = model->GetBlueCurve();
    nCurve& opacity_curve = model->GetOpacityCurve();
    nParticle* end = m_pool.get() + m_allocated;
    for (nParticle* p = m_pool.get(); p != end; ++p) {
        // A negative age marks a free slot. The births above test the same way, so a slot is
        // either skipped here or left alone there.
        if (!(p->age >= 0.0f)) continue;
        p->age += dt;
        // The slot becomes free now but is filled at the next update at the earliest, as this
        // one's births are already done.
        if (p->age >= lifetime) {
            p->age = -1.0f;
            continue;
        }
        // Moves by the velocity from before this step; gravity and damping then affect the next
        // one.
        p->position = p->position.Add(p->velocity.Scale(dt));
        p->velocity = p->velocity.Add(gravity).Scale(k);
        float value = 0.0f;
        size_curve.Evaluate(p->age, &value);
        p->size = value * p->size_scale;
        angle_curve.Evaluate(p->age, &p->angle);
        red_curve.Evaluate(p->age, &p->red);
        green_curve.Evaluate(p->age, &p->green);
        blue_curve.Evaluate(p->age, &p->blue);
        opacity_curve.Evaluate(p->age, &value);
        p->opacity = value * p->opacity_scale;
    }
    // Has to be earned again each time: only CollectPrimitives or a new pool sets it back to true.
    m_visible = false;
    m_time += dt;
}

void nEmitter::SpawnParticle(nParticle* particle) {
    if (!particle) return;
    const nMatrix4& world = GetWorldMatrix();
    particle->position = GetWorldPosition();
    // Types other than the spray give birth to particles at rest, which then move by the model's
    // gravity alone.
    if (m_type != kTypeSpray) {
        particle->velocity = nVector(0.0f, 0.0f, 0.0f, 1.0f);
    } else {
        // The tilt away from the local z axis, in radians. An angle of 0 gives (0, 0, 1), and the
        // rotation about z that follows swings the tilted direction around the axis to form a
        // cone.
        const float a = (RandFloat(2.0f) - 1.0f) * m_spray_angle;
        nVector v(std::sin(a), 0.0f, std::cos(a));
        v = v.ApplyRotationMatrix(nMatrix3::RotationZ(RandFloat(kTwoPi)));
        const float speed = RandRange(m_speed_min, m_speed_max);
        particle->velocity =
            v.Normalize().Scale(m_speed_scale * speed).ApplyRotationMatrix(world.AsMatrix3());
    }
    // Copied at birth, so changing the emitter's scales later affects only particles born
    // afterwards.
    particle->opacity_scale = m_opacity_scale;
    particle->size_scale = m_size_scale;
}

// Rebuilds the table from the live particles. GetSortedParticle and GetWorldMinMax read the last
// result, so births and deaths since then do not show there until the next sort.
void nEmitter::SortParticles(const nMatrix4& view) {
    if (!m_pool || !m_sort_table) return;
    const nVector axis = view.GetRow(2).Normalize();
    const nVector eye = view.GetRow(3);
    int32_t count = 0;
    for (int32_t i = 0; i < m_allocated; ++i) {
        const nParticle& particle = m_pool[i];
        if (!(particle.age >= 0.0f)) continue;
        // Signed distance from the eye along the normalized view axis; a particle behind the eye
        // gets a negative value.
        float depth = axis.Dot(particle.position.Sub(eye));
        // A position that is not a number has no depth; it must not upset
        // the ordering of the others.
        if (depth != depth) depth = 0.0f;
        m_sort_table[count++] = {depth, i};
    }
    m_sorted_count = count;
    // Equal depths keep slot order; the sort stays n log n however many
    // particles share a depth (born at rest, they all do).
    std::sort(m_sort_table.get(), m_sort_table.get() + count,
              [](const nFloatKeyPair& a, const nFloatKeyPair& b) {
                  return a.key < b.key || (a.key == b.key && a.value < b.value);
              });
}

// Reads the ascending table backwards, so k = 0 is the particle with the greatest depth: with 5
// sorted, it is entry 4. An index outside the sorted count gives null.
nParticle* nEmitter::GetSortedParticle(int32_t k) const {
    if (!m_pool || !m_sort_table || k < 0 || k >= m_sorted_count) return nullptr;
    return &m_pool[m_sort_table[m_sorted_count - k - 1].value];
}

// The box always contains the emitter's own position and adds the particles of the last sort.
// Before any sort it is just that point, which is enough for the first culling test.
void nEmitter::GetWorldMinMax(nMinMax* out) {
    if (!out) return;
    const nVector position = GetWorldPosition();
    *out = nMinMax(position, position);
    if (!m_pool || !m_sort_table) return;
    float low[3] = {position.x, position.y, position.z};
    float high[3] = {position.x, position.y, position.z};
    for (int32_t k = 0; k < m_sorted_count; ++k) {
        const nParticle& particle = m_pool[m_sort_table[k].value];
        const float at[3] = {particle.position.x, particle.position.y, particle.position.z};
        for (int i = 0; i < 3; ++i) {
            // Both ends of the particle's extent, whatever the sign of its
            // size.
            const float a = at[i] - particle.size;
            const float b = at[i] + particle.size;
            // A particle at 5 with size -2 gives 7 and 3, and the inner calls put them in order. A
            // NaN never enters the box, because std::min and std::max return their first argument
            // when the comparison fails.
            low[i] = std::min(low[i], std::min(a, b));
            high[i] = std::max(high[i], std::max(a, b));
        }
    }
    out->min = nVector(low[0], low[1], low[2], out->min.w);
    out->max = nVector(high[0], high[1], high[2], out->max.w);
}

void nEmitter::CollectPrimitives(nItem* view_item, nPrimitiveList* out, int pass) {
    (void)pass;
    nVantor* engine = GetEngine();
    nTimer* timer = engine ? &engine->GetCullingTimer() : nullptr;
    if (timer) timer->Start();
    // The timer stops on every way out: a culled emitter's test is
    // collection time too.
    struct StopTimer {
        nTimer* timer;
        ~StopTimer() {
            if (timer) timer->Stop();
        }
    } stop{timer};
    if (!view_item || !out) return;
    nMinMax box;
    GetWorldMinMax(&box);
    const nFrustum* frustum = ViewFrustum(view_item);
    // Without a frustum nothing is culled. Returning here leaves m_visible false, which is what
    // holds back the next Update.
    if (frustum && frustum->TestMinMax(box) == CullOutside) return;
    m_visible = true;
    auto* primitive = new (std::nothrow) nRenderablePrimitive();
    if (!primitive) return;
    const nVector eye = view_item->GetWorldPosition();
    primitive->kind = 1;
    primitive->item = this;
    // One depth for the whole emitter, taken at its position, places it among other primitives;
    // the order of its particles is left to SortParticles.
    primitive->sort_key = view_item->GetWorldMatrix().GetRow(2).Dot(GetWorldPosition().Sub(eye));
    primitive->data = this;
    // The list takes the primitive over only when the insertion succeeds; otherwise it has to be
    // freed here.
    if (!out->InsertAfter(primitive)) delete primitive;
}

// ---------------------------------------------------------------------------
// nMEmitter

nMEmitter::nMEmitter(nScene* scene)
    : nMItem(scene, &m_part, kItemKindEmitter), m_part(scene ? scene->GetEngine() : nullptr) {
    m_part.SetManagedItem(this);
    SetPriority(1.0f);
}

void nMEmitter::FrameUpdate() {
    const nVantor* engine = m_part.GetEngine();
    // Converts clock ticks to seconds, casting before the division so that fractions of a second
    // survive. Without an engine the step is 0.
    m_part.Update(engine ? float(engine->GetFrameDelta()) / float(kClockFrequency) : 0.0f);
}

void nMEmitter::Setup() {
    // Every setup starts with a new pool, so particles alive at that moment are dropped.
    m_part.AllocatePool();
    nMItem::Setup();
}
