// GLSL programs of the OpenGL renderer: a vertex and a fragment shader
// linked into one program object.
#pragma once

#include "engine/shader.h"

#include <cstdint>
#include <string>
#include <unordered_map>

class nGL3Renderer;

// Compiled vertex and fragment shaders, one per source text, for the
// programs built while the cache lives: a library repeats a few vertex
// sources across all its programs, and each compile costs as much as the
// last. A program prints the log of a stage it reuses as if it had compiled
// it itself, so the log reads the same. The objects are deleted with the
// cache, which must go while the context it was filled on is current.
class nGL3StageCache {
public:
    explicit nGL3StageCache(nGL3Renderer* renderer) : m_renderer(renderer) {}
    ~nGL3StageCache();
    nGL3StageCache(const nGL3StageCache&) = delete;
    nGL3StageCache& operator=(const nGL3StageCache&) = delete;

    struct Stage {
        uint32_t object = 0;
        bool compiled = false;
        std::string log;
    };
    // The stage of that kind compiled from text, compiled now when new.
    const Stage& Compile(uint32_t kind, const char* text);
    // Distinct stages held.
    size_t GetCount() const { return m_stages.size(); }
    // Whether the programs built with this cache compile and link at their
    // first use rather than at their load.
    bool builds_on_first_use = false;

private:
    nGL3Renderer* m_renderer;
    // Keyed by the kind's number and the text, so that one text compiled as
    // either kind stays two stages.
    std::unordered_map<std::string, Stage> m_stages;
};

class nGL3Shader : public nShader {
public:
    explicit nGL3Shader(nGL3Renderer* renderer);
    // The GL objects go with the shader while the renderer is open.
    ~nGL3Shader() override;

    // Compiles and links; compile and link errors are logged with the
    // driver's whole info log and leave a program whose locations are -1.
    // False only without a name or a text, or without the GL entries. A
    // linked program keeps no shader objects: the renderer's stage cache,
    // when it has one, keeps them for other programs, else they go at once.
    // Built through a cache that puts builds off, a program keeps its texts
    // and compiles and links at its first use.
    bool Load(const char* name, const char* vertex, const char* pixel) override;
    void Free() override;

    // A program loaded with its build put off compiles and links here, at
    // its first use.
    uint32_t GetProgram() const {
        if (m_build_pending) BuildOnFirstUse();
        return m_program;
    }
    // Whether the last Load compiled both shaders and linked.
    bool IsLinked() const {
        if (m_build_pending) BuildOnFirstUse();
        return m_linked;
    }
    // Whether the program waits for its first use to compile and link.
    bool IsLinkPending() const { return m_build_pending; }

    // Locations kept for the draw code and the render maps, filled once
    // when a program cache loads the program; -1 when absent.
    int32_t attribute_tangent = -1;
    int32_t attribute_bitangent = -1;
    int32_t skin_id = -1;
    int32_t skin_w = -1;
    int32_t alpha_threshold = -1;
    int32_t inverse_buffer_size = -1;
    int32_t dither_map = -1;
    int32_t normal_depth_map = -1;

private:
    // Made by the GL renderer only, so the base's renderer is one.
    nGL3Renderer* GLRenderer() const;

    // Compiles the texts through the renderer's stage cache (or alone),
    // links, logs and lets the shaders go.
    void Build(const char* vertex, const char* pixel) const;
    // The put-off build, while the renderer's context is there to take it.
    void BuildOnFirstUse() const;

    uint32_t m_program = 0;
    // Linking is part of reading the program for its first user, const or
    // not.
    mutable bool m_linked = false;
    mutable bool m_build_pending = false;
    // The texts of a build put off, until it runs.
    mutable std::string m_vertex_text;
    mutable std::string m_pixel_text;
};
