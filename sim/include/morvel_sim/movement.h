// Per-tick movement of one player, shared by the host's step and the client's prediction.
// Every result must be identical on every machine: f32 only, fixed order of operations.
#pragma once

#include <array>

#include "morvel_sim/types.h"

namespace morvel {

inline constexpr float player_radius = 0.34f;  // m
inline constexpr float eye_height = 1.61f;     // m above the feet, standing
inline constexpr float max_pitch = 1.5607964f;  // rad
// How far a player's view may pitch (rad): a little inside max_pitch, so that the camera never
// looks straight up or down, where its yaw has no meaning, and the step never clamps a look the
// player chose.
inline constexpr float look_pitch_limit = 1.55f;
inline constexpr float full_turn = 6.2831855f;  // rad, 2 pi as the nearest f32

enum class Axis { x, z };

// Advances one player by one step of dt seconds. `other` (may be null) is the opponent,
// who blocks movement and climb landings; it is null during the round-end pause.
void move_player(Player& player, const Input& input, const Player* other, float dt);

// Moves the player along one horizontal axis by its velocity, with collision.
void move_axis(Player& player, Axis axis, const Player* other, float dt);

// The player's eye point (m).
std::array<float, 3> eye_position(const Player& player);

// Adopts the input's look angles when they are finite (yaw wrapped, pitch clamped).
void apply_look(Player& player, const Input& input);

}  // namespace morvel
