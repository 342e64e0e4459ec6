// What the screens and the view read of the frame loop's own state (input capture, the input
// sampler, the inputs awaiting acknowledgement), copied once a frame by `game::frame_view`,
// so they read it without the whole `Game`.
#pragma once

#include <array>
#include <cstddef>

struct FrameView {
    bool input_captured = false;               // the player controls the match
    bool free_look = false;                    // the camera looks aside from the aim
    bool single_fire = false;                  // the fire-mode switch
    std::array<float, 2> view_angles{};        // rad: the yaw and pitch the player sees (aim, sway, free look)
    std::array<float, 2> free_look_offset{};   // rad: the free-look part of `view_angles`
    std::size_t pending_inputs = 0;            // inputs sent online and not yet acknowledged
};
