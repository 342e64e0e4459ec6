// Slab tests shared by movement, shots and the bot (internal to morvel_sim).
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "morvel_sim/arena.h"

namespace morvel::detail {

inline constexpr float infinity = std::numeric_limits<float>::infinity();
inline constexpr float epsilon = 0.00001f;

// Narrows [entry, exit] by one axis of a slab test of a ray starting at o along d
// against [lo, hi]. Returns false when the ray misses on this axis.
inline bool clip_axis(float o, float d, float lo, float hi, float& entry, float& exit) {
    if (std::fabs(d) < epsilon) {
        // Parallel to the slab: only the origin's side matters.
        return !(o < lo || o > hi);
    }
    const float t1 = (lo - o) / d;
    const float t2 = (hi - o) / d;
    entry = std::max(entry, std::min(t1, t2));
    exit = std::min(exit, std::max(t1, t2));
    return !(entry > exit);
}

// Entry distance of the horizontal ray from (px, pz) along (dx, dz) into the box grown by
// `grow` on x and z; +infinity on a miss, 0 from inside.
inline float slab_entry(float px, float pz, float dx, float dz, const Aabb& box, float grow) {
    float entry = 0.0f;
    float exit = infinity;
    if (!clip_axis(px, dx, box.min_x - grow, box.max_x + grow, entry, exit)) return infinity;
    if (!clip_axis(pz, dz, box.min_z - grow, box.max_z + grow, entry, exit)) return infinity;
    return entry;
}

}  // namespace morvel::detail
