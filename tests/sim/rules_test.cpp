// Rule bounds and the initial state of a match.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "morvel_sim/types.h"
#include "scene.h"

namespace morvel {
namespace {

// Checks which rule values a match accepts, what the defaults are and how a match starts from
// them. The table cases each change a default Rules and compare valid() with the expected answer,
// so a case also leans on the defaults that the Defaults test pins. The state tests pass their own
// Rules to initial_state and hand both players to expect_spawned, which compares movement with a
// default Movement, whose values the AtRest test fixes in turn. No state is shared between tests,
// so they can run in any order.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// One row of the bounds table. The change runs on a freshly built Rules, so fields it does not
// touch keep their defaults; a row that sets only snapshotRate is judged against the default
// tickRate of 120.
struct RulesCase {
    std::string name;
    std::function<void(Rules&)> change;
    bool valid;
};

class RulesBounds : public ::testing::TestWithParam<RulesCase> {};

// The defaults must be valid themselves, as the "defaults" row checks. Otherwise the rows
// expecting false would pass whatever their change did.
TEST_P(RulesBounds, Valid) {
    Rules r;
    GetParam().change(r);
    EXPECT_EQ(r.valid(), GetParam().valid);
}

// Most bounds are tested as a pair, the last value accepted and one just past it, such as goal 50
// and 51. NaN needs its own rows because every ordered comparison with it is false: a check
// written as "reject if below or above" would let it through. The rates are judged together: 60
// ticks with 120 snapshots fails, while 60 with 60 passes, and 45 does not divide 120. Case names
// may hold only letters, digits and underscores, so 30.001 is spelled 30001.
INSTANTIATE_TEST_SUITE_P(
    Table, RulesBounds,
    ::testing::Values(
        RulesCase{"defaults", [](Rules&) {}, true},
        RulesCase{"goal0", [](Rules& r) { r.goal = 0; }, false},
        RulesCase{"goal1", [](Rules& r) { r.goal = 1; }, true},
        RulesCase{"goal50", [](Rules& r) { r.goal = 50; }, true},
        RulesCase{"goal51", [](Rules& r) { r.goal = 51; }, false},
        RulesCase{"goalMax", [](Rules& r) { r.goal = 0xFFFFFFFFu; }, false},
        RulesCase{"roundTimeHalf", [](Rules& r) { r.roundTime = 0.5f; }, false},
        RulesCase{"roundTime1", [](Rules& r) { r.roundTime = 1.0f; }, true},
        RulesCase{"roundTime600", [](Rules& r) { r.roundTime = 600.0f; }, true},
        RulesCase{"roundTimeAbove600", [](Rules& r) { r.roundTime = 600.001f; }, false},
        RulesCase{"roundTimeNaN", [](Rules& r) { r.roundTime = nan; }, false},
        RulesCase{"roundTimeInf", [](Rules& r) { r.roundTime = inf; }, false},
        RulesCase{"countdown0", [](Rules& r) { r.countdown = 0.0f; }, true},
        RulesCase{"countdown30", [](Rules& r) { r.countdown = 30.0f; }, true},
        RulesCase{"countdown30001", [](Rules& r) { r.countdown = 30.001f; }, false},
        RulesCase{"countdownNegative", [](Rules& r) { r.countdown = -0.001f; }, false},
        RulesCase{"countdownNaN", [](Rules& r) { r.countdown = nan; }, false},
        RulesCase{"countdownInf", [](Rules& r) { r.countdown = inf; }, false},
        RulesCase{"freezeTime0", [](Rules& r) { r.freezeTime = 0.0f; }, true},
        RulesCase{"freezeTime30", [](Rules& r) { r.freezeTime = 30.0f; }, true},
        RulesCase{"freezeTime30001", [](Rules& r) { r.freezeTime = 30.001f; }, false},
        RulesCase{"freezeTimeNegative", [](Rules& r) { r.freezeTime = -1.0f; }, false},
        RulesCase{"freezeTimeNaN", [](Rules& r) { r.freezeTime = nan; }, false},
        RulesCase{"roundEnd0", [](Rules& r) { r.roundEnd = 0.0f; }, true},
        RulesCase{"roundEnd30", [](Rules& r) { r.roundEnd = 30.0f; }, true},
        RulesCase{"roundEnd30001", [](Rules& r) { r.roundEnd = 30.001f; }, false},
        RulesCase{"roundEndNaN", [](Rules& r) { r.roundEnd = nan; }, false},
        RulesCase{"roundEndMinusInf", [](Rules& r) { r.roundEnd = -inf; }, false},
        RulesCase{"tick60snap120", [](Rules& r) { r.tickRate = 60; r.snapshotRate = 120; }, false},
        RulesCase{"tick60snap60", [](Rules& r) { r.tickRate = 60; r.snapshotRate = 60; }, true},
        RulesCase{"tick60snap20", [](Rules& r) { r.tickRate = 60; r.snapshotRate = 20; }, true},
        RulesCase{"tick90", [](Rules& r) { r.tickRate = 90; }, false},
        RulesCase{"tick0", [](Rules& r) { r.tickRate = 0; }, false},
        RulesCase{"tick120snap120", [](Rules& r) { r.snapshotRate = 120; }, true},
        RulesCase{"snap20", [](Rules& r) { r.snapshotRate = 20; }, true},
        RulesCase{"snap30", [](Rules& r) { r.snapshotRate = 30; }, true},
        RulesCase{"snap0", [](Rules& r) { r.snapshotRate = 0; }, false},
        RulesCase{"snap45", [](Rules& r) { r.snapshotRate = 45; }, false},
        RulesCase{"snap240", [](Rules& r) { r.snapshotRate = 240; }, false},
        RulesCase{"rewind0", [](Rules& r) { r.maxRewindMs = 0; }, true},
        RulesCase{"rewind200", [](Rules& r) { r.maxRewindMs = 200; }, true},
        RulesCase{"rewind201", [](Rules& r) { r.maxRewindMs = 201; }, false},
        RulesCase{"timeout49", [](Rules& r) { r.inputTimeoutMs = 49; }, false},
        RulesCase{"timeout50", [](Rules& r) { r.inputTimeoutMs = 50; }, true},
        RulesCase{"timeout1000", [](Rules& r) { r.inputTimeoutMs = 1000; }, true},
        RulesCase{"timeout1001", [](Rules& r) { r.inputTimeoutMs = 1001; }, false}),
    [](const ::testing::TestParamInfo<RulesCase>& info) { return info.param.name; });

// Exact comparison works here because each float default, such as 60 or 3, has an exact binary
// value. Changing a default also shifts the table rows above and the step tests that count ticks
// from it.
TEST(Rules, Defaults) {
    const Rules r;
    EXPECT_EQ(r.goal, 5u);
    EXPECT_EQ(r.roundTime, 60.0f);
    EXPECT_EQ(r.countdown, 3.0f);
    EXPECT_EQ(r.freezeTime, 0.0f);
    EXPECT_EQ(r.roundEnd, 3.0f);
    EXPECT_TRUE(r.postRoundMove);
    EXPECT_TRUE(r.postRoundActions);
    EXPECT_FALSE(r.swapSides);
    EXPECT_TRUE(r.healthTiebreak);
    EXPECT_EQ(r.tickRate, 120u);
    EXPECT_EQ(r.snapshotRate, 60u);
    EXPECT_EQ(r.inputTimeoutMs, 250u);
    EXPECT_EQ(r.maxRewindMs, 100u);
}

// The expected value is a default Input with only the view set, and the whole object is compared,
// so a button or axis left on by neutral_input fails the test.
TEST(Rules, NeutralInputKeepsOnlyTheView) {
    Input expected;
    expected.yaw = 1.25f;
    expected.pitch = -0.5f;
    EXPECT_EQ(neutral_input(1.25f, -0.5f), expected);
}

// Only z and yaw are parameters because the two spawn ends differ in nothing else. The yaw is
// compared by its bits: plain equality would accept -0.0 for 0.0.
void expect_spawned(const Player& p, float z, float yaw) {
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.y, 0.0f);
    EXPECT_EQ(p.z, z);
    EXPECT_EQ(test::bits(p.yaw), test::bits(yaw));
    EXPECT_EQ(p.pitch, 0.0f);
    EXPECT_EQ(p.vx, 0.0f);
    EXPECT_EQ(p.vy, 0.0f);
    EXPECT_EQ(p.vz, 0.0f);
    EXPECT_EQ(p.hp, 100u);
    EXPECT_EQ(p.ammo, 24u);
    EXPECT_EQ(p.reload, 0.0f);
    EXPECT_EQ(p.cooldown, 0.0f);
    EXPECT_FALSE(p.crouch);
    EXPECT_TRUE(p.grounded);
    EXPECT_EQ(p.movement, Movement{});
    EXPECT_EQ(p.shots, 0u);
    EXPECT_EQ(p.hits, 0u);
    EXPECT_FALSE(p.lastShot);
    EXPECT_FALSE(p.firstSight);
}

// The countdown is 4.5 and not the default 3, so the clock can match only if it was taken from the
// rules passed in.
TEST(InitialState, CountdownFirst) {
    Rules r;
    r.countdown = 4.5f;
    const State s = initial_state(r);
    EXPECT_FALSE(s.sync);
    EXPECT_EQ(s.phase, Phase::countdown);
    EXPECT_EQ(s.time, 4.5f);
    EXPECT_EQ(s.round, 1u);
    // The outer parentheses are needed: without them the preprocessor would split the macro's
    // arguments at the commas of the array type and its braces.
    EXPECT_EQ(s.score, (std::array<std::uint32_t, 2>{0, 0}));
    EXPECT_FALSE(s.winner);
    // Yaw 0 looks toward -z, so the player at z = 15 faces the one at z = -15, who is turned by pi
    // to look back.
    expect_spawned(s.players[0], 15.0f, 0.0f);
    expect_spawned(s.players[1], -15.0f, 3.1415927f);
}

// A zero countdown is skipped outright rather than spending a step in that phase, and the clock
// starts at the full round time. The 90 differs from the default 60 to show where the value comes
// from.
TEST(InitialState, NoCountdownStartsLive) {
    Rules r;
    r.countdown = 0.0f;
    r.roundTime = 90.0f;
    const State s = initial_state(r);
    EXPECT_EQ(s.phase, Phase::live);
    EXPECT_EQ(s.time, 90.0f);
}

// Stamina is the one number here that does not rest at zero: a fresh player starts with it full.
TEST(Movement, AtRest) {
    const Movement m;
    EXPECT_EQ(m.stance, 0.0f);
    EXPECT_EQ(m.lean, 0.0f);
    EXPECT_EQ(m.aim, 0.0f);
    EXPECT_EQ(m.stamina, 1.0f);
    EXPECT_EQ(m.recovery, 0.0f);
    EXPECT_FALSE(m.sprinting || m.creeping || m.steady || m.jumpHeld);
    EXPECT_FALSE(m.climb);
}

// Pins the number behind each enumerator, so inserting or reordering one fails here even though
// code using the names would still compile.
TEST(Enums, Numbering) {
    EXPECT_EQ(static_cast<int>(Phase::countdown), 0);
    EXPECT_EQ(static_cast<int>(Phase::live), 1);
    EXPECT_EQ(static_cast<int>(Phase::roundEnd), 2);
    EXPECT_EQ(static_cast<int>(Phase::finished), 3);
    EXPECT_EQ(static_cast<int>(Difficulty::easy), 0);
    EXPECT_EQ(static_cast<int>(Difficulty::normal), 1);
    EXPECT_EQ(static_cast<int>(Difficulty::hard), 2);
}

}  // namespace
}  // namespace morvel
