// The match's record: who plays which side under which rules, the last authoritative state
// and the locally predicted player. Written by the frame loop's match flow (`start_match`,
// `reset_round`, `apply_state`, the network events); the screens, the view and the console
// read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace game
