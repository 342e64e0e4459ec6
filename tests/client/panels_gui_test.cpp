// The menu panels in the program's own window, clicked and typed into with xdotool through
// the X server, as a player would: a practice match started from the PRACTICE panel, the
// MATCH RULES switches saved, and SETTINGS saving a name and refusing an empty one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/game.h"
#include "setup.h"
#include "ui/screens/panels.h"
#include "ui/ui.h"
#include "xdotool.h"

namespace {

namespace fs = std::filesystem;

using vantor::testing::xdotool;

class PanelWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
        home_ = fs::temp_directory_path() / ("panels-gui-" + std::to_string(::getpid()));
        fs::remove_all(home_);
        fs::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("MORVEL_SERVER");
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        build_app(app_, false);
        // Simulated time: every frame lasts 50 ms whatever the machine does.
        app_.set_clock([this] { return now_; });
        ASSERT_TRUE(app_.startup());
        frames(3);  // fonts and atlas in, the first screens drawn
    }
    void TearDown() override { fs::remove_all(home_); }

    Game& game() { return app_.world.resource<Game>(); }

    void frames(int n, double step = 0.05) {
        for (int i = 0; i < n; ++i) {
            now_ += step;
            engine::push_focus_event(true);
            app_.update();
        }
    }

    // The window point of a design-unit position on this window's canvas.
    std::pair<int, int> point(float x, float y) {
        const float scale = *ui::canvas_scale(1280, 800);
        return {static_cast<int>(x * scale), static_cast<int>(y * scale)};
    }
    // The content column of the current panel.
    float left() { return (1280 / *ui::canvas_scale(1280, 800)) / 2 - 195; }
    float top() { return 450 - ui::panel_height(game().menu.screen, game().match) / 2; }

    // Moves the pointer over the design position, then clicks there; frames run between.
    void click(float x, float y) {
        auto [px, py] = point(x, y);
        // This process's window, wherever the display put it.
        ASSERT_TRUE(xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(::getpid()), "--name",
                             "^Vantor 1v1$", "mousemove", "--window", "%1", std::to_string(px),
                             std::to_string(py)}));
        frames(2);
        // Pressed in one frame, released (clicked) in the next, carried out in the third.
        ASSERT_TRUE(xdotool({"click", "1"}));
        frames(3);
    }
    void type(const std::string& text) {
        ASSERT_TRUE(xdotool({"type", "--delay", "30", text}));
        frames(3);
    }
    // Pressed and released with no time between: the press reaches the widgets in one frame,
    // the release in the next.
    void key(const std::string& name) {
        ASSERT_TRUE(xdotool({"key", "--delay", "0", name}));
        frames(3);
    }

    std::string saved_profile() const {
        std::ifstream in(profile_path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path home_;
    double now_ = 0.0;
    engine::App app_;
};

TEST_F(PanelWindow, PracticeWithAChosenDifficultyStartsALiveMatchAndStoresIt) {
    // The home page's practice card leads here.
    game().menu.home_card = 2;
    game().menu.screen = Screen::Practice;
    frames(2);
    click(left() + 133 * 2 + 62, top() + 156);  // HARD
    EXPECT_EQ(game().profile.difficulty, morvel::Difficulty::hard);
    EXPECT_EQ(game().menu.screen, Screen::Practice);

    click(left() + 195, top() + 227);  // START DUEL
    ASSERT_TRUE(game().match.active);
    EXPECT_EQ(game().match.mode, "practice");
    EXPECT_EQ(game().match.names[1], "Bot \u00B7 Hard");
    // The countdown runs out into live play (a frame simulates at most 0.15 s).
    for (int i = 0; i < 100 && game().match.state.phase != morvel::Phase::live; ++i) frames(1, 0.15);
    EXPECT_EQ(game().menu.screen, Screen::Playing);
    EXPECT_EQ(game().match.state.phase, morvel::Phase::live);
    EXPECT_NE(saved_profile().find("\"difficulty\":\"hard\""), std::string::npos) << saved_profile();
}

TEST_F(PanelWindow, MatchRulesSavesSwapSides) {
    game().menu.home_card = 2;
    game().menu.screen = Screen::Practice;
    frames(2);
    click(left() + 338, top() + 110);  // RULES
    ASSERT_EQ(game().menu.screen, Screen::MatchRules);
    click(left() + 333, top() + 373 + 46 * 2);  // Swap sides each round
    ASSERT_TRUE(game().menu.profile_edit.rules);
    EXPECT_TRUE(game().menu.profile_edit.rules->swapSides);
    click(left() + 151 + 120, top() + 565 + 27);  // SAVE RULES
    EXPECT_EQ(game().menu.screen, Screen::Practice);
    ASSERT_TRUE(game().profile.rules);
    EXPECT_TRUE(game().profile.rules->swapSides);
    EXPECT_NE(saved_profile().find("\"swapSides\":true"), std::string::npos) << saved_profile();
}

TEST_F(PanelWindow, SettingsSavesANameAndRefusesAnEmptyOne) {
    game().menu.pending_action = UiAction::Navigate;
    game().menu.action_target = Screen::Settings;
    frames(2);
    ASSERT_EQ(game().menu.screen, Screen::Settings);
    const float name_y = top() + 129 + 21;
    click(left() + 150, name_y);  // focus selects the whole name
    type("Ace");
    EXPECT_EQ(game().menu.profile_edit.name, "Ace");
    key("Return");
    EXPECT_EQ(game().menu.screen, Screen::Home);
    EXPECT_EQ(game().profile.name, "Ace");
    EXPECT_NE(saved_profile().find("\"name\":\"Ace\""), std::string::npos) << saved_profile();

    game().menu.pending_action = UiAction::Navigate;
    game().menu.action_target = Screen::Settings;
    frames(2);
    click(left() + 150, name_y);
    key("BackSpace");
    EXPECT_EQ(game().menu.profile_edit.name, "");
    click(left() + 195, top() + 603 - 303 + 242);  // SAVE SETTINGS
    EXPECT_EQ(game().menu.screen, Screen::Settings);
    EXPECT_EQ(game().menu.status_text, "Enter a name and a valid server address.");
    EXPECT_EQ(game().profile.name, "Ace");
    EXPECT_NE(saved_profile().find("\"name\":\"Ace\""), std::string::npos);
}

}  // namespace
