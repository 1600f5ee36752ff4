// Sprites: placement through their own and their parents' transforms, the
// quads they draw, sizes and opacity, parents, ids and command lists.
#include "ui_test_support.h"

#include <cmath>
#include <limits>

namespace {

using uitest::DrawRecorder;

constexpr float kPi = 3.14159265f;

// Internal coordinates of a normalised device point at 1280 x 960.
float InternalX(float ndc) { return (ndc + 1.0f) * 640.0f; }
float InternalY(float ndc) { return (1.0f - ndc) * 480.0f; }

class Sprites : public uitest::UIFixture {
protected:
    Sprites() {
        texture = new nTexture(&engine);
        texture->Alloc(64, 32, RGBA8);
    }
    nSprite2D* Add(float x, float y, float w, float h, nSprite2D* parent = nullptr) {
        const nVector2 position(x, y), size(w, h);
        return new nSprite2D(scene.get(), texture.Get(), parent, "s", &position, &size);
    }
    // The four corners of the sprite's quad in internal coordinates, in the
    // order (0, 0), (w, 0), (w, h), (0, h).
    std::vector<nVector2> Corners(const nSprite2D* sprite) {
        std::vector<nVector2> out;
        for (const DrawRecorder::Triangle& t : renderer.triangles) {
            if (t.texture != sprite->GetTexture()) continue;
            // First triangle: corners 0, 1, 3; second: 1, 2, 3.
            if (out.empty()) {
                for (int i : {0, 1, 2})
                    out.emplace_back(InternalX(t.corners[i].x), InternalY(t.corners[i].y));
            } else {
                out.insert(out.begin() + 2,
                           nVector2(InternalX(t.corners[1].x), InternalY(t.corners[1].y)));
                break;
            }
        }
        return out;
    }

    nSharedPtr<nTexture> texture;
};

TEST_F(Sprites, QuadsLandWhereTheirTransformsPutThem) {
    const struct {
        const char* what;
        nVector2 position, pivot, scale;
        float angle;
        nVector2 parent_position;  // the parent, when not (0, 0), is scaled by 2
        nVector2 corner0, corner2; // where (0, 0) and (w, h) land
    } kCases[] = {
        {"plain", {100, 50}, {0, 0}, {1, 1}, 0, {0, 0}, {100, 50}, {164, 82}},
        {"pivot", {100, 50}, {32, 16}, {1, 1}, 0, {0, 0}, {68, 34}, {132, 66}},
        {"scaled about the pivot", {100, 50}, {32, 16}, {2, 0.5f}, 0, {0, 0}, {36, 42}, {164, 58}},
        {"quarter turn", {100, 50}, {0, 0}, {1, 1}, kPi / 2, {0, 0}, {100, 50}, {68, 114}},
        {"child of a scaled parent",
         {10, 20},
         {0, 0},
         {1, 1},
         0,
         {300, 200},
         {320, 240},
         {448, 304}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        scene->DeleteContent();
        renderer.Forget();
        nSprite2D* parent = nullptr;
        if (c.parent_position.x != 0.0f) {
            parent = Add(c.parent_position.x, c.parent_position.y, 8, 8);
            parent->SetScale(2.0f, 2.0f);
            parent->SetTexture(nullptr);
        }
        nSprite2D* sprite = Add(c.position.x, c.position.y, 64, 32, parent);
        sprite->SetPivot(c.pivot.x, c.pivot.y);
        sprite->SetScale(c.scale.x, c.scale.y);
        sprite->SetRotation(c.angle);
        Frame();
        const std::vector<nVector2> corners = Corners(sprite);
        ASSERT_EQ(corners.size(), 4u);
        EXPECT_NEAR(corners[0].x, c.corner0.x, 1e-3f);
        EXPECT_NEAR(corners[0].y, c.corner0.y, 1e-3f);
        EXPECT_NEAR(corners[2].x, c.corner2.x, 1e-3f);
        EXPECT_NEAR(corners[2].y, c.corner2.y, 1e-3f);
        // The screen rectangle of the last draw bounds the same quad.
        const nRect screen = sprite->GetScreenRect();
        EXPECT_NEAR(screen.sx, std::min(c.corner0.x, c.corner2.x), 1.0f);
        EXPECT_NEAR(screen.ey, std::max(c.corner0.y, c.corner2.y), 1.0f);
    }
}

// The matrices a draw keeps: a sprite under a parent that places nothing
// (position 0, no turn, scale 1) gets exactly the matrices of the same
// sprite at the top level, however the two are worked out; the inverse and
// the screen matrix are those of the last draw, whatever moved or changed
// since.
TEST_F(Sprites, DrawKeepsTheSameMatricesWithAndWithoutAParent) {
    nSprite2D* root = Add(0, 0, 8, 8);
    root->SetTexture(nullptr);
    nSprite2D* top = Add(130.5f, 70.25f, 64, 32);
    nSprite2D* child = Add(130.5f, 70.25f, 64, 32, root);
    for (nSprite2D* s : {top, child}) {
        s->SetPivot(12.0f, 5.0f);
        s->SetScale(1.5f, 0.75f);
        s->SetRotation(0.7f);
    }
    Frame();
    // A new internal resolution after the draw leaves the screen matrices
    // of the draw as they were.
    const nMatrix3 device = scene->GetDeviceMatrix();
    scene->SetInternalResolution(640.0f, 480.0f);
    const auto same = [](const nMatrix3& a, const nMatrix3& b) {
        for (int i = 0; i < 9; ++i)
            if (a.m[i] != b.m[i]) return false;
        return true;
    };
    EXPECT_TRUE(same(top->GetWorldMatrix(), child->GetWorldMatrix()));
    EXPECT_TRUE(same(top->GetScreenMatrix(), child->GetScreenMatrix()));
    EXPECT_TRUE(same(top->GetLocalMatrix(), child->GetLocalMatrix()));
    EXPECT_TRUE(same(top->GetInverseWorldMatrix(), child->GetInverseWorldMatrix()));
    ASSERT_EQ(Corners(top).size(), 4u);
    // The local matrix turns and moves; the screen matrix is the scene's
    // device matrix after the world matrix.
    const nMatrix3& local = top->GetLocalMatrix();
    EXPECT_FLOAT_EQ(local.m[0], std::cos(0.7f));
    EXPECT_FLOAT_EQ(local.m[3], std::sin(0.7f));
    EXPECT_EQ(local.m[2], 130.5f);
    EXPECT_EQ(local.m[5], 70.25f);
    const nMatrix3& world = top->GetWorldMatrix();
    EXPECT_FLOAT_EQ(top->GetScreenMatrix().m[2], device.m[0] * world.m[2] + device.m[2]);
    EXPECT_FLOAT_EQ(top->GetScreenMatrix().m[5], device.m[4] * world.m[5] + device.m[5]);

    scene->SetInternalResolution(1280.0f, 960.0f);
    // Moved after the draw: the inverse still undoes the world matrix the
    // draw made, and the next draw brings both along.
    const nMatrix3 drawn_world = top->GetWorldMatrix();
    top->SetPosition(400.0f, 300.0f);
    const nRect back = top->InverseTransformRect(top->TransformRect({12, 5, 40, 20}));
    EXPECT_NEAR(back.sx, 12, 2);
    EXPECT_NEAR(back.ey, 20, 2);
    EXPECT_TRUE(same(top->GetWorldMatrix(), drawn_world));
    Frame();
    const nMatrix3& inverse = top->GetInverseWorldMatrix();
    EXPECT_NEAR(inverse.m[0] * 400.0f + inverse.m[1] * 300.0f + inverse.m[2], 12.0f, 1e-3f);
    EXPECT_NEAR(inverse.m[3] * 400.0f + inverse.m[4] * 300.0f + inverse.m[5], 5.0f, 1e-3f);
}

TEST_F(Sprites, TextureCoordinatesShowTheUsedPartAndFlip) {
    const nVector2 position(0, 0), size(300, 100);
    auto* window = new nWindow(scene.get(), nullptr, "w", "t", &position, &size);
    ASSERT_EQ(window->GetCacheTexture()->GetWidth(), 512u);
    ASSERT_EQ(window->GetCacheTexture()->GetHeight(), 128u);
    const float u = 300.0f / 512.0f, v = 100.0f / 128.0f;
    const struct {
        bool flip_u, flip_v;
        float left, right, top, bottom;
    } kCases[] = {
        {false, false, 0, u, 0, v},
        {true, false, u, 0, 0, v},
        {false, true, 0, u, v, 0},
        {true, true, u, 0, v, 0},
    };
    for (const auto& c : kCases) {
        renderer.Forget();
        window->SetFlip(c.flip_u, c.flip_v);
        Frame();
        const auto quad = renderer.With(window->GetCacheTexture());
        ASSERT_EQ(quad.size(), 2u);
        // Corners 0, 1, 3 of the first triangle: top-left, top-right, bottom-left.
        EXPECT_FLOAT_EQ(quad[0].uv[0].x, c.left);
        EXPECT_FLOAT_EQ(quad[0].uv[1].x, c.right);
        EXPECT_FLOAT_EQ(quad[0].uv[0].y, c.top);
        EXPECT_FLOAT_EQ(quad[0].uv[2].y, c.bottom);
        EXPECT_FLOAT_EQ(quad[1].uv[1].y, c.bottom); // corner 2
        EXPECT_EQ(quad[0].flags, 0x4000);
    }
    // The coordinates follow the sprite's size and its texture's from one
    // frame to the next: a window grown past its picture, then a sprite
    // whose texture is reallocated.
    window->SetFlip(false, false);
    window->SetSize(700.0f, 100.0f);
    renderer.Forget();
    Frame();
    auto quad = renderer.With(window->GetCacheTexture());
    ASSERT_EQ(window->GetCacheTexture()->GetWidth(), 1024u);
    ASSERT_EQ(quad.size(), 2u);
    EXPECT_FLOAT_EQ(quad[0].uv[1].x, 700.0f / 1024.0f);
    nSprite2D* sprite = Add(0, 0, 48, 16);
    Frame();
    texture->Alloc(128, 64, RGBA8);
    renderer.Forget();
    Frame();
    quad = renderer.With(texture.Get());
    ASSERT_EQ(quad.size(), 2u);
    EXPECT_FLOAT_EQ(quad[0].uv[1].x, 48.0f / 128.0f);
    EXPECT_FLOAT_EQ(quad[1].uv[1].y, 16.0f / 64.0f);
    sprite->SetSize(96.0f, 32.0f);
    renderer.Forget();
    Frame();
    quad = renderer.With(texture.Get());
    ASSERT_EQ(quad.size(), 2u);
    EXPECT_FLOAT_EQ(quad[0].uv[1].x, 96.0f / 128.0f);
    EXPECT_FLOAT_EQ(quad[1].uv[1].y, 32.0f / 64.0f);
}

TEST_F(Sprites, AlphaAndVisibilityComeFromEveryAncestor) {
    nSprite2D* root = Add(0, 0, 10, 10);
    nSprite2D* middle = Add(0, 0, 10, 10, root);
    nSprite2D* leaf = Add(0, 0, 10, 10, middle);
    root->SetTexture(nullptr);
    middle->SetTexture(nullptr);
    root->SetOpacity(0.5f);
    middle->SetOpacity(0.5f);
    leaf->SetOpacity(0.8f);
    leaf->AddStyle(kStyleBlendAdditive);
    Frame();
    ASSERT_EQ(renderer.triangles.size(), 2u);
    EXPECT_FLOAT_EQ(renderer.triangles[0].colour.w, 0.2f);
    EXPECT_EQ(renderer.triangles[0].flags, 0x4000 | 4);

    // A hidden ancestor hides the leaf whatever its own bit says.
    const struct {
        nSprite2D* changed;
        bool shown;
        float opacity;
    } kHidden[] = {{root, false, 0.5f}, {middle, false, 0.5f}, {leaf, true, 0.0f}};
    for (const auto& c : kHidden) {
        renderer.Forget();
        c.changed->SetShown(c.shown);
        c.changed->SetOpacity(c.opacity);
        Frame();
        EXPECT_TRUE(renderer.triangles.empty());
        c.changed->SetShown(true);
        c.changed->SetOpacity(c.changed == leaf ? 0.8f : 0.5f);
    }
    EXPECT_TRUE(leaf->IsShown());
}

TEST_F(Sprites, SizesAndOpacityAreKeptInRange) {
    nSprite2D* sprite = Add(0, 0, 10, 10);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float w, h, expect_w, expect_h;
        bool line;
    } kSizes[] = {
        {0, 0, 1, 1, false},
        {-5, 3, 1, 3, false},
        {nan, 7, 1, 7, false},
        {1e9f, 2, 65536, 2, true},
        {std::numeric_limits<float>::infinity(), 5, 65536, 5, true},
    };
    for (const auto& c : kSizes) {
        log.Clear();
        sprite->SetSize(c.w, c.h);
        EXPECT_EQ(sprite->GetSize().x, c.expect_w);
        EXPECT_EQ(sprite->GetSize().y, c.expect_h);
        EXPECT_EQ(!log.Lines().empty(), c.line);
    }
    const nRect rect = sprite->GetRect();
    EXPECT_EQ(rect.ex, 65536);

    const struct {
        float in, out;
    } kOpacity[] = {{2.0f, 1.0f}, {-1.0f, 0.0f}, {0.25f, 0.25f}, {nan, 0.0f}};
    for (const auto& c : kOpacity) {
        sprite->SetOpacity(c.in);
        EXPECT_EQ(sprite->GetOpacity(), c.out);
    }

    // Windows stop where their compose picture must stay a texture.
    const nVector2 huge(1e9f, 1e9f);
    auto* window = new nWindow(scene.get(), nullptr, "big", nullptr, nullptr, &huge);
    EXPECT_EQ(window->GetSize().x, 4096.0f);
    EXPECT_EQ(window->GetCacheTexture()->GetWidth(), 4096u);
    window->SetSize(-3.0f, 0.0f);
    EXPECT_EQ(window->GetSize().x, 1.0f);
    EXPECT_EQ(window->GetCacheTexture()->GetWidth(), 4096u) << "pictures do not shrink";
}

TEST_F(Sprites, ResolutionInvariantSpritesArePlacedInOutputPixels) {
    nSprite2D* sprite = Add(100, 100, 16, 16);
    sprite->AddStyle(kStyleResolutionInvariant);
    for (auto [w, h, aspect] :
         {std::tuple{1280, 960, 1.0f}, std::tuple{1600, 900, 1.0f}, std::tuple{800, 800, 1.25f}}) {
        renderer.Forget();
        renderer.Resize(w, h);
        renderer.SetGlobalAspectRatio(aspect);
        Frame();
        ASSERT_EQ(renderer.triangles.size(), 2u);
        // Through the projection the scene sets, into output pixels.
        const float x = renderer.triangles[0].corners[0].x * renderer.triangles[0].projection.m[0];
        const float y = renderer.triangles[0].corners[0].y;
        EXPECT_NEAR((x + 1.0f) * 0.5f * static_cast<float>(w), 100.0f, 1e-2f) << w << "x" << h;
        EXPECT_NEAR((1.0f - y) * 0.5f * static_cast<float>(h), 100.0f, 1e-2f);
    }
}

TEST_F(Sprites, TransformFromMatrixReadsTheAngleOfScaledMatrices) {
    nSprite2D* sprite = Add(0, 0, 10, 10);
    const struct {
        float angle, scale;
    } kCases[] = {{0.0f, 1.0f},
                  {kPi / 2, 1.0f},
                  {200.0f * kPi / 180.0f, 1.0f},
                  {kPi / 6, 3.0f},
                  {5.0f * kPi / 4, 0.25f}};
    for (const auto& c : kCases) {
        const float cs = std::cos(c.angle) * c.scale, sn = std::sin(c.angle) * c.scale;
        const nMatrix3 m(cs, sn, 0.0f, -sn, cs, 0.0f, 7.0f, 9.0f, 1.0f);
        sprite->SetTransformFromMatrix(m);
        EXPECT_NEAR(sprite->GetAngle(), c.angle, 1e-4f);
        EXPECT_EQ(sprite->GetPosition().x, 7.0f);
        EXPECT_EQ(sprite->GetPosition().y, 9.0f);
    }
    sprite->SetTransformFromMatrix(nMatrix3(0, 0, 0, 0, 0, 0, 0, 0, 1));
    EXPECT_EQ(sprite->GetAngle(), 0.0f);
}

TEST_F(Sprites, ParentsNeverFormACycle) {
    nSprite2D* a = Add(0, 0, 1, 1);
    nSprite2D* b = Add(0, 0, 1, 1, a);
    nSprite2D* c = Add(0, 0, 1, 1, b);
    nScene2D other(&engine, &vm);
    const nVector2 one(1, 1);
    auto* stranger = new nSprite2D(&other, nullptr, nullptr, "x", nullptr, &one);
    for (auto [child, parent] :
         {std::pair{a, c}, std::pair{a, a}, std::pair{b, c}, std::pair{c, stranger}}) {
        log.Clear();
        EXPECT_FALSE(child->SetParent(parent));
        EXPECT_EQ(log.Lines().size(), 1u);
    }
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_EQ(c->GetParent(), b);
    EXPECT_TRUE(c->SetParent(a));
    EXPECT_EQ(a->GetChildren().GetCount(), 2u);
    EXPECT_EQ(b->GetChildren().GetCount(), 0u);
    EXPECT_TRUE(c->SetParent(nullptr));
    EXPECT_EQ(a->GetChildren().GetCount(), 1u);
}

TEST_F(Sprites, IdsFindingAndDeletion) {
    nSprite2D* a = Add(0, 0, 1, 1);
    nSprite2D* b = Add(0, 0, 1, 1, a);
    nSprite2D* c = Add(0, 0, 1, 1, a);
    EXPECT_EQ(a->GetId(), 0);
    EXPECT_EQ(c->GetId(), 2);
    EXPECT_EQ(scene->FindSpriteById(1), b);
    EXPECT_TRUE(scene->DeleteWindow(a));
    EXPECT_EQ(scene->FindSpriteById(0), nullptr);
    EXPECT_EQ(b->GetParent(), nullptr);
    EXPECT_EQ(c->GetParent(), nullptr);
    EXPECT_EQ(scene->GetSpriteList().GetCount(), 2u);
    nSprite2D* d = Add(0, 0, 1, 1);
    EXPECT_EQ(d->GetId(), 3) << "ids are not reused";
    log.Clear();
    nScene2D other(&engine, &vm);
    EXPECT_FALSE(other.DeleteWindow(d));
    EXPECT_FALSE(scene->DeleteWindow(nullptr));
    EXPECT_EQ(log.Lines().size(), 2u);
}

TEST_F(Sprites, CommandListsMoveSpritesEveryFrame) {
    nSprite2D* sprite = Add(0, 0, 1, 1);
    ASSERT_EQ(scene->LoadCommandList("toposition 1,100,0;", sprite), 1);
    // A quarter, a third, a half of the way left, then the rest.
    for (float expect : {25.0f, 50.0f, 75.0f, 100.0f}) {
        Frame(2500);
        EXPECT_NEAR(sprite->GetPosition().x, expect, 1e-3f);
    }
    EXPECT_TRUE(sprite->IsDone());

    ASSERT_EQ(scene->LoadCommandList("hide 5; toangle 1,90; show 0;", sprite), 5);
    Frame(100);
    EXPECT_FALSE(sprite->HasState(kStateShown)) << "hide acts at once";
    Frame(100);
    Frame(10000);
    EXPECT_NEAR(sprite->GetAngle(), kPi / 2, 1e-5f);
    Frame(100);
    EXPECT_TRUE(sprite->HasState(kStateShown));

    // The scene's own list fades the whole output; sprites ignore it.
    ASSERT_EQ(scene->LoadCommandList("globalfade 1,1;", scene.get()), 1);
    Frame(5000);
    EXPECT_NEAR(scene->GetGlobalFade(), 0.5f, 1e-5f);
    scene->SetAceUseRawClock(true);
    Frame(5000);
    EXPECT_NEAR(scene->GetGlobalFade(), 1.0f, 1e-5f);
}

} // namespace
