// The post-processing chain's cost at 1280 x 720: the deferred frame of the
// frame benchmark's scene with the chain off, with each effect alone
// (ambient occlusion and both depth-of-field variants included) and with all
// of them, against the bare GL program drawing the same buffers, in one run.
// Counters: "ms" per frame, "cost_ms" (the frame minus the chain-off frame)
// and "x_bare" (the frame over the bare program's).
//
// Run headless: SDL_VIDEODRIVER=offscreen (set here when missing).
#include "frame_scene.h"

#include <string>

namespace {

using namespace framebench;

double g_bare_ms = 0.0;
double g_off_ms = 0.0;

struct Setting {
    const char* name;
    std::vector<const char*> effects; // "PostProcess:" children
    bool slow_dof = false;
};

void Configure(nGL3Renderer& renderer, nMetaFile& camera, const Setting& setting) {
    camera.Clear();
    for (const char* effect : setting.effects) {
        camera.CreateTag((std::string("PostProcess:") + effect).c_str());
        if (std::string(effect) == "Dof") {
            camera.SetTagValue("PostProcess:Dof:FStop", nVariant("", 2.0f));
            camera.SetTagValue("PostProcess:Dof:FDist", nVariant("", 40.0f));
        }
        if (std::string(effect) == "HueSaturation")
            camera.SetTagValue("PostProcess:HueSaturation:S", nVariant("", 0.5f));
    }
    renderer.GetRegistry().SetTagValue("PostProcess:Dof:Fast", nVariant("", !setting.slow_dof));
}

void PostProcessFrame(benchmark::State& state, const Setting& setting) {
    Scene scene;
    if (!scene.Open(0)) {
        state.SkipWithError("no GL renderer");
        return;
    }
    Configure(*scene.renderer, scene.camera->GetRegistry(), setting);
    scene.renderer->SetViewItem(scene.camera.get());
    WarmUp(scene);
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        scene.renderer->ClearFrame(0.2f, 0.3f, 0.4f, 1.0f, false);
        scene.renderer->ApplyView();
        scene.renderer->RenderQueue();
        glFinish();
        total += Milliseconds(std::chrono::steady_clock::now() - start);
    }
    const double ms = state.iterations() ? total / double(state.iterations()) : 0.0;
    state.counters["ms"] = ms;
    if (setting.effects.empty()) g_off_ms = ms;
    if (g_off_ms > 0.0) state.counters["cost_ms"] = ms - g_off_ms;
    if (g_bare_ms > 0.0) state.counters["x_bare"] = ms / g_bare_ms;
}

const std::vector<Setting>& Settings() {
    static const std::vector<Setting> settings = {
        {"ChainOff", {}},
        {"SSAO", {"SSAO"}},
        {"MotionBlur", {"MotionBlur"}},
        {"DofFast", {"Dof"}},
        {"DofSlow", {"Dof"}, true},
        {"RadialBlur", {"RadialBlur"}},
        {"Bloom", {"Bloom"}},
        {"ChromDisp", {"ChromDisp"}},
        {"HueSaturation", {"HueSaturation"}},
        {"Sharpen", {"Sharpen"}},
        {"Noise", {"Noise"}},
        {"AllOn",
         {"SSAO", "MotionBlur", "Dof", "RadialBlur", "Bloom", "ChromDisp", "HueSaturation", "Sharpen",
          "Noise"}},
    };
    return settings;
}

[[maybe_unused]] const bool g_registered = [] {
    benchmark::RegisterBenchmark("BM_BareProgram",
                                 [](benchmark::State& state) { g_bare_ms = BareProgramFrames(state); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    for (const Setting& setting : Settings())
        benchmark::RegisterBenchmark(
            (std::string("BM_Deferred/") + setting.name).c_str(),
            [&setting](benchmark::State& state) { PostProcessFrame(state, setting); })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
    return true;
}();

} // namespace
