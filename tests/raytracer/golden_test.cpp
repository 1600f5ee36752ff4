// Regression pictures: four small scenes traced at 64 x 48 after SeedRand
// and compared per channel, within one step, with the TGA files under
// golden/. Run with OV_RAYTRACER_WRITE_GOLDEN=1 to write the files again
// (after a change that is meant to alter the pictures) instead of comparing.
#include "picture/piccodec.h"
#include "raytracer_fixture.h"

#include <cstdlib>
#include <functional>
#include <string>

#ifndef OV_RAYTRACER_GOLDEN_DIR
#define OV_RAYTRACER_GOLDEN_DIR "tests/raytracer/golden"
#endif

namespace rttest {
namespace {

class Golden : public RaytracerScene {
protected:
    // A grey floor seen from above the camera's line, a red cube on it and
    // a warm light that casts the cube's shadow.
    void Room() {
        Object("floor", Quad(6.0f, Material({0.8f, 0.8f, 0.8f, 1})), {0, -1, 0},
               {1.5707964f, 0, 0});
        Object("wall", Quad(8.0f, Material({0.3f, 0.5f, 0.8f, 1})), {0, 0, 6});
        Object("cube", Cube(Material({0.9f, 0.2f, 0.1f, 1})), {-1.0f, 0.0f, 1.0f},
               {0.0f, 0.6f, 0.0f}, {0.8f, 0.8f, 0.8f});
        nMLight* light = Light("lamp", {3.0f, 4.0f, -3.0f}, {1.0f, 0.9f, 0.7f, 1.0f}, true);
        light->GetLight()->SetSpecularIntensity(0.5f);
        camera->GetItemPart()->SetPosition({0.0f, 1.5f, -8.0f});
        camera->GetItemPart()->SetRotation({0.2f, 0.0f, 0.0f});
    }

    void Check(const char* name, const nRaytracerSettings& settings) {
        Tracer().SetSettings(settings);
        nPicture picture;
        ASSERT_TRUE(Render(&picture));
        const std::string path = std::string(OV_RAYTRACER_GOLDEN_DIR "/") + name + ".tga";
        if (std::getenv("OV_RAYTRACER_WRITE_GOLDEN")) {
            ASSERT_TRUE(SavePictureToTGA(path.c_str(), picture));
            return;
        }
        nPicture golden;
        ASSERT_TRUE(golden.LoadContent(path.c_str())) << path;
        ASSERT_TRUE(golden.Convert(RGBA8));
        ASSERT_EQ(golden.GetWidth(), picture.GetWidth());
        ASSERT_EQ(golden.GetHeight(), picture.GetHeight());
        int off = 0;
        for (uint32_t y = 0; y < picture.GetHeight(); ++y)
            for (uint32_t x = 0; x < picture.GetWidth(); ++x)
                if (!Near(PixelAt(picture, x, y), PixelAt(golden, x, y)) && ++off <= 5)
                    ADD_FAILURE() << name << " at " << x << ", " << y << ": "
                                  << Near(PixelAt(picture, x, y), PixelAt(golden, x, y)).message();
        EXPECT_EQ(off, 0) << name;
    }

    static nRaytracerSettings Plain() {
        nRaytracerSettings settings;
        settings.Antialias = false;
        return settings;
    }
};

TEST_F(Golden, DiffuseWithShadows) {
    Room();
    Check("diffuse_shadows", Plain());
}

TEST_F(Golden, MirrorAndGlass) {
    Room();
    nMaterial* mirror = Material({0.05f, 0.05f, 0.05f, 1});
    mirror->SetReflection(0.8f);
    Object("mirror", Quad(1.5f, mirror), {2.0f, 0.5f, 3.0f}, {0.0f, -0.5f, 0.0f});
    nMaterial* glass = Material({0.6f, 1.0f, 0.7f, 1});
    glass->SetOpacity(0.3f);
    glass->SetIndexOfRefraction(1.5f);
    Object("glass", Cube(glass), {0.8f, -0.3f, -1.0f}, {0.3f, 0.4f, 0.0f}, {0.6f, 0.6f, 0.6f});
    nRaytracerSettings settings = Plain();
    settings.Fresnel = true;
    Check("mirror_glass", settings);
}

TEST_F(Golden, GlobalIllumination) {
    Room();
    nRaytracerSettings settings = Plain();
    settings.GlobalIllum = true;
    settings.GIDirections = 4;
    settings.Occlusion = true;
    Check("global_illumination", settings);
}

TEST_F(Golden, Antialiasing) {
    Room();
    nRaytracerSettings settings;
    settings.Antialias = true;
    settings.AASubSamples = 4;
    settings.AAJitter = true;
    Check("antialiasing", settings);
}

} // namespace
} // namespace rttest
