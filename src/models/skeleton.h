// The player model's skeleton: the models pack's generator builds the parts around it, the
// client hangs them on its pivots and poses them. Metres, body frame: y up, the model faces -z,
// +x is its right, feet on y = 0 at rest; legs hang along -y from their pivots, rifles point
// along -z.
#pragma once

#include <glm/glm.hpp>

#include "morvel_sim/movement.h"

namespace models {

inline constexpr float head_height = morvel::eye_height;      // head pivot, the eye of a standing body
inline constexpr glm::vec3 shoulder{0.0f, 1.344f, 0.007f};   // the aim pivot turns about it
inline constexpr float hip_x = 0.119f;                        // hip of leg 1; leg 0 is at -hip_x
inline constexpr float hip_y = 0.88f;
inline constexpr float bone_length = 0.4f;                    // thigh and shin
inline constexpr float ankle_height = 0.12f;                  // foot pivot above the ground at rest

// The rifles' muzzles, where the flashes' pivots sit: the opponent's in the body frame (on the
// aim pivot), the first-person one in the view model's frame.
inline constexpr glm::vec3 opponent_muzzle{0.156f, 1.15f, -0.89f};
inline constexpr glm::vec3 first_person_muzzle{0.0f, 0.0f, -0.65f};

}  // namespace models
