// The arena's images, painted per pixel from noise and simple shapes. Colours are chosen for the
// level's fixed exposure: lit surfaces stay in the mid tones so the sun does not clip them.
#include "textures.h"

#include <algorithm>
#include <cmath>

#include <morvel_sim/arena.h>

#include "geometry.h"
#include "noise.h"
#include "paint.h"

namespace arena_art {

namespace {

constexpr float kPi = 3.14159265358979f;

// Noise that repeats every `width` pixels horizontally: `cells` lattice cells across.
float tile_fbm(float x, float y, float width, int cells, int octaves, std::uint32_t seed) {
    float k = static_cast<float>(cells) / width;
    return fbm(x * k, y * k, octaves, cells, seed);
}

float tile_noise(float x, float y, float width, int cells, std::uint32_t seed) {
    float k = static_cast<float>(cells) / width;
    return value_noise(x * k, y * k, cells, seed);
}

// Per-pixel grain in -1..1, no interpolation (film grain on concrete and paint).
float grain(int x, int y, std::uint32_t seed) { return unit(hash3(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), seed)) * 2.0f - 1.0f; }

// Signed distance to an axis-aligned rectangle (negative inside).
float rect_distance(glm::vec2 p, glm::vec2 lo, glm::vec2 hi) {
    glm::vec2 c = (lo + hi) * 0.5f, h = (hi - lo) * 0.5f;
    glm::vec2 d = glm::abs(p - c) - h;
    return glm::length(glm::max(d, glm::vec2(0.0f))) + std::min(std::max(d.x, d.y), 0.0f);
}

// Cast concrete at metric position (mx, my) of a band `width` metres wide that tiles in x.
// Returns colour; writes a height.
// An n x n canvas painted texel by texel: `texel(u, v, x, y, height)` gives the colour at the
// texel centre (u, v) and adds to the bump height, which starts at zero.
template <class Texel>
Canvas paint_square(int n, const Texel& texel) {
    Canvas canvas(n, n);
    const float size = static_cast<float>(n);
    for_rows(n, [&](int y) {
        const float v = (y + 0.5f) / size;
        for (int x = 0; x < n; ++x) {
            const float u = (x + 0.5f) / size;
            float h = 0.0f;
            const glm::vec3 c = texel(u, v, x, y, h);
            canvas.at(x, y) = glm::vec4(c, 1.0f);
            canvas.bump_at(x, y) = h;
        }
    });
    return canvas;
}

glm::vec3 concrete(float mx, float my, float width, glm::vec3 tone, int px, int py, std::uint32_t seed, float& height) {
    float large = tile_fbm(mx, my, width, static_cast<int>(width * 0.8f + 0.5f), 4, seed);
    float mid = tile_fbm(mx, my, width, static_cast<int>(width * 6.0f), 3, seed + 11);
    float pits = tile_noise(mx, my, width, static_cast<int>(width * 40.0f), seed + 23);
    float g = grain(px, py, seed + 31);
    float shade = 0.86f + 0.22f * large + 0.08f * (mid - 0.5f) + 0.025f * g;
    float pit = smoothstep(0.88f, 0.96f, pits);
    height = mid * 0.6f + g * 0.08f - pit * 1.2f;
    return tone * shade * (1.0f - 0.2f * pit);
}

// A corrugated metal profile across x: trapezoid ribs `period` metres apart. 0..1 height.
float corrugation(float mx, float period) {
    float t = mx / period - std::floor(mx / period);
    return smoothstep(0.1f, 0.25f, t) * (1.0f - smoothstep(0.6f, 0.75f, t));
}

// Painted, weathered sheet metal: base tone with rust streaks running down from `streak_seed`.
glm::vec3 weathered_metal(float mx, float my, float width, glm::vec3 tone, int px, int py, std::uint32_t seed, float& height) {
    float blotch = tile_fbm(mx, my, width, static_cast<int>(width * 1.5f), 4, seed);
    float streak_cols = tile_fbm(mx, 0.0f, width, static_cast<int>(width * 7.0f), 3, seed + 5);
    float streak_len = tile_fbm(mx, my * 0.25f, width, static_cast<int>(width * 3.0f), 2, seed + 9);
    float streak = smoothstep(0.62f, 0.8f, streak_cols) * smoothstep(0.3f, 0.7f, streak_len);
    float rust = smoothstep(0.74f, 0.84f, tile_fbm(mx, my, width, static_cast<int>(width * 4.0f), 4, seed + 13));
    glm::vec3 c = tone * (0.88f + 0.2f * blotch + 0.02f * grain(px, py, seed + 3));
    c = glm::mix(c, rgb(122, 78, 50), streak * 0.3f);
    c = glm::mix(c, rgb(110, 62, 38), rust * 0.6f);
    height = rust * 0.25f + grain(px, py, seed + 17) * 0.02f;
    return c;
}

// A timber plank's grain: `along` runs with the plank.
glm::vec3 wood(float along, float across, glm::vec3 tone, int px, int py, std::uint32_t seed) {
    float lines = value_noise(along * 1.5f, across * 38.0f, 0, seed);
    float knots = smoothstep(0.86f, 0.95f, value_noise(along * 6.0f, across * 10.0f, 0, seed + 1));
    float shade = 0.82f + 0.3f * lines + 0.03f * grain(px, py, seed + 2);
    return tone * shade * (1.0f - 0.3f * knots);
}

// ---- ground -----------------------------------------------------------------------------

struct GroundShapes {
    std::vector<glm::vec4> footprints;  // x0, z0, x1, z1 of the boxes standing on the ground
    std::vector<glm::vec4> bays;        // container footprints
};

// Paint coverage (0..1) of the yard markings at (x, z) and their colour.
float marking(glm::vec2 p, const GroundShapes& shapes, glm::vec3& color) {
    const glm::vec3 white = rgb(222, 220, 208), yellow = rgb(226, 178, 36);
    float best = 0.0f;
    auto take = [&](float cover, glm::vec3 c) {
        if (cover > best) {
            best = cover;
            color = c;
        }
    };
    auto line = [](float d, float half) { return 1.0f - smoothstep(half - 0.01f, half + 0.01f, d); };
    // Boundary line inside the walls.
    float bx = std::abs(std::abs(p.x) - 13.25f), bz = std::abs(std::abs(p.y) - 17.25f);
    if (std::abs(p.y) <= 17.33f) take(line(bx, 0.075f), yellow);
    if (std::abs(p.x) <= 13.33f) take(line(bz, 0.075f), yellow);
    // Broken centre line, left out around the centre block.
    if (std::abs(p.x) > 2.4f && std::fmod(std::abs(p.x) - 2.4f, 1.6f) < 1.0f) take(line(std::abs(p.y), 0.06f), white);
    // Spawn rings with a cross.
    for (float sz : {15.0f, -15.0f}) {
        glm::vec2 d = p - glm::vec2(0.0f, sz);
        float r = glm::length(d);
        take(line(std::abs(r - 1.1f), 0.06f), white);
        if (r < 0.55f) take(std::max(line(std::abs(d.x), 0.04f), line(std::abs(d.y), 0.04f)), white);
    }
    // Hatched safety margin around the centre block.
    {
        float d = rect_distance(p, {-1.8f, -0.9f}, {1.8f, 0.9f});
        if (d > 0.12f && d < 0.5f) {
            bool stripe = std::fmod(p.x + p.y + 100.0f, 0.5f) < 0.25f;
            take(1.0f - smoothstep(0.47f, 0.5f, d), stripe ? yellow : rgb(42, 42, 40));
        }
    }
    // Parking bays around the containers.
    for (const auto& b : shapes.bays) {
        float d = rect_distance(p, {b.x - 0.45f, b.y - 0.45f}, {b.z + 0.45f, b.w + 0.45f});
        take(line(std::abs(d), 0.05f), white);
    }
    return best;
}

}  // namespace

glm::vec3 sun_direction() { return glm::normalize(glm::vec3(-27.0f, 23.0f, 12.0f)); }

packs::Pixels ground_base() {
    constexpr int n = 2048;
    Canvas canvas(n, n);
    GroundShapes shapes;
    auto solids = morvel::arena::boxes();
    auto geometry = morvel::arena::geometry();
    for (std::size_t i = 0; i < geometry.size(); ++i) {
        const auto& b = geometry[i];
        if (b.min_y > 0.01f) continue;
        shapes.footprints.push_back({b.min_x, b.min_z, b.max_x, b.max_z});
        if (solids[i].kind == "container") shapes.bays.push_back({b.min_x, b.min_z, b.max_x, b.max_z});
    }
    // Repair patches of asphalt: (x0, z0, x1, z1).
    const glm::vec4 patches[] = {{-13.5f, -3.0f, -9.5f, 1.6f}, {9.5f, -1.6f, 13.5f, 3.0f}, {-3.5f, 7.2f, 0.5f, 9.6f},
                                 {-0.5f, -9.6f, 3.5f, -7.2f}, {4.5f, -16.5f, 8.0f, -13.0f}, {-8.0f, 13.0f, -4.5f, 16.5f}};
    // Metres of the texel (x, y).
    auto metres = [](float x, float y) { return glm::vec2((x + 0.5f) / n * 30.0f - 15.0f, (y + 0.5f) / n * 38.0f - 19.0f); };
    // The broad variations change over metres: a coarse grid is enough for them.
    Field large_field(n, n, 8, [&](float x, float y) {
        glm::vec2 p = metres(x, y);
        return fbm(p.x * 0.35f, p.y * 0.35f, 4, 0, 41);
    });
    Field stain_field(n, n, 8, [&](float x, float y) {
        glm::vec2 p = metres(x, y);
        return fbm(p.x * 0.45f + 7.0f, p.y * 0.45f, 4, 0, 47);
    });
    // Distance to the nearest box footprint: smooth outside the boxes, and under them nobody looks.
    Field near_field(n, n, 4, [&](float x, float y) {
        glm::vec2 p = metres(x, y);
        float near2 = 1e4f;
        for (const auto& b : shapes.footprints) {
            float dx = std::max(std::max(b.x - p.x, 0.0f), p.x - b.z);
            float dz = std::max(std::max(b.y - p.y, 0.0f), p.y - b.w);
            near2 = std::min(near2, dx * dx + dz * dz);
        }
        return std::sqrt(near2);
    });
    for_rows(n, [&](int y) {
        for (int x = 0; x < n; ++x) {
            glm::vec2 p = metres(static_cast<float>(x), static_cast<float>(y));
            // Slabs of 3 x 3.8 m, each poured a little differently.
            float sx = (p.x + 15.0f) / 3.0f, sz = (p.y + 19.0f) / 3.8f;
            auto slab = hash3(static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sz), 5);
            float tone = 0.9f + 0.16f * unit(slab);
            // Some slabs were poured from a warmer mix.
            glm::vec3 mix = unit(hash32(slab)) < 0.3f ? glm::vec3(1.04f, 1.0f, 0.94f) : glm::vec3(1.0f);
            float large = large_field.at(static_cast<float>(x), static_cast<float>(y));
            float mid = fbm(p.x * 2.5f, p.y * 2.5f, 3, 0, 43);
            glm::vec3 c = rgb(128, 126, 120) * mix * tone * (0.78f + 0.36f * large + 0.12f * (mid - 0.5f) + 0.03f * grain(x, y, 3));
            for (const glm::vec4& r : patches) {
                glm::vec2 q = p + glm::vec2(mid - 0.5f, large - 0.5f) * 0.25f;
                if (q.x > r.x && q.x < r.z && q.y > r.y && q.y < r.w) {
                    c = rgb(74, 74, 76) * (0.9f + 0.2f * mid + 0.12f * grain(x, y, 9));
                }
            }
            // Joints between slabs: a sealed groove.
            float jx = std::abs(sx - std::round(sx)) * 3.0f, jz = std::abs(sz - std::round(sz)) * 3.8f;
            float joint = 1.0f - smoothstep(0.012f, 0.03f, std::min(jx, jz));
            c *= 1.0f - 0.45f * joint;
            // Oil and water stains.
            float stain = smoothstep(0.58f, 0.8f, stain_field.at(static_cast<float>(x), static_cast<float>(y)));
            c = glm::mix(c, c * glm::vec3(0.7f, 0.68f, 0.64f), stain * (0.7f + 0.3f * mid));
            // Markings, worn where traffic scrubbed them.
            glm::vec3 paint;
            float cover = marking(p, shapes, paint);
            if (cover > 0.0f) {
                float wear = smoothstep(0.3f, 0.55f, fbm(p.x * 4.0f, p.y * 4.0f, 4, 0, 53)) * (0.85f + 0.15f * grain(x, y, 13));
                c = glm::mix(c, paint * (0.9f + 0.1f * mid), cover * wear);
            }
            // Dirt and shade gathered against walls and boxes.
            float near = near_field.at(static_cast<float>(x), static_cast<float>(y));
            near = std::max(near, 0.0f);
            float grime = std::exp(-near / 0.45f) * (0.7f + 0.3f * mid);
            c = glm::mix(c, c * glm::vec3(0.58f, 0.55f, 0.5f), grime);
            canvas.at(x, y) = glm::vec4(c, 1.0f);
        }
    });
    return to_pixels(canvas, 3);
}

packs::Pixels ground_normal() {
    constexpr int n = 512;
    Canvas canvas(n, n);
    for_rows(n, [&](int y) {
        for (int x = 0; x < n; ++x) {
            float fx = static_cast<float>(x), fy = static_cast<float>(y);
            float h = tile_fbm(fx, fy, n, 8, 4, 61) * 1.2f + tile_fbm(fx, fy, n, 64, 2, 63) * 0.5f;
            float pits = tile_noise(fx, fy, n, 160, 67);
            h -= smoothstep(0.8f, 0.92f, pits) * 1.5f;
            // Hairline cracks along a noise ridge.
            float ridge = std::abs(tile_fbm(fx, fy, n, 4, 4, 71) - 0.5f);
            h -= (1.0f - smoothstep(0.002f, 0.006f, ridge)) * 0.5f;
            h += grain(x, y, 73) * 0.12f;
            canvas.bump_at(x, y) = h;
        }
    });
    return normal_map(canvas, 1.0f, Edges::wrap);
}

// ---- walls ---------------------------------------------------------------------------------

Surface shell_surface() {
    const Canvas canvas = paint_square(1024, [&](float u, float v, int x, int y, float& h) {
        glm::vec3 c;
        if (v < shell_atlas::panels.v1) {
            // Precast panels 3 m wide, 4.2 m high; my is the height above the ground.
            float mx = u * shell_atlas::panels.metres;
            float my = (1.0f - v / shell_atlas::panels.v1) * 4.2f;
            c = concrete(mx, my, shell_atlas::panels.metres, rgb(150, 146, 137), x, y, 101, h);
            float panel = std::fmod(mx, 3.0f);
            float seam = std::min(panel, 3.0f - panel);
            float groove = 1.0f - smoothstep(0.012f, 0.03f, seam);
            // Tie holes left by the formwork.
            float hx = std::fmod(mx, 1.0f) - 0.5f, hy = std::fmod(my + 0.1f, 1.2f) - 0.6f;
            float hole = 1.0f - smoothstep(0.022f, 0.032f, std::sqrt(hx * hx + hy * hy));
            // A chamfered lip under the coping.
            float lip = smoothstep(3.9f, 3.93f, my);
            // Water streaks from the top and dirt splashed up from the ground.
            float cols = tile_fbm(mx, 0.0f, shell_atlas::panels.metres, 48, 3, 105);
            float run = tile_fbm(mx, my * 0.3f, shell_atlas::panels.metres, 10, 3, 107);
            float streak = smoothstep(0.55f, 0.75f, cols) * smoothstep(1.2f, 3.9f, my + run * 1.5f);
            float splash = 1.0f - smoothstep(0.0f, 0.55f, my - 0.25f * tile_fbm(mx, my, 6.0f, 30, 3, 109));
            // A painted band at chest height, chipped.
            float band = smoothstep(1.0f, 1.01f, my) * (1.0f - smoothstep(1.24f, 1.25f, my));
            float chip = smoothstep(0.25f, 0.4f, tile_fbm(mx, my, shell_atlas::panels.metres, 60, 3, 111));
            c = glm::mix(c, rgb(58, 104, 112) * (0.9f + 0.1f * run), band * chip);
            c = glm::mix(c, c * 0.7f, streak * 0.45f);
            c = glm::mix(c, c * glm::vec3(0.6f, 0.55f, 0.48f), splash);
            c *= 1.0f - 0.5f * groove - 0.6f * hole;
            c *= 1.0f - 0.12f * lip;
            h += -groove * 3.0f - hole * 2.0f + lip * 1.5f + band * chip * 0.3f;
        } else if (v < shell_atlas::coping.v1) {
            // The cap on top of the wall: across (0..1 m) runs down the band.
            float mx = u * shell_atlas::coping.metres;
            float across = (v - shell_atlas::coping.v0) / (shell_atlas::coping.v1 - shell_atlas::coping.v0);
            c = concrete(mx, across, shell_atlas::coping.metres, rgb(140, 138, 130), x, y, 121, h);
            float moss = smoothstep(0.55f, 0.8f, tile_fbm(mx, across, shell_atlas::coping.metres, 24, 4, 123));
            float edge = std::min(across, 1.0f - across);
            c = glm::mix(c, rgb(84, 92, 60), moss * 0.6f);
            c *= 0.8f + 0.2f * smoothstep(0.0f, 0.08f, edge);
            h += moss * 0.4f;
        } else {
            // Galvanised steel: mottled zinc with some rust at the spots.
            float mx = u * shell_atlas::steel.metres;
            float my = (v - shell_atlas::steel.v0) * 8.0f;
            c = weathered_metal(mx, my, shell_atlas::steel.metres, rgb(170, 172, 170), x, y, 131, h);
            float spangle = tile_noise(mx, my, shell_atlas::steel.metres, 120, 133);
            c *= 0.95f + 0.1f * spangle;
        }
        return c;
    });
    return {to_pixels(canvas, 3), normal_map(canvas, 1.2f, Edges::wrap)};
}

// ---- cover ---------------------------------------------------------------------------------

namespace {

// A container side: ribs, top and bottom rails, corner posts, an ID plate. Light grey, to be
// tinted by vertex colours. (fx, fy) 0..1 over the side, fy up.
glm::vec3 container_side(float fx, float fy, int px, int py, std::uint32_t seed, float& h) {
    float mx = fx * 6.1f, my = fy * 2.6f;
    glm::vec3 c = weathered_metal(mx, my, 6.1f, rgb(196, 196, 192), px, py, seed, h);
    float rib = corrugation(mx - 0.18f, 0.28f);
    float rail = std::max(1.0f - smoothstep(0.1f, 0.12f, my), smoothstep(2.48f, 2.5f, my));
    float post = std::max(1.0f - smoothstep(0.14f, 0.16f, mx), smoothstep(5.94f, 5.96f, mx));
    float flat = std::max(rail, post);
    h += rib * 2.5f * (1.0f - flat) + flat * 1.2f;
    c *= (0.92f + 0.1f * rib) * (1.0f - 0.15f * flat);
    // Identification plate near the top right of the side.
    float plate = (mx > 4.6f && mx < 5.6f && my > 1.95f && my < 2.3f) ? 1.0f : 0.0f;
    if (plate > 0.0f) {
        bool text = (std::fmod(my - 1.95f, 0.09f) < 0.045f) && (std::fmod(mx * 7.0f, 1.0f) < 0.72f) && mx < 5.45f;
        c = text ? rgb(40, 40, 40) : rgb(226, 226, 220);
    }
    float dirt = 1.0f - smoothstep(0.0f, 0.6f, my - 0.2f * tile_fbm(mx, my, 6.1f, 20, 3, seed + 41));
    return glm::mix(c, c * glm::vec3(0.62f, 0.56f, 0.48f), dirt);
}

// Crate face in 0..1 (y up): frame boards, horizontal planks and a diagonal brace.
glm::vec3 crate_face(float fx, float fy, int variant, int px, int py, float& h) {
    const glm::vec3 tones[3] = {rgb(188, 150, 100), rgb(140, 122, 98), rgb(104, 110, 74)};
    glm::vec3 tone = tones[variant];
    std::uint32_t seed = 200u + static_cast<std::uint32_t>(variant) * 17u;
    const float frame = 0.11f;
    float edge = std::min(std::min(fx, 1.0f - fx), std::min(fy, 1.0f - fy));
    glm::vec3 c;
    if (edge < frame) {
        // Frame boards: verticals on the sides, horizontals on top and bottom.
        bool vertical = std::min(fx, 1.0f - fx) < std::min(fy, 1.0f - fy);
        c = vertical ? wood(fy * 3.0f, fx, tone * 0.92f, px, py, seed) : wood(fx * 3.0f, fy + 5.0f, tone * 0.92f, px, py, seed);
        h = 2.0f;
        float gap = 1.0f - smoothstep(0.004f, 0.01f, std::abs(edge - frame));
        c *= 1.0f - 0.5f * gap;
        // Nail heads near the frame corners.
        for (float cx : {0.055f, 0.945f}) {
            for (float cy : {0.055f, 0.945f}) {
                if (glm::length(glm::vec2(fx - cx, fy - cy)) < 0.012f) c = rgb(70, 70, 72);
            }
        }
    } else {
        // Planks, five across, with dark gaps.
        float plank = (fy - frame) / (1.0f - 2.0f * frame) * 5.0f;
        float k = std::floor(plank);
        float in = plank - k;
        c = wood(fx * 2.0f + k * 3.1f, fy + k, tone, px, py, seed + static_cast<std::uint32_t>(k));
        c *= 0.92f + 0.12f * unit(hash3(static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(variant), 9));
        float gap = 1.0f - smoothstep(0.02f, 0.06f, std::min(in, 1.0f - in));
        c *= 1.0f - 0.6f * gap;
        h = 1.0f - gap * 1.5f;
        // Diagonal brace from bottom left to top right.
        float d = std::abs(fx - fy) / 1.4142f;
        if (d < 0.06f) {
            c = wood((fx + fy) * 2.0f, fx - fy, tone * 0.9f, px, py, seed + 7);
            h = 2.0f;
            c *= 1.0f - 0.4f * (1.0f - smoothstep(0.0f, 0.01f, 0.06f - d));
        }
    }
    // Stencil block on the olive crates.
    if (variant == 2 && fx > 0.3f && fx < 0.7f && fy > 0.62f && fy < 0.72f && edge > frame) {
        float t = std::fmod(fx * 18.0f, 1.0f);
        if (t < 0.6f && std::abs(fy - 0.67f) < 0.035f) c = rgb(214, 210, 190) * 0.85f;
    }
    float wear = fbm(fx * 6.0f, fy * 6.0f, 3, 0, seed + 3);
    c *= 0.9f + 0.15f * wear;
    c = glm::mix(c, c * 0.7f, 1.0f - smoothstep(0.0f, 0.18f, fy));
    return c;
}

// Container doors, 0..1 (y up): two leaves, four locking bars, hinges.
glm::vec3 container_doors(float fx, float fy, int px, int py, float& h) {
    float mx = fx * 2.45f, my = fy * 2.6f;
    glm::vec3 c = weathered_metal(mx, my, 2.45f, rgb(196, 196, 192), px, py, 300, h);
    float rib = corrugation(my - 0.1f, 0.3f);
    float frame = std::min(std::min(fx, 1.0f - fx), std::min(fy, 1.0f - fy)) < 0.05f ? 1.0f : 0.0f;
    float split = std::abs(fx - 0.5f) < 0.006f ? 1.0f : 0.0f;
    h += rib * 1.6f * (1.0f - frame) + frame * 1.5f - split * 2.0f;
    c *= (0.93f + 0.1f * rib) * (1.0f - 0.5f * split) * (1.0f - 0.12f * frame);
    for (float bx : {0.16f, 0.38f, 0.62f, 0.84f}) {
        float d = std::abs(fx - bx);
        if (d < 0.012f && fy > 0.05f && fy < 0.95f) {
            c = rgb(150, 150, 146) * (1.0f - d * 20.0f);
            h = 3.0f - d * 60.0f;
        }
        if (std::abs(fy - 0.5f) < 0.03f && std::abs(fx - bx - 0.03f) < 0.03f) {
            c = rgb(120, 120, 118);
            h = 3.0f;
        }
    }
    return c;
}

}  // namespace

Surface cover_surface() {
    const Canvas canvas = paint_square(1024, [&](float u, float v, int x, int y, float& h) {
        glm::vec3 c;
        if (v < cover_atlas::concrete.v1) {
            // Poured blocks: height above the block's base runs up from the band's bottom.
            float mx = u * cover_atlas::concrete.metres;
            float my = (cover_atlas::concrete.v1 - v) / (cover_atlas::concrete.v1 - cover_atlas::concrete.v0) *
                       cover_atlas::concrete_height;
            c = concrete(mx, my, cover_atlas::concrete.metres, rgb(150, 147, 138), x, y, 401, h);
            // Board marks of the formwork every 0.3 m.
            float board = std::fmod(my, 0.3f);
            float mark = 1.0f - smoothstep(0.004f, 0.012f, std::min(board, 0.3f - board));
            c *= 1.0f - 0.12f * mark;
            h -= mark * 0.8f;
            // Chipped edges show as lighter spots; the foot is darker with splash.
            float chips = smoothstep(0.8f, 0.86f, tile_fbm(mx, my, 5.0f, 80, 2, 403));
            c = glm::mix(c, rgb(178, 174, 166), chips * 0.4f);
            h -= chips * 1.0f;
            float foot = 1.0f - smoothstep(0.0f, 0.4f, my - 0.2f * tile_fbm(mx, my, 5.0f, 30, 3, 405));
            c = glm::mix(c, c * glm::vec3(0.62f, 0.58f, 0.52f), foot);
            // A faded hazard band low on the block.
            float band = smoothstep(0.18f, 0.19f, my) * (1.0f - smoothstep(0.36f, 0.37f, my));
            bool stripe = std::fmod(mx + my + 10.0f, 0.4f) < 0.2f;
            float worn = smoothstep(0.3f, 0.5f, tile_fbm(mx, my, 5.0f, 40, 3, 407));
            c = glm::mix(c, stripe ? rgb(214, 170, 40) : rgb(44, 44, 42), band * worn * 0.9f);
        } else if (v < cover_atlas::container_side.v1) {
            float fx = u, fy = 1.0f - (v - cover_atlas::container_side.v0) / (cover_atlas::container_side.v1 - cover_atlas::container_side.v0);
            c = container_side(fx, fy, x, y, 411, h);
        } else {
            int square = std::min(static_cast<int>(u * 4.0f), 3);
            float fx = u * 4.0f - static_cast<float>(square);
            float fy = 1.0f - (v - cover_atlas::squares_v0) / (1.0f - cover_atlas::squares_v0);
            c = square == cover_atlas::door_square ? container_doors(fx, fy, x, y, h) : crate_face(fx, fy, square, x, y, h);
        }
        return c;
    });
    return {to_pixels(canvas, 3), normal_map(canvas, 1.2f, Edges::wrap)};
}

// ---- structures ----------------------------------------------------------------------------

Surface structure_surface() {
    using namespace structure_atlas;
    const Canvas canvas = paint_square(1024, [&](float u, float v, int x, int y, float& h) {
        glm::vec3 c;
        if (v < windows.v1) {
            bool glazed = v >= windows.v0;
            const Band& b = glazed ? windows : cladding;
            float mx = u * b.metres;
            float my = (b.v1 - v) / (b.v1 - b.v0) * strip;
            c = weathered_metal(mx, my, b.metres, rgb(200, 200, 196), x, y, glazed ? 503 : 501, h);
            float rib = corrugation(mx, 0.2f);
            h += rib * 2.0f;
            c *= 0.9f + 0.12f * rib;
            // Sheet overlap at the top of each strip.
            float lap = smoothstep(2.93f, 2.95f, my);
            c *= 1.0f - 0.25f * lap;
            if (glazed) {
                // Two windows per 4 m, 1.4 x 1.1 m, with frames and mullions.
                float wx = std::fmod(mx, 2.0f) - 1.0f, wy = my - 1.55f;
                float fr = std::max(std::abs(wx) - 0.7f, std::abs(wy) - 0.55f);
                if (fr < 0.06f) {
                    c = rgb(210, 210, 204);
                    h = 2.5f;
                }
                if (fr < 0.0f && std::abs(wx) > 0.02f && std::abs(wy) > 0.02f) {
                    // Glass: sky reflection brighter at the top with a diagonal sheen.
                    float sheen = smoothstep(0.1f, 0.0f, std::abs(std::fmod(wx + wy + 10.0f, 0.9f) - 0.45f));
                    c = glm::mix(rgb(46, 60, 74), rgb(120, 146, 168), 0.5f + 0.5f * wy / 0.55f);
                    c = glm::mix(c, rgb(190, 206, 218), sheen * 0.4f);
                    h = 1.5f;
                }
            }
        } else if (v < container.v1) {
            float fx = u, fy = 1.0f - (v - container.v0) / (container.v1 - container.v0);
            c = container_side(fx, fy, x, y, 511, h);
        } else {
            // Painted steel with rivet rows along both edges.
            float mx = u * steel.metres;
            float across = (v - steel.v0) / (steel.v1 - steel.v0);
            c = weathered_metal(mx, across * 2.0f, steel.metres, rgb(206, 204, 196), x, y, 521, h);
            float rx = std::fmod(mx, 0.15f) - 0.075f;
            for (float ry : {0.12f, 0.88f}) {
                float d = std::sqrt(rx * rx + (across - ry) * (across - ry) * 0.25f);
                if (d < 0.012f) {
                    h += 2.0f;
                    c *= 1.05f;
                }
            }
            float edge = std::min(across, 1.0f - across);
            c *= 0.85f + 0.15f * smoothstep(0.0f, 0.05f, edge);
        }
        return c;
    });
    return {to_pixels(canvas, 3), shrink_normals(normal_map(canvas, 1.2f, Edges::wrap), 1)};
}

// ---- cards ---------------------------------------------------------------------------------

CardRegion card_region(int kind) {
    switch (kind) {
        case 0: return {0.0f, 0.0f, 0.5f, 1.0f, 4.0f};
        case 1: return {0.5f, 0.0f, 1.0f, 0.5f, 2.0f};
        default: return {0.5f, 0.5f, 1.0f, 1.0f, 2.0f};
    }
}

packs::Pixels card_atlas() {
    constexpr int w = 512, h = 1024;
    Canvas canvas(w, h);
    // Transparent texels carry the foliage's mean colour so filtered edges do not darken.
    const glm::vec3 fill = rgb(62, 78, 52);
    for_rows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
            int kind = u < 0.5f ? 0 : (v < 0.5f ? 1 : 2);
            CardRegion r = card_region(kind);
            // Local coordinates: fx -1..1 across, fy 0 (bottom) .. 1 (top).
            float fx = ((u - r.u0) / (r.u1 - r.u0)) * 2.0f - 1.0f;
            float fy = 1.0f - (v - r.v0) / (r.v1 - r.v0);
            float aspect = r.aspect * 0.5f;  // height over half-width in pixels
            std::uint32_t seed = 700u + static_cast<std::uint32_t>(kind) * 31u;
            float leaves = fbm(fx * 6.0f, fy * 6.0f * aspect, 5, 0, seed);
            float clumps = fbm(fx * 2.5f, fy * 2.5f * aspect, 3, 0, seed + 3);
            float inside = -1.0f, trunk = -1.0f;
            if (kind == 0) {
                // Poplar: a tall narrow flame shape.
                float t = (fy - 0.1f) / 0.88f;
                float width = 0.42f * std::sqrt(std::max(t, 0.0f)) * std::pow(std::max(1.0f - t, 0.0f), 0.7f) * 1.6f;
                inside = width - std::abs(fx) + (leaves - 0.5f) * 0.35f;
                trunk = 0.05f - std::abs(fx);
                if (fy > 0.16f) trunk = -1.0f;
            } else if (kind == 1) {
                // Broad tree: a round crown on a short trunk.
                // The region is twice as tall as wide: fy spans four half-widths.
                glm::vec2 d(fx, (fy - 0.6f) * 2.0f * aspect / 1.5f);
                inside = 0.8f - glm::length(d) + (leaves - 0.5f) * 0.45f + (clumps - 0.5f) * 0.3f;
                trunk = 0.08f - std::abs(fx + 0.02f * std::sin(fy * 9.0f));
                if (fy > 0.45f) trunk = -1.0f;
            } else {
                // Conifer: stacked tiers narrowing to the top.
                float t = (fy - 0.06f) / 0.92f;
                float tier = std::fmod(t * 7.0f, 1.0f);
                float width = (1.0f - t) * 0.85f * (0.75f + 0.25f * tier);
                inside = (t > 0.0f && t < 1.0f ? width : -1.0f) - std::abs(fx) + (leaves - 0.5f) * 0.25f;
                trunk = 0.05f - std::abs(fx);
                if (fy > 0.12f) trunk = -1.0f;
            }
            glm::vec4 out(fill, 0.0f);
            if (inside > 0.0f) {
                // Lighter towards the top and on the clumps, darker inside the crown.
                float light = 0.55f + 0.45f * fy + 0.35f * (clumps - 0.5f) + 0.4f * (leaves - 0.5f);
                glm::vec3 base = kind == 2 ? rgb(46, 66, 50) : (kind == 0 ? rgb(70, 90, 52) : rgb(66, 88, 48));
                glm::vec3 c = base * glm::clamp(light, 0.45f, 1.3f);
                c = glm::mix(c, c * 0.6f, smoothstep(0.25f, 0.0f, inside) * 0.5f);
                out = glm::vec4(c, 1.0f);
            } else if (trunk > 0.0f && fy > 0.0f) {
                out = glm::vec4(rgb(64, 54, 46) * (0.8f + 0.3f * leaves), 1.0f);
            }
            canvas.at(x, y) = out;
        }
    });
    return to_pixels(canvas, 4);
}

// ---- decals --------------------------------------------------------------------------------

namespace {

// Seven-segment stencil digit in a cell 0..1 (y up): coverage.
float stencil_digit(int digit, float fx, float fy) {
    static const int segs[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};
    int s = segs[digit];
    const float t = 0.13f;
    auto hseg = [&](float yc) { return std::abs(fy - yc) < t * 0.5f && fx > 0.16f && fx < 0.84f; };
    auto vseg = [&](float xc, float y0, float y1) { return std::abs(fx - xc) < t * 0.5f && fy > y0 && fy < y1; };
    bool on = false;
    on |= (s & 0x01) && hseg(0.93f);
    on |= (s & 0x02) && vseg(0.86f, 0.53f, 0.9f);
    on |= (s & 0x04) && vseg(0.86f, 0.1f, 0.47f);
    on |= (s & 0x08) && hseg(0.07f);
    on |= (s & 0x10) && vseg(0.14f, 0.1f, 0.47f);
    on |= (s & 0x20) && vseg(0.14f, 0.53f, 0.9f);
    on |= (s & 0x40) && hseg(0.5f);
    return on ? 1.0f : 0.0f;
}

}  // namespace

packs::Pixels decal(int index) {
    int w = index == 0 ? 384 : (index == 1 ? 1024 : 512);
    int h = index == 0 ? 256 : (index == 1 ? 64 : 256);
    Canvas canvas(w, h);
    std::uint32_t seed = 900u + static_cast<std::uint32_t>(index) * 13u;
    for_rows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            float fx = (x + 0.5f) / w, fy = 1.0f - (y + 0.5f) / h;
            float aspect = static_cast<float>(w) / static_cast<float>(h);
            float worn = fbm(fx * 8.0f * aspect, fy * 8.0f, 4, 0, seed);
            glm::vec3 c(0.0f);
            float a = 0.0f;
            switch (index) {
                case 0: {  // oil stain
                    glm::vec2 d((fx - 0.5f) * aspect, fy - 0.5f);
                    float blob = 0.42f - glm::length(d) * 0.9f + (fbm(fx * 5.0f * aspect, fy * 5.0f, 5, 0, seed + 1) - 0.5f) * 0.5f;
                    a = blob > 0.0f ? 1.0f : 0.0f;
                    float depth = smoothstep(0.0f, 0.25f, blob);
                    c = glm::mix(rgb(88, 82, 74), rgb(34, 32, 30), depth);
                    // A faint rainbow sheen near the edge.
                    c += glm::vec3(0.05f, 0.02f, 0.08f) * (1.0f - depth) * (worn - 0.3f);
                    break;
                }
                case 1: {  // hazard strip
                    bool yellow = std::fmod((fx * aspect + fy) * 2.0f, 2.0f) < 1.0f;
                    c = yellow ? rgb(222, 176, 34) : rgb(38, 38, 36);
                    float edge = std::min(fy, 1.0f - fy);
                    a = (worn > 0.32f && edge > 0.06f) ? 1.0f : 0.0f;
                    c *= 0.85f + 0.15f * worn;
                    break;
                }
                case 2:
                case 3: {  // spawn numbers "01" / "02" in white stencil, with a frame
                    int digits[2] = {0, index == 2 ? 1 : 2};
                    float cx = (fx - 0.2f) / 0.6f;
                    if (cx > 0.0f && cx < 1.0f && fy > 0.14f && fy < 0.86f) {
                        int k = cx < 0.5f ? 0 : 1;
                        float lx = (cx - 0.5f * k) * 2.0f;
                        a = stencil_digit(digits[k], lx, (fy - 0.14f) / 0.72f);
                    }
                    float frame = std::min(std::min(fx, 1.0f - fx) * aspect, std::min(fy, 1.0f - fy));
                    if (frame > 0.03f && frame < 0.07f) a = 1.0f;
                    if (worn < 0.33f) a = 0.0f;
                    c = rgb(224, 222, 210) * (0.9f + 0.1f * worn);
                    break;
                }
                case 4: {  // chevrons pointing along +x
                    float t = std::fmod(fx * 3.0f + std::abs(fy - 0.5f) * 1.2f, 1.0f);
                    a = (t > 0.15f && t < 0.5f && std::abs(fy - 0.5f) < 0.42f && worn > 0.3f) ? 1.0f : 0.0f;
                    c = rgb(226, 180, 40);
                    break;
                }
                case 5: {  // drain grate in a kerb frame
                    float ex = std::min(fx, 1.0f - fx) * aspect, ey = std::min(fy, 1.0f - fy);
                    float e = std::min(ex, ey);
                    if (e > 0.04f) {
                        a = 1.0f;
                        bool slot = e > 0.14f && std::fmod(fx * aspect * 6.0f, 1.0f) < 0.55f;
                        c = slot ? rgb(18, 18, 18) : rgb(78, 74, 70) * (0.8f + 0.3f * worn);
                        if (e < 0.12f) c = rgb(120, 118, 112) * (0.85f + 0.2f * worn);
                    }
                    break;
                }
                case 6: {  // cracks radiating from an impact
                    glm::vec2 d((fx - 0.5f) * aspect, fy - 0.5f);
                    float ang = std::atan2(d.y, d.x);
                    float r = glm::length(d);
                    float rays = std::abs(std::sin(ang * 3.5f + fbm(r * 6.0f, ang, 3, 0, seed + 5) * 4.0f));
                    float crack = (rays < 0.05f + 0.02f * worn && r < 0.48f * (0.6f + 0.4f * worn)) ? 1.0f : 0.0f;
                    float ring = std::abs(r - 0.08f) < 0.012f ? 1.0f : 0.0f;
                    a = std::max(crack, ring);
                    c = rgb(52, 50, 46);
                    break;
                }
                default: {  // tyre marks: two curved dark bands
                    float bend = (fx - 0.5f) * (fx - 0.5f) * 0.5f;
                    float d0 = std::abs(fy - 0.3f - bend), d1 = std::abs(fy - 0.7f - bend);
                    float tread = std::fmod(fx * aspect * 14.0f, 1.0f) < 0.7f ? 1.0f : 0.85f;
                    // Rubber fades out at both ends and breaks up where the tyre skipped.
                    float fade = std::sin(fx * kPi);
                    bool on = (d0 < 0.06f || d1 < 0.06f) && worn > 0.62f - 0.3f * fade;
                    a = on ? 1.0f : 0.0f;
                    c = rgb(96, 94, 90) * tread;
                    break;
                }
            }
            canvas.at(x, y) = glm::vec4(c, a);
        }
    });
    // Bleed colours into the cut-away texels so the filtered edges keep the decal's colour.
    glm::vec3 sum(0.0f);
    float count = 0.0f;
    for (const auto& p : canvas.color) {
        if (p.a > 0.5f) {
            sum += glm::vec3(p);
            count += 1.0f;
        }
    }
    glm::vec3 mean = count > 0.0f ? sum / count : glm::vec3(0.5f);
    for (auto& p : canvas.color) {
        if (p.a <= 0.5f) p = glm::vec4(mean, 0.0f);
    }
    return to_pixels(canvas, 4);
}

// ---- sky -----------------------------------------------------------------------------------

packs::Pixels sky() {
    constexpr int w = 4096, h = 2048;
    Canvas canvas(w, h);
    const glm::vec3 sun = sun_direction();
    // The horizon is the fog colour, so fogged scenery melts into the sky.
    const glm::vec3 horizon = rgb(182, 196, 206), zenith = rgb(86, 136, 198), below = rgb(172, 184, 194);
    // Cloud shapes on a flat layer: nearer the horizon they are farther away and smaller.
    // Soft enough to be evaluated at every other texel.
    Field clouds(w, h / 2 + 2, 2, [&](float x, float y) {
        glm::vec3 d = sphere_direction((x + 0.5f) / w, (y + 0.5f) / h);
        if (d.y <= 0.01f) return 0.0f;
        glm::vec2 p = glm::vec2(d.x, d.z) / (d.y + 0.06f) * 1.6f;
        return fbm(p.x + 3.0f, p.y, 5, 0, 1201);
    });
    // The direction of a texel factors into its row (polar angle) and column (azimuth).
    std::vector<glm::vec2> column(w);
    for (int x = 0; x < w; ++x) {
        glm::vec3 d = sphere_direction((x + 0.5f) / w, 0.5f);
        column[x] = {d.x, d.z};
    }
    for_rows(h, [&](int y) {
        glm::vec3 row = sphere_direction(0.0f, (y + 0.5f) / h);
        float ring = std::sqrt(std::max(1.0f - row.y * row.y, 0.0f));
        for (int x = 0; x < w; ++x) {
            glm::vec3 d(column[x].x * ring, row.y, column[x].y * ring);
            float e = d.y;
            glm::vec3 c;
            if (e >= 0.0f) c = glm::mix(horizon, zenith, std::pow(e, 0.55f));
            else c = glm::mix(horizon, below, smoothstep(0.0f, 0.25f, -e));
            float sd = std::max(glm::dot(d, sun), 0.0f);
            // Broad warm glow towards the sun, a tight halo and the disc.
            c += rgb(250, 236, 210) * (std::pow(sd, 6.0f) * 0.22f + std::pow(sd, 60.0f) * 0.3f);
            if (sd > 0.99985f) c = rgb(255, 252, 240);
            if (e > 0.015f) {
                float shape = clouds.at(static_cast<float>(x), static_cast<float>(y));
                float cover = smoothstep(0.52f, 0.72f, shape) * smoothstep(0.015f, 0.2f, e);
                if (cover > 0.0f) {
                    float thick = smoothstep(0.55f, 0.85f, shape);
                    glm::vec3 lit = glm::mix(rgb(246, 246, 244), rgb(255, 244, 226), std::pow(sd, 4.0f));
                    glm::vec3 cloud = glm::mix(lit, rgb(178, 186, 198), thick * 0.6f);
                    c = glm::mix(c, cloud, cover * 0.9f);
                }
            }
            canvas.at(x, y) = glm::vec4(c, 1.0f);
        }
    });
    return to_pixels(canvas, 3);
}

}  // namespace arena_art
