// A fixture for pictures of the program's own application in a real window: a throwaway HOME,
// no sound device, multisampling off for crisp edges, a hook that runs after the program's
// own systems every frame, screenshots saved under the build folder, and the engine's projection
// of world points to window pixels.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include <unistd.h>

#include "camera.h"
#include "engine/projection.h"
#include "game/game.h"
#include "setup.h"

namespace scene {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

struct Rgb {
    int r, g, b;
};
inline std::ostream& operator<<(std::ostream& o, const Rgb& c) {
    return o << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// Every channel within `tolerance`.
inline bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}
// The sum of the channels' differences.
inline int difference(Rgb a, Rgb b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

// The pixel at a window position (clamped to the picture).
inline Rgb pixel(const engine::Screenshot& s, glm::vec2 at) {
    int x = std::clamp(static_cast<int>(at.x), 0, s.width - 1);
    int y = std::clamp(static_cast<int>(at.y), 0, s.height - 1);
    const std::uint8_t* p = s.rgb.data() + (static_cast<std::size_t>(y) * s.width + x) * 3;
    return {p[0], p[1], p[2]};
}

class ProgramScene : public ::testing::Test {
protected:
    // Set the program up; `before_startup` and `after_startup` let a fixture add its own.
    void SetUp() override {
        home_ = std::filesystem::temp_directory_path() /
                ("program-scene-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        engine::WindowSettings window = primary_window();
        window.resizable = false;
        window.present_mode = engine::PresentMode::AutoNoVsync;
        build_app(app_, false, window);
        app_.add_system(engine::Schedule::Update, [this](engine::App&) {
            if (each_frame_) each_frame_();
        });
        game().profile.antialias = false;
        before_startup();
        ASSERT_TRUE(app_.startup());
        after_startup();
    }
    void TearDown() override { std::filesystem::remove_all(home_); }

    virtual void before_startup() {}
    virtual void after_startup() {}
    // One frame; fixtures may add checks around it.
    virtual void update() { app_.update(); }

    Game& game() { return app_.world.resource<Game>(); }
    engine::World& world() { return app_.world; }
    engine::Entity camera() { return world().with<WorldCamera>().front(); }

    // Draws `frames` frames and returns the last one's pixels, saved as <name>.png.
    engine::Screenshot shot(const std::string& name, int frames = 3) {
        for (int i = 1; i < frames; ++i) update();
        engine::Screenshot out;
        app_.request_screenshot([&out](const engine::Screenshot& s) { out = s; });
        update();
        out.save_png(std::string(SCENE_OUT) + "/" + name + ".png");
        return out;
    }

    // The world camera's mapping onto the window as it stands now: the engine's own, which the
    // debug overlay paints with.
    engine::ScreenProjection screen() {
        return *engine::screen_projection(world().get<engine::Transform>(camera())->matrix(),
                                          world().get<engine::Camera>(camera())->projection, {0, 0},
                                          {kWidth, kHeight});
    }
    // Window pixel of a world point in front of the world camera as it stands now.
    glm::vec2 project(glm::vec3 p) {
        std::optional<glm::vec2> at = screen().world_to_screen(p);
        EXPECT_TRUE(at) << "behind the camera: " << p.x << ", " << p.y << ", " << p.z;
        return at.value_or(glm::vec2(-1.0e6f));
    }

    std::filesystem::path home_;
    engine::App app_;
    std::function<void()> each_frame_;  // runs after the program's systems, every frame
};

// The program in a practice match that stands still: the clock does not advance, so no step
// runs and the view's time step is 0, while the window keeps the focus and the match stays on
// the playing screen with the mouse captured.
class StillMatchScene : public ProgramScene {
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
        ASSERT_EQ(game().menu.screen, Screen::Playing);
        ASSERT_TRUE(game().input_captured);
    }
};

}  // namespace scene
