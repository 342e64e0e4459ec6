// Deterministic hashing, a small PRNG and value noise for the arena art. Everything here is a
// pure function of its arguments, so the pack comes out byte-identical on every run.
#pragma once

#include <cmath>
#include <cstdint>

#include "art_hash.h"

namespace arena_art {

using packs::hash32;
using packs::unit;

inline std::uint32_t hash3(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    return hash32(a * 0x8da6b343u + b * 0xd8163841u + c * 0xcb1ab31fu);
}

// A small sequential generator (PCG-like LCG with an output mix) for placing things.
class Rng {
public:
    explicit Rng(std::uint32_t seed) : state_(hash32(seed) | 1u) {}
    std::uint32_t next() {
        state_ = state_ * 747796405u + 2891336453u;
        return hash32(state_);
    }
    float uniform() { return unit(next()); }
    float range(float lo, float hi) { return lo + (hi - lo) * uniform(); }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }

private:
    std::uint32_t state_;
};

// Value noise on an integer lattice that wraps every `period` cells (0 = no wrap), in [0, 1].
inline float value_noise(float x, float y, int period, std::uint32_t seed) {
    // floor without a libm call: truncate, then step down for negative fractions.
    int ix = static_cast<int>(x), iy = static_cast<int>(y);
    ix -= x < static_cast<float>(ix);
    iy -= y < static_cast<float>(iy);
    float fx = static_cast<float>(ix), fy = static_cast<float>(iy);
    float tx = x - fx, ty = y - fy;
    tx = tx * tx * (3.0f - 2.0f * tx);
    ty = ty * ty * (3.0f - 2.0f * ty);
    std::uint32_t x0, x1, y0, y1;
    if (period > 0) {
        int mx = ix % period, my = iy % period;
        if (mx < 0) mx += period;
        if (my < 0) my += period;
        x0 = static_cast<std::uint32_t>(mx);
        y0 = static_cast<std::uint32_t>(my);
        x1 = mx + 1 == period ? 0u : x0 + 1u;
        y1 = my + 1 == period ? 0u : y0 + 1u;
    } else {
        x0 = static_cast<std::uint32_t>(ix), y0 = static_cast<std::uint32_t>(iy);
        x1 = x0 + 1u, y1 = y0 + 1u;
    }
    float a = unit(hash3(x0, y0, seed)), b = unit(hash3(x1, y0, seed));
    float c = unit(hash3(x0, y1, seed)), d = unit(hash3(x1, y1, seed));
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Fractal sum of `octaves` value noises, each twice the frequency and half the weight of the
// last; `period` (cells of the first octave, 0 = none) doubles with the frequency so the sum
// tiles too. Result roughly in [0, 1].
inline float fbm(float x, float y, int octaves, int period, std::uint32_t seed) {
    float sum = 0.0f, weight = 0.5f, total = 0.0f;
    for (int o = 0; o < octaves; ++o) {
        sum += value_noise(x, y, period, seed + static_cast<std::uint32_t>(o) * 101u) * weight;
        total += weight;
        x *= 2.0f;
        y *= 2.0f;
        period *= 2;
        weight *= 0.5f;
    }
    return sum / total;
}

inline float smoothstep(float e0, float e1, float x) {
    float t = std::fmin(std::fmax((x - e0) / (e1 - e0), 0.0f), 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

}  // namespace arena_art
