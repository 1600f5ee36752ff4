// The Raytracer family through scripts: the raytracer a script owns, the
// settings each setter applies, traces into TGA files (interlaced pairs
// included) and the binding errors.
#include "../foundation/fs_test_util.h"
#include "foundation/filesystem.h"
#include "raytracer_fixture.h"
#include "script/cobject.h"
#include "scriptapi/registration.h"

#include <cstdio>

namespace rttest {
namespace {

class RaytracerScript : public RaytracerScene {
protected:
    void SetUp() override {
        RaytracerScene::SetUp();
        ASSERT_TRUE(RegisterScriptAPI(vm.GetInterpreter()));
        vm.SetVariable("engine", nScriptArgument(kObjectTypeEngine, static_cast<void*>(&engine)),
                       nullptr);
        vm.SetVariable("scene", nScriptArgument(kObjectTypeScene, static_cast<void*>(scene.get())),
                       nullptr);
        vm.SetVariable("nulltracer", nScriptArgument(kObjectTypeRaytracer, nullptr), nullptr);
        Object("plane", Quad(4.0f, Material({1, 1, 1, 1})), {0, 0, 0});
        Light("lamp", {0.0f, 5.0f, -5.0f}, {0.5f, 0.25f, 0.125f, 1.0f}, true);
    }
    // Named after the test, in the test's own folder.
    std::string Prefix() const {
        const char* test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        return files / (std::string("rt_") + test);
    }
    // What the statement leaves in r (tostring), or "raised: <error>".
    std::string Do(const std::string& statement) {
        const std::string path = Prefix() + ".nut";
        const std::string text =
            "r <- \"\";\ntry { " + statement + " } catch (e) { r = \"raised: \" + e; }\n";
        SaveFile(path.c_str(), text.data(), static_cast<uint32_t>(text.size()));
        if (!vm.RunScriptFile(path.c_str())) return "<script failed>";
        nScriptArgument value;
        const char* result = nullptr;
        if (!vm.GetVariable("r", value, nullptr) || !value.GetValue().GetString(&result)) return "?";
        return result ? result : "";
    }
    std::string File(const char* name) { return Prefix() + "_" + name + ".tga"; }

    fstest::TempDir files;
};

TEST_F(RaytracerScript, TracesIntoFilesOnlyWhenThereArePixels) {
    const std::string one = File("one"), odd = File("odd"), first = File("first"),
                      second = File("second");
    for (const std::string& f : {one, odd, first, second}) std::remove(f.c_str());
    const struct {
        std::string statement;
        std::string result;
    } kSteps[] = {
        {"rt <- EngineNewRaytracer(engine); r = RaytracerTrace(rt, \"" + one + "\", 16, 12);",
         "false"},
        {"r = RaytracerSetScene(rt, scene);", "true"},
        {"r = RaytracerTrace(rt, \"" + one + "\", 16, 12);", "true"},
        {"RaytracerSetInterlace(rt, true, true); r = RaytracerTrace(rt, \"" + odd + "\", 16, 11);",
         "false"},
        {"RaytracerStartInterlacedSequence(rt); r = RaytracerTrace(rt, \"" + first + "\", 16, 12);",
         "false"},
        {"r = RaytracerTrace(rt, \"" + second + "\", 16, 12);", "true"},
    };
    for (const auto& step : kSteps) EXPECT_EQ(Do(step.statement + " r = r.tostring();"), step.result)
        << step.statement;
    nPicture picture;
    ASSERT_TRUE(picture.LoadContent(one.c_str()));
    EXPECT_EQ(picture.GetWidth(), 16u);
    EXPECT_EQ(picture.GetHeight(), 12u);
    EXPECT_FALSE(CheckFileExists(odd.c_str()));
    EXPECT_FALSE(CheckFileExists(first.c_str()));
    nPicture merged;
    ASSERT_TRUE(merged.LoadContent(second.c_str()));
    EXPECT_EQ(merged.GetHeight(), 12u);
    // The merged frame is the plain one, line for line.
    for (uint32_t y = 0; y < 12; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            EXPECT_TRUE(Near(PixelAt(merged, x, y), PixelAt(picture, x, y))) << x << ", " << y;
}

TEST_F(RaytracerScript, SettersApplyTheWholeRecord) {
    nRaytracer* tracer = &Tracer();
    vm.SetVariable("rt", nScriptArgument(kObjectTypeRaytracer, static_cast<void*>(tracer)),
                   nullptr);
    ASSERT_EQ(Do("RaytracerSetAntialias(rt, false, 3, 0.5, true);"
                 "RaytracerSetGlobalIllum(rt, true, 5, 2);"
                 "RaytracerSetInterlace(rt, true, false);"),
              "");
    const nRaytracerSettings s = tracer->GetSettings();
    EXPECT_FALSE(s.Antialias);
    EXPECT_EQ(s.AASubSamples, 3);
    EXPECT_FLOAT_EQ(s.AAThreshold, 0.5f);
    EXPECT_TRUE(s.AAJitter);
    EXPECT_TRUE(s.GlobalIllum);
    EXPECT_EQ(s.GIDirections, 5);
    EXPECT_EQ(s.GIBounces, 2);
    EXPECT_TRUE(s.Interlace);
    EXPECT_FALSE(s.StartField);
    // Fields no setter touches keep their defaults; the sets were rebuilt.
    EXPECT_EQ(s.ShadowDepth, 32);
    EXPECT_EQ(tracer->GetSpread(0).GetCount(), 25u);
    // Values that would allocate or divide without bound are held.
    ASSERT_EQ(Do("RaytracerSetGlobalIllum(rt, true, 10000, 1000000);"
                 "RaytracerSetAntialias(rt, true, -4, 0.5, false);"),
              "");
    EXPECT_EQ(tracer->GetSpread(31).GetCount(), 64u * 64u);
    EXPECT_EQ(tracer->GetSettings().AASubSamples, 1);
}

TEST_F(RaytracerScript, TheScriptOwnsTheRaytracer) {
    const uint32_t before = nCObject::GetLiveCount();
    ASSERT_EQ(Do("rt <- EngineNewRaytracer(engine); RaytracerSetScene(rt, scene);"
                 "local copy = rt;"),
              "");
    EXPECT_EQ(nCObject::GetLiveCount(), before + 1);
    // The obsolete call only warns; the object stays.
    log.Clear();
    EXPECT_EQ(Do("RaytracerDeleteSelf(rt); r = RaytracerTrace(rt, \"" + File("kept") +
                 "\", 8, 6).tostring();"),
              "true");
    EXPECT_TRUE(log.Has("[*] RaytracerDeleteSelf() is now obsolete, you can remove this call.\n"));
    // The last reference goes: so do the record and the raytracer (the
    // sanitizer's leak check holds the latter), which lets go of the scene.
    ASSERT_EQ(Do("rt = null;"), "");
    EXPECT_EQ(nCObject::GetLiveCount(), before);
    scene.reset();
}

TEST_F(RaytracerScript, BindingErrors) {
    const struct {
        std::string statement;
        std::string result;
    } kCases[] = {
        {"RaytracerSetScene(EngineNewRaytracer(engine), engine);",
         "raised: Expected 'Scene' got 'Engine'"},
        {"RaytracerTrace(scene, \"x.tga\", 4, 4);", "raised: Expected 'Raytracer' got 'Scene'"},
        {"EngineNewRaytracer(scene);", "raised: Expected 'Engine' got 'Scene'"},
        {"RaytracerSetInterlace(nulltracer, true, true);", "raised: CObject is null"},
        {"RaytracerStartInterlacedSequence(nulltracer);", "raised: CObject is null"},
        {"RaytracerSetAntialias(nulltracer, true, 4, 0.1, false);", "raised: CObject is null"},
        {"RaytracerSetGlobalIllum(nulltracer, true, 4, 1);", "raised: CObject is null"},
        {"RaytracerDeleteSelf(nulltracer);", ""},
        {"RaytracerDeleteSelf(scene);", ""},
    };
    for (const auto& c : kCases) EXPECT_EQ(Do(c.statement), c.result) << c.statement;
}

} // namespace
} // namespace rttest
