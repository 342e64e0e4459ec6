// The UI frame's costs: baking the font atlas for a canvas scale (what a window resize that
// changes the scale costs), and one UI frame of each screen drawn through a recording
// painter that measures text with the real fonts, and one frame of the developer overlay.
#include <benchmark/benchmark.h>

#include <string>

#include <imgui.h>

#include "fonts.h"
#include "game/game.h"
#include "setup.h"
#include "ui/fonts.h"
#include "ui/screens/screens.h"
#include "ui/ui.h"

namespace {

// Rebuilds the atlas each iteration (with the characters `seen` has baked, if any) and reports
// its size.
void rebuild_atlas(benchmark::State& state, float scale, const ui::FontSet* seen) {
    int w = 0, h = 0;
    for (auto _ : state) {
        ImFontAtlas atlas;
        ui::FontSet fonts = ui::add_fonts(atlas, scale, seen);
        unsigned char* pixels = nullptr;
        // The RGBA form is what the GL back-end uploads.
        atlas.GetTexDataAsRGBA32(&pixels, &w, &h);
        benchmark::DoNotOptimize(pixels);
        benchmark::DoNotOptimize(fonts);
    }
    state.counters["atlas_w"] = w;
    state.counters["atlas_h"] = h;
    state.counters["atlas_MiB_rgba"] = static_cast<double>(w) * h * 4 / (1024.0 * 1024.0);
}

// Scales (x 1000): 800 x 600, 1280 x 800, 1130 x 900, 1920 x 1080, 2560 x 1440, 3840 x 2160.
void BM_FontAtlasRebuild(benchmark::State& state) {
    const float scale = static_cast<float>(state.range(0)) / 1000.0f;
    rebuild_atlas(state, scale, nullptr);
}
BENCHMARK(BM_FontAtlasRebuild)->Arg(667)->Arg(889)->Arg(1000)->Arg(1200)->Arg(1600)->Arg(2400)->Unit(benchmark::kMillisecond);

// The same with the characters of a leaderboard's names in other scripts drawn (Latin
// Extended, Cyrillic, Greek and 60 CJK ideographs, the last from a system font when one has
// them): what the atlas costs once they are baked into the fonts that drew them.
void BM_FontAtlasRebuildWithNames(benchmark::State& state) {
    const float scale = static_cast<float>(state.range(0)) / 1000.0f;
    std::string names = "\u0141ukasz \u017Bak \u0418\u0432\u0430\u043D \u041F\u0451\u0442\u0440 "
                        "\u0394\u03AD\u03BB\u03C4\u03B1 \u039D\u03AF\u03BA\u03B7 ";
    for (char32_t c = 0x4E00; c < 0x4E00 + 60; ++c) {
        names += static_cast<char>(0xE0 | (c >> 12));
        names += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        names += static_cast<char>(0x80 | (c & 0x3F));
    }
    ImFontAtlas seen_atlas;
    ui::FontSet seen = ui::add_fonts(seen_atlas, scale);
    seen_atlas.Build();
    // Leaderboard rows and the profile chip.
    ui::note_missing(seen, ui::Family::Body, 19 * scale, names);
    ui::note_missing(seen, ui::Family::Body, 18 * scale, names);
    rebuild_atlas(state, scale, &seen);
}
BENCHMARK(BM_FontAtlasRebuildWithNames)->Arg(889)->Arg(2400)->Unit(benchmark::kMillisecond);

// `rows`: the leaderboard page with a board of that many rows (100 is the server's most).
void draw_screen(benchmark::State& state, Screen screen, bool in_match, int rows = -1) {
    static BenchFonts fonts;
    Game game = Game::with_profile(Profile::make_default());
    game.menu.screen = screen;
    game.match.active = in_match;
    if (in_match) game.match.mode = "practice";
    if (rows >= 0) {
        morvel::Board board;
        for (int i = 0; i < rows; ++i) {
            board.top.push_back({static_cast<std::uint32_t>(i + 1), "Player number " + std::to_string(i + 1),
                                 static_cast<std::uint32_t>(100 - i), static_cast<std::uint32_t>(i), 1800 - 10 * i});
        }
        if (rows > 1) board.me = board.top[1];
        game.menu.leaderboard = std::move(board);
    }
    ui::Painter p = ui::recording_painter(&fonts.set);
    p.input.pointer = {640, 400};
    std::size_t ops = 0;
    for (auto _ : state) {
        ui::next_frame(p);
        ui::draw_screens(p, ui_state(game), ui::ScreenContext{1, {}, {1280, 800}});
        ops = p.ops.size();
        benchmark::ClobberMemory();
    }
    state.counters["paint_ops"] = static_cast<double>(ops);
}
BENCHMARK_CAPTURE(draw_screen, home, Screen::Home, false);
BENCHMARK_CAPTURE(draw_screen, leaderboard, Screen::Leaderboard, false);
BENCHMARK_CAPTURE(draw_screen, leaderboard_100_rows, Screen::Leaderboard, false, 100);
BENCHMARK_CAPTURE(draw_screen, settings, Screen::Settings, false);
BENCHMARK_CAPTURE(draw_screen, match_rules, Screen::MatchRules, false);
BENCHMARK_CAPTURE(draw_screen, controls, Screen::Controls, false);
BENCHMARK_CAPTURE(draw_screen, hud, Screen::Playing, true);

// One heads-up display frame of a practice match in play: a round under way, a hit just
// landed and taken, a part-empty magazine, the player creeping; 1280 x 800 points.
void BM_hud(benchmark::State& state) {
    static BenchFonts fonts;
    Game game = Game::with_profile(Profile::make_default());
    game::start_match(game, 0, {"Rookie4f2a", "Bot"}, "practice", morvel::Rules{});
    game.input_captured = true;
    morvel::State& s = game.match.state;
    s.phase = morvel::Phase::live;
    s.time = 43.7f;
    s.round = 4;
    s.score = {2, 1};
    s.players[0].hp = 75;
    s.players[0].ammo = 5;
    game.match.predicted.movement.creeping = true;
    game.match.predicted.movement.stamina = 0.6f;
    game.effects.flash_timers[flash_slot::hurt] = 0.2f;
    game.effects.flash_timers[flash_slot::hit] = 0.1f;
    const float scale = *ui::canvas_scale(1280, 800);
    ui::Painter p = ui::recording_painter(&fonts.set);
    std::size_t ops = 0;
    for (auto _ : state) {
        ui::next_frame(p);
        ui::UiCanvas canvas{1, p, 1280 / scale, 800 / scale, scale};
        ui::draw_hud(canvas, ui_state(game));
        ops = p.ops.size();
        benchmark::ClobberMemory();
    }
    state.counters["paint_ops"] = static_cast<double>(ops);
}
BENCHMARK(BM_hud);

// The widgets alone: the painter's own cost per call.
void BM_Widgets(benchmark::State& state) {
    static BenchFonts fonts;
    ui::Painter p = ui::recording_painter(&fonts.set);
    float a = 1.0f, b = 72.0f, c = 0.55f;
    std::string name = "Rookie4f2a";
    for (auto _ : state) {
        ui::next_frame(p);
        ui::UiCanvas canvas{1, p, 1440, 900, 800.0f / 900.0f};
        ui::text_field(canvas, name, 20, "Player name", 100, 100);
        ui::slider_row(canvas, "Mouse sensitivity", a, 100, 200, 0.1f, 3.0f);
        ui::slider_row(canvas, "Field of view", b, 100, 250, 55, 95);
        ui::slider_row(canvas, "Sound volume", c, 100, 300, 0, 1);
        for (int i = 0; i < 4; ++i) ui::big_button(canvas, "SAVE SETTINGS", i % 2 == 0, 100, 350 + 60 * i, 390, 56);
        for (int k = 0; k < 24; ++k) ui::paint_icon(canvas, k, 100 + 30 * k, 650, 24, ui::TEXT);
        ui::paint_text(canvas, ui::Anchor::LeftCenter, ui::truncate_chars("A name that is much too long", 11), ui::TEXT,
                       ui::Family::Body, 18, 100, 700);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Widgets);

// One frame of the developer overlay with every switch on in a practice match: the arena's
// boxes, the opponent's hit boxes, a full ring of 128 markers with tracers and squares, and
// the text block with a full net graph, from a player's eye in the yard.
void BM_overlay(benchmark::State& state) {
    static BenchFonts fonts;
    Game game = Game::with_profile(Profile::make_default());
    game::start_match(game, 0, {"A", "B"}, "practice", morvel::Rules{});
    game.console.show_collision = game.console.sv_showhitboxes = game.console.sv_showtracers = true;
    game.console.cl_showfps = game.console.cl_showpos = game.console.net_graph = true;
    game.console.sv_showimpacts = 1;
    game.console.measured_fps = 144.0f;
    game.console.updates_per_second = 120.0f;
    for (int i = 0; i < 128; ++i) {
        ImpactMarker m;
        float f = static_cast<float>(i);
        m.from = {0.0f, 1.6f, 15.0f};
        m.shot = {-10.0f + 0.15f * f, 0.5f + 0.02f * f, -12.0f + 0.1f * f, i % 9 == 0, i % 3 == 0};
        m.local = i % 2 == 0;
        m.age = 0.03f * f;
        game.console.impact_markers.push_back(m);
    }
    for (int i = 0; i < 50; ++i) game.console.net_graph_history.push_back(100.0f + static_cast<float>(i % 5) * 8.0f);
    engine::Transform eye = engine::Transform::looking_at({0.0f, 1.6f, 15.0f}, {0.0f, 1.2f, 0.0f});
    engine::Camera camera;
    ui::Painter p = ui::recording_painter(&fonts.set);
    std::size_t ops = 0;
    for (auto _ : state) {
        ui::next_frame(p);
        ui::draw_overlay(p, ui_state(game), {0, 0}, {1280, 800}, ui::CameraView{&eye, &camera});
        ops = p.ops.size();
        benchmark::ClobberMemory();
    }
    state.counters["paint_ops"] = static_cast<double>(ops);
}
BENCHMARK(BM_overlay)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
