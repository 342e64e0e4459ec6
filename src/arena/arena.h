// The level: its lights and the 18 surfaces of the embedded arena pack, and the wireframe
// overlay that the developer console switches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/app.h"
#include "morvel_base/result.h"

struct ConsoleState;
struct MatchState;

// Marks each of the level's surface entities.
struct Scenery {};
// Marks the two point lights that light the player model in the menus.
struct PortraitLight {};

namespace arena {

// The ambient light, the sun with its two shadow cascades and the two portrait lights.
void spawn_lights(engine::World& world);
// One entity per surface record of `pack`, with its mesh, material and shadow marks.
morvel::Result<std::size_t> spawn_surfaces(engine::World& world, std::span<const std::byte> pack);
// Start-up: the lights and the surfaces of the embedded pack. A broken pack stops the program.
void setup(engine::App& app);

// The wireframe level to show: the console's `mat_wireframe`, but 0 in ranked play.
std::uint8_t wireframe_level(const MatchState& match, const ConsoleState& console);

// What the wireframe has applied: the level and the overlay entity (while the level is 1 or 2).
struct Wireframe {
    std::uint8_t applied = 0;
    engine::Entity overlay;
};
// Applies a level: 2 hides the surfaces (the world camera then clears to its fog colour), 1 and
// 2 draw the overlay, built from `pack` when it is not already there, 0 removes it.
morvel::Result<std::uint8_t> apply_wireframe(engine::World& world, Wireframe& state, std::uint8_t level,
                                             std::span<const std::byte> pack);
// Every frame, third in the update chain: applies the level that `wanted` reads.
engine::System wireframe(std::uint8_t (*wanted)(engine::World&));

// Adds `setup` to the start-up schedule and `wireframe` to the update chain; `level` reads the
// wireframe level to show (see wireframe_level) from the world's records.
struct ArenaPlugin {
    std::uint8_t (*level)(engine::World& world);
    void build(engine::App& app) const;
    void operator()(engine::App& app) const { build(app); }
};

}  // namespace arena
