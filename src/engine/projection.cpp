// The renderer's camera matrices and the viewport mapping built from them.
#include "engine/projection.h"

#include <utility>
#include <variant>

#include <glm/gtc/matrix_transform.hpp>

namespace engine {

glm::mat4 projection_matrix(const Projection& projection, float aspect) {
    if (const auto* persp = std::get_if<Perspective>(&projection)) {
        return glm::perspective(persp->fov_y, aspect, persp->near, persp->far);
    }
    const auto& o = std::get<Orthographic>(projection);
    float hh = o.height * 0.5f;
    float hw = hh * aspect;
    return glm::ortho(-hw, hw, -hh, hh, o.near, o.far);
}

glm::mat4 view_matrix(const glm::mat4& camera_world) { return glm::inverse(camera_world); }

glm::vec3 ScreenProjection::to_camera(glm::vec3 world) const { return glm::vec3(view * glm::vec4(world, 1.0f)); }

glm::vec2 ScreenProjection::to_screen(glm::vec3 p) const {
    float k = focal / -p.z;
    return {centre.x + p.x * k, centre.y - p.y * k};
}

std::optional<ClippedSegment> ScreenProjection::clip_near(glm::vec3 a, glm::vec3 b) const {
    // Far end first: only the near end can need cutting.
    if (b.z < a.z) std::swap(a, b);
    const float zn = -near;
    if (a.z >= zn) return std::nullopt;
    if (b.z > zn) {
        float e = (zn - a.z) / (b.z - a.z);
        b = a + e * (b - a);
    }
    return ClippedSegment{a, b};
}

std::optional<glm::vec2> ScreenProjection::world_to_screen(glm::vec3 world) const {
    glm::vec3 p = to_camera(world);
    if (!(p.z < -near)) return std::nullopt;
    return to_screen(p);
}

std::optional<ScreenProjection> screen_projection(const glm::mat4& camera_world, const Projection& projection,
                                                  glm::vec2 min, glm::vec2 max) {
    const auto* persp = std::get_if<Perspective>(&projection);
    glm::vec2 size = max - min;
    if (!persp || !(size.x > 0.0f) || !(size.y > 0.0f)) return std::nullopt;
    // The renderer's own matrix for a window of this shape: its [1][1] is 1 / tan(fov / 2),
    // so one unit of y / -z spans half the height over it (and x the same, at this aspect).
    glm::mat4 proj = projection_matrix(projection, size.x / size.y);
    ScreenProjection out;
    out.view = view_matrix(camera_world);
    out.centre = (min + max) * 0.5f;
    out.focal = size.y * 0.5f * proj[1][1];
    out.near = persp->near;
    return out;
}

}  // namespace engine
