// Rule bounds and the initial state of a match.
#include "morvel_sim/types.h"

namespace morvel {

bool Rules::valid() const {
    // Unsigned wrap-around turns goal 0 into a huge value, so one test covers 1..50.
    if (!(goal - 1u < 50u)) return false;
    // Written so that every comparison with NaN fails.
    if (!(roundTime >= 1.0f && roundTime <= 600.0f)) return false;
    if (!(countdown >= 0.0f && countdown <= 30.0f)) return false;
    if (!(freezeTime >= 0.0f && freezeTime <= 30.0f)) return false;
    if (!(roundEnd >= 0.0f && roundEnd <= 30.0f)) return false;
    if (tickRate != 120 && tickRate != 60) return false;
    if (snapshotRate != 20 && snapshotRate != 30 && snapshotRate != 60 && snapshotRate != 120) return false;
    if (snapshotRate > tickRate) return false;
    if (maxRewindMs > 200) return false;
    if (!(inputTimeoutMs >= 50 && inputTimeoutMs <= 1000)) return false;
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
