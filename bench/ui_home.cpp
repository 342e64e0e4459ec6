// CPU time of one frame of the start page's screens through a recording painter: Home, and
// the leaderboard page with a full board (its busiest form). Figures, not pass/fail.
#include <benchmark/benchmark.h>

#include "game.h"
#include "ui/ui.h"

namespace {

Game page(Screen screen, int rows) {
    Game game = Game::with_profile(Profile::make_default());
    game.screen = screen;
    if (rows >= 0) {
        morvel::Board board;
        for (int i = 0; i < rows; ++i) {
            board.top.push_back({static_cast<std::uint32_t>(i + 1), "Player number " + std::to_string(i + 1),
                                 static_cast<std::uint32_t>(100 - i), static_cast<std::uint32_t>(i), 1800 - 10 * i});
        }
        if (rows > 1) board.me = board.top[1];
        game.leaderboard = board;
    }
    return game;
}

void draw(benchmark::State& state, Screen screen, int rows) {
    Game game = page(screen, rows);
    ui::Painter p = ui::recording_painter();
    p.input.pointer = {300, 500};  // over a card: the hovered looks are painted too
    const ui::ScreenContext context{0, {}, {1280, 800}};
    for (auto _ : state) {
        ui::next_frame(p);
        p.input.pointer = {300, 500};
        ui::draw_screens(p, game, context);
        benchmark::DoNotOptimize(p.ops.data());
    }
    state.counters["ops"] = static_cast<double>(p.ops.size());
}

void BM_Home(benchmark::State& state) { draw(state, Screen::Home, -1); }
void BM_LeaderboardHundredRows(benchmark::State& state) { draw(state, Screen::Leaderboard, 100); }

BENCHMARK(BM_Home);
BENCHMARK(BM_LeaderboardHundredRows);

}  // namespace

BENCHMARK_MAIN();
