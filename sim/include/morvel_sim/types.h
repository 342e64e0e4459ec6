// Plain value types of the match: rules, inputs, players and the match state.
//
// Every real is an f32: metres, radians, seconds, metres per second. y is up and the
// floor is y = 0; a player with yaw psi faces (-sin psi, 0, -cos psi), positive pitch
// looks up. Field order is declaration order, which is also the order of JSON keys.
// Only the tick step (step.h), movement (movement.h), the duel and the bot change a State.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "morvel_sim/rules.h"

namespace morvel {

// One player's wish for one tick.
struct Input {
    float x = 0.0f;      // strafe axis, -1 left .. +1 right
    float z = 0.0f;      // forward axis, -1 back .. +1 forward
    float yaw = 0.0f;    // rad, absolute look direction wanted
    float pitch = 0.0f;  // rad, absolute look elevation wanted
    bool jump = false;
    bool crouch = false;
    bool prone = false;
    bool sprint = false;
    bool creep = false;
    std::int8_t lean = 0;  // only the sign is used: -1 left, +1 right
    bool aim = false;
    bool steady = false;
    bool fire = false;
    bool reload = false;

    friend bool operator==(const Input&, const Input&) = default;
};

// The neutral input (nothing pressed) that keeps the given view.
Input neutral_input(float yaw, float pitch);

enum class Phase : std::uint8_t {
    countdown = 0,  // players may only look
    live = 1,       // the round is played
    roundEnd = 2,   // the round is decided; pause before the next
    finished = 3,   // the match is over; nothing changes any more
};

enum class Difficulty : std::uint8_t { easy = 0, normal = 1, hard = 2 };

// Where a player's last shot ended.
struct Shot {
    float x = 0.0f, y = 0.0f, z = 0.0f;  // eye point plus view direction times the distance
    bool head = false;                   // the target's head box was hit
    bool hit = false;

    friend bool operator==(const Shot&, const Shot&) = default;
};

// A ledge climb in progress.
struct Climb {
    std::array<float, 3> start{};  // feet position when the climb began
    std::array<float, 3> end{};    // feet position on the ledge
    float progress = 0.0f;         // 0 .. 1

    friend bool operator==(const Climb&, const Climb&) = default;
};

// Continuous movement state of one player. Default-constructed it is "at rest".
struct Movement {
    float stance = 0.0f;    // 0 standing, 1 crouched, 2 prone
    float lean = 0.0f;      // -1 .. 1, negative left
    float aim = 0.0f;       // aim-down-sights blend, 0 .. 1
    float stamina = 1.0f;   // 1 is full
    bool sprinting = false;
    bool creeping = false;
    bool steady = false;
    float recovery = 0.0f;  // s before stamina regenerates; every exertion sets 0.8
    bool jumpHeld = false;  // jump was held at the previous step (a jump needs a fresh press)
    std::optional<Climb> climb;

    // Range test of a movement state received from a peer.
    bool valid() const;

    friend bool operator==(const Movement&, const Movement&) = default;
};

inline constexpr std::uint32_t max_hp = 100;   // a player's health at spawn, never exceeded
inline constexpr std::uint32_t magazine = 24;  // rounds

struct Player {
    float x = 0.0f, y = 0.0f, z = 0.0f;     // feet position
    float yaw = 0.0f, pitch = 0.0f;         // rad; pitch stays within +-1.5607964
    float vx = 0.0f, vy = 0.0f, vz = 0.0f;  // m/s
    std::uint32_t hp = max_hp;
    std::uint32_t ammo = magazine;
    float reload = 0.0f;    // s left of a reload in progress
    float cooldown = 0.0f;  // s before the next shot may be fired
    bool crouch = false;    // crouch held and prone not
    bool grounded = true;
    Movement movement;
    std::uint32_t shots = 0;  // fired in the whole match
    std::uint32_t hits = 0;   // scored in the whole match
    std::optional<Shot> lastShot;     // this round's last shot
    std::optional<float> firstSight;  // bot memory: round time of the current sighting

    friend bool operator==(const Player&, const Player&) = default;
};

// Acknowledgement frame of hosted matches.
struct SyncFrame {
    std::uint32_t tick = 0;                 // ticks the hosting duel has run
    std::array<std::uint32_t, 2> ack{};     // per player, seq of the last command used

    friend bool operator==(const SyncFrame&, const SyncFrame&) = default;
};

struct State {
    std::optional<SyncFrame> sync;  // present exactly for duels that keep a history
    std::array<Player, 2> players;  // index = slot
    std::array<std::uint32_t, 2> score{};
    std::uint32_t round = 1;
    Phase phase = Phase::countdown;
    float time = 0.0f;                   // s left in the phase; 0 when finished
    std::optional<std::uint64_t> winner;  // slot of the round's (or match's) winner; 64 bits so that
                                          // any number received stays itself for the checks

    friend bool operator==(const State&, const State&) = default;
};

// The state a match of these rules begins with (no sync frame).
State initial_state(const Rules& rules);

// One tick's input with its sequence data, as a client sends it to the host.
struct Command {
    std::uint32_t seq = 0;        // 1 for a session's first input, +1 for each one sent
    std::uint32_t round = 0;      // round of the last state the sender accepted
    float x = 0.0f;
    float z = 0.0f;
    float yaw = 0.0f;
    float pitch = 0.0f;
    std::uint16_t buttons = 0;    // see the Button bits
    std::uint32_t view_tick = 0;  // sync tick of the last state the sender accepted

    friend bool operator==(const Command&, const Command&) = default;
};

// Bits of Command::buttons; bits 11..15 are always 0.
namespace button {
inline constexpr std::uint16_t jump = 1u << 0;
inline constexpr std::uint16_t crouch = 1u << 1;
inline constexpr std::uint16_t fire = 1u << 2;
inline constexpr std::uint16_t reload = 1u << 3;
inline constexpr std::uint16_t sprint = 1u << 4;
inline constexpr std::uint16_t creep = 1u << 5;
inline constexpr std::uint16_t prone = 1u << 6;
inline constexpr std::uint16_t aim = 1u << 7;
inline constexpr std::uint16_t steady = 1u << 8;
inline constexpr std::uint16_t lean_left = 1u << 9;
inline constexpr std::uint16_t lean_right = 1u << 10;
// Anything above this (both lean bits, or a bit above 10) is not a valid command.
inline constexpr std::uint16_t max_valid = 0x5FF;

// The held buttons of an Input and their bits; the lean takes lean_left or lean_right by its sign.
struct Held {
    bool Input::*member;
    std::uint16_t bit;
};
inline constexpr std::array<Held, 9> held{{
    {&Input::jump, jump},
    {&Input::crouch, crouch},
    {&Input::fire, fire},
    {&Input::reload, reload},
    {&Input::sprint, sprint},
    {&Input::creep, creep},
    {&Input::prone, prone},
    {&Input::aim, aim},
    {&Input::steady, steady},
}};
}  // namespace button

// The buttons of an input, and the input a command describes; both follow button::held.
std::uint16_t input_buttons(const Input& input);
Input command_input(const Command& command);

// Time as the duel's owner measures it: a duration since an origin of its choice.
using Duration = std::chrono::nanoseconds;

}  // namespace morvel
