// Names and symbols of any script, drawn in the program's window: each character must come
// out as its own glyph, not as the "?" drawn for a glyph no font has. Pictures are compared
// with the same text where each such character is a "?".
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "camera.h"
#include "game/game.h"
#include "setup.h"
#include "window_app.h"
#include "ui/ui.h"

namespace {

constexpr int window_w = 1280, window_h = 800;

// The window, the game and the UI pass, without the level (the pictures are of text only).
struct TextWindow {
    engine::App app;
    double now = 0.0;
    TextWindow() {
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        vantor::testing::add_ui_window(app);
        // A still clock: nothing but the text changes between two pictures.
        app.set_clock([this] { return now; });
    }
    Game& game() { return app.world.resource<Game>(); }
    // Runs frames until the fonts hold every character drawn (a new one is baked in between two
    // frames), then takes the next frame's picture.
    engine::Screenshot settle_and_shoot() {
        for (int f = 0; f < 12; ++f) app.update();
        const ui::UiAssets& assets = app.world.resource<ui::UiAssets>();
        EXPECT_TRUE(assets.fonts.wanted.empty());
        EXPECT_FALSE(assets.rebuild_pending);
        auto shot = std::make_shared<engine::Screenshot>();
        app.request_screenshot([shot](const engine::Screenshot& s) { *shot = s; });
        app.update();
        return *shot;
    }
};

// Pixels of `a` and `b` within the rectangle that differ clearly in some channel.
int differing(const engine::Screenshot& a, const engine::Screenshot& b, int x0, int y0, int w, int h) {
    int n = 0;
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * a.width + x) * 3;
            for (int c = 0; c < 3; ++c) {
                if (std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])) > 60) {
                    ++n;
                    break;
                }
            }
        }
    }
    return n;
}

// Every character at a text size and at a display size of each family, against "?" drawn
// the same way, in one picture: a cell whose two pictures match drew the character as "?".
TEST(TextPictures, EveryScriptAndSymbolDrawsItsOwnGlyph) {
    struct Case {
        ui::Family family;
        float pixels;
        const char* text;
    };
    // At 1280 x 800 the canvas scale is 0.889: Title 88 and Heading 50 are display sizes (44 px
    // and more), Body 19 and Mono 13 text sizes.
    const float s = 800.0f / 900.0f;
    const Case cases[] = {
        {ui::Family::Body, 19 * s, "\u0141"},     {ui::Family::Body, 19 * s, "\u0418"},
        {ui::Family::Body, 19 * s, "\u03A9"},     {ui::Family::Body, 19 * s, "\u738B"},
        {ui::Family::Body, 19 * s, "\u00C5"},     {ui::Family::Mono, 13, "\u042F"},
        {ui::Family::Mono, 13, "\u65E5"},         {ui::Family::Heading, 22 * s, "\u0394"},
        {ui::Family::Title, 88 * s, "\u00B0"},    {ui::Family::Title, 88 * s, "\u00D7"},
        {ui::Family::Title, 88 * s, "\u2026"},    {ui::Family::Title, 88 * s, "\u00C5"},
        {ui::Family::Title, 88 * s, "\u0416"},    {ui::Family::Title, 88 * s, "\u4E2D"},
        {ui::Family::Heading, 50 * s, "\u00F6"},  {ui::Family::Heading, 50 * s, "\u03A3"},
        {ui::Family::Heading, 50 * s, "\u0142"},  {ui::Family::Heading, 50 * s, "\u2013"},
        {ui::Family::Heading, 101 * s, "\u2022"}, {ui::Family::Heading, 101 * s, "\u6587"},
        // Above U+FFFF, wider than the UI library's characters.
        {ui::Family::Body, 19 * s, "\U0001F600"},   {ui::Family::Mono, 13, "\U0001D538"},
        {ui::Family::Title, 88 * s, "\U0001F600"},  {ui::Family::Heading, 50 * s, "\U00010300"},
    };
    constexpr int columns = 10, cell = 120, band = 2 * cell;
    TextWindow w;
    ASSERT_TRUE(w.app.startup());
    auto showing = std::make_shared<bool>(true);  // the characters, or "?" in their place
    w.app.add_system(engine::Schedule::Ui, [&cases, showing](engine::App& a) {
        const ui::UiAssets* in = a.world.get_resource<ui::UiAssets>();
        if (!in) return;
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({float(window_w), float(window_h)});
        ImGui::Begin("glyphs", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs);
        ui::Painter p = ui::live_painter(ImGui::GetWindowDrawList(), &in->fonts, in->icons.id());
        ui::add(p, ui::RectOp{{0, 0}, {float(window_w), float(window_h)}, ui::INK, std::nullopt});
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const ImVec2 at{(i % columns + 0.5f) * cell, (i / columns) * band + cell * 0.5f};
            const Case& k = cases[i];
            ui::add(p, ui::TextOp{k.family, k.pixels, ui::Anchor::Center, at, ui::TEXT, *showing ? k.text : "?"});
        }
        ImGui::End();
    });
    const engine::Screenshot chars = w.settle_and_shoot();
    *showing = false;
    const engine::Screenshot marks = w.settle_and_shoot();
    ASSERT_EQ(chars.width, window_w);
    ASSERT_EQ(marks.width, window_w);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const int x = static_cast<int>(i % columns) * cell, y = static_cast<int>(i / columns) * band;
        EXPECT_GT(differing(chars, marks, x, y, cell, cell), 20)
            << cases[i].text << " at " << cases[i].pixels << " px, family " << int(cases[i].family);
    }
}

// The leaderboard and the match's heads-up display with names in four scripts: each picture
// differs from the one where the name's letters outside ASCII are "?".
TEST(TextPictures, NamesOnTheLeaderboardAndInTheMatch) {
    struct Name {
        const char* script;
        std::string name, marks;
    };
    const Name names[] = {
        {"Latin", "\u0141ukasz \u00C5berg", "?ukasz ?berg"},
        {"Cyrillic", "\u0418\u0432\u0430\u043D", "????"},
        {"Greek", "\u0394\u03AD\u03BB\u03C4\u03B1", "?????"},
        {"CJK", "\u738B\u5C0F\u660E", "???"},
        {"beyond U+FFFF", "Ace \U0001F600\U0001D538", "Ace ??"},
    };
    TextWindow w;
    ASSERT_TRUE(w.app.startup());
    const auto shoot = [&](const std::string& name, bool match) {
        Game& g = w.game();
        g.profile.name = name;
        morvel::Board board;
        for (std::uint32_t r = 1; r <= 4; ++r) {
            board.top.push_back({r, r == 2 ? name : "Kestrel " + std::to_string(r), 40 - r, r, 1800 - 20 * int(r)});
        }
        board.me = board.top[1];
        g.menu.leaderboard = board;
        if (match) {
            g.match.names = {name, name};
        } else {
            g.menu.screen = Screen::Leaderboard;
        }
        return w.settle_and_shoot();
    };
    // The match waits in its longest countdown: a frame runs the match by the real frame time, and
    // on a busy machine a live round could end (and its banners change the picture) between shots.
    morvel::Rules waiting;
    waiting.countdown = 30.0f;
    for (bool match : {false, true}) {
        if (match) game::start_match(w.game(), 0, {"x", "y"}, "practice", waiting);
        for (const Name& n : names) {
            const engine::Screenshot real = shoot(n.name, match);
            const engine::Screenshot marked = shoot(n.marks, match);
            ASSERT_EQ(real.width, window_w);
            const int differ = differing(real, marked, 0, 0, window_w, window_h);
            EXPECT_GT(differ, 30) << n.script << (match ? " in the match" : " on the leaderboard");
            if (differ <= 30) {
                real.save_png(std::string("names-") + n.script + (match ? "-match" : "-board") + ".png");
                marked.save_png(std::string("names-") + n.script + (match ? "-match" : "-board") + "-marks.png");
            }
        }
    }
}

// A name with characters the fonts have not baked yet is right in the very first frame that
// shows it, and once baked the fonts stay as they are frame after frame.
TEST(TextPictures, TheFirstFrameOfANewNameIsRight) {
    TextWindow w;
    ASSERT_TRUE(w.app.startup());
    Game& g = w.game();
    morvel::Rules waiting;
    waiting.countdown = 30.0f;
    game::start_match(g, 0, {"x", "y"}, "practice", waiting);
    g.match.names = {"Kestrel", "Kestrel"};
    w.settle_and_shoot();
    const struct {
        const char* script;
        const char* name;
    } names[] = {{"Cyrillic", "\u0416\u0443\u043A"}, {"CJK", "\u5929\u7A7A"}, {"beyond U+FFFF", "\U0001F601\U0001D539"}};
    for (const auto& n : names) {
        g.match.names = {n.name, n.name};
        auto first = std::make_shared<engine::Screenshot>();
        w.app.request_screenshot([first](const engine::Screenshot& s) { *first = s; });
        w.app.update();
        const int bakes = w.app.world.resource<ui::UiAssets>().bakes;
        const engine::Screenshot settled = w.settle_and_shoot();
        ASSERT_EQ(first->width, window_w);
        const int differ = differing(*first, settled, 0, 0, window_w, window_h);
        EXPECT_LE(differ, 10) << n.script;
        if (differ > 10) {
            first->save_png(std::string("first-frame-") + n.script + ".png");
            settled.save_png(std::string("first-frame-") + n.script + "-settled.png");
        }
        EXPECT_EQ(w.app.world.resource<ui::UiAssets>().bakes, bakes) << n.script << ": baked again while shown";
    }
}

}  // namespace
