// Shader library documents from untrusted bytes. The input holds up to four
// documents, "0.nml" to "3.nml" in a memory file system, separated by lines
// "===": "0.nml" is loaded with a profile the options pick (none, "Default",
// "GLSL_Deferred;" or "Lib;"), and its includes reach the others, itself and
// files that do not exist, which the engine's callback (when the options set
// it) renames to "1.nml". Shaders come from a factory that records what they
// were given. After each load, every listed shader must be whole, each name
// must find its first shader, and releasing must delete every one.
#include "../support/log_capture.h"
#include "../support/memory_file.h"
#include "../support/recording_shaders.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "fuzz_options.h"
#include "gl3_shaderlibrary.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr int kDocuments = 4;
constexpr std::string_view kSeparator = "\n===\n";

nVantor* g_engine = nullptr;
nIOMemoryFS* g_files = nullptr;

void Check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "shader library: %s\n", what);
    std::abort();
}

void RenameMissing(nString& name) { name = nString("1.nml"); }

bool Setup() {
    static nQuietLog quiet;
    g_files = new nIOMemoryFS();
    SetCurrentFileSystem(g_files);
    g_engine = new nVantor();
    return true;
}

void PutFile(const std::string& path, std::string_view bytes) {
    Check(PutMemoryFile(*g_files, path.c_str(), bytes.data(), bytes.size()),
          "memory file cannot be written");
}

// Every listed shader was loaded once with a name and both texts, and the
// first of each name is the one found.
void CheckList(const nShaderLibrary& library, const nShaderRecordingRenderer& renderer) {
    const nList<nShader*>& shaders = library.GetShaders();
    Check(static_cast<int32_t>(shaders.GetCount()) == renderer.alive_shaders,
          "listed shaders differ from those alive");
    for (const nListNode<nShader*>* node = shaders.GetHead(); node; node = node->next) {
        const auto* shader = static_cast<const nRecordingShader*>(node->item);
        Check(shader->loads == 1, "shader loaded other than once");
        Check(!shader->GetName().IsEmpty() && !shader->vertex.empty() && !shader->pixel.empty(),
              "shader without name or text");
        const nShader* first = nullptr;
        for (const nListNode<nShader*>* other = shaders.GetHead(); other && !first;
             other = other->next)
            if (other->item->GetName() == shader->GetName()) first = other->item;
        Check(library.FindShader(shader->GetName().CStr()) == first, "lookup misses the first");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = Setup();
    (void)ready;
    uint8_t options[2] = {0, 0};
    fuzzoptions::Take(data, size, options, sizeof options);
    if (size > 1 << 16) return 0;

    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (int i = 0; i < kDocuments; ++i) {
        const size_t end = i + 1 < kDocuments ? input.find(kSeparator) : std::string_view::npos;
        const std::string path = std::to_string(i) + ".nml";
        if (input.empty() && i > 0) {
            g_files->Remove(path.c_str());
            continue;
        }
        PutFile(path, input.substr(0, end));
        input = end == std::string_view::npos ? std::string_view()
                                              : input.substr(end + kSeparator.size());
    }

    static const char* const kProfiles[] = {nullptr, "Default", "GLSL_Deferred;", "Lib;"};
    g_engine->GetCallbacks().missing_shader_library = (options[1] & 1) ? &RenameMissing : nullptr;
    nShaderRecordingRenderer renderer(g_engine);
    {
        nShaderLibrary library(&renderer);
        for (int round = 0; round < 2; ++round) {
            library.Load("0.nml", kProfiles[options[0] % 4]);
            CheckList(library, renderer);
        }
        library.ReleaseShaders();
        Check(renderer.alive_shaders == 0, "released shaders stay alive");
        library.Load("0.nml", kProfiles[options[0] % 4]);
    }
    Check(renderer.alive_shaders == 0, "the library's end leaves shaders alive");
    return 0;
}
