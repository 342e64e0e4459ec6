// The practice bot: aims with a wobble, reacts, fires in bursts and keeps its distance
// when it sees the opponent; otherwise runs to it along a waypoint network.
// Deterministic: its only memory is `firstSight` of its own player.
#pragma once

#include <cstddef>
#include <vector>

#include "morvel_sim/types.h"

namespace morvel {

// A point on the floor (m).
struct Xz {
    float x = 0.0f;
    float z = 0.0f;

    friend bool operator==(const Xz&, const Xz&) = default;
};

// Waypoints around the floor-standing solids and the shortest ground distance between
// every two of them (+infinity when unreachable).
struct WaypointGraph {
    static constexpr std::size_t max_waypoints = 4 * 29;

    std::vector<Xz> waypoints;
    std::vector<float> distances;  // row-major, waypoints.size() squared

    float distance(std::size_t from, std::size_t to) const { return distances[from * waypoints.size() + to]; }
};

// The bot's input for this tick for the player in `slot` (0 or 1). Writes only that
// player's firstSight.
Input bot_input_with_rules(State& state, std::size_t slot, Difficulty level, const Rules& rules);

// True when a player can walk straight from a to b without meeting a floor-standing solid.
// For a == b: whether the point is clear of every solid grown by the player radius.
bool ground_clear(Xz a, Xz b);

// The waypoint graph, built once (thread-safe) and kept for the life of the program.
const WaypointGraph& waypoint_graph();

}  // namespace morvel
