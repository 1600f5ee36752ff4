// Widgets: sizers share their space by formatting size, containers place at
// cells, pictures are placed by alignment and composed over the window,
// check boxes split their room; trees refuse cycles and hold what they show.
#include "ui_test_support.h"

#include "engine/font.h"

#include <string>
#include <vector>

namespace {

using uitest::Rgba;

class Widgets : public uitest::UIFixture {
protected:
    // Widgets are held the way windows and sizers hold them.
    template <class T, class... Args> T* Make(Args... args) {
        T* widget = new T(scene.get(), args...);
        held.emplace_back(widget);
        return widget;
    }
    nSpacerWidget* Spacer(int32_t id, float weight = -1.0f) {
        auto* spacer = Make<nSpacerWidget>(id);
        if (weight >= 0.0f) spacer->SetFormattingSize(weight, weight);
        return spacer;
    }

    std::vector<nSharedPtr<nWidget>> held;
};

TEST_F(Widgets, SizersShareTheirSpaceByFormattingSize) {
    // Each case: the children's weights (negative: hidden), the rectangle
    // given, and the spans the children get along the sizer.
    const struct {
        const char* what;
        bool horizontal;
        std::vector<float> weights;
        nRect given;
        std::vector<std::pair<int32_t, int32_t>> spans;
    } kCases[] = {
        {"thirds leave a pixel", true, {1, 1, 1}, {8, 0, 112, 50}, {{10, 43}, {43, 76}, {76, 109}}},
        {"a spacer takes a fifth",
         true,
         {1, 0.5f, 1},
         {-2, 0, 102, 9},
         {{0, 40}, {40, 60}, {60, 100}}},
        {"a hidden child takes nothing",
         true,
         {1, -1, 3},
         {0, 0, 104, 9},
         {{2, 27}, {0, 0}, {27, 102}}},
        {"down a column", false, {2, 1, 1}, {0, 0, 30, 84}, {{2, 42}, {42, 62}, {62, 82}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        nSizerWidget* sizer = c.horizontal ? static_cast<nSizerWidget*>(Make<nHSizerWidget>(1))
                                           : static_cast<nSizerWidget*>(Make<nVSizerWidget>(1));
        std::vector<nSpacerWidget*> children;
        for (float weight : c.weights) {
            nSpacerWidget* child = Spacer(2, weight < 0 ? 1.0f : weight);
            child->SetHidden(weight < 0);
            ASSERT_EQ(sizer->AddWidget(child), child);
            children.push_back(child);
        }
        sizer->Compose(nullptr, c.given.sx, c.given.sy, c.given.ex, c.given.ey);
        EXPECT_FALSE(sizer->NeedsLayout());
        for (size_t i = 0; i < children.size(); ++i) {
            const nRect& r = children[i]->GetRect();
            EXPECT_EQ(c.horizontal ? r.sx : r.sy, c.spans[i].first) << i;
            EXPECT_EQ(c.horizontal ? r.ex : r.ey, c.spans[i].second) << i;
            if (!children[i]->IsHidden()) {
                EXPECT_EQ(c.horizontal ? r.ey : r.ex,
                          c.horizontal ? c.given.ey - 2 : c.given.ex - 2);
            }
        }
    }
}

TEST_F(Widgets, FormattingSizesAndMarginsOfNestedSizers) {
    nHSizerWidget* row = Make<nHSizerWidget>(1);
    nVSizerWidget* column = Make<nVSizerWidget>(2);
    row->AddWidget(Spacer(3, 1.0f));
    column->AddWidget(Spacer(4, 2.0f));
    column->AddWidget(Spacer(5, 3.0f));
    row->AddWidget(column);
    float x = 0, y = 0;
    column->GetFormattingSize(&x, &y);
    EXPECT_EQ(x, 3.0f);
    EXPECT_EQ(y, 5.0f);
    row->SetFormattingSize(2.0f, 1.0f);
    row->GetFormattingSize(&x, &y);
    EXPECT_EQ(x, 8.0f); // (1 + 3) x 2
    EXPECT_EQ(y, 5.0f);
    // Margins are whole pixels, top, bottom, left, right.
    row->SetMargins(1.9f, 3.2f, 4.5f, 0.0f);
    row->Compose(nullptr, 0, 0, 100, 50);
    EXPECT_EQ(row->GetRect().sx, 4);
    EXPECT_EQ(row->GetRect().sy, 1);
    EXPECT_EQ(row->GetRect().ex, 100);
    EXPECT_EQ(row->GetRect().ey, 47);
}

TEST_F(Widgets, PicturesArePlacedByTheirAlignment) {
    nBitmapWidget* bitmap = Make<nBitmapWidget>(1, nullptr);
    const nRect picture{0, 0, 40, 20};
    const nRect target{10, 5, 110, 45};
    const struct {
        int32_t h, v;
        nRect placed;
    } kCases[] = {
        {kWidgetAlignRight, kWidgetAlignTop, {70, 5, 110, 25}},
        {kWidgetAlignMiddle, kWidgetAlignMiddle, {40, 15, 80, 35}},
        {kWidgetAlignLeft, kWidgetAlignBottom, {10, 25, 50, 45}},
        {kWidgetAlignStretch, kWidgetAlignStretch, {10, 5, 110, 45}},
        {kWidgetAlignDefault, 99, {10, 5, 50, 25}},
    };
    for (const auto& c : kCases) {
        bitmap->SetHAlign(c.h);
        bitmap->SetVAlign(c.v);
        const nRect r = bitmap->PlaceInRect(picture, target);
        EXPECT_EQ(r.sx, c.placed.sx);
        EXPECT_EQ(r.sy, c.placed.sy);
        EXPECT_EQ(r.ex, c.placed.ex);
        EXPECT_EQ(r.ey, c.placed.ey);
    }
}

TEST_F(Widgets, BitmapsComposeOverTheWindowAndKeepTheirPicture) {
    Put("half_red.tga", uitest::SolidTga(4, 4, Rgba{255, 0, 0, 128}));
    const nVector2 size(16, 16);
    auto* window = new nWindow(scene.get(), nullptr, "w", nullptr, nullptr, &size);
    window->SetBackgroundColor(0.0f, 0.0f, 1.0f, 1.0f);
    auto* bitmap = new nBitmapWidget(scene.get(), 7, "half_red.tga");
    window->SetBaseWidget(bitmap);
    // The cache lets go of the picture; the widget still shows it.
    EXPECT_TRUE(scene->UnloadBitmap("half_red.tga"));
    EXPECT_FALSE(scene->UnloadBitmap("half_red.tga"));
    cache.ReleaseOrphans();
    window->Draw(nullptr);
    const nPicture& picture = *window->GetCacheTexture();
    // Half-transparent red over opaque blue, centred: 6..9 both ways.
    EXPECT_EQ(uitest::PixelAt(picture, 6, 6), (Rgba{128, 0, 127, 255}));
    EXPECT_EQ(uitest::PixelAt(picture, 9, 9), (Rgba{128, 0, 127, 255}));
    EXPECT_EQ(uitest::PixelAt(picture, 5, 6), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(uitest::PixelAt(picture, 10, 9), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(bitmap->GetRect().sx, 6);
    EXPECT_EQ(window->GetChild(7), bitmap);
    EXPECT_EQ(window->GetChild(8), nullptr);

    // A picture that does not load leaves the bitmap empty.
    EXPECT_FALSE(bitmap->SetPicture("missing.tga"));
    EXPECT_EQ(bitmap->GetPicture(), nullptr);
}

TEST_F(Widgets, CheckBoxesGiveTheBoxAPictureAndAHalf) {
    Put("ui/ui_check_true.tga", uitest::SolidTga(16, 16, Rgba{0, 255, 0, 255}));
    Put("ui/ui_check_false.tga", uitest::SolidTga(12, 12, Rgba{255, 0, 0, 255}));
    nCheckWidget* check = Make<nCheckWidget>(3, "label", nullptr, 12, true);
    EXPECT_TRUE(check->GetState());
    check->Compose(nullptr, 0, 0, 200, 30);
    // Inside the margins: 2..198 across; the box takes 16 x 3 / 2 = 24.
    EXPECT_EQ(check->GetRect().sx, 2);
    EXPECT_EQ(check->GetBox()->GetRect().sx, 2 + (24 - 16) / 2);
    EXPECT_EQ(check->GetBox()->GetRect().ex, 2 + (24 - 16) / 2 + 16);
    EXPECT_TRUE(check->SetState(false));
    EXPECT_EQ(check->GetBox()->GetPicture()->GetWidth(), 12u);
    EXPECT_TRUE(check->NeedsLayout() || check->GetBox()->NeedsLayout());
}

TEST_F(Widgets, ContainersTextsAndLookups) {
    nContainerWidget* container = Make<nContainerWidget>(1);
    log.Clear();
    EXPECT_EQ(container->AddWidget(nullptr, nRect{0, 0, 1, 1}), nullptr);
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{"[!] Cannot create a cell for a NULL widget.\n"});
    nSpacerWidget* a = Spacer(2);
    nSpacerWidget* b = Spacer(1); // the same id as the container
    ASSERT_EQ(container->AddWidget(a, nRect{5, 6, 25, 16}), a);
    ASSERT_EQ(container->AddWidget(b, nRect{0, 0, 10, 10}), b);
    container->Compose(nullptr, 100, 200, 300, 400);
    EXPECT_EQ(a->GetRect().sx, 105);
    EXPECT_EQ(a->GetRect().ey, 216);
    EXPECT_EQ(container->FindById(1), container) << "itself before a child";
    EXPECT_EQ(container->FindById(2), a);
    EXPECT_NE(container->FindCell(a), nullptr);
    EXPECT_TRUE(container->RemoveWidget(a));
    EXPECT_FALSE(container->RemoveWidget(a));
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_EQ(container->GetChildren().GetCount(), 1u);

    nTextWidget* text = Make<nTextWidget>(4, "x", nullptr, 16);
    nTextStyle style;
    text->GetParameters(&style);
    text->Compose(nullptr, 0, 0, 1, 1);
    ASSERT_FALSE(text->NeedsLayout());
    text->SetParameters(style);
    EXPECT_FALSE(text->NeedsLayout()) << "the same style changes nothing";
    style.heading = 3;
    text->SetParameters(style);
    EXPECT_TRUE(text->NeedsLayout());
    text->Compose(nullptr, 0, 0, 1, 1);
    text->SetColor(1.0f, 0.5f, 0.0f, 0.25f);
    EXPECT_EQ(text->GetStyle().green, 127);
    EXPECT_EQ(text->GetStyle().alpha, 63);
}

TEST_F(Widgets, TreesRefuseCyclesAndKeepOneHolder) {
    nHSizerWidget* a = Make<nHSizerWidget>(1);
    nHSizerWidget* b = Make<nHSizerWidget>(2);
    nVSizerWidget* c = Make<nVSizerWidget>(3);
    ASSERT_EQ(a->AddWidget(b), b);
    ASSERT_EQ(b->AddWidget(c), c);
    log.Clear();
    EXPECT_EQ(c->AddWidget(a), nullptr);
    EXPECT_EQ(a->AddWidget(a), nullptr);
    EXPECT_EQ(log.Lines().size(), 2u);

    // Added twice, held once.
    const int32_t references = c->GetRefCount();
    EXPECT_EQ(b->AddWidget(c), c);
    EXPECT_EQ(c->GetRefCount(), references);
    EXPECT_EQ(b->GetChildren().GetCount(), 1u);
    // Added elsewhere, it leaves its first holder.
    EXPECT_EQ(a->AddWidget(c), c);
    EXPECT_EQ(b->GetChildren().GetCount(), 0u);
    EXPECT_EQ(c->GetParent(), a);

    // A chain stops before it gets too deep.
    nWidget* top = Make<nVSizerWidget>(10);
    nWidget* tip = top;
    int depth = 0;
    while (depth < 100) {
        auto* next = new nVSizerWidget(scene.get(), 11);
        if (!static_cast<nSizerWidget*>(tip)->AddWidget(next)) {
            delete next;
            break;
        }
        tip = next;
        ++depth;
    }
    EXPECT_EQ(depth, nWidget::kMaxDepth - 1);
}

TEST_F(Widgets, WindowsLayWidgetsInsideTheirSkin) {
    Put("p.tga", uitest::SolidTga(5, 6, Rgba{1, 1, 1, 255}));
    const char* paths[8] = {"p.tga", "p.tga", "p.tga", "p.tga", "p.tga", "p.tga", "p.tga", "p.tga"};
    ASSERT_TRUE(scene->SetSkin(paths, 0, -1, 2, 20, 12, "Default"));
    const nVector2 size(100, 80);
    auto* window = new nWindow(scene.get(), nullptr, "w", nullptr, nullptr, &size);
    auto* spacer = new nSpacerWidget(scene.get(), 1);
    window->SetBaseWidget(spacer);
    window->Draw(nullptr);
    // Right of the top-left piece, below the title with 4 pixels to spare,
    // inside the bottom-right piece.
    EXPECT_EQ(spacer->GetRect().sx, 5);
    EXPECT_EQ(spacer->GetRect().sy, 24);
    EXPECT_EQ(spacer->GetRect().ex, 95);
    EXPECT_EQ(spacer->GetRect().ey, 74);
    // Without a title bar the widgets get the whole window.
    window->AddStyle(kStyleNoTitleBar);
    window->Invalidate();
    window->Draw(nullptr);
    EXPECT_EQ(spacer->GetRect().sy, 0);
    EXPECT_EQ(spacer->GetRect().ey, 80);
    // A shaded window does not lay its widgets out again.
    window->RemoveStyle(kStyleNoTitleBar);
    window->SetShaded(true);
    spacer->InvalidateLayout();
    window->Draw(nullptr);
    EXPECT_TRUE(spacer->NeedsLayout());
}

TEST_F(Widgets, CanvasesAndDeletion) {
    nCanvasWidget* canvas = Make<nCanvasWidget>(1, 8, 4);
    ASSERT_NE(canvas->Lock(), nullptr);
    EXPECT_EQ(canvas->Lock()->GetWidth(), 8u);
    canvas->Compose(nullptr, 0, 0, 8, 4);
    EXPECT_FALSE(canvas->NeedsLayout());
    canvas->Unlock();
    EXPECT_TRUE(canvas->NeedsLayout());
    log.Clear();
    nCanvasWidget* huge = Make<nCanvasWidget>(2, 100000, 100000);
    EXPECT_EQ(huge->Lock(), nullptr);
    EXPECT_FALSE(log.Lines().empty());
    huge->Compose(nullptr, 0, 0, 10, 10);

    // Deleting a widget takes it out of its sizer and its window.
    const nVector2 size(40, 40);
    auto* window = new nWindow(scene.get(), nullptr, "w", nullptr, nullptr, &size);
    auto* sizer = new nHSizerWidget(scene.get(), 3);
    auto* inner = new nSpacerWidget(scene.get(), 4);
    sizer->AddWidget(inner);
    window->SetBaseWidget(sizer);
    scene->DeleteWidget(inner);
    EXPECT_EQ(sizer->GetChildren().GetCount(), 0u);
    scene->DeleteWidget(sizer);
    EXPECT_EQ(window->GetBaseWidget(), nullptr);
    window->Draw(nullptr);
    // One that nothing held goes at once.
    scene->DeleteWidget(new nSpacerWidget(scene.get(), 5));
}

} // namespace
