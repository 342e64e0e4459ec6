// The practice bot: waypoints, ground paths, sight, reaction and fire windows, distance
// keeping, turning, the mirrored route search.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "morvel_sim/arena.h"
#include "morvel_sim/bot.h"
#include "morvel_sim/movement.h"
#include "morvel_sim/sim.h"
#include "scene.h"

namespace morvel {
namespace {

using test::standing;

constexpr float half_pi = 1.5707964f;

struct LevelRow {
    Difficulty level;
    float cycle, window, reaction, turn_rate, move_scale;
};

constexpr LevelRow level_rows[] = {
    {Difficulty::easy, 1.42f, 0.32f, 0.65f, 2.8f, 0.57f},
    {Difficulty::normal, 1.18f, 0.55f, 0.39f, 4.8f, 0.78f},
    {Difficulty::hard, 1.05f, 0.74f, 0.22f, 7.5f, 0.99f},
};

// Sets the elapsed round time t of a live state.
void set_elapsed(State& s, const Rules& r, float t) { s.time = r.roundTime - t; }

// The world direction of the movement the input asks for (axes turned back by its yaw).
std::array<float, 2> world_motion(const Input& in) {
    const float S = std::sin(in.yaw);
    const float C = std::cos(in.yaw);
    return {C * in.x - S * in.z, -S * in.x - C * in.z};
}

void expect_no_other_buttons(const Input& in) {
    EXPECT_FALSE(in.jump);
    EXPECT_FALSE(in.crouch);
    EXPECT_FALSE(in.prone);
    EXPECT_FALSE(in.creep);
    EXPECT_EQ(in.lean, 0);
    EXPECT_FALSE(in.aim);
    EXPECT_FALSE(in.steady);
}

// ---------------------------------------------------------------------------------------
// Waypoints and ground paths

TEST(Waypoints, SixtySix) {
    const WaypointGraph& g = waypoint_graph();
    ASSERT_EQ(g.waypoints.size(), 66u);
    ASSERT_EQ(g.distances.size(), 66u * 66u);
    EXPECT_EQ(&g, &waypoint_graph()) << "built once";

    // The centre block gives the first four, corners in (x0,z0), (x0,z1), (x1,z0), (x1,z1) order.
    const Aabb& b = arena::geometry()[0];
    const float x0 = (b.min_x - 0.34f) - 0.21f;
    const float x1 = (b.max_x + 0.34f) + 0.21f;
    const float z0 = (b.min_z - 0.34f) - 0.21f;
    const float z1 = (b.max_z + 0.34f) + 0.21f;
    EXPECT_EQ(g.waypoints[0], (Xz{x0, z0}));
    EXPECT_EQ(g.waypoints[1], (Xz{x0, z1}));
    EXPECT_EQ(g.waypoints[2], (Xz{x1, z0}));
    EXPECT_EQ(g.waypoints[3], (Xz{x1, z1}));
}

TEST(Waypoints, InsideTheArenaAndClear) {
    const WaypointGraph& g = waypoint_graph();
    for (const Xz& w : g.waypoints) {
        EXPECT_LT(std::fabs(w.x), 14.0f);
        EXPECT_LT(std::fabs(w.z), 18.0f);
        EXPECT_TRUE(ground_clear(w, w)) << w.x << "," << w.z;
    }
}

TEST(Waypoints, SymmetricUnderTheHalfTurn) {
    const auto& w = waypoint_graph().waypoints;
    for (const Xz& p : w) {
        const bool mirrored = std::any_of(w.begin(), w.end(), [&](const Xz& q) { return q.x == -p.x && q.z == -p.z; });
        EXPECT_TRUE(mirrored) << p.x << "," << p.z;
    }
}

TEST(Waypoints, ShortestDistances) {
    const WaypointGraph& g = waypoint_graph();
    const std::size_t n = g.waypoints.size();
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(g.distance(i, i), 0.0f);
        for (std::size_t j = 0; j < n; ++j) {
            const Xz a = g.waypoints[i];
            const Xz b = g.waypoints[j];
            // Never longer than the straight walk when that is free, never shorter than it.
            const float straight = std::hypot(a.x - b.x, a.z - b.z);
            if (ground_clear(a, b)) {
                EXPECT_LE(g.distance(i, j), straight) << i << "," << j;
            }
            EXPECT_GE(g.distance(i, j), straight * 0.9999f) << i << "," << j;
            EXPECT_TRUE(std::isfinite(g.distance(i, j))) << "every waypoint is reachable";
        }
    }
    // Around the centre block: corner (x0,z1) to (x1,z0) goes via another corner.
    const float side = g.waypoints[1].z - g.waypoints[0].z;
    const float across = g.waypoints[2].x - g.waypoints[0].x;
    EXPECT_FALSE(ground_clear(g.waypoints[1], g.waypoints[2]));
    EXPECT_FLOAT_EQ(g.distance(1, 2), side + across);
}

struct GroundCase {
    std::string name;
    Xz a, b;
    bool clear;
};

class GroundClear : public ::testing::TestWithParam<GroundCase> {};

TEST_P(GroundClear, Paths) {
    const GroundCase& c = GetParam();
    EXPECT_EQ(ground_clear(c.a, c.b), c.clear);
    EXPECT_EQ(ground_clear(c.b, c.a), c.clear) << "either way";
}

// The centre block spans x -1.8..1.8 and z -0.9..0.9; grown by 0.34 it reaches 2.14 and 1.24.
INSTANTIATE_TEST_SUITE_P(
    Table, GroundClear,
    ::testing::Values(GroundCase{"open", {0.0f, 10.0f}, {0.0f, 12.0f}, true},
                      GroundCase{"throughTheBlock", {0.0f, 3.0f}, {0.0f, -3.0f}, false},
                      GroundCase{"diagonalThrough", {-3.0f, -2.0f}, {3.0f, 2.0f}, false},
                      GroundCase{"pastTheCorner", {-3.0f, 1.0f}, {1.0f, 3.0f}, true},
                      GroundCase{"alongTheGrownFace", {-5.0f, 1.24f}, {5.0f, 1.24f}, true},
                      GroundCase{"justInsideTheGrownFace", {-5.0f, 1.2f}, {5.0f, 1.2f}, false},
                      GroundCase{"alongZBeside", {2.15f, -5.0f}, {2.15f, 5.0f}, true},
                      GroundCase{"pointOutside", {0.0f, 1.3f}, {0.0f, 1.3f}, true},
                      GroundCase{"pointInsideGrown", {0.0f, 1.2f}, {0.0f, 1.2f}, false},
                      GroundCase{"pointInsideTheBlock", {0.0f, 0.0f}, {0.0f, 0.0f}, false},
                      GroundCase{"pointByTheWall", {13.8f, 10.0f}, {13.8f, 10.0f}, false},
                      GroundCase{"intoTheContainer", {7.4f, 8.0f}, {7.4f, 2.0f}, false}),
    [](const ::testing::TestParamInfo<GroundCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// Outside live play

class NotLive : public ::testing::TestWithParam<Phase> {};

TEST_P(NotLive, NeutralKeepingTheView) {
    const Rules r;
    State s = test::live_state(standing(0.0f, 12.0f, 0.3f), standing(0.0f, 2.0f, test::pi), r);
    s.phase = GetParam();
    s.players[0].pitch = -0.2f;
    s.players[0].firstSight = 1.5f;
    const State before = s;
    const Input in = bot_input_with_rules(s, 0, Difficulty::hard, r);
    EXPECT_EQ(in, neutral_input(0.3f, -0.2f));
    EXPECT_EQ(s, before);
}

INSTANTIATE_TEST_SUITE_P(Phases, NotLive, ::testing::Values(Phase::countdown, Phase::roundEnd, Phase::finished));

// ---------------------------------------------------------------------------------------
// In sight

// The bot (slot 0) at z = 12 looks straight at the opponent at z = 2, 10 m away.
State sight_scene(const Rules& r) {
    State s = test::live_state(standing(0.0f, 12.0f, 0.0f), standing(0.0f, 2.0f, test::pi), r);
    s.players[0].pitch = std::atan2(-0.45f, 10.0f);  // the aim point 0.45 below the eye
    return s;
}

TEST(Sight, FirstSightIsTheElapsedRoundTime) {
    const Rules r;
    State s = sight_scene(r);
    set_elapsed(s, r, 4.25f);
    bot_input_with_rules(s, 0, Difficulty::normal, r);
    ASSERT_TRUE(s.players[0].firstSight);
    EXPECT_EQ(*s.players[0].firstSight, r.roundTime - s.time);
    EXPECT_FALSE(s.players[1].firstSight);

    set_elapsed(s, r, 5.0f);
    bot_input_with_rules(s, 0, Difficulty::normal, r);
    EXPECT_EQ(*s.players[0].firstSight, r.roundTime - (r.roundTime - 4.25f)) << "kept while in sight";

    // Out of sight behind the centre block it forgets.
    s.players[1] = standing(0.0f, -3.0f, test::pi);
    const Input hidden = bot_input_with_rules(s, 0, Difficulty::normal, r);
    EXPECT_FALSE(s.players[0].firstSight);
    EXPECT_TRUE(hidden.sprint);
    EXPECT_FALSE(hidden.fire);
}

class FireWindows : public ::testing::TestWithParam<LevelRow> {};

TEST_P(FireWindows, ReactionThenBursts) {
    const LevelRow& lv = GetParam();
    const Rules r;
    State s = sight_scene(r);
    const float first = 3.0f;
    std::vector<bool> fire;
    for (int k = 0; k < 900; ++k) {
        set_elapsed(s, r, first + static_cast<float>(k) / 120.0f);
        const Input in = bot_input_with_rules(s, 0, lv.level, r);
        expect_no_other_buttons(in);
        EXPECT_FALSE(in.sprint);
        EXPECT_FALSE(in.reload);
        fire.push_back(in.fire);
    }
    ASSERT_EQ(*s.players[0].firstSight, r.roundTime - (r.roundTime - first));

    // Reaction: at least the level's, at most 0.12 s more.
    std::size_t k = 0;
    while (k < fire.size() && !fire[k]) ++k;
    ASSERT_LT(k, fire.size());
    EXPECT_GE(static_cast<float>(k) / 120.0f, lv.reaction - 1.0f / 120.0f);
    EXPECT_LE(static_cast<float>(k) / 120.0f, lv.reaction + 0.12f + 1.0f / 120.0f);

    // Exactly the ticks the reaction and the burst arithmetic allow (the view is on target).
    const float ph = 0.0f * 1.4f + 1.0f * 3.76f;
    const float fs = first;
    for (std::size_t i = 0; i < fire.size(); ++i) {
        const float t = r.roundTime - (r.roundTime - (first + static_cast<float>(i) / 120.0f));
        const float since = t - fs - (lv.reaction + std::fabs(std::sin(ph + fs)) * 0.12f);
        const bool expected = since >= 0.0f && std::fmod(since, lv.cycle) < lv.window;
        ASSERT_EQ(fire[i], expected) << "tick " << i;
    }

    // Then bursts of the window's length every cycle.
    std::vector<std::size_t> starts;
    std::vector<std::size_t> lengths;
    for (std::size_t i = k; i < fire.size(); ++i) {
        if (fire[i] && (i == 0 || !fire[i - 1])) {
            starts.push_back(i);
            lengths.push_back(0);
        }
        if (fire[i]) ++lengths.back();
    }
    ASSERT_GE(starts.size(), 3u);
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        EXPECT_NEAR(static_cast<float>(starts[i + 1] - starts[i]), lv.cycle * 120.0f, 1.0f);
        EXPECT_NEAR(static_cast<float>(lengths[i]), lv.window * 120.0f, 1.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, FireWindows, ::testing::ValuesIn(level_rows));

struct AimCase {
    std::string name;
    float yaw_off, pitch_off;
    bool fires;
};

class AimLimits : public ::testing::TestWithParam<AimCase> {};

TEST_P(AimLimits, FiresOnlyNearTheAimPoint) {
    const AimCase& c = GetParam();
    const Rules r;
    State s = sight_scene(r);
    s.players[0].yaw += c.yaw_off;
    s.players[0].pitch += c.pitch_off;
    s.players[0].firstSight = 1.0f;
    // Well inside the first fire window for every jitter.
    set_elapsed(s, r, 1.0f + 0.22f + 0.12f + 0.2f);
    const Input in = bot_input_with_rules(s, 0, Difficulty::hard, r);
    EXPECT_EQ(in.fire, c.fires);
}

// Hard's wobble at 10 m stays below 0.032 rad on yaw and 0.012 on pitch.
INSTANTIATE_TEST_SUITE_P(Table, AimLimits,
                         ::testing::Values(AimCase{"onTarget", 0.0f, 0.0f, true},
                                           AimCase{"yawOff01", 0.1f, 0.0f, true},
                                           AimCase{"yawOff02", 0.2f, 0.0f, false},
                                           AimCase{"yawOffMinus02", -0.2f, 0.0f, false},
                                           AimCase{"pitchOff01", 0.0f, 0.1f, true},
                                           AimCase{"pitchOff02", 0.0f, 0.2f, false},
                                           AimCase{"pitchOffMinus02", 0.0f, -0.2f, false}),
                         [](const ::testing::TestParamInfo<AimCase>& info) { return info.param.name; });

struct BandCase {
    std::string name;
    float distance;
    float ahead;
};

class DistanceBand : public ::testing::TestWithParam<BandCase> {};

TEST_P(DistanceBand, ApproachOrRetreat) {
    const BandCase& c = GetParam();
    const Rules r;
    // Along z = 10, the bot at x = -12 facing +x; nothing stands between them.
    State s = test::live_state(standing(-12.0f, 10.0f, -half_pi), standing(-12.0f + c.distance, 10.0f, half_pi), r);
    // Elapsed time where the sideways weave sin(2.7 tt) is 0: tt = 5 pi / 2.7, tt = t + 3.76.
    const float tt = 5.0f * test::pi / 2.7f;
    set_elapsed(s, r, tt - 3.76f);
    const float side = 0.8f * std::tanh(3.0f * std::sin(2.7f * ((r.roundTime - s.time) + 3.76f)));
    ASSERT_LT(std::fabs(side), 1e-4f);

    const Input in = bot_input_with_rules(s, 0, Difficulty::hard, r);
    ASSERT_TRUE(s.players[0].firstSight) << "in sight";
    const auto v = world_motion(in);
    // With no weave the movement lies along the line to the opponent (+x) and its length is
    // the move scale times the ahead factor.
    EXPECT_NEAR(v[0] / 0.99f, c.ahead, 1e-4f);
    EXPECT_NEAR(v[1], 0.0f, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(Table, DistanceBand,
                         ::testing::Values(BandCase{"at8", 8.0f, 0.0f}, BandCase{"at2375", 2.375f, -0.9f},
                                           BandCase{"at1", 1.0f, -0.9f}, BandCase{"at5", 5.0f, -0.48f},
                                           BandCase{"at11", 11.0f, 0.48f}, BandCase{"at13625", 13.625f, 0.9f},
                                           BandCase{"at19", 19.0f, 0.9f}),
                         [](const ::testing::TestParamInfo<BandCase>& info) { return info.param.name; });

TEST(Sight, WeaveIsSideways) {
    const Rules r;
    State s = test::live_state(standing(-12.0f, 10.0f, -half_pi), standing(-4.0f, 10.0f, half_pi), r);
    // sin(2.7 tt) = 1: the full weave of 0.8 tanh 3, with no approach at 8 m.
    const float tt = 0.5f * test::pi / 2.7f + 2.0f * test::pi / 2.7f * 3.0f;
    set_elapsed(s, r, tt - 3.76f);
    const Input in = bot_input_with_rules(s, 0, Difficulty::normal, r);
    const auto v = world_motion(in);
    EXPECT_NEAR(v[0], 0.0f, 1e-4f);
    // The weave (side s) moves along (-dz, dx)/dist = (0, 1) here.
    EXPECT_NEAR(v[1], 0.78f * 0.8f * std::tanh(3.0f), 2e-4f);
}

class AimPoint : public ::testing::TestWithParam<float> {};

TEST_P(AimPoint, BelowTheEyeByStance) {
    // The aim point lies 0.45 below a standing opponent's eye and at a prone one's eye.
    const float stance = GetParam();
    const Rules r;
    State s = sight_scene(r);
    s.players[1].movement.stance = stance;
    const auto e = eye_position(s.players[0]);
    const auto o = eye_position(s.players[1]);
    const float drop = (1.0f - std::max(stance - 1.0f, 0.0f)) * 0.45f;
    const float aim = std::atan2((o[1] - drop) - e[1], std::hypot(o[0] - e[0], o[2] - e[2]));
    s.players[0].pitch = aim;
    const Input in = bot_input_with_rules(s, 0, Difficulty::hard, r);
    // Hard's pitch wobble at 10 m stays below 0.012.
    EXPECT_NEAR(in.pitch, aim, 0.012f);
}

INSTANTIATE_TEST_SUITE_P(Stances, AimPoint, ::testing::Values(0.0f, 1.0f, 1.5f, 2.0f));

// ---------------------------------------------------------------------------------------
// Turning

struct TurnCase {
    std::string name;
    Difficulty level;
    std::uint32_t rate;
    float turn_rate;
};

class TurnLimit : public ::testing::TestWithParam<TurnCase> {};

TEST_P(TurnLimit, PerTick) {
    const TurnCase& c = GetParam();
    Rules r;
    r.tickRate = c.rate;
    r.snapshotRate = 20;
    const float limit = c.turn_rate * (1.0f / static_cast<float>(c.rate));

    // In sight, looking far to the side and up: both angles turn by the limit.
    State s = sight_scene(r);
    s.players[0].yaw = half_pi;
    s.players[0].pitch = 1.0f;
    const Input in = bot_input_with_rules(s, 0, c.level, r);
    EXPECT_EQ(in.yaw, half_pi + -limit);
    EXPECT_EQ(in.pitch, 1.0f + -limit);
    EXPECT_FALSE(in.fire) << "not aimed";

    // Out of sight the bot turns toward its path at the same rate, pitch toward 0.
    State h = test::live_state(standing(0.0f, 3.0f, test::pi), standing(0.0f, -3.0f, 0.0f), r);
    h.players[0].pitch = -1.0f;
    const Input hid = bot_input_with_rules(h, 0, c.level, r);
    EXPECT_FALSE(h.players[0].firstSight);
    // It heads for the corner at (-2.35, 1.45): yaw about 0.99, the short way from pi is down.
    EXPECT_EQ(hid.yaw, test::pi + -limit);
    EXPECT_EQ(hid.pitch, -1.0f + limit);
}

INSTANTIATE_TEST_SUITE_P(Table, TurnLimit,
                         ::testing::Values(TurnCase{"easy", Difficulty::easy, 120, 2.8f},
                                           TurnCase{"normal", Difficulty::normal, 120, 4.8f},
                                           TurnCase{"hard", Difficulty::hard, 120, 7.5f},
                                           TurnCase{"hardAt60", Difficulty::hard, 60, 7.5f}),
                         [](const ::testing::TestParamInfo<TurnCase>& info) { return info.param.name; });

TEST(Turning, WrapsTheShortWayRound) {
    const Rules r;
    State s = sight_scene(r);
    // The opponent is straight ahead (yaw 0); from 6.2 the short way is up through 2 pi.
    s.players[0].yaw = 6.2f;
    const Input in = bot_input_with_rules(s, 0, Difficulty::hard, r);
    EXPECT_GT(in.yaw, 6.2f);
}

// ---------------------------------------------------------------------------------------
// Out of sight

struct ReloadCase {
    std::string name;
    std::uint32_t ammo;
    bool hidden;
    bool reload;
};

class BotReload : public ::testing::TestWithParam<ReloadCase> {};

TEST_P(BotReload, BelowNineRoundsWhenHidden) {
    const ReloadCase& c = GetParam();
    const Rules r;
    State s = sight_scene(r);
    if (c.hidden) s.players[1] = standing(0.0f, -3.0f, 0.0f);
    s.players[0].ammo = c.ammo;
    const Input in = bot_input_with_rules(s, 0, Difficulty::easy, r);
    EXPECT_EQ(in.reload, c.reload);
    EXPECT_EQ(in.sprint, c.hidden);
    expect_no_other_buttons(in);
}

INSTANTIATE_TEST_SUITE_P(Table, BotReload,
                         ::testing::Values(ReloadCase{"hidden8", 8, true, true}, ReloadCase{"hidden0", 0, true, true},
                                           ReloadCase{"hidden9", 9, true, false},
                                           ReloadCase{"hidden24", 24, true, false},
                                           ReloadCase{"inSight0", 0, false, false},
                                           ReloadCase{"inSight8", 8, false, false}),
                         [](const ::testing::TestParamInfo<ReloadCase>& info) { return info.param.name; });

TEST(Route, StraightWhenTheFloorIsFree) {
    // Both players lean so that their eye line crosses the centre block while their feet
    // pass 2.15 from its axis, outside the block grown by the radius.
    const Rules r;
    Player bot = standing(2.15f, 5.0f, 0.0f);
    bot.movement.lean = -1.0f;
    Player opp = standing(2.15f, -5.0f, test::pi);
    opp.movement.lean = 1.0f;
    State s = test::live_state(bot, opp, r);
    const Input in = bot_input_with_rules(s, 0, Difficulty::hard, r);
    EXPECT_FALSE(s.players[0].firstSight) << "out of sight";
    EXPECT_TRUE(in.sprint);
    EXPECT_EQ(in.yaw, 0.0f);
    EXPECT_EQ(in.x, 0.0f);
    EXPECT_EQ(in.z, 0.99f);
}

// The direction (unit length) from p toward q.
std::array<float, 2> toward(Xz p, Xz q) {
    const float len = std::hypot(q.x - p.x, q.z - p.z);
    return {(q.x - p.x) / len, (q.z - p.z) / len};
}

std::array<float, 2> unit(std::array<float, 2> v) {
    const float len = std::hypot(v[0], v[1]);
    return {v[0] / len, v[1] / len};
}

// The bot at (0, 3), the opponent behind the centre block at (0, -3): left and right
// round the block are equally long, so the waypoint order decides.
struct ParityCase {
    std::string name;
    std::size_t slot;
    std::uint32_t round;
    std::size_t waypoint;  // where the bot heads
};

class MirroredSearch : public ::testing::TestWithParam<ParityCase> {};

TEST_P(MirroredSearch, RouteDependsOnParity) {
    const ParityCase& c = GetParam();
    const Rules r;
    State s = test::live_state(standing(0.0f, 0.0f), standing(0.0f, 0.0f), r);
    s.round = c.round;
    s.players[c.slot] = standing(0.0f, 3.0f, test::pi);
    s.players[1 - c.slot] = standing(0.0f, -3.0f, 0.0f);
    const Input in = bot_input_with_rules(s, c.slot, Difficulty::hard, r);
    EXPECT_TRUE(in.sprint);
    const auto v = unit(world_motion(in));
    const auto want = toward({0.0f, 3.0f}, waypoint_graph().waypoints[c.waypoint]);
    EXPECT_NEAR(v[0], want[0], 1e-4f);
    EXPECT_NEAR(v[1], want[1], 1e-4f);
}

// Unmirrored (slot + round odd) the search from (0, 3) meets corner 1 (x0, z1) before corner 3;
// mirrored it runs from (0, -3), meets corner 0 (x0, z0) first, which maps back to corner 3.
INSTANTIATE_TEST_SUITE_P(Table, MirroredSearch,
                         ::testing::Values(ParityCase{"slot0Round1", 0, 1, 1}, ParityCase{"slot0Round2", 0, 2, 3},
                                           ParityCase{"slot0Round3", 0, 3, 1}, ParityCase{"slot1Round1", 1, 1, 3},
                                           ParityCase{"slot1Round2", 1, 2, 1}),
                         [](const ::testing::TestParamInfo<ParityCase>& info) { return info.param.name; });

TEST(Route, MirroredSceneMirroredRoute) {
    // The same scene turned half a turn, searched with the other parity, gives the mirrored
    // motion.
    const Rules r;
    State a = test::live_state(standing(1.0f, 3.0f, 0.0f), standing(-0.5f, -3.5f), r);
    State b = test::live_state(standing(-1.0f, -3.0f, test::pi), standing(0.5f, 3.5f), r);
    b.round = 2;
    const auto va = world_motion(bot_input_with_rules(a, 0, Difficulty::normal, r));
    const auto vb = world_motion(bot_input_with_rules(b, 0, Difficulty::normal, r));
    EXPECT_NEAR(va[0], -vb[0], 1e-4f);
    EXPECT_NEAR(va[1], -vb[1], 1e-4f);
}

class StandingOnAWaypoint : public ::testing::TestWithParam<Xz> {};

TEST_P(StandingOnAWaypoint, NeverChosen) {
    // On corner 0 (x0, z0) of the centre block with the opponent behind it at (0, 3): corner 0
    // and corner 1 tie, and corner 0 comes first, but the bot must not pick where it stands.
    const Rules r;
    const Xz w0 = waypoint_graph().waypoints[0];
    const Xz w1 = waypoint_graph().waypoints[1];
    const Xz p{w0.x + GetParam().x, w0.z + GetParam().z};
    State s = test::live_state(standing(p.x, p.z, test::pi), standing(0.0f, 3.0f), r);
    const Input in = bot_input_with_rules(s, 0, Difficulty::hard, r);
    ASSERT_FALSE(s.players[0].firstSight);
    const auto v = world_motion(in);
    EXPECT_NEAR(std::hypot(v[0], v[1]), 0.99f, 1e-4f) << "heads for a point at least 0.1 away";
    const auto want = toward(p, w1);
    const auto got = unit(v);
    EXPECT_NEAR(got[0], want[0], 1e-4f);
    EXPECT_NEAR(got[1], want[1], 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(Offsets, StandingOnAWaypoint,
                         ::testing::Values(Xz{0.0f, 0.0f}, Xz{0.0f, -0.05f}, Xz{0.0f, -0.08f}, Xz{0.05f, 0.0f},
                                           Xz{-0.06f, -0.06f}));

// ---------------------------------------------------------------------------------------
// Determinism of one call

TEST(Bot, SameStateSameInputAndOnlyItsMemoryWritten) {
    const Rules r;
    for (const bool hidden : {false, true}) {
        State s = sight_scene(r);
        if (hidden) s.players[1] = standing(0.0f, -3.0f, 0.0f);
        set_elapsed(s, r, 7.0f);
        State copy = s;
        const Input a = bot_input_with_rules(s, 0, Difficulty::normal, r);
        const Input b = bot_input_with_rules(copy, 0, Difficulty::normal, r);
        EXPECT_EQ(a, b);
        EXPECT_EQ(s, copy);
        State before = sight_scene(r);
        if (hidden) before.players[1] = standing(0.0f, -3.0f, 0.0f);
        set_elapsed(before, r, 7.0f);
        before.players[0].firstSight = s.players[0].firstSight;
        EXPECT_EQ(s, before) << "nothing but firstSight changes";
    }
}

}  // namespace
}  // namespace morvel
