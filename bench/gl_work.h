// The GL work of a frame as the driver's code generation sees it, shared by
// first_frame_work (preloaded into the player: writes it down) and
// first_frame_floor (the bare program: does it again). A record is a text
// file of events in the player's order:
//
//   program <id> <shaders>      a program linked; then per shader
//   shader <type> <bytes>       a line, the source's bytes and a newline
//   draw <item>=<values> ...    one draw in a pipeline state not drawn in
//                               before (program, render targets, blending,
//                               masks, depth and stencil, rasterisation,
//                               textures read, fixed-function stages,
//                               vertex layout)
//   copy <item>=<values> ...    a framebuffer copy into a texture
//   mipmaps <item>=<values>     mipmaps generated for a texture
//
// Only what llvmpipe compiles code for is kept: formats, not sizes (but
// whether a size is a power of two and a texture has mipmaps); a layout's
// strides and relative offsets, not its data. The recorder captures the
// items with the functions below and the floor applies them, each through
// the same table of driver functions. Draws are seen where the player
// draws (glDrawElements, glBegin/glEnd); game_bench.py compares the
// programs linked and the code the driver generated on both sides, which
// shows whatever the record misses.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace glwork {

#define OV_GL_WORK_FUNCTIONS(X)                                                                    \
    X(glActiveTexture)                                                                             \
    X(glAttachShader)                                                                              \
    X(glBegin)                                                                                     \
    X(glBindBuffer)                                                                                \
    X(glBindFramebuffer)                                                                           \
    X(glBindTexture)                                                                               \
    X(glBlendEquationSeparate)                                                                     \
    X(glBlendFuncSeparate)                                                                         \
    X(glBufferData)                                                                                \
    X(glClampColor)                                                                                \
    X(glClientActiveTexture)                                                                       \
    X(glAlphaFunc)                                                                                 \
    X(glColor3f)                                                                                   \
    X(glColor4f)                                                                                   \
    X(glColorMask)                                                                                 \
    X(glColorMaterial)                                                                             \
    X(glColorPointer)                                                                              \
    X(glCompileShader)                                                                             \
    X(glCompressedTexImage2D)                                                                      \
    X(glCopyTexSubImage2D)                                                                         \
    X(glCreateProgram)                                                                             \
    X(glCreateShader)                                                                              \
    X(glDepthFunc)                                                                                 \
    X(glDepthMask)                                                                                 \
    X(glDisable)                                                                                   \
    X(glDisableClientState)                                                                        \
    X(glDisableVertexAttribArray)                                                                  \
    X(glDrawBuffers)                                                                               \
    X(glDrawElements)                                                                              \
    X(glEnable)                                                                                    \
    X(glEnableClientState)                                                                         \
    X(glEnableVertexAttribArray)                                                                   \
    X(glEnd)                                                                                       \
    X(glFogCoordPointer)                                                                           \
    X(glFogi)                                                                                      \
    X(glFramebufferTexture2D)                                                                      \
    X(glGenBuffers)                                                                                \
    X(glGenFramebuffers)                                                                           \
    X(glGenTextures)                                                                               \
    X(glGenerateMipmap)                                                                            \
    X(glGetActiveUniform)                                                                          \
    X(glGetAttachedShaders)                                                                        \
    X(glGetBooleanv)                                                                               \
    X(glGetFloatv)                                                                                 \
    X(glGetIntegerv)                                                                               \
    X(glGetLightfv)                                                                                \
    X(glGetMaterialfv)                                                                             \
    X(glGetNamedFramebufferAttachmentParameteriv)                                                  \
    X(glGetPointerv)                                                                               \
    X(glGetProgramiv)                                                                              \
    X(glGetShaderSource)                                                                           \
    X(glGetShaderiv)                                                                               \
    X(glGetTexEnviv)                                                                               \
    X(glGetTexEnvfv)                                                                               \
    X(glGetTexGeniv)                                                                               \
    X(glGetTextureLevelParameteriv)                                                                \
    X(glGetTextureParameterfv)                                                                     \
    X(glGetTextureParameteriv)                                                                     \
    X(glGetUniformLocation)                                                                        \
    X(glGetUniformiv)                                                                              \
    X(glGetVertexAttribPointerv)                                                                   \
    X(glGetVertexAttribiv)                                                                         \
    X(glGetNamedRenderbufferParameteriv)                                                           \
    X(glIsEnabled)                                                                                 \
    X(glLightModeli)                                                                               \
    X(glLightf)                                                                                    \
    X(glLightfv)                                                                                   \
    X(glLinkProgram)                                                                               \
    X(glLoadIdentity)                                                                              \
    X(glLoadMatrixf)                                                                               \
    X(glMaterialf)                                                                                 \
    X(glMatrixMode)                                                                                \
    X(glMultiTexCoord2f)                                                                           \
    X(glNormal3f)                                                                                  \
    X(glNormalPointer)                                                                             \
    X(glPolygonMode)                                                                               \
    X(glReadBuffer)                                                                                \
    X(glSecondaryColorPointer)                                                                     \
    X(glShadeModel)                                                                                \
    X(glShaderSource)                                                                              \
    X(glStencilFunc)                                                                               \
    X(glStencilMask)                                                                               \
    X(glStencilOp)                                                                                 \
    X(glTexCoord2f)                                                                                \
    X(glTexCoordPointer)                                                                           \
    X(glTexEnvf)                                                                                   \
    X(glTexEnvi)                                                                                   \
    X(glTexGeni)                                                                                   \
    X(glTexImage2D)                                                                                \
    X(glTexParameterf)                                                                             \
    X(glTexParameteri)                                                                             \
    X(glUniform1i)                                                                                 \
    X(glUseProgram)                                                                                \
    X(glVertex3f)                                                                                  \
    X(glVertexAttribPointer)                                                                       \
    X(glVertexPointer)

// The functions both sides call, fetched by name from the driver.
struct Api {
#define OV_GL_WORK_POINTER(name) decltype(&::name) name = nullptr;
    OV_GL_WORK_FUNCTIONS(OV_GL_WORK_POINTER)
#undef OV_GL_WORK_POINTER

    // False, with the first missing name, when the driver lacks one.
    bool Load(void* (*lookup)(const char*), const char** missing) {
#define OV_GL_WORK_FETCH(name)                                                                     \
    name = reinterpret_cast<decltype(name)>(lookup(#name));                                        \
    if (!name) {                                                                                   \
        *missing = #name;                                                                          \
        return false;                                                                              \
    }
        OV_GL_WORK_FUNCTIONS(OV_GL_WORK_FETCH)
#undef OV_GL_WORK_FETCH
        return true;
    }

    // The format and type each texture's level 0 was given in, by name: the
    // driver picks a storage layout that takes them without conversion, so
    // two textures of one internal format may be sampled by different code.
    // The recorder notes them as they are given.
    std::map<GLuint, std::pair<long, long>> uploads;
};

// One item of a state: its name and integer values.
using Values = std::vector<long>;
using State = std::vector<std::pair<std::string, Values>>;

inline std::string Format(const State& state) {
    std::string text;
    for (const auto& [name, values] : state) {
        text += ' ' + name + '=';
        for (size_t i = 0; i < values.size(); ++i) {
            if (i) text += ',';
            text += std::to_string(values[i]);
        }
    }
    return text;
}

// The items of one event line after its word; false on a malformed item.
inline bool Parse(const std::string& text, State* state) {
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        const size_t equals = word.find('=');
        if (equals == std::string::npos || equals == 0) return false;
        Values values;
        std::string rest = word.substr(equals + 1);
        while (!rest.empty()) {
            char* end = nullptr;
            values.push_back(std::strtol(rest.c_str(), &end, 10));
            if (end == rest.c_str() || (*end != ',' && *end != '\0')) return false;
            rest.erase(0, size_t(end - rest.c_str()) + (*end == ',' ? 1 : 0));
        }
        state->emplace_back(word.substr(0, equals), std::move(values));
    }
    return true;
}

inline long GetInteger(const Api& gl, GLenum name) {
    GLint value = 0;
    gl.glGetIntegerv(name, &value);
    return value;
}

inline bool IsPowerOfTwo(long n) { return n > 0 && (n & (n - 1)) == 0; }

// The values of a texture item: target, internal format, upload format and
// type, whether each side is a power of two, whether it has mipmaps, and
// its sampler state: kIntegerParameters, then kFloatParameters in
// thousandths.
constexpr GLenum kIntegerParameters[] = {
    GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER,   GL_TEXTURE_WRAP_S,       GL_TEXTURE_WRAP_T,
    GL_TEXTURE_WRAP_R,     GL_TEXTURE_COMPARE_MODE, GL_TEXTURE_COMPARE_FUNC, GL_DEPTH_TEXTURE_MODE,
    GL_TEXTURE_BASE_LEVEL, GL_TEXTURE_MAX_LEVEL};
constexpr GLenum kFloatParameters[] = {GL_TEXTURE_MAX_ANISOTROPY, GL_TEXTURE_MIN_LOD,
                                       GL_TEXTURE_MAX_LOD, GL_TEXTURE_LOD_BIAS};
constexpr size_t kTextureValues = 7 + std::size(kIntegerParameters) + std::size(kFloatParameters);

inline std::pair<long, long> UploadOf(const Api& gl, GLuint texture) {
    const auto found = gl.uploads.find(texture);
    return found == gl.uploads.end() ? std::pair<long, long>{0, 0} : found->second;
}

// A texture as its sampling code depends on it (kTextureValues).
inline Values TextureItem(const Api& gl, GLenum target, GLuint texture) {
    if (texture == 0) return {long(target), 0};
    const auto [upload_format, upload_type] = UploadOf(gl, texture);
    auto level = [&](GLint l, GLenum name) {
        GLint v = 0;
        gl.glGetTextureLevelParameteriv(texture, l, name, &v);
        return long(v);
    };
    long levels = 0;
    while (levels < 16 && level(GLint(levels), GL_TEXTURE_WIDTH) > 0) ++levels;
    Values values{long(target),
                  level(0, GL_TEXTURE_INTERNAL_FORMAT),
                  upload_format,
                  upload_type,
                  IsPowerOfTwo(level(0, GL_TEXTURE_WIDTH)),
                  IsPowerOfTwo(level(0, GL_TEXTURE_HEIGHT)),
                  levels > 1};
    for (GLenum name : kIntegerParameters) {
        GLint v = 0;
        gl.glGetTextureParameteriv(texture, name, &v);
        values.push_back(v);
    }
    for (GLenum name : kFloatParameters) {
        GLfloat v = 0.0f;
        gl.glGetTextureParameterfv(texture, name, &v);
        values.push_back(std::lround(double(v) * 1000.0));
    }
    return values;
}

// The internal format of a framebuffer attachment and the format and type
// its texture was given in (zeros when there is none, or for a
// renderbuffer).
inline Values AttachmentFormat(const Api& gl, GLuint framebuffer, GLenum attachment) {
    GLint type = GL_NONE, name = 0;
    gl.glGetNamedFramebufferAttachmentParameteriv(framebuffer, attachment,
                                                  GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    if (type == GL_NONE) return {0, 0, 0};
    gl.glGetNamedFramebufferAttachmentParameteriv(framebuffer, attachment,
                                                  GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    GLint format = 0;
    if (type == GL_TEXTURE) {
        GLint level = 0;
        gl.glGetNamedFramebufferAttachmentParameteriv(
            framebuffer, attachment, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL, &level);
        gl.glGetTextureLevelParameteriv(GLuint(name), level, GL_TEXTURE_INTERNAL_FORMAT, &format);
        const auto [upload_format, upload_type] = UploadOf(gl, GLuint(name));
        return {format, upload_format, upload_type};
    }
    gl.glGetNamedRenderbufferParameteriv(GLuint(name), GL_RENDERBUFFER_INTERNAL_FORMAT, &format);
    return {format, 0, 0};
}

constexpr GLenum kAttachments[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1,
                                   GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3,
                                   GL_DEPTH_ATTACHMENT,  GL_STENCIL_ATTACHMENT};

// The attachments' formats (three values each, kAttachments' order) and
// the draw (or read) buffers of a framebuffer binding; empty for the
// window's.
inline Values FramebufferItem(const Api& gl, GLenum binding, bool read) {
    const GLuint framebuffer = GLuint(GetInteger(gl, binding));
    if (framebuffer == 0) return {};
    Values values;
    for (GLenum attachment : kAttachments) {
        const Values format = AttachmentFormat(gl, framebuffer, attachment);
        values.insert(values.end(), format.begin(), format.end());
    }
    if (read) {
        values.push_back(GetInteger(gl, GL_READ_BUFFER));
    } else {
        for (GLenum i = 0; i < 4; ++i) values.push_back(GetInteger(gl, GL_DRAW_BUFFER0 + i));
    }
    return values;
}

// Runs body with texture unit `unit` active (and the client unit when
// asked), then makes the previous ones active again.
template <class Body> void OnUnit(const Api& gl, GLenum unit, bool client, Body body) {
    const GLenum active = GLenum(GetInteger(gl, GL_ACTIVE_TEXTURE));
    const GLenum client_active = GLenum(GetInteger(gl, GL_CLIENT_ACTIVE_TEXTURE));
    gl.glActiveTexture(GL_TEXTURE0 + unit);
    if (client) gl.glClientActiveTexture(GL_TEXTURE0 + unit);
    body();
    gl.glActiveTexture(active);
    if (client) gl.glClientActiveTexture(client_active);
}

inline GLenum SamplerTarget(GLenum type) {
    switch (type) {
    case GL_SAMPLER_1D:
    case GL_SAMPLER_1D_SHADOW: return GL_TEXTURE_1D;
    case GL_SAMPLER_2D:
    case GL_SAMPLER_2D_SHADOW: return GL_TEXTURE_2D;
    case GL_SAMPLER_3D: return GL_TEXTURE_3D;
    case GL_SAMPLER_CUBE: return GL_TEXTURE_CUBE_MAP;
    case GL_SAMPLER_2D_RECT:
    case GL_SAMPLER_2D_RECT_SHADOW: return GL_TEXTURE_RECTANGLE;
    default: return GL_NONE;
    }
}

inline GLenum BindingOf(GLenum target) {
    switch (target) {
    case GL_TEXTURE_1D: return GL_TEXTURE_BINDING_1D;
    case GL_TEXTURE_3D: return GL_TEXTURE_BINDING_3D;
    case GL_TEXTURE_CUBE_MAP: return GL_TEXTURE_BINDING_CUBE_MAP;
    case GL_TEXTURE_RECTANGLE: return GL_TEXTURE_BINDING_RECTANGLE;
    default: return GL_TEXTURE_BINDING_2D;
    }
}

// The texture a unit samples for `target`.
inline Values UnitTexture(const Api& gl, GLenum unit, GLenum target) {
    Values values;
    OnUnit(gl, unit, false,
           [&] { values = TextureItem(gl, target, GLuint(GetInteger(gl, BindingOf(target)))); });
    return values;
}

// The sampler uniforms of the current program with the units they read,
// and those units' textures: "sampler<k>=<unit>,<name's bytes>" and
// "tex<unit>=...".
inline void CaptureSamplers(const Api& gl, GLuint program, State* state) {
    const long count = [&] {
        GLint n = 0;
        gl.glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &n);
        return long(n);
    }();
    std::map<long, GLenum> units;
    int k = 0;
    for (GLuint i = 0; i < GLuint(count); ++i) {
        char name[256];
        GLint size = 0;
        GLenum type = 0;
        gl.glGetActiveUniform(program, i, sizeof name, nullptr, &size, &type, name);
        const GLenum target = SamplerTarget(type);
        if (target == GL_NONE) continue;
        std::string base = name;
        if (base.size() > 3 && base.compare(base.size() - 3, 3, "[0]") == 0)
            base.resize(base.size() - 3);
        for (GLint element = 0; element < size; ++element) {
            const std::string element_name =
                size > 1 ? base + '[' + std::to_string(element) + ']' : base;
            GLint unit = 0;
            gl.glGetUniformiv(program, gl.glGetUniformLocation(program, element_name.c_str()),
                              &unit);
            Values values{unit};
            for (unsigned char c : element_name) values.push_back(c);
            state->emplace_back("sampler" + std::to_string(k++), std::move(values));
            units[unit] = target;
        }
    }
    for (const auto& [unit, target] : units)
        state->emplace_back("tex" + std::to_string(unit), UnitTexture(gl, GLenum(unit), target));
}

constexpr GLenum kFixedTargets[] = {GL_TEXTURE_CUBE_MAP, GL_TEXTURE_3D, GL_TEXTURE_RECTANGLE,
                                    GL_TEXTURE_2D, GL_TEXTURE_1D};
constexpr GLenum kCombineParameters[] = {
    GL_COMBINE_RGB,  GL_COMBINE_ALPHA,  GL_SRC0_RGB,       GL_SRC1_RGB,      GL_SRC2_RGB,
    GL_SRC0_ALPHA,   GL_SRC1_ALPHA,     GL_SRC2_ALPHA,     GL_OPERAND0_RGB,  GL_OPERAND1_RGB,
    GL_OPERAND2_RGB, GL_OPERAND0_ALPHA, GL_OPERAND1_ALPHA, GL_OPERAND2_ALPHA};
constexpr GLenum kTexGenCoordinates[] = {GL_S, GL_T, GL_R, GL_Q};
constexpr GLenum kTexGenEnables[] = {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R,
                                     GL_TEXTURE_GEN_Q};
constexpr int kFixedUnits = 8;
constexpr int kLights = 8;

inline bool IsIdentity(const GLfloat* m) {
    for (int i = 0; i < 16; ++i)
        if (m[i] != (i % 5 == 0 ? 1.0f : 0.0f)) return false;
    return true;
}

// The fixed-function stages the driver builds its programs from: per
// enabled texture unit its target, texture, environment, coordinate
// generation and whether its matrix is the identity; lighting with each
// light's kind; fog; colour sum.
inline void CaptureFixedFunction(const Api& gl, State* state) {
    for (int unit = 0; unit < kFixedUnits; ++unit) {
        OnUnit(gl, GLenum(unit), false, [&] {
            for (GLenum target : kFixedTargets) {
                if (!gl.glIsEnabled(target)) continue;
                Values values = TextureItem(gl, target, GLuint(GetInteger(gl, BindingOf(target))));
                GLint mode = 0;
                gl.glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
                values.push_back(mode);
                if (mode == GL_COMBINE) {
                    for (GLenum parameter : kCombineParameters) {
                        GLint v = 0;
                        gl.glGetTexEnviv(GL_TEXTURE_ENV, parameter, &v);
                        values.push_back(v);
                    }
                    for (GLenum scale : {GLenum(GL_RGB_SCALE), GLenum(GL_ALPHA_SCALE)}) {
                        GLfloat v = 1.0f;
                        gl.glGetTexEnvfv(GL_TEXTURE_ENV, scale, &v);
                        values.push_back(long(v));
                    }
                }
                for (int c = 0; c < 4; ++c) {
                    GLint gen_mode = 0;
                    gl.glGetTexGeniv(kTexGenCoordinates[c], GL_TEXTURE_GEN_MODE, &gen_mode);
                    values.push_back(gl.glIsEnabled(kTexGenEnables[c]) ? gen_mode : 0);
                }
                GLfloat matrix[16];
                gl.glGetFloatv(GL_TEXTURE_MATRIX, matrix);
                values.push_back(IsIdentity(matrix));
                state->emplace_back("unit" + std::to_string(unit), std::move(values));
                break;
            }
        });
    }
    Values lighting{gl.glIsEnabled(GL_LIGHTING)};
    if (lighting[0]) {
        GLfloat shininess = 0.0f;
        gl.glGetMaterialfv(GL_FRONT, GL_SHININESS, &shininess);
        lighting.insert(
            lighting.end(),
            {GetInteger(gl, GL_LIGHT_MODEL_TWO_SIDE), GetInteger(gl, GL_LIGHT_MODEL_LOCAL_VIEWER),
             GetInteger(gl, GL_LIGHT_MODEL_COLOR_CONTROL), gl.glIsEnabled(GL_COLOR_MATERIAL),
             GetInteger(gl, GL_COLOR_MATERIAL_FACE), GetInteger(gl, GL_COLOR_MATERIAL_PARAMETER),
             gl.glIsEnabled(GL_NORMALIZE), gl.glIsEnabled(GL_RESCALE_NORMAL), shininess == 0.0f});
        for (int light = 0; light < kLights; ++light) {
            const GLenum name = GL_LIGHT0 + GLenum(light);
            if (!gl.glIsEnabled(name)) {
                lighting.push_back(0);
                continue;
            }
            GLfloat position[4], cutoff = 180.0f, constant = 1.0f, linear = 0.0f, quadratic = 0.0f;
            gl.glGetLightfv(name, GL_POSITION, position);
            gl.glGetLightfv(name, GL_SPOT_CUTOFF, &cutoff);
            gl.glGetLightfv(name, GL_CONSTANT_ATTENUATION, &constant);
            gl.glGetLightfv(name, GL_LINEAR_ATTENUATION, &linear);
            gl.glGetLightfv(name, GL_QUADRATIC_ATTENUATION, &quadratic);
            // 1 directional, 2 positional, 4 spot, 8 attenuated.
            lighting.push_back((position[3] == 0.0f ? 1 : 2) | (cutoff != 180.0f ? 4 : 0) |
                               (constant != 1.0f || linear != 0.0f || quadratic != 0.0f ? 8 : 0));
        }
    }
    state->emplace_back("lighting", std::move(lighting));
    state->emplace_back("fog",
                        Values{gl.glIsEnabled(GL_FOG), GetInteger(gl, GL_FOG_MODE),
                               GetInteger(gl, GL_FOG_COORD_SRC), gl.glIsEnabled(GL_COLOR_SUM)});
}

// What every draw is compiled for whatever its program: render targets,
// blending, masks, depth, stencil, alpha test, rasterisation.
inline void CapturePipeline(const Api& gl, State* state) {
    state->emplace_back("fb", FramebufferItem(gl, GL_DRAW_FRAMEBUFFER_BINDING, false));
    state->emplace_back(
        "blend", Values{gl.glIsEnabled(GL_BLEND), GetInteger(gl, GL_BLEND_SRC_RGB),
                        GetInteger(gl, GL_BLEND_DST_RGB), GetInteger(gl, GL_BLEND_SRC_ALPHA),
                        GetInteger(gl, GL_BLEND_DST_ALPHA), GetInteger(gl, GL_BLEND_EQUATION_RGB),
                        GetInteger(gl, GL_BLEND_EQUATION_ALPHA)});
    GLboolean mask[4];
    gl.glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    state->emplace_back("mask", Values{mask[0], mask[1], mask[2], mask[3]});
    state->emplace_back("depth",
                        Values{gl.glIsEnabled(GL_DEPTH_TEST), GetInteger(gl, GL_DEPTH_FUNC),
                               GetInteger(gl, GL_DEPTH_WRITEMASK)});
    Values stencil{gl.glIsEnabled(GL_STENCIL_TEST)};
    if (stencil[0])
        stencil.insert(stencil.end(),
                       {GetInteger(gl, GL_STENCIL_FUNC), GetInteger(gl, GL_STENCIL_FAIL),
                        GetInteger(gl, GL_STENCIL_PASS_DEPTH_FAIL),
                        GetInteger(gl, GL_STENCIL_PASS_DEPTH_PASS),
                        GetInteger(gl, GL_STENCIL_WRITEMASK) != 0});
    state->emplace_back("stencil", std::move(stencil));
    state->emplace_back("alpha",
                        Values{gl.glIsEnabled(GL_ALPHA_TEST), GetInteger(gl, GL_ALPHA_TEST_FUNC)});
    GLint polygon_mode[2] = {GL_FILL, GL_FILL};
    gl.glGetIntegerv(GL_POLYGON_MODE, polygon_mode);
    long clip_planes = 0;
    for (int i = 0; i < 6; ++i)
        if (gl.glIsEnabled(GL_CLIP_PLANE0 + GLenum(i))) clip_planes |= 1L << i;
    state->emplace_back(
        "raster",
        Values{GetInteger(gl, GL_SHADE_MODEL), gl.glIsEnabled(GL_POLYGON_OFFSET_FILL),
               polygon_mode[0], polygon_mode[1], clip_planes, gl.glIsEnabled(GL_MULTISAMPLE),
               GetInteger(gl, GL_CLAMP_VERTEX_COLOR), GetInteger(gl, GL_CLAMP_FRAGMENT_COLOR),
               GetInteger(gl, GL_LIGHT_MODEL_TWO_SIDE),
               gl.glIsEnabled(GL_VERTEX_PROGRAM_TWO_SIDE)});
}

// The arrays a draw reads: per array its kind (0 vertex, 1 normal, 2
// colour, 3 secondary colour, 4 fog coordinate, 10 + u texture coordinates
// of unit u, 100 + i generic attribute i), size, type, normalisation,
// stride, and where it lies: the driver puts arrays of one buffer (or one
// client block) closer than a stride apart into one binding, so each array
// gets a group and its offset in it, and arrays far apart get groups of
// their own. Group numbers below 100 are buffer objects, from 100 client
// memory.
struct Array {
    long kind, size, type, normalized, stride;
    GLuint buffer;
    uintptr_t address;
};

inline long TypeSize(long type) {
    switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE: return 1;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_HALF_FLOAT: return 2;
    case GL_DOUBLE: return 8;
    default: return 4;
    }
}

inline void CaptureArrays(const Api& gl, State* state) {
    std::vector<Array> arrays;
    auto conventional = [&](long kind, GLenum enable, GLenum size, GLenum type, GLenum stride,
                            GLenum buffer, GLenum pointer, long fixed_size) {
        if (!gl.glIsEnabled(enable)) return;
        void* address = nullptr;
        gl.glGetPointerv(pointer, &address);
        arrays.push_back({kind, size ? GetInteger(gl, size) : fixed_size, GetInteger(gl, type),
                          kind == 2 || kind == 3 || kind == 1, GetInteger(gl, stride),
                          GLuint(GetInteger(gl, buffer)), reinterpret_cast<uintptr_t>(address)});
    };
    conventional(0, GL_VERTEX_ARRAY, GL_VERTEX_ARRAY_SIZE, GL_VERTEX_ARRAY_TYPE,
                 GL_VERTEX_ARRAY_STRIDE, GL_VERTEX_ARRAY_BUFFER_BINDING, GL_VERTEX_ARRAY_POINTER,
                 0);
    conventional(1, GL_NORMAL_ARRAY, 0, GL_NORMAL_ARRAY_TYPE, GL_NORMAL_ARRAY_STRIDE,
                 GL_NORMAL_ARRAY_BUFFER_BINDING, GL_NORMAL_ARRAY_POINTER, 3);
    conventional(2, GL_COLOR_ARRAY, GL_COLOR_ARRAY_SIZE, GL_COLOR_ARRAY_TYPE, GL_COLOR_ARRAY_STRIDE,
                 GL_COLOR_ARRAY_BUFFER_BINDING, GL_COLOR_ARRAY_POINTER, 0);
    conventional(3, GL_SECONDARY_COLOR_ARRAY, GL_SECONDARY_COLOR_ARRAY_SIZE,
                 GL_SECONDARY_COLOR_ARRAY_TYPE, GL_SECONDARY_COLOR_ARRAY_STRIDE,
                 GL_SECONDARY_COLOR_ARRAY_BUFFER_BINDING, GL_SECONDARY_COLOR_ARRAY_POINTER, 0);
    conventional(4, GL_FOG_COORD_ARRAY, 0, GL_FOG_COORD_ARRAY_TYPE, GL_FOG_COORD_ARRAY_STRIDE,
                 GL_FOG_COORD_ARRAY_BUFFER_BINDING, GL_FOG_COORD_ARRAY_POINTER, 1);
    for (int unit = 0; unit < kFixedUnits; ++unit) {
        OnUnit(gl, GLenum(unit), true, [&] {
            conventional(10 + unit, GL_TEXTURE_COORD_ARRAY, GL_TEXTURE_COORD_ARRAY_SIZE,
                         GL_TEXTURE_COORD_ARRAY_TYPE, GL_TEXTURE_COORD_ARRAY_STRIDE,
                         GL_TEXTURE_COORD_ARRAY_BUFFER_BINDING, GL_TEXTURE_COORD_ARRAY_POINTER, 0);
        });
    }
    for (GLuint i = 0; i < 16; ++i) {
        GLint enabled = 0;
        gl.glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
        if (!enabled) continue;
        GLint size = 0, type = 0, normalized = 0, stride = 0, buffer = 0;
        gl.glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
        gl.glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
        gl.glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &normalized);
        gl.glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
        gl.glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
        void* address = nullptr;
        gl.glGetVertexAttribPointerv(i, GL_VERTEX_ATTRIB_ARRAY_POINTER, &address);
        arrays.push_back({100 + long(i), size, type, normalized, stride, GLuint(buffer),
                          reinterpret_cast<uintptr_t>(address)});
    }
    // Groups: per buffer (0 is client memory), arrays in address order, a
    // new group wherever the gap to the group's start reaches a stride.
    std::vector<size_t> order(arrays.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return arrays[a].buffer != arrays[b].buffer ? arrays[a].buffer < arrays[b].buffer
                                                    : arrays[a].address < arrays[b].address;
    });
    std::vector<long> group(arrays.size()), offset(arrays.size());
    long buffer_groups = 0, client_groups = 100;
    for (size_t n = 0; n < order.size(); ++n) {
        const Array& a = arrays[order[n]];
        const long stride = a.stride ? a.stride : a.size * TypeSize(a.type);
        const Array* previous = n > 0 ? &arrays[order[n - 1]] : nullptr;
        const uintptr_t start = previous ? previous->address - uintptr_t(offset[order[n - 1]]) : 0;
        if (previous && previous->buffer == a.buffer && a.address - start < uintptr_t(stride)) {
            group[order[n]] = group[order[n - 1]];
            offset[order[n]] = long(a.address - start);
        } else {
            group[order[n]] = a.buffer ? buffer_groups++ : client_groups++;
            offset[order[n]] = 0;
        }
    }
    for (size_t i = 0; i < arrays.size(); ++i) {
        const Array& a = arrays[i];
        state->emplace_back("array" + std::to_string(a.kind),
                            Values{a.size, a.type, a.normalized, a.stride, group[i], offset[i]});
    }
    state->emplace_back("elements", Values{GetInteger(gl, GL_ELEMENT_ARRAY_BUFFER_BINDING) != 0});
}

} // namespace glwork
