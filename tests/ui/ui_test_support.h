// Shared set-up of the 2D scene tests: an engine with a renderer that writes
// down every triangle and upload, a cache and a scratch folder that is the
// only place files are found, a clock the test steps, a script machine, and
// a 2D scene on all of them.
#pragma once

#include "../engine/recording_renderer.h"
#include "../foundation/fs_test_util.h"
#include "../support/log_capture.h"
#include "engine/resourcecache.h"
#include "engine/texture.h"
#include "engine/vantor.h"
#include "script/scriptvm.h"
#include "ui/scene2d.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace uitest {

using Rgba = std::array<uint8_t, 4>;

// An uncompressed 32-bit TGA, top row first, with the pixel (r, g, b, a) the
// function gives for each (x, y).
inline std::string Tga(uint32_t width, uint32_t height,
                       const std::function<Rgba(uint32_t, uint32_t)>& pixel) {
    std::string out(2, '\0');
    out += '\x02';
    out += std::string(9, '\0');
    for (uint32_t v : {width, height}) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8);
    }
    out += '\x20';
    out += '\x28'; // 8 alpha bits, top-left origin
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const Rgba p = pixel(x, y);
            out += static_cast<char>(p[2]);
            out += static_cast<char>(p[1]);
            out += static_cast<char>(p[0]);
            out += static_cast<char>(p[3]);
        }
    return out;
}

inline std::string SolidTga(uint32_t width, uint32_t height, Rgba colour) {
    return Tga(width, height, [colour](uint32_t, uint32_t) { return colour; });
}

inline Rgba PixelAt(const nPicture& picture, uint32_t x, uint32_t y) {
    const uint8_t* p = picture.GetPixelAddress(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// The recording renderer that also keeps what each triangle and upload was.
class DrawRecorder : public nRecordingRenderer {
public:
    struct Triangle {
        nVector corners[3];
        nVector colour;
        bool has_uv = false;
        nVector2 uv[3];
        nTexture* texture = nullptr;
        int flags = 0;
        nMatrix4 projection; // in force when it was drawn
    };
    struct Upload {
        nTexture* texture;
        int width;
        int height;
    };

    using nRecordingRenderer::nRecordingRenderer;

    void DrawTriangle(const nVector& a, const nVector& b, const nVector& c, const nVector* colour,
                      const nVector2* uv, nTexture* texture, int flags) override {
        nRecordingRenderer::DrawTriangle(a, b, c, colour, uv, texture, flags);
        Triangle t;
        t.corners[0] = a;
        t.corners[1] = b;
        t.corners[2] = c;
        t.colour = colour ? *colour : nVector(-1.0f, -1.0f, -1.0f, -1.0f);
        t.has_uv = uv != nullptr;
        for (int i = 0; uv && i < 3; ++i) t.uv[i] = uv[i];
        t.texture = texture;
        t.flags = flags;
        t.projection = projection_matrix;
        triangles.push_back(t);
    }
    void UpdateTexture(nTexture* texture, const void*, int width, int height, int, int) override {
        calls.push_back("UpdateTexture");
        uploads.push_back({texture, width, height});
    }
    void Forget() {
        Clear();
        triangles.clear();
        uploads.clear();
    }
    // The triangles drawn with a texture.
    std::vector<Triangle> With(const nTexture* texture) const {
        std::vector<Triangle> out;
        for (const Triangle& t : triangles)
            if (t.texture == texture) out.push_back(t);
        return out;
    }

    std::vector<Triangle> triangles;
    std::vector<Upload> uploads;
};

class UIFixture : public ::testing::Test {
protected:
    UIFixture() : renderer(&engine) {
        nList<nString> paths;
        paths.Add(nString(dir.Path().c_str()));
        SetSearchPaths(paths);
        engine.SetResourceCache(&cache);
        engine.SetClockSource(&ReadClock, this);
        renderer.Open(1280, 960, 32, 0);
        vm.Open();
        scene = std::make_unique<nScene2D>(&engine, &vm);
    }
    ~UIFixture() override {
        scene.reset();
        vm.Close();
        cache.Clear();
        engine.SetResourceCache(nullptr);
    }

    std::string Put(const std::string& name, const std::string& bytes) {
        return dir.Put(name, bytes);
    }

    // One frame of the given clock units (1/10000 s): the engine clock
    // steps, then the scene renders.
    void Frame(int32_t units = 0, bool skip_script = true) {
        if (!clock_started) {
            engine.UpdateClock();
            clock_started = true;
        }
        clock += static_cast<uint32_t>(units);
        engine.UpdateClock();
        scene->Render(skip_script);
    }

    // Runs script text from a file named after the test.
    bool RunScript(const std::string& text) {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name =
            std::string("ui_") + info->test_suite_name() + "_" + info->name() + ".nut";
        for (char& c : name)
            if (c == '/') c = '_';
        Put(name, text);
        return vm.RunScriptFile(name.c_str());
    }
    // A root-table function as a handler's closure.
    nScriptObject* Function(const char* name) { return vm.FindObject(name, nullptr); }
    std::string RootString(const char* name) {
        nScriptArgument value;
        const char* text = nullptr;
        if (vm.GetVariable(name, value, nullptr)) value.GetValue().GetString(&text);
        return text ? text : "";
    }

    static uint64_t ReadClock(void* self) { return static_cast<UIFixture*>(self)->clock; }

    fstest::ManagerGuard guard;
    fstest::TempDir dir;
    nLogCapture log;
    nVantor engine;
    DrawRecorder renderer;
    nResourceCache cache;
    nSquirrelVM vm{&engine};
    std::unique_ptr<nScene2D> scene;
    uint32_t clock = 1000;
    bool clock_started = false;
};

} // namespace uitest
