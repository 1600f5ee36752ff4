// The render maps and shadow maps of the shader path: sizes, formats and
// filters as the driver holds them, the registry keys that size them, the
// G-buffer they complete, and what set-up, Resize and Close leave behind.
#include "gl3_renderer.h"
#include "gl_fixture.h"

#include "../support/log_capture.h"
#include "engine/vantor.h"

#include <cmath>
#include <functional>
#include <string>

namespace {

// The zero defaults carry meaning: Describe returns them untouched for a map without a GL texture,
// and GL reports width 0 for a texture whose level 0 was never specified, so a width of 0 reads as
// "no memory" either way.
struct Level {
    GLint width = 0, height = 0, format = 0, min_filter = 0, mag_filter = 0;
};

// A null map, a map without render data and render data of another type all give 0. GL never uses
// 0 for a generated texture, so callers can pass the result to glIsTexture or test it without
// checking the map first.
GLuint NameOf(const nTexture* map) {
    const auto* data =
        map ? dynamic_cast<const nGL3Renderer::GL_TextureData*>(map->GetRenderData()) : nullptr;
    return data ? data->name : 0;
}

// Level 0 of a map as the driver reports it.
Level Describe(const nTexture* map) {
    Level level;
    const GLuint name = NameOf(map);
    // Without this return the queries would run on the default texture object that name 0 binds,
    // and report its state as the map's.
    if (!name) return level;
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &level.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &level.height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &level.format);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &level.min_filter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &level.mag_filter);
    // The binding is reset to 0, not restored, so a caller that wants to query more of the same
    // texture must bind it again.
    glBindTexture(GL_TEXTURE_2D, 0);
    return level;
}

// A renderer whose G-buffer refuses the first depth map it is shown.
class RefusingRenderer : public nGL3Renderer {
public:
    using nGL3Renderer::nGL3Renderer;
    // The real check runs on every call and only its answer is replaced. The post-decrement counts
    // the refusals down: with refusals at 1 the first call compares 1 > 0 and reports unsupported,
    // the second compares 0 > 0 and passes the driver's status through. The counter then goes on
    // below zero, which still means no refusal.
    GLenum CheckGBufferStatus() override {
        const GLenum status = nGL3Renderer::CheckGBufferStatus();
        return refusals-- > 0 ? static_cast<GLenum>(GL_FRAMEBUFFER_UNSUPPORTED_EXT) : status;
    }
    // At 0 the class answers just as its base does, so the tests that leave it alone see the
    // driver's real status.
    int refusals = 0;
};

// GoogleTest builds a new fixture for each test, so keys, system bits, log and refusals never leak
// from one test to another. Within a test that loops over cases they do persist, which is why
// those loops clear them.
class RenderMaps : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without a working
    // GL context.
    void SetUp() override { ASSERT_TRUE(gl.ok()) << platform::LastError(); }
    bool Open(int width, int height) {
        return renderer.OpenOnWindow(gl.window(), width, height, false);
    }
    // Call it before Open: the tests expect set-up to take the sampling factor and the shadow map
    // size from the registry as it stands then.
    void SetKey(const char* path, const nVariant& value) {
        renderer.GetRegistry().SetTagValue(path, value);
    }
    // Asks GL directly instead of calling CheckGBufferStatus, so it neither uses up a refusal nor
    // returns a made-up one. Framebuffer 0 is bound again afterwards so that later GL calls do not
    // land in the G-buffer.
    GLenum GBufferStatus() {
        renderer.GL().glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, renderer.GetGBufferFramebuffer());
        const GLenum status = renderer.GL().glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
        renderer.GL().glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        return status;
    }

    // The order of these members matters. The renderer takes the engine's address, so the engine
    // comes first, and as destruction runs in reverse the renderer goes while the engine and the
    // GL window still exist.
    nLogCapture log;
    gltest::GLWindow gl;
    nVantor engine;
    RefusingRenderer renderer{&engine, false};
};

TEST_F(RenderMaps, SizesFormatsAndFiltersFollowTheFlagsAndKeys) {
    constexpr GLint kColour8 = GL_RGBA8, kHalf = GL_RGBA16F_ARB;
    // Map sizes are the output times the factor, and effect maps are a quarter of that, rounded
    // down. For 100 x 50 at 1.3 the maps are 130 x 65, and 130 / 4 and 65 / 4 give 32 x 16. For 3
    // x 2 the division gives 0 x 0, which has to be raised to 1 x 1.
    const struct {
        const char* name;
        uint32_t bits;
        bool enable;
        float sample; // NaN: no key
        int width, height;
        int map_width, map_height, fx_width, fx_height;
        // The factor after limiting, not the key's value: 0 and -3 become 1, and 9 becomes 4, so
        // 64 x 32 grows to 256 x 128.
        float factor;
        GLint colour;
        const char* warning;
    } cases[] = {
        {"plain", 0, false, NAN, 256, 192, 256, 192, 64, 48, 1.0f, kColour8, nullptr},
        {"sample key ignored unless enabled", 0, false, 2.0f, 128, 96, 128, 96, 32, 24, 1.0f,
         kColour8, nullptr},
        {"supersampled 2.0", 0, true, 2.0f, 128, 96, 256, 192, 64, 48, 2.0f, kColour8, nullptr},
        {"default sample 1.3", 0, true, NAN, 100, 50, 130, 65, 32, 16, 1.3f, kColour8, nullptr},
        {"float targets", kSystemUseFloatTarget, false, NAN, 64, 64, 64, 64, 16, 16, 1.0f, kHalf,
         nullptr},
        // Square maps hold the larger side and say so: no power of two the
        // maps do not have.
        {"square", kSystemPowerOfTwoMaps, false, NAN, 200, 120, 200, 200, 50, 50, 1.0f, kColour8,
         nullptr},
        {"sample 0", 0, true, 0.0f, 64, 32, 64, 32, 16, 8, 1.0f, kColour8,
         "[*] Antialising:Sample; must be above 0: using 1.\n"},
        {"sample -3", 0, true, -3.0f, 64, 32, 64, 32, 16, 8, 1.0f, kColour8,
         "[*] Antialising:Sample; must be above 0: using 1.\n"},
        {"sample 9", 0, true, 9.0f, 64, 32, 256, 128, 64, 32, 4.0f, kColour8,
         "[*] Antialising:Sample; is above 4: using 4.\n"},
        // Outputs under the divisor keep one texel of effect map.
        {"tiny output", 0, false, NAN, 3, 2, 3, 2, 1, 1, 1.0f, kColour8, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        // The renderer is shared by all cases, so old keys must go. Otherwise the 2.0 of the
        // supersampled case would still be set in the next one, which sets no sample key and
        // expects the default of 1.3.
        renderer.GetRegistry().Clear();
        renderer.SetSystemWord(c.bits);
        SetKey("Antialising:Enable;", nVariant("", c.enable));
        // NaN compares unequal even to itself, so the missing key can only be recognised with
        // isnan.
        if (!std::isnan(c.sample)) SetKey("Antialising:Sample;", nVariant("", c.sample));
        ASSERT_TRUE(Open(c.width, c.height)) << log.Text();
        EXPECT_FLOAT_EQ(renderer.GetSupersampling(), c.factor);
        EXPECT_EQ(renderer.GetRenderMapSize().x, float(c.map_width));
        EXPECT_EQ(renderer.GetRenderMapSize().y, float(c.map_height));
        EXPECT_FLOAT_EQ(renderer.GetInverseRenderMapSize().x, 1.0f / float(c.map_width));
        EXPECT_FLOAT_EQ(renderer.GetInverseRenderMapSize().y, 1.0f / float(c.map_height));
        // The log was cleared for this case, so a count of 1 means the warning came from this Open
        // and was not repeated within it.
        if (c.warning) {
            EXPECT_EQ(log.Count(c.warning), 1) << log.Text();
        }
        // The first attribute map and the velocity map are half float in every case, while the
        // other colour maps follow the case's format. Velocity is also the one map of full size
        // that filters linearly; the other linear ones are the quarter-size maps.
        const struct {
            int slot;
            bool full;
            GLint format, filter;
        } maps[] = {
            {nGL3Renderer::kMapDepth, true, GL_DEPTH_COMPONENT32, GL_NEAREST},
            {nGL3Renderer::kMapAttr0, true, kHalf, GL_NEAREST},
            {nGL3Renderer::kMapAttr1, true, c.colour, GL_NEAREST},
            {nGL3Renderer::kMapAttr2, true, c.colour, GL_NEAREST},
            {nGL3Renderer::kMapAttr3, true, c.colour, GL_NEAREST},
            {nGL3Renderer::kMapCompose, true, c.colour, GL_NEAREST},
            {nGL3Renderer::kMapVelocity, true, kHalf, GL_LINEAR},
            {nGL3Renderer::kMapFx0, false, c.colour, GL_LINEAR},
            {nGL3Renderer::kMapFx1, false, c.colour, GL_LINEAR},
            {nGL3Renderer::kMapFx2, false, c.colour, GL_LINEAR},
            {nGL3Renderer::kMapHdr, false, c.colour, GL_LINEAR},
        };
        for (const auto& m : maps) {
            SCOPED_TRACE(m.slot);
            nTexture* map = renderer.GetRenderMap(m.slot);
            ASSERT_NE(map, nullptr);
            EXPECT_EQ(map->GetKind(), nTexture::kKindRenderMap);
            // As a frame finds it: the velocity and effect maps get their
            // level 0 at their first use.
            renderer.MakeTextureStorage(map);
            const Level level = Describe(map);
            EXPECT_EQ(level.width, m.full ? c.map_width : c.fx_width);
            EXPECT_EQ(level.height, m.full ? c.map_height : c.fx_height);
            EXPECT_EQ(level.format, m.format) << std::hex << level.format;
            EXPECT_EQ(level.min_filter, m.filter);
            EXPECT_EQ(level.mag_filter, m.filter);
        }
        // The shader passes find the maps by name.
        EXPECT_EQ(renderer.GetProgramRenderMap("compose_map"),
                  renderer.GetRenderMap(nGL3Renderer::kMapCompose));
        // An unknown name has to give null, not some default map.
        EXPECT_EQ(renderer.GetProgramRenderMap("nothing_map"), nullptr);
        EXPECT_EQ(GBufferStatus(), static_cast<GLenum>(0x8CD5));
        EXPECT_FALSE(renderer.HasDepthFallback());
        EXPECT_NO_GL_ERROR();
        // Each case closes what it opened, so the next Open builds its maps from the new keys and
        // system bits.
        renderer.Close();
    }
}

TEST_F(RenderMaps, ShadowMapsTakeTheRegistrySizeWithinLimits) {
    const struct {
        const char* name;
        // As -1 stands for a missing key, the negative case uses -5 to get a negative value into
        // the registry.
        int size; // -1: no key
        int want;
        const char* warning;
    } cases[] = {
        {"default", -1, 1024, nullptr},
        {"512", 512, 512, nullptr},
        {"zero", 0, 1024, "[*] ShadowMapping:Size; must be above 0: using 1024.\n"},
        {"negative", -5, 1024, "[*] ShadowMapping:Size; must be above 0: using 1024.\n"},
        {"huge", 1 << 20, 4096, "[*] ShadowMapping:Size; is above 4096: using 4096.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        renderer.GetRegistry().Clear();
        if (c.size != -1) SetKey("ShadowMapping:Size;", nVariant("", c.size));
        ASSERT_TRUE(Open(64, 64)) << log.Text();
        EXPECT_EQ(renderer.GetShadowMapSize(), c.want);
        // The inverse must follow the limited size: for the huge key it is 1 / 4096, not 1 /
        // 1048576.
        EXPECT_FLOAT_EQ(renderer.GetInverseShadowMapSize(), 1.0f / float(c.want));
        if (c.warning) {
            EXPECT_EQ(log.Count(c.warning), 1) << log.Text();
        }
        const nTexture* previous = nullptr;
        for (int i = 0; i < nGL3Renderer::kShadowMapCount; ++i) {
            // As a shadow pass finds it: its level 0 is made at first use.
            const nTexture* map = renderer.UseShadowMap(i);
            ASSERT_NE(map, nullptr) << i;
            // All shadow maps carry the same name, so only the pointers tell them apart. Each is
            // compared with the one before it; the first is compared with null.
            EXPECT_NE(map, previous);
            previous = map;
            EXPECT_EQ(map->GetName(), nString("shadow_map"));
            const Level level = Describe(map);
            EXPECT_EQ(level.width, c.want);
            EXPECT_EQ(level.height, c.want);
            EXPECT_EQ(level.format, GL_DEPTH_COMPONENT32);
            EXPECT_EQ(level.min_filter, GL_LINEAR);
            // Describe has left texture 0 bound, so the map must be bound again before its
            // comparison state can be read.
            glBindTexture(GL_TEXTURE_2D, NameOf(map));
            GLint mode = 0, func = 0;
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, &mode);
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, &func);
            glBindTexture(GL_TEXTURE_2D, 0);
            // With this mode a shadow sampler returns the result of comparing the reference depth
            // with the stored one, and GL_LEQUAL passes when the reference is not farther away.
            // With the mode off, lookups would return plain depth values.
            EXPECT_EQ(mode, GL_COMPARE_R_TO_TEXTURE);
            EXPECT_EQ(func, GL_LEQUAL);
        }
        EXPECT_NO_GL_ERROR();
        renderer.Close();
    }
}

// The maps every deferred frame draws hold memory from the set-up on; the
// velocity and effect maps get it, at the size and format of the last
// Resize, when first drawn into, sampled, copied or updated into, and lose
// it with the next Resize, as the frames they served may never come again.
TEST_F(RenderMaps, MapsTakeTheirMemoryAtTheirFirstUse) {
    const auto has_level = [](const nTexture* map) { return Describe(map).width != 0; };
    // One entry for each way a map can come into use, each on a different slot, so that no entry
    // finds memory that an earlier one caused to be made.
    const struct {
        const char* name;
        int slot;
        std::function<void(nGL3Renderer&, nTexture*)> use;
    } uses[] = {
        {"drawn into", nGL3Renderer::kMapVelocity,
         [](nGL3Renderer& r, nTexture* map) { r.BindOutputTarget(map); }},
        {"sampled", nGL3Renderer::kMapFx1,
         [](nGL3Renderer& r, nTexture* map) { r.BindTextureData(2, map->GetRenderData()); }},
        {"copied into", nGL3Renderer::kMapHdr,
         [](nGL3Renderer& r, nTexture* map) { r.CopyDisplayToTexture(map); }},
        {"updated", nGL3Renderer::kMapFx2,
         [](nGL3Renderer& r, nTexture* map) {
             // Only one texel is handed over, yet the level is expected at the map's full width
             // below. The update must therefore make the whole level first and not size it from
             // the data.
             const uint8_t texel[4] = {10, 20, 30, 40};
             r.UpdateTexture(map, texel, 1, 1, 0, 0);
         }},
    };
    ASSERT_TRUE(Open(64, 48)) << log.Text();
    // Taken before any velocity or effect map has memory, for the comparison at the end, when all
    // four uses have taken place.
    const int32_t bytes = renderer.GetStatistics().texture_bytes;
    // The first pass checks the state after set-up, the second the state after a Resize. In the
    // second the four maps used before must be without memory again.
    for (int size : {0, 1}) {
        SCOPED_TRACE(size);
        if (size == 1) {
            ASSERT_TRUE(renderer.Resize(96, 80));
        }
        const int width = size == 0 ? 64 : 96;
        // Relies on the slot order: the maps that hold memory from the start come before
        // kMapVelocity. It has to run before the uses below, which give four of the later slots
        // their level 0.
        for (int slot = 0; slot < nGL3Renderer::kRenderMapCount; ++slot)
            EXPECT_EQ(has_level(renderer.GetRenderMap(slot)), slot < nGL3Renderer::kMapVelocity)
                << slot;
        // The G-buffer must be complete at this point, while the velocity and effect maps still
        // have no image.
        EXPECT_EQ(GBufferStatus(), static_cast<GLenum>(0x8CD5));
        for (const auto& u : uses) {
            SCOPED_TRACE(u.name);
            nTexture* map = renderer.GetRenderMap(u.slot);
            u.use(renderer, map);
            // Drawing and sampling leave the map bound as the output or on a texture unit. Both
            // are undone before the map is queried and before the next use starts.
            renderer.BindOutputTarget(nullptr);
            renderer.ReleaseTextureUnits(0);
            const Level level = Describe(map);
            // Also relies on the slot order, with effect maps from kMapFx0 on. Their width is 64 /
            // 4 = 16 in the first pass and 96 / 4 = 24 in the second, while velocity keeps the
            // full 64 or 96.
            const bool effect = u.slot >= nGL3Renderer::kMapFx0;
            EXPECT_EQ(level.width, effect ? width / nGL3Renderer::kEffectMapDivisor : width);
            EXPECT_EQ(level.format,
                      u.slot == nGL3Renderer::kMapVelocity ? GL_RGBA16F_ARB : GL_RGBA8);
        }
        EXPECT_NO_GL_ERROR();
    }
    // The statistics count every map from the set-up on, used or not.
    ASSERT_TRUE(renderer.Resize(64, 48));
    // Back at the opening size the total must be the opening total, which shows that neither the
    // uses nor the two resizes left anything extra in the count.
    EXPECT_EQ(renderer.GetStatistics().texture_bytes, bytes);
}

TEST_F(RenderMaps, FixedFunctionMakesNoMapsButKeepsTheSizes) {
    renderer.SetSystemWord(kSystemDisableShader);
    SetKey("Antialising:Enable;", nVariant("", true));
    SetKey("Antialising:Sample;", nVariant("", 2.0f));
    ASSERT_TRUE(Open(100, 60)) << log.Text();
    // The expected sizes below come from this Resize, not from Open: 120 x 80 at a factor of 2
    // gives 240 x 160, where the opening size would give 200 x 120.
    ASSERT_TRUE(renderer.Resize(120, 80));
    for (int slot = 0; slot < nGL3Renderer::kRenderMapCount; ++slot)
        EXPECT_EQ(renderer.GetRenderMap(slot), nullptr) << slot;
    for (int i = 0; i < nGL3Renderer::kShadowMapCount; ++i)
        EXPECT_EQ(renderer.GetShadowMap(i), nullptr) << i;
    EXPECT_FLOAT_EQ(renderer.GetSupersampling(), 2.0f);
    EXPECT_EQ(renderer.GetRenderMapSize().x, 240.0f);
    EXPECT_EQ(renderer.GetRenderMapSize().y, 160.0f);
    EXPECT_EQ(renderer.GetStatistics().texture_bytes, 0);
    EXPECT_NO_GL_ERROR();
}

TEST_F(RenderMaps, ResizeRemakesEveryMapInItsSlotAndCloseFreesThem) {
    ASSERT_TRUE(Open(64, 48)) << log.Text();
    // What the pattern textures and the maps at 64 x 48 take.
    const int32_t bytes_at_open = renderer.GetStatistics().texture_bytes;
    // Keeps both the map objects and their GL names, since Resize must preserve the first and
    // replace the textures behind them.
    nTexture* slots[nGL3Renderer::kRenderMapCount];
    GLuint first_names[nGL3Renderer::kRenderMapCount];
    for (int slot = 0; slot < nGL3Renderer::kRenderMapCount; ++slot) {
        slots[slot] = renderer.GetRenderMap(slot);
        first_names[slot] = NameOf(slots[slot]);
    }
    ASSERT_TRUE(renderer.Resize(96, 80));
    const int32_t bytes_once = renderer.GetStatistics().texture_bytes;
    EXPECT_GT(bytes_once, bytes_at_open);
    ASSERT_TRUE(renderer.Resize(96, 80));
    // A second Resize to the same size must not change the total; it would grow if the replaced
    // maps were not taken off the count.
    EXPECT_EQ(renderer.GetStatistics().texture_bytes, bytes_once);
    for (int slot = 0; slot < nGL3Renderer::kRenderMapCount; ++slot) {
        SCOPED_TRACE(slot);
        nTexture* map = renderer.GetRenderMap(slot);
        // The same object, one reference, a new GL texture; the old one gone.
        EXPECT_EQ(map, slots[slot]);
        EXPECT_EQ(map->GetRefCount(), 1);
        EXPECT_NE(NameOf(map), 0u);
        // GL may hand a freed name out again, so an old name that is still a texture is accepted
        // when this very map now holds it. It fails only if the name lives on while the map has
        // another.
        EXPECT_FALSE(glIsTexture(first_names[slot]) && first_names[slot] != NameOf(map));
    }
    // The effect map needs its level made before it can be measured, while the attribute map has
    // had one since the Resize. Its height is 80 / 4 = 20.
    renderer.MakeTextureStorage(renderer.GetRenderMap(nGL3Renderer::kMapFx0));
    EXPECT_EQ(Describe(renderer.GetRenderMap(nGL3Renderer::kMapAttr1)).width, 96);
    EXPECT_EQ(Describe(renderer.GetRenderMap(nGL3Renderer::kMapFx0)).height, 20);
    EXPECT_EQ(GBufferStatus(), static_cast<GLenum>(0x8CD5));

    // A map a script still holds outlives the renderer's release, without
    // its GL texture.
    nSharedPtr<nTexture> held(renderer.GetRenderMap(nGL3Renderer::kMapCompose));
    // The names must be collected before Close, because afterwards the slots are null and there is
    // nothing left to ask.
    GLuint names[nGL3Renderer::kRenderMapCount + nGL3Renderer::kShadowMapCount];
    for (int slot = 0; slot < nGL3Renderer::kRenderMapCount; ++slot)
        names[slot] = NameOf(renderer.GetRenderMap(slot));
    for (int i = 0; i < nGL3Renderer::kShadowMapCount; ++i)
        names[nGL3Renderer::kRenderMapCount + i] = NameOf(renderer.GetShadowMap(i));
    renderer.Close();
    for (GLuint name : names) EXPECT_FALSE(glIsTexture(name)) << name;
    EXPECT_EQ(renderer.GetStatistics().texture_bytes, 0);
    for (int slot = 0; slot < nGL3Renderer::kRenderMapCount; ++slot)
        EXPECT_EQ(renderer.GetRenderMap(slot), nullptr);
    EXPECT_EQ(held->GetRenderData(), nullptr);
    // The one reference left is the one held here, so the renderer has dropped its own.
    EXPECT_EQ(held->GetRefCount(), 1);
    EXPECT_NO_GL_ERROR();
}

// A driver that refuses the 32-bit depth attachment gets a 24-bit depth
// map; asking for the same format again would be refused again.
TEST_F(RenderMaps, RefusedDepthAttachmentFallsBackTo24Bits) {
    // One refusal is enough to reach the fall-back: the first check fails, and the check of the
    // 24-bit map then gets the driver's real answer.
    renderer.refusals = 1;
    ASSERT_TRUE(Open(64, 32)) << log.Text();
    EXPECT_EQ(log.Count("[*] Card does not appear to have support for 32 bit depth texture frame "
                        "buffer.\n"),
              1);
    EXPECT_TRUE(renderer.HasDepthFallback());
    const nTexture* depth = renderer.GetRenderMap(nGL3Renderer::kMapDepth);
    const Level level = Describe(depth);
    EXPECT_EQ(level.format, GL_DEPTH_COMPONENT24);
    EXPECT_EQ(level.width, 64);
    // Counted at two bytes a texel after the fall-back.
    const auto* data = dynamic_cast<const nGL3Renderer::GL_TextureData*>(depth->GetRenderData());
    // The next line reads through this pointer, so a failed cast has to end the test here.
    ASSERT_NE(data, nullptr);
    // 64 x 32 texels at two bytes make 4096 bytes.
    EXPECT_EQ(data->bytes, 64 * 32 * 2);
    EXPECT_EQ(GBufferStatus(), static_cast<GLenum>(0x8CD5));
    EXPECT_NO_GL_ERROR();
    // A new set-up asks the driver afresh.
    renderer.Close();
    ASSERT_TRUE(Open(64, 32));
    // The single refusal is used up by now, so the driver's own answer decides. The flag from the
    // first set-up must not survive Close, or the 32-bit format would not be tried again.
    EXPECT_FALSE(renderer.HasDepthFallback());
    EXPECT_EQ(Describe(renderer.GetRenderMap(nGL3Renderer::kMapDepth)).format,
              GL_DEPTH_COMPONENT32);
}

} // namespace
