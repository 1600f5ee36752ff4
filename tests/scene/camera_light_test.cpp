// Cameras (projection, frustum, project and unproject, field of view,
// documents) and lights (contributions, projection, documents, renderer).
#include "kinds_fixture.h"

#include <cmath>
#include <random>

namespace kindtest {
namespace {

// Starts FormatMetaTag at indent 0 with an empty string, so two tags can be compared as whole
// text: a difference in a name, an order or a value anywhere below them shows up.
std::string Format(nMetaFile* document, const nMetaTag* tag) {
    std::string text;
    FormatMetaTag(document, tag, 0, text);
    return text;
}

// The names of a tag's children, in order.
std::vector<std::string> ChildNames(const nMetaTag* tag) {
    // A tag without children gives an empty list. Order and duplicates are kept, so a comparison
    // with a literal list also fixes the order in which tags are written.
    std::vector<std::string> names;
    for (const nMetaTag* child = tag->GetFirstChild(); child; child = child->GetNextSibling())
        names.push_back(child->GetName().CStr());
    return names;
}

// Fixture for the camera tests and, through the alias further down, for the light tests. The
// renderer belongs to the derived class, so it is built after the KindsTest base and destroyed
// before it.
class Cameras : public KindsTest {
protected:
    // The 800 by 600 viewport gives the height to width ratio 600 / 800 = 0.75 that the expected
    // matrices below rest on. Another size changes those numbers.
    ViewportRenderer renderer{&engine, 800, 600};
};

// Reads single elements of the row-major matrix: 0 and 5 scale x and y, 10 and 11 make the depth,
// and 14 and 15 make w. One camera is changed step by step, so later expectations depend on the
// settings made before them.
TEST_F(Cameras, ProjectionFollowsTheViewportAndTheReferenceAxis) {
    nCamera camera(&engine);
    nMatrix4 p;
    camera.ComputeProjectionMatrix(&p);
    // A new camera takes y as its reference axis: y gets the plain zoom of 3.2 and x gets 3.2 *
    // 0.75 = 2.4.
    EXPECT_FLOAT_EQ(p.m[0], 2.4f);
    EXPECT_FLOAT_EQ(p.m[5], 3.2f);
    // With 1 here and 0 in the next element, w equals the depth in front of the camera, which is
    // what makes the division by w a perspective one.
    EXPECT_FLOAT_EQ(p.m[14], 1.0f);
    EXPECT_FLOAT_EQ(p.m[15], 0.0f);
    // Depth near maps to 0, far to 1.
    const float n = camera.GetNear(), f = camera.GetFar();
    // The depth row gives m[10] * z + m[11], and w is z itself, so the division by n, and by f
    // below, is the perspective divide done by hand.
    EXPECT_NEAR((p.m[10] * n + p.m[11]) / n, 0.0f, 1e-5f);
    EXPECT_NEAR((p.m[10] * f + p.m[11]) / f, 1.0f, 1e-5f);

    // With x as the reference the roles swap: x keeps 3.2 and y is divided by the ratio, 3.2 /
    // 0.75 = 4.267.
    camera.SetAspectRatioRefYAxis(false);
    camera.ComputeProjectionMatrix(&p);
    EXPECT_FLOAT_EQ(p.m[0], 3.2f);
    EXPECT_FLOAT_EQ(p.m[5], 3.2f / 0.75f);

    // An aspect set on the camera takes the place of the viewport's 0.75, and the renderer's
    // global one multiplies it: 3.2 * 0.5 * 2.0 = 3.2. With the viewport still in the product the
    // result would be 2.4.
    camera.SetAspectRatio(0.5f);
    renderer.SetGlobalAspectRatio(2.0f);
    camera.SetAspectRatioRefYAxis(true);
    camera.ComputeProjectionMatrix(&p);
    EXPECT_FLOAT_EQ(p.m[0], 3.2f);

    // Orthographic scales are 2 / size, so 4 by 2 gives 0.5 and 1.0. The aspects of 0.5 and 2.0
    // are still set and must not show here. The last element is 1, so w no longer depends on
    // depth.
    camera.SetOrthographic(true);
    camera.SetOrthographicSize(4.0f, 2.0f);
    camera.ComputeProjectionMatrix(&p);
    EXPECT_FLOAT_EQ(p.m[0], 0.5f);
    EXPECT_FLOAT_EQ(p.m[5], 1.0f);
    EXPECT_FLOAT_EQ(p.m[15], 1.0f);
    // A far distance on the near one gives large numbers, not infinities.
    camera.SetOrthographic(false);
    // Mapping near to 0 and far to 1 needs a division by far minus near, which is zero once both
    // distances are equal. The loop over the elements catches an infinity or a NaN wherever it
    // lands.
    camera.SetFar(camera.GetNear());
    camera.ComputeProjectionMatrix(&p);
    for (float e : p.m) EXPECT_TRUE(std::isfinite(e));
}

TEST_F(Cameras, FieldOfViewIsClamped) {
    // The angle given to SetFov, then the field of view and the zoom expected back. The two are
    // tied by zoom = 1 / tan(fov / 2), so limiting one limits the other.
    struct Case {
        float angle;
        float fov;
        float zoom;
    };
    // Zero and negative angles rise to kMinFov. At the wide end it is the zoom that stops, at 0.1,
    // which reads back as 2 * atan(10) = 2.94 radians. 3.14 alone would give a zoom near 0.0008,
    // and 4.0 a negative one, as tan(2) is below zero. 1.0 passes through unchanged.
    const Case cases[] = {
        {0.0f, nCamera::kMinFov, 1.0f / std::tan(nCamera::kMinFov / 2.0f)},
        {-1.0f, nCamera::kMinFov, 1.0f / std::tan(nCamera::kMinFov / 2.0f)},
        {4.0f, 2.0f * std::atan(1.0f / 0.1f), 0.1f},
        {3.14f, 2.0f * std::atan(1.0f / 0.1f), 0.1f},
        {1.0f, 1.0f, 1.0f / std::tan(0.5f)},
    };
    for (const Case& c : cases) {
        nCamera camera(&engine);
        camera.SetFov(c.angle);
        // The tolerance is relative to the zoom because the smallest angles give large zooms,
        // where a fixed one would be finer than a float can hold.
        EXPECT_NEAR(camera.GetZoom(), c.zoom, c.zoom * 1e-5f) << c.angle;
        EXPECT_NEAR(camera.GetFov(), c.fov, 1e-5f) << c.angle;
    }
    nCamera camera(&engine);
    // A NaN fails every ordered comparison, so a plain minimum and maximum test may let it
    // through. The expected result is the default zoom, not one of the limits.
    camera.SetFov(std::nanf(""));
    EXPECT_EQ(camera.GetZoom(), nCamera::kDefaultZoom);
}

// Goes from world to screen and back for both reference axes with a moved and rotated camera, so
// an error in the axis choice or in the use of the world matrix cannot cancel out as it might at
// the origin.
TEST_F(Cameras, ProjectAndUnprojectRoundTrip) {
    for (bool y_axis : {true, false}) {
        nCamera camera(&engine);
        camera.SetAspectRatioRefYAxis(y_axis);
        camera.SetPosition({1.0f, 2.0f, -5.0f});
        camera.SetRotation({0.2f, -0.4f, 0.1f});
        const nVector points[] = {{0.0f, 0.0f, 3.0f}, {4.0f, -2.0f, 10.0f}, {-3.0f, 5.0f, 20.0f}};
        for (const nVector& point : points) {
            nVector screen;
            ASSERT_TRUE(camera.ProjectPoint(point, &screen, true));
            // UnprojectPoint wants the depth along the camera's own z axis, not the distance to
            // the camera, so the point is first taken into camera space. Off the view axis the two
            // differ.
            const float depth = point.ApplyMatrix(camera.GetInverseWorldMatrix()).z;
            nVector back;
            // The last argument is the aspect. With -1 the camera's own is used, which the round
            // trip needs, since ProjectPoint applied that one.
            camera.UnprojectPoint(&back, screen.x, screen.y, depth, -1.0f);
            EXPECT_NEAR(back.x, point.x, 1e-3f) << y_axis;
            EXPECT_NEAR(back.y, point.y, 1e-3f) << y_axis;
            EXPECT_NEAR(back.z, point.z, 1e-3f) << y_axis;
        }
    }
    // The centre of the view is the middle of the screen; a point on the
    // camera plane or behind it does not project and leaves the output.
    nCamera camera(&engine);
    // The output starts at 7, a value that these projections do not produce, so a call that leaves
    // it alone can be told from one that writes.
    nVector screen(7.0f, 7.0f, 7.0f);
    ASSERT_TRUE(camera.ProjectPoint({0.0f, 0.0f, 5.0f}, &screen, false));
    EXPECT_FLOAT_EQ(screen.x, 0.5f);
    EXPECT_FLOAT_EQ(screen.y, 0.5f);
    // The successful call above wrote 0.5, so the marker is put back before the two calls that
    // must fail. The first has depth 0, where the perspective division has no result, and the
    // second lies behind the camera.
    screen = {7.0f, 7.0f, 7.0f};
    EXPECT_FALSE(camera.ProjectPoint({1.0f, 1.0f, 0.0f}, &screen, false));
    EXPECT_FALSE(camera.ProjectPoint({1.0f, 1.0f, -2.0f}, &screen, false));
    EXPECT_EQ(screen.x, 7.0f);
    // An explicit aspect scales x only.
    nVector wide;
    // Screen x of 1 is the right edge, 1 in the range -1 to 1. Depth 3.2 over zoom 3.2 gives 1,
    // and the explicit aspect of 2 makes it 2.
    camera.UnprojectPoint(&wide, 1.0f, 0.5f, 3.2f, 2.0f);
    EXPECT_FLOAT_EQ(wide.x, 2.0f);
}

// What the projection matrix draws, what the frustum keeps and where
// ProjectPoint puts a point agree, for both reference axes on a wide
// viewport; UnprojectPoint brings the point back.
TEST_F(Cameras, ProjectionFrustumAndProjectAgreeOnRandomPoints) {
    // The seed is fixed so that a failure repeats with the same points on the next run.
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> across(-1.0f, 1.0f);
    // Reaches behind the camera and past the far distance of 60 set below, so points fall outside
    // at both ends of the depth range as well as at the sides.
    std::uniform_real_distribution<float> ahead(-5.0f, 70.0f);
    struct Case {
        bool y_axis;
        bool orthographic;
    };
    for (const Case c :
         {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
        nCamera camera(&engine);
        camera.SetAspectRatioRefYAxis(c.y_axis);
        camera.SetOrthographic(c.orthographic);
        camera.SetOrthographicSize(30.0f, 20.0f);
        camera.SetFar(60.0f);
        camera.SetPosition({1.0f, 2.0f, -5.0f});
        camera.SetRotation({0.2f, -0.4f, 0.1f});
        // The frustum is stored and read back later through GetFrustum, so it is updated only
        // after the lens, position and rotation are all set. Settings changed after this call
        // would leave its planes behind the matrix.
        camera.UpdateFrustum(nullptr, -1.0f, -1.0f);
        nMatrix4 p;
        camera.ComputeProjectionMatrix(&p);
        // Counts of points that really reached the comparison. They guard the loop itself: if the
        // skips below removed nearly all points, or all fell on one side, the other checks would
        // pass without proving much.
        int inside = 0, outside = 0;
        for (int i = 0; i < 2000; ++i) {
            // Spread around the view volume in the camera's space.
            const float z = ahead(random);
            // Wider than the view on purpose. At z = 60 the spread is 36, while the perspective
            // view with y as reference reaches 60 / 2.4 = 25 sideways and 60 / 3.2 = 18.75
            // upwards, so both sides of each border get points.
            const float spread = 0.4f * std::fabs(z) + 12.0f;
            const nVector local(across(random) * spread, across(random) * spread, z);
            // The point is chosen in camera space and then moved to the world, so its exact depth
            // is known without an inverse matrix.
            const nVector world = local.ApplyMatrix(camera.GetWorldMatrix());
            // ApplyMatrix returns three components, so w is worked out from the fourth row here.
            // It is the depth for a perspective camera and 1 for an orthographic one.
            const float w = p.m[12] * local.x + p.m[13] * local.y + p.m[14] * local.z + p.m[15];
            // Drops perspective points behind the camera or almost on its plane, where the
            // division turns the signs round or blows up. Orthographic points have w = 1 and stay,
            // so those behind the camera are tested there.
            if (!(w > 0.1f)) continue;
            const nVector ndc = local.ApplyMatrix(p).Scale(1.0f / w);
            // Points on the edge of the volume go either way.
            const float margin =
                std::fmin(std::fmin(1.0f - std::fabs(ndc.x), 1.0f - std::fabs(ndc.y)),
                          std::fmin(ndc.z, 1.0f - ndc.z));
            // The margin is the smallest distance to the six sides, positive inside. For (0.5,
            // -0.2, 0.9) it is the 0.1 left to the far side, and an x of 1.2 makes it -0.2.
            // Rounding may put points this near to zero on either side.
            if (std::fabs(margin) < 1e-3f) continue;
            const bool drawn = margin > 0.0f;
            (drawn ? inside : outside)++;
            EXPECT_EQ(camera.GetFrustum().TestPoints(1, &world, 0.0f),
                      drawn ? CullInside : CullOutside)
                << c.y_axis << c.orthographic << " ndc " << ndc.x << "," << ndc.y << "," << ndc.z;
            // Orthographic cases stop here: for them only the matrix and the frustum are compared.
            if (c.orthographic) continue;
            nVector screen;
            ASSERT_TRUE(camera.ProjectPoint(world, &screen, true));
            // Turns the range -1 to 1 into 0 to 1 and flips y, since screen y grows downwards: 1
            // in the matrix's space is 0, the top of the screen.
            const float sx = (ndc.x + 1.0f) * 0.5f, sy = (1.0f - ndc.y) * 0.5f;
            // Points outside the view are projected too and can land far beyond 1 on the screen,
            // so the tolerance grows with the coordinate.
            EXPECT_NEAR(screen.x, sx, 1e-4f * (1.0f + std::fabs(sx))) << c.y_axis;
            EXPECT_NEAR(screen.y, sy, 1e-4f * (1.0f + std::fabs(sy))) << c.y_axis;
            nVector back;
            camera.UnprojectPoint(&back, screen.x, screen.y, local.z, -1.0f);
            EXPECT_LT(VectorDist(back, world), 1e-3f * (1.0f + std::fabs(local.z))) << c.y_axis;
        }
        // Both sides were tried.
        EXPECT_GT(inside, 50) << c.y_axis << c.orthographic;
        EXPECT_GT(outside, 50) << c.y_axis << c.orthographic;
    }
}

TEST_F(Cameras, FrustumAndTheRenderersView) {
    nMCamera* camera = scene->AddCamera("eye");
    camera->GetCamera()->SetPosition({0.0f, 0.0f, -10.0f});
    // The camera is placed and made current before the update, and the frustum is tested after it,
    // so the planes belong to the camera's place at z = -10.
    scene->SetCurrentCamera(camera->GetCamera());
    scene->Update(kSceneUpdateAll);
    const nFrustum& frustum = camera->GetCamera()->GetFrustum();
    // The camera looks along +z, so the origin is 10 ahead and z = -20 is 10 behind. At that depth
    // the view is about 10 / 2.4 = 4.2 wide to each side, which leaves x = 100 far outside.
    EXPECT_EQ(frustum.TestSphere({0.0f, 0.0f, 0.0f}, 1.0f), CullInside);
    EXPECT_EQ(frustum.TestSphere({0.0f, 0.0f, -20.0f}, 1.0f), CullOutside);
    EXPECT_EQ(frustum.TestSphere({100.0f, 0.0f, 0.0f}, 1.0f), CullOutside);
    // The renderer takes the camera's projection and frustum.
    scene->RenderSetup(0);
    nMatrix4 projection;
    camera->GetCamera()->ComputeProjectionMatrix(&projection);
    EXPECT_FALSE(renderer.projection_matrix.Differs(projection));
    EXPECT_EQ(renderer.GetCameraState().frustum.TestSphere({0.0f, 0.0f, 0.0f}, 1.0f), CullInside);
    // A camera that goes leaves neither the scene nor the renderer with it.
    scene->DeleteItem(camera);
    // Both pointers are checked after the flush. Neither `camera` nor the `frustum` reference into
    // it may be used from here on.
    scene->FlushDeletionQueue();
    EXPECT_EQ(scene->GetCurrentCamera(), nullptr);
    EXPECT_EQ(renderer.GetViewItem(), nullptr);
}

// A scene whose document gives it no camera is drawn through one the load
// makes up, and says so the first time it is drawn, naming what it missed;
// a camera chosen before that (a script's) or a document's own camera
// keeps it quiet.
TEST_F(Cameras, ASceneWithoutItsCameraSaysSoOnceWhenDrawn) {
    // A camera named Eye that every case puts in the scene. Having a camera is thus not enough for
    // silence: it must be named as current or chosen.
    const std::string eye =
        "<MCamera=<MItem=<Id=\"Eye\"><UId=0>><Camera=<Item=<Position=<X=0.0><Y=3.0><Z=-8.0>>>>>";
    // `rest` follows the items in the scene's document, `choose_eye` picks the camera after
    // loading, and a null `line` means that nothing may be logged. "Eyes" is one letter off "Eye",
    // so the name is given but finds no camera.
    const struct {
        const char* rest;
        bool choose_eye;
        const char* line;
    } cases[] = {
        {"", false,
         "Scene 'text.nms' names no current camera (<CurrentCamera>): it is drawn through "
         "the camera 'Default' the load made.\n"},
        {"<CurrentCamera=\"Eyes\">", false,
         "Scene 'text.nms' names the current camera 'Eyes', which is not a camera of the "
         "scene: it is drawn through the camera 'Default' the load made.\n"},
        {"", true, nullptr},
        {"<CurrentCamera=\"Eye\">", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rest);
        // A fresh scene for each case, because the message comes once per scene and one that has
        // already spoken would stay quiet.
        scene = std::make_unique<nScene>(&engine, &vm);
        log.Clear();
        ASSERT_TRUE(LoadText("<NML=1.0>\n<Scene=<Items=" + eye + ">" + c.rest + ">\n"));
        ASSERT_NE(scene->GetCurrentCamera(), nullptr);
        // Done after the load and before the first RenderSetup, the span in which a script's
        // choice still prevents the message.
        if (c.choose_eye) scene->SetCurrentCamera(Item("Eye")->GetItemPart());
        // Three frames, so that a count of exactly one shows the message is not repeated.
        for (int frame = 0; frame < 3; ++frame) scene->RenderSetup(0);
        if (c.line) {
            EXPECT_EQ(log.Count(c.line), 1) << log.Text();
        } else {
            // Searches for the words that both messages share, so either of them would fail a
            // quiet case.
            EXPECT_EQ(LinesWith("drawn through the camera"), 0) << log.Text();
        }
    }
}

TEST_F(Cameras, DocumentsKeepEveryValue) {
    nMCamera* camera = scene->AddCamera("c");
    nMetaFile document;
    // SaveToTag hands the tag to the caller, hence the unique_ptr. A new camera writes only two
    // children, as values at their defaults are left out, and AspectRatioRefYAxis is written even
    // so.
    std::unique_ptr<nMetaTag> plain(camera->GetCamera()->SaveToTag(&document));
    EXPECT_EQ(ChildNames(plain.get()), (std::vector<std::string>{"Item", "AspectRatioRefYAxis"}));

    // A far distance of 100000 is no default: it is written and comes back.
    nCamera* part = camera->GetCamera();
    part->SetFar(100000.0f);
    // Below the 0.2 that reading enforces, to show that writing keeps the value as it is and only
    // loading raises it.
    part->SetNear(0.05f);
    part->SetZoom(2.0f);
    part->SetOrthographic(true);
    part->SetOrthographicSize(3.0f, 4.0f);
    part->SetViewportOrigin({0.25f, 0.0f});
    part->SetViewportSize({0.5f, 0.5f});
    part->SetAspectRatioRefYAxis(false);
    std::unique_ptr<nMetaTag> tag(camera->SaveToTag(&document));
    // Formatted now, while the near distance is still 0.05; the search for ZNear at the end of
    // this part relies on it.
    const std::string text = Format(&document, tag.get());
    nMCamera* copy = scene->AddCamera("_");
    ASSERT_TRUE(copy->LoadFromTag(&document, tag.get()));
    EXPECT_EQ(copy->GetCamera()->GetFar(), 100000.0f);
    // Documents raise the near distance to 0.2.
    EXPECT_EQ(copy->GetCamera()->GetNear(), nCamera::kMinDocumentNear);
    EXPECT_TRUE(copy->GetCamera()->IsOrthographic());
    EXPECT_EQ(copy->GetCamera()->GetViewportOrigin().x, 0.25f);
    EXPECT_FALSE(copy->GetCamera()->GetAspectRatioRefYAxis());
    // The copy's near distance was raised on loading, so the original is brought to the same
    // value. Otherwise the two texts would differ in that one tag.
    part->SetNear(nCamera::kMinDocumentNear);
    std::unique_ptr<nMetaTag> fixed(camera->SaveToTag(&document));
    std::unique_ptr<nMetaTag> again(copy->SaveToTag(&document));
    EXPECT_EQ(Format(&document, again.get()), Format(&document, fixed.get()));
    EXPECT_NE(text.find("<ZNear=0.05"), std::string::npos);

    // Depth-of-field values go to the registry, replacing older ones.
    nMetaFile dof;
    // FDist comes through the item's registry and FStop as a tag of the camera. Both must end up
    // under PostProcess:Dof, so writing one may not wipe the other. The unknown Lens is reported,
    // yet the load succeeds.
    const std::string dof_text =
        "<NML=1.0>\n<Camera=<Item=<Registry=<PostProcess=<Dof=<FDist=9.0>>>>><FStop=1.4><Lens>>\n";
    ASSERT_TRUE(ParseMetaFile(dof_text.data(), int32_t(dof_text.size()), &dof));
    ASSERT_TRUE(part->LoadFromTag(&dof, dof.GetFirstRoot()));
    EXPECT_EQ(part->GetRegistry().GetFloat("PostProcess:Dof:FStop", 0.0f), 1.4f);
    EXPECT_EQ(part->GetRegistry().GetFloat("PostProcess:Dof:FDist", 0.0f), 9.0f);
    EXPECT_TRUE(log.Has("[*] Unknown tag 'Lens' in <Camera>.\n"));
}

// Checks how a spot light's values become a camera: the volume range turns into the far distance,
// and cone and edge angles add up to half the field of view. The aspect is 1, so the view is
// square.
TEST_F(Cameras, ShadowCameraOfASpotLight) {
    nLight light(&engine);
    light.SetType(kLightSpot);
    light.SetPosition({0.0f, 3.0f, 0.0f});
    light.SetConeAngle(0.3f);
    light.SetEdgeAngle(0.1f);
    light.SetVolumeRange(80.0f);
    nCamera camera(&engine);
    camera.SetFromSpotLight(&light);
    EXPECT_EQ(camera.GetAspectRatio(), 1.0f);
    EXPECT_EQ(camera.GetFar(), 80.0f);
    EXPECT_EQ(camera.GetNear(), light.GetNear());
    // The half angle is 0.3 + 0.1 = 0.4, and its cotangent gives a zoom of about 2.37.
    EXPECT_FLOAT_EQ(camera.GetZoom(), std::cos(0.4f) / std::sin(0.4f));
    EXPECT_FALSE(camera.GetWorldMatrix().GetRow(3).Differs({0.0f, 3.0f, 0.0f}));
    // Now the half angle is 1.5 + 0.1 = 1.6, past a quarter turn of 1.571. Its cotangent is
    // negative, so the zoom stops at kMinZoom.
    light.SetConeAngle(1.5f);
    camera.SetFromSpotLight(&light);
    EXPECT_EQ(camera.GetZoom(), nCamera::kMinZoom);
}

using Lights = Cameras;

TEST_F(Lights, ActiveOnlyWhenNotDark) {
    nMLight* light = scene->AddLight("l", kLightPoint, 0.5f);
    // The limit itself still counts as dark, with both intensities at 0.001. Raising just one of
    // them to 0.0011 is enough to make the light active.
    light->GetLight()->SetDiffuseIntensity(0.001f);
    light->GetLight()->SetSpecularIntensity(0.001f);
    EXPECT_FALSE(light->IsActive());
    light->GetLight()->SetDiffuseIntensity(0.0011f);
    EXPECT_TRUE(light->IsActive());
    // Switching the light off wins over its intensity, which is still above the limit.
    light->Activate(false, false);
    EXPECT_FALSE(light->IsActive());
    EXPECT_EQ(light->GetPriority(), 0.5f);
}

TEST_F(Lights, ContributionsOfEveryType) {
    // `diffuse` works as a code: -1 means unlit, -3 means halfway through the edge of a spot, and
    // other values mean lit with no loss from the cone. The brightness itself is computed in the
    // loop from the distance.
    struct Case {
        const char* what;
        int32_t type;
        nVector point;
        float diffuse; // < 0: unlit
    };
    // Lights at the origin looking along +z (spots) or shining along +z
    // (parallel); the surfaces face back at them.
    const Case cases[] = {
        {"point in range", kLightPoint, {0.0f, 0.0f, 5.0f}, 0.5f},
        {"point at range", kLightPoint, {0.0f, 0.0f, 10.0f}, -1.0f},
        {"parallel", kLightParallel, {3.0f, 0.0f, 50.0f}, 1.0f},
        {"spot on axis", kLightSpot, {0.0f, 0.0f, 5.0f}, 0.5f},
        {"spot in cone", kLightSpot, {5.0f * std::tan(0.4f), 0.0f, 5.0f}, -2.0f},
        {"spot in edge", kLightSpot, {5.0f * std::tan(0.625f), 0.0f, 5.0f}, -3.0f},
        {"spot beyond", kLightSpot, {5.0f * std::tan(0.8f), 0.0f, 5.0f}, -1.0f},
    };
    for (const Case& c : cases) {
        nLight light(&engine);
        light.SetType(c.type);
        // A range of 10 makes the falloff easy to follow. The parallel light has range 0 and still
        // lights a point 50 away at full strength, so its range is no limit.
        light.SetRange(c.type == kLightParallel ? 0.0f : 10.0f);
        // Full light up to 0.5 radians, fading to nothing at 0.5 + 0.25 = 0.75. The angle 0.4 is
        // inside, 0.625 is the middle of the edge and gives 0.5, and 0.8 is beyond.
        light.SetConeAngle(0.5f);
        light.SetEdgeAngle(0.25f);
        const nVector normal =
            c.type == kLightParallel ? nVector(0.0f, 0.0f, -1.0f) : c.point.Negate().Normalize();
        // A marker that no lighting result equals, so the unlit cases can show that the output was
        // not written.
        float diffuse = -7.0f;
        const bool lit = light.ComputeLighting(c.point, normal, &diffuse, nullptr, nullptr, 0.5f,
                                               false, false);
        if (c.diffuse == -1.0f) {
            EXPECT_FALSE(lit) << c.what;
            EXPECT_EQ(diffuse, -7.0f) << c.what;
            continue;
        }
        ASSERT_TRUE(lit) << c.what;
        // Falloff is linear, 1 - distance / 10, over the full distance and not just z. The spot
        // edge point is 5 / cos(0.625) = 6.17 away, giving 0.383, and half of that, 0.19, is
        // expected. At distance 10 nothing is left, which counts as unlit.
        const float attenuation = c.type == kLightParallel ? 1.0f : 1.0f - c.point.Len() / 10.0f;
        const float cone = c.diffuse == -3.0f ? 0.5f : 1.0f;
        EXPECT_NEAR(diffuse, attenuation * cone, 1e-4f) << c.what;
    }
}

TEST_F(Lights, SpecularAndFacingAway) {
    nLight light(&engine);
    light.SetPosition({0.0f, 0.0f, 0.0f});
    light.SetSpecularIntensity(2.0f);
    const nVector point(0.0f, 0.0f, 5.0f);
    const nVector normal(0.0f, 0.0f, -1.0f);
    // The reflection takes the view along the sight line, the half vector
    // from the surface to the eye; both put the eye at the light here.
    const nVector view(0.0f, 0.0f, 1.0f);
    // The same eye position as `view`, with the opposite sign. Which of the two is right depends
    // on the first flag of ComputeLighting: false for the reflection, true for the half vector.
    const nVector to_eye(0.0f, 0.0f, -1.0f);
    float diffuse = 0.0f, specular = -1.0f;
    // Everything lies on one line, so the highlight is at its peak and the result is the specular
    // intensity of 2 unchanged.
    ASSERT_TRUE(light.ComputeLighting(point, normal, &diffuse, &specular, &view, 0.1f, false, false));
    EXPECT_FLOAT_EQ(specular, 2.0f);
    ASSERT_TRUE(light.ComputeLighting(point, normal, nullptr, &specular, &to_eye, 0.1f, true, false));
    EXPECT_FLOAT_EQ(specular, 2.0f);
    // The direction meant for the half vector, given to the reflection, points the wrong way and
    // yields 0. The point is still lit, so the call returns true.
    ASSERT_TRUE(light.ComputeLighting(point, normal, nullptr, &specular, &to_eye, 0.1f, false, false));
    EXPECT_EQ(specular, 0.0f);
    ASSERT_TRUE(light.ComputeLighting(point, normal, nullptr, &specular, nullptr, 0.1f, false, false));
    EXPECT_EQ(specular, 0.0f);
    // The last calls left 0 behind, so another value is needed to see that the Cook-Torrance
    // branch writes its 0.
    specular = -1.0f;
    ASSERT_TRUE(light.ComputeLighting(point, normal, nullptr, &specular, &view, 0.1f, false, true));
    EXPECT_EQ(specular, 0.0f);
    EXPECT_TRUE(log.Has("[*] Cook-Torrance specular model not implemented.\n"));
    // Facing away: nothing written.
    diffuse = specular = -5.0f;
    EXPECT_FALSE(light.ComputeLighting(point, normal.Negate(), &diffuse, &specular, &view, 0.1f,
                                       false, false));
    EXPECT_EQ(diffuse, -5.0f);
    EXPECT_EQ(specular, -5.0f);
    // The surface faces the light here, but with neither output asked for the call returns false.
    EXPECT_FALSE(light.ComputeLighting(point, normal, nullptr, nullptr, &view, 0.1f, false, false));
}

TEST_F(Lights, ProjectionOfSpotsOnlyAndItsGuard) {
    for (int32_t type : {kLightNone, kLightPoint, kLightParallel, kLightArea}) {
        nLight light(&engine);
        light.SetType(type);
        nMatrix4 p;
        // Spoils one element first, so the test passes only if the call writes the identity and
        // does not just leave a fresh matrix alone.
        p.m[3] = 9.0f;
        light.ComputeProjectionMatrix(&p);
        EXPECT_FALSE(p.Differs(nMatrix4::Identity)) << type;
    }
    nLight spot(&engine);
    spot.SetType(kLightSpot);
    spot.SetConeAngle(0.3f);
    spot.SetEdgeAngle(0.2f);
    nMatrix4 p;
    spot.ComputeProjectionMatrix(&p);
    // Cone and edge add up to a half angle of 0.5, whose cotangent of about 1.83 scales x and y
    // alike.
    const float c = std::cos(0.5f) / std::sin(0.5f);
    EXPECT_FLOAT_EQ(p.m[0], c);
    EXPECT_FLOAT_EQ(p.m[5], c);
    // These are far / (far - near) and minus near times that, with near 0.02 and far 500. A depth
    // of 0.02 then gives 0 and a depth of 500 gives 1 after the division by w.
    EXPECT_FLOAT_EQ(p.m[10], 500.0f / (500.0f - 0.02f));
    EXPECT_FLOAT_EQ(p.m[11], -0.02f * 500.0f / (500.0f - 0.02f));
    EXPECT_FLOAT_EQ(p.m[14], 1.0f);
    // A cone of no width, one past a half turn, and a far distance on the
    // near one give finite projections and frustums.
    const float cones[][3] = {{0.0f, 0.0f, 500.0f}, {2.0f, 1.0f, 500.0f}, {0.3f, 0.2f, 0.02f}};
    // Each row holds the cone angle, the edge angle and the volume range. The last range, 0.02,
    // equals the near distance found in the depth terms above.
    for (const auto& cone : cones) {
        spot.SetConeAngle(cone[0]);
        spot.SetEdgeAngle(cone[1]);
        spot.SetVolumeRange(cone[2]);
        spot.ComputeProjectionMatrix(&p);
        for (float e : p.m) EXPECT_TRUE(std::isfinite(e)) << cone[0] << " " << cone[2];
        spot.UpdateSpotFrustum(nullptr, -1.0f, -1.0f);
        for (const nPlane& plane : spot.GetFrustum().planes)
            EXPECT_TRUE(std::isfinite(plane.normal.x) && std::isfinite(plane.distance));
    }
}

TEST_F(Lights, DocumentsAndTheirLimits) {
    nMLight* light = scene->AddLight("l", kLightPoint, 1.0f);
    nMetaFile document;
    std::unique_ptr<nMetaTag> plain(light->GetLight()->SaveToTag(&document));
    EXPECT_EQ(ChildNames(plain.get()),
              (std::vector<std::string>{"Item", "VolumetricSampleStep", "VolumetricThick",
                                        "VolumetricRange"}));

    // Type stands twice: the unknown Laser is reported and leaves the Spot read before it. The
    // negative VolumeRange falls back to 500, and ZNear is raised to the document minimum.
    const std::string text =
        "<NML=1.0>\n<Light=<Type=\"Spot\"><Shadow=\"Map\"><Falloff=\"InvDist2\"><VolumeRange=-3.0>"
        "<ZNear=0.01><Range=12.0><ClipDistance=50.0><ShadowColor=<X=0.5><Y=0.0><Z=0.0><W=1.0>>"
        "<Diffuse=<X=1.0><Y=0.5><Z=0.0><W=1.0>><Volumetric><VolumetricThickness=3.0>"
        "<Shader=\"soft\"><DiffuseIntensity=2.0><ConeAngle=0.2><Type=\"Laser\"><Glow>>\n";
    nMetaFile read;
    ASSERT_TRUE(ParseMetaFile(text.data(), int32_t(text.size()), &read));
    nLight* part = light->GetLight();
    // A value from before the load, which the 12 in the document must replace.
    part->SetRange(99.0f);
    ASSERT_TRUE(part->LoadFromTag(&read, read.GetFirstRoot()));
    EXPECT_EQ(part->GetType(), kLightSpot);
    EXPECT_EQ(part->GetShadow(), kShadowMap);
    EXPECT_EQ(part->GetFalloff(), kFalloffInvDist2);
    EXPECT_EQ(part->GetVolumeRange(), 500.0f);
    EXPECT_EQ(part->GetNear(), nLight::kMinDocumentNear);
    EXPECT_EQ(part->GetRange(), 12.0f);
    // <VolumetricThickness> is the range; the thickness is <VolumetricThick>.
    EXPECT_EQ(part->GetVolumetricThickness(), 1.0f);
    EXPECT_EQ(part->GetVolumetricRange(), 3.0f);
    EXPECT_TRUE(log.Has("[*] Bogus light type 'Laser'.\n"));
    EXPECT_TRUE(log.Has("[*] Unknown tag 'Glow' in <Light>.\n"));

    std::unique_ptr<nMetaTag> tag(light->SaveToTag(&document));
    // Made with another priority than the original, so the 1.0 checked below can only come from
    // the document.
    nMLight* copy = scene->AddLight("_", kLightPoint, 0.5f);
    ASSERT_TRUE(copy->LoadFromTag(&document, tag.get()));
    std::unique_ptr<nMetaTag> again(copy->SaveToTag(&document));
    EXPECT_EQ(Format(&document, again.get()), Format(&document, tag.get()));
    EXPECT_EQ(copy->GetPriority(), 1.0f);

    // Reading restores every default first.
    const std::string bare = "<NML=1.0>\n<Light>\n";
    nMetaFile empty;
    ASSERT_TRUE(ParseMetaFile(bare.data(), int32_t(bare.size()), &empty));
    ASSERT_TRUE(part->LoadFromTag(&empty, empty.GetFirstRoot()));
    EXPECT_EQ(part->GetType(), kLightPoint);
    EXPECT_TRUE(part->GetShader().IsEmpty());
    EXPECT_EQ(part->GetRange(), 0.0f);
}

TEST_F(Lights, TheRendererSetsUpRefreshesAndFrees) {
    nMLight* light = scene->AddLight("l", kLightSpot, 0.5f);
    // Drops the calls recorded while the light was added, so the counts start with Setup.
    renderer.Clear();
    scene->Setup(false, 1024);
    EXPECT_EQ(renderer.Count("SetupLight"), 1);
    scene->Update(kSceneUpdateAll);
    EXPECT_EQ(renderer.Count("UpdateLight"), 1);
    // The spot frustum follows the light.
    light->GetLight()->SetPosition({0.0f, 0.0f, -100.0f});
    scene->Update(kSceneUpdateAll);
    // The light looks along +z from z = -100, so -90 is 10 ahead and -110 is 10 behind. From its
    // old place at the origin -90 was behind it, so this holds only if the update moved the
    // frustum.
    EXPECT_EQ(light->GetSpotFrustum()->TestSphere({0.0f, 0.0f, -90.0f}, 0.5f), CullInside);
    EXPECT_EQ(light->GetSpotFrustum()->TestSphere({0.0f, 0.0f, -110.0f}, 0.5f), CullOutside);
    scene->DeleteItem(light);
    scene->FlushDeletionQueue();
    EXPECT_EQ(renderer.Count("FreeLight"), 1);
}

} // namespace
} // namespace kindtest
