// The game client's state holder and its frame loop: menus and screens, the match in play
// with the locally predicted player, sound cues and flashes, and the console's record.
//
// `game::advance` runs first in every frame: keys, the action the UI stored, network
// events, cursor capture, then fixed simulation steps. It takes plain frame input and
// writes its wishes for the window (grab, visibility, mode) into `engine::Window`, so it
// runs and is tested without a window. The UI pass stores one action in `pending_action`
// for the next `advance` to carry out (it edits directly only the selected home card, the
// working copy `profile_edit`, the practice difficulty and the console's window fields); the
// console writes its own record, `console`; view::animate queues its footstep cues.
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
#include "morvel_net/net.h"
#include "morvel_protocol/modes.h"
#include "morvel_sim/types.h"
#include "profile.h"
#include "sound.h"

enum class Screen : std::uint8_t {
    Home = 0,
    PrivateMatch = 1,
    Practice = 2,
    MatchRules = 3,
    MatchLobby = 4,
    Playing = 5,
    MatchMenu = 6,
    MatchResult = 7,
    Leaderboard = 8,
    Settings = 9,
    Controls = 10,
    MapView = 11,
    ConnectionEnded = 12,
};

enum class UiAction : std::uint8_t {
    Navigate = 0,
    Back = 1,
    Leave = 2,
    Connect = 3,
    StartPractice = 4,
    SaveSettings = 5,
    ToggleFullscreen = 6,
    ToggleSound = 7,
    SaveRules = 8,     // keep the edited rules when valid (else the defaults), then Back
    DefaultRules = 9,  // forget the saved rules, then Back
    PrivateLobby = 10, // leave the finished match for the private room panel
    None = 255,
};

// Slots of `Game::flash_timers`, set by `apply_state` and read by the HUD and the view.
namespace flash_slot {
inline constexpr std::size_t own_shot = 0;
inline constexpr std::size_t enemy_shot = 1;
inline constexpr std::size_t hit = 2;
inline constexpr std::size_t hurt = 3;
inline constexpr std::size_t count = 4;
}  // namespace flash_slot

// The modes of a match as the server names them, "join" for a Connect action, and "practice".
namespace modes = morvel::modes;

// An input sent online and not yet acknowledged.
struct PendingInput {
    std::uint32_t seq = 0;
    morvel::Input input;
};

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

struct Game {
    // Menus and UI
    Screen screen = Screen::Home;
    std::uint8_t home_card = 0;  // 0 ranked, 1 private, 2 practice
    UiAction pending_action = UiAction::None;
    Screen action_target = Screen::Home;
    std::string_view action_mode;  // a Connect action's mode: one of `modes` other than practice
    std::string status_text;
    std::string room_code;
    std::optional<morvel::Board> leaderboard;
    std::uint32_t ping_ms = 0;
    bool input_captured = false;
    float muted_volume = 0.55f;

    // Profile
    Profile profile;
    Profile profile_edit;  // the working copy of SETTINGS and MATCH RULES

    // Match
    bool in_match = false;
    std::string match_mode;  // one of `modes` other than join; kept after the match ends
    std::array<std::string, 2> player_names;
    std::size_t local_side = 0;
    morvel::Rules match_rules;
    morvel::State match_state = morvel::initial_state(morvel::Rules{});
    morvel::Player predicted = morvel::initial_state(morvel::Rules{}).players[0];
    std::deque<PendingInput> pending_inputs;  // at most tickRate / 4
    float step_accumulator = 0.0f;            // s
    std::uint32_t reset_count = 0;
    InputSampler input_sampler;

    // Effects
    std::vector<Cue> sound_queue;
    std::array<float, flash_slot::count> flash_timers{};  // s, by the slots of `flash_slot`
    bool headshot_flash = false;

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

// Whether a match of this mode is a practice match against the bot.
constexpr bool is_practice(std::string_view match_mode) { return match_mode == modes::practice; }
// Whether a match of this mode is unranked: practice, p2p or dedicated. Any other mode
// counts as ranked, so a mode this client does not know keeps the debug tools locked.
constexpr bool is_unranked(std::string_view match_mode) {
    return match_mode == modes::practice || match_mode == modes::p2p || match_mode == modes::dedicated;
}
// True while a ranked match is in progress: debug drawing and the unranked console commands
// are refused then.
bool ranked_play(const Game& game);

// Inserts `Game` (from the stored profile) and an idle `Net`, and adds `advance` to the update chain.
struct GamePlugin {
    static void build(engine::App& app);
    void operator()(engine::App& app) const { build(app); }
};

// Asks the server for the leaderboard with the profile's token.
void refresh_leaderboard(Game& game, morvel::Net& net);

// Begins a practice (side 0) or online (side = slot) match.
void start_match(Game& game, std::size_t side, std::array<std::string, 2> names, std::string mode,
                 const morvel::Rules& rules);
// Resets the per-round view and input state.
void reset_round(Game& game);
// Takes a new authoritative state: reconciles the prediction, records impacts, queues cues.
void apply_state(Game& game, const morvel::State& state);
// Turns a frame's keys and mouse into the sampler's prepared input. dx, dy in rad.
void sample_input(InputSampler& sampler, const engine::Input& input, const morvel::Movement& movement, float dx,
                  float dy, float dt);
// The input of one step: the prepared input with the latched presses, which are cleared.
morvel::Input take_step_input(InputSampler& sampler);
// Forgets held input when the player is not in control (menus, lost focus).
void reset_sampler(InputSampler& sampler);

}  // namespace game
