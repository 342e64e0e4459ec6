// The duel driver: one hosted match fed by the two players' timed inputs.
//
// It stores each player's latest input, turns real time into whole ticks, drops inputs
// that grew too old, keeps a short history of sent states so that a shot can be judged
// against the target as the shooter saw it, and says when an update is due. One owner
// calls it from one thread; it reads no clock: every call takes `now`, a duration since
// an origin of the owner's choice.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "morvel_sim/types.h"

namespace morvel {

// A past state of the players, kept for rewinding shots.
struct RewindFrame {
    std::uint32_t tick = 0;
    std::uint32_t round = 0;
    std::array<Player, 2> players;
};

// Presses seen since the last tick, so that a press shorter than a tick is not lost.
struct Latched {
    bool jump = false;
    bool fire = false;
    bool reload = false;
};

struct InputSlot {
    Input input;                     // used every tick while fresh
    Latched latched;
    std::optional<Duration> arrival;  // absent: no stored input
    std::uint32_t seq = 0;           // of the stored input
    std::uint32_t view_tick = 0;     // latest sync tick the player reports having seen
    bool changed = false;            // the input changed since the slot was made or cleared
    std::uint32_t change_tick = 0;   // tick of the last change
};

class Duel {
public:
    // The most history slots valid rules can ask for: 120 ticks/s * 200 ms + 1.
    static constexpr std::size_t max_history = 25;

    // Starts a match of valid rules at `now`; `history` keeps rewind frames and a sync frame.
    Duel(const Rules& rules, bool history, Duration now);

    // Offers one player's input (player: 0 or 1).
    void record(std::size_t player, const Input& input, std::uint32_t seq, std::uint32_t round,
                std::uint32_t view_tick, Duration now);

    // Offers one input in the compact command form; undefined button bits drop it.
    void command(std::size_t player, const Command& command, Duration now);

    // Runs the ticks that real time calls for; true when an update should be sent.
    bool advance(Duration now);

    // Runs up to n ticks (at most 150 ms worth); true when an update should be sent.
    bool advance_ticks(Duration now, std::uint32_t n);

    State state;  // the match; owners read it to build updates
    std::array<std::optional<RewindFrame>, max_history> history;
    std::size_t history_size = 1;  // N: 1 without history (that slot is never used)
    std::array<InputSlot, 2> inputs;
    Rules rules;
    Duration clock{};          // the time of the last advance
    double accumulator = 0.0;  // s of real time not yet run as ticks
    std::uint32_t tick = 0;
    std::uint32_t last_sent = 0;
    bool force_update = false;

private:
    bool keeps_history() const { return state.sync.has_value(); }
    Input tick_input(std::size_t player, Duration now);
    const Player* rewind_target(std::size_t shooter) const;
};

}  // namespace morvel
