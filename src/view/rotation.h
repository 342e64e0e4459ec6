// Rotations as the view composes them: right-handed turns about one axis, shortest arcs and
// a slerp with a normalised-lerp fallback. A product A * B turns by B first, then by A.
#pragma once

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

namespace rotation {

glm::quat rx(float angle);  // rad, about +x
glm::quat ry(float angle);  // rad, about +y
glm::quat rz(float angle);  // rad, about +z

// Ry(y) * Rx(x) * Rz(z): the order of a camera's yaw, pitch and roll (roll acts first).
glm::quat yxz(float y, float x, float z);
// Rx(x) * Ry(y) * Rz(z): the order of the view model's angles.
glm::quat xyz(float x, float y, float z);

// The smallest rotation taking direction `from` to direction `to` (neither needs unit
// length). Opposite directions turn half a turn about an axis perpendicular to `from`; a
// zero-length or non-finite direction gives the identity.
glm::quat shortest_arc(glm::vec3 from, glm::vec3 to);

// Spherical interpolation from a to b at t, along the shorter way when the caller has made
// dot(a, b) non-negative; nearly parallel ends (|dot| > 0.9999999) blend linearly, normalised.
glm::quat slerp(glm::quat a, glm::quat b, float t);

}  // namespace rotation
