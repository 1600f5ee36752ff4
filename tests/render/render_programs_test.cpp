// Compiled render maps: programs shared through the per-pass caches, the
// texture slots and uniform records each material gets, and the materials a
// map cannot hold.
#include "../support/log_capture.h"
#include "gl3_materials.h"
#include "gl3_shader.h"
#include "material_fixture.h"

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace {

using Programs = MaterialProgramTest;

// A sampled texture through UV channel uv, its value in x.
nShaderBlock* Sampled(nTexture* texture, int32_t uv = 0) {
    return new nSwizzleShaderBlock(
        new nSampler2dShaderBlock(new nTextureShaderBlock(texture), new nGeometryUVShaderBlock(uv)),
        1);
}

TEST_F(Programs, EqualGraphsShareOneProgramPerPassWithMapsOfTheirOwn) {
    nSharedPtr<nTexture> t1(new nTexture(&engine)), t2(new nTexture(&engine));
    auto graph = [](nTexture* texture, float red) {
        auto* colour = new nColorShaderBlock(red, 0.5f, 0.25f, 1.0f);
        auto* sampler = new nSampler2dShaderBlock(new nTextureShaderBlock(texture),
                                                  new nGeometryUVShaderBlock(1), 0, 1);
        return Graph(new nMulOperatorShaderBlock(sampler, colour),
                     new nConstantShaderBlock(nVector(red, 0, 0, 0), kShaderValueFloat));
    };
    nMaterial* a = Make(graph(t1.Get(), 0.75f), 0, "a");
    nMaterial* b = Make(graph(t2.Get(), 0.125f), 0, "b");
    nLogCapture log;
    ASSERT_TRUE(renderer.SetupMaterial(a));
    ASSERT_TRUE(renderer.SetupMaterial(b));
    EXPECT_TRUE(log.Lines().empty()) << log.Text();
    for (int32_t pass : kPasses) {
        SCOPED_TRACE(pass);
        const GL3_RenderMap* ma = Map(a, pass);
        const GL3_RenderMap* mb = Map(b, pass);
        ASSERT_TRUE(ma && mb);
        EXPECT_NE(ma, mb);
        ASSERT_TRUE(ma->program);
        EXPECT_TRUE(ma->program->IsLinked());
        EXPECT_EQ(ma->program.Get(), mb->program.Get());
        EXPECT_EQ(renderer.GetProgramCacheSize(pass), 1);
        EXPECT_EQ(ma->material, a);
        EXPECT_EQ(mb->material, b);
    }
    // The sampler is read where the colour is: forward and attributes.
    for (int32_t pass : {kPassForward, kPassAttributes}) {
        const GL3_RenderMap* ma = Map(a, pass);
        const GL3_RenderMap* mb = Map(b, pass);
        EXPECT_EQ(ma->texture[0].Get(), t1.Get());
        EXPECT_EQ(mb->texture[0].Get(), t2.Get());
        EXPECT_EQ(ma->location[0], mb->location[0]);
        EXPECT_NE(ma->location[0], -1);
        EXPECT_EQ(ma->wrap_u[0], 0);
        EXPECT_EQ(ma->wrap_v[0], 1);
        EXPECT_EQ(ma->uv_used[1], 1);
        EXPECT_EQ(ma->uv_used[0], 0);
        // Dither after the sampler.
        EXPECT_EQ(ma->texture[1].Get(), dither.Get());
        EXPECT_EQ(ma->GetSlotCount(), 2);
        // Records in emitted order: the opacity constant, then the colour.
        const auto* constant = static_cast<const GL3_ShaderUniform*>(ma->uniforms.GetHead());
        ASSERT_NE(constant, nullptr);
        const auto* colour = static_cast<const GL3_ShaderUniform*>(constant->GetNext());
        ASSERT_NE(colour, nullptr);
        EXPECT_EQ(constant->kind, kBlockConstant);
        EXPECT_EQ(constant->type, kShaderValueFloat);
        EXPECT_FLOAT_EQ(constant->value[0], 0.75f);
        EXPECT_EQ(colour->kind, kBlockColor);
        EXPECT_NE(colour->location, -1);
        EXPECT_FLOAT_EQ(colour->value[0], 0.75f);
        EXPECT_FLOAT_EQ(colour->value[2], 0.25f);
        const auto* other = static_cast<const GL3_ShaderUniform*>(mb->uniforms.GetHead());
        EXPECT_FLOAT_EQ(static_cast<const GL3_ShaderUniform*>(other->GetNext())->value[0],
                        0.125f);
        EXPECT_EQ(colour->location,
                  static_cast<const GL3_ShaderUniform*>(other->GetNext())->location);
    }
    EXPECT_NO_GL_ERROR();
}

// What a map's attribute program writes into the three targets of the
// G-buffer, drawn over the whole of a small frame-buffer object: the middle
// pixel of each target.
std::array<gltest::Pixel, 3> DrawAttributes(nGL3Renderer& renderer, GL3_RenderMap* map) {
    constexpr int kSide = 8;
    const nGLEntryPoints& gl = renderer.GL();
    GLuint targets[3] = {};
    glGenTextures(3, targets);
    GLuint fbo = 0;
    gl.glGenFramebuffersEXT(1, &fbo);
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo);
    GLenum buffers[3] = {};
    for (int i = 0; i < 3; ++i) {
        glBindTexture(GL_TEXTURE_2D, targets[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
        buffers[i] = GL_COLOR_ATTACHMENT0_EXT + static_cast<GLenum>(i);
        gl.glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, buffers[i], GL_TEXTURE_2D, targets[i], 0);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    gl.glDrawBuffers(3, buffers);
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glViewport(0, 0, kSide, kSide);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    renderer.ApplyShader(map, nullptr, nullptr);
    glBegin(GL_QUADS);
    glVertex2f(-1.0f, -1.0f);
    glVertex2f(1.0f, -1.0f);
    glVertex2f(1.0f, 1.0f);
    glVertex2f(-1.0f, 1.0f);
    glEnd();
    gl.glUseProgramObjectARB(0);
    renderer.ReleaseTextureUnits(0);
    std::array<gltest::Pixel, 3> drawn{};
    for (int i = 0; i < 3; ++i) {
        glReadBuffer(buffers[i]);
        drawn[static_cast<size_t>(i)] = gltest::ReadPixel(kSide / 2, kSide / 2);
    }
    glPopAttrib();
    gl.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    gl.glDeleteFramebuffersEXT(1, &fbo);
    glDeleteTextures(3, targets);
    glDrawBuffer(GL_BACK);
    glReadBuffer(GL_BACK);
    return drawn;
}

// A material whose diffuse and specular colours sample one texture each,
// and one that samples a single texture for both, differ in their programs
// only by one sampler; whichever is compiled first, each gets a program that
// reads all its textures, its map binds them, and its pixels show them. The
// same for materials made from a Diffuse and a Specular stage on one UV map.
TEST_F(Programs, TwoTexturesAndOneTextureTwiceGetProgramsOfTheirOwn) {
    const SolidTexture red(&engine, {255, 0, 0, 255});
    const SolidTexture green(&engine, {0, 255, 0, 255});
    const SolidTexture blue(&engine, {0, 0, 255, 255});
    const struct Kind {
        const char* what;
        std::function<nMaterial*(nTexture*, nTexture*, const char*)> make;
    } kinds[] = {
        {"graph",
         [&](nTexture* diffuse, nTexture* specular, const char* name) {
             auto sampled = [](nTexture* texture) {
                 return new nSampler2dShaderBlock(new nTextureShaderBlock(texture),
                                                  new nGeometryUVShaderBlock(0));
             };
             nShaderMap* map = Graph(sampled(diffuse));
             map->SetRoot(kShaderChannelSpecular, sampled(specular));
             return Make(map, 0, name);
         }},
        {"texture stages",
         [&](nTexture* diffuse, nTexture* specular, const char* name) {
             nMaterial* material = Make(nullptr, 0, name);
             material->AddStage(kChannelDiffuse, diffuse, kUVSourceUVMap, 0);
             material->AddStage(kChannelSpecular, specular, kUVSourceUVMap, 0);
             material->ValidateStages();
             return material;
         }},
    };
    for (const Kind& kind : kinds) {
        for (bool two_first : {true, false}) {
            SCOPED_TRACE(std::string(kind.what) + (two_first ? ", two first" : ", one first"));
            nMaterial* two = kind.make(red.texture.Get(), green.texture.Get(), "two");
            nMaterial* one = kind.make(blue.texture.Get(), blue.texture.Get(), "one");
            nLogCapture log;
            for (nMaterial* material : two_first ? std::array{two, one} : std::array{one, two})
                ASSERT_TRUE(renderer.SetupMaterial(material));
            EXPECT_TRUE(log.Lines().empty()) << log.Text();
            GL3_RenderMap* two_map = Map(two, kPassAttributes);
            GL3_RenderMap* one_map = Map(one, kPassAttributes);
            ASSERT_TRUE(two_map && one_map);
            ASSERT_TRUE(two_map->program && two_map->program->IsLinked());
            EXPECT_NE(two_map->program.Get(), one_map->program.Get());
            std::vector<const nTexture*> bound;
            for (int32_t i = 0; i < two_map->GetSlotCount(); ++i)
                bound.push_back(two_map->texture[i].Get());
            EXPECT_NE(std::find(bound.begin(), bound.end(), red.texture.Get()), bound.end());
            EXPECT_NE(std::find(bound.begin(), bound.end(), green.texture.Get()), bound.end());
            // Drawn one after the other, so that what the first left in its
            // program and units is there for the second.
            const std::array<gltest::Pixel, 3> two_drawn = DrawAttributes(renderer, two_map);
            const std::array<gltest::Pixel, 3> one_drawn = DrawAttributes(renderer, one_map);
            EXPECT_TRUE(gltest::NearPixel(two_drawn[0], {255, 0, 0, 255}, 2));
            EXPECT_TRUE(gltest::NearPixel(one_drawn[0], {0, 0, 255, 255}, 2));
            // The specular target holds the glossiness in its alpha.
            EXPECT_TRUE(gltest::NearPixel({two_drawn[1].r, two_drawn[1].g, two_drawn[1].b, 255},
                                          {0, 255, 0, 255}, 2));
            EXPECT_TRUE(gltest::NearPixel({one_drawn[1].r, one_drawn[1].g, one_drawn[1].b, 255},
                                          {0, 0, 255, 255}, 2));
            EXPECT_NO_GL_ERROR();
            renderer.FreeMaterial(two);
            renderer.FreeMaterial(one);
            for (int32_t pass = 0; pass < kProgramCacheCount; ++pass) renderer.FreeProgramCache(pass);
        }
    }
}

// A sink that gives no value its channel can take counts as no sink: the
// pass writes the channel's default and every program links. A float or a
// vec3 given for a colour is that colour.
TEST_F(Programs, SinksNoPassCanUseCountAsNoneAndColoursWiden) {
    using gltest::Pixel;
    constexpr Pixel kBlue{64, 128, 191, 255};
    constexpr Pixel kNoSpecular{0, 0, 0, 26};
    constexpr Pixel kNoConstant{0, 0, 0, 0};
    const struct Case {
        const char* what;
        int32_t channel;
        std::function<nShaderBlock*()> sink;
        std::array<Pixel, 3> want;
    } cases[] = {
        {"build of no component as the normal", kShaderChannelNormal,
         [] { return new nBuildShaderBlock(nullptr, 2, nullptr, 3, nullptr, 4, nullptr, 5); },
         {kBlue, kNoSpecular, kNoConstant}},
        {"typeless constant as the diffuse", kShaderChannelDiffuse,
         [] { return new nConstantShaderBlock(); },
         {Pixel{255, 255, 255, 255}, kNoSpecular, kNoConstant}},
        {"material parameter 7 as the specular", kShaderChannelSpecular,
         [] { return new nMaterialParamShaderBlock(7); }, {kBlue, kNoSpecular, kNoConstant}},
        {"mat4 as the normal", kShaderChannelNormal, [] { return new nModelMatrixShaderBlock(); },
         {kBlue, kNoSpecular, kNoConstant}},
        {"vec4 as the opacity", kShaderChannelOpacity,
         [] { return new nColorShaderBlock(0.0f, 0.0f, 0.0f, 0.0f); },
         {kBlue, kNoSpecular, kNoConstant}},
        {"texture as the opacity", kShaderChannelOpacity,
         [] { return new nTextureShaderBlock(); }, {kBlue, kNoSpecular, kNoConstant}},
        {"vec4 as the glossiness", kShaderChannelGlossiness,
         [] { return new nColorShaderBlock(); }, {kBlue, kNoSpecular, kNoConstant}},
        {"float as the diffuse", kShaderChannelDiffuse,
         [] { return new nConstantShaderBlock(nVector(0.5f, 0, 0, 0), kShaderValueFloat); },
         {Pixel{128, 128, 128, 255}, kNoSpecular, kNoConstant}},
        {"vec3 as the constant colour", kShaderChannelConstant,
         [] {
             return new nConstantShaderBlock(nVector(0.25f, 0.5f, 0.75f, 0), kShaderValueVec3);
         },
         {kBlue, kNoSpecular, Pixel{64, 128, 191, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nShaderMap* map = Graph(new nColorShaderBlock(0.25f, 0.5f, 0.75f, 1.0f));
        if (c.channel == kShaderChannelDiffuse) delete map->GetRoot(kShaderChannelDiffuse);
        map->SetRoot(c.channel, c.sink());
        nMaterial* material = Make(map, 0, c.what);
        nLogCapture log;
        ASSERT_TRUE(renderer.SetupMaterial(material));
        EXPECT_TRUE(log.Lines().empty()) << log.Text();
        for (int32_t pass : kPasses) {
            const GL3_RenderMap* map_of_pass = Map(material, pass);
            ASSERT_TRUE(map_of_pass && map_of_pass->program) << pass;
            EXPECT_TRUE(map_of_pass->program->IsLinked()) << pass;
        }
        // Without an opacity nothing is tested against the dither.
        EXPECT_EQ(Map(material, kPassAttributes)->GetSlotCount(), 0);
        const std::array<Pixel, 3> drawn = DrawAttributes(renderer, Map(material, kPassAttributes));
        for (size_t target = 0; target < 3; ++target)
            EXPECT_TRUE(gltest::NearPixel(drawn[target], c.want[target], 2)) << target;
        EXPECT_NO_GL_ERROR();
    }
}

TEST_F(Programs, DitherAloneTakesSlotZero) {
    nMaterial* material =
        Make(Graph(new nColorShaderBlock(), new nMaterialParamShaderBlock(5)), 0);
    ASSERT_TRUE(renderer.SetupMaterial(material));
    for (int32_t pass : kPasses) {
        // The maps of the draws that may discard.
        const GL3_RenderMap* map = pass == kPassForward
                                       ? Map(material, pass)
                                       : renderer.MaterialPassMap(material, Data(material), pass,
                                                                  true);
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(map->texture[0].Get(), dither.Get()) << pass;
        EXPECT_EQ(map->location[0], Location(map, "dither_map")) << pass;
        EXPECT_NE(map->location[0], -1) << pass;
        EXPECT_EQ(map->GetSlotCount(), 1) << pass;
        // The opacity parameter is the one record the material feeds.
        const auto* opacity = static_cast<const GL3_ShaderUniform*>(map->uniforms.GetHead());
        ASSERT_NE(opacity, nullptr);
        EXPECT_EQ(opacity->kind, kBlockMaterialParam);
        EXPECT_EQ(opacity->skip, 0);
        EXPECT_NE(opacity->location, -1);
    }
}

// A material whose opacity is its opacity value alone draws, while that is
// 1 or more and no clip plane is set, with G-buffer and shadow programs that
// have neither the clip test nor the alpha tests; a draw that may discard
// (the material or its item fading, a clip plane set) gets the program with
// them, made at its first such draw and kept. A material whose opacity
// comes from a texture keeps the tests everywhere, and the forward map,
// which particles fade through, keeps them too.
TEST_F(Programs, DrawsThatCannotDiscardLeaveTheTestsOut) {
    nMaterial* material =
        Make(Graph(new nColorShaderBlock(), new nMaterialParamShaderBlock(5)), 0);
    ASSERT_TRUE(renderer.SetupMaterial(material));
    nGL3Renderer::GL_MaterialData* data = Data(material);
    ASSERT_TRUE(data->tests_left_out);
    for (int32_t pass : {kPassNormalDepth, kPassAttributes, kPassShadow}) {
        GL3_RenderMap* plain = Map(material, pass);
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(renderer.MaterialPassMap(material, data, pass, false), plain) << pass;
        for (const char* name : {"user_clip_n", "user_clip_d", "alpha_threshold", "dither_map"})
            EXPECT_EQ(Location(plain, name), -1) << pass << " " << name;
        EXPECT_EQ(plain->GetSlotCount(), 0) << pass;
        GL3_RenderMap* tested = renderer.MaterialPassMap(material, data, pass, true);
        ASSERT_NE(tested, nullptr);
        EXPECT_NE(tested->program.Get(), plain->program.Get()) << pass;
        for (const char* name : {"user_clip_n", "user_clip_d", "dither_map"})
            EXPECT_NE(Location(tested, name), -1) << pass << " " << name;
        EXPECT_EQ(renderer.MaterialPassMap(material, data, pass, true), tested) << pass;
    }
    EXPECT_NE(Location(Map(material, kPassForward), "dither_map"), -1);

    // Which draws may discard.
    EXPECT_FALSE(renderer.DrawMayDiscard(nullptr, material));
    material->SetOpacity(0.5f);
    EXPECT_TRUE(renderer.DrawMayDiscard(nullptr, material));
    material->SetOpacity(std::nanf(""));
    EXPECT_TRUE(renderer.DrawMayDiscard(nullptr, material));
    material->SetOpacity(1.0f);
    renderer.SetClippingPlane(nVector(0.0f, 0.0f, 1.0f), nVector(0.0f, 0.0f, 1.0f));
    EXPECT_TRUE(renderer.DrawMayDiscard(nullptr, material));
    renderer.ClearClippingPlane();
    EXPECT_FALSE(renderer.DrawMayDiscard(nullptr, material));

    // A textured opacity may fall below any threshold: the maps keep the tests.
    nSharedPtr<nTexture> texture(new nTexture(&engine));
    nMaterial* textured =
        Make(Graph(new nColorShaderBlock(), Sampled(texture.Get())), 0, "textured");
    ASSERT_TRUE(renderer.SetupMaterial(textured));
    EXPECT_FALSE(Data(textured)->tests_left_out);
    for (int32_t pass : kPasses)
        EXPECT_NE(Location(Map(textured, pass), "user_clip_n"), -1) << pass;
    EXPECT_NO_GL_ERROR();
}

TEST_F(Programs, ATypelessConstantGetsARecordAtMinusOne) {
    // No input takes a value of no type, so the constant is a sink of its
    // own; the program around it does not read it.
    GL3_ShaderCompileContext& context = renderer.GetCompileContext();
    context.Free();
    nConstantShaderBlock typeless;
    nColorShaderBlock colour;
    ASSERT_NE(context.CompileBlock(&typeless, "DiffuseSink_"), nullptr);
    const GL3_ShaderBlock* c = context.CompileBlock(&colour, "DiffuseSink_");
    ASSERT_NE(c, nullptr);
    context.AppendVertexBody("gl_Position = ftransform();\n");
    context.AppendFragmentBody(("gl_FragColor = " + c->name + ";\n").c_str());
    nLogCapture log;
    const std::unique_ptr<GL3_RenderMap> map(renderer.CompileRenderMap(kPassForward, Make(nullptr)));
    context.Free();
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(log.Lines().empty()) << log.Text();
    EXPECT_TRUE(map->program->IsLinked());
    const auto* constant = static_cast<const GL3_ShaderUniform*>(map->uniforms.GetHead());
    ASSERT_NE(constant, nullptr);
    const auto* record = static_cast<const GL3_ShaderUniform*>(constant->GetNext());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(constant->kind, kBlockConstant);
    EXPECT_EQ(constant->type, kShaderValueNone);
    EXPECT_EQ(constant->location, -1);
    EXPECT_EQ(constant->skip, 1);
    EXPECT_EQ(record->kind, kBlockColor);
    EXPECT_NE(record->location, -1);
    EXPECT_EQ(record->GetNext(), nullptr);
}

// Soft depth reads the normal-depth map; a render buffer 0 reads the same
// map. Neither reads it in the pass that writes it, nor in shadow maps.
TEST_F(Programs, TheFirstGBufferMapIsReadOnlyWhereItIsNotWritten) {
    struct Case {
        uint32_t flags;
        bool render_buffer;
    };
    const Case cases[] = {{0, false}, {kMaterialAlphaSoftZ, false}, {0, true},
                          {kMaterialAlphaSoftZ | kMaterialAlphaToFrame, true}};
    for (const Case& c : cases) {
        nShaderBlock* opacity = c.render_buffer
                                    ? new nSwizzleShaderBlock(
                                          new nSampler2dShaderBlock(new nRenderBufferShaderBlock(0),
                                                                    new nScreenUVShaderBlock()),
                                          4)
                                    : static_cast<nShaderBlock*>(new nMaterialParamShaderBlock(5));
        nMaterial* material = Make(Graph(new nColorShaderBlock(), opacity), c.flags);
        nLogCapture log;
        ASSERT_TRUE(renderer.SetupMaterial(material));
        EXPECT_TRUE(log.Lines().empty()) << log.Text();
        for (int32_t pass : kPasses) {
            SCOPED_TRACE("flags " + std::to_string(c.flags) + " buffer " +
                         std::to_string(c.render_buffer) + " pass " + std::to_string(pass));
            // The maps of the draws that may discard, which read the dither.
            const GL3_RenderMap* map =
                pass == kPassForward
                    ? Map(material, pass)
                    : renderer.MaterialPassMap(material, Data(material), pass, true);
            ASSERT_NE(map, nullptr);
            const bool colour_pass = pass == kPassForward || pass == kPassAttributes;
            const int32_t soft = Location(map, "normal_depth_map");
            EXPECT_EQ(soft != -1, colour_pass && (c.flags & kMaterialAlphaSoftZ) != 0);
            int32_t attr0_slots = 0;
            for (int32_t i = 0; i < map->GetSlotCount(); ++i) {
                attr0_slots += map->texture[i].Get() == attr0.Get() ? 1 : 0;
                if (map->location[i] == soft) {
                    EXPECT_EQ(map->texture[i].Get(), attr0.Get());
                }
            }
            const int32_t readers =
                (c.render_buffer ? 1 : 0) + ((c.flags & kMaterialAlphaSoftZ) ? 1 : 0);
            EXPECT_EQ(attr0_slots, colour_pass ? readers : 0);
            // Where the opacity is read, the render buffer's sampler keeps a
            // unit, bound to nothing outside the colour passes.
            const bool to_frame = (c.flags & kMaterialAlphaToFrame) != 0;
            const bool buffer_read = c.render_buffer && (colour_pass || !to_frame);
            EXPECT_EQ(map->GetSlotCount(),
                      (buffer_read ? 1 : 0) + (to_frame ? 0 : 1) + (soft != -1 ? 1 : 0));
        }
    }
}

TEST_F(Programs, MaterialsAMapCannotHoldAreRefusedWithALine) {
    // As many slots as the driver samples in a fragment program, up to the
    // map's own limit: at least the eight of six stages, the dither and the
    // normal-depth map, on any driver this runs on.
    const int limit = renderer.GetProgramTextureSlots();
    ASSERT_GE(limit, 8);
    ASSERT_LE(limit, GL3_RenderMap::kSlotCount);
    std::vector<nSharedPtr<nTexture>> textures;
    for (int i = 0; i <= limit; ++i) textures.emplace_back(new nTexture(&engine));
    // count samplers of their own texture, added up.
    auto samplers = [&](int count, int32_t uv) {
        nShaderBlock* sum = Sampled(textures[0].Get(), uv);
        for (int i = 1; i < count; ++i)
            sum = new nAddOperatorShaderBlock(sum, Sampled(textures[static_cast<size_t>(i)].Get()));
        return sum;
    };
    const std::string too_many = "[!] Material 'm' needs more than " + std::to_string(limit) +
                                 " textures in pass 0. Not drawn with programs.\n";
    struct Case {
        int count;
        int32_t uv;
        uint32_t flags;
        std::string line; // empty: accepted
    };
    const Case cases[] = {
        {limit, 0, kMaterialAlphaToFrame, ""},
        {limit - 1, 2, 0, ""},
        {limit + 1, 0, kMaterialAlphaToFrame, too_many},
        {limit, 0, 0, too_many},
        {1, 3, kMaterialAlphaToFrame,
         "[!] Material 'm' reads texture coordinates 3; only 0 to 2 exist. Not drawn with "
         "programs.\n"},
        {1, -1, kMaterialAlphaToFrame,
         "[!] Material 'm' reads texture coordinates -1; only 0 to 2 exist. Not drawn with "
         "programs.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " samplers, uv " + std::to_string(c.uv));
        // Opacity from the samplers, so that every pass reads them.
        nMaterial* material = Make(Graph(new nColorShaderBlock(), samplers(c.count, c.uv)),
                                   c.flags);
        nLogCapture log;
        ASSERT_TRUE(renderer.SetupMaterial(material));
        for (int32_t pass : kPasses)
            EXPECT_EQ(Map(material, pass) != nullptr, c.line.empty()) << pass;
        if (!c.line.empty()) {
            EXPECT_EQ(log.Lines().size(), 1u) << log.Text();
            EXPECT_TRUE(log.Has(c.line)) << log.Text();
        } else {
            EXPECT_TRUE(log.Lines().empty()) << log.Text();
            EXPECT_EQ(Map(material, kPassForward)->GetSlotCount(), limit);
        }
    }
}

// Six texture stages read by the attribute pass, with the alpha test and
// soft depth, take eight slots: the material is drawn with its programs,
// every stage's texture bound.
TEST_F(Programs, SixStagesWithTheAlphaTestAndSoftDepthAreDrawn) {
    const SolidTexture diffuse(&engine, {255, 0, 0, 255});
    const SolidTexture decal(&engine, {0, 255, 0, 0});
    const SolidTexture opacity(&engine, {255, 255, 255, 255});
    const SolidTexture specular(&engine, {0, 0, 255, 255});
    const SolidTexture glossiness(&engine, {128, 128, 128, 255});
    const SolidTexture self_lit(&engine, {64, 0, 0, 255});
    nMaterial* material = Make(nullptr, kMaterialAlphaSoftZ, "six");
    const std::pair<int32_t, const SolidTexture*> stages[] = {
        {kChannelDiffuse, &diffuse},       {kChannelDecal, &decal},
        {kChannelOpacity, &opacity},       {kChannelSpecular, &specular},
        {kChannelGlossiness, &glossiness}, {kChannelSelfIllum, &self_lit}};
    for (const auto& [channel, texture] : stages)
        ASSERT_NE(material->AddStage(channel, texture->texture.Get(), kUVSourceUVMap, 0), nullptr);
    material->ValidateStages();
    nLogCapture log;
    ASSERT_TRUE(renderer.SetupMaterial(material));
    EXPECT_TRUE(log.Lines().empty()) << log.Text();
    for (int32_t pass : kPasses) {
        const GL3_RenderMap* map = Map(material, pass);
        ASSERT_NE(map, nullptr) << pass;
        EXPECT_TRUE(map->program->IsLinked()) << pass;
    }
    GL3_RenderMap* map = Map(material, kPassAttributes);
    // The six stages, the dither and the normal-depth map.
    ASSERT_EQ(map->GetSlotCount(), 8);
    for (const auto& [channel, texture] : stages) {
        bool bound = false;
        for (int32_t i = 0; i < map->GetSlotCount(); ++i)
            bound = bound || map->texture[i].Get() == texture->texture.Get();
        EXPECT_TRUE(bound) << channel;
    }
    // The decal's alpha of 0 leaves the diffuse red; the specular is blue
    // with the glossiness of its red in its alpha; the self-lit colour is
    // the constant one.
    const std::array<gltest::Pixel, 3> drawn = DrawAttributes(renderer, map);
    EXPECT_TRUE(gltest::NearPixel(drawn[0], {255, 0, 0, 255}, 2));
    EXPECT_TRUE(gltest::NearPixel(drawn[1], {0, 0, 255, 128}, 2));
    EXPECT_TRUE(gltest::NearPixel(drawn[2], {64, 0, 0, 0}, 2));
    EXPECT_NO_GL_ERROR();
}

TEST_F(Programs, ABrokenProgramIsReportedForEveryMaterialThatGetsIt) {
    // A swizzle refused halfway leaves half a line: the programs that read
    // the diffuse colour (forward and attributes) do not compile.
    auto broken = [] { return Graph(new nSwizzleShaderBlock(new nClockShaderBlock(), 1, 2)); };
    nMaterial* a = Make(broken(), 0, "a");
    nMaterial* b = Make(broken(), 0, "b");
    nLogCapture log;
    ASSERT_TRUE(renderer.SetupMaterial(a));
    ASSERT_TRUE(renderer.SetupMaterial(b));
    for (const char* name : {"a", "b"})
        for (int32_t pass : {kPassForward, kPassAttributes})
            EXPECT_TRUE(log.Has(std::string("[!] Material '") + name +
                                "' has no working program for pass " + std::to_string(pass) +
                                ".\n"))
                << log.Text();
    int compile_failures = 0;
    for (const std::string& line : log.Lines())
        compile_failures += line.find("failed to compile or link") != std::string::npos ? 1 : 0;
    EXPECT_EQ(compile_failures, 2) << log.Text();
    EXPECT_EQ(renderer.GetProgramCacheSize(kPassForward), 1);
    const GL3_RenderMap* map = Map(b, kPassForward);
    ASSERT_NE(map, nullptr);
    EXPECT_FALSE(map->program->IsLinked());
    EXPECT_EQ(map->program->skin_w, -1);
    EXPECT_EQ(map->GetSlotCount(), 0);
    EXPECT_TRUE(Map(b, kPassShadow)->program->IsLinked());
    EXPECT_NO_GL_ERROR();
}

TEST_F(Programs, ClosingReleasesTheCachesAndLeavesMapsReadable) {
    nMaterial* material = Make(Graph(new nColorShaderBlock()), kMaterialSkinned);
    ASSERT_TRUE(renderer.SetupMaterial(material));
    const GL3_RenderMap* map = Map(material, kPassForward);
    ASSERT_NE(map, nullptr);
    EXPECT_NE(map->program->skin_w, -1);
    EXPECT_NE(map->program->GetProgram(), 0u);
    renderer.Close();
    for (int32_t pass = 0; pass < kProgramCacheCount; ++pass)
        EXPECT_EQ(renderer.GetProgramCacheSize(pass), 0);
    EXPECT_EQ(map->program->GetProgram(), 0u);
    // Updated while closed: no maps, no GL call.
    renderer.UpdateMaterial(material);
    EXPECT_EQ(Map(material, kPassForward), nullptr);
}

class NoMapRenderer : public nProgramTestRenderer {
public:
    using nProgramTestRenderer::nProgramTestRenderer;
    GL3_RenderMap* NewRenderMap() override { return nullptr; }
};

TEST(ProgramsWithoutMemory, AMapThatCannotBeAllocatedIsLoggedOnALineOfItsOwn) {
    gltest::GLWindow window;
    ASSERT_TRUE(window.ok());
    nVantor engine;
    NoMapRenderer renderer(&engine, false);
    ASSERT_TRUE(renderer.OpenOnWindow(window.window(), gltest::kSize, gltest::kSize, false));
    {
        nMaterial material(&engine);
        material.SetShaderMap(MaterialProgramTest::Graph(new nColorShaderBlock()));
        nLogCapture log;
        ASSERT_TRUE(renderer.SetupMaterial(&material));
        EXPECT_EQ(log.Count("[!] Failed to allocate compiled GL3 render map.\n"), 4) << log.Text();
        ASSERT_NE(MaterialProgramTest::Data(&material), nullptr);
        EXPECT_EQ(MaterialProgramTest::Data(&material)->forward_map, nullptr);
    }
    renderer.Close();
}

// Counts the shaders the driver is asked to compile.
PFNGLCOMPILESHADERARBPROC g_real_compile = nullptr;
int g_compiles = 0;
void APIENTRY CountingCompile(GLhandleARB shader) {
    ++g_compiles;
    g_real_compile(shader);
}
void* CountingCompileProc(const char* name) {
    void* real = DefaultGLResolver().get_proc(name);
    if (std::string(name) != "glCompileShaderARB") return real;
    g_real_compile = reinterpret_cast<PFNGLCOMPILESHADERARBPROC>(real);
    return reinterpret_cast<void*>(&CountingCompile);
}

// The pass programs of a material, and of a second one of another graph, are
// built from the stages the renderer has compiled for its library and its
// programs so far: each vertex and fragment text is compiled once.
TEST(ProgramStages, EachTextIsCompiledOnceForEveryProgramOfTheRenderer) {
    gltest::GLWindow window;
    ASSERT_TRUE(window.ok()) << platform::LastError();
    nVantor engine;
    nGL3Renderer renderer(&engine, false);
    nGLResolver counting = DefaultGLResolver();
    counting.get_proc = &CountingCompileProc;
    renderer.SetResolver(&counting);
    ASSERT_TRUE(renderer.OpenOnWindow(window.window(), gltest::kSize, gltest::kSize, false));
    // The library's programs were built from the cache the materials' are.
    EXPECT_NE(renderer.GetStageCache(), nullptr);
    if (renderer.GetStageCache()) {
        EXPECT_EQ(static_cast<size_t>(g_compiles), renderer.GetStageCache()->GetCount());
    }

    // The texts of each material's four programs, told apart by kind.
    std::set<std::string> texts;
    const nGeometryVertexShaderBlock vertex;
    auto count_new_texts = [&](const nMaterial& material) {
        GL3_ShaderCompileContext context;
        size_t added = 0;
        for (int32_t pass : {kPassForward, kPassNormalDepth, kPassShadow, kPassAttributes}) {
            context.Free();
            GenerateMaterialPass(context, pass, material, &vertex, nullptr);
            added += texts.insert("v" + AssembleGLSLSource(context.GetVertexDeclarations(),
                                                           context.GetVertexBody()))
                         .second;
            added += texts.insert("f" + AssembleGLSLSource(context.GetFragmentDeclarations(),
                                                           context.GetFragmentBody()))
                         .second;
        }
        return added;
    };
    std::vector<std::unique_ptr<nMaterial>> materials;
    for (nShaderBlock* diffuse : {static_cast<nShaderBlock*>(new nColorShaderBlock()),
                                  static_cast<nShaderBlock*>(new nAddOperatorShaderBlock(
                                      new nColorShaderBlock(), new nColorShaderBlock()))}) {
        materials.push_back(std::make_unique<nMaterial>(&engine));
        nMaterial* material = materials.back().get();
        material->SetShaderMap(MaterialProgramTest::Graph(diffuse));
        const size_t wanted = count_new_texts(*material);
        // The passes share vertex texts: fewer texts than the eight stages.
        EXPECT_LT(wanted, 8u);
        g_compiles = 0;
        nLogCapture log;
        ASSERT_TRUE(renderer.SetupMaterial(material));
        EXPECT_TRUE(log.Lines().empty()) << log.Text();
        EXPECT_EQ(static_cast<size_t>(g_compiles), wanted);
        EXPECT_TRUE(MaterialProgramTest::Map(material, kPassForward)->program->IsLinked());
    }
    materials.clear();
    renderer.Close();
    EXPECT_EQ(renderer.GetStageCache(), nullptr);
    renderer.SetResolver(&DefaultGLResolver());
    EXPECT_NO_GL_ERROR();
}

} // namespace
