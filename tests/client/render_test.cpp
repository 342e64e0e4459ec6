// Renderer checks on small scenes with known pixels, read back from a real window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>

#include <unistd.h>

#include <glm/gtc/matrix_transform.hpp>
#include <stb_image.h>

#include "engine/app.h"
#include "engine/render.h"

namespace {

using namespace engine;

constexpr int kWidth = 96;
constexpr int kHeight = 64;

struct Rgb {
    int r, g, b;
    int luma() const { return (r * 3 + g * 6 + b) / 10; }
};

std::ostream& operator<<(std::ostream& o, const Rgb& c) {
    return o << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

::testing::AssertionResult near(Rgb got, Rgb want, int tolerance) {
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "pixel " << got << ", wanted " << want << " +- " << tolerance;
}

std::unique_ptr<App> windowed_app(int w = kWidth, int h = kHeight) {
    WindowSettings s;
    s.title = "engine test";
    s.width = w;
    s.height = h;
    s.resizable = false;
    s.present_mode = PresentMode::AutoNoVsync;
    auto app = std::make_unique<App>();
    app->add_plugin(window_plugin(s));
    return app;
}

// Draws one frame and returns its pixels.
Screenshot frame(App& app) {
    Screenshot out;
    app.request_screenshot([&out](const Screenshot& s) { out = s; });
    app.update();
    return out;
}

Rgb pixel(const Screenshot& s, int x, int y) {
    const std::uint8_t* p = s.rgb.data() + (static_cast<std::size_t>(y) * s.width + x) * 3;
    return {p[0], p[1], p[2]};
}

// Window pixel (from the top-left) of a world point seen by a perspective camera.
glm::ivec2 project(const Transform& camera, const Perspective& p, glm::vec3 world) {
    glm::mat4 proj = glm::perspective(p.fov_y, float(kWidth) / float(kHeight), p.near, p.far);
    glm::vec4 clip = proj * glm::inverse(camera.matrix()) * glm::vec4(world, 1.0f);
    glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return {int((ndc.x * 0.5f + 0.5f) * kWidth), int((0.5f - ndc.y * 0.5f) * kHeight)};
}

Handle<Material> add_material(App& app, Material m) { return app.world.assets<Material>().add(m); }
Handle<Mesh> add_mesh(App& app, Mesh m) { return app.world.assets<Mesh>().add(std::move(m)); }

Material unlit(Color c) {
    Material m;
    m.base_color = c;
    m.unlit = true;
    return m;
}

// No ambient light and a camera at the origin looking down -Z: only point lights show.
void dark_room(App& app) {
    app.world.insert_resource(AmbientLight{Color::white(), 0.0f});
    app.world.spawn(Transform{}, Camera{0, true, true, Color::black(), 1, Perspective{}});
}

// A square of side `size` facing +Z, centred at `at`.
Entity spawn_card(App& app, glm::vec3 at, float size, Handle<Material> mat, RenderLayers layers = {}) {
    static const float quarter = std::numbers::pi_v<float> / 2;
    Transform t = Transform::from_translation(at);
    t.rotation = glm::angleAxis(quarter, glm::vec3(1, 0, 0));
    return app.world.spawn(t, MeshMaterial{add_mesh(app, Mesh::plane(size)), mat}, layers);
}

// Grey ground under ambient light and a sun shining down and toward -X at 45 degrees with two
// cascades: a half-metre box's shadow lies 1.6 to its -X side. Returns the grey material and
// the box mesh.
struct ShadowStage {
    Handle<Material> mat;
    Handle<Mesh> cube;
};
ShadowStage shadow_stage(App& app) {
    World& w = app.world;
    w.insert_resource(AmbientLight{Color::white(), 300.0f});
    Material grey;
    grey.base_color = Color::srgb(0.8f, 0.8f, 0.8f);
    grey.perceptual_roughness = 0.9f;
    ShadowStage stage{add_material(app, grey), add_mesh(app, Mesh::cuboid({0.5f, 0.5f, 0.5f}))};
    w.spawn(Transform{}, MeshMaterial{add_mesh(app, Mesh::plane(30.0f)), stage.mat});
    w.spawn(Transform::looking_at({0, 0, 0}, {-1, -1, 0}), DirectionalLight{Color::white(), 3000.0f, true, 0.02f, 1.8f},
            CascadeShadowConfig{2, 0.1f, 40.0f, 12.0f, 0.2f});
    return stage;
}

TEST(Render, LitFaceBrighterThanShadedFaceAndShadowOnTheGround) {
    auto app = windowed_app();
    ASSERT_TRUE(app->startup());
    World& w = app->world;
    w.insert_resource(AmbientLight{Color::white(), 300.0f});
    Material ground;
    ground.base_color = Color::srgb(0.8f, 0.8f, 0.8f);
    ground.perceptual_roughness = 0.9f;
    w.spawn(Transform{}, MeshMaterial{add_mesh(*app, Mesh::plane(30.0f)), add_material(*app, ground)});
    Entity box = w.spawn(Transform::from_translation({0.0f, 1.5f, 0.0f}),
                         MeshMaterial{add_mesh(*app, Mesh::cuboid({0.5f, 0.5f, 0.5f})), add_material(*app, ground)});
    // The light shines down and toward -X at 45 degrees: the box's shadow lies at x -2.5..-0.5.
    Entity sun = w.spawn(Transform::looking_at({0, 0, 0}, {-1, -1, 0}),
                         DirectionalLight{Color::white(), 3000.0f, true, 0.02f, 1.8f},
                         CascadeShadowConfig{2, 0.1f, 40.0f, 12.0f, 0.2f});
    Perspective persp;
    Transform above = Transform::looking_at({0, 9, 6}, {-1, 0, 0});
    Entity cam = w.spawn(above, Camera{0, true, true, Color::black(), 1, persp});

    Screenshot s = frame(*app);
    Rgb shadowed = pixel(s, project(above, persp, {-1.6f, 0, 0}).x, project(above, persp, {-1.6f, 0, 0}).y);
    glm::ivec2 lit_at = project(above, persp, {-1.6f, 0, 2.5f});
    Rgb lit = pixel(s, lit_at.x, lit_at.y);
    EXPECT_GT(lit.luma(), shadowed.luma() + 40) << "lit " << lit << " shadowed " << shadowed;

    // The box: its top faces the light; its +Z side gets ambient light only.
    glm::ivec2 top_at = project(above, persp, {0.0f, 2.0f, 0.0f});
    glm::ivec2 side_at = project(above, persp, {0.0f, 1.5f, 0.5f});
    Rgb top = pixel(s, top_at.x, top_at.y), side = pixel(s, side_at.x, side_at.y);
    EXPECT_GT(top.luma(), side.luma() + 40) << "top " << top << " side " << side;
    EXPECT_GT(side.luma(), 20) << "ambient light reaches the shaded side";

    // Without shadows the same ground point is lit like its neighbour.
    w.get<DirectionalLight>(sun)->shadows_enabled = false;
    s = frame(*app);
    Rgb unshadowed = pixel(s, project(above, persp, {-1.6f, 0, 0}).x, project(above, persp, {-1.6f, 0, 0}).y);
    EXPECT_TRUE(near(unshadowed, pixel(s, lit_at.x, lit_at.y), 6));

    // Shadows follow a caster that moves while the light and camera keep still.
    w.get<DirectionalLight>(sun)->shadows_enabled = true;
    s = frame(*app);
    Rgb shadowed_again = pixel(s, project(above, persp, {-1.6f, 0, 0}).x, project(above, persp, {-1.6f, 0, 0}).y);
    EXPECT_TRUE(near(shadowed_again, shadowed, 6)) << "the shadow is back";
    w.get<Transform>(box)->translation.z = -6.0f;
    s = frame(*app);
    Rgb moved = pixel(s, project(above, persp, {-1.6f, 0, 0}).x, project(above, persp, {-1.6f, 0, 0}).y);
    EXPECT_TRUE(near(moved, unshadowed, 6)) << "the box has moved away";

    // A receiver marked as such gets no shadow either.
    w.despawn(box);
    s = frame(*app);
    Rgb no_caster = pixel(s, project(above, persp, {-1.6f, 0, 0}).x, project(above, persp, {-1.6f, 0, 0}).y);
    EXPECT_TRUE(near(no_caster, unshadowed, 6));
    (void)cam;
}

TEST(Render, ACasterMovingBesideStillOnesRedrawsOnlyItselfAndEveryShadowStays) {
    auto app = windowed_app();
    ASSERT_TRUE(app->startup());
    World& w = app->world;
    const auto [mat, cube] = shadow_stage(*app);
    Entity still = w.spawn(Transform::from_translation({0.0f, 1.5f, 0.0f}), MeshMaterial{cube, mat});
    Entity moving = w.spawn(Transform::from_translation({0.0f, 1.5f, -3.0f}), MeshMaterial{cube, mat});
    Perspective persp;
    Transform above = Transform::looking_at({0, 11, 5}, {-1, 0, -1.5f});
    w.spawn(above, Camera{0, true, true, Color::black(), 1, persp});
    auto luma_at = [&](const Screenshot& s, glm::vec3 p) {
        glm::ivec2 at = project(above, persp, p);
        return pixel(s, at.x, at.y).luma();
    };
    const glm::vec3 still_shadow{-1.6f, 0, 0}, moving_shadow{-1.6f, 0, -3.0f}, lit_ground{-1.6f, 0, 2.5f};

    // The moving box sways a little every frame, its shadow staying where it was.
    const engine::gl::Probe& probe = engine::gl::probe();
    int all_casters = 0;
    for (int i = 0; i < 8; ++i) {
        w.get<Transform>(moving)->translation.y = 1.5f + 0.01f * static_cast<float>(i % 2);
        Screenshot s = frame(*app);
        if (i == 0) all_casters = probe.shadow_casters;
        SCOPED_TRACE(i);
        int lit = luma_at(s, lit_ground);
        EXPECT_GT(lit, luma_at(s, still_shadow) + 40) << "the still box's shadow";
        EXPECT_GT(lit, luma_at(s, moving_shadow) + 40) << "the moving box's shadow";
    }
    EXPECT_GE(all_casters, 4) << "the first frame draws the ground and both boxes";
    // Once the still map is made, a frame draws the moving box alone, once per cascade.
    EXPECT_GT(probe.shadow_casters, 0);
    EXPECT_LE(probe.shadow_casters, 2);

    // The still box moves away: its shadow goes with it, the other one stays.
    w.get<Transform>(still)->translation.z = 8.0f;
    Screenshot s = frame(*app);
    int lit = luma_at(s, lit_ground);
    EXPECT_LE(std::abs(luma_at(s, still_shadow) - lit), 6) << "the ground where the still box's shadow was";
    EXPECT_GT(lit, luma_at(s, moving_shadow) + 40);
}

// A box near the camera moves every frame: its shadow, wholly within the near cascade, is
// drawn into that cascade alone; the still map is copied back only where the box was, and no
// shadow is left behind where it has gone.
TEST(Render, AMovingCasterNearTheCameraRedrawsOnlyTheTexelsItCoversInTheNearCascade) {
    auto app = windowed_app();
    ASSERT_TRUE(app->startup());
    World& w = app->world;
    const auto [mat, cube] = shadow_stage(*app);
    w.spawn(Transform::from_translation({3.0f, 1.5f, -4.0f}), MeshMaterial{cube, mat});
    Entity box = w.spawn(Transform::from_translation({0.0f, 1.5f, 0.0f}), MeshMaterial{cube, mat});
    Perspective persp;
    Transform above = Transform::looking_at({0, 6, 5}, {-1, 0, -1});
    w.spawn(above, Camera{0, true, true, Color::black(), 1, persp});
    auto luma_at = [&](const Screenshot& s, glm::vec3 p) {
        glm::ivec2 at = project(above, persp, p);
        return pixel(s, at.x, at.y).luma();
    };
    const glm::vec3 lit_ground{-1.6f, 0, 2.5f};

    const engine::gl::Probe& probe = engine::gl::probe();
    constexpr std::int64_t layer = std::int64_t{render::kShadowMapSize} * render::kShadowMapSize;
    // The box steps 1.5 m along Z each frame, back and forth.
    for (int i = 0; i < 8; ++i) {
        const float z = (i % 2) ? -1.5f : 0.0f, gone = (i % 2) ? 0.0f : -1.5f;
        w.get<Transform>(box)->translation.z = z;
        Screenshot s = frame(*app);
        SCOPED_TRACE(i);
        int lit = luma_at(s, lit_ground);
        EXPECT_GT(lit, luma_at(s, {-1.6f, 0, z}) + 40) << "the box's shadow";
        EXPECT_LE(std::abs(luma_at(s, {-1.6f, 0, gone}) - lit), 6) << "where the box was";
        EXPECT_GT(lit, luma_at(s, {1.4f, 0, -4.0f}) + 40) << "the still box's shadow";
        if (i < 3) continue;  // the still map is made once the box counts as moving
        EXPECT_EQ(probe.shadow_casters, 1) << "the moving box, into the near cascade only";
        EXPECT_GT(probe.shadow_texels_copied, 0);
        EXPECT_LT(probe.shadow_texels_copied, layer / 64) << "only where the box was";
    }
}

// A camera moving a few centimetres toward the sun (breathing, a step) keeps both cascades.
TEST(Render, ACameraMovingALittleTowardTheSunRedrawsNoCascade) {
    auto app = windowed_app();
    ASSERT_TRUE(app->startup());
    World& w = app->world;
    const auto [mat, cube] = shadow_stage(*app);
    w.spawn(Transform::from_translation({0.0f, 1.5f, 0.0f}), MeshMaterial{cube, mat});
    const glm::vec3 eye{0.3f, 9.1f, 6.2f};
    Camera camera{0, true, true, Color::black(), 1, Perspective{}};
    Entity cam = w.spawn(Transform::looking_at(eye, {-1, 0, 0}), camera);
    const engine::gl::Probe& probe = engine::gl::probe();
    frame(*app);
    EXPECT_GT(probe.shadow_casters, 0);
    const glm::vec3 to_sun = glm::normalize(glm::vec3(1, 1, 0));
    for (float along : {0.01f, 0.03f, -0.02f, 0.0f}) {
        SCOPED_TRACE(along);
        w.get<Transform>(cam)->translation = eye + to_sun * along;
        frame(*app);
        EXPECT_EQ(probe.shadow_casters, 0);
    }
}

// A camera moving sideways to the sun a few texels a frame, over still boxes and, in some cases,
// a box that moves too. Each cascade's map must end up as a fresh renderer draws it for the
// last camera (no stale or shifted texel), while the frames on the way draw only the strips a
// moving cascade box uncovers: a whole layer only once, when the still casters' map is made.
struct SlideCase {
    const char* name;
    glm::vec3 step;  // camera move per frame
    bool moving_box;
};

class SlidingCamera : public ::testing::TestWithParam<SlideCase> {};

TEST_P(SlidingCamera, KeepsEachShadowMapAsAFreshDrawWhileDrawingOnlyUncoveredStrips) {
    const SlideCase& param = GetParam();
    constexpr int frames = 40;
    const Transform start = Transform::looking_at({0.3f, 7.0f, 6.2f}, {-1.0f, 0.0f, -1.0f});
    Transform last = start;
    last.translation += param.step * static_cast<float>(frames);
    struct Scene {
        Entity camera, mover;
    };
    auto build = [&](App& app, const Transform& camera) {
        World& w = app.world;
        const auto [mat, cube] = shadow_stage(app);
        for (glm::vec3 at : {glm::vec3(0.0f, 1.5f, 0.0f), glm::vec3(3.0f, 0.5f, -4.0f), glm::vec3(-6.0f, 2.0f, 2.0f),
                             glm::vec3(5.0f, 1.0f, 5.0f)}) {
            w.spawn(Transform::from_translation(at), MeshMaterial{cube, mat});
        }
        Scene scene;
        if (param.moving_box) {
            scene.mover = w.spawn(Transform::from_translation({-1.0f, 1.0f, -2.0f}), MeshMaterial{cube, mat});
        }
        scene.camera = w.spawn(camera, Camera{0, true, true, Color::black(), 1, Perspective{}});
        return scene;
    };
    constexpr std::int64_t layer = std::int64_t{render::kShadowMapSize} * render::kShadowMapSize;

    auto app = windowed_app();
    ASSERT_TRUE(app->startup());
    const Scene scene = build(*app, start);
    frame(*app);
    const engine::gl::Probe& probe = engine::gl::probe();
    int shifted = 0, whole = 0;
    std::int64_t drawn = 0, copied = 0;
    for (int i = 1; i <= frames; ++i) {
        app->world.get<Transform>(scene.camera)->translation = start.translation + param.step * static_cast<float>(i);
        if (param.moving_box) {
            app->world.get<Transform>(scene.mover)->translation.z = (i % 2) ? -2.0f : -2.6f;
        }
        frame(*app);
        SCOPED_TRACE(i);
        EXPECT_FALSE(probe.gl_error);
        copied += probe.shadow_texels_copied;
        const int redrawn = probe.cascades_redrawn[0] + probe.cascades_redrawn[1];
        whole += redrawn;
        if (redrawn > 0) continue;
        EXPECT_LE(probe.shadow_texels_drawn, layer / 16) << "strips only";
        shifted += probe.shadow_texels_drawn > 0;
        drawn += probe.shadow_texels_drawn;
    }
    EXPECT_LE(whole, render::kMaxCascades) << "each cascade drawn whole once, when its still map is made";
    EXPECT_GE(shifted, 2) << "the cascade boxes moved by whole texels along the way";
    EXPECT_LT(drawn, layer / 2);
    EXPECT_LT(copied, layer * frames / 2) << "a step's shift is copied; other frames copy what the moving box covered";
    const Screenshot moved = frame(*app);
    std::vector<float> kept[render::kMaxCascades];
    for (int c = 0; c < render::kMaxCascades; ++c) kept[c] = engine::gl::read_shadow_layer(0, c);
    app.reset();

    // The same scene drawn once, from scratch, from where the camera ended.
    auto fresh_app = windowed_app();
    ASSERT_TRUE(fresh_app->startup());
    const Scene fresh_scene = build(*fresh_app, last);
    if (param.moving_box) {
        // The box moves here too, so that both renderers count it as moving (a moving caster is
        // left out of a cascade its shadow cannot reach).
        fresh_app->world.get<Transform>(fresh_scene.mover)->translation.z = (frames % 2) ? -2.6f : -2.0f;
        frame(*fresh_app);
        fresh_app->world.get<Transform>(fresh_scene.mover)->translation.z = (frames % 2) ? -2.0f : -2.6f;
    }
    const Screenshot fresh = frame(*fresh_app);
    for (int c = 0; c < render::kMaxCascades; ++c) {
        SCOPED_TRACE(c);
        const std::vector<float> want = engine::gl::read_shadow_layer(0, c);
        ASSERT_EQ(kept[c].size(), want.size());
        ASSERT_FALSE(want.empty());
        std::int64_t differ = 0;
        for (std::size_t t = 0; t < want.size(); ++t) differ += std::abs(kept[c][t] - want[t]) > 1e-6f;
        EXPECT_EQ(differ, 0) << "texels unlike a fresh draw";
    }
    ASSERT_EQ(moved.rgb.size(), fresh.rgb.size());
    int worst = 0;
    for (std::size_t b = 0; b < fresh.rgb.size(); ++b) worst = std::max(worst, std::abs(moved.rgb[b] - fresh.rgb[b]));
    EXPECT_LE(worst, 1) << "the picture";
}

// A moving box that hops in and out of the near cascade's reach under a still camera: the frames
// it is away leave nothing for the near cascade to put back where it was, and the frame it
// comes back must still restore and draw exactly what a fresh renderer draws.
TEST(Shadows, ACasterHoppingInAndOutOfTheNearCascadeKeepsItAsAFreshDraw) {
    const Transform eye = Transform::looking_at({0.3f, 7.0f, 6.2f}, {-1.0f, 0.0f, -1.0f});
    const glm::vec3 near_spot(-1.0f, 1.0f, -2.0f), far_spot(-13.0f, 1.0f, -13.0f);
    auto build = [&](App& app) {
        const auto [mat, cube] = shadow_stage(app);
        app.world.spawn(Transform::from_translation({3.0f, 0.5f, -4.0f}), MeshMaterial{cube, mat});
        app.world.spawn(eye, Camera{0, true, true, Color::black(), 1, Perspective{}});
        return app.world.spawn(Transform::from_translation(far_spot), MeshMaterial{cube, mat});
    };
    auto app = windowed_app();
    ASSERT_TRUE(app->startup());
    const Entity mover = build(*app);
    const engine::gl::Probe& probe = engine::gl::probe();
    constexpr int frames = 7;  // ends near
    for (int i = 0; i <= frames; ++i) {
        app->world.get<Transform>(mover)->translation = i % 2 ? near_spot : far_spot;
        frame(*app);
        SCOPED_TRACE(i);
        EXPECT_FALSE(probe.gl_error);
    }
    const std::vector<float> kept = engine::gl::read_shadow_layer(0, 0);
    app.reset();

    auto fresh_app = windowed_app();
    ASSERT_TRUE(fresh_app->startup());
    const Entity fresh_mover = build(*fresh_app);
    frame(*fresh_app);  // away first, so that the box counts as moving here too
    fresh_app->world.get<Transform>(fresh_mover)->translation = near_spot;
    frame(*fresh_app);
    const std::vector<float> want = engine::gl::read_shadow_layer(0, 0);
    ASSERT_EQ(kept.size(), want.size());
    std::int64_t differ = 0;
    for (std::size_t t = 0; t < want.size(); ++t) differ += std::abs(kept[t] - want[t]) > 1e-6f;
    EXPECT_EQ(differ, 0) << "near cascade texels unlike a fresh draw";
}

INSTANTIATE_TEST_SUITE_P(Shadows, SlidingCamera,
                         ::testing::Values(SlideCase{"along_z", {0.0f, 0.0f, 0.05f}, false},
                                           SlideCase{"back_along_z_with_a_moving_box", {0.0f, 0.0f, -0.05f}, true},
                                           SlideCase{"across_the_sun_with_a_moving_box", {0.03f, -0.03f, 0.0f}, true},
                                           SlideCase{"diagonally", {-0.03f, 0.03f, 0.03f}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Render, FogTurnsDistantSurfacesIntoTheFogColour) {
    auto app = windowed_app();
    ASSERT_TRUE(app->startup());
    World& w = app->world;
    const Rgb fog_rgb{182, 196, 206};
    Entity cam = w.spawn(Transform{}, Camera{0, true, true, Color::black(), 1, Perspective{0.9f, 1.0f, 0.04f, 600.0f}},
                         DistanceFog{Color::srgb_u8(182, 196, 206), 0.0095f, Color::linear_rgba(0, 0, 0, 0), 8.0f});
    // A far red wall (fogged), a far blue card without fog, a near green card.
    spawn_card(*app, {0, 0, -450}, 2000.0f, add_material(*app, unlit(Color::srgb_u8(255, 0, 0))));
    Material no_fog = unlit(Color::srgb_u8(0, 0, 255));
    no_fog.fog_enabled = false;
    spawn_card(*app, {60, 0, -400}, 80.0f, add_material(*app, no_fog));
    spawn_card(*app, {-0.6f, 0, -2}, 0.8f, add_material(*app, unlit(Color::srgb_u8(0, 255, 0))));

    Perspective p{0.9f, 1.0f, 0.04f, 600.0f};
    Screenshot s = frame(*app);
    glm::ivec2 far_at = project(Transform{}, p, {-40, 120, -450});
    glm::ivec2 blue_at = project(Transform{}, p, {60, 0, -400});
    glm::ivec2 near_at = project(Transform{}, p, {-0.6f, 0, -2});
    EXPECT_TRUE(near(pixel(s, far_at.x, far_at.y), fog_rgb, 1));
    EXPECT_TRUE(near(pixel(s, blue_at.x, blue_at.y), {0, 0, 255}, 1));
    EXPECT_TRUE(near(pixel(s, near_at.x, near_at.y), {0, 255, 0}, 2));

    // A camera without fog sees the wall's own colour.
    w.remove<DistanceFog>(cam);
    s = frame(*app);
    EXPECT_TRUE(near(pixel(s, far_at.x, far_at.y), {255, 0, 0}, 1));
}

struct LayerCase {
    std::uint8_t world_samples;
    std::uint8_t view_model_samples;
};

class Layers : public ::testing::TestWithParam<LayerCase> {};

TEST_P(Layers, SecondCameraDrawsLayerOneOverTheFirstWithFreshDepth) {
    auto app = windowed_app();
    ASSERT_TRUE(app->startup());
    World& w = app->world;
    const glm::vec3 a(100, 0, 0);
    Perspective world_p{0.9f, 1.0f, 0.1f, 1000.0f};
    Perspective model_p{1.0471976f, 1.0f, 0.01f, 3.0f};
    w.spawn(Transform::from_translation(a), Camera{0, true, true, Color::black(), GetParam().world_samples, world_p});
    w.spawn(Transform{}, Camera{1, true, false, Color::black(), GetParam().view_model_samples, model_p},
            RenderLayers::layer(1));
    // World camera: a red wall 5 m ahead and, on layer 1, a yellow card it must not draw.
    spawn_card(*app, a + glm::vec3(0, 0, -5), 50.0f, add_material(*app, unlit(Color::srgb_u8(255, 0, 0))));
    spawn_card(*app, a + glm::vec3(0, 0, -1), 5.0f, add_material(*app, unlit(Color::srgb_u8(255, 255, 0))),
               RenderLayers::layer(1));
    // View-model camera: a green card on layer 1 at 2 m, farther than the red wall was from
    // its own camera, and a blue card on layer 0 it must not draw.
    spawn_card(*app, {-0.5f, 0, -2}, 0.8f, add_material(*app, unlit(Color::srgb_u8(0, 255, 0))),
               RenderLayers::layer(1));
    spawn_card(*app, {0.5f, 0, -2}, 0.8f, add_material(*app, unlit(Color::srgb_u8(0, 0, 255))));

    Screenshot s = frame(*app);
    glm::ivec2 green_at = project(Transform{}, model_p, {-0.5f, 0, -2});
    glm::ivec2 blue_at = project(Transform{}, model_p, {0.5f, 0, -2});
    EXPECT_TRUE(near(pixel(s, green_at.x, green_at.y), {0, 255, 0}, 1));
    EXPECT_TRUE(near(pixel(s, blue_at.x, blue_at.y), {255, 0, 0}, 1));
    EXPECT_TRUE(near(pixel(s, 2, 2), {255, 0, 0}, 1));
    EXPECT_TRUE(near(pixel(s, kWidth / 2, kHeight - 3), {255, 0, 0}, 1));
}

INSTANTIATE_TEST_SUITE_P(Msaa, Layers,
                         ::testing::Values(LayerCase{1, 1}, LayerCase{4, 1}, LayerCase{1, 4}, LayerCase{4, 4}));

// Pixels that are neither background nor shape: only an edge blended from samples.
int blended_pixels(const Screenshot& s) {
    int n = 0;
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            Rgb c = pixel(s, x, y);
            if (c.r > 8 && c.r < 247) ++n;
        }
    }
    return n;
}

TEST(Render, MultisamplingBlendsEdgesAndSwitchesAtRunTime) {
    auto app = windowed_app();
    ASSERT_TRUE(app->startup());
    World& w = app->world;
    Entity cam = w.spawn(Transform{}, Camera{0, true, true, Color::black(), 4, Perspective{}});
    Transform tilted = Transform::from_translation({0, 0, -4});
    tilted.rotation = glm::angleAxis(0.4f, glm::vec3(0, 0, 1)) * glm::angleAxis(1.5707964f, glm::vec3(1, 0, 0));
    w.spawn(tilted, MeshMaterial{add_mesh(*app, Mesh::plane(1.5f)), add_material(*app, unlit(Color::white()))});

    for (std::uint8_t samples : {4, 1, 4, 1}) {
        w.get<Camera>(cam)->msaa_samples = samples;
        Screenshot s = frame(*app);
        // The square itself is drawn either way.
        EXPECT_TRUE(near(pixel(s, kWidth / 2, kHeight / 2), {255, 255, 255}, 0));
        if (samples == 4) {
            EXPECT_GT(blended_pixels(s), 20) << "samples " << int(samples);
        } else {
            EXPECT_EQ(blended_pixels(s), 0) << "samples " << int(samples);
        }
    }
}

TEST(Render, AlphaModesAndVertexColours) {
    auto app = windowed_app();
    ASSERT_TRUE(app->startup());
    World& w = app->world;
    w.spawn(Transform{}, Camera{0, true, true, Color::black(), 1, Perspective{}});
    // A red wall; in front of it a half-transparent white card on the left, an alpha-masked
    // card on the right whose alpha is under the cut-off, and a vertex-coloured card below.
    spawn_card(*app, {0, 0, -6}, 20.0f, add_material(*app, unlit(Color::srgb_u8(255, 0, 0))));
    Material blend = unlit(Color::linear_rgba(1, 1, 1, 0.5f));
    blend.alpha_mode = AlphaMode::Blend;
    spawn_card(*app, {-1, 0.6f, -4}, 0.8f, add_material(*app, blend));
    Material mask = unlit(Color::linear_rgba(0, 0, 1, 0.4f));
    mask.alpha_mode = AlphaMode::Mask;
    spawn_card(*app, {1, 0.6f, -4}, 0.8f, add_material(*app, mask));
    Mesh coloured = Mesh::plane(0.8f);
    coloured.colors.assign(4, glm::vec4(0.0f, 1.0f, 0.0f, 1.0f));
    Transform t = Transform::from_translation({0, -0.6f, -4});
    t.rotation = glm::angleAxis(1.5707964f, glm::vec3(1, 0, 0));
    w.spawn(t, MeshMaterial{add_mesh(*app, coloured), add_material(*app, unlit(Color::white()))});

    Perspective p;
    Screenshot s = frame(*app);
    glm::ivec2 left = project(Transform{}, p, {-1, 0.6f, -4});
    glm::ivec2 right = project(Transform{}, p, {1, 0.6f, -4});
    glm::ivec2 below = project(Transform{}, p, {0, -0.6f, -4});
    // Half white over red, blended in linear light: sRGB (255, 188, 188).
    EXPECT_TRUE(near(pixel(s, left.x, left.y), {255, 188, 188}, 2));
    EXPECT_TRUE(near(pixel(s, right.x, right.y), {255, 0, 0}, 0));
    EXPECT_TRUE(near(pixel(s, below.x, below.y), {0, 255, 0}, 0));
}

TEST(Render, TexturesCullingAndVisibility) {
    auto app = windowed_app();
    ASSERT_TRUE(app->startup());
    World& w = app->world;
    w.spawn(Transform{}, Camera{0, true, true, Color::black(), 1, Perspective{}});
    // 2 x 2 texels, rows from the top: red, green / blue, white.
    Image img;
    img.width = 2;
    img.height = 2;
    img.data = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    img.sampler.mag = Filter::Nearest;
    img.sampler.min = Filter::Nearest;
    Material textured = unlit(Color::white());
    textured.base_color_texture = w.assets<Image>().add(img);
    spawn_card(*app, {0, 0, -4}, 1.6f, add_material(*app, textured));

    // Two cards turned away from the camera: only the double-sided one is drawn.
    auto spawn_back = [&](glm::vec3 at, bool double_sided) {
        Material m = unlit(Color::srgb_u8(255, 255, 0));
        m.double_sided = double_sided;
        Transform t = Transform::from_translation(at);
        t.rotation = glm::angleAxis(-1.5707964f, glm::vec3(1, 0, 0));
        w.spawn(t, MeshMaterial{add_mesh(*app, Mesh::plane(0.6f)), add_material(*app, m)});
    };
    spawn_back({-1.6f, 0.8f, -4}, false);
    spawn_back({1.6f, 0.8f, -4}, true);

    // A hidden parent hides its child; a shown card beside them proves the spot is in view.
    Entity hidden = w.spawn(Transform::from_translation({-1.6f, -0.8f, -4}), Visibility::Hidden);
    Entity child = spawn_card(*app, {0, 0, 0}, 0.6f, add_material(*app, unlit(Color::white())));
    w.insert(child, Parent{hidden});
    spawn_card(*app, {1.6f, -0.8f, -4}, 0.6f, add_material(*app, unlit(Color::white())));

    Perspective p;
    Screenshot s = frame(*app);
    auto at = [&](glm::vec3 world) {
        glm::ivec2 q = project(Transform{}, p, world);
        return pixel(s, q.x, q.y);
    };
    EXPECT_TRUE(near(at({-0.4f, 0.4f, -4}), {255, 0, 0}, 0));
    EXPECT_TRUE(near(at({0.4f, 0.4f, -4}), {0, 255, 0}, 0));
    EXPECT_TRUE(near(at({-0.4f, -0.4f, -4}), {0, 0, 255}, 0));
    EXPECT_TRUE(near(at({0.4f, -0.4f, -4}), {255, 255, 255}, 0));
    EXPECT_TRUE(near(at({-1.6f, 0.8f, -4}), {0, 0, 0}, 0));
    EXPECT_TRUE(near(at({1.6f, 0.8f, -4}), {255, 255, 0}, 0));
    EXPECT_TRUE(near(at({-1.6f, -0.8f, -4}), {0, 0, 0}, 0));
    EXPECT_TRUE(near(at({1.6f, -0.8f, -4}), {255, 255, 255}, 0));
}

TEST(Render, RemovedAssetsAreNoLongerDrawn) {
    auto app = windowed_app();
    ASSERT_TRUE(app->startup());
    World& w = app->world;
    w.spawn(Transform{}, Camera{0, true, true, Color::black(), 1, Perspective{}});
    Entity card = spawn_card(*app, {0, 0, -3}, 1.0f, add_material(*app, unlit(Color::white())));
    EXPECT_TRUE(near(pixel(frame(*app), kWidth / 2, kHeight / 2), {255, 255, 255}, 0));
    MeshMaterial& mm = *w.get<MeshMaterial>(card);
    w.assets<Mesh>().remove(mm.mesh);
    EXPECT_TRUE(near(pixel(frame(*app), kWidth / 2, kHeight / 2), {0, 0, 0}, 0));
    mm.mesh = add_mesh(*app, Mesh::plane(1.0f));
    EXPECT_TRUE(near(pixel(frame(*app), kWidth / 2, kHeight / 2), {255, 255, 255}, 0));
}

TEST(Render, LineMeshesWithDepthBiasDrawOverTheirSurface) {
    auto app = windowed_app();
    ASSERT_TRUE(app->startup());
    World& w = app->world;
    w.spawn(Transform{}, Camera{0, true, true, Color::black(), 1, Perspective{}});
    spawn_card(*app, {0, 0, -3}, 4.0f, add_material(*app, unlit(Color::srgb_u8(255, 0, 0))));
    // A horizontal line 0.2 mm behind the card: hidden, unless its depth bias pulls it forward.
    Mesh line;
    line.topology = Topology::Lines;
    line.positions = {{-1, 0, -3.0002f}, {1, 0, -3.0002f}};
    line.indices = {0, 1};
    Material overlay = unlit(Color::srgb_u8(66, 227, 210));
    overlay.fog_enabled = false;
    Handle<Material> mat = add_material(*app, overlay);
    w.spawn(Transform{}, MeshMaterial{add_mesh(*app, line), mat}, NotShadowCaster{}, NotShadowReceiver{});
    auto line_seen = [&] {
        Screenshot s = frame(*app);
        for (int y = kHeight / 2 - 2; y <= kHeight / 2 + 2; ++y) {
            if (near(pixel(s, kWidth / 2, y), {66, 227, 210}, 1)) return true;
        }
        return false;
    };
    EXPECT_FALSE(line_seen());
    w.assets<Material>().get(mat)->depth_bias = 12.0f;
    EXPECT_TRUE(line_seen());
}

TEST(Render, NormalMapsTurnTheShadingNormal) {
    auto app = windowed_app();
    ASSERT_TRUE(app->startup());
    World& w = app->world;
    dark_room(*app);
    // Light straight along the view: a card facing the camera is lit head-on.
    w.spawn(Transform{}, DirectionalLight{Color::white(), 2000.0f, false, 0.02f, 1.8f});
    auto normal_map = [&](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        Image img;
        img.width = 1;
        img.height = 1;
        img.srgb = false;
        img.data = {r, g, b, 255};
        return w.assets<Image>().add(img);
    };
    // Left: flat normal map on the first UV set. Right: a map turning the normal along the
    // tangent (+X), read through the second UV set: no light reaches it head-on.
    const struct {
        float x;
        Handle<Image> map;
        std::uint8_t uv;
    } cards[] = {{-0.8f, normal_map(128, 128, 255), 0}, {0.8f, normal_map(255, 128, 128), 1}};
    for (const auto& c : cards) {
        Mesh m = Mesh::plane(1.2f);
        ASSERT_TRUE(m.generate_tangents());
        m.uv1 = m.uv0;
        Material mat;
        mat.base_color = Color::srgb(0.8f, 0.8f, 0.8f);
        mat.normal_map_texture = c.map;
        mat.normal_map_uv = c.uv;
        Transform t = Transform::from_translation({c.x, 0, -4});
        t.rotation = glm::angleAxis(1.5707964f, glm::vec3(1, 0, 0));
        w.spawn(t, MeshMaterial{add_mesh(*app, std::move(m)), add_material(*app, mat)});
    }
    Perspective p;
    Screenshot s = frame(*app);
    glm::ivec2 l = project(Transform{}, p, {-0.8f, 0, -4}), r = project(Transform{}, p, {0.8f, 0, -4});
    Rgb flat = pixel(s, l.x, l.y), turned = pixel(s, r.x, r.y);
    EXPECT_GT(flat.luma(), 100) << flat;
    EXPECT_LT(turned.luma(), 20) << turned;
}

TEST(Render, PointLightsReachOnlyWithinTheirRange) {
    auto app = windowed_app();
    ASSERT_TRUE(app->startup());
    World& w = app->world;
    dark_room(*app);
    Material mat;
    mat.base_color = Color::srgb(0.8f, 0.8f, 0.8f);
    spawn_card(*app, {0, 0, -4}, 4.0f, add_material(*app, mat));
    PointLight light;
    light.color = Color::srgb_u8(255, 176, 101);
    light.intensity = 15500.0f;
    light.range = 1.85f;
    Entity bulb = w.spawn(Transform::from_translation({0, 0, -3}), light);

    Screenshot s = frame(*app);
    Rgb centre = pixel(s, kWidth / 2, kHeight / 2);
    EXPECT_GT(centre.r, 100) << centre;
    EXPECT_GT(centre.r, centre.b) << "the light's warm colour";
    glm::ivec2 beyond = project(Transform{}, Perspective{}, {1.8f, 0, -4});  // 2.06 m from the light
    EXPECT_TRUE(near(pixel(s, beyond.x, beyond.y), {0, 0, 0}, 0)) << "beyond the range";

    w.get<PointLight>(bulb)->range = 0.9f;  // the card is 1 m away
    s = frame(*app);
    EXPECT_TRUE(near(pixel(s, kWidth / 2, kHeight / 2), {0, 0, 0}, 0));

    w.get<PointLight>(bulb)->range = 1.85f;
    w.insert(bulb, Visibility::Hidden);  // a hidden light does not shine
    s = frame(*app);
    EXPECT_TRUE(near(pixel(s, kWidth / 2, kHeight / 2), {0, 0, 0}, 0));
}

TEST(Render, SurfaceProgramsAreBuiltBeforeAHiddenSurfaceOrALightFirstShows) {
    auto app = windowed_app();
    ASSERT_TRUE(app->startup());
    World& w = app->world;
    dark_room(*app);
    Material grey;
    grey.base_color = Color::srgb(0.8f, 0.8f, 0.8f);
    spawn_card(*app, {0, 0, -4}, 2.0f, add_material(*app, grey));
    // Shown later: a blended, double-sided, unlit card and a light that reaches the grey one.
    Material glass = unlit(Color::srgb_u8(0, 255, 0));
    glass.alpha_mode = AlphaMode::Blend;
    glass.double_sided = true;
    Entity card = spawn_card(*app, {1.6f, 0, -4}, 1.0f, add_material(*app, glass));
    w.insert(card, Visibility::Hidden);
    PointLight light;
    light.intensity = 15500.0f;
    light.range = 1.85f;
    Entity bulb = w.spawn(Transform::from_translation({0, 0, -3}), light, Visibility::Hidden);

    const engine::gl::Probe& probe = engine::gl::probe();
    frame(*app);
    EXPECT_GT(probe.programs_built, 0);
    frame(*app);
    EXPECT_EQ(probe.programs_built, 0);

    w.insert(card, Visibility::Visible);
    w.insert(bulb, Visibility::Visible);
    Screenshot s = frame(*app);
    EXPECT_EQ(probe.programs_built, 0) << "every program the new sights need was there";
    glm::ivec2 at = project(Transform{}, Perspective{}, {1.6f, 0, -4});
    EXPECT_GT(pixel(s, at.x, at.y).g, 60) << "the card is drawn";
    EXPECT_GT(pixel(s, kWidth / 2, kHeight / 2).r, 100) << "the light is applied";
}

TEST(Render, TwoLightsOnOneSurfaceEachShowAndNeedNoProgramWhenTheyAppear) {
    auto app = windowed_app();
    ASSERT_TRUE(app->startup());
    World& w = app->world;
    dark_room(*app);
    Material mat;
    mat.base_color = Color::srgb(0.8f, 0.8f, 0.8f);
    spawn_card(*app, {0, 0, -4}, 4.0f, add_material(*app, mat));
    PointLight light;
    light.intensity = 15500.0f;
    light.range = 1.85f;
    light.color = Color::srgb_u8(255, 0, 0);
    Entity red = w.spawn(Transform::from_translation({-0.6f, 0, -3}), light, Visibility::Hidden);
    light.color = Color::srgb_u8(0, 0, 255);
    Entity blue = w.spawn(Transform::from_translation({0.6f, 0, -3}), light, Visibility::Hidden);

    const engine::gl::Probe& probe = engine::gl::probe();
    frame(*app);
    frame(*app);
    for (Entity e : {red, blue}) w.insert(e, Visibility::Visible);
    Screenshot s = frame(*app);
    EXPECT_EQ(probe.programs_built, 0) << "the programs for one and two lights were there";
    glm::ivec2 l = project(Transform{}, Perspective{}, {-0.6f, 0, -4});
    glm::ivec2 r = project(Transform{}, Perspective{}, {0.6f, 0, -4});
    Rgb under_red = pixel(s, l.x, l.y), under_blue = pixel(s, r.x, r.y);
    EXPECT_GT(under_red.r, 100) << under_red;
    EXPECT_GT(under_red.r, under_red.b) << under_red;
    EXPECT_GT(under_blue.b, 100) << under_blue;
    EXPECT_GT(under_blue.b, under_blue.r) << under_blue;
    EXPECT_GT(under_red.b, 0) << "the farther light reaches too";
}

TEST(Render, PointLightsReachTheEdgeOfASurfaceWhoseCentreIsOutOfRange) {
    auto app = windowed_app();
    ASSERT_TRUE(app->startup());
    World& w = app->world;
    dark_room(*app);
    Material mat;
    mat.base_color = Color::srgb(0.8f, 0.8f, 0.8f);
    // The card's centre is 5 m to the right, 5.1 m from the light; its left edge passes 1 m
    // in front of it.
    spawn_card(*app, {5, 0, -4}, 12.0f, add_material(*app, mat));
    PointLight light;
    light.intensity = 15500.0f;
    light.range = 1.85f;
    w.spawn(Transform::from_translation({0, 0, -3}), light);
    Rgb centre = pixel(frame(*app), kWidth / 2, kHeight / 2);
    EXPECT_GT(centre.luma(), 100) << centre;
}

// The specular highlight of a point light on a polished dark surface: its brightest pixel,
// and how many pixels are at least half as bright (its spread), for a given light radius.
struct Highlight {
    int peak = 0;
    int spread = 0;
};

Highlight highlight(float radius) {
    auto app = windowed_app();
    EXPECT_TRUE(app->startup());
    World& w = app->world;
    dark_room(*app);
    Material mat;
    mat.base_color = Color::srgb(0.02f, 0.02f, 0.02f);
    mat.perceptual_roughness = 0.15f;
    mat.reflectance = 1.0f;
    spawn_card(*app, {0, 0, -4}, 6.0f, add_material(*app, mat));
    PointLight light;
    light.intensity = 4000.0f;
    light.range = 6.0f;
    light.radius = radius;
    w.spawn(Transform::from_translation({0, 0, -2}), light);
    Screenshot s = frame(*app);
    Highlight h;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) h.peak = std::max(h.peak, pixel(s, x, y).luma());
    }
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) h.spread += pixel(s, x, y).luma() * 2 >= h.peak;
    }
    return h;
}

TEST(Render, ALargerPointLightRadiusWidensItsHighlight) {
    Highlight point = highlight(0.0f), sphere = highlight(0.4f);
    EXPECT_GT(point.peak, 100);
    EXPECT_GT(sphere.peak, 50) << "the sphere's highlight is dimmer but still there";
    EXPECT_GT(sphere.spread, point.spread * 2) << "point " << point.spread << " px, sphere " << sphere.spread << " px";
}

TEST(Render, ScreenshotWritesAPngOfTheWindowSize) {
    const int w = 200, h = 120;
    auto app = windowed_app(w, h);
    ASSERT_TRUE(app->startup());
    // Clear colour below, a white card over the top half: rows must come out top first.
    app->world.spawn(Transform{}, Camera{0, true, true, Color::srgb_u8(10, 20, 30), 1,
                                         Orthographic{2.0f, -10.0f, 10.0f}});
    Transform wide = Transform::from_translation({0, 0.5f, -1});
    wide.rotation = glm::angleAxis(1.5707964f, glm::vec3(1, 0, 0));
    wide.scale = {10, 1, 1};
    app->world.spawn(wide, MeshMaterial{add_mesh(*app, Mesh::plane(1.0f)), add_material(*app, unlit(Color::white()))});

    auto dir = std::filesystem::temp_directory_path() / ("engine_shot_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::string path = (dir / "nested" / "shot.png").string();  // folders created on demand
    app->request_screenshot(path);
    app->update();

    int pw = 0, ph = 0, comp = 0;
    stbi_uc* png = stbi_load(path.c_str(), &pw, &ph, &comp, 0);
    ASSERT_NE(png, nullptr) << path;
    EXPECT_EQ(pw, w);
    EXPECT_EQ(ph, h);
    EXPECT_EQ(comp, 3);
    auto at = [&](int x, int y) {
        const stbi_uc* p = png + (static_cast<std::size_t>(y) * pw + x) * comp;
        return Rgb{p[0], p[1], p[2]};
    };
    EXPECT_TRUE(near(at(w / 2, 5), {255, 255, 255}, 0));
    EXPECT_TRUE(near(at(w / 2, h - 5), {10, 20, 30}, 1));
    stbi_image_free(png);
    std::filesystem::remove_all(dir);
}

}  // namespace
