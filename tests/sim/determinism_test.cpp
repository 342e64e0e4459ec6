// Bit-exact determinism: bot matches replayed twice, a recorded golden result, and the duel
// driver reaching the same states as direct stepping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "morvel_sim/bot.h"
#include "morvel_sim/duel.h"
#include "morvel_sim/sim.h"
#include "scene.h"

namespace morvel {
namespace {

using test::bits;

// Every field of a state as 32-bit words (floats by their bits), so that two states compare
// bit for bit and a difference names its field.
struct Flat {
    // Parallel arrays: add pushes to both, so words[i] is always named by names[i]. Code that
    // pushes to only one would break the reports in expect_same_runs.
    std::vector<std::uint32_t> words;
    std::vector<std::string> names;

    void add(const std::string& name, std::uint32_t v) {
        words.push_back(v);
        names.push_back(name);
    }
    // Comparing bits is stricter than float ==: 0.0f and -0.0f count as different, while two NaNs
    // with the same bits count as equal.
    void add(const std::string& name, float v) { add(name, bits(v)); }
    void add(const std::string& name, bool v) { add(name, static_cast<std::uint32_t>(v)); }
};

// The order of the add calls is part of the golden hashes, since fold consumes the words in this
// order. Adding, removing or moving a field changes every golden hash even when the simulation
// behaves the same.
void flatten(Flat& f, const std::string& at, const Player& p) {
    f.add(at + ".x", p.x);
    f.add(at + ".y", p.y);
    f.add(at + ".z", p.z);
    f.add(at + ".yaw", p.yaw);
    f.add(at + ".pitch", p.pitch);
    f.add(at + ".vx", p.vx);
    f.add(at + ".vy", p.vy);
    f.add(at + ".vz", p.vz);
    f.add(at + ".hp", p.hp);
    f.add(at + ".ammo", p.ammo);
    f.add(at + ".reload", p.reload);
    f.add(at + ".cooldown", p.cooldown);
    f.add(at + ".crouch", p.crouch);
    f.add(at + ".grounded", p.grounded);
    const Movement& m = p.movement;
    f.add(at + ".stance", m.stance);
    f.add(at + ".lean", m.lean);
    f.add(at + ".aim", m.aim);
    f.add(at + ".stamina", m.stamina);
    f.add(at + ".sprinting", m.sprinting);
    f.add(at + ".creeping", m.creeping);
    f.add(at + ".steady", m.steady);
    f.add(at + ".recovery", m.recovery);
    f.add(at + ".jumpHeld", m.jumpHeld);
    // The presence flag is written whether or not a climb exists; the fields below only when it
    // does. Two states that disagree on it therefore have different name lists, which
    // expect_same_runs reports as a shape difference. lastShot, firstSight, sync and winner follow
    // the same pattern.
    f.add(at + ".climb?", m.climb.has_value());
    if (m.climb) {
        // The three components share one name, so a reported difference in climb.start or
        // climb.end does not say which axis it was.
        for (int i = 0; i < 3; ++i) f.add(at + ".climb.start", m.climb->start[i]);
        for (int i = 0; i < 3; ++i) f.add(at + ".climb.end", m.climb->end[i]);
        f.add(at + ".climb.progress", m.climb->progress);
    }
    f.add(at + ".shots", p.shots);
    f.add(at + ".hits", p.hits);
    f.add(at + ".lastShot?", p.lastShot.has_value());
    if (p.lastShot) {
        f.add(at + ".lastShot.x", p.lastShot->x);
        f.add(at + ".lastShot.y", p.lastShot->y);
        f.add(at + ".lastShot.z", p.lastShot->z);
        f.add(at + ".lastShot.head", p.lastShot->head);
        f.add(at + ".lastShot.hit", p.lastShot->hit);
    }
    f.add(at + ".firstSight?", p.firstSight.has_value());
    if (p.firstSight) f.add(at + ".firstSight", *p.firstSight);
}

Flat flatten(const State& s) {
    Flat f;
    f.add("sync?", s.sync.has_value());
    if (s.sync) {
        f.add("sync.tick", s.sync->tick);
        f.add("sync.ack0", s.sync->ack[0]);
        f.add("sync.ack1", s.sync->ack[1]);
    }
    flatten(f, "p0", s.players[0]);
    flatten(f, "p1", s.players[1]);
    f.add("score0", s.score[0]);
    f.add("score1", s.score[1]);
    f.add("round", s.round);
    f.add("phase", static_cast<std::uint32_t>(s.phase));
    f.add("time", s.time);
    f.add("winner?", s.winner.has_value());
    if (s.winner) f.add("winner", static_cast<std::uint32_t>(*s.winner));
    return f;
}

// FNV-1a over words, to pin a whole run in one number.
std::uint64_t fold(std::uint64_t h, const std::vector<std::uint32_t>& words) {
    // Bytes are taken from the low end by shifting, so the hash does not depend on the byte order
    // of the machine: 0x3F800000 (1.0f) feeds 00, 00, 80, 3F.
    for (std::uint32_t w : words) {
        for (int i = 0; i < 4; ++i) {
            h ^= (w >> (8 * i)) & 0xFFu;
            h *= 0x100000001B3ull;
        }
    }
    return h;
}

struct Match {
    Rules rules;
    Difficulty levels[2];
    // Upper bound on the run, so that a match which never reaches Phase::finished still ends the
    // loop in play.
    int max_ticks;
};

// Not every producer fills all of it: play_script leaves states empty and keeps only the hash, and
// the duel test fills states and ticks but neither hash nor last.
struct Replay {
    std::vector<Flat> states;  // after every tick, tick 0 (the start) first
    // The 64-bit FNV offset basis, the value fold starts from. The start state is never folded in,
    // so the hash covers the states after tick 1 onwards.
    std::uint64_t hash = 0xCBF29CE484222325ull;
    int ticks = 0;
    State last;
};

// Each tick the bot input is computed for slot 0 and then slot 1 from the current state,
// then the match steps once.
Replay play(const Match& m) {
    Replay run;
    State s = initial_state(m.rules);
    run.states.push_back(flatten(s));
    while (s.phase != Phase::finished && run.ticks < m.max_ticks) {
        // The bot call may write the player's firstSight into s, so both calls belong before the
        // step, and that memory is part of the state flattened after it.
        const Input a = bot_input_with_rules(s, 0, m.levels[0], m.rules);
        const Input b = bot_input_with_rules(s, 1, m.levels[1], m.rules);
        step_with_rules(s, {a, b}, m.rules);
        ++run.ticks;
        run.states.push_back(flatten(s));
        // Only the words are hashed, not the names, so renaming a field leaves the golden values
        // alone.
        run.hash = fold(run.hash, run.states.back().words);
    }
    run.last = s;
    return run;
}

Match hard_against_normal() { return Match{Rules{}, {Difficulty::hard, Difficulty::normal}, 30000}; }

Match varied_rules() {
    Rules r;
    r.tickRate = 60;
    r.snapshotRate = 30;
    r.swapSides = true;
    r.freezeTime = 1.5f;
    r.roundEnd = 0.5f;
    r.goal = 7;
    r.healthTiebreak = false;
    return Match{r, {Difficulty::easy, Difficulty::normal}, 30000};
}

void expect_same_runs(const Replay& a, const Replay& b) {
    // The order of the checks keeps the indexing in range: equal state counts make b.states[t]
    // valid, and equal name lists make y.words[i] valid. The first mismatch ends the comparison,
    // so the message names the earliest tick that differs.
    ASSERT_EQ(a.states.size(), b.states.size());
    for (std::size_t t = 0; t < a.states.size(); ++t) {
        const Flat& x = a.states[t];
        const Flat& y = b.states[t];
        ASSERT_EQ(x.names, y.names) << "shape differs at tick " << t;
        for (std::size_t i = 0; i < x.words.size(); ++i) {
            ASSERT_EQ(x.words[i], y.words[i]) << x.names[i] << " differs at tick " << t;
        }
    }
}

TEST(Determinism, HardAgainstNormalTwice) {
    const Replay a = play(hard_against_normal());
    const Replay b = play(hard_against_normal());
    expect_same_runs(a, b);
    EXPECT_EQ(a.hash, b.hash);
    EXPECT_GT(a.ticks, 1000) << "a long match";
    // Finishing shows that the match ended by its own rules and was not cut off at max_ticks.
    EXPECT_EQ(a.last.phase, Phase::finished);
}

TEST(Determinism, VariedRulesTwice) {
    const Replay a = play(varied_rules());
    const Replay b = play(varied_rules());
    expect_same_runs(a, b);
}

TEST(Determinism, DuelMatchesDirectStepping) {
    // A duel without history, fed a fresh input every tick, runs exactly the practice step.
    const Match m{[] {
                      Rules r;
                      r.goal = 2;
                      return r;
                  }(),
                  {Difficulty::hard, Difficulty::easy},
                  6000};
    const Replay direct = play(m);

    // Every call below gets this same instant, so no time passes for the duel; it moves on only by
    // the one tick asked for in each pass.
    const Duration t0 = std::chrono::seconds(3);
    Duel d(m.rules, false, t0);
    Replay driven;
    driven.states.push_back(flatten(d.state));
    while (d.state.phase != Phase::finished && driven.ticks < m.max_ticks) {
        const Input a = bot_input_with_rules(d.state, 0, m.levels[0], m.rules);
        const Input b = bot_input_with_rules(d.state, 1, m.levels[1], m.rules);
        // Both inputs are computed from d.state before either is recorded, and both are recorded
        // before the tick, matching the order in play.
        d.record(0, a, 0, 0, 0, t0);
        d.record(1, b, 0, 0, 0, t0);
        d.advance_ticks(t0, 1);
        ++driven.ticks;
        driven.states.push_back(flatten(d.state));
    }
    expect_same_runs(direct, driven);
}

// Golden results of two fixed bot matches. They pin the order of every f32 operation and
// the single-precision libm of the build platform (Debian 12). After an intended change of
// the arithmetic, run `sim_tests --gtest_filter='Determinism.Golden*'`: a failing test
// prints the new row to paste here.
struct Golden {
    // The order of the fields matters: summarise and the pasted rows initialise them by position,
    // and row prints them in the same order.
    int ticks;
    std::uint32_t round, score0, score1;
    std::uint32_t hp0, hp1, shots0, shots1, hits0, hits1;
    std::uint32_t x0, z0, yaw0, pitch0, x1, z1, yaw1, pitch1;
    std::uint64_t hash;
};

Golden summarise(const Replay& r) {
    const Player& p0 = r.last.players[0];
    const Player& p1 = r.last.players[1];
    // Height, velocity and the movement fields are not listed here; a change in them shows only
    // through the hash.
    return Golden{r.ticks,   r.last.round,   r.last.score[0], r.last.score[1], p0.hp,          p1.hp,
                  p0.shots,  p1.shots,       p0.hits,         p1.hits,         bits(p0.x),     bits(p0.z),
                  bits(p0.yaw), bits(p0.pitch), bits(p1.x),   bits(p1.z),      bits(p1.yaw),   bits(p1.pitch),
                  r.hash};
}

std::string row(const Golden& g) {
    char text[512];
    // Floats are printed as hexadecimal bit patterns, so a pasted row restores them exactly, with
    // no decimal rounding.
    std::snprintf(text, sizeof text,
                  "{%d, %u, %u, %u, %u, %u, %u, %u, %u, %u, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, "
                  "0x%08x, 0x%08x, 0x%016llxull}",
                  g.ticks, g.round, g.score0, g.score1, g.hp0, g.hp1, g.shots0, g.shots1, g.hits0, g.hits1, g.x0,
                  g.z0, g.yaw0, g.pitch0, g.x1, g.z1, g.yaw1, g.pitch1, static_cast<unsigned long long>(g.hash));
    return text;
}

void expect_golden(const Match& m, const Golden& want) {
    const std::string got = row(summarise(play(m)));
    EXPECT_EQ(got, row(want)) << "new golden row: " << got;
}

TEST(Determinism, GoldenHardAgainstNormal) {
    // Read by position: 3650 ticks, round 5, score 5 to 0, health 75 and 0, shots 20 and 6, hits
    // 20 and 5, then the float bits and the hash.
    expect_golden(hard_against_normal(),
                  Golden{3650, 5, 5, 0, 75, 0, 20, 6, 20, 5, 0xc03b2bf4, 0x3fbe37a4, 0xbe18dd60, 0xbdaa2647, 0xc019378d,
                         0xc058ade3, 0x403e2898, 0xbd90bfe0, 0x3ae7f8f692aac978ull});
}

// A scripted pair of players: each holds a randomly drawn intent (axes, turn, buttons) for a
// random number of ticks, from a fixed 64-bit LCG, so that climbs, leans, aiming, stances,
// jumps, sprints and shots all occur.
class Script {
public:
    explicit Script(std::uint64_t seed) : state_(seed) {}

    // The players only affect yaw and pitch. Random numbers are drawn in draw alone, on a schedule
    // set by left_, so the sequence of intents depends on the seed and not on how the match goes.
    Input next(const Player& me, const Player& other) {
        if (left_ == 0) draw();
        --left_;
        Input in = intent_;
        if (track_) {
            // Toward the opponent's chest or head, a little off at times.
            const float dx = other.x - me.x;
            const float dz = other.z - me.z;
            // Yaw 0 looks along -z, hence the negated differences: an opponent at dx = 0, dz = -10
            // gives 0. The error added is at most 0.04 * 0.5 = 0.02 rad.
            in.yaw = std::atan2(-dx, -dz) + turn_ * 0.5f;
            in.pitch = std::atan2((other.y + height_) - (me.y + 1.61f), std::hypot(dx, dz));
        } else {
            // Added to the current yaw on every tick, so the intent asks for a steady turn for as
            // long as it is held.
            in.yaw = me.yaw + turn_;
            in.pitch = pitch_;
        }
        return in;
    }

private:
    std::uint32_t bits32() {
        // The multiplication wraps modulo 2^64, which is well defined for unsigned integers. The
        // upper half is returned because the low bits of such a generator repeat after short
        // periods.
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state_ >> 32);
    }
    bool chance(std::uint32_t percent) { return bits32() % 100 < percent; }
    // Repeating a value in the list raises its odds: lean gets 0 in three of five draws. The list
    // must not be empty, as its size is the divisor.
    float pick(std::initializer_list<float> values) {
        return values.begin()[bits32() % values.size()];
    }

    void draw() {
        // Holds the intent for 5 to 74 ticks. Each draw below advances the same generator, so
        // adding, removing or reordering one changes all later intents and the scripted golden
        // row.
        left_ = 5 + bits32() % 70;
        Input in;
        // The axis lists include -1.5 and 1.3, so the run also covers requests beyond -1..1.
        in.x = pick({-1.5f, -1.0f, -0.5f, 0.0f, 0.0f, 0.5f, 1.0f});
        in.z = pick({-1.0f, -0.6f, 0.0f, 0.7f, 1.0f, 1.0f, 1.3f});
        in.jump = chance(30);
        in.crouch = chance(15);
        in.prone = chance(8);
        in.sprint = chance(35);
        in.creep = chance(8);
        in.lean = static_cast<std::int8_t>(pick({-1.0f, 0.0f, 0.0f, 0.0f, 1.0f}));
        in.aim = chance(25);
        in.steady = chance(40);
        in.fire = chance(30);
        in.reload = chance(4);
        intent_ = in;
        turn_ = pick({-0.03f, -0.01f, 0.0f, 0.0f, 0.0f, 0.015f, 0.04f});
        pitch_ = pick({-0.4f, -0.1f, 0.0f, 0.05f, 0.3f});
        track_ = chance(50);
        height_ = pick({0.3f, 1.0f, 1.55f, 1.7f});
    }

    std::uint64_t state_;
    Input intent_;
    float turn_ = 0.0f;
    float pitch_ = 0.0f;
    bool track_ = false;
    float height_ = 0.0f;
    // Zero makes the first call of next draw an intent before using one.
    int left_ = 0;
};

struct ScriptedRun {
    Replay replay;
    // climbs counts climbs begun; leans, prone, aimed and airborne count player-ticks, so one tick
    // can add up to 2 to each.
    int climbs = 0, leans = 0, prone = 0, aimed = 0, airborne = 0, hits = 0;
};

ScriptedRun play_script(std::uint64_t seed) {
    Rules r;
    r.roundTime = 25.0f;
    // A goal this high keeps the match going to the tick limit: the golden run stops at 20000
    // ticks with the score at 3 to 5.
    r.goal = 50;
    r.swapSides = true;
    ScriptedRun run;
    State s = initial_state(r);
    // The second seed is derived from the first, so one number fixes the whole run while the two
    // players get different intents.
    Script scripts[2] = {Script(seed), Script(seed * 31 + 7)};
    while (s.phase != Phase::finished && run.replay.ticks < 20000) {
        const Input a = scripts[0].next(s.players[0], s.players[1]);
        const Input b = scripts[1].next(s.players[1], s.players[0]);
        // Taken before the step, so that the count below sees only the change from not climbing to
        // climbing and not every tick of a climb.
        const bool climbing[2] = {s.players[0].movement.climb.has_value(), s.players[1].movement.climb.has_value()};
        step_with_rules(s, {a, b}, r);
        ++run.replay.ticks;
        run.replay.hash = fold(run.replay.hash, flatten(s).words);
        for (int i = 0; i < 2; ++i) {
            const Player& p = s.players[i];
            run.climbs += !climbing[i] && p.movement.climb.has_value();
            run.leans += p.movement.lean != 0.0f;
            run.prone += p.movement.stance > 1.5f;
            run.aimed += p.movement.aim > 0.5f;
            run.airborne += !p.grounded;
        }
    }
    run.hits = static_cast<int>(s.players[0].hits + s.players[1].hits);
    run.replay.last = s;
    return run;
}

TEST(Determinism, GoldenScriptedInputs) {
    const ScriptedRun run = play_script(20240611);
    // The script must keep reaching the paths it is meant to pin.
    EXPECT_GT(run.climbs, 0);
    // These minimums guard the value of the golden row: after a change of rules or script, a
    // freshly pasted row could otherwise pin a run that hardly leans, aims or leaves the ground.
    EXPECT_GT(run.leans, 1000);
    EXPECT_GT(run.prone, 1000);
    EXPECT_GT(run.aimed, 1000);
    EXPECT_GT(run.airborne, 1000);
    EXPECT_GT(run.hits, 0);
    const std::string got = row(summarise(run.replay));
    const Golden want{20000,      10,         3,          5,          100,        100,        353,
                      403,        8,          14,         0xc009d389, 0xc12a0c1f, 0xc03b1b0b, 0xbcb92530,
                      0x404b22e5, 0x417d7fcd, 0xbff7f935, 0x3e99999a, 0x0d764be6e25b4d8dull};
    EXPECT_EQ(got, row(want)) << "new golden row: " << got;
}

TEST(Determinism, GoldenVariedRules) {
    // The second score, 7, equals the goal set in varied_rules, so this run ends by a win after
    // 2575 ticks, far below the limit of 30000.
    expect_golden(varied_rules(),
                  Golden{2575, 7, 0, 7, 0, 100, 10, 31, 5, 28, 0x3fee4eb1, 0x4095542b, 0xbe9552ec, 0xbdcae59d, 0x40697f9c,
                         0xbfd30eb8, 0x4038e923, 0xbd2b196e, 0x9a5fadece842ecddull});
}

}  // namespace
}  // namespace morvel
