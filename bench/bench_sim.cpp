// Figures for the simulation's per-tick paths: ns per call, never pass/fail.
#include <benchmark/benchmark.h>

#include "morvel_sim/bot.h"
#include "morvel_sim/duel.h"
#include "morvel_sim/movement.h"
#include "morvel_sim/sim.h"

namespace {

using namespace morvel;

State live_state(const Rules& rules) {
    Rules r = rules;
    r.countdown = 0.0f;
    return initial_state(r);
}

Input walking(float x, float z, float yaw) {
    Input in;
    in.x = x;
    in.z = z;
    in.yaw = yaw;
    return in;
}

// A live tick with both players moving and player 0 firing at player 1.
void BM_StepLive(benchmark::State& bench) {
    const Rules rules;
    const State start = live_state(rules);
    Input a = walking(0.3f, 1.0f, 0.0f);
    a.fire = true;
    const Input b = walking(-0.5f, 1.0f, 3.1415927f);
    State s = start;
    for (auto _ : bench) {
        step_with_rules(s, {a, b}, rules);
        benchmark::DoNotOptimize(s);
        // Restart before the round ends so every tick stays a live tick.
        if (s.phase != Phase::live) s = start;
    }
}
BENCHMARK(BM_StepLive);

void BM_MovePlayer(benchmark::State& bench) {
    const Player start = initial_state(Rules{}).players[0];
    const Input in = walking(0.4f, 1.0f, 0.3f);
    Player p = start;
    std::uint32_t n = 0;
    for (auto _ : bench) {
        move_player(p, in, nullptr, 1.0f / 120.0f);
        benchmark::DoNotOptimize(p);
        if (++n % 256 == 0) p = start;
    }
}
BENCHMARK(BM_MovePlayer);

// Players face each other across the open middle lane: the bot sees its opponent.
void BM_BotVisible(benchmark::State& bench) {
    const Rules rules;
    State s = live_state(rules);
    s.players[0].x = -10.0f;
    s.players[1].x = -10.0f;
    s.players[1].z = -2.0f;
    for (auto _ : bench) {
        benchmark::DoNotOptimize(bot_input_with_rules(s, 0, Difficulty::hard, rules));
    }
}
BENCHMARK(BM_BotVisible);

// The centre block stands between the players: the bot routes over the waypoint graph.
void BM_BotHidden(benchmark::State& bench) {
    const Rules rules;
    State s = live_state(rules);
    s.players[0].z = 1.5f;
    s.players[1].z = -1.5f;
    (void)waypoint_graph();  // built once, outside the timed loop
    for (auto _ : bench) {
        benchmark::DoNotOptimize(bot_input_with_rules(s, 0, Difficulty::hard, rules));
    }
}
BENCHMARK(BM_BotHidden);

// One tick of a hosted match with a fresh input from each player.
void BM_DuelAdvanceTicks(benchmark::State& bench) {
    const Rules rules;
    Duel duel(rules, true, Duration::zero());
    std::uint32_t seq = 0;
    Duration now = Duration::zero();
    for (auto _ : bench) {
        now += std::chrono::microseconds(8333);
        ++seq;
        Command c0{seq, duel.state.round, 0.3f, 1.0f, 0.0f, 0.0f, button::fire, duel.tick};
        Command c1{seq, duel.state.round, -0.3f, 1.0f, 3.1415927f, 0.0f, 0, duel.tick};
        duel.command(0, c0, now);
        duel.command(1, c1, now);
        benchmark::DoNotOptimize(duel.advance_ticks(now, 1));
        if (duel.state.phase == Phase::finished) {
            bench.PauseTiming();
            duel = Duel(rules, true, now);
            seq = 0;
            bench.ResumeTiming();
        }
    }
}
BENCHMARK(BM_DuelAdvanceTicks);

}  // namespace

BENCHMARK_MAIN();
