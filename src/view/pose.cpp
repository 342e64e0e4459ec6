// The leg solver and the portrait pose.
#include "view/pose.h"

#include <algorithm>
#include <cmath>

#include "view/rotation.h"

namespace view {

std::array<engine::Transform, 3> pose_arcs(glm::vec3 v, const engine::Transform& body, bool grounded, float side,
                                           float phase, float prone) {
    const float speed = glm::length(v);
    const float s = std::min(speed / 6.45f, 1.0f);
    const float m = std::max(speed, 1.0f);
    const float vxn = v.x / m, vzn = v.z / m;
    const float stride = std::sin(phase) * side * s;
    // Grounded feet lift on the forward swing; airborne ones stay tucked up, unevenly.
    const float lift = grounded ? std::max(std::cos(phase) * side, 0.0f) * s * 0.158f : 0.065f * side + 0.11f;

    const glm::quat qb = body.rotation;
    const glm::vec3 t = body.translation;
    const glm::vec3 hip = t + qb * glm::vec3(hip_x * side * body.scale.x, hip_y * body.scale.y, 0.0f);
    const glm::vec3 foot(0.092f * vxn * stride + (0.18f + 0.09f * prone) * side, 0.12f + lift,
                         0.274f * vzn * stride + 0.68f * prone + 0.091f * side * (1.0f - prone));
    glm::vec3 reach = foot - hip;
    const float reach2 = glm::dot(reach, reach);
    if (reach2 > 0.64f) reach *= 0.8f / std::sqrt(reach2);
    const float len2 = glm::dot(reach, reach);

    // The knee bends toward the hint: forward and a little out when standing, sideways prone.
    const glm::vec3 hint(side * (0.28f + prone), 0.15f * prone, prone - 1.0f);
    glm::vec3 n = len2 > 0.0f ? hint - reach * (glm::dot(hint, reach) / len2) : hint;
    const float nl = glm::length(n);
    n = nl > 0.0f && std::isfinite(nl) ? n / nl : glm::vec3(0.0f);

    const glm::vec3 p = hip + reach;
    const glm::vec3 knee = (hip + p) * 0.5f + n * std::sqrt(std::max(0.16f - len2 / 4.0f, 0.0f));

    const glm::vec3 down(0.0f, -1.0f, 0.0f);
    const glm::quat qt = rotation::shortest_arc(down, knee - hip);
    const glm::quat qs = rotation::shortest_arc(down, p - knee);
    const glm::quat qf = rotation::rx(-1.1f * prone - 1.6f * lift);
    const glm::quat inv = glm::inverse(qb);
    auto in_body = [&](glm::vec3 at, glm::quat q) {
        engine::Transform out;
        out.translation = inv * (at - t);
        out.rotation = inv * q;
        return out;
    };
    return {in_body(hip, qt), in_body(knee, qs), in_body(p, qf)};
}

engine::Transform portrait_body(const engine::Transform& camera, double elapsed) {
    const float q = static_cast<float>(std::sin(1.42 * elapsed));
    engine::Transform out;
    out.translation = camera.translation + camera.rotation * glm::vec3(0.396f, -1.174f + 0.003f * q, -1.837f);
    out.rotation = camera.rotation * rotation::ry(2.205f + 0.01f * q);
    return out;
}

glm::quat portrait_head(double elapsed) {
    const float q = static_cast<float>(std::sin(1.42 * elapsed));
    return rotation::ry(0.316f + 0.017f * q) * rotation::rx(-0.123f + 0.01f * q);
}

}  // namespace view
