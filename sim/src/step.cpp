// The tick step: phase clock, countdown, live play with shots, round ends, the pause and
// the next round. Phases change only here.
#include <algorithm>
#include <cmath>

#include "morvel_sim/movement.h"
#include "morvel_sim/sim.h"
#include "round_start.h"
#include "slab.h"

namespace morvel {
namespace {

using detail::clip_axis;
using detail::epsilon;
using detail::infinity;

// An interval of 0.1 s lets a shooter holding fire shoot once every 6 ticks at a tick rate of 60:
// 0.1 becomes 5/60 on the next tick and reaches 0 on the sixth, which may fire again.
constexpr float fire_interval = 0.1f;    // s
constexpr float shot_range = 120.0f;     // m
constexpr std::uint32_t body_damage = 25;
constexpr std::uint32_t head_damage = 75;

// Snaps a timer to whole ticks and counts one tick off, so that it reaches exactly 0.
float snap(float timer, float rate) { return std::max(std::round(timer * rate) - 1.0f, 0.0f) / rate; }

// Assigning a default Player wipes health, ammo, timers and movement state in one go, so a field
// added to Player is reset each round unless it is saved and restored here like the two counters.
void reset_player(Player& p, float z, float yaw) {
    // Shots and hits count for the whole match.
    const std::uint32_t shots = p.shots;
    const std::uint32_t hits = p.hits;
    p = Player{};
    p.z = z;
    p.yaw = yaw;
    p.shots = shots;
    p.hits = hits;
}

void next_round(State& state, const Rules& rules) {
    const std::uint32_t r = state.round;
    state.round = r + 1;
    // The side follows the round number before the increment. With swapSides, an odd r puts player
    // 0 at -15 and turned by half a turn, while an even r gives the same places as initial_state.
    const std::uint32_t side = rules.swapSides ? r % 2 : 0;
    using detail::half_turn;
    using detail::spawn_z;
    reset_player(state.players[0], side == 0 ? spawn_z : -spawn_z, side == 0 ? 0.0f : half_turn);
    reset_player(state.players[1], side == 0 ? -spawn_z : spawn_z, side == 0 ? half_turn : 0.0f);
    state.winner.reset();
    // Later rounds count down the freeze time; the match's first round its own countdown.
    detail::start_round_clock(state, rules.freezeTime, rules);
}

// Both players move before either shoots, so the result of a shot does not depend on who moved
// first. Player 0 moves against the old position of player 1, who then moves against the new
// position of player 0.
void live(State& state, const std::array<Input, 2>& inputs, const Rules& rules,
          const std::array<const Player*, 2>& rewind, float rate, float dt) {
    Player& p0 = state.players[0];
    Player& p1 = state.players[1];
    move_player(p0, inputs[0], &p1, dt);
    move_player(p1, inputs[1], &p0, dt);
    // A player killed by the first shot still fires the second: both may die in one tick.
    resolve_shot(p0, p1, inputs[0], ShotTargets::opponent_and_arena, rewind[0], rate);
    resolve_shot(p1, p0, inputs[1], ShotTargets::opponent_and_arena, rewind[1], rate);
    // step has already counted the clock down, so time is exactly 0 on the tick the round runs
    // out.
    if (p0.hp > 0 && p1.hp > 0 && state.time > 0.0f) return;

    // The round is decided.
    if (p0.hp > p1.hp) {
        state.winner = 0;
    } else if (p1.hp > p0.hp) {
        state.winner = 1;
    } else {
        // Equal health is a draw, including both players at 0 after killing each other in one
        // tick.
        state.winner.reset();
    }
    // With both alive the clock ended the round. At 75 against 25 health, player 0 was picked
    // above, and without healthTiebreak that becomes a draw. After a kill one side is at 0 and the
    // winner stands.
    if (p0.hp > 0 && p1.hp > 0 && !rules.healthTiebreak) state.winner.reset();

    if (state.winner) {
        std::uint32_t& score = state.score[*state.winner];
        score += 1;
        // Reaching the goal skips the pause, and from then on step returns at once, which leaves
        // the final state and winner in place.
        if (score >= rules.goal) {
            state.phase = Phase::finished;
            state.time = 0.0f;
            return;
        }
    }
    state.phase = Phase::roundEnd;
    state.time = rules.roundEnd;
    // A pause of zero length starts the next round within this tick; waiting for pause() to do it
    // would cost one more tick.
    if (state.time == 0.0f) next_round(state, rules);
}

void pause(State& state, const std::array<Input, 2>& inputs, const Rules& rules, float rate, float dt) {
    if (state.time == 0.0f) {
        next_round(state, rules);
        return;
    }
    // Only the round's winner acts; the loser (and everyone after a draw) stays frozen.
    if (!state.winner) return;
    const std::size_t w = *state.winner;
    Player& winner = state.players[w];
    // This works only because there are two players, with w being 0 or 1.
    Player& loser = state.players[1 - w];
    if (rules.postRoundMove) {
        move_player(winner, inputs[w], nullptr, dt);
    } else {
        apply_look(winner, inputs[w]);
    }
    // With arena_only the shot can't hurt the loser, but it still uses ammo and counts in shots.
    if (rules.postRoundActions) resolve_shot(winner, loser, inputs[w], ShotTargets::arena_only, nullptr, rate);
}

}  // namespace

// Advances the match by one tick. An entry of rewind is the earlier state of the opponent that the
// shooter of the same index aims at, or null to test against the present one.
void step(State& state, const std::array<Input, 2>& inputs, const Rules& rules,
          const std::array<const Player*, 2>& rewind) {
    if (state.phase == Phase::finished) return;
    const float rate = static_cast<float>(rules.tickRate);
    const float dt = 1.0f / rate;
    // The clock runs before the phase code, so a phase sees 0 on the very tick its time ends.
    // Rounding to whole ticks keeps float error from building up: at 60 ticks per second, 0.05 s
    // goes to 2/60, 1/60 and then exactly 0.
    state.time = snap(state.time, rate);

    switch (state.phase) {
        case Phase::countdown:
            apply_look(state.players[0], inputs[0]);
            apply_look(state.players[1], inputs[1]);
            if (state.time == 0.0f) {
                // Nobody moves or shoots on this tick; the first live tick is the next one.
                state.phase = Phase::live;
                state.time = rules.roundTime;
            }
            break;
        case Phase::live:
            live(state, inputs, rules, rewind, rate, dt);
            break;
        case Phase::roundEnd:
            pause(state, inputs, rules, rate, dt);
            break;
        case Phase::finished:
            break;
    }
}

void step_with_rules(State& state, const std::array<Input, 2>& inputs, const Rules& rules) {
    step(state, inputs, rules, {nullptr, nullptr});
}

// Yaw 0 and pitch 0 look along -z, which is how the player at +15 faces the centre; positive pitch
// looks up. The result has unit length, so ray distances along it are in metres.
std::array<float, 3> view_direction(float yaw, float pitch) {
    const float cp = ::cosf(pitch);
    return {-::sinf(yaw) * cp, ::sinf(pitch), -::cosf(yaw) * cp};
}

// Must run once per tick for a player even when nothing is fired, because the cooldown and reload
// timers advance only here.
void resolve_shot(Player& shooter, Player& target, const Input& input, ShotTargets targets,
                  const Player* rewind, float rate) {
    shooter.cooldown = snap(shooter.cooldown, rate);
    if (shooter.reload > 0.0f) {
        shooter.reload = snap(shooter.reload, rate);
        // The magazine fills only when the reload ends, and the player may fire on that same tick.
        if (shooter.reload == 0.0f) shooter.ammo = magazine;
    }
    if (shooter.reload > 0.0f || shooter.movement.climb) return;

    // A reload wins over firing.
    if (input.reload && shooter.ammo < magazine) {
        shooter.reload = reload_time;
        return;
    }
    // Comparing with exactly 0 works because snap clamps the timer there.
    if (!(shooter.cooldown == 0.0f && input.fire && shooter.ammo > 0)) return;

    const auto origin = eye_position(shooter);
    const auto d = view_direction(shooter.yaw, shooter.pitch);
    // The rewound state decides only where the target is hit; damage goes to the present target.
    const auto boxes = hitboxes(rewind != nullptr ? *rewind : target);
    const float range = std::min(cast_ray(origin, d), shot_range);
    const float body = ray_box(origin, d, boxes[0]);
    const float head = ray_box(origin, d, boxes[1]);
    // With arena_only, n equals range and hit stays false. The strict comparison below also lets a
    // wall at the same distance as a hitbox stop the shot. Body at 10 and head at 9.8 gives n =
    // 9.8, a head shot.
    const float n = targets == ShotTargets::opponent_and_arena ? std::min(body, std::min(head, range)) : range;
    const bool hit = range > n;
    // A body entry equal to the head entry counts as a head shot.
    const bool head_shot = hit && n == head;

    shooter.lastShot = Shot{origin[0] + d[0] * n, origin[1] + d[1] * n, origin[2] + d[2] * n, head_shot, hit};
    shooter.shots += 1;
    shooter.ammo -= 1;
    shooter.cooldown = fire_interval;
    // Firing the last round starts a reload without any input.
    if (shooter.ammo == 0) shooter.reload = reload_time;

    if (hit) {
        shooter.hits += 1;
        const std::uint32_t damage = head_shot ? head_damage : body_damage;
        // Health is unsigned, so it is clamped instead of wrapping: 25 health hit for 75 becomes
        // 0.
        target.hp = target.hp > damage ? target.hp - damage : 0;
    }
}

// Returns the body first and the head second, the order resolve_shot relies on.
std::array<Aabb, 2> hitboxes(const Player& p) {
    const auto e = eye_position(p);
    const float S = ::sinf(p.yaw);
    const float C = ::cosf(p.yaw);
    // Stance up to 1 counts as not prone; 1.5 gives 0.5 and 2 gives 1.
    const float prone = std::max(p.movement.stance - 1.0f, 0.0f);

    // The body spans the feet, the feet end of a prone body (behind) and a point toward the eye.
    const float feet_x = p.x + S * (0.64f * prone);
    const float chest_x = p.x + (e[0] - p.x) * (0.62f - 0.18f * prone);
    const float feet_z = p.z + C * (0.64f * prone);
    const float chest_z = p.z + (e[2] - p.z) * (0.62f - 0.18f * prone);
    const float neck = e[1] - 0.2f;

    const Aabb body{
        std::min({p.x, feet_x, chest_x}) - player_radius,
        p.y,
        std::min({p.z, feet_z, chest_z}) - player_radius,
        std::max({p.x, feet_x, chest_x}) + player_radius,
        neck + 0.16f * prone,
        std::max({p.z, feet_z, chest_z}) + player_radius,
    };
    // The head box starts at the neck, 0.2 below the eye, and ends 0.19 above it. A prone body
    // rises past the neck, so the two boxes can overlap.
    const Aabb head{e[0] - 0.21f, neck, e[2] - 0.21f, e[0] + 0.21f, neck + 0.39f, e[2] + 0.21f};
    return {body, head};
}

float cast_ray(const std::array<float, 3>& o, const std::array<float, 3>& d) {
    // Level and rising rays never meet the floor, and skipping them avoids dividing by almost 0.
    // From 1.6 up with a y direction of -0.5, t is 3.2.
    float t = d[1] < -epsilon ? -o[1] / d[1] : infinity;  // the floor plane y = 0
    for (const Aabb& box : arena::geometry()) t = std::min(t, ray_box(o, d, box));
    return t;
}

float ray_box(const std::array<float, 3>& o, const std::array<float, 3>& d, const Aabb& box) {
    // Starting at 0 makes a box behind the origin a miss and gives 0 from inside a box. The three
    // axes narrow the same interval, so their order doesn't matter.
    float entry = 0.0f;
    float exit = infinity;
    if (!clip_axis(o[0], d[0], box.min_x, box.max_x, entry, exit)) return infinity;
    if (!clip_axis(o[1], d[1], box.min_y, box.max_y, entry, exit)) return infinity;
    if (!clip_axis(o[2], d[2], box.min_z, box.max_z, entry, exit)) return infinity;
    return entry;
}

}  // namespace morvel
