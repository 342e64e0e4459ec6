// The sixteen parts of the models pack: the first-person arms and rifle with their sight
// mark and muzzle flash, and the opponent (torso, head and face, two three-segment legs,
// arms and rifle on the aim pivot, sight mark, flash), each in its pivot's frame.
//
// Frames and joints: the skeleton the client poses (models/skeleton.h).
#pragma once

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

#include "models/skeleton.h"
#include "shapes.h"

namespace models_art {

// One part: its code (bits 0-7 the pivot slot, bit 8 unlit and untextured, bit 9 blended)
// and its mesh, an unindexed triangle list.
struct Part {
    std::uint32_t code;
    MeshData mesh;
};

// The pack's order of parts and their codes.
inline constexpr std::uint32_t part_codes[16] = {0x000, 0x100, 0x101, 0x301, 0x002, 0x003, 0x103, 0x004,
                                                 0x005, 0x006, 0x007, 0x008, 0x009, 0x00a, 0x10a, 0x10b};

// All sixteen parts, in the pack's order.
std::vector<Part> build_parts();

}  // namespace models_art
