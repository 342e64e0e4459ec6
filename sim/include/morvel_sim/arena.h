// The fixed arena: 29 axis-aligned solids standing on the floor y = 0.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace morvel {

// One arena solid.
struct Solid {
    std::string_view kind;        // "concrete", "crate", "container" or "wall" (display only)
    std::array<float, 3> center;  // m
    std::array<float, 3> size;    // m, full extent along x, y, z
};

// An axis-aligned box: min x, min y, min z, max x, max y, max z (m).
struct Aabb {
    float min_x, min_y, min_z, max_x, max_y, max_z;

    friend bool operator==(const Aabb&, const Aabb&) = default;
};

namespace arena {

inline constexpr std::size_t solid_count = 29;

// The inner faces of the outer walls: the floor within them spans -half_x..half_x by
// -half_z..half_z (m).
inline constexpr float half_x = 14.0f;
inline constexpr float half_z = 18.0f;
inline constexpr float wall_thickness = 1.0f;

// The 29 solids in table order (the order matters to the ledge search). Built once,
// thread-safe, borrowed for the life of the program.
std::span<const Solid, solid_count> boxes();

// The boxes of the same solids in the same order.
std::span<const Aabb, solid_count> geometry();

}  // namespace arena
}  // namespace morvel
