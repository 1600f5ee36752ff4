// <Scene2d> documents: what is written, what is read back (parent links
// included), and what a broken document does.
#include "ui_test_support.h"

#include "foundation/nml.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

using uitest::Rgba;

class Documents : public uitest::UIFixture {
protected:
    // The document text of a scene.
    static std::string Text(nScene2D& from, const nList<nSprite2D*>* selection = nullptr) {
        nMetaFile document;
        document.AddRoot(from.Serialize(&document, selection));
        std::string text;
        FormatMetaFile(&document, text);
        return text;
    }
    // Parses text and reads its first root into the scene.
    bool Read(nScene2D& into, const std::string& text) {
        nMetaFile document;
        if (!ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &document)) return false;
        return into.Parse(&document, document.GetFirstRoot());
    }
    static std::string Doc(const std::string& sprites, const std::string& rest = "") {
        return "<NML=1.0>\n<Scene2d=<Sprites=" + sprites + ">" + rest + ">\n";
    }
    // A one-line summary of everything a document keeps of a sprite.
    static std::string Describe(const nSprite2D* s) {
        char text[512];
        std::snprintf(
            text, sizeof text, "%s%s#%d p%g,%g s%g,%g v%g,%g k%g,%g z%g a%g o%g st%u f%u t%s ^%d",
            s->IsWindow() ? "W:" : "S:", s->GetName().IsEmpty() ? "" : s->GetName().CStr(),
            s->GetId(), s->GetPosition().x, s->GetPosition().y, s->GetSize().x, s->GetSize().y,
            s->GetPivot().x, s->GetPivot().y, s->GetScale().x, s->GetScale().y, s->GetZOrder(),
            s->GetAngle(), s->GetOpacity(), s->GetStyle(),
            s->GetState() & (kStateActive | kStateShown | kStateFlipU | kStateFlipV),
            s->IsWindow() || !s->GetTexture() ? "-" : s->GetTexture()->GetName().CStr(),
            s->GetParent() ? s->GetParent()->GetId() : -1);
        return text;
    }
    static std::vector<std::string> DescribeAll(const nScene2D& scene) {
        std::vector<std::string> out;
        for (auto* node = scene.GetSpriteList().GetHead(); node; node = node->next)
            out.push_back(Describe(node->item));
        return out;
    }
};

TEST_F(Documents, ScenesSurviveARoundTripWithTheirParents) {
    Put("tex.tga", uitest::SolidTga(4, 4, Rgba{1, 2, 3, 255}));
    const nVector2 at(12.5f, -3.0f), size(64, 48);
    auto* root = new nWindow(scene.get(), nullptr, "root", "Title", &at, &size);
    auto* child =
        new nSprite2D(scene.get(), engine.LoadTexture("tex.tga"), root, "child", &at, &size);
    auto* grandchild = new nWindow(scene.get(), child, "grand", nullptr, nullptr, nullptr);
    auto* loose = new nSprite2D(scene.get(), nullptr, nullptr, "", nullptr, nullptr);
    child->SetPivot(2, 3);
    child->SetScale(0.5f, 4);
    child->SetZOrder(0.25f);
    child->SetRotation(1.5f);
    child->SetOpacity(0.75f);
    child->SetStyle(kStyleBlendAdditive | kStyleMovable | kStyleLockUV);
    child->SetFlip(true, false);
    grandchild->SetStyle(kStyleNoTitleBar | kStyleAlwaysOnTop);
    grandchild->SetStateBits(kStateActive, true);
    loose->SetFlip(false, true);
    ASSERT_EQ(root->GetId(), 0);

    nScene2DScriptUnit& unit = scene->GetScriptUnit();
    unit.SetScriptPath("menu.nut");
    unit.SetClassName("Menu");
    const std::string first = Text(*scene);

    // Read into a scene that already holds a sprite: ids of the document
    // are its own, and links find the sprites the document made.
    nScene2D copy(&engine, &vm);
    new nSprite2D(&copy, nullptr, nullptr, "before", nullptr, nullptr);
    new nSprite2D(&copy, nullptr, nullptr, "other", nullptr, nullptr);
    log.Clear();
    ASSERT_TRUE(Read(copy, first));
    EXPECT_TRUE(log.Lines().empty()) << log.Text();
    std::vector<std::string> read = DescribeAll(copy);
    ASSERT_EQ(read.size(), 6u);
    read.erase(read.begin(), read.begin() + 2);
    EXPECT_EQ(read, DescribeAll(*scene));
    EXPECT_STREQ(copy.GetScriptUnit().GetClassName().CStr(), "Menu");
    EXPECT_STREQ(copy.GetScriptUnit().GetScriptPath().CStr(), "menu.nut");

    // Written again, the document is the same.
    nScene2D again(&engine, &vm);
    ASSERT_TRUE(Read(again, first));
    EXPECT_EQ(Text(again), first);

    // A selection keeps the links between the sprites it holds.
    nList<nSprite2D*> selection;
    selection.InsertAfter(child);
    selection.InsertAfter(grandchild);
    const std::string part = Text(*scene, &selection);
    EXPECT_EQ(part.find("<Item=1>"), std::string::npos);
    EXPECT_NE(part.find("<Item=2>"), std::string::npos);
}

TEST_F(Documents, DefaultsAreLeftOut) {
    auto* sprite = new nSprite2D(scene.get(), nullptr, nullptr, "plain", nullptr, nullptr);
    nMetaFile document;
    const nMetaTag* root = document.AddRoot(scene->Serialize(&document));
    ASSERT_NE(root, nullptr);
    const nMetaTag* written = root->GetTag("Sprites:Sprite2d");
    ASSERT_NE(written, nullptr);
    for (const char* key : {"Pivot", "Scale", "ZOrder", "Angle", "Opacity", "Texture"})
        EXPECT_EQ(written->GetTag(key), nullptr) << key;
    // Style and Flag are always there, Links too; a unit with nothing to
    // keep is not.
    ASSERT_NE(written->GetTag("Style"), nullptr);
    EXPECT_EQ(written->GetTag("Style")->GetChildCount(), 0);
    ASSERT_NE(written->GetTag("Flag:Visible"), nullptr);
    EXPECT_EQ(written->GetTag("Flag")->GetChildCount(), 1);
    ASSERT_NE(root->GetTag("Links"), nullptr);
    EXPECT_EQ(root->GetTag("Links")->GetChildCount(), 0);
    EXPECT_EQ(root->GetTag("ScriptUnit"), nullptr);

    // A document sets bits on a new sprite, which starts shown: a hidden
    // sprite comes back shown.
    sprite->SetShown(false);
    const std::string text = Text(*scene);
    EXPECT_EQ(text.find("Visible"), std::string::npos);
    nScene2D copy(&engine, &vm);
    ASSERT_TRUE(Read(copy, text));
    EXPECT_TRUE(copy.GetSpriteList().GetHead()->item->HasState(kStateShown));
}

TEST_F(Documents, ReadingTakesWhatItCanAndSaysWhatItCannot) {
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> sprites;
        std::vector<std::string> lines;
    } kCases[] = {
        {"flags add to the shown bit",
         Doc("<Sprite2d=<Id=\"a\"><Flag=<FlipU>><Style=<Movable><Bogus>>>"),
         {"S:a#0 p0.5,0.5 s128,128 v0,0 k1,1 z0.5 a0 o1 st512 f10 t- ^-1"},
         {}},
        {"numbers written as integers are read as numbers",
         Doc("<Sprite2d=<Opacity=0><ZOrder=2><Angle=1><Size=<X=3><Y=4>>>"),
         {"S:#0 p0.5,0.5 s3,4 v0,0 k1,1 z2 a1 o0 st0 f2 t- ^-1"},
         {}},
        {"a texture in a window is refused, the rest is read",
         Doc("<Window=<Sprite2d=<Texture=\"x.tga\"><Id=\"w\">><Extra>>"),
         {"W:w#0 p0.5,0.5 s320,200 v0,0 k1,1 z0.5 a0 o1 st0 f2 t- ^-1"},
         {"[!] Unexpected <Texture> tag in sprite declaration.\n",
          "[*] Unknown tag 'Extra' in <Window>.\n"}},
        {"unknown tags are named",
         Doc("<Sprite2d=<Colour=1>><Other>", "<Links><Extra=1>"),
         {"S:#0 p0.5,0.5 s128,128 v0,0 k1,1 z0.5 a0 o1 st0 f2 t- ^-1"},
         {"[*] Unknown tag 'Colour' in <Sprite2d>.\n", "[*] Unknown tag 'Extra' in <Scene2d>.\n"}},
        {"values that are no finite numbers keep the defaults",
         Doc("<Sprite2d=<Opacity=\"x\"><Position=<X=1.0>>>"),
         {"S:#0 p0.5,0.5 s128,128 v0,0 k1,1 z0.5 a0 o1 st0 f2 t- ^-1"},
         {"[*] <Opacity> of sprite '' is not a finite number; it is ignored.\n",
          "[*] <Position> of sprite '' is not a pair of finite numbers; it is ignored.\n"}},
        {"sizes beyond reach are clamped",
         Doc("<Sprite2d=<Id=\"s\"><Size=<X=1000000000><Y=-4>>>"),
         {"S:s#0 p0.5,0.5 s65536,1 v0,0 k1,1 z0.5 a0 o1 st0 f2 t- ^-1"},
         {"[*] Size 1000000000.000 x -4.000 of sprite 's' is beyond 65536.000; it is clamped.\n"}},
        {"links that close a loop or name nothing are refused",
         Doc("<Sprite2d=<Id=\"a\"><Uid=7>><Sprite2d=<Id=\"b\"><Uid=8>>",
             "<Links=<Link=<Item=7><Link=8>><Link=<Item=8><Link=7>><Link=<Item=8><Link=99>>"
             "<Link=<Item=8>><Other>>"),
         {"S:a#7 p0.5,0.5 s128,128 v0,0 k1,1 z0.5 a0 o1 st0 f2 t- ^8",
          "S:b#8 p0.5,0.5 s128,128 v0,0 k1,1 z0.5 a0 o1 st0 f2 t- ^-1"},
         {"[!] Cannot parent sprite 'b' to sprite 'a' below it.\n",
          "[*] <Link> of sprite 8 to sprite 99 names a sprite the document does not hold; it is "
          "ignored.\n",
          "[*] Incomplete <Link> in <Scene2d> ignored.\n",
          "[*] Unknown tag 'Other' in <Links>.\n"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        nScene2D fresh(&engine, &vm);
        log.Clear();
        ASSERT_TRUE(Read(fresh, c.text));
        EXPECT_EQ(DescribeAll(fresh), c.sprites);
        EXPECT_EQ(log.Lines(), c.lines);
    }
}

TEST_F(Documents, RootsAndFiles) {
    const struct {
        std::string text;
        const char* line;
    } kRoots[] = {
        {"<NML=1.0>\n<Scene=<Sprites>>\n",
         "[!] Could not parse 2d scene. Root tag id is incorrect (Scene).\n"},
    };
    for (const auto& c : kRoots) {
        log.Clear();
        EXPECT_FALSE(Read(*scene, c.text));
        EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line});
    }
    auto* sprite = new nSprite2D(scene.get(), nullptr, nullptr, "s", nullptr, nullptr);
    nMetaTag wrong("Window");
    log.Clear();
    EXPECT_FALSE(sprite->Parse(nullptr, &wrong));
    nMetaTag other("Sprite2d");
    const nVector2 size(8, 8);
    auto* window = new nWindow(scene.get(), nullptr, "w", nullptr, nullptr, &size);
    EXPECT_FALSE(window->Parse(nullptr, &other));
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{
                  "[!] Could not parse sprite. Root tag id is incorrect (Window).\n",
                  "[!] Could not parse window. Root tag id is incorrect (Sprite2d).\n"}));

    // Through the document loader: the scene is named after its file.
    Put("menu.nml", Doc("<Sprite2d=<Id=\"a\">>"));
    nScene2D loaded(&engine, &vm);
    ASSERT_TRUE(loaded.LoadFromFile("menu.nml"));
    EXPECT_STREQ(loaded.GetName().CStr(), "menu.nml");
    ASSERT_EQ(loaded.GetSpriteList().GetCount(), 1u);
    ASSERT_TRUE(loaded.SaveToFile((dir.Path() + "/saved.nml").c_str()));
    nScene2D reloaded(&engine, &vm);
    ASSERT_TRUE(reloaded.LoadFromFile("saved.nml"));
    EXPECT_EQ(DescribeAll(reloaded), DescribeAll(loaded));
}

} // namespace
