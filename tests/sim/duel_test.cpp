// The duel driver: stored and latched inputs, time-outs, the tick clock, the update
// cadence, rewind history and compact commands.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "morvel_sim/duel.h"
#include "morvel_sim/movement.h"
#include "morvel_sim/sim.h"
#include "scene.h"

namespace morvel {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using test::standing;

// Each duel here is built with this as its clock, and arrival times and "now" are offsets from it.
// Starting well above zero leaves room for times before the start.
const Duration t0 = seconds(100);
// Rows with NaN or infinity must be refused on storing. NaN differs from itself, so those rows
// compare the slot with the earlier input and not with the offered one.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// At yaw 0 a forward input lowers z. Player 0 spawns at z 15, so the tests read "z below 15" as
// "the input was used" and "z equal to 15" as "it was not".
Input moving(float yaw = 0.0f) {
    Input in = test::look(yaw, 0.0f);
    in.z = 1.0f;
    return in;
}

Input firing(float yaw = 0.0f, float pitch = 0.0f) {
    Input in = test::look(yaw, pitch);
    in.fire = true;
    return in;
}

// ---------------------------------------------------------------------------------------
// Creation

struct SizeCase {
    // Expected slots are the whole ticks that fit in the rewind time, plus one for the newest
    // tick. 120 ticks/s over 100 ms gives 12 + 1 = 13, while 99 ms gives 11.88, cut to 11, so 12.
    // Without history the size stays 1.
    std::string name;
    std::uint32_t tick_rate, rewind_ms;
    bool history;
    std::size_t n;
};

class HistorySize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(HistorySize, FromRatesAndRewind) {
    const SizeCase& c = GetParam();
    Rules r;
    r.tickRate = c.tick_rate;
    // 20 divides both tick rates in the table, 60 and 120, so an update falls on a whole number of
    // ticks in each row.
    r.snapshotRate = 20;
    r.maxRewindMs = c.rewind_ms;
    const Duel d(r, c.history, t0);
    EXPECT_EQ(d.history_size, c.n);
    // The sync frame is present just when history is on, so its presence in the state tells the
    // two modes apart.
    EXPECT_EQ(d.state.sync.has_value(), c.history);
    if (c.history) {
        EXPECT_EQ(*d.state.sync, SyncFrame{});
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HistorySize,
                         ::testing::Values(SizeCase{"defaults", 120, 100, true, 13},
                                           SizeCase{"off", 120, 100, false, 1},
                                           SizeCase{"most", 120, 200, true, 25},
                                           SizeCase{"at60", 60, 100, true, 7},
                                           SizeCase{"noRewind", 120, 0, true, 1},
                                           SizeCase{"truncated", 120, 99, true, 12}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

TEST(DuelNew, InitialStateAndSlots) {
    const Rules r;
    const Duel d(r, true, t0);
    State expected = initial_state(r);
    // With history on, the constructor adds a default sync frame to what initial_state gives.
    // Without this line the comparison would miss that addition.
    expected.sync = SyncFrame{};
    EXPECT_EQ(d.state, expected);
    EXPECT_FALSE(d.history[0]) << "a countdown start records nothing";
    for (const InputSlot& slot : d.inputs) {
        EXPECT_FALSE(slot.arrival);
        EXPECT_EQ(slot.input, Input{});
        EXPECT_EQ(slot.seq, 0u);
        EXPECT_EQ(slot.view_tick, 0u);
        EXPECT_FALSE(slot.changed);
        EXPECT_FALSE(slot.latched.jump || slot.latched.fire || slot.latched.reload);
    }
    EXPECT_EQ(d.clock, t0);
    EXPECT_EQ(d.accumulator, 0.0);
    EXPECT_EQ(d.tick, 0u);
    EXPECT_EQ(d.last_sent, 0u);
    EXPECT_FALSE(d.force_update);
}

// A live start can be shot at before the first update goes out, so the starting players are
// recorded at once as tick 0 of round 1.
TEST(DuelNew, LiveStartRecordsTickZero) {
    const Rules r = test::live_rules();
    const Duel d(r, true, t0);
    ASSERT_TRUE(d.history[0]);
    EXPECT_EQ(d.history[0]->tick, 0u);
    EXPECT_EQ(d.history[0]->round, 1u);
    EXPECT_EQ(d.history[0]->players, initial_state(r).players);

    Rules no_rewind = r;
    // No rewind time gives a history of one slot. Even a live start and a full call of 18 ticks,
    // several of them due for an update, must leave that slot empty.
    no_rewind.maxRewindMs = 0;
    Duel single(no_rewind, true, t0);
    single.advance_ticks(t0, 18);
    for (const auto& frame : single.history) EXPECT_FALSE(frame) << "one slot is never written";

    Duel off(r, false, t0);
    EXPECT_FALSE(off.history[0]);
    // 18 is the most ticks one call runs. It covers due ticks, so a history that was kept by
    // mistake would show up here.
    off.advance_ticks(t0, 18);
    for (const auto& frame : off.history) EXPECT_FALSE(frame) << "without history nothing is kept";
}

// ---------------------------------------------------------------------------------------
// Offering inputs

struct OfferCase {
    // With history on, an offer needs a higher sequence number than the stored one, the current
    // round and finite numbers. With history off only the finite check remains, so sequence 5
    // replaces 7 and round 9 is taken in round 1.
    std::string name;
    bool history;
    std::uint32_t seq, round;
    float x, z, yaw, pitch;
    bool stored;
};

class Offer : public ::testing::TestWithParam<OfferCase> {};

// Each offer follows a stored input with seq 7 for round 1.
TEST_P(Offer, StaleForeignAndNonFinite) {
    const OfferCase& c = GetParam();
    Duel d(test::live_rules(), c.history, t0);
    // The slot now holds sequence 7, which separates the rows: 8 is newer, 7 a repeat and 5 stale.
    d.record(0, moving(), 7, 1, 0, t0);
    ASSERT_EQ(d.inputs[0].seq, 7u);

    Input in = test::look(c.yaw, c.pitch);
    in.x = c.x;
    in.z = c.z;
    // Crouch makes the offered input differ from moving() whatever axes the row has, so the
    // comparisons below show which of the two was kept.
    in.crouch = true;
    // Arriving 5 ms later lets the test see that a refused offer does not refresh the arrival time
    // either. If it did, a stale sender could keep an old input from timing out.
    d.record(0, in, c.seq, c.round, 0, t0 + milliseconds(5));
    if (c.stored) {
        EXPECT_EQ(d.inputs[0].seq, c.seq);
        // The input is stored as offered: x 5 and z -9 are kept unclamped, since storing asks only
        // that numbers are finite.
        EXPECT_EQ(d.inputs[0].input, in);
        EXPECT_EQ(d.inputs[0].arrival, t0 + milliseconds(5));
    } else {
        EXPECT_EQ(d.inputs[0].seq, 7u);
        EXPECT_EQ(d.inputs[0].input, moving());
        EXPECT_EQ(d.inputs[0].arrival, t0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Offer,
    ::testing::Values(OfferCase{"newer", true, 8, 1, 0.5f, 0.0f, 1.0f, 0.2f, true},
                      OfferCase{"older", true, 5, 1, 0.5f, 0.0f, 1.0f, 0.2f, false},
                      OfferCase{"repeated", true, 7, 1, 0.5f, 0.0f, 1.0f, 0.2f, false},
                      OfferCase{"nextRound", true, 8, 2, 0.5f, 0.0f, 1.0f, 0.2f, false},
                      OfferCase{"plainMessage", true, 0, 0, 0.5f, 0.0f, 1.0f, 0.2f, false},
                      OfferCase{"nanX", true, 8, 1, nan, 0.0f, 1.0f, 0.2f, false},
                      OfferCase{"infZ", true, 8, 1, 0.5f, inf, 1.0f, 0.2f, false},
                      OfferCase{"nanYaw", true, 8, 1, 0.5f, 0.0f, nan, 0.2f, false},
                      OfferCase{"infPitch", true, 8, 1, 0.5f, 0.0f, 1.0f, -inf, false},
                      OfferCase{"bigButFinite", true, 8, 1, 5.0f, -9.0f, 100.0f, 3.0f, true},
                      OfferCase{"offOlder", false, 5, 1, 0.5f, 0.0f, 1.0f, 0.2f, true},
                      OfferCase{"offPlainMessage", false, 0, 0, 0.5f, 0.0f, 1.0f, 0.2f, true},
                      OfferCase{"offOtherRound", false, 8, 9, 0.5f, 0.0f, 1.0f, 0.2f, true},
                      OfferCase{"offNanX", false, 8, 1, nan, 0.0f, 1.0f, 0.2f, false},
                      OfferCase{"offInfYaw", false, 8, 1, 0.5f, 0.0f, inf, 0.2f, false}),
    [](const ::testing::TestParamInfo<OfferCase>& info) { return info.param.name; });

TEST(Offer, PlainMessageIgnoredOnAFreshSlot) {
    Duel with(test::live_rules(), true, t0);
    // Sequence 0 is not higher than the 0 of a fresh slot, and round 0 is not round 1, so with
    // history on even the first plain message is refused.
    with.record(0, moving(), 0, 0, 0, t0);
    EXPECT_FALSE(with.inputs[0].arrival);

    Duel without(test::live_rules(), false, t0);
    without.record(0, moving(), 0, 0, 0, t0);
    EXPECT_TRUE(without.inputs[0].arrival);
    without.advance_ticks(t0, 1);
    EXPECT_LT(without.state.players[0].z, 15.0f) << "and used";
}

// The view tick only moves forward within a round and may not pass the duel's own tick. An input
// whose view tick breaks this can still be taken, with the earlier view tick left in place.
TEST(Offer, ViewTick) {
    Duel d(test::live_rules(), true, t0);
    d.advance_ticks(t0, 10);
    ASSERT_EQ(d.tick, 10u);
    struct Row {
        std::uint32_t offered, kept;
    };
    std::uint32_t seq = 1;
    // At tick 10 the offers go: 5 is taken; 11 lies in the future, so 5 stays; 3 lies behind 5, so
    // 5 stays; 5 again changes nothing; 10 equals the current tick and is taken.
    for (const Row row : {Row{5, 5}, Row{11, 5}, Row{3, 5}, Row{5, 5}, Row{10, 10}}) {
        // Each offer gets a fresh sequence number, so none is refused as stale and the view tick
        // rule is tested alone.
        d.record(1, moving(), seq++, 1, row.offered, t0);
        EXPECT_EQ(d.inputs[1].view_tick, row.kept) << row.offered;
    }
    d.record(1, moving(), 1, 1, 10, t0);  // stale: nothing of it is taken
    d.record(1, moving(), seq++, 2, 10, t0);  // another round: nothing of it is taken
    EXPECT_EQ(d.inputs[1].view_tick, 10u);
}

// ---------------------------------------------------------------------------------------
// Inputs in ticks

class InputAge : public ::testing::TestWithParam<bool> {};

// The limit is inclusive: at 250 ms the input still counts, at 251 ms it does not. Age is the time
// passed to advance_ticks minus the arrival time, whatever number of ticks runs.
TEST_P(InputAge, InputOlderThanTheLimitIsNotUsed) {
    const bool history = GetParam();
    struct Row {
        milliseconds age;
        bool used;
    };
    for (const Row row : {Row{milliseconds(0), true}, Row{milliseconds(250), true}, Row{milliseconds(251), false}}) {
        // Each row gets its own duel, so movement and shots from one age cannot leak into the
        // next.
        Duel d(test::live_rules(), history, t0);
        Input in = firing(0.5f, 0.1f);
        in.z = 1.0f;
        d.record(0, in, 1, 1, 0, t0);
        d.advance_ticks(t0 + row.age, 1);
        const Player& p = d.state.players[0];
        SCOPED_TRACE(row.age.count());
        if (row.used) {
            EXPECT_EQ(p.yaw, 0.5f);
            EXPECT_NE(p.z, 15.0f);
            EXPECT_EQ(p.shots, 1u);
            if (history) {
                // The acknowledgement names the sequence number of the input a tick used, not of
                // the last one received. A timed-out input therefore leaves it at 0 in the branch
                // below.
                EXPECT_EQ(d.state.sync->ack[0], 1u);
            }
        } else {
            // Neutral input with the player's own view: no movement, no shot.
            EXPECT_EQ(p.yaw, 0.0f);
            EXPECT_EQ(p.pitch, 0.0f);
            EXPECT_EQ(p.z, 15.0f);
            EXPECT_EQ(p.shots, 0u);
            if (history) {
                EXPECT_EQ(d.state.sync->ack[0], 0u);
            }
        }
    }
}

TEST_P(InputAge, LatchedPressIsLostWithTheInput) {
    Duel d(test::live_rules(), GetParam(), t0);
    d.record(0, firing(), 1, 1, 0, t0);
    // This release overwrites the stored fire flag, so from here the press lives only in the
    // latch.
    d.record(0, test::look(0.0f, 0.0f), 2, 1, 0, t0);  // released before the tick
    d.advance_ticks(t0 + milliseconds(251), 1);
    EXPECT_EQ(d.state.players[0].shots, 0u);

    // A fresh input makes the slot usable again. Had the time-out left the latch set, this tick
    // would fire the old press.
    d.record(0, test::look(0.0f, 0.0f), 3, 1, 0, t0 + milliseconds(251));
    d.advance_ticks(t0 + milliseconds(251), 1);
    EXPECT_EQ(d.state.players[0].shots, 0u) << "the press did not survive the time-out";
}

TEST_P(InputAge, ArrivalAfterNowCountsAsFresh) {
    Duel d(test::live_rules(), GetParam(), t0);
    // The age here is minus five seconds. It must count as fresh and not as far past the limit, as
    // it would if the difference were taken without its sign.
    d.record(0, moving(), 1, 1, 0, t0 + seconds(5));
    d.advance_ticks(t0, 1);
    EXPECT_LT(d.state.players[0].z, 15.0f);
}

INSTANTIATE_TEST_SUITE_P(HistoryOnOff, InputAge, ::testing::Bool());

class Latch : public ::testing::TestWithParam<bool> {};

// A press that is released before the next tick would vanish if only the newest input were read.
// The latch carries it into that tick and is cleared there.
TEST_P(Latch, PressBetweenTicksCountsOnce) {
    Duel d(test::live_rules(), GetParam(), t0);
    d.state.players[0].ammo = 5;
    std::uint32_t seq = 1;
    d.record(0, firing(0.0f, 1.0f), seq++, 1, 0, t0);
    d.record(0, test::look(0.0f, 1.0f), seq++, 1, 0, t0);
    d.advance_ticks(t0, 1);
    EXPECT_EQ(d.state.players[0].shots, 1u);
    // Two calls, because one call runs at most 18 ticks. The time stays t0, so the stored input
    // never ages and the 36 ticks would show any repeated shot.
    d.advance_ticks(t0, 18);
    d.advance_ticks(t0, 18);
    EXPECT_EQ(d.state.players[0].shots, 1u) << "only in the next tick";

    // Jump and reload latch the same way.
    Input jump = test::look(0.0f, 1.0f);
    jump.jump = true;
    // Three inputs arrive before one tick: jump, reload, then nothing pressed. Latches gather over
    // all of them, so the tick sees both presses though the newest input has neither.
    d.record(0, jump, seq++, 1, 0, t0);
    Input reload = test::look(0.0f, 1.0f);
    reload.reload = true;
    d.record(0, reload, seq++, 1, 0, t0);
    d.record(0, test::look(0.0f, 1.0f), seq++, 1, 0, t0);
    d.advance_ticks(t0, 1);
    EXPECT_GT(d.state.players[0].vy, 0.0f);
    EXPECT_GT(d.state.players[0].reload, 0.0f);
    // The tick consumed the latches. If one stayed set, the press would act again in the next
    // tick.
    EXPECT_FALSE(d.inputs[0].latched.jump || d.inputs[0].latched.fire || d.inputs[0].latched.reload);
}

INSTANTIATE_TEST_SUITE_P(HistoryOnOff, Latch, ::testing::Bool());

TEST(Inputs, RoundChangeDropsStoredInputs) {
    Rules r = test::live_rules();
    Duel d(r, true, t0);
    d.record(0, moving(), 5, 1, 0, t0);
    d.record(1, moving(), 9, 1, 0, t0);
    d.state.phase = Phase::roundEnd;
    // One tick's worth of time is left at 120 ticks/s, so the next tick ends the pause and starts
    // round 2.
    d.state.time = 1.0f / 120.0f;
    d.advance_ticks(t0, 1);
    ASSERT_EQ(d.state.round, 2u);
    for (const InputSlot& slot : d.inputs) {
        EXPECT_FALSE(slot.arrival);
        EXPECT_FALSE(slot.changed);
    }
    // The sequence number outlives the round while the input is dropped. Resetting it would let
    // late or repeated messages with old numbers pass as new.
    EXPECT_EQ(d.inputs[0].seq, 5u);
    EXPECT_EQ(d.inputs[1].seq, 9u);

    d.advance_ticks(t0, 1);
    EXPECT_EQ(d.state.players[0].z, 15.0f) << "no stored input: neutral";

    // The new round needs the new round number and a higher sequence number.
    d.record(0, moving(), 6, 1, 0, t0);
    // The first offer has a high enough number but the old round; this one has the new round but
    // repeats number 5. Each fails on one condition, so both conditions are shown to be needed.
    d.record(0, moving(), 5, 2, 0, t0);
    EXPECT_FALSE(d.inputs[0].arrival);
    d.record(0, moving(), 6, 2, 0, t0);
    EXPECT_TRUE(d.inputs[0].arrival);
    d.advance_ticks(t0, 1);
    EXPECT_LT(d.state.players[0].z, 15.0f);
    // The acknowledgement follows once a tick has used input 6, not when it is stored.
    EXPECT_EQ(d.state.sync->ack[0], 6u);
}

TEST(Inputs, SyncFrameTracksTicksAndAcks) {
    Duel d(test::live_rules(), true, t0);
    d.record(1, moving(), 3, 1, 0, t0);
    d.advance_ticks(t0, 4);
    EXPECT_EQ(d.tick, 4u);
    EXPECT_EQ(d.state.sync->tick, 4u);
    // Acknowledgements are kept per player: player 0 sent nothing and stays at 0, while player 1's
    // input 3 was used.
    EXPECT_EQ(d.state.sync->ack, (std::array<std::uint32_t, 2>{0, 3}));
}

// ---------------------------------------------------------------------------------------
// The tick clock

TEST(Clock, StallRunsAtMost150ms) {
    // The cap is a time, not a tick count: 0.15 s gives 18 ticks at 120 per second and 9 at 60.
    struct Row {
        std::uint32_t rate;
        std::uint32_t ticks;
    };
    for (const Row row : {Row{120, 18}, Row{60, 9}}) {
        Rules r = test::live_rules();
        r.tickRate = row.rate;
        r.snapshotRate = 20;
        Duel d(r, true, t0);
        d.advance(t0 + seconds(1));
        EXPECT_EQ(d.tick, row.ticks);
        // The clock takes the whole second although only 150 ms of ticks ran. The other 850 ms are
        // dropped, so a stall is not caught up in later calls.
        EXPECT_EQ(d.clock, t0 + seconds(1));
        EXPECT_LT(d.accumulator, 1.0 / row.rate) << "no backlog";
        EXPECT_FALSE(d.advance(t0 + seconds(1)));
        EXPECT_EQ(d.tick, row.ticks);
        // The integer division cuts 8,333,333.3 ns to 8,333,333, and the extra nanosecond puts the
        // step just past one tick length. The same holds at 60 ticks per second.
        d.advance(t0 + seconds(1) + nanoseconds(1'000'000'000 / row.rate + 1));
        EXPECT_EQ(d.tick, row.ticks + 1);
    }
}

TEST(Clock, OneTickPerTickLength) {
    Duel d(test::live_rules(), false, t0);
    for (int i = 1; i <= 240; ++i) {
        // Times are cut to whole nanoseconds: the first step is 8,333,333 ns, a third of a
        // nanosecond short of 1/120 s. The tick must still run, so the accumulator has to absorb
        // such rounding, and over 240 steps it may not drift.
        d.advance(t0 + nanoseconds(1'000'000'000LL * i / 120));
        ASSERT_EQ(d.tick, static_cast<std::uint32_t>(i));
    }
    d.advance(t0 + seconds(2) + milliseconds(4));
    EXPECT_EQ(d.tick, 240u) << "half a tick waits";
    // 4 ms were kept from the call before and 5 ms are added. The 9 ms exceed the 8.33 ms tick
    // length, so one more tick runs.
    d.advance(t0 + seconds(2) + milliseconds(9));
    EXPECT_EQ(d.tick, 241u);
}

TEST(Clock, EarlierTimeCountsAsNoTime) {
    Duel d(test::live_rules(), false, t0);
    d.advance(t0 + milliseconds(100));
    EXPECT_EQ(d.tick, 12u);
    // Time going back by 50 ms runs no ticks and takes none away, but the clock follows it.
    d.advance(t0 + milliseconds(50));
    EXPECT_EQ(d.tick, 12u);
    EXPECT_EQ(d.clock, t0 + milliseconds(50));
    // The time is measured from the clock's new place at 50 ms: 25 ms are three ticks, so 12
    // becomes 15. Had the clock stayed at 100 ms, nothing would run here.
    d.advance(t0 + milliseconds(75));
    EXPECT_EQ(d.tick, 15u);
}

TEST(Clock, AdvanceTicksCaps) {
    Duel d(test::live_rules(), false, t0);
    EXPECT_FALSE(d.advance_ticks(t0, 0));
    EXPECT_EQ(d.tick, 0u);
    d.advance_ticks(t0, 1000);
    EXPECT_EQ(d.tick, 18u);
}

TEST(Clock, FinishedStopsTheTicks) {
    Rules r = test::live_rules();
    r.goal = 1;
    // Without history, so that the shot meets the live target rather than tick 0's.
    Duel d(r, false, t0);
    d.state.players[0] = standing(0.0f, 12.0f, 0.0f);
    d.state.players[1] = standing(0.0f, 6.0f, test::pi);
    // With this little health one hit kills, and with a goal of 1 that kill ends the duel in the
    // first tick.
    d.state.players[1].hp = 25;
    d.record(0, firing(), 1, 1, 0, t0);
    // Five ticks are asked for but the loop stops after the one that finished the duel. The call
    // still reports an update as due, so the final state goes out.
    EXPECT_TRUE(d.advance_ticks(t0, 5));
    EXPECT_EQ(d.tick, 1u);
    EXPECT_EQ(d.state.phase, Phase::finished);

    const State finished = d.state;
    d.advance_ticks(t0, 5);
    EXPECT_EQ(d.tick, 2u) << "one tick per call once finished";
    // The tick number rises while the state stays equal. This works because history is off: a sync
    // frame would hold the tick and make the states differ.
    EXPECT_EQ(d.state, finished);
}

// ---------------------------------------------------------------------------------------
// Update cadence

class Cadence : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(Cadence, RegularUpdates) {
    Rules r = test::live_rules();
    r.snapshotRate = GetParam();
    // The rates give intervals of 6, 4, 2 and 1 ticks. All divide 24, so the loop ends on a due
    // tick for each rate.
    const std::uint32_t interval = 120 / GetParam();
    Duel d(r, true, t0);
    for (std::uint32_t t = 1; t <= 24; ++t) {
        EXPECT_EQ(d.advance_ticks(t0, 1), t % interval == 0) << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, Cadence, ::testing::Values(20u, 30u, 60u, 120u));

TEST(Cadence, EventsMakeTheirTickDue) {
    // Without history no input change forces an update, so only the events show.
    Rules r;
    r.countdown = 3.0f / 120.0f;  // turns live in the third tick
    // With no pause a round ends and the next begins in the same tick, so the phase is live before
    // and after. The last part of the test needs this to show that the round number alone makes a
    // tick due.
    r.roundEnd = 0.0f;
    Duel d(r, false, t0);
    EXPECT_FALSE(d.advance_ticks(t0, 1));
    EXPECT_TRUE(d.advance_ticks(t0, 1));
    EXPECT_TRUE(d.advance_ticks(t0, 1)) << "phase change in tick 3";
    ASSERT_EQ(d.state.phase, Phase::live);
    EXPECT_TRUE(d.advance_ticks(t0, 1));

    // The default interval is 2 ticks, so odd ticks are not due by themselves. The shot is placed
    // in tick 5 so that only the event can explain the update.
    d.record(0, firing(0.0f, 1.0f), 1, 1, 0, t0);
    EXPECT_TRUE(d.advance_ticks(t0, 1)) << "shot in tick 5";
    EXPECT_EQ(d.state.players[0].shots, 1u);
    // Released again, since a held trigger could fire once more and make tick 7 due.
    d.record(0, test::look(0.0f, 1.0f), 2, 1, 0, t0);
    EXPECT_TRUE(d.advance_ticks(t0, 1));
    EXPECT_FALSE(d.advance_ticks(t0, 1));
    EXPECT_TRUE(d.advance_ticks(t0, 1));

    // A time-out draw with no pause: only the round changes (live to live, no shot).
    d.state.time = 1.0f / 120.0f;
    EXPECT_TRUE(d.advance_ticks(t0, 1)) << "round change in tick 9";
    EXPECT_EQ(d.state.round, 2u);
    EXPECT_EQ(d.state.phase, Phase::live);
    // Event updates leave the regular cadence where it was: tick 8 was the last regular one.
    EXPECT_TRUE(d.advance_ticks(t0, 1)) << "tick 10";
    EXPECT_FALSE(d.advance_ticks(t0, 1)) << "tick 11";
}

// A changed input forces an update only after a quiet spell: 2 ticks since the last change are too
// few, 3 are enough. A change that forces nothing still restarts the spell. A forced update also
// moves the regular cadence, unlike an event update: after tick 3 the regular ones fall on 5, 7
// and 9.
TEST(Cadence, InputChangesForceAnUpdate) {
    Duel d(test::live_rules(), true, t0);
    std::uint32_t seq = 1;
    // The sequence number rises with each offer and the round stays 1, so no offer is refused and
    // only the contents decide.
    auto offer = [&](const Input& in) { d.record(0, in, seq++, 1, 0, t0); };
    auto due = [&] { return d.advance_ticks(t0, 1); };

    d.advance_ticks(t0, 2);  // tick 2 sent
    offer(moving());         // the first change
    EXPECT_TRUE(due()) << "tick 3, forced";
    offer(moving(0.1f));  // 1 tick after the last change
    EXPECT_FALSE(due()) << "tick 4";
    EXPECT_TRUE(due()) << "tick 5, regular";
    offer(moving(0.2f));  // 2 ticks after the last change: not yet a quiet spell
    EXPECT_FALSE(due()) << "tick 6";
    EXPECT_TRUE(due()) << "tick 7, regular";
    offer(moving(0.2f));  // no change
    EXPECT_FALSE(due()) << "tick 8";
    EXPECT_TRUE(due()) << "tick 9, regular";
    offer(moving(0.3f));  // 4 ticks after the last change
    EXPECT_TRUE(due()) << "tick 10, forced";
    EXPECT_FALSE(due()) << "tick 11";
    EXPECT_TRUE(due()) << "tick 12, regular";

    Input button = moving(0.3f);
    // Lean is compared too, not just the axes and view angles.
    button.lean = -1;
    offer(button);  // a button change, 3 ticks after the last change
    EXPECT_TRUE(due()) << "tick 13, forced";
    EXPECT_FALSE(due()) << "tick 14";
    EXPECT_TRUE(due()) << "tick 15, regular";

    Input negative_zero = button;
    // Inputs are compared as numbers, not as bytes. Tick 16 comes 3 ticks after the last change,
    // so it would be forced if this zero counted as a change.
    negative_zero.x = -0.0f;  // the same number as +0
    offer(negative_zero);
    EXPECT_FALSE(due()) << "tick 16";
}

TEST(Cadence, NoForcedUpdatesWithoutHistory) {
    Duel d(test::live_rules(), false, t0);
    d.advance_ticks(t0, 2);
    d.record(0, moving(), 1, 1, 0, t0);
    // The same change in tick 3 does force an update when history is on.
    EXPECT_FALSE(d.advance_ticks(t0, 1));
}

TEST(Cadence, OneCallReportsAnyDueTick) {
    Duel d(test::live_rules(), true, t0);
    EXPECT_FALSE(d.advance_ticks(t0, 1));
    // This call runs ticks 2 and 3. Only tick 2 is due, and the result covers the whole call, not
    // just its last tick.
    EXPECT_TRUE(d.advance_ticks(t0, 2));
    // The cadence counts from the due tick 2 and not from tick 3, where the call ended.
    EXPECT_EQ(d.last_sent, 2u);
}

// ---------------------------------------------------------------------------------------
// Rewind

// Records the target standing in the shooter's line at tick 2, then steps it aside.
Duel rewind_scene(bool history = true) {
    Duel d(test::live_rules(), history, t0);
    d.state.players[0] = standing(0.0f, 12.0f, 0.0f);
    d.state.players[1] = standing(0.0f, 6.0f, test::pi);
    // Tick 2 is due and live, so with history on it is recorded in slot 2 with the target still in
    // line.
    EXPECT_TRUE(d.advance_ticks(t0, 2));
    // Moved after the recording, so the live target is out of line while the recorded one is in
    // it. A later hit therefore proves that the history was used, and a miss that the live target
    // was.
    d.state.players[1].x = 3.0f;
    return d;
}

void run_neutral(Duel& d, std::uint32_t ticks) {
    while (ticks > 0) {
        // A single call would silently drop ticks above 18. How ticks are grouped matters too: a
        // call records at most its last tick, so splitting differently fills other slots.
        const std::uint32_t n = std::min(ticks, 18u);
        d.advance_ticks(t0, n);
        ticks -= n;
    }
}

// Fires one head-high shot with the given view tick; true when it hit.
bool shoot(Duel& d, std::uint32_t view_tick, std::uint32_t seq = 1) {
    d.record(0, firing(), seq, d.state.round, view_tick, t0);
    // The view tick must lie between the one already kept and the current tick, or the slot would
    // keep its old value and the shot would test something else.
    EXPECT_EQ(d.inputs[0].view_tick, view_tick);
    const std::uint32_t hp = d.state.players[1].hp;
    d.advance_ticks(t0, 1);
    // The count is checked against exactly one, so this helper fits once per duel.
    EXPECT_EQ(d.state.players[0].shots, 1u);
    return d.state.players[1].hp < hp;
}

class RewindLag : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(RewindLag, UsesTheRecordedTarget) {
    const std::uint32_t lag = GetParam();
    Duel d = rewind_scene();
    run_neutral(d, lag);
    ASSERT_EQ(d.tick - 2, lag);
    // The shot falls in the tick after the wait. With lag 11 that is tick 14, 12 ticks or 100 ms
    // after tick 2, the full rewind time. Lag 12 makes it 13 ticks, and the live target at x 3 is
    // missed.
    EXPECT_EQ(shoot(d, 2), lag <= 11) << "view tick " << lag << " behind";
    if (lag <= 11) {
        EXPECT_EQ(d.state.players[1].hp, 25u) << "damage goes to the live target";
    }
}

INSTANTIATE_TEST_SUITE_P(Lags, RewindLag, ::testing::Values(0u, 1u, 6u, 10u, 11u, 12u, 13u, 14u));

TEST(Rewind, UnsentTickFallsBack) {
    Duel d = rewind_scene();
    run_neutral(d, 3);  // ticks 3 to 5 in one call: only tick 5 is recorded
    // Slot 3 is empty, so the shot is judged against the live target, which has stepped aside.
    EXPECT_FALSE(shoot(d, 3));
}

TEST(Rewind, SlotHoldingAnotherTickFallsBack) {
    Duel d = rewind_scene();
    run_neutral(d, 14);
    ASSERT_EQ(d.tick, 16u);
    // Slot 15 mod 13 = 2 still holds tick 2.
    ASSERT_TRUE(d.history[2]);
    EXPECT_EQ(d.history[2]->tick, 2u);
    // Looking up a slot by remainder alone would find tick 2's target in line and hit. The frame's
    // own tick must match the view tick, or the live target is used.
    EXPECT_FALSE(shoot(d, 15));
}

TEST(Rewind, PreviousRoundFallsBack) {
    Duel d = rewind_scene();
    d.state.phase = Phase::roundEnd;
    d.state.time = 1.0f / 120.0f;
    d.advance_ticks(t0, 1);
    ASSERT_EQ(d.state.round, 2u);
    // The new round put both players at their spawns, so the scene is set up again, with the
    // target out of line.
    d.state.players[0] = standing(0.0f, 12.0f, 0.0f);
    d.state.players[1] = standing(3.0f, 6.0f, test::pi);
    d.record(0, firing(), 1, 2, 2, t0);  // the view tick stays 2 from round 1's report
    // Slot 2 still holds tick 2 and is recent enough to hit, but its frame belongs to round 1.
    // Only the round check makes this shot miss.
    EXPECT_FALSE(shoot(d, 2, 2));
}

TEST(Rewind, ViewTickZeroOfALiveStartIsTheSpawn) {
    // Slot 0 holds the initial players, so an early shot from a player who has seen no
    // update yet is judged against the target at its spawn, behind the centre block.
    Duel d(test::live_rules(), true, t0);
    d.state.players[0] = standing(0.0f, 12.0f, 0.0f);
    d.state.players[1] = standing(0.0f, 6.0f, test::pi);
    EXPECT_FALSE(shoot(d, 0));
    // The shot passes the live target at z 6 and ends at the block, which shows that the live
    // position was not used for the hit.
    EXPECT_NEAR(d.state.players[0].lastShot->z, 0.9f, 1e-5f);
}

TEST(Rewind, NeverWithoutHistory) {
    Duel d = rewind_scene(false);
    // With history on, this scene and view tick give a hit at lag 0, so the miss comes from the
    // missing history alone.
    EXPECT_FALSE(shoot(d, 2));
}

TEST(Rewind, HistoryHoldsSentLiveStates) {
    Duel d(test::live_rules(), true, t0);
    d.advance_ticks(t0, 4);
    ASSERT_TRUE(d.history[4]);
    EXPECT_EQ(d.history[4]->tick, 4u);
    EXPECT_EQ(d.history[4]->round, 1u);
    // The frame holds the players as they are after the call's last tick, so it matches what an
    // update sent now would show.
    EXPECT_EQ(d.history[4]->players, d.state.players);
    for (std::size_t i : {1u, 2u, 3u}) EXPECT_FALSE(d.history[i]) << "once per call";

    d.advance_ticks(t0, 1);
    EXPECT_FALSE(d.history[5]) << "not due";

    Duel counting(Rules{}, true, t0);
    // Tick 2 is due for an update, but the phase is still the countdown, and only live states are
    // recorded.
    counting.advance_ticks(t0, 2);
    for (const auto& frame : counting.history) EXPECT_FALSE(frame) << "countdown is not recorded";
}

// ---------------------------------------------------------------------------------------
// Commands

struct ButtonCase {
    std::string name;
    std::uint16_t buttons;
    bool taken;
    // Applied to an input that already has the command's axes and angles, so each row names only
    // what its bits add.
    std::function<void(Input&)> expect;
};

class Buttons : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(Buttons, BitsToInput) {
    const ButtonCase& c = GetParam();
    Duel d(test::live_rules(), true, t0);
    // The order is sequence, round, x, z, yaw, pitch, buttons and view tick.
    const Command cmd{4, 1, 0.25f, -0.5f, 1.0f, 0.2f, c.buttons, 0};
    d.command(1, cmd, t0);
    if (!c.taken) {
        EXPECT_FALSE(d.inputs[1].arrival);
        // A bad button pattern refuses the whole command, axes included. The sequence number stays
        // 0, so the refused command does not use up its number.
        EXPECT_EQ(d.inputs[1].seq, 0u);
        return;
    }
    Input expected;
    expected.x = 0.25f;
    expected.z = -0.5f;
    expected.yaw = 1.0f;
    expected.pitch = 0.2f;
    c.expect(expected);
    EXPECT_EQ(d.inputs[1].input, expected);
    EXPECT_EQ(d.inputs[1].seq, 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Buttons,
    ::testing::Values(ButtonCase{"none", 0, true, [](Input&) {}},
                      ButtonCase{"jump", 1, true, [](Input& in) { in.jump = true; }},
                      ButtonCase{"crouch", 2, true, [](Input& in) { in.crouch = true; }},
                      ButtonCase{"fire", 4, true, [](Input& in) { in.fire = true; }},
                      ButtonCase{"reload", 8, true, [](Input& in) { in.reload = true; }},
                      ButtonCase{"sprint", 16, true, [](Input& in) { in.sprint = true; }},
                      ButtonCase{"creep", 32, true, [](Input& in) { in.creep = true; }},
                      ButtonCase{"prone", 64, true, [](Input& in) { in.prone = true; }},
                      ButtonCase{"aim", 128, true, [](Input& in) { in.aim = true; }},
                      ButtonCase{"steady", 256, true, [](Input& in) { in.steady = true; }},
                      ButtonCase{"leanLeft", 512, true, [](Input& in) { in.lean = -1; }},
                      ButtonCase{"leanRight", 1024, true, [](Input& in) { in.lean = 1; }},
                      ButtonCase{"allBelowBothLeans", 1535, true,
                                 [](Input& in) {
                                     // Bits 1 to 256 add up to 511, and 1024 for the right lean
                                     // makes 1535, the highest pattern taken. The next one, 1536,
                                     // has both lean bits set.
                                     in.jump = in.crouch = in.fire = in.reload = in.sprint = true;
                                     in.creep = in.prone = in.aim = in.steady = true;
                                     in.lean = 1;
                                 }},
                      ButtonCase{"bothLeans", 1536, false, [](Input&) {}},
                      ButtonCase{"bit11", 2048, false, [](Input&) {}},
                      ButtonCase{"bit11AndJump", 2049, false, [](Input&) {}},
                      ButtonCase{"bit15", 32768, false, [](Input&) {}},
                      ButtonCase{"all", 65535, false, [](Input&) {}}),
    [](const ::testing::TestParamInfo<ButtonCase>& info) { return info.param.name; });

TEST(Command, CarriesSequenceRoundAndViewTick) {
    Duel d(test::live_rules(), true, t0);
    d.advance_ticks(t0, 6);
    d.command(0, Command{3, 2, 0.0f, 1.0f, 0.0f, 0.0f, 0, 4}, t0);
    EXPECT_FALSE(d.inputs[0].arrival) << "round 2 is not the current round";
    // Sequence 3 is offered again and now taken: the refusal for the wrong round left the slot's
    // number untouched.
    d.command(0, Command{3, 1, 0.0f, 1.0f, 0.0f, 0.0f, 0, 4}, t0);
    EXPECT_EQ(d.inputs[0].seq, 3u);
    EXPECT_EQ(d.inputs[0].view_tick, 4u);
    d.command(0, Command{4, 1, nan, 1.0f, 0.0f, 0.0f, 0, 5}, t0);
    EXPECT_EQ(d.inputs[0].seq, 3u) << "non-finite axes are dropped";
}

}  // namespace
}  // namespace morvel

namespace morvel {
namespace {

// Each button of an input on its wire bit, and every valid bit pattern through an input and back.
TEST(Buttons, OneMappingBothWays) {
    // The lean right row presses with 3 instead of 1, to show that any positive lean maps to the
    // one bit.
    const struct {
        const char* name;
        void (*press)(Input&);
        std::uint16_t bits;
    } cases[] = {
        {"jump", [](Input& in) { in.jump = true; }, 1},
        {"crouch", [](Input& in) { in.crouch = true; }, 2},
        {"fire", [](Input& in) { in.fire = true; }, 4},
        {"reload", [](Input& in) { in.reload = true; }, 8},
        {"sprint", [](Input& in) { in.sprint = true; }, 16},
        {"creep", [](Input& in) { in.creep = true; }, 32},
        {"prone", [](Input& in) { in.prone = true; }, 64},
        {"aim", [](Input& in) { in.aim = true; }, 128},
        {"steady", [](Input& in) { in.steady = true; }, 256},
        {"lean left", [](Input& in) { in.lean = -1; }, 512},
        {"lean right", [](Input& in) { in.lean = 3; }, 1024},
    };
    for (const auto& c : cases) {
        Input in;
        c.press(in);
        EXPECT_EQ(input_buttons(in), c.bits) << c.name;
        Command command;
        command.buttons = c.bits;
        Input back = command_input(command);
        // A lean of 3 goes out as bit 1024 and comes back as 1, so the size is restored before the
        // inputs are compared.
        if (back.lean != 0) back.lean = in.lean;  // only the sign travels
        EXPECT_EQ(back, in) << c.name;
    }
    // Patterns below 1536 have at most one lean bit, and an input has a single lean value, so each
    // can be rebuilt exactly. With both bits set one of them would be lost on the way back.
    for (std::uint32_t bits = 0; bits <= button::max_valid; ++bits) {
        Command command;
        command.buttons = static_cast<std::uint16_t>(bits);
        EXPECT_EQ(input_buttons(command_input(command)), bits) << bits;
    }
}

}  // namespace
}  // namespace morvel
