// What the screen effects share: their parameters read from documents into
// ranges where the programs give a picture, and one pass's program with the
// uniforms it is given.
#pragma once

#include "engine/texture.h"
#include "foundation/nml.h"
#include "gl3_renderer.h"
#include "gl3_shader.h"

#include <cmath>

namespace screenpass {

// Where a parameter may lie. NaN takes the default; values past either end
// take that end, except that below_is_default sends values under lo to the
// default instead (for factors whose 0 would blank the picture).
struct Range {
    float lo;
    float hi;
    bool below_is_default = false;
};

inline float Sanitise(float value, float fallback, const Range& range) {
    if (std::isnan(value)) return fallback;
    if (value < range.lo) return range.below_is_default ? fallback : range.lo;
    if (value > range.hi) return range.hi;
    return value;
}

// A float parameter of a settings document; a tag of another type gives the
// default.
inline float Param(const nMetaFile* settings, const char* path, float fallback,
                   const Range& range) {
    return Sanitise(settings ? settings->ReadFloat(path, fallback) : fallback, fallback, range);
}

// A flag; floats and ints convert.
inline bool Flag(const nMetaFile* settings, const char* path, bool fallback) {
    return settings ? settings->ReadBool(path, fallback) : fallback;
}

inline nRenderData* DataOf(nTexture* map) { return map ? map->GetRenderData() : nullptr; }

// A program the library has and the driver made.
inline bool Usable(const nGL3Shader* shader) { return shader && shader->GetProgram(); }

// Uses the program for one screen pass (none for a null shader). Non-finite
// values never reach the driver.
class ScreenProgram {
public:
    ScreenProgram(nGL3Renderer& renderer, nGL3Shader* shader)
        : m_renderer(renderer), m_gl(renderer.GL()), m_program(shader ? shader->GetProgram() : 0) {
        if (m_gl.glUseProgramObjectARB) m_gl.glUseProgramObjectARB(m_program);
    }
    void Float(const char* name, float value) {
        const int32_t at = Location(name);
        if (at >= 0 && m_gl.glUniform1fARB) m_gl.glUniform1fARB(at, Finite(value));
    }
    void Vec2(const char* name, float x, float y) {
        const int32_t at = Location(name);
        if (at >= 0 && m_gl.glUniform2fARB) m_gl.glUniform2fARB(at, Finite(x), Finite(y));
    }
    void Vec2(const char* name, const nVector2& value) { Vec2(name, value.x, value.y); }
    // Binds the map on the unit (none: the unit keeps what it has) and points
    // the sampler at the unit.
    void Sampler(const char* name, int unit, nTexture* map) {
        m_renderer.BindSamplerUniform(m_program, unit, DataOf(map), name);
    }

private:
    static float Finite(float value) { return std::isfinite(value) ? value : 0.0f; }
    int32_t Location(const char* name) const {
        if (!m_program || !m_gl.glGetUniformLocationARB) return -1;
        return m_gl.glGetUniformLocationARB(m_program, name);
    }
    nGL3Renderer& m_renderer;
    const nGLEntryPoints& m_gl;
    uint32_t m_program;
};

// The quad of a screen pass: with texture coordinates or without, reaching
// x and y of the output (1, 1: the viewport).
struct QuadExtent {
    bool textured = false;
    float x = 1.0f;
    float y = 1.0f;
};

// One direction of the separable Gaussian blur (the shader says which): the
// reduced map `from`, blurred by `size` (a fraction of the output's side),
// into `to`. `divisor` is how much smaller than the output the maps are.
inline void ScreenBlurPass(nGL3Renderer& renderer, nGL3Shader* shader, float size, float divisor,
                           nTexture* from, nTexture* to, const QuadExtent& extent = {}) {
    ScreenProgram program(renderer, shader);
    program.Vec2("inverse_buffer_size", renderer.GetInverseRenderMapSize());
    program.Float("framebuffer_fx_scaler", divisor);
    program.Float("blur_size", size);
    program.Sampler("source", 0, from);
    renderer.BindOutputTarget(to);
    renderer.DrawFullScreenQuad(extent.textured, 1.0f, 1.0f, extent.x, extent.y);
}

} // namespace screenpass
