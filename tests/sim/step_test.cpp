// The tick step: phase clock, shots and damage, round ends and scoring, the pause, the next
// round; hitboxes and the ray tests.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "morvel_sim/arena.h"
#include "morvel_sim/movement.h"
#include "morvel_sim/sim.h"
#include "scene.h"

namespace morvel {
namespace {

using test::standing;

// Expected from ray_box and cast_ray when the ray meets nothing. Infinity equals itself, so the
// exact comparisons below also work for misses.
constexpr float inf = std::numeric_limits<float>::infinity();

// Two players facing each other along x = 0 with nothing between them.
Player shooter_at_12() { return standing(0.0f, 12.0f, 0.0f); }
// Yaw pi looks toward +z, back at the shooter. The two stand 6 apart, so a shot travels 5.79 to
// the front of the head box or 5.66 to that of the body box.
Player target_at_6() { return standing(0.0f, 6.0f, test::pi); }

constexpr float head_pitch = 0.0f;   // the eye line at 1.61 meets the head box
// Over the 5.66 to the body's front face the ray drops about 0.57, from 1.61 to 1.04. That is well
// under 1.41, where the body box ends and the head box begins.
constexpr float body_pitch = -0.1f;  // meets the body box below the head
constexpr float sky_pitch = 1.0f;    // meets nothing within 120

// Leaves both movement axes at zero, so a grounded shooter stays in place and the tests can work
// out the shot's ray from the state after the step.
Input fire(float yaw, float pitch) {
    Input in = test::look(yaw, pitch);
    in.fire = true;
    return in;
}

// Repeats each player's present view, because an input carries absolute angles and a default one
// would turn the player to yaw 0. It must be built anew from the current state for each step. Many
// tests take only element 1, to keep the target still while player 0 acts.
std::array<Input, 2> idle(const State& s) {
    return {test::look(s.players[0].yaw, s.players[0].pitch), test::look(s.players[1].yaw, s.players[1].pitch)};
}

// ---------------------------------------------------------------------------------------
// Phase clock

struct ClockCase {
    std::string name;
    std::uint32_t tick_rate;
    float countdown;
    int steps;  // the step in which the phase turns live
};

class Countdown : public ::testing::TestWithParam<ClockCase> {};

// Checks the phase after each step before the last, so a countdown that ends early fails as well
// as one that ends late. ASSERT stops at the first wrong step instead of reporting thousands. The
// snapshot rate is 20 because it is valid with both tick rates in the table.
TEST_P(Countdown, EndsInItsStep) {
    const ClockCase& c = GetParam();
    Rules r;
    r.tickRate = c.tick_rate;
    r.snapshotRate = 20;
    r.countdown = c.countdown;
    State s = initial_state(r);
    for (int i = 1; i < c.steps; ++i) {
        step_with_rules(s, idle(s), r);
        ASSERT_EQ(s.phase, Phase::countdown) << i;
    }
    step_with_rules(s, idle(s), r);
    EXPECT_EQ(s.phase, Phase::live);
    // The live clock starts at the full round time: the step that ends the countdown takes nothing
    // from it.
    EXPECT_EQ(s.time, r.roundTime);
}

// A clock between ticks snaps to the nearest tick: 0.02 s is 2.4 ticks, 0.024 s is 2.88.
INSTANTIATE_TEST_SUITE_P(Table, Countdown,
                         ::testing::Values(ClockCase{"default", 120, 3.0f, 360}, ClockCase{"at60", 60, 3.0f, 180},
                                           ClockCase{"oneTick", 120, 1.0f / 120.0f, 1},
                                           ClockCase{"point01", 120, 0.01f, 1},
                                           ClockCase{"point02", 120, 0.02f, 2},
                                           ClockCase{"point024", 120, 0.024f, 3},
                                           ClockCase{"thirty", 120, 30.0f, 3600}),
                         [](const ::testing::TestParamInfo<ClockCase>& info) { return info.param.name; });

TEST(Countdown, PlayersOnlyLook) {
    Rules r;
    State s = initial_state(r);
    // Running timers and a part-empty magazine are set up so that a countdown step which advanced
    // them, or acted on the buttons, would show.
    s.players[0].cooldown = 0.5f;
    s.players[1].reload = 1.0f;
    s.players[1].ammo = 3;
    Input move = fire(1.0f, 0.3f);
    move.z = 1.0f;
    move.jump = true;
    move.crouch = true;
    Input reload = test::look(2.0f, 7.0f);
    reload.reload = true;
    reload.x = 1.0f;
    step_with_rules(s, {move, reload}, r);

    EXPECT_EQ(s.players[0].yaw, 1.0f);
    EXPECT_EQ(s.players[0].pitch, 0.3f);
    EXPECT_EQ(s.players[1].yaw, 2.0f);
    // The requested pitch of 7.0 is limited to a value just below half pi, so the view never
    // points straight up. The 0.3 above is in range and is kept as given.
    EXPECT_EQ(s.players[1].pitch, 1.5607964f);
    for (const Player& p : s.players) {
        EXPECT_EQ(p.x, 0.0f);
        EXPECT_EQ(p.y, 0.0f);
        EXPECT_EQ(p.movement, Movement{});
        EXPECT_EQ(p.shots, 0u);
    }
    EXPECT_EQ(s.players[0].cooldown, 0.5f) << "player timers do not run";
    EXPECT_EQ(s.players[1].reload, 1.0f);
    EXPECT_EQ(s.players[1].ammo, 3u);
}

TEST(Round, LastsItsTime) {
    struct Row {
        std::uint32_t rate;
        float round_time;
        int steps;
    };
    // Steps are seconds times tick rate: 60 x 120 = 7200, 60 x 60 = 3600 and 1 x 120 = 120. The
    // long rows also show that repeated subtraction does not drift by a step.
    for (const Row row : {Row{120, 60.0f, 7200}, Row{60, 60.0f, 3600}, Row{120, 1.0f, 120}}) {
        Rules r = test::live_rules();
        r.tickRate = row.rate;
        r.snapshotRate = 20;
        r.roundTime = row.round_time;
        State s = initial_state(r);
        for (int i = 1; i < row.steps; ++i) {
            step_with_rules(s, idle(s), r);
            ASSERT_EQ(s.phase, Phase::live) << i;
        }
        step_with_rules(s, idle(s), r);
        EXPECT_EQ(s.phase, Phase::roundEnd) << row.steps;
        EXPECT_FALSE(s.winner) << "equal health is a draw";
        EXPECT_EQ(s.score, (std::array<std::uint32_t, 2>{0, 0}));
        // The pause clock starts full in the step that ends the round, just as the live clock does
        // after a countdown.
        EXPECT_EQ(s.time, r.roundEnd);
    }
}

TEST(Round, PhaseClockSnapsEveryTick) {
    Rules r = test::live_rules();
    State s = initial_state(r);
    // The clock stands at 1200.3 ticks. One step leaves 1199.3, which snaps to 1199, so the odd
    // fraction is gone after a single step instead of being carried through the round.
    s.time = 10.0f + 0.3f / 120.0f;  // 0.3 of a tick past a tick
    step_with_rules(s, idle(s), r);
    EXPECT_EQ(s.time, 1199.0f / 120.0f);
}

// ---------------------------------------------------------------------------------------
// Shots

struct HitCase {
    std::string name;
    float pitch;
    std::uint32_t hp_before;
    std::uint32_t hp_after;
    bool head;
};

class Damage : public ::testing::TestWithParam<HitCase> {};

// Fires one shot in one step and checks both ends of it: the health taken from the target, and the
// counters, cooldown and recorded end point on the shooter.
TEST_P(Damage, BodyAndHead) {
    const HitCase& c = GetParam();
    Rules r = test::live_rules();
    Player target = target_at_6();
    target.hp = c.hp_before;
    State s = test::live_state(shooter_at_12(), target, r);
    step_with_rules(s, {fire(0.0f, c.pitch), idle(s)[1]}, r);

    const Player& shooter = s.players[0];
    EXPECT_EQ(s.players[1].hp, c.hp_after);
    EXPECT_EQ(shooter.shots, 1u);
    EXPECT_EQ(shooter.hits, 1u);
    EXPECT_EQ(shooter.ammo, 23u);
    // Still the full 0.1 after the step, so the step that fires does not also run the new cooldown
    // down.
    EXPECT_EQ(shooter.cooldown, 0.1f);
    ASSERT_TRUE(shooter.lastShot);
    EXPECT_TRUE(shooter.lastShot->hit);
    EXPECT_EQ(shooter.lastShot->head, c.head);

    // The shot ends where the view ray enters the box it hit.
    const auto boxes = hitboxes(s.players[1]);
    // Eye, direction and boxes are read after the step, which works only because neither player
    // moved in it. The end point is then built with the same float operations as the shot, so
    // exact equality can be asked for.
    const auto o = eye_position(shooter);
    const auto d = view_direction(shooter.yaw, shooter.pitch);
    // hitboxes returns the body first and the head second, hence index 1 for a head shot.
    const float n = ray_box(o, d, boxes[c.head ? 1 : 0]);
    EXPECT_EQ(shooter.lastShot->x, o[0] + d[0] * n);
    EXPECT_EQ(shooter.lastShot->y, o[1] + d[1] * n);
    EXPECT_EQ(shooter.lastShot->z, o[2] + d[2] * n);
    // The face toward the shooter lies half a box width in front of the target's centre: 6.21 for
    // the head and 6.34 for the body. This compares with a tolerance because the point went
    // through a multiplication along the ray.
    EXPECT_FLOAT_EQ(shooter.lastShot->z, 6.0f + (c.head ? 0.21f : 0.34f)) << "the face of the box hit";

    // The default goal is 5, so a single win leads to the pause and not to the end of the match.
    if (c.hp_after == 0) {
        EXPECT_EQ(s.phase, Phase::roundEnd);
        EXPECT_EQ(s.winner, 0);
        EXPECT_EQ(s.score[0], 1u);
    } else {
        EXPECT_EQ(s.phase, Phase::live);
    }
}

// A body hit takes 25 and a head hit 75. The rows headOn50 and bodyOn10 deal more than is left:
// health is unsigned, so it has to stop at 0 instead of wrapping round to a huge value.
INSTANTIATE_TEST_SUITE_P(Table, Damage,
                         ::testing::Values(HitCase{"body", body_pitch, 100, 75, false},
                                           HitCase{"head", head_pitch, 100, 25, true},
                                           HitCase{"headOn50", head_pitch, 50, 0, true},
                                           HitCase{"bodyOn25", body_pitch, 25, 0, false},
                                           HitCase{"bodyOn10", body_pitch, 10, 0, false}),
                         [](const ::testing::TestParamInfo<HitCase>& info) { return info.param.name; });

TEST(Shots, FourBodyHitsKill) {
    Rules r = test::live_rules();
    State s = test::live_state(shooter_at_12(), target_at_6(), r);
    int step = 0;
    // The step limit only keeps the loop from running on if the target never dies; the count
    // checked below is well under it.
    while (s.phase == Phase::live && step < 100) {
        step_with_rules(s, {fire(0.0f, body_pitch), idle(s)[1]}, r);
        ++step;
    }
    // Shots fall on steps 1, 13, 25 and 37, taking health from 100 to 75, 50, 25 and 0. The round
    // ends within the step of the fourth hit, so the loop stops at 37.
    EXPECT_EQ(step, 1 + 3 * 12);
    EXPECT_EQ(s.players[1].hp, 0u);
    EXPECT_EQ(s.players[0].hits, 4u);
    EXPECT_EQ(s.winner, 0);
}

class Cooldown : public ::testing::TestWithParam<std::pair<std::uint32_t, int>> {};

// The trigger is held for four gaps. At 120 ticks the shots come on steps 1, 13, 25 and 37, and a
// fifth would come on step 49, just after the 48 steps run here. Aiming at the sky keeps the
// target alive and the round live.
TEST_P(Cooldown, TenShotsPerSecond) {
    const auto [rate, gap] = GetParam();
    Rules r = test::live_rules();
    r.tickRate = rate;
    r.snapshotRate = 20;
    State s = test::live_state(shooter_at_12(), target_at_6(), r);
    std::vector<int> fired;
    for (int step = 1; step <= 4 * gap; ++step) {
        const std::uint32_t shots = s.players[0].shots;
        step_with_rules(s, {fire(0.0f, sky_pitch), idle(s)[1]}, r);
        // A shot is recognised by the counter changing during the step, which does not depend on
        // whether it hit or on how the cooldown is kept.
        if (s.players[0].shots != shots) fired.push_back(step);
    }
    EXPECT_EQ(fired, (std::vector<int>{1, 1 + gap, 1 + 2 * gap, 1 + 3 * gap}));
}

// The cooldown of 0.1 s is 12 ticks at 120 per second and 6 at 60, so the rate of fire in seconds
// is the same at both.
INSTANTIATE_TEST_SUITE_P(Table, Cooldown, ::testing::Values(std::pair{120u, 12}, std::pair{60u, 6}));

TEST(Shots, EmptyMagazineReloads) {
    Rules r = test::live_rules();
    State s = test::live_state(shooter_at_12(), target_at_6(), r);
    std::vector<int> fired;
    // 500 steps cover 276 up to the last shot of the magazine and 198 of reload with some to
    // spare, and stay far inside the 7200 steps of the round.
    for (int step = 1; step <= 500; ++step) {
        const std::uint32_t shots = s.players[0].shots;
        step_with_rules(s, {fire(0.0f, sky_pitch), idle(s)[1]}, r);
        if (s.players[0].shots != shots) fired.push_back(step);
        if (step == 277) {
            // The 24th shot empties the magazine and starts the reload.
            EXPECT_EQ(s.players[0].ammo, 0u);
            // The reload begins in the step of the last shot, without a button press, and that
            // step takes nothing off it yet.
            EXPECT_EQ(s.players[0].reload, 1.65f);
        }
    }
    // Stops the test before the indexing below could read past the end of the list.
    ASSERT_GE(fired.size(), 25u);
    EXPECT_EQ(fired[23], 1 + 23 * 12);
    // 1.65 s at 120 ticks is 198 steps, so shot 25 comes on step 277 + 198 = 475. The magazine is
    // refilled and the held trigger acted on in that same step.
    EXPECT_EQ(fired[24], fired[23] + 198) << "the reload takes 198 steps, then fire resumes at once";
}

TEST(Shots, ReloadEndsWithAFullMagazine) {
    Rules r = test::live_rules();
    Player shooter = shooter_at_12();
    shooter.ammo = 1;
    State s = test::live_state(shooter, target_at_6(), r);
    step_with_rules(s, {fire(0.0f, sky_pitch), idle(s)[1]}, r);
    EXPECT_EQ(s.players[0].ammo, 0u);
    // These 197 steps hold the trigger with an empty magazine. They must neither fire, nor restart
    // the reload, nor hand out rounds before its end.
    for (int step = 1; step < 198; ++step) {
        step_with_rules(s, {fire(0.0f, sky_pitch), idle(s)[1]}, r);
        ASSERT_EQ(s.players[0].ammo, 0u) << step;
    }
    // The last step of the reload is taken idle on purpose. A held trigger would fire as soon as
    // the magazine is full, and the count would read 23 instead of 24.
    step_with_rules(s, idle(s), r);
    EXPECT_EQ(s.players[0].ammo, 24u);
    EXPECT_EQ(s.players[0].reload, 0.0f);
}

// The two buttons are the input of a single step, and the last two fields are what that step must
// leave behind. A reload_after of 1.65 means a reload has just started, 0 that none did.
struct ReloadCase {
    std::string name;
    std::uint32_t ammo;
    bool reload, fire;
    float reload_after;
    std::uint32_t shots_after;
};

class ReloadButton : public ::testing::TestWithParam<ReloadCase> {};

TEST_P(ReloadButton, WinsOverFiring) {
    const ReloadCase& c = GetParam();
    Rules r = test::live_rules();
    Player shooter = shooter_at_12();
    shooter.ammo = c.ammo;
    State s = test::live_state(shooter, target_at_6(), r);
    Input in = test::look(0.0f, sky_pitch);
    in.reload = c.reload;
    in.fire = c.fire;
    step_with_rules(s, {in, idle(s)[1]}, r);
    EXPECT_EQ(s.players[0].reload, c.reload_after);
    EXPECT_EQ(s.players[0].shots, c.shots_after);
}

// With 10 rounds and both buttons held the reload starts and no shot leaves. With a full magazine
// the reload request is ignored and does not hold back the shot. The last row sets an empty
// magazine with no timer by hand: the trigger then does nothing, since an automatic reload starts
// from the shot that empties the magazine.
INSTANTIATE_TEST_SUITE_P(Table, ReloadButton,
                         ::testing::Values(ReloadCase{"fullMagazine", 24, true, false, 0.0f, 0},
                                           ReloadCase{"fullMagazineFiring", 24, true, true, 0.0f, 1},
                                           ReloadCase{"tenRoundsWithFire", 10, true, true, 1.65f, 0},
                                           ReloadCase{"emptyNoTimer", 0, false, true, 0.0f, 0}),
                         [](const ::testing::TestParamInfo<ReloadCase>& info) { return info.param.name; });

TEST(Shots, ReloadInProgressIsNotRestarted) {
    Rules r = test::live_rules();
    Player shooter = shooter_at_12();
    shooter.ammo = 5;
    shooter.reload = 1.0f;
    State s = test::live_state(shooter, target_at_6(), r);
    Input in = fire(0.0f, head_pitch);
    in.reload = true;
    step_with_rules(s, {in, idle(s)[1]}, r);
    // One tick has run off the 1.0 s that were left. Had the button started the reload afresh,
    // this would read 1.65.
    EXPECT_EQ(s.players[0].reload, 119.0f / 120.0f);
    EXPECT_EQ(s.players[0].shots, 0u);
    EXPECT_EQ(s.players[1].hp, 100u);
}

TEST(Shots, NoFireWhileClimbing) {
    Rules r = test::live_rules();
    Player climber = shooter_at_12();
    climber.grounded = false;
    climber.movement.climb = Climb{{0.0f, 0.0f, 12.0f}, {0.0f, 1.32f, 11.5f}, 0.5f};
    // Ten rounds allow both a shot and a reload, so if neither happens the climb is what prevents
    // it. A full magazine would refuse the reload by itself.
    climber.ammo = 10;
    State s = test::live_state(climber, target_at_6(), r);
    step_with_rules(s, {fire(0.0f, head_pitch), idle(s)[1]}, r);
    EXPECT_EQ(s.players[0].shots, 0u);
    EXPECT_EQ(s.players[1].hp, 100u);
    Input reload = test::look(0.0f, 0.0f);
    reload.reload = true;
    step_with_rules(s, {reload, idle(s)[1]}, r);
    EXPECT_EQ(s.players[0].reload, 0.0f) << "no reload either";

    // 0.05 s is 6 ticks, and one step leaves 5. The first scene worked on copies, so the climber
    // here is still in its starting position.
    climber.cooldown = 0.05f;
    State t = test::live_state(climber, target_at_6(), r);
    step_with_rules(t, {fire(0.0f, head_pitch), idle(t)[1]}, r);
    EXPECT_EQ(t.players[0].cooldown, 5.0f / 120.0f) << "the cooldown still runs";
}

TEST(Shots, EqualEntriesCountAsAHeadShot) {
    // The shooter's eye lies on the plane where the target's body ends and its head begins
    // (target raised by 0.2), inside both boxes: both entries are 0.
    Rules r = test::live_rules();
    // The target shares the shooter's x and z, and the lift of 0.2 raises its neck from 1.41 to
    // 1.61, the height of the shooter's eye.
    Player target = standing(0.0f, 10.0f, test::pi, 0.2f);
    target.grounded = false;
    State s = test::live_state(standing(0.0f, 10.0f, 0.0f), target, r);
    const auto boxes = hitboxes(s.players[1]);
    // The case rests on both boxes meeting exactly at this height, so the test stops here if they
    // do not.
    ASSERT_EQ(boxes[0].max_y, 1.61f);
    ASSERT_EQ(boxes[1].min_y, 1.61f);
    // The live target falls a little in this tick; its unmoved copy, given as the rewound
    // target, keeps the boxes exactly on the eye plane.
    step(s, {fire(0.0f, 0.0f), idle(s)[1]}, r, {&target, nullptr});
    ASSERT_TRUE(s.players[0].lastShot);
    EXPECT_TRUE(s.players[0].lastShot->hit);
    EXPECT_TRUE(s.players[0].lastShot->head);
    // The head's 75 was taken and not the body's 25: when both entry distances are equal, the head
    // wins.
    EXPECT_EQ(s.players[1].hp, 25u);
}

TEST(Shots, FromInsideABoxNeverHits) {
    Rules r = test::live_rules();
    const Player inside = standing(0.0f, 0.0f, 0.0f);  // in the centre block
    // The target stands clear of the block, its head face 1.29 in front of the eye. A ray that
    // starts inside the block meets it at distance 0, which is nearer, so the shot ends where it
    // began.
    State s = test::live_state(inside, standing(0.0f, -1.5f, test::pi), r);
    step_with_rules(s, {fire(0.0f, head_pitch), idle(s)[1]}, r);
    ASSERT_TRUE(s.players[0].lastShot);
    EXPECT_FALSE(s.players[0].lastShot->hit);
    const auto o = eye_position(s.players[0]);
    EXPECT_EQ(s.players[0].lastShot->x, o[0]);
    EXPECT_EQ(s.players[0].lastShot->y, o[1]);
    EXPECT_EQ(s.players[0].lastShot->z, o[2]);
    EXPECT_EQ(s.players[1].hp, 100u);
}

TEST(Shots, DownIntoTheFloor) {
    Rules r = test::live_rules();
    State s = test::live_state(shooter_at_12(), standing(8.0f, -8.0f, test::pi), r);
    step_with_rules(s, {fire(0.0f, -0.5f), idle(s)[1]}, r);
    const auto o = eye_position(s.players[0]);
    // The direction is written out here instead of being taken from view_direction, so the
    // expected end point does not depend on that function.
    const std::array<float, 3> d{-::sinf(0.0f) * ::cosf(-0.5f), ::sinf(-0.5f), -::cosf(0.0f) * ::cosf(-0.5f)};
    // The distance at which the ray reaches y = 0: 1.61 / 0.479 is about 3.36. The shot comes down
    // near z = 9.05, well before the centre block's face at 0.9.
    const float n = -o[1] / d[1];
    ASSERT_TRUE(s.players[0].lastShot);
    EXPECT_FALSE(s.players[0].lastShot->hit);
    EXPECT_EQ(s.players[0].lastShot->x, o[0] + d[0] * n);
    EXPECT_EQ(s.players[0].lastShot->y, o[1] + d[1] * n);
    EXPECT_EQ(s.players[0].lastShot->z, o[2] + d[2] * n);
    EXPECT_NEAR(s.players[0].lastShot->y, 0.0f, 1e-6f);
}

TEST(Shots, RangeIs120) {
    Rules r = test::live_rules();
    State s = test::live_state(shooter_at_12(), target_at_6(), r);
    step_with_rules(s, {fire(0.0f, sky_pitch), idle(s)[1]}, r);
    const auto o = eye_position(s.players[0]);
    const auto d = view_direction(0.0f, sky_pitch);
    ASSERT_TRUE(s.players[0].lastShot);
    // A shot that meets nothing is still recorded, ending exactly 120 along the ray, at a height
    // of about 102.6.
    EXPECT_EQ(s.players[0].lastShot->y, o[1] + d[1] * 120.0f);
    EXPECT_EQ(s.players[0].lastShot->z, o[2] + d[2] * 120.0f);
}

// Yaw 0 with pitch 0 looks along -z, a growing yaw turns the view toward -x and a positive pitch
// raises it. The other rows mix the signs so that a swapped sine or a lost minus would show.
TEST(Shots, ViewDirection) {
    struct Row {
        float yaw, pitch;
    };
    for (const Row row : {Row{0.0f, 0.0f}, Row{1.2f, 0.4f}, Row{-2.5f, -1.0f}}) {
        const auto d = view_direction(row.yaw, row.pitch);
        EXPECT_EQ(d[0], -::sinf(row.yaw) * ::cosf(row.pitch));
        EXPECT_EQ(d[1], ::sinf(row.pitch));
        EXPECT_EQ(d[2], -::cosf(row.yaw) * ::cosf(row.pitch));
    }
}

// The array given to step is indexed by the shooter: its element 0 is the target player 0's shot
// is tested against, and nullptr gives no rewound copy for player 1. Boxes come from that copy,
// while the damage goes to the player in the state.
TEST(Shots, RewindTargetTakesTheBoxesLiveTargetTheDamage) {
    Rules r = test::live_rules();
    // The live target has stepped out of the line; the rewound one still stands in it.
    const Player seen = target_at_6();
    State s = test::live_state(shooter_at_12(), standing(3.0f, 6.0f, test::pi), r);
    step(s, {fire(0.0f, head_pitch), idle(s)[1]}, r, {&seen, nullptr});
    EXPECT_TRUE(s.players[0].lastShot->hit);
    // The live target stands 3 to the side, far beyond the head's half width of 0.21, and still
    // loses the 75 of a head hit.
    EXPECT_EQ(s.players[1].hp, 25u);
    EXPECT_EQ(seen.hp, 100u);

    // And the other way round: a rewound target out of the line is a miss.
    const Player away = standing(3.0f, 6.0f, test::pi);
    State t = test::live_state(shooter_at_12(), target_at_6(), r);
    step(t, {fire(0.0f, head_pitch), idle(t)[1]}, r, {&away, nullptr});
    EXPECT_FALSE(t.players[0].lastShot->hit);
    EXPECT_EQ(t.players[1].hp, 100u);
}

// ---------------------------------------------------------------------------------------
// Round decisions

TEST(Round, SimultaneousDeathsDraw) {
    Rules r = test::live_rules();
    Player a = shooter_at_12();
    Player b = target_at_6();
    // 25 is exactly one body hit, so each shot kills.
    a.hp = 25;
    b.hp = 25;
    State s = test::live_state(a, b, r);
    // Both triggers fall in one step. Player 0's shot is handled first, but player 1 may still
    // fire, and the round is decided only once both shots have been applied.
    step_with_rules(s, {fire(0.0f, body_pitch), fire(test::pi, body_pitch)}, r);
    EXPECT_EQ(s.players[0].hp, 0u);
    EXPECT_EQ(s.players[1].hp, 0u) << "killed first, still fires";
    EXPECT_EQ(s.players[1].shots, 1u);
    EXPECT_EQ(s.phase, Phase::roundEnd);
    EXPECT_FALSE(s.winner);
    EXPECT_EQ(s.score, (std::array<std::uint32_t, 2>{0, 0}));
}

// An empty winner stands for a draw, in which neither score changes.
struct TimeoutCase {
    std::string name;
    std::uint32_t hp0, hp1;
    bool tiebreak;
    std::optional<std::uint8_t> winner;
};

class Timeout : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(Timeout, HealthTiebreak) {
    const TimeoutCase& c = GetParam();
    Rules r = test::live_rules();
    r.healthTiebreak = c.tiebreak;
    Player a = shooter_at_12();
    Player b = target_at_6();
    a.hp = c.hp0;
    b.hp = c.hp1;
    State s = test::live_state(a, b, r);
    // With one tick left, a single step runs the clock out while the health set above is
    // untouched.
    s.time = 1.0f / 120.0f;
    step_with_rules(s, idle(s), r);
    EXPECT_EQ(s.phase, Phase::roundEnd);
    EXPECT_EQ(s.winner, c.winner);
    std::array<std::uint32_t, 2> score{0, 0};
    // The winner is also the index into the score, so the expected score is all zeros with a 1 at
    // that place, or stays at zeros for a draw.
    if (c.winner) score[*c.winner] = 1;
    EXPECT_EQ(s.score, score);
}

// With the tiebreak on, the higher health wins and equal health is a draw. With it off, running
// out of time is a draw even at 25 against 100.
INSTANTIATE_TEST_SUITE_P(Table, Timeout,
                         ::testing::Values(TimeoutCase{"more", 75, 50, true, 0}, TimeoutCase{"less", 50, 75, true, 1},
                                           TimeoutCase{"equal", 60, 60, true, std::nullopt},
                                           TimeoutCase{"offMore", 75, 50, false, std::nullopt},
                                           TimeoutCase{"offLess", 25, 100, false, std::nullopt}),
                         [](const ::testing::TestParamInfo<TimeoutCase>& info) { return info.param.name; });

TEST(Round, GoalFinishesTheMatch) {
    Rules r = test::live_rules();
    r.goal = 1;
    Player b = target_at_6();
    b.hp = 25;
    State s = test::live_state(shooter_at_12(), b, r);
    step_with_rules(s, {fire(0.0f, head_pitch), idle(s)[1]}, r);
    EXPECT_EQ(s.phase, Phase::finished);
    // A finished match has no pause to run, so its clock is set to 0 instead of the roundEnd time.
    EXPECT_EQ(s.time, 0.0f);
    EXPECT_EQ(s.winner, 0);
    EXPECT_EQ(s.score, (std::array<std::uint32_t, 2>{1, 0}));

    const State finished = s;
    Input move = fire(1.0f, 0.5f);
    move.z = 1.0f;
    // The inputs turn, walk and fire for both players. The whole state has to stay equal to the
    // copy, so a finished match ignores even the view, which the countdown still lets change.
    for (int i = 0; i < 30; ++i) step_with_rules(s, {move, move}, r);
    EXPECT_EQ(s, finished);
}

TEST(Round, GoalNotYetReached) {
    Rules r = test::live_rules();
    r.goal = 2;
    Player b = target_at_6();
    b.hp = 25;
    State s = test::live_state(shooter_at_12(), b, r);
    // The same winning shot as above, but 1 of 2 wins is short of the goal, so the match goes into
    // the pause with its default 3 s.
    step_with_rules(s, {fire(0.0f, head_pitch), idle(s)[1]}, r);
    EXPECT_EQ(s.phase, Phase::roundEnd);
    EXPECT_EQ(s.time, 3.0f);
    EXPECT_EQ(s.winner, 0);
}

TEST(Round, ZeroPauseStartsTheNextRoundAtOnce) {
    struct Row {
        float freeze;
        Phase phase;
        float time;
    };
    // With no pause, the killing step also sets up round 2. What comes next depends on freezeTime:
    // 0 goes straight to live with the full 60 s, while 2 gives a countdown of 2 s first.
    for (const Row row : {Row{0.0f, Phase::live, 60.0f}, Row{2.0f, Phase::countdown, 2.0f}}) {
        Rules r = test::live_rules();
        r.roundEnd = 0.0f;
        r.freezeTime = row.freeze;
        Player b = target_at_6();
        b.hp = 25;
        State s = test::live_state(shooter_at_12(), b, r);
        step_with_rules(s, {fire(0.0f, head_pitch), idle(s)[1]}, r);
        EXPECT_EQ(s.round, 2u);
        EXPECT_EQ(s.phase, row.phase);
        EXPECT_EQ(s.time, row.time);
        // The winner is already cleared when the step returns, so with a zero pause the only trace
        // of who won is the score.
        EXPECT_FALSE(s.winner);
        EXPECT_EQ(s.score, (std::array<std::uint32_t, 2>{1, 0}));
        EXPECT_EQ(s.players[1].hp, 100u);
        EXPECT_EQ(s.players[0].z, 15.0f);
    }
}

// Ends the pause of round `round` in one step.
State after_pause(std::uint32_t round, const Rules& r) {
    // The players stand away from both spawn ends, and the winner and score are set, so the
    // callers can tell what the new round resets from what it keeps.
    State s = test::live_state(standing(3.0f, 1.0f, 0.5f), standing(-4.0f, 2.0f, 1.5f), r);
    s.round = round;
    s.phase = Phase::roundEnd;
    s.time = 1.0f / 120.0f;
    s.winner = 1;
    s.score = {2, 3};
    step_with_rules(s, idle(s), r);
    return s;
}

// Only player 0's end is listed; the test derives player 1's as the opposite one.
struct SideCase {
    std::string name;
    bool swap;
    std::uint32_t from_round;
    float z0, yaw0;
};

class Sides : public ::testing::TestWithParam<SideCase> {};

TEST_P(Sides, SpawnEnds) {
    const SideCase& c = GetParam();
    Rules r = test::live_rules();
    r.swapSides = c.swap;
    const State s = after_pause(c.from_round, r);
    EXPECT_EQ(s.round, c.from_round + 1);
    EXPECT_EQ(s.phase, Phase::live);
    EXPECT_EQ(s.time, 60.0f);
    EXPECT_FALSE(s.winner);
    EXPECT_EQ(s.score, (std::array<std::uint32_t, 2>{2, 3}));
    EXPECT_EQ(s.players[0].z, c.z0);
    EXPECT_EQ(test::bits(s.players[0].yaw), test::bits(c.yaw0));
    EXPECT_EQ(s.players[1].z, -c.z0);
    // Player 1 has the yaw that player 0 does not, pi against 0. Comparing bits also rules out a
    // -0.0 that came from negating the angle.
    EXPECT_EQ(test::bits(s.players[1].yaw), test::bits(c.yaw0 == 0.0f ? test::pi : 0.0f));
}

// With swapSides on, even rounds are played from the other ends: rounds 2 and 4 start player 0 at
// -15 and round 3 brings it back to 15. The side follows from the round number, so setting the
// round by hand is enough.
INSTANTIATE_TEST_SUITE_P(Table, Sides,
                         ::testing::Values(SideCase{"noSwap1", false, 1, 15.0f, 0.0f},
                                           SideCase{"noSwap2", false, 2, 15.0f, 0.0f},
                                           SideCase{"swapToRound2", true, 1, -15.0f, test::pi},
                                           SideCase{"swapToRound3", true, 2, 15.0f, 0.0f},
                                           SideCase{"swapToRound4", true, 3, -15.0f, test::pi}),
                         [](const ::testing::TestParamInfo<SideCase>& info) { return info.param.name; });

TEST(Round, ResetKeepsMatchCounters) {
    Rules r = test::live_rules();
    State s = test::live_state(standing(3.0f, 1.0f, 0.5f), standing(-4.0f, 2.0f, 1.5f), r);
    // Every field is moved off its spawn value, so any that the reset forgets makes the comparison
    // below fail. A field added to Player should be spoiled here as well.
    for (Player& p : s.players) {
        p.y = 0.7f;
        p.pitch = 0.2f;
        p.vx = 1.0f;
        p.vy = -2.0f;
        p.vz = 3.0f;
        p.hp = 10;
        p.ammo = 3;
        p.reload = 0.5f;
        p.cooldown = 0.05f;
        p.crouch = true;
        p.grounded = false;
        p.movement.stance = 1.5f;
        p.movement.stamina = 0.2f;
        p.movement.climb = Climb{};
        p.shots = 40;
        p.hits = 12;
        p.lastShot = Shot{1.0f, 2.0f, 3.0f, true, true};
        p.firstSight = 4.0f;
    }
    s.phase = Phase::roundEnd;
    // No winner is set, so this is the pause after a draw; the next round still follows when its
    // last tick runs out.
    s.time = 1.0f / 120.0f;
    step_with_rules(s, idle(s), r);
    ASSERT_EQ(s.round, 2u);
    // A default Player already has the health, ammo and resting movement of a spawn. On top of
    // that come the spawn end and the two match counters, the only things carried over from the
    // old round.
    Player expected0;
    expected0.z = 15.0f;
    expected0.shots = 40;
    expected0.hits = 12;
    Player expected1 = expected0;
    expected1.z = -15.0f;
    expected1.yaw = test::pi;
    EXPECT_EQ(s.players[0], expected0);
    EXPECT_EQ(s.players[1], expected1);
}

// ---------------------------------------------------------------------------------------
// The pause after a round

State pause_state(std::optional<std::uint8_t> winner, const Rules& r) {
    // The loser stands right in front of the winner.
    Player w = standing(0.0f, 10.0f, 0.0f);
    // The winner is always player 0 in this scene, so callers pass 0 or an empty value. The
    // loser's timers are left running and its magazine low, so that a step which failed to freeze
    // it would show.
    Player l = standing(0.0f, 9.0f, test::pi);
    l.hp = 0;
    l.cooldown = 0.05f;
    l.reload = 1.0f;
    l.ammo = 2;
    State s = test::live_state(w, l, r);
    s.phase = Phase::roundEnd;
    s.time = 3.0f;
    s.winner = winner;
    // Without a winner both players are dead, as after two kills in one step.
    if (!winner) s.players[0].hp = 0;
    return s;
}

Input busy_input(float yaw) {
    Input in = fire(yaw, 0.0f);
    in.z = 1.0f;
    return in;
}

TEST(Pause, WinnerMovesThroughTheFrozenLoser) {
    Rules r = test::live_rules();
    State s = pause_state(0, r);
    const Player loser = s.players[1];
    // 90 steps are 0.75 s, a quarter of the 3 s pause, so the phase does not change on the way.
    // The loser's input asks for a new yaw as well as for walking and firing.
    for (int i = 0; i < 90; ++i) step_with_rules(s, {busy_input(0.0f), busy_input(1.0f)}, r);
    // A blocking loser would stop the winner at 9.68, 0.68 in front of it. Being below 8.32 means
    // the winner has passed right through and is clear on the far side.
    EXPECT_LT(s.players[0].z, 9.0f - 0.68f) << "the loser does not block";
    EXPECT_EQ(s.players[1], loser) << "the loser is frozen, clocks included";
    EXPECT_EQ(s.phase, Phase::roundEnd);
}

TEST(Pause, WinnersShotsNeverHit) {
    Rules r = test::live_rules();
    State s = pause_state(0, r);
    s.players[1].hp = 50;  // a loser on time, still alive, right in the line
    step_with_rules(s, {fire(0.0f, head_pitch), idle(s)[1]}, r);
    // A reference into the state and not a copy, so the checks after the second step below see the
    // new values.
    const Player& w = s.players[0];
    ASSERT_TRUE(w.lastShot);
    EXPECT_FALSE(w.lastShot->hit);
    EXPECT_FALSE(w.lastShot->head);
    EXPECT_EQ(w.shots, 1u);
    EXPECT_EQ(w.hits, 0u);
    EXPECT_EQ(s.players[1].hp, 50u);
    // It ends at the centre block's face.
    const auto o = eye_position(w);
    const auto d = view_direction(w.yaw, w.pitch);
    // Element 0 of the arena's geometry is the centre block. The ray from z = 10 passes through
    // the loser at 9 and runs on to the face at 0.9.
    const float n = ray_box(o, d, arena::geometry()[0]);
    EXPECT_EQ(w.lastShot->z, o[2] + d[2] * n);
    EXPECT_NEAR(w.lastShot->z, 0.9f, 1e-5f);

    step_with_rules(s, {fire(0.0f, sky_pitch), idle(s)[1]}, r);
    EXPECT_EQ(w.shots, 1u) << "cooldown runs for the winner";
    // The first shot set 12 ticks of cooldown and one has run off since, so the second trigger
    // pull does not fire.
    EXPECT_EQ(w.cooldown, 11.0f / 120.0f);
}

TEST(Pause, SwitchesOff) {
    Rules r = test::live_rules();
    // With both switches off the winner is left with nothing but the view. The two are
    // independent: the second half turns off only the actions, and the winner then walks but does
    // not fire.
    r.postRoundMove = false;
    r.postRoundActions = false;
    State s = pause_state(0, r);
    s.players[0].cooldown = 0.05f;
    step_with_rules(s, {busy_input(1.0f), busy_input(1.0f)}, r);
    EXPECT_EQ(s.players[0].yaw, 1.0f) << "the winner still looks";
    EXPECT_EQ(s.players[0].z, 10.0f);
    EXPECT_EQ(s.players[0].shots, 0u);
    EXPECT_EQ(s.players[0].cooldown, 0.05f) << "no actions, no timers";

    Rules moves = test::live_rules();
    moves.postRoundActions = false;
    State t = pause_state(0, moves);
    step_with_rules(t, {busy_input(0.0f), busy_input(0.0f)}, moves);
    EXPECT_LT(t.players[0].z, 10.0f);
    EXPECT_EQ(t.players[0].shots, 0u);
}

TEST(Pause, DrawFreezesEveryone) {
    Rules r = test::live_rules();
    State s = pause_state(std::nullopt, r);
    // A part-empty magazine, so the reload asked for below would start if a drawn player could
    // act.
    s.players[0].ammo = 5;
    const State before = s;
    Input reload = busy_input(2.0f);
    reload.reload = true;
    step_with_rules(s, {reload, reload}, r);
    // After a draw not even the view follows the input, unlike that of a winner. Only the pause
    // clock moves on, from 360 ticks to 359.
    EXPECT_EQ(s.players, before.players);
    EXPECT_EQ(s.time, 359.0f / 120.0f);
}

TEST(Live, PlayersWalkingIntoEachOtherStop068Apart) {
    Rules r = test::live_rules();
    State s = test::live_state(standing(0.0f, 8.0f, 0.0f), standing(0.0f, 4.0f, test::pi), r);
    // The axes are relative to the view, so the same forward input sends both toward each other.
    // They start 4 apart and each has to cover 1.66 within the one second run here.
    Input a = test::walk(s.players[0], 0.0f, 1.0f);
    Input b = test::walk(s.players[1], 0.0f, 1.0f);
    for (int i = 0; i < 120; ++i) step_with_rules(s, {a, b}, r);
    // 0.68 is twice the 0.34 half width of a body, so the players stop where their bodies touch.
    EXPECT_FLOAT_EQ(s.players[0].z - s.players[1].z, 0.68f);
    EXPECT_EQ(s.players[0].vz, 0.0f);
}

// ---------------------------------------------------------------------------------------
// Hitboxes and rays

TEST(Hitboxes, Standing) {
    const Player p = standing(1.0f, 2.0f, 0.0f);
    const auto [body, head] = hitboxes(p);
    // Written as a subtraction, not as 1.41, to round the way the code under test does; the boxes
    // are compared exactly. The body ends at the neck and the head box starts there, reaching 0.39
    // further up to 1.80.
    const float neck = 1.61f - 0.2f;
    EXPECT_EQ(body, (Aabb{1.0f - 0.34f, 0.0f, 2.0f - 0.34f, 1.0f + 0.34f, neck + 0.16f * 0.0f, 2.0f + 0.34f}));
    EXPECT_EQ(head, (Aabb{1.0f - 0.21f, neck, 2.0f - 0.21f, 1.0f + 0.21f, neck + 0.39f, 2.0f + 0.21f}));
}

TEST(Hitboxes, ProneStretchesBehindAndLowers) {
    Player p = standing(0.0f, 5.0f, 0.0f);
    // A stance of 2 is fully prone: the amount is the stance minus 1, here 1.0, which is the
    // factor in the lines below.
    p.movement.stance = 2.0f;
    const auto e = eye_position(p);
    EXPECT_FLOAT_EQ(e[1], 0.43f);
    // Lying down carries the eye 0.68 forward, to z = 4.32, and lowers it to 0.43.
    EXPECT_EQ(e[2], 5.0f - 1.0f * 0.68f);
    const auto [body, head] = hitboxes(p);
    const float feet = 5.0f + ::cosf(0.0f) * (0.64f * 1.0f);
    // The chest lies part of the way from the player's position to the eye: 0.62 upright and 0.44
    // when fully prone. That puts it at 4.70 and the feet at 5.64, so the body box runs from 4.36
    // to 5.98.
    const float chest = 5.0f + (e[2] - 5.0f) * (0.62f - 0.18f * 1.0f);
    EXPECT_EQ(body.min_z, chest - 0.34f);
    EXPECT_EQ(body.max_z, feet + 0.34f);
    EXPECT_EQ(body.min_x, 0.0f - 0.34f);
    EXPECT_EQ(body.max_x, 0.0f + 0.34f);
    EXPECT_EQ(body.min_y, 0.0f);
    // The body box rises up to 0.16 past the bottom of the head box when prone, so the two overlap
    // in height: it ends at 0.39 while the head starts at 0.23.
    EXPECT_EQ(body.max_y, (e[1] - 0.2f) + 0.16f * 1.0f);
    EXPECT_EQ(head.min_y, e[1] - 0.2f);
    EXPECT_EQ(head.max_z, e[2] + 0.21f);
}

TEST(Hitboxes, ProneFeetBehindWhicheverWayItFaces) {
    struct Row {
        float yaw;
    };
    // The three angles give sine and cosine different signs, so the feet lie toward a different
    // side each time and both the minimum and the maximum of each axis are put to use.
    for (const Row row : {Row{1.5707964f}, Row{-0.6f}, Row{2.5f}}) {
        const float x = 1.37f;
        const float z = 5.11f;
        Player p = standing(x, z, row.yaw);
        p.movement.stance = 1.8f;
        // Left as a subtraction because 1.8f - 1.0f is not the same float as 0.8f, and the
        // comparisons below are exact.
        const float prone = 1.8f - 1.0f;
        const auto e = eye_position(p);
        const auto [body, head] = hitboxes(p);
        const float S = ::sinf(row.yaw);
        const float C = ::cosf(row.yaw);
        // The body box spans three points: the player's position, the feet and the chest. The feet
        // are offset by plus sine and plus cosine, opposite to the view direction, so they trail
        // behind at any yaw. Each side is then widened by 0.34.
        const float xs[] = {x, x + S * (0.64f * prone), x + (e[0] - x) * (0.62f - 0.18f * prone)};
        const float zs[] = {z, z + C * (0.64f * prone), z + (e[2] - z) * (0.62f - 0.18f * prone)};
        EXPECT_EQ(body.min_x, std::min({xs[0], xs[1], xs[2]}) - 0.34f) << row.yaw;
        EXPECT_EQ(body.max_x, std::max({xs[0], xs[1], xs[2]}) + 0.34f) << row.yaw;
        EXPECT_EQ(body.min_z, std::min({zs[0], zs[1], zs[2]}) - 0.34f) << row.yaw;
        EXPECT_EQ(body.max_z, std::max({zs[0], zs[1], zs[2]}) + 0.34f) << row.yaw;
    }
}

TEST(Hitboxes, LeaningFollowsTheEye) {
    Player p = standing(1.37f, 5.11f, 0.0f);
    p.movement.lean = 0.7f;
    const auto e = eye_position(p);
    const auto [body, head] = hitboxes(p);
    EXPECT_EQ(head.min_x, e[0] - 0.21f);
    EXPECT_EQ(head.max_y, (e[1] - 0.2f) + 0.39f);
    // Only the side leaned toward moves. The chest follows the eye by 0.62 of its shift, while the
    // other side stays at the player's own x less 0.34.
    EXPECT_EQ(body.max_x, (1.37f + (e[0] - 1.37f) * (0.62f - 0.18f * 0.0f)) + 0.34f);
    EXPECT_EQ(body.min_x, 1.37f - 0.34f);
    EXPECT_EQ(body.max_y, (e[1] - 0.2f) + 0.16f * 0.0f);
}

// The result t counts in lengths of d, which need not be a unit vector; the point of entry is o +
// d * t.
struct RayCase {
    std::string name;
    std::array<float, 3> o, d;
    Aabb box;
    float t;
};

class RayBox : public ::testing::TestWithParam<RayCase> {};

TEST_P(RayBox, EntryDistance) {
    const RayCase& c = GetParam();
    EXPECT_EQ(ray_box(c.o, c.d, c.box), c.t);
}

// Spans 1 to 2 on each axis, so most expected distances can be read off the ray's origin and
// direction.
const Aabb unit{1.0f, 1.0f, 1.0f, 2.0f, 2.0f, 2.0f};

// A direction of length 4 reaches the face in a quarter of the steps, hence 0.25. A ray starting
// inside gives 0, not the negative distance to the face behind it, and one running along a face
// counts as touching. The passesBeside ray is within the box's x range for t from 1 to 2 but
// within its y range only from 1/3 to 2/3; the two never overlap, so it misses.
INSTANTIATE_TEST_SUITE_P(
    Table, RayBox,
    ::testing::Values(RayCase{"straightIn", {0.0f, 1.5f, 1.5f}, {1.0f, 0.0f, 0.0f}, unit, 1.0f},
                      RayCase{"scaledDirection", {0.0f, 1.5f, 1.5f}, {4.0f, 0.0f, 0.0f}, unit, 0.25f},
                      RayCase{"diagonal", {0.0f, 0.0f, 1.5f}, {1.0f, 1.0f, 0.0f}, unit, 1.0f},
                      RayCase{"inside", {1.5f, 1.5f, 1.5f}, {0.0f, 0.0f, 1.0f}, unit, 0.0f},
                      RayCase{"away", {0.0f, 1.5f, 1.5f}, {-1.0f, 0.0f, 0.0f}, unit, inf},
                      RayCase{"parallelOutside", {0.0f, 3.0f, 1.5f}, {1.0f, 0.0f, 0.0f}, unit, inf},
                      RayCase{"nearlyParallelOutside", {0.0f, 3.0f, 1.5f}, {1.0f, 0.000009f, 0.0f}, unit, inf},
                      RayCase{"parallelOnFace", {0.0f, 2.0f, 1.5f}, {1.0f, 0.0f, 0.0f}, unit, 1.0f},
                      RayCase{"passesBeside", {0.0f, 0.0f, 1.5f}, {1.0f, 3.0f, 0.0f}, unit, inf},
                      RayCase{"zeroDirectionInside", {1.5f, 1.5f, 1.5f}, {0.0f, 0.0f, 0.0f}, unit, 0.0f}),
    [](const ::testing::TestParamInfo<RayCase>& info) { return info.param.name; });

TEST(CastRay, FloorBoxesAndSky) {
    // Straight down onto open floor.
    EXPECT_EQ(cast_ray({0.0f, 2.0f, 10.0f}, {0.0f, -1.0f, 0.0f}), 2.0f);
    // The distance counts in lengths of the direction: twice as long a direction gives half the
    // result.
    EXPECT_EQ(cast_ray({0.0f, 2.0f, 10.0f}, {0.0f, -2.0f, 0.0f}), 1.0f);
    // Barely downward does not count as meeting the floor; the wall stops it.
    const float level = cast_ray({0.0f, 1.0f, 10.0f}, {0.0f, -0.000009f, -1.0f});
    // A downward slope of 0.000009 is treated as level for the floor test, so both rays are
    // stopped by the same solid at the same distance.
    EXPECT_EQ(level, cast_ray({0.0f, 1.0f, 10.0f}, {0.0f, 0.0f, -1.0f}));
    // Horizontal toward the centre block: its face at z = 0.9.
    EXPECT_EQ(cast_ray({0.0f, 1.0f, 10.0f}, {0.0f, 0.0f, -1.0f}), (0.9f - 10.0f) / -1.0f);
    // Up into the open sky, and above the walls barely downward: no floor either.
    EXPECT_EQ(cast_ray({0.0f, 5.0f, 10.0f}, {0.0f, 1.0f, 0.0f}), inf);
    EXPECT_EQ(cast_ray({0.0f, 5.0f, 10.0f}, {0.0f, -0.000009f, 1.0f}), inf);
    // A slope of 0.00002 is steep enough to count, and the floor is met 250000 away. cast_ray sets
    // no range limit of its own; the 120 applies to shots.
    EXPECT_EQ(cast_ray({0.0f, 5.0f, 10.0f}, {0.0f, -0.00002f, 1.0f}), -5.0f / -0.00002f);
    // Inside a box.
    EXPECT_EQ(cast_ray({0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}), 0.0f);
}

}  // namespace
}  // namespace morvel
