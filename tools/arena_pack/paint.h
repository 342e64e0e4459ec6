// Painting surfaces for the arena textures: a colour canvas with a height field beside it, a
// row-parallel pixel loop, and the conversion of heights into tangent-space normal maps.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <glm/glm.hpp>

#include "pack_writer.h"

namespace arena_art {

// Colour in sRGB-encoded 0..1 with straight alpha, plus a height (arbitrary units, larger =
// towards the viewer) used for the normal map of the same surface.
struct Canvas {
    int width = 0;
    int height = 0;
    std::vector<glm::vec4> color;
    std::vector<float> bump;

    Canvas(int w, int h) : width(w), height(h), color(std::size_t(w) * h, glm::vec4(0, 0, 0, 1)), bump(std::size_t(w) * h, 0.0f) {}
    glm::vec4& at(int x, int y) { return color[std::size_t(y) * width + x]; }
    float& bump_at(int x, int y) { return bump[std::size_t(y) * width + x]; }
};

// Runs `fn(y)` for every row 0 .. height - 1 on a few threads. Each row must only write its own
// pixels, so the result does not depend on the split.
void for_rows(int height, const std::function<void(int y)>& fn);

// A smooth quantity sampled on a coarse grid and read back bilinearly: low-frequency noise
// costs a fraction of evaluating it per texel. `fn(x, y)` is called at texel coordinates of the
// full image (grid points every `step` texels).
class Field {
public:
    Field(int width, int height, int step, const std::function<float(float x, float y)>& fn);
    // The value at full-image texel coordinates (x, y).
    float at(float x, float y) const;

private:
    int w_, h_, step_;
    std::vector<float> v_;
};

// The canvas as 8-bit pixels (3 or 4 channels).
packs::Pixels to_pixels(const Canvas& canvas, int channels);

// How a filter reads past an image's edges: from the opposite edge (tiling images) or the
// nearest edge pixel.
enum class Edges { wrap, clamp };

// Tangent-space normal map of the canvas heights: `scale` converts a height step of one pixel
// into a slope. Green points up the image (towards row 0), which the engine reads back with its
// flipped green channel.
packs::Pixels normal_map(const Canvas& canvas, float scale, Edges edges);

// A normal map halved `times` times (vectors averaged and renormalised).
packs::Pixels shrink_normals(const packs::Pixels& map, int times);

// Blends `top` (sRGB colour, alpha = coverage) over `dst` in place.
inline void over(glm::vec4& dst, glm::vec3 top, float alpha) {
    dst = glm::vec4(glm::mix(glm::vec3(dst), top, glm::clamp(alpha, 0.0f, 1.0f)), dst.a);
}

// sRGB colour from bytes.
inline glm::vec3 rgb(int r, int g, int b) { return glm::vec3(r, g, b) / 255.0f; }

// Linear colour (for vertex colours) from sRGB bytes.
glm::vec3 linear(int r, int g, int b);

}  // namespace arena_art
