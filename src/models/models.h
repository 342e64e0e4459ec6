// The two player models of the embedded models pack: the first-person view model and the
// opponent's model, each a small hierarchy of pivots with the pack's parts hung under them.
// Only built here; the view poses, shows and hides them every frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <span>

#include "engine/app.h"
#include "morvel_base/result.h"

namespace models {

enum class PartKind : std::uint8_t {
    FirstPerson = 0,       // root of the first-person view model
    FirstPersonFlash = 1,  // first-person muzzle flash
    Body = 2,              // root of the opponent model (torso)
    Head = 3,
    Aim = 4,  // arms and rifle, pitched about the shoulder
    Thigh = 5,
    Shin = 6,
    Foot = 7,
    OpponentFlash = 8,
};

// The component of a pivot entity. `index` tells the two legs apart (0 or 1).
struct Part {
    PartKind kind = PartKind::Body;
    std::uint8_t index = 0;
};

// A part's code in the pack: its pivot slot and how it is drawn.
struct PartCode {
    std::uint32_t bits = 0;

    std::uint32_t slot() const { return bits & 0xffu; }
    bool unlit_untextured() const { return bits & 0x100u; }  // vertex colours only
    bool blended() const { return bits & 0x200u; }           // alpha 0.8
};

inline constexpr std::size_t slot_count = 12;
inline constexpr std::size_t part_count = 16;

// The material of a part (the atlas unless it is unlit and untextured).
engine::Material part_material(PartCode code, engine::Handle<engine::Image> atlas);

// The twelve pivots and the first-person flash light; returns the pivot of each slot.
std::array<engine::Entity, slot_count> spawn_pivots(engine::World& world);
// The atlas and the sixteen parts of `pack`, hung under `pivots`.
morvel::Result<std::size_t> spawn_parts(engine::World& world, const std::array<engine::Entity, slot_count>& pivots,
                                        std::span<const std::byte> pack);
// Start-up: both models from the embedded pack. A broken pack stops the program.
void setup(engine::App& app);

// Adds `setup` to the start-up schedule.
struct ModelsPlugin {
    static void build(engine::App& app);
    void operator()(engine::App& app) const { build(app); }
};

}  // namespace models
