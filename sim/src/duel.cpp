// The duel driver: inputs with arrival times, the tick clock, rewind history and the
// update cadence.
#include "morvel_sim/duel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "morvel_sim/sim.h"

namespace morvel {
namespace {

// Seconds of a non-negative duration as f64: whole seconds plus nanoseconds / 1e9.
double seconds(Duration d) {
    const auto ns = d.count();
    const auto whole = ns / 1'000'000'000;
    const auto nanos = ns % 1'000'000'000;
    return static_cast<double>(whole) + static_cast<double>(nanos) / 1e9;
}

// Takes its buttons from the same table as the command encoding, so a button added there also
// counts as a change in record.
bool same_buttons(const Input& a, const Input& b) {
    if (a.lean != b.lean) return false;
    for (const button::Held& h : button::held)
        if (a.*h.member != b.*h.member) return false;
    return true;
}

}  // namespace

Duel::Duel(const Rules& r, bool history_on, Duration now) : rules(r), clock(now) {
    if (history_on) {
        // One frame per tick of the rewind window plus one: 60 ticks/s with 250 ms gives 60 * 250
        // / 1000 + 1 = 16.
        history_size = static_cast<std::size_t>(rules.tickRate) * rules.maxRewindMs / 1000 + 1;
        // Owners pass valid rules; anything else is a broken invariant, not bad input.
        if (history_size > max_history) std::abort();
    }
    state = initial_state(rules);
    if (history_on) state.sync = SyncFrame{};
    // A match that starts live has its opening state as tick 0 in round 1, so shots can rewind to
    // it before advance_ticks stores a frame. A size of 1 could never pass the age test in
    // rewind_target, hence the minimum of 2.
    if (history_size >= 2 && state.phase == Phase::live) history[0] = RewindFrame{0, 1, state.players};
}

void Duel::record(std::size_t p, const Input& input, std::uint32_t seq, std::uint32_t round,
                  std::uint32_t view_tick, Duration now) {
    InputSlot& slot = inputs[p];
    if (keeps_history() && (seq <= slot.seq || round != state.round)) return;  // stale or another round
    // Rejected before the slot is touched: the previous input stays in force and the sequence
    // number is not used up.
    if (!std::isfinite(input.x) || !std::isfinite(input.z) || !std::isfinite(input.yaw) ||
        !std::isfinite(input.pitch)) {
        return;
    }
    // The view tick only rises and never passes the current tick, which keeps the unsigned tick -
    // vt in rewind_target from wrapping.
    if (view_tick >= slot.view_tick && view_tick <= tick) slot.view_tick = view_tick;

    if (keeps_history()) {
        const Input& old = slot.input;
        const bool differs = !slot.arrival || input.x != old.x || input.z != old.z || input.yaw != old.yaw ||
                             input.pitch != old.pitch || !same_buttons(input, old);
        if (differs) {
            // An early update follows a first change and any change after a quiet spell.
            const std::uint32_t interval = rules.tickRate / rules.snapshotRate;
            // With 60 ticks/s and 20 snapshots/s the interval is 3, so a change 4 ticks after the
            // last one forces an update. Input that changes every tick forces only the first and
            // then follows the regular cadence.
            if (!slot.changed || tick - slot.change_tick > interval) force_update = true;
            slot.changed = true;
            slot.change_tick = tick;
        }
    }

    slot.input = input;
    slot.arrival = now;
    slot.seq = seq;
    // A press that is released again before the next tick survives here until tick_input consumes
    // it.
    slot.latched.jump = slot.latched.jump || input.jump;
    slot.latched.fire = slot.latched.fire || input.fire;
    slot.latched.reload = slot.latched.reload || input.reload;
}

void Duel::command(std::size_t p, const Command& c, Duration now) {
    if (c.buttons > button::max_valid) return;
    record(p, command_input(c), c.seq, c.round, c.view_tick, now);
}

bool Duel::advance(Duration now) {
    const double elapsed = now < clock ? 0.0 : seconds(now - clock);
    // A stalled host loses time rather than running a burst of catch-up ticks.
    accumulator = std::min(accumulator + elapsed, 0.15);
    clock = now;
    const double step_length = 1.0 / static_cast<double>(rules.tickRate);
    std::uint32_t n = 0;
    // The tolerance absorbs rounding: at 60 ticks/s an elapsed 16666666 ns falls just short of
    // 1/60 s but still counts as a tick. The tiny negative remainder carries over to the next
    // call.
    while (accumulator + 0.000000001 >= step_length) {
        accumulator -= step_length;
        n += 1;
    }
    return advance_ticks(now, n);
}

// Consumes the latched presses even when the input has timed out, so an old press cannot surface
// later. When several ticks run in one call, a released press acts in the first only.
Input Duel::tick_input(std::size_t p, Duration now) {
    InputSlot& slot = inputs[p];
    const Latched latched = slot.latched;
    slot.latched = {};
    if (slot.arrival) {
        const Duration age = *slot.arrival > now ? Duration::zero() : now - *slot.arrival;
        if (age <= std::chrono::milliseconds(rules.inputTimeoutMs)) {
            Input in = slot.input;
            in.jump = in.jump || latched.jump;
            in.fire = in.fire || latched.fire;
            in.reload = in.reload || latched.reload;
            // Acknowledges only input a tick really uses; timed-out input leaves the old number.
            if (keeps_history()) state.sync->ack[p] = slot.seq;
            return in;
        }
    }
    // No usable input: stand still, keep looking where the player looked.
    const Player& me = state.players[p];
    return neutral_input(me.yaw, me.pitch);
}

// Finds the opponent as the shooter last saw them, or null if that frame is too old, was not
// stored or belongs to another round.
const Player* Duel::rewind_target(std::size_t shooter) const {
    if (!keeps_history()) return nullptr;
    const std::uint32_t vt = inputs[shooter].view_tick;
    // With 16 frames, a view 14 ticks behind passes (16 > 15) and one 15 behind fails (16 > 16).
    if (!(history_size > static_cast<std::size_t>(tick - vt + 1u))) return nullptr;
    const auto& frame = history[vt % history_size];
    if (!frame || frame->tick != vt || frame->round != state.round) return nullptr;
    return &frame->players[1 - shooter];
}

bool Duel::advance_ticks(Duration now, std::uint32_t n) {
    // At 60 ticks/s at most 9 ticks run per call; the excess is dropped.
    n = std::min(n, rules.tickRate * 150 / 1000);
    if (n == 0) return false;

    const std::uint32_t interval = rules.tickRate / rules.snapshotRate;
    bool due_any = false;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::array<Input, 2> tick_inputs{tick_input(0, now), tick_input(1, now)};
        // These pointers lead into the history, which is written only after the loop, so they stay
        // valid during the step.
        const std::array<const Player*, 2> rewind{tick_inputs[0].fire ? rewind_target(0) : nullptr,
                                                  tick_inputs[1].fire ? rewind_target(1) : nullptr};

        const std::uint32_t round = state.round;
        const Phase phase = state.phase;
        const std::uint32_t shots = state.players[0].shots + state.players[1].shots;

        step(state, tick_inputs, rules, rewind);
        tick += 1;
        if (keeps_history()) state.sync->tick = tick;

        if (state.round != round) {
            // Inputs belong to a round; sequence numbers and view ticks keep rising across rounds.
            for (InputSlot& slot : inputs) {
                slot.arrival.reset();
                slot.changed = false;
            }
        }

        bool due;
        if (force_update || tick - last_sent >= interval) {
            last_sent = tick;
            due = true;
        } else {
            // An update outside the cadence leaves last_sent alone, so the regular rhythm does not
            // shift.
            due = state.round != round || state.phase != phase ||
                  state.players[0].shots + state.players[1].shots != shots;
        }
        force_update = false;
        due_any = due_any || due;
        if (state.phase == Phase::finished) break;
    }
    if (!due_any) return false;

    // The history holds exactly the states sent during live play.
    if (history_size >= 2 && state.phase == Phase::live) {
        // Only the last tick of a call is stored, replacing whatever shared its place in the ring;
        // rewind_target therefore compares the tick and round of the frame it finds.
        history[tick % history_size] = RewindFrame{tick, state.round, state.players};
    }
    return true;
}

}  // namespace morvel
