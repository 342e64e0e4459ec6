// CPU time of one frame of each menu panel drawn through a recording painter (no window):
// what the panels themselves cost, without the UI library's tessellation.
#include <benchmark/benchmark.h>

#include "game.h"
#include "ui/screens/screens.h"

namespace {

void panel_frame(benchmark::State& state) {
    const auto screen = static_cast<Screen>(state.range(0));
    Game game = Game::with_profile(Profile::make_default());
    game.screen = screen;
    game.status_text = "Waiting for your friend\u2026";
    game.match_mode = "practice";
    ui::Painter p = ui::recording_painter();
    p.input.pointer = {600, 400};
    for (auto _ : state) {
        ui::next_frame(p);
        ui::UiCanvas c{0, p, 1440, 900, 800.0f / 900.0f};
        ui::draw_panel(c, game);
        benchmark::DoNotOptimize(p.ops.data());
    }
    state.counters["ops"] = static_cast<double>(p.ops.size());
}

}  // namespace

// Every panel screen: PrivateMatch 1 .. ConnectionEnded 12, less Playing and Leaderboard.
BENCHMARK(panel_frame)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(6)->Arg(7)->Arg(9)->Arg(10)->Arg(11)->Arg(12);
BENCHMARK_MAIN();
