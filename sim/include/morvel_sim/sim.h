// One tick of a match: the phase clock, movement, shots, round ends and scoring.
#pragma once

#include <array>
#include <cstdint>

#include "morvel_sim/arena.h"
#include "morvel_sim/types.h"

namespace morvel {

inline constexpr float reload_time = 1.65f;     // s

// One tick with no rewind targets. Practice matches call this directly.
void step_with_rules(State& state, const std::array<Input, 2>& inputs, const Rules& rules);

// One tick; rewind[i] (may be null) is player i's opponent as player i saw it, the
// target of player i's shot. Damage always goes to the live opponent.
void step(State& state, const std::array<Input, 2>& inputs, const Rules& rules,
          const std::array<const Player*, 2>& rewind);

// What a shot may strike: the opponent and the arena, or (in the pause after a round is
// decided) the arena alone, so that no hit can change the result.
enum class ShotTargets { opponent_and_arena, arena_only };

// Timers, reload and firing of one player for one tick at `rate` ticks per second.
void resolve_shot(Player& shooter, Player& target, const Input& input, ShotTargets targets,
                  const Player* rewind, float rate);

// The body box and the head box of a player, as shots use them.
std::array<Aabb, 2> hitboxes(const Player& player);

// Distance along `direction` (in multiples of its length) to the first arena box or the
// floor; +infinity when there is none.
float cast_ray(const std::array<float, 3>& origin, const std::array<float, 3>& direction);

// Entry distance of a ray into one box (0 from inside); +infinity on a miss.
float ray_box(const std::array<float, 3>& origin, const std::array<float, 3>& direction, const Aabb& box);

// The view direction of a yaw and pitch (unit length).
std::array<float, 3> view_direction(float yaw, float pitch);

}  // namespace morvel
