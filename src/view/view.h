// What the cameras see and the player hears of the motion: the menu portrait with its lights,
// the world camera at the local player's eye, the first-person view model and its flash,
// footsteps and landings, the opponent's pose, and the sparks at shot impacts.
//
// The poses are pure functions of a `Motion`, the client's `ViewState` and the frame's times,
// so they are tested without a window; `animate` and `impacts` only carry them into the World.
#pragma once

#include <array>
#include <cstdint>

#include <glm/glm.hpp>

#include "console/console.h"
#include "engine/app.h"
#include "game/effects.h"
#include "game/frame_view.h"
#include "game/match.h"
#include "game/menu.h"
#include "profile.h"
#include "sound.h"
#include "view/pose.h"

namespace view {

// What the view reads of the client each frame, each record as its module declares it, and
// the one thing it writes: its footstep and landing cues.
struct ViewState {
    const MatchState& match;
    const Effects& effects;  // the flashes
    const ConsoleState& console;
    const Profile& profile;  // field of view, anti-aliasing
    Screen screen;           // the menus' screen
    FrameView frame;
    std::vector<Cue>& cues;  // the effects' sound queue
};
// Finds the client's state in the world each frame (the game's).
using StateFn = ViewState (*)(engine::World& world);

// The local state of `animate`, kept between frames; zero at start. Only `advance_motion`
// changes it, and a change of `MatchState::reset_count` starts it again.
struct Motion {
    std::uint32_t reset_mark = 0;  // the reset_count seen last
    float sprint_blend = 0.0f;     // 0..1, toward 1 while the local player sprints
    float lower_blend = 0.0f;      // 0..1, toward 1 while it climbs or looks around freely
    float landing_dip = 0.0f;      // 1 on landing, then decays
    float death_progress = 0.0f;   // 0..1, the opponent's fall
    float local_phase = 0.0f;      // rad, step phase of the local player
    float opponent_phase = 0.0f;   // rad, step phase of the opponent
    glm::vec3 smoothed_opponent{0.0f};
    std::array<bool, 2> grounded_last{};  // local player, opponent
};

// What a frame of motion hands to the poses.
struct Gait {
    float d = 0.0f;               // s, the view time step
    float local_speed = 0.0f;     // m/s, ground speed (0 airborne or dead)
    float opponent_speed = 0.0f;  // m/s, likewise
};

// The first-person parts and the world camera in a match.
struct MatchPose {
    engine::Transform camera;  // the world camera (scale 1)
    float fov_y = 0.0f;        // rad, vertical
    bool view_model_shown = false;
    engine::Transform view_model;  // in the view-model camera's frame (origin, looking along -z)
    bool flash_shown = false;
    glm::quat flash_rotation{1.0f, 0.0f, 0.0f, 0.0f};
    bool opponent_flash_shown = false;
    OpponentPose opponent;
};

// The view time step (s): the frame time capped at 0.1, scaled by host_timescale in
// practice, and 0 while a practice match is paused (not playing or input not captured).
float view_step(const ViewState& client, float frame_time);

// One frame of a match: restart on a new reset_count, the opponent's smoothing and fall,
// footsteps and landings (pushed to `client.cues`), the blends. `camera` is where the
// world camera stood after the previous frame (m): opponents 13 m or more away are silent.
Gait advance_motion(Motion& motion, const ViewState& client, float frame_time, glm::vec3 camera);

// The poses of a match frame after `advance_motion`; `elapsed` (s) spins the flash.
MatchPose pose_match(const Motion& motion, const ViewState& client, const Gait& gait, double elapsed);

// One frame of the view on `world`: the portrait lights, the cameras' multisampling, then
// either the menu (camera pose and portrait) or the match (motion, cues and every pose).
void animate(engine::World& world, const ViewState& client, Motion& motion, float frame_time, double elapsed);

// The spark mesh and its three materials: the local player's miss, the opponent's miss, a hit.
struct Sparks {
    engine::Handle<engine::Mesh> mesh;
    std::array<engine::Handle<engine::Material>, 3> materials;
};

// One spark in flight.
struct Fleck {
    glm::vec3 velocity{0.0f};  // m/s
    float life = 0.0f;         // s left
};

inline constexpr std::size_t sparks_per_burst = 8;

// Start-up: builds the spark mesh and materials and inserts `Sparks`.
void setup_sparks(engine::World& world);

// The sparks of one burst for a player whose shot count became `shots`, in spawn order.
std::array<Fleck, sparks_per_burst> burst(std::uint32_t shots);
// The material of a burst: 2 for a hit by anyone, else 0 for the local player's shot, 1 for the opponent's.
std::size_t spark_material(const morvel::Shot& shot, std::size_t side, std::size_t local_side);

// One frame of the sparks: moves and ages them (frame time, s), removes the spent ones and,
// outside a match, all of them; spawns a burst for each player whose shot count differs
// from `seen`, which it updates.
void impacts(engine::World& world, const MatchState& match, float frame_time, std::array<std::uint32_t, 2>& seen);

// Adds `setup_sparks` to the start-up schedule and `animate` then `impacts` to the update chain,
// on the state `state` finds in the world.
struct ViewPlugin {
    StateFn state;
    void build(engine::App& app) const;
    void operator()(engine::App& app) const { build(app); }
};

}  // namespace view
