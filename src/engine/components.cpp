// Colour conversion and transform helpers.
#include "engine/components.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace engine {

// Converts colours between sRGB and linear light and turns placements into matrices: both sRGB
// factories go through srgb_to_linear with alpha left as it is, and looking_at yields a Transform
// that matrix() can expand.
float srgb_to_linear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float linear_to_srgb(float c) {
    if (c <= 0.0f) return 0.0f;
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

Color Color::srgb(float r, float g, float b, float a) {
    return Color{{srgb_to_linear(r), srgb_to_linear(g), srgb_to_linear(b), a}};
}

Color Color::srgb_u8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return srgb(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
}

Transform Transform::looking_at(glm::vec3 eye, glm::vec3 target, glm::vec3 up) {
    glm::vec3 back = glm::normalize(eye - target);
    glm::vec3 right = glm::cross(up, back);
    if (glm::dot(right, right) < 1e-12f) {
        // Up is parallel to the view direction: any perpendicular right axis will do.
        right = glm::cross(glm::abs(back.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 0, 1), back);
    }
    right = glm::normalize(right);
    glm::vec3 true_up = glm::cross(back, right);
    Transform t;
    t.translation = eye;
    // The columns are the local X, Y and Z axes, so local -Z points from eye to target; the two
    // must differ for back to have a direction.
    t.rotation = glm::normalize(glm::quat_cast(glm::mat3(right, true_up, back)));
    return t;
}

glm::mat4 Transform::matrix() const {
    glm::mat4 m = glm::mat4_cast(rotation);
    // Scaling the columns applies scale before rotation: with scale.x = 2, local (1,0,0) lands two
    // units along the rotated X axis, then is translated.
    m[0] *= scale.x;
    m[1] *= scale.y;
    m[2] *= scale.z;
    m[3] = glm::vec4(translation, 1.0f);
    return m;
}

}  // namespace engine
