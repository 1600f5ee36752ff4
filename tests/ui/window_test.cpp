// Windows compose their pictures on the CPU: the eight-piece skin read from
// TGA files, background colours and pictures, shading and the title; every
// pixel is checked against the composition worked out here from the pieces.
#include "ui_test_support.h"

#include "text/font.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using uitest::Rgba;

struct Piece {
    const char* file;
    uint32_t width, height;
    // The piece's pixels: its own red, x and y in green and blue, an alpha
    // that varies.
    Rgba At(uint32_t x, uint32_t y, uint8_t red) const {
        return {red, static_cast<uint8_t>(10 * x + 1), static_cast<uint8_t>(10 * y + 1),
                static_cast<uint8_t>(150 + 7 * x + 3 * y)};
    }
};

// In the order SetSkin takes them: top, left, right, bottom, then the
// corners top-left, top-right, bottom-left, bottom-right.
constexpr Piece kPieces[8] = {
    {"skin/t.tga", 3, 8},  {"skin/l.tga", 4, 3},   {"skin/r.tga", 5, 2},  {"skin/b.tga", 2, 6},
    {"skin/tl.tga", 7, 9}, {"skin/tr.tga", 6, 10}, {"skin/bl.tga", 8, 5}, {"skin/br.tga", 5, 7},
};
constexpr uint32_t kBackground = 0x80402010; // packed, red in the low byte

uint8_t Red(int piece) { return static_cast<uint8_t>(20 + 25 * piece); }

// The picture a skinned window of w x h composes into a pw x ph picture,
// step by step as the skin is laid down.
std::vector<Rgba> ExpectedSkin(int64_t w, int64_t h, uint32_t pw, uint32_t ph) {
    std::vector<Rgba> out(size_t{pw} * ph, Rgba{0, 0, 0, 0});
    auto put = [&](int64_t x, int64_t y, Rgba c) {
        if (x >= 0 && y >= 0 && x < pw && y < ph) out[size_t(y) * pw + size_t(x)] = c;
    };
    auto piece = [](int i, int64_t x, int64_t y) {
        return kPieces[i].At(static_cast<uint32_t>(x), static_cast<uint32_t>(y), Red(i));
    };
    const Piece &T = kPieces[0], &L = kPieces[1], &R = kPieces[2], &B = kPieces[3],
                &TL = kPieces[4], &TR = kPieces[5], &BL = kPieces[6], &BR = kPieces[7];
    const Rgba bg{0x10, 0x20, 0x40, 0x80};
    for (int64_t y = TL.height; y < h - BR.height; ++y)
        for (int64_t x = TL.width; x < w - BR.width; ++x) put(x, y, bg);
    for (int64_t y = 0; y < TL.height; ++y)
        for (int64_t x = 0; x < TL.width; ++x) put(x, y, piece(4, x, y));
    for (int64_t y = 0; y < TR.height; ++y)
        for (int64_t x = 0; x < TR.width; ++x) put(w - TR.width + x, y, piece(5, x, y));
    for (int64_t y = 0; y < BL.height; ++y)
        for (int64_t x = 0; x < BL.width; ++x) put(x, h - BL.height + y, piece(6, x, y));
    for (int64_t y = 0; y < BR.height; ++y)
        for (int64_t x = 0; x < BR.width; ++x)
            put(w - BR.width + x, h - BR.height + y, piece(7, x, y));
    for (int64_t y = TL.height; y < h - BL.height; ++y)
        for (int64_t x = 0; x < L.width; ++x) put(x, y, piece(1, x, (y - TL.height) % L.height));
    for (int64_t y = TR.height; y < h - BR.height; ++y)
        for (int64_t x = 0; x < R.width; ++x)
            put(w - R.width + x, y, piece(2, x, (y - TR.height) % R.height));
    for (int64_t y = 0; y < T.height; ++y)
        for (int64_t x = TL.width; x < w - TR.width; ++x)
            put(x, y, piece(0, (x - TL.width) % T.width, y));
    for (int64_t y = 0; y < B.height; ++y)
        for (int64_t x = BL.width; x < w - BR.width; ++x)
            put(x, h - B.height + y, piece(3, (x - BL.width) % B.width, y));
    // Seven tenths of the inside fade to 0.85, the rest back towards 1.
    const int64_t n = h - TL.height - BR.height, m = 70 * n / 100;
    for (int64_t i = 0; i < n; ++i) {
        const float f = i < m ? 1.0f - 0.15f * float(i) / float(m)
                              : 0.85f + 0.15f * float(i - m) / float(n - m);
        const int k = static_cast<int>(f * 255.0f);
        for (int64_t x = 0; x < w; ++x) {
            const int64_t y = TL.height + i;
            if (x < pw && y >= 0 && y < ph) {
                Rgba& p = out[size_t(y) * pw + size_t(x)];
                p[3] = static_cast<uint8_t>(p[3] * k / 256);
            }
        }
    }
    return out;
}

class Windows : public uitest::UIFixture {
protected:
    Windows() {
        for (int i = 0; i < 8; ++i) {
            const Piece& p = kPieces[i];
            Put(p.file, uitest::Tga(p.width, p.height, [&p, i](uint32_t x, uint32_t y) {
                    return p.At(x, y, Red(i));
                }));
        }
    }
    bool LoadSkin(int32_t title_top = 12, int32_t title_bottom = 0, int32_t size = 28) {
        const char* paths[8];
        for (int i = 0; i < 8; ++i) paths[i] = kPieces[i].file;
        return scene->SetSkin(paths, static_cast<int32_t>(kBackground), -1, title_top, title_bottom,
                              size, "Default");
    }
    nWindow* Add(float w, float h) {
        const nVector2 position(10, 10), size(w, h);
        return new nWindow(scene.get(), nullptr, "w", "", &position, &size);
    }
    // The system fonts with DejaVu Sans as the default.
    void OpenFonts() {
        const std::string font =
            fstest::ReadAll("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        ASSERT_FALSE(font.empty()) << "fonts-dejavu-core is missing";
        Put("default.ttf", font);
        ASSERT_TRUE(OpenFontSystem());
    }
    // The pictures uploaded in one frame.
    size_t FrameUploads() {
        const size_t before = renderer.uploads.size();
        Frame();
        return renderer.uploads.size() - before;
    }
    // The picture as pixels, and where it first differs from the expected.
    static std::string FirstDifference(const nPicture& picture, const std::vector<Rgba>& expected) {
        for (uint32_t y = 0; y < picture.GetHeight(); ++y)
            for (uint32_t x = 0; x < picture.GetWidth(); ++x) {
                const Rgba got = uitest::PixelAt(picture, x, y);
                const Rgba& want = expected[size_t(y) * picture.GetWidth() + x];
                if (got != want) {
                    std::string text = "at " + std::to_string(x) + "," + std::to_string(y) + ":";
                    for (int c = 0; c < 4; ++c)
                        text += " " + std::to_string(got[c]) + "/" + std::to_string(want[c]);
                    return text;
                }
            }
        return "";
    }
};

TEST_F(Windows, SkinsComposePixelByPixel) {
    ASSERT_TRUE(LoadSkin());
    // Roomy, just bigger than the corners, smaller than the corners, a
    // power of two, and a single pixel.
    const struct {
        float w, h;
        uint32_t pw, ph;
    } kCases[] = {{40, 30, 64, 32}, {13, 17, 16, 32}, {5, 4, 8, 4}, {64, 64, 64, 64}, {1, 1, 1, 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(int(c.w)) + "x" + std::to_string(int(c.h)));
        nWindow* window = Add(c.w, c.h);
        const nPicture& picture = *window->GetCacheTexture();
        ASSERT_EQ(picture.GetWidth(), c.pw);
        ASSERT_EQ(picture.GetHeight(), c.ph);
        window->Compose();
        EXPECT_EQ(FirstDifference(picture, ExpectedSkin(int64_t(c.w), int64_t(c.h), c.pw, c.ph)),
                  "");
        scene->DeleteWindow(window);
    }
}

TEST_F(Windows, ColoursPicturesAndMissingSkins) {
    nWindow* window = Add(20, 12);
    window->SetBackgroundColor(0.5f, 0.25f, 1.0f, 1.0f);
    window->Compose();
    EXPECT_EQ(uitest::PixelAt(*window->GetCacheTexture(), 31, 15), (Rgba{127, 63, 255, 255}));

    // A skin with a piece that does not decode is no skin.
    Put("skin/broken.tga", "not a picture");
    const char* broken[8] = {kPieces[0].file, kPieces[1].file,   kPieces[2].file, kPieces[3].file,
                             kPieces[4].file, "skin/broken.tga", kPieces[6].file, "skin/none.tga"};
    EXPECT_FALSE(scene->SetSkin(broken, 0, -1, 12, 0, 28, "Default"));
    EXPECT_FALSE(scene->IsSkinLoaded());
    EXPECT_EQ(scene->GetSkinPicture(nScene2D::kSkinTopRight), nullptr);
    window->Compose();
    EXPECT_EQ(uitest::PixelAt(*window->GetCacheTexture(), 0, 0), (Rgba{127, 63, 255, 255}));
    // A null path releases the skin there was and loads nothing.
    ASSERT_TRUE(LoadSkin());
    broken[3] = nullptr;
    EXPECT_FALSE(scene->SetSkin(broken, 0, -1, 12, 0, 28, "Default"));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(scene->GetSkinPicture(i), nullptr);

    // A background picture is the whole picture, cut to the window's.
    Put("bg.tga", uitest::Tga(40, 10, [](uint32_t x, uint32_t y) {
            return Rgba{uint8_t(x), uint8_t(y), 9, 200};
        }));
    ASSERT_TRUE(window->SetBackgroundPicture("bg.tga"));
    EXPECT_TRUE(window->HasStyle(kStyleNoDecoration));
    window->Compose();
    const nPicture& picture = *window->GetCacheTexture();
    EXPECT_EQ(uitest::PixelAt(picture, 31, 9), (Rgba{31, 9, 9, 200}));
    EXPECT_EQ(uitest::PixelAt(picture, 31, 10), (Rgba{0, 0, 0, 0}));
    // One that does not load keeps the old one but gives the skin back.
    EXPECT_FALSE(window->SetBackgroundPicture("missing.tga"));
    EXPECT_FALSE(window->HasStyle(kStyleNoDecoration));
    EXPECT_STREQ(window->GetBackgroundPicturePath().CStr(), "bg.tga");
    window->Compose();
    EXPECT_EQ(uitest::PixelAt(picture, 3, 2), (Rgba{3, 2, 9, 200}));
}

TEST_F(Windows, ShadingFadesTheRowsAboveTheTitleBarsEdge) {
    ASSERT_TRUE(LoadSkin());
    nWindow* window = Add(40, 30);
    Frame();
    const nPicture& picture = *window->GetCacheTexture();
    const std::vector<Rgba> before = ExpectedSkin(40, 30, 64, 32);
    ASSERT_EQ(FirstDifference(picture, before), "");
    const size_t uploads = renderer.uploads.size();

    window->SetShaded(true);
    EXPECT_TRUE(window->IsShaded());
    EXPECT_EQ(renderer.uploads.size(), uploads + 1);
    // The top piece is 8 rows high: rows -2 to 7 are asked for, rows 0 to 7
    // exist and take 205/255, 180/255 ... 30/255 of their alpha.
    std::vector<Rgba> shaded = before;
    for (int row = 0; row < 8; ++row)
        for (int x = 0; x < 64; ++x) {
            Rgba& p = shaded[size_t(row) * 64 + x];
            p[3] = static_cast<uint8_t>(p[3] * (205 - 25 * row) / 255);
        }
    EXPECT_EQ(FirstDifference(picture, shaded), "");
    window->SetShaded(true);
    EXPECT_EQ(FirstDifference(picture, shaded), "") << "shading twice shades once";

    // Rolled up to the title bar: as high as the top piece, half as opaque.
    EXPECT_EQ(window->GetRect().ey, 8);
    renderer.Forget();
    Frame();
    const auto quad = renderer.With(window->GetCacheTexture());
    ASSERT_EQ(quad.size(), 2u);
    EXPECT_FLOAT_EQ(quad[0].colour.w, 0.5f);
    EXPECT_FLOAT_EQ(quad[0].uv[2].y, 8.0f / 32.0f);

    window->SetShaded(false);
    Frame();
    EXPECT_EQ(FirstDifference(picture, before), "") << "unshading composes again";
}

TEST_F(Windows, AShortTopPieceShadesOnlyTheRowsItHas) {
    Put("skin/t.tga", uitest::SolidTga(3, 4, Rgba{1, 2, 3, 255}));
    ASSERT_TRUE(LoadSkin());
    nWindow* window = Add(20, 20);
    window->Compose();
    window->SetShaded(true);
    const nPicture& picture = *window->GetCacheTexture();
    // Rows -6 to 3: the four that exist take 105, 80, 55 and 30 of 255.
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(uitest::PixelAt(picture, 10, row)[3], 255 * (105 - 25 * row) / 255) << row;
    EXPECT_EQ(uitest::PixelAt(picture, 10, 4)[3], 0) << "below the top piece: not shaded";

    // Without a skin there is no title bar to roll up to.
    scene->ReleaseSkin();
    nWindow* plain = Add(20, 20);
    log.Clear();
    plain->SetShaded(true);
    EXPECT_FALSE(plain->IsShaded());
    EXPECT_EQ(log.Lines().size(), 1u);
}

TEST_F(Windows, ComposesOnceAndUploadsWhatChanged) {
    nWindow* window = Add(20, 12);
    Frame();
    EXPECT_EQ(renderer.uploads.size(), 1u);
    EXPECT_EQ(renderer.uploads[0].width, 32);
    EXPECT_EQ(renderer.uploads[0].height, 16);
    Frame();
    EXPECT_EQ(renderer.uploads.size(), 1u) << "nothing changed";
    window->SetBackgroundColor(0.0f, 1.0f, 0.0f, 1.0f);
    Frame();
    EXPECT_EQ(renderer.uploads.size(), 2u);
    // Growing past the picture makes a new one and sets it up again.
    renderer.Forget();
    window->SetSize(40, 12);
    EXPECT_EQ(renderer.Count("FreeTexture"), 1);
    EXPECT_EQ(renderer.Count("SetupTexture"), 1);
    EXPECT_EQ(window->GetCacheTexture()->GetWidth(), 64u);
    // Without a renderer a draw only composes.
    window->SetBackgroundColor(1.0f, 0.0f, 0.0f, 1.0f);
    window->Draw(nullptr);
    EXPECT_EQ(uitest::PixelAt(*window->GetCacheTexture(), 0, 0), (Rgba{255, 0, 0, 255}));
    EXPECT_TRUE(window->HasState(kStateNeedsCompose));
}

// The picture is composed and uploaded again only when something in the
// window changed, once for each change: hidden widgets (and what changes
// below them), an empty container and a picture that never loaded leave
// nothing to do.
TEST_F(Windows, ComposesAgainOnlyWhenSomethingInItChanged) {
    OpenFonts();
    ASSERT_TRUE(LoadSkin(1, 8, 7));
    Put("a.tga", uitest::SolidTga(4, 4, Rgba{9, 9, 9, 255}));
    Put("ui/ui_check_true.tga", uitest::SolidTga(4, 4, Rgba{0, 255, 0, 255}));
    Put("ui/ui_check_false.tga", uitest::SolidTga(4, 4, Rgba{255, 0, 0, 255}));
    nWindow* window = Add(160, 120);
    auto* root = new nVSizerWidget(scene.get(), 1);
    auto* label = new nTextWidget(scene.get(), 2, "label", nullptr, 10);
    auto* hidden = new nTextWidget(scene.get(), 3, "hidden", nullptr, 10);
    auto* folded = new nHSizerWidget(scene.get(), 4);
    auto* inner = new nTextWidget(scene.get(), 5, "inner", nullptr, 10);
    auto* missing = new nBitmapWidget(scene.get(), 6, "missing.tga");
    auto* box = new nContainerWidget(scene.get(), 7);
    auto* bitmap = new nBitmapWidget(scene.get(), 8, "a.tga");
    auto* canvas = new nCanvasWidget(scene.get(), 9, 4, 4);
    auto* check = new nCheckWidget(scene.get(), 10, "check", nullptr, 10, false);
    auto* extra = new nSpacerWidget(scene.get(), 11);
    const nSharedPtr<nWidget> keep_extra(extra);
    folded->AddWidget(inner);
    for (nWidget* widget : {static_cast<nWidget*>(label), static_cast<nWidget*>(hidden),
                            static_cast<nWidget*>(folded), static_cast<nWidget*>(missing),
                            static_cast<nWidget*>(box), static_cast<nWidget*>(bitmap),
                            static_cast<nWidget*>(canvas), static_cast<nWidget*>(check)})
        root->AddWidget(widget);
    hidden->SetHidden(true);
    folded->SetHidden(true);
    window->SetBaseWidget(root);
    EXPECT_EQ(FrameUploads(), 1u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(FrameUploads(), 0u) << "nothing changed";

    struct Case {
        const char* change;
        std::function<void()> make;
        size_t uploads;
    };
    const Case cases[] = {
        {"a new text", [&] { label->SetText("other"); }, 1},
        {"the same text", [&] { label->SetText("other"); }, 0},
        {"a hidden text", [&] { hidden->SetText("unseen"); }, 0},
        {"a text inside a hidden sizer", [&] { inner->SetText("unseen"); }, 0},
        {"hiding", [&] { label->SetHidden(true); }, 1},
        {"showing", [&] { label->SetHidden(false); }, 1},
        {"showing a sizer", [&] { folded->SetHidden(false); }, 1},
        {"hiding it again", [&] { folded->SetHidden(true); }, 1},
        {"a text colour", [&] { label->SetColor(1.0f, 0.0f, 0.0f, 1.0f); }, 1},
        {"the same colour", [&] { label->SetColor(1.0f, 0.0f, 0.0f, 1.0f); }, 0},
        {"a text size", [&] { label->SetSize(12); }, 1},
        {"an alignment", [&] { bitmap->SetHAlign(kWidgetAlignRight); }, 1},
        {"the same alignment", [&] { bitmap->SetHAlign(kWidgetAlignRight); }, 0},
        {"a formatting size", [&] { bitmap->SetFormattingSize(2.0f, 2.0f); }, 1},
        {"margins", [&] { root->SetMargins(4.0f, 4.0f, 4.0f, 4.0f); }, 1},
        {"the same margins", [&] { root->SetMargins(4.0f, 4.0f, 4.0f, 4.0f); }, 0},
        {"a picture", [&] { bitmap->SetPicture("a.tga"); }, 1},
        {"a picture that does not load", [&] { missing->SetPicture("none.tga"); }, 0},
        {"a canvas drawn into", [&] { canvas->Unlock(); }, 1},
        {"a check box ticked", [&] { check->SetState(true); }, 1},
        {"a child added", [&] { root->AddWidget(extra); }, 1},
        {"a child taken out", [&] { extra->Detach(); }, 1},
        {"a cell in an empty container", [&] { box->AddWidget(extra, {0, 0, 4, 4}); }, 1},
        {"a new title", [&] { window->SetTitle("Title"); }, 1},
        {"the same title", [&] { window->SetTitle("Title"); }, 0},
        {"a background colour", [&] { window->SetBackgroundColor(0.0f, 1.0f, 0.0f, 1.0f); }, 1},
        {"a size", [&] { window->SetSize(170, 120); }, 1},
        {"a style without a title bar", [&] { window->AddStyle(kStyleNoTitleBar); }, 1},
        {"a style that frames nothing", [&] { window->AddStyle(kStyleMovable); }, 0},
        {"the title bar back", [&] { window->RemoveStyle(kStyleNoTitleBar); }, 1},
        {"a position", [&] { window->SetPosition(30.0f, 40.0f); }, 0},
    };
    for (const Case& c : cases) {
        c.make();
        EXPECT_EQ(FrameUploads(), c.uploads) << c.change;
        EXPECT_EQ(FrameUploads(), 0u) << c.change << ": once";
    }

    // Shading uploads the rolled-up picture at once; while shaded, changes
    // wait for the window to unroll, which composes once.
    const size_t before = renderer.uploads.size();
    window->SetShaded(true);
    EXPECT_EQ(renderer.uploads.size(), before + 1);
    label->SetText("while shaded");
    window->SetTitle("while shaded");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(FrameUploads(), 0u) << "shaded";
    window->SetShaded(false);
    EXPECT_EQ(FrameUploads(), 1u);
    EXPECT_EQ(FrameUploads(), 0u);
    scene->DeleteContent();
    CloseFontSystem();
}

// A text is laid out through its font once per change of what its layout
// depends on (text, font, size, format, wrap width, spacing), however often
// its window is composed or waits to be.
TEST_F(Windows, TextsAreLaidOutOncePerChange) {
    OpenFonts();
    ASSERT_TRUE(LoadSkin(1, 8, 7));
    nWindow* window = Add(200, 120);
    auto* root = new nVSizerWidget(scene.get(), 1);
    std::string words;
    for (int i = 0; i < 2000; ++i) words += "word ";
    auto* text = new nTextWidget(scene.get(), 2, words.c_str(), nullptr, 10);
    auto* sibling = new nTextWidget(scene.get(), 3, "sibling", nullptr, 10);
    auto* folded = new nVSizerWidget(scene.get(), 4);
    auto* unseen = new nTextWidget(scene.get(), 5, words.c_str(), nullptr, 10);
    text->SetFormat(kTextFormatParagraph);
    root->AddWidget(text);
    root->AddWidget(sibling);
    folded->AddWidget(unseen);
    root->AddWidget(folded);
    folded->SetHidden(true);
    window->SetBaseWidget(root);
    Frame();
    // The one-line extent and the block.
    EXPECT_EQ(text->GetMeasureCount(), 2u);
    const uint32_t hidden_measures = unseen->GetMeasureCount();

    struct Case {
        const char* change;
        std::function<void()> make;
        uint32_t measures;
    };
    const Case cases[] = {
        {"nothing", [] {}, 0},
        {"a sibling's text", [&] { sibling->SetText("other"); }, 0},
        {"the window's colour", [&] { window->SetBackgroundColor(0.0f, 0.0f, 1.0f, 1.0f); }, 0},
        {"its colour", [&] { text->SetColor(1.0f, 0.0f, 0.0f, 1.0f); }, 0},
        {"its alignment", [&] { text->SetAlignment(kTextAlignCentre); }, 0},
        {"the window's height", [&] { window->SetSize(200, 140); }, 0},
        {"the wrap width", [&] { window->SetSize(220, 140); }, 1},
        {"its text", [&] { text->SetText((words + "end").c_str()); }, 2},
        {"its size", [&] { text->SetSize(11); }, 2},
        {"its format", [&] { text->SetFormat(kTextFormatStandard); }, 1},
        {"the width, not wrapping", [&] { window->SetSize(240, 140); }, 0},
        {"its tracking", [&] {
             nTextStyle style = text->GetStyle();
             style.tracking = 2;
             text->SetParameters(style);
         }, 1},
    };
    for (const Case& c : cases) {
        const uint32_t measures = text->GetMeasureCount();
        c.make();
        for (int i = 0; i < 3; ++i) Frame();
        EXPECT_EQ(text->GetMeasureCount() - measures, c.measures) << c.change;
    }
    EXPECT_EQ(unseen->GetMeasureCount(), hidden_measures) << "hidden: never laid out again";

    // A shaded window's widgets wait, laid out no more than once.
    window->SetShaded(true);
    text->SetText("shaded");
    const uint32_t shaded = text->GetMeasureCount();
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_LE(text->GetMeasureCount() - shaded, 1u);
    scene->DeleteContent();
    CloseFontSystem();
}

TEST_F(Windows, TitlesAreDrawnInTheirBandAndRedrawnWhenChanged) {
    const std::string font = fstest::ReadAll("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    ASSERT_FALSE(font.empty()) << "fonts-dejavu-core is missing";
    Put("default.ttf", font);
    ASSERT_TRUE(OpenFontSystem());
    ASSERT_TRUE(LoadSkin(1, 8, 7));
    nWindow* window = Add(60, 30);
    window->SetTitle("WWW");
    Frame();
    const nPicture& picture = *window->GetCacheTexture();
    const std::vector<Rgba> skin = ExpectedSkin(60, 30, 64, 32);
    // The band runs from the top-left piece's width to the right edge less
    // both corners, between the title's top and bottom.
    int changed = 0;
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            if (uitest::PixelAt(picture, x, y) == skin[y * 64 + x]) continue;
            const bool in_band = x >= 7 && x < 60 - 6 - 7 && y >= 1 && y < 8;
            EXPECT_TRUE(in_band) << x << "," << y;
            ++changed;
        }
    EXPECT_GT(changed, 10);
    const size_t uploads = renderer.uploads.size();
    Frame();
    EXPECT_EQ(renderer.uploads.size(), uploads);
    window->SetTitle("I");
    Frame();
    EXPECT_EQ(renderer.uploads.size(), uploads + 1) << "a new title shows at once";
    scene->DeleteContent();
    CloseFontSystem();
}

TEST_F(Windows, WindowPicturesShareABudget) {
    log.Clear();
    const nVector2 big(4096, 4096), half(4096, 2048);
    std::vector<nWindow*> windows;
    for (int i = 0; i < 3; ++i)
        windows.push_back(new nWindow(scene.get(), nullptr, "big", nullptr, nullptr, &big));
    new nWindow(scene.get(), nullptr, "half", nullptr, nullptr, &half);
    auto* small = new nWindow(scene.get(), nullptr, "small", nullptr, nullptr, nullptr);
    EXPECT_TRUE(log.Lines().empty());
    // 224.5 MiB are taken: another 64 MiB would pass the 256 MiB allowed.
    small->SetSize(4096, 4096);
    EXPECT_EQ(small->GetSize().x, 320.0f) << "refused: it keeps its size";
    EXPECT_EQ(log.Lines().size(), 1u);
    // What a deleted window held is free again.
    scene->DeleteWindow(windows[0]);
    small->SetSize(4096, 4096);
    EXPECT_EQ(small->GetSize().x, 4096.0f);
}

} // namespace
