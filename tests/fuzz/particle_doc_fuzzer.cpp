// Particle documents from untrusted bytes: <ParticleModel> roots are parsed,
// serialized and parsed again (the model must come back the same);
// <Emitter> and <MEmitter> roots are read into emitters of a scene, written
// and read back, and each emitter with a model is then run for a few dozen
// frames of varied length, collected by a camera and depth-sorted, its
// bounds and sorted particles read. The input itself is also the file
// "fx.nmp" of the memory file system, so emitters can name it as model.
#include "engine/resourcecache.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "scene/camera.h"
#include "scene/particles.h"
#include "scene/scene.h"
#include "scene_fuzz_support.h"
#include "script/scriptvm.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

using scenefuzz::Check;
using scenefuzz::SameBits;

constexpr uint32_t kMaxRoots = 4;
constexpr int kFrames = 24;

nVantor* g_engine = nullptr;
nSquirrelVM* g_vm = nullptr;

bool Setup() {
    SetCurrentFileSystem(&g_memory_fs);
    nEmitter::SetParticleBudget(1 << 16);
    g_engine = new nVantor();
    g_vm = new nSquirrelVM(g_engine);
    nParticleModel::InstallLoaderHooks();
    return true;
}

void CheckSameCurve(nCurve& a, nCurve& b) {
    Check(a.GetKnotCount() == b.GetKnotCount());
    for (uint32_t k = 0; k < a.GetKnotCount(); ++k)
        Check(SameBits(a.GetKnot(k)->time, b.GetKnot(k)->time) &&
              SameBits(a.GetKnot(k)->value, b.GetKnot(k)->value));
}

void Model(nMetaFile* document, const nMetaTag* root) {
    nSharedPtr<nParticleModel> model = new nParticleModel(g_engine);
    if (!model->Parse(document, const_cast<nMetaTag*>(root))) return;
    Check(model->GetLifetime() > 0.0f && std::isfinite(model->GetLifetime()));
    Check(model->GetDamping() >= 0.0f);
    nMetaFile out;
    nMetaTag* tag = model->Serialize(&out);
    if (!tag) return;
    out.AddRoot(tag);
    nSharedPtr<nParticleModel> again = new nParticleModel(g_engine);
    Check(again->Parse(&out, tag));
    Check(SameBits(model->GetLifetime(), again->GetLifetime()));
    Check(SameBits(model->GetDamping(), again->GetDamping()));
    Check(!model->GetGravity().Differs(again->GetGravity()));
    CheckSameCurve(model->GetSizeCurve(), again->GetSizeCurve());
    CheckSameCurve(model->GetOpacityCurve(), again->GetOpacityCurve());
}

void Run(nScene& scene, nEmitter* emitter) {
    nMCamera* camera = scene.AddCamera("eye");
    camera->GetCamera()->SetPosition({0, 0, -30});
    camera->GetCamera()->UpdateFrustum(nullptr, -1.0f, -1.0f);
    if (!emitter->GetParticleModel()) {
        nSharedPtr<nParticleModel> model = new nParticleModel(g_engine);
        emitter->SetParticleModel(model.Get());
    }
    if (!emitter->AllocatePool()) return;
    Check(emitter->GetAllocatedCount() <= nEmitter::kMaxPoolSize);
    const float steps[] = {0.016f, 0.05f, 0.0f, 0.25f, 1.0f, -1.0f, 3.0f, 0.1f};
    nPrimitiveList list;
    for (int frame = 0; frame < kFrames; ++frame) {
        emitter->CollectPrimitives(camera->GetCamera(), &list, frame % 2);
        FreePrimitiveList(&list);
        emitter->Update(steps[frame % 8]);
        emitter->SortParticles(camera->GetCamera()->GetWorldMatrix());
        Check(emitter->GetSortedCount() <= emitter->GetAllocatedCount());
        for (int32_t k = 0; k < emitter->GetSortedCount(); ++k)
            Check(emitter->GetSortedParticle(k) != nullptr);
        Check(emitter->GetSortedParticle(emitter->GetSortedCount()) == nullptr);
        Check(!std::isnan(emitter->GetBirthAccumulator()));
        Check(emitter->GetBirthAccumulator() <= 1.0f + float(emitter->GetAllocatedCount()));
        nMinMax box;
        emitter->GetWorldMinMax(&box);
    }
}

void Emitters(nMetaFile* document, const nMetaTag* root) {
    const bool managed = root->GetName().EqualsCStr("MEmitter");
    if (!managed && !root->GetName().EqualsCStr("Emitter")) return;
    nScene scene(g_engine, g_vm);
    nMEmitter* first = scene.AddEmitter("first");
    Check(first != nullptr);
    const bool read = managed ? first->LoadFromTag(document, root)
                              : first->GetEmitter()->LoadFromTag(document, root);
    if (!read) return;
    nEmitter* a = first->GetEmitter();
    Check(a->GetPoolSize() >= 1 && a->GetPoolSize() <= nEmitter::kMaxPoolSize);
    Check(a->GetBirthRate() >= 0.0f);
    nMetaFile out;
    nMetaTag* tag = first->SaveToTag(&out);
    if (tag) {
        out.AddRoot(tag);
        nMEmitter* second = scene.AddEmitter("second");
        Check(second->LoadFromTag(&out, tag));
        nEmitter* b = second->GetEmitter();
        Check(a->GetPoolSize() == b->GetPoolSize() && a->GetType() == b->GetType());
        Check(SameBits(a->GetBirthRate(), b->GetBirthRate()));
        Check(SameBits(a->GetSpeedMin(), b->GetSpeedMin()));
        Check(SameBits(a->GetSprayAngle(), b->GetSprayAngle()));
        Check(a->GetParticleModel() == b->GetParticleModel());
    }
    Run(scene, a);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Setup();
    if (!ready || size > 1 << 16) return 0;
    if (!g_vm->IsReady()) g_vm->Open();
    nIOHandle* handle = g_memory_fs.Open("fx.nmp", false, true, false);
    if (handle) {
        if (size) g_memory_fs.Write(handle, data, uint32_t(size));
        g_memory_fs.Close(handle);
    }
    scenefuzz::ForEachRoot(data, size, kMaxRoots, [](nMetaFile* document, const nMetaTag* root) {
        if (root->GetName().EqualsCStr("ParticleModel"))
            Model(document, root);
        else
            Emitters(document, root);
    });
    // Models named by the input would otherwise stay cached for good.
    g_engine->GetResourceCache()->Clear();
    return 0;
}
