// CPU time of the view's two every-frame systems, `view::animate` then `view::impacts`, for
// one frame of a practice match in motion: both players walking, each firing ten shots a
// second so that sparks are always in flight. No window; a figure, never pass/fail.
#include <benchmark/benchmark.h>

#include <cmath>

#include "arena/arena.h"
#include "camera.h"
#include "game/game.h"
#include "setup.h"
#include "models/models.h"
#include "view/view.h"

namespace {

struct Match {
    engine::World world;
    Game game = Game::with_profile(Profile::make_default());
    view::Motion motion;
    std::array<std::uint32_t, 2> seen{};
    double elapsed = 0.0;
    std::uint64_t frame = 0;

    Match() {
        models::spawn_pivots(world);
        arena::spawn_lights(world);
        view::setup_sparks(world);
        engine::Camera cam;
        cam.projection = engine::Perspective{0.9f, 1.6f, 0.04f, 600.0f};
        world.spawn(WorldCamera{}, cam, menu_camera::pose());
        engine::Camera vm;
        vm.order = 1;
        vm.clear = false;
        world.spawn(ViewModelCamera{}, vm, engine::RenderLayers::layer(1), engine::Transform{});

        game.match.active = true;
        game.match.mode = "practice";
        game.menu.screen = Screen::Playing;
        game.input_captured = true;
        game.match.state = morvel::initial_state(morvel::Rules{});
        game.match.state.players[1].z = 4.0f;  // near enough to be heard
        game.match.predicted = game.match.state.players[0];
        game.match.reset_count = 1;
    }

    // The state a match would have at this frame: walking in circles, a shot every 6 frames.
    void move(float dt) {
        const float t = static_cast<float>(elapsed);
        for (int side = 0; side < 2; ++side) {
            morvel::Player& p = game.match.state.players[side];
            p.vx = 4.15f * std::cos(t + side);
            p.vz = 4.15f * std::sin(t + side);
            p.x += p.vx * dt;
            p.z += p.vz * dt;
            p.yaw = t;
            p.movement.lean = 0.5f * std::sin(t);
            if (frame % 6 == static_cast<std::uint64_t>(side) * 3) {
                p.shots += 1;
                p.lastShot = morvel::Shot{p.x, 1.2f, p.z - 6.0f, false, side == 1};
            }
        }
        game.match.predicted = game.match.state.players[0];
        game.input_sampler.look_yaw = t;
    }
};

void BM_AnimateAndImpacts(benchmark::State& state) {
    Match m;
    const float dt = 1.0f / 120.0f;
    for (auto _ : state) {
        m.frame += 1;
        m.elapsed += dt;
        m.move(dt);
        view::animate(m.world, view_state(m.game), m.motion, dt, m.elapsed);
        view::impacts(m.world, m.game.match, dt, m.seen);
        m.game.effects.sound_queue.clear();
    }
    state.counters["sparks"] = static_cast<double>(m.world.with<view::Fleck>().size());
}
BENCHMARK(BM_AnimateAndImpacts);

// The menu frame, for comparison: the portrait only.
void BM_AnimateMenu(benchmark::State& state) {
    Match m;
    m.game.match.active = false;
    for (auto _ : state) {
        m.elapsed += 1.0 / 120.0;
        view::animate(m.world, view_state(m.game), m.motion, 1.0f / 120.0f, m.elapsed);
        view::impacts(m.world, m.game.match, 1.0f / 120.0f, m.seen);
    }
}
BENCHMARK(BM_AnimateMenu);

}  // namespace

BENCHMARK_MAIN();
