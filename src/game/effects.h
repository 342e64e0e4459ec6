// The effects' record: the sound cues queued this frame and the flashes of shots, hits and
// hurts. Written by the frame loop as states arrive (and a click by the UI pass); the sound
// system plays and empties the queue, the HUD and the view read the flashes.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "sound.h"

// Slots of `Effects::flash_timers`.
namespace flash_slot {
inline constexpr std::size_t own_shot = 0;
inline constexpr std::size_t enemy_shot = 1;
inline constexpr std::size_t hit = 2;
inline constexpr std::size_t hurt = 3;
inline constexpr std::size_t count = 4;
}  // namespace flash_slot

struct Effects {
    std::vector<Cue> sound_queue;
    std::array<float, flash_slot::count> flash_timers{};  // s left, by the slots of `flash_slot`
    bool headshot_flash = false;                         // the last hit was on the head
};
