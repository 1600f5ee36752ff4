#include "gl3_shaderlibrary.h"

#include "engine/renderer.h"
#include "engine/shader.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "foundation/nml.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr const char* kDefaultProfile = "Default";

// The text of a string child; null when it is missing, empty or not a string.
const char* StringChild(const nMetaTag* tag, const char* name) {
    const nMetaTag* child = tag->GetTypedTag(name, kVariantString);
    return child ? child->GetStringCStr() : nullptr;
}

// Reads the document named name. When it cannot be read, the engine's
// callback may name another file, read once; without the callback the
// document stays empty and the load goes on, as a library without profiles.
bool ReadDocument(nVantor* engine, nString& name, nMetaFile& document) {
    if (LoadMetaFile(name.CStr(), &document)) return true;
    // A document that failed half way keeps what was parsed: none of it counts.
    document.Clear();
    const nMissingFileCallback missing =
        engine ? engine->GetCallbacks().missing_shader_library : nullptr;
    if (!missing) return true;
    missing(name);
    if (LoadMetaFile(name.CStr(), &document)) return true;
    document.Clear();
    return false;
}

// How a document and the profile read from it are told apart on the include
// path: the file the file systems find (so that two spellings of one file
// are one document) and the profile, as one document may include another
// of its own profiles.
std::string DocumentKey(const nString& name, const char* profile) {
    nString file(name);
    if (!LocateFile(file)) file.NormalizePath();
    std::string key(file.CStr() ? file.CStr() : "");
    key += '\n';
    key += profile;
    return key;
}

} // namespace

// What one load has read so far.
struct nShaderLibrary::LoadState {
    // The documents whose profiles are being visited, from the first.
    std::vector<std::string> path;
    int32_t documents = 0;
};

nShaderLibrary::nShaderLibrary(nRenderer* renderer) : m_renderer(renderer) {}

nShaderLibrary::~nShaderLibrary() { ReleaseShaders(); }

bool nShaderLibrary::Load(const char* file, const char* profile) {
    LoadState state;
    return LoadDocument(file, profile, state);
}

bool nShaderLibrary::AcceptInclude(const char* file, const char* profile,
                                   const LoadState& state) {
    if (state.path.size() > static_cast<size_t>(kMaxIncludeDepth)) {
        *g_log << "[!] "
               << "Refusing to include shader library '" << file << "' (profile '" << profile
               << "'): includes nest more than " << kMaxIncludeDepth << " deep.\n";
        return false;
    }
    if (state.documents >= kMaxDocuments) {
        *g_log << "[!] "
               << "Refusing to include shader library '" << file << "' (profile '" << profile
               << "'): one load reads at most " << kMaxDocuments << " documents.\n";
        return false;
    }
    return true;
}

bool nShaderLibrary::LoadDocument(const char* file, const char* profile, LoadState& state) {
    if (!file) return false;
    nVantor* engine = m_renderer ? m_renderer->GetEngine() : nullptr;
    const char* profile_path = profile ? profile : kDefaultProfile;
    nString name(file);
    nMetaFile document;
    ++state.documents;
    if (!ReadDocument(engine, name, document)) return false;

    // A profile that is already being visited would be visited again
    // without end.
    std::string key = DocumentKey(name, profile_path);
    if (std::find(state.path.begin(), state.path.end(), key) != state.path.end()) {
        *g_log << "[!] "
               << "Refusing to include shader library '" << name << "' (profile '"
               << profile_path << "'): it includes itself.\n";
        return false;
    }

    if (engine && engine->GetCallbacks().shader_library_loaded)
        engine->GetCallbacks().shader_library_loaded(name);

    const nMetaTag* root = document.GetTag(profile_path);
    if (!root || root->GetValueType() != kVariantNone) {
        *g_log << "[!] "
               << "profile '" << profile_path << (root ? "' empty.\n" : "' not found.\n");
        return false;
    }

    state.path.push_back(std::move(key));
    for (const nMetaTag* entry = root->GetFirstChild(); entry; entry = entry->GetNextSibling()) {
        if (entry->GetName().EqualsCStr("Include")) {
            const char* uri = StringChild(entry, "Uri");
            const char* tag = StringChild(entry, "Tag");
            if (!uri || !tag) continue;
            if (!AcceptInclude(uri, tag, state) || !LoadDocument(uri, tag, state))
                *g_log << "[!] "
                       << "Failed to include external shader library '" << uri << "'.\n";
        } else if (entry->GetName().EqualsCStr("Shader")) {
            const char* shader_name = StringChild(entry, "Name");
            const char* vertex = StringChild(entry, "Vertex");
            const char* pixel = StringChild(entry, "Pixel");
            if (shader_name && vertex && pixel) AddShader(shader_name, vertex, pixel);
        }
    }
    state.path.pop_back();

    *g_log << m_shaders.GetCount() << " shader in library '" << name << "'.\n";
    return true;
}

void nShaderLibrary::AddShader(const char* name, const char* vertex, const char* pixel) {
    nShader* shader = m_renderer ? m_renderer->NewShader() : nullptr;
    if (!shader) return;
    shader->AddRef();
    // A program that does not build stays listed: its name is still taken.
    shader->Load(name, vertex, pixel);
    if (!m_shaders.InsertAfter(shader)) {
        *g_log << "[!] "
               << "No memory to keep shader '" << name << "' in the library.\n";
        shader->Release();
    }
}

nShader* nShaderLibrary::FindShader(const char* name) const {
    if (!name) return nullptr;
    for (const nListNode<nShader*>* node = m_shaders.GetHead(); node; node = node->next)
        if (node->item->GetName().EqualsCStr(name)) return node->item;
    return nullptr;
}

void nShaderLibrary::ReleaseShaders() {
    for (nListNode<nShader*>* node = m_shaders.GetHead(); node; node = node->next)
        node->item->Release();
    m_shaders.Clear();
}
