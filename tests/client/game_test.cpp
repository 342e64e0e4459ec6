// The frame loop, match flow, prediction and input sampling, without a window.
#include "game/game.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "game/controls.h"
#include "morvel_sim/duel.h"
#include "morvel_sim/movement.h"
#include "morvel_sim/sim.h"

namespace {

namespace fs = std::filesystem;
namespace key = engine::key;
using engine::MouseButton;
using morvel::Phase;

// Every test gets its own HOME, so profile saves land in a throwaway folder.
class GameTest : public ::testing::Test {
protected:
    // The environment is set before the profile and the game are built, so nothing they read from
    // it can come from the developer's own shell.
    void SetUp() override {
        // The process id keeps test binaries running side by side apart, and the test name does
        // the same for tests within one process.
        home_ = fs::temp_directory_path() / ("game-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a run that died before TearDown may have left a folder of
        // this name. An old profile in it would break the tests that expect no saved file.
        fs::remove_all(home_);
        fs::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("MORVEL_SERVER");
        Profile p = Profile::make_default();
        p.name = "Tester";
        game_ = Game::with_profile(p);
        // Focus is part of the starting state: without it a running practice match drops to the
        // match menu, as the pause test shows.
        window_.focused = true;
    }
    void TearDown() override { fs::remove_all(home_); }

    // One frame with the keys held in `down` (just pressed when newly down).
    void frame(float dt, std::initializer_list<engine::Scancode> down = {}, std::initializer_list<MouseButton> buttons = {},
               float mx = 0, float my = 0) {
        // Built from nothing each time, so a key or button not listed in this call counts as
        // released.
        engine::Input next;
        for (auto k : down) next.keys.down[k] = true;
        for (auto b : buttons) next.mouse.down[static_cast<std::size_t>(b)] = true;
        // A press is an edge against the previous frame. Two calls in a row with Escape give one
        // press, on the first, which is why tests put an empty frame between two presses of the
        // same key.
        next.keys.pressed_now = next.keys.down & ~input_.keys.down;
        next.mouse.pressed_now = next.mouse.down & ~input_.mouse.down;
        next.mouse_motion = {mx, my};
        // Stored only after the edges are worked out, because they need the previous frame's keys.
        input_ = next;
        game::advance(game_, net_, input_, dt, window_);
    }

    // Starts the match through the menu action, as a player would. Both frames last zero seconds,
    // so the countdown is still untouched when this returns.
    void start_practice(morvel::Rules rules = {}) {
        game_.profile.rules = rules;
        game_.menu.pending_action = UiAction::StartPractice;
        frame(0.0f);
        frame(0.0f);  // the cursor is captured at the end of a frame
    }

    // Steps run so far in a countdown (the clock counts whole ticks).
    int countdown_steps() const {
        // The clock runs down from the countdown length. With 3 s and 17 steps done it is 360 -
        // 343 = 17. Rounding, not truncating, keeps a small float error from losing a step. The
        // result means nothing once the countdown is over.
        return static_cast<int>(std::lround(game_.match.rules.countdown * 120.0f - game_.match.state.time * 120.0f));
    }

    fs::path home_;
    Game game_;
    morvel::Net net_;
    // The last frame's input, kept as the base for the next frame's press edges.
    engine::Input input_;
    engine::Window window_;
};

TEST_F(GameTest, KeysConsoleAndEscape) {
    // Both keys go down in one frame: the console opens, and Escape neither closes it again nor
    // leaves a menu action behind.
    frame(0.016f, {key::Grave, key::Escape});
    EXPECT_TRUE(game_.console.open);
    EXPECT_EQ(game_.menu.pending_action, UiAction::None);
    frame(0.016f);
    frame(0.016f, {key::Escape});
    EXPECT_FALSE(game_.console.open);
    frame(0.016f);
    // With the console closed and no match running, Escape on the home screen has nothing to
    // leave.
    frame(0.016f, {key::Escape});
    EXPECT_EQ(game_.menu.screen, Screen::Home);
    EXPECT_TRUE(game_.effects.sound_queue.empty());  // no action, no click

    start_practice();
    ASSERT_EQ(game_.menu.screen, Screen::Playing);
    // In a match Escape works as a toggle: the first press opens the match menu, and the next
    // fresh one returns to play.
    frame(0.016f, {key::Escape});
    EXPECT_EQ(game_.menu.screen, Screen::MatchMenu);
    frame(0.016f);
    frame(0.016f, {key::Escape});
    EXPECT_EQ(game_.menu.screen, Screen::Playing);
}

TEST_F(GameTest, ConsoleKeysKeepTheirCharacterFromTheUi) {
    struct Case {
        // The brace lists initialise these members in place, so their backing arrays live as long
        // as the table. A list copied in from a temporary would dangle.
        std::initializer_list<engine::Scancode> keys;
        bool dropped;
    };
    const Case cases[] = {{{key::Grave}, true}, {{key::F1}, true}, {{key::Escape}, false}, {{key::A}, false}};
    for (const Case& c : cases) {
        window_.drop_typed_text = false;
        // Releases the keys of the case before. The cases share one game, so the console state one
        // leaves behind carries into the next, and the check after the loop sets it explicitly.
        frame(0.016f);
        frame(0.016f, c.keys);
        EXPECT_EQ(window_.drop_typed_text, c.dropped) << *c.keys.begin();
    }
    // Closing the console with its key drops the character too.
    game_.console.open = true;
    window_.drop_typed_text = false;
    frame(0.016f);
    frame(0.016f, {key::Grave});
    EXPECT_FALSE(game_.console.open);
    EXPECT_TRUE(window_.drop_typed_text);
}

TEST_F(GameTest, PracticeStepsAreCappedAndScaled) {
    start_practice();
    // Practice steps run only while input is captured, so without this the counts below would fail
    // for an unrelated reason.
    ASSERT_TRUE(game_.input_captured);
    // 0.15 s in f32 is a hair under 18 steps of 1/120 s: 17 now, the 18th carried over.
    frame(1.0f);
    EXPECT_EQ(countdown_steps(), 17);
    // A tenth of a millisecond is far shorter than a step of about 8.3 ms, so the 18th step can
    // only come from the carried remainder.
    frame(0.0001f);
    EXPECT_EQ(countdown_steps(), 18);

    start_practice();
    // The scale applies after the cap: 0.15 s * 0.5 = 0.075 s, or 9 steps. Scaling first would
    // give 0.5 s, capped to 0.15 s, and about 17 steps.
    game_.console.time_scale = 0.5f;
    frame(1.0f);
    EXPECT_EQ(countdown_steps(), 9);
}

TEST_F(GameTest, PracticePausesWithTheConsoleOrWithoutFocus) {
    start_practice();
    frame(0.1f);
    const int before = countdown_steps();
    // The flash timers serve as a second clock: they would fall below 1 if effects went on running
    // while the match is paused.
    game_.effects.flash_timers = {1.0f, 1.0f, 1.0f, 1.0f};
    frame(0.016f, {key::Grave});  // opens the console; this frame's capture ends
    frame(0.1f);
    frame(0.1f);
    EXPECT_EQ(countdown_steps(), before);
    EXPECT_FLOAT_EQ(game_.effects.flash_timers[0], 1.0f);  // the frame that opens the console is paused too
    // Closing the console captures the input again only by the end of this frame, so it is the
    // next frame that moves the countdown.
    frame(0.016f, {key::Grave});
    frame(0.1f);
    EXPECT_GT(countdown_steps(), before);

    window_.focused = false;
    frame(0.1f);
    EXPECT_EQ(game_.menu.screen, Screen::MatchMenu);
    // Read after the first unfocused frame, so the test does not depend on whether that frame
    // still ran steps. It requires only that later ones run none.
    const int paused_at = countdown_steps();
    frame(0.1f);
    EXPECT_EQ(countdown_steps(), paused_at);
}

TEST_F(GameTest, JoinNeedsASixCharacterCode) {
    // Five characters, one short of a valid code. The request is refused before a session is
    // opened, but the click still plays because an action was handled.
    game_.menu.room_code = "ABCDE";
    game_.menu.action_mode = "join";
    game_.menu.pending_action = UiAction::Connect;
    frame(0.016f);
    EXPECT_EQ(game_.menu.status_text, "Enter a six-character room code.");
    EXPECT_FALSE(net_.session());
    EXPECT_EQ(game_.menu.screen, Screen::Home);
    EXPECT_EQ(game_.effects.sound_queue, std::vector<Cue>{Cue::Click});
}

// The header and footer stay live on the leaderboard page: going from there to another page
// ends the board's request, so a late failure cannot move the player to CONNECTION ENDED
// while they edit their settings. Staying, the failure is the page's status line.
TEST_F(GameTest, LeavingTheLeaderboardPageEndsItsRequest) {
    struct Case {
        std::optional<Screen> target;  // none: stay on the page
        bool request_ends;
    };
    const Case cases[] = {
        {Screen::Settings, true},     // the profile chip and the settings icon
        {Screen::Controls, true},     // CONTROLS
        {Screen::Leaderboard, false},  // refresh: a new request replaces the old one
        {std::nullopt, false},
    };
    for (const Case& k : cases) {
        // The far end of the newest connection. The connect function below refills it whenever the
        // game opens a session, and the test uses it to play the server.
        std::optional<morvel::SessionEnds> ends;
        // The clock stands still, so no timeout can end a session here. The connect function hands
        // out an in-memory link in place of a network connection.
        net_ = morvel::Net([] { return morvel::Instant{}; },
                           [&ends](std::string, std::string, bool) {
                               auto linked = morvel::Transport::link();
                               ends = std::move(linked.ends);
                               return std::move(linked.transport);
                           });
        game_.menu.screen = Screen::Home;
        game_.menu.status_text.clear();
        game_.menu.pending_action = UiAction::Navigate;
        game_.menu.action_target = Screen::Leaderboard;
        frame(0.016f);
        ASSERT_EQ(game_.menu.screen, Screen::Leaderboard);
        ASSERT_TRUE(net_.session() && net_.session()->for_leaderboard);
        // Taken out before the next navigation: a refresh calls the connect function again and
        // would overwrite `ends`, losing the handle needed to make the first request fail.
        morvel::SessionEnds first = std::move(*ends);

        if (k.target) {
            game_.menu.pending_action = UiAction::Navigate;
            game_.menu.action_target = *k.target;
            frame(0.016f);
        }
        const Screen shown = k.target.value_or(Screen::Leaderboard);
        EXPECT_EQ(game_.menu.screen, shown);
        // After a refresh there is still a session, but it is the new one. Going to another page
        // leaves none.
        EXPECT_EQ(net_.session() != nullptr, !k.request_ends);

        // The first request fails late.
        first.inbound.try_send(morvel::Inbound{morvel::Inbound::Error{"refused"}});
        frame(0.016f);
        EXPECT_EQ(game_.menu.screen, shown);
        // The error text appears only in the case that stays on the page without a refresh. In the
        // other three the failing request has been ended or replaced, so its message must not
        // reach the status line.
        EXPECT_EQ(game_.menu.status_text.empty(), k.target.has_value()) << game_.menu.status_text;
    }
}

TEST_F(GameTest, SaveSettingsAcceptsOrRefuses) {
    // Asked for after SetUp has changed HOME. Building the game writes no profile, so a file at
    // this path can only come from a save.
    const fs::path file = profile_path();
    game_.menu.profile_edit.name = "  New   Name ";
    game_.menu.profile_edit.server = "ftp://nowhere";
    game_.menu.pending_action = UiAction::SaveSettings;
    frame(0.016f);
    EXPECT_EQ(game_.menu.status_text, "Enter a name and a valid server address.");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(game_.profile.name, "Tester");

    // Now the server is good and the name is bad, so each field is shown to block the save on its
    // own.
    game_.menu.profile_edit.server = "example.com:8080";
    game_.menu.profile_edit.name = "!!!";
    game_.menu.pending_action = UiAction::SaveSettings;
    frame(0.016f);
    EXPECT_FALSE(fs::exists(file));

    game_.menu.profile_edit.name = "  New   Name ";
    game_.menu.pending_action = UiAction::SaveSettings;
    frame(0.016f);
    EXPECT_EQ(game_.menu.screen, Screen::Home);
    EXPECT_EQ(game_.profile.name, "New Name");
    EXPECT_EQ(game_.profile.server, "http://example.com:8080");
    EXPECT_TRUE(fs::exists(file));
}

TEST_F(GameTest, PrivateLobbyLeavesTheFinishedMatchForThePrivatePanel) {
    // The finished match is set up by hand, since only the way out of it is tested. Status text
    // and room code start non-empty so that clearing them shows.
    game_.match.active = true;
    game_.match.mode = "p2p";
    game_.menu.screen = Screen::MatchResult;
    game_.menu.status_text = "Opponent left.";
    game_.menu.room_code = "ABCDEF";
    game_.menu.pending_action = UiAction::PrivateLobby;
    frame(0.016f);
    EXPECT_FALSE(game_.match.active);
    EXPECT_EQ(game_.menu.screen, Screen::PrivateMatch);
    EXPECT_EQ(game_.menu.status_text, "");
    EXPECT_EQ(game_.menu.room_code, "");
    EXPECT_EQ(game_.effects.sound_queue, std::vector<Cue>{Cue::Click});
    EXPECT_EQ(game_.menu.pending_action, UiAction::None);
}

TEST_F(GameTest, ToggleSoundRestoresTheVolume) {
    game_.profile.volume = 0.8f;
    // Two toggles, mute then unmute, must bring back the exact volume.
    for (int i = 0; i < 2; ++i) {
        game_.menu.pending_action = UiAction::ToggleSound;
        frame(0.016f);
    }
    EXPECT_FLOAT_EQ(game_.profile.volume, 0.8f);
    // Here the sound is off without a toggle having muted it, so the level to return to comes from
    // muted_volume.
    game_.profile.volume = 0.0f;
    game_.menu.muted_volume = 0.55f;
    game_.menu.pending_action = UiAction::ToggleSound;
    frame(0.016f);
    EXPECT_FLOAT_EQ(game_.profile.volume, 0.55f);
}

TEST_F(GameTest, OnlinePredictionRingIsCapped) {
    for (std::uint32_t rate : {120u, 60u}) {
        morvel::Rules rules;
        rules.countdown = 0.0f;
        rules.tickRate = rate;
        rules.snapshotRate = 30;
        game::start_match(game_, 0, {"A", "B"}, "dedicated", rules);
        // The input is captured at the end of this frame, so the first frame that holds W already
        // counts.
        frame(0.0f);
        // Two seconds of input with nobody to acknowledge it: about 240 steps at rate 120 and 120
        // at rate 60, well beyond the cap.
        for (int i = 0; i < 20; ++i) frame(0.1f, {key::W});
        // The cap is a quarter of a second of input: 30 entries at rate 120 and 15 at rate 60.
        EXPECT_EQ(game_.pending_inputs.size(), rate / 4) << rate;
        // The prediction moved the local player forward.
        EXPECT_LT(game_.match.predicted.z, 15.0f);
    }
}

// A state with a sync frame at `tick` acknowledging `ack` for slot 0.
morvel::State synced(const morvel::State& base, std::uint32_t tick, std::uint32_t ack) {
    morvel::State s = base;
    s.sync = morvel::SyncFrame{tick, {ack, 0}};
    return s;
}

TEST_F(GameTest, AcknowledgedInputsAreDropped) {
    morvel::Rules rules;
    rules.countdown = 0.0f;
    struct Case {
        // The old pair is the sync frame the game already holds, and the new pair is the one that
        // arrives. What is dropped depends on the difference between them.
        std::uint32_t old_tick, old_ack, tick, ack;
        std::vector<std::uint32_t> pending;  // sequence numbers before
        std::vector<std::uint32_t> left;     // after
    };
    // In the first row two ticks pass. The 4 lies below the acknowledged 5 and accounts for one of
    // them, so one of the 5s goes as well. In the second row four ticks pass, and the three left
    // over take all the 5s. In the sixth, 3 - 100 as an unsigned number would be huge and would
    // wrongly drop them all.
    const Case cases[] = {
        // Acknowledged numbers go; equal numbers go one per elapsed tick beyond those spent.
        {10, 3, 12, 5, {4, 5, 5, 5, 6}, {5, 5, 6}},
        {10, 3, 14, 5, {4, 5, 5, 5, 6}, {6}},
        {10, 5, 11, 5, {5, 5, 6}, {5, 6}},
        // No tick passed but the acknowledgement advanced: at least one goes.
        {10, 3, 10, 5, {5, 5, 6}, {5, 6}},
        {10, 5, 10, 5, {5, 5, 6}, {5, 5, 6}},
        // A smaller tick counts as none passed, never as a wrapped number.
        {100, 5, 3, 5, {5, 5, 6}, {5, 5, 6}},
        {100, 4, 3, 5, {5, 5, 6}, {5, 6}},
    };
    for (const Case& c : cases) {
        // A new match per case also empties the pending list, so no entries leak in from the case
        // before.
        game::start_match(game_, 0, {"A", "B"}, "dedicated", rules);
        // Written straight into the match, not applied, so that only the call below has a chance
        // to drop inputs.
        game_.match.state = synced(game_.match.state, c.old_tick, c.old_ack);
        for (std::uint32_t seq : c.pending) game_.pending_inputs.push_back({seq, morvel::Input{}});
        game::apply_state(game_, synced(game_.match.state, c.tick, c.ack));
        std::vector<std::uint32_t> left;
        for (const auto& p : game_.pending_inputs) left.push_back(p.seq);
        EXPECT_EQ(left, c.left) << c.old_tick << "/" << c.old_ack << " -> " << c.tick << "/" << c.ack;
    }
}

TEST_F(GameTest, WithoutSyncFramesThePingDecidesWhatIsKept) {
    morvel::Rules rules;
    rules.countdown = 0.0f;
    struct Case {
        std::string mode;
        std::size_t side;
        std::uint32_t ping;
        std::size_t keep;
    };
    // At 120 steps a second, 50 ms is 6 steps, and 8 inputs are kept, two more. 500 ms would be 60
    // steps, but 21 are kept, so there is a ceiling. The p2p player on side 0 keeps just 2 even at
    // 300 ms.
    for (const Case& c : {Case{"dedicated", 0, 50, 8}, Case{"dedicated", 1, 500, 21}, Case{"p2p", 0, 300, 2},
                          Case{"p2p", 1, 0, 2}}) {
        game::start_match(game_, c.side, {"A", "B"}, c.mode, rules);
        game_.match.ping_ms = c.ping;
        // 40 is more than any case keeps, so the size afterwards shows the limit and not a
        // shortage of inputs.
        for (std::uint32_t i = 1; i <= 40; ++i) game_.pending_inputs.push_back({i, morvel::Input{}});
        game::apply_state(game_, game_.match.state);
        EXPECT_EQ(game_.pending_inputs.size(), c.keep) << c.mode << " " << c.ping;
    }
}

TEST_F(GameTest, CountdownCuesAndRoundResets) {
    morvel::Rules rules;  // countdown 3 s
    game::start_match(game_, 0, {"A", "B"}, "practice", rules);
    EXPECT_EQ(game_.effects.sound_queue, std::vector<Cue>{Cue::Tick});
    morvel::State s = game_.match.state;
    // 360 steps of 1/120 s are the whole 3 s countdown. One Tick was queued at the start, two more
    // follow as the seconds pass, and Go comes at the end.
    for (int i = 0; i < 360; ++i) {
        morvel::step_with_rules(s, {}, rules);
        game::apply_state(game_, s);
    }
    EXPECT_EQ(game_.effects.sound_queue, (std::vector<Cue>{Cue::Tick, Cue::Tick, Cue::Tick, Cue::Go}));

    // A new round number only resets.
    game_.effects.sound_queue.clear();
    // Within a round, the local player's lost health would cue Hurt and the opponent's shots
    // EnemyShot. Across a round change these differences mean nothing, so neither may sound.
    morvel::State next = s;
    next.round = 2;
    next.players[0].hp = 10;
    next.players[1].shots = 5;
    game::apply_state(game_, next);
    EXPECT_EQ(game_.effects.sound_queue, std::vector<Cue>{Cue::Tick});

    // A draw ends the round with RoundLost.
    game_.effects.sound_queue.clear();
    morvel::State draw = next;
    draw.phase = Phase::roundEnd;
    // Without a winner the local player has not won, so a draw sounds the same as a defeat.
    draw.winner.reset();
    game::apply_state(game_, draw);
    EXPECT_EQ(game_.effects.sound_queue, std::vector<Cue>{Cue::RoundLost});
}

// The rounds the frame loop begins (a practice match started from the menu, the next round
// reached by a practice step) aim the sampler where the player now looks and drop its
// switches and latched presses.
TEST_F(GameTest, TheFrameLoopAimsTheSamplerAtEveryNewRound) {
    // Sets each field that expect_aimed checks to a value a reset would not leave, so a forgotten
    // field cannot pass by luck.
    const auto make_stale = [this] {
        InputSampler& s = game_.input_sampler;
        s.look_yaw = 1.0f;
        s.look_pitch = 0.5f;
        s.stance_switch = 2;
        s.single_fire = s.creep_switch = true;
        s.reload_latch = s.jump_latch = true;
    };
    const auto expect_aimed = [this](const char* when) {
        const InputSampler& s = game_.input_sampler;
        EXPECT_EQ(s.look_yaw, game_.match.predicted.yaw) << when;
        EXPECT_EQ(s.look_pitch, game_.match.predicted.pitch) << when;
        EXPECT_EQ(s.stance_switch, 0) << when;
        EXPECT_FALSE(s.single_fire || s.creep_switch || s.reload_latch || s.jump_latch) << when;
    };

    make_stale();
    game_.menu.pending_action = UiAction::StartPractice;
    // One frame only, not start_practice(): the sampler must be right as soon as the match begins.
    frame(0.0f);
    ASSERT_TRUE(game_.match.active);
    expect_aimed("the match's start");

    // The round ends a step from now; the step that begins the next one meets a stale sampler.
    frame(0.0f);
    ASSERT_TRUE(game_.input_captured);
    game_.match.state.phase = Phase::roundEnd;
    // Less than one step of about 0.0083 s is left, so the first step run ends the pause between
    // rounds.
    game_.match.state.time = 0.001f;
    game_.match.state.winner = 0;
    make_stale();
    // 10 ms is enough for one step but not two. The frames before lasted zero seconds, so no
    // carried time adds another.
    frame(1.0f / 100.0f);
    ASSERT_EQ(game_.match.state.round, 2u);
    expect_aimed("the next round");
}

TEST_F(GameTest, ShotHitHurtAndReloadCues) {
    morvel::Rules rules;
    rules.countdown = 0.0f;
    // The local player is on side 1, so player 1's shots must cue Shot and player 0's EnemyShot.
    // Code that assumed side 0 would swap them.
    game::start_match(game_, 1, {"A", "B"}, "practice", rules);
    // Drops whatever the match's start queued, leaving only the cues that come from the changed
    // state.
    game_.effects.sound_queue.clear();
    morvel::State s = game_.match.state;
    s.players[1].shots += 1;
    s.players[1].hits += 1;
    s.players[1].lastShot = morvel::Shot{0, 0, 0, true, true};
    s.players[0].shots += 1;
    s.players[1].hp = 75;
    s.players[1].reload = 1.0f;
    game::apply_state(game_, s);
    // Comparing whole vectors fixes the order of the cues as well as their presence.
    EXPECT_EQ(game_.effects.sound_queue,
              (std::vector<Cue>{Cue::Shot, Cue::EnemyShot, Cue::Hit, Cue::Hurt, Cue::Reload}));
    EXPECT_TRUE(game_.effects.headshot_flash);
    EXPECT_FLOAT_EQ(game_.effects.flash_timers[3], 0.38f);
}

// The sampler driven one frame at a time.
struct Sampler {
    InputSampler s;
    engine::Input in;
    morvel::Movement movement;

    // Builds press edges as the fixture does, but calls sample_input directly. The look movement
    // is passed as dx and dy, with no game or window between.
    void frame(std::initializer_list<engine::Scancode> down, std::initializer_list<MouseButton> buttons = {},
               float dx = 0, float dy = 0) {
        engine::Input next;
        for (auto k : down) next.keys.down[k] = true;
        for (auto b : buttons) next.mouse.down[static_cast<std::size_t>(b)] = true;
        next.keys.pressed_now = next.keys.down & ~in.keys.down;
        next.mouse.pressed_now = next.mouse.down & ~in.mouse.down;
        in = next;
        game::sample_input(s, in, movement, dx, dy, 1.0f / 60.0f);
    }
};

TEST(SampleInput, StanceSwitches) {
    Sampler t;
    t.frame({key::C, key::Z});
    EXPECT_EQ(t.s.stance_switch, 2);  // C then Z: prone
    EXPECT_TRUE(t.s.prepared.prone);
    t.frame({key::W});
    // W alone leaves the player prone. Only together with the sprint key does it clear the stance.
    t.frame({key::W, key::LShift});  // sprinting forward stands up
    EXPECT_EQ(t.s.stance_switch, 0);

    t.frame({key::C});
    t.frame({});
    t.frame({key::Space});  // stands up from the crouch, does not jump
    EXPECT_EQ(t.s.stance_switch, 0);
    EXPECT_FALSE(t.s.prepared.jump);
    // A jump can reach a step through the prepared input or through the latch, so both are
    // checked: standing up must leave neither set.
    EXPECT_FALSE(game::take_step_input(t.s).jump);
    // Space is still held from the frame before, so this is no new press, and holding it on must
    // not turn standing up into a jump.
    t.frame({key::Space});
    EXPECT_FALSE(t.s.prepared.jump);
    t.frame({});
    t.frame({key::Space});  // a fresh press jumps
    EXPECT_TRUE(t.s.prepared.jump);
    EXPECT_TRUE(game::take_step_input(t.s).jump);
}

TEST(SampleInput, LookAimAndFreeLook) {
    Sampler t;
    t.frame({}, {}, 0.1f, 0.0f);
    EXPECT_FLOAT_EQ(t.s.look_yaw, -0.1f);
    // Full aim slows the look to 0.64 of the movement: the second 0.1 turns by 0.064, for a total
    // of -0.164.
    t.movement.aim = 1.0f;
    t.frame({}, {}, 0.1f, 0.0f);
    EXPECT_FLOAT_EQ(t.s.look_yaw, -0.1f - 0.1f * 0.64f);
    const float aim_yaw = t.s.look_yaw;
    // The movement goes to the free look angle and the aim direction stays exactly where it was.
    // The aim slowdown does not apply here, as 0.3 arrives unscaled.
    t.frame({}, {MouseButton::Middle}, 0.3f, 0.1f);
    EXPECT_EQ(t.s.look_yaw, aim_yaw);
    EXPECT_TRUE(t.s.free_look);
    EXPECT_FLOAT_EQ(t.s.free_look_yaw, -0.3f);
    EXPECT_FALSE(t.s.prepared.aim);
}

TEST(SampleInput, FireNeedsAFreshPressAfterAMenuAndSingleFireShootsOncePerClick) {
    Sampler t;
    game::reset_sampler(t.s);  // leaving a menu
    // The sampler sees a press edge here, since its earlier input was empty, yet it must not fire:
    // after a reset the button has to be seen released first. Otherwise the click that closes a
    // menu would shoot.
    t.frame({}, {MouseButton::Left});
    EXPECT_FALSE(t.s.prepared.fire);
    EXPECT_FALSE(game::take_step_input(t.s).fire);
    t.frame({});
    t.frame({}, {MouseButton::Left});
    EXPECT_TRUE(t.s.prepared.fire);

    // This frame also releases the left button, which makes the next click a fresh press.
    t.frame({key::B});
    EXPECT_TRUE(t.s.single_fire);
    t.frame({}, {MouseButton::Left});
    // In single fire the prepared input, which could be reused by several steps, stays off. The
    // shot travels in the latch, and the first take_step_input uses it up.
    EXPECT_FALSE(t.s.prepared.fire);
    EXPECT_TRUE(game::take_step_input(t.s).fire);
    EXPECT_FALSE(game::take_step_input(t.s).fire);
    // Still held, so there is no new edge and no new latch: one click gives one shot however long
    // it lasts.
    t.frame({}, {MouseButton::Left});
    EXPECT_FALSE(game::take_step_input(t.s).fire);
}

// Each control of the controls table does what its row says: the sampler reads the table's
// keys and buttons, not keys of its own.
TEST(SampleInput, EveryControlOfTheTableActs) {
    using controls::Row;
    struct Case {
        Row row;
        // The position within the row's controls. Rows with several keys get one case each, so an
        // alternative key that does nothing is found.
        std::size_t index;
        std::function<bool(const InputSampler&)> acted;
    };
    const Case cases[] = {
        {controls::move, 0, [](const InputSampler& s) { return s.prepared.z == 1.0f; }},
        {controls::move, 1, [](const InputSampler& s) { return s.prepared.x == -1.0f; }},
        {controls::move, 2, [](const InputSampler& s) { return s.prepared.z == -1.0f; }},
        {controls::move, 3, [](const InputSampler& s) { return s.prepared.x == 1.0f; }},
        {controls::sprint, 0, [](const InputSampler& s) { return s.prepared.sprint; }},
        {controls::sprint, 1, [](const InputSampler& s) { return s.prepared.sprint; }},
        {controls::creep, 0, [](const InputSampler& s) { return s.creep_switch && s.prepared.creep; }},
        {controls::creep, 1, [](const InputSampler& s) { return !s.creep_switch && s.prepared.creep; }},
        {controls::creep, 2, [](const InputSampler& s) { return !s.creep_switch && s.prepared.creep; }},
        {controls::stance, 0, [](const InputSampler& s) { return s.prepared.crouch; }},
        {controls::stance, 1, [](const InputSampler& s) { return s.prepared.prone; }},
        {controls::lean, 0, [](const InputSampler& s) { return s.prepared.lean == -1; }},
        {controls::lean, 1, [](const InputSampler& s) { return s.prepared.lean == 1; }},
        {controls::jump, 0, [](const InputSampler& s) { return s.prepared.jump && s.jump_latch; }},
        {controls::free_look, 0, [](const InputSampler& s) { return s.free_look && s.look_yaw == 0.0f; }},
        {controls::aim, 0, [](const InputSampler& s) { return s.prepared.aim; }},
        {controls::fire, 0, [](const InputSampler& s) { return s.prepared.fire && s.fire_latch; }},
        {controls::fire_mode, 0, [](const InputSampler& s) { return s.single_fire; }},
        {controls::reload, 0, [](const InputSampler& s) { return s.reload_latch; }},
    };
    for (const Case& c : cases) {
        // A fresh sampler per case, so a switch flipped by one control cannot make a later check
        // pass.
        Sampler t;
        const controls::Control& control = controls::bindings[c.row].controls[c.index];
        if (control.kind == controls::Control::Kind::key) {
            // The mouse movement matters for the free look case, which passes only if look_yaw
            // stays at zero while the mouse moves.
            t.frame({control.key}, {}, 0.1f, 0.0f);
        } else {
            t.frame({}, {control.button}, 0.1f, 0.0f);
        }
        EXPECT_TRUE(c.acted(t.s)) << controls::bindings[c.row].action << " #" << c.index;
    }
    // Holding breath needs the aim held as well.
    Sampler steady;
    steady.frame({controls::key(controls::steady)}, {controls::button(controls::aim)});
    EXPECT_TRUE(steady.s.prepared.steady);
}

// Each row's text names the controls it binds, so a key changed in the table without its
// text (or the other way round) shows here.
TEST(Controls, EveryRowNamesItsControls) {
    // Gives the word a row's text must contain. Left and right variants share a word, so "shift"
    // covers both keys. A control without an entry becomes "?", which makes the check fail unless
    // the text happens to contain one.
    const auto name = [](const controls::Control& c) -> std::string {
        using K = controls::Control::Kind;
        if (c.kind == K::button) {
            switch (c.button) {
                case MouseButton::Left: return "left mouse";
                case MouseButton::Middle: return "middle mouse";
                case MouseButton::Right: return "right mouse";
                default: return "?";
            }
        }
        // Relies on the letter scancodes being consecutive: C is A + 2, which gives 'c'.
        if (c.key >= key::A && c.key <= key::Z) return std::string(1, static_cast<char>('a' + (c.key - key::A)));
        if (c.key == key::F1) return "f1";
        const std::pair<engine::Scancode, const char*> names[] = {
            {key::LShift, "shift"}, {key::RShift, "shift"},  {key::LCtrl, "ctrl"}, {key::RCtrl, "ctrl"},
            {key::CapsLock, "caps lock"}, {key::Space, "space"}, {key::LAlt, "left alt"},
            {key::Escape, "esc"},   {key::Grave, "`"},
        };
        for (const auto& [k, n] : names) {
            if (k == c.key) return n;
        }
        return "?";
    };
    for (const controls::Binding& b : controls::bindings) {
        std::string keys(b.keys);
        // The character is taken as unsigned because tolower is undefined for negative values,
        // which a plain char may hold.
        std::transform(keys.begin(), keys.end(), keys.begin(), [](unsigned char ch) { return std::tolower(ch); });
        std::size_t named = 0;
        for (const controls::Control& c : b.controls) {
            // An unused slot in the row's list of controls, with nothing to name.
            if (c.kind == controls::Control::Kind::none) continue;
            ++named;
            // A plain search for "c" would also find it inside "caps lock". Spaces around both the
            // name and the text make it match whole words only, including the first and last.
            const std::string n = name(c);
            // A one-letter key stands as a word of its own.
            const bool found = n.size() == 1 ? (" " + keys + " ").find(" " + n + " ") != std::string::npos
                                             : keys.find(n) != std::string::npos;
            EXPECT_TRUE(found) << b.action << ": \"" << b.keys << "\" does not name " << n;
        }
        // A row with only empty slots would skip every check above and pass unnoticed.
        EXPECT_GT(named, 0u) << b.action;
    }
}

// The client's prediction and a host's duel reach the same player from the same inputs.
TEST_F(GameTest, PredictionMatchesTheHostOnceAcknowledged) {
    morvel::Rules rules;
    rules.countdown = 0.0f;
    morvel::Duel host(rules, true, morvel::Duration::zero());
    game::start_match(game_, 0, {"A", "B"}, "dedicated", rules);
    // Both sides start from the host's state, so any later difference comes from how the inputs
    // are applied.
    game::apply_state(game_, host.state);
    morvel::Duration now{};
    const float step = 1.0f / 120.0f;
    for (std::uint32_t seq = 1; seq <= 300; ++seq) {
        morvel::Input in;
        in.z = 1.0f;
        // The sideways direction flips each time seq reaches a multiple of 40: right up to 39,
        // left from 40 to 79. With the turning and jumps, this lets small ordering errors add up
        // to a visible difference.
        in.x = (seq / 40) % 2 == 0 ? 1.0f : -1.0f;
        in.yaw = 0.002f * static_cast<float>(seq);
        in.jump = seq % 70 == 0;
        // Does by hand what the frame loop does online: the input is kept for replay and moves the
        // prediction at once, before the host has seen it.
        game_.pending_inputs.push_back({seq, in});
        morvel::move_player(game_.match.predicted, in, &game_.match.state.players[1], step);
        host.record(0, in, seq, host.state.round, host.tick, now);
        // Slightly more than 1/120 s (8333.3 us), so rounding cannot leave the host short of a
        // tick. In the condition below advance_ticks must stay first: behind the seq % 3 test, the
        // host would advance on only a third of the passes.
        now += std::chrono::microseconds(8334);
        // The host answers every third tick.
        if (host.advance_ticks(now, 1) && seq % 3 == 0) game::apply_state(game_, host.state);
    }
    game::apply_state(game_, host.state);
    const morvel::Player& p = game_.match.predicted;
    const morvel::Player& h = host.state.players[0];
    // Compares bits, since even the last digit must agree. Float equality would also accept 0.0
    // against -0.0.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(p.x), std::bit_cast<std::uint32_t>(h.x));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(p.z), std::bit_cast<std::uint32_t>(h.z));
    EXPECT_EQ(p, h);
}

TEST_F(GameTest, APracticeMatchPlaysToTheResultThroughTheFrameLoop) {
    morvel::Rules rules;
    // One round decides the match, which keeps the loop short.
    rules.goal = 1;
    rules.countdown = 1.0f;
    game_.profile.difficulty = morvel::Difficulty::hard;
    start_practice(rules);
    std::vector<Cue> cues;
    // The limit of 5000 frames is 250 s of play. If the bot fails to win by then, the loop ends
    // and the assertion after it reports it, where an open loop would hang.
    for (int i = 0; i < 5000 && game_.menu.screen != Screen::MatchResult; ++i) {
        frame(0.05f);
        cues.insert(cues.end(), game_.effects.sound_queue.begin(), game_.effects.sound_queue.end());
        game_.effects.sound_queue.clear();  // as sound::play does each frame
    }
    ASSERT_EQ(game_.menu.screen, Screen::MatchResult);
    EXPECT_EQ(game_.match.state.phase, Phase::finished);
    // Also guards front() and back() below, which are undefined on an empty vector.
    ASSERT_GE(cues.size(), 4u);
    EXPECT_EQ(cues.front(), Cue::Tick);
    EXPECT_NE(std::find(cues.begin(), cues.end(), Cue::Go), cues.end());
    EXPECT_NE(std::find(cues.begin(), cues.end(), Cue::EnemyShot), cues.end());
    EXPECT_NE(std::find(cues.begin(), cues.end(), Cue::Hurt), cues.end());
    EXPECT_EQ(cues.back(), Cue::RoundLost);  // the idle player loses to the bot
    // The result screen stops the clock.
    const morvel::State done = game_.match.state;
    // A frame long enough for about 12 steps must leave the finished state exactly as it was.
    frame(0.1f);
    EXPECT_EQ(game_.match.state, done);
}

}  // namespace
