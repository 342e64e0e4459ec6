// The developer console's data: shot impact markers, the output and history rings with their
// capacities, and the per-frame measurement of frame and update rates.
//
// `ConsoleState` is the console's record (its settings, rings and counters live as long as
// the game and are never saved). `Game` holds one as `console`; this module and its
// commands write it, every other module reads it:
//   apply_state   -> console::record_impacts(game.console, old, next, local_side, allowed)
//   game::advance -> console::age_impacts(game.console.impact_markers, dt, lifetime)
//   every frame   -> console::measure(game.console, frame_time)   (added by ConsolePlugin)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "engine/app.h"
#include "morvel_sim/types.h"

// A shot's end point, kept for the debug overlay.
struct ImpactMarker {
    std::array<float, 3> from{};  // the shooter's eye point
    float age = 0.0f;             // s
    morvel::Shot shot;
    bool local = false;  // fired by the local player
};

// The kind of one output line, which sets its colour.
enum class ConsoleLineKind : std::uint8_t { Echo = 0, Reply = 1, Error = 2, Listing = 3 };

// The console's window, its settings (one per command) and its measurements.
struct ConsoleState {
    bool open = false;
    std::deque<ImpactMarker> impact_markers;
    std::deque<std::pair<ConsoleLineKind, std::string>> lines;
    std::string command_text;
    std::deque<std::string> history;
    std::optional<std::size_t> history_cursor;
    std::string history_stash;
    std::deque<float> net_graph_history;
    std::optional<float> impacts_time;  // sv_showimpacts_time; none means 4 s
    std::optional<float> time_scale;    // host_timescale; none means 1
    std::uint8_t sv_showimpacts = 0;
    std::uint8_t mat_wireframe = 0;
    bool sv_showtracers = false;
    bool sv_showhitboxes = false;
    bool show_collision = false;
    bool viewmodel_hidden = false;  // r_drawviewmodel, inverted
    bool hud_hidden = false;        // cl_drawhud, inverted
    bool cl_showpos = false;
    bool cl_showfps = false;
    bool net_graph = false;
    bool bot_stop = false;
    std::uint32_t frames_counted = 0;
    std::uint32_t updates_counted = 0;
    float measure_elapsed = 0.0f;
    float measured_fps = 0.0f;
    float updates_per_second = 0.0f;
};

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
void record_impacts(ConsoleState& console, const morvel::State& previous, const morvel::State& next, std::size_t local_side,
                    bool allowed);
// Ages every marker by dt and keeps those younger than `limit`.
void age_impacts(std::deque<ImpactMarker>& markers, float dt, float limit);
// Per frame: frame and update rates over windows of at least 0.4 s.
void measure(ConsoleState& console, float frame_time);

// Adds `measure` to the update chain, on the record `state` finds in the world (the game's).
struct ConsolePlugin {
    ConsoleState& (*state)(engine::World& world);
    void build(engine::App& app) const;
    void operator()(engine::App& app) const { build(app); }
};

}  // namespace console
