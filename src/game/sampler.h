// The input sampler's record: the aim, the switches and the presses it latches between the
// frames and the simulation's steps. The frame loop samples into it (`game::sample_input`);
// the match flow aims it afresh with every round.
#pragma once

#include <cstdint>

#include "morvel_sim/types.h"

// The state of `sample_input`.
struct InputSampler {
    float free_look_yaw = 0.0f, free_look_pitch = 0.0f;  // rad: the camera looks aside, the aim does not
    float look_yaw = 0.0f, look_pitch = 0.0f;            // rad: the aim
    float sway_yaw = 0.0f, sway_pitch = 0.0f;            // rad: smoothed aim sway
    float sway_phase = 0.0f;
    morvel::Input prepared;          // the input of the next step
    std::uint8_t stance_switch = 0;  // 0 standing, 1 crouch on, 2 prone on
    bool creep_switch = false;
    bool single_fire = false;
    bool free_look = false;
    bool fire_latch = false;    // a click waiting for the next step
    bool fire_blocked = false;  // fire ignored until the left button is released
    bool jump_latch = false;
    bool stand_latch = false;   // the last Space press stood the player up
    bool reload_latch = false;

    friend bool operator==(const InputSampler&, const InputSampler&) = default;
};
