// The game client's state holder and its frame loop: the profile, input sampling and the
// inputs awaiting acknowledgement, beside the records of the menus (game/menu.h), the match
// (game/match.h), the effects (game/effects.h) and the console (console/console.h).
//
// `game::advance` runs first in every frame: keys, the action the UI stored, network
// events, cursor capture, then fixed simulation steps. It takes plain frame input and
// writes its wishes for the window (grab, visibility, mode) into `engine::Window`, so it
// runs and is tested without a window. The UI pass stores one action in
// `menu.pending_action` for the next `advance` to carry out (it edits directly only the
// selected home card, the room code, the working copy `menu.profile_edit`, the practice
// difficulty and the console's window fields); the console writes its own record, `console`;
// view::animate queues its footstep cues. The UI pass and the view never see `Game`: setup
// hands them its records and a `FrameView` of the frame loop's own fields each frame.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "engine/app.h"
#include "engine/input.h"
#include "game/effects.h"
#include "game/frame_view.h"
#include "game/match.h"
#include "game/menu.h"
#include "morvel_net/net.h"
#include "morvel_protocol/modes.h"
#include "morvel_sim/types.h"
#include "profile.h"
#include "sound.h"

// The modes of a match as the server names them, "join" for a Connect action, and "practice".
namespace modes = morvel::modes;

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

// The client's state: the frame loop's own (the profile, input capture, the sampler, the
// inputs awaiting acknowledgement, the step clock) and the records of the menus, the match,
// the effects and the console, each declared with its module.
struct Game {
    MenuState menu;
    MatchState match;
    Effects effects;

    Profile profile;
    bool input_captured = false;
    InputSampler input_sampler;
    std::deque<PendingInput> pending_inputs;  // at most tickRate / 4
    float step_accumulator = 0.0f;            // s

    // The developer console: written by the console module and its commands
    ConsoleState console;

    // A game at its start: the stored profile and a copy of it to edit.
    static Game create();
    // Same, with a given profile (tests, and callers that already loaded one).
    static Game with_profile(Profile profile);
};


namespace game {

// One frame of the client (see the file comment). `window` gives focus and takes the wished
// cursor grab, visibility and window mode.
void advance(Game& game, morvel::Net& net, const engine::Input& input, float frame_time, engine::Window& window);

// True while a ranked match is in progress (see the record's own `ranked_play`).
inline bool ranked_play(const Game& game) { return ranked_play(game.match); }

// Inserts `Game` (from the stored profile) and an idle `Net`, and adds `advance` to the update chain.
struct GamePlugin {
    static void build(engine::App& app);
    void operator()(engine::App& app) const { build(app); }
};

// Asks the server for the leaderboard with the profile's token.
void refresh_leaderboard(Game& game, morvel::Net& net);

// The match flow's view of the game: the records it writes (see game/match.h).
MatchFlow match_flow(Game& game);
// The match flow on the game (game/match.h), and the input sampler aimed afresh when a round
// begins. Begins a practice (side 0) or online (side = slot) match.
void start_match(Game& game, std::size_t side, std::array<std::string, 2> names, std::string mode,
                 const morvel::Rules& rules);
// Starts the round afresh (see `begin_round`), the sampler with it.
void reset_round(Game& game);
// Takes a new authoritative state (see `game::apply_state` in game/match.h).
void apply_state(Game& game, const morvel::State& state);
// Turns a frame's keys and mouse into the sampler's prepared input. dx, dy in rad.
void sample_input(InputSampler& sampler, const engine::Input& input, const morvel::Movement& movement, float dx,
                  float dy, float dt);
// The input of one step: the prepared input with the latched presses, which are cleared.
morvel::Input take_step_input(InputSampler& sampler);
// Forgets held input when the player is not in control (menus, lost focus).
void reset_sampler(InputSampler& sampler);
// The yaw and pitch the player sees, rad: the aim with its sway and the free-look offset.
std::array<float, 2> view_angles(const InputSampler& sampler);
// What the screens and the view read of the frame loop's own state this frame.
FrameView frame_view(const Game& game);

}  // namespace game
