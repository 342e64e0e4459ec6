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
#include <utility>
#include <vector>

#include "console/console.h"
#include "engine/app.h"
#include "engine/input.h"
#include "game/effects.h"
#include "game/frame_view.h"
#include "game/match.h"
#include "game/menu.h"
#include "game/sampler.h"
#include "morvel_net/net.h"
#include "morvel_protocol/modes.h"
#include "morvel_sim/types.h"
#include "profile.h"
#include "sound.h"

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
// The match flow (game/match.h) on the whole game; the same steps as on its records.
inline void start_match(Game& game, std::size_t side, std::array<std::string, 2> names, std::string mode,
                        const morvel::Rules& rules) {
    start_match(match_flow(game), side, std::move(names), std::move(mode), rules);
}
inline void reset_round(Game& game) { reset_round(match_flow(game)); }
inline void apply_state(Game& game, const morvel::State& state) { apply_state(match_flow(game), state); }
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
