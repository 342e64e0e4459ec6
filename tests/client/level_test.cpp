// The level's lights, surfaces and wireframe overlay, and the menu portrait, in a world
// without a window.
#include <gtest/gtest.h>

#include <functional>

#include "arena/arena.h"
#include "arena/surfaces.h"
#include "camera.h"
#include "embedded/arena_pack.h"
#include "game/game.h"
#include "setup.h"
#include "models/models.h"
#include "pack_writer.h"
#include "view/pose.h"
#include "view/rotation.h"
#include "view/view.h"

namespace {

using engine::Entity;
using engine::Visibility;

// Gives the linear RGB of an 8-bit sRGB colour and drops alpha, so the checks made through it
// compare three components only.
glm::vec3 srgb(int r, int g, int b) { return glm::vec3(engine::Color::srgb_u8(r, g, b).linear); }

TEST(Level, LightsOfTheLevel) {
    engine::World w;
    arena::spawn_lights(w);
    const auto& ambient = w.resource<engine::AmbientLight>();
    EXPECT_EQ(glm::vec3(ambient.color.linear), srgb(193, 215, 244));
    EXPECT_FLOAT_EQ(ambient.brightness, 685.0f);

    // Asserted rather than expected, because the next line indexes the list and every check on the
    // sun reads that one entity.
    ASSERT_EQ(w.with<engine::DirectionalLight>().size(), 1u);
    Entity sun = w.with<engine::DirectionalLight>()[0];
    const auto& d = *w.get<engine::DirectionalLight>(sun);
    EXPECT_FLOAT_EQ(d.illuminance, 3980.0f);
    EXPECT_TRUE(d.shadows_enabled);
    EXPECT_FLOAT_EQ(d.shadow_depth_bias, 0.008f);
    EXPECT_FLOAT_EQ(d.shadow_normal_bias, 1.1f);
    // Mask 3 sets bits 0 and 1, so the sun lights render layers 0 and 1, while the portrait lights
    // below stay on layer 0.
    EXPECT_EQ(w.get<engine::RenderLayers>(sun)->mask, 3u);
    const auto& c = *w.get<engine::CascadeShadowConfig>(sun);
    EXPECT_EQ(c.num_cascades, 2u);
    EXPECT_FLOAT_EQ(c.maximum_distance, 46.0f);
    EXPECT_FLOAT_EQ(c.first_cascade_far_bound, 17.0f);
    // It shines from (-27, 23, 12) toward the origin.
    glm::vec3 dir = w.get<engine::Transform>(sun)->forward();
    // From (-27, 23, 12) to the origin is (27, -23, -12); twice that is used here, since
    // normalising removes the length.
    glm::vec3 want = glm::normalize(glm::vec3(54, -46, -24));
    EXPECT_NEAR(glm::dot(dir, want), 1.0f, 1e-5f);

    // Portrait lights: the menu camera's frame applied to their offsets.
    auto portraits = w.with<PortraitLight>();
    ASSERT_EQ(portraits.size(), 2u);
    engine::Transform frame = menu_camera::pose();
    // Offsets and lumens are paired with the lights by index, so this relies on the query listing
    // the lights in the order they are spawned. Ahead of the camera is -z: the lights stand 0.75
    // and 2.36 in front of it, one nearer than the portrait's 1.837 and one beyond it.
    const glm::vec3 offsets[2] = {{1.13f, 0.64f, -0.75f}, {0.9f, 0.47f, -2.36f}};
    const float lumens[2] = {15500.0f, 38500.0f};
    for (int i = 0; i < 2; ++i) {
        const auto& p = *w.get<engine::PointLight>(portraits[i]);
        EXPECT_FLOAT_EQ(p.intensity, lumens[i]);
        EXPECT_FLOAT_EQ(p.range, 1.85f);
        EXPECT_FALSE(w.has<engine::RenderLayers>(portraits[i]));  // layer 0 only
        glm::vec3 at = w.get<engine::Transform>(portraits[i])->translation;
        // Undoes the camera's frame, translation first and then rotation, to recover the offset
        // the light was placed with. The check therefore holds wherever the menu camera stands.
        glm::vec3 local = glm::inverse(frame.rotation) * (at - frame.translation);
        EXPECT_NEAR(glm::length(local - offsets[i]), 0.0f, 1e-5f);
    }
}

TEST(Level, OneEntityPerRecordWithItsShadowMarks) {
    engine::World w;
    auto n = arena::spawn_surfaces(w, embedded::arena_pack());
    ASSERT_TRUE(n) << n.failure().detail;
    auto scenery = w.with<Scenery>();
    ASSERT_EQ(scenery.size(), 18u);
    // One value per record, in the order the entities are listed. Bit 0 means the surface casts a
    // shadow and bit 1 that it receives one; a clear bit must show as the matching Not marker. For
    // example 34 has only bit 1 of the two, so it receives without casting; 35 does both and 36
    // neither. The higher bits are not checked here.
    const std::uint32_t flags[18] = {34, 36, 40, 60, 43, 35, 35, 35, 35, 50, 50, 50, 50, 50, 50, 50, 50, 4};
    for (std::size_t r = 0; r < 18; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(w.has<engine::NotShadowCaster>(scenery[r]), (flags[r] & 1) == 0);
        EXPECT_EQ(w.has<engine::NotShadowReceiver>(scenery[r]), (flags[r] & 2) == 0);
        EXPECT_TRUE(w.has<engine::MeshMaterial>(scenery[r]));
        // The entity adds no offset of its own, so a surface's position has to come from its mesh.
        EXPECT_EQ(w.get<engine::Transform>(scenery[r])->translation, glm::vec3(0.0f));
    }
}

// A spawned level with one fogged world camera. The overlay state lives in the fixture because
// each apply works from what the previous one left: the overlay's entity is kept there between
// calls.
class Wireframe : public ::testing::Test {
protected:
    void SetUp() override {
        auto n = arena::spawn_surfaces(w_, embedded::arena_pack());
        ASSERT_TRUE(n);
        engine::DistanceFog fog;
        // Level 2 must clear to this same colour. It is set on the fog only; the camera keeps its
        // default clear colour, which level 1 has to bring back.
        fog.color = engine::Color::srgb_u8(182, 196, 206);
        camera_ = w_.spawn(WorldCamera{}, engine::Camera{}, fog);
    }
    void apply(std::uint8_t level) {
        auto done = arena::apply_wireframe(w_, state_, level, embedded::arena_pack());
        // A failed assertion here returns from this helper only; the calling test carries on with
        // its next line.
        ASSERT_TRUE(done) << done.failure().detail;
    }
    // True when each surface is explicitly Hidden; a surface without a Visibility component counts
    // as visible. This is not the opposite of level_shown: a level hidden only in part fails both.
    bool level_hidden() {
        for (Entity e : w_.with<Scenery>()) {
            const Visibility* v = w_.get<Visibility>(e);
            if (!v || *v != Visibility::Hidden) return false;
        }
        return true;
    }
    bool level_shown() {
        for (Entity e : w_.with<Scenery>()) {
            const Visibility* v = w_.get<Visibility>(e);
            // A surface without the component passes as well, so a level whose visibility was
            // never touched counts as shown.
            if (v && *v != Visibility::Inherited) return false;
        }
        return true;
    }
    glm::vec4 clear() { return w_.get<engine::Camera>(camera_)->clear_color.linear; }

    engine::World w_;
    Entity camera_;
    arena::Wireframe state_;
};

TEST_F(Wireframe, LevelsSwitchTheOverlayAndTheLevel) {
    // Read before the first apply, while the camera still has its own clear colour.
    const glm::vec4 normal_clear = clear();
    apply(1);
    ASSERT_TRUE(state_.overlay.valid());
    // A copy of the handle, because state_ is reset at level 0 and the checks after that still
    // need the old entity.
    Entity overlay = state_.overlay;
    EXPECT_TRUE(level_shown());
    const auto* drawn = w_.get<engine::MeshMaterial>(overlay);
    ASSERT_NE(drawn, nullptr);
    const engine::Material* m = w_.assets<engine::Material>().get(drawn->material);
    EXPECT_EQ(glm::vec3(m->base_color.linear), srgb(66, 227, 210));
    // Without lighting or fog the lines keep the same colour near and far, even with the level
    // drawn along with them at level 1.
    EXPECT_TRUE(m->unlit);
    EXPECT_FALSE(m->fog_enabled);
    EXPECT_FLOAT_EQ(m->depth_bias, 12.0f);
    EXPECT_EQ(w_.assets<engine::Mesh>().get(drawn->mesh)->topology, engine::Topology::Lines);
    EXPECT_TRUE(w_.has<engine::NotShadowCaster>(overlay));
    EXPECT_TRUE(w_.has<engine::NotShadowReceiver>(overlay));

    apply(2);  // keeps the overlay, hides the level, clears to the fog colour
    EXPECT_EQ(state_.overlay, overlay);
    EXPECT_TRUE(level_hidden());
    EXPECT_EQ(clear(), engine::Color::srgb_u8(182, 196, 206).linear);

    apply(1);  // shows the level again without a rebuild
    EXPECT_EQ(state_.overlay, overlay);
    EXPECT_TRUE(level_shown());
    EXPECT_EQ(clear(), normal_clear);

    apply(2);
    // Counted while the overlay still exists, so dropping to level 0 must leave exactly one mesh
    // fewer. Removing the entity but keeping its mesh would fail here.
    const std::size_t meshes = w_.assets<engine::Mesh>().size();
    apply(0);  // removes the overlay and its assets, shows the level
    EXPECT_FALSE(w_.alive(overlay));
    EXPECT_FALSE(state_.overlay.valid());
    EXPECT_TRUE(level_shown());
    EXPECT_EQ(w_.assets<engine::Mesh>().size(), meshes - 1);

    apply(2);  // built anew
    EXPECT_TRUE(state_.overlay.valid());
    // The new overlay must not compare equal to the removed one, or an old handle would seem to
    // refer to it.
    EXPECT_NE(state_.overlay, overlay);
    EXPECT_TRUE(level_hidden());
}

TEST(WireframeLevel, RankedPlayForcesZero) {
    Game g = Game::with_profile(Profile{});
    g.console.mat_wireframe = 2;
    EXPECT_EQ(arena::wireframe_level(g.match, g.console), 2);
    // The last case leaves the mode at "ranked" outside a match and still expects 2: the mode
    // forces zero only while a match is active.
    struct Case {
        bool in_match;
        const char* mode;
        std::uint8_t level;
    } cases[] = {{true, "ranked", 0}, {true, "practice", 2}, {true, "p2p", 2}, {true, "dedicated", 2}, {false, "ranked", 2}};
    for (const Case& k : cases) {
        g.match.active = k.in_match;
        g.match.mode = k.mode;
        EXPECT_EQ(arena::wireframe_level(g.match, g.console), k.level) << k.mode << " " << k.in_match;
    }
}

TEST(Rotation, ShortestArcsAndSlerp) {
    const glm::vec3 down(0, -1, 0);
    struct Case {
        // In turn: the same direction, a right angle with a target of length 2, the exact
        // opposite, and a general slant. The opposite is the special one, as its cross product is
        // zero and gives no axis to turn about. Targets need not be unit length; the check
        // normalises them.
        glm::vec3 to;
    } cases[] = {{{0, -1, 0}}, {{1, 0, 0}}, {{0, 0, -2}}, {{0, 1, 0}}, {{0.3f, -0.2f, 0.9f}}};
    for (const Case& k : cases) {
        glm::quat q = rotation::shortest_arc(down, k.to);
        EXPECT_NEAR(glm::length(q * down - glm::normalize(k.to)), 0.0f, 1e-5f);
        EXPECT_NEAR(glm::length(q), 1.0f, 1e-5f);
    }
    // A zero-length or non-finite target turns nothing.
    EXPECT_EQ(rotation::shortest_arc(down, glm::vec3(0.0f)), glm::quat(1, 0, 0, 0));
    // The quaternion constructor takes w first, so this is the identity. A NaN leaking into the
    // result would fail, since NaN equals nothing.
    EXPECT_EQ(rotation::shortest_arc(down, glm::vec3(NAN, 0, 0)), glm::quat(1, 0, 0, 0));
    // Right-handed turns: Ry(pi/2) takes -z to -x.
    EXPECT_NEAR(glm::length(rotation::ry(1.5707964f) * glm::vec3(0, 0, -1) - glm::vec3(-1, 0, 0)), 0.0f, 1e-6f);
    // Halfway between turns of 0.2 and 1.0 about one axis is 0.2 + 0.5 * 0.8 = 0.6. The components
    // are compared directly, so the sign of the quaternion has to match too.
    glm::quat a = rotation::rx(0.2f), b = rotation::rx(1.0f);
    EXPECT_NEAR(glm::length(glm::vec4(rotation::slerp(a, b, 0.5f)[0], rotation::slerp(a, b, 0.5f)[1],
                                      rotation::slerp(a, b, 0.5f)[2], rotation::slerp(a, b, 0.5f)[3]) -
                            glm::vec4(rotation::rx(0.6f)[0], rotation::rx(0.6f)[1], rotation::rx(0.6f)[2],
                                      rotation::rx(0.6f)[3])),
                0.0f, 1e-6f);
    // Nearly parallel ends blend linearly, normalised.
    EXPECT_NEAR(glm::length(rotation::slerp(a, a, 0.3f)), 1.0f, 1e-6f);
    // Products: the last factor acts first. Roll a right-pointing vector up, then pitch, then yaw.
    const glm::vec3 right(1, 0, 0);
    // The angles follow the letters of the name: 0.7 about y, -0.4 about x, 0.3 about z. The xyz
    // call below gives the same numbers to x, y and z instead.
    const glm::quat q = rotation::yxz(0.7f, -0.4f, 0.3f);
    const glm::vec3 want = rotation::ry(0.7f) * (rotation::rx(-0.4f) * (rotation::rz(0.3f) * right));
    EXPECT_NEAR(glm::length(q * right - want), 0.0f, 1e-6f);
    const glm::quat p = rotation::xyz(0.7f, -0.4f, 0.3f);
    const glm::vec3 want_p = rotation::rx(0.7f) * (rotation::ry(-0.4f) * (rotation::rz(0.3f) * right));
    EXPECT_NEAR(glm::length(p * right - want_p), 0.0f, 1e-6f);
    // Rz(pi/2) takes +x to +y; Rx(pi/2) takes +y to +z.
    EXPECT_NEAR(glm::length(rotation::rz(1.5707964f) * right - glm::vec3(0, 1, 0)), 0.0f, 1e-6f);
    EXPECT_NEAR(glm::length(rotation::rx(1.5707964f) * glm::vec3(0, 1, 0) - glm::vec3(0, 0, 1)), 0.0f, 1e-6f);
}

TEST(Pose, LegsAtRest) {
    for (int leg = 0; leg < 2; ++leg) {
        const float side = leg == 0 ? -1.0f : 1.0f;
        // The result holds hip, knee and foot in that order. Hip to foot is (0.061, -0.76, 0.091),
        // about 0.768 long and short of the 0.8 the two bones span, so the knee must sit about
        // 0.11 off the straight line.
        auto t = view::pose_arcs(glm::vec3(0.0f), engine::Transform{}, true, side, 0.0f, 0.0f);
        EXPECT_NEAR(glm::length(t[0].translation - glm::vec3(0.119f * side, 0.88f, 0)), 0.0f, 1e-6f);
        // Feet 0.12 above the ground, 0.18 out and staggered along z.
        EXPECT_NEAR(glm::length(t[2].translation - glm::vec3(0.18f * side, 0.12f, 0.091f * side)), 0.0f, 1e-6f);
        EXPECT_NEAR(glm::length(t[1].translation - t[0].translation), 0.4f, 1e-5f);
        EXPECT_NEAR(glm::length(t[2].translation - t[1].translation), 0.4f, 1e-5f);
        // The knee bends forward (-z) of the line from hip to foot.
        glm::vec3 mid = (t[0].translation + t[2].translation) * 0.5f;
        EXPECT_LT(t[1].translation.z, mid.z);
        // The bones hang from their pivots toward the next joint.
        glm::vec3 thigh_dir = t[0].rotation * glm::vec3(0, -1, 0);
        // A bone's rest direction is -y, so its rotation must carry -y onto the line from hip to
        // knee.
        EXPECT_NEAR(glm::length(thigh_dir * 0.4f - (t[1].translation - t[0].translation)), 0.0f, 1e-5f);
    }
    // A foot out of reach: the leg is stretched to 0.8 with the knee at the midpoint.
    engine::Transform high;
    // A height of 3 takes the foot far beyond the 0.8 that both bones can cover.
    high.translation = {0, 3, 0};
    auto t = view::pose_arcs(glm::vec3(0.0f), high, true, 1.0f, 0.0f, 0.0f);
    EXPECT_NEAR(glm::length(t[2].translation - t[0].translation), 0.8f, 1e-5f);
    EXPECT_NEAR(glm::length(t[1].translation - (t[0].translation + t[2].translation) * 0.5f), 0.0f, 1e-5f);
}

TEST(View, MenuPortrait) {
    engine::World w;
    arena::spawn_lights(w);
    auto pivots = models::spawn_pivots(w);
    engine::Camera cam;
    // This field of view, and the position on the next line, differ from the menu's, so the checks
    // pass only if animate writes both.
    cam.projection = engine::Perspective{1.2f, 1.0f, 0.04f, 600.0f};
    Entity camera = w.spawn(WorldCamera{}, cam, engine::Transform::from_translation({1, 2, 3}));
    Game g = Game::with_profile(Profile{});
    g.profile.antialias = false;
    view::Motion motion;

    view::animate(w, view_state(g), motion, 0.0f, 0.0);
    // The camera returns to the menu pose; the portrait stands 1.837 in front of it.
    const engine::Transform pose = menu_camera::pose();
    EXPECT_EQ(w.get<engine::Transform>(camera)->translation, pose.translation);
    // 0.9075712 radians is 52 degrees.
    EXPECT_FLOAT_EQ(std::get<engine::Perspective>(w.get<engine::Camera>(camera)->projection).fov_y, 0.9075712f);
    EXPECT_EQ(w.get<engine::Camera>(camera)->msaa_samples, 1);
    const engine::Transform& body = *w.get<engine::Transform>(pivots[2]);
    // The body's position in the camera's own frame, found as for the portrait lights: its origin
    // lies 1.174 below the camera and 0.396 to the right.
    glm::vec3 local = glm::inverse(pose.rotation) * (body.translation - pose.translation);
    EXPECT_NEAR(glm::length(local - glm::vec3(0.396f, -1.174f, -1.837f)), 0.0f, 1e-5f);
    EXPECT_EQ(*w.get<Visibility>(pivots[2]), Visibility::Inherited);
    EXPECT_EQ(*w.get<Visibility>(pivots[0]), Visibility::Hidden);
    EXPECT_EQ(*w.get<Visibility>(pivots[11]), Visibility::Hidden);
    for (Entity e : w.with<PortraitLight>()) EXPECT_EQ(*w.get<Visibility>(e), Visibility::Inherited);

    // The same world goes from menu to match, so animate has to undo what the first call set: the
    // lights shown for the portrait are hidden, and the sample count follows the changed profile
    // from 1 to 4.
    g.match.active = true;
    g.profile.antialias = true;
    view::animate(w, view_state(g), motion, 0.0f, 0.0);
    for (Entity e : w.with<PortraitLight>()) EXPECT_EQ(*w.get<Visibility>(e), Visibility::Hidden);
    EXPECT_EQ(w.get<engine::Camera>(camera)->msaa_samples, 4);
}

}  // namespace
