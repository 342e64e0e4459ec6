// The match flow: starting a match and its rounds, and taking each authoritative state with
// the prediction's reconciliation, the cues and flashes it brings and the result screen.
#include "game/match.h"

#include <algorithm>
#include <cmath>

#include "morvel_sim/movement.h"

namespace game {

namespace {

using morvel::Phase;

// std::round takes halves away from zero whatever the floating-point rounding mode, so the count
// of kept inputs is the same everywhere: 2.5 gives 3.
float round_half_away(float v) { return std::round(v); }

// Drops the inputs the authority has used and keeps those it has not seen yet.
void drop_acknowledged(std::deque<PendingInput>& pending, const morvel::State& old, const morvel::State& next,
                       std::size_t mine, const MatchState& match) {
    if (next.sync) {
        // Each side has its own acknowledged sequence number, so only the local side's entry
        // counts here.
        const std::uint32_t ack = next.sync->ack[mine];
        std::uint32_t prev_ack = ack;
        std::uint32_t n = 0;
        // n is the number of ticks the authority advanced between the two states, and so how many
        // inputs it can have used. Without an old sync it stays 0 and prev_ack equals ack, so only
        // inputs older than ack are dropped.
        if (old.sync) {
            prev_ack = old.sync->ack[mine];
            // A smaller tick (a new authority) counts as no time passed, never as a wrap.
            n = next.sync->tick > old.sync->tick ? next.sync->tick - old.sync->tick : 0;
        }
        while (!pending.empty() && pending.front().seq < ack) {
            pending.pop_front();
            if (n > 0) --n;
        }
        // When ack moved forward, at least one input carrying it was used, even if the older
        // inputs have already spent the tick count.
        if (ack > prev_ack && n == 0) n = 1;
        // Several pending inputs may share one sequence number, so the remaining ticks decide how
        // many of them go. With pending 4, 5, 5, 5, ack 5, previous ack 4 and 3 ticks passed, the
        // 4 goes first, then two of the 5s, and one 5 is left to replay.
        while (n > 0 && !pending.empty() && pending.front().seq == ack) {
            pending.pop_front();
            --n;
        }
    } else {
        // Without acknowledgements: keep the inputs of the last round trip and 16 ms more (the
        // host of a p2p match: 16 ms).
        const bool hosting = match.mode == morvel::modes::p2p && mine == 0;
        // The ping is capped at 160 ms, which bounds the replay after a latency spike. At 60 ticks
        // per second a ping of 50 gives 66 ms, or 3.96 steps, so the newest 4 inputs stay.
        const float latency =
            hosting ? 16.0f : static_cast<float>(std::min<std::uint32_t>(match.ping_ms, 160)) + 16.0f;
        const auto keep = static_cast<std::size_t>(
            round_half_away(latency * static_cast<float>(match.rules.tickRate) / 1000.0f));
        while (pending.size() > keep) pending.pop_front();
    }
}

// The sampler aims where the predicted player looks, with no sway, free look, switches or
// latched presses.
void aim_sampler(InputSampler& s, const morvel::Player& predicted) {
    s.free_look_yaw = s.free_look_pitch = 0.0f;
    s.sway_yaw = s.sway_pitch = s.sway_phase = 0.0f;
    s.look_yaw = predicted.yaw;
    s.look_pitch = predicted.pitch;
    // Built from the aim, so it must follow the two assignments above.
    s.prepared = morvel::neutral_input(s.look_yaw, s.look_pitch);
    s.stance_switch = 0;
    s.creep_switch = s.single_fire = s.free_look = false;
    s.fire_latch = s.fire_blocked = s.jump_latch = s.stand_latch = s.reload_latch = false;
}

}  // namespace

// After a round only its winner may move, and only if the rules allow it. In other phases
// apply_state discards the pending inputs and shows the authority's player unchanged.
bool local_moves(const MatchState& match, const morvel::State& s) {
    return s.phase == Phase::live ||
           (s.phase == Phase::roundEnd && s.winner == match.local_side && match.rules.postRoundMove);
}

void start_match(const MatchFlow& flow, std::size_t side, std::array<std::string, 2> names, std::string mode,
                 const morvel::Rules& rules) {
    MatchState& match = flow.match;
    match.local_side = side;
    match.names = std::move(names);
    match.mode = std::move(mode);
    flow.menu.screen = Screen::Playing;
    match.active = true;
    // Cleared before reset_round queues its Tick, which would otherwise be lost.
    flow.effects.sound_queue.clear();
    flow.step_accumulator = 0.0f;
    match.ping_ms = 0;
    flow.menu.status_text.clear();
    flow.effects.flash_timers = {};
    flow.effects.headshot_flash = false;
    flow.menu.leaderboard.reset();
    match.rules = rules;
    // The side and this state must be set before reset_round, which copies the predicted player
    // out of them.
    match.state = morvel::initial_state(rules);
    reset_round(flow);
}

void reset_round(const MatchFlow& flow) {
    ConsoleState& console = flow.console;
    console.impact_markers.clear();
    console.net_graph_history.clear();
    console.frames_counted = 0;
    console.updates_counted = 0;
    console.measure_elapsed = 0.0f;
    flow.match.reset_count += 1;
    flow.match.predicted = flow.match.state.players[flow.match.local_side];
    aim_sampler(flow.input_sampler, flow.match.predicted);
    flow.pending_inputs.clear();
    flow.effects.sound_queue.push_back(Cue::Tick);
}

void apply_state(const MatchFlow& flow, const morvel::State& next) {
    MatchState& match = flow.match;
    Effects& effects = flow.effects;
    // A copy, because match.state is overwritten below while the cues still compare old with new.
    const morvel::State old = match.state;
    const std::size_t mine = match.local_side;
    const std::size_t theirs = 1 - mine;
    match.state = next;
    match.predicted = next.players[mine];
    // Returning here keeps counters from two different rounds from being compared, which could
    // raise false shot, hit or hurt cues.
    if (next.round != old.round) {
        reset_round(flow);
        return;
    }

    console::record_impacts(flow.console, old, next, mine, !ranked_play(match));

    // Reconciliation: drop what the authority has used, replay the rest on its state.
    if (!is_practice(match.mode) && local_moves(match, next)) {
        drop_acknowledged(flow.pending_inputs, old, next, mine, match);
        const float step = 1.0f / static_cast<float>(match.rules.tickRate);
        const bool live = next.phase == Phase::live;
        for (const PendingInput& p : flow.pending_inputs) {
            // Prediction restarts from the authority's player and moves one tick per remaining
            // input. The opponent stands at the new state's position for the whole replay and is
            // left out once the round is no longer live.
            morvel::move_player(match.predicted, p.input, live ? &next.players[theirs] : nullptr, step);
        }
    } else {
        flow.pending_inputs.clear();
    }

    // Cues and flashes.
    const morvel::Player& me_old = old.players[mine];
    const morvel::Player& me = next.players[mine];
    // Several shots arriving in one state give a single cue and restart the flash timer once.
    if (me.shots != me_old.shots) {
        effects.flash_timers[flash_slot::own_shot] = 0.095f;
        effects.sound_queue.push_back(Cue::Shot);
    }
    if (next.players[theirs].shots != old.players[theirs].shots) {
        effects.flash_timers[flash_slot::enemy_shot] = 0.095f;
        effects.sound_queue.push_back(Cue::EnemyShot);
    }
    if (me.hits > me_old.hits) {
        effects.flash_timers[flash_slot::hit] = 0.19f;
        effects.headshot_flash = me.lastShot && me.lastShot->head;
        effects.sound_queue.push_back(Cue::Hit);
    }
    if (me.hp < me_old.hp) {
        effects.flash_timers[flash_slot::hurt] = 0.38f;
        effects.sound_queue.push_back(Cue::Hurt);
    }
    // Fires only on the step from exactly zero to a running reload, so later states of the same
    // reload stay silent.
    if (me.reload > 0.0f && me_old.reload == 0.0f) effects.sound_queue.push_back(Cue::Reload);

    // Phase.
    if (next.phase == old.phase) {
        // Ticks once per whole second: going from 2.1 to 1.9 changes the ceiling from 3 to 2 and
        // ticks, while 1.9 to 1.2 does not.
        if (next.phase == Phase::countdown && std::ceil(next.time) != std::ceil(old.time)) {
            effects.sound_queue.push_back(Cue::Tick);
        }
        if (next.phase == Phase::finished) flow.menu.screen = Screen::MatchResult;
    } else if (next.phase == Phase::roundEnd || next.phase == Phase::finished) {
        effects.sound_queue.push_back(next.winner == mine ? Cue::RoundWon : Cue::RoundLost);
        if (next.phase == Phase::finished) flow.menu.screen = Screen::MatchResult;
    } else if (next.phase == Phase::live) {
        effects.sound_queue.push_back(Cue::Go);
    }
}

}  // namespace game
