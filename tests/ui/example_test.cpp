// The 2D scene example under examples/ui loads, sets up its script and draws.
#include "ui_test_support.h"

#include "scriptapi/registration.h"

namespace {

class Example : public uitest::UIFixture {
protected:
    Example() {
        nList<nString> paths;
        paths.Add(nString(OV_UI_EXAMPLE_DIR));
        SetSearchPaths(paths);
        RegisterScriptAPI(vm.GetInterpreter());
    }
};

TEST_F(Example, TheMainMenuLoadsAndRuns) {
    ASSERT_TRUE(scene->LoadFromFile("menu.nml"));
    EXPECT_EQ(log.Text().find("[!]"), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find("[*]"), std::string::npos) << log.Text();
    const nList<nSprite2D*>& sprites = scene->GetSpriteList();
    ASSERT_EQ(sprites.GetCount(), 5u);
    nSprite2D* menu = scene->FindSpriteById(2);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->IsWindow());
    EXPECT_EQ(menu->GetChildren().GetCount(), 2u);
    for (int32_t id : {0, 1, 3, 4}) {
        const nSprite2D* sprite = scene->FindSpriteById(id);
        ASSERT_NE(sprite, nullptr);
        ASSERT_NE(sprite->GetTexture(), nullptr) << id;
        EXPECT_TRUE(sprite->GetTexture()->HasPixels()) << id;
    }

    ASSERT_TRUE(scene->Setup());
    scene->Reset();
    for (int i = 0; i < 3; ++i) Frame(166, false);
    nScriptArgument frames;
    ASSERT_TRUE(vm.GetVariable("menu_frames", frames, nullptr));
    int32_t count = 0;
    frames.GetValue().GetInt(&count);
    EXPECT_EQ(count, 3);
    // The backdrop goes beneath everything, the buttons over their window;
    // the script added the cursor and the options window, and the fade in
    // from black runs.
    EXPECT_STREQ(sprites.GetHead()->item->GetName().CStr(), "backdrop");
    ASSERT_EQ(sprites.GetCount(), 7u);
    ASSERT_NE(scene->GetCursorWindow(), nullptr);
    EXPECT_GT(scene->GetGlobalFade(), 0.01f);
    EXPECT_LT(scene->GetGlobalFade(), 1.0f);
    // Each frame: the sprites, the cursor again over them, and the fade.
    EXPECT_EQ(renderer.Count("DrawTriangle"), 3 * 2 * (7 + 1 + 1));
    nSprite2D* options = nullptr;
    for (auto* node = sprites.GetHead(); node; node = node->next)
        if (node->item->GetName() == nString("10")) options = node->item;
    ASSERT_NE(options, nullptr);
    EXPECT_STREQ(static_cast<nWindow*>(options)->GetTitle().CStr(), "Options");
    EXPECT_EQ(log.Text().find("[!]"), std::string::npos) << log.Text();
}

} // namespace
