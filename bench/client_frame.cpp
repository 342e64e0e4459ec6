// CPU time of one whole client frame in a practice match, outside GL: the program's own
// plugins with no window (game::advance with its simulation steps and the bot, the console's
// measurement, the level's wireframe, the view, sound), the engine's transform propagation,
// the renderer's extraction of the frame, and every screen of the UI pass (HUD and overlay
// with all debug switches on) through a recording painter. The clock advances 1/60 s a
// frame. A figure, never pass/fail.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/app.h"
#include "engine/render.h"
#include "game/game.h"
#include "setup.h"
#include "ui/screens/screens.h"

namespace {

struct Client {
    engine::App app;
    double now = 0.0;

    Client() {
        // The profile is read from HOME: an empty one gives the defaults and nothing is written.
        const auto home = std::filesystem::temp_directory_path() / "vantor-bench-home";
        std::filesystem::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        app.set_clock([this] { return now; });
        app.add_plugin(engine::ui_plugin());
        add_modules(app);
        if (!app.world.get_resource<engine::Window>()) app.world.insert_resource(engine::Window{});
        app.world.resource<engine::Window>().focused = true;
        app.startup();

        Game& game = app.world.resource<Game>();
        restart(game);
        game.console.sv_showimpacts = 1;
        game.console.sv_showtracers = true;
        game.console.sv_showhitboxes = true;
        game.console.show_collision = true;
        game.console.cl_showpos = true;
        game.console.cl_showfps = true;
        game.console.net_graph = true;
    }

    static void restart(Game& game) {
        game::start_match(game, 0, {"Bench", "Bot"}, "practice", morvel::Rules{});
        game.menu.screen = Screen::Playing;
    }

    void frame(ui::Painter& painter) {
        now += 1.0 / 60.0;
        app.update();
        Game& game = app.world.resource<Game>();
        // The bot wins a match against a player who stands still: play another.
        if (game.match.state.phase == morvel::Phase::finished) restart(game);
        ui::ScreenContext context;
        context.available = {1280.0f, 800.0f};
        if (auto e = app.world.single<WorldCamera>()) {
            context.camera.transform = app.world.get<engine::Transform>(*e);
            context.camera.camera = app.world.get<engine::Camera>(*e);
        }
        ui::draw_screens(painter, ui_state(game), context);
        ui::next_frame(painter);
        benchmark::DoNotOptimize(engine::render::extract(app.world, 1280, 800));
    }
};

void BM_client_frame(benchmark::State& state) {
    Client client;
    ui::Painter painter = ui::recording_painter();
    // Past the countdown, into the live round.
    for (int i = 0; i < 300; ++i) client.frame(painter);
    for (auto _ : state) client.frame(painter);
}
BENCHMARK(BM_client_frame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
