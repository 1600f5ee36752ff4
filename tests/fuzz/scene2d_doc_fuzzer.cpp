// <Scene2d> documents from untrusted bytes: each root is read into a 2D
// scene, which then renders two frames with the null renderer and is
// written out. The text is read into a new scene, which must hold the same
// sprites (names, ids, kinds, style and state bits, and parents when the
// ids are unique), and written again; a third reading writes the same text.
// Files come only from memory.
#include "engine/renderer.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "foundation/nml.h"
#include "scene_fuzz_support.h"
#include "ui/scene2d.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace {

constexpr uint32_t kMaxRoots = 2;
constexpr uint32_t kKeptState = kStateActive | kStateShown | kStateFlipU | kStateFlipV;

nVantor* Engine() {
    static nVantor* engine = [] {
        SetCurrentFileSystem(&g_memory_fs);
        auto* e = new nVantor();
        e->GetNullRenderer()->Open(640, 480, 32, 0);
        return e;
    }();
    return engine;
}

std::string Write(nScene2D& scene) {
    nMetaFile document;
    document.AddRoot(scene.Serialize(&document));
    std::string text;
    FormatMetaFile(&document, text);
    return text;
}

void Read(nScene2D& scene, const std::string& text) {
    nMetaFile document;
    scenefuzz::Check(ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &document));
    scenefuzz::Check(scene.Parse(&document, document.GetFirstRoot()));
}

// What a document keeps of each sprite, in list order.
std::string Summary(const nScene2D& scene) {
    std::set<int32_t> ids;
    bool unique = true;
    for (auto* node = scene.GetSpriteList().GetHead(); node; node = node->next)
        unique = ids.insert(node->item->GetId()).second && unique;
    std::string out;
    for (auto* node = scene.GetSpriteList().GetHead(); node; node = node->next) {
        const nSprite2D* s = node->item;
        out += s->IsWindow() ? "W" : "S";
        out += std::string(s->GetName().CStr() ? s->GetName().CStr() : "") + "\x01";
        out += std::to_string(s->GetId()) + ":" + std::to_string(s->GetStyle()) + ":" +
               std::to_string(s->GetState() & kKeptState);
        if (unique) out += ":" + std::to_string(s->GetParent() ? s->GetParent()->GetId() : -1);
        out += "\n";
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nVantor* engine = Engine();
    return scenefuzz::ForEachRoot(data, size, kMaxRoots,
                                  [engine](nMetaFile* document, const nMetaTag* root) {
                                      std::string first, summary;
                                      {
                                          nScene2D scene(engine, nullptr);
                                          if (!scene.Parse(document, const_cast<nMetaTag*>(root)))
                                              return;
                                          scene.Render(false);
                                          scene.Render(true);
                                          summary = Summary(scene);
                                          first = Write(scene);
                                      }
                                      std::string second;
                                      {
                                          nScene2D scene(engine, nullptr);
                                          Read(scene, first);
                                          scenefuzz::Check(Summary(scene) == summary);
                                          second = Write(scene);
                                      }
                                      nScene2D scene(engine, nullptr);
                                      Read(scene, second);
                                      scenefuzz::Check(Write(scene) == second);
                                  });
}
