// The floor of the player's first frame: the bare GL program that does the
// work the driver compiles code for in that frame and nothing else. It
// opens bare_window's window, then replays a record first_frame_work wrote
// while the player ran to its first frame (gl_work.h): links the same
// programs from the same sources, draws once in each pipeline state the
// frame drew in (small dummy textures, targets and vertex arrays of the
// recorded formats and layouts), copies and generates mipmaps as it did,
// and presents once.
//   first_frame_floor <record> [width height]
#include "bare_gl_window.h"
#include "gl_work.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

// Vertices in a draw: one primitive of the mode.
GLsizei VertexCount(GLenum mode) {
    switch (mode) {
    case GL_POINTS: return 1;
    case GL_LINES:
    case GL_LINE_STRIP:
    case GL_LINE_LOOP: return 2;
    case GL_QUADS:
    case GL_QUAD_STRIP: return 4;
    default: return 3;
    }
}

bool IsDepthFormat(long format) {
    return format == GL_DEPTH_COMPONENT || format == GL_DEPTH_COMPONENT16 ||
           format == GL_DEPTH_COMPONENT24 || format == GL_DEPTH_COMPONENT32 ||
           format == GL_DEPTH_COMPONENT32F;
}

bool IsDepthStencilFormat(long format) {
    return format == GL_DEPTH_STENCIL || format == GL_DEPTH24_STENCIL8 ||
           format == GL_DEPTH32F_STENCIL8;
}

// Bytes per 4x4 block of a compressed format the player loads, 0 for the
// rest.
GLsizei BlockBytes(long format) {
    switch (format) {
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT: return 8;
    case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT: return 16;
    default: return 0;
    }
}

class Floor {
public:
    bool Open(const char* path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return Fail(std::string("cannot read ") + path);
        const char* missing = nullptr;
        if (!gl_.Load(SDL_GL_GetProcAddress, &missing))
            return Fail(std::string("the driver lacks ") + missing);
        std::string line;
        while (std::getline(in, line)) {
            const size_t space = line.find(' ');
            const std::string word = line.substr(0, space);
            const std::string rest = space == std::string::npos ? "" : line.substr(space);
            if (word == "program") {
                if (!Program(in, rest)) return false;
                continue;
            }
            glwork::State state;
            if (!glwork::Parse(rest, &state)) return Fail("malformed line: " + line);
            std::map<std::string, glwork::Values> items(state.begin(), state.end());
            if (word == "draw")
                Draw(items);
            else if (word == "copy")
                Copy(items);
            else if (word == "mipmaps")
                Mipmaps(items);
            else
                return Fail("unknown event: " + word);
        }
        // Immediate-mode vertices wait in the driver until a state change or
        // a flush: the last draw's reach it here, as the player's reach it at
        // its next change of state.
        glFlush();
        if (const GLenum error = glGetError())
            std::fprintf(stderr, "first_frame_floor: GL error 0x%x\n", error);
        std::fprintf(stderr,
                     "first_frame_floor: %zu programs, %ld draws, %ld copies, %ld mipmaps\n",
                     programs_.size(), draws_, copies_, mipmaps_);
        return true;
    }

private:
    using Items = std::map<std::string, glwork::Values>;

    static bool Fail(const std::string& why) {
        std::fprintf(stderr, "first_frame_floor: %s\n", why.c_str());
        return false;
    }

    static const glwork::Values& Item(const Items& items, const std::string& name) {
        static const glwork::Values none;
        const auto found = items.find(name);
        return found == items.end() ? none : found->second;
    }

    // "program <id> <count>", then per shader "shader <type> <bytes>" and
    // the bytes.
    bool Program(std::istream& in, const std::string& rest) {
        long id = 0, count = 0;
        if (std::sscanf(rest.c_str(), "%ld %ld", &id, &count) != 2) return Fail("bad program line");
        const GLuint program = gl_.glCreateProgram();
        for (long i = 0; i < count; ++i) {
            std::string header;
            long type = 0;
            size_t bytes = 0;
            if (!std::getline(in, header) ||
                std::sscanf(header.c_str(), "shader %ld %zu", &type, &bytes) != 2)
                return Fail("bad shader line");
            std::string source(bytes, '\0');
            if (!in.read(source.data(), std::streamsize(bytes)) || in.get() != '\n')
                return Fail("short shader source");
            const GLuint shader = gl_.glCreateShader(GLenum(type));
            const GLchar* text = source.c_str();
            gl_.glShaderSource(shader, 1, &text, nullptr);
            gl_.glCompileShader(shader);
            gl_.glAttachShader(program, shader);
        }
        gl_.glLinkProgram(program);
        GLint linked = GL_FALSE;
        gl_.glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (!linked) return Fail("program " + std::to_string(id) + " does not link");
        programs_[id] = program;
        return true;
    }

    // A texture of a recorded kind (gl_work.h's TextureItem), 4 or 3 texels
    // a side as the recorded one is a power of two or not, given in the
    // recorded format and type where they are known.
    GLuint Texture(const glwork::Values& v) {
        if (v.size() < glwork::kTextureValues) return 0;
        const GLenum target = GLenum(v[0]);
        const long format = v[1];
        GLsizei width = v[4] ? 4 : 3, height = v[5] ? 4 : 3;
        if (target == GL_TEXTURE_CUBE_MAP) height = width;
        const long levels = v[6] ? (width == 4 || height == 4 ? 3 : 2) : 1;
        GLuint texture = 0;
        gl_.glGenTextures(1, &texture);
        gl_.glBindTexture(target, texture);
        GLenum external = GLenum(v[2]), type = GLenum(v[3]);
        if (!external) {
            external = IsDepthFormat(format)          ? GL_DEPTH_COMPONENT
                       : IsDepthStencilFormat(format) ? GL_DEPTH_STENCIL
                                                      : GL_RGBA;
            type = IsDepthFormat(format)            ? GL_FLOAT
                   : format == GL_DEPTH32F_STENCIL8 ? GL_FLOAT_32_UNSIGNED_INT_24_8_REV
                   : IsDepthStencilFormat(format)   ? GL_UNSIGNED_INT_24_8
                                                    : GL_UNSIGNED_BYTE;
        }
        const bool cube = target == GL_TEXTURE_CUBE_MAP;
        for (GLint level = 0; level < levels; ++level) {
            const GLsizei w = std::max(1, width >> level), h = std::max(1, height >> level);
            for (GLenum face = 0; face < (cube ? 6u : 1u); ++face) {
                const GLenum image = cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : target;
                if (const GLsizei block = BlockBytes(format))
                    gl_.glCompressedTexImage2D(image, level, GLenum(format), w, h, 0,
                                               ((w + 3) / 4) * ((h + 3) / 4) * block, nullptr);
                else
                    gl_.glTexImage2D(image, level, GLint(format), w, h, 0, external, type, nullptr);
            }
        }
        size_t next = 7;
        for (GLenum name : glwork::kIntegerParameters)
            gl_.glTexParameteri(target, name, GLint(v[next++]));
        for (GLenum name : glwork::kFloatParameters)
            gl_.glTexParameterf(target, name, GLfloat(double(v[next++]) / 1000.0));
        return texture;
    }

    void BindTexture(GLenum unit, const glwork::Values& v) {
        gl_.glActiveTexture(GL_TEXTURE0 + unit);
        if (v.size() < glwork::kTextureValues) {
            if (!v.empty()) gl_.glBindTexture(GLenum(v[0]), 0);
            return;
        }
        const glwork::Values key(v.begin(), v.begin() + glwork::kTextureValues);
        auto found = textures_.find(key);
        if (found == textures_.end()) found = textures_.emplace(key, Texture(key)).first;
        gl_.glBindTexture(GLenum(v[0]), found->second);
    }

    // A framebuffer with attachments of the recorded formats (gl_work.h's
    // FramebufferItem: three values an attachment); 0, the window's, for
    // none.
    GLuint Framebuffer(const glwork::Values& v) {
        constexpr size_t kValues = 3 * std::size(glwork::kAttachments);
        if (v.size() < kValues) return 0;
        const glwork::Values key(v.begin(), v.begin() + kValues);
        auto found = framebuffers_.find(key);
        if (found != framebuffers_.end()) return found->second;
        GLuint framebuffer = 0;
        gl_.glGenFramebuffers(1, &framebuffer);
        gl_.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        // One texture serves as depth and stencil where one format holds both.
        const bool depth_stencil = v[12] && v[12] == v[15];
        for (size_t i = 0; i < std::size(glwork::kAttachments); ++i) {
            const long format = v[3 * i];
            if (!format || (depth_stencil && i == 5)) continue;
            const GLenum attachment =
                depth_stencil && i == 4 ? GL_DEPTH_STENCIL_ATTACHMENT : glwork::kAttachments[i];
            const GLuint texture = Texture({GL_TEXTURE_2D,
                                            format,
                                            v[3 * i + 1],
                                            v[3 * i + 2],
                                            0,
                                            0,
                                            0,
                                            GL_NEAREST,
                                            GL_NEAREST,
                                            GL_CLAMP_TO_EDGE,
                                            GL_CLAMP_TO_EDGE,
                                            GL_CLAMP_TO_EDGE,
                                            GL_NONE,
                                            GL_LEQUAL,
                                            GL_LUMINANCE,
                                            0,
                                            1000,
                                            1000,
                                            -1000000,
                                            1000000,
                                            0});
            gl_.glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, texture, 0);
        }
        framebuffers_.emplace(key, framebuffer);
        return framebuffer;
    }

    void Enable(GLenum capability, long on) {
        if (on)
            gl_.glEnable(capability);
        else
            gl_.glDisable(capability);
    }

    void Pipeline(const Items& items) {
        const glwork::Values& fb = Item(items, "fb");
        gl_.glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer(fb));
        if (fb.size() >= 22) {
            const GLenum buffers[4] = {GLenum(fb[18]), GLenum(fb[19]), GLenum(fb[20]),
                                       GLenum(fb[21])};
            gl_.glDrawBuffers(4, buffers);
        }
        const glwork::Values& blend = Item(items, "blend");
        if (blend.size() == 7) {
            Enable(GL_BLEND, blend[0]);
            gl_.glBlendFuncSeparate(GLenum(blend[1]), GLenum(blend[2]), GLenum(blend[3]),
                                    GLenum(blend[4]));
            gl_.glBlendEquationSeparate(GLenum(blend[5]), GLenum(blend[6]));
        }
        const glwork::Values& mask = Item(items, "mask");
        if (mask.size() == 4)
            gl_.glColorMask(GLboolean(mask[0]), GLboolean(mask[1]), GLboolean(mask[2]),
                            GLboolean(mask[3]));
        const glwork::Values& depth = Item(items, "depth");
        if (depth.size() == 3) {
            Enable(GL_DEPTH_TEST, depth[0]);
            gl_.glDepthFunc(GLenum(depth[1]));
            gl_.glDepthMask(GLboolean(depth[2]));
        }
        const glwork::Values& stencil = Item(items, "stencil");
        if (!stencil.empty()) Enable(GL_STENCIL_TEST, stencil[0]);
        if (stencil.size() == 6) {
            gl_.glStencilFunc(GLenum(stencil[1]), 0, 0xff);
            gl_.glStencilOp(GLenum(stencil[2]), GLenum(stencil[3]), GLenum(stencil[4]));
            gl_.glStencilMask(stencil[5] ? 0xff : 0);
        }
        const glwork::Values& alpha = Item(items, "alpha");
        if (alpha.size() == 2) {
            Enable(GL_ALPHA_TEST, alpha[0]);
            gl_.glAlphaFunc(GLenum(alpha[1]), 0.5f);
        }
        const glwork::Values& r = Item(items, "raster");
        if (r.size() == 10) {
            gl_.glShadeModel(GLenum(r[0]));
            Enable(GL_POLYGON_OFFSET_FILL, r[1]);
            gl_.glPolygonMode(GL_FRONT, GLenum(r[2]));
            gl_.glPolygonMode(GL_BACK, GLenum(r[3]));
            for (int i = 0; i < 6; ++i) Enable(GL_CLIP_PLANE0 + GLenum(i), r[4] & (1L << i));
            Enable(GL_MULTISAMPLE, r[5]);
            gl_.glClampColor(GL_CLAMP_VERTEX_COLOR, GLenum(r[6]));
            gl_.glClampColor(GL_CLAMP_FRAGMENT_COLOR, GLenum(r[7]));
            gl_.glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GLint(r[8]));
            Enable(GL_VERTEX_PROGRAM_TWO_SIDE, r[9]);
        }
    }

    void Samplers(GLuint program, const Items& items) {
        for (const auto& [name, v] : items) {
            if (name.rfind("sampler", 0) == 0 && !v.empty()) {
                const std::string uniform(v.begin() + 1, v.end());
                gl_.glUniform1i(gl_.glGetUniformLocation(program, uniform.c_str()), GLint(v[0]));
            } else if (name.rfind("tex", 0) == 0) {
                BindTexture(GLenum(std::atol(name.c_str() + 3)), v);
            }
        }
    }

    void FixedFunction(const Items& items) {
        for (int unit = 0; unit < glwork::kFixedUnits; ++unit) {
            const glwork::Values& v = Item(items, "unit" + std::to_string(unit));
            gl_.glActiveTexture(GL_TEXTURE0 + GLenum(unit));
            for (GLenum target : glwork::kFixedTargets) gl_.glDisable(target);
            for (GLenum gen : glwork::kTexGenEnables) gl_.glDisable(gen);
            size_t next = glwork::kTextureValues;
            if (v.size() <= next) continue;
            BindTexture(GLenum(unit), v);
            gl_.glEnable(GLenum(v[0]));
            const long mode = v[next++];
            gl_.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GLint(mode));
            if (mode == GL_COMBINE && v.size() >= next + 16) {
                for (GLenum parameter : glwork::kCombineParameters)
                    gl_.glTexEnvi(GL_TEXTURE_ENV, parameter, GLint(v[next++]));
                gl_.glTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE, GLfloat(v[next++]));
                gl_.glTexEnvf(GL_TEXTURE_ENV, GL_ALPHA_SCALE, GLfloat(v[next++]));
            }
            if (v.size() < next + 5) continue;
            for (int c = 0; c < 4; ++c) {
                if (!v[next + size_t(c)]) continue;
                gl_.glTexGeni(glwork::kTexGenCoordinates[c], GL_TEXTURE_GEN_MODE,
                              GLint(v[next + size_t(c)]));
                gl_.glEnable(glwork::kTexGenEnables[c]);
            }
            static const GLfloat kScaled[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
            gl_.glMatrixMode(GL_TEXTURE);
            if (v[next + 4])
                gl_.glLoadIdentity();
            else
                gl_.glLoadMatrixf(kScaled);
            gl_.glMatrixMode(GL_MODELVIEW);
        }
        const glwork::Values& l = Item(items, "lighting");
        if (!l.empty()) Enable(GL_LIGHTING, l[0]);
        if (l.size() == 10 + glwork::kLights) {
            gl_.glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GLint(l[1]));
            gl_.glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GLint(l[2]));
            gl_.glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GLint(l[3]));
            Enable(GL_COLOR_MATERIAL, l[4]);
            gl_.glColorMaterial(GLenum(l[5]), GLenum(l[6]));
            Enable(GL_NORMALIZE, l[7]);
            Enable(GL_RESCALE_NORMAL, l[8]);
            gl_.glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, l[9] ? 0.0f : 16.0f);
            for (int light = 0; light < glwork::kLights; ++light) {
                const long kind = l[10 + size_t(light)];
                const GLenum name = GL_LIGHT0 + GLenum(light);
                Enable(name, kind);
                if (!kind) continue;
                const GLfloat position[4] = {0.0f, 1.0f, 0.0f, kind & 1 ? 0.0f : 1.0f};
                gl_.glLightfv(name, GL_POSITION, position);
                gl_.glLightf(name, GL_SPOT_CUTOFF, kind & 4 ? 45.0f : 180.0f);
                gl_.glLightf(name, GL_LINEAR_ATTENUATION, kind & 8 ? 0.1f : 0.0f);
            }
        }
        const glwork::Values& fog = Item(items, "fog");
        if (fog.size() == 4) {
            Enable(GL_FOG, fog[0]);
            gl_.glFogi(GL_FOG_MODE, GLint(fog[1]));
            gl_.glFogi(GL_FOG_COORD_SRC, GLint(fog[2]));
            Enable(GL_COLOR_SUM, fog[3]);
        }
    }

    // Zeroed storage for the recorded arrays, each at its offset in its
    // group: buffer objects below group 100, client memory from it.
    void Arrays(const Items& items, GLenum mode) {
        gl_.glBindBuffer(GL_ARRAY_BUFFER, 0);
        for (GLenum array :
             {GLenum(GL_VERTEX_ARRAY), GLenum(GL_NORMAL_ARRAY), GLenum(GL_COLOR_ARRAY),
              GLenum(GL_SECONDARY_COLOR_ARRAY), GLenum(GL_FOG_COORD_ARRAY)})
            gl_.glDisableClientState(array);
        for (int unit = 0; unit < glwork::kFixedUnits; ++unit) {
            gl_.glClientActiveTexture(GL_TEXTURE0 + GLenum(unit));
            gl_.glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        }
        for (GLuint i = 0; i < 16; ++i) gl_.glDisableVertexAttribArray(i);
        std::map<long, size_t> sizes;
        for (const auto& [name, v] : items) {
            if (name.rfind("array", 0) != 0 || v.size() != 6) continue;
            const long stride = v[3] ? v[3] : v[0] * glwork::TypeSize(v[1]);
            size_t& size = sizes[v[4]];
            size = std::max(size, size_t(v[5] + stride));
        }
        std::map<long, std::vector<char>> memory;
        std::map<long, GLuint> buffers;
        for (const auto& [group, size] : sizes) {
            if (group >= 100) {
                memory[group].assign(size, 0);
                continue;
            }
            GLuint buffer = 0;
            gl_.glGenBuffers(1, &buffer);
            gl_.glBindBuffer(GL_ARRAY_BUFFER, buffer);
            const std::vector<char> zeros(size, 0);
            gl_.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(size), zeros.data(), GL_STATIC_DRAW);
            buffers[group] = buffer;
        }
        for (const auto& [name, v] : items) {
            if (name.rfind("array", 0) != 0 || v.size() != 6) continue;
            const long kind = std::atol(name.c_str() + 5);
            const GLint size = GLint(v[0]);
            const GLenum type = GLenum(v[1]);
            const GLsizei stride = GLsizei(v[3]);
            const bool client = v[4] >= 100;
            gl_.glBindBuffer(GL_ARRAY_BUFFER, client ? 0 : buffers[v[4]]);
            const char* base = client ? memory[v[4]].data() : nullptr;
            const void* pointer = base + v[5];
            if (kind == 0) {
                gl_.glVertexPointer(size, type, stride, pointer);
                gl_.glEnableClientState(GL_VERTEX_ARRAY);
            } else if (kind == 1) {
                gl_.glNormalPointer(type, stride, pointer);
                gl_.glEnableClientState(GL_NORMAL_ARRAY);
            } else if (kind == 2) {
                gl_.glColorPointer(size, type, stride, pointer);
                gl_.glEnableClientState(GL_COLOR_ARRAY);
            } else if (kind == 3) {
                gl_.glSecondaryColorPointer(size, type, stride, pointer);
                gl_.glEnableClientState(GL_SECONDARY_COLOR_ARRAY);
            } else if (kind == 4) {
                gl_.glFogCoordPointer(type, stride, pointer);
                gl_.glEnableClientState(GL_FOG_COORD_ARRAY);
            } else if (kind < 100) {
                gl_.glClientActiveTexture(GL_TEXTURE0 + GLenum(kind - 10));
                gl_.glTexCoordPointer(size, type, stride, pointer);
                gl_.glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            } else {
                gl_.glVertexAttribPointer(GLuint(kind - 100), size, type, GLboolean(v[2]), stride,
                                          pointer);
                gl_.glEnableVertexAttribArray(GLuint(kind - 100));
            }
        }
        const GLenum index_type =
            GLenum(Item(items, "index").empty() ? GL_UNSIGNED_SHORT : Item(items, "index")[0]);
        const std::vector<char> indices(16, 0);
        GLuint element_buffer = 0;
        if (!Item(items, "elements").empty() && Item(items, "elements")[0]) {
            gl_.glGenBuffers(1, &element_buffer);
            gl_.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, element_buffer);
            gl_.glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size()), indices.data(),
                             GL_STATIC_DRAW);
        } else {
            gl_.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        }
        gl_.glDrawElements(mode, VertexCount(mode), index_type,
                           element_buffer ? nullptr : indices.data());
    }

    void Immediate(const glwork::Values& recipe, GLenum mode) {
        gl_.glBegin(mode);
        for (GLsizei vertex = 0; vertex < VertexCount(mode); ++vertex) {
            for (size_t i = 0; i + 1 < recipe.size(); i += 2) {
                const long kind = recipe[i], size = recipe[i + 1];
                if (kind == 0)
                    gl_.glVertex3f(0.0f, 0.0f, 0.0f);
                else if (kind == 1)
                    gl_.glNormal3f(0.0f, 0.0f, 1.0f);
                else if (kind == 2 && size == 3)
                    gl_.glColor3f(1.0f, 1.0f, 1.0f);
                else if (kind == 2)
                    gl_.glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
                else if (kind == 10)
                    gl_.glTexCoord2f(0.0f, 0.0f);
                else
                    gl_.glMultiTexCoord2f(GL_TEXTURE0 + GLenum(kind - 10), 0.0f, 0.0f);
            }
        }
        gl_.glEnd();
    }

    void Draw(const Items& items) {
        const glwork::Values& mode = Item(items, "mode");
        const glwork::Values& program = Item(items, "program");
        if (mode.empty() || program.empty()) return;
        const GLuint name = program[0] ? programs_[program[0]] : 0;
        gl_.glUseProgram(name);
        if (name)
            Samplers(name, items);
        else
            FixedFunction(items);
        Pipeline(items);
        const auto immediate = items.find("immediate");
        if (immediate != items.end())
            Immediate(immediate->second, GLenum(mode[0]));
        else
            Arrays(items, GLenum(mode[0]));
        ++draws_;
    }

    void Copy(const Items& items) {
        const glwork::Values& source = Item(items, "source");
        gl_.glBindFramebuffer(GL_READ_FRAMEBUFFER, Framebuffer(source));
        gl_.glReadBuffer(source.size() >= 19 ? GLenum(source[18]) : GL_BACK);
        const glwork::Values& tex = Item(items, "tex");
        if (tex.size() < glwork::kTextureValues) return;
        gl_.glActiveTexture(GL_TEXTURE0);
        gl_.glBindTexture(GLenum(tex[0]), Texture(tex));
        gl_.glCopyTexSubImage2D(GLenum(tex[0]), 0, 0, 0, 0, 0, 2, 2);
        ++copies_;
    }

    void Mipmaps(const Items& items) {
        const glwork::Values& tex = Item(items, "tex");
        if (tex.size() < glwork::kTextureValues) return;
        gl_.glActiveTexture(GL_TEXTURE0);
        gl_.glBindTexture(GLenum(tex[0]), Texture(tex));
        gl_.glGenerateMipmap(GLenum(tex[0]));
        ++mipmaps_;
    }

    glwork::Api gl_;
    std::map<long, GLuint> programs_;
    std::map<glwork::Values, GLuint> textures_;
    std::map<glwork::Values, GLuint> framebuffers_;
    long draws_ = 0, copies_ = 0, mipmaps_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: first_frame_floor <record> [width height]\n");
        return 2;
    }
    const int width = argc > 3 ? std::atoi(argv[2]) : 800;
    const int height = argc > 3 ? std::atoi(argv[3]) : 600;
    const BareGLWindow opened = OpenBareGLWindow("first_frame_floor", width, height);
    if (!opened.context) return 1;
    glViewport(0, 0, width, height);
    Floor replay;
    if (!replay.Open(argv[1])) return 1;
    SDL_GL_SwapWindow(opened.window);
    CloseBareGLWindow(opened);
    return 0;
}
