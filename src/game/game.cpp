// The frame loop, match flow, prediction and input sampling.
#include "game/game.h"

#include <algorithm>
#include <cmath>

#include "game/controls.h"
#include "morvel_protocol/room_code.h"
#include "morvel_sim/bot.h"
#include "morvel_sim/movement.h"
#include "morvel_sim/sim.h"

namespace {

using engine::Scancode;
using engine::MouseButton;
using morvel::Phase;
// The modes of a match as the server names them, "join" for a Connect action, and "practice".
namespace modes = morvel::modes;

constexpr float max_frame = 0.15f;  // s of simulation one frame may run
constexpr float look_to_radians = 0.002f;

// The keys and buttons this file reads, by what they do: the controls table's.
namespace bound {
using controls::button;
using controls::key;
constexpr Scancode forward = key(controls::move, 0), strafe_left = key(controls::move, 1),
                   back = key(controls::move, 2), strafe_right = key(controls::move, 3);
constexpr std::array<Scancode, 2> sprint{key(controls::sprint, 0), key(controls::sprint, 1)};
constexpr Scancode creep_switch = key(controls::creep, 0);
constexpr std::array<Scancode, 2> creep{key(controls::creep, 1), key(controls::creep, 2)};
constexpr Scancode crouch = key(controls::stance, 0), prone = key(controls::stance, 1);
constexpr Scancode lean_left = key(controls::lean, 0), lean_right = key(controls::lean, 1);
constexpr Scancode jump = key(controls::jump);
constexpr MouseButton free_look = button(controls::free_look), aim = button(controls::aim),
                      fire = button(controls::fire);
constexpr Scancode steady = key(controls::steady), fire_mode = key(controls::fire_mode),
                   reload = key(controls::reload), menu = key(controls::menu);
constexpr std::array<Scancode, 2> console{key(controls::console, 0), key(controls::console, 1)};
}  // namespace bound

std::string_view difficulty_label(morvel::Difficulty d) {
    switch (d) {
        case morvel::Difficulty::easy: return "Easy";
        case morvel::Difficulty::normal: return "Normal";
        case morvel::Difficulty::hard: return "Hard";
    }
    return "";
}

void leave_match(Game& game, morvel::Net& net) {
    net.close();
    game.match.active = false;
    game.menu.screen = Screen::Home;
    game.menu.status_text.clear();
    game.menu.room_code.clear();
}

// Where Back leads from each screen; nothing means "leave".
std::optional<Screen> back_target(const Game& game) {
    switch (game.menu.screen) {
        case Screen::Home:
        case Screen::PrivateMatch:
        case Screen::Practice: return game.match.active ? Screen::MatchMenu : Screen::Home;
        case Screen::MatchRules: return game.menu.home_card == 2 ? Screen::Practice : Screen::PrivateMatch;
        case Screen::Playing: return Screen::MatchMenu;
        case Screen::MatchMenu: return Screen::Playing;
        case Screen::Settings:
        case Screen::Controls:
        case Screen::MapView: return game.match.active ? Screen::MatchMenu : Screen::Home;
        case Screen::MatchLobby:
        case Screen::MatchResult:
        case Screen::Leaderboard:
        case Screen::ConnectionEnded: return std::nullopt;
    }
    return std::nullopt;
}

void go_back(Game& game, morvel::Net& net) {
    if (const auto to = back_target(game)) {
        game.menu.screen = *to;
    } else {
        leave_match(game, net);
    }
}

void run_action(Game& game, morvel::Net& net, engine::Window& window) {
    const UiAction action = game.menu.pending_action;
    const Screen target = game.menu.action_target;
    const std::string_view mode = game.menu.action_mode;
    game.menu.pending_action = UiAction::None;
    if (action == UiAction::None) return;
    game.effects.sound_queue.push_back(Cue::Click);

    switch (action) {
        case UiAction::Navigate:
            if (target == Screen::PrivateMatch) {
                game.menu.room_code.clear();
            } else if (target == Screen::MatchRules || target == Screen::Settings) {
                game.menu.profile_edit = game.profile;
            }
            game.menu.status_text.clear();
            // Leaving the leaderboard page ends its request, so that a late failure cannot
            // throw the player out of the screen they went to.
            if (game.menu.screen == Screen::Leaderboard && target != Screen::Leaderboard && net.session() &&
                net.session()->for_leaderboard) {
                net.close();
            }
            game.menu.screen = target;
            if (target == Screen::Leaderboard) game::refresh_leaderboard(game, net);
            break;
        case UiAction::SaveRules:
        case UiAction::DefaultRules: {
            const std::optional<morvel::Rules>& edited = game.menu.profile_edit.rules;
            const bool keep = action == UiAction::SaveRules && edited && edited->valid();
            game.profile.rules = keep ? edited : std::nullopt;
            game.profile.save();
            go_back(game, net);
            break;
        }
        case UiAction::Back: go_back(game, net); break;
        case UiAction::PrivateLobby:
            // Navigate to PrivateMatch, leaving the finished match first (the private panel must
            // not draw over it); the session is not closed.
            game.match.active = false;
            game.menu.room_code.clear();
            game.menu.status_text.clear();
            game.menu.screen = Screen::PrivateMatch;
            break;
        case UiAction::Leave: leave_match(game, net); break;
        case UiAction::Connect: {
            if (mode == modes::join && game.menu.room_code.size() != morvel::room_code_length) {
                game.menu.status_text = "Enter a six-character room code.";
                break;
            }
            game.match.active = false;
            game.menu.screen = Screen::MatchLobby;
            game.menu.status_text = "Connecting to server…";
            const std::string token = game.profile.token();
            net.connect_with_rules(game.profile.server, game.profile.name, token, mode, game.menu.room_code,
                                   game.profile.rules);
            game.menu.room_code.clear();
            break;
        }
        case UiAction::StartPractice: {
            net.close();
            game.profile.save();
            std::array<std::string, 2> names{game.profile.name,
                                             "Bot · " + std::string(difficulty_label(game.profile.difficulty))};
            game::start_match(game, 0, std::move(names), std::string(modes::practice),
                              game.profile.rules.value_or(morvel::Rules{}));
            break;
        }
        case UiAction::SaveSettings:
            if (game.menu.profile_edit.normalize()) {
                game.profile = game.menu.profile_edit;
                game.profile.save();
                game.menu.screen = game.match.active ? Screen::MatchMenu : Screen::Home;
            } else {
                game.menu.status_text = "Enter a name and a valid server address.";
            }
            break;
        case UiAction::ToggleFullscreen:
            window.mode = window.mode == engine::WindowMode::Windowed ? engine::WindowMode::BorderlessFullscreen
                                                                      : engine::WindowMode::Windowed;
            break;
        case UiAction::ToggleSound:
            if (game.profile.volume > 0.0f) {
                game.menu.muted_volume = game.profile.volume;
                game.profile.volume = 0.0f;
            } else {
                game.profile.volume = game.menu.muted_volume;
            }
            game.profile.save();
            break;
        case UiAction::None: break;
    }
}

void handle_events(Game& game, morvel::Net& net) {
    for (morvel::Event& event : net.poll()) {
        std::visit(
            [&](auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, morvel::Event::Waiting>) {
                    game.menu.status_text = e.code.empty() ? "Searching for an opponent…" : "Waiting for your friend…";
                    game.menu.room_code = e.code;
                } else if constexpr (std::is_same_v<E, morvel::Event::Start>) {
                    game::start_match(game, e.slot, e.names, e.mode, e.rules);
                } else if constexpr (std::is_same_v<E, morvel::Event::State>) {
                    game::apply_state(game, e.state);
                    if (game.menu.screen == Screen::MatchResult && game.match.mode == modes::ranked) {
                        game::refresh_leaderboard(game, net);
                    }
                } else if constexpr (std::is_same_v<E, morvel::Event::Error>) {
                    game.menu.status_text = e.message;
                    if (game.menu.screen != Screen::MatchResult && game.menu.screen != Screen::Leaderboard) {
                        game.match.active = false;
                        game.menu.screen = Screen::ConnectionEnded;
                    }
                } else if constexpr (std::is_same_v<E, morvel::Event::Status>) {
                    game.menu.status_text = e.message;
                } else if constexpr (std::is_same_v<E, morvel::Event::Latency>) {
                    game.match.ping_ms = e.ms;
                } else {
                    game.menu.leaderboard = e.board;
                }
            },
            event.value);
    }
}

void capture_cursor(Game& game, engine::Window& window) {
    engine::CursorGrab grab = engine::CursorGrab::None;
    bool visible = true;
    if (game.menu.screen == Screen::Playing && window.focused) {
        game.input_captured = !game.console.open;
        if (game.input_captured) {
            grab = engine::CursorGrab::Locked;
            visible = false;
        }
    } else if (game.menu.screen == Screen::Playing) {
        game.menu.screen = Screen::MatchMenu;
        game.input_captured = false;
    } else {
        game.input_captured = false;
    }
    if (window.cursor_grab != grab) window.cursor_grab = grab;
    if (window.cursor_visible != visible) window.cursor_visible = visible;
}

morvel::Input neutral_for(const morvel::Player& p) { return morvel::neutral_input(p.yaw, p.pitch); }

void fixed_steps(Game& game, morvel::Net& net, bool live_input, float dt) {
    game.step_accumulator += dt;
    const float step = 1.0f / static_cast<float>(game.match.rules.tickRate);
    const std::size_t ring = game.match.rules.tickRate / 4;
    while (game.step_accumulator >= step && game.menu.screen != Screen::MatchResult) {
        game.step_accumulator -= step;
        const morvel::Input input =
            live_input ? game::take_step_input(game.input_sampler)
                       : neutral_for(game.match.state.players[game.match.local_side]);
        if (game::is_practice(game.match.mode)) {
            morvel::State next = game.match.state;
            const morvel::Input bot = game.console.bot_stop ? neutral_for(next.players[1])
                                                    : morvel::bot_input_with_rules(next, 1, game.profile.difficulty,
                                                                                   game.match.rules);
            morvel::step_with_rules(next, {input, bot}, game.match.rules);
            game::apply_state(game, next);
            continue;
        }
        const std::uint32_t seq = net.send(input);
        if (!game::local_moves(game.match, game.match.state)) continue;
        game.pending_inputs.push_back(PendingInput{seq, input});
        while (game.pending_inputs.size() > ring) game.pending_inputs.pop_front();
        const morvel::Player& other = game.match.state.players[1 - game.match.local_side];
        const bool live = game.match.state.phase == Phase::live;
        morvel::move_player(game.match.predicted, input, live ? &other : nullptr, step);
    }
}

bool key_down(const engine::Input& in, Scancode k) { return in.key_pressed(k); }
bool key_hit(const engine::Input& in, Scancode k) { return in.key_just_pressed(k); }
// 1 with `plus` held, -1 with `minus`, 0 with both or neither.
int axis(const engine::Input& in, Scancode minus, Scancode plus) {
    return (key_down(in, plus) ? 1 : 0) - (key_down(in, minus) ? 1 : 0);
}
bool key_down(const engine::Input& in, const std::array<Scancode, 2>& either) {
    return key_down(in, either[0]) || key_down(in, either[1]);
}
bool key_hit(const engine::Input& in, const std::array<Scancode, 2>& either) {
    return key_hit(in, either[0]) || key_hit(in, either[1]);
}

// Tuning of `sample_input`: how the look, free look and aim sway feel. Angles in rad, rates
// in 1/s (a value v closes the gap by 1 - exp(-v dt) in a frame of dt).
namespace feel {
// Free look turns the camera at most this far aside from the aim.
inline constexpr float free_look_yaw_limit = 1.45f;
inline constexpr float free_look_pitch_limit = 0.88f;
// Released, the free-look offset returns at this rate and snaps to 0 within 0.005 rad.
inline constexpr float free_look_return_rate = 24.0f;
inline constexpr float free_look_snap_squared = 0.000025f;
// Aiming down the sights slows the look by this share of the aim blend.
inline constexpr float aim_look_slowdown = 0.36f;
// The sway: a slow figure whose size grows with the aim blend and shrinks with stance
// (crouch, prone); the yaw swings at a lower frequency and a smaller share than the pitch.
inline constexpr float sway_phase_rate = 1.9f;
inline constexpr float sway_amplitude = 0.0028f;
inline constexpr float sway_stance_damping = 0.26f;
inline constexpr float sway_yaw_frequency = 0.63f;
inline constexpr float sway_yaw_share = 0.6f;
// The applied sway follows its target at this rate and snaps to 0 once it has settled.
inline constexpr float sway_follow_rate = 20.0f;
inline constexpr float sway_snap_squared = 1e-12f;
}  // namespace feel

// The keys a frame's input reads more than once.
struct Keys {
    bool shift = false;  // either Shift: sprint
    int forward = 0;     // W minus S
};

Keys read_keys(const engine::Input& in) {
    return {key_down(in, bound::sprint), axis(in, bound::back, bound::forward)};
}

// Stance, creep and fire-mode switches, and Space: a jump when standing, else standing up.
void switch_stance(InputSampler& s, const engine::Input& in, const Keys& keys) {
    // Running forward stands the player up.
    if (keys.forward > 0 &&
        (key_hit(in, bound::sprint) || (key_hit(in, bound::forward) && keys.shift))) {
        s.stance_switch = 0;
    }
    if (key_hit(in, bound::crouch)) s.stance_switch = s.stance_switch == 1 ? 0 : 1;
    if (key_hit(in, bound::prone)) s.stance_switch = s.stance_switch == 2 ? 0 : 2;
    if (key_hit(in, bound::creep_switch)) s.creep_switch = !s.creep_switch;
    if (key_hit(in, bound::fire_mode)) s.single_fire = !s.single_fire;
    if (key_hit(in, bound::jump)) {
        s.stand_latch = s.stance_switch != 0;
        if (s.stance_switch == 0) s.jump_latch = true;
        s.stance_switch = 0;
    }
}

// Middle button held: the mouse turns the camera aside and the aim stays; the total pitch
// keeps within the view's limit.
void look_aside(InputSampler& s, float dx, float dy) {
    s.free_look_yaw = std::clamp(s.free_look_yaw - dx, -feel::free_look_yaw_limit, feel::free_look_yaw_limit);
    s.free_look_pitch =
        std::clamp(s.free_look_pitch - dy, -feel::free_look_pitch_limit, feel::free_look_pitch_limit);
    s.free_look_pitch =
        std::clamp(s.free_look_pitch, -morvel::look_pitch_limit - s.look_pitch, morvel::look_pitch_limit - s.look_pitch);
    s.free_look = true;
}

// Otherwise the mouse moves the aim while the free-look offset returns to the aim.
void move_aim(InputSampler& s, const morvel::Movement& movement, float dx, float dy, float dt) {
    const float decay = std::exp(-feel::free_look_return_rate * dt);
    s.free_look_yaw *= decay;
    s.free_look_pitch *= decay;
    if (s.free_look_yaw * s.free_look_yaw + s.free_look_pitch * s.free_look_pitch < feel::free_look_snap_squared) {
        s.free_look_yaw = 0.0f;
        s.free_look_pitch = 0.0f;
    }
    const float k = 1.0f - feel::aim_look_slowdown * movement.aim;
    s.look_yaw = std::fmod(s.look_yaw - dx * k, morvel::full_turn);
    s.look_pitch = std::clamp(s.look_pitch - dy * k, -morvel::look_pitch_limit, morvel::look_pitch_limit);
    s.free_look = s.free_look_yaw != 0.0f || s.free_look_pitch != 0.0f;
}

// The aim sway while aiming unsteadied and not looking aside; it eases in and out.
void sway(InputSampler& s, const morvel::Movement& movement, float dt) {
    s.sway_phase += feel::sway_phase_rate * dt;
    float target_yaw = 0.0f;
    float target_pitch = 0.0f;
    if (!movement.steady && !s.free_look) {
        const float a = (1.0f - feel::sway_stance_damping * movement.stance) * movement.aim * feel::sway_amplitude;
        target_yaw = std::sin(feel::sway_yaw_frequency * s.sway_phase) * feel::sway_yaw_share * a;
        target_pitch = std::sin(s.sway_phase) * a;
    }
    const float blend = 1.0f - std::exp(-feel::sway_follow_rate * dt);
    s.sway_yaw = blend * target_yaw + (1.0f - blend) * s.sway_yaw;
    s.sway_pitch = blend * target_pitch + (1.0f - blend) * s.sway_pitch;
    if (target_yaw == 0.0f && target_pitch == 0.0f &&
        s.sway_yaw * s.sway_yaw + s.sway_pitch * s.sway_pitch < feel::sway_snap_squared) {
        s.sway_yaw = 0.0f;
        s.sway_pitch = 0.0f;
    }
}

// The prepared input from held keys and buttons, and the presses latched for the next step.
// Free look and a left button still held from a menu keep fire off.
void prepare(InputSampler& s, const engine::Input& in, const Keys& keys) {
    const bool left = in.mouse_pressed(bound::fire);
    const bool was_blocked = s.fire_blocked;
    s.fire_blocked = was_blocked && left;
    const bool blocked = s.free_look ? true : was_blocked;
    const bool aim = in.mouse_pressed(bound::aim) && !s.free_look;

    morvel::Input& p = s.prepared;
    p.x = static_cast<float>(axis(in, bound::strafe_left, bound::strafe_right));
    p.z = static_cast<float>(keys.forward);
    p.yaw = s.look_yaw + s.sway_yaw;
    p.pitch = s.look_pitch + s.sway_pitch;
    p.lean = static_cast<std::int8_t>(axis(in, bound::lean_left, bound::lean_right));
    p.jump = s.stance_switch == 0 && key_down(in, bound::jump) && !s.stand_latch;
    p.crouch = s.stance_switch == 1;
    p.prone = s.stance_switch == 2;
    p.sprint = keys.shift;
    p.creep = s.creep_switch || key_down(in, bound::creep);
    p.aim = aim;
    p.steady = aim && key_down(in, bound::steady);
    p.fire = left && !s.single_fire && !blocked;
    p.reload = false;

    if (blocked) {
        s.fire_latch = false;
    } else if (in.mouse_just_pressed(bound::fire)) {
        s.fire_latch = true;
    }
    if (key_hit(in, bound::reload)) s.reload_latch = true;
}

}  // namespace

Game Game::with_profile(Profile profile) {
    Game game;
    game.profile = std::move(profile);
    game.menu.profile_edit = game.profile;
    return game;
}

Game Game::create() { return with_profile(Profile::load()); }

namespace game {

void advance(Game& game, morvel::Net& net, const engine::Input& input, float frame_time, engine::Window& window) {
    // 1. Keys.
    if (key_hit(input, bound::console)) {
        game.console.open = !game.console.open;
        // The backquote's character arrives with its press: it must not land in the command field.
        window.drop_typed_text = true;
    } else if (key_hit(input, bound::menu)) {
        if (game.console.open) {
            game.console.open = false;
        } else if (game.menu.screen != Screen::Home) {
            game.menu.pending_action = UiAction::Back;
        }
    }
    // A toggle that opens the console opens its command field: what is typed after it waits for the field.
    window.focus_keys.reset();
    if (!game.console.open) window.focus_keys.set(bound::console[0]).set(bound::console[1]);

    // 2. Frame time; a practice match pauses whenever the player is not in control.
    float dt = std::min(frame_time, max_frame);
    const bool practice = is_practice(game.match.mode);
    bool paused = false;
    if (practice) {
        if (game.console.time_scale) dt *= *game.console.time_scale;
        paused = game.menu.screen != Screen::Playing || game.console.open || !game.input_captured;
    }

    // 3. Markers and flashes.
    if (!paused) {
        console::age_impacts(game.console.impact_markers, dt, game.console.impacts_time.value_or(console::default_impacts_time));
        for (float& t : game.effects.flash_timers) t = std::max(t - dt, 0.0f);
    }

    // 4-6. The stored action, the network, the cursor.
    run_action(game, net, window);
    handle_events(game, net);
    capture_cursor(game, window);

    // 7. Input.
    bool live_input = false;
    if (game.menu.screen == Screen::Playing) {
        if (!game.match.active) return;
        if (game.input_captured) {
            const float scale = game.profile.sensitivity * look_to_radians;
            sample_input(game.input_sampler, input, game.match.predicted.movement, input.mouse_motion.x * scale,
                         input.mouse_motion.y * scale, dt);
            live_input = true;
        }
    } else if (game.menu.screen == Screen::MatchResult || !game.match.active) {
        return;
    }
    if (!live_input) {
        reset_sampler(game.input_sampler);
        if (practice) return;
    }

    // 8. Fixed steps.
    fixed_steps(game, net, live_input, dt);
}

void GamePlugin::build(engine::App& app) {
    app.world.insert_resource(Game::create());
    app.world.insert_resource(morvel::Net{});
    app.add_system(engine::Schedule::Update, [](engine::App& a) {
        auto& world = a.world;
        advance(world.resource<Game>(), world.resource<morvel::Net>(), world.resource<engine::Input>(),
                world.resource<engine::Time>().delta, world.resource<engine::Window>());
    });
}

void refresh_leaderboard(Game& game, morvel::Net& net) {
    game.menu.leaderboard.reset();
    const std::string token = game.profile.token();
    net.leaderboard(game.profile.server, token);
}

MatchFlow match_flow(Game& game) {
    return {game.match,          game.menu,          game.effects,         game.console,
            game.pending_inputs, game.input_sampler, game.step_accumulator};
}

void sample_input(InputSampler& s, const engine::Input& in, const morvel::Movement& movement, float dx, float dy,
                  float dt) {
    const Keys keys = read_keys(in);
    switch_stance(s, in, keys);
    if (in.mouse_pressed(bound::free_look)) {
        look_aside(s, dx, dy);
    } else {
        move_aim(s, movement, dx, dy, dt);
    }
    sway(s, movement, dt);
    prepare(s, in, keys);
}

morvel::Input take_step_input(InputSampler& s) {
    morvel::Input in = s.prepared;
    in.jump = in.jump || s.jump_latch;
    in.fire = in.fire || s.fire_latch;
    in.reload = s.reload_latch;
    s.jump_latch = s.fire_latch = s.reload_latch = false;
    return in;
}

void reset_sampler(InputSampler& s) {
    s.prepared = morvel::Input{};
    s.free_look = s.fire_latch = s.jump_latch = s.reload_latch = false;
    s.free_look_yaw = s.free_look_pitch = 0.0f;
    s.sway_yaw = s.sway_pitch = 0.0f;
    // A button held while leaving a menu must not fire.
    s.fire_blocked = true;
}

std::array<float, 2> view_angles(const InputSampler& s) {
    return {s.look_yaw + s.sway_yaw + s.free_look_yaw, s.look_pitch + s.sway_pitch + s.free_look_pitch};
}

FrameView frame_view(const Game& game) {
    const InputSampler& s = game.input_sampler;
    return {game.input_captured,
            s.free_look,
            s.single_fire,
            view_angles(s),
            {s.free_look_yaw, s.free_look_pitch},
            game.pending_inputs.size()};
}

}  // namespace game
