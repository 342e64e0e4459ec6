// States taken from real bot matches, for round-trip tests of the wire forms.
#include "bot_states.h"

#include "morvel_sim/bot.h"
#include "morvel_sim/sim.h"

namespace morvel::test_data {

std::vector<State> bot_states(unsigned every) {
    std::vector<State> states;
    const Difficulty pairs[][2] = {
        {Difficulty::hard, Difficulty::normal},
        {Difficulty::easy, Difficulty::hard},
    };
    for (const auto& levels : pairs) {
        Rules rules;
        rules.goal = 2;
        rules.swapSides = true;
        State state = initial_state(rules);
        for (unsigned tick = 0; state.phase != Phase::finished && tick < 60000; ++tick) {
            // Both inputs are taken from the same state before the step, so neither bot sees the
            // other's move.
            const Input a = bot_input_with_rules(state, 0, levels[0], rules);
            const Input b = bot_input_with_rules(state, 1, levels[1], rules);
            step_with_rules(state, {a, b}, rules);
            // every must not be 0, since it's a divisor. The finished state is kept whatever its
            // tick.
            if (tick % every == 0 || state.phase == Phase::finished) {
                State copy = state;
                // Even ticks get a frame: tick 14 carries {14, {7, 4}}. With an odd every, the
                // kept ticks alternate between even and odd.
                if (tick % 2 == 0) copy.sync = SyncFrame{tick, {tick / 2, tick / 3}};
                states.push_back(copy);
            }
        }
    }
    return states;
}

}  // namespace morvel::test_data
