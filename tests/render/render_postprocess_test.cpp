// The end of the deferred frame: the effect chain's passes and switches, the
// ping-pong of its two maps, the effects with passes of their own, ambient
// occlusion, the final blit for every supersampling factor, what each effect
// does to a picture with the project's own programs, and bad parameters.
//
// The lit image is put into "compose_map" (and the G-buffer maps) directly:
// these tests need nothing of the lighting.
#include "gl3_renderer.h"
#include "gl3_shader.h"
#include "gl_fixture.h"

#include "../support/log_capture.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "foundation/system.h"
#include "scene/camera.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// The order has to follow the renderer's slot numbering, because MapName answers with the entry at
// the slot whose texture matches. The expected pass lists are strings built from these names, such
// as "core::sharpen>attr3_map", so one entry out of place makes the tests report the wrong map.
// The array has kRenderMapCount elements: with fewer names the rest would be null and could not
// become a std::string.
const char* const kMapNames[nGL3Renderer::kRenderMapCount] = {
    "depth_map",    "attr0_map", "attr1_map", "attr2_map", "attr3_map", "compose_map",
    "velocity_map", "fx0_map",   "fx1_map",   "fx2_map",   "hdr_map"};

// One full-screen pass as the driver saw it when the quad was drawn.
struct Pass {
    // A program that belongs to no core shader is written as "program N" with its GL name. Empty
    // therefore means that no program was bound and the fixed-function pipeline drew the quad.
    std::string program; // the core name, "" for none
    std::string target;  // a map name, or "output" (window or output texture)
    // Only units 0 to 3 are looked at, and only those with a 2D texture bound get an entry, so an
    // absent key means nothing was bound there.
    std::map<int, std::string> units;
    std::map<std::string, std::vector<float>> uniforms; // samplers: their unit
    bool blend = false;
    // The factors are recorded even when blending is off, so they say something about the picture
    // only together with the flag above.
    GLint blend_src = 0, blend_dst = 0;
    GLint viewport[4] = {};
    // The arguments DrawFullScreenQuad was called with, kept as they came.
    bool textured = false;
    float u = 0, v = 0, x = 0, y = 0;

    // A uniform the program does not have, or a component past its size, gives NaN and not 0. NaN
    // equals nothing, so an expectation on a misspelt or optimised-away uniform fails, where a 0
    // could pass unnoticed. Uniform("blur_size", 1) on a single float is such a case.
    float Uniform(const std::string& name, size_t i = 0) const {
        const auto found = uniforms.find(name);
        return found != uniforms.end() && i < found->second.size() ? found->second[i] : NAN;
    }
    // The map name at a unit, or an empty string where nothing was bound; find is used so that
    // asking adds no entry to the map.
    std::string Unit(int unit) const {
        const auto found = units.find(unit);
        return found != units.end() ? found->second : "";
    }
};

// Entries the recording reads state with.
struct Queries {
    PFNGLGETPROGRAMIVPROC program_iv = nullptr;
    PFNGLGETACTIVEUNIFORMPROC active_uniform = nullptr;
    PFNGLGETUNIFORMLOCATIONPROC location = nullptr;
    PFNGLGETUNIFORMFVPROC uniform_fv = nullptr;
    PFNGLGETUNIFORMIVPROC uniform_iv = nullptr;
    PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVEXTPROC attachment = nullptr;
    PFNGLACTIVETEXTUREPROC active_texture = nullptr;
    // Runs while the RecordingRenderer that holds this struct is being constructed, so the entries
    // are there before the first quad is drawn. Capture calls through them directly and relies on
    // each having been resolved.
    Queries() {
        const nGLResolver& gl = DefaultGLResolver();
        // One lambda serves entries of different function pointer types. decltype(entry) is a
        // reference type here, so the reference is stripped before the cast; the cast then takes
        // its type from the member and cannot disagree with it.
        const auto fetch = [&gl](auto& entry, const char* name) {
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(gl.get_proc(name));
        };
        fetch(program_iv, "glGetProgramiv");
        fetch(active_uniform, "glGetActiveUniform");
        fetch(location, "glGetUniformLocation");
        fetch(uniform_fv, "glGetUniformfv");
        fetch(uniform_iv, "glGetUniformiv");
        fetch(attachment, "glGetFramebufferAttachmentParameterivEXT");
        fetch(active_texture, "glActiveTexture");
    }
};

// Gives 0 both for a missing map and for one whose render data is of another kind, since
// dynamic_cast yields null for a null pointer and for a type mismatch. GL gives no texture the
// name 0, so callers can take it as "none".
GLuint NameOf(const nTexture* map) {
    const auto* data =
        map ? dynamic_cast<const nGL3Renderer::GL_TextureData*>(map->GetRenderData()) : nullptr;
    return data ? data->name : 0;
}

// Writes down every full-screen pass with the program, target, units,
// uniform values and blending it draws with.
class RecordingRenderer : public nGL3Renderer {
public:
    using nGL3Renderer::nGL3Renderer;
    // The capture comes before the base class draws, so the record holds the state this quad is
    // drawn with and not what the draw leaves behind. Because the method is virtual, passes issued
    // inside the renderer's own effect code are caught as well as direct calls.
    void DrawFullScreenQuad(bool textured, float u, float v, float x, float y) override {
        if (recording) passes.push_back(Capture(textured, u, v, x, y));
        nGL3Renderer::DrawFullScreenQuad(textured, u, v, x, y);
    }
    // Name 0 is answered first: a slot without a map also has the name 0 and would otherwise
    // match. After the slots come the noise texture and the output texture. An unknown texture
    // becomes "texture N", which makes a failed comparison readable instead of hiding the stray
    // binding.
    std::string MapName(GLuint name) const {
        if (name == 0) return "";
        for (int slot = 0; slot < kRenderMapCount; ++slot)
            if (NameOf(GetRenderMap(slot)) == name) return kMapNames[slot];
        if (NameOf(GetNoiseTexture()) == name) return "noise";
        if (NameOf(GetOutputTexture()) == name) return "output";
        return "texture " + std::to_string(name);
    }
    // Grows with each recorded quad until a test clears it. PostProcessFrame and
    // AmbientOcclusion::Run clear it just before they render; a test that calls a render method
    // itself has to do the same if it counts passes or uses indices.
    std::vector<Pass> passes;
    bool recording = true;

private:
    // Reads GL state and puts back the one piece it changes, the active texture unit, so a
    // recorded frame draws what an unrecorded one would. It needs the renderer's context to be
    // current and the pass to be fully set up.
    Pass Capture(bool textured, float u, float v, float x, float y) {
        Pass pass;
        pass.textured = textured;
        pass.u = u;
        pass.v = v;
        pass.x = x;
        pass.y = y;
        GLint program = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        // Programs are recognised by their GL name, compared with each core shader that exists.
        // The test on program keeps the fixed-function case from matching a core shader whose own
        // program is 0.
        for (int i = 0; i < kCoreShaderCount; ++i) {
            const nGL3Shader* core = GetCoreShader(static_cast<CoreShader>(i));
            if (program && core && core->GetProgram() == static_cast<uint32_t>(program))
                pass.program = GetCoreShaderName(i);
        }
        if (program && pass.program.empty()) pass.program = "program " + std::to_string(program);
        GLint framebuffer = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &framebuffer);
        // Frame buffer 0 is the window. When the renderer draws to an output texture instead,
        // MapName returns the same word for it, so an expected sequence does not depend on which
        // of the two is in use.
        if (framebuffer == 0) {
            pass.target = "output";
        } else {
            GLint attached = 0;
            // Just the first colour attachment is asked for, since each recorded pass is described
            // by one target.
            q.attachment(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT,
                         GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME_EXT, &attached);
            pass.target = MapName(static_cast<GLuint>(attached));
        }
        GLint active = 0;
        // The loop below has to select each unit to read its binding, because
        // GL_TEXTURE_BINDING_2D reports on the active unit alone. The selection is saved here and
        // restored after the loop, or the draw and later texture calls would act on unit 3.
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        for (int unit = 0; unit < 4; ++unit) {
            q.active_texture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            GLint bound = 0;
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            if (bound) pass.units[unit] = MapName(static_cast<GLuint>(bound));
        }
        q.active_texture(static_cast<GLenum>(active));
        if (program) {
            GLint count = 0;
            q.program_iv(static_cast<GLuint>(program), GL_ACTIVE_UNIFORMS, &count);
            for (GLint i = 0; i < count; ++i) {
                char name[128] = {};
                GLint size = 0;
                GLenum type = 0;
                q.active_uniform(static_cast<GLuint>(program), static_cast<GLuint>(i), sizeof name,
                                 nullptr, &size, &type, name);
                // Built-in uniforms such as the gl_ matrices are listed among the active ones but
                // have no location, so -1 is expected here and skipped. Asking for the value at -1
                // would raise a GL error and fail the error check after the frame.
                const GLint at = q.location(static_cast<GLuint>(program), name);
                if (at < 0) continue;
                std::vector<float>& values = pass.uniforms[name];
                // A sampler's value is the texture unit it reads. Stored as a float, it fits in
                // the same table as the others: 2.0 for "noise_texture" says the shader samples
                // unit 2, which Unit(2) then names.
                if (type == GL_SAMPLER_2D) {
                    GLint unit = 0;
                    q.uniform_iv(static_cast<GLuint>(program), at, &unit);
                    values.push_back(static_cast<float>(unit));
                } else {
                    // Sixteen floats are enough for a 4 by 4 matrix, so the query cannot write
                    // past the array whatever the uniform's type. Vectors keep their 2, 3 or 4
                    // components; other types keep the first value, which for a matrix is only its
                    // first element.
                    float value[16] = {};
                    q.uniform_fv(static_cast<GLuint>(program), at, value);
                    const int n = type == GL_FLOAT_VEC2 ? 2 : type == GL_FLOAT_VEC3 ? 3
                                                          : type == GL_FLOAT_VEC4 ? 4
                                                                                  : 1;
                    values.assign(value, value + n);
                }
            }
        }
        pass.blend = glIsEnabled(GL_BLEND) == GL_TRUE;
        glGetIntegerv(GL_BLEND_SRC, &pass.blend_src);
        glGetIntegerv(GL_BLEND_DST, &pass.blend_dst);
        glGetIntegerv(GL_VIEWPORT, pass.viewport);
        return pass;
    }
    Queries q;
};

struct Rgba {
    float r, g, b, a;
};

// Public: the tables' set-up steps reach the fixture through a reference.
class PostProcess : public gltest::RendererTest<RecordingRenderer> {
public:
    // The search paths outlive the fixture object, so they are set back to the test data folder
    // after the base class has torn the renderer down. Without this a later test would look for
    // its library among the project's shaders.
    void TearDown() override {
        RendererTest::TearDown();
        SetSearchPaths(nList<nString>());
        AddSearchPath(nString(OV_RENDER_TEST_DATA));
    }
    // Opens on the project's library, or on one whose first programs are
    // given (the rest come from the project's library, which they shadow).
    void Open(const std::string& own_programs = "") {
        nList<nString> paths;
        if (!own_programs.empty()) {
            // The folder has a fixed name, so the library written by an earlier call is removed
            // before the new one is put there.
            const std::string folder = ::testing::TempDir() + "postprocess_library";
            std::remove((folder + "/default_shaders.nml").c_str());
            std::filesystem::create_directories(folder);
            std::ofstream file(folder + "/default_shaders.nml");
            // The given programs are written first and the project's whole deferred section is
            // included after them, so a test replaces one program by name and keeps the rest. The
            // occlusion tests use this to give "core::ssao" a constant answer.
            file << "<NML=1.0>\n<GLSL_Deferred=\n" << own_programs << "<Include=<Uri=\""
                 << OV_SHADER_DATA_DIR << "/default_shaders.nml\"><Tag=\"GLSL_Deferred;\">>\n>\n";
            // Closing flushes the text to disk before the renderer opens and reads the library.
            file.close();
            paths.InsertAfter(nString(folder.c_str()));
        }
        paths.InsertAfter(nString(OV_SHADER_DATA_DIR));
        // The paths must be in place before OpenRenderer, which is where the programs come to be
        // looked for. The check on the noise program then shows at once that a library was found,
        // before a test compares pass names that would be missing for that reason.
        SetSearchPaths(paths);
        OpenRenderer();
        ASSERT_NE(renderer.GetCoreShader(nGL3Renderer::kCoreNoise), nullptr);
        renderer.ApplyView();
    }
    // Maps made again for a supersampling factor.
    void Supersample(float factor) {
        // Both tags are set before Resize, which makes the maps again at the new factor: with 3 a
        // 256 wide window gets maps 768 wide. What the maps held is not to be relied on
        // afterwards, so tests fill them after this call.
        renderer.GetRegistry().SetTagValue("Antialising:Enable", nVariant("", true));
        renderer.GetRegistry().SetTagValue("Antialising:Sample", nVariant("", factor));
        ASSERT_TRUE(renderer.Resize(gltest::kSize, gltest::kSize));
    }
    // Effect switches and their parameters live in the camera's registry. Exclusions and choices
    // of variant, such as "PostProcess:Dof:Fast", live in the renderer's. The two are cleared
    // separately, and a test that writes to both has to clear both.
    nMetaFile& Settings() { return camera.GetRegistry(); }
    // Stores the value as a float, and the type counts: a sharpen strength given as an integer is
    // passed over and the default is used. Tests that want another type call SetTagValue
    // themselves.
    void Set(const char* path, float value) { Settings().SetTagValue(path, nVariant("", value)); }
    // The tag's presence alone is the switch. It is created without parameters, so the effect runs
    // with its defaults, and some of those draw nothing: depth of field needs a focal distance,
    // hue and saturation a value other than 1.
    void On(const char* effect) { Settings().CreateTag((std::string("PostProcess:") + effect).c_str()); }

    nTexture* Map(int slot) { return renderer.GetRenderMap(slot); }
    // Fills a map with one colour (alpha included).
    void Fill(int slot, Rgba c) {
        // The map is attached to the post-processing frame buffer and cleared. glClear obeys the
        // scissor box but not the viewport, so the scissor test is off for the clear or part of
        // the map could keep old texels. The frame buffer stays bound afterwards, and a caller
        // that draws or reads next binds its own.
        renderer.GL().glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, renderer.GetPostFramebuffer());
        renderer.BindOutputTarget(Map(slot));
        glDisable(GL_SCISSOR_TEST);
        glClearColor(c.r, c.g, c.b, c.a);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
    }
    // Fills a map texel by texel (row 0 at the bottom).
    void Paint(int slot, const std::function<Rgba(int x, int y)>& at) {
        // Builds the whole image in memory, four floats a texel in row order, and asks the
        // callback for each texel once. In a map 256 wide the texel (3, 2) starts at (2 * 256 + 3)
        // * 4 = 2060. The size comes from the map itself, so this works at any supersampling
        // factor and for the reduced maps.
        const GLuint name = NameOf(Map(slot));
        const int w = static_cast<int>(Map(slot)->GetWidth());
        const int h = static_cast<int>(Map(slot)->GetHeight());
        std::vector<float> texels(static_cast<size_t>(w * h * 4));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Rgba c = at(x, y);
                float* t = &texels[static_cast<size_t>((y * w + x) * 4)];
                t[0] = c.r;
                t[1] = c.g;
                t[2] = c.b;
                t[3] = c.a;
            }
        // glTexSubImage2D replaces the texels but keeps the texture's storage and format, so the
        // map is still the one the renderer made. Unit 0 is released afterwards, so the map is not
        // left bound as a source when a pass draws into it.
        renderer.BindTexture(0, name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, texels.data());
        renderer.ReleaseTextureUnits(0);
    }
    // The G-buffer and the lit image as the lighting would leave them: a
    // flat surface facing the camera at depth 10, nothing moving.
    void FillFrame(Rgba lit) {
        // The depth 10 sits in alpha, and Paint is used because a clear colour may be clamped to
        // 0..1. The last map filled is the other half of the ping-pong: opaque black there means
        // that a blit reading it before an effect has drawn into it shows black instead of the lit
        // colour.
        Paint(nGL3Renderer::kMapAttr0, [](int, int) { return Rgba{0.0f, 0.0f, 1.0f, 10.0f}; });
        Fill(nGL3Renderer::kMapVelocity, {0.0f, 0.0f, 0.0f, 0.0f});
        Fill(nGL3Renderer::kMapCompose, lit);
        Fill(nGL3Renderer::kMapAttr3, {0.0f, 0.0f, 0.0f, 1.0f});
    }
    // The end of a deferred frame at the supersampled viewport, onto the
    // window cleared to the background (black) first.
    // origin moves the viewport's corner off the window's.
    void PostProcessFrame(Rgba background = {0.0f, 0.0f, 0.0f, 1.0f}, int origin = 0) {
        // The window is cleared with the scissor test off so that the background also covers what
        // lies outside the viewport. Tests with an origin look at that border to see that the blit
        // stays within its bounds.
        const nGLEntryPoints& api = renderer.GL();
        api.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(background.r, background.g, background.b, background.a);
        glClear(GL_COLOR_BUFFER_BIT);
        const float s = renderer.GetSupersampling();
        renderer.SetViewport(origin, origin, gltest::kSize - origin, gltest::kSize - origin);
        // Tests set factors the renderer has to refuse, and this helper still needs a usable side.
        // Values outside 0 to 4 count as 1, and so does NaN, since its comparisons are false. A
        // factor of 3 gives 768, and infinity gives 256.
        const int side = static_cast<int>(gltest::kSize * (s > 0.0f && s <= 4.0f ? s : 1.0f));
        // SetViewport takes the view in window pixels and ApplyViewport sets the enlarged one the
        // frame was drawn with. At factor 1 and origin 24 both span 232 pixels from (24, 24).
        renderer.ApplyViewport(origin, origin, side - origin, side - origin);
        // Cleared right before rendering, so Sequence and the indices into passes speak of this
        // frame alone.
        renderer.passes.clear();
        renderer.RenderPostProcess();
        EXPECT_NO_GL_ERROR();
        // The window is left bound because Mean, Detail and the direct glReadPixels calls read
        // whatever frame buffer is current.
        api.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    }
    // The RGBA means of a window region in 0..1.
    Rgba Mean(int x0, int y0, int w, int h) {
        // Reads the frame buffer bound at the time, which after PostProcessFrame is the window.
        // The rows are w * 4 bytes long, a multiple of GL's default alignment of 4, so no padding
        // comes between them.
        std::vector<uint8_t> pixels(static_cast<size_t>(w * h * 4));
        glReadPixels(x0, y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        double sum[4] = {};
        for (size_t i = 0; i < pixels.size(); ++i) sum[i % 4] += pixels[i];
        // Dividing by 255 as well as by the pixel count brings the sums to 0..1: two pixels with
        // red 255 and 0 give 255 / 510 = 0.5.
        const double n = 255.0 * w * h;
        return {float(sum[0] / n), float(sum[1] / n), float(sum[2] / n), float(sum[3] / n)};
    }
    // A map's texels read back through the post-processing frame buffer.
    std::vector<uint8_t> ReadMap(int slot) {
        // Values are converted to bytes on the way out, so anything outside 0..1 is clamped: this
        // suits colours and the occlusion term, not depths. The window is bound again before
        // returning.
        const int w = static_cast<int>(Map(slot)->GetWidth());
        const int h = static_cast<int>(Map(slot)->GetHeight());
        renderer.GL().glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, renderer.GetPostFramebuffer());
        renderer.BindOutputTarget(Map(slot));
        std::vector<uint8_t> pixels(static_cast<size_t>(w * h * 4));
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        renderer.GL().glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        return pixels;
    }
    // Joins each pass as "program>target". A fixed-function pass has an empty program, which is
    // why expected lists contain entries such as ">attr1_map".
    std::vector<std::string> Sequence() const {
        std::vector<std::string> out;
        for (const Pass& p : renderer.passes) out.push_back(p.program + ">" + p.target);
        return out;
    }
};

::testing::AssertionResult Near(Rgba got, Rgba want, float tolerance) {
    // Each channel has to be within the tolerance by itself, the bound included, so errors cannot
    // cancel out. NaN fails because its comparison is false. A tolerance of 0 asks for the same
    // value exactly.
    if (std::fabs(got.r - want.r) <= tolerance && std::fabs(got.g - want.g) <= tolerance &&
        std::fabs(got.b - want.b) <= tolerance && std::fabs(got.a - want.a) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b
                                         << ", " << got.a << "), want (" << want.r << ", "
                                         << want.g << ", " << want.b << ", " << want.a << ") +-"
                                         << tolerance;
}

const Rgba kGrey{0.5f, 0.5f, 0.5f, 1.0f};
// The final blit at factor 1 draws with the ambient pass's program, which
// lays the map as it is.
const std::string kBlit = "core::ambient>output";

// --- The chain ------------------------------------------------------------------------------

TEST_F(PostProcess, EachEffectAloneAndAllTogetherRunInTheirOrderAndPingPong) {
    Open();
    struct Case {
        const char* name;
        std::vector<const char*> effects;
        std::vector<std::string> passes; // the final blit last
        const char* shown;               // the map the blit reads
    };
    // The quarter-size copy averages each block through the blit's program.
    const std::vector<std::string> dof = {"core::blit_layer_alpha>fx0_map", "core::h_dof>fx1_map",
                                          "core::v_dof>fx0_map", "core::v_dof>fx2_map",
                                          ">compose_map", ">compose_map"};
    const std::vector<std::string> bloom = {"core::hdr_no_ldr>hdr_map", "core::h_gaussian_blur>fx1_map",
                                            "core::v_gaussian_blur>hdr_map"};
    // Flattens several pass lists into one, so the lists for depth of field and bloom can be
    // reused inside longer expected sequences.
    const auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // The image starts in compose_map and each effect that draws writes to the other map of the
    // pair, attr3_map. An odd number of drawing effects therefore ends in attr3_map and an even
    // number in compose_map. The "all" case lists its effects in the reverse of the order they run
    // in, which shows that the order of the tags in the settings has no influence.
    const Case cases[] = {
        {"no effect", {}, {kBlit}, "compose_map"},
        {"MotionBlur", {"MotionBlur"}, {"core::motionblur>attr3_map", kBlit}, "attr3_map"},
        {"Dof", {"Dof"}, join({dof, {kBlit}}), "compose_map"},
        {"RadialBlur", {"RadialBlur"}, {"core::radial_blur>attr3_map", kBlit}, "attr3_map"},
        {"Bloom", {"Bloom"}, join({bloom, {"core::tone_mapping>attr3_map", kBlit}}), "attr3_map"},
        {"ChromDisp", {"ChromDisp"}, {"core::chromatic_dispersion>attr3_map", kBlit}, "attr3_map"},
        {"HueSaturation", {"HueSaturation"}, {"core::hsl>attr3_map", kBlit}, "attr3_map"},
        {"Sharpen", {"Sharpen"}, {"core::sharpen>attr3_map", kBlit}, "attr3_map"},
        {"Noise", {"Noise"}, {"core::noise>attr3_map", kBlit}, "attr3_map"},
        // Two drawing effects: the image is back in the lit map.
        {"Sharpen and Noise", {"Noise", "Sharpen"},
         {"core::sharpen>attr3_map", "core::noise>compose_map", kBlit}, "compose_map"},
        // Seven that draw, depth of field working in place on the map of
        // the moment.
        {"all",
         {"Noise", "Sharpen", "HueSaturation", "ChromDisp", "Bloom", "RadialBlur", "Dof", "MotionBlur"},
         join({{"core::motionblur>attr3_map", "core::blit_layer_alpha>fx0_map", "core::h_dof>fx1_map",
                "core::v_dof>fx0_map", "core::v_dof>fx2_map", ">attr3_map", ">attr3_map",
                "core::radial_blur>compose_map"},
               bloom,
               {"core::tone_mapping>attr3_map", "core::chromatic_dispersion>compose_map",
                "core::hsl>attr3_map", "core::sharpen>compose_map", "core::noise>attr3_map", kBlit}}),
         "attr3_map"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting each case from empty settings keeps switches of the case before from adding
        // passes. The parent tag is then made by itself, so "no effect" means settings that exist
        // but switch nothing on.
        Settings().Clear();
        Settings().CreateTag("PostProcess");
        // An effect's parameters live under its switch: only those on get any.
        for (const char* effect : c.effects) {
            On(effect);
            // Depth of field draws nothing without a focal distance, and hue and saturation
            // nothing while all its factors are 1. Both get values here that make them run.
            if (std::string(effect) == "Dof") {
                Set("PostProcess:Dof:FStop", 2.0f);
                Set("PostProcess:Dof:FDist", 10.0f);
            }
            if (std::string(effect) == "HueSaturation") Set("PostProcess:HueSaturation:H", 2.0f);
        }
        FillFrame(kGrey);
        PostProcessFrame();
        EXPECT_EQ(Sequence(), c.passes);
        // A fatal check, because back() on an empty list is undefined.
        ASSERT_FALSE(renderer.passes.empty());
        EXPECT_EQ(renderer.passes.back().Unit(0), c.shown);
        // Every single-pass effect reads the map the one before drew.
        for (size_t i = 1; i + 1 < renderer.passes.size(); ++i) {
            const Pass& p = renderer.passes[i];
            if (p.program == "core::sharpen" || p.program == "core::noise") {
                EXPECT_EQ(p.Unit(0), renderer.passes[i - 1].target) << p.program;
            }
        }
    }
}

// A table of settings against the passes and uniforms they lead to. It fixes the default of each
// parameter, the value types that are accepted, and the limits at which an effect stops drawing.
// Each set-up function writes to the camera's settings, the renderer's registry or both.
TEST_F(PostProcess, SwitchesAndParametersTakeTheirDocumentTypes) {
    Open();
    struct Case {
        const char* name;
        std::function<void(PostProcess&)> set;
        std::vector<std::string> passes;
        const char* program;                 // a pass to look at
        std::map<std::string, float> values; // its uniform values
    };
    const std::vector<std::string> bloom = {"core::hdr_no_ldr>hdr_map", "core::h_gaussian_blur>fx1_map",
                                            "core::v_gaussian_blur>hdr_map",
                                            "core::tone_mapping>attr3_map", kBlit};
    // A case without a program checks the sequence alone. The two H cases enclose the tolerance
    // for "unchanged": a difference of about 5e-7 from 1 is taken as none, 1e-5 is drawn. The two
    // bloom radii enclose its limit in the same way: 0.01 leaves both blur passes out and 0.011
    // brings them in.
    const Case cases[] = {
        {"noise with no parameters",
         [](PostProcess& t) { t.On("Noise"); },
         {"core::noise>attr3_map", kBlit},
         "core::noise",
         {{"strength", 0.25f}, {"monochromatic", 0.0f}, {"luma_bias", 0.5f}, {"source", 0.0f},
          {"noise_texture", 1.0f}}},
        {"sharpen strength given as the integer 2 reads the default",
         [](PostProcess& t) {
             t.On("Sharpen");
             t.Settings().SetTagValue("PostProcess:Sharpen:Strength", nVariant("", int32_t{2}));
         },
         {"core::sharpen>attr3_map", kBlit},
         "core::sharpen",
         {{"strength", 1.0f}}},
        {"sharpen strength 0 draws nothing",
         [](PostProcess& t) {
             t.On("Sharpen");
             t.Set("PostProcess:Sharpen:Strength", 0.0f);
         },
         {kBlit},
         nullptr,
         {}},
        {"boolean exclusion blocks bloom",
         [](PostProcess& t) {
             t.On("Bloom");
             t.renderer.GetRegistry().SetTagValue("PostProcess:Exclusion:Bloom", nVariant("", true));
         },
         {kBlit},
         nullptr,
         {}},
        {"integer exclusion does not",
         [](PostProcess& t) {
             t.On("Bloom");
             t.renderer.GetRegistry().SetTagValue("PostProcess:Exclusion:Bloom",
                                                  nVariant("", int32_t{1}));
         },
         bloom,
         "core::tone_mapping",
         {{"strength", 1.0f}, {"source", 0.0f}, {"bloom", 1.0f}}},
        {"H 1.0000005 draws nothing",
         [](PostProcess& t) {
             t.On("HueSaturation");
             t.Set("PostProcess:HueSaturation:H", 1.0000005f);
         },
         {kBlit},
         nullptr,
         {}},
        {"H 1.00001 draws",
         [](PostProcess& t) {
             t.On("HueSaturation");
             t.Set("PostProcess:HueSaturation:H", 1.00001f);
         },
         {"core::hsl>attr3_map", kBlit},
         "core::hsl",
         {{"H", 1.00001f}, {"S", 1.0f}, {"L", 1.0f}, {"compose_alpha", 0.0f}}},
        {"radial blur centre and strength",
         [](PostProcess& t) {
             t.On("RadialBlur");
             t.Set("PostProcess:RadialBlur:CenterX", 0.25f);
         },
         {"core::radial_blur>attr3_map", kBlit},
         "core::radial_blur",
         {{"strength", 0.025f}, {"center", 0.25f}, {"source", 0.0f}, {"noise_texture", 1.0f}}},
        {"chromatic dispersion width",
         [](PostProcess& t) { t.On("ChromDisp"); },
         {"core::chromatic_dispersion>attr3_map", kBlit},
         "core::chromatic_dispersion",
         {{"width", 2.0f}, {"compose_alpha", 0.0f}}},
        {"motion blur excluded in the registry",
         [](PostProcess& t) {
             t.On("MotionBlur");
             t.renderer.GetRegistry().SetTagValue("PostProcess:Exclusion:MotionBlur",
                                                  nVariant("", true));
         },
         {kBlit},
         nullptr,
         {}},
        {"motion blur",
         [](PostProcess& t) { t.On("MotionBlur"); },
         {"core::motionblur>attr3_map", kBlit},
         "core::motionblur",
         {{"strength", 0.5f}, {"nrm_dpth", 0.0f}, {"velocity_map", 1.0f}, {"pp_input", 2.0f}}},
        {"depth of field with FDist 0 draws nothing",
         [](PostProcess& t) {
             t.On("Dof");
             t.Set("PostProcess:Dof:FStop", 4.0f);
         },
         {kBlit},
         nullptr,
         {}},
        {"bloom radius 0.01 skips the blur",
         [](PostProcess& t) {
             t.On("Bloom");
             t.Set("PostProcess:Bloom:Radius", 0.01f);
         },
         {"core::hdr_no_ldr>hdr_map", "core::tone_mapping>attr3_map", kBlit},
         "core::hdr_no_ldr",
         {{"strength", 1.0f}, {"exponent", 4.0f}, {"threshold", 0.95f}, {"framebuffer_fx_scaler", 4.0f}}},
        {"bloom radius 0.011 blurs",
         [](PostProcess& t) {
             t.On("Bloom");
             t.Set("PostProcess:Bloom:Radius", 0.011f);
         },
         bloom,
         "core::h_gaussian_blur",
         {{"blur_size", 0.011f / gltest::kSize}, {"source", 0.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both registries are emptied before the set-up runs, or an exclusion written by one case
        // would silence the same effect in a later one.
        Settings().Clear();
        Settings().CreateTag("PostProcess");
        renderer.GetRegistry().Clear();
        c.set(*this);
        FillFrame(kGrey);
        PostProcessFrame();
        EXPECT_EQ(Sequence(), c.passes);
        if (!c.program) continue;
        // The first pass with the wanted program is kept, and the fatal check below stops the case
        // from reading values through a null pointer.
        const Pass* pass = nullptr;
        for (const Pass& p : renderer.passes)
            if (p.program == c.program && !pass) pass = &p;
        ASSERT_NE(pass, nullptr);
        for (const auto& [name, value] : c.values)
            EXPECT_FLOAT_EQ(pass->Uniform(name), value) << name;
        // Component 1 is the vertical one. It is a full-size texel, 1 / 256, even for bloom passes
        // that draw into a quarter-size map: the size describes the whole view and the reduction
        // is passed separately.
        EXPECT_FLOAT_EQ(pass->Uniform("inverse_buffer_size", 1), 1.0f / gltest::kSize);
    }
    // The effect itself refuses, whoever calls it.
    renderer.GetRegistry().SetTagValue("PostProcess:Exclusion:MotionBlur", nVariant("", true));
    // These calls bypass the chain, so the refusal has to come from the effect. The result tells
    // whether the destination map was drawn: false while excluded, true once the registry is
    // cleared.
    EXPECT_FALSE(renderer.RenderMotionBlur(Map(nGL3Renderer::kMapCompose), Map(nGL3Renderer::kMapAttr3)));
    renderer.GetRegistry().Clear();
    EXPECT_TRUE(renderer.RenderMotionBlur(Map(nGL3Renderer::kMapCompose), Map(nGL3Renderer::kMapAttr3)));
    EXPECT_NO_GL_ERROR();
}

TEST_F(PostProcess, DepthOfFieldWorksInPlaceInBothVariants) {
    Open();
    struct Case {
        const char* name;
        bool fast;
        std::vector<std::string> passes;
    };
    // The fast variant works through the reduced fx maps and blends the result into the lit map.
    // The slow one uses velocity_map and attr3_map as scratch and writes the picture back last.
    // Either way the image stays in compose_map, so the sharpen that follows draws into attr3_map
    // as if depth of field had not run.
    const Case cases[] = {
        {"fast", true,
         {"core::blit_layer_alpha>fx0_map", "core::h_dof>fx1_map", "core::v_dof>fx0_map",
          "core::v_dof>fx2_map", ">compose_map", ">compose_map", "core::sharpen>attr3_map", kBlit}},
        {"slow", false,
         {"core::dof_radius>velocity_map", "core::dof_spread>attr3_map", "core::dof_blur>compose_map",
          "core::sharpen>attr3_map", kBlit}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings().Clear();
        On("Dof");
        On("Sharpen");
        Set("PostProcess:Dof:FStop", 2.0f);
        Set("PostProcess:Dof:FDist", 10.0f);
        renderer.GetRegistry().SetTagValue("PostProcess:Dof:Fast", nVariant("", c.fast));
        FillFrame(kGrey);
        PostProcessFrame();
        EXPECT_EQ(Sequence(), c.passes);
        // The next effect reads the map depth of field changed.
        EXPECT_EQ(renderer.passes[renderer.passes.size() - 2].Unit(0), "compose_map");
        // The settings give no blur size, so the checks also fix the defaults: 32 for the fast
        // variant and 20 for the slow one.
        for (const Pass& p : renderer.passes) {
            if (p.program == "core::h_dof" || p.program == "core::v_dof") {
                EXPECT_EQ(p.Uniform("blur_size"), 32.0f);
                EXPECT_EQ(p.Uniform("f_stop"), 2.0f);
                EXPECT_EQ(p.Uniform("focal_distance"), 10.0f);
                EXPECT_EQ(p.Unit(1), "attr0_map");
                EXPECT_EQ(p.Uniform("nrm_dpth"), 1.0f);
            }
            if (p.target == "fx0_map" && p.program == "core::blit_layer_alpha") {
                // One reduced texel averages a block of four by four.
                EXPECT_EQ(p.Unit(0), "compose_map");
                // The step is 4 / 256, one texel of the reduced map measured in the full one,
                // which is the width the program averages over.
                EXPECT_FLOAT_EQ(p.Uniform("inverse_buffer_size", 0), 4.0f / gltest::kSize);
            }
            if (p.program == "core::dof_radius") {
                EXPECT_EQ(p.Uniform("blur_size"), 20.0f);
                EXPECT_EQ(p.Uniform("f_dist"), 10.0f);
                EXPECT_EQ(p.Unit(0), "attr0_map");
            }
            if (p.program == "core::dof_spread") {
                EXPECT_EQ(p.Unit(0), "compose_map");
                EXPECT_EQ(p.Unit(1), "velocity_map");
                EXPECT_EQ(p.Unit(2), "noise");
            }
            if (p.program == "core::dof_blur") {
                EXPECT_EQ(p.Unit(0), "attr3_map");
                EXPECT_EQ(p.Unit(1), "velocity_map");
            }
            if (p.program == "core::v_dof") {
                // The vertical pass runs twice, once for the colour into fx0_map and once for the
                // cover into fx2_map. The uniform is what tells the two runs apart, as the program
                // is the same.
                EXPECT_EQ(p.Uniform("cover_pass"), p.target == "fx2_map" ? 1.0f : 0.0f);
            }
            if (p.program.empty() && p.target == "compose_map") {
                EXPECT_TRUE(p.blend);
                // The blurred colour and cover, weighted by the blur
                // already, added to the sharp ones weighted by v_dof's
                // alpha; then the blurred cover added.
                const bool colour = p.Unit(0) == "fx0_map";
                EXPECT_TRUE(colour || p.Unit(0) == "fx2_map") << p.Unit(0);
                EXPECT_EQ(p.blend_src, GL_ONE);
                EXPECT_EQ(p.blend_dst, colour ? GL_SRC_ALPHA : GL_ONE);
            }
        }
        // False here does not mean that nothing was drawn. It says that the image is still in the
        // source map, so a caller that swapped its maps would go on with the wrong one.
        EXPECT_FALSE(renderer.RenderDepthOfField(Map(nGL3Renderer::kMapCompose),
                                                 Map(nGL3Renderer::kMapAttr3)));
        // The copy read the frame bilinearly and gave it its own filter back.
        renderer.BindTexture(0, NameOf(Map(nGL3Renderer::kMapCompose)));
        GLint filter = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
        EXPECT_EQ(filter, GL_NEAREST);
        renderer.ReleaseTextureUnits(0);
    }
}

// Streaks go into fx1_map, a cross into fx2_map; the blur scales each
// direction by its own side of the view, so the glow is round on a wide view.
TEST_F(PostProcess, BloomStreaksAndBlurSizes) {
    Open();
    const std::vector<std::string> head = {"core::hdr_no_ldr>hdr_map", "core::h_gaussian_blur>fx1_map",
                                           "core::v_gaussian_blur>hdr_map"};
    // Each streak takes four passes that alternate between fx0_map and its own map and end in its
    // own. The cross needs a second map for this, since fx1_map still holds the first streak until
    // the last entry adds it to fx2_map.
    const std::vector<std::string> streak = {"core::light_streak>fx0_map", "core::light_streak>fx1_map",
                                             "core::light_streak>fx0_map", "core::light_streak>fx1_map"};
    const std::vector<std::string> cross = {"core::light_streak>fx0_map", "core::light_streak>fx2_map",
                                            "core::light_streak>fx0_map", "core::light_streak>fx2_map",
                                            ">fx2_map"};
    struct Case {
        const char* name;
        bool streaks, cross_shaped;
        const char* bloom;
    };
    const Case cases[] = {
        {"no streaks", false, false, "hdr_map"},
        {"streaks", true, false, "fx1_map"},
        {"cross-shaped streaks", true, true, "fx2_map"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings().Clear();
        On("Bloom");
        Settings().SetTagValue("PostProcess:Bloom:Streak:Enabled", nVariant("", c.streaks));
        Settings().SetTagValue("PostProcess:Bloom:Streak:CrossShaped", nVariant("", c.cross_shaped));
        Set("PostProcess:Bloom:Streak:Angle", 0.5f);
        FillFrame(kGrey);
        PostProcessFrame();
        // The order built here is what the fixed indices further down rest on: 0 to 2 are the
        // bright pass and its blur, 3 to 6 the first streak, 7 to 10 the second, and 11 adds the
        // two together.
        std::vector<std::string> want = head;
        if (c.streaks) want.insert(want.end(), streak.begin(), streak.end());
        if (c.cross_shaped) want.insert(want.end(), cross.begin(), cross.end());
        want.push_back("core::tone_mapping>attr3_map");
        want.push_back(kBlit);
        EXPECT_EQ(Sequence(), want);
        // The pass before the final blit, where the sharp frame on unit 0 meets the glow on unit
        // 1. Which map sits on unit 1 shows how far the bloom got.
        const Pass& composite = renderer.passes[renderer.passes.size() - 2];
        EXPECT_EQ(composite.Unit(0), "compose_map");
        EXPECT_EQ(composite.Unit(1), c.bloom);
        // Values are gathered over the streak passes alone, so index 4 is the first pass of the
        // second streak however many other passes lie between.
        std::vector<float> passes, directions;
        for (const Pass& p : renderer.passes)
            if (p.program == "core::light_streak") {
                passes.push_back(p.Uniform("pass"));
                directions.push_back(p.Uniform("streak_direction", 0));
                EXPECT_FLOAT_EQ(p.Uniform("streak_attenuation"), 0.9f);
            }
        // The first pass of a streak reads the blurred bright map and the next one reads what the
        // first wrote. The pass number counts from 0, so the fourth carries 3.
        if (c.streaks) {
            EXPECT_EQ(renderer.passes[3].Unit(0), "hdr_map");
            EXPECT_EQ(renderer.passes[4].Unit(0), "fx0_map");
            EXPECT_FLOAT_EQ(directions[0], std::cos(0.5f));
            EXPECT_EQ(passes[3], 3.0f);
        }
        // The second streak starts again from hdr_map, not from the first streak's result. Its
        // direction is the first turned by a quarter: with an angle of 0.5 the x component goes
        // from cos 0.5, about 0.88, to -sin 0.5, about -0.48.
        if (c.cross_shaped) {
            EXPECT_EQ(renderer.passes[7].Unit(0), "hdr_map");
            EXPECT_FLOAT_EQ(directions[4], -std::sin(0.5f));
            const Pass& add = renderer.passes[11];
            EXPECT_TRUE(add.blend);
            EXPECT_EQ(add.blend_src, GL_ONE);
            EXPECT_EQ(add.blend_dst, GL_ONE);
            EXPECT_EQ(add.Unit(0), "fx1_map");
            EXPECT_EQ(add.u, 4.0f);
        }
    }
    // A view twice as wide as high.
    Settings().Clear();
    On("Bloom");
    FillFrame(kGrey);
    renderer.passes.clear();
    // PostProcessFrame sets a square view, so the wide one is set here by hand and the passes are
    // cleared by hand too. The radius of 12 then gives 12 / 256 across and 12 / 128 down: twice
    // the share of a side half as long, which is the same distance on screen.
    renderer.SetViewport(0, 0, gltest::kSize, gltest::kSize / 2);
    renderer.RenderPostProcess();
    EXPECT_NO_GL_ERROR();
    ASSERT_GE(renderer.passes.size(), 3u);
    EXPECT_FLOAT_EQ(renderer.passes[1].Uniform("blur_size"), 12.0f / gltest::kSize);
    EXPECT_FLOAT_EQ(renderer.passes[2].Uniform("blur_size"), 12.0f / (gltest::kSize / 2));
}

// The engine's one generator gives the grain its offsets, two draws a frame:
// a seeded run sees the same offsets, and scripts see the sequence advanced.
TEST_F(PostProcess, NoiseDrawsTwoNumbersAFrameFromTheSharedGenerator) {
    Open();
    Settings().Clear();
    On("Noise");
    FillFrame(kGrey);
    // The sequence is played once to learn the four numbers and the state after them, then the
    // generator is seeded again and two frames are drawn. The frames have to use up just those
    // four: one draw more or less anywhere in the chain would change the later numbers or the
    // final state.
    SeedRand(1234);
    std::vector<float> expected;
    for (int i = 0; i < 4; ++i) expected.push_back(RandFloat(1.0f));
    const nRandState after_two_frames = GetRandState();
    SeedRand(1234);
    std::vector<float> got;
    for (int frame = 0; frame < 2; ++frame) {
        PostProcessFrame();
        // One noise pass and the blit; index 0 below relies on it.
        ASSERT_EQ(renderer.passes.size(), 2u);
        got.push_back(renderer.passes[0].Uniform("random_a"));
        got.push_back(renderer.passes[0].Uniform("random_b"));
    }
    // Compared exactly, which works because the floats are handed to the shader and read back
    // unchanged. random_a takes the first number of a frame and random_b the second.
    EXPECT_EQ(got, expected);
    EXPECT_EQ(GetRandState().a, after_two_frames.a);
    EXPECT_EQ(GetRandState().b, after_two_frames.b);
}

// --- Ambient occlusion ----------------------------------------------------------------------

class AmbientOcclusion : public PostProcess {
protected:
    // Calls RenderSSAO by itself and not the whole chain, so Sequence holds the occlusion passes
    // alone. The first attribute map is made grey, which gives the multiply a known colour to work
    // on. The G-buffer's frame buffer is bound before the call, and the window is not bound again
    // afterwards, so results are read with ReadMap.
    void Run() {
        FillFrame(kGrey);
        Fill(nGL3Renderer::kMapAttr1, kGrey);
        renderer.GL().glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, renderer.GetGBufferFramebuffer());
        renderer.SetViewport(0, 0, gltest::kSize, gltest::kSize);
        renderer.passes.clear();
        renderer.RenderSSAO();
        EXPECT_NO_GL_ERROR();
    }
};

TEST_F(AmbientOcclusion, SwitchesBlursAndTheMultiplyIntoTheAttributeMaps) {
    Open();
    const std::vector<std::string> apply = {">attr1_map", ">attr2_map", ">attr3_map"};
    // Both blurs go from fx0_map to fx1_map and back, so the term is in fx0_map in the end
    // whichever blur ran. This is what lets one list of multiply passes serve the blurred and the
    // unblurred case.
    const std::vector<std::string> fast = {"core::ssao>fx0_map", "core::h_gaussian_blur>fx1_map",
                                           "core::v_gaussian_blur>fx0_map"};
    const std::vector<std::string> slow = {"core::ssao>fx0_map", "core::normal_depth_blur>fx1_map",
                                           "core::normal_depth_blur>fx0_map"};
    const auto with_apply = [&](std::vector<std::string> head) {
        head.insert(head.end(), apply.begin(), apply.end());
        return head;
    };
    struct Case {
        const char* name;
        std::function<void(PostProcess&)> set;
        std::vector<std::string> passes;
    };
    // Returns a set-up step that stores the value in its own type. A nonzero bool, integer or
    // float excludes ambient occlusion, which is wider than the rule for bloom, where the integer
    // 1 has no effect.
    const auto exclude = [](auto value) {
        return [value](PostProcess& t) {
            t.renderer.GetRegistry().SetTagValue("PostProcess:Exclusion:SSAO", nVariant("", value));
        };
    };
    const Case cases[] = {
        {"defaults", [](PostProcess&) {}, with_apply(fast)},
        {"excluded as a bool", exclude(true), {}},
        {"excluded as the int 1", exclude(int32_t{1}), {}},
        {"excluded as the float 1.0", exclude(1.0f), {}},
        {"the int 0 does not exclude", exclude(int32_t{0}), with_apply(fast)},
        {"strength 0", [](PostProcess& t) { t.Set("PostProcess:SSAO:Strength", 0.0f); }, {}},
        {"blur radius 0", [](PostProcess& t) { t.Set("PostProcess:SSAO:BlurRadius", 0.0f); },
         with_apply({"core::ssao>fx0_map"})},
        {"depth-aware blur",
         [](PostProcess& t) {
             t.renderer.GetRegistry().SetTagValue("PostProcess:SSAO:FastBlur", nVariant("", false));
         },
         with_apply(slow)},
    };
    // Strength 0 and each exclusion leave out the multiply passes too, so the attribute maps are
    // not touched. A blur radius of 0 leaves out the blur alone, and the multiply then takes the
    // raw term from the same map.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings().Clear();
        Settings().CreateTag("PostProcess:SSAO");
        renderer.GetRegistry().Clear();
        c.set(*this);
        Run();
        EXPECT_EQ(Sequence(), c.passes);
        for (const Pass& p : renderer.passes) {
            if (p.program == "core::ssao") {
                EXPECT_EQ(p.Unit(1), "attr0_map");
                EXPECT_EQ(p.Unit(2), "noise");
                EXPECT_EQ(p.Uniform("nrm_dpth"), 1.0f);
                EXPECT_EQ(p.Uniform("noise_texture"), 2.0f);
                EXPECT_EQ(p.Uniform("strength"), 1.0f);
                EXPECT_EQ(p.Uniform("distance"), 100.0f);
                EXPECT_EQ(p.Uniform("ao_radius"), 100.0f);
                EXPECT_EQ(p.Uniform("framebuffer_fx_scaler"), 4.0f);
                EXPECT_FLOAT_EQ(p.Uniform("view_depth_offset"), camera.GetNear());
                // The reciprocal of the projection's x scale, which takes a horizontal position on
                // screen back to a view-space direction. It is compared with the projection in
                // use, so the check holds for any field of view.
                EXPECT_FLOAT_EQ(p.Uniform("inverse_projection_2d", 0),
                                1.0f / renderer.GetProjection().m[0]);
            }
            if (p.program == "core::h_gaussian_blur") {
                EXPECT_EQ(p.Unit(0), "fx0_map");
                // The fast blur runs on half the radius: 8 * 0.5 / 256. The depth-aware one below
                // uses the full 8 / 256.
                EXPECT_FLOAT_EQ(p.Uniform("blur_size"), 8.0f * 0.5f / gltest::kSize);
            }
            if (p.program == "core::v_gaussian_blur") {
                EXPECT_EQ(p.Unit(0), "fx1_map");
            }
            if (p.program == "core::normal_depth_blur") {
                EXPECT_EQ(p.Unit(0), "attr0_map");
                // The units are the other way round from what the Gaussian blur has: normal and
                // depth come on unit 0 and the image to blur on unit 1.
                EXPECT_EQ(p.Uniform("nrm_dpth"), 0.0f);
                EXPECT_EQ(p.Uniform("source"), 1.0f);
                EXPECT_FLOAT_EQ(p.Uniform("blur_size"), 8.0f / gltest::kSize);
                EXPECT_EQ(p.Uniform("ao_radius"), 100.0f);
            }
            // With these factors the result is source times target, so a term of 0.5 over a colour
            // of 0.8 leaves 0.4 and a term of 1 changes nothing. The same reduced map is laid over
            // each of the three attribute maps.
            if (p.program.empty()) {
                EXPECT_EQ(p.Unit(0), "fx0_map");
                EXPECT_TRUE(p.blend);
                EXPECT_EQ(p.blend_src, GL_DST_COLOR);
                EXPECT_EQ(p.blend_dst, GL_ZERO);
            }
        }
        if (c.passes.size() == 5) {
            EXPECT_EQ(renderer.passes[3].Unit(1), "fx0_map"); // the first blur's output
        }
    }
}

// With an occlusion program that answers 0.5 everywhere, the attribute maps
// keep half their colour and all of their alpha, blurred or not.
TEST_F(AmbientOcclusion, TheTermHalvesTheColourOfTheAttributeMapsAndKeepsAlpha) {
    // The replacement answers alpha 0.25 on purpose: if alpha took part in the multiply, the 0.6
    // of the first map would drop to 0.15 and be noticed. A constant term also makes both blurs do
    // nothing, so one expectation fits both.
    Open("<Shader=<Name=\"core::ssao\"><Vertex=\"void main() { gl_Position = ftransform(); }\">"
         "<Pixel=\"void main() { gl_FragColor = vec4(0.5, 0.5, 0.5, 0.25); }\">>\n");
    const Rgba colours[3] = {{0.8f, 0.4f, 1.0f, 0.6f}, {0.2f, 1.0f, 0.6f, 0.3f}, {1.0f, 0.8f, 0.4f, 1.0f}};
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast blur" : "depth-aware blur");
        Settings().Clear();
        renderer.GetRegistry().SetTagValue("PostProcess:SSAO:FastBlur", nVariant("", fast));
        FillFrame(kGrey);
        // The three attribute maps have consecutive slots, so adding i reaches each one. They get
        // different colours and alphas, and a pass that wrote to the wrong map would not give the
        // expected half.
        for (int i = 0; i < 3; ++i) Fill(nGL3Renderer::kMapAttr1 + i, colours[i]);
        renderer.GL().glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, renderer.GetGBufferFramebuffer());
        renderer.SetViewport(0, 0, gltest::kSize, gltest::kSize);
        renderer.RenderSSAO();
        EXPECT_NO_GL_ERROR();
        for (int i = 0; i < 3; ++i) {
            const std::vector<uint8_t> texels = ReadMap(nGL3Renderer::kMapAttr1 + i);
            double sum[4] = {};
            for (size_t k = 0; k < texels.size(); ++k) sum[k % 4] += texels[k];
            const double n = 255.0 * static_cast<double>(texels.size() / 4);
            const Rgba got{float(sum[0] / n), float(sum[1] / n), float(sum[2] / n), float(sum[3] / n)};
            const Rgba& c = colours[i];
            EXPECT_TRUE(Near(got, {c.r * 0.5f, c.g * 0.5f, c.b * 0.5f, c.a}, 0.01f)) << "attr" << i + 1;
        }
    }
}

// The term the project's own occlusion program gives, read from the
// quarter-size map before any blur. The G-buffer is what the material
// programs write for a floor seen from above at an angle, with and without a
// wall standing on it across the view: open flat ground occludes nothing,
// texel for texel, and the crease where the floor meets the wall darkens.
TEST_F(AmbientOcclusion, FlatGroundStaysOpenAndACreaseDarkens) {
    Open();
    const nMatrix4& projection = renderer.GetProjection();
    // The camera 2.5 units above the floor, looking 30 degrees down; view
    // space has x to the right, y up and z ahead.
    const float pitch = 0.5235988f;
    const nVector eye(0.0f, 2.5f, 0.0f);
    // The three axes are of unit length and at right angles to each other. The normals are dotted
    // with them to get view space, and the rays below are built from them.
    const nVector right(1, 0, 0), up(0, std::cos(pitch), std::sin(pitch)),
        ahead(0, -std::sin(pitch), std::cos(pitch));
    const float wall_z = 6.0f;
    struct Hit {
        bool floor = false;
        float depth = 0.0f;     // view z
        nVector normal;         // world
        float to_crease = 0.0f; // how far from where the floor meets the wall
    };
    // What the view ray through a full-size texel centre meets first.
    const auto cast = [&](int x, int y, bool wall) {
        // The half puts the sample in the texel's centre: column 0 of 256 gives -0.996 and not -1.
        const float ndc_x = (x + 0.5f) * 2.0f / gltest::kSize - 1.0f;
        const float ndc_y = (y + 0.5f) * 2.0f / gltest::kSize - 1.0f;
        // Dividing by the projection's scales undoes the projection for a point at depth 1. As
        // ahead has length 1 and the other axes are perpendicular to it, the distance along this
        // ray counted in ray lengths is the view depth itself, and no further conversion is
        // needed.
        const nVector ray =
            right.Scale(ndc_x / projection.m[0]).Add(up.Scale(ndc_y / projection.m[5])).Add(ahead);
        Hit hit;
        // Infinity stands for "hit nothing". It also lets the wall win against a ray that misses
        // the floor, without a case of its own.
        hit.depth = std::numeric_limits<float>::infinity();
        // Only a ray going down can meet the floor. Looking straight ahead, ray.y is -0.5, so the
        // depth is 2.5 / 0.5 = 5; that point lies at z = 4.33, which is 1.67 in front of the wall.
        if (ray.y < 0.0f) {
            hit.depth = -eye.y / ray.y;
            hit.floor = true;
            hit.normal = nVector(0, 1, 0);
            hit.to_crease = wall_z - (eye.z + ray.z * hit.depth);
        }
        // The wall counts if it is nearer than the floor. For the same central ray it would be 6 /
        // 0.866 = 6.93 away, beyond the floor at 5, so the floor stays. Here the distance to the
        // crease is the height above the floor.
        if (wall && ray.z > 0.0f && (wall_z - eye.z) / ray.z < hit.depth) {
            hit.depth = (wall_z - eye.z) / ray.z;
            hit.floor = false;
            hit.normal = nVector(0, 0, -1);
            hit.to_crease = eye.y + ray.y * hit.depth;
        }
        return hit;
    };
    struct Case {
        const char* name;
        bool wall;
        std::function<void()> set;
    };
    const Case cases[] = {
        {"defaults, floor alone", false, [] {}},
        {"defaults, wall on the floor", true, [] {}},
        {"strong and close, floor alone", false,
         [this] {
             Set("PostProcess:SSAO:Strength", 2.0f);
             Set("PostProcess:SSAO:Radius", 1.0f);
             Set("PostProcess:SSAO:Distance", 2.0f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings().Clear();
        c.set();
        // Without a blur the last pass into fx0_map is the occlusion itself, so the map can be
        // compared texel by texel. The tag is set after the case's own settings.
        Set("PostProcess:SSAO:BlurRadius", 0.0f);
        std::vector<Hit> hits(static_cast<size_t>(gltest::kSize * gltest::kSize));
        for (int y = 0; y < gltest::kSize; ++y)
            for (int x = 0; x < gltest::kSize; ++x)
                hits[static_cast<size_t>(y * gltest::kSize + x)] = cast(x, y, c.wall);
        FillFrame(kGrey);
        // The normal-depth pass writes the view-space normal and the clip
        // depth; nothing drawn keeps the clear value.
        Paint(nGL3Renderer::kMapAttr0, [&](int x, int y) {
            const Hit& h = hits[static_cast<size_t>(y * gltest::kSize + x)];
            // A ray into the sky gets a zero normal and the large depth of an untouched G-buffer,
            // so the program sees the same edge between ground and emptiness as in a real frame.
            if (!std::isfinite(h.depth)) return Rgba{0, 0, 0, 256000.0f};
            return Rgba{h.normal.Dot(right), h.normal.Dot(up), h.normal.Dot(ahead),
                        projection.m[10] * h.depth + projection.m[11]};
        });
        renderer.GL().glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, renderer.GetGBufferFramebuffer());
        renderer.SetViewport(0, 0, gltest::kSize, gltest::kSize);
        renderer.RenderSSAO();
        EXPECT_NO_GL_ERROR();
        const std::vector<uint8_t> term = ReadMap(nGL3Renderer::kMapFx0);
        const int side = static_cast<int>(Map(nGL3Renderer::kMapFx0)->GetWidth());
        int open_least = 255, open_count = 0, crease_count = 0;
        double crease_sum = 0.0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                // The full-size texel this effect texel stands for.
                const Hit& h = hits[static_cast<size_t>((4 * y + 2) * gltest::kSize + 4 * x + 2)];
                if (!std::isfinite(h.depth)) continue;
                const int value = term[static_cast<size_t>((y * side + x) * 4)];
                // Open ground is any floor without a wall, or floor more than 3 units away from
                // it. The crease is within 0.15 units of the edge on either surface. What lies
                // between is left out, since how far the darkening reaches is not fixed here.
                if (h.floor && (!c.wall || h.to_crease > 3.0f)) {
                    open_least = std::min(open_least, value);
                    ++open_count;
                } else if (c.wall && h.to_crease < 0.15f) {
                    crease_sum += value;
                    ++crease_count;
                }
            }
        // The counts come first because the least value starts at 255 and would pass if no texel
        // had been looked at.
        ASSERT_GT(open_count, 100);
        // The least value is tested and not the mean, so a single dark speck on the open floor
        // fails. The limit is 247 of 255.
        EXPECT_GE(open_least, static_cast<int>(0.97f * 255.0f)) << "open floor";
        // The crease is judged by its mean, which has to fall under 229.5 of 255.
        if (c.wall) {
            ASSERT_GT(crease_count, 10);
            EXPECT_LT(crease_sum / crease_count, 0.9 * 255.0) << "where the floor meets the wall";
        }
    }
}

// --- Final blit -----------------------------------------------------------------------------

TEST_F(PostProcess, TheFinalBlitShowsThePictureForEverySupersamplingFactor) {
    Open();
    const Rgba colour{0.2f, 0.6f, 0.4f, 1.0f};
    struct Case {
        float factor;
        std::vector<std::string> passes;
        float footprint; // source texels an output pixel averages
    };
    // Up to 2 one pass goes straight to the output. Above that the picture is halved once into
    // attr3_map: 768 becomes 384, and 384 over 256 output pixels is the footprint of 1.5. For 4,
    // 1024 becomes 512 and the footprint is 2.
    const Case cases[] = {
        {1.0f, {kBlit}, 0.0f},
        {1.3f, {"core::blit_layer_alpha>output"}, 1.3f},
        {2.0f, {"core::blit_layer_alpha>output"}, 2.0f},
        // Not a power of two: halved once to 1.5 in a map, then onto the
        // output (which used to stay empty).
        {3.0f, {">attr3_map", "core::blit_layer_alpha>output"}, 1.5f},
        {4.0f, {">attr3_map", "core::blit_layer_alpha>output"}, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        Supersample(c.factor);
        Settings().Clear();
        // Left half the colour, right half white: the output shows both
        // halves where they belong, so the whole picture reached it.
        const int side = static_cast<int>(Map(nGL3Renderer::kMapCompose)->GetWidth());
        // The side is cut to whole texels: 256 * 1.3 = 332.8 gives 332.
        EXPECT_EQ(side, static_cast<int>(gltest::kSize * c.factor));
        FillFrame(colour);
        Paint(nGL3Renderer::kMapCompose, [&](int x, int) {
            return x < side / 2 ? colour : Rgba{1.0f, 1.0f, 1.0f, 1.0f};
        });
        PostProcessFrame();
        EXPECT_EQ(Sequence(), c.passes);
        const Pass& last = renderer.passes.back();
        // Below 2 the last pass still has the enlarged viewport, 332 wide at 1.3. From 2 on it has
        // the window's own size.
        EXPECT_EQ(last.viewport[2], static_cast<int>(gltest::kSize * (c.factor < 2.0f ? c.factor : 1.0f)));
        if (c.footprint > 0.0f) {
            // The averaged width is given as a share of the whole map. At 3 that is 1.5 / 768: the
            // halved picture fills only part of attr3_map, whose side is still 768.
            EXPECT_FLOAT_EQ(last.Uniform("inverse_buffer_size", 0), c.footprint / side);
            EXPECT_EQ(last.Unit(0), c.passes.size() == 2 ? "attr3_map" : "compose_map");
        }
        // Both regions keep 8 pixels away from the border and from the middle at 128, where
        // averaging mixes the two halves.
        EXPECT_TRUE(Near(Mean(8, 8, 112, 240), colour, 0.02f));
        EXPECT_TRUE(Near(Mean(136, 8, 112, 240), {1.0f, 1.0f, 1.0f, 1.0f}, 0.02f));
        // The maps keep their own filters.
        renderer.BindTexture(0, NameOf(Map(nGL3Renderer::kMapCompose)));
        GLint filter = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
        EXPECT_EQ(filter, GL_NEAREST);
        renderer.ReleaseTextureUnits(0);
    }
}

// The blit at factor 1 borrows the ambient program: the scene's ambient
// colour must not tint it, and where the viewport leaves the window's
// corner (the program reads by window position) the fixed-function quad
// lays the map from the viewport's corner instead.
TEST_F(PostProcess, TheUnscaledBlitLaysTheMapAsItIsWhateverTheAmbientAndTheViewport) {
    Open();
    const Rgba colour{0.2f, 0.6f, 0.4f, 1.0f};
    const Rgba half{0.1f, 0.3f, 0.2f, 0.5f}; // weighted by its cover already
    const Rgba background{0.0f, 0.0f, 1.0f, 1.0f};
    // Red, green and blue all differ from 1, so a tint would show in the result. It is read back
    // after each case, because the blit must leave the scene's ambient as it found it.
    const GLfloat dim[4] = {0.25f, 0.5f, 0.0f, 1.0f};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, dim);
    struct Case {
        int origin;
        std::string pass;
    };
    for (const Case& c : {Case{0, kBlit}, Case{24, ">output"}}) {
        SCOPED_TRACE(c.origin);
        Settings().Clear();
        FillFrame(colour);
        const int side = static_cast<int>(Map(nGL3Renderer::kMapCompose)->GetWidth());
        // Left half opaque, right half half covered.
        Paint(nGL3Renderer::kMapCompose, [&](int x, int) { return x < side / 2 ? colour : half; });
        PostProcessFrame(background, c.origin);
        EXPECT_EQ(Sequence(), std::vector<std::string>{c.pass});
        const int o = c.origin;
        // The regions are measured from the viewport's corner. If the map were read by window
        // position at origin 24, the border between the halves would lie 24 pixels too far left.
        EXPECT_TRUE(Near(Mean(o + 8, o + 8, 80, 80), colour, 0.02f));
        // What lies behind shows by what is left uncovered.
        EXPECT_TRUE(Near(Mean(o + side / 2 + 8, o + 8, 40, 80), {0.1f, 0.3f, 0.7f, 1.0f}, 0.02f));
        // Outside the viewport the window keeps its background.
        if (o > 0) {
            EXPECT_TRUE(Near(Mean(0, 0, o - 4, o - 4), background, 0.0f));
        }
        GLfloat ambient[4] = {};
        glGetFloatv(GL_LIGHT_MODEL_AMBIENT, ambient);
        EXPECT_EQ(std::vector<GLfloat>(ambient, ambient + 4), std::vector<GLfloat>(dim, dim + 4));
    }
}

// --- What each effect does to a picture -------------------------------------------------------

// Mean absolute difference between neighbouring pixels of a window region
// along x (or y): how much fine detail it holds.
float Detail(int x0, int y0, int w, int h, bool along_x) {
    // Looks at red alone, which is enough as its callers draw in grey. Stripes one pixel wide give
    // 1, stripes two pixels wide about 0.5, and a flat area 0. It reads the frame buffer bound at
    // the time, as Mean does.
    std::vector<uint8_t> p(static_cast<size_t>(w * h * 4));
    glReadPixels(x0, y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    double sum = 0;
    int n = 0;
    // The last column or row in the direction of comparison has no neighbour inside the region, so
    // the bounds stop one short.
    for (int y = 0; y + (along_x ? 0 : 1) < h; ++y)
        for (int x = 0; x + (along_x ? 1 : 0) < w; ++x) {
            const int a = (y * w + x) * 4;
            const int b = along_x ? a + 4 : a + w * 4;
            sum += std::abs(int(p[static_cast<size_t>(a)]) - int(p[static_cast<size_t>(b)]));
            ++n;
        }
    // A region one pixel wide in that direction has no pairs, and the result is then 0 instead of
    // a division by zero.
    return n ? float(sum / n / 255.0) : 0.0f;
}

// One block for each effect, each with a picture chosen so that its work shows in a few means. The
// bounds are loose where strength is a matter of taste and tight where pixels have to stay as they
// were, so a shader can be tuned without touching them.
TEST_F(PostProcess, EachEffectChangesThePictureAsItShould) {
    Open();
    const Rgba black{0, 0, 0, 1}, white{1, 1, 1, 1};
    const auto half = [&](int x, int) { return x < 128 ? Rgba{0.25f, 0.25f, 0.25f, 1} : Rgba{0.75f, 0.75f, 0.75f, 1}; };

    {
        SCOPED_TRACE("HueSaturation L darkens");
        Settings().Clear();
        On("HueSaturation");
        Set("PostProcess:HueSaturation:L", 0.5f);
        FillFrame({0.6f, 0.4f, 0.2f, 1});
        PostProcessFrame();
        const Rgba got = Mean(0, 0, 256, 256);
        EXPECT_TRUE(Near(got, {0.3f, 0.2f, 0.1f, 1}, 0.02f));
    }
    {
        SCOPED_TRACE("Sharpen raises the contrast of an edge");
        Settings().Clear();
        On("Sharpen");
        FillFrame(kGrey);
        Paint(nGL3Renderer::kMapCompose, half);
        PostProcessFrame();
        // The single columns at 127 and 128 are the two sides of the edge. The dark side has to
        // become darker and the bright side brighter, while the flat area further left must not
        // move.
        EXPECT_LT(Mean(127, 0, 1, 256).r, 0.25f - 0.05f);
        EXPECT_GT(Mean(128, 0, 1, 256).r, 0.75f + 0.05f);
        EXPECT_TRUE(Near(Mean(0, 0, 120, 256), {0.25f, 0.25f, 0.25f, 1}, 0.01f));
    }
    {
        SCOPED_TRACE("Bloom brightens around a bright spot");
        Settings().Clear();
        On("Bloom");
        FillFrame(black);
        // The spot covers columns and rows 121 to 135. The first two regions start at 140, well
        // outside it, so light found there has come from the glow.
        Paint(nGL3Renderer::kMapCompose, [&](int x, int y) {
            return std::abs(x - 128) < 8 && std::abs(y - 128) < 8 ? white : black;
        });
        PostProcessFrame();
        EXPECT_GT(Mean(140, 120, 6, 16).r, 0.02f); // beside the spot
        EXPECT_GT(Mean(120, 140, 16, 6).r, 0.02f); // above it
        EXPECT_LT(Mean(0, 0, 32, 32).r, 0.005f);   // far away
        EXPECT_TRUE(Near(Mean(124, 124, 8, 8), white, 0.01f));
    }
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "Dof (fast) blurs the far half and keeps the focused half"
                          : "Dof (slow) blurs the far half and keeps the focused half");
        Settings().Clear();
        renderer.GetRegistry().SetTagValue("PostProcess:Dof:Fast", nVariant("", fast));
        On("Dof");
        Set("PostProcess:Dof:FStop", 1.0f);
        Set("PostProcess:Dof:FDist", 10.0f);
        FillFrame(kGrey);
        // The lower half lies at the focal distance of 10, the upper far behind it. The stripes
        // are two texels wide, so a kept half has a detail near 0.5; the regions end 16 rows short
        // of the border at 128 on both sides.
        Paint(nGL3Renderer::kMapAttr0,
              [](int, int y) { return Rgba{0, 0, 1, y < 128 ? 10.0f : 1000.0f}; });
        Paint(nGL3Renderer::kMapCompose, [&](int x, int) { return (x / 2) % 2 ? white : black; });
        PostProcessFrame();
        // The final blit blends by the frame's alpha onto black: the
        // focused half shows its stripes at their own brightness.
        const float near_detail = Detail(16, 16, 224, 96, true);
        const float far_detail = Detail(16, 144, 224, 96, true);
        EXPECT_GT(near_detail, 0.4f);
        EXPECT_LT(far_detail, near_detail * 0.5f);
        // Sharpness alone would not show a change in brightness, so the mean of the focused half
        // is checked as well.
        EXPECT_TRUE(Near(Mean(16, 16, 224, 96), {0.5f, 0.5f, 0.5f, 1}, 0.03f));
    }
    // Takes the choice of variant out again, so the blocks that follow run with the registry's
    // defaults.
    renderer.GetRegistry().Clear();
    {
        SCOPED_TRACE("MotionBlur smears along the velocity");
        Settings().Clear();
        On("MotionBlur");
        FillFrame(black);
        Paint(nGL3Renderer::kMapCompose,
              [&](int x, int y) { return x >= 96 && x < 160 && y >= 96 && y < 160 ? white : black; });
        // Everything moves to the right by a tenth of the display.
        Paint(nGL3Renderer::kMapVelocity, [](int, int) { return Rgba{0.1f, 0, 0, 0}; });
        PostProcessFrame();
        EXPECT_GT(Mean(162, 100, 6, 56).r, 0.1f); // trailing: right of the object
        EXPECT_LT(Mean(88, 100, 6, 56).r, 0.01f); // leading side stays clear
        EXPECT_LT(Mean(0, 0, 256, 64).r, 0.01f);  // nothing moves into empty rows
    }
    {
        SCOPED_TRACE("RadialBlur blurs along rays from its centre");
        Settings().Clear();
        On("RadialBlur");
        Set("PostProcess:RadialBlur:Strength", 2.0f);
        FillFrame(kGrey);
        // Rows alternate: rays running up and down cross them, rays running
        // sideways follow them.
        Paint(nGL3Renderer::kMapCompose, [&](int, int y) { return y % 2 ? white : black; });
        PostProcessFrame();
        // Both regions are compared down the rows. The stripes would give 1 untouched: above the
        // centre the rays cross them and average them away, to the right the rays run along them
        // and they stay.
        const float across = Detail(120, 200, 16, 40, false); // above the centre
        const float along = Detail(200, 120, 40, 16, false);  // right of it
        EXPECT_GT(along, 0.5f);
        EXPECT_LT(across, along * 0.5f);
    }
    {
        SCOPED_TRACE("ChromDisp splits the channels of an edge");
        Settings().Clear();
        On("ChromDisp");
        Set("PostProcess:ChromDisp:Width", 8.0f);
        FillFrame(kGrey);
        Paint(nGL3Renderer::kMapCompose, [&](int x, int) { return x < 128 ? black : white; });
        PostProcessFrame();
        const Rgba right = Mean(130, 0, 4, 256);
        const Rgba left = Mean(122, 0, 4, 256);
        // Right of the edge red is still black while the others are white, and left of it blue is
        // white already. So red is moved to the right and blue to the left, with green in place.
        EXPECT_TRUE(Near(right, {0, 1, 1, 1}, 0.02f));
        EXPECT_TRUE(Near(left, {0, 0, 1, 1}, 0.02f));
        EXPECT_TRUE(Near(Mean(0, 0, 100, 256), black, 0.01f));
    }
    {
        SCOPED_TRACE("Noise changes pixels by at most its strength");
        Settings().Clear();
        On("Noise");
        Set("PostProcess:Noise:Strength", 0.1f);
        Set("PostProcess:Noise:LumaBias", 0.0f);
        FillFrame(kGrey);
        SeedRand(99);
        PostProcessFrame();
        std::vector<uint8_t> p(256 * 256 * 4);
        glReadPixels(0, 0, 256, 256, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        int most = 0, changed = 0;
        for (size_t i = 0; i < p.size(); ++i) {
            // Alpha is passed over because it is 1 and not grey. The three colours of 65536 pixels
            // are counted one by one, so the last check asks for more than a third of them to have
            // changed by over 2.
            if (i % 4 == 3) continue;
            const int d = std::abs(int(p[i]) - 128);
            most = std::max(most, d);
            changed += d > 2 ? 1 : 0;
        }
        // The largest allowed step is 25 of 255, plus one for rounding to bytes.
        EXPECT_LE(most, int(0.1f * 255) + 1);
        EXPECT_GT(changed, 256 * 256);
    }
}

// The quarter-size copy the fast depth of field blurs and the bloom's bright
// pass reads covers four by four texels of the frame: it takes their mean.
// Stripes one texel wide (a far fence, text) copied one texel per block
// came out all bright or all dark, so the out-of-focus picture brightened or
// darkened instead of blurring to grey, and a bloom saw a glare that is not
// there. Both phases and both directions of the stripes, so a copy that
// keeps every second texel fails whichever it keeps.
TEST_F(PostProcess, FineStripesKeepTheirMeanThroughTheQuarterSizeEffects) {
    Open();
    const Rgba black{0, 0, 0, 1}, white{1, 1, 1, 1};
    struct Case {
        const char* name;
        bool rows;
        int phase;
    };
    const Case cases[] = {
        {"columns, even ones dark", false, 0},
        {"columns, even ones bright", false, 1},
        {"rows, even ones dark", true, 0},
        {"rows, even ones bright", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The phase swaps which stripes are bright. A copy that took one texel from each block
        // would give all white for one phase and all black for the other, so it cannot pass both.
        const auto stripes = [&](int x, int y) {
            return ((c.rows ? y : x) + c.phase) % 2 ? white : black;
        };
        {
            SCOPED_TRACE("Dof (fast), everything far behind the focal plane");
            Settings().Clear();
            On("Dof");
            Set("PostProcess:Dof:FStop", 1.0f);
            Set("PostProcess:Dof:FDist", 10.0f);
            FillFrame(kGrey);
            Paint(nGL3Renderer::kMapAttr0, [](int, int) { return Rgba{0, 0, 1, 1000.0f}; });
            Paint(nGL3Renderer::kMapCompose, stripes);
            PostProcessFrame();
            // The mean has to stay within four byte steps of grey over the whole region.
            EXPECT_TRUE(Near(Mean(16, 16, 224, 224), {0.5f, 0.5f, 0.5f, 1}, 4.0f / 255));
            // The detail is measured across the stripes: along x for columns and along y for rows.
            // Measured the other way it would be near 0 even with the stripes fully kept.
            EXPECT_LT(Detail(16, 16, 224, 224, !c.rows), 0.05f); // blurred, not kept
        }
        {
            SCOPED_TRACE("Bloom: a mean of 0.5 is under the threshold");
            Settings().Clear();
            On("Bloom");
            FillFrame(kGrey);
            Paint(nGL3Renderer::kMapCompose, stripes);
            PostProcessFrame();
            // The default threshold is 0.95. The mean lies under it, but single white texels at 1
            // do not, so a copy that kept them would add a glow and raise the result.
            EXPECT_TRUE(Near(Mean(16, 16, 224, 224), {0.5f, 0.5f, 0.5f, 1}, 4.0f / 255));
        }
    }
}

// Where the frame covers nothing (alpha 0, colour weighted by it: 0) the
// effects leave the output's background as it is beside a white covered
// half: no grain, glow, fringe or blur is laid over it, right beside the
// half for the effects that do not blur the cover, beyond the blur's reach
// for depth of field (whose blurred edge fades into the background).
TEST_F(PostProcess, EffectsLeaveTheUncoveredBackgroundAsItIs) {
    Open();
    const Rgba background{0.0f, 0.0f, 0.5f, 1.0f};
    const struct {
        const char* name;
        const char* effect;
        bool fast_dof;
        int clear_from; // the first column left as it was
    } cases[] = {{"Noise", "Noise", false, 130},
                 {"Bloom", "Bloom", false, 130},
                 {"Sharpen", "Sharpen", false, 130},
                 {"ChromDisp", "ChromDisp", false, 130},
                 {"HueSaturation", "HueSaturation", false, 130},
                 {"Dof (fast)", "Dof", true, 176},
                 {"Dof (slow)", "Dof", false, 176}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings().Clear();
        renderer.GetRegistry().SetTagValue("PostProcess:Dof:Fast", nVariant("", c.fast_dof));
        On(c.effect);
        Set("PostProcess:Noise:Strength", 0.5f);
        Set("PostProcess:Bloom:Threshold", 0.5f);
        Set("PostProcess:ChromDisp:Width", 8.0f);
        Set("PostProcess:HueSaturation:L", 2.0f);
        // Out of focus, with a blur of 32 texels at most (fast) or a circle
        // of 5 (slow).
        Set("PostProcess:Dof:FStop", 4.0f);
        Set("PostProcess:Dof:FDist", 10.0f);
        FillFrame(kGrey);
        Paint(nGL3Renderer::kMapAttr0, [](int, int) { return Rgba{0, 0, 1, 1000.0f}; });
        Paint(nGL3Renderer::kMapCompose, [](int x, int) {
            return x < 128 ? Rgba{1, 1, 1, 1} : Rgba{0, 0, 0, 0};
        });
        // A fixed seed makes the grain the same in each run.
        SeedRand(7);
        PostProcessFrame(background);
        // From the first clear column to the right border at full height. The tolerance is about
        // one byte step, which leaves room for 0.5 being stored as 128 of 255 and for little else.
        EXPECT_TRUE(Near(Mean(c.clear_from, 0, 256 - c.clear_from, 256), background, 0.004f));
    }
    renderer.GetRegistry().Clear();
}

// An object far out of focus over the empty background (whose depth is the
// G-buffer's clear) fades into the background across its silhouette with
// either depth of field: outside its edge the picture falls off toward the
// background column by column, instead of the object being cut out at its
// edge, and far from it the background is as it was.
TEST_F(PostProcess, ABlurredSilhouetteFadesIntoTheEmptyBackground) {
    Open();
    const Rgba background{0.0f, 0.0f, 0.5f, 1.0f};
    for (const bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "Dof (fast)" : "Dof (slow)");
        Settings().Clear();
        renderer.GetRegistry().SetTagValue("PostProcess:Dof:Fast", nVariant("", fast));
        On("Dof");
        Set("PostProcess:Dof:FStop", 2.0f);
        Set("PostProcess:Dof:FDist", 10.0f);
        FillFrame(kGrey);
        // The left half is an object at depth 1000, the right half has the depth of an untouched
        // G-buffer. Both are far from the focal distance of 10, so the blur works on both sides of
        // the edge at column 128.
        Paint(nGL3Renderer::kMapAttr0, [](int x, int) {
            return Rgba{0, 0, 1, x < 128 ? 1000.0f : 256000.0f};
        });
        Paint(nGL3Renderer::kMapCompose, [](int x, int) {
            return x < 128 ? Rgba{1, 1, 1, 1} : Rgba{0, 0, 0, 0};
        });
        SeedRand(7);
        PostProcessFrame(background);
        // The object is white, the background has no red: red is how much
        // of the object shows.
        std::vector<float> red;
        // One mean for each column over the rows 32 to 223, which smooths out noise in the blur
        // and keeps clear of the top and bottom borders.
        for (int x = 0; x < 256; ++x) red.push_back(Mean(x, 32, 1, 192).r);
        EXPECT_GT(red[100], 0.9f) << "the object well inside its edge";
        for (const int x : {128, 129, 130})
            EXPECT_GT(red[x], 0.1f) << "the object reaches past its edge at column " << x;
        // Each column may exceed the one before by at most 0.01, so small ripples pass but a
        // second rise does not. The loop stops at 254 because it looks one column ahead.
        for (int x = 128; x < 255; ++x)
            EXPECT_LE(red[x + 1], red[x] + 0.01f) << "falling off at column " << x;
        EXPECT_LT(red[128], red[120]) << "and fading inside it";
        EXPECT_TRUE(Near(Mean(224, 0, 32, 256), background, 0.004f)) << "far away";
    }
    renderer.GetRegistry().Clear();
}

// Whole deferred frames with every effect and ambient occlusion on leave no
// GL error, at the plain factor and a supersampled one.
TEST_F(PostProcess, WholeFramesWithEveryEffectLeaveNoGLError) {
    Open();
    for (const float factor : {1.0f, 3.0f}) {
        SCOPED_TRACE(factor);
        Supersample(factor);
        Settings().Clear();
        for (const char* effect : {"SSAO", "MotionBlur", "Dof", "RadialBlur", "Bloom", "ChromDisp",
                                   "HueSaturation", "Sharpen", "Noise"})
            On(effect);
        Set("PostProcess:Dof:FStop", 2.0f);
        Set("PostProcess:Dof:FDist", 10.0f);
        Set("PostProcess:HueSaturation:S", 0.5f);
        // Here the renderer itself runs the whole frame from its view item, so the camera whose
        // settings were just filled has to be that item.
        renderer.SetViewItem(&camera);
        // The second frame starts from the GL state and map contents the first one left, which the
        // first cannot test. The passes are cleared for each, so front and back belong to the
        // frame at hand.
        for (int frame = 0; frame < 2; ++frame) {
            renderer.passes.clear();
            renderer.ClearFrame(0.0f, 0.0f, 0.0f, 1.0f, false);
            renderer.ApplyView();
            renderer.RenderQueue();
            EXPECT_NO_GL_ERROR();
            ASSERT_FALSE(renderer.passes.empty());
            // Occlusion changes the attribute maps and so has to come before anything that draws
            // from them; the last pass has to reach the output at either factor.
            EXPECT_EQ(renderer.passes.front().program, "core::ssao");
            EXPECT_EQ(renderer.passes.back().target, "output");
        }
    }
}

// --- Bad input --------------------------------------------------------------------------------

TEST_F(PostProcess, BadParametersGiveFiniteUniformsAndAPicture) {
    Open();
    const float kNaN = std::nanf("");
    const float values[] = {-1.0f, -1e30f, 1e30f, kNaN, std::numeric_limits<float>::infinity()};
    const char* const parameters[] = {
        "PostProcess:RadialBlur:Strength", "PostProcess:RadialBlur:CenterX",
        "PostProcess:RadialBlur:CenterY", "PostProcess:ChromDisp:Width",
        "PostProcess:HueSaturation:H", "PostProcess:HueSaturation:S", "PostProcess:HueSaturation:L",
        "PostProcess:Sharpen:Strength", "PostProcess:Noise:Strength", "PostProcess:Noise:Monochromatic",
        "PostProcess:Noise:LumaBias", "PostProcess:MotionBlur:Strength", "PostProcess:Dof:FStop",
        "PostProcess:Dof:FDist", "PostProcess:Bloom:Strength", "PostProcess:Bloom:Exponent",
        "PostProcess:Bloom:Threshold", "PostProcess:Bloom:Radius", "PostProcess:Bloom:Streak:Angle",
        "PostProcess:Bloom:Streak:Attenuation"};
    // Twenty parameters with five values each make a hundred frames, with the eight effects
    // switched on in each, so a bad value is also tried on what the later effects make of it.
    for (const char* parameter : parameters)
        for (const float value : values) {
            SCOPED_TRACE(std::string(parameter) + " = " + std::to_string(value));
            Settings().Clear();
            for (const char* effect : {"MotionBlur", "Dof", "RadialBlur", "Bloom", "ChromDisp",
                                       "HueSaturation", "Sharpen", "Noise"})
                On(effect);
            Settings().SetTagValue("PostProcess:Bloom:Streak:Enabled", nVariant("", true));
            Settings().SetTagValue("PostProcess:Bloom:Streak:CrossShaped", nVariant("", true));
            // Usable values go in first and the bad one after them. Depth of field thus runs in
            // all the other cases, and its own two parameters can still be overwritten.
            Set("PostProcess:Dof:FStop", 2.0f);
            Set("PostProcess:Dof:FDist", 10.0f);
            Set(parameter, value);
            FillFrame(kGrey);
            PostProcessFrame();
            // Every recorded value of every pass is looked at. NaN in one uniform could spread
            // over the whole picture, and the trace names the setting it came from.
            for (const Pass& p : renderer.passes)
                for (const auto& [name, uniform] : p.uniforms)
                    for (float u : uniform) EXPECT_TRUE(std::isfinite(u)) << p.program << " " << name;
            const Rgba got = Mean(16, 16, 224, 224);
            // Untouched grey sums to 1.5, so a tenth of it is enough. A huge or negative strength
            // may change the picture in many ways, but it must not come out black.
            EXPECT_GT(got.r + got.g + got.b, 0.15f);
        }
}

TEST_F(AmbientOcclusion, BadParametersGiveFiniteUniformsAndKeepTheMaps) {
    Open();
    const float values[] = {-1.0f, 0.0f, 1e30f, std::nanf(""), -std::numeric_limits<float>::infinity()};
    // Four parameters, five values and both blurs make forty runs. The values reach RenderSSAO
    // directly, without the rest of the effect chain.
    for (const char* parameter : {"PostProcess:SSAO:Strength", "PostProcess:SSAO:Distance",
                                  "PostProcess:SSAO:Radius", "PostProcess:SSAO:BlurRadius"})
        for (const float value : values)
            for (const bool fast : {true, false}) {
                SCOPED_TRACE(std::string(parameter) + " = " + std::to_string(value));
                Settings().Clear();
                renderer.GetRegistry().SetTagValue("PostProcess:SSAO:FastBlur", nVariant("", fast));
                Set(parameter, value);
                Run();
                for (const Pass& p : renderer.passes)
                    for (const auto& [name, uniform] : p.uniforms)
                        for (float u : uniform) EXPECT_TRUE(std::isfinite(u)) << p.program << " " << name;
                // A flat surface facing the view occludes nothing.
                const std::vector<uint8_t> texels = ReadMap(nGL3Renderer::kMapAttr1);
                double sum = 0;
                for (size_t k = 0; k < texels.size(); k += 4) sum += texels[k];
                EXPECT_NEAR(sum / double(texels.size() / 4), 128.0, 2.0);
            }
}

TEST_F(PostProcess, SupersamplingOutsideItsRangeStillShowsThePicture) {
    Open();
    const Rgba colour{0.2f, 0.6f, 0.4f, 1.0f};
    struct Case {
        const char* name;
        // Since 0 in this table means "leave it", a factor of zero is stood for by a tiny negative
        // number, here and in the field below.
        float registry; // asked of the registry (0: not)
        float set;      // set on the renderer afterwards (0: not)
    };
    const Case cases[] = {
        {"registry 0", -0.0001f, 0.0f}, {"registry 9", 9.0f, 0.0f},       {"registry NaN", std::nanf(""), 0.0f},
        {"set 0", 1.0f, -1e-9f},        {"set -2", 1.0f, -2.0f},          {"set 5", 1.0f, 5.0f},
        {"set NaN", 1.0f, std::nanf("")}, {"set infinity", 1.0f, std::numeric_limits<float>::infinity()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The maps are made before the second factor is set. A refused value set on the renderer
        // therefore meets maps of the size of factor 1, and the chain has to cope with that
        // disagreement.
        Supersample(c.registry);
        // NaN differs from 0 in this comparison, so that case does get set.
        if (c.set != 0.0f) renderer.SetSupersampling(c.set);
        Settings().Clear();
        // One drawing effect puts a pass in front of the blit, so the uniforms of an effect are
        // checked under a bad factor too. On a flat colour sharpening changes nothing, and the
        // plain colour can be expected in the end.
        On("Sharpen");
        FillFrame(colour);
        PostProcessFrame();
        EXPECT_EQ(renderer.passes.back().target, "output");
        for (const Pass& p : renderer.passes)
            for (const auto& [name, uniform] : p.uniforms)
                for (float u : uniform) EXPECT_TRUE(std::isfinite(u)) << p.program << " " << name;
        EXPECT_TRUE(Near(Mean(8, 8, 240, 240), colour, 0.03f));
    }
}

} // namespace
