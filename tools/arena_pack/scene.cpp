// What stands where: the touchable boxes come from the simulation's table; everything else
// stays outside the play space (|x| > 15 or |z| > 19), flat on the ground, or above the walls.
#include "scene.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <morvel_sim/arena.h>

#include "geometry.h"
#include "noise.h"
#include "paint.h"
#include "textures.h"

namespace arena_art {

namespace {

constexpr float kPi = 3.14159265358979f;

glm::vec3 lo_of(const morvel::Aabb& b) { return {b.min_x, b.min_y, b.min_z}; }
glm::vec3 hi_of(const morvel::Aabb& b) { return {b.max_x, b.max_y, b.max_z}; }

// Keeps a fitted coordinate a texel and a half inside its atlas cell, so filtering does not
// pick up the neighbouring cell.
float inset(float f, float texels) {
    float e = 1.5f / texels;
    return e + glm::clamp(f, 0.0f, 1.0f) * (1.0f - 2.0f * e);
}

// Texture v of fraction `up` (0 bottom .. 1 top) of a band.
float band_v(const Band& b, float up) { return b.v1 + (b.v0 - b.v1) * inset(up, (b.v1 - b.v0) * 1024.0f); }

// The coordinate along a side face (the horizontal axis in the face).
float along(BoxFace f, glm::vec3 p) { return f.axis == 0 ? p.z : p.x; }

// Footprints (x0, z0, x1, z1) of the things outside the walls, for placing trees and clumps.
struct Footprints {
    std::vector<glm::vec4> rects;
    bool free(glm::vec2 p, float margin) const {
        for (const auto& r : rects) {
            if (p.x > r.x - margin && p.x < r.z + margin && p.y > r.y - margin && p.y < r.w + margin) return false;
        }
        return true;
    }
};

// ---- structures layout (shared by the structures, props and placement of greenery) ----------

struct Container {
    glm::vec3 lo;
    bool along_z;   // the long side runs along z
    float length;   // 6.1 or 12.2
    glm::vec3 tint;
};

const glm::vec3 kContainerTints[] = {linear(150, 52, 36), linear(46, 88, 140), linear(60, 112, 72), linear(206, 112, 40),
                                     linear(150, 150, 146), linear(110, 40, 44), linear(210, 206, 196), linear(40, 70, 96)};

// The axis a container's long side runs along.
enum class Axis { x, z };

std::vector<Container> container_stacks() {
    std::vector<Container> out;
    Rng rng(4242);
    auto stack = [&](glm::vec3 base, Axis long_side, float length, int levels) {
        const bool along_z = long_side == Axis::z;
        for (int k = 0; k < levels; ++k) {
            glm::vec3 tint = kContainerTints[rng.below(8)] * rng.range(0.85f, 1.1f);
            // Upper boxes sit a little off line, as stacks do.
            glm::vec3 jitter(k > 0 ? rng.range(-0.08f, 0.08f) : 0.0f, 0.0f, k > 0 ? rng.range(-0.08f, 0.08f) : 0.0f);
            out.push_back({base + glm::vec3(0.0f, 2.6f * static_cast<float>(k), 0.0f) + jitter, along_z, length, tint});
        }
    };
    // East yard: two rows of stacks running along z behind the east wall.
    const int east_a[] = {3, 2, 4, 3, 1, 3, 4, 2};
    const int east_b[] = {2, 4, 3, 4, 3, 2, 3, 4};
    for (int i = 0; i < 8; ++i) {
        float z = -26.0f + static_cast<float>(i) * 6.6f;
        stack({17.2f, 0.0f, z}, Axis::z, 6.1f, east_a[i]);
        stack({20.4f, 0.0f, z + 0.3f}, Axis::z, 6.1f, east_b[i]);
    }
    // Under the gantry crane in the north.
    for (int i = 0; i < 3; ++i) {
        stack({-11.0f + static_cast<float>(i) * 7.4f, 0.0f, -24.5f}, Axis::x, 6.1f, 2 + (i % 2));
        stack({-11.0f + static_cast<float>(i) * 7.4f, 0.0f, -28.0f}, Axis::x, 6.1f, 1 + ((i + 1) % 3));
    }
    // South-west corner.
    stack({-14.0f, 0.0f, 21.0f}, Axis::x, 12.2f, 2);
    stack({-14.0f, 0.0f, 24.0f}, Axis::x, 12.2f, 3);
    return out;
}

glm::vec3 container_hi(const Container& c) {
    glm::vec3 size = c.along_z ? glm::vec3(2.45f, 2.6f, c.length) : glm::vec3(c.length, 2.6f, 2.45f);
    return c.lo + size;
}

struct Building {
    glm::vec3 lo, hi;
    glm::vec3 tint;
    std::uint32_t window_rows;  // bit per 3 m row that carries windows
};

const Building kBuildings[] = {
    {{-38.0f, 0.0f, -20.0f}, {-19.0f, 12.0f, 15.0f}, linear(190, 196, 200), 0b0010},  // west warehouse
    {{-26.0f, 0.0f, 16.0f}, {-19.0f, 6.0f, 27.0f}, linear(196, 150, 120), 0b01},       // its annex
    {{-2.0f, 0.0f, 21.0f}, {12.0f, 9.0f, 28.0f}, linear(222, 214, 190), 0b110},        // office block
    {{28.0f, 0.0f, -20.0f}, {42.0f, 14.0f, 6.0f}, linear(150, 170, 186), 0b0100},      // far east shed
};

// The gantry crane over the north stacks: legs, girders (lo, hi boxes).
struct Crane {
    std::vector<std::pair<glm::vec3, glm::vec3>> parts;
};

Crane gantry() {
    Crane c;
    const float legs_x[] = {-14.5f, 14.5f};
    const float legs_z[] = {-22.6f, -31.4f};
    for (float x : legs_x) {
        for (float z : legs_z) c.parts.push_back({{x - 0.6f, 0.0f, z - 0.6f}, {x + 0.6f, 26.0f, z + 0.6f}});
        // Sill beam along z at the foot and a portal beam at the top of each leg pair.
        c.parts.push_back({{x - 0.7f, 0.0f, -32.0f}, {x + 0.7f, 1.0f, -22.0f}});
        c.parts.push_back({{x - 0.8f, 26.0f, -32.2f}, {x + 0.8f, 28.0f, -21.8f}});
    }
    // Two main girders across, and the trolley.
    c.parts.push_back({{-15.3f, 28.0f, -23.6f}, {15.3f, 29.6f, -22.4f}});
    c.parts.push_back({{-15.3f, 28.0f, -31.6f}, {15.3f, 29.6f, -30.4f}});
    c.parts.push_back({{2.0f, 29.6f, -32.0f}, {6.0f, 30.8f, -22.0f}});
    // Operator cab hung under one girder.
    c.parts.push_back({{8.0f, 24.5f, -24.2f}, {10.4f, 27.9f, -21.9f}});
    return c;
}

Footprints outside_footprints() {
    Footprints f;
    for (const auto& c : container_stacks()) {
        glm::vec3 hi = container_hi(c);
        f.rects.push_back({c.lo.x, c.lo.z, hi.x, hi.z});
    }
    for (const auto& b : kBuildings) f.rects.push_back({b.lo.x, b.lo.z, b.hi.x, b.hi.z});
    f.rects.push_back({-16.0f, -33.0f, 16.0f, -21.0f});  // crane
    f.rects.push_back({18.0f, 18.0f, 30.0f, 30.0f});     // tanks
    f.rects.push_back({-15.5f, -19.5f, 15.5f, 19.5f});   // the arena itself
    return f;
}

// A point at a random bearing, at a random distance from the centre between `r_min` and `r_max`
// (the bearing is drawn first: the scenery depends on that order).
struct Spot {
    float bearing;
    glm::vec2 at;
};

Spot ring_spot(Rng& rng, float r_min, float r_max) {
    const float a = rng.range(0.0f, 2.0f * kPi);
    const float r = rng.range(r_min, r_max);
    return {a, glm::vec2(std::cos(a) * r, std::sin(a) * r)};
}

}  // namespace

bool is_wall(std::size_t index) { return morvel::arena::boxes()[index].kind == "wall"; }

packs::MeshData ground_mesh() {
    Builder b;
    // u runs with x, v with z, matching the ground image's layout.
    b.quad({-15, 0, -19}, {15, 0, -19}, {15, 0, 19}, {-15, 0, 19}, {0, 1, 0}, {0, 0}, {1, 0}, {1, 1}, {0, 1}, glm::vec3(1.0f));
    return b.mesh;
}

packs::MeshData far_ground_mesh() {
    Builder b;
    // Unlit: the colour is final before fog; a dusty olive that fog carries into the horizon.
    glm::vec3 c = linear(118, 122, 100);
    b.quad({-170, -1, -170}, {170, -1, -170}, {170, -1, 170}, {-170, -1, 170}, {0, 1, 0}, {}, {}, {}, {}, c);
    return b.mesh;
}

packs::MeshData shell_mesh() {
    Builder b;
    auto geometry = morvel::arena::geometry();
    for (std::size_t i = 0; i < geometry.size(); ++i) {
        if (!is_wall(i)) continue;
        glm::vec3 lo = lo_of(geometry[i]), hi = hi_of(geometry[i]);
        bool long_z = hi.z - lo.z > hi.x - lo.x;
        FaceUv uv = [long_z](BoxFace f, glm::vec3 p, glm::vec3 l, glm::vec3 h) -> glm::vec2 {
            if (f.axis == 1) {
                float run = long_z ? p.z : p.x;
                float across = long_z ? (p.x - l.x) / (h.x - l.x) : (p.z - l.z) / (h.z - l.z);
                return {run / shell_atlas::coping.metres, band_v(shell_atlas::coping, across)};
            }
            // Faces seen from inside run left to right with the texture: flip u by the side.
            float u = along(f, p) * static_cast<float>(f.axis == 0 ? -f.sign : f.sign) / shell_atlas::panels.metres;
            return {u, band_v(shell_atlas::panels, (p.y - l.y) / 4.2f)};
        };
        b.box(lo, hi, glm::vec3(1.0f), kNoBottom, uv);
        // A railing on the wall's centre line, out of reach above the top: posts every 3 m
        // and three rails. Only the steel band is used.
        glm::vec3 mid = (lo + hi) * 0.5f;
        float len = long_z ? hi.z - lo.z : hi.x - lo.x;
        int posts = static_cast<int>(len / 3.0f);
        FaceUv steel = [](BoxFace f, glm::vec3 p, glm::vec3 l, glm::vec3 h) -> glm::vec2 {
            // Long along the longest axis; across fitted to the band.
            glm::vec3 size = h - l;
            int axis = size.x >= size.y && size.x >= size.z ? 0 : (size.y >= size.z ? 1 : 2);
            int other = f.axis == axis ? (axis == 1 ? 0 : 1) : (3 - axis - f.axis);
            if (other == axis) other = (axis + 1) % 3;
            float across = (p[other] - l[other]) / std::max(h[other] - l[other], 1e-4f);
            return {p[axis] / shell_atlas::steel.metres, band_v(shell_atlas::steel, across)};
        };
        glm::vec3 post_color = linear(120, 128, 118);
        for (int k = 0; k <= posts; ++k) {
            // End posts step in from the wall's ends so they stay over its top.
            float t = std::clamp(-len * 0.5f + len * static_cast<float>(k) / static_cast<float>(posts), -len * 0.5f + 0.1f,
                                 len * 0.5f - 0.1f);
            glm::vec3 c = long_z ? glm::vec3(mid.x, 0, mid.z + t) : glm::vec3(mid.x + t, 0, mid.z);
            b.box({c.x - 0.05f, 4.2f, c.z - 0.05f}, {c.x + 0.05f, 7.22f, c.z + 0.05f}, post_color, kNoBottom, steel);
            // A slanted arm at the top of every post, leaning outwards.
            glm::vec3 out = long_z ? glm::vec3(mid.x > 0 ? 1.0f : -1.0f, 0, 0) : glm::vec3(0, 0, mid.z > 0 ? 1.0f : -1.0f);
            glm::vec3 top(c.x, 7.2f, c.z);
            glm::vec3 arm_lo = glm::min(top, top + out * 0.35f) - glm::vec3(0.03f, 0.03f, 0.03f);
            glm::vec3 arm_hi = glm::max(top, top + out * 0.35f) + glm::vec3(0.03f, 0.0f, 0.03f);
            if (std::abs(out.x) > 0.0f) {
                arm_lo.z = c.z - 0.03f, arm_hi.z = c.z + 0.03f;
            } else {
                arm_lo.x = c.x - 0.03f, arm_hi.x = c.x + 0.03f;
            }
            b.box(arm_lo, arm_hi, post_color, kAllFaces, steel);
        }
        for (float y : {5.0f, 6.1f, 7.16f}) {
            float r = y > 7.0f ? 0.03f : 0.025f;
            glm::vec3 rl = long_z ? glm::vec3(mid.x - r, y - r, lo.z + 0.05f) : glm::vec3(lo.x + 0.05f, y - r, mid.z - r);
            glm::vec3 rh = long_z ? glm::vec3(mid.x + r, y + r, hi.z - 0.05f) : glm::vec3(hi.x - 0.05f, y + r, mid.z + r);
            b.box(rl, rh, post_color, kAllFaces, steel);
        }
    }
    return b.mesh;
}

packs::MeshData cover_mesh() {
    Builder b;
    auto boxes = morvel::arena::boxes();
    auto geometry = morvel::arena::geometry();
    for (std::size_t i = 0; i < geometry.size(); ++i) {
        if (is_wall(i)) continue;
        glm::vec3 lo = lo_of(geometry[i]), hi = hi_of(geometry[i]);
        std::string_view kind = boxes[i].kind;
        auto h = hash32(static_cast<std::uint32_t>(i) + 77u);
        FaceUv uv;
        glm::vec3 color(1.0f);
        if (kind == "crate") {
            int variant = static_cast<int>(h % 3u);
            color = glm::vec3(0.9f + 0.15f * unit(h));
            uv = [variant](BoxFace f, glm::vec3 p, glm::vec3 l, glm::vec3 hh) -> glm::vec2 {
                int a1 = f.axis == 0 ? 2 : 0;
                int a2 = f.axis == 1 ? 2 : 1;
                float fx = (p[a1] - l[a1]) / (hh[a1] - l[a1]), fy = (p[a2] - l[a2]) / (hh[a2] - l[a2]);
                float u = (static_cast<float>(variant) + inset(fx, 256.0f)) / 4.0f;
                float v = cover_atlas::squares_v0 + (1.0f - inset(fy, 256.0f)) * (1.0f - cover_atlas::squares_v0);
                return {u, v};
            };
        } else if (kind == "container") {
            // The two containers face each other across the centre: one red, one blue.
            color = lo.x > 0.0f ? linear(168, 58, 40) : linear(52, 96, 150);
            uv = [](BoxFace f, glm::vec3 p, glm::vec3 l, glm::vec3 hh) -> glm::vec2 {
                glm::vec3 s = (p - l) / (hh - l);
                if (f.axis == 0) {  // doors on the ends
                    float u = (static_cast<float>(cover_atlas::door_square) + inset(s.z, 256.0f)) / 4.0f;
                    return {u, cover_atlas::squares_v0 + (1.0f - inset(s.y, 256.0f)) * (1.0f - cover_atlas::squares_v0)};
                }
                if (f.axis == 1) return {s.x, band_v(cover_atlas::container_side, s.z)};
                return {s.x, band_v(cover_atlas::container_side, s.y)};
            };
        } else {
            color = glm::vec3(0.95f + 0.08f * unit(h));
            uv = [](BoxFace f, glm::vec3 p, glm::vec3 l, glm::vec3 hh) -> glm::vec2 {
                (void)hh;
                const Band& band = cover_atlas::concrete;
                float span = (band.v1 - band.v0);
                if (f.axis == 1) return {p.x / band.metres, band.v0 + (p.z - l.z) / cover_atlas::concrete_height * span};
                float up = (p.y - l.y) / cover_atlas::concrete_height;
                return {along(f, p) / band.metres, band.v1 - up * span};
            };
        }
        b.box(lo, hi, color, kNoBottom, uv);
    }
    return b.mesh;
}

packs::MeshData structures_mesh() {
    using namespace structure_atlas;
    Builder b;
    for (const Building& bd : kBuildings) {
        glm::vec3 blo = bd.lo;
        std::uint32_t rows = bd.window_rows;
        FaceUv uv = [blo, rows](BoxFace f, glm::vec3 p, glm::vec3 l, glm::vec3 h) -> glm::vec2 {
            if (f.axis == 1) {
                return {p.x / cladding.metres, band_v(cladding, (p.z - l.z) / (h.z - l.z))};
            }
            int row = static_cast<int>(std::floor((l.y - blo.y) / strip + 0.01f));
            const Band& band = (rows >> row) & 1u ? windows : cladding;
            return {along(f, p) / band.metres, band_v(band, (p.y - l.y) / (h.y - l.y))};
        };
        b.box(bd.lo, bd.hi, bd.tint, kNoBottom, uv, strip);
    }
    for (const Container& c : container_stacks()) {
        glm::vec3 hi = container_hi(c);
        bool along_z = c.along_z;
        FaceUv uv = [along_z](BoxFace f, glm::vec3 p, glm::vec3 l, glm::vec3 h) -> glm::vec2 {
            int long_axis = along_z ? 2 : 0;
            float run = (p[long_axis] - l[long_axis]) / 6.1f;
            if (f.axis == 1) return {run, band_v(container, (p[2 - long_axis] - l[2 - long_axis]) / (h[2 - long_axis] - l[2 - long_axis]))};
            float up = (p.y - l.y) / (h.y - l.y);
            if (f.axis == long_axis) {
                // Ends: the middle of a side stands in for the doors at this distance.
                int across = 2 - long_axis;
                return {0.3f + 0.4f * (p[across] - l[across]) / (h[across] - l[across]), band_v(container, up)};
            }
            return {run, band_v(container, up)};
        };
        b.box(c.lo, hi, c.tint, c.lo.y > 0.0f ? kAllFaces : kNoBottom, uv);
    }
    FaceUv steel_uv = [](BoxFace f, glm::vec3 p, glm::vec3 l, glm::vec3 h) -> glm::vec2 {
        glm::vec3 size = h - l;
        int axis = size.x >= size.y && size.x >= size.z ? 0 : (size.y >= size.z ? 1 : 2);
        int other = 3 - axis - f.axis;
        if (other == axis || other < 0 || other > 2) other = (axis + 1) % 3 == f.axis ? (axis + 2) % 3 : (axis + 1) % 3;
        float across = (p[other] - l[other]) / std::max(h[other] - l[other], 1e-4f);
        return {p[axis] / steel.metres, band_v(steel, across)};
    };
    glm::vec3 crane_yellow = linear(222, 160, 36);
    for (const auto& part : gantry().parts) b.box(part.first, part.second, crane_yellow, kAllFaces, steel_uv);
    return b.mesh;
}

packs::MeshData props_mesh() {
    Builder b;
    const glm::vec3 grey = linear(128, 130, 128), dark = linear(60, 62, 64), galv = linear(160, 164, 160);
    const glm::vec3 yellow = linear(222, 160, 36), white = linear(220, 220, 214), lamp = linear(250, 248, 230);
    // Floodlight masts at the four corners, outside the walls.
    for (float sx : {-1.0f, 1.0f}) {
        for (float sz : {-1.0f, 1.0f}) {
            glm::vec3 base(16.6f * sx, 0.0f, 20.6f * sz);
            b.cylinder(base, base + glm::vec3(0, 20.0f, 0), 0.22f, 0.13f, 14, galv);
            b.cylinder(base, base + glm::vec3(0, 0.6f, 0), 0.45f, 0.45f, 14, grey);
            // Ladder on the outer side.
            glm::vec3 out = glm::normalize(glm::vec3(sx, 0, sz));
            glm::vec3 side = glm::vec3(-out.z, 0, out.x) * 0.2f;
            glm::vec3 lb = base + out * 0.35f;
            b.beam(lb + side + glm::vec3(0, 2.5f, 0), lb + side + glm::vec3(0, 19.5f, 0), 0.04f, grey);
            b.beam(lb - side + glm::vec3(0, 2.5f, 0), lb - side + glm::vec3(0, 19.5f, 0), 0.04f, grey);
            for (float y = 2.8f; y < 19.5f; y += 0.4f) b.beam(lb + side + glm::vec3(0, y, 0), lb - side + glm::vec3(0, y, 0), 0.025f, grey);
            // Head frame facing the arena with two rows of lamps.
            glm::vec3 head = base + glm::vec3(0, 20.3f, 0);
            glm::vec3 across = glm::vec3(-out.z, 0, out.x);
            b.beam(head - across * 1.4f, head + across * 1.4f, 0.12f, galv);
            b.beam(head - across * 1.4f + glm::vec3(0, 1.0f, 0), head + across * 1.4f + glm::vec3(0, 1.0f, 0), 0.12f, galv);
            b.beam(head + glm::vec3(0, -0.4f, 0), head + glm::vec3(0, 1.1f, 0), 0.14f, galv);
            for (int row = 0; row < 2; ++row) {
                for (int k = 0; k < 4; ++k) {
                    glm::vec3 c = head + across * (-1.05f + 0.7f * static_cast<float>(k)) + glm::vec3(0, 0.5f * static_cast<float>(row) + 0.25f, 0) - out * 0.2f;
                    b.turned_box(c, glm::vec3(0.28f, 0.22f, 0.14f), std::atan2(out.x, out.z), dark);
                    // The lamp glass, tilted down towards the yard.
                    b.quad(c - out * 0.15f + across * 0.24f + glm::vec3(0, 0.18f, 0), c - out * 0.15f - across * 0.24f + glm::vec3(0, 0.18f, 0),
                           c - out * 0.19f - across * 0.24f - glm::vec3(0, 0.18f, 0), c - out * 0.19f + across * 0.24f - glm::vec3(0, 0.18f, 0),
                           -out + glm::vec3(0, -0.3f, 0), {}, {}, {}, {}, lamp);
                }
            }
        }
    }
    // Pipe rack north of the arena, above the wall line: three pipes on portal frames.
    for (float x = -30.0f; x <= 30.0f; x += 6.0f) {
        for (float z : {-20.2f, -21.8f}) b.beam({x, 0.0f, z}, {x, 6.6f, z}, 0.25f, grey);
        b.beam({x, 4.6f, -20.2f}, {x, 4.6f, -21.8f}, 0.22f, grey);
        b.beam({x, 6.6f, -20.1f}, {x, 6.6f, -21.9f}, 0.22f, grey);
    }
    const glm::vec3 pipe_colors[3] = {linear(150, 150, 146), linear(180, 120, 40), linear(90, 110, 140)};
    for (int k = 0; k < 3; ++k) {
        float y = 4.95f + 0.6f * static_cast<float>(k), z = -20.5f - 0.5f * static_cast<float>(k);
        b.cylinder({-30.0f, y, z}, {30.0f, y, z}, 0.22f, 0.22f, 14, pipe_colors[k], false);
        for (float x = -27.0f; x <= 27.0f; x += 6.0f) b.cylinder({x - 0.1f, y, z}, {x + 0.1f, y, z}, 0.27f, 0.27f, 14, pipe_colors[k] * 0.8f, false);
    }
    // Two storage tanks in the south-east with ladders and a railing ring.
    for (const glm::vec3 c : {glm::vec3(22.0f, 0, 23.0f), glm::vec3(27.5f, 0, 27.0f)}) {
        float r = 3.0f, h = c.z > 25.0f ? 11.0f : 9.0f;
        b.cylinder(c, c + glm::vec3(0, h, 0), r, r, 32, white, false);
        b.cylinder(c + glm::vec3(0, h, 0), c + glm::vec3(0, h + 1.4f, 0), r, 0.3f, 32, white * 0.9f);
        for (int k = 0; k < 3; ++k) {
            float y = 1.5f + static_cast<float>(k) * (h - 2.0f) / 2.0f;
            b.cylinder(c + glm::vec3(0, y, 0), c + glm::vec3(0, y + 0.12f, 0), r + 0.03f, r + 0.03f, 32, grey, false);
        }
        for (int k = 0; k < 24; ++k) {
            float a = 2.0f * kPi * static_cast<float>(k) / 24.0f;
            glm::vec3 p = c + glm::vec3(std::cos(a) * (r + 0.3f), h + 0.2f, std::sin(a) * (r + 0.3f));
            b.beam(p, p + glm::vec3(0, 1.0f, 0), 0.04f, yellow);
            float a2 = 2.0f * kPi * static_cast<float>(k + 1) / 24.0f;
            glm::vec3 q = c + glm::vec3(std::cos(a2) * (r + 0.3f), h + 1.2f, std::sin(a2) * (r + 0.3f));
            b.beam(p + glm::vec3(0, 1.0f, 0), q, 0.04f, yellow);
        }
        glm::vec3 l0 = c + glm::vec3(-r - 0.25f, 0, -0.25f), l1 = c + glm::vec3(-r - 0.25f, 0, 0.25f);
        b.beam(l0, l0 + glm::vec3(0, h + 1.0f, 0), 0.05f, yellow);
        b.beam(l1, l1 + glm::vec3(0, h + 1.0f, 0), 0.05f, yellow);
        for (float y = 0.4f; y < h + 1.0f; y += 0.4f) b.beam(l0 + glm::vec3(0, y, 0), l1 + glm::vec3(0, y, 0), 0.03f, yellow);
    }
    // Roof units and vents on the warehouses.
    Rng rng(9001);
    for (const Building& bd : kBuildings) {
        int units = static_cast<int>((bd.hi.x - bd.lo.x) * (bd.hi.z - bd.lo.z) / 60.0f);
        for (int k = 0; k < units; ++k) {
            glm::vec3 p(rng.range(bd.lo.x + 1.5f, bd.hi.x - 1.5f), bd.hi.y, rng.range(bd.lo.z + 1.5f, bd.hi.z - 1.5f));
            if (rng.uniform() < 0.5f) {
                glm::vec3 s(rng.range(0.8f, 1.8f), rng.range(0.6f, 1.4f), rng.range(0.8f, 1.8f));
                b.box(p - glm::vec3(s.x, 0, s.z) * 0.5f, p + glm::vec3(s.x * 0.5f, s.y, s.z * 0.5f), grey, kNoBottom);
                b.cylinder(p + glm::vec3(0, s.y, 0), p + glm::vec3(0, s.y + 0.1f, 0), 0.35f, 0.35f, 12, dark);
            } else {
                float hgt = rng.range(1.0f, 3.5f);
                b.cylinder(p, p + glm::vec3(0, hgt, 0), 0.25f, 0.25f, 12, galv);
                b.cylinder(p + glm::vec3(0, hgt, 0), p + glm::vec3(0, hgt + 0.3f, 0), 0.4f, 0.05f, 12, galv);
            }
        }
        // Parapet rail around the roof edge.
        glm::vec3 c0(bd.lo.x, bd.hi.y + 1.0f, bd.lo.z), c1(bd.hi.x, bd.hi.y + 1.0f, bd.lo.z);
        glm::vec3 c2(bd.hi.x, bd.hi.y + 1.0f, bd.hi.z), c3(bd.lo.x, bd.hi.y + 1.0f, bd.hi.z);
        const glm::vec3 ring[5] = {c0, c1, c2, c3, c0};
        for (int k = 0; k < 4; ++k) {
            b.beam(ring[k], ring[k + 1], 0.05f, yellow);
            float len = glm::length(ring[k + 1] - ring[k]);
            for (float t = 0.0f; t < len; t += 2.0f) {
                glm::vec3 p = ring[k] + (ring[k + 1] - ring[k]) * (t / len);
                b.beam(p - glm::vec3(0, 1.0f, 0), p, 0.05f, yellow);
            }
        }
    }
    // Crane details: diagonal bracing on the legs, hoist ropes, hook block and the cab glass.
    for (float x : {-14.5f, 14.5f}) {
        for (float y = 1.0f; y < 25.0f; y += 5.0f) {
            b.beam({x, y, -22.6f}, {x, y + 5.0f, -31.4f}, 0.18f, yellow);
            b.beam({x, y + 5.0f, -22.6f}, {x, y, -31.4f}, 0.18f, yellow);
        }
    }
    for (float dz : {-0.3f, 0.3f}) {
        for (float dx : {-0.3f, 0.3f}) b.beam({4.0f + dx, 29.6f, -27.0f + dz}, {4.0f + dx, 14.0f, -27.0f + dz}, 0.04f, dark);
    }
    b.box({3.3f, 12.8f, -27.7f}, {4.7f, 14.0f, -26.3f}, yellow);
    b.cylinder({4.0f, 12.8f, -27.0f}, {4.0f, 11.9f, -27.0f}, 0.15f, 0.1f, 10, dark);
    b.quad({8.0f, 25.0f, -21.85f}, {10.4f, 25.0f, -21.85f}, {10.4f, 27.4f, -21.85f}, {8.0f, 27.4f, -21.85f}, {0, 0, 1}, {}, {}, {}, {},
           linear(60, 80, 96));
    return b.mesh;
}

packs::MeshData surroundings_mesh() {
    Builder b;
    // A ring of grassy berms that rises towards the edge and hides the far ground's rim.
    const int ring_steps = 14, around = 120;
    const float r0 = 52.0f, r1 = 134.0f;
    auto berm = [&](int i, int j) {
        float t = static_cast<float>(i) / ring_steps;
        float a = 2.0f * kPi * static_cast<float>(j % around) / around;
        float r = r0 + (r1 - r0) * t;
        float ridge = fbm(std::cos(a) * 3.0f + 10.0f, std::sin(a) * 3.0f + 10.0f, 4, 0, 1301);
        float hgt = -1.0f + smoothstep(0.0f, 1.0f, t) * (4.0f + 16.0f * ridge) * (0.6f + 0.4f * t);
        return glm::vec3(std::cos(a) * r, hgt, std::sin(a) * r * 0.96f);
    };
    for (int i = 0; i < ring_steps; ++i) {
        for (int j = 0; j < around; ++j) {
            glm::vec3 p00 = berm(i, j), p10 = berm(i + 1, j), p11 = berm(i + 1, j + 1), p01 = berm(i, j + 1);
            glm::vec3 n = glm::normalize(glm::cross(p01 - p00, p10 - p00));
            if (n.y < 0.0f) n = -n;
            float g = fbm(p00.x * 0.05f, p00.z * 0.05f, 3, 0, 1303);
            glm::vec3 c = glm::mix(linear(112, 118, 72), linear(138, 126, 92), g);
            b.quad(p00, p10, p11, p01, n, {}, {}, {}, {}, c);
        }
    }
    Footprints free = outside_footprints();
    Rng rng(1777);
    // Clumps of trees between the yard and the berms.
    int trees = 0;
    for (int attempt = 0; attempt < 400 && trees < 70; ++attempt) {
        const glm::vec2 p = ring_spot(rng, 36.0f, 75.0f).at;
        if (!free.free(p, 3.0f)) continue;
        ++trees;
        float hgt = rng.range(6.0f, 12.0f);
        glm::vec3 base(p.x, -1.0f, p.y);
        b.cylinder(base, base + glm::vec3(0, hgt * 0.45f, 0), 0.3f, 0.2f, 6, linear(70, 58, 46), false);
        glm::vec3 crown(hgt * 0.33f, hgt * 0.36f, hgt * 0.33f);
        glm::vec3 top = rng.uniform() < 0.5f ? linear(84, 110, 56) : linear(70, 96, 60);
        b.blob(base + glm::vec3(0, hgt * 0.62f, 0), crown, 6, 10, 0.18f, rng.next(), top, top * 0.55f);
    }
    // Distant warehouses and blocks beyond the trees: a low skyline.
    for (int k = 0; k < 46; ++k) {
        const auto [a, p] = ring_spot(rng, 85.0f, 118.0f);
        glm::vec3 s(rng.range(8.0f, 22.0f), rng.range(7.0f, 21.4f), rng.range(8.0f, 20.0f));
        glm::vec3 c = glm::mix(linear(150, 160, 172), linear(196, 190, 176), rng.uniform()) * rng.range(0.8f, 1.05f);
        b.turned_box({p.x, -1.0f + s.y * 0.5f, p.y}, s * 0.5f, a, c);
    }
    // Two ship-to-shore cranes on the quay to the south-east: frames and raised booms.
    for (const glm::vec2 q : {glm::vec2(70.0f, 95.0f), glm::vec2(96.0f, 70.0f)}) {
        glm::vec3 c(q.x, -1.0f, q.y);
        glm::vec3 out = glm::normalize(glm::vec3(q.x, 0, q.y));
        glm::vec3 side(-out.z, 0, out.x);
        glm::vec3 col = linear(200, 70, 50);
        for (float s : {-6.0f, 6.0f}) {
            for (float f : {-5.0f, 5.0f}) b.beam(c + side * s + out * f, c + side * s + out * f + glm::vec3(0, 30.0f, 0), 1.0f, col);
            b.beam(c + side * s - out * 5.0f + glm::vec3(0, 30.0f, 0), c + side * s + out * 5.0f + glm::vec3(0, 30.0f, 0), 1.0f, col);
            b.beam(c + side * s - out * 5.0f + glm::vec3(0, 12.0f, 0), c + side * s + out * 5.0f + glm::vec3(0, 12.0f, 0), 0.7f, col);
            b.beam(c + side * s - out * 14.0f + glm::vec3(0, 31.0f, 0), c + side * s + out * 30.0f + glm::vec3(0, 33.0f, 0), 1.2f, col);
            b.beam(c + side * s + glm::vec3(0, 30.0f, 0), c + side * s + glm::vec3(0, 42.0f, 0), 0.8f, col);
            b.beam(c + side * s + glm::vec3(0, 42.0f, 0), c + side * s + out * 30.0f + glm::vec3(0, 33.0f, 0), 0.25f, linear(70, 70, 70));
        }
        for (float h : {12.0f, 30.0f, 42.0f}) b.beam(c - side * 6.0f + glm::vec3(0, h, 0), c + side * 6.0f + glm::vec3(0, h, 0), 0.8f, col);
    }
    return b.mesh;
}

packs::MeshData cards_mesh() {
    Builder b;
    Footprints free = outside_footprints();
    Rng rng(2024);
    int placed = 0;
    // 26 trees of two crossed cards each: 52 quads, 104 triangles.
    for (int attempt = 0; attempt < 1000 && placed < 26; ++attempt) {
        const glm::vec2 p = ring_spot(rng, 30.0f, 50.0f).at;
        if (!free.free(p, 2.5f)) continue;
        int kind = rng.below(3);
        CardRegion reg = card_region(kind);
        float hgt = kind == 0 ? rng.range(13.0f, 16.7f) : rng.range(8.0f, 12.5f);
        float half = hgt / reg.aspect * 0.5f;
        glm::vec3 base(p.x, -0.4f, p.y);
        float yaw = std::atan2(p.y, p.x) + kPi * 0.5f;  // the first card faces the arena
        for (int k = 0; k < 2; ++k) {
            float t = yaw + static_cast<float>(k) * kPi * 0.5f;
            glm::vec3 d(std::cos(t) * half, 0.0f, std::sin(t) * half);
            glm::vec3 n = glm::normalize(glm::vec3(-std::sin(t), 0.0f, std::cos(t)));
            glm::vec3 up(0, hgt, 0);
            b.quad(base - d, base + d, base + d + up, base - d + up, n, {reg.u0, reg.v1}, {reg.u1, reg.v1}, {reg.u1, reg.v0},
                   {reg.u0, reg.v0}, glm::vec3(1.0f));
        }
        ++placed;
    }
    return b.mesh;
}

packs::MeshData clutter_mesh() {
    Builder b;
    auto geometry = morvel::arena::geometry();
    auto free_here = [&](glm::vec2 p, float margin) {
        if (std::abs(p.x) > 14.0f - margin || std::abs(p.y) > 18.0f - margin) return false;
        for (const auto& g : geometry) {
            if (p.x > g.min_x - margin && p.x < g.max_x + margin && p.y > g.min_z - margin && p.y < g.max_z + margin) return false;
        }
        return true;
    };
    // Drawn towards the edges of walls and boxes, where debris gathers.
    auto near_edge = [&](Rng& rng, float margin) {
        for (;;) {
            glm::vec2 p(rng.range(-13.9f, 13.9f), rng.range(-17.9f, 17.9f));
            if (!free_here(p, margin)) continue;
            float d = 100.0f;
            for (const auto& g : geometry) {
                float dx = std::max({g.min_x - p.x, 0.0f, p.x - g.max_x});
                float dz = std::max({g.min_z - p.y, 0.0f, p.y - g.max_z});
                d = std::min(d, std::sqrt(dx * dx + dz * dz));
            }
            if (rng.uniform() < std::exp(-d / 1.2f) + 0.08f) return p;
        }
    };
    Rng rng(31337);
    // 40 pebbles of 8 triangles (octahedra, squashed).
    for (int k = 0; k < 40; ++k) {
        glm::vec2 p = near_edge(rng, 0.1f);
        float s = rng.range(0.03f, 0.09f);
        glm::vec3 c(p.x, 0.0f, p.y);
        glm::vec3 ax(s * rng.range(0.8f, 1.3f), s * rng.range(0.5f, 0.9f), s * rng.range(0.8f, 1.3f));
        float yaw = rng.range(0.0f, kPi);
        glm::vec3 e[4];
        for (int i = 0; i < 4; ++i) {
            float t = yaw + static_cast<float>(i) * kPi * 0.5f;
            e[i] = c + glm::vec3(std::cos(t) * (i % 2 ? ax.z : ax.x), ax.y * 0.35f, std::sin(t) * (i % 2 ? ax.z : ax.x));
        }
        glm::vec3 top = c + glm::vec3(0, ax.y * 1.4f, 0), bottom = c + glm::vec3(0, -0.01f, 0);
        glm::vec3 col = glm::mix(linear(110, 106, 98), linear(150, 144, 132), rng.uniform());
        for (int i = 0; i < 4; ++i) {
            glm::vec3 a = e[i], d = e[(i + 1) % 4];
            glm::vec3 mid = (a + d) * 0.5f - c;
            b.triangle(a, d, top, glm::normalize(glm::cross(d - a, top - a)) * (glm::dot(glm::cross(d - a, top - a), mid) < 0 ? -1.0f : 1.0f), col);
            b.triangle(a, d, bottom, glm::normalize(mid - glm::vec3(0, 0.5f * glm::length(mid), 0)), col * 0.7f);
        }
    }
    // 80 grass tufts of three leaning blades.
    for (int k = 0; k < 80; ++k) {
        glm::vec2 p = near_edge(rng, 0.12f);
        glm::vec3 c(p.x, 0.0f, p.y);
        glm::vec3 col = glm::mix(linear(96, 112, 52), linear(150, 140, 80), rng.uniform());
        for (int i = 0; i < 3; ++i) {
            float t = rng.range(0.0f, 2.0f * kPi);
            glm::vec3 d(std::cos(t), 0, std::sin(t));
            glm::vec3 side(-d.z, 0, d.x);
            float hgt = rng.range(0.12f, 0.32f), w = rng.range(0.015f, 0.03f);
            glm::vec3 tip = c + d * rng.range(0.03f, 0.1f) + glm::vec3(0, hgt, 0);
            glm::vec3 n = glm::normalize(glm::cross(side, tip - c));
            if (n.y < 0) n = -n;
            b.triangle(c - side * w, c + side * w, tip, n, col);
        }
    }
    // 80 flat shards of debris: concrete chips, bits of plank, paper.
    const glm::vec3 debris[4] = {linear(160, 156, 146), linear(130, 100, 70), linear(200, 198, 190), linear(80, 78, 76)};
    for (int k = 0; k < 80; ++k) {
        glm::vec2 p = near_edge(rng, 0.15f);
        glm::vec3 c(p.x, 0.0f, p.y);
        float t = rng.range(0.0f, kPi), l = rng.range(0.04f, 0.14f), w = rng.range(0.02f, 0.07f);
        glm::vec3 d(std::cos(t) * l, 0, std::sin(t) * l), s(-std::sin(t) * w, 0, std::cos(t) * w);
        float lift = rng.range(0.004f, 0.02f), tilt = rng.range(0.0f, 0.03f);
        glm::vec3 a = c - d - s + glm::vec3(0, lift, 0), bq = c + d - s + glm::vec3(0, lift + tilt, 0);
        glm::vec3 cq = c + d + s + glm::vec3(0, lift + tilt, 0), dq = c - d + s + glm::vec3(0, lift, 0);
        glm::vec3 n = glm::normalize(glm::cross(bq - a, dq - a));
        if (n.y < 0) n = -n;
        b.quad(a, bq, cq, dq, n, {}, {}, {}, {}, debris[rng.below(4)]);
    }
    return b.mesh.unindexed();
}

packs::MeshData decal_mesh(int index) {
    Builder b;
    auto geometry = morvel::arena::geometry();
    auto clear = [&](glm::vec2 c, glm::vec2 half) {
        if (std::abs(c.x) + half.x > 13.95f || std::abs(c.y) + half.y > 17.95f) return false;
        for (const auto& g : geometry) {
            if (c.x + half.x > g.min_x && c.x - half.x < g.max_x && c.y + half.y > g.min_z && c.y - half.y < g.max_z) return false;
        }
        return true;
    };
    const float y = kDecalLift;
    // A quad of `size` (x, z) at `c` turned by `yaw`, the image upright when read from +z.
    auto put = [&](glm::vec2 c, glm::vec2 size, float yaw) {
        float cs = std::cos(yaw), sn = std::sin(yaw);
        auto at = [&](float x, float z) { return glm::vec3(c.x + x * cs - z * sn, y, c.y + x * sn + z * cs); };
        float hx = size.x * 0.5f, hz = size.y * 0.5f;
        b.quad(at(-hx, hz), at(hx, hz), at(hx, -hz), at(-hx, -hz), {0, 1, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}, glm::vec3(1.0f));
    };
    Rng rng(5000u + static_cast<std::uint32_t>(index));
    auto scatter = [&](int count, glm::vec2 size) {
        int placed = 0;
        for (int attempt = 0; attempt < 2000 && placed < count; ++attempt) {
            glm::vec2 c(rng.range(-13.0f, 13.0f), rng.range(-17.0f, 17.0f));
            float yaw = rng.range(0.0f, 2.0f * kPi);
            float r = glm::length(size) * 0.5f;
            if (!clear(c, glm::vec2(r))) continue;
            put(c, size * rng.range(0.8f, 1.2f), yaw);
            ++placed;
        }
    };
    switch (index) {
        case 0: scatter(9, {1.5f, 1.0f}); break;  // oil stains
        case 1: {
            // Hazard strips along the foot of the side walls, in 4.8 m pieces.
            for (float sx : {-1.0f, 1.0f}) {
                for (int k = 0; k < 7; ++k) {
                    float z = -16.8f + 4.8f * static_cast<float>(k) + 2.4f;
                    if (z + 2.4f > 17.9f) break;
                    glm::vec2 c(sx * 13.78f, z);
                    if (!clear(c, {0.16f, 2.4f})) continue;
                    put(c, {4.8f, 0.3f}, kPi * 0.5f);
                }
            }
            break;
        }
        // The spawn numbers behind each spawn, upright for a player walking back to it.
        case 2: put({0.0f, 16.8f}, {1.6f, 0.8f}, kPi); break;     // "01" at the +z spawn
        case 3: put({0.0f, -16.8f}, {1.6f, 0.8f}, 0.0f); break;   // "02" at the -z spawn
        case 4: {
            // Chevrons along the lanes beside the centre block, pointing down each lane.
            put({-6.0f, -1.8f}, {1.6f, 0.8f}, 0.0f);
            put({6.0f, 1.8f}, {1.6f, 0.8f}, kPi);
            put({-11.0f, 12.0f}, {1.6f, 0.8f}, -kPi * 0.5f);
            put({11.0f, -12.0f}, {1.6f, 0.8f}, kPi * 0.5f);
            break;
        }
        case 5: {
            // Drains by the side walls.
            for (glm::vec2 c : {glm::vec2(-13.2f, -3.0f), glm::vec2(13.2f, 3.0f), glm::vec2(-2.5f, 17.2f), glm::vec2(2.5f, -17.2f)}) {
                put(c, {1.0f, 0.5f}, std::abs(c.x) > 10.0f ? kPi * 0.5f : 0.0f);
            }
            break;
        }
        case 6: scatter(6, {1.6f, 0.8f}); break;   // cracks
        default: scatter(5, {3.0f, 1.5f}); break;  // tyre marks
    }
    return b.mesh;
}

packs::MeshData sky_mesh() {
    Builder b;
    // 96 x 48: 9,024 triangles at 390 m, inside the far plane.
    b.inside_sphere(glm::vec3(0.0f), 390.0f, 96, 48);
    return b.mesh;
}

}  // namespace arena_art
