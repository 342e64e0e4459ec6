// Rotation helpers; see the header for the conventions.
#include "view/rotation.h"

#include <algorithm>
#include <cmath>

namespace rotation {

// Builds turns as quaternions written w first, from the cosine and sine of half the angle.
// Products of the three single-axis turns give the two Euler orders. The arc and the slerp work on
// vectors and quaternions directly, each with a branch for where its formula would divide by zero.
glm::quat rx(float a) { return glm::quat(std::cos(a * 0.5f), std::sin(a * 0.5f), 0.0f, 0.0f); }
glm::quat ry(float a) { return glm::quat(std::cos(a * 0.5f), 0.0f, std::sin(a * 0.5f), 0.0f); }
glm::quat rz(float a) { return glm::quat(std::cos(a * 0.5f), 0.0f, 0.0f, std::sin(a * 0.5f)); }

glm::quat yxz(float y, float x, float z) { return ry(y) * rx(x) * rz(z); }
glm::quat xyz(float x, float y, float z) { return rx(x) * ry(y) * rz(z); }

glm::quat shortest_arc(glm::vec3 from, glm::vec3 to) {
    float lf = glm::length(from), lt = glm::length(to);
    if (!(lf > 0.0f) || !(lt > 0.0f) || !std::isfinite(lf) || !std::isfinite(lt)) return glm::quat(1, 0, 0, 0);
    glm::vec3 a = from / lf, b = to / lt;
    float d = glm::dot(a, b);
    if (d < -0.999999f) {
        // Half a turn about any axis perpendicular to `from`.
        glm::vec3 axis = glm::cross(glm::vec3(1, 0, 0), a);
        // With `from` along x the first cross product vanishes, so y serves as the second helper
        // axis.
        if (glm::dot(axis, axis) < 1e-6f) axis = glm::cross(glm::vec3(0, 1, 0), a);
        axis = glm::normalize(axis);
        return glm::quat(0.0f, axis.x, axis.y, axis.z);
    }
    glm::vec3 c = glm::cross(a, b);
    // For unit vectors (1 + d, c) is the half-angle quaternion times a common factor, which
    // normalising removes: at a right angle d = 0, so w becomes 0.707, the cosine of 45 degrees.
    return glm::normalize(glm::quat(1.0f + d, c.x, c.y, c.z));
}

glm::quat slerp(glm::quat a, glm::quat b, float t) {
    float d = glm::dot(a, b);
    // Nearly parallel ends make sin(theta) vanish, and the division below with it.
    if (std::abs(d) > 0.9999999f) return glm::normalize(a * (1.0f - t) + b * t);
    float theta = std::acos(std::clamp(d, -1.0f, 1.0f));
    float s = std::sin(theta);
    return a * (std::sin((1.0f - t) * theta) / s) + b * (std::sin(t * theta) / s);
}

}  // namespace rotation
