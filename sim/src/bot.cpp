// The practice bot and its waypoint network.
#include "morvel_sim/bot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "morvel_sim/arena.h"
#include "morvel_sim/movement.h"
#include "morvel_sim/sim.h"
#include "slab.h"

namespace morvel {
namespace {

using detail::epsilon;
using detail::infinity;

struct Level {
    float fire_cycle;   // s, period of the fire bursts
    float fire_window;  // s, firing part of each cycle
    float reaction;     // s from first sight to the first shot
    float wobble;       // rad, amplitude of the aim error
    float turn_rate;    // rad/s
    float move_scale;   // length of the movement axes
};

// Indexed by the Difficulty number.
constexpr std::array<Level, 3> levels{{
    {1.42f, 0.32f, 0.65f, 0.09f, 2.8f, 0.57f},
    {1.18f, 0.55f, 0.39f, 0.051f, 4.8f, 0.78f},
    {1.05f, 0.74f, 0.22f, 0.023f, 7.5f, 0.99f},
}};

constexpr float waypoint_margin = 0.21f;  // m beyond a solid's grown corner

bool stands_on_floor(const Aabb& box) { return box.min_y < epsilon; }

float distance(Xz a, Xz b) { return ::hypotf(a.x - b.x, a.z - b.z); }

WaypointGraph build_graph() {
    WaypointGraph g;
    for (const Aabb& box : arena::geometry()) {
        if (!stands_on_floor(box)) continue;
        const float x0 = (box.min_x - player_radius) - waypoint_margin;
        const float x1 = (box.max_x + player_radius) + waypoint_margin;
        const float z0 = (box.min_z - player_radius) - waypoint_margin;
        const float z1 = (box.max_z + player_radius) + waypoint_margin;
        for (Xz corner : {Xz{x0, z0}, Xz{x0, z1}, Xz{x1, z0}, Xz{x1, z1}}) {
            if (std::fabs(corner.x) < arena::half_x && std::fabs(corner.z) < arena::half_z && ground_clear(corner, corner)) {
                g.waypoints.push_back(corner);
            }
        }
    }
    const std::size_t n = g.waypoints.size();
    g.distances.assign(n * n, infinity);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            if (ground_clear(g.waypoints[i], g.waypoints[j])) g.distances[i * n + j] = distance(g.waypoints[i], g.waypoints[j]);
        }
    }
    // Floyd-Warshall, in this exact loop order (it decides ties and rounding).
    for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                const float via = g.distances[i * n + k] + g.distances[k * n + j];
                if (via < g.distances[i * n + j]) g.distances[i * n + j] = via;
            }
        }
    }
    return g;
}

// The next point toward the goal g, searched in mirrored coordinates from p.
Xz route(Xz p, Xz g) {
    if (ground_clear(p, g)) return g;
    const WaypointGraph& graph = waypoint_graph();
    const auto& w = graph.waypoints;

    Xz q = g;
    if (!ground_clear(g, g)) {
        // The goal stands inside a grown solid: aim at the waypoint nearest to it.
        float nearest = infinity;
        for (const Xz& point : w) {
            const float d = distance(point, g);
            if (d < nearest) {
                nearest = d;
                q = point;
            }
        }
    }
    std::array<float, WaypointGraph::max_waypoints> goal{};
    for (std::size_t i = 0; i < w.size(); ++i) goal[i] = ground_clear(w[i], q) ? distance(w[i], q) : infinity;

    float best = infinity;
    Xz next = q;
    for (std::size_t j = 0; j < w.size(); ++j) {
        const float d0 = distance(p, w[j]);
        // Never the waypoint the bot already stands on.
        if (d0 < 0.12f || !ground_clear(p, w[j])) continue;
        for (std::size_t i = 0; i < w.size(); ++i) {
            const float total = (graph.distance(j, i) + d0) + goal[i];
            if (total < best) {
                best = total;
                next = w[j];
            }
        }
    }
    return next;
}

}  // namespace

const WaypointGraph& waypoint_graph() {
    static const WaypointGraph graph = build_graph();
    return graph;
}

bool ground_clear(Xz a, Xz b) {
    const float dx = b.x - a.x;
    const float dz = b.z - a.z;
    const float rect_min_x = std::min(a.x, b.x);
    const float rect_max_x = std::max(a.x, b.x);
    const float rect_min_z = std::min(a.z, b.z);
    const float rect_max_z = std::max(a.z, b.z);
    for (const Aabb& box : arena::geometry()) {
        if (!stands_on_floor(box)) continue;
        const float gx0 = box.min_x - player_radius;
        const float gx1 = box.max_x + player_radius;
        const float gz0 = box.min_z - player_radius;
        const float gz1 = box.max_z + player_radius;
        if (!(gx0 + epsilon < rect_max_x && rect_min_x < gx1 - epsilon && gz0 + epsilon < rect_max_z &&
              rect_min_z < gz1 - epsilon)) {
            continue;
        }
        if (std::fabs(dx) < epsilon || std::fabs(dz) < epsilon) return false;
        // Slab intervals of the unbounded line a + s (b - a).
        const float tx1 = (gx0 - a.x) / dx;
        const float tx2 = (gx1 - a.x) / dx;
        const float tz1 = (gz0 - a.z) / dz;
        const float tz2 = (gz1 - a.z) / dz;
        const float entry = std::max(std::min(tx1, tx2), std::min(tz1, tz2));
        const float exit = std::min(std::max(tx1, tx2), std::max(tz1, tz2));
        if (exit > entry) return false;
    }
    return true;
}

Input bot_input_with_rules(State& state, std::size_t slot, Difficulty difficulty, const Rules& rules) {
    Player& me = state.players[slot];
    const Player& opp = state.players[1 - slot];
    Input input = neutral_input(me.yaw, me.pitch);
    if (state.phase != Phase::live) return input;

    const Level& level = levels[static_cast<std::size_t>(difficulty)];
    const float t = rules.roundTime - state.time;  // s since the round went live
    const std::uint32_t r = state.round;

    // Sight line: to a point below the opponent's eye, or to the eye itself.
    const auto e = eye_position(me);
    const auto o = eye_position(opp);
    const float dx = o[0] - e[0];
    const float dz = o[2] - e[2];
    float dist = ::hypotf(dx, dz);
    const float drop = (1.0f - std::max(opp.movement.stance - 1.0f, 0.0f)) * 0.45f;
    const float dy = o[1] - drop - e[1];
    const bool visible = cast_ray(e, {dx, dy, dz}) >= 1.0f || cast_ray(e, {dx, dy + drop, dz}) >= 1.0f;

    float target_yaw;
    float target_pitch;
    Xz m;
    if (visible) {
        const float ph = static_cast<float>(slot) * 1.4f + static_cast<float>(r) * 3.76f;
        const float tt = t + ph;
        dist = std::max(dist, epsilon);
        float fs;
        float jitter;
        if (me.firstSight) {
            fs = *me.firstSight;
            jitter = ph + fs;
        } else {
            me.firstSight = t;
            fs = t;
            jitter = t + ph;
        }
        const float since = t - fs - (level.reaction + std::fabs(::sinf(jitter)) * 0.12f);
        const float w = level.wobble * std::max(7.0f / dist, 1.0f);
        target_yaw = ::atan2f(-dx, -dz) + (::sinf(4.7f * tt) + 0.36f * ::sinf(8.3f * tt)) * w;
        target_pitch = ::atan2f(dy, dist) + ::sinf(5.9f * tt) * (0.51f * w);
        input.fire = since >= 0.0f && ::fmodf(since, level.fire_cycle) < level.fire_window &&
                     ::cosf(target_yaw - me.yaw) > 0.99f && std::fabs(target_pitch - me.pitch) < 0.15f;
        // Close in beyond 8 m, back off inside it, and weave sideways.
        const float ahead = std::clamp((dist - 8.0f) * 0.16f, -0.9f, 0.9f);
        const float side = 0.8f * ::tanhf(3.0f * ::sinf(2.7f * tt));
        m = {(dx * ahead - dz * side) / dist, (side * dx + ahead * dz) / dist};
    } else {
        me.firstSight.reset();
        input.sprint = true;
        // The search runs mirrored by round and slot parity, so routes vary between rounds.
        const float sigma = (slot + r) % 2 == 0 ? -1.0f : 1.0f;
        const Xz next = route({sigma * me.x, sigma * me.z}, {sigma * opp.x, sigma * opp.z});
        const float ex = sigma * next.x - me.x;
        const float ez = sigma * next.z - me.z;
        const float len = std::max(::hypotf(ex, ez), 0.1f);
        m = {ex / len, ez / len};
        input.reload = me.ammo < 9;
        target_yaw = ::atan2f(-m.x, -m.z);
        target_pitch = 0.0f;
    }

    // Turn toward the target at the level's rate.
    const float yaw_error = ::atan2f(::sinf(target_yaw - me.yaw), ::cosf(target_yaw - me.yaw));
    const float pitch_error = target_pitch - me.pitch;
    const float limit = level.turn_rate * (1.0f / static_cast<float>(rules.tickRate));
    input.yaw = me.yaw + std::clamp(yaw_error, -limit, limit);
    input.pitch = me.pitch + std::clamp(pitch_error, -limit, limit);

    // Movement axes relative to the new view.
    const float psi = input.yaw;
    const float k = level.move_scale / std::max(::hypotf(m.x, m.z), 1.0f);
    input.x = (m.x * ::cosf(psi) - m.z * ::sinf(psi)) * k;
    input.z = (-::sinf(psi) * m.x - m.z * ::cosf(psi)) * k;
    return input;
}

}  // namespace morvel
