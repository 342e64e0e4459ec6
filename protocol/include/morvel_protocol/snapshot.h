// Compact match updates: the snapshot and command arrays, the snapshot's MessagePack form,
// and the choice between a compact snapshot and a full state message.
//
// A snapshot is ["s", tick, [ack0, ack1], round, phase, time, winner, [score0, score1],
// agent0, agent1]; a command is ["i", seq, round, x, z, yaw, pitch, buttons, view_tick].
// They carry no keys because they go out up to 120 times a second.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morvel_base/result.h"
#include "morvel_sim/types.h"

namespace morvel {

// Bits of MovementBlock::move_flags.
namespace move_flag {
inline constexpr std::uint8_t sprinting = 1u << 0;
inline constexpr std::uint8_t creeping = 1u << 1;
inline constexpr std::uint8_t steady = 1u << 2;
inline constexpr std::uint8_t jump_held = 1u << 3;
}  // namespace move_flag

// Bits of Agent::flags.
namespace agent_flag {
inline constexpr std::uint8_t crouch = 1u << 0;
inline constexpr std::uint8_t grounded = 1u << 1;
}  // namespace agent_flag

// The movement part of an agent; sent only when the player is not at rest.
struct MovementBlock {
    float stance = 0.0f;
    float lean = 0.0f;
    float aim = 0.0f;
    float stamina = 1.0f;
    float recovery = 0.0f;
    std::uint8_t move_flags = 0;  // see move_flag
    std::optional<Climb> climb;

    friend bool operator==(const MovementBlock&, const MovementBlock&) = default;
};

// One player in a snapshot (16 elements, 17 with the movement block).
struct Agent {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float yaw = 0.0f, pitch = 0.0f;
    float vx = 0.0f, vy = 0.0f, vz = 0.0f;
    std::uint32_t hp = 0;
    std::uint32_t ammo = 0;
    float reload = 0.0f;
    float cooldown = 0.0f;
    std::uint8_t flags = 0;  // see agent_flag
    std::uint32_t shots = 0;
    std::uint32_t hits = 0;
    std::optional<Shot> lastShot;
    std::optional<MovementBlock> movement;

    friend bool operator==(const Agent&, const Agent&) = default;
};

// One match state in compact form.
struct Snapshot {
    std::uint32_t tick = 0;               // sync.tick
    std::array<std::uint32_t, 2> ack{};  // sync.ack
    std::uint32_t round = 0;
    Phase phase = Phase::countdown;
    float time = 0.0f;
    std::optional<std::uint64_t> winner;
    std::array<std::uint32_t, 2> score{};
    std::array<Agent, 2> agents;

    // MessagePack form, smallest integer encodings, every f32 as float 32.
    std::vector<std::uint8_t> encode() const;
    // Reads exactly one MessagePack snapshot that uses every byte; none on any fault.
    static std::optional<Snapshot> decode(std::span<const std::uint8_t> bytes);
    // The state it describes; none when a flags value has bits that mean nothing.
    std::optional<State> unpack() const;

    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// What a host sends for one state: a compact snapshot, or the full state message.
struct Update {
    struct Compact {
        Snapshot snapshot;
    };
    struct Full {
        State state;
    };

    // The update for a state at sync level 0, 1 or 2: full without a sync frame or once
    // finished (the final state always travels as a state message), compact otherwise
    // with movement blocks only at level 2.
    static Update for_sync(const State& state, std::uint8_t level);

    // The peer-to-peer host's update: level 2.
    explicit Update(const State& state);

    explicit Update(Compact compact) : form(std::move(compact)) {}
    explicit Update(Full full) : form(std::move(full)) {}

    std::variant<Compact, Full> form;
};

// JSON text of an update: the bare snapshot array, or {"type":"state","state":...}.
std::string write_update(const Update& update);
// JSON text of a command array.
std::string write_command(const Command& command);

Result<Command> read_command(std::string_view text);
Result<Snapshot> read_snapshot(std::string_view text);

}  // namespace morvel
