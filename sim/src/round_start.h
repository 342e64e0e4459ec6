// How a round begins, the same for a match's first round (initial_state) and every later
// one (the tick step). Internal to morvel_sim.
#pragma once

#include "morvel_sim/rules.h"
#include "morvel_sim/types.h"

namespace morvel::detail {

// Players start this far from the centre on the z axis, facing each other.
inline constexpr float spawn_z = 15.0f;  // m
inline constexpr float half_turn = 3.1415927f;

// A countdown of `countdown` seconds when there is one, otherwise live play for the whole round.
inline void start_round_clock(State& state, float countdown, const Rules& rules) {
    if (countdown > 0.0f) {
        state.phase = Phase::countdown;
        state.time = countdown;
    } else {
        state.phase = Phase::live;
        state.time = rules.roundTime;
    }
}

}  // namespace morvel::detail
