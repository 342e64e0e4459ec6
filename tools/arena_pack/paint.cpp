// Canvas helpers: parallel rows, 8-bit conversion, normal maps from heights.
#include "paint.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace arena_art {

// Gives the texture painters a row-parallel loop, coarse sampled fields, and conversion of
// canvases to 8-bit colour and normal maps. The loop deals rows out in turn: with 4 threads,
// thread 1 takes rows 1, 5, 9 and so on. It joins before returning, so callbacks may capture
// locals by reference, as the field constructor and the normal map do. A callback must not throw,
// since that would end the program. An unknown core count of 0 is clamped to one thread.
void for_rows(int height, const std::function<void(int y)>& fn) {
    // The generator runs at build time beside other jobs: a couple of threads is enough.
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < n; ++t) {
        pool.emplace_back([&, t] {
            for (int y = static_cast<int>(t); y < height; y += static_cast<int>(n)) fn(y);
        });
    }
    for (auto& th : pool) th.join();
}

// The two extra points let the last texels find a right and a lower neighbour. A width of 100 with
// a step of 8 gives 14 points, the last at 104.
Field::Field(int width, int height, int step, const std::function<float(float x, float y)>& fn)
    : w_(width / step + 2), h_(height / step + 2), step_(step), v_(std::size_t(w_) * h_) {
    for_rows(h_, [&](int y) {
        for (int x = 0; x < w_; ++x) v_[std::size_t(y) * w_ + x] = fn(static_cast<float>(x * step_), static_cast<float>(y * step_));
    });
}

float Field::at(float x, float y) const {
    // Stopping just short of the last point keeps ix + 1 inside the grid; the row below needs the
    // same. Coordinates outside the image hold the edge value.
    float gx = std::clamp(x / static_cast<float>(step_), 0.0f, static_cast<float>(w_ - 1) - 0.001f);
    float gy = std::clamp(y / static_cast<float>(step_), 0.0f, static_cast<float>(h_ - 1) - 0.001f);
    int ix = static_cast<int>(gx), iy = static_cast<int>(gy);
    float tx = gx - static_cast<float>(ix), ty = gy - static_cast<float>(iy);
    const float* r0 = &v_[std::size_t(iy) * w_ + ix];
    const float* r1 = r0 + w_;
    float top = r0[0] + (r0[1] - r0[0]) * tx, bottom = r1[0] + (r1[1] - r1[0]) * tx;
    return top + (bottom - top) * ty;
}

packs::Pixels to_pixels(const Canvas& canvas, int channels) {
    packs::Pixels out(static_cast<std::uint32_t>(canvas.width), static_cast<std::uint32_t>(canvas.height), channels);
    for (std::size_t i = 0; i < canvas.color.size(); ++i) {
        for (int c = 0; c < channels; ++c) {
            float v = std::clamp(canvas.color[i][c], 0.0f, 1.0f);
            // The cast truncates, so adding a half rounds to nearest: 0.5 becomes 128.
            out.data[i * channels + c] = static_cast<std::uint8_t>(v * 255.0f + 0.5f);
        }
    }
    return out;
}

packs::Pixels normal_map(const Canvas& canvas, float scale, Edges edges) {
    int w = canvas.width, h = canvas.height;
    packs::Pixels out(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 3);
    auto sample = [&](int x, int y) {
        if (edges == Edges::wrap) {
            // A remainder takes the sign of its left operand, so the width is added back: with w =
            // 1024, x = -1 reads column 1023.
            x = (x % w + w) % w;
            y = (y % h + h) % h;
        } else {
            x = std::clamp(x, 0, w - 1);
            y = std::clamp(y, 0, h - 1);
        }
        return canvas.bump[std::size_t(y) * w + x];
    };
    for_rows(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            // Half the difference across two pixels is the slope per pixel. A rise of 0.2 with
            // scale 5 gives dx = 0.5, a normal near (-0.447, 0, 0.894) and the bytes 70, 128, 242.
            float dx = (sample(x + 1, y) - sample(x - 1, y)) * 0.5f * scale;
            float dy = (sample(x, y + 1) - sample(x, y - 1)) * 0.5f * scale;
            // Surface (x, row, h): the normal leans against the slope; rows run down the image,
            // so the up-the-image component is +dh/drow.
            glm::vec3 n = glm::normalize(glm::vec3(-dx, dy, 1.0f));
            std::uint8_t* p = out.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((n[c] * 0.5f + 0.5f) * 255.0f + 0.5f);
        }
    });
    return out;
}

packs::Pixels shrink_normals(const packs::Pixels& map, int times) {
    if (times <= 0) return map;
    std::vector<packs::Pixels> chain = packs::mip_chain(map, packs::Content::Normals);
    // Entry 0 would be the unshrunk level; at throws if the chain has no level that small.
    return chain.at(static_cast<std::size_t>(times));
}

glm::vec3 linear(int r, int g, int b) {
    auto f = [](int v) {
        float c = static_cast<float>(v) / 255.0f;
        // The sRGB decoding curve: bytes up to 10 fall on its straight part, and 128 comes out
        // near 0.216.
        return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    };
    return {f(r), f(g), f(b)};
}

}  // namespace arena_art
