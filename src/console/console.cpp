// Impact markers and the rate measurement of the developer console.
#include "console/console.h"


#include "game/game.h"
#include "morvel_sim/movement.h"

namespace console {

void record_impacts(Game& game, const morvel::State& previous, const morvel::State& next, std::size_t local_side,
                    bool allowed) {
    game.updates_counted += 1;
    if (!allowed || (game.sv_showimpacts == 0 && !game.sv_showtracers)) return;
    for (std::size_t p = 0; p < 2; ++p) {
        const morvel::Player& now = next.players[p];
        if (now.shots <= previous.players[p].shots || !now.lastShot) continue;
        // Level 2 marks the local player's shots only.
        if (game.sv_showimpacts == 2 && p != local_side) continue;
        if (game.impact_markers.size() >= max_impact_markers) game.impact_markers.pop_front();
        game.impact_markers.push_back(ImpactMarker{morvel::eye_position(now), 0.0f, *now.lastShot, p == local_side});
    }
}

void age_impacts(std::deque<ImpactMarker>& markers, float dt, float limit) {
    for (ImpactMarker& m : markers) m.age += dt;
    std::erase_if(markers, [&](const ImpactMarker& m) { return !(m.age < limit); });
}

void measure(Game& game, float frame_time) {
    game.measure_elapsed += frame_time;
    game.frames_counted += 1;
    if (game.measure_elapsed < 0.4f) return;
    game.measured_fps = static_cast<float>(game.frames_counted) / game.measure_elapsed;
    game.updates_per_second = static_cast<float>(game.updates_counted) / game.measure_elapsed;
    if (game.net_graph) {
        if (game.net_graph_history.size() >= max_net_graph_samples) game.net_graph_history.pop_front();
        game.net_graph_history.push_back(game.updates_per_second);
    }
    game.measure_elapsed = 0.0f;
    game.frames_counted = 0;
    game.updates_counted = 0;
}

void ConsolePlugin::build(engine::App& app) {
    app.add_system(engine::Schedule::Update, [](engine::App& a) {
        measure(a.world.resource<Game>(), a.world.resource<engine::Time>().delta);
    });
}

}  // namespace console
