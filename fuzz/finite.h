// Whether every float of a decoded value is finite: only then can its text be read back,
// since writers put null for a non-finite float and readers refuse null there.
#pragma once

#include <cmath>
#include <initializer_list>

#include "morvel_protocol/snapshot.h"
#include "morvel_sim/types.h"

namespace fuzz {

inline bool all_finite(std::initializer_list<float> values) {
    for (const float f : values)
        if (!std::isfinite(f)) return false;
    return true;
}

inline bool finite(const morvel::Climb& c) {
    return all_finite({c.start[0], c.start[1], c.start[2], c.end[0], c.end[1], c.end[2], c.progress});
}

inline bool finite(const morvel::Shot& s) { return all_finite({s.x, s.y, s.z}); }

inline bool finite(const morvel::Player& p) {
    const morvel::Movement& m = p.movement;
    return all_finite({p.x, p.y, p.z, p.yaw, p.pitch, p.vx, p.vy, p.vz, p.reload, p.cooldown, m.stance, m.lean, m.aim,
                       m.stamina, m.recovery}) &&
           (!m.climb || finite(*m.climb)) && (!p.lastShot || finite(*p.lastShot)) &&
           (!p.firstSight || std::isfinite(*p.firstSight));
}

inline bool finite(const morvel::State& s) { return std::isfinite(s.time) && finite(s.players[0]) && finite(s.players[1]); }

inline bool finite(const morvel::Agent& a) {
    return all_finite({a.x, a.y, a.z, a.yaw, a.pitch, a.vx, a.vy, a.vz, a.reload, a.cooldown}) &&
           (!a.lastShot || finite(*a.lastShot)) &&
           (!a.movement || (all_finite({a.movement->stance, a.movement->lean, a.movement->aim, a.movement->stamina,
                                        a.movement->recovery}) &&
                            (!a.movement->climb || finite(*a.movement->climb))));
}

inline bool finite(const morvel::Snapshot& s) { return std::isfinite(s.time) && finite(s.agents[0]) && finite(s.agents[1]); }

inline bool finite(const morvel::Command& c) { return all_finite({c.x, c.z, c.yaw, c.pitch}); }

}  // namespace fuzz
