// The arena's solid table and its boxes.
#include "morvel_sim/arena.h"

namespace morvel::arena {
namespace {

struct Row {
    std::string_view kind;
    // Per axis: the value, and whether it takes the half's sign.
    float cx, cy, cz;
    bool sx, sz;
    float w, h, d;
};

// Rows 1..14: written once and mirrored (x and z negated) for solids 15..28.
constexpr std::array<Row, 14> mirrored_rows{{
    {"wall", half_x + wall_thickness * 0.5f, 2.1f, 0.0f, true, false, wall_thickness, 4.2f, 2.0f * half_z},
    {"wall", 0.0f, 2.1f, half_z + wall_thickness * 0.5f, false, true, 2.0f * (half_x + wall_thickness), 4.2f,
     wall_thickness},
    {"concrete", 3.4f, 0.66f, 11.6f, true, true, 3.8f, 1.32f, 1.0f},
    {"crate", -6.9f, 0.8f, 12.55f, true, true, 1.6f, 1.6f, 1.6f},
    {"crate", -8.5f, 0.8f, 12.55f, true, true, 1.6f, 1.6f, 1.6f},
    {"crate", -8.5f, 2.4f, 12.55f, true, true, 1.6f, 1.6f, 1.6f},
    {"crate", -5.6f, 0.825f, 5.55f, true, true, 1.65f, 1.65f, 1.65f},
    {"crate", -5.6f, 2.475f, 5.55f, true, true, 1.65f, 1.65f, 1.65f},
    {"crate", -4.225f, 0.55f, 5.55f, true, true, 1.1f, 1.1f, 1.1f},
    {"concrete", -11.9f, 0.66f, 6.8f, true, true, 2.8f, 1.32f, 1.0f},
    {"container", 7.4f, 1.3f, 4.6f, true, true, 6.1f, 2.6f, 2.45f},
    {"crate", 9.6f, 0.825f, 6.65f, true, true, 1.65f, 1.65f, 1.65f},
    {"crate", 9.6f, 0.55f, 8.025f, true, true, 1.1f, 1.1f, 1.1f},
    {"crate", 12.9f, 1.1f, 0.0f, true, false, 2.2f, 2.2f, 2.2f},
}};

// Derived, the walls stay where every recorded match was played.
static_assert(mirrored_rows[0].cx == 14.5f && mirrored_rows[0].d == 36.0f);
static_assert(mirrored_rows[1].cz == 18.5f && mirrored_rows[1].w == 30.0f);

std::array<Solid, solid_count> build_solids() {
    std::array<Solid, solid_count> solids{};
    solids[0] = {"concrete", {0.0f, 1.225f, 0.0f}, {3.6f, 2.45f, 1.8f}};
    std::size_t i = 1;
    for (float s : {1.0f, -1.0f}) {
        for (const Row& r : mirrored_rows) {
            // A literal 0 stays 0 in both halves (no -0.0 from the sign).
            const float x = r.sx ? r.cx * s : r.cx;
            const float z = r.sz ? r.cz * s : r.cz;
            solids[i++] = {r.kind, {x, r.cy, z}, {r.w, r.h, r.d}};
        }
    }
    return solids;
}

std::array<Aabb, solid_count> build_geometry() {
    std::array<Aabb, solid_count> boxes_out{};
    const auto solids = boxes();
    for (std::size_t i = 0; i < solid_count; ++i) {
        const Solid& s = solids[i];
        boxes_out[i] = {
            s.center[0] - s.size[0] * 0.5f, s.center[1] - s.size[1] * 0.5f, s.center[2] - s.size[2] * 0.5f,
            s.size[0] * 0.5f + s.center[0], s.size[1] * 0.5f + s.center[1], s.size[2] * 0.5f + s.center[2],
        };
    }
    return boxes_out;
}

}  // namespace

std::span<const Solid, solid_count> boxes() {
    // Function-local statics are initialised once, thread-safely; later calls take no lock.
    static const std::array<Solid, solid_count> solids = build_solids();
    return solids;
}

std::span<const Aabb, solid_count> geometry() {
    static const std::array<Aabb, solid_count> list = build_geometry();
    return list;
}

}  // namespace morvel::arena
