// The developer console's costs: a command line run (help lists all 20 commands), and one
// frame of the console window with empty and full output, drawn through a recording painter
// that measures text with the real fonts (the live window lays out the same way).
#include <benchmark/benchmark.h>

#include <imgui.h>

#include "console/commands.h"
#include "fonts.h"
#include "game/game.h"
#include "setup.h"
#include "ui/fonts.h"
#include "ui/screens/console_window.h"
#include "ui/screens/screens.h"

namespace {

void BM_RunHelp(benchmark::State& state) {
    Game game = Game::with_profile(Profile::make_default());
    for (auto _ : state) {
        game.console.command_text = "help";
        console::run_command(ui::command_scope(ui_state(game)));
        benchmark::DoNotOptimize(game.console.lines.back());
    }
}
BENCHMARK(BM_RunHelp);

void BM_RunSwitchesAndStatus(benchmark::State& state) {
    Game game = Game::with_profile(Profile::make_default());
    game::start_match(game, 0, {"Ace", "Bot"}, "practice", morvel::Rules{});
    for (auto _ : state) {
        game.console.command_text = "fps; hud 1; timescale 0.5; status; getpos";
        console::run_command(ui::command_scope(ui_state(game)));
        benchmark::DoNotOptimize(game.console.lines.back());
    }
}
BENCHMARK(BM_RunSwitchesAndStatus);

// Arg: output lines (256 is the most the console keeps).
void BM_ConsoleFrame(benchmark::State& state) {
    static BenchFonts fonts;
    Game game = Game::with_profile(Profile::make_default());
    game.console.open = true;
    for (int i = 0; i < state.range(0); ++i) {
        console::push_line(game.console, ConsoleLineKind::Listing,
                           "sv_showhitboxes       Outline opponent body and head volumes [unranked]");
    }
    game.console.command_text = "sv_show";
    ui::Painter p = ui::recording_painter(&fonts.set);
    std::size_t ops = 0;
    for (auto _ : state) {
        ui::draw_console_window(p, ui_state(game), {1280, 800});
        ops = p.ops.size();
        ui::next_frame(p);
    }
    state.counters["ops"] = static_cast<double>(ops);
}
BENCHMARK(BM_ConsoleFrame)->Arg(0)->Arg(20)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
