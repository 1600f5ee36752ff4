// The 2D scene's two costs side by side with plain loops of our own:
//  - a frame of 1,000 sprites, each running a command list that moves and
//    turns it, updated and drawn through the recording renderer, against a
//    loop over plain records doing the same interpolation, the same
//    matrices (world, its inverse, screen), the same two triangles and the
//    same test of the cursor against every quad;
//  - composing a skinned 1024 x 1024 window, against a loop doing the same
//    clears, copies, tiling and alpha shading over plain buffers.
// And what a frame of a skinned 1200 x 880 window full of widgets costs when
// nothing in it changed (with or without a hidden widget among them), and
// when a label beside a long static text changes every frame.
#include "../tests/engine/recording_renderer.h"
#include "../tests/support/log_capture.h"
#include "engine/resourcecache.h"
#include "engine/texture.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "picture/picture.h"
#include "text/font.h"
#include "ui/scene2d.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSprites = 1000;
constexpr int32_t kFrameUnits = 166; // 1/60 s in clock units
constexpr float kFrame = static_cast<float>(kFrameUnits) / 10000.0f;
constexpr float kPi = 3.1415927f;

float Spread(int i, int modulo, float scale) {
    return static_cast<float>((i * 7919) % modulo) * scale;
}

// The recording renderer that also adds up the bytes of the pictures
// uploaded to it.
class CountingRenderer : public nRecordingRenderer {
public:
    using nRecordingRenderer::nRecordingRenderer;
    void UpdateTexture(nTexture*, const void*, int width, int height, int, int) override {
        uploaded += uint64_t(width) * uint64_t(height) * 4;
    }
    uint64_t uploaded = 0;
};

struct Stage {
    nQuietLog quiet;
    nVantor engine;
    CountingRenderer renderer{&engine};
    uint64_t clock = 1000;

    Stage() {
        renderer.Open(1280, 960, 32, 0);
        engine.SetClockSource([](void* self) { return static_cast<Stage*>(self)->clock; }, this);
        engine.UpdateClock();
    }
    void Step() {
        clock += kFrameUnits;
        engine.UpdateClock();
        renderer.Clear();
    }
};

void SetCounters(benchmark::State& state, int items) {
    state.counters["per_item"] = benchmark::Counter(
        items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// --- Sprites ---------------------------------------------------------------------

void BM_SpritesScene(benchmark::State& state) {
    Stage stage;
    nScene2D scene(&stage.engine, nullptr);
    nSharedPtr<nTexture> texture(new nTexture(&stage.engine));
    texture->Alloc(32, 32, RGBA8);
    for (int i = 0; i < kSprites; ++i) {
        const nVector2 at(Spread(i, 1280, 1.0f), Spread(i + 1, 960, 1.0f)), size(32, 32);
        auto* sprite = new nSprite2D(&scene, texture.Get(), nullptr, "s", &at, &size);
        sprite->SetPivot(16, 16);
        const std::string list = "loop 0; toposition 1," + std::to_string(at.x + 50.0f) + "," +
                                 std::to_string(at.y + 20.0f) + " + toangle 1,45; toposition 1," +
                                 std::to_string(at.x) + "," + std::to_string(at.y) +
                                 " + toangle 1,0; next 0;";
        scene.LoadCommandList(list.c_str(), sprite);
    }
    for (auto _ : state) {
        stage.Step();
        scene.Render(true);
        benchmark::DoNotOptimize(stage.renderer.calls.data());
    }
    if (stage.renderer.Count("DrawTriangle") != 2 * kSprites) state.SkipWithError("not drawn");
    SetCounters(state, kSprites);
}

// The same sprites as plain records: two timed phases of moving and turning,
// then the matrices and the quad, and the cursor's hit test.
struct PlainSprite {
    float x, y, angle;
    float from_x, from_y;
    int phase;
    float remaining;
    float world[6], inverse[6], screen[6];
};

void BM_SpritesPlainLoop(benchmark::State& state) {
    Stage stage;
    nSharedPtr<nTexture> texture(new nTexture(&stage.engine));
    texture->Alloc(32, 32, RGBA8);
    std::vector<PlainSprite> sprites(kSprites);
    for (int i = 0; i < kSprites; ++i) {
        PlainSprite& s = sprites[static_cast<size_t>(i)];
        s = {};
        s.x = s.from_x = Spread(i, 1280, 1.0f);
        s.y = s.from_y = Spread(i + 1, 960, 1.0f);
        s.remaining = 1.0f;
    }
    const float iw = 1280.0f, ih = 960.0f;
    for (auto _ : state) {
        stage.Step();
        nRecordingRenderer& r = stage.renderer;
        r.SetViewMatrix(nMatrix4::Identity);
        nMatrix4 projection;
        projection.m[0] = (iw / ih) * (960.0f / 1280.0f);
        r.SetProjectionMatrix(projection);
        for (PlainSprite& s : sprites) {
            const float target_x = s.phase == 0 ? s.from_x + 50.0f : s.from_x;
            const float target_y = s.phase == 0 ? s.from_y + 20.0f : s.from_y;
            const float target_angle = s.phase == 0 ? 45.0f / 180.0f * kPi : 0.0f;
            const float slice = std::min(kFrame, s.remaining);
            const float f = slice / s.remaining;
            s.x = f >= 1.0f ? target_x : s.x + f * (target_x - s.x);
            s.y = f >= 1.0f ? target_y : s.y + f * (target_y - s.y);
            s.angle = f >= 1.0f ? target_angle : s.angle + f * (target_angle - s.angle);
            s.remaining -= slice;
            if (s.remaining <= 0.00001f) {
                s.phase ^= 1;
                s.remaining = 1.0f;
            }
            // World: rotate about the pivot (16, 16) and move; its inverse
            // for picking; the screen matrix into device coordinates.
            const float c = std::cos(s.angle), n = std::sin(s.angle);
            const float w[6] = {c, -n, s.x - 16.0f * c + 16.0f * n,
                                n, c,  s.y - 16.0f * n - 16.0f * c};
            std::memcpy(s.world, w, sizeof w);
            const float det = w[0] * w[4] - w[1] * w[3];
            const float inv[6] = {w[4] / det,  -w[1] / det, (w[1] * w[5] - w[4] * w[2]) / det,
                                  -w[3] / det, w[0] / det,  (w[3] * w[2] - w[0] * w[5]) / det};
            std::memcpy(s.inverse, inv, sizeof inv);
            const float sx = 2.0f / iw, sy = -2.0f / ih;
            const float e[6] = {sx * w[0], sx * w[1], sx * w[2] - 1.0f,
                                sy * w[3], sy * w[4], sy * w[5] + 1.0f};
            std::memcpy(s.screen, e, sizeof e);
            const float local[4][2] = {{0, 0}, {32, 0}, {32, 32}, {0, 32}};
            nVector corners[4];
            for (int k = 0; k < 4; ++k)
                corners[k] = nVector(e[0] * local[k][0] + e[1] * local[k][1] + e[2],
                                     e[3] * local[k][0] + e[4] * local[k][1] + e[5], 0.75f);
            // The recording renderer ignores what it is given; without this
            // the compiler would drop the corners the scene has to work out.
            benchmark::DoNotOptimize(corners);
            const nVector colour(1, 1, 1, 1);
            const nVector2 first[3] = {{0, 0}, {1, 0}, {0, 1}};
            const nVector2 second[3] = {{1, 0}, {1, 1}, {0, 1}};
            r.DrawTriangle(corners[0], corners[1], corners[3], &colour, first, texture.Get(),
                           0x4000);
            r.DrawTriangle(corners[1], corners[2], corners[3], &colour, second, texture.Get(),
                           0x4000);
        }
        r.SetProjectionMatrix(nMatrix4::Identity);
        // The cursor (at the origin, as the scene's is without a window)
        // tested against each quad, topmost first, through the world
        // matrices of this frame.
        int picked = -1;
        for (int i = kSprites - 1; i >= 0 && picked < 0; --i) {
            const float* w = sprites[static_cast<size_t>(i)].world;
            const int x0 = static_cast<int>(w[2]), y0 = static_cast<int>(w[5]);
            const int x1 = static_cast<int>(w[0] * 32.0f + w[1] * 32.0f + w[2]);
            const int y1 = static_cast<int>(w[3] * 32.0f + w[4] * 32.0f + w[5]);
            if (x0 < 0 && 0 < x1 && y0 < 0 && 0 < y1) picked = i;
        }
        benchmark::DoNotOptimize(picked);
        benchmark::DoNotOptimize(sprites.data());
        benchmark::DoNotOptimize(r.calls.data());
    }
    if (stage.renderer.Count("DrawTriangle") != 2 * kSprites) state.SkipWithError("not drawn");
    SetCounters(state, kSprites);
}

// --- Window composition ---------------------------------------------------------------

constexpr int kWindow = 1024;
// Top, left, right, bottom, then the corners.
constexpr int kPieceSize[8][2] = {{8, 24},  {6, 8},   {6, 8},   {8, 6},
                                  {16, 24}, {16, 24}, {16, 16}, {16, 16}};

void MakePiece(nPicture& p, int piece) {
    p.Alloc(static_cast<uint32_t>(kPieceSize[piece][0]),
            static_cast<uint32_t>(kPieceSize[piece][1]), RGBA8);
    uint8_t* bytes = p.GetPixels();
    for (size_t i = 0; i < p.GetBufferSize(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + piece * 17);
}

// A stage whose cache holds the eight skin pieces, and a 2D scene with
// that skin.
struct SkinnedStage : Stage {
    nResourceCache cache;
    std::unique_ptr<nScene2D> scene;

    SkinnedStage() {
        engine.SetResourceCache(&cache);
        const char* names[8] = {"t", "l", "r", "b", "tl", "tr", "bl", "br"};
        for (int i = 0; i < 8; ++i) {
            auto* piece = new nPicture();
            MakePiece(*piece, i);
            piece->SetName(nString(names[i]));
            AddUnique(cache.GetPictureList(), piece);
        }
        scene = std::make_unique<nScene2D>(&engine, nullptr);
        scene->SetSkin(names, 0x80406080, -1, 4, 20, 12, "Default");
    }
    ~SkinnedStage() {
        scene.reset();
        engine.SetResourceCache(nullptr);
    }
};

void BM_WindowCompose(benchmark::State& state) {
    SkinnedStage stage;
    if (!stage.scene->IsSkinLoaded()) state.SkipWithError("no skin");
    const nVector2 size(kWindow, kWindow);
    auto* window = new nWindow(stage.scene.get(), nullptr, "w", nullptr, nullptr, &size);
    for (auto _ : state) {
        window->Compose();
        benchmark::DoNotOptimize(window->GetCacheTexture()->GetPixels());
    }
    SetCounters(state, kWindow * kWindow);
}

// The same picture from plain buffers.
void BM_WindowComposePlainLoop(benchmark::State& state) {
    std::vector<std::vector<uint32_t>> pieces(8);
    for (int i = 0; i < 8; ++i) {
        nPicture p;
        MakePiece(p, i);
        pieces[static_cast<size_t>(i)].resize(p.GetWidth() * p.GetHeight());
        std::memcpy(pieces[static_cast<size_t>(i)].data(), p.GetPixels(), p.GetBufferSize());
    }
    const int w = kWindow, h = kWindow, pitch = kWindow;
    std::vector<uint32_t> picture(static_cast<size_t>(w) * h);
    auto pw = [](int i) { return kPieceSize[i][0]; };
    auto ph = [](int i) { return kPieceSize[i][1]; };
    auto copy = [&](int dx, int dy, int piece, int sy, int count) {
        std::memcpy(&picture[static_cast<size_t>(dy) * pitch + dx],
                    &pieces[static_cast<size_t>(piece)][static_cast<size_t>(sy) * pw(piece)],
                    static_cast<size_t>(count) * 4);
    };
    for (auto _ : state) {
        std::memset(picture.data(), 0, picture.size() * 4);
        for (int y = ph(4); y < h - ph(7); ++y)
            std::fill(&picture[static_cast<size_t>(y) * pitch + pw(4)],
                      &picture[static_cast<size_t>(y) * pitch + w - pw(7)], 0x80406080u);
        for (int y = 0; y < ph(4); ++y) copy(0, y, 4, y, pw(4));
        for (int y = 0; y < ph(5); ++y) copy(w - pw(5), y, 5, y, pw(5));
        for (int y = 0; y < ph(6); ++y) copy(0, h - ph(6) + y, 6, y, pw(6));
        for (int y = 0; y < ph(7); ++y) copy(w - pw(7), h - ph(7) + y, 7, y, pw(7));
        for (int y = ph(4); y < h - ph(6); ++y) copy(0, y, 1, (y - ph(4)) % ph(1), pw(1));
        for (int y = ph(5); y < h - ph(7); ++y) copy(w - pw(2), y, 2, (y - ph(5)) % ph(2), pw(2));
        for (int row = 0; row < ph(0); ++row)
            for (int x = pw(4); x < w - pw(5); x += pw(0))
                copy(x, row, 0, row, std::min(pw(0), w - pw(5) - x));
        for (int row = 0; row < ph(3); ++row)
            for (int x = pw(6); x < w - pw(7); x += pw(3))
                copy(x, h - ph(3) + row, 3, row, std::min(pw(3), w - pw(7) - x));
        const int n = h - ph(4) - ph(7), m = 70 * n / 100;
        for (int i = 0; i < n; ++i) {
            const float f = i < m ? 1.0f - 0.15f * float(i) / float(m)
                                  : 0.85f + 0.15f * float(i - m) / float(n - m);
            const int k = static_cast<int>(f * 255.0f);
            uint8_t* p =
                reinterpret_cast<uint8_t*>(&picture[static_cast<size_t>(ph(4) + i) * pitch]);
            for (int x = 0; x < w; ++x, p += 4) p[3] = static_cast<uint8_t>(p[3] * k / 256);
        }
        benchmark::DoNotOptimize(picture.data());
    }
    SetCounters(state, kWindow * kWindow);
}

// --- Window frames -----------------------------------------------------------------------

// DejaVu Sans as the default system font, read once.
bool OpenFonts() {
    static const bool open = [] {
        static nQuietLog quiet;
        uint8_t* bytes = nullptr;
        const uint32_t size =
            LoadFile("disc:/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", &bytes);
        nIOHandle* handle = g_memory_fs.Open("default.ttf", false, true, false);
        g_memory_fs.Write(handle, bytes, size);
        g_memory_fs.Close(handle);
        std::free(bytes);
        return OpenFontSystem();
    }();
    return open;
}

// A skinned 1200 x 880 window with a column of a title line, a text on one
// line, a row of a check box and two pictures, and a label.
struct DialogStage : SkinnedStage {
    nWindow* window = nullptr;
    nTextWidget* label = nullptr;
    nTextWidget* long_text = nullptr;
    nBitmapWidget* picture = nullptr;

    explicit DialogStage(const std::string& text) {
        for (const char* name : {"icon", "ui/ui_check_true.tga", "ui/ui_check_false.tga"}) {
            auto* icon = new nPicture();
            MakePiece(*icon, 4);
            icon->SetName(nString(name));
            AddUnique(cache.GetPictureList(), icon);
        }
        const nVector2 size(1200, 880);
        window = new nWindow(scene.get(), nullptr, "dialog", "Dialog", nullptr, &size);
        auto* root = new nVSizerWidget(scene.get(), 1);
        root->AddWidget(new nTextWidget(scene.get(), 2, "A dialog of widgets", nullptr, 20));
        long_text = new nTextWidget(scene.get(), 3, text.c_str(), nullptr, 12);
        root->AddWidget(long_text);
        auto* row = new nHSizerWidget(scene.get(), 4);
        row->AddWidget(new nCheckWidget(scene.get(), 5, "An option", nullptr, 14, true));
        picture = new nBitmapWidget(scene.get(), 6, "icon");
        row->AddWidget(picture);
        row->AddWidget(new nBitmapWidget(scene.get(), 7, "icon"));
        root->AddWidget(row);
        label = new nTextWidget(scene.get(), 8, "Frame 0", nullptr, 14);
        root->AddWidget(label);
        window->SetBaseWidget(root);
    }
    void Frame() {
        Step();
        scene->Render(true);
    }
};

// A text of about that many characters.
std::string LongText(int64_t characters) {
    std::string text;
    while (text.size() < static_cast<size_t>(characters)) text += "lorem ipsum dolor ";
    return text;
}

// Frames of a window with a text of 100,000 characters in which nothing
// changes; the argument hides nothing (0), one of its pictures (1) or the
// text (2). The bytes uploaded per frame are counted.
void BM_WindowFrameUnchanged(benchmark::State& state) {
    if (!OpenFonts()) state.SkipWithError("no font");
    DialogStage stage(LongText(100000));
    stage.picture->SetHidden(state.range(0) == 1);
    stage.long_text->SetHidden(state.range(0) == 2);
    stage.Frame();
    stage.renderer.uploaded = 0;
    for (auto _ : state) stage.Frame();
    state.counters["uploaded_MB"] =
        benchmark::Counter(static_cast<double>(stage.renderer.uploaded) / (1 << 20),
                           benchmark::Counter::kAvgIterations);
}

// Frames of a window with a long text (the argument: its characters) while
// the label beside it changes every frame, so the window is composed every
// frame.
void BM_WindowFrameLongText(benchmark::State& state) {
    if (!OpenFonts()) state.SkipWithError("no font");
    DialogStage stage(LongText(state.range(0)));
    stage.Frame();
    int frame = 0;
    for (auto _ : state) {
        stage.label->SetText(("Frame " + std::to_string(++frame)).c_str());
        stage.Frame();
    }
}

BENCHMARK(BM_SpritesScene)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpritesPlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowCompose)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowComposePlainLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowFrameUnchanged)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindowFrameLongText)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace
