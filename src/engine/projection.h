// The camera maths the renderer draws with, public so that code marking the world on screen
// (the debug overlay, picture tests) puts its marks exactly where the renderer put the world.
//
// Usage:
//   auto screen = engine::screen_projection(transform.matrix(), camera.projection, {0, 0}, {1280, 800});
//   if (screen) {
//       glm::vec3 a = screen->to_camera(world_a), b = screen->to_camera(world_b);
//       if (auto cut = screen->clip_near(a, b)) line(screen->to_screen(cut->far), screen->to_screen(cut->near));
//   }
#pragma once

#include <optional>

#include <glm/glm.hpp>

#include "engine/components.h"

namespace engine {

// The projection matrix of a camera drawing into a viewport of width / height = aspect.
glm::mat4 projection_matrix(const Projection& projection, float aspect);
// World to camera space (the camera looks down -z, +y up) for a camera whose world
// matrix is `camera_world`.
glm::mat4 view_matrix(const glm::mat4& camera_world);

// A camera-space segment cut at the near plane: `far` is the end farther in front.
struct ClippedSegment {
    glm::vec3 far;
    glm::vec3 near;
};

// Where a perspective camera puts points on a viewport rectangle (y down): the same place
// as the renderer's matrices for a window of the viewport's shape.
struct ScreenProjection {
    glm::mat4 view{1.0f};     // world to camera space
    glm::vec2 centre{0.0f};   // the viewport's centre
    float focal = 1.0f;       // viewport units per unit of x / -z (and y / -z)
    float near = 0.1f;        // m, the near-plane distance

    glm::vec3 to_camera(glm::vec3 world) const;
    // A camera-space point in front of the near plane, on the viewport.
    glm::vec2 to_screen(glm::vec3 camera_point) const;
    // The part of a camera-space segment in front of the near plane; none when it lies
    // wholly behind it.
    std::optional<ClippedSegment> clip_near(glm::vec3 a, glm::vec3 b) const;
    // A world point on the viewport; none when it is not in front of the near plane.
    std::optional<glm::vec2> world_to_screen(glm::vec3 world) const;
};

// The screen mapping of a camera over the viewport `min`..`max`; none for an orthographic
// camera or an empty viewport.
std::optional<ScreenProjection> screen_projection(const glm::mat4& camera_world, const Projection& projection,
                                                  glm::vec2 min, glm::vec2 max);

}  // namespace engine
