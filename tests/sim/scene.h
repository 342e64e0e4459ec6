// Helpers for building match scenes in tests: players placed by hand, inputs, rules.
#pragma once

#include <bit>
#include <cstdint>

#include "morvel_sim/types.h"

namespace morvel::test {

inline constexpr float pi = 3.1415927f;

// A player at rest standing on the floor (or on a top at height y).
inline Player standing(float x, float z, float yaw = 0.0f, float y = 0.0f) {
    Player p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.yaw = yaw;
    return p;
}

// An input that keeps the player's view and moves along the given axes.
inline Input walk(const Player& p, float x, float z) {
    Input in = neutral_input(p.yaw, p.pitch);
    in.x = x;
    in.z = z;
    return in;
}

inline Input look(float yaw, float pitch) { return neutral_input(yaw, pitch); }

// Rules that start live, so scenes need no countdown.
inline Rules live_rules() {
    Rules r;
    r.countdown = 0.0f;
    return r;
}

// A live state holding the two given players.
inline State live_state(const Player& p0, const Player& p1, const Rules& rules = live_rules()) {
    State s = initial_state(rules);
    s.phase = Phase::live;
    s.time = rules.roundTime;
    s.players = {p0, p1};
    return s;
}

inline std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

}  // namespace morvel::test
