// The whole client application (window, game, sound) driven through real window events.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/render.h"
#include "game/game.h"
#include "setup.h"
#include "sound.h"

namespace {

namespace fs = std::filesystem;

TEST(Program, APracticeMatchReachesTheResultThroughTheRealInputPath) {
    const fs::path home = fs::temp_directory_path() / ("program-test-" + std::to_string(::getpid()));
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);

    engine::App app;
    // A small window: the test is about the frame loop and input, not about the pixels.
    engine::WindowSettings window = primary_window();
    window.width = 320;
    window.height = 200;
    build_app(app, false, window);
    // Simulated time: every frame lasts 50 ms whatever the machine does.
    double now = 0.0;
    app.set_clock([&now] { return now; });
    ASSERT_TRUE(app.startup());
    ASSERT_NE(app.world.get_resource<Bank>(), nullptr);

    Game& game = app.world.resource<Game>();
    morvel::Rules rules;
    rules.goal = 1;
    rules.countdown = 1.0f;
    game.profile.rules = rules;
    game.profile.difficulty = morvel::Difficulty::hard;
    game.menu.pending_action = UiAction::StartPractice;

    engine::push_focus_event(true);
    std::size_t played_frames = 0, gl_errors = 0;
    for (int frame = 0; frame < 4000 && game.menu.screen != Screen::MatchResult; ++frame) {
        now += 0.05;
        // Walk forward now and then, through the same event path as a keyboard.
        if (frame % 40 == 0) engine::push_key_event(engine::key::W, true);
        if (frame % 40 == 20) engine::push_key_event(engine::key::W, false);
        engine::push_focus_event(true);
        app.update();
        // The cues of a frame are played in that frame: nothing is left queued.
        EXPECT_TRUE(game.effects.sound_queue.empty()) << frame;
        if (game.input_captured) ++played_frames;
        gl_errors += engine::gl::probe().gl_error;
    }
    EXPECT_EQ(game.menu.screen, Screen::MatchResult);
    EXPECT_EQ(game.match.state.phase, morvel::Phase::finished);
    EXPECT_GT(played_frames, 10u);
    EXPECT_EQ(gl_errors, 0u) << "frames that left an error in the GL";
    fs::remove_all(home);
}

}  // namespace
