// The console's data: impact markers, their ageing, and the rate measurement.
#include "console/console.h"

#include <gtest/gtest.h>

#include <string>

#include "game/game.h"
#include "morvel_sim/movement.h"

namespace {

using morvel::State;

// `previous` with a new shot for each listed player (the second player's a head hit).
State with_shots(const State& previous, bool first, bool second) {
    State next = previous;
    for (std::size_t p = 0; p < 2; ++p) {
        if (!(p == 0 ? first : second)) continue;
        next.players[p].shots += 1;
        next.players[p].lastShot = morvel::Shot{1.0f + static_cast<float>(p), 1.5f, -3.0f, p == 1, true};
    }
    return next;
}

class ConsoleData : public ::testing::Test {
protected:
    Game game_ = Game::with_profile(Profile{});
    State start_ = morvel::initial_state(morvel::Rules{});
};

TEST_F(ConsoleData, MarkersFollowTheImpactLevel) {
    struct Case {
        std::uint8_t impacts;
        bool tracers;
        bool allowed;
        std::size_t markers;  // after one state with a shot from each player, local side 1
    };
    const Case cases[] = {
        {0, false, true, 0},  // nothing switched on
        {1, false, true, 2},
        {2, false, true, 1},  // the local player's only
        {0, true, true, 2},   // tracers need markers too
        {1, false, false, 0}, // not allowed (ranked play)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.impacts) << c.tracers << c.allowed);
        Game game = Game::with_profile(Profile{});
        game.console.sv_showimpacts = c.impacts;
        game.console.sv_showtracers = c.tracers;
        console::record_impacts(game.console, start_, with_shots(start_, true, true), 1, c.allowed);
        EXPECT_EQ(game.console.updates_counted, 1u);  // every call counts, recorded or not
        ASSERT_EQ(game.console.impact_markers.size(), c.markers);
        for (const ImpactMarker& m : game.console.impact_markers) EXPECT_EQ(m.local, m.shot.head);  // player 1 is local
    }
}

TEST_F(ConsoleData, MarkerHoldsTheShotFromTheEye) {
    game_.console.sv_showimpacts = 1;
    const State next = with_shots(start_, false, true);
    console::record_impacts(game_.console, start_, next, 0, true);
    ASSERT_EQ(game_.console.impact_markers.size(), 1u);
    const ImpactMarker& m = game_.console.impact_markers.front();
    EXPECT_EQ(m.from, morvel::eye_position(next.players[1]));
    EXPECT_EQ(m.shot, *next.players[1].lastShot);
    EXPECT_EQ(m.age, 0.0f);
    EXPECT_FALSE(m.local);
    // The same shots count again once only when the count grows.
    console::record_impacts(game_.console, next, next, 0, true);
    EXPECT_EQ(game_.console.impact_markers.size(), 1u);
}

TEST_F(ConsoleData, RingDropsTheOldestMarker) {
    game_.console.sv_showimpacts = 2;
    State previous = start_;
    for (std::size_t i = 0; i < console::max_impact_markers + 3; ++i) {
        State next = with_shots(previous, true, false);
        next.players[0].lastShot->x = static_cast<float>(i);
        console::record_impacts(game_.console, previous, next, 0, true);
        previous = next;
    }
    ASSERT_EQ(game_.console.impact_markers.size(), console::max_impact_markers);
    EXPECT_EQ(game_.console.impact_markers.front().shot.x, 3.0f);
    EXPECT_EQ(game_.console.impact_markers.back().shot.x, static_cast<float>(console::max_impact_markers + 2));
}

TEST_F(ConsoleData, AgeingKeepsTheYoungInOrder) {
    std::deque<ImpactMarker> markers(3);
    markers[0].age = 3.5f;
    markers[1].age = 0.0f;
    markers[2].age = 1.0f;
    markers[1].shot.x = 1.0f;
    markers[2].shot.x = 2.0f;
    console::age_impacts(markers, 0.5f, 4.0f);  // 3.5 reaches the limit and goes
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0].shot.x, 1.0f);
    EXPECT_EQ(markers[0].age, 0.5f);
    EXPECT_EQ(markers[1].age, 1.5f);
}

TEST_F(ConsoleData, MeasureOverWindowsOfAtLeastFourTenths) {
    game_.console.net_graph = true;
    game_.console.updates_counted = 12;
    for (int i = 0; i < 3; ++i) console::measure(game_.console, 0.125f);
    EXPECT_EQ(game_.console.measured_fps, 0.0f);  // 0.375 s: the window is still open
    EXPECT_TRUE(game_.console.net_graph_history.empty());
    console::measure(game_.console, 0.125f);
    EXPECT_FLOAT_EQ(game_.console.measured_fps, 8.0f);
    EXPECT_FLOAT_EQ(game_.console.updates_per_second, 24.0f);
    EXPECT_EQ(game_.console.net_graph_history.size(), 1u);
    EXPECT_EQ(game_.console.frames_counted, 0u);
    EXPECT_EQ(game_.console.updates_counted, 0u);
    EXPECT_EQ(game_.console.measure_elapsed, 0.0f);

    // The graph keeps its last samples only.
    for (std::size_t i = 0; i < console::max_net_graph_samples + 5; ++i) console::measure(game_.console, 0.5f);
    EXPECT_EQ(game_.console.net_graph_history.size(), console::max_net_graph_samples);
    EXPECT_EQ(game_.console.net_graph_history.back(), 0.0f);
}

}  // namespace
