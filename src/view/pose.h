// Posing the third-person model: the two-bone leg solver and the menu portrait.
// Body frame: y up, the model faces -z, +x is its right; metres and radians.
#pragma once

#include <array>

#include <glm/glm.hpp>

#include "engine/components.h"

namespace view {

inline constexpr float head_height = 1.61f;        // head pivot, the eye of a standing body
inline constexpr glm::vec3 shoulder{0.0f, 1.344f, 0.007f};  // the aim pivot turns about it
inline constexpr float hip_x = 0.119f;
inline constexpr float hip_y = 0.88f;
inline constexpr float bone_length = 0.4f;         // thigh and shin

// Thigh, shin and foot of one leg in the frame of the body transform `body`. `velocity` is in
// the player's yaw-only frame (m/s), `side` -1 for leg 0 and +1 for leg 1, `phase` the step
// phase (rad), `prone` 0..1.
std::array<engine::Transform, 3> pose_arcs(glm::vec3 velocity, const engine::Transform& body, bool grounded,
                                           float side, float phase, float prone);

// The portrait in the menus, for a camera at `camera` (scale 1) and the elapsed time (s).
engine::Transform portrait_body(const engine::Transform& camera, double elapsed);
glm::quat portrait_head(double elapsed);

}  // namespace view
