// Rule bounds and the initial state of a match.
#include "morvel_sim/types.h"

#include "round_start.h"

namespace morvel {

// Stops at the first bound that fails.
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

// Only the sign of lean survives the packing, as one bit per side.
std::uint16_t input_buttons(const Input& in) {
    std::uint16_t b = 0;
    for (const button::Held& h : button::held)
        if (in.*h.member) b |= h.bit;
    if (in.lean < 0) b |= button::lean_left;
    if (in.lean > 0) b |= button::lean_right;
    return b;
}

Input command_input(const Command& c) {
    Input in;
    in.x = c.x;
    in.z = c.z;
    in.yaw = c.yaw;
    in.pitch = c.pitch;
    for (const button::Held& h : button::held) in.*h.member = (c.buttons & h.bit) != 0;
    // Both lean bits together cancel to 0, so a command always yields -1, 0 or 1.
    in.lean = static_cast<std::int8_t>(((c.buttons & button::lean_right) != 0 ? 1 : 0) -
                                       ((c.buttons & button::lean_left) != 0 ? 1 : 0));
    return in;
}

// Places the players as next_round does for an even round, but takes its clock from countdown
// instead of freezeTime. Fields not set here keep their defaults.
State initial_state(const Rules& rules) {
    State state;
    detail::start_round_clock(state, rules.countdown, rules);
    state.players[0].z = detail::spawn_z;
    state.players[0].yaw = 0.0f;
    state.players[1].z = -detail::spawn_z;
    state.players[1].yaw = detail::half_turn;
    return state;
}

}  // namespace morvel
