// Tracing at 64 x 48 after SeedRand: values worked out by hand at probe
// pixels, the antialiasing border, lights taken when the scene is set,
// interlaced fields, and values that must not break a trace.
#include "../support/counted_stop_query.h"
#include "raytracer_fixture.h"

#include <optional>
#include <regex>

namespace rttest {
namespace {

class Trace : public RaytracerScene {
protected:
    // A white plane of side 8 at z = 0 lit from (0, 5, -5) in (0.5, 0.25,
    // 0.125), with a small cube between the light and the plane point at
    // (0, 1.5625), out of the camera's view.
    void LitPlane(bool shadows) {
        Object("plane", Quad(4.0f, Material({1, 1, 1, 1})), {0, 0, 0});
        Object("blocker", Cube(Material({1, 0, 0, 1})), {0.0f, 3.28f, -2.5f}, {0, 0, 0},
               {0.3f, 0.3f, 0.3f});
        light = Light("lamp", {0.0f, 5.0f, -5.0f}, {0.5f, 0.25f, 0.125f, 1.0f}, shadows);
    }
    nMLight* light = nullptr;
};

TEST_F(Trace, ProbesWorkedOutByHand) {
    // Pixel (32, 24) looks straight at the origin, (32, 12) at (0, 1.5625);
    // (0, 0) misses the plane.
    const struct {
        const char* name;
        bool shadows;
        uint32_t x, y;
        Rgba expected;
    } kCases[] = {
        // Ambient 0.1 plus 0.5, 0.25, 0.125 x cos 45 degrees.
        {"lit at the centre", true, 32, 24, {115, 70, 48, 255}},
        // Cosine 5 / |(0, 3.4375, -5)|.
        {"lit without shadows", false, 32, 12, {130, 78, 51, 255}},
        {"shadowed: ambient only", true, 32, 12, {25, 25, 25, 255}},
        {"miss: the background with its alpha", true, 0, 0, {51, 102, 153, 127}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        LitPlane(c.shadows);
        Tracer();
        nPicture picture;
        ASSERT_TRUE(Render(&picture));
        ASSERT_EQ(picture.GetWidth(), 64u);
        ASSERT_EQ(picture.GetHeight(), 48u);
        EXPECT_TRUE(Near(PixelAt(picture, c.x, c.y), c.expected));
    }
}

TEST_F(Trace, AMirrorShowsWhatItFaces) {
    nMaterial* mirror = Material({0, 0, 0, 1});
    mirror->SetReflection(1.0f);
    Object("mirror", Quad(4.0f, mirror), {0, 0, 0});
    // Behind the camera, facing it: seen only in the mirror.
    nMaterial* glow = Material({0, 0, 0, 1});
    glow->AddFlags(kMaterialFixedFunction);
    glow->SetSelfIllumination({0.3f, 0.6f, 0.9f, 1.0f});
    Object("glow", Quad(20.0f, glow), {0, 0, -20}, {0.0f, 3.1415927f, 0.0f});
    Tracer();
    nPicture picture;
    ASSERT_TRUE(Render(&picture));
    EXPECT_TRUE(Near(PixelAt(picture, 32, 24), {76, 153, 229, 255}));
    // Without reflections the black mirror stays black.
    nRaytracerSettings settings = raytracer->GetSettings();
    settings.Reflections = false;
    raytracer->SetSettings(settings);
    ASSERT_TRUE(Render(&picture));
    EXPECT_TRUE(Near(PixelAt(picture, 32, 24), {0, 0, 0, 255}));
}

TEST_F(Trace, LightsCountAsTheyWereWhenTheSceneWasSet) {
    LitPlane(false);
    light->Activate(false, false);
    scene->ApplyPendingActivations();
    Tracer();
    EXPECT_EQ(raytracer->GetLightCount(), 0u);
    light->Activate(true, false);
    scene->ApplyPendingActivations();
    nPicture picture;
    ASSERT_TRUE(Render(&picture));
    EXPECT_TRUE(Near(PixelAt(picture, 32, 24), {25, 25, 25, 255}));
    // Set again, the scene brings the light in; a deleted light drops out.
    ASSERT_TRUE(raytracer->SetScene(scene.get()));
    ASSERT_TRUE(Render(&picture));
    EXPECT_TRUE(Near(PixelAt(picture, 32, 24), {115, 70, 48, 255}));
    scene->DeleteItem(light);
    scene->FlushDeletionQueue();
    ASSERT_TRUE(Render(&picture));
    EXPECT_TRUE(Near(PixelAt(picture, 32, 24), {25, 25, 25, 255}));
}

TEST_F(Trace, AntialiasingLeavesTheBorderAndLogsTheRate) {
    LitPlane(true);
    Tracer(false);
    nPicture plain;
    ASSERT_TRUE(Render(&plain));
    Tracer(true);
    log.Clear();
    nPicture smooth;
    ASSERT_TRUE(Render(&smooth));
    int changed = 0;
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            const bool border = x == 0 || y == 0 || x == 63 || y == 47;
            const bool same = PixelAt(plain, x, y) == PixelAt(smooth, x, y);
            if (border) {
                EXPECT_TRUE(same) << x << ", " << y;
            }
            changed += same ? 0 : 1;
        }
    // The plane's left and right edges are resampled.
    EXPECT_GT(changed, 10);
    const std::regex line(R"(Raytracing done\. Took \d+\.\d{3} ms\. Ray/s = \d+\.\d{3}\n)");
    int done = 0;
    for (const std::string& l : log.Lines()) done += std::regex_match(l, line) ? 1 : 0;
    EXPECT_EQ(done, 1) << log.Text();
    // A picture too small for an inner pixel stays as the first pass left it.
    for (const auto& [w, h] : {std::pair{2, 48}, std::pair{64, 2}, std::pair{1, 1}}) {
        Tracer(false);
        ASSERT_TRUE(Render(&plain, w, h));
        Tracer(true);
        ASSERT_TRUE(Render(&smooth, w, h));
        EXPECT_TRUE(plain.IsEqual(smooth)) << w << " x " << h;
    }
}

TEST_F(Trace, InterlacedFieldsMergeInLineOrder) {
    LitPlane(true);
    Tracer();
    nPicture full;
    ASSERT_TRUE(Render(&full));
    nRaytracerSettings settings = raytracer->GetSettings();
    settings.Interlace = true;
    settings.StartField = true;
    raytracer->SetSettings(settings);

    nPicture picture;
    EXPECT_FALSE(Render(&picture, 64, 47));
    EXPECT_TRUE(log.Has("[!] Interlaced frame height must be a multiple of 2.\n"));

    raytracer->StartInterlacedSequence();
    ASSERT_TRUE(Render(&picture));
    EXPECT_FALSE(picture.HasPixels());
    EXPECT_EQ(raytracer->GetPreviousField().GetHeight(), 24u);
    ASSERT_TRUE(Render(&picture));
    ASSERT_TRUE(picture.HasPixels());
    ASSERT_EQ(picture.GetHeight(), 48u);
    EXPECT_FALSE(raytracer->GetPreviousField().HasPixels());
    for (uint32_t y = 0; y < 48; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            ASSERT_TRUE(Near(PixelAt(picture, x, y), PixelAt(full, x, y))) << x << ", " << y;

    // A new size within a pair: logged, and the field stands alone.
    raytracer->StartInterlacedSequence();
    ASSERT_TRUE(Render(&picture));
    ASSERT_TRUE(Render(&picture, 32, 24));
    EXPECT_TRUE(log.Has("[!] Unexpected frame dimension change during interlaced sequence "
                        "rendering.\n"));
    EXPECT_EQ(picture.GetWidth(), 32u);
    EXPECT_EQ(picture.GetHeight(), 12u);
    EXPECT_FALSE(raytracer->GetPreviousField().HasPixels());

    // Without half-height fields every trace is a whole frame of its own:
    // nothing is kept for a pair, and an odd height still fails.
    settings.HalfHeightFields = false;
    raytracer->SetSettings(settings);
    raytracer->StartInterlacedSequence();
    for (int trace = 0; trace < 2; ++trace) {
        SCOPED_TRACE(trace);
        ASSERT_TRUE(Render(&picture));
        EXPECT_TRUE(picture.IsEqual(full));
        EXPECT_FALSE(raytracer->GetPreviousField().HasPixels());
    }
    EXPECT_FALSE(Render(&picture, 64, 47));
}

TEST_F(Trace, BadValuesNeitherBreakNorBlowUpATrace) {
    LitPlane(true);
    nRaytracer& tracer = Tracer();
    nRaytracerSettings settings = tracer.GetSettings();
    const struct {
        int32_t directions, bounces, samples;
        uint32_t expected_count;
        int32_t expected_bounces, expected_samples;
    } kSettings[] = {{10000, 1000000, 0, 64 * 64, 8, 1},
                     {-3, -1, -5, 0, 0, 1},
                     {3, 2, 1000, 9, 2, 16}};
    for (const auto& s : kSettings) {
        settings.GIDirections = s.directions;
        settings.GIBounces = s.bounces;
        settings.AASubSamples = s.samples;
        tracer.SetSettings(settings);
        EXPECT_EQ(tracer.GetSpread(31).GetCount(), s.expected_count);
        EXPECT_EQ(tracer.GetSettings().GIBounces, s.expected_bounces);
        EXPECT_EQ(tracer.GetSettings().AASubSamples, s.expected_samples);
    }
    // Empty direction sets gather nothing and occlude nothing.
    settings = nRaytracerSettings();
    settings.GIDirections = 0;
    settings.GlobalIllum = true;
    settings.Occlusion = true;
    settings.Antialias = true;
    settings.AASubSamples = 0;
    tracer.SetSettings(settings);
    nPicture picture;
    ASSERT_TRUE(Render(&picture, 16, 12));

    // Sizes: nothing to draw, or more than a picture may have.
    log.Clear();
    EXPECT_FALSE(Render(&picture, 0, 48));
    EXPECT_FALSE(Render(&picture, 64, -1));
    EXPECT_EQ(log.Count("[!] Raytracer frame size 0 x 48 is not positive.\n"), 1);
    scene->SetCurrentCamera(nullptr);
    picture.Clear();
    EXPECT_FALSE(Render(&picture, 1000000, 2000000));
    EXPECT_TRUE(log.Has("[*] Raytracer frame size held at 4096 x 4096.\n"));
    EXPECT_FALSE(picture.HasPixels());
}

TEST_F(Trace, FaultsOfTheSceneAndItsMaterialsAreSound) {
    // No lights at all: the scene is set all the same.
    Object("plane", Quad(4.0f, Material({1, 1, 1, 1})), {0, 0, 0});
    ASSERT_TRUE(Tracer().SetScene(scene.get()));
    EXPECT_EQ(raytracer->GetLightCount(), 0u);

    // A geometry whose material slot is empty shades with the default
    // (white) material.
    nGeometry* orphan = Quad(4.0f, Material({0, 1, 0, 1}));
    orphan->SetMaterial(0, nullptr);
    ASSERT_EQ(orphan->GetMaterialFromIndex(0), nullptr);
    scene->DeleteItem(scene->FindItem("plane", nullptr));
    scene->FlushDeletionQueue();
    Object("orphan", orphan, {0, 0, 0});
    Tracer();
    nPicture picture;
    ASSERT_TRUE(Render(&picture));
    EXPECT_TRUE(Near(PixelAt(picture, 32, 24), {25, 25, 25, 255}));

    // A half-transparent surface with a refractive index of 0 (or less)
    // bends nothing, with Fresnel too: the same picture as an index of 1.
    nMaterial* glass = Material({1, 1, 1, 1});
    glass->SetOpacity(0.5f);
    orphan->SetMaterial(0, glass);
    Object("behind", Quad(8.0f, Material({0, 0, 1, 1})), {0, 0, 5});
    nRaytracerSettings settings;
    settings.Antialias = false;
    settings.Fresnel = true;
    Rgba reference{};
    for (float index : {1.0f, 0.0f, -2.0f}) {
        SCOPED_TRACE(index);
        glass->SetIndexOfRefraction(index);
        Tracer().SetSettings(settings);
        ASSERT_TRUE(Render(&picture));
        if (index == 1.0f)
            reference = PixelAt(picture, 32, 24);
        else
            EXPECT_EQ(PixelAt(picture, 32, 24), reference);
    }
    EXPECT_NE(reference, (Rgba{0, 0, 0, 255}));

    // A camera aspect of 0 reads as square, like the viewport's.
    camera->GetCamera()->SetAspectRatio(-1.0f);
    ASSERT_TRUE(Render(&picture));
    nPicture square(picture);
    camera->GetCamera()->SetAspectRatio(0.0f);
    ASSERT_TRUE(Render(&picture));
    EXPECT_TRUE(picture.IsEqual(square));
}

// A room around the camera, seen from inside, gathering light from every
// wall: each pixel sends thousands of rays, each bounce thousands more from
// each hit. A stop request is looked at before each row and pixel and every
// so many rays within a pixel, so even a gathering no trace could finish
// ends, and the trace gives nothing.
TEST_F(Trace, AStopRequestEndsATraceEvenWithinOnePixel) {
    nMaterial* wall = Material({0.8f, 0.8f, 0.8f, 1});
    wall->SetFlags(wall->GetFlags() | kMaterialDoubleSided);
    Object("room", Cube(wall), {0.0f, 0.0f, -10.0f}, {0, 0, 0}, {20.0f, 20.0f, 20.0f});
    const struct {
        const char* name;
        int32_t directions, bounces;
        int32_t stop_at; // the ask that finds the request
        int32_t asks;    // asks the trace makes in all
    } kCases[] = {
        // One pixel: the row, the pixel, then within the pixel's rays.
        {"within the first pixel", 64, 1, 3, 3},
        {"a gathering of 4096^8 rays a pixel", 64, 8, 3, 3},
        {"before the first row", 8, 1, 1, 1},
    };
    std::optional<nCountedStopQuery> asked(std::in_place);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        nRaytracer& tracer = Tracer();
        nRaytracerSettings settings = tracer.GetSettings();
        settings.GlobalIllum = true;
        settings.GIDirections = c.directions;
        settings.GIBounces = c.bounces;
        tracer.SetSettings(settings);
        asked->Reset(c.stop_at);
        log.Clear();
        nPicture picture;
        EXPECT_FALSE(Render(&picture, 1, 1));
        EXPECT_EQ(asked->asks, c.asks);
        EXPECT_FALSE(picture.HasPixels());
        ASSERT_EQ(log.Lines().size(), 1u) << log.Text();
        EXPECT_EQ(log.Lines()[0].rfind("[*] Raytracing aborted after ", 0), 0u) << log.Text();
    }
    // Without a request the same raytracer traces again.
    asked.reset();
    nRaytracerSettings settings = raytracer->GetSettings();
    settings.GIDirections = 2;
    settings.GIBounces = 1;
    raytracer->SetSettings(settings);
    nPicture picture;
    EXPECT_TRUE(Render(&picture, 2, 2));
    EXPECT_TRUE(picture.HasPixels());
}

TEST_F(Trace, NothingToTraceWithoutSceneOrCamera) {
    nRaytracer tracer(&engine);
    nPicture picture;
    EXPECT_FALSE(tracer.Trace(&picture, 8, 8));
    EXPECT_FALSE(tracer.SetScene(nullptr));
    EXPECT_FALSE(tracer.Trace(&picture, 8, 8));
    // A scene that goes while the raytracer holds it.
    auto other = std::make_unique<nScene>(&engine, &vm);
    other->AddCamera("c");
    tracer.SetScene(other.get());
    other.reset();
    EXPECT_EQ(tracer.GetScene(), nullptr);
    EXPECT_FALSE(tracer.Trace(&picture, 8, 8));
}

} // namespace
} // namespace rttest
