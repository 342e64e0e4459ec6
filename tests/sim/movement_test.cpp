// Player movement: look, jump and climb, gait, walking and collision, stamina, stance,
// aim, lean and the eye point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "morvel_sim/arena.h"
#include "morvel_sim/movement.h"
#include "scene.h"

namespace morvel {
namespace {

using test::standing;

// The expected values repeat the simulation's float expressions term by term and are mostly
// compared with EXPECT_EQ, so both the step length and the order of operations matter. Regrouping
// a formula in movement.h, or here, can change the last bit and fail a test although the physics
// is the same.
constexpr float dt120 = 1.0f / 120.0f;
constexpr float half_pi = 1.5707964f;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The same Input is fed to every step, so a button set in it counts as held from the second step
// on, and the look angles stay fixed. A null other means there is no opponent to collide with.
void run(Player& p, const Input& in, const Player* other, int steps, float dt = dt120) {
    for (int i = 0; i < steps; ++i) move_player(p, in, other, dt);
}

// ---------------------------------------------------------------------------------------
// Look and axes

struct LookCase {
    std::string name;
    // Angles in radians. The outputs are what the player must hold after one step that started
    // from yaw 0.5 and pitch 0.25.
    float yaw_in, pitch_in;
    float yaw_out, pitch_out;
};

class Look : public ::testing::TestWithParam<LookCase> {};

// The starting yaw 0.5 and pitch 0.25 act as markers: when an input angle is not finite, the old
// value has to survive, and the table expects exactly these numbers back. Plain float equality
// would also accept -0.0 for 0.0, hence the comparison through test::bits.
TEST_P(Look, WrapsClampsAndIgnoresNonFinite) {
    const LookCase& c = GetParam();
    Player p = standing(0.0f, 10.0f, 0.5f);
    p.pitch = 0.25f;
    move_player(p, test::look(c.yaw_in, c.pitch_in), nullptr, dt120);
    EXPECT_EQ(test::bits(p.yaw), test::bits(c.yaw_out));
    EXPECT_EQ(test::bits(p.pitch), test::bits(c.pitch_out));
}

// Yaw wraps by one full turn, so 7 becomes 7 - 6.2831855 = 0.7168 and -7 gives the mirrored value,
// while exactly one turn becomes 0. Pitch is clamped 0.01 short of straight up or down. An
// infinite pitch is ignored rather than clamped, and each angle is judged by itself: a NaN yaw
// keeps 0.5 while the pitch of 0 beside it is still applied.
INSTANTIATE_TEST_SUITE_P(
    Table, Look,
    ::testing::Values(LookCase{"plain", 1.0f, -0.5f, 1.0f, -0.5f},
                      LookCase{"yawSeven", 7.0f, 0.0f, 7.0f - 6.2831855f, 0.0f},
                      LookCase{"yawMinusSeven", -7.0f, 0.0f, -(7.0f - 6.2831855f), 0.0f},
                      LookCase{"yawFullTurn", 6.2831855f, 0.0f, 0.0f, 0.0f},
                      LookCase{"yawNaN", nan, 0.0f, 0.5f, 0.0f},
                      LookCase{"yawInf", inf, 0.0f, 0.5f, 0.0f},
                      LookCase{"yawMinusInf", -inf, 0.0f, 0.5f, 0.0f},
                      LookCase{"pitchThree", 0.5f, 3.0f, 0.5f, 1.5607964f},
                      LookCase{"pitchMinusThree", 0.5f, -3.0f, 0.5f, -1.5607964f},
                      LookCase{"pitchAtLimit", 0.5f, 1.5607964f, 0.5f, 1.5607964f},
                      LookCase{"pitchNaN", 0.5f, nan, 0.5f, 0.25f},
                      LookCase{"pitchInf", 0.5f, inf, 0.5f, 0.25f},
                      LookCase{"bothNaN", nan, nan, 0.5f, 0.25f}),
    [](const ::testing::TestParamInfo<LookCase>& info) { return info.param.name; });

struct AxisCase {
    std::string name;
    float x, z;          // given
    float clean_x, clean_z;  // what they must act as
};

class Axes : public ::testing::TestWithParam<AxisCase> {};

// Two identical players walk side by side for 20 steps, one with the raw axes and one with the
// values they should be reduced to. Comparing the whole Player catches a difference in any
// compared field, not just in position.
TEST_P(Axes, ClampedAndNonFiniteAsZero) {
    const AxisCase& c = GetParam();
    Player given = standing(0.0f, 10.0f);
    Player clean = given;
    for (int i = 0; i < 20; ++i) {
        move_player(given, test::walk(given, c.x, c.z), nullptr, dt120);
        move_player(clean, test::walk(clean, c.clean_x, c.clean_z), nullptr, dt120);
    }
    EXPECT_EQ(given, clean);
}

// Oversized axes are clamped to 1 with their sign kept, but an infinite axis becomes 0 instead of
// 1. The other axis of the pair keeps its value, as in infForward, where the strafe of 0.5 still
// acts.
INSTANTIATE_TEST_SUITE_P(Table, Axes,
                         ::testing::Values(AxisCase{"bigForward", 0.0f, 5.0f, 0.0f, 1.0f},
                                           AxisCase{"bigLeft", -3.0f, 0.0f, -1.0f, 0.0f},
                                           AxisCase{"nanStrafe", nan, 1.0f, 0.0f, 1.0f},
                                           AxisCase{"infForward", 0.5f, inf, 0.5f, 0.0f},
                                           AxisCase{"minusInfForward", 0.5f, -inf, 0.5f, 0.0f}),
                         [](const ::testing::TestParamInfo<AxisCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// Jump

TEST(Jump, FreshPressOnTheFloor) {
    // With dt = 1/120 gravity takes 0.2 off the 5.4, so the step ends with vy 5.2 and y about
    // 0.0433. The height uses the velocity after gravity, not the takeoff speed.
    Player p = standing(0.0f, 10.0f);
    Input in = test::walk(p, 0.0f, 0.0f);
    in.jump = true;
    move_player(p, in, nullptr, dt120);
    // The jump sets vy 5.4 and recovery 0.8; gravity and recovery then run in the same step.
    const float vy = 5.4f - 24.0f * dt120;
    EXPECT_EQ(p.vy, vy);
    EXPECT_EQ(p.y, 0.0f + vy * dt120);
    EXPECT_FALSE(p.grounded);
    // Stamina is exactly the starting 1 less the price of 0.18: the recovery time just set holds
    // back regeneration within this same step.
    EXPECT_EQ(p.movement.stamina, 1.0f - 0.18f);
    EXPECT_EQ(p.movement.recovery, 0.8f - dt120);
    EXPECT_TRUE(p.movement.jumpHeld);
}

struct NoJumpCase {
    std::string name;
    // Runs after the default state and the jump press are in place, so it can override either the
    // player or the input.
    std::function<void(Player&, Input&)> setup;
};

class NoJump : public ::testing::TestWithParam<NoJumpCase> {};

// A refused press must still be recorded in jumpHeld. Otherwise a player who keeps jump down while
// crouched or in the air would jump as soon as the obstacle goes away, without pressing again.
TEST_P(NoJump, OnlySetsJumpHeld) {
    Player p = standing(0.0f, 10.0f);
    Input in = test::walk(p, 0.0f, 0.0f);
    in.jump = true;
    p.movement.recovery = 0.5f;  // keeps stamina from regenerating in this step
    GetParam().setup(p, in);
    // Read after the setup, because some cases change stamina themselves; the tired case has to
    // keep its 0.17, not the default.
    const float stamina = p.movement.stamina;
    const float vy = p.vy;
    move_player(p, in, nullptr, dt120);
    EXPECT_TRUE(p.movement.jumpHeld);
    EXPECT_EQ(p.movement.stamina, stamina);
    // The airborne case starts at height 1 and is still falling after one step, so its velocity
    // has changed by gravity. On the floor the vertical speed must be exactly 0.
    if (p.grounded) {
        EXPECT_EQ(p.vy, 0.0f);
    } else {
        EXPECT_EQ(p.vy, vy - 24.0f * dt120) << "only gravity";
    }
}

// Each case breaks one condition for a jump: a stance close enough to upright, neither crouch nor
// prone held, feet on the floor, a new press, and stamina for the price of 0.18. The tired case is
// 0.01 short of that price.
INSTANTIATE_TEST_SUITE_P(
    Table, NoJump,
    ::testing::Values(NoJumpCase{"stanceQuarter", [](Player& p, Input&) { p.movement.stance = 0.25f; }},
                      NoJumpCase{"stanceJustAbove", [](Player& p, Input&) { p.movement.stance = 0.2f; }},
                      NoJumpCase{"crouchHeld", [](Player&, Input& in) { in.crouch = true; }},
                      NoJumpCase{"proneHeld", [](Player&, Input& in) { in.prone = true; }},
                      NoJumpCase{"inTheAir",
                                 [](Player& p, Input&) {
                                     p.y = 1.0f;
                                     p.grounded = false;
                                 }},
                      NoJumpCase{"stillHeld", [](Player& p, Input&) { p.movement.jumpHeld = true; }},
                      NoJumpCase{"tired", [](Player& p, Input&) { p.movement.stamina = 0.17f; }}),
    [](const ::testing::TestParamInfo<NoJumpCase>& info) { return info.param.name; });

// The stamina check is inclusive: having exactly the price of 0.18 is enough, and the jump leaves
// exactly 0.
TEST(Jump, JustEnoughStamina) {
    Player p = standing(0.0f, 10.0f);
    p.movement.stamina = 0.18f;
    Input in = test::walk(p, 0.0f, 0.0f);
    in.jump = true;
    move_player(p, in, nullptr, dt120);
    EXPECT_GT(p.vy, 0.0f);
    EXPECT_EQ(p.movement.stamina, 0.0f);
}

// A jump lasts about 2 * 5.4 / 24 = 0.45 s, or 54 steps, so in 240 steps the player is long back
// on the floor with jump still down. Stamina is not what prevents a second jump, since 0.82 is
// left after the first.
TEST(Jump, HoldingDoesNotJumpAgainUntilReleased) {
    Player p = standing(0.0f, 10.0f);
    Input held = test::walk(p, 0.0f, 0.0f);
    held.jump = true;
    int takeoffs = 0;
    for (int i = 0; i < 240; ++i) {
        // Sampled before the step so that a takeoff is counted on the change from grounded to
        // airborne, and not once for each step in the air.
        const bool was_grounded = p.grounded;
        move_player(p, held, nullptr, dt120);
        if (was_grounded && !p.grounded) ++takeoffs;
    }
    EXPECT_EQ(takeoffs, 1);
    EXPECT_TRUE(p.grounded) << "landed again";
    EXPECT_EQ(p.y, 0.0f);

    // One step without the button is enough to clear jumpHeld, after which the next press counts
    // as new.
    move_player(p, test::walk(p, 0.0f, 0.0f), nullptr, dt120);
    EXPECT_FALSE(p.movement.jumpHeld);
    move_player(p, held, nullptr, dt120);
    EXPECT_FALSE(p.grounded) << "a fresh press jumps";
}

// ---------------------------------------------------------------------------------------
// Ledge climb

// A player standing `gap` in front of the grown side of box `index` that faces the
// player's spawn end, looking straight at it.
struct Approach {
    Player player;
    float best;  // slab entry distance of the view ray into the box grown by 0.33999
};

// The box is grown by 0.33999, a hair less than the 0.34 at which collision stops a player.
// Someone pressed against the face is therefore still just outside the grown box, and the view ray
// has an entry point in front of them.
Approach facing_box(std::size_t index, float gap, float x_offset = 0.0f) {
    const Aabb& box = arena::geometry()[index];
    const float cx = (box.min_x + box.max_x) * 0.5f + x_offset;
    // Boxes in the negative half of z are approached from their far side, so that the mirrored
    // boxes are met in the mirrored way. The x_offset shifts the start along the face.
    if (box.max_z < 0.0f) {
        // Approach from -z, looking along +z (yaw pi).
        const Player p = standing(cx, (box.min_z - 0.33999f) - gap, test::pi);
        const float c = ::cosf(test::pi);
        // The distance is computed from the rounded player position instead of returning gap,
        // since adding gap to the face and subtracting the face again need not give gap back.
        // Forward along z is -cos(yaw), which is +1 here and -1 at yaw 0.
        return {p, ((box.min_z - 0.33999f) - p.z) / -c};
    }
    const Player p = standing(cx, (box.max_z + 0.33999f) + gap, 0.0f);
    return {p, ((box.max_z + 0.33999f) - p.z) / -1.0f};
}

// Full forward plus jump is what asks for a climb. When the climb is refused, the same input can
// still cause an ordinary jump, which the refusal tests rely on.
Input climb_input(const Player& p) {
    Input in = test::walk(p, 0.0f, 1.0f);
    in.jump = true;
    return in;
}

struct ClimbCase {
    std::string name;
    // An index into arena::geometry(). Reordering that list points these cases at different boxes,
    // with other heights and step counts.
    std::size_t box;
    // This is the climb time of 0.18 * rise + 0.28 seconds in ticks, rounded up. A rise of 1.32
    // takes 0.5176 s, or 62.1 ticks, so the climb ends in step 63; a rise of 1.1 takes 57.4 ticks
    // and ends in step 58.
    int steps;  // steps of move_player until the climb ends, the starting one included
};

class ClimbOnto : public ::testing::TestWithParam<ClimbCase> {};

// Checks that start and end stay fixed for the whole climb, that the height does not drop on the
// way, and that the player is put on top in exactly the expected step.
TEST_P(ClimbOnto, StartsRisesAndEnds) {
    const ClimbCase& c = GetParam();
    const Aabb& box = arena::geometry()[c.box];
    Approach a = facing_box(c.box, 0.3f);
    Player p = a.player;
    const float S = ::sinf(p.yaw);
    const float C = ::cosf(p.yaw);
    // The landing point lies 0.6 past the entry into the grown box, along the view direction. From
    // a gap of 0.3 that is 0.9 ahead of the start and about 0.26 inside the real edge of the box.
    const float land = a.best + 0.6f;
    // The progress of 0 here is a filler; the loop compares start and end. The sine term stays in
    // because the sine of the float pi is tiny but not zero, so the mirrored climbs shift x
    // slightly.
    const Climb expected{{p.x, 0.0f, p.z}, {p.x - S * land, box.max_y, p.z - C * land}, 0.0f};

    // Sprint, aim and lean are held throughout: a climb allows none of them.
    Input in = climb_input(p);
    in.sprint = true;
    in.aim = true;
    in.lean = 1;

    float last_y = 0.0f;
    // Runs one step fewer than the count, so that the final step can be checked separately below.
    for (int step = 1; step < c.steps; ++step) {
        move_player(p, in, nullptr, dt120);
        SCOPED_TRACE(step);
        // An ASSERT rather than an EXPECT, because the next lines dereference climb and must not
        // run without one.
        ASSERT_TRUE(p.movement.climb);
        EXPECT_EQ(p.movement.climb->start, expected.start);
        EXPECT_EQ(p.movement.climb->end, expected.end);
        EXPECT_FALSE(p.grounded);
        EXPECT_FALSE(p.movement.sprinting);
        EXPECT_EQ(p.movement.aim, 0.0f);
        EXPECT_EQ(p.movement.lean, 0.0f);
        // The velocity reads zero although the player moves: position follows the climb path, and
        // no leftover speed may carry over once the climb ends.
        EXPECT_EQ(p.vx, 0.0f);
        EXPECT_EQ(p.vy, 0.0f);
        EXPECT_EQ(p.vz, 0.0f);
        EXPECT_GE(p.y, last_y);  // rises over the first 0.68 of the climb, then moves across
        last_y = p.y;
    }
    EXPECT_EQ(p.movement.stamina, 1.0f - 0.14f) << "paid once, and no drain while climbing";

    move_player(p, in, nullptr, dt120);
    EXPECT_FALSE(p.movement.climb) << "ends in step " << c.steps;
    EXPECT_TRUE(p.grounded);
    EXPECT_EQ(p.y, box.max_y);
    // Compared with a few units of rounding tolerance because x and z are reached by adding up
    // small per-step moves, whereas the height must match the top of the box exactly.
    EXPECT_FLOAT_EQ(p.x, expected.end[0]);
    EXPECT_FLOAT_EQ(p.z, expected.end[2]);
}

// At 120 ticks/s a rise of 1.32 advances by dt / 0.5176 per step (63 steps) and a
// rise of 1.1 by dt / 0.478 (58 steps).
INSTANTIATE_TEST_SUITE_P(Table, ClimbOnto,
                         ::testing::Values(ClimbCase{"blockRow3", 3, 63}, ClimbCase{"blockRow10", 10, 63},
                                           ClimbCase{"blockRow3Mirror", 17, 63},
                                           ClimbCase{"blockRow10Mirror", 24, 63},
                                           ClimbCase{"smallCrate", 13, 58}),
                         [](const ::testing::TestParamInfo<ClimbCase>& info) { return info.param.name; });

TEST(Climb, PathFollowsTheEasing) {
    // At an angle, so that both x and z move: rise over the first 0.68 of the progress,
    // then across, each step exactly as the easing gives it.
    const Aabb& box = arena::geometry()[3];
    Player p = standing(3.0f, (box.max_z + 0.33999f) + 0.25f, 0.3f);
    const Input in = climb_input(p);
    move_player(p, in, nullptr, dt120);
    ASSERT_TRUE(p.movement.climb);
    // Copied because start and end are the fixed data from which the whole expected path is
    // computed, while the player's own climb record moves on.
    const Climb c = *p.movement.climb;
    // Makes sure the climb really is oblique. With x unchanged, the comparisons of x below would
    // prove nothing.
    EXPECT_NE(c.end[0], c.start[0]);
    const float h = c.end[1] - c.start[1];
    // Eases in and out: 0 maps to 0, 0.5 to 0.5 and 1 to 1, with no slope at either end.
    auto smooth = [](float u) { return u * u * (3.0f - 2.0f * u); };
    float progress = 0.0f;
    float x = c.start[0];
    float z = c.start[2];
    // Stops at 62 because the 63rd step ends the climb and clears the record that the loop reads.
    for (int step = 1; step <= 62; ++step) {
        // The first step was already taken above to obtain the climb, so the loop must not move
        // the player again for step 1.
        if (step > 1) move_player(p, in, nullptr, dt120);
        progress = std::min(progress + dt120 / (0.18f * h + 0.28f), 1.0f);
        // Progress 0.34 gives a = 0.5 and b = 0: half the height and no movement across yet.
        // Progress 0.84 gives a = 1 and b = 0.5: full height and halfway across. Keeping the two
        // phases apart brings the feet level with the top before they pass over the box.
        const float a = std::min(progress / 0.68f, 1.0f);
        const float b = std::clamp((progress - 0.68f) / 0.32f, 0.0f, 1.0f);
        // The horizontal move is written as a speed towards the target, then multiplied by dt
        // again. In exact arithmetic the two cancel, but in floats they may not, so the expected
        // path has to take the same detour to match bit for bit.
        const float vx = ((c.end[0] - c.start[0]) * smooth(b) + c.start[0] - x) / dt120;
        const float vz = ((c.end[2] - c.start[2]) * smooth(b) + c.start[2] - z) / dt120;
        x = x + vx * dt120;
        z = z + vz * dt120;
        SCOPED_TRACE(step);
        ASSERT_TRUE(p.movement.climb);
        EXPECT_EQ(p.movement.climb->progress, progress);
        EXPECT_EQ(p.y, smooth(a) * h + c.start[1]);
        EXPECT_EQ(p.x, x);
        EXPECT_EQ(p.z, z);
    }
}

TEST(Climb, FirstStepState) {
    Approach a = facing_box(3, 0.3f);
    Player p = a.player;
    // A climb differs from a jump here: it does not need a new press, so a player can hold the
    // button while walking up to a ledge.
    p.movement.jumpHeld = true;  // holding jump is enough to climb
    move_player(p, climb_input(p), nullptr, dt120);
    ASSERT_TRUE(p.movement.climb);
    const float h = 1.32f;
    const float progress = std::min(0.0f + dt120 / (0.18f * h + 0.28f), 1.0f);
    EXPECT_EQ(p.movement.climb->progress, progress);
    EXPECT_EQ(p.movement.recovery, 0.8f) << "set by the climb; stamina does not run mid-climb";
    const float u = std::min(progress / 0.68f, 1.0f);
    // The first step makes progress of about 0.0161, so u is about 0.0237 and the feet rise by
    // only 0.0022. The climb thus advances in the very step that starts it.
    EXPECT_EQ(p.y, u * u * (3.0f - 2.0f * u) * h + 0.0f);
}

struct NoClimbCase {
    std::string name;
    std::size_t box;
    float gap;
    std::function<void(Player&, Input&)> setup;
    // Tells the two kinds of refusal apart: where only the climb is ruled out, the same new press
    // still produces a jump; in the other cases the jump is ruled out as well.
    bool jumps;  // a fresh press jumps instead
};

class NoClimb : public ::testing::TestWithParam<NoClimbCase> {};

TEST_P(NoClimb, Refused) {
    const NoClimbCase& c = GetParam();
    Player p = facing_box(c.box, c.gap).player;
    Input in = climb_input(p);
    c.setup(p, in);
    move_player(p, in, nullptr, dt120);
    EXPECT_FALSE(p.movement.climb);
    if (c.jumps) {
        EXPECT_EQ(p.vy, 5.4f - 24.0f * dt120);
    } else {
        EXPECT_TRUE(p.grounded);
        EXPECT_EQ(p.vy, 0.0f);
    }
}

// The gap of 0.49 is just out of reach, while 0.47 is accepted in the separate reach test, so the
// limit lies between them. Half forward is not enough to climb. Stamina 0.13 is below both the
// climb price of 0.14 and the jump price of 0.18, so nothing happens in that case. With jump
// already held, a crate that is too high gives no jump either.
INSTANTIATE_TEST_SUITE_P(
    Table, NoClimb,
    ::testing::Values(
        // Rise 1.6 is above 1.35.
        NoClimbCase{"crateFromFloor", 4, 0.2f, [](Player&, Input&) {}, true},
        NoClimbCase{"crateFromFloorMirror", 18, 0.2f, [](Player&, Input&) {}, true},
        NoClimbCase{"stackBaseFromFloor", 5, 0.2f, [](Player&, Input&) {}, true},
        NoClimbCase{"tooFar", 3, 0.49f, [](Player&, Input&) {}, true},
        NoClimbCase{"halfForward", 3, 0.3f, [](Player&, Input& in) { in.z = 0.5f; }, true},
        NoClimbCase{"lowStamina", 3, 0.3f, [](Player& p, Input&) { p.movement.stamina = 0.13f; }, false},
        NoClimbCase{"crouchHeld", 3, 0.3f, [](Player&, Input& in) { in.crouch = true; }, false},
        NoClimbCase{"crouched", 3, 0.3f, [](Player& p, Input&) { p.movement.stance = 0.2f; }, false},
        NoClimbCase{"heldCrateNoJump", 4, 0.2f, [](Player& p, Input&) { p.movement.jumpHeld = true; }, false}),
    [](const ::testing::TestParamInfo<NoClimbCase>& info) { return info.param.name; });

// The accepted counterpart of the tooFar case: 0.47 in front of the same box still climbs, where
// 0.49 does not.
TEST(Climb, JustWithinReach) {
    Player p = facing_box(3, 0.47f).player;
    move_player(p, climb_input(p), nullptr, dt120);
    EXPECT_TRUE(p.movement.climb);
}

TEST(Climb, FromACrateOntoAHigherOne) {
    // On the small crate (top 1.1) facing the crate of top 1.65 next to it: a rise of 0.55,
    // dt / (0.18 * 0.55 + 0.28) per step, so it ends in the 46th step.
    const Aabb& low = arena::geometry()[13];
    const Aabb& high = arena::geometry()[12];
    Player p = standing(9.6f, (high.max_z + 0.33999f) + 0.1f, 0.0f, low.max_y);
    // Guards the setup: the player has to stand over the small crate, or the climb would not start
    // from its top.
    ASSERT_LT(p.z, low.max_z);
    // The climb is measured from the feet, so the rise here is 1.65 - 1.1 = 0.55 and not the full
    // height of the crate.
    const float best = ((high.max_z + 0.33999f) - p.z) / -1.0f;
    const Input in = climb_input(p);
    move_player(p, in, nullptr, dt120);
    ASSERT_TRUE(p.movement.climb);
    EXPECT_EQ(p.movement.climb->start[1], low.max_y);
    EXPECT_EQ(p.movement.climb->end[1], high.max_y);
    EXPECT_EQ(p.movement.climb->end[2], p.movement.climb->start[2] - 1.0f * (best + 0.6f));
    // One step started the climb and these 44 make 45. The climb time of 0.379 s is 45.5 ticks, so
    // it must still be running here and end with the next step.
    run(p, in, nullptr, 44);
    EXPECT_TRUE(p.movement.climb);
    move_player(p, in, nullptr, dt120);
    EXPECT_FALSE(p.movement.climb);
    EXPECT_EQ(p.y, high.max_y);
}

TEST(Climb, NotOntoACrateWithAnotherStackedOnIt) {
    // On the small crate by the stack of two: the stack's top (3.3) ties with the lower
    // crate's (1.65) at the same distance, and the higher one counts.
    const Aabb& low = arena::geometry()[9];
    const Aabb& stack = arena::geometry()[7];
    // At yaw pi/2 forward is -x, so the player stands on the +x side of the stack and looks back
    // at it.
    Player p = standing((stack.max_x + 0.33999f) + 0.2f, 5.55f, half_pi, low.max_y);
    // Confirms that the player's centre has not gone past the near edge of the small crate that
    // has to carry them.
    ASSERT_GT(p.x, low.min_x);
    Input in = climb_input(p);
    in.yaw = half_pi;
    move_player(p, in, nullptr, dt120);
    EXPECT_FALSE(p.movement.climb);
    EXPECT_EQ(p.vy, 5.4f - 24.0f * dt120) << "a fresh press jumps";
}

struct BlockedLandingCase {
    std::string name;
    // Both offsets are needed because the landing check treats the two axes separately rather than
    // using a straight-line distance.
    float dx, dz;  // opponent's offset from the landing point
    bool refused;
};

class OpponentAtLanding : public ::testing::TestWithParam<BlockedLandingCase> {};

// Players count as squares with a half-width of 0.34, so two of them overlap when both offsets are
// below 0.68. The opponent stands at height 1.32, on top of the block where the climb would end.
TEST_P(OpponentAtLanding, RefusesWithin068OnBothAxes) {
    const BlockedLandingCase& c = GetParam();
    const Approach a = facing_box(3, 0.3f);
    const float land = a.best + 0.6f;
    // The landing point is derived as in the climb itself, from the entry distance plus 0.6 along
    // the view, so the offsets in the table are relative to the exact spot being tested.
    const float lx = a.player.x - ::sinf(a.player.yaw) * land;
    const float lz = a.player.z - ::cosf(a.player.yaw) * land;
    const Player other = standing(lx + c.dx, lz + c.dz, test::pi, 1.32f);

    Player fresh = a.player;
    move_player(fresh, climb_input(fresh), &other, dt120);
    EXPECT_EQ(!fresh.movement.climb, c.refused);
    if (c.refused) {
        EXPECT_EQ(fresh.vy, 5.4f - 24.0f * dt120) << "a fresh press jumps instead";
    }

    // The same situation with jump already held. It separates the two effects of a refusal: the
    // climb is gone in both runs, but only the new press may turn into a jump.
    Player held = a.player;
    held.movement.jumpHeld = true;
    move_player(held, climb_input(held), &other, dt120);
    EXPECT_EQ(!held.movement.climb, c.refused);
    if (c.refused) {
        EXPECT_EQ(held.vy, 0.0f) << "a held press neither climbs nor jumps";
    }
}

// Being clear on one axis is enough: 0.69 on x is accepted although z matches exactly. The near
// cases, 0.67 on both axes, are refused even though the players are about 0.95 apart in a straight
// line.
INSTANTIATE_TEST_SUITE_P(Table, OpponentAtLanding,
                         ::testing::Values(BlockedLandingCase{"onIt", 0.0f, 0.0f, true},
                                           BlockedLandingCase{"near", 0.67f, -0.67f, true},
                                           BlockedLandingCase{"nearOtherSide", -0.67f, 0.67f, true},
                                           BlockedLandingCase{"clearOnX", 0.69f, 0.0f, false},
                                           BlockedLandingCase{"clearOnZ", 0.5f, -0.69f, false}),
                         [](const ::testing::TestParamInfo<BlockedLandingCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// Gait flags and speeds

struct SprintCase {
    std::string name;
    std::function<void(Player&, Input&)> setup;
    bool sprinting;
};

class Sprint : public ::testing::TestWithParam<SprintCase> {};

// The setup runs last and can undo the sprint press or prepare a sprint already in progress. The
// flag is read after one step, so it shows the decision of that step together with what the
// movement did to it.
TEST_P(Sprint, StartAndContinuation) {
    Player p = standing(0.0f, 10.0f);
    Input in = test::walk(p, 0.0f, 1.0f);
    in.sprint = true;
    GetParam().setup(p, in);
    move_player(p, in, nullptr, dt120);
    EXPECT_EQ(p.movement.sprinting, GetParam().sprinting);
}

// Starting needs 0.18 stamina, but a sprint already running goes on at 0.05 and stops at 0.
// Without that gap between the two limits, a tired player would flicker between sprinting and
// walking. The other limits are strict: forward must be above 0.5, and stance must be below 0.1.
INSTANTIATE_TEST_SUITE_P(
    Table, Sprint,
    ::testing::Values(
        SprintCase{"fresh", [](Player&, Input&) {}, true},
        SprintCase{"startAt018", [](Player& p, Input&) { p.movement.stamina = 0.18f; }, true},
        SprintCase{"noStartAt017", [](Player& p, Input&) { p.movement.stamina = 0.17f; }, false},
        SprintCase{"continuesAt005",
                   [](Player& p, Input&) {
                       p.movement.stamina = 0.05f;
                       p.movement.sprinting = true;
                   },
                   true},
        SprintCase{"stopsAtZero",
                   [](Player& p, Input&) {
                       p.movement.stamina = 0.0f;
                       p.movement.sprinting = true;
                   },
                   false},
        SprintCase{"halfForward", [](Player&, Input& in) { in.z = 0.5f; }, false},
        SprintCase{"justAboveHalf", [](Player&, Input& in) { in.z = 0.51f; }, true},
        SprintCase{"notHeld", [](Player&, Input& in) { in.sprint = false; }, false},
        SprintCase{"crouchHeld", [](Player&, Input& in) { in.crouch = true; }, false},
        SprintCase{"proneHeld", [](Player&, Input& in) { in.prone = true; }, false},
        SprintCase{"stance01", [](Player& p, Input&) { p.movement.stance = 0.1f; }, false},
        SprintCase{"stance009", [](Player& p, Input&) { p.movement.stance = 0.09f; }, true},
        SprintCase{"aimHeld", [](Player&, Input& in) { in.aim = true; }, false},
        SprintCase{"fireHeld", [](Player&, Input& in) { in.fire = true; }, false},
        SprintCase{"leanHeld", [](Player&, Input& in) { in.lean = -1; }, false},
        SprintCase{"reloadHeld", [](Player&, Input& in) { in.reload = true; }, false},
        SprintCase{"reloading", [](Player& p, Input&) { p.reload = 0.5f; }, false},
        SprintCase{"creepHeld", [](Player&, Input& in) { in.creep = true; }, false},
        SprintCase{"inTheAir",
                   [](Player& p, Input&) {
                       p.y = 1.0f;
                       p.grounded = false;
                   },
                   false},
        // Starts, then the jump leaves the floor in the same step: no longer moving on it.
        SprintCase{"jumping", [](Player&, Input& in) { in.jump = true; }, false}),
    [](const ::testing::TestParamInfo<SprintCase>& info) { return info.param.name; });

TEST(Sprint, DrainsStaminaAndStopsWhenBlocked) {
    Player p = standing(0.0f, 10.0f);
    Input in = test::walk(p, 0.0f, 1.0f);
    in.sprint = true;
    move_player(p, in, nullptr, dt120);
    EXPECT_TRUE(p.movement.sprinting);
    // A step of sprinting costs 0.16 * dt, so a full bar lasts 6.25 s. The recovery time is set
    // back to the full 0.8 while draining and does not count down in the same step.
    EXPECT_EQ(p.movement.stamina, 1.0f - 0.16f * dt120);
    EXPECT_EQ(p.movement.recovery, 0.8f);

    // Pressed against the end wall it no longer moves, so it no longer sprints.
    Player blocked = standing(0.0f, -17.66f);
    move_player(blocked, in, nullptr, dt120);
    EXPECT_EQ(blocked.z, -17.66f);
    EXPECT_FALSE(blocked.movement.sprinting);
    EXPECT_EQ(blocked.movement.stamina, 1.0f);
}

// Steadying costs 0.22 per second against 0.16 for sprinting and shares the 0.18 needed to start.
// It works from the first step of aiming, before the aim blend has gone far.
TEST(Steady, DrainsFasterThanSprint) {
    Player p = standing(0.0f, 10.0f);
    Input in = test::walk(p, 0.0f, 0.0f);
    in.aim = true;
    in.steady = true;
    move_player(p, in, nullptr, dt120);
    EXPECT_TRUE(p.movement.steady);
    EXPECT_EQ(p.movement.stamina, 1.0f - 0.22f * dt120);

    Player tired = standing(0.0f, 10.0f);
    tired.movement.stamina = 0.17f;
    move_player(tired, in, nullptr, dt120);
    EXPECT_FALSE(tired.movement.steady) << "needs 0.18 to start";
}

TEST(Stamina, RegeneratesAfterRecovery) {
    Player p = standing(0.0f, 10.0f);
    p.movement.stamina = 0.5f;
    p.movement.recovery = 0.8f;
    const Input none = test::walk(p, 0.0f, 0.0f);
    int first_gain = 0;
    // Long enough to reach the cap: 0.5 of stamina at 0.23 per second takes about 261 steps, which
    // follow some 97 steps of waiting, so the limit at 1 is exercised as well.
    for (int step = 1; step <= 400; ++step) {
        // Stamina and recovery are read before the step, because the step itself counts recovery
        // down. The step in which recovery reaches 0 still gives no stamina.
        const float before = p.movement.stamina;
        const float recovery = p.movement.recovery;
        move_player(p, none, nullptr, dt120);
        EXPECT_EQ(p.vx, 0.0f);
        EXPECT_EQ(p.vz, 0.0f);
        if (recovery > 0.0f) {
            EXPECT_EQ(p.movement.stamina, before) << step;
        } else {
            if (first_gain == 0) first_gain = step;
            EXPECT_EQ(p.movement.stamina, std::min(before + 0.23f * dt120, 1.0f)) << step;
        }
    }
    // 0.8 s of recovery is 96 steps at 120 ticks/s.
    EXPECT_GE(first_gain, 97);
    EXPECT_LE(first_gain, 98);
}

struct SpeedCase {
    std::string name;
    float x, z;
    std::function<void(Input&)> buttons;
    float speed;
};

class TopSpeed : public ::testing::TestWithParam<SpeedCase> {};

// The 90 steps are 0.75 s, enough for the speed to settle and for the stance to finish. Going
// prone is the slow part, at 1 / 5.5 + 1 / 3.8 = 0.445 s, or about 54 steps.
TEST_P(TopSpeed, ReachedOnOpenFloor) {
    const SpeedCase& c = GetParam();
    Player p = standing(0.0f, 10.0f);
    Input in = test::walk(p, c.x, c.z);
    c.buttons(in);
    run(p, in, nullptr, 90);
    EXPECT_FLOAT_EQ(::hypotf(p.vx, p.vz), c.speed);
}

// A full diagonal is first scaled back to length 1, giving 4.15 / 1.4142 = 2.934 on each axis. The
// strafe factor of 0.86 is then applied to the sideways part alone, which leaves a total of about
// 3.87.
const float diagonal_k = 4.15f / ::hypotf(1.0f, 1.0f);

// Factors for direction, aim and lean multiply the speed, while stance subtracts from it:
// crouching takes 2.12 off 4.15 and leaves 2.03, and prone takes another 1.18 and leaves 0.85.
// Creeping has its own base of 1.24 with a smaller deduction of 0.3 for crouching.
INSTANTIATE_TEST_SUITE_P(
    Table, TopSpeed,
    ::testing::Values(SpeedCase{"walk", 0.0f, 1.0f, [](Input&) {}, 4.15f},
                      SpeedCase{"back", 0.0f, -1.0f, [](Input&) {}, 4.15f * 0.72f},
                      SpeedCase{"strafe", 1.0f, 0.0f, [](Input&) {}, 4.15f * 0.86f},
                      SpeedCase{"diagonal", 1.0f, 1.0f, [](Input&) {},
                                ::hypotf(diagonal_k * 0.86f, diagonal_k)},
                      SpeedCase{"halfStick", 0.0f, 0.5f, [](Input&) {}, 4.15f * 0.5f},
                      SpeedCase{"sprint", 0.0f, 1.0f, [](Input& in) { in.sprint = true; }, 6.45f},
                      SpeedCase{"crouch", 0.0f, 1.0f, [](Input& in) { in.crouch = true; }, 4.15f - 2.12f},
                      SpeedCase{"prone", 0.0f, 1.0f, [](Input& in) { in.prone = true; }, 4.15f - 2.12f - 1.18f},
                      SpeedCase{"creep", 0.0f, 1.0f, [](Input& in) { in.creep = true; }, 1.24f},
                      SpeedCase{"creepCrouched", 0.0f, 1.0f,
                                [](Input& in) {
                                    in.creep = true;
                                    in.crouch = true;
                                },
                                1.24f - 0.3f},
                      SpeedCase{"aim", 0.0f, 1.0f, [](Input& in) { in.aim = true; }, 4.15f * (1.0f - 0.44f)},
                      SpeedCase{"lean", 0.0f, 1.0f, [](Input& in) { in.lean = 1; }, 4.15f * (1.0f - 0.27f)}),
    [](const ::testing::TestParamInfo<SpeedCase>& info) { return info.param.name; });

TEST(Walk, DirectionFollowsYaw) {
    // Forward is (-sin, -cos); right is (cos, -sin).
    Player p = standing(0.0f, 10.0f, 0.7f);
    // Half a second is enough to reach full speed. The small tolerance allows for the rounding
    // that builds up while the two components approach their targets.
    run(p, test::walk(p, 0.0f, 1.0f), nullptr, 60);
    EXPECT_NEAR(p.vx, -::sinf(0.7f) * 4.15f, 1e-4f);
    EXPECT_NEAR(p.vz, -::cosf(0.7f) * 4.15f, 1e-4f);

    Player q = standing(0.0f, 10.0f, 0.7f);
    run(q, test::walk(q, 1.0f, 0.0f), nullptr, 60);
    EXPECT_NEAR(q.vx, ::cosf(0.7f) * 4.15f * 0.86f, 1e-4f);
    EXPECT_NEAR(q.vz, -::sinf(0.7f) * 4.15f * 0.86f, 1e-4f);
}

TEST(Walk, FirstStepAcceleration) {
    Player p = standing(0.0f, 10.0f);
    move_player(p, test::walk(p, 0.0f, 1.0f), nullptr, dt120);
    // From rest: wanted (0, -4.15), limited to 20 m/s^2.
    const float f = std::min(20.0f * dt120 / std::max(::hypotf(0.0f, -4.15f), 0.00001f), 1.0f);
    EXPECT_EQ(p.vz, 0.0f + -4.15f * f);
    // Position uses the velocity after acceleration, so the player already moves in the first
    // step.
    EXPECT_EQ(p.z, 10.0f + p.vz * dt120);

    // Reversing brakes at 26 m/s^2.
    Player q = standing(0.0f, 10.0f);
    // Moving backwards at 4 while asking for forward selects the braking limit: 26 / 120 = 0.2167
    // comes off, and vz falls to about 3.783.
    q.vz = 4.0f;
    move_player(q, test::walk(q, 0.0f, 1.0f), nullptr, dt120);
    const float dvz = -4.15f - 4.0f;
    const float g = std::min(26.0f * dt120 / std::max(::hypotf(0.0f, dvz), 0.00001f), 1.0f);
    EXPECT_EQ(q.vz, 4.0f + dvz * g);
}

// In the air the velocity is kept when there is no input, in contrast to the floor. With input,
// the same vector limit applies at just 3.6 m/s^2.
TEST(Walk, AirControl) {
    Player drifting = standing(0.0f, 10.0f, 0.0f, 1.0f);
    drifting.grounded = false;
    drifting.vx = 3.0f;
    move_player(drifting, test::walk(drifting, 0.0f, 0.0f), nullptr, dt120);
    EXPECT_EQ(drifting.vx, 3.0f) << "no input in the air keeps the velocity";
    EXPECT_EQ(drifting.vy, 0.0f - 24.0f * dt120);

    Player steering = standing(0.0f, 10.0f, 0.0f, 1.0f);
    steering.grounded = false;
    steering.vx = 3.0f;
    move_player(steering, test::walk(steering, 0.0f, 1.0f), nullptr, dt120);
    const float dvx = 0.0f - 3.0f;
    const float dvz = -4.15f;
    // The wanted change (-3, -4.15) has length 5.12 and one step allows 0.03, so both parts shrink
    // by the same factor of 0.00586: vx drops to about 2.982 and vz to about -0.024.
    const float f = std::min(3.6f * dt120 / std::max(::hypotf(dvx, dvz), 0.00001f), 1.0f);
    EXPECT_EQ(steering.vx, 3.0f + dvx * f);
    EXPECT_EQ(steering.vz, 0.0f + dvz * f);
}

TEST(Fall, LandsOnTheFloorAndOnTops) {
    Player p = standing(0.0f, 10.0f, 0.0f, 2.0f);
    p.grounded = false;
    move_player(p, test::walk(p, 0.0f, 0.0f), nullptr, dt120);
    EXPECT_EQ(p.vy, -24.0f * dt120);
    EXPECT_EQ(p.y, 2.0f + p.vy * dt120);
    // Falling 2 m takes about sqrt(2 * 2 / 24) = 0.41 s, or some 49 steps, so 100 leaves ample
    // time to land and settle.
    run(p, test::walk(p, 0.0f, 0.0f), nullptr, 100);
    EXPECT_TRUE(p.grounded);
    EXPECT_EQ(p.y, 0.0f);

    // Standing on a concrete block top, within the footprint grown by the radius.
    const Aabb& block = arena::geometry()[3];
    // The centre of the player is already 0.33 beyond the block, but support reaches 0.34 past the
    // edge. The companion below, at 0.35, is just outside and falls.
    Player top = standing(block.max_x + 0.33f, 11.6f, 0.0f, block.max_y);
    move_player(top, test::walk(top, 0.0f, 0.0f), nullptr, dt120);
    EXPECT_TRUE(top.grounded);
    EXPECT_EQ(top.y, block.max_y);

    // Beyond the grown footprint the player falls.
    Player edge = standing(block.max_x + 0.35f, 11.6f, 0.0f, block.max_y);
    move_player(edge, test::walk(edge, 0.0f, 0.0f), nullptr, dt120);
    EXPECT_FALSE(edge.grounded);
    EXPECT_LT(edge.y, block.max_y);
}

TEST(Stance, MovesAtItsRates) {
    Player p = standing(0.0f, 10.0f);
    Input crouch = test::walk(p, 0.0f, 0.0f);
    crouch.crouch = true;
    move_player(p, crouch, nullptr, dt120);
    // Between standing and crouching, stance changes by 5.5 / 120 = 0.0458 per step, so 22 steps
    // complete it and the 40 below also check that it stops at 1.
    EXPECT_EQ(p.movement.stance, 0.0f + 5.5f * dt120);
    EXPECT_TRUE(p.crouch);
    run(p, crouch, nullptr, 40);
    EXPECT_EQ(p.movement.stance, 1.0f);

    Input prone = test::walk(p, 0.0f, 0.0f);
    prone.prone = true;
    prone.crouch = true;
    move_player(p, prone, nullptr, dt120);
    // Beyond crouched, the rate drops to 3.8, or 0.0317 per step. The step from 1 to 2 takes 32
    // steps, which the 60 below cover.
    EXPECT_EQ(p.movement.stance, 1.0f + 3.8f * dt120);
    EXPECT_FALSE(p.crouch) << "prone overrides crouch";
    run(p, prone, nullptr, 60);
    EXPECT_EQ(p.movement.stance, 2.0f);

    // Standing up from prone: 3.8 while above 1, then 5.5.
    const Input stand = test::walk(p, 0.0f, 0.0f);
    move_player(p, stand, nullptr, dt120);
    EXPECT_EQ(p.movement.stance, 2.0f - 3.8f * dt120);
    // Placed exactly on the boundary, since stepping down from 2 would probably not hit 1 exactly.
    // At 1 the faster rate already applies on the way up to standing.
    p.movement.stance = 1.0f;
    move_player(p, stand, nullptr, dt120);
    EXPECT_EQ(p.movement.stance, 1.0f - 5.5f * dt120);

    // In the air the stance does not change.
    Player air = standing(0.0f, 10.0f, 0.0f, 2.0f);
    air.grounded = false;
    move_player(air, crouch, nullptr, dt120);
    EXPECT_EQ(air.movement.stance, 0.0f);
}

TEST(Aim, BlendAndBlockers) {
    Player p = standing(0.0f, 10.0f);
    Input aim = test::walk(p, 0.0f, 0.0f);
    aim.aim = true;
    move_player(p, aim, nullptr, dt120);
    // One step of blending in gives 5 / 120 = 0.0417. That is little enough for a single blocked
    // step to bring it back to 0, where it has to stop rather than go negative.
    EXPECT_EQ(p.movement.aim, 0.0f + 5.0f * dt120);

    Input reloading = aim;
    reloading.reload = true;
    move_player(p, reloading, nullptr, dt120);
    EXPECT_EQ(p.movement.aim, 0.0f) << "reloading blends back";

    Player busy = standing(0.0f, 10.0f);
    // The reload already in progress blocks aiming without any button held. The case before it
    // shows that the reload button has the same effect in the step in which it is pressed.
    busy.reload = 1.0f;
    move_player(busy, aim, nullptr, dt120);
    EXPECT_EQ(busy.movement.aim, 0.0f);
}

// ---------------------------------------------------------------------------------------
// Walls and the other player

struct WallCase {
    std::string name;
    float x, z, ax, az;  // start and input (yaw 0: forward is -z, right is +x)
    bool on_x;           // the blocked axis
    float limit;
};

class Walls : public ::testing::TestWithParam<WallCase> {};

// The blocked axis must sit exactly on the limit with its speed cleared, while the other axis
// keeps moving. If both were stopped together, players would stick to walls they touch at an
// angle.
TEST_P(Walls, StopAtTheClampAndSlide) {
    const WallCase& c = GetParam();
    Player p = standing(c.x, c.z);
    const Input in = test::walk(p, c.ax, c.az);
    run(p, in, nullptr, 60);
    if (c.on_x) {
        EXPECT_EQ(p.x, c.limit);
        EXPECT_EQ(p.vx, 0.0f);
        EXPECT_NE(p.vz, 0.0f) << "slides along the wall";
        EXPECT_NE(p.z, c.z);
    } else {
        EXPECT_EQ(p.z, c.limit);
        EXPECT_EQ(p.vz, 0.0f);
        EXPECT_NE(p.vx, 0.0f) << "slides along the wall";
        EXPECT_NE(p.x, c.x);
    }
}

// The limits are the wall faces moved in by the player's 0.34: 14 - 0.34 = 13.66 along x and 18 -
// 0.34 = 17.66 along z.
INSTANTIATE_TEST_SUITE_P(Table, Walls,
                         ::testing::Values(WallCase{"east", 13.0f, 10.0f, 1.0f, 0.3f, true, 13.66f},
                                           WallCase{"west", -13.0f, -10.0f, -1.0f, -0.3f, true, -13.66f},
                                           WallCase{"north", 0.0f, 17.0f, 0.3f, -1.0f, false, 17.66f},
                                           WallCase{"south", 0.0f, -17.0f, -0.3f, 1.0f, false, -17.66f}),
                         [](const ::testing::TestParamInfo<WallCase>& info) { return info.param.name; });

TEST(Collision, BoxFaceStopsAtRadius) {
    // Walking into the centre block stops 0.34 from its face.
    const Aabb& block = arena::geometry()[0];
    Player p = standing(0.0f, 3.0f);
    // Exact equality is possible because a blocked player is placed on the grown face instead of
    // just having the step cancelled, which would leave a gap that depends on the approach.
    run(p, test::walk(p, 0.0f, 1.0f), nullptr, 120);
    EXPECT_EQ(p.z, block.max_z + 0.34f);
    EXPECT_EQ(p.vz, 0.0f);

    // Boxes below the feet do not block.
    Player above = standing(0.0f, block.max_z + 0.4f, 0.0f, block.max_y + 0.05f);
    above.grounded = false;
    above.vz = -12.0f;
    move_player(above, test::walk(above, 0.0f, 0.0f), nullptr, dt120);
    EXPECT_EQ(above.z, (block.max_z + 0.4f) + -12.0f * dt120);
    EXPECT_LT(above.z, block.max_z + 0.34f);
}

TEST(Collision, WithinEpsilonOfTheFaceIsHeldAtIt) {
    // A hair inside the grown face still counts as outside: pushed back onto the face.
    const Aabb& block = arena::geometry()[0];
    // The start is 0.000004 past the grown face. Without a tolerance, rounding could make a player
    // resting against a box count as inside it, and inside a box movement is not blocked, so they
    // could walk through.
    const float lo = block.min_z - 0.34f;
    Player below = standing(0.0f, lo + 0.000004f);
    move_player(below, test::walk(below, 0.0f, -1.0f), nullptr, dt120);  // backward, toward +z
    EXPECT_EQ(below.z, lo);
    EXPECT_EQ(below.vz, 0.0f);

    const float hi = block.max_z + 0.34f;
    Player above = standing(0.0f, hi - 0.000004f);
    move_player(above, test::walk(above, 0.0f, 1.0f), nullptr, dt120);
    EXPECT_EQ(above.z, hi);
    EXPECT_EQ(above.vz, 0.0f);
}

TEST(Collision, InsideAGrownBoxMovesFreely) {
    // Already overlapping the grown block: not pushed, and may walk out.
    const Aabb& block = arena::geometry()[0];
    // The player is 0.14 deep in the grown box, far beyond the rounding tolerance. Blocking here
    // would trap anyone who ends up overlapping a box, so walking out has to work normally.
    Player p = standing(0.0f, block.max_z + 0.2f);
    move_player(p, test::walk(p, 0.0f, -1.0f), nullptr, dt120);
    EXPECT_GT(p.z, block.max_z + 0.2f);
    EXPECT_NE(p.vz, 0.0f);
}

struct ApartCase {
    std::string name;
    float cross;  // the blocker's offset across the direction of travel
    bool blocked;
};

class PlayersApart : public ::testing::TestWithParam<ApartCase> {};

// Unblocked, 90 steps carry the player about 2.7 m, enough to get from z 10 past the other at z 8.
// A blocked player stops at 8.68, which is two radii of 0.34 away.
TEST_P(PlayersApart, Stop068Apart) {
    const ApartCase& c = GetParam();
    const Player other = standing(c.cross, 8.0f);
    Player p = standing(0.0f, 10.0f);
    run(p, test::walk(p, 0.0f, 1.0f), &other, 90);
    if (c.blocked) {
        EXPECT_EQ(p.z, 8.0f + 0.68f);
        EXPECT_EQ(p.vz, 0.0f);
    } else {
        EXPECT_LT(p.z, 8.0f);
    }
}

// The last three offsets bracket the sideways tolerance: 0.67998 still collides, but 0.679995,
// only 0.000005 short of 0.68, counts as passing by. This lets players brush past each other
// without catching on rounding.
INSTANTIATE_TEST_SUITE_P(Table, PlayersApart,
                         ::testing::Values(ApartCase{"headOn", 0.0f, true}, ApartCase{"offset067", 0.67f, true},
                                           ApartCase{"offsetMinus067", -0.67f, true},
                                           ApartCase{"offset067998", 0.67998f, true},
                                           ApartCase{"offset0679995", 0.679995f, false},
                                           ApartCase{"offset068", 0.68f, false}),
                         [](const ::testing::TestParamInfo<ApartCase>& info) { return info.param.name; });

// The same rule with the axes swapped, since x and z are resolved separately and both have to take
// the other player into account.
TEST(Collision, OtherPlayerBlocksAlongX) {
    const Player other = standing(0.0f, 10.0f);
    Player p = standing(-2.0f, 10.0f);
    run(p, test::walk(p, 1.0f, 0.0f), &other, 90);
    EXPECT_EQ(p.x, 0.0f - 0.68f);
    EXPECT_EQ(p.vx, 0.0f);
}

// ---------------------------------------------------------------------------------------
// Lean

struct LeanCase {
    std::string name;
    float x, z, yaw;
    std::int8_t lean;
    std::size_t wall;
};

class LeanAtWall : public ::testing::TestWithParam<LeanCase> {};

// A free lean takes 1 / 6 s, or 20 steps, so after 40 steps the wall is what limits it. Full lean
// moves the eye 0.42 sideways; with 0.13 of room, lean stops at 0.13 / 0.42, about 0.31.
TEST_P(LeanAtWall, LimitedToTheFreeDistance) {
    const LeanCase& c = GetParam();
    Player p = standing(c.x, c.z, c.yaw);
    Input in = test::walk(p, 0.0f, 0.0f);
    in.lean = c.lean;
    run(p, in, nullptr, 40);
    const Aabb& w = arena::geometry()[c.wall];
    // Free distance from the feet to the wall face moved in by 0.21, along the lean.
    float free = 0.0f;
    // The four walls face different ways, so each needs its own sign and axis. Sideways to the
    // right is (cos, -sin) of the yaw, which is why leaning right at yaw pi/2 goes towards -z and
    // into the south wall.
    if (c.wall == 1) free = (w.min_x - 0.21f) - c.x;
    if (c.wall == 15) free = c.x - (w.max_x + 0.21f);
    if (c.wall == 2) free = (w.min_z - 0.21f) - c.z;
    if (c.wall == 16) free = c.z - (w.max_z + 0.21f);
    EXPECT_FLOAT_EQ(p.movement.lean, static_cast<float>(c.lean) * free / 0.42f);
}

INSTANTIATE_TEST_SUITE_P(Table, LeanAtWall,
                         ::testing::Values(LeanCase{"rightIntoEast", 13.66f, 10.0f, 0.0f, 1, 1},
                                           LeanCase{"leftIntoWest", -13.66f, -10.0f, 0.0f, -1, 15},
                                           LeanCase{"leftIntoEastFacingBack", 13.66f, 10.0f, test::pi, -1, 1},
                                           LeanCase{"rightIntoSouth", 0.0f, -17.66f, 1.5707964f, 1, 16},
                                           LeanCase{"leftIntoNorth", 0.0f, 17.66f, 1.5707964f, -1, 2}),
                         [](const ::testing::TestParamInfo<LeanCase>& info) { return info.param.name; });

TEST(Lean, ExampleAtTheEastWall) {
    Player p = standing(13.66f, 10.0f);
    Input in = test::walk(p, 0.0f, 0.0f);
    in.lean = 1;
    run(p, in, nullptr, 40);
    // The wall face at 14 moved in by 0.21 leaves 13.79 - 13.66 of room.
    const float d = ((14.0f - 0.21f) - 13.66f) / 1.0f;
    // At yaw 0 the sideways direction is exactly +x, so this case can demand bit equality where
    // the table allows for rounding at other yaws.
    EXPECT_EQ(p.movement.lean, 1.0f * d / 0.42f);
}

TEST(Lean, FreeAndBlocked) {
    Player p = standing(0.0f, 10.0f);
    Input in = test::walk(p, 0.0f, 0.0f);
    // If the amount counted, this step would give five times the lean; it must give 6 / 120 =
    // 0.05.
    in.lean = 5;  // only the sign counts
    move_player(p, in, nullptr, dt120);
    EXPECT_EQ(p.movement.lean, 0.0f + 6.0f * dt120);
    run(p, in, nullptr, 30);
    EXPECT_EQ(p.movement.lean, 1.0f);

    Input prone = in;
    // The stance is still upright here, so it is the held button that ends the lean, before the
    // body has gone down. The lean then returns at the same rate at which it came.
    prone.prone = true;
    move_player(p, prone, nullptr, dt120);
    EXPECT_EQ(p.movement.lean, 1.0f - 6.0f * dt120) << "prone held: no lean";

    Player crouched_lean = standing(0.0f, 10.0f);
    crouched_lean.movement.stance = 1.0f;
    Input crouch = test::walk(crouched_lean, 0.0f, 0.0f);
    crouch.crouch = true;
    crouch.lean = -1;
    move_player(crouched_lean, crouch, nullptr, dt120);
    EXPECT_EQ(crouched_lean.movement.lean, 0.0f - 6.0f * dt120) << "fully crouched may lean";

    Player low = standing(0.0f, 10.0f);
    // From 1.5 one step of rising leaves about 1.468, still above crouched, so no lean may begin
    // although prone is not held.
    low.movement.stance = 1.5f;
    Input crouched = test::walk(low, 0.0f, 0.0f);
    crouched.prone = false;
    crouched.crouch = true;
    crouched.lean = -1;
    move_player(low, crouched, nullptr, dt120);
    EXPECT_EQ(low.movement.lean, 0.0f) << "stance above 1: no lean";
}

// ---------------------------------------------------------------------------------------
// Eye point

TEST(Eye, HeightsByStance) {
    struct Row {
        float stance, height;
    };
    for (const Row r : {Row{0.0f, 1.61f}, Row{1.0f, 1.61f - 0.53f}, Row{2.0f, 1.61f - 0.53f - 0.65f}}) {
        Player p = standing(1.0f, 10.0f, 0.0f, 0.5f);
        p.movement.stance = r.stance;
        // The expected heights are left as chains of subtractions, matching the order in which the
        // eye height is built. The rounded figures 1.08 and 0.43 are checked separately, with
        // tolerance.
        EXPECT_EQ(eye_position(p)[1], r.height + 0.5f) << r.stance;
    }
    EXPECT_FLOAT_EQ(1.61f - 0.53f, 1.08f);
    EXPECT_FLOAT_EQ(1.61f - 0.53f - 0.65f, 0.43f);
}

TEST(Eye, StandingAndLeaning) {
    Player p = standing(1.0f, 10.0f, 0.4f);
    EXPECT_EQ(eye_position(p), (std::array<float, 3>{1.0f, 1.61f, 10.0f}));
    p.movement.lean = -0.5f;
    const float S = ::sinf(0.4f);
    const float C = ::cosf(0.4f);
    const float l = -0.5f;
    const auto e = eye_position(p);
    EXPECT_EQ(e[0], 1.0f + C * (0.42f * l));
    // Leaning lowers the eye with the square of the lean, so both sides dip equally: at -0.5 it is
    // 0.25 * 0.12 = 0.03, giving a height of 1.58. The zero terms stand for the stance. Sideways
    // the eye moves 0.21 to the left.
    EXPECT_EQ(e[1], (1.61f - 0.53f * 0.0f - 0.65f * 0.0f - (l * l) * 0.12f) + 0.0f);
    EXPECT_EQ(e[2], 10.0f - (0.42f * l) * S);
}

TEST(Eye, ProneReachesForwardUnlessABoxIsCloser) {
    Player open = standing(0.0f, 10.0f, 0.3f);
    open.movement.stance = 2.0f;
    const auto e = eye_position(open);
    // Fully prone, the eye lies 0.68 ahead of the feet along the view, since the body is stretched
    // out forward.
    EXPECT_EQ(e[0], 0.0f - ::sinf(0.3f) * 0.68f);
    EXPECT_EQ(e[2], 10.0f - ::cosf(0.3f) * 0.68f);

    // Facing the south wall from 0.13 of its face grown by 0.21.
    Player near = standing(0.0f, -17.66f, 0.0f);
    near.movement.stance = 2.0f;
    const float face = arena::geometry()[16].max_z + 0.21f;
    // The reach is cut to the distance to the wall grown by 0.21, here about 0.13 instead of 0.68.
    // That keeps the eye 0.21 away from the wall rather than behind it.
    const float reach = (face - -17.66f) / -1.0f;
    EXPECT_EQ(eye_position(near)[2], -17.66f - 1.0f * reach);

    // Half prone reaches half as far.
    Player half = standing(0.0f, 10.0f, 0.0f);
    half.movement.stance = 1.5f;
    // The reach grows with the part of the stance above crouched, so 1.5 gives half of 0.68, which
    // is 0.34, and the eye ends up at z 9.66.
    EXPECT_EQ(eye_position(half)[2], 10.0f - 1.0f * (0.68f * 0.5f));
}

// ---------------------------------------------------------------------------------------
// Movement::valid

struct ValidCase {
    std::string name;
    std::function<void(Movement&)> change;
    bool valid;
};

class MovementValid : public ::testing::TestWithParam<ValidCase> {};

// A default Movement must be valid, as the atRest case shows. The other cases change it, so a
// wrong verdict points at the values they set.
TEST_P(MovementValid, Ranges) {
    Movement m;
    GetParam().change(m);
    EXPECT_EQ(m.valid(), GetParam().valid);
}

// A climb within all limits: rise 1.32, span 1 along z, progress 0.5. Cases that break one number
// of it show that this number alone causes the refusal.
Climb good_climb() { return Climb{{1.0f, 0.0f, 2.0f}, {1.0f, 1.32f, 1.0f}, 0.5f}; }

// The limits themselves are accepted, as with stance 2 and lean -1, and values just past them are
// not. The NaN cases matter because a NaN fails both x < lo and x > hi, so a check that merely
// looks for values out of range would let it through.
INSTANTIATE_TEST_SUITE_P(
    Table, MovementValid,
    ::testing::Values(
        ValidCase{"atRest", [](Movement&) {}, true},
        ValidCase{"prone", [](Movement& m) { m.stance = 2.0f; }, true},
        ValidCase{"stance21", [](Movement& m) { m.stance = 2.1f; }, false},
        ValidCase{"stanceNegative", [](Movement& m) { m.stance = -0.01f; }, false},
        ValidCase{"stanceNaN", [](Movement& m) { m.stance = nan; }, false},
        ValidCase{"leanMinus1", [](Movement& m) { m.lean = -1.0f; }, true},
        ValidCase{"leanMinus101", [](Movement& m) { m.lean = -1.01f; }, false},
        ValidCase{"leanNaN", [](Movement& m) { m.lean = nan; }, false},
        ValidCase{"aim101", [](Movement& m) { m.aim = 1.01f; }, false},
        ValidCase{"staminaNegative", [](Movement& m) { m.stamina = -0.01f; }, false},
        ValidCase{"staminaNaN", [](Movement& m) { m.stamina = nan; }, false},
        ValidCase{"recovery101", [](Movement& m) { m.recovery = 1.01f; }, false},
        ValidCase{"climbGood", [](Movement& m) { m.climb = good_climb(); }, true},
        ValidCase{"climbProgress101",
                  [](Movement& m) {
                      m.climb = good_climb();
                      m.climb->progress = 1.01f;
                  },
                  false},
        ValidCase{"climbRise005",
                  [](Movement& m) {
                      m.climb = good_climb();
                      // The start height is 0, so the end height is the rise. 0.05 is too small a
                      // step to count as a climb.
                      m.climb->end[1] = 0.05f;
                  },
                  false},
        ValidCase{"climbRise14",
                  [](Movement& m) {
                      m.climb = good_climb();
                      // Just above the highest rise that can be climbed, 1.35.
                      m.climb->end[1] = 1.4f;
                  },
                  false},
        ValidCase{"climbSpan11",
                  [](Movement& m) {
                      m.climb = good_climb();
                      // Start and end share the same x, so the span is the z difference alone,
                      // here 1.1. It is too long, while 1.08 below is accepted; the longest climb
                      // started in these tests spans 0.47 + 0.6 = 1.07.
                      m.climb->end[2] = 2.0f - 1.1f;
                  },
                  false},
        ValidCase{"climbSpan108",
                  [](Movement& m) {
                      m.climb = good_climb();
                      m.climb->end[2] = 2.0f - 1.08f;
                  },
                  true},
        ValidCase{"climbCoordinate32",
                  [](Movement& m) {
                      // Both ends are moved together so that rise and span stay legal and the
                      // coordinate of 32 is the sole reason for refusal. Changing one end of
                      // good_climb would break the span as well. The limit is exclusive, as 31.99
                      // passes below.
                      m.climb = Climb{{32.0f, 0.0f, 2.0f}, {32.0f, 1.32f, 1.0f}, 0.5f};
                  },
                  false},
        ValidCase{"climbCoordinateMinus32",
                  [](Movement& m) {
                      // The negative side has the same exclusive limit. The end at -31.5 is within
                      // range, so a single coordinate at the limit is enough to refuse the climb.
                      m.climb = Climb{{1.0f, 0.0f, -32.0f}, {1.0f, 1.32f, -31.5f}, 0.5f};
                  },
                  false},
        ValidCase{"climbCoordinate3199",
                  [](Movement& m) {
                      m.climb = Climb{{31.99f, 0.0f, 2.0f}, {31.99f, 1.32f, 1.0f}, 0.5f};
                  },
                  true},
        ValidCase{"climbStartNaN",
                  [](Movement& m) {
                      m.climb = good_climb();
                      m.climb->start[0] = nan;
                  },
                  false}),
    [](const ::testing::TestParamInfo<ValidCase>& info) { return info.param.name; });

}  // namespace
}  // namespace morvel
