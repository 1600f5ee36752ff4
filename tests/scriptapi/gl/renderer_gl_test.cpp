// The Renderer and Light families on the OpenGL renderer, through the player
// on a 256 x 256 window of the off-screen video driver: each run plays the
// project of data/api with one check of checks.nut, whose per-frame part
// draws with the renderer's functions and reads the result back at once
// through the natives below (probes with a tolerance, never a whole
// picture).
#include "player/player.h"

#include "../api_player_support.h"
#include "gl3_renderer.h"
#include "scene/light.h"
#include "scene/mitem.h"
#include "script/cobject.h"
#include "scriptapi/arguments.h"
#include "scriptapi/registration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 256;

// The pixel (x, y) of what is drawn into now (the window or an output
// texture), y from the bottom, as 0xRRGGBB.
SQInteger TestProbe(HSQUIRRELVM vm) {
    uint8_t rgba[4] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(GetIntArgument(vm, 2), GetIntArgument(vm, 3), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba);
    sq_pushinteger(vm, (rgba[0] << 16) | (rgba[1] << 8) | rgba[2]);
    return 1;
}

// How many pixels of the window are within 40 of the colour in each channel.
SQInteger TestCountColour(HSQUIRRELVM vm) {
    std::vector<uint8_t> rgba(size_t{4} * kSize * kSize);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    const int want[3] = {GetIntArgument(vm, 2), GetIntArgument(vm, 3), GetIntArgument(vm, 4)};
    int count = 0;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        bool near = true;
        for (int c = 0; c < 3; ++c) near = near && std::abs(rgba[i + c] - want[c]) <= 40;
        count += near;
    }
    sq_pushinteger(vm, count);
    return 1;
}

SQInteger TestGLError(HSQUIRRELVM vm) {
    sq_pushinteger(vm, static_cast<SQInteger>(glGetError()));
    return 1;
}

// The name of the program the renderer lights the light with; "" for none.
SQInteger TestLightProgram(HSQUIRRELVM vm) {
    nMItem* item = nullptr;
    if (SQInteger error = GetObjectArgument(vm, 2, kObjectTypeLight, &item)) return error;
    nLight* light = static_cast<nMLight*>(item)->GetLight();
    const auto* data = dynamic_cast<const nGL3Renderer::GL_LightData*>(
        static_cast<nRenderData*>(light->GetRendererData()));
    const char* name =
        data && data->light_shader ? data->light_shader->GetName().CStr() : nullptr;
    sq_pushstring(vm, name ? name : "", -1);
    return 1;
}

class ApiPlayerGL : public ApiPlayerRun {
protected:
    // Sets the project up with the check on a 256 x 256 window, installs
    // the probes, then plays frames until the check ends the run: 0 when it
    // ended normally, 3 when it was stopped, 4 when it did not end.
    int Play(const std::string& check, std::vector<std::string> extra = {}) {
        extra.insert(extra.end(), {"-C", "gl.cfg", "-S", OV_SHADER_DATA_DIR});
        const std::vector<std::string> arguments = Arguments(check, "gl2", extra);
        std::vector<const char*> argv;
        for (const std::string& argument : arguments) argv.push_back(argument.c_str());
        nStandalonePlayer player;
        player.Initialize();
        if (!player.ParseCommandLine(static_cast<int>(argv.size()), argv.data())) return 1;
        player.LoadEngineConfig(player.GetEngineConfigPath(nullptr).CStr());
        if (!player.Setup()) return 2;
        HSQUIRRELVM vm = player.GetProject().GetMachine().GetInterpreter();
        const nScriptFunctionEntry probes[] = {
            {TestProbe, "TestProbe", ".ii"},
            {TestCountColour, "TestCountColour", ".iii"},
            {TestGLError, "TestGLError", "."},
            {TestLightProgram, "TestLightProgram", ".x"},
        };
        RegisterScriptFunctions(vm, probes);
        int frames = 0;
        while (frames < 20 && player.Frame()) ++frames;
        const bool aborted = player.CheckAbort();
        player.Shutdown();
        return frames < 20 ? (aborted ? 3 : 0) : 4;
    }
};

// Clear, viewport, output texture and fog read back, each with no GL error;
// numbers that are no numbers reach GL as numbers.
TEST_F(ApiPlayerGL, ClearViewportOutputAndFogShow) {
    for (const char* check : {"gl_draw", "gl_fog"}) {
        EXPECT_EQ(Play(check, std::string(check) == "gl_fog" ? std::vector<std::string>{"-safe_mode"}
                                                            : std::vector<std::string>{}),
                  0)
            << check << "\n"
            << Failure();
        EXPECT_FALSE(log.Has("[!] Killing VM")) << check;
    }
}

// The light's program follows its projection texture in the frame the
// script sets it.
TEST_F(ApiPlayerGL, ProjectionTextureChangesTheLightsProgramAtOnce) {
    EXPECT_EQ(Play("gl_light"), 0) << Failure();
}

// Lines, crosses and raster text from a script show where they are drawn
// and nowhere else, on both paths.
TEST_F(ApiPlayerGL, LinesCrossesAndTextShowOnAndOffWhereDrawn) {
    for (const bool safe : {false, true}) {
        EXPECT_EQ(Play("gl_debug", safe ? std::vector<std::string>{"-safe_mode"}
                                        : std::vector<std::string>{}),
                  0)
            << (safe ? "fixed-function" : "deferred") << "\n"
            << Failure();
    }
}

// A material's colour changes show on the fixed-function path once the
// material is updated, not when the script sets them.
TEST_F(ApiPlayerGL, MaterialColoursShowAfterTheUpdate) {
    EXPECT_EQ(Play("gl_material", {"-safe_mode"}), 0) << Failure();
}

} // namespace
