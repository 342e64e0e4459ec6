// States taken from real bot matches, for round-trip tests of the wire forms.
#pragma once

#include <vector>

#include "morvel_sim/types.h"

namespace morvel::test_data {

// Every `every`-th state of a few bot-against-bot matches, to the finish. Half of them carry
// a sync frame, as the states of hosted matches do.
std::vector<State> bot_states(unsigned every = 7);

}  // namespace morvel::test_data
