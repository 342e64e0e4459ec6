// Drawing the gear atlas, tile by tile, from a small hash and value noise of our own.
#include "atlas.h"

#include <algorithm>
#include <cmath>

#include "art_hash.h"

namespace models_art {

namespace {

constexpr float pi = 3.14159265358979f;

// Scales 8-bit sRGB values to 0..1 without converting to linear, so the shading factors in the
// tile functions act on sRGB values.
glm::vec3 rgb(int r, int g, int b) { return glm::vec3(r, g, b) / 255.0f; }

using packs::hash32;
using packs::unit;

// C++ keeps the sign in %, so a period is added before the second %: wrap(-1, 4) is 3 and wrap(4,
// 4) is 0. The period must be positive.
int wrap(int v, int period) { return ((v % period) + period) % period; }

// The random value at a grid corner. Coordinates are wrapped before hashing, so column px has the
// value of column 0, which is what makes the noise repeat. Hashing y first and then adding x keeps
// (1, 2) and (2, 1) apart.
float lattice(int x, int y, int px, int py, std::uint32_t seed_hash) {
    return unit(hash32(static_cast<std::uint32_t>(wrap(x, px)) + hash32(static_cast<std::uint32_t>(wrap(y, py)) + seed_hash)));
}

// Smooth value noise in 0..1 over a tile, `px` x `py` cells across it, repeating at the
// tile's edges so that a tile wraps around a limb without a seam.
float noise(float x, float y, int px, int py, std::uint32_t seed) {
    // With x = 200 and px = 4, fx is 3.125: cell 3, an eighth of the way in. Its right-hand
    // corners are column 4, which wraps to column 0.
    float fx = x * static_cast<float>(px) / tile_size;
    float fy = y * static_cast<float>(py) / tile_size;
    int ix = static_cast<int>(std::floor(fx));
    int iy = static_cast<int>(std::floor(fy));
    float tx = fx - static_cast<float>(ix);
    float ty = fy - static_cast<float>(iy);
    // Easing makes the slope zero at cell borders, so the grid does not show as creases; 0.125
    // becomes about 0.043.
    tx = tx * tx * (3.0f - 2.0f * tx);
    ty = ty * ty * (3.0f - 2.0f * ty);
    std::uint32_t h = hash32(seed);
    float a = lattice(ix, iy, px, py, h);
    float b = lattice(ix + 1, iy, px, py, h);
    float c = lattice(ix, iy + 1, px, py, h);
    float d = lattice(ix + 1, iy + 1, px, py, h);
    // Blends along x on the cell's upper and lower edges, then between the two along y.
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Octaves of noise, each with twice the cells and half the weight; result about 0..1.
float fbm(float x, float y, int cells, int octaves, std::uint32_t seed) {
    float sum = 0.0f;
    float weight = 0.5f;
    float total = 0.0f;
    for (int o = 0; o < octaves; ++o) {
        // Doubling a whole number of cells keeps each octave repeating at the tile's edges. The
        // seed changes per octave so that the layers do not line up.
        sum += noise(x, y, cells << o, cells << o, seed + static_cast<std::uint32_t>(o) * 101u) * weight;
        total += weight;
        weight *= 0.5f;
    }
    // Dividing by the weights used, 0.875 for three octaves, brings the sum back to the range of a
    // single noise. At least one octave is needed, or this is 0 / 0.
    return sum / total;
}

// Per-pixel grain in -1..1.
float grain(float x, float y, std::uint32_t seed) {
    // Coordinates are cut to whole pixels and must not be negative. Grain does not blend between
    // neighbours as noise does.
    auto ix = static_cast<std::uint32_t>(x);
    auto iy = static_cast<std::uint32_t>(y);
    return unit(hash32(ix * 7919u + hash32(iy + seed * 31u))) * 2.0f - 1.0f;
}

// An eased step from 0 at e0 to 1 at e1. Passing e0 above e1 gives a falling step: smooth(0.40,
// 0.36, v) is 1 for v up to 0.36 and 0 from 0.40. The two must differ.
float smooth(float e0, float e1, float v) {
    float t = std::clamp((v - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Pixels to the nearest edge of the tile: 0 on the outermost pixels, 127 at the middle.
float border_distance(float x, float y) {
    return std::min({x, y, static_cast<float>(tile_size) - 1.0f - x, static_cast<float>(tile_size) - 1.0f - y});
}

// A round bolt head with a highlight on its upper left.
bool bolt(glm::vec3& c, float x, float y, float bx, float by, float radius) {
    float d = std::hypot(x - bx, y - by);
    if (d >= radius + 1.5f) return false;
    if (d >= radius) {
        c *= 0.55f;
    } else {
        // Distance from a point up and left of the centre by 0.35 of the radius; the light fades
        // out at 0.8 of the radius from there. Outside the head, a ring 1.5 pixels wide only
        // darkens the colour already present.
        float lit = std::hypot(x - bx + radius * 0.35f, y - by + radius * 0.35f);
        c = glm::mix(rgb(42, 44, 46), rgb(150, 152, 150), smooth(radius * 0.8f, 0.0f, lit));
    }
    return true;
}

glm::vec3 fabric(float x, float y, std::uint32_t seed) {
    glm::vec3 c = rgb(86, 92, 74);
    float camo = fbm(x, y, 4, 3, seed);
    // Camouflage comes from one noise cut at two levels: dark patches above about 0.6, tan ones
    // below about 0.38, and the base colour between. The ranges do not overlap, so dark and tan
    // never mix.
    c = glm::mix(c, rgb(66, 72, 57), smooth(0.58f, 0.62f, camo));
    c = glm::mix(c, rgb(106, 104, 84), smooth(0.40f, 0.36f, camo));
    // A diagonal weave that repeats every 4 pixels. As 4 divides 256, it meets itself at the
    // tile's edges.
    c *= 1.0f + 0.035f * std::sin((x + y) * pi * 0.5f);
    c *= 1.0f + 0.03f * grain(x, y, seed);
    c *= 0.9f + 0.2f * fbm(x, y, 2, 2, seed + 9u);
    return c;
}

glm::vec3 fabric_seam(float x, float y, std::uint32_t seed) {
    glm::vec3 c = fabric(x, y, seed);
    // Bands by distance from the middle: a dark seam line, its softer shadow, then a slightly
    // raised edge. The early returns cannot cut off the stitches, which lie 7 pixels to either
    // side.
    float d = std::abs(x - 128.0f);
    if (d < 1.5f) return c * 0.5f;
    if (d < 3.0f) return c * 0.78f;
    if (d < 6.0f) c *= 1.06f;
    for (float sx : {121.0f, 135.0f}) {
        if (std::abs(x - sx) < 1.0f && std::fmod(y, 7.0f) < 4.0f) c *= 1.3f;
    }
    return c;
}

glm::vec3 knit(float x, float y, std::uint32_t seed) {
    glm::vec3 c = rgb(50, 52, 50);
    // Ribs 6 pixels wide run down the tile, crossed by weaker rows every 4 pixels.
    c *= 1.0f + 0.09f * std::sin(x * pi / 3.0f);
    c *= 1.0f + 0.04f * std::sin(y * pi * 0.5f);
    c *= 1.0f + 0.05f * grain(x, y, seed);
    c *= 0.9f + 0.2f * fbm(x, y, 4, 2, seed + 3u);
    return c;
}

glm::vec3 webbing(float x, float y, std::uint32_t seed) {
    // Eight straps of 32 pixels each. Rows 0 to 2 and 29 to 31 are the gap, rows next to it are
    // the strap's dark edges, and stitches run just inside those.
    float row = std::fmod(y, 32.0f);
    glm::vec3 c;
    if (row < 3.0f || row >= 29.0f) {
        c = rgb(54, 50, 40);
    } else {
        c = rgb(112, 100, 76) * (1.0f + 0.05f * std::sin(x * pi / 1.5f));
        if (row < 5.0f || row >= 27.0f) c *= 0.78f;
        if ((std::abs(row - 6.5f) < 0.8f || std::abs(row - 25.5f) < 0.8f) && std::fmod(x, 6.0f) < 3.0f) c *= 1.18f;
        // The bar tacks, 4 pixels wide, start at x = 40, 104, 168 and 232.
        if (std::fmod(x + 24.0f, 64.0f) < 4.0f) c *= 0.62f;
    }
    c *= 1.0f + 0.04f * grain(x, y, seed);
    c *= 0.88f + 0.24f * fbm(x, y, 2, 2, seed + 5u);
    return c;
}

glm::vec3 plate(float x, float y, std::uint32_t seed) {
    glm::vec3 c = rgb(64, 69, 74);
    c *= 0.9f + 0.2f * fbm(x, y, 3, 3, seed);
    c *= 1.0f + 0.03f * grain(x, y, seed);
    float d = border_distance(x, y);
    // Wear shows only within 7 pixels of the border and where the noise is high, so the paint
    // chips in patches. The panel line further in, dark and then light, reads as a groove.
    if (d < 7.0f && fbm(x, y, 16, 2, seed + 3u) > 0.64f) c = glm::mix(c, rgb(124, 126, 124), 0.35f);
    if (d >= 10.0f && d < 13.0f) c *= 0.4f;
    if (d >= 13.0f && d < 15.0f) c *= 1.18f;
    // Bolts are centred 27 pixels from the two nearest edges, as 255 - 228 = 27. They are drawn
    // last, so they cover the paint.
    for (float bx : {27.0f, 228.0f}) {
        for (float by : {27.0f, 228.0f}) bolt(c, x, y, bx, by, 4.5f);
    }
    return c;
}

glm::vec3 plate_groove(float x, float y, std::uint32_t seed) {
    glm::vec3 c = plate(x, y, seed);
    // Returning early near the border keeps the panel line of plate whole; the grooves stop short
    // of it.
    if (border_distance(x, y) < 16.0f) return c;
    for (float g : {96.0f, 160.0f}) {
        if (std::abs(y - g) < 2.0f) c *= 0.45f;
        if (y - g >= 2.0f && y - g < 4.0f) c *= 1.15f;
    }
    // Six bars 8 pixels wide with gaps of 4 fill x = 40 to 111. The noise test below leaves holes
    // in them like worn paint.
    bool stencil = x >= 40.0f && x < 112.0f && y >= 196.0f && y < 210.0f && std::fmod(x - 40.0f, 12.0f) < 8.0f;
    if (stencil && fbm(x, y, 32, 1, seed + 11u) > 0.3f) c = rgb(148, 150, 144);
    return c;
}

glm::vec3 helmet(float x, float y, std::uint32_t seed) {
    glm::vec3 c = rgb(82, 88, 76);
    c *= 0.9f + 0.2f * fbm(x, y, 4, 3, seed);
    c *= 1.0f + 0.025f * grain(x, y, seed);
    // Scuffs appear only where this noise passes 0.7, and blend in at 40 percent at most, so the
    // shell's colour still shows through.
    c = glm::mix(c, rgb(122, 124, 114), 0.4f * smooth(0.7f, 0.74f, fbm(x, y, 16, 2, seed + 5u)));
    return c;
}

glm::vec3 pouch(float x, float y, std::uint32_t seed) {
    glm::vec3 c = rgb(118, 106, 82);
    c *= 1.0f + 0.04f * std::sin((x - y) * pi * 0.5f);
    c *= 1.0f + 0.03f * grain(x, y, seed);
    c *= 0.88f + 0.24f * fbm(x, y, 3, 2, seed + 1u);
    // The flap is the part above y = 100, with a dark line below it as its shadow. Its stitches
    // follow row 93 and, above that, the two sides.
    if (y < 100.0f) c *= 0.93f;
    if (y >= 100.0f && y < 105.0f) c *= 0.5f;
    bool stitch_row = std::abs(y - 93.0f) < 0.8f && std::fmod(x, 7.0f) < 4.0f;
    bool stitch_side = y < 93.0f && (std::abs(x - 10.0f) < 0.8f || std::abs(x - 245.0f) < 0.8f) && std::fmod(y, 7.0f) < 4.0f;
    if (stitch_row || stitch_side) c *= 1.22f;
    // The buckle lies across the flap's lower edge and replaces the colour, so it must come after
    // the cloth, shadow and stitches.
    if (x >= 108.0f && x < 148.0f && y >= 82.0f && y < 112.0f) {
        bool frame = x < 112.0f || x >= 144.0f || y < 86.0f || y >= 108.0f;
        c = frame ? rgb(38, 38, 38) : rgb(22, 22, 23);
        if (y < 84.0f) c = rgb(80, 80, 80);
    }
    if (border_distance(x, y) < 4.0f) c *= 0.75f;
    return c;
}

glm::vec3 gun_metal(float x, float y, std::uint32_t seed) {
    glm::vec3 c = rgb(42, 44, 47);
    // Cells 128 pixels long and 4 high stretch the noise into streaks along x, which gives the
    // brushed look.
    c *= 0.92f + 0.16f * noise(x, y, 2, 64, seed);
    c *= 1.0f + 0.03f * grain(x, y, seed);
    for (float line : {64.0f, 192.0f}) {
        // Row 64 is dark and row 66 light, with row 65 left alone, so the line looks cut into the
        // metal; the same holds at 192.
        if (std::abs(y - line) < 1.0f) c *= 0.5f;
        if (std::abs(y - line - 2.0f) < 1.0f) c *= 1.3f;
    }
    for (float px : {40.0f, 216.0f}) bolt(c, x, y, px, 128.0f, 5.0f);
    if (border_distance(x, y) < 3.0f) c *= 1.25f;
    return c;
}

glm::vec3 polymer(float x, float y, std::uint32_t seed) {
    glm::vec3 c = rgb(30, 32, 33);
    c *= 1.0f + 0.08f * grain(x, y, seed);
    c *= 0.95f + 0.1f * fbm(x, y, 8, 2, seed + 2u);
    return c;
}

// Slots follow each other down the tile (v), which runs along a rail's length on its top.
glm::vec3 rail(float x, float y, std::uint32_t seed) {
    // Swapping x and y turns the brushing of gun_metal to run down the tile, along the rail.
    glm::vec3 c = gun_metal(y, x, seed) * 0.9f;
    if (x < 40.0f || x >= 216.0f) return std::abs(x - 40.0f) < 2.0f || std::abs(x - 216.0f) < 2.0f ? c * 0.5f : c;
    // Each 21 pixels hold a dark slot of 9, a bright edge of 2 and a bar of 10. The sides beyond x
    // = 40 and 216 returned above and have no slots.
    float f = std::fmod(y, 21.0f);
    if (f < 9.0f) return rgb(12, 12, 13);
    if (f < 11.0f) return c * 1.9f;
    return c;
}

glm::vec3 grip(float x, float y, std::uint32_t seed) {
    glm::vec3 c = rgb(34, 35, 37);
    float a = std::sin((x + y) * pi / 5.0f);
    float b = std::sin((x - y) * pi / 5.0f);
    // The sign of the product flips across both sets of diagonals, which makes a pattern of light
    // and dark diamonds.
    c *= a * b > 0.0f ? 1.2f : 0.82f;
    c *= 1.0f + 0.05f * grain(x, y, seed);
    // The 14 pixels at the border become plain polymer, so the checkering sits in a frame.
    if (border_distance(x, y) < 14.0f) c = polymer(x, y, seed);
    return c;
}

glm::vec3 sole(float x, float y, std::uint32_t seed) {
    glm::vec3 c = rgb(27, 27, 28);
    // Adding the distance from the middle bends the rows into chevrons whose points face larger y.
    // Of each 28 pixels, 16 are lug, the last 3 of them brighter, and 12 are groove.
    float f = std::fmod(y + std::abs(x - 128.0f) * 0.6f, 28.0f);
    if (f < 16.0f) c *= f >= 13.0f ? 2.0f : 1.6f;
    c *= 1.0f + 0.06f * grain(x, y, seed);
    return c;
}

glm::vec3 leather(float x, float y, std::uint32_t seed) {
    glm::vec3 c = rgb(58, 46, 34);
    c *= 0.85f + 0.3f * fbm(x, y, 16, 3, seed);
    c *= 1.0f + 0.05f * grain(x, y, seed);
    // Stitch lines run 12 pixels inside all four edges. They replace the colour, so the mottling
    // and grain do not reach them.
    bool row = (std::abs(y - 12.0f) < 0.8f || std::abs(y - 243.0f) < 0.8f) && std::fmod(x, 8.0f) < 4.0f;
    bool column = (std::abs(x - 12.0f) < 0.8f || std::abs(x - 243.0f) < 0.8f) && std::fmod(y, 8.0f) < 4.0f;
    if (row || column) c = rgb(122, 102, 72);
    return c;
}

glm::vec3 accent(float x, float y, std::uint32_t seed) {
    glm::vec3 c = rgb(205, 108, 38);
    c *= 0.92f + 0.16f * fbm(x, y, 4, 2, seed + 1u);
    c = glm::mix(c, rgb(92, 82, 70), smooth(0.68f, 0.72f, fbm(x, y, 8, 3, seed)));
    // The dark bands are painted over the worn patches, so wear does not break them; the grain
    // that follows still covers both.
    if ((y >= 20.0f && y < 25.0f) || (y >= 231.0f && y < 236.0f)) c = rgb(30, 28, 26);
    c *= 1.0f + 0.03f * grain(x, y, seed);
    return c;
}

// Rubber cells laid like bricks, with grooves between them.
glm::vec3 pad(float x, float y, std::uint32_t seed) {
    glm::vec3 c = rgb(38, 39, 42);
    float row = std::floor(y / 24.0f);
    // Odd rows shift by half a cell, 14 pixels. At (20, 30) the row is 1, so cx = 6 and cy = 6,
    // and an edge distance of 6 leaves the plain rubber.
    float cx = std::fmod(x + std::fmod(row, 2.0f) * 14.0f, 28.0f);
    float cy = std::fmod(y, 24.0f);
    float edge = std::min({cx, 28.0f - cx, cy, 24.0f - cy});
    if (edge < 1.8f) {
        c *= 0.5f;
    } else if (edge < 3.0f) {
        c *= 1.25f;
    }
    c *= 1.0f + 0.05f * grain(x, y, seed);
    return c;
}

glm::vec3 draw(Tile tile, float x, float y) {
    // Each tile gets its own seed from its place in the enum: Knit, number 2, has 15447. Moving an
    // enumerator therefore changes its noise as well as its position in the atlas.
    auto seed = static_cast<std::uint32_t>(tile) * 7717u + 13u;
    switch (tile) {
        case Tile::Fabric: return fabric(x, y, seed);
        case Tile::FabricSeam: return fabric_seam(x, y, seed);
        case Tile::Knit: return knit(x, y, seed);
        case Tile::Webbing: return webbing(x, y, seed);
        case Tile::Plate: return plate(x, y, seed);
        case Tile::PlateGroove: return plate_groove(x, y, seed);
        case Tile::Helmet: return helmet(x, y, seed);
        case Tile::Pouch: return pouch(x, y, seed);
        case Tile::GunMetal: return gun_metal(x, y, seed);
        case Tile::Polymer: return polymer(x, y, seed);
        case Tile::Rail: return rail(x, y, seed);
        case Tile::Grip: return grip(x, y, seed);
        case Tile::Sole: return sole(x, y, seed);
        case Tile::Leather: return leather(x, y, seed);
        case Tile::Accent: return accent(x, y, seed);
        case Tile::Pad: return pad(x, y, seed);
    }
    return glm::vec3(1.0f, 0.0f, 1.0f);  // should not happen: every tile is drawn above
}

}  // namespace

// Inverse of the tile lookup in build_atlas, so both must keep four tiles per row. Pouch, number
// 7, is column 3 of row 1: u runs from 771 / 1024 to 1021 / 1024 and v from 259 / 1024 to 509 /
// 1024.
UvRect tile_uv(Tile tile) {
    constexpr float inset = 3.0f;
    auto index = static_cast<int>(tile);
    float x0 = static_cast<float>((index % 4) * static_cast<int>(tile_size));
    float y0 = static_cast<float>((index / 4) * static_cast<int>(tile_size));
    float size = static_cast<float>(atlas_size);
    return {{(x0 + inset) / size, (y0 + inset) / size},
            {(x0 + tile_size - inset) / size, (y0 + tile_size - inset) / size}};
}

Skin skin(Tile tile, glm::vec3 tint) { return {tile_uv(tile), tint}; }

packs::Pixels build_atlas() {
    packs::Pixels image(atlas_size, atlas_size, 3);
    for (std::uint32_t y = 0; y < atlas_size; ++y) {
        for (std::uint32_t x = 0; x < atlas_size; ++x) {
            // Pixel (800, 300) is in column 3 of row 1, so tile 7 draws it at its own (32, 44).
            // The cast needs an enumerator for all sixteen places.
            auto tile = static_cast<Tile>((y / tile_size) * 4 + x / tile_size);
            glm::vec3 c = draw(tile, static_cast<float>(x % tile_size), static_cast<float>(y % tile_size));
            std::uint8_t* p = image.at(x, y);
            // Clamping comes first because a highlight factor may lift a channel above 1, which
            // would wrap around in 8 bits. Rounding takes 0.5 to 128.
            for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(std::lround(std::clamp(c[k], 0.0f, 1.0f) * 255.0f));
        }
    }
    return image;
}

}  // namespace models_art
