// A named collection of GPU programs read from library documents. A
// document's profile tag lists "Shader" entries (a name and complete vertex
// and pixel sources), which become programs of the renderer's own kind, and
// "Include" entries, which read a profile of another document into the same
// collection. Lookups find the first program loaded under a name.
#pragma once

#include "foundation/containers.h"
#include "foundation/shared.h"

#include <cstdint>

class nRenderer;
class nShader;

class nShaderLibrary : public nSharedObject {
public:
    // Includes nest at most this deep below the document a load starts from.
    static constexpr int32_t kMaxIncludeDepth = 16;
    // One load reads at most this many documents, its own included, so that
    // documents that include one another many times over still end.
    static constexpr int32_t kMaxDocuments = 64;

    explicit nShaderLibrary(nRenderer* renderer);
    ~nShaderLibrary() override;
    nShaderLibrary(const nShaderLibrary&) = delete;
    nShaderLibrary& operator=(const nShaderLibrary&) = delete;

    // Appends the programs of the profile (null: "Default") of file, and of
    // what it includes; false when the document cannot be read or lacks the
    // profile. A program that does not compile is kept, as the renderer's
    // shader made it.
    bool Load(const char* file, const char* profile = nullptr);
    // The first program of the list with exactly that name, or null.
    nShader* FindShader(const char* name) const;
    // Drops the list's reference of every program and empties the list.
    void ReleaseShaders();

    // In loading order.
    const nList<nShader*>& GetShaders() const { return m_shaders; }

private:
    struct LoadState;
    bool LoadDocument(const char* file, const char* profile, LoadState& state);
    // Whether an include of file may be read with the state of this load;
    // logs the refusal.
    static bool AcceptInclude(const char* file, const char* profile, const LoadState& state);
    void AddShader(const char* name, const char* vertex, const char* pixel);

    nRenderer* m_renderer;
    nList<nShader*> m_shaders;
};
