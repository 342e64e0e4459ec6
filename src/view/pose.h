// Posing the third-person model: the two-bone leg solver, the opponent in a match and the
// menu portrait.
// Body frame: y up, the model faces -z, +x is its right; metres and radians.
#pragma once

#include <array>

#include <glm/glm.hpp>

#include "engine/components.h"
#include "models/skeleton.h"
#include "morvel_sim/types.h"

namespace view {

// The skeleton's joints and bones are the models pack's (models/skeleton.h).
inline constexpr float lean_span = 0.73f;          // sideways eye offset of a 90-degree lean
// The fallen body, face down: -1.5 rad about x.
inline constexpr glm::quat death_rotation{0.731688857f, -0.681638777f, 0.0f, 0.0f};  // w, x, y, z
// Turned face down about its feet, the body's chest would sink into the floor: the fall
// raises it by this much (m), so that it lies on its front.
inline constexpr float fallen_lift = 0.2f;
// The arms' angle about the shoulder once fallen (rad): stretched past the head, so that
// the rifle lies along the floor instead of pointing into it.
inline constexpr float fallen_arms = 1.9f;
// Going prone, the feet rise by this much (m) over the standing 0.12: the toes, tucked under,
// rest on the floor instead of reaching into it.
inline constexpr float prone_foot_lift = 0.12f;
// Crouched, the feet stand side by side this far behind the body's centre (m) instead of
// staggered, fully so from half a crouch on: the knees, bent forward, then stay within the
// body's hit volume.
inline constexpr float crouch_feet_back = 0.1f;
// The furthest the ankle goes ahead of and behind the body's centre in stride (m): the boot's
// toe and heel then stay within the body's hit volume (0.34 to each side).
inline constexpr float foot_reach_ahead = 0.18f;
inline constexpr float foot_reach_behind = 0.28f;
// How far the boot's heel reaches behind the ankle (m), standing and, in addition, lying prone
// with the toes tucked under.
inline constexpr float heel_reach = 0.07f;
inline constexpr float heel_reach_prone = 0.08f;
// Prone, the feet lie this far behind the body's centre (m), the legs stretched: bent, the
// knees would splay out of the body's hit volume.
inline constexpr float prone_feet_back = 0.85f;
// Going prone, the knee turns about the hip from the crouch's kneel (forward and low, this far
// below the hip's level, rad) over the top to behind it, where the stretched legs end: the hips
// are too low and the body's volume too narrow at their height for the knee to pass beside
// them. It stays knelt (its outward spread, sideways over forward, fading meanwhile) until the
// rise starts, is up over the hip when it ends, and behind it with the leg stretched at the last.
inline constexpr float knee_kneel_angle = -0.66f;
inline constexpr float knee_kneel_spread = 0.46f;
inline constexpr float knee_rise_start = 0.12f;  // prone amounts
inline constexpr float knee_rise_end = 0.3f;
inline constexpr float knee_back_end = 0.9f;
// The lowest a knee joint goes (m over the floor): the leg's own thickness.
inline constexpr float knee_floor = 0.09f;

// Thigh, shin and foot of one leg in the frame of the body transform `body`. `velocity` is in
// the player's yaw-only frame (m/s), `side` -1 for leg 0 and +1 for leg 1, `phase` the step
// phase (rad), `prone` 0..1, `crouch` 0..1 (the crouch not yet turned into going prone).
std::array<engine::Transform, 3> pose_arcs(glm::vec3 velocity, const engine::Transform& body, bool grounded,
                                           float side, float phase, float prone, float crouch = 0.0f);

// The opponent's pivots for one frame, each in its parent's frame: the body in the world,
// the others in the body's.
struct OpponentPose {
    engine::Transform body;
    glm::quat head{1.0f, 0.0f, 0.0f, 0.0f};  // about the head pivot, which stays in place
    engine::Transform aim;
    std::array<std::array<engine::Transform, 3>, 2> legs;  // per leg: thigh, shin, foot
};

// Poses the opponent `o` drawn at `smoothed` (m), `death` its fall 0..1, `phase` its step
// phase (rad) and `ground_speed` (m/s, 0 when airborne or dead).
OpponentPose pose_opponent(const morvel::Player& o, glm::vec3 smoothed, float death, float phase, float ground_speed);

// The portrait in the menus, for a camera at `camera` (scale 1) and the elapsed time (s).
engine::Transform portrait_body(const engine::Transform& camera, double elapsed);
glm::quat portrait_head(double elapsed);

}  // namespace view
