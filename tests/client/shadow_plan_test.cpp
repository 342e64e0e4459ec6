// The shadow maps' planning without a window: the texel arithmetic of a cascade's box, which
// casters reach which cascade, which items move, and what each frame asks to be drawn.
#include "engine/shadow_plan.h"

#include <optional>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

namespace {

using namespace engine;
using shadows::TexelRect;

constexpr int kN = render::kShadowMapSize;
constexpr float kBoxRadius = 16.0f;

// A cascade's box as the frame's extraction makes one: the sun's orthographic box, moved by
// `tx`, `ty` texels in its own x and y.
glm::mat4 box(float tx = 0.0f, float ty = 0.0f, glm::vec3 dir_to_light = glm::normalize(glm::vec3(0.3f, 1.0f, 0.2f))) {
    glm::mat4 view = glm::lookAt(glm::vec3(0.0f), -dir_to_light, glm::vec3(0, 1, 0));
    glm::mat4 proj = glm::ortho(-kBoxRadius, kBoxRadius, -kBoxRadius, kBoxRadius, -520.0f, 20.0f);
    const float half = 0.5f * static_cast<float>(kN);
    proj[3][0] = -tx / half;
    proj[3][1] = -ty / half;
    return proj * view;
}

TEST(ShadowPlan, TexelShiftBetweenTwoBoxes) {
    struct Case {
        std::string what;
        glm::mat4 to;
        std::optional<glm::ivec2> want;
    };
    glm::mat4 deeper = box();
    deeper[3][2] += 0.25f;
    const Case cases[] = {
        {"the same box", box(), glm::ivec2(0, 0)},
        {"whole texels aside", box(32, -64), glm::ivec2(-32, 64)},
        {"one texel", box(-1, 0), glm::ivec2(1, 0)},
        {"half a texel", box(0.5f, 0), std::nullopt},
        {"another depth range", deeper, std::nullopt},
        {"turned", box(0, 0, glm::normalize(glm::vec3(-0.3f, 1.0f, 0.2f))), std::nullopt},
        {"a whole map aside", box(kN, 0), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shadows::texel_shift(box(), c.to), c.want) << c.what;
    }
}

TEST(ShadowPlan, UncoveredBandsTileWhatTheKeptPartLeaves) {
    struct Case {
        TexelRect r, kept;
        std::size_t bands;
    };
    const Case cases[] = {
        {{}, {100, 200, 1900, kN}, 3},            // kept reaches the top edge
        {{}, {100, 200, 1900, 2000}, 4},          // kept inside
        {{}, {0, 0, kN, kN}, 0},                  // all kept
        {{10, 10, 50, 50}, {0, 0, 0, 0}, 1},      // nothing kept: the whole rectangle
        {{10, 10, 50, 50}, {30, 0, kN, kN}, 1},   // the left part only
        {{10, 10, 10, 50}, {0, 0, kN, kN}, 0},    // an empty rectangle
    };
    for (const Case& c : cases) {
        const TexelRect kept = shadows::intersection(c.r, c.kept);
        const std::vector<TexelRect> bands = shadows::uncovered(c.r, kept);
        ASSERT_EQ(bands.size(), c.bands) << c.kept.x0 << "," << c.kept.y0;
        std::int64_t total = 0;
        for (std::size_t i = 0; i < bands.size(); ++i) {
            EXPECT_EQ(shadows::intersection(bands[i], c.r), bands[i]) << "a band leaves the rectangle";
            EXPECT_TRUE(shadows::intersection(bands[i], kept).empty()) << "a band covers the kept part";
            for (std::size_t j = 0; j < i; ++j) EXPECT_TRUE(shadows::intersection(bands[i], bands[j]).empty());
            total += shadows::area(bands[i]);
        }
        EXPECT_EQ(total, shadows::area(c.r) - shadows::area(kept));
    }
}

TEST(ShadowPlan, ExposedTexelsAndTheirBounds) {
    EXPECT_EQ(shadows::exposed_texels({0, 0}), 0);
    EXPECT_EQ(shadows::exposed_texels({1, 0}), kN);
    EXPECT_EQ(shadows::exposed_texels({0, -1}), kN);
    EXPECT_EQ(shadows::exposed_texels({1, 1}), 2 * kN - 1);
    // Two steps of a box (64 texels) keep the still map's box; a quarter of the map is the
    // furthest it is shifted at all.
    EXPECT_EQ(shadows::exposed_texels({64, 0}), shadows::kRebaseTexels);
    EXPECT_EQ(shadows::exposed_texels({0, kN / 4}), shadows::kMaxExposedTexels);
}

TEST(ShadowPlan, MeshShapeAndTheTexelsItCovers) {
    const std::vector<glm::vec3> corners = {{-1, 0, -2}, {3, 2, 2}, {0, 1, 0}};
    const shadows::MeshShape m = shadows::shape_of(corners, true);
    EXPECT_EQ(m.centre, glm::vec3(1, 1, 0));
    EXPECT_EQ(m.half_extent, glm::vec3(2, 1, 2));
    EXPECT_FLOAT_EQ(m.radius, 3.0f);
    EXPECT_FLOAT_EQ(shadows::largest_scale(glm::scale(glm::mat4(1.0f), glm::vec3(1, 3, 2))), 3.0f);

    // A sphere of radius 1 in a box 32 wide spans 1/16 of the map around the middle (a texel to
    // spare on each side); at the edge the rectangle stops at the map's.
    shadows::MeshShape unit;
    unit.radius = 1.0f;
    const glm::mat4 vp = glm::ortho(-kBoxRadius, kBoxRadius, -kBoxRadius, kBoxRadius, -10.0f, 10.0f);
    EXPECT_EQ(shadows::texels_of(vp, unit, glm::mat4(1.0f)), (TexelRect{959, 959, 1089, 1089}));
    const glm::mat4 at_edge = glm::translate(glm::mat4(1.0f), glm::vec3(16, -16, 0));
    EXPECT_EQ(shadows::texels_of(vp, unit, at_edge), (TexelRect{1983, 0, kN, 65}));
    EXPECT_TRUE(shadows::in_cascade(vp, unit, at_edge));
    EXPECT_FALSE(shadows::in_cascade(vp, unit, glm::translate(glm::mat4(1.0f), glm::vec3(17.5f, 0, 0))));
    // Scaled up, the sphere grows.
    EXPECT_TRUE(shadows::in_cascade(vp, unit, glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(17.5f, 0, 0)),
                                                         glm::vec3(2.0f))));
}

// A frame of items (a mesh id each) over a floor, seen by one camera at the origin looking down
// -z, with cascades ending 10 m and 50 m away.
struct Scene {
    Material material;
    shadows::MeshShape ball;   // radius 0.5
    shadows::MeshShape floor;  // 200 m square, 0.1 m thick
    render::Frame frame;
    shadows::Shapes shapes;

    Scene() {
        ball.radius = 0.5f;
        floor.half_extent = {100.0f, 0.05f, 100.0f};
        floor.centre = {0.0f, -0.05f, 0.0f};
        floor.radius = glm::length(floor.half_extent);
        frame.dir_to_light = {0.0f, 1.0f, 0.0f};
        render::View v;
        v.cascade_count = 2;
        v.cascades[0].far_bound = 10.0f;
        v.cascades[1].far_bound = 50.0f;
        v.cascades[0].view_proj = box();
        v.cascades[1].view_proj = box();
        frame.views.push_back(v);
        add(1, floor, glm::mat4(1.0f));
    }
    render::View& view() { return frame.views[0]; }
    render::Item& add(std::uint32_t mesh, const shadows::MeshShape& shape, const glm::mat4& model) {
        render::Item it;
        it.mesh.id = mesh;
        it.material = &material;
        it.model = model;
        frame.items.push_back(it);
        shapes.push_back(&shape);
        return frame.items.back();
    }
};

glm::mat4 at(float x, float y, float z) { return glm::translate(glm::mat4(1.0f), glm::vec3(x, y, z)); }

TEST(ShadowPlan, AMovingCastersShadowReachesTheCascadesItFallsIn) {
    struct Case {
        std::string what;
        glm::vec3 dir_to_light;
        glm::vec3 ball;
        bool near_cascade, far_cascade;
    };
    const glm::vec3 up(0, 1, 0), low = glm::normalize(glm::vec3(0, 1, 1));
    const Case cases[] = {
        {"overhead sun, ball near", up, {0, 1, -5}, true, false},
        {"overhead sun, ball far", up, {0, 1, -30}, false, true},
        {"overhead sun, ball across the bound", up, {0, 1, -10}, true, true},
        // A low sun throws the shadow of a high ball away from the camera, into the far cascade.
        {"low sun, high ball near", low, {0, 8, -5}, true, true},
        {"low sun, low ball near", low, {0, 1, -5}, true, false},
    };
    for (const Case& c : cases) {
        Scene s;
        s.frame.dir_to_light = c.dir_to_light;
        s.add(2, s.ball, at(c.ball.x, c.ball.y, c.ball.z)).receives_shadows = false;
        const shadows::Box floor = shadows::receivers_box(s.frame, s.shapes);
        EXPECT_EQ(shadows::shadow_reaches_cascade(s.frame, s.view(), 0, floor, s.ball, s.frame.items[1].model),
                  c.near_cascade)
            << c.what;
        EXPECT_EQ(shadows::shadow_reaches_cascade(s.frame, s.view(), 1, floor, s.ball, s.frame.items[1].model),
                  c.far_cascade)
            << c.what;
    }
}

TEST(ShadowPlan, ReceiversBoxHoldsTheReceivingMeshesTurnedIntoTheWorld) {
    Scene s;
    s.add(2, s.ball, at(0, 300, 0)).receives_shadows = false;
    Material unlit;
    unlit.unlit = true;
    s.add(3, s.ball, at(0, -300, 0)).material = &unlit;
    shadows::MeshShape rod;
    rod.half_extent = {2.0f, 0.1f, 0.1f};
    rod.radius = glm::length(rod.half_extent);
    // Stood up: its box in the world is tall and thin.
    s.add(4, rod, glm::rotate(at(150, 0, 0), glm::radians(90.0f), glm::vec3(0, 0, 1)));
    const shadows::Box b = shadows::receivers_box(s.frame, s.shapes);
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(b.lo[a], glm::vec3(-100.0f, -2.0f, -100.0f)[a], 1e-4f) << a;
        EXPECT_NEAR(b.hi[a], glm::vec3(150.1f, 2.0f, 100.0f)[a], 1e-4f) << a;
    }
}

TEST(ShadowPlan, AnItemMovesForSettleFramesAfterItsMatrixLastChanged) {
    Scene s;
    s.add(2, s.ball, at(0, 1, -5));
    s.add(2, s.ball, at(1, 1, -5));  // the same mesh: known by its rank
    shadows::Movement movement;
    movement.track(s.frame);
    EXPECT_EQ(movement.moving(), (std::vector<bool>{false, false, false})) << "a new item starts still";
    s.frame.items[2].model = at(2, 1, -5);
    movement.track(s.frame);
    EXPECT_EQ(movement.moving(), (std::vector<bool>{false, false, true}));
    for (std::uint64_t i = 1; i < shadows::kSettleFrames; ++i) {
        movement.track(s.frame);
        ASSERT_TRUE(movement.moving()[2]) << "still moving " << i << " frames after it stopped";
    }
    movement.track(s.frame);
    EXPECT_FALSE(movement.moving()[2]) << "settled";

    s.frame.items[2].model = at(3, 1, -5);
    movement.track(s.frame);
    EXPECT_TRUE(movement.moving()[2]);
    // Gone for a frame and back: it starts still.
    const render::Item gone = s.frame.items[2];
    s.frame.items.pop_back();
    movement.track(s.frame);
    s.frame.items.push_back(gone);
    movement.track(s.frame);
    EXPECT_FALSE(movement.moving()[2]);
}

// What a frame asks of the near cascade, planned as the renderer plans it.
struct Step {
    std::string what;
    float box_shift = 0.0f;   // the cascade's box, in texels from where it starts
    bool ball_moves = false;  // the ball is moved this frame
    bool changed = true;      // anything to draw at all
    bool redraw_live = false, redraw_still = false, whole_restore = false, rebase = false, draw_moving = false;
    glm::ivec2 shift{0};
};

TEST(ShadowPlan, EachFrameDrawsOnlyWhatChangedInACascade) {
    const Step steps[] = {
        // what, box shift, ball moves, changed, live, still, whole restore, rebase, moving, shift
        {"first frame: the still map made, then copied", 0, false, true, false, true, true},
        {"nothing changes: nothing drawn", 0, false, false},
        {"the ball starts moving: the still map made without it", 0, true, true, false, true, true, false, true},
        {"it moves on: only where it was is restored", 0, true, true, false, false, false, false, true},
        {"the box slides two steps: the still map shifted", 64, true, true, false, false, true, false, true, {-64, 0}},
        {"the same shift: where it was restored", 64, true, true, false, false, false, false, true, {-64, 0}},
        {"three steps: the still map takes the live layer", 96, true, true, false, false, true, true, true, {-96, 0}},
        {"a jump across a third of the map: the still map afresh", 96 + 700, true, true, false, true, true, false,
         true},
    };
    Scene s;
    const shadows::MeshShape& ball = s.ball;
    s.add(2, ball, at(0, 1, -5));
    s.add(3, ball, at(2, 1, -5));  // the wall
    shadows::Movement movement;
    shadows::CascadeMemory memory;
    glm::vec3 ball_at(0, 1, -5);
    for (const Step& step : steps) {
        s.view().cascades[0].view_proj = box(step.box_shift);
        if (step.ball_moves) {
            ball_at.x += 0.1f;
            s.frame.items[1].model = at(ball_at.x, ball_at.y, ball_at.z);
        }
        const TexelRect was_dirty = memory.dirty;
        movement.track(s.frame);
        shadows::ViewPlan planner(s.frame, s.view(), s.shapes, movement.moving());
        const std::optional<shadows::CascadePlan> plan = planner.cascade(0, memory);
        ASSERT_EQ(plan.has_value(), step.changed) << step.what;
        if (!plan) continue;
        EXPECT_EQ(plan->redraw_live, step.redraw_live) << step.what;
        EXPECT_EQ(plan->redraw_still, step.redraw_still) << step.what;
        EXPECT_EQ(plan->restore, step.whole_restore ? TexelRect{} : was_dirty) << step.what;
        EXPECT_EQ(plan->rebase, step.rebase) << step.what;
        EXPECT_EQ(plan->draw_moving, step.draw_moving) << step.what;
        EXPECT_EQ(plan->shift, step.shift) << step.what;
        EXPECT_EQ(planner.casters().moving.size(), step.ball_moves ? 1u : 0u) << step.what;
        if (step.draw_moving) {
            EXPECT_EQ(memory.dirty,
                      shadows::texels_of(s.view().cascades[0].view_proj, ball, s.frame.items[1].model))
                << step.what << ": where the ball is now, to be restored next frame";
        }
    }
}

TEST(ShadowPlan, StillCastersComingOrGoingWhileNothingMovesRedrawTheLiveLayer) {
    Scene s;
    s.add(2, s.ball, at(0, 1, -5));
    shadows::Movement movement;
    shadows::CascadeMemory memory;
    movement.track(s.frame);
    {
        shadows::ViewPlan planner(s.frame, s.view(), s.shapes, movement.moving());
        ASSERT_TRUE(planner.cascade(0, memory).has_value());
    }
    // The ball is taken away (a still caster gone) in the same box: drawn at once, no copies.
    s.frame.items.pop_back();
    s.shapes.pop_back();
    movement.track(s.frame);
    shadows::ViewPlan planner(s.frame, s.view(), s.shapes, movement.moving());
    const std::optional<shadows::CascadePlan> plan = planner.cascade(0, memory);
    ASSERT_TRUE(plan.has_value());
    EXPECT_TRUE(plan->redraw_live);
    EXPECT_FALSE(memory.composed);
    EXPECT_EQ(planner.casters().all.size(), 1u) << "the floor";
}

}  // namespace
