// A fixture for the window tests that drive the whole program: a small window of its own, a
// fresh HOME (no saved profile, no server from the environment), silent audio and a simulated
// clock on which every frame lasts 50 ms whatever the machine does.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "engine/app.h"
#include "game/game.h"
#include "setup.h"
#include "ui/ui.h"

namespace vantor::testing {

// The window, the game and the UI pass, without the level: for tests of the UI pass alone,
// whose frames stay cheap at any window size.
inline void add_ui_window(engine::App& app) {
    app.add_plugin(engine::window_plugin(primary_window()))
        .add_plugin(engine::ui_plugin())
        .add_plugin([](engine::App& a) { a.add_system(engine::Schedule::PreStartup, cameras); })
        .add_plugin(game::GamePlugin{})
        .add_plugin(ui::UiPlugin{world_ui_state});
}

// A small window: these tests drive input, and small frames keep them quick (and below the
// keyboard's repeat delay even on a slow machine).
inline constexpr int kWidth = 720;
inline constexpr int kHeight = 450;

class WindowApp : public ::testing::Test {
protected:
    // Builds and starts the program in a window of width x height points, with its HOME in a
    // folder named after `name` and this process; `extend` adds systems before the start-up.
    // Runs three frames: the fonts and the atlas are in and the first screens drawn.
    void start(std::string_view name, int width = kWidth, int height = kHeight,
               const std::function<void(engine::App&)>& extend = {}) {
        home_ = std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(home_);
        use_home(home_);
        ::unsetenv("MORVEL_SERVER");
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        build_sized_app(app_, width, height);
        if (extend) extend(app_);
        app_.set_clock([this] { return now_; });
        ASSERT_TRUE(app_.startup());
        frames(3);
    }
    void TearDown() override { std::filesystem::remove_all(home_); }

    Game& game() { return app_.world.resource<Game>(); }

    // Frames with the window focused.
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            now_ += 0.05;
            engine::push_focus_event(true);
            app_.update();
        }
    }

    std::filesystem::path home_;
    double now_ = 0.0;
    engine::App app_;
};

}  // namespace vantor::testing
