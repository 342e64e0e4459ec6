// The developer console in the program's own window, driven by keys through the X server as a
// player would: it opens with F1 and with the backquote key (whose character stays out of the
// command field), a command completed with Tab runs with Enter, and ArrowUp recalls it. A
// picture of the open console lands in scenes/console.png.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "console/commands.h"
#include "game/game.h"
#include "setup.h"
#include "ui/screens/console_window.h"
#include "ui/screens/panels.h"
#include "ui/ui.h"
#include "window_app.h"
#include "xdotool.h"

namespace {

namespace fs = std::filesystem;

using vantor::testing::kHeight;
using vantor::testing::kWidth;
using vantor::testing::xdotool;

class ConsoleWindowGui : public vantor::testing::WindowApp {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
        const auto [width, height] = size();
        start("console-gui", width, height, [this](engine::App& app) {
            // After the UI pass: notes a backquote character that any widget could have taken.
            app.add_system(engine::Schedule::Ui, [this](engine::App& a) {
                if (!a.ui_ready()) return;
                for (ImWchar c : ImGui::GetIO().InputQueueCharacters) backquote_offered_ |= c == '`';
            });
        });
        if (HasFatalFailure()) return;
        // Keys go to the window with the input focus: this process's window, wherever it is.
        ASSERT_TRUE(xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(::getpid()), "--name",
                             "^Vantor 1v1$", "windowfocus", "--sync", "%1", "mousemove", "--window", "%1", "640",
                             "400"}));
        frames(2);
    }

    // The fixture's small window: this tests keys and text, and the keyboard repeats a key held
    // longer than its repeat delay, which slow frames of a large window could reach.
    virtual std::pair<int, int> size() const { return {kWidth, kHeight}; }

    // Pressed and released with no time between: the press reaches the widgets in one frame,
    // the release in the next.
    void key(const std::string& name) {
        ASSERT_TRUE(xdotool({"key", "--delay", "0", name}));
        frames(3);
    }
    // Pressed and released at once: keys the frame loop reads.
    void tap(const std::string& name) {
        ASSERT_TRUE(xdotool({"key", name}));
        frames(2);
    }
    void type(const std::string& text) {
        ASSERT_TRUE(xdotool({"type", "--delay", "30", text}));
        frames(3);
    }
    // Moves the pointer over a design-unit position of the current panel's column and clicks.
    void click_panel(float x, float y) {
        const float scale = *ui::canvas_scale(kWidth, kHeight);
        const float left = (kWidth / scale) / 2 - 195;
        const float top = 450 - ui::panel_height(game().menu.screen, game().match) / 2;
        ASSERT_TRUE(xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(::getpid()), "--name",
                             "^Vantor 1v1$", "mousemove", "--window", "%1",
                             std::to_string(static_cast<int>((left + x) * scale)),
                             std::to_string(static_cast<int>((top + y) * scale))}));
        frames(2);
        ASSERT_TRUE(xdotool({"click", "1"}));
        frames(3);
    }
    bool has_line(std::string_view text) {
        const auto& lines = game().console.lines;
        return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.second == text; });
    }

    bool backquote_offered_ = false;
};

TEST_F(ConsoleWindowGui, OpensWithF1AndBackquoteWithoutTypingIt) {
    tap("F1");
    ASSERT_TRUE(game().console.open);
    EXPECT_EQ(game().console.command_text, "");
    tap("F1");
    ASSERT_FALSE(game().console.open);

    tap("grave");
    ASSERT_TRUE(game().console.open);
    EXPECT_EQ(game().console.command_text, "");
    // Typing goes straight into the command field.
    type("fps");
    EXPECT_EQ(game().console.command_text, "fps");
    tap("grave");
    EXPECT_FALSE(game().console.open);
    tap("grave");
    ASSERT_TRUE(game().console.open);
    EXPECT_EQ(game().console.command_text, "fps");
    tap("Escape");
    EXPECT_FALSE(game().console.open);
    EXPECT_EQ(game().console.command_text, "fps");
    // The key's character was not even offered to the widgets of the frames it toggled in.
    EXPECT_FALSE(backquote_offered_);
}

TEST_F(ConsoleWindowGui, BackquoteTypesIntoNoField) {
    // A menu text field being typed into when the console opens over it.
    game().menu.pending_action = UiAction::Navigate;
    game().menu.action_target = Screen::Settings;
    frames(2);
    ASSERT_EQ(game().menu.screen, Screen::Settings);
    click_panel(150, 129 + 21);  // the name field; focus selects the whole name
    type("Ace");
    ASSERT_EQ(game().menu.profile_edit.name, "Ace");
    tap("grave");
    ASSERT_TRUE(game().console.open);
    frames(2);
    EXPECT_EQ(game().menu.profile_edit.name, "Ace");
    EXPECT_EQ(game().console.command_text, "");
    tap("grave");
    ASSERT_FALSE(game().console.open);
    frames(2);
    EXPECT_EQ(game().menu.profile_edit.name, "Ace");
    EXPECT_FALSE(backquote_offered_);
}

TEST_F(ConsoleWindowGui, TabCompletedCommandRunsAndUpRecallsIt) {
    tap("F1");
    ASSERT_TRUE(game().console.open);
    type("cl_showf");
    key("Tab");
    EXPECT_EQ(game().console.command_text, "cl_showfps ");
    type("1");
    key("Return");
    EXPECT_TRUE(game().console.cl_showfps);
    EXPECT_EQ(game().console.command_text, "");
    EXPECT_TRUE(has_line("> cl_showfps 1"));
    EXPECT_TRUE(has_line("cl_showfps = 1"));

    key("Up");
    EXPECT_EQ(game().console.command_text, "cl_showfps 1");
    // The recalled line is edited at its end.
    type("0");
    EXPECT_EQ(game().console.command_text, "cl_showfps 10");
    key("Return");
    EXPECT_TRUE(has_line("Expected 0\u20131, on, off or toggle."));
    key("Up");
    EXPECT_EQ(game().console.command_text, "cl_showfps 10");
    key("Up");
    EXPECT_EQ(game().console.command_text, "cl_showfps 1");
    key("Down");
    key("Down");
    EXPECT_EQ(game().console.command_text, "");

    // The keypad's Enter runs a line too.
    type("net");
    key("KP_Enter");
    EXPECT_TRUE(game().console.net_graph);

    type("sv_show");
    key("Tab");
    EXPECT_TRUE(has_line("sv_showimpacts  sv_showimpacts_time  sv_showtracers  sv_showhitboxes"));
    EXPECT_EQ(game().console.command_text, "sv_show");
}

// The program's own window size, for a picture of the console over a practice match.
class ConsolePicture : public ConsoleWindowGui {
protected:
    std::pair<int, int> size() const override {
        const engine::WindowSettings w = primary_window();
        return {w.width, w.height};
    }
};

TEST_F(ConsolePicture, OpenConsoleWithOutputOfEveryKind) {
    game().menu.pending_action = UiAction::StartPractice;
    frames(3);
    ASSERT_TRUE(game().match.active);
    tap("grave");
    ASSERT_TRUE(game().console.open);
    frames(2);
    fs::create_directories(SCENE_OUT);
    const std::string empty = std::string(SCENE_OUT) + "/console-empty.png";
    app_.request_screenshot(empty);
    frames(1);
    EXPECT_TRUE(fs::exists(empty));
    // More than the output shows: it must stay scrolled to the newest line.
    for (const char* line : {"help", "help wire", "fps; bogus", "status", "getpos"}) {
        game().console.command_text = line;
        console::run_command(ui::command_scope(ui_state(game())));
    }
    game().console.command_text = "sv_sh";
    frames(3);
    const std::string path = std::string(SCENE_OUT) + "/console.png";
    app_.request_screenshot(path);
    frames(1);
    EXPECT_TRUE(fs::exists(path));
}

}  // namespace
