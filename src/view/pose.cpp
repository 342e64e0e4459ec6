// The leg solver, the opponent's pose and the portrait pose.
#include "view/pose.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "morvel_sim/movement.h"
#include "view/rotation.h"

namespace view {

namespace {

float smoothstep(float from, float to, float x) {
    const float u = std::clamp((x - from) / (to - from), 0.0f, 1.0f);
    return u * u * (3.0f - 2.0f * u);
}

// The thigh's direction going prone (yaw frame) for prone amount `prone` > 0.
glm::vec3 prone_knee_direction(float prone, float side) {
    constexpr float quarter = 1.5707964f;
    const float rise = smoothstep(knee_rise_start, knee_rise_end, prone);
    const float after = std::min(std::max(prone - knee_rise_end, 0.0f) / (knee_back_end - knee_rise_end), 1.0f);
    const float angle = knee_kneel_angle + (quarter - knee_kneel_angle) * rise + quarter * after;
    const float spread = knee_kneel_spread * (1.0f - smoothstep(0.0f, knee_rise_start, prone));
    return glm::normalize(glm::vec3(side * spread, std::sin(angle), -std::cos(angle)));
}

// Going prone: the foot target, drawn within a shin's length of where the knee's turn has
// it, and the hint that bends the knee there.
std::pair<glm::vec3, glm::vec3> prone_leg(glm::vec3 hip, glm::vec3 foot, float prone, float side) {
    // Turned behind the hip, the thigh ends along the line to the foot, the leg straight.
    const float stretched = smoothstep(knee_back_end, 1.0f, prone);
    glm::vec3 thigh = glm::normalize(glm::mix(prone_knee_direction(prone, side), glm::normalize(foot - hip), stretched));
    // Knelt with the hip this low, the knee rests on the floor: it rises in its own upright
    // plane, never turning out sideways.
    const float lowest = std::clamp((knee_floor - hip.y) / models::bone_length, -1.0f, 1.0f);
    if (thigh.y < lowest) {
        const float keep = std::sqrt(1.0f - lowest * lowest) / std::hypot(thigh.x, thigh.z);
        thigh = glm::vec3(thigh.x * keep, lowest, thigh.z * keep);
    }
    const glm::vec3 knee = hip + models::bone_length * thigh;
    glm::vec3 target = foot;
    const glm::vec3 shin = target - knee;
    const float shin_length = glm::length(shin);
    if (shin_length > models::bone_length) target = knee + shin * (models::bone_length / shin_length);
    target.y = std::max(target.y, foot.y);  // drawn up, never down into the floor
    return {target, knee - (hip + target) * 0.5f};
}

}  // namespace

std::array<engine::Transform, 3> pose_arcs(glm::vec3 v, const engine::Transform& body, bool grounded, float side,
                                           float phase, float prone, float crouch) {
    const float speed = glm::length(v);
    const float s = std::min(speed / 6.45f, 1.0f);
    const float m = std::max(speed, 1.0f);
    const float vxn = v.x / m, vzn = v.z / m;
    // Crouched, the hips are too low for a stride: the legs fold with the knees near the floor,
    // and any swing of the feet would turn the knees out of the body's hit volume. The feet
    // stay planted from half a crouch on.
    const float shuffle = 1.0f - std::min(2.0f * crouch, 1.0f);
    const float stride = std::sin(phase) * side * s * shuffle;
    // Grounded feet lift on the forward swing; airborne ones stay tucked up, unevenly.
    // Crouched or going prone in the air (off a ledge), the legs keep their stance instead.
    const float lift = grounded ? std::max(std::cos(phase) * side, 0.0f) * s * 0.158f * shuffle
                                : (0.065f * side + 0.11f) * (1.0f - std::min(2.0f * crouch, 1.0f)) * (1.0f - prone);

    const glm::quat qb = body.rotation;
    const glm::vec3 t = body.translation;
    const glm::vec3 hip = t + qb * glm::vec3(models::hip_x * side * body.scale.x, models::hip_y * body.scale.y, 0.0f);
    const float tuck = prone_foot_lift * std::min(2.0f * prone, 1.0f);
    // Stride and stagger along the body, shortened at their ends so that the boot stays within
    // the body's hit volume: the toe ahead of the ankle, the heel behind it.
    const float stagger = 0.091f * (1.0f - prone) * (1.0f - crouch);
    const float widest = 0.274f * std::abs(vzn) * s * shuffle + stagger;
    float along = 0.274f * vzn * stride + stagger * side;
    // Crouching lowers the hip over the forward foot, which bends the knee out ahead: that foot
    // stays nearer.
    if (widest > 0.0f) along *= std::min(1.0f, (along < 0.0f ? foot_reach_ahead * shuffle * shuffle : foot_reach_behind) / widest);
    // The body's hit volume reaches 0.64 further back going prone; the heel, turning up with
    // the foot, reaches further behind the ankle.
    const float back = std::min(along + prone_feet_back * prone + crouch_feet_back * std::min(2.0f * crouch, 1.0f),
                                0.34f + 0.64f * prone - heel_reach - heel_reach_prone * prone);
    const glm::vec3 foot(0.092f * vxn * stride + (0.18f + 0.09f * prone) * side, models::ankle_height + tuck + lift, back);
    // The knee bends toward the hint: forward and a little out when standing; going prone, to
    // where the knee's turn over the hip has it, the foot drawn within a shin's length of it.
    glm::vec3 hint(side * 0.28f, 0.0f, prone - 1.0f);
    glm::vec3 target = foot;
    if (prone > 0.0f) std::tie(target, hint) = prone_leg(hip, foot, prone, side);
    glm::vec3 reach = target - hip;
    const float reach2 = glm::dot(reach, reach);
    if (reach2 > 0.64f) reach *= 0.8f / std::sqrt(reach2);
    const float len2 = glm::dot(reach, reach);

    glm::vec3 n = len2 > 0.0f ? hint - reach * (glm::dot(hint, reach) / len2) : hint;
    const float nl = glm::length(n);
    n = nl > 0.0f && std::isfinite(nl) ? n / nl : glm::vec3(0.0f);

    const glm::vec3 p = hip + reach;
    const glm::vec3 mid = (hip + p) * 0.5f;
    const float bend = std::sqrt(std::max(0.16f - len2 / 4.0f, 0.0f));
    // A long stride from a low hip can swing the knee down into the floor (y = 0 in this
    // frame, the feet's level): turn it about the hip-foot line, toward up, just enough.
    if (bend > 0.0f && len2 > 0.0f && mid.y + n.y * bend < knee_floor) {
        const glm::vec3 axis = reach / std::sqrt(len2);
        glm::vec3 up = glm::vec3(0.0f, 1.0f, 0.0f) - axis * axis.y;
        const float ul = glm::length(up);
        if (ul > 0.0f) {
            up /= ul;
            float lo = 0.0f, hi = 1.0f;
            for (int i = 0; i < 16; ++i) {
                const float t = 0.5f * (lo + hi);
                const glm::vec3 tried = glm::normalize(n * (1.0f - t) + up * t);
                (mid.y + tried.y * bend < knee_floor ? lo : hi) = t;
            }
            n = glm::normalize(n * (1.0f - hi) + up * hi);
        }
    }
    const glm::vec3 knee = mid + n * bend;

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

OpponentPose pose_opponent(const morvel::Player& o, glm::vec3 smoothed, float death, float phase,
                           float ground_speed) {
    const morvel::Movement& m = o.movement;
    const glm::vec3 feet(o.x, o.y, o.z);
    const glm::quat qy = rotation::ry(o.yaw);
    const glm::quat to_yaw_frame = glm::inverse(qy);
    const glm::vec3 v = ground_speed > 0.0f ? to_yaw_frame * glm::vec3(o.vx, 0.0f, o.vz) : glm::vec3(0.0f);
    const float prone = std::max(m.stance - 1.0f, 0.0f);

    // The body hangs from the eye: its sideways offset is the lean, crouching and going prone
    // lower it, and the head pivot is placed on it.
    const auto eye = morvel::eye_position(o);
    const glm::vec3 e = to_yaw_frame * (glm::vec3(eye[0], eye[1], eye[2]) - feet);
    const float lean = std::asin(std::clamp(e.x / lean_span, -1.0f, 1.0f));
    const float pitch = -1.34f * prone - (m.sprinting ? 0.16f : 0.0f);
    const glm::quat qb = rotation::rz(-lean) * rotation::rx(pitch);
    const float sp = std::sin(phase);
    const float bob = ground_speed * (0.005f + 0.003f * sp * sp);
    const glm::vec3 t = e - qb * glm::vec3(0.0f, models::head_height, 0.0f) - glm::vec3(0.0f, bob, 0.0f);

    OpponentPose out;
    engine::Transform frame;
    frame.translation = t;
    frame.rotation = qb;
    const float crouch = std::min(m.stance, 1.0f) * (1.0f - prone);
    out.legs[0] = pose_arcs(v, frame, o.grounded, -1.0f, phase, prone, crouch);
    out.legs[1] = pose_arcs(v, frame, o.grounded, 1.0f, phase, prone, crouch);
    // The fall turns the body the short way to the death rotation.
    glm::quat qd = death_rotation;
    if (glm::dot(qb, qd) < 0.0f) qd = -qd;
    const glm::quat qv = rotation::slerp(qb, qd, death);
    // The fall: in its first quarter the body rises from its stance to lie on its front and the
    // legs straighten, while it turns face down over the whole of it and the arms stretch out. Bent legs or a body
    // still lowered by its stance would, turned face down, reach into the floor.
    const float settle = std::min(4.0f * death, 1.0f);
    if (death > 0.0f) {
        for (int leg = 0; leg < 2; ++leg) {
            const auto still = pose_arcs(glm::vec3(0.0f), engine::Transform{}, true, leg == 0 ? -1.0f : 1.0f, 0.0f, 0.0f);
            for (std::size_t k = 0; k < 3; ++k) {
                engine::Transform& bone = out.legs[leg][k];
                // The feet stand upright in the world whatever the body's turn: the toes end
                // tucked under, on the floor, and never point down through it.
                glm::quat to = k == 2 ? glm::inverse(qv) : still[k].rotation;
                if (glm::dot(bone.rotation, to) < 0.0f) to = -to;
                bone.translation += (still[k].translation - bone.translation) * settle;
                bone.rotation = rotation::slerp(bone.rotation, to, settle);
            }
        }
    }

    out.body.translation = smoothed + qy * ((1.0f - settle) * t) + glm::vec3(0.0f, fallen_lift * std::sqrt(settle), 0.0f);
    out.body.rotation = qy * qv;

    out.head = rotation::rx(o.pitch - pitch);

    float a0;
    if (m.sprinting) {
        a0 = 0.075f * sp - 0.16f;  // rifle lowered, swaying with the stride
    } else if (m.climb) {
        a0 = 0.56f;
    } else {
        a0 = std::clamp(o.pitch, -0.45f, 0.65f) + 0.32f * m.aim;
    }
    const float alive = a0 + (std::clamp(o.pitch, -0.14f, 0.36f) + 1.5f - a0) * prone;
    const float angle = alive + (fallen_arms - alive) * death;
    const glm::quat qa = rotation::rx(angle);
    out.aim.rotation = qa;
    out.aim.translation = models::shoulder - qa * models::shoulder;  // the arms turn about the shoulder
    return out;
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
