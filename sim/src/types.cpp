// Rule bounds and the initial state of a match.
#include "morvel_sim/types.h"

namespace morvel {

bool Rules::valid() const {
    for (const RuleField& f : rule_fields)
        if (!f.holds(*this)) return false;
    return true;
}

Input neutral_input(float yaw, float pitch) {
    Input input;
    input.yaw = yaw;
    input.pitch = pitch;
    return input;
}

State initial_state(const Rules& rules) {
    State state;
    if (rules.countdown > 0.0f) {
        state.phase = Phase::countdown;
        state.time = rules.countdown;
    } else {
        state.phase = Phase::live;
        state.time = rules.roundTime;
    }
    state.players[0].z = 15.0f;
    state.players[0].yaw = 0.0f;
    state.players[1].z = -15.0f;
    state.players[1].yaw = 3.1415927f;
    return state;
}

}  // namespace morvel
