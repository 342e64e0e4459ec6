// The match's record: who plays which side under which rules, the last authoritative state
// and the locally predicted player, and the match flow that writes it (`start_match`,
// `reset_round`, `apply_state`, called by the frame loop as events and steps arrive); the
// screens, the view and the console read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "console/console.h"
#include "game/effects.h"
#include "game/menu.h"
#include "game/sampler.h"

#include "morvel_protocol/modes.h"
#include "morvel_sim/rules.h"
#include "morvel_sim/types.h"

struct MatchState {
    bool active = false;                 // a match is in progress
    std::string mode;                    // one of `morvel::modes` other than join; kept after the match ends
    std::array<std::string, 2> names;    // the players' names by side
    std::size_t local_side = 0;
    morvel::Rules rules;
    morvel::State state = morvel::initial_state(morvel::Rules{});
    morvel::Player predicted = morvel::initial_state(morvel::Rules{}).players[0];
    std::uint32_t reset_count = 0;  // rounds (and matches) started: the view starts afresh on a change
    std::uint32_t ping_ms = 0;      // the last round trip the connection measured
};

// An input sent online and not yet acknowledged.
struct PendingInput {
    std::uint32_t seq = 0;
    morvel::Input input;
};

// What the match flow writes: the match, and beside it the screen and status of the menus,
// the cues and flashes, the console's markers and rates (which restart with each round), the
// inputs awaiting acknowledgement (reconciled with each state), the input sampler (aimed
// afresh with each round) and the step clock (restarted with each match).
struct MatchFlow {
    MatchState& match;
    MenuState& menu;
    Effects& effects;
    ConsoleState& console;
    std::deque<PendingInput>& pending_inputs;
    InputSampler& input_sampler;
    float& step_accumulator;  // s
};

namespace game {

// Whether a match of this mode is a practice match against the bot.
constexpr bool is_practice(std::string_view match_mode) { return match_mode == morvel::modes::practice; }
// Whether a match of this mode is unranked: practice, p2p or dedicated. Any other mode
// counts as ranked, so a mode this client does not know keeps the debug tools locked.
constexpr bool is_unranked(std::string_view match_mode) {
    return match_mode == morvel::modes::practice || match_mode == morvel::modes::p2p ||
           match_mode == morvel::modes::dedicated;
}
// True while a ranked match is in progress: debug drawing and the unranked console commands
// are refused then.
inline bool ranked_play(const MatchState& match) { return match.active && !is_unranked(match.mode); }

// Whether the local player moves under its own input in state `s` of this match.
bool local_moves(const MatchState& match, const morvel::State& s);

// Begins a practice (side 0) or online (side = slot) match and its first round, on the
// Playing screen.
void start_match(const MatchFlow& flow, std::size_t side, std::array<std::string, 2> names, std::string mode,
                 const morvel::Rules& rules);
// Starts a round afresh: the predicted player from the state, the sampler aimed where it
// looks, no pending inputs, no markers, rates measured anew, a tick.
void reset_round(const MatchFlow& flow);
// Takes a new authoritative state: reconciles the prediction, records impacts, queues cues
// and flashes, shows the result at the end. A state of a new round only resets the round.
void apply_state(const MatchFlow& flow, const morvel::State& state);

}  // namespace game
