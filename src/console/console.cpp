// Impact markers and the rate measurement of the developer console.
#include "console/console.h"

#include "morvel_sim/movement.h"

namespace console {

// Compares successive match states to turn new shots into markers, and turns counters into rates.
// `record_impacts` fills the marker ring and counts updates, even when marking is off;
// `age_impacts` removes old markers. `measure` counts frames and, once its window closes, reads
// and clears both counters together.
void record_impacts(ConsoleState& console, const morvel::State& previous, const morvel::State& next, std::size_t local_side,
                    bool allowed) {
    console.updates_counted += 1;
    if (!allowed || (console.sv_showimpacts == 0 && !console.sv_showtracers)) return;
    for (std::size_t p = 0; p < 2; ++p) {
        const morvel::Player& now = next.players[p];
        // A rise from 3 shots to 5 still gives one marker, from `lastShot`; a count that fell
        // gives none.
        if (now.shots <= previous.players[p].shots || !now.lastShot) continue;
        // Level 2 marks the local player's shots only.
        if (console.sv_showimpacts == 2 && p != local_side) continue;
        if (console.impact_markers.size() >= max_impact_markers) console.impact_markers.pop_front();
        console.impact_markers.push_back(ImpactMarker{morvel::eye_position(now), 0.0f, *now.lastShot, p == local_side});
    }
}

void age_impacts(std::deque<ImpactMarker>& markers, float dt, float limit) {
    for (ImpactMarker& m : markers) m.age += dt;
    // A marker whose age equals the limit goes too.
    std::erase_if(markers, [&](const ImpactMarker& m) { return !(m.age < limit); });
}

void measure(ConsoleState& console, float frame_time) {
    console.measure_elapsed += frame_time;
    console.frames_counted += 1;
    if (console.measure_elapsed < 0.4f) return;
    // Divides by the time really elapsed, not by 0.4: 30 frames in 0.5 s give 60.
    console.measured_fps = static_cast<float>(console.frames_counted) / console.measure_elapsed;
    console.updates_per_second = static_cast<float>(console.updates_counted) / console.measure_elapsed;
    if (console.net_graph) {
        if (console.net_graph_history.size() >= max_net_graph_samples) console.net_graph_history.pop_front();
        console.net_graph_history.push_back(console.updates_per_second);
    }
    console.measure_elapsed = 0.0f;
    console.frames_counted = 0;
    console.updates_counted = 0;
}

void ConsolePlugin::build(engine::App& app) const {
    app.add_system(engine::Schedule::Update, [state = state](engine::App& a) {
        measure(state(a.world), a.world.resource<engine::Time>().delta);
    });
}

}  // namespace console
