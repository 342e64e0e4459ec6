// The two cameras' markers and the menu camera's pose, shared by the set-up, the level (whose
// portrait lights sit in that pose's frame) and the view (which returns the camera to it).
#pragma once

#include <glm/glm.hpp>

#include "engine/components.h"

// Marks the main 3D camera.
struct WorldCamera {};
// Marks the camera of the first-person view model (render layer 1).
struct ViewModelCamera {};

namespace menu_camera {

inline constexpr glm::vec3 eye{12.35f, 6.38f, 14.4f};
inline constexpr glm::vec3 target{-15.75f, -3.66f, -18.4f};
inline constexpr float fov_y = 0.9075712f;  // rad, 52 degrees

// The world camera's pose in the menus (and at start-up): at `eye` looking at `target`, +y up.
inline engine::Transform pose() { return engine::Transform::looking_at(eye, target, {0, 1, 0}); }

}  // namespace menu_camera
