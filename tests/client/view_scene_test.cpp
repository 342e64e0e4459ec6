// The match as the program draws it: the view model in the lower right of a practice match,
// and the opponent's model over the places where the simulation's hitboxes are, read back
// from a real window. Each picture is also saved under the build folder for looking at.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include <unistd.h>

#include <glm/gtc/matrix_transform.hpp>

#include "arena/arena.h"
#include "camera.h"
#include "game.h"
#include "models/models.h"
#include "morvel_sim/movement.h"
#include "morvel_sim/sim.h"
#include "setup.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

struct Rgb {
    int r, g, b;
};
std::ostream& operator<<(std::ostream& o, const Rgb& c) { return o << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

int difference(Rgb a, Rgb b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

// The program's own application in a practice match that stands still: the clock does not
// advance, so no step runs and the view's time step is 0, while the window keeps the focus
// and the match stays on the playing screen.
class MatchScene : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::filesystem::temp_directory_path() / ("view-scene-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        engine::WindowSettings window = primary_window();
        window.resizable = false;
        window.present_mode = engine::PresentMode::AutoNoVsync;
        build_app(app_, false, window);
        // Runs after the view's systems: tests hide parts here.
        app_.add_system(engine::Schedule::Update, [this](engine::App&) {
            if (each_frame_) each_frame_();
        });
        app_.set_clock([] { return 0.0; });
        game().profile.antialias = false;
        ASSERT_TRUE(app_.startup());

        morvel::Rules rules;
        rules.countdown = 0.0f;
        game::start_match(game(), 0, {"Tester", "Bot"}, "practice", rules);
    }
    void TearDown() override { std::filesystem::remove_all(home_); }

    Game& game() { return app_.world.resource<Game>(); }
    engine::World& world() { return app_.world; }
    engine::Entity camera() { return world().with<WorldCamera>().front(); }

    // Puts both players where a test wants them, as a new round would.
    void place(const morvel::Player& me, const morvel::Player& them) {
        game().match_state.players[0] = me;
        game().match_state.players[1] = them;
        game::reset_round(game());
    }

    // Draws `frames` frames and returns the last one's pixels, saved as <name>.png.
    engine::Screenshot shot(const std::string& name, int frames = 3) {
        for (int i = 1; i < frames; ++i) update();
        engine::Screenshot out;
        app_.request_screenshot([&out](const engine::Screenshot& s) { out = s; });
        update();
        out.save_png(std::string(SCENE_OUT) + "/" + name + ".png");
        return out;
    }
    void update() {
        engine::push_focus_event(true);
        app_.update();
        ASSERT_EQ(game().screen, Screen::Playing);
        ASSERT_TRUE(game().input_captured);
    }

    void hide_part(models::PartKind kind) {
        each_frame_ = [this, kind] {
            world().each<models::Part>([&](engine::Entity e, models::Part& p) {
                if (p.kind == kind) world().insert(e, engine::Visibility::Hidden);
            });
        };
    }

    // Window pixel of a world point seen by the world camera as it stands now.
    glm::vec2 project(glm::vec3 p) {
        const auto& persp = std::get<engine::Perspective>(world().get<engine::Camera>(camera())->projection);
        glm::mat4 proj = glm::perspective(persp.fov_y, float(kWidth) / float(kHeight), persp.near, persp.far);
        glm::vec4 clip = proj * glm::inverse(world().get<engine::Transform>(camera())->matrix()) * glm::vec4(p, 1.0f);
        glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return {(ndc.x * 0.5f + 0.5f) * kWidth, (0.5f - ndc.y * 0.5f) * kHeight};
    }

    static Rgb pixel(const engine::Screenshot& s, glm::vec2 at) {
        int x = std::clamp(static_cast<int>(at.x), 0, s.width - 1);
        int y = std::clamp(static_cast<int>(at.y), 0, s.height - 1);
        const std::uint8_t* p = s.rgb.data() + (static_cast<std::size_t>(y) * s.width + x) * 3;
        return {p[0], p[1], p[2]};
    }

    std::filesystem::path home_;
    engine::App app_;
    std::function<void()> each_frame_;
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
