// Player movement: look, jump and ledge climb, gait, walking, gravity, stamina, stance,
// aim and lean, with collision against the arena and the opponent.
//
// Every formula is evaluated left to right in f32 exactly as written; the client's
// prediction replays these steps and must land on the host's bits.
#include <algorithm>
#include <cmath>

#include "morvel_sim/arena.h"
#include "morvel_sim/movement.h"
#include "slab.h"

namespace morvel {
namespace {

using detail::epsilon;
using detail::infinity;
using detail::slab_entry;

constexpr float climb_grow = 0.33999f;  // ledge and landing searches
constexpr float climb_reach = 0.48f;    // furthest ledge from the player, m
constexpr float climb_cost = 0.14f;     // stamina
constexpr float jump_cost = 0.18f;      // stamina; also the least stamina to start sprint/steady
constexpr float exertion_recovery = 0.8f;  // s
constexpr float lean_grow = 0.21f;
constexpr float lean_reach = 0.42f;  // m of sideways eye offset at full lean

// Gait: ground speeds in m/s and the shares of them that other movements keep.
constexpr float sprint_speed = 6.45f;
constexpr float sprint_strafe = 0.65f;     // share of the speed sideways while sprinting
constexpr float walk_speed = 4.15f;        // standing
constexpr float crouch_slowdown = 2.12f;   // m/s less at full crouch
constexpr float prone_slowdown = 1.18f;    // m/s less again from crouched to prone
constexpr float creep_speed = 1.24f;       // standing; the cap of a creeping walk
constexpr float creep_stance_slowdown = 0.3f;
constexpr float aim_slowdown = 0.44f;      // share lost at full aim
constexpr float lean_slowdown = 0.27f;     // share lost at full lean
constexpr float walk_strafe = 0.86f;       // share of the speed sideways
constexpr float backward_share = 0.72f;    // share of the speed backwards

// Accelerations toward the wanted velocity, m/s^2.
constexpr float reverse_accel = 26.0f;  // on the ground against the motion
constexpr float sprint_accel = 15.0f;
constexpr float walk_accel = 20.0f;
constexpr float air_accel = 3.6f;

constexpr float gravity = 24.0f;     // m/s^2
constexpr float jump_speed = 5.4f;   // m/s upward at take-off

// Stamina per second, and the stance, aim and lean rates (units per second).
constexpr float sprint_drain = 0.16f;
constexpr float steady_drain = 0.22f;
constexpr float stamina_regen = 0.23f;
constexpr float prone_rate = 3.8f;   // into and out of prone
constexpr float crouch_rate = 5.5f;  // between standing and crouched
constexpr float aim_rate = 5.0f;
constexpr float lean_rate = 6.0f;

// The rise of a ledge a climb may take, m (also the bounds Movement::valid holds a climb to).
constexpr float climb_min_rise = 0.1f;
constexpr float climb_max_rise = 1.35f;
// The landing: searched up to this far past the ledge's edge, and refused unless it lies at
// least this far past it, m.
constexpr float climb_land_search = 0.6f;
constexpr float climb_land_min = 0.18f;
// A climb lasts climb_time_base s plus climb_time_per_rise s for every metre of rise; the
// first share of it lifts the body, the rest moves it onto the ledge.
constexpr float climb_time_base = 0.28f;
constexpr float climb_time_per_rise = 0.18f;
constexpr float climb_lift_share = 0.68f;
constexpr float climb_move_share = 0.32f;  // the rest of the climb, written as its own f32
// Bounds Movement::valid holds a received climb to, m: its run along the ground and every
// coordinate's size.
constexpr float climb_max_run = 1.09f;
constexpr float climb_coordinate_limit = 32.0f;

// Movement::stance: 0 standing, 1 crouched, 2 prone; between two levels it is on its way.
// The share of a crouch is min(stance, stance_crouched), that of prone max(stance - stance_crouched, 0).
constexpr float stance_standing = 0.0f;
constexpr float stance_crouched = 1.0f;
constexpr float stance_prone = 2.0f;
// Jumping and climbing need a nearly upright player, sprinting an upright one, and both
// the forward axis pushed at least this far.
constexpr float jump_stance_max = 0.2f;
constexpr float sprint_stance_max = 0.1f;
constexpr float forward_push = 0.5f;

// The eye above the feet (eye_height standing), m: lowered by a full crouch, lowered again by
// going fully prone, and lowered by a full lean (by the lean's square).
constexpr float eye_crouch_drop = 0.53f;
constexpr float eye_prone_drop = 0.65f;
constexpr float eye_lean_drop = 0.12f;
// Fully prone, the head lies this far ahead of the feet, m.
constexpr float prone_head_reach = 0.68f;
// The walls that stop a lean are looked for this far below the fully leaned eye, m.
constexpr float lean_probe_drop = 0.2f;

// Two players touch when their centres are closer than body_width on both axes (two radii);
// the test of who is beside whom uses a hair less, so that bodies exactly in contact may
// still slide past each other.
constexpr float body_width = 2.0f * player_radius;
static_assert(body_width == 0.68f, "derived, it stays the value every recorded match was played with");
constexpr float body_beside = 0.67999f;
// How far the centre of a player may go from the middle of the arena on each axis: the
// outer walls less the radius, m.
constexpr float arena_limit_x = arena::half_x - player_radius;
constexpr float arena_limit_z = arena::half_z - player_radius;
static_assert(arena_limit_x == 13.66f && arena_limit_z == 17.66f,
              "derived, they stay the values every recorded match was played with");

float clamp_axis(float v) { return std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f; }

float smooth(float u) { return u * u * (3.0f - 2.0f * u); }

float sign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }

// Moves `value` toward `target` by at most `rate` (>= 0).
float approach(float value, float target, float rate) { return value + std::clamp(target - value, -rate, rate); }

// Tries to start a ledge climb along the view. On success the climb is stored and the
// stamina paid; returns whether it began.
bool try_climb(Player& p, const Player* other, float S, float C) {
    const auto boxes = arena::geometry();
    Movement& m = p.movement;

    // Nearest ledge ahead; among ties within epsilon the highest top wins.
    float best = infinity;
    float ledge = 0.0f;
    for (const Aabb& box : boxes) {
        if (!(box.max_y > p.y + epsilon)) continue;
        const float t = slab_entry(p.x, p.z, -S, -C, box, climb_grow);
        if (t == infinity || t > climb_reach || t > best + epsilon) continue;
        if (t < best - epsilon) {
            ledge = box.max_y;
        } else {
            ledge = std::max(ledge, box.max_y);
        }
        best = t;
    }
    const float rise = ledge - p.y;
    if (!(rise >= climb_min_rise && rise <= climb_max_rise)) return false;

    // Stop short of anything standing on the ledge.
    float land = best + climb_land_search;
    for (const Aabb& box : boxes) {
        if (box.max_y > ledge + epsilon && box.min_y <= ledge + epsilon) {
            land = std::min(land, slab_entry(p.x, p.z, -S, -C, box, climb_grow));
        }
    }
    if (land < best + climb_land_min) return false;

    const float lx = p.x - S * land;
    const float lz = p.z - C * land;
    if (other != nullptr && std::fabs(other->x - lx) < body_width && std::fabs(other->z - lz) < body_width) {
        return false;
    }

    // The landing point must lie on a box whose top is the ledge itself.
    const bool supported = std::any_of(boxes.begin(), boxes.end(), [&](const Aabb& box) {
        return box.max_y == ledge && box.min_x < lx && lx < box.max_x && box.min_z < lz && lz < box.max_z;
    });
    if (!supported) return false;

    m.climb = Climb{{p.x, p.y, p.z}, {lx, ledge, lz}, 0.0f};
    m.stamina = std::max(m.stamina - climb_cost, 0.0f);
    m.recovery = exertion_recovery;
    return true;
}

void walk(Player& p, const Player* other, float ax, float az, float S, float C, float dt) {
    const Movement& m = p.movement;
    float speed;
    float strafe;
    if (m.sprinting) {
        speed = sprint_speed;
        strafe = sprint_strafe;
    } else {
        const float s = m.stance;
        const float base = walk_speed - crouch_slowdown * std::min(s, stance_crouched) -
                           prone_slowdown * std::max(s - stance_crouched, 0.0f);
        speed = m.creeping ? std::min(base, creep_speed - creep_stance_slowdown * s) : base;
        speed = speed * (1.0f - aim_slowdown * m.aim) * (1.0f - lean_slowdown * std::fabs(m.lean));
        strafe = walk_strafe;
    }
    const float n = std::max(::hypotf(ax, az), 1.0f);
    const float k = speed / n;
    const float side = ax * k * strafe;
    const float ahead = az * k * (az < 0.0f ? backward_share : 1.0f);
    const float wanted_x = C * side - S * ahead;
    const float wanted_z = -S * side - C * ahead;
    const float dvx = wanted_x - p.vx;
    const float dvz = wanted_z - p.vz;

    float accel;
    bool steer = true;
    if (p.grounded) {
        if (p.vx * dvx + p.vz * dvz < 0.0f) {
            accel = reverse_accel;  // turning against the motion
        } else if (m.sprinting) {
            accel = sprint_accel;
        } else {
            accel = walk_accel;
        }
    } else {
        accel = air_accel;
        steer = !(side == 0.0f && ahead == 0.0f);  // no input in the air keeps the velocity
    }
    if (steer) {
        const float f = std::min(accel * dt / std::max(::hypotf(dvx, dvz), epsilon), 1.0f);
        p.vx += dvx * f;
        p.vz += dvz * f;
    }
    move_axis(p, Axis::x, other, dt);
    move_axis(p, Axis::z, other, dt);
}

// Advances a climb by one step. Returns true while it continues.
bool climb_step(Player& p, const Player* other, float dt) {
    Climb& c = *p.movement.climb;
    const float h = c.end[1] - c.start[1];
    const float prog = std::min(c.progress + dt / (climb_time_per_rise * h + climb_time_base), 1.0f);
    const float a = std::min(prog / climb_lift_share, 1.0f);
    const float b = std::clamp((prog - climb_lift_share) / climb_move_share, 0.0f, 1.0f);
    const float sb = smooth(b);
    p.grounded = false;
    p.y = smooth(a) * h + c.start[1];
    p.vy = 0.0f;
    p.vx = ((c.end[0] - c.start[0]) * sb + c.start[0] - p.x) / dt;
    p.vz = ((c.end[2] - c.start[2]) * sb + c.start[2] - p.z) / dt;
    // Walls and the other player still block the climb.
    move_axis(p, Axis::x, other, dt);
    move_axis(p, Axis::z, other, dt);
    p.vx = 0.0f;
    p.vz = 0.0f;
    if (prog < 1.0f) {
        c.progress = prog;
        return true;
    }
    p.movement.climb.reset();
    return false;
}

void fall(Player& p, float dt) {
    // The highest top below the feet whose footprint, grown by the radius, holds the player.
    float ground = 0.0f;
    for (const Aabb& box : arena::geometry()) {
        if (box.max_y <= p.y + epsilon && box.max_y > ground &&
            box.min_x - player_radius + epsilon < p.x && p.x < box.max_x + player_radius - epsilon &&
            box.min_z - player_radius + epsilon < p.z && p.z < box.max_z + player_radius - epsilon) {
            ground = box.max_y;
        }
    }
    p.vy = p.vy - gravity * dt;
    p.y = p.y + p.vy * dt;
    p.grounded = ground >= p.y;
    if (p.grounded) {
        p.y = ground;
        p.vy = 0.0f;
    }
}

void stamina_and_stance(Player& p, const Input& in, float dt) {
    Movement& m = p.movement;
    const bool moving = p.grounded && ::hypotf(p.vx, p.vz) > epsilon;
    m.sprinting = m.sprinting && moving;
    m.steady = m.steady && p.grounded;
    if (m.sprinting || m.steady) {
        const float rate = m.steady ? steady_drain : sprint_drain;
        m.stamina = std::max(m.stamina - rate * dt, 0.0f);
        m.recovery = exertion_recovery;
    } else if (m.recovery > 0.0f) {
        m.recovery = std::max(m.recovery - dt, 0.0f);
    } else if (p.grounded) {
        m.stamina = std::min(m.stamina + stamina_regen * dt, 1.0f);
    }
    p.crouch = in.crouch && !in.prone;
    if (p.grounded) {
        float target;
        float rate;
        if (in.prone) {
            target = stance_prone;
            rate = prone_rate;
        } else {
            target = in.crouch ? stance_crouched : stance_standing;
            rate = m.stance > stance_crouched ? prone_rate : crouch_rate;
        }
        m.stance = approach(m.stance, target, rate * dt);
    }
}

void lean(Player& p, const Input& in, bool climbing, float S, float C, float dt) {
    Movement& m = p.movement;
    // Only a grounded player who went through the stance update may lean, and not prone.
    const float target = (p.grounded && !climbing && !in.prone && m.stance <= stance_crouched) ? sign(in.lean) : 0.0f;
    m.lean = approach(m.lean, target, lean_rate * dt);
    if (m.lean == 0.0f) return;

    // Walls limit how far the head may move sideways.
    const float sigma = sign(m.lean);
    const float s = m.stance;
    const float h = ((eye_height - eye_crouch_drop * std::min(s, stance_crouched)) -
                     eye_prone_drop * std::max(s - stance_crouched, 0.0f)) +
                    p.y - eye_lean_drop - lean_probe_drop;
    float d = std::fabs(m.lean) * lean_reach;
    for (const Aabb& box : arena::geometry()) {
        if (box.min_y <= h && h < box.max_y) {
            d = std::min(d, slab_entry(p.x, p.z, sigma * C, -sigma * S, box, lean_grow));
        }
    }
    m.lean = sigma * d / lean_reach;
}

}  // namespace

void apply_look(Player& player, const Input& input) {
    if (std::isfinite(input.yaw)) player.yaw = ::fmodf(input.yaw, full_turn);
    if (std::isfinite(input.pitch)) player.pitch = std::clamp(input.pitch, -max_pitch, max_pitch);
}

void move_player(Player& p, const Input& in, const Player* other, float dt) {
    Movement& m = p.movement;

    // 1-2. Look and axes.
    apply_look(p, in);
    const float ax = clamp_axis(in.x);
    const float az = clamp_axis(in.z);
    const float S = ::sinf(p.yaw);
    const float C = ::cosf(p.yaw);

    // 3. Jump and climb.
    if (!in.jump) {
        m.jumpHeld = false;
    } else {
        const bool was_held = m.jumpHeld;
        m.jumpHeld = true;
        if (p.grounded && !in.prone && !in.crouch && m.stance < jump_stance_max) {
            // Holding jump is enough to climb; a jump needs a fresh press.
            const bool climbed = az > forward_push && m.stamina >= climb_cost && try_climb(p, other, S, C);
            if (!climbed && !was_held && m.stamina >= jump_cost) {
                p.vy = jump_speed;
                m.stamina = std::max(m.stamina - jump_cost, 0.0f);
                m.recovery = exertion_recovery;
            }
        }
    }
    const bool climbing = m.climb.has_value();

    // 4. Gait flags.
    if (in.creep) {
        m.creeping = !climbing;
        m.sprinting = false;
    } else {
        m.creeping = false;
        m.sprinting = az > forward_push && in.sprint && p.grounded && !climbing && !in.crouch && !in.prone &&
                      m.stance < sprint_stance_max && !in.aim && !in.fire && in.lean == 0 && !in.reload &&
                      p.reload <= 0.0f && m.stamina > 0.0f && (m.sprinting || m.stamina >= jump_cost);
    }
    m.steady = in.aim && in.steady && !in.reload && p.reload <= 0.0f && !climbing && p.grounded &&
               m.stamina > 0.0f && (m.steady || m.stamina >= jump_cost);

    // 5-7. Horizontal motion, then (unless a climb goes on) vertical motion and stamina.
    bool mid_climb = false;
    if (climbing) {
        mid_climb = climb_step(p, other, dt);
        if (mid_climb) p.crouch = in.crouch && !in.prone;
    } else {
        walk(p, other, ax, az, S, C, dt);
    }
    if (!mid_climb) {
        fall(p, dt);
        stamina_and_stance(p, in, dt);
    }

    // 8. Aim.
    const float aim_target = (in.aim && !climbing && !in.reload && p.reload <= 0.0f) ? 1.0f : 0.0f;
    m.aim = approach(m.aim, aim_target, aim_rate * dt);

    // 9. Lean.
    lean(p, in, climbing, S, C, dt);
}

void move_axis(Player& p, Axis axis, const Player* other, float dt) {
    const bool on_x = axis == Axis::x;
    float& pos = on_x ? p.x : p.z;
    float& vel = on_x ? p.vx : p.vz;
    const float cross = on_x ? p.z : p.x;
    const float limit = on_x ? arena_limit_x : arena_limit_z;

    const float c = pos;
    const float target = c + vel * dt;
    float n = std::clamp(target, -limit, limit);

    // A blocker only stops a player approaching from outside; one already inside may leave.
    auto block = [&](float lo, float hi) {
        if (c <= lo + epsilon) n = std::min(n, lo);
        if (c >= hi - epsilon) n = std::max(n, hi);
    };
    for (const Aabb& box : arena::geometry()) {
        if (!(box.max_y > p.y + epsilon)) continue;  // boxes below the feet never block
        const float cross_lo = on_x ? box.min_z : box.min_x;
        const float cross_hi = on_x ? box.max_z : box.max_x;
        if (cross_lo - player_radius + epsilon < cross && cross < cross_hi + player_radius - epsilon) {
            const float lo = on_x ? box.min_x : box.min_z;
            const float hi = on_x ? box.max_x : box.max_z;
            block(lo - player_radius, hi + player_radius);
        }
    }
    if (other != nullptr) {
        const float other_cross = on_x ? other->z : other->x;
        const float other_pos = on_x ? other->x : other->z;
        if (std::fabs(cross - other_cross) < body_beside) block(other_pos - body_width, other_pos + body_width);
    }

    pos = n;
    if (n != target) vel = 0.0f;
}

std::array<float, 3> eye_position(const Player& p) {
    const float S = ::sinf(p.yaw);
    const float C = ::cosf(p.yaw);
    const float s = p.movement.stance;
    const float l = p.movement.lean;
    const float prone_share = std::max(s - stance_crouched, 0.0f);
    float ex = p.x + C * (lean_reach * l);
    const float ey = (eye_height - eye_crouch_drop * std::min(s, stance_crouched) - eye_prone_drop * prone_share -
                      (l * l) * eye_lean_drop) +
                     p.y;
    float ez = p.z - (lean_reach * l) * S;
    if (prone_share > 0.0f) {
        // Going prone pushes the head forward, but not into a box.
        float reach = prone_head_reach * prone_share;
        for (const Aabb& box : arena::geometry()) {
            if (box.min_y <= ey && ey < box.max_y) {
                reach = std::min(reach, slab_entry(ex, ez, -S, -C, box, lean_grow));
            }
        }
        ex -= S * reach;
        ez -= C * reach;
    }
    return {ex, ey, ez};
}

bool Movement::valid() const {
    // Written so that NaN fails every test.
    if (!(stance >= stance_standing && stance <= stance_prone)) return false;
    if (!(std::fabs(lean) <= 1.0f)) return false;
    if (!(aim >= 0.0f && aim <= 1.0f)) return false;
    if (!(stamina >= 0.0f && stamina <= 1.0f)) return false;
    if (!(recovery >= 0.0f && recovery <= 1.0f)) return false;
    if (!climb) return true;
    const Climb& c = *climb;
    if (!(c.progress >= 0.0f && c.progress <= 1.0f)) return false;
    const float rise = c.end[1] - c.start[1];
    if (!(rise >= climb_min_rise && rise <= climb_max_rise)) return false;
    if (!(::hypotf(c.end[0] - c.start[0], c.end[2] - c.start[2]) <= climb_max_run)) return false;
    for (float v : {c.start[0], c.start[1], c.start[2], c.end[0], c.end[1], c.end[2]}) {
        if (!(std::fabs(v) < climb_coordinate_limit)) return false;
    }
    return true;
}

}  // namespace morvel
