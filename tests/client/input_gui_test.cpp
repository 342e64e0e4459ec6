// Input that arrives faster than frames: the program's own window with window-system events
// pushed between two frames, as a slow frame collects them from a player. Every press, release,
// click and character must still act, in order, where and when it happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/app.h"
#include "game/game.h"
#include "setup.h"
#include "ui/screens/panels.h"
#include "ui/ui.h"
#include "window_app.h"

namespace {

using engine::key::LShift;
using vantor::testing::kHeight;
using vantor::testing::kWidth;

class InjectedInput : public vantor::testing::WindowApp {
protected:
    void SetUp() override { start("input-gui"); }

    // One key event, or a typed character when `text` is set, to push later.
    struct Keystroke {
        engine::Scancode key = 0;
        bool down = false;
        std::string text;
    };
    static void push(const Keystroke& k) {
        if (k.text.empty()) {
            engine::push_key_event(k.key, k.down);
        } else {
            engine::push_text_event(k.text);
        }
    }
    static std::vector<Keystroke> press(engine::Scancode k) { return {{k, true, {}}, {k, false, {}}}; }
    // Letters, digits, spaces and underscores, each as its key's press, its character and its
    // release.
    static std::vector<Keystroke> keystrokes(std::string_view word) {
        std::vector<Keystroke> out;
        for (char c : word) {
            const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            engine::Scancode k = engine::key::Space;
            if (lower >= 'a' && lower <= 'z') k = static_cast<engine::Scancode>(engine::key::A + (lower - 'a'));
            if (lower >= '1' && lower <= '9') k = static_cast<engine::Scancode>(engine::key::Num1 + (lower - '1'));
            if (lower == '0') k = engine::key::Num0;
            if (c == '_') k = engine::key::Minus;
            const bool shift = c != lower || c == '_';
            if (shift) out.push_back({LShift, true, {}});
            out.push_back({k, true, {}});
            out.push_back({0, false, std::string(1, c)});
            out.push_back({k, false, {}});
            if (shift) out.push_back({LShift, false, {}});
        }
        return out;
    }
    // Lines, each typed and ended with Enter.
    static std::vector<Keystroke> entered(std::initializer_list<std::string_view> lines) {
        std::vector<Keystroke> out;
        for (std::string_view line : lines) {
            const std::vector<Keystroke> typed = keystrokes(line), enter = press(engine::key::Return);
            out.insert(out.end(), typed.begin(), typed.end());
            out.insert(out.end(), enter.begin(), enter.end());
        }
        return out;
    }

    // Everything below only queues events: they all reach the next frame at once.
    static void tap(engine::Scancode k) {
        for (const Keystroke& e : press(k)) push(e);
    }
    static void type(std::string_view word) {
        for (const Keystroke& e : keystrokes(word)) push(e);
    }
    // A click at a design-unit position of the current panel's column.
    void click(float x, float y) {
        engine::push_pointer_event(at(x, y));
        engine::push_mouse_button_event(engine::MouseButton::Left, true);
        engine::push_mouse_button_event(engine::MouseButton::Left, false);
    }
    glm::vec2 at(float x, float y) {
        const float scale = *ui::canvas_scale(kWidth, kHeight);
        const float left = (kWidth / scale) / 2 - 195;
        const float top = 450 - ui::panel_height(game().menu.screen, game().match) / 2;
        return {(left + x) * scale, (top + y) * scale};
    }
    bool has_line(std::string_view text) {
        const auto& lines = game().console.lines;
        return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.second == text; });
    }
    void open_settings() {
        game().menu.pending_action = UiAction::Navigate;
        game().menu.action_target = Screen::Settings;
        frames(2);
        ASSERT_EQ(game().menu.screen, Screen::Settings);
    }
};

constexpr float kNameY = 129 + 21;
constexpr float kServerY = 218 + 21;
constexpr float kRoomCodeY = 307 + 21;

TEST_F(InjectedInput, ConsoleRunsALineTypedAndEnteredWithinOneFrame) {
    tap(engine::key::F1);
    frames(2);  // the command field takes the focus in the frame after the console opens
    ASSERT_TRUE(game().console.open);
    type("help");
    tap(engine::key::Return);
    // One character a frame, then Enter pressed in one and released in the next.
    frames(8);
    EXPECT_TRUE(has_line("> help"));
    EXPECT_EQ(game().console.command_text, "");
}

// Lines entered one after another faster than frames, however the frames cut the events:
// each Enter runs what was typed since the previous one, once, and leaves the field empty.
TEST_F(InjectedInput, ConsoleLinesEnteredFasterThanFramesRunApart) {
    tap(engine::key::F1);
    frames(2);  // the command field takes the focus in the frame after the console opens
    ASSERT_TRUE(game().console.open);
    const std::vector<Keystroke> burst = entered({"clear", "help fps"});
    // The first cut puts the whole burst in one frame.
    for (std::size_t cut = 0; cut < burst.size(); ++cut) {
        SCOPED_TRACE("a frame ends after event " + std::to_string(cut));
        game().console.history.clear();
        for (std::size_t i = 0; i < cut; ++i) push(burst[i]);
        frames(1);
        for (std::size_t i = cut; i < burst.size(); ++i) push(burst[i]);
        frames(5);  // more than the rest needs: each Enter takes a frame for its press, one for its release
        const ConsoleState& console = game().console;
        EXPECT_EQ(std::vector<std::string>(console.history.begin(), console.history.end()),
                  (std::vector<std::string>{"clear", "help fps"}));
        // clear took its own echo; help fps listed one command.
        ASSERT_FALSE(console.lines.empty());
        EXPECT_EQ(console.lines.front().second, "> help fps");
        EXPECT_EQ(console.lines.size(), 3u);
        EXPECT_EQ(console.command_text, "");
    }
}

// Tab and the history keys pressed right after typing, however the frames cut the events: they
// act on the text with what was typed before them, not on the text as the frame began.
TEST_F(InjectedInput, ConsoleKeysPressedRightAfterTypingActOnWhatWasTyped) {
    tap(engine::key::F1);
    frames(2);  // the command field takes the focus in the frame after the console opens
    ASSERT_TRUE(game().console.open);
    const auto then = [](std::vector<Keystroke> typed, engine::Scancode k) {
        const std::vector<Keystroke> key = press(k);
        typed.insert(typed.end(), key.begin(), key.end());
        return typed;
    };
    struct Case {
        const char* what;
        std::vector<Keystroke> burst;
        std::string text;                   // the command text after the burst
        std::string stash;                  // the history's kept text
        std::optional<std::size_t> cursor;  // the history entry shown
    };
    const Case cases[] = {
        {"Tab completes the typed word", then(keystrokes("cl_showf"), engine::key::Tab), "cl_showfps ", "", {}},
        {"Up keeps the typed text to come back to", then(keystrokes("he"), engine::key::Up), "fps", "he", 0},
    };
    for (const Case& c : cases) {
        for (std::size_t cut = 0; cut < c.burst.size(); ++cut) {
            SCOPED_TRACE(std::string(c.what) + ": a frame ends after event " + std::to_string(cut));
            ConsoleState& console = game().console;
            console.command_text.clear();
            console.history = {"fps"};
            console.history_cursor.reset();
            console.history_stash.clear();
            console.lines.clear();
            frames(1);
            for (std::size_t i = 0; i < cut; ++i) push(c.burst[i]);
            frames(1);
            for (std::size_t i = cut; i < c.burst.size(); ++i) push(c.burst[i]);
            frames(4);  // more than the rest needs: the key takes a frame for its press, one for its release
            EXPECT_EQ(console.command_text, c.text);
            EXPECT_EQ(console.history_cursor, c.cursor);
            EXPECT_EQ(console.history_stash, c.stash);
            EXPECT_TRUE(console.lines.empty());  // no listing of every name
            if (!c.cursor) continue;
            // Down walks back to the typed text, in the field too, where typing goes on from it.
            tap(engine::key::Down);
            type("lp");
            frames(3);
            EXPECT_EQ(console.command_text, "help");
            EXPECT_FALSE(console.history_cursor);
        }
    }
}

// At machine speed (a paste, a typing tool) SDL's X11 back-end may hand over a key's release and
// its next press, in one millisecond, as a press marked a repeat with the release dropped: that is
// a second press all the same. A held key's real repeats, which come much later, stay ignored.
TEST_F(InjectedInput, APressSdlMistookForARepeatCountsAndARealRepeatDoesNot) {
    tap(engine::key::F1);
    frames(2);  // the command field takes the focus in the frame after the console opens
    ASSERT_TRUE(game().console.open);
    ConsoleState& console = game().console;
    console.history.clear();
    type("clear");
    engine::push_key_event(engine::key::Return, true);
    type("status");
    engine::push_key_event(engine::key::Return, true, true);  // the first Enter's release never came
    engine::push_key_event(engine::key::Return, false);
    frames(6);
    EXPECT_EQ(std::vector<std::string>(console.history.begin(), console.history.end()),
              (std::vector<std::string>{"clear", "status"}));
    EXPECT_EQ(console.command_text, "");

    // Up held long enough to repeat: one step back in the history, not two.
    console.history = {"fps", "wire"};
    console.history_cursor.reset();
    frames(1);
    engine::push_key_event(engine::key::Up, true);
    frames(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    engine::push_key_event(engine::key::Up, true, true);
    engine::push_key_event(engine::key::Up, false);
    frames(4);
    EXPECT_EQ(console.history_cursor, std::optional<std::size_t>(1));
    EXPECT_EQ(console.command_text, "wire");
}

// The menu's fields end their editing with Enter and submit what was typed before it; what
// is typed after it, in the same frame, reaches no field.
TEST_F(InjectedInput, MenuFieldsSubmitWhatWasTypedBeforeEnter) {
    open_settings();
    click(150, kNameY);  // focus selects the whole name
    for (const Keystroke& e : entered({"Ace", "Bob"})) push(e);
    frames(12);
    EXPECT_EQ(game().menu.screen, Screen::Home);
    EXPECT_EQ(game().profile.name, "Ace");

    open_settings();
    click(150, kServerY);
    for (const Keystroke& e : entered({"127 0 0 1", "9"})) push(e);
    frames(16);
    // Not an address: the panel stays, with the text typed before the first Enter.
    EXPECT_EQ(game().menu.screen, Screen::Settings);
    EXPECT_EQ(game().menu.status_text, "Enter a name and a valid server address.");
    EXPECT_EQ(game().menu.profile_edit.server, "127 0 0 1");

    // Five characters: the join is refused, and the sixth, typed after Enter, stays out.
    game().menu.pending_action = UiAction::Navigate;
    game().menu.action_target = Screen::PrivateMatch;
    frames(2);
    ASSERT_EQ(game().menu.screen, Screen::PrivateMatch);
    click(150, kRoomCodeY);
    for (const Keystroke& e : entered({"ABC23", "X"})) push(e);
    frames(12);
    EXPECT_EQ(game().menu.status_text, "Enter a six-character room code.");
    EXPECT_EQ(game().menu.room_code, "ABC23");
}

// The key that opens the console and a line typed and entered right after it, all within one
// frame: only the toggle's own character is dropped, the rest reaches the command field in order.
TEST_F(InjectedInput, ALineTypedInTheFrameTheConsoleOpensReachesIt) {
    struct Case {
        const char* name;
        void (*press)();
    };
    const Case cases[] = {
        {"backquote, released first",
         [] {
             engine::push_key_event(engine::key::Grave, true);
             engine::push_text_event("`");
             engine::push_key_event(engine::key::Grave, false);
             type("help");
         }},
        {"F1, released first", [] {
             tap(engine::key::F1);
             type("help");
         }},
        // Rolled typing: the toggle is still held while the word starts.
        {"backquote, held over the first letter",
         [] {
             engine::push_key_event(engine::key::Grave, true);
             engine::push_text_event("`");
             engine::push_key_event(engine::key::H, true);
             engine::push_text_event("h");
             engine::push_key_event(engine::key::Grave, false);
             engine::push_key_event(engine::key::H, false);
             type("elp");
         }},
        {"F1, held over the first letter",
         [] {
             engine::push_key_event(engine::key::F1, true);
             engine::push_key_event(engine::key::H, true);
             engine::push_text_event("h");
             engine::push_key_event(engine::key::F1, false);
             engine::push_key_event(engine::key::H, false);
             type("elp");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(game().console.open);
        game().console.lines.clear();
        c.press();
        tap(engine::key::Return);
        frames(10);
        EXPECT_TRUE(game().console.open);
        EXPECT_TRUE(has_line("> help"));
        EXPECT_EQ(game().console.command_text, "");
        tap(engine::key::Escape);
        frames(3);
    }
}

// Text typed into a field just before the toggle key, within one frame, stays in that field.
TEST_F(InjectedInput, TextTypedBeforeTheConsoleOpensStaysInItsField) {
    open_settings();
    click(150, kNameY);  // focus selects the whole name
    frames(2);
    type("Ace");
    engine::push_key_event(engine::key::Grave, true);
    engine::push_text_event("`");
    engine::push_key_event(engine::key::Grave, false);
    frames(6);
    EXPECT_TRUE(game().console.open);
    EXPECT_EQ(game().menu.profile_edit.name, "Ace");
    EXPECT_EQ(game().console.command_text, "");
}

TEST_F(InjectedInput, SettingsWithItsNameDeletedStaysOpen) {
    open_settings();
    // Click the name field, Ctrl+A, Backspace and SAVE SETTINGS, all within one frame.
    click(150, kNameY);
    engine::push_key_event(engine::key::LCtrl, true);
    tap(engine::key::A);
    engine::push_key_event(engine::key::LCtrl, false);
    tap(engine::key::Backspace);
    click(195, 603 - 303 + 242);
    frames(10);
    EXPECT_EQ(game().menu.profile_edit.name, "");
    EXPECT_EQ(game().menu.screen, Screen::Settings);
    EXPECT_EQ(game().menu.status_text, "Enter a name and a valid server address.");
}

TEST_F(InjectedInput, AWordTypedWithinOneFrameIsSavedWhole) {
    open_settings();
    click(150, kNameY);  // focus selects the whole name
    type("Ace 2");
    tap(engine::key::Return);
    frames(14);
    EXPECT_EQ(game().menu.screen, Screen::Home);
    EXPECT_EQ(game().profile.name, "Ace 2");
}

TEST_F(InjectedInput, AClickActsWhereItWasThoughThePointerMovedOnWithinTheFrame) {
    game().menu.home_card = 2;
    game().menu.screen = Screen::Practice;
    frames(2);
    ASSERT_EQ(game().profile.difficulty, morvel::Difficulty::normal);
    click(133 * 2 + 62, 156);  // HARD
    engine::push_pointer_event(at(62, 156));  // over EASY by the frame's end
    frames(4);
    EXPECT_EQ(game().profile.difficulty, morvel::Difficulty::hard);
}

}  // namespace
