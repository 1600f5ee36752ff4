// The Renderer, Light and Material families on a real engine and a real
// scene (api.nms): the names, masks and constants they register, the
// renderer's registry, words, viewport, fog and output through a recording
// renderer opened on 800 x 600, the scene's lamp, and the crate's material;
// bad input and handles whose objects died.
#include "../engine/recording_renderer.h"
#include "api_scene_fixture.h"
#include "engine/font.h"
#include "engine/geometry.h"
#include "engine/material.h"
#include "engine/texture.h"
#include "scene/light.h"
#include "scene/object.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// The registered (name, mask) rows whose names start with one of the
// prefixes, in registration order.
Rows RegisteredWith(std::initializer_list<const char*> prefixes) {
    // The outer loop runs over the registration list and the inner one over the prefixes, so rows
    // come back in registration order whichever prefix they match. The comparisons in the tests
    // therefore check order as well as names and masks.
    Rows rows;
    for (const auto& [name, mask] : GetRegisteredScriptFunctions())
        for (const char* prefix : prefixes)
            if (name.rfind(prefix, 0) == 0) {
                // Searching backwards from position 0 can only match at the very start, so a name
                // that merely contains a prefix further in is left out.
                rows.emplace_back(name, mask);
                // Stops a name that fits two prefixes from being listed twice.
                break;
            }
    return rows;
}

// The recording renderer that also counts the lights handed to it.
class LightCountingRenderer : public nRecordingRenderer {
public:
    using nRecordingRenderer::nRecordingRenderer;
    // Only counts: the light is not looked at and nothing is passed on to the base class.
    void UpdateLight(nLight*) override { ++light_updates; }
    // Runs on from set-up, so a test that wants the updates of one call sets it to 0 first.
    int light_updates = 0;
};

// Fixture that puts the same objects within reach of both sides: scripts use the root variables
// rd, m and lamp, while the C++ side checks the results through renderer, light and material. A
// case therefore usually sets something in script and reads it back natively, or the other way
// round.
class RenderFamilies : public ApiFamilies {
protected:
    // The base set-up has to come first, since the vm and the scene used below are its work. A
    // missing lamp, crate, geometry or material stops the set-up here instead of crashing a test
    // later.
    void SetUp() override {
        ApiFamilies::SetUp();
        // The viewport expectations are worked out from this size: half of it is 400 x 300.
        renderer.Open(800, 600, 32, 0);
        Publish("rd", kObjectTypeRenderer, &renderer);
        // These nulls still carry a type. That lets the tests tell two refusals apart: a handle of
        // the wrong type gives "Expected ... got 'Item'", while one of the right type without an
        // object gives "CObject is null".
        RegisterTypedNullObject(vm.GetInterpreter(), "NullItem", kObjectTypeItem);
        RegisterTypedNullObject(vm.GetInterpreter(), "NullTexture", kObjectTypeTexture);
        nMItem* lamp = scene->FindItem("Lamp", nullptr);
        ASSERT_NE(lamp, nullptr);
        // The static cast checks nothing; it relies on the item named Lamp in api.nms being a
        // light.
        light = static_cast<nMLight*>(lamp)->GetLight();
        nMItem* crate = scene->FindItem("Crate", nullptr);
        ASSERT_NE(crate, nullptr);
        // Relies in the same unchecked way on Crate being an object.
        nGeometry* geometry = static_cast<nMObject*>(crate)->GetObjectPart()->GetGeometry();
        ASSERT_NE(geometry, nullptr);
        // The first material of the crate's geometry. Scripts see it as m, and its name is
        // "crate".
        material = geometry->GetMaterialFromIndex(0);
        ASSERT_NE(material, nullptr);
        Publish("m", kObjectTypeMaterial, material);
        // Comes last because the script text looks the lamp up in the scene. It assigns no r, so
        // an empty answer is the one expected.
        ASSERT_EQ(Say(kHandles), "");
    }
    // Undoes SetUp in reverse: the renderer is closed while the engine it was made with is still
    // up.
    void TearDown() override {
        renderer.Close();
        ApiFamilies::TearDown();
    }
    // Counts the log lines that contain the text. A line counts once even when the text occurs in
    // it twice, and the captured lines keep their line break, so a text may end in one.
    int Lines(const std::string& text) const {
        int count = 0;
        // The comparison adds 1 or 0.
        for (const std::string& line : log.Lines()) count += line.find(text) != std::string::npos;
        return count;
    }

    // Script helpers shared by the tests. The product 1e30 * 1e30 overflows a single-precision
    // float to infinity, and infinity minus infinity is not a number. V prints the four components
    // with two decimals; adding 0.0 gives format a float and turns a negative zero into a plain
    // one.
    static constexpr const char* kHandles = R"(
::lamp <- ItemCastToLight(scene.findItem("Lamp"));
::nan <- 1e30 * 1e30 - 1e30 * 1e30;
::inf <- 1e30 * 1e30;
::V <- function(v) {
    return format("%.2f,%.2f,%.2f,%.2f", v.x + 0.0, v.y + 0.0, v.z + 0.0, v.w + 0.0);
}
)";

    // Registered after the fixture's engine, so the engine's renderer while
    // the test runs.
    LightCountingRenderer renderer{&engine, true};
    // Borrowed from the scene and filled in by SetUp; the fixture must not free it.
    nLight* light = nullptr;
    // Borrowed from the crate's geometry in the same way. Scripts reach the same object as m, so a
    // change made there is visible here at once.
    nMaterial* material = nullptr;
};

// Compares whole lists, so a function that is added, dropped, renamed, reordered or given another
// mask fails the test.
TEST_F(RenderFamilies, RegisterTheirNamesMasksAndConstants) {
    // In Squirrel's type masks the first character stands for the calling environment and the rest
    // for the arguments: x is an instance, s a string, i an integer, n an integer or a float, b a
    // bool and a dot anything. So ".xbxnn" for RendererSetFog takes the renderer, a switch, a
    // colour and two distances.
    const Rows renderer_rows = {{"RendererRegistrySetKey", ".xs."},
                                {"RendererRegistryGetKey", ".xs"},
                                {"RendererGetGlobalAspectRatio", ".x"},
                                {"RendererSetGlobalAspectRatio", ".xn"},
                                {"RendererSetViewItemAndApplyView", ".xx"},
                                {"RendererSetViewport", ".xnnnn"},
                                {"RendererGetViewport", ".x"},
                                {"RendererSetClippingPlane", ".xxx"},
                                {"RendererClearClippingPlane", ".x"},
                                {"RendererClearFrame", ".xnnn"},
                                {"RendererSetOutputTexture", ".xx"},
                                {"RendererGetFogNear", ".x"},
                                {"RendererGetFogFar", ".x"},
                                {"RendererSetFog", ".xbxnn"},
                                {"RendererSetControlFlag", ".xib"},
                                {"RendererSetControlWord", ".xib"},
                                {"RendererGetControlFlag", ".xi"},
                                {"RendererGetControlWord", ".xi"},
                                {"RendererSetSystemWord", ".xib"},
                                {"RendererGetSystemWord", ".xi"},
                                {"RendererRenderQueue", ".x"},
                                {"RendererRenderQueueReset", ".x"},
                                {"RendererDrawCross", ".xx"},
                                {"RendererDrawLine", ".xxx"},
                                {"RendererDrawCrossColored", ".xxx"},
                                {"RendererDrawLineColored", ".xxxx"},
                                {"RendererLoadWriterFont", ".xss"},
                                {"RendererWrite", ".xxsnnnbix"},
                                {"WriterFontGetLineHeight", ".x"},
                                {"WriterFontGetBaseline", ".x"},
                                {"RendererSetCleanResourceOnSetup", ".xb"},
                                {"RendererGetStatistics", ".x"},
                                {"RendererResetStatistics", ".x"},
                                {"RendererGrabDisplayToPicture", ".xx"}};
    // LightSetProjectionTexture has an s where the colour setters have an x: it takes the name of
    // a texture, not a handle.
    const Rows light_rows = {{"LightGetDiffuseIntensity", ".x"},
                             {"LightGetDiffuseColor", ".x"},
                             {"LightSetDiffuseIntensity", ".xn"},
                             {"LightSetDiffuseColor", ".xx"},
                             {"LightGetSpecularIntensity", ".x"},
                             {"LightGetSpecularColor", ".x"},
                             {"LightSetSpecularIntensity", ".xn"},
                             {"LightSetSpecularColor", ".xx"},
                             {"LightSetConeAngle", ".xn"},
                             {"LightSetEdgeAngle", ".xn"},
                             {"LightGetConeAngle", ".x"},
                             {"LightGetEdgeAngle", ".x"},
                             {"LightSetProjectionTexture", ".xs"},
                             {"LightGetItem", ".x"},
                             {"LightGetType", ".x"},
                             {"LightSetType", ".xi"}};
    // MaterialSetSecular is the spelling scripts have to use. A check further down expects
    // MaterialSetSpecular to be absent from the root table.
    const Rows material_rows = {{"MaterialUpdate", ".x"},
                                {"MaterialGetName", ".x"},
                                {"MaterialGetAmbient", ".x"},
                                {"MaterialSetAmbient", ".xx"},
                                {"MaterialGetSpecular", ".x"},
                                {"MaterialSetSecular", ".xx"},
                                {"MaterialGetDiffuse", ".x"},
                                {"MaterialSetDiffuse", ".xx"},
                                {"MaterialGetSelfIllum", ".x"},
                                {"MaterialSetSelfIllum", ".xx"},
                                {"MaterialBuildShaderTreeFromFixedFunction", ".x"},
                                {"MaterialFlagSet", ".xib"},
                                {"MaterialFlagGet", ".xi"},
                                {"MaterialHasChannel", ".xi"},
                                {"MaterialStageSetChannel", ".xii"},
                                {"MaterialStageGetChannel", ".xi"},
                                {"MaterialChannelGetUVMatrix", ".xi"},
                                {"MaterialChannelSetUVMatrix", ".xix"},
                                {"MaterialChannelGetActive", ".xi"},
                                {"MaterialChannelSetActive", ".xib"},
                                {"MaterialChannelSetUVIndex", ".xii"},
                                {"MaterialChannelGetUVIndex", ".xi"},
                                {"MaterialChannelSetTexture", ".xxi"},
                                {"MaterialChannelGetTexture", ".xi"}};
    // The sizes are written out so that a row dropped from the registration and from the list
    // above together is still noticed.
    EXPECT_EQ(renderer_rows.size(), 34u);
    EXPECT_EQ(light_rows.size(), 16u);
    EXPECT_EQ(material_rows.size(), 24u);
    // Both prefixes go into one query because the two WriterFont rows are registered between
    // RendererWrite and RendererSetCleanResourceOnSetup. Two separate queries would lose that
    // order.
    EXPECT_EQ(RegisteredWith({"Renderer", "WriterFont"}), renderer_rows);
    EXPECT_EQ(RegisteredWith({"Light"}), light_rows);
    EXPECT_EQ(RegisteredWith({"Material"}), material_rows);
    // A native function reports the name it was registered under. NullMaterial shows that a typed
    // null still answers for its type, 36, although it is not a valid object.
    Check({{"r = RendererGetViewport.getinfos().name;", "RendererGetViewport"},
           {"r = \"MaterialSetSpecular\" in getroottable();", "false"},
           {"r = NullMaterial.type();", "36"},
           {"r = ObjectIsValid(NullMaterial);", "false"}});
    // Some names share a value on purpose of the table: ChannelLight and ChannelColor are both 9,
    // ChannelDecal and ChannelDetail both 2. A number alone therefore does not tell which name a
    // script used.
    const std::vector<std::pair<std::string, int>> constants = {
        {"RenderVSync", 2048},
        {"RenderMotionBlur", 1},
        {"RenderShadowMapping", 2},
        {"RenderBloom", 8},
        {"RenderDepthOfField", 32},
        {"WriterAlignLeft", 0},
        {"WriterAlignRight", 2},
        {"WriterAlignMiddle", 1},
        {"LightTypeNone", 0},
        {"LightTypeSpot", 3},
        {"LightTypeLinear", 2},
        {"LightTypePoint", 1},
        {"ChannelNone", 0},
        {"ChannelDiffuse", 1},
        {"ChannelDecal", 2},
        {"ChannelOpacity", 3},
        {"ChannelSpecular", 4},
        {"ChannelGlossiness", 5},
        {"ChannelNormal", 6},
        {"ChannelReflection", 7},
        {"ChannelSelfIllum", 8},
        {"ChannelLight", 9},
        {"ChannelBlendRGB", 10},
        {"ChannelColor", 9},
        {"ChannelDetail", 2},
        {"MaterialRenderShadeless", 1},
        {"MaterialRenderSmooth", 2},
        {"MaterialRenderAdd", 4},
        {"MaterialRenderDoubleSided", 8},
        {"MaterialRenderWire", 16},
        {"MaterialRenderVertexColor", 32},
        {"MaterialRenderSub", 128},
        {"MaterialRenderVertexNormal", 256},
        {"MaterialRenderNormalMapTangent", 1024},
        {"MaterialRenderNoDepthWrite", 8192},
        {"MaterialRenderNoDepthTest", 16384},
        {"MaterialRenderNoFog", 65536},
        {"MaterialRenderFixedFunction", 131072},
        {"MaterialRenderToonShading", 524288}};
    // Eight for the renderer and the writer, four light types, then 13 channels and 14 material
    // flags.
    EXPECT_EQ(constants.size(), 8u + 4u + 27u);
    // Values are compared as decimal text, because that is how Eval hands a result back.
    for (const auto& [name, value] : constants)
        EXPECT_EQ(Eval(name), std::to_string(value)) << name;
}

// The cases share one renderer and run in order, so some read what an earlier one left:
// RenderBloom is switched on, found in a wider mask, then switched off.
TEST_F(RenderFamilies, RendererRegistryWordsViewportAndFog) {
    // The aspect setter returns the ratio it replaces, 1 at the start. A flag query is true when
    // one of its bits is set: after setting 8, asking for 8 | 1 gives true. Bit 0x10 set as a
    // system word stays false as a control flag, so the two words are separate. The viewport
    // getter reports the whole output, 800 x 600, even after half of it was chosen.
    Check({
        {"r = RendererSetGlobalAspectRatio(rd, 1.5);", "1"},
        {"r = RendererGetGlobalAspectRatio(rd);", "1.5"},
        {"RendererRegistrySetKey(rd, \"ShadowMapping:Size;\", 512);"
         "r = RendererRegistryGetKey(rd, \"ShadowMapping:Size;\");",
         "512"},
        {"RendererRegistrySetKey(rd, \"PostProcess:Dof:Fast\", true);"
         "r = RendererRegistryGetKey(rd, \"PostProcess:Dof:Fast\");",
         "true"},
        {"RendererRegistrySetKey(rd, \"A:B\", 0.25); r = RendererRegistryGetKey(rd, \"A:B\");",
         "0.25"},
        {"RendererRegistrySetKey(rd, \"A:C\", \"x\"); r = RendererRegistryGetKey(rd, \"A:C\");",
         "x"},
        {"r = RendererRegistryGetKey(rd, \"Nothing:Here;\");", "-1"},
        // An array makes the tag without a value, which reads as missing.
        {"RendererRegistrySetKey(rd, \"A:D\", [1]); r = RendererRegistryGetKey(rd, \"A:D\");", "-1"},
        {"RendererSetControlFlag(rd, RenderBloom, true); r = RendererGetControlWord(rd, 8);",
         "true"},
        {"r = RendererGetControlFlag(rd, RenderBloom | RenderMotionBlur);", "true"},
        {"RendererSetControlWord(rd, 8, false); r = RendererGetControlFlag(rd, RenderBloom);",
         "false"},
        {"RendererSetSystemWord(rd, 0x10, true); r = RendererGetSystemWord(rd, 0x10);", "true"},
        {"r = RendererGetControlFlag(rd, 0x10);", "false"},
        {"RendererSetViewport(rd, 0, 0, 0.5, 0.5); r = V(RendererGetViewport(rd));",
         "0.00,0.00,800.00,600.00"},
        {"RendererSetFog(rd, true, Vector(1, 0, 0, 0.5), 5, 50);"
         "r = RendererGetFogNear(rd) + \",\" + RendererGetFogFar(rd);",
         "5,50"},
        {"local s = RendererGetStatistics(rd);"
         "r = s.object_sent + \",\" + s.object_drawn + \",\" + s.triangle_drawn;",
         "0,0,0"},
    });
    // Counted over the whole table, so a second statement that logged the same complaint would
    // make it 2.
    EXPECT_EQ(Lines("[*] Incorrect binding argument count.\n"), 1);
    // The script got -1 for this key, just as for one that was never set. Looking into the
    // registry itself shows that the tag is there.
    EXPECT_NE(FindMetaTag(&renderer.GetRegistry().GetRoots(), "A:D", false), nullptr);
    // 400 x 300 of the 800 x 600 output.
    EXPECT_EQ(std::vector<int>(renderer.viewport, renderer.viewport + 4),
              (std::vector<int>{0, 0, 400, 300}));
    // The fog colour keeps the alpha the script passed.
    EXPECT_EQ(renderer.GetFogColour().w, 0.5f);
    EXPECT_TRUE(renderer.IsFogEnabled());
}

// Ratios that are no positive finite number are refused: the ratio stays,
// the previous one is returned, and a line says so.
TEST_F(RenderFamilies, AspectRatiosThatAreNoPositiveNumberAreRefused) {
    // 1.25 has an exact binary form, so both the text and the float comparison below can be exact.
    // The "1" is the ratio from before the call.
    ASSERT_EQ(Eval("RendererSetGlobalAspectRatio(rd, 1.25)"), "1");
    // These need more than one test on the native side. Not-a-number compares false with
    // everything, so "at or below 0" would let it through, and plus infinity is above 0 yet still
    // not usable.
    for (const char* ratio : {"0", "-1", "nan", "inf", "-inf"}) {
        // Cleared for each ratio, so the single line counted below belongs to this one.
        log.Clear();
        // The setter answers with the ratio in force before the call. Getting 1.25 on each pass
        // also proves that the previous pass stored nothing.
        EXPECT_EQ(Eval(std::string("RendererSetGlobalAspectRatio(rd, ") + ratio + ")"), "1.25")
            << ratio;
        EXPECT_EQ(Lines("refused: it must be above 0; 1.25 is kept."), 1) << ratio;
    }
    EXPECT_EQ(renderer.GetGlobalAspectRatio(), 1.25f);
}

// Values that are no numbers reach the renderer as 0; the fog keeps a far
// distance beyond its near one.
TEST_F(RenderFamilies, NumbersThatAreNoNumbersReachTheRendererAsZero) {
    // The cases only have to come through; what the renderer received is looked at natively
    // afterwards. The fog case sends two distances that are no numbers and still expects the far
    // one beyond the near one.
    Check({
        {"RendererSetViewport(rd, nan, 0, nan, inf); r = 1;", "1"},
        {"RendererSetFog(rd, true, Vector(nan, 1, 0, nan), nan, nan);"
         "r = RendererGetFogFar(rd) > RendererGetFogNear(rd);",
         "true"},
        {"RendererDrawLineColored(rd, Vector(nan, 0, 0), Vector(1, inf, 0), Vector(nan, 1, 0, 0));"
         "RendererDrawCross(rd, Vector(nan, nan, nan)); r = 1;",
         "1"},
        {"RendererClearFrame(rd, nan, 0.5, inf); r = 1;", "1"},
    });
    // The x was not a number and arrives as 0, and so does the width below.
    EXPECT_EQ(renderer.viewport[0], 0);
    EXPECT_EQ(renderer.viewport[2], 0);
    // The height was infinite and is held at the largest 32-bit integer. Converting an infinite
    // float straight to int is undefined in C++, so the limit has to be applied before the
    // conversion.
    EXPECT_EQ(renderer.viewport[3], 2147483647);
    // The first and last component were passed as not-a-number; both have to be 0 by the time they
    // are stored.
    const nVector& fog = renderer.GetFogColour();
    EXPECT_EQ(fog.x, 0.0f);
    EXPECT_EQ(fog.w, 0.0f);
    // The coloured line, then the cross's three lines in white, all with
    // alpha 1 and numbers only.
    ASSERT_EQ(renderer.lines.size(), 4u);
    EXPECT_EQ(renderer.lines[0].a.x, 0.0f);
    // An infinite coordinate is not zeroed but held at a large finite value, 1.0e9.
    EXPECT_EQ(renderer.lines[0].b.y, 1.0e9f);
    EXPECT_EQ(renderer.lines[0].colour.x, 0.0f);
    // The script passed alpha 0 for this line, so the 1 is put in by the draw call.
    EXPECT_EQ(renderer.lines[0].colour.w, 1.0f);
    // Index 0 is the coloured line; 1 to 3 are the arms of the cross.
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(renderer.lines[i].colour.x, 1.0f);
        // The centre became 0, so the two ends of an arm mirror each other and their x adds up to
        // 0. A value that is not a number would make the sum unequal to anything and fail here.
        EXPECT_EQ(renderer.lines[i].a.x + renderer.lines[i].b.x, 0.0f);
    }
}

// The refused calls come before and after the one good view item, so the checks at the end also
// show that a refusal changes nothing.
TEST_F(RenderFamilies, RendererArgumentErrorsAndTheViewItem) {
    // Three refusals are told apart: a handle of another type, a handle of the right type without
    // an object, and an instance such as Matrix4 where a vector is wanted. NullTexture is no
    // error, since it stands for drawing to the window.
    Check({
        {"RendererGetFogNear(NullItem);", "raised: Expected 'Renderer' got 'Item'"},
        {"RendererGetFogNear(g_engine);", "raised: Expected 'Renderer' got 'Engine'"},
        {"RendererDrawCross(rd, Matrix4());", "raised: Invalid instance type"},
        {"RendererSetViewItemAndApplyView(rd, NullItem);", "raised: CObject is null"},
        {"RendererSetViewItemAndApplyView(rd, scene.findItem(\"Crate\"));",
         "raised: Item is not a camera"},
        {"RendererSetViewItemAndApplyView(rd, scene.findItem(\"Eye\")); r = 1;", "1"},
        {"RendererWrite(rd, NullItem, \"a\", 0, 0, 1, true, 0, Vector());",
         "raised: Expected 'Raster Font' got 'Item'"},
        {"WriterFontGetLineHeight(rd);", "raised: Expected 'Raster Font' got 'Renderer'"},
        {"RendererGrabDisplayToPicture(rd, NullItem);", "raised: Expected 'Picture' got 'Item'"},
        {"RendererSetOutputTexture(rd, NullTexture); r = 1;", "1"},
    });
    // The renderer holds the engine's item, which the scene's managed item wraps, hence
    // GetItemPart.
    EXPECT_EQ(renderer.GetViewItem(), scene->FindItem("Eye", nullptr)->GetItemPart());
    // Only the call with Eye got as far as setting a projection; NullItem and Crate were turned
    // down before that.
    EXPECT_EQ(renderer.Count("SetProjectionMatrix"), 1);
}

// The renderer does not hold its output texture: when the texture dies the
// renderer draws to the window again, and reports the window's size.
TEST_F(RenderFamilies, OutputTextureThatDiesGivesTheWindowBack) {
    // In the second case the script drops its handle, which lets the texture die. In the third the
    // texture is still held by t and is taken off by passing NullTexture. Both ways lead back to
    // 800 x 600.
    Check({
        {"::t <- EngineCreateTexture(g_engine, 64, 32, false); RendererSetOutputTexture(rd, t);"
         "r = V(RendererGetViewport(rd));",
         "0.00,0.00,64.00,32.00"},
        {"t = null; r = V(RendererGetViewport(rd));", "0.00,0.00,800.00,600.00"},
        {"::t <- EngineCreateTexture(g_engine, 16, 16, false); RendererSetOutputTexture(rd, t);"
         "RendererSetOutputTexture(rd, NullTexture); r = V(RendererGetViewport(rd));",
         "0.00,0.00,800.00,600.00"},
    });
    // The 16 x 16 texture is still alive in the script's t, so the null comes from taking it off,
    // not from its death.
    EXPECT_EQ(renderer.GetOutputTexture(), nullptr);
}

// A raster font belongs to the handle that loaded it; copies of the handle
// die with it.
TEST_F(RenderFamilies, RasterFontsBelongToTheirHandle) {
    // The text is written at a y that is not a number, which is checked below. A font whose files
    // are missing gives an invalid handle instead of raising, so scripts have to test it.
    Check({
        {"::font <- RendererLoadWriterFont(rd, \"fonts/arial.nml\", \"fonts/arial\");"
         "r = ObjectIsValid(font);",
         "true"},
        {"r = WriterFontGetLineHeight(font) > 0 && WriterFontGetBaseline(font) > 0;", "true"},
        {"RendererWrite(rd, font, \"Hi\", 0.1, nan, 1, true, WriterAlignMiddle, Vector(1, 0, 0, "
         "0.5)); r = 1;",
         "1"},
        {"r = ObjectIsValid(RendererLoadWriterFont(rd, \"fonts/none.nml\", \"fonts/none\"));",
         "false"},
    });
    // The handle's deleter frees the font (the leak check sees one that is
    // not freed); without one the record could only complain.
    const uint32_t live = nCObject::GetLiveCount();
    // The live count was taken just before, so the drop by exactly one is the font going with its
    // handle.
    ASSERT_EQ(Say("font = null; r = 1;"), "1");
    EXPECT_EQ(nCObject::GetLiveCount(), live - 1);
    EXPECT_FALSE(Logged("lifetime should not be managed by the VM"));
    // One RendererWrite ran, so one text is recorded.
    ASSERT_EQ(renderer.texts.size(), 1u);
    EXPECT_EQ(renderer.texts[0].text, "Hi");
    // The y passed was not a number and arrives as 0.
    EXPECT_EQ(renderer.texts[0].y, 0.0f);
    // WriterAlignMiddle.
    EXPECT_EQ(renderer.texts[0].alignment, 1);
    EXPECT_EQ(renderer.texts[0].colour.w, 0.5f);
}

// Each case sets a value through the lamp handle and reads it back, which shows both what is kept
// and what is changed on the way in.
TEST_F(RenderFamilies, LightsKeepWhatScriptsSet) {
    // Light colours come back with alpha 1 whatever was passed: 0.0 goes in, 1.00 comes out. An
    // integer intensity is read back as a float. The edge angle may be larger than the cone angle,
    // and a type outside the four constants, here 7, is kept as given; the next case puts a spot
    // light back.
    Check({
        {"LightSetDiffuseColor(lamp, Vector(0.2, 0.4, 0.6, 0.0));"
         "r = V(LightGetDiffuseColor(lamp));",
         "0.20,0.40,0.60,1.00"},
        {"LightSetSpecularColor(lamp, Vector(nan, 1, 0, 0)); r = V(LightGetSpecularColor(lamp));",
         "0.00,1.00,0.00,1.00"},
        {"LightSetDiffuseIntensity(lamp, 2); local i = LightGetDiffuseIntensity(lamp);"
         "r = typeof i + \" \" + i;",
         "float 2"},
        {"LightSetSpecularIntensity(lamp, nan); r = LightGetSpecularIntensity(lamp);", "0"},
        {"LightSetConeAngle(lamp, 0.25); LightSetEdgeAngle(lamp, 0.5);"
         "r = LightGetConeAngle(lamp) + \",\" + LightGetEdgeAngle(lamp);",
         "0.25,0.5"},
        {"r = LightGetType(lamp);", "1"},
        {"LightSetType(lamp, 7); r = LightGetType(lamp);", "7"},
        {"LightSetType(lamp, LightTypeSpot); r = LightGetType(lamp);", "3"},
        {"ItemSetPosition(LightGetItem(lamp), Vector(1, 2, 3)); r = V(ItemGetPosition("
         "LightGetItem(lamp)));",
         "1.00,2.00,3.00,1.00"},
        {"r = ObjectIsSame(LightGetItem(lamp), scene.findItem(\"Lamp\"));", "true"},
        {"LightGetType(scene.findItem(\"Lamp\"));", "raised: Expected 'Light' got 'Item'"},
        {"LightGetType(ItemCastToLight(NullItem));", "raised: CObject is null"},
        {"LightSetDiffuseColor(lamp, Matrix3());", "raised: Invalid instance type"},
    });
    // The script moved the lamp through its item handle; the position read from the light shows
    // that both are the same object.
    EXPECT_EQ(light->GetPosition().x, 1.0f);
    EXPECT_EQ(light->GetPosition().z, 3.0f);
}

// The texture is named by a string (a mask of two handles refused every
// call); the same name keeps the texture and its references, a name that
// loads nothing leaves the light without one.
TEST_F(RenderFamilies, ProjectionTextureByName) {
    // The first call loads the texture and gives the reference count that the second one is
    // measured against.
    ASSERT_EQ(Say("LightSetProjectionTexture(lamp, \"textures/crate.tga\"); r = 1;"), "1");
    nTexture* texture = light->GetProjectionMap();
    ASSERT_NE(texture, nullptr);
    // A width above 0 shows that an image was really read.
    EXPECT_EQ(texture->GetWidth() > 0, true);
    // Taken after the first call. If the repeated call took another reference without giving one
    // back, this number would grow.
    const int32_t references = texture->GetRefCount();
    // The call above has already handed the light over, so the count starts again for the second
    // one.
    renderer.light_updates = 0;
    ASSERT_EQ(Say("LightSetProjectionTexture(lamp, \"textures/crate.tga\"); r = 1;"), "1");
    EXPECT_EQ(light->GetProjectionMap(), texture);
    EXPECT_EQ(texture->GetRefCount(), references);
    // Each call hands the light to the renderer at once.
    EXPECT_EQ(renderer.light_updates, 1);
    // A name that cannot be loaded raises nothing. The texture set before is taken off rather than
    // kept.
    ASSERT_EQ(Say("LightSetProjectionTexture(lamp, \"textures/lost.tga\"); r = 1;"), "1");
    EXPECT_EQ(light->GetProjectionMap(), nullptr);
    // The mask asks for a string, so a texture handle is refused even when it is a null one. Only
    // the start of the message is compared.
    EXPECT_EQ(Do("LightSetProjectionTexture(lamp, NullTexture);").rfind("raised: ", 0), 0u);
}

// The cases share the crate's material and change it as they go, so their order matters.
TEST_F(RenderFamilies, MaterialColoursFlagsAndStages) {
    // Unlike light colours, material colours keep the alpha they are given, here 0.5. Stage 0
    // holds the diffuse channel, 1. Writes to stage 6 or -1 and writes of channel 42 or -3 are
    // dropped, so stage 0 still reads 1 after all four. MaterialHasChannel answers false for a
    // channel out of range instead of raising.
    Check({
        {"r = MaterialGetName(m);", "crate"},
        {"r = V(MaterialGetSpecular(m));", "0.30,0.30,0.30,1.00"},
        {"MaterialSetSecular(m, Vector(0.5, 0.25, 0, 0.5)); r = V(MaterialGetSpecular(m));",
         "0.50,0.25,0.00,0.50"},
        {"MaterialSetAmbient(m, Vector(nan, 1, 1, 1)); r = V(MaterialGetAmbient(m));",
         "0.00,1.00,1.00,1.00"},
        {"MaterialSetSelfIllum(m, Vector(0.1, 0, 0, 1)); r = V(MaterialGetSelfIllum(m));",
         "0.10,0.00,0.00,1.00"},
        {"MaterialFlagSet(m, MaterialRenderAdd, true);"
         "r = MaterialFlagGet(m, MaterialRenderAdd | MaterialRenderSub);",
         "true"},
        {"MaterialFlagSet(m, MaterialRenderAdd, false);"
         "r = MaterialFlagGet(m, MaterialRenderAdd | MaterialRenderSub);",
         "false"},
        {"r = MaterialHasChannel(m, ChannelDiffuse) + \",\" + MaterialHasChannel(m, ChannelNormal)"
         " + \",\" + MaterialHasChannel(m, 99) + \",\" + MaterialHasChannel(m, -1);",
         "true,false,false,false"},
        {"r = MaterialStageGetChannel(m, 0) + \",\" + MaterialStageGetChannel(m, 6) + \",\" + "
         "MaterialStageGetChannel(m, -1);",
         "1,0,0"},
        {"MaterialStageSetChannel(m, 6, 1); MaterialStageSetChannel(m, -1, 1);"
         "MaterialStageSetChannel(m, 0, 42); MaterialStageSetChannel(m, 0, -3);"
         "r = MaterialStageGetChannel(m, 0);",
         "1"},
        {"r = ObjectIsSame(MaterialChannelGetTexture(m, ChannelDiffuse),"
         "EngineLoadTexture(g_engine, \"textures/crate.tga\"));",
         "true"},
        {"r = MaterialChannelGetActive(m, ChannelDiffuse);", "true"},
        {"local t = Matrix4(); t.m03 = 2.0; MaterialChannelSetUVMatrix(m, ChannelDiffuse, t);"
         "r = MaterialChannelGetUVMatrix(m, ChannelDiffuse).m03;",
         "2"},
        {"MaterialChannelSetUVMatrix(m, ChannelDiffuse, Vector());",
         "raised: Invalid instance type"},
        {"r = ChannelColor == ChannelLight && ChannelDetail == ChannelDecal;", "true"},
        {"MaterialGetName(NullMaterial);", "raised: CObject is null"},
        {"MaterialGetName(lamp);", "raised: Expected 'Material' got 'Light'"},
    });
    // One line per refused channel. The range 0..10 runs from ChannelNone to ChannelBlendRGB.
    EXPECT_EQ(Lines("Channel 42 is outside 0..10"), 1);
    EXPECT_EQ(Lines("Channel -3 is outside 0..10"), 1);
    // The script's m03 is element 3 of the native matrix.
    EXPECT_EQ(material->GetStage(0)->uv_matrix.m[3], 2.0f);
}

// A channel without a stage, and any channel outside 0..10, logs the fetch
// error; the getters give -1, false and a null texture, the setters change
// nothing.
TEST_F(RenderFamilies, ChannelsWithoutAStageGiveTheFetchError) {
    // ChannelNormal is a valid channel that the crate has no stage for; 11, -1, 99, -5, 12 and
    // 2147483647 lie outside the range. In the MaterialChannelSetTexture case the inner fetch of
    // the diffuse texture succeeds, so the single line comes from the setter.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"r = MaterialChannelGetUVIndex(m, ChannelNormal);", "-1"},
        {"r = MaterialChannelGetActive(m, ChannelNormal);", "false"},
        {"r = ObjectIsValid(MaterialChannelGetTexture(m, ChannelNormal));", "false"},
        {"r = MaterialChannelGetUVIndex(m, 11);", "-1"},
        {"r = MaterialChannelGetUVIndex(m, -1);", "-1"},
        {"r = MaterialChannelGetActive(m, 2147483647);", "false"},
        {"MaterialChannelSetActive(m, 99, true); r = 1;", "1"},
        {"MaterialChannelSetUVIndex(m, -5, 1); r = 1;", "1"},
        {"MaterialChannelSetTexture(m, MaterialChannelGetTexture(m, ChannelDiffuse), 12); r = 1;",
         "1"},
        {"r = M(MaterialChannelGetUVMatrix(m, ChannelNormal));", "identity"},
    };
    // M looks at three elements only, enough to tell an identity from a translated or zeroed
    // matrix. It is defined ahead of the loop because the last case calls it.
    ASSERT_EQ(Say("::M <- function(x) { return x.m00 == 1 && x.m33 == 1 && x.m03 == 0 ? "
                  "\"identity\" : \"other\"; }; r = 1;"),
              "1");
    for (const auto& [statement, result] : cases) {
        // Without this the lines of earlier cases would add up and the count of 1 would fail.
        log.Clear();
        EXPECT_EQ(Say(statement), result) << statement;
        EXPECT_EQ(Lines("[!] Could not fetch texture stage ("), 1) << statement;
    }
    // The log holds only the last case, since the loop clears it before each one. That case asks
    // for ChannelNormal, which is the 6 in the text, so it has to stay last.
    EXPECT_TRUE(Logged("[!] Could not fetch texture stage (6) from material 'crate'.\n"));
}

// The UV index chooses one of three UV sets and is kept in a byte: values
// outside 0..2 are held at the nearest end, with a line, and the stage stays
// active (index 3 switched it off, 256 wrapped to 0).
TEST_F(RenderFamilies, UVIndexIsHeldToTheThreeSets) {
    // Pairs of the index asked for and the index kept. In a byte 259 would wrap to 3 and -1 to
    // 255, so the limit has to be applied to the full integer, before it is narrowed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1", "1"}, {"2", "2"}, {"3", "2"}, {"256", "2"}, {"259", "2"}, {"-1", "0"}, {"0", "0"}};
    for (const auto& [asked, kept] : cases) {
        // The line count below is for this index alone.
        log.Clear();
        EXPECT_EQ(Say("MaterialChannelSetUVIndex(m, ChannelDiffuse, " + asked +
                      "); r = MaterialChannelGetUVIndex(m, ChannelDiffuse);"),
                  kept)
            << asked;
        EXPECT_EQ(Eval("MaterialChannelGetActive(m, ChannelDiffuse)"), "true") << asked;
        // Indices 0, 1 and 2 are kept as asked and log nothing; the other four log one line that
        // names both numbers.
        EXPECT_EQ(Lines("UV map index " + asked + " is outside 0..2: using " + kept + "."),
                  asked == kept ? 0 : 1)
            << asked;
    }
}

// Colour and flag changes reach the renderer only through an update; the
// stage functions update at once.
TEST_F(RenderFamilies, MaterialChangesReachTheRendererOnUpdate) {
    // Starts the record afresh, so the counts below are running totals from here.
    renderer.Clear();
    // The UV matrix belongs with the colour and the flag: setting it sends nothing either,
    // although it is a property of a stage.
    ASSERT_EQ(Say("MaterialSetDiffuse(m, Vector(1, 0, 0, 1));"
                  "MaterialFlagSet(m, MaterialRenderWire, true);"
                  "MaterialChannelSetUVMatrix(m, ChannelDiffuse, Matrix4()); r = 1;"),
              "1");
    EXPECT_EQ(renderer.Count("UpdateMaterial"), 0);
    ASSERT_EQ(Say("MaterialUpdate(m); r = 1;"), "1");
    EXPECT_EQ(renderer.Count("UpdateMaterial"), 1);
    // Three calls with one update each bring the total from 1 to 4. The values are the ones
    // already in place, so an update goes out even when nothing changes.
    ASSERT_EQ(Say("MaterialChannelSetActive(m, ChannelDiffuse, true);"
                  "MaterialChannelSetUVIndex(m, ChannelDiffuse, 0);"
                  "MaterialChannelSetTexture(m, MaterialChannelGetTexture(m, ChannelDiffuse), "
                  "ChannelDiffuse); r = 1;"),
              "1");
    EXPECT_EQ(renderer.Count("UpdateMaterial"), 4);
    // Kept only to compare addresses; it is not followed after the rebuild, which may have
    // released the old map.
    const nShaderMap* before = material->GetShaderMap();
    ASSERT_EQ(Say("MaterialBuildShaderTreeFromFixedFunction(m); r = 1;"), "1");
    EXPECT_NE(material->GetShaderMap(), nullptr);
    EXPECT_NE(material->GetShaderMap(), before);
    // Rebuilding the shader tree sends the material as well, without a call to MaterialUpdate.
    EXPECT_EQ(renderer.Count("UpdateMaterial"), 5);
}

} // namespace
