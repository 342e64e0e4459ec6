// The match as the program draws it: the view model in the lower right of a practice match,
// the opponent's model over the places where the simulation's hitboxes are, and the debug
// overlay over the arena, read back from a real window. Each picture is also saved under the
// build folder for looking at.
#include <algorithm>
#include <vector>

#include "arena/arena.h"
#include "models/models.h"
#include "morvel_sim/arena.h"
#include "morvel_sim/movement.h"
#include "morvel_sim/sim.h"
#include "program_scene.h"

namespace {

using namespace scene;

// The still practice match, with the players placed where a test wants them.
class MatchScene : public StillMatchScene {
protected:
    // Puts both players where a test wants them, as a new round would.
    void place(const morvel::Player& me, const morvel::Player& them) {
        game().match.state.players[0] = me;
        game().match.state.players[1] = them;
        game::reset_round(game());
    }

    void hide_part(models::PartKind kind) {
        each_frame_ = [this, kind] {
            world().each<models::Part>([&](engine::Entity e, models::Part& p) {
                if (p.kind == kind) world().insert(e, engine::Visibility::Hidden);
            });
        };
    }
};

morvel::Player standing(glm::vec3 feet, float yaw) {
    morvel::Player p;
    p.x = feet.x;
    p.y = feet.y;
    p.z = feet.z;
    p.yaw = yaw;
    return p;
}

TEST_F(MatchScene, ViewModelIsDrawnInTheLowerRight) {
    // The opponent far away and behind the centre block, out of the picture's way.
    place(standing({0.0f, 0.0f, 15.0f}, 0.0f), standing({12.0f, 0.0f, -15.0f}, 3.1415927f));
    engine::Screenshot with = shot("match-view-model");
    ASSERT_EQ(with.width, kWidth);
    hide_part(models::PartKind::FirstPerson);
    engine::Screenshot without = shot("match-no-view-model");

    // Where the two pictures differ is the view model.
    double sx = 0.0, sy = 0.0;
    std::size_t changed = 0, upper_left = 0;
    for (int y = 0; y < kHeight; y += 2) {
        for (int x = 0; x < kWidth; x += 2) {
            if (difference(pixel(with, {x, y}), pixel(without, {x, y})) <= 24) continue;
            ++changed;
            sx += x;
            sy += y;
            upper_left += x < kWidth / 2 && y < kHeight / 2;
        }
    }
    const std::size_t sampled = (kWidth / 2) * (kHeight / 2);
    ASSERT_GT(changed, sampled / 100) << "the view model covers too little of the picture";
    EXPECT_GT(sx / changed, kWidth * 0.55) << "centre of the view model, x";
    EXPECT_GT(sy / changed, kHeight * 0.55) << "centre of the view model, y";
    EXPECT_LT(upper_left, changed / 50);
}

TEST_F(MatchScene, SightDotSitsWhereShotsGoWhenAiming) {
    // Fully aimed at the far wall; the opponent out of the picture.
    morvel::Player me = standing({0.0f, 0.0f, 15.0f}, 0.0f);
    me.movement.aim = 1.0f;
    place(me, standing({12.0f, 0.0f, -15.0f}, 3.1415927f));
    engine::Screenshot s = shot("match-aimed");
    ASSERT_EQ(s.width, kWidth);

    // The sight's orange-red mark (a ring round the dot) around the centre of the picture,
    // where the shots go.
    double sx = 0.0, sy = 0.0;
    std::size_t red = 0;
    const int reach = 60;
    for (int y = kHeight / 2 - reach; y < kHeight / 2 + reach; ++y) {
        for (int x = kWidth / 2 - reach; x < kWidth / 2 + reach; ++x) {
            const Rgb c = pixel(s, {x, y});
            if (c.r < 200 || c.r - c.g < 70 || c.r - c.b < 110) continue;
            ++red;
            sx += x + 0.5;
            sy += y + 0.5;
        }
    }
    ASSERT_GT(red, 20u) << "no sight mark near the centre";
    EXPECT_NEAR(sx / red, kWidth / 2.0, 1.0);
    EXPECT_NEAR(sy / red, kHeight / 2.0, 1.0);
}

TEST_F(MatchScene, OpponentCoversItsHitboxes) {
    // Face to face, 6 m apart; the view model out of the way. Only the model is drawn, over a
    // flat colour without fog, so every pixel it covers stands out whatever its colours.
    const morvel::Player them = standing({0.4f, 0.0f, 9.0f}, 3.1415927f);
    place(standing({0.0f, 0.0f, 15.0f}, 0.0f), them);
    game().console.viewmodel_hidden = true;
    world().remove<engine::DistanceFog>(camera());
    const Rgb background{255, 0, 255};
    world().get<engine::Camera>(camera())->clear_color = engine::Color::srgb_u8(255, 0, 255);
    each_frame_ = [this] {
        for (engine::Entity e : world().with<Scenery>()) world().insert(e, engine::Visibility::Hidden);
    };
    engine::Screenshot s = shot("match-opponent");

    // Points inside the hitboxes, on the body's vertical axis and over the legs.
    const auto boxes = morvel::hitboxes(them);
    const morvel::Aabb& body = boxes[0];
    const morvel::Aabb& head = boxes[1];
    const float cx = (body.min_x + body.max_x) / 2, cz = (body.min_z + body.max_z) / 2;
    const float hx = (head.min_x + head.max_x) / 2, hz = (head.min_z + head.max_z) / 2;
    struct Probe {
        const char* name;
        glm::vec3 at;
    } inside[] = {
        {"head", {hx, (head.min_y + head.max_y) / 2, hz}},
        {"chest", {cx, body.max_y - 0.25f, cz}},
        {"belly", {cx, 1.0f, cz}},
        {"left thigh", {cx - 0.12f, 0.65f, cz}},
        {"right thigh", {cx + 0.12f, 0.65f, cz}},
        {"left shin", {cx - 0.16f, 0.3f, cz}},
        {"right shin", {cx + 0.16f, 0.3f, cz}},
    };
    for (const Probe& p : inside) {
        const glm::vec2 px = project(p.at);
        EXPECT_GT(difference(pixel(s, px), background), 60) << p.name << " at " << px.x << ", " << px.y << ": " << pixel(s, px);
    }
    // Nothing of the model well outside them: above the head and beside the body.
    const glm::vec3 outside[] = {
        {hx, head.max_y + 0.12f, hz},
        {body.min_x - 0.25f, 1.0f, cz},
        {body.max_x + 0.25f, 1.0f, cz},
    };
    for (glm::vec3 at : outside) {
        const glm::vec2 px = project(at);
        EXPECT_EQ(difference(pixel(s, px), background), 0) << at.x << ", " << at.y << " at " << px.x << ", " << px.y << ": " << pixel(s, px);
    }
}

// The debug overlay over the match: its lines lie where the engine's camera mapping puts
// the world, the mapping the renderer drew the picture with (the cover test of scene_test
// checks that one against the drawn blocks).
class OverlayScene : public MatchScene {
protected:
    void after_startup() override {
        MatchScene::after_startup();
        place(standing({0.0f, 0.0f, 15.0f}, 0.0f), standing({1.5f, 0.0f, 6.0f}, 3.1415927f));
        game().console.hud_hidden = true;
        game().console.viewmodel_hidden = true;
    }
};

// The collision colour over whatever is behind it: strongly yellow.
bool collision_yellow(Rgb c) { return c.r >= 170 && c.g >= 130 && c.b <= 150 && c.r - c.b >= 80; }

// Distance from a point to the segment a..b.
float distance_to(glm::vec2 p, glm::vec2 a, glm::vec2 b) {
    glm::vec2 d = b - a;
    float len2 = glm::dot(d, d);
    float t = len2 > 0.0f ? std::clamp(glm::dot(p - a, d) / len2, 0.0f, 1.0f) : 0.0f;
    return glm::length(p - (a + t * d));
}

TEST_F(OverlayScene, CollisionOutlinesLieWhereTheArenaProjects) {
    engine::Screenshot off = shot("match-collision-off");
    game().console.show_collision = true;
    engine::Screenshot on = shot("match-collision");

    // Every edge of every arena box as the engine maps it onto the window, cut at the near plane.
    const engine::ScreenProjection mapping = screen();
    std::vector<std::pair<glm::vec2, glm::vec2>> edges;
    for (const morvel::Aabb& box : morvel::arena::geometry()) {
        auto corner = [&box](int i) {
            return glm::vec3((i & 1) ? box.max_x : box.min_x, (i & 2) ? box.max_y : box.min_y,
                             (i & 4) ? box.max_z : box.min_z);
        };
        for (int i = 0; i < 8; ++i) {
            for (int bit : {1, 2, 4}) {
                if (i & bit) continue;
                auto cut = mapping.clip_near(mapping.to_camera(corner(i)), mapping.to_camera(corner(i + bit)));
                if (cut) edges.emplace_back(mapping.to_screen(cut->far), mapping.to_screen(cut->near));
            }
        }
    }

    // Along the edges, the outline is there.
    std::size_t sampled = 0, outlined = 0;
    for (const auto& [a, b] : edges) {
        for (float t : {0.2f, 0.5f, 0.8f}) {
            glm::vec2 p = a + t * (b - a);
            if (p.x < 4 || p.y < 4 || p.x > kWidth - 4 || p.y > kHeight - 4) continue;
            ++sampled;
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy) {
                for (int dx = -1; dx <= 1 && !found; ++dx) {
                    glm::vec2 q = p + glm::vec2(dx, dy);
                    found = collision_yellow(pixel(on, q)) && difference(pixel(on, q), pixel(off, q)) > 40;
                }
            }
            outlined += found;
        }
    }
    ASSERT_GT(sampled, 60u) << "too few edges in the picture";
    EXPECT_GE(outlined, sampled * 97 / 100) << outlined << " of " << sampled << " edge points outlined";

    // And the outline is nowhere else.
    std::size_t changed = 0, on_an_edge = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (difference(pixel(on, {x, y}), pixel(off, {x, y})) <= 40) continue;
            ++changed;
            glm::vec2 centre(x + 0.5f, y + 0.5f);
            on_an_edge += std::any_of(edges.begin(), edges.end(),
                                      [&](const auto& e) { return distance_to(centre, e.first, e.second) < 2.5f; });
        }
    }
    ASSERT_GT(changed, 1000u);
    EXPECT_GE(on_an_edge, changed * 99 / 100) << on_an_edge << " of " << changed << " changed pixels near an edge";
}

TEST_F(OverlayScene, EverySwitchOn) {
    Game& g = game();
    g.console.show_collision = g.console.sv_showhitboxes = g.console.sv_showtracers = true;
    g.console.cl_showfps = g.console.cl_showpos = g.console.net_graph = true;
    g.console.sv_showimpacts = 1;
    g.console.measured_fps = 58.3f;
    g.console.updates_per_second = 118.0f;
    for (int i = 0; i < 50; ++i) g.console.net_graph_history.push_back(i % 7 == 3 ? 80.0f : 112.0f + static_cast<float>(i % 5) * 4);
    // A head shot and a body hit on the opponent, a miss of each side, and an old shot fading.
    auto shot_at = [](glm::vec3 from, glm::vec3 to, bool local, bool hit, bool head, float age) {
        ImpactMarker m;
        m.from = {from.x, from.y, from.z};
        m.shot = {to.x, to.y, to.z, head, hit};
        m.local = local;
        m.age = age;
        return m;
    };
    const glm::vec3 eye{0.0f, 1.6f, 15.0f};
    g.console.impact_markers = {
        shot_at(eye, {1.5f, 1.65f, 6.0f}, true, true, true, 0.0f),
        shot_at(eye, {1.6f, 1.1f, 6.0f}, true, true, false, 0.0f),
        shot_at(eye, {-3.0f, 2.2f, 0.5f}, true, false, false, 0.0f),
        shot_at({1.5f, 1.6f, 6.0f}, {-1.2f, 1.0f, 18.0f}, false, false, false, 0.0f),
        shot_at(eye, {4.0f, 0.5f, 2.0f}, true, false, false, 3.85f),
    };
    engine::Screenshot all = shot("match-overlay");
    game().console.show_collision = game().console.sv_showhitboxes = game().console.sv_showtracers = false;
    game().console.cl_showfps = game().console.cl_showpos = game().console.net_graph = false;
    game().console.sv_showimpacts = 0;
    engine::Screenshot none = shot("match-overlay-off");

    // The head shot's square: its dot in the head-shot colour where the shot ended.
    const glm::vec2 head_shot = project({1.5f, 1.65f, 6.0f});
    EXPECT_TRUE(near(pixel(all, head_shot), {255, 214, 65}, 40)) << pixel(all, head_shot);
    // The miss's square edge, 5.5 points out, in the local miss colour.
    const glm::vec2 miss = project({-3.0f, 2.2f, 0.5f}) + glm::vec2(5.5f, 0.0f);
    EXPECT_TRUE(near(pixel(all, miss), {79, 222, 255}, 60)) << pixel(all, miss);
    // The text block's background darkens the view at its top-left corner.
    const glm::vec2 corner{17.0f - 4.0f, 0.12f * kHeight - 4.0f};
    EXPECT_LT(pixel(all, corner).r + pixel(all, corner).g + pixel(all, corner).b,
              (pixel(none, corner).r + pixel(none, corner).g + pixel(none, corner).b) / 2);
}

}  // namespace
