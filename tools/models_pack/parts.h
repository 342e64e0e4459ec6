// The sixteen parts of the models pack: the first-person arms and rifle with their sight
// mark and muzzle flash, and the opponent (torso, head and face, two three-segment legs,
// arms and rifle on the aim pivot, sight mark, flash), each in its pivot's frame.
//
// Frames (metres): the body faces -z with y up and +x its right, feet on y = 0 at rest.
// Legs hang along -y from their pivots; rifles point along -z. These are the conventions
// the client's posing relies on.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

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

// Skeleton values shared with the posing code (body frame).
inline constexpr float eye_height = 1.61f;                  // the head pivot
inline const glm::vec3 shoulder_point{0.0f, 1.344f, 0.007f};  // the aim pivot turns about it
inline constexpr float hip_x = 0.119f;                      // hip of leg 1; leg 0 is at -hip_x
inline constexpr float hip_y = 0.88f;
inline constexpr float bone_length = 0.4f;                  // thigh and shin
inline constexpr float ankle_height = 0.12f;                // foot pivot above the ground at rest

// Where the rifles' muzzles are: the opponent's in the body frame (its flash pivot), the
// first-person one in the view model's frame (its flash pivot).
inline const glm::vec3 opponent_muzzle{0.156f, 1.15f, -0.89f};
inline const glm::vec3 first_person_muzzle{0.0f, 0.0f, -0.65f};

// All sixteen parts, in the pack's order.
std::vector<Part> build_parts();

}  // namespace models_art
