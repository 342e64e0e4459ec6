// The developer console's data: shot impact markers, the output and history rings with their
// capacities, and the per-frame measurement of frame and update rates.
//
// `Game` holds the console's fields (its settings, rings and counters live as long as the
// game and are never saved); this module says what they mean and keeps them:
//   apply_state   -> console::record_impacts(game, old, next, local_side, allowed)
//   game::advance -> console::age_impacts(game.impact_markers, dt, lifetime)
//   every frame   -> console::measure(game, frame_time)   (added by ConsolePlugin)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "engine/app.h"
#include "morvel_sim/types.h"

struct Game;

// A shot's end point, kept for the debug overlay.
struct ImpactMarker {
    std::array<float, 3> from{};  // the shooter's eye point
    float age = 0.0f;             // s
    morvel::Shot shot;
    bool local = false;  // fired by the local player
};

// The kind of one output line, which sets its colour.
enum class ConsoleLineKind : std::uint8_t { Echo = 0, Reply = 1, Error = 2, Listing = 3 };

namespace console {

// Capacities of the console's rings; when one is full the oldest entry gives way.
inline constexpr std::size_t max_impact_markers = 128;
inline constexpr std::size_t max_console_lines = 256;
inline constexpr std::size_t max_console_history = 64;
inline constexpr std::size_t max_net_graph_samples = 50;

// Seconds a marker stays when `sv_showimpacts_time` is unset.
inline constexpr float default_impacts_time = 4.0f;

// Records the shots that appeared between two states as impact markers (when allowed and
// switched on); counts every call as one update.
void record_impacts(Game& game, const morvel::State& previous, const morvel::State& next, std::size_t local_side,
                    bool allowed);
// Ages every marker by dt and keeps those younger than `limit`.
void age_impacts(std::deque<ImpactMarker>& markers, float dt, float limit);
// Per frame: frame and update rates over windows of at least 0.4 s.
void measure(Game& game, float frame_time);

// Adds `measure` to the update chain.
struct ConsolePlugin {
    static void build(engine::App& app);
    void operator()(engine::App& app) const { build(app); }
};

}  // namespace console
