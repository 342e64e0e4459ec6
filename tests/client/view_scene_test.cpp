// The match as the program draws it: the view model in the lower right of a practice match,
// and the opponent's model over the places where the simulation's hitboxes are, read back
// from a real window. Each picture is also saved under the build folder for looking at.
#include "arena/arena.h"
#include "models/models.h"
#include "morvel_sim/movement.h"
#include "morvel_sim/sim.h"
#include "program_scene.h"

namespace {

using namespace scene;

// The program's own application in a practice match that stands still: the clock does not
// advance, so no step runs and the view's time step is 0, while the window keeps the focus
// and the match stays on the playing screen.
class MatchScene : public ProgramScene {
protected:
    void before_startup() override { app_.set_clock([] { return 0.0; }); }
    void after_startup() override {
        morvel::Rules rules;
        rules.countdown = 0.0f;
        game::start_match(game(), 0, {"Tester", "Bot"}, "practice", rules);
    }
    void update() override {
        engine::push_focus_event(true);
        app_.update();
        ASSERT_EQ(game().screen, Screen::Playing);
        ASSERT_TRUE(game().input_captured);
    }

    // Puts both players where a test wants them, as a new round would.
    void place(const morvel::Player& me, const morvel::Player& them) {
        game().match_state.players[0] = me;
        game().match_state.players[1] = them;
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

TEST_F(MatchScene, OpponentCoversItsHitboxes) {
    // Face to face, 6 m apart; the view model out of the way. Only the model is drawn, over a
    // flat colour without fog, so every pixel it covers stands out whatever its colours.
    const morvel::Player them = standing({0.4f, 0.0f, 9.0f}, 3.1415927f);
    place(standing({0.0f, 0.0f, 15.0f}, 0.0f), them);
    game().viewmodel_hidden = true;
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

}  // namespace
