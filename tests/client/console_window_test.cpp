// The console window: its size rule and status label, the suggestion line, Tab completion,
// history browsing, and the window drawn and typed into with the recording painter.
#include "ui/screens/console_window.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console/commands.h"
#include "game/game.h"
#include "setup.h"
#include "ui/screens/screens.h"

namespace {

using Kind = ConsoleLineKind;

// A new game with no match started. Tests build one per case, so text, lines and history from one
// case can't reach the next.
Game lobby() { return Game::with_profile(Profile{}); }

// The expected numbers fit two clamped rules: the width is the screen's width less 56, held to 210
// to 680, and the output height is 0.38 of the screen's height, held to 64 to 340. A 400 x 800
// screen gives 400 - 56 = 344 and 0.38 * 800 = 304.
TEST(ConsoleWindow, SizeFollowsTheScreen) {
    struct Case {
        ImVec2 screen;
        float width, output_height;
    };
    // The last two screens sit at the limits: 266 - 56 = 210 and 736 - 56 = 680 for the width,
    // 0.38 * 168.42 = 63.9996 and 0.38 * 895 = 340.1 for the height. A change to a factor or a
    // limit shows up here first.
    const Case cases[] = {
        {{400, 800}, 344, 304},   {{2000, 1200}, 680, 340}, {{1280, 800}, 680, 304},
        {{100, 100}, 210, 64},    {{266, 168.42f}, 210, 64}, {{736, 895}, 680, 340},
    };
    for (const Case& c : cases) {
        const ui::ConsoleSize s = ui::console_size(c.screen);
        EXPECT_FLOAT_EQ(s.width, c.width) << c.screen.x;
        // A tolerance, because the height comes from a fraction of the screen: 63.9996 and 64 must
        // both pass.
        EXPECT_NEAR(s.output_height, c.output_height, 0.01f) << c.screen.y;
    }
}

TEST(ConsoleWindow, StatusLabelByMatch) {
    struct Case {
        const char* mode;  // null: no match
        std::string_view label;
    };
    const Case cases[] = {{nullptr, "LOBBY"},
                          {"practice", "PRACTICE PAUSED"},
                          {"p2p", "PRIVATE MATCH LIVE"},
                          {"dedicated", "PRIVATE MATCH LIVE"},
                          {"ranked", "RANKED  /  VISUALS LOCKED"}};
    for (const Case& c : cases) {
        Game game = lobby();
        // The null mode skips this call, so that case checks the label of a game which never had a
        // match.
        if (c.mode) game::start_match(game, 0, {"Ace", "Bot"}, c.mode, morvel::Rules{});
        EXPECT_EQ(ui::console_status_label(game.match), c.label);
    }
    // A match that has ended is no match.
    Game game = lobby();
    // Sets the mode alone, without start_match. The label must therefore depend on more than the
    // mode's text, or a leftover "ranked" would still show as locked.
    game.match.mode = "ranked";
    EXPECT_EQ(ui::console_status_label(game.match), "LOBBY");
}

TEST(ConsoleWindow, SuggestionLine) {
    struct Case {
        std::string text;
        std::string line;
    };
    // The text after the last semicolon decides the line. With nothing there the key hints show,
    // but a single space already counts as text and lists commands, four names at most in these
    // cases. One match shows its name and help, and several show names alone. Case is ignored, and
    // so is an argument after a space: "net 1" still finds net_graph, while "fps1" is one unknown
    // word.
    const Case cases[] = {
        {"", "TAB  Complete     \u2191 \u2193  History     ENTER  Run     ESC  Close"},
        {"fps 1;", "TAB  Complete     \u2191 \u2193  History     ENTER  Run     ESC  Close"},
        {";sv", "sv_showimpacts   sv_showimpacts_time   sv_showtracers   sv_showhitboxes"},
        {"help; ", "sv_showimpacts   sv_showimpacts_time   sv_showtracers   sv_showhitboxes"},
        {"FPS", "cl_showfps   Show frame rate and frame time"},
        {"net 1", "net_graph   Show ping, tick, updates and input acknowledgements"},
        {"status; tim", "host_timescale   Practice simulation speed \u2022 0.1\u20132.0"},
        {"cl_", "cl_drawhud   cl_showpos   cl_showfps"},
        {"zebra", "No match \u2022 try help"},
        {"fps1", "No match \u2022 try help"},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::console_suggestion(c.text), c.line) << c.text;
}

TEST(ConsoleWindow, TabCompletes) {
    struct Case {
        std::string text;
        std::string after;
        std::string listing;  // empty: none pushed
    };
    // Built from the command table in its own order, so a command added there doesn't break the
    // two cases that list everything.
    std::string all;
    for (const ConsoleCommand& c : console::commands) all += (all.empty() ? "" : "  ") + std::string(c.name);
    // One match replaces the last part of the text and adds a space, ready for an argument.
    // Earlier parts stay, but spaces before the completed word go: "help;   STAT" becomes
    // "help;status ". Several matches leave the text alone and push one listing. No match, or an
    // argument already begun, changes nothing.
    const Case cases[] = {
        {"sv_showimp", "sv_showimp", "sv_showimpacts  sv_showimpacts_time"},
        {"sv_showimpacts", "sv_showimpacts ", ""},  // a name: itself, though a longer one fits too
        {"help;tim", "help;host_timescale ", ""},   // through the alias timescale
        {"help;   STAT", "help;status ", ""},
        {"hitbox", "sv_showhitboxes ", ""},
        {"cl_", "cl_", "cl_drawhud  cl_showpos  cl_showfps"},
        {"", "", all},
        {"fps;", "fps;", all},
        {"zebra", "zebra", ""},
        {"fps 1", "fps 1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Game game = lobby();
        game.console.command_text = c.text;
        ui::complete_command(game.console);
        EXPECT_EQ(game.console.command_text, c.after);
        if (c.listing.empty()) {
            EXPECT_TRUE(game.console.lines.empty());
        } else {
            // Fatal on failure, because the next line indexes the first entry.
            ASSERT_EQ(game.console.lines.size(), 1u);
            EXPECT_EQ(game.console.lines[0], (std::pair<Kind, std::string>{Kind::Listing, c.listing}));
        }
    }
}

TEST(ConsoleWindow, HistoryBrowsing) {
    using ui::HistoryStep;
    Game game = lobby();
    game.console.command_text = "typed";
    // False means there was no history to browse. The typed text and the cursor must both come
    // through untouched, in either direction.
    EXPECT_FALSE(ui::browse_history(game.console, HistoryStep::Older));  // no history: nothing happens
    EXPECT_FALSE(ui::browse_history(game.console, HistoryStep::Newer));
    EXPECT_EQ(game.console.command_text, "typed");
    EXPECT_FALSE(game.console.history_cursor);

    // Oldest first, so the cursor is an index into this list and the newest entry is the last one.
    game.console.history = {"first", "second"};
    struct Step {
        HistoryStep step;
        std::string text;
        std::optional<std::size_t> cursor;
    };
    // The steps build on one another in a single game. The first Older stashes "typed" and goes to
    // index 1, the next to 0, where it stays. Newer climbs back to 1, and one more step leaves the
    // list, clears the cursor and brings the stash back.
    const Step walk[] = {
        {HistoryStep::Older, "second", 1}, {HistoryStep::Older, "first", 0},
        {HistoryStep::Older, "first", 0},  // the oldest holds
        {HistoryStep::Newer, "second", 1}, {HistoryStep::Newer, "typed", std::nullopt},
        {HistoryStep::Newer, "typed", std::nullopt},  // past the newest: the typed text stays
    };
    for (const Step& s : walk) {
        // True even for the steps that move nothing, since history exists; the result doesn't tell
        // whether the text changed.
        EXPECT_TRUE(ui::browse_history(game.console, s.step));
        EXPECT_EQ(game.console.command_text, s.text);
        EXPECT_EQ(game.console.history_cursor, s.cursor);
    }
}

TEST(ConsoleWindow, ArrowDownKeepsTheTypedTextWhenNotBrowsing) {
    Game game = lobby();
    game.console.history = {"fps"};
    game.console.command_text = "abc";
    ui::browse_history(game.console, ui::HistoryStep::Older);
    // Typing over the recalled line ends browsing; the old stash must not come back.
    game.console.history_cursor.reset();
    // The stash still holds "abc" here. Newer with no cursor must not restore it, or the player
    // would lose "hud 0".
    game.console.command_text = "hud 0";
    EXPECT_TRUE(ui::browse_history(game.console, ui::HistoryStep::Newer));
    EXPECT_EQ(game.console.command_text, "hud 0");
    EXPECT_FALSE(game.console.history_cursor);
    // And browsing again returns to this text, not the older one.
    ui::browse_history(game.console, ui::HistoryStep::Older);
    ui::browse_history(game.console, ui::HistoryStep::Newer);
    EXPECT_EQ(game.console.command_text, "hud 0");
}

// The window drawn with the recording painter on a 1280 x 800 screen.
class ConsoleDraw : public ::testing::Test {
protected:
    void SetUp() override { game_.console.open = true; }

    // Draws one frame and keeps a copy of what was painted before next_frame readies the painter
    // again. Tests set keys and clicks once and don't reset them, so they rely on input not
    // carrying over into the following frame.
    void frame(ImVec2 screen = {1280, 800}) {
        ui::draw_console_window(p_, ui_state(game_), screen);
        ops_ = p_.ops;
        ui::next_frame(p_);
    }
    // Input set beforehand is used in the same frame as the typed text, which lets a test combine
    // a backspace with typing.
    void type(const std::string& text) {
        p_.input.typed = text;
        frame();
    }

    std::vector<ui::TextOp> texts() const {
        std::vector<ui::TextOp> out;
        for (const ui::PaintOp& op : ops_) {
            if (const auto* t = std::get_if<ui::TextOp>(&op)) out.push_back(*t);
        }
        return out;
    }
    // Finds the first text painted in the last frame that equals `s` exactly, or null. The pointer
    // leads into ops_, so it is good only until the next frame() replaces that list.
    const ui::TextOp* text(std::string_view s) const {
        for (const ui::PaintOp& op : ops_) {
            if (const auto* t = std::get_if<ui::TextOp>(&op); t && t->text == s) return t;
        }
        return nullptr;
    }
    const ui::WidgetOp* widget(std::string_view key) const {
        for (const ui::PaintOp& op : ops_) {
            if (const auto* w = std::get_if<ui::WidgetOp>(&op); w && w->key == key) return w;
        }
        return nullptr;
    }
    // Clicks the middle of a painted label's box (buttons centre their labels).
    void click(std::string_view label) {
        // Looks in the last painted frame, so a frame must have been drawn before a click. If the
        // label is missing, the assertion leaves this helper without drawing, but the calling test
        // carries on.
        const ui::TextOp* t = text(label);
        ASSERT_NE(t, nullptr) << label;
        p_.input.pointer = t->at;
        p_.input.clicked = true;
        frame();
    }

    Game game_ = Game::with_profile(Profile{});
    ui::Painter p_ = ui::recording_painter();
    std::vector<ui::PaintOp> ops_;
};

TEST_F(ConsoleDraw, NothingWhileClosed) {
    // Undoes SetUp, which opens the console for the tests in this fixture.
    game_.console.open = false;
    frame();
    EXPECT_TRUE(ops_.empty());
}

TEST_F(ConsoleDraw, FrameTitleAndEmptyOutput) {
    frame();
    ASSERT_FALSE(ops_.empty());
    // The background must be the first thing painted, since later operations lie on top of it.
    const auto* area = std::get_if<ui::RectOp>(&ops_.front());
    ASSERT_NE(area, nullptr);
    EXPECT_FLOAT_EQ(area->min.x, 16.0f);
    EXPECT_FLOAT_EQ(area->min.y, 16.0f);
    // The painted window is 24 wider than the width console_size gives: 704 for 680.
    EXPECT_FLOAT_EQ(area->max.x - area->min.x, 680.0f + 24.0f);
    EXPECT_EQ(area->fill, (ui::Rgba{15, 19, 19, 245}));
    EXPECT_EQ(area->stroke, (ui::Rgba{83, 95, 89, 255}));
    EXPECT_FLOAT_EQ(area->rounding, 5.0f);

    // Amber is also used below to recognise the Run button by its fill.
    const ui::Rgba amber{240, 186, 98, 255}, teal{108, 225, 203, 255}, grey{164, 174, 167, 255};
    struct Expect {
        std::string text;
        ui::Rgba colour;
        ui::Family family;
    };
    const Expect shown[] = {
        {">_", amber, ui::Family::Mono},
        {"DEVELOPER CONSOLE", {255, 255, 255, 255}, ui::Family::Body},
        {"LOBBY", amber, ui::Family::Body},
        {"DADUVIZUDA   /   DEBUG TOOLS", amber, ui::Family::Mono},
        {"Type help for all commands or find <word> to search.", grey, ui::Family::Mono},
        {"sv_showimpacts 1    Mark shot endpoints", teal, ui::Family::Mono},
        {"net_graph 1         Inspect match updates", teal, ui::Family::Mono},
        {">", amber, ui::Family::Mono},
        {"TAB  Complete     \u2191 \u2193  History     ENTER  Run     ESC  Close", grey, ui::Family::Mono},
        {"Close", {213, 220, 212, 255}, ui::Family::Body},
        {"Clear", {213, 220, 212, 255}, ui::Family::Body},
        {"Run", {0, 0, 0, 255}, ui::Family::Body},
    };
    for (const Expect& e : shown) {
        const ui::TextOp* t = text(e.text);
        ASSERT_NE(t, nullptr) << e.text;
        EXPECT_EQ(t->colour, e.colour) << e.text;
        EXPECT_EQ(t->family, e.family) << e.text;
    }
    // These lookups can't be null: the loop above has already asserted that the three texts exist.
    EXPECT_FLOAT_EQ(text(">_")->size, 18.0f);
    EXPECT_FLOAT_EQ(text("DEVELOPER CONSOLE")->size, 14.0f);
    EXPECT_FLOAT_EQ(text("LOBBY")->size, 11.0f);

    // The command field: focused, monospace line editor 98 points narrower than the console.
    const ui::WidgetOp* field = widget("command");
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->focused);
    EXPECT_FLOAT_EQ(field->max.x - field->min.x, 680.0f - 98.0f);
    // The Run button is at least 48 x 28, filled with the prompt's colour.
    bool run_fill = false;
    // A rectangle carries no label, so the button is found by colour. Without the flag the size
    // checks would pass unnoticed when no such rectangle is painted.
    for (const ui::PaintOp& op : ops_) {
        const auto* r = std::get_if<ui::RectOp>(&op);
        if (r && r->fill == amber) {
            run_fill = true;
            EXPECT_GE(r->max.x - r->min.x, 48.0f);
            EXPECT_GE(r->max.y - r->min.y, 28.0f);
        }
    }
    EXPECT_TRUE(run_fill);
}

TEST_F(ConsoleDraw, NarrowScreenHidesTheStatusLabel) {
    frame({400, 800});
    EXPECT_EQ(text("LOBBY"), nullptr);
    const auto* area = std::get_if<ui::RectOp>(&ops_.front());
    ASSERT_NE(area, nullptr);
    EXPECT_FLOAT_EQ(area->max.x - area->min.x, 344.0f + 24.0f);
    // The same painter on a wide screen: the label must return, so hiding it leaves no lasting
    // state.
    frame({2000, 800});
    EXPECT_NE(text("LOBBY"), nullptr);
}

TEST_F(ConsoleDraw, LinesInTheirKindsColours) {
    console::push_line(game_.console, Kind::Echo, "> x");
    console::push_line(game_.console, Kind::Reply, "reply");
    console::push_line(game_.console, Kind::Error, "error");
    console::push_line(game_.console, Kind::Listing, "listing");
    frame();
    // The introduction stands in for empty output and goes as soon as there is a line.
    EXPECT_EQ(text("DADUVIZUDA   /   DEBUG TOOLS"), nullptr);
    const std::pair<std::string, ui::Rgba> lines[] = {{"> x", {240, 186, 98, 255}},
                                                      {"reply", {108, 225, 203, 255}},
                                                      {"error", {255, 131, 105, 255}},
                                                      {"listing", {213, 220, 212, 255}}};
    float last_y = -1.0f;
    for (const auto& [s, colour] : lines) {
        const ui::TextOp* t = text(s);
        ASSERT_NE(t, nullptr) << s;
        EXPECT_EQ(t->colour, colour);
        EXPECT_EQ(t->family, ui::Family::Mono);
        EXPECT_FLOAT_EQ(t->size, 13.0f);
        EXPECT_GT(t->at.y, last_y);  // oldest first
        last_y = t->at.y;
    }
}

TEST_F(ConsoleDraw, OutputStaysAtTheNewestLine) {
    for (int i = 0; i < 100; ++i) console::push_line(game_.console, Kind::Reply, "line " + std::to_string(i));
    frame();
    const ui::WidgetOp* area = widget("console output");
    ASSERT_NE(area, nullptr);
    EXPECT_NEAR(area->max.y - area->min.y, 304.0f, 0.01f);
    const ui::TextOp* newest = text("line 99");
    ASSERT_NE(newest, nullptr);
    // The newest line must lie wholly inside the area, its 13 points of height included, and start
    // within the last 20 points. A hundred lines can't fit in 304 points, so this holds only if
    // the output has scrolled down, and within the first frame.
    EXPECT_LE(newest->at.y + 13.0f, area->max.y + 0.01f);
    EXPECT_GT(newest->at.y, area->max.y - 20.0f);
}

TEST_F(ConsoleDraw, TabCompletionRunsAndUpRecallsIt) {
    type("cl_showf");
    EXPECT_EQ(text("cl_showfps   Show frame rate and frame time")->colour, (ui::Rgba{164, 174, 167, 255}));
    p_.input.tab = true;
    frame();
    EXPECT_EQ(game_.console.command_text, "cl_showfps ");
    // Completion left a space at the end, so the digit becomes the argument: "cl_showfps 1".
    type("1");
    p_.input.enter = true;
    frame();
    EXPECT_TRUE(game_.console.cl_showfps);
    EXPECT_TRUE(game_.console.command_text.empty());
    EXPECT_EQ(game_.console.lines.back().second, "cl_showfps = 1");
    // One more frame, so that the field checked below was painted after the command had run and
    // the text was cleared.
    frame();
    EXPECT_EQ(widget("command")->text, "");

    p_.input.arrow_up = true;
    frame();
    EXPECT_EQ(game_.console.command_text, "cl_showfps 1");
    EXPECT_EQ(game_.console.history_cursor, 0u);
    // Typing over the recalled line makes it the player's own: browsing ends.
    p_.input.backspaces = 1;
    type("0");
    EXPECT_EQ(game_.console.command_text, "cl_showfps 0");
    EXPECT_FALSE(game_.console.history_cursor);
    // The Run button runs it.
    click("Run");
    EXPECT_FALSE(game_.console.cl_showfps);
}

TEST_F(ConsoleDraw, UpTwiceDownTwiceReturnsTheTypedText) {
    game_.console.history = {"fps", "hud"};
    type("net");
    // Goes net, hud, fps, hud, net, one arrow key per frame.
    for (bool up : {true, true, false, false}) {
        (up ? p_.input.arrow_up : p_.input.arrow_down) = true;
        frame();
    }
    EXPECT_EQ(game_.console.command_text, "net");
    EXPECT_FALSE(game_.console.history_cursor);
}

TEST_F(ConsoleDraw, KeysWithAModifierAreLeftAlone) {
    game_.console.history = {"fps"};
    type("cl_showf");
    // Without the modifier, Tab would complete to "cl_showfps " and the arrow would recall "fps",
    // so unchanged text shows that both were ignored.
    p_.input.tab = p_.input.arrow_up = p_.input.modifier = true;
    frame();
    EXPECT_EQ(game_.console.command_text, "cl_showf");
    EXPECT_TRUE(game_.console.lines.empty());
}

TEST_F(ConsoleDraw, CloseAndClearButtons) {
    console::push_line(game_.console, Kind::Reply, "something");
    // Paints the buttons first, because click finds them by their painted labels.
    frame();
    click("Clear");
    EXPECT_TRUE(game_.console.lines.empty());
    // Clear empties the output but must not close the window, which the next click still needs.
    EXPECT_TRUE(game_.console.open);
    click("Close");
    EXPECT_FALSE(game_.console.open);
}

}  // namespace
