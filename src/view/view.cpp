// The view's every-frame system: the menu view, and in a match the motion state, the camera,
// the view model and the opponent.
#include "view/view.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "arena/arena.h"
#include "camera.h"
#include "models/models.h"
#include "morvel_sim/movement.h"
#include "morvel_sim/sim.h"
#include "view/rotation.h"

namespace view {

namespace {

using engine::Visibility;
using models::PartKind;

// Turns the client's state into transforms once per frame. In a match the data passes through
// three stages: `advance_motion` steps the kept `Motion` and queues sounds, `pose_match` computes
// every pose from it without changing anything, and `place_match` writes the result to the model
// parts. That order matters, because the poses read the phases and blends just advanced. Outside a
// match `portrait` poses the same parts from the camera and the elapsed time, and `Motion` stays
// as it was.
constexpr float pi = std::numbers::pi_v<float>;
constexpr float max_step = 0.1f;        // s: a long frame moves the view no further than this
constexpr float audible_range = 13.0f;  // m: the opponent's steps are heard nearer than this

// Writes a visibility only when it differs, so an unchanged frame touches nothing.
void set_visibility(engine::World& world, engine::Entity e, Visibility v) {
    // An entity without the component gets one as well.
    const Visibility* now = world.get<Visibility>(e);
    if (!now || *now != v) world.insert(e, v);
}

Visibility shown(bool on) { return on ? Visibility::Inherited : Visibility::Hidden; }

// Index in the thigh, shin, foot order of `pose_arcs` and `OpponentPose::legs`. Any other kind
// also gives 2, so callers pass leg parts only.
std::size_t leg_bone(PartKind kind) { return kind == PartKind::Thigh ? 0 : kind == PartKind::Shin ? 1 : 2; }

glm::vec3 position(const morvel::Player& p) { return {p.x, p.y, p.z}; }

void portrait(engine::World& world, const engine::Transform& camera, double elapsed) {
    world.each<models::Part, engine::Transform>([&](engine::Entity e, models::Part& part, engine::Transform& t) {
        switch (part.kind) {
            case PartKind::Body:
                set_visibility(world, e, Visibility::Inherited);
                t = portrait_body(camera, elapsed);
                break;
            case PartKind::Head:
                // Only the rotation is written: the translation holds the head's pivot in the body
                // and has to stay.
                t.rotation = portrait_head(elapsed);
                break;
            case PartKind::Aim:
                // The identity clears the aim that a match may have left on this part.
                t = engine::Transform{};
                break;
            case PartKind::Thigh:
            case PartKind::Shin:
            case PartKind::Foot: {
                const float side = part.index == 0 ? -1.0f : 1.0f;
                // No velocity, on the ground, phase 0 and not prone: the standing leg. The
                // identity body suffices, since the result is relative to the body.
                auto leg = pose_arcs(glm::vec3(0.0f), engine::Transform{}, true, side, 0.0f, 0.0f);
                t = leg[leg_bone(part.kind)];
                break;
            }
            case PartKind::FirstPerson:
            case PartKind::FirstPersonFlash:
            case PartKind::OpponentFlash:
                // These parts belong to a match and may still be visible from the last one.
                set_visibility(world, e, Visibility::Hidden);
                break;
        }
    });
}

void place_match(engine::World& world, const MatchPose& pose) {
    world.each<models::Part, engine::Transform>([&](engine::Entity e, models::Part& part, engine::Transform& t) {
        switch (part.kind) {
            case PartKind::FirstPerson:
                set_visibility(world, e, shown(pose.view_model_shown));
                t = pose.view_model;
                break;
            case PartKind::FirstPersonFlash:
                set_visibility(world, e, shown(pose.flash_shown));
                t.rotation = pose.flash_rotation;
                break;
            case PartKind::Body:
                set_visibility(world, e, Visibility::Inherited);
                // The body is placed in the world; head, aim and legs below are relative to it.
                t = pose.opponent.body;
                break;
            case PartKind::Head:
                t.rotation = pose.opponent.head;
                break;
            case PartKind::Aim:
                t = pose.opponent.aim;
                break;
            case PartKind::Thigh:
            case PartKind::Shin:
            case PartKind::Foot:
                t = pose.opponent.legs[part.index == 0 ? 0 : 1][leg_bone(part.kind)];
                break;
            case PartKind::OpponentFlash:
                set_visibility(world, e, shown(pose.opponent_flash_shown));
                break;
        }
    });
}

// One player's landing and footsteps for this frame; returns its ground speed (m/s).
float footsteps(const morvel::Player& p, bool audible, bool& grounded_last, float& phase, float d,
                std::vector<Cue>& queue, float* landing_dip) {
    const bool alive = p.hp > 0;
    // Horizontal speed only. Zero in the air or when dead also halts the step phase below, so no
    // steps sound then.
    const float speed = p.grounded && alive ? std::hypot(p.vx, p.vz) : 0.0f;
    // A landing is the change from airborne to grounded, so `grounded_last` may only be updated
    // after this test.
    if (p.grounded && !grounded_last && alive) {
        if (audible) queue.push_back(Cue::Land);
        if (landing_dip) *landing_dip = 1.0f;
    }
    grounded_last = p.grounded;

    // A step sounds each time the phase crosses a multiple of pi.
    const morvel::Movement& m = p.movement;
    const float old = phase;
    // Phase grows with distance walked, not with time. At stance 0 a step of pi covers 3.14 / 1.86
    // = 1.69 m, at stance 1 only 3.14 / 2.66 = 1.18 m. At 6.45 m/s and stance 0 that is about 3.8
    // steps a second.
    phase = old + (1.86f + 0.8f * m.stance) * speed * d;
    // The phase has already advanced, so the legs keep moving when the step is silent. Going from
    // 3.1 to 3.2 changes the floor from 0 to 1 and sounds one step; a frame gives at most one cue,
    // however many multiples it crosses.
    if (audible && !m.creeping && std::floor(old / pi) != std::floor(phase / pi)) {
        // Sprinting is tested first and so outranks the stance.
        queue.push_back(m.sprinting ? Cue::Footstep3 : m.stance > 0.5f ? Cue::Footstep2 : Cue::Footstep1);
    }
    return speed;
}

// The view model's pose at rest in the view-model camera's frame, before the free-look
// correction; `bob` is the bob factor.
engine::Transform view_model_pose(const Motion& motion, const ViewState& client, float bob) {
    const morvel::Player& me = client.match.predicted;
    const float t = client.effects.flash_timers[flash_slot::own_shot];
    const float a = me.movement.aim;
    // The weight of the hip pose: 1 when not aiming, 0 at full aim. Sprint sway is scaled by it
    // too, so aiming steadies the weapon.
    const float c = 1.0f - a;
    // The reload motion swings out and back: 0 at either end of `reload_time`, 1 halfway through.
    const float r = std::sin(pi * me.reload / morvel::reload_time);
    const float s1 = motion.sprint_blend * c;
    const float phase = motion.local_phase;
    const float ss = s1 * std::sin(phase);
    // The larger of the two, not their sum, so that sprinting while looking around does not lower
    // the weapon twice. Sprinting alone lowers it by at most 0.48 * 0.18 = 0.086 m.
    const float lower = std::max(motion.lower_blend, 0.48f * s1);
    const float dip = motion.landing_dip;

    engine::Transform out;
    // At full aim every term is 0 and the weapon sits on the camera's centre line; at rest on the
    // hip it is 0.235 m to the right.
    out.translation.x = 0.035f * ss + (0.012f * std::sin(phase) * bob + 0.235f) * c - 0.07f * s1;
    out.translation.y = -0.15f * r + (0.008f * std::cos(2.0f * phase) * bob - 0.092f) * c - 0.142f - 0.18f * lower -
                        0.027f * dip;
    // The shot timer drives the recoil: a value of 0.05 pushes the weapon 0.026 m back toward the
    // eye and, through `ax`, tips its muzzle up by 0.019 rad.
    out.translation.z = 0.055f * s1 + 0.52f * t - 0.546f;
    const float ax = -0.48f * r + 0.38f * t + 0.052f * c - 0.41f * lower + 0.024f * ss;
    const float ay = 0.5f * r + 0.13f * c + 0.62f * s1;
    const float az = 0.83f * r + 0.02f * c - 0.47f * s1 + 0.07f * ss;
    out.rotation = rotation::xyz(ax, ay, az);
    out.scale = {0.84f, 0.89f, 0.93f};
    return out;
}

}  // namespace

float view_step(const ViewState& client, float frame_time) {
    // The cap comes before the time scale, so a scale of 2 can still give a step of 0.2 s.
    const float d = std::min(frame_time, max_step);
    if (client.match.mode != morvel::modes::practice) return d;
    // A zero step freezes phases, blends and the fall without any special case in
    // `advance_motion`.
    if (client.screen != Screen::Playing || !client.frame.input_captured) return 0.0f;
    return client.console.time_scale ? d * *client.console.time_scale : d;
}

Gait advance_motion(Motion& motion, const ViewState& client, float frame_time, glm::vec3 camera) {
    Gait gait;
    gait.d = view_step(client, frame_time);
    const float d = gait.d;
    const morvel::Player& me = client.match.predicted;
    const morvel::Player& them = client.match.state.players[1 - client.match.local_side];

    if (client.match.reset_count != motion.reset_mark) {
        // The fresh `Motion` has a mark of 0, so the mark is set after it. Seeding the grounded
        // flags keeps a player who starts on the floor from sounding a landing, and seeding the
        // position keeps the opponent from gliding in from the origin.
        motion = Motion{};
        motion.reset_mark = client.match.reset_count;
        motion.grounded_last = {me.grounded, them.grounded};
        motion.smoothed_opponent = position(them);
    }

    // Online the opponent's updates arrive in steps; the view trails them smoothly. Practice
    // draws the simulation as it is.
    const float e = client.match.mode == morvel::modes::practice ? 1.0f : 1.0f - std::exp(-38.0f * d);
    motion.smoothed_opponent = position(them) * e + motion.smoothed_opponent * (1.0f - e);
    // The fall takes a third of a second and then holds at 1; only the restart above returns it to
    // 0.
    if (them.hp == 0) motion.death_progress = std::min(motion.death_progress + 3.0f * d, 1.0f);

    gait.local_speed =
        footsteps(me, true, motion.grounded_last[0], motion.local_phase, d, client.cues, &motion.landing_dip);
    // Measured to the opponent's actual position, not to the smoothed one that is drawn.
    const bool near = glm::length(position(them) - camera) < audible_range;
    gait.opponent_speed =
        footsteps(them, near, motion.grounded_last[1], motion.opponent_phase, d, client.cues, nullptr);

    // The same kind of frame-rate independent step, closing about 21% of the gap per frame at 60
    // frames a second.
    const float e14 = 1.0f - std::exp(-14.0f * d);
    const float sprint = me.movement.sprinting ? 1.0f : 0.0f;
    const float lower = me.movement.climb || client.frame.free_look ? 1.0f : 0.0f;
    motion.sprint_blend += (sprint - motion.sprint_blend) * e14;
    motion.lower_blend += (lower - motion.lower_blend) * e14;
    // Runs after `footsteps` has set the dip to 1, so the landing frame already shows it slightly
    // decayed, about 0.77 at 60 frames a second.
    motion.landing_dip *= std::exp(-16.0f * d);
    return gait;
}

MatchPose pose_match(const Motion& motion, const ViewState& client, const Gait& gait, double elapsed) {
    const morvel::Player& me = client.match.predicted;
    const morvel::Movement& m = me.movement;
    const FrameView& in = client.frame;
    // Full bob from 6.45 m/s upward; full aim leaves 15% of it.
    const float bob = std::min(gait.local_speed / 6.45f, 1.0f) * (1.0f - 0.85f * m.aim);
    const float phase = motion.local_phase;

    MatchPose out;
    const float yaw = in.view_angles[0];
    const float pitch = in.view_angles[1];
    // Positive lean tilts the camera clockwise, as a head leaning right would; the bob adds a
    // slight sway.
    const float roll = -0.19f * m.lean + 0.008f * bob * std::sin(phase);
    const auto eye = morvel::eye_position(me);
    glm::vec3 at(eye[0], eye[1], eye[2]);
    if (me.hp == 0) {
        at.y = me.y + 0.39f;  // the camera drops to the floor
    } else {
        // The doubled phase gives one rise and fall per step of pi, while the roll above takes two
        // steps for a full swing.
        at.y += std::sin(2.0f * phase) * (0.014f + 0.01f * motion.sprint_blend) * bob - 0.045f * motion.landing_dip;
    }
    out.camera.translation = at;
    out.camera.rotation = rotation::yxz(yaw, std::clamp(pitch, -morvel::look_pitch_limit, morvel::look_pitch_limit), roll);
    // The profile's angle is in degrees. Full aim narrows 90 to 62.1 degrees, or 1.08 rad; a full
    // sprint adds 3 degrees.
    out.fov_y = (3.0f * motion.sprint_blend + (1.0f - 0.31f * m.aim) * client.profile.fov) * pi / 180.0f;

    // The view model: ranked play always shows it; elsewhere r_drawviewmodel 0 hides it.
    out.view_model_shown = me.hp > 0 && (game::ranked_play(client.match) || !client.console.viewmodel_hidden);
    out.view_model = view_model_pose(motion, client, bob);
    if (in.free_look_offset[0] != 0.0f || in.free_look_offset[1] != 0.0f) {
        // Free look turns the camera, not the aim: turn the weapon back to where it points.
        const glm::quat aim = rotation::yxz(yaw - in.free_look_offset[0], pitch - in.free_look_offset[1], roll);
        // The aim as seen from the camera. With pitch and roll 0, a free look of 0.5 rad in yaw
        // gives a turn of -0.5 about y. Applied to the translation too, it swings the weapon
        // around the eye instead of spinning it in place.
        const glm::quat d = glm::inverse(out.camera.rotation) * aim;
        out.view_model.translation = d * out.view_model.translation;
        out.view_model.rotation = d * out.view_model.rotation;
    }
    // Recoil uses the same timer without a threshold, so it outlasts the flash.
    out.flash_shown = client.effects.flash_timers[flash_slot::own_shot] > 0.045f;
    // The flash spins at 62 rad/s; wrapped in double so that a long session keeps precision.
    out.flash_rotation = rotation::rz(static_cast<float>(std::fmod(62.0 * elapsed, 2.0 * std::numbers::pi)));

    // The other side's index, which relies on `local_side` being 0 or 1.
    const morvel::Player& them = client.match.state.players[1 - client.match.local_side];
    out.opponent = pose_opponent(them, motion.smoothed_opponent, motion.death_progress, motion.opponent_phase,
                                 gait.opponent_speed);
    out.opponent_flash_shown = client.effects.flash_timers[flash_slot::enemy_shot] > 0.04f;
    return out;
}

void animate(engine::World& world, const ViewState& client, Motion& motion, float frame_time, double elapsed) {
    const Visibility lights = client.match.active ? Visibility::Hidden : Visibility::Inherited;
    for (engine::Entity e : world.with<PortraitLight>()) set_visibility(world, e, lights);

    const std::uint8_t samples = client.profile.antialias ? 4 : 1;
    world.each<engine::Camera>([&](engine::Entity, engine::Camera& c) {
        if (c.msaa_samples != samples) c.msaa_samples = samples;
    });

    engine::Entity camera_entity;
    for (engine::Entity e : world.with<WorldCamera>()) {
        // Model parts can carry `WorldCamera` as well; the camera wanted is the one that is not a
        // part.
        if (!world.has<models::Part>(e)) camera_entity = e;
    }
    engine::Camera* camera = world.get<engine::Camera>(camera_entity);
    engine::Transform* camera_pose = world.get<engine::Transform>(camera_entity);
    // Without a perspective world camera the frame ends here, and `Motion` does not advance.
    if (!camera || !camera_pose) return;
    auto* perspective = std::get_if<engine::Perspective>(&camera->projection);
    if (!perspective) return;

    if (!client.match.active) {
        *camera_pose = menu_camera::pose();
        perspective->fov_y = menu_camera::fov_y;
        portrait(world, *camera_pose, elapsed);
        return;
    }

    // Has to read the camera's translation before the new pose overwrites it below.
    const Gait gait = advance_motion(motion, client, frame_time, camera_pose->translation);
    const MatchPose pose = pose_match(motion, client, gait, elapsed);
    *camera_pose = pose.camera;
    perspective->fov_y = pose.fov_y;
    place_match(world, pose);
}

void ViewPlugin::build(engine::App& app) const {
    app.add_system(engine::Schedule::Startup, [](engine::App& a) { setup_sparks(a.world); });
    // `Motion` lives in the closure, which is why the lambda is mutable. The client's state is
    // looked up anew on each run, not kept.
    app.add_system(engine::Schedule::Update, [state = state, motion = Motion{}](engine::App& a) mutable {
        const auto& time = a.world.resource<engine::Time>();
        animate(a.world, state(a.world), motion, time.delta, time.elapsed);
    });
    // `seen` starts at 0, so a player who has not fired yet causes no burst.
    app.add_system(engine::Schedule::Update,
                   [state = state, seen = std::array<std::uint32_t, 2>{}](engine::App& a) mutable {
                       impacts(a.world, state(a.world).match, a.world.resource<engine::Time>().delta, seen);
                   });
}

}  // namespace view
