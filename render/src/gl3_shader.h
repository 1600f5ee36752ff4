// GLSL programs of the OpenGL renderer: a vertex and a fragment shader
// linked into one program object.
#pragma once

#include "engine/shader.h"

#include <cstdint>

class nGL3Renderer;

class nGL3Shader : public nShader {
public:
    explicit nGL3Shader(nGL3Renderer* renderer);
    // The GL objects go with the shader while the renderer is open.
    ~nGL3Shader() override;

    // Compiles and links; compile and link errors are logged with the
    // driver's whole info log and leave a program whose locations are -1.
    // False only without a name or a text, or without the GL entries.
    bool Load(const char* name, const char* vertex, const char* pixel) override;
    void Free() override;

    uint32_t GetProgram() const { return m_program; }
    // Whether the last Load compiled both shaders and linked.
    bool IsLinked() const { return m_linked; }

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

    uint32_t m_program = 0;
    uint32_t m_vertex = 0;
    uint32_t m_fragment = 0;
    bool m_linked = false;
};
