// Scene debug drawing (markers, bones, boxes, trigger volumes, selection
// brackets, labels) through the recording renderer, the item listing and the
// audit with their exact log lines.
#include "kinds_fixture.h"

#include <cmath>
#include <cstdio>
#include <functional>

namespace kindtest {
namespace {

const nVector kDefault(0.75f, 0.75f, 0.75f, 1.0f);
const nVector kGrey(0.72f, 0.72f, 0.72f, 1.0f);
const nVector kOrange(1.0f, 0.65f, 0.16f, 1.0f);
const nVector kBracket(0.8f, 0.8f, 0.8f, 0.75f);
const nVector kRed(1.0f, 0.0f, 0.0f, 1.0f);
const nVector kGreen(0.0f, 1.0f, 0.0f, 1.0f);
const nVector kBoxDefault(1.0f, 0.5f, 0.0f, 1.0f);

bool SameColour(const nVector& a, const nVector& b) {
    return std::fabs(a.x - b.x) < 1e-6f && std::fabs(a.y - b.y) < 1e-6f &&
           std::fabs(a.z - b.z) < 1e-6f && std::fabs(a.w - b.w) < 1e-6f;
}

// Runs of lines of one colour, as the renderer saw them.
struct LineRun {
    int count;
    nVector colour;
};
std::vector<LineRun> Runs(const nRecordingRenderer& renderer) {
    std::vector<LineRun> runs;
    for (const auto& line : renderer.lines) runs.push_back({1, line.colour});
    return runs;
}
// The runs as text, neighbours of one colour joined.
std::string Describe(const std::vector<LineRun>& runs) {
    std::vector<LineRun> joined;
    for (const LineRun& r : runs) {
        if (!joined.empty() && SameColour(joined.back().colour, r.colour))
            joined.back().count += r.count;
        else
            joined.push_back(r);
    }
    std::string out;
    for (const LineRun& r : joined) {
        char text[96];
        std::snprintf(text, sizeof text, "%d x (%.2f %.2f %.2f %.2f) ", r.count, double(r.colour.x),
                      double(r.colour.y), double(r.colour.z), double(r.colour.w));
        out += text;
    }
    return out;
}

class DebugDraw : public KindsTest {
protected:
    void SetUp() override {
        KindsTest::SetUp();
        renderer = std::make_unique<ViewportRenderer>(&engine, 640, 480);
        renderer->Open(640, 480, 32, 0);
        // Marker geometries of 3 to 8 corners: the line counts tell them apart.
        const char* names[nScene::kDebugGeometryCount] = {"m3.nml", "m4.nml", "m5.nml",
                                                          "m6.nml", "m7.nml", "m8.nml"};
        for (int i = 0; i < nScene::kDebugGeometryCount; ++i) {
            nGeometry polygon(&engine);
            std::vector<nVector> corners;
            std::vector<int32_t> ring;
            for (int c = 0; c < i + 3; ++c) {
                const float angle = float(c) * 6.2831853f / float(i + 3);
                corners.push_back({std::cos(angle), std::sin(angle), 0.0f});
                ring.push_back(c);
            }
            BuildTestMesh(polygon, corners, {{ring}});
            polygon.AllocateMaterials(1, true);
            PutGeometry(names[i], polygon);
        }
        ASSERT_TRUE(scene->LoadDebugGeometries(names));
        ASSERT_NE(scene->GetDebugGeometry(5), nullptr);

        cube = new nGeometry(&engine);
        hold = cube;
        BuildTestCube(*cube);
        cube->AllocateMaterials(1, true);
        cube->SetName("cube");
        cube->Setup(); // the bounds object boxes come from
    }
    void TearDown() override {
        KindsTest::TearDown();
        renderer.reset();
    }
    void Fill(nList<nMItem*>& list, std::initializer_list<const char*> names) {
        for (const char* name : names) list.InsertAfter(Item(name));
    }
    // The scene of the drawing cases: two lights, two objects, a camera and
    // two triggers.
    void Populate() {
        scene->AddLight("sun", 2, 0.5f);
        scene->AddLight("lamp", 1, 0.5f);
        scene->AddObject("crate", cube)->GetItemPart()->SetPosition({5.0f, 0.0f, 0.0f});
        scene->AddObject("empty", nullptr);
        scene->AddCamera("eye");
        scene->AddTrigger("pit")->GetItemPart()->SetScale({2.0f, 4.0f, 6.0f});
        scene->AddTrigger("off")->Activate(false, false);
        scene->ApplyPendingActivations();
    }

    std::unique_ptr<ViewportRenderer> renderer;
    nGeometry* cube = nullptr;
    nSharedPtr<nGeometry> hold;
};

TEST_F(DebugDraw, ColoursAndPasses) {
    Populate();
    nList<nMItem*> crate, sun, excluded;
    Fill(crate, {"crate"});
    Fill(sun, {"sun"});
    Fill(excluded, {"crate", "sun", "pit"});
    const struct {
        const char* name;
        const nList<nMItem*>* selection;
        const nList<nMItem*>* exclusion;
        std::vector<LineRun> runs;
    } kCases[] = {
        // No selection: every object orange, marker geometries of cameras
        // and triggers orange, light outlines grey, no brackets.
        {"no selection", nullptr, nullptr,
         {{3, kDefault}, {5, kGrey}, {3, kDefault}, {3, kGrey},  // sun (parallel), lamp (point)
          {6, kOrange},                                          // crate, empty
          {3, kDefault}, {6, kOrange},                           // eye and its marker
          {12, kGreen}, {8, kOrange}, {12, kRed}, {8, kOrange}}},  // pit, off
        // An unselected object with a geometry gets no marker, one without a
        // grey one; brackets around the selected object.
        {"crate selected", &crate, nullptr,
         {{3, kDefault}, {5, kGrey}, {3, kDefault}, {3, kGrey},
          {3, kOrange}, {3, kGrey},
          {3, kDefault}, {6, kGrey},
          {12, kGreen}, {8, kGrey}, {12, kRed}, {8, kGrey},
          {24, kBracket}}},
        {"sun selected", &sun, nullptr,
         {{3, kDefault}, {5, kOrange}, {3, kDefault}, {3, kGrey},
          {3, kGrey},
          {3, kDefault}, {6, kGrey},
          {12, kGreen}, {8, kGrey}, {12, kRed}, {8, kGrey}}},
        // Excluded items are left out of every pass but the brackets.
        {"excluded", &crate, &excluded,
         {{3, kDefault}, {3, kGrey},
          {3, kGrey},
          {3, kDefault}, {6, kGrey},
          {12, kRed}, {8, kGrey},
          {24, kBracket}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        renderer->Clear();
        scene->DebugDraw(renderer.get(), c.selection, c.exclusion, 0);
        EXPECT_EQ(Describe(Runs(*renderer)), Describe(c.runs));
    }

    // The trigger's volume: its scale as size around its place.
    renderer->Clear();
    scene->DebugDraw(renderer.get(), nullptr, nullptr, 0);
    float extent[3] = {0, 0, 0};
    for (const auto& line : renderer->lines)
        for (const nVector& p : {line.a, line.b}) {
            if (!SameColour(line.colour, kGreen)) continue;
            extent[0] = std::fmax(extent[0], std::fabs(p.x));
            extent[1] = std::fmax(extent[1], std::fabs(p.y));
            extent[2] = std::fmax(extent[2], std::fabs(p.z));
        }
    EXPECT_FLOAT_EQ(extent[0], 1.0f);
    EXPECT_FLOAT_EQ(extent[1], 2.0f);
    EXPECT_FLOAT_EQ(extent[2], 3.0f);
    // Object boxes on request.
    renderer->Clear();
    scene->DebugDraw(renderer.get(), nullptr, nullptr, nScene::kDebugDrawObjectBoxes);
    EXPECT_EQ(renderer->lines.size(), 69u + 2u * 12u); // the empty object has its item box
}

TEST_F(DebugDraw, MarkersBonesAndBoxes) {
    nMObject* crate = scene->AddObject("crate", cube);
    crate->GetItemPart()->SetPosition({5.0f, 0.0f, 0.0f});
    // The pivot does not move the marker.
    crate->GetItemPart()->SetPivot(nMatrix4::FromTranslation(0.0f, 3.0f, 0.0f));
    scene->SetVisualisationScale(2.0f);
    scene->DrawItemMarker(renderer.get(), crate, 0, nullptr);
    ASSERT_EQ(renderer->lines.size(), 3u);
    EXPECT_TRUE(renderer->lines[0].a.IsEqual({4.9f, 0.0f, 0.0f}));
    EXPECT_TRUE(renderer->lines[0].b.IsEqual({5.1f, 0.0f, 0.0f}));
    EXPECT_TRUE(SameColour(renderer->lines[0].colour, kDefault));
    // With object boxes: the box in the renderer's default box colour.
    renderer->Clear();
    scene->DrawItemMarker(renderer.get(), crate, nScene::kDebugDrawObjectBoxes, &kOrange);
    EXPECT_EQ(Describe(Runs(*renderer)), Describe({{3, kOrange}, {12, kBoxDefault}}));

    // A bone item with a parent draws only with the bone flag, and then the
    // bone: twelve lines from the parent to the item.
    nMItem* root = scene->AddObject("root", nullptr);
    nMItem* bone = scene->AddObject("bone", nullptr);
    bone->GetItemPart()->SetParent(root->GetItemPart());
    bone->GetItemPart()->SetPosition({0.0f, 0.0f, 2.0f});
    bone->GetItemPart()->SetFlags(nItem::kFlagBoneDriver);
    renderer->Clear();
    scene->DrawItemMarker(renderer.get(), bone, 0, nullptr);
    EXPECT_TRUE(renderer->lines.empty());
    scene->DrawItemMarker(renderer.get(), bone, nScene::kDebugDrawBones, &kOrange);
    ASSERT_EQ(renderer->lines.size(), 12u);
    EXPECT_TRUE(renderer->lines[0].a.IsEqual({0.0f, 0.0f, 0.0f}));
    EXPECT_TRUE(renderer->lines[0].b.IsEqual({-0.2f, 0.2f, 0.4f}));
    EXPECT_TRUE(renderer->lines[4].b.IsEqual({0.0f, 0.0f, 2.0f}));
    EXPECT_TRUE(renderer->lines[11].a.IsEqual({-0.2f, -0.2f, 0.4f}));
    EXPECT_TRUE(renderer->lines[11].b.IsEqual({-0.2f, 0.2f, 0.4f}));
    // A bone on its parent: nothing is not a number.
    bone->GetItemPart()->SetPosition({0.0f, 0.0f, 0.0f});
    renderer->Clear();
    scene->DrawItemMarker(renderer.get(), bone, nScene::kDebugDrawBones, nullptr);
    ASSERT_EQ(renderer->lines.size(), 12u);
    for (const auto& line : renderer->lines)
        EXPECT_TRUE(std::isfinite(line.a.x + line.a.y + line.a.z + line.b.x + line.b.y + line.b.z));
    // A bone item without a parent is an ordinary item.
    bone->GetItemPart()->SetParent(nullptr);
    renderer->Clear();
    scene->DrawItemMarker(renderer.get(), bone, 0, nullptr);
    EXPECT_EQ(renderer->lines.size(), 3u);

    // A closed renderer draws no crosses.
    renderer->Close();
    renderer->Clear();
    scene->DrawItemMarker(renderer.get(), crate, 0, nullptr);
    EXPECT_TRUE(renderer->lines.empty());
}

TEST_F(DebugDraw, SelectionBrackets) {
    nMObject* crate = scene->AddObject("crate", cube);
    crate->GetItemPart()->SetPosition({5.0f, 0.0f, 0.0f});
    nList<nMItem*> selection;
    Fill(selection, {"crate"});
    scene->DebugDraw(renderer.get(), &selection, nullptr, 0);
    // After the marker: 24 brackets, each a fifth of its edge, from a corner.
    ASSERT_EQ(renderer->lines.size(), 3u + 24u);
    for (size_t i = 3; i < renderer->lines.size(); ++i) {
        const auto& line = renderer->lines[i];
        EXPECT_NEAR(line.a.Sub(line.b).Len(), 0.4f, 1e-5f);
        EXPECT_NEAR(std::fabs(line.a.x - 5.0f), 1.0f, 1e-5f);
        EXPECT_NEAR(std::fabs(line.a.y), 1.0f, 1e-5f);
        EXPECT_NEAR(std::fabs(line.a.z), 1.0f, 1e-5f);
    }

    // An instance's brackets go around what it brought in, in world space.
    nInstance* instance = scene->AddInstance("copy", "template.nms");
    instance->GetItemPart()->SetPosition({10.0f, 0.0f, 0.0f});
    instance->Instantiate();
    ASSERT_NE(instance->GetGroup(), nullptr);
    nList<nMItem*> just_instance;
    Fill(just_instance, {"copy"});
    renderer->Clear();
    scene->DebugDraw(renderer.get(), &just_instance, nullptr, 0);
    std::vector<nRecordingRenderer::Line> brackets;
    for (const auto& line : renderer->lines)
        if (SameColour(line.colour, kBracket)) brackets.push_back(line);
    ASSERT_EQ(brackets.size(), 24u);
    for (const auto& line : brackets) {
        EXPECT_NEAR(std::fabs(line.a.x - 10.0f), 1.0f, 1e-5f);
        EXPECT_NEAR(std::fabs(line.a.y - 1.0f), 1.0f, 1e-5f);
    }
    // An instance that brought nothing in has no brackets.
    scene->AddInstance("idle", nullptr);
    nList<nMItem*> idle;
    Fill(idle, {"idle"});
    renderer->Clear();
    scene->DebugDraw(renderer.get(), &idle, nullptr, 0);
    for (const auto& line : renderer->lines) EXPECT_FALSE(SameColour(line.colour, kBracket));
}

TEST_F(DebugDraw, Labels) {
    nMCamera* eye = scene->AddCamera("eye");
    nMObject* crate = scene->AddObject("crate", cube);
    crate->GetItemPart()->SetPosition({0.0f, 0.0f, 10.0f});
    scene->GetProfiler().font.Load("missing.nml", "missing");
    renderer->SetViewItem(eye->GetItemPart());
    scene->DrawItemLabel(renderer.get(), crate);
    EXPECT_EQ(renderer->Count("DrawTriangle"), 34);
    ASSERT_EQ(renderer->texts.size(), 1u);
    EXPECT_EQ(renderer->texts[0].text, "Object: crate");
    EXPECT_NEAR(renderer->texts[0].x, 0.5f, 1e-5f);
    EXPECT_NEAR(renderer->texts[0].y, 0.55f, 1e-5f);
    EXPECT_NEAR(renderer->texts[0].size, 290.0f / 480.0f, 1e-6f);
    EXPECT_EQ(renderer->texts[0].alignment, kAlignMiddle);
    EXPECT_TRUE(renderer->texts[0].keep_aspect);

    const struct {
        const char* name;
        std::function<void()> prepare;
    } kSilent[] = {
        {"behind the camera", [&] { crate->GetItemPart()->SetPosition({0.0f, 0.0f, -10.0f}); }},
        {"a view item that is no camera", [&] { renderer->SetViewItem(crate->GetItemPart()); }},
        {"no view item", [&] { renderer->SetViewItem(nullptr); }},
        {"a viewport of height 0",
         [&] { renderer = std::make_unique<ViewportRenderer>(&engine, 640, 0); }},
    };
    for (const auto& c : kSilent) {
        SCOPED_TRACE(c.name);
        crate->GetItemPart()->SetPosition({0.0f, 0.0f, 10.0f});
        renderer->SetViewItem(eye->GetItemPart());
        c.prepare();
        renderer->Clear();
        scene->DrawItemLabel(renderer.get(), crate);
        EXPECT_EQ(renderer->Count("DrawTriangle"), 0);
        EXPECT_TRUE(renderer->texts.empty());
    }
}

TEST_F(DebugDraw, ItemListing) {
    scene->AddCamera("eye");
    nMObject* crate = scene->AddObject("crate", cube);
    nMObject* lid = scene->AddObject("lid", nullptr);
    lid->GetItemPart()->SetParent(crate->GetItemPart());
    lid->GetItemPart()->SetFlags(nItem::kFlagInvisible);
    scene->AddLight("sun", 2, 0.5f);
    scene->AddGroup("stack");
    log.Clear();
    scene->PrintItemList();
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "[|] Dumping scene content\n\n",
                               "[|] Camera list follows (1 entries) :\n",
                               "[|]   - eye\n",
                               "[|] \n",
                               "[|] Object list follows (2 entries) :\n",
                               "[|]   - crate\n",
                               "[|]   - lid\n",
                               "[|] \n",
                               "[|] Light list follows (1 entries) :\n",
                               "[|]   - sun\n",
                               "[|] \n",
                               "[|] Group list follows (1 entries) :\n",
                               "[|]   - stack\n",
                               "[|] \n",
                               "[|] -------------------\n\n",
                               "[|] -------------------\n\n",
                               "[|] Global item list follows (4 entries) :\n",
                               "[|]   - eye [|] \n",
                               "[|]   - crate [|] \n",
                               "[|]   - lid [|] (Linked to 'crate'), (Active: yes, Invisible: yes)\n",
                               "[|]   - sun [|] \n",
                               "[|] \n",
                           }));
    // Listings print whatever the level mask.
    g_log->SetLevelMask(0);
    log.Clear();
    nScene empty(&engine, &vm);
    empty.PrintItemList();
    EXPECT_EQ(log.Lines().size(), 13u);
}

TEST_F(DebugDraw, Audit) {
    nGeometry* other = new nGeometry(&engine);
    nSharedPtr<nGeometry> hold_other(other);
    BuildTestCube(*other);
    other->SetName("other");
    // a and b share the cube at one place, only their scales differ; c has
    // it elsewhere; d another geometry; e none.
    scene->AddObject("a", cube);
    scene->AddObject("b", cube)->GetItemPart()->SetScale({2.0f, 2.0f, 2.0f});
    scene->AddObject("c", cube)->GetItemPart()->SetPosition({0.0f, 1e-5f, 0.0f});
    scene->AddObject("d", other);
    scene->AddObject("e", nullptr);
    log.Clear();
    scene->Audit();
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "\n",
                               "Running scene audit:\n",
                               "--------------------\n\n",
                               "(1/2) Geometry usage:\n\n",
                               "'cube' used by 3 object(s).\n",
                               " - Object 'a'\n",
                               " - Object 'b'\n",
                               " - Object 'c'\n",
                               "'other' used by 1 object(s).\n",
                               " - Object 'd'\n",
                               "\n",
                               "(2/2) Check for duplicate geometries:\n\n",
                               "[*]  - Object 'a' and 'b' might be duplicates.\n",
                               "[*]  - Object 'b' and 'a' might be duplicates.\n",
                               "\n",
                               "Audit complete.\n\n",
                           }));
}

} // namespace
} // namespace kindtest
