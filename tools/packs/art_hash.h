// The integer hash both art generators draw their noise from. The packs must come out
// byte-identical on every run and machine, so it is integer-only and owns no state.
#pragma once

#include <cstdint>

namespace packs {

// 32-bit integer mix (a "lowbias32" style finaliser).
inline std::uint32_t hash32(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// Uniform in [0, 1) from a hash: its top 24 bits, which a float holds exactly.
inline float unit(std::uint32_t h) { return static_cast<float>(h >> 8) * (1.0f / 16777216.0f); }

}  // namespace packs
