// Compact forms: snapshot and command arrays, the MessagePack bytes, decode alternatives,
// unpacking and the choice of update.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "bot_states.h"
#include "morvel_protocol/protocol.h"
#include "morvel_protocol/snapshot.h"

namespace {

using namespace morvel;
using Bytes = std::vector<std::uint8_t>;

// A hand-rolled MessagePack writer for building the inputs of the decoder tests.
struct Mp {
    Bytes b;
    // Takes ints so that marker bytes can be listed without casts; each is cut to its low 8 bits.
    // Like the other writers it returns the object, so calls chain in the order of the bytes.
    Mp& raw(std::initializer_list<int> bytes) {
        for (const int x : bytes) b.push_back(static_cast<std::uint8_t>(x));
        return *this;
    }
    // Appends the low `n` bytes of `v`, highest first, as MessagePack orders them: `be(300, 2)`
    // gives 01 2C.
    Mp& be(std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    // Writes just the header; the caller must follow it with `n` elements. Below 16 the count sits
    // in the marker, from 16 on it takes two bytes: 17 gives DC 00 11.
    Mp& arr(std::uint32_t n) { return n < 16 ? raw({static_cast<int>(0x90 | n)}) : raw({0xDC}).be(n, 2); }
    // One-byte form only, so `n` must stay below 16. Larger claims are written with `raw`.
    Mp& map(std::uint32_t n) { return raw({static_cast<int>(0x80 | n)}); }
    // Picks the shortest unsigned form: 100 is one byte, 300 is CD 01 2C, 70000 is CE 00 01 11 70.
    // The exact-byte tests compare the encoder with this choice.
    Mp& u(std::uint64_t v) {
        if (v < 0x80) return raw({static_cast<int>(v)});
        if (v <= 0xFF) return raw({0xCC}).be(v, 1);
        if (v <= 0xFFFF) return raw({0xCD}).be(v, 2);
        if (v <= 0xFFFFFFFF) return raw({0xCE}).be(v, 4);
        return raw({0xCF}).be(v, 8);
    }
    // Keeps the float's bits as they are and its width at 32, even for whole values such as 0 or
    // 15.
    Mp& f(float x) { return raw({0xCA}).be(std::bit_cast<std::uint32_t>(x), 4); }
    Mp& d(double x) { return raw({0xCB}).be(std::bit_cast<std::uint64_t>(x), 8); }
    // The length shares the marker byte, so a string must be shorter than 32 bytes.
    Mp& str(std::string_view s) {
        raw({static_cast<int>(0xA0 | s.size())});
        for (const char c : s) b.push_back(static_cast<std::uint8_t>(c));
        return *this;
    }
    // One length byte follows the marker, which limits the text to 255 bytes.
    Mp& bin(std::string_view s) {
        raw({0xC4, static_cast<int>(s.size())});
        for (const char c : s) b.push_back(static_cast<std::uint8_t>(c));
        return *this;
    }
    Mp& nil() { return raw({0xC0}); }
    Mp& boolean(bool v) { return raw({v ? 0xC3 : 0xC2}); }
    // Lets a replaceable piece from `Parts` write itself in the middle of a chain.
    Mp& then(const std::function<void(Mp&)>& f) {
        f(*this);
        return *this;
    }
};

// The parts of a snapshot that a test may replace.
struct Parts {
    // Holds the array header and the tag together, so a test can vary the count, the kind of
    // container or the tag while the other nine elements stay the same.
    std::function<void(Mp&)> head = [](Mp& m) { m.arr(10).str("s"); };
    std::function<void(Mp&)> phase = [](Mp& m) { m.str("live"); };
    std::function<void(Mp&)> agent0 = [](Mp& m) { rest_agent(m); };
    std::function<void(Mp&)> agent1 = [](Mp& m) { rest_agent(m); };

    // The sixteen values of an agent without the array header, so that a caller can claim 17 or 18
    // elements and append the rest itself. They run from the position to hp (100), ammo (24),
    // flags (2), shots and hits, and end in nil for no last shot.
    static void agent_fields(Mp& m) {
        m.f(0).f(0).f(15).f(0).f(0).f(0).f(0).f(0).u(100).u(24).f(0).f(0).u(2).u(0).u(0).nil();
    }
    static void rest_agent(Mp& m) { agent_fields(m.arr(16)); }
};

// Builds a whole snapshot by hand, independent of the encoder. The elements have no names, so
// their order is the format: tag, tick, the two acks, round, phase, time, winner, score, then the
// two agents.
Bytes snapshot_bytes(const Parts& parts = {}) {
    Mp m;
    m.then(parts.head).u(300).arr(2).u(298).u(297).u(1).then(parts.phase).f(42.5f).nil().arr(2).u(0).u(1);
    m.then(parts.agent0).then(parts.agent1);
    return m.b;
}

// An agent whose movement block ends in the given climb encoding.
std::function<void(Mp&)> agent_with_climb(std::function<void(Mp&)> climb) {
    // Captures `climb` by value, because the returned function runs after this call has ended.
    return [climb](Mp& m) {
        Parts::agent_fields(m.arr(17));
        // Seven elements: five floats, the move flags and the climb. The fourth float is the
        // stamina, 1 at rest, so these values equal a default `MovementBlock`.
        m.arr(7).f(0).f(0).f(0).f(1).f(0).u(0).then(climb);
    };
}

// The positional form: start, end, progress. A map with those keys is the other form the decoder
// takes.
void climb_array(Mp& m) { m.arr(3).arr(3).f(1).f(0).f(2).arr(3).f(1).f(1.32f).f(2.6f).f(0.5f); }

// The same numbers as `climb_array` and as the map members in `AcceptedAlternatives`. Change one
// and the others must follow.
const Climb expected_climb{{1.0f, 0.0f, 2.0f}, {1.0f, 1.32f, 2.6f}, 0.5f};

// The base state for most tests here. It needs a sync frame and a phase other than finished, or
// `for_sync` gives a full update and `compact` has nothing to return. Tick and acks are above 255,
// so they take the three-byte integer form.
State live_state() {
    State s = initial_state(Rules{});
    s.sync = SyncFrame{300, {298, 297}};
    s.phase = Phase::live;
    s.time = 42.5f;
    s.score = {0, 1};
    return s;
}

// Level 2 lets the movement block through; level 1 leaves it out.
Snapshot compact(const State& s, std::uint8_t level = 2) {
    const Update u = Update::for_sync(s, level);
    const auto* c = std::get_if<Update::Compact>(&u.form);
    EXPECT_NE(c, nullptr);
    // `EXPECT_NE` records a failure but does not stop, so a missing compact form yields an empty
    // snapshot instead of a null dereference.
    return c ? c->snapshot : Snapshot{};
}

TEST(SnapshotBytes, ExactEncoding) {
    const Bytes bytes = compact(live_state()).encode();
    // 28 bytes up to the first agent: the array header, "s", tick 300 (CD 01 2C), the acks, round
    // 1, "live", 42.5 as float 32, nil for no winner and the score. Later tests rely on 28 as the
    // offset of agent 0.
    const Bytes prefix = {0x9A, 0xA1, 0x73, 0xCD, 0x01, 0x2C, 0x92, 0xCD, 0x01, 0x2A, 0xCD, 0x01, 0x29, 0x01,
                          0xA4, 0x6C, 0x69, 0x76, 0x65, 0xCA, 0x42, 0x2A, 0x00, 0x00, 0xC0, 0x92, 0x00, 0x01};
    // Must stop the test when it fails, since the next line builds a range of that length from
    // `bytes`.
    ASSERT_GE(bytes.size(), prefix.size());
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(prefix.size())), prefix);
    // Both players at rest: 16-element agents, integral floats still float 32.
    Mp agent1;
    // The second player differs from the first in its place and direction: z is -15 and the yaw is
    // pi.
    agent1.arr(16).f(0).f(0).f(-15).f(3.1415927f).f(0).f(0).f(0).f(0).u(100).u(24).f(0).f(0).u(2).u(0).u(0).nil();
    Mp whole;
    whole.b = prefix;
    Parts::rest_agent(whole);
    whole.b.insert(whole.b.end(), agent1.b.begin(), agent1.b.end());
    EXPECT_EQ(bytes, whole.b);
}

// Changes one player so that optional parts appear, then looks for its exact bytes inside the
// encoded snapshot.
TEST(SnapshotBytes, MovementBlockAndShot) {
    State s = live_state();
    Player& p = s.players[0];
    p.lastShot = Shot{1.0f, 2.0f, 3.0f, true, false};
    p.movement.climb = expected_climb;
    p.movement.jumpHeld = true;
    p.movement.steady = true;
    // 200 no longer fits the one-byte integer form and needs CC; 70000 is 0x11170, too large for
    // two bytes, and needs CE.
    p.hp = 200;
    p.shots = 70000;
    const Bytes bytes = compact(s).encode();
    Mp agent;
    // Markers are spelled out here, so the expected widths do not rest on the choices made by
    // `arr` and `u`.
    agent.raw({0xDC, 0x00, 0x11}).f(0).f(0).f(15).f(0).f(0).f(0).f(0).f(0);
    agent.raw({0xCC, 200}).u(24).f(0).f(0).u(2).raw({0xCE, 0x00, 0x01, 0x11, 0x70}).u(0);
    agent.raw({0x95}).f(1).f(2).f(3).raw({0xC3, 0xC2});
    // The move flags: 0x04 for steady plus 0x08 for the held jump.
    agent.raw({0x97}).f(0).f(0).f(0).f(1).f(0).raw({0x0C});
    agent.raw({0x93, 0x93}).f(1).f(0).f(2).raw({0x93}).f(1).f(1.32f).f(2.6f).f(0.5f);
    // `search` gives the end if nothing matches, so the offset check also fails when the agent is
    // absent. 28 is the length of the part before the agents.
    const auto at = std::search(bytes.begin(), bytes.end(), agent.b.begin(), agent.b.end());
    EXPECT_EQ(at - bytes.begin(), 28);
}

// Both players with a shot, a movement block and a climb: the largest snapshot, written
// past the room the writer makes at first, exact to the last byte and read back equal.
TEST(SnapshotBytes, LargestSnapshotWholeAndExact) {
    State s = live_state();
    for (Player& p : s.players) {
        p.lastShot = Shot{1.0f, 2.0f, 3.0f, true, false};
        p.movement.climb = expected_climb;
        p.movement.jumpHeld = true;
        p.shots = 70000;
    }
    // The winner takes one byte, the same as nil, so the agents still begin at offset 28.
    s.winner = 1;
    const Snapshot snap = compact(s);
    const Bytes bytes = snap.encode();
    // One agent comes to 145 bytes: 62 for the header and the plain fields, 18 for the shot, 27
    // for the movement values and 38 for the climb. With the 28 bytes in front, two of them make
    // 318.
    const auto agent = [](Mp& m, float z, float yaw) {
        m.raw({0xDC, 0x00, 0x11}).f(0).f(0).f(z).f(yaw).f(0).f(0).f(0).f(0);
        m.u(100).u(24).f(0).f(0).u(2).raw({0xCE, 0x00, 0x01, 0x11, 0x70}).u(0);
        m.raw({0x95}).f(1).f(2).f(3).raw({0xC3, 0xC2});
        m.raw({0x97}).f(0).f(0).f(0).f(1).f(0).raw({0x08});
        m.raw({0x93, 0x93}).f(1).f(0).f(2).raw({0x93}).f(1).f(1.32f).f(2.6f).f(0.5f);
    };
    Mp whole;
    whole.raw({0x9A, 0xA1, 0x73, 0xCD, 0x01, 0x2C, 0x92, 0xCD, 0x01, 0x2A, 0xCD, 0x01, 0x29, 0x01});
    whole.str("live").f(42.5f).u(1).arr(2).u(0).u(1);
    agent(whole, 15.0f, 0.0f);
    agent(whole, -15.0f, 3.1415927f);
    EXPECT_EQ(bytes, whole.b);
    // `decode` returns an optional, and an empty one never equals a snapshot, so a failed decode
    // fails here too.
    EXPECT_EQ(Snapshot::decode(bytes), snap);
}

// A live state with a sync frame goes out compact; a finished one, or one without the frame, goes
// out as the full state.
TEST(Update, ChoiceOfForm) {
    State s = live_state();
    EXPECT_TRUE(std::holds_alternative<Update::Compact>(Update::for_sync(s, 2).form));
    EXPECT_TRUE(std::holds_alternative<Update::Compact>(Update(s).form));
    State finished = s;
    finished.phase = Phase::finished;
    // The level has no say once the match is finished.
    for (const std::uint8_t level : {0, 1, 2}) {
        EXPECT_TRUE(std::holds_alternative<Update::Full>(Update::for_sync(finished, level).form));
    }
    State unsynced = s;
    // Without the frame there is no tick and there are no acks for a snapshot to carry.
    unsynced.sync.reset();
    EXPECT_TRUE(std::holds_alternative<Update::Full>(Update::for_sync(unsynced, 2).form));
    // The full update is exactly the state message, with "phase":"finished" for the queues.
    const std::string text = write_update(Update::for_sync(finished, 2));
    std::string state_text;
    write_state(state_text, finished);
    EXPECT_EQ(text, "{\"type\":\"state\",\"state\":" + state_text + "}");
    EXPECT_NE(text.find("\"phase\":\"finished\""), std::string::npos);
}

TEST(Update, MovementBlockOnlyWhenNotAtRest) {
    // One change per row, since any single value away from rest has to bring the whole block.
    // Crouch alone counts: without a block, unpacking gives a crouched agent stance 1, which would
    // be wrong for this player's untouched stance. A NaN must not pass for rest either.
    const auto changes = std::vector<std::pair<const char*, std::function<void(Player&)>>>{
        {"stamina 0.99", [](Player& p) { p.movement.stamina = 0.99f; }},
        {"climb", [](Player& p) { p.movement.climb = Climb{}; }},
        {"crouch", [](Player& p) { p.crouch = true; }},
        {"jumpHeld", [](Player& p) { p.movement.jumpHeld = true; }},
        {"recovery", [](Player& p) { p.movement.recovery = 0.8f; }},
        {"NaN lean", [](Player& p) { p.movement.lean = std::numeric_limits<float>::quiet_NaN(); }},
        {"stance", [](Player& p) { p.movement.stance = 2.0f; }},
        {"aim", [](Player& p) { p.movement.aim = 0.5f; }},
        {"sprinting", [](Player& p) { p.movement.sprinting = true; }},
        {"creeping", [](Player& p) { p.movement.creeping = true; }},
        {"steady", [](Player& p) { p.movement.steady = true; }},
    };
    EXPECT_FALSE(compact(live_state()).agents[0].movement.has_value());
    for (const auto& [name, change] : changes) {
        State s = live_state();
        change(s.players[0]);
        EXPECT_TRUE(compact(s, 2).agents[0].movement.has_value()) << name;
        // The choice is made per agent: the untouched player stays without a block in the same
        // snapshot.
        EXPECT_FALSE(compact(s, 2).agents[1].movement.has_value()) << name;
        EXPECT_FALSE(compact(s, 1).agents[0].movement.has_value()) << name;
        // Agent 0 starts at byte 28 with DC and a two-byte count, so byte 30 is the low half of
        // that count: 0x11 with the movement block, 0x10 without it.
        EXPECT_EQ(compact(s, 2).encode()[28 + 2], 0x11) << name;  // DC 00 11
    }
}

// Each field a snapshot carries, changed alone, comes back from the MessagePack bytes and
// from the JSON array.
TEST(Unpack, EveryCarriedFieldTravels) {
    // Paired values differ, such as 9 shots and 4 hits, so that a swap of the two would show.
    // Crouch comes with stance 1, the value that unpacking also gives a crouched agent without a
    // block.
    const auto changes = std::vector<std::pair<const char*, std::function<void(Player&)>>>{
        {"x", [](Player& p) { p.x = 1.5f; }},
        {"y", [](Player& p) { p.y = 0.25f; }},
        {"z", [](Player& p) { p.z = -7.0f; }},
        {"yaw", [](Player& p) { p.yaw = 1.0f; }},
        {"pitch", [](Player& p) { p.pitch = -0.5f; }},
        {"vx", [](Player& p) { p.vx = 2.0f; }},
        {"vy", [](Player& p) { p.vy = -3.0f; }},
        {"vz", [](Player& p) { p.vz = 4.0f; }},
        {"hp", [](Player& p) { p.hp = 37; }},
        {"ammo", [](Player& p) { p.ammo = 3; }},
        {"reload", [](Player& p) { p.reload = 0.5f; }},
        {"cooldown", [](Player& p) { p.cooldown = 0.125f; }},
        {"crouch", [](Player& p) { p.crouch = true, p.movement.stance = 1.0f; }},
        {"grounded", [](Player& p) { p.grounded = false; }},
        {"shots and hits", [](Player& p) { p.shots = 9, p.hits = 4; }},
        {"last shot", [](Player& p) { p.lastShot = Shot{1.0f, 2.0f, 3.0f, true, false}; }},
        {"stance", [](Player& p) { p.movement.stance = 2.0f; }},
        {"lean", [](Player& p) { p.movement.lean = -0.5f; }},
        {"aim", [](Player& p) { p.movement.aim = 0.75f; }},
        {"stamina", [](Player& p) { p.movement.stamina = 0.5f; }},
        {"sprinting", [](Player& p) { p.movement.sprinting = true; }},
        {"creeping", [](Player& p) { p.movement.creeping = true; }},
        {"steady", [](Player& p) { p.movement.steady = true; }},
        {"recovery", [](Player& p) { p.movement.recovery = 0.8f; }},
        {"jumpHeld", [](Player& p) { p.movement.jumpHeld = true; }},
        {"climb", [](Player& p) { p.movement.climb = Climb{{1.0f, 0.0f, 2.0f}, {1.0f, 1.2f, 2.5f}, 0.25f}; }},
    };
    // And every field of the state and its sync frame, in whichever player's slot.
    const auto state_changes = std::vector<std::pair<const char*, std::function<void(State&)>>>{
        {"tick", [](State& s) { s.sync->tick = 70000; }},
        {"acks", [](State& s) { s.sync->ack = {5, 300}; }},
        {"round", [](State& s) { s.round = 4; }},
        {"phase", [](State& s) { s.phase = Phase::roundEnd; }},
        {"time", [](State& s) { s.time = 12.75f; }},
        {"winner", [](State& s) { s.winner = 1; }},
        {"score", [](State& s) { s.score = {2, 3}; }},
        {"player 0", [](State& s) { s.players[0].hp = 12; }},
    };
    auto all = state_changes;
    // Player changes go to the second slot; the row "player 0" covers the first. A mix-up of the
    // two agents would therefore fail.
    for (const auto& [name, change] : changes) all.emplace_back(name, [change](State& s) { change(s.players[1]); });
    for (const auto& [name, change] : all) {
        State s = live_state();
        // Has to come before the change: the rows for tick and acks write through `sync`.
        ASSERT_TRUE(s.sync.has_value());
        change(s);
        const Snapshot snap = compact(s, 2);
        const auto decoded = Snapshot::decode(snap.encode());
        ASSERT_TRUE(decoded.has_value()) << name;
        // Compares the whole state, so a field that came back altered beside the changed one fails
        // as well.
        EXPECT_EQ(decoded->unpack(), s) << name;
        // Wraps the same snapshot as an update to get its JSON array, so both encodings are held
        // to one source.
        const auto read = read_snapshot(write_update(Update(Update::Compact{snap})));
        ASSERT_TRUE(read.ok()) << name;
        EXPECT_EQ(read->unpack(), s) << name;
    }
}

// At level 1 the block is dropped and the flags are what is left of the movement. Unpacking fills
// in rest values, except that a crouched agent gets the full crouch stance.
TEST(Unpack, Level1CrouchKeepsOnlyTheStance) {
    State s = live_state();
    Player& p = s.players[1];
    p.crouch = true;
    p.movement.stance = 0.6f;
    p.movement.stamina = 0.3f;
    p.movement.sprinting = true;
    p.firstSight = 2.0f;
    const auto back = compact(s, 1).unpack();
    ASSERT_TRUE(back.has_value());
    const Movement& m = back->players[1].movement;
    // 0.6 was sent and 1 comes back: the crouch flag tells that the player is down, not how far.
    EXPECT_EQ(m.stance, 1.0f);
    // The 0.3 and the sprint are lost, and stamina returns to its rest value of 1.
    EXPECT_EQ(m.stamina, 1.0f);
    EXPECT_EQ(m.lean, 0.0f);
    EXPECT_EQ(m.aim, 0.0f);
    EXPECT_EQ(m.recovery, 0.0f);
    EXPECT_FALSE(m.climb.has_value());
    EXPECT_FALSE(m.sprinting || m.creeping || m.steady || m.jumpHeld);
    EXPECT_FALSE(back->players[1].firstSight.has_value());
}

TEST(Unpack, UndefinedFlagBitsFail) {
    Snapshot s = compact(live_state());
    ASSERT_TRUE(s.unpack().has_value());
    for (const std::size_t i : {0u, 1u}) {
        Snapshot bad = s;
        // The agent flags use the bits 1 and 2, so 4 is the lowest undefined one.
        bad.agents[i].flags = 4;
        EXPECT_FALSE(bad.unpack().has_value());
    }
    Snapshot bad = s;
    bad.agents[1].movement = MovementBlock{};
    // The move flags have four bits, 1 to 8, so 16 is the first value outside them.
    bad.agents[1].movement->move_flags = 16;
    EXPECT_FALSE(bad.unpack().has_value());
    // The same snapshot with just this number lowered to 15, all four bits set, unpacks. The 16
    // was what made it fail.
    bad.agents[1].movement->move_flags = 15;
    const auto ok = bad.unpack();
    ASSERT_TRUE(ok.has_value());
    EXPECT_TRUE(ok->players[1].movement.jumpHeld && ok->players[1].movement.sprinting);
}

// Each case swaps one part of a hand-written snapshot and names the result: a snapshot for forms
// the decoder takes as equal, `nullopt` for those it must refuse.
TEST(SnapshotDecode, AcceptedAlternatives) {
    const Snapshot base = *Snapshot::decode(snapshot_bytes());
    EXPECT_EQ(base.tick, 300u);
    EXPECT_EQ(base.phase, Phase::live);
    Snapshot with_climb = base;
    // The default block has the same five floats and flags as `agent_with_climb` writes; with the
    // climb added the two must compare equal.
    with_climb.agents[1].movement = MovementBlock{};
    with_climb.agents[1].movement->climb = expected_climb;
    Snapshot round_end = base;
    round_end.phase = Phase::roundEnd;
    // Joins members into a climb map. Each one writes its own key and value, so cases can reorder,
    // repeat, omit or add keys while the count in the header stays right.
    const auto climb_map = [](std::vector<std::function<void(Mp&)>> members) {
        return agent_with_climb([members](Mp& m) {
            m.map(static_cast<std::uint32_t>(members.size()));
            for (const auto& member : members) member(m);
        });
    };
    // As integers these keys are 0, 1 and 2, in the order start, end, progress. The decoder takes
    // either kind and skips keys it does not know, but each of the three must come exactly once.
    const auto start = [](Mp& m) { m.str("start").arr(3).f(1).f(0).f(2); };
    const auto end = [](Mp& m) { m.str("end").arr(3).f(1).f(1.32f).f(2.6f); };
    const auto progress = [](Mp& m) { m.str("progress").f(0.5f); };

    const struct {
        // The rules the rows pin down: the phase may be an index or a name in exact case, and 2 is
        // `roundEnd`. A nil 17th element means no movement block. Whole numbers may stand for
        // floats, but a float may not stand for an integer, nor an integer for a bool.
        const char* name;
        Parts parts;
        std::optional<Snapshot> expected;
    } cases[] = {
        {"phase as integer", Parts{.phase = [](Mp& m) { m.u(2); }}, round_end},
        {"phase as bin", Parts{.phase = [](Mp& m) { m.bin("roundEnd"); }}, round_end},
        {"phase 4", Parts{.phase = [](Mp& m) { m.u(4); }}, std::nullopt},
        {"phase lower case", Parts{.phase = [](Mp& m) { m.str("roundend"); }}, std::nullopt},
        {"tag 0", Parts{.head = [](Mp& m) { m.arr(10).u(0); }}, base},
        {"tag as bin", Parts{.head = [](Mp& m) { m.arr(10).bin("s"); }}, base},
        {"tag 1", Parts{.head = [](Mp& m) { m.arr(10).u(1); }}, std::nullopt},
        {"tag S", Parts{.head = [](Mp& m) { m.arr(10).str("S"); }}, std::nullopt},
        {"array 16 marker", Parts{.head = [](Mp& m) { m.raw({0xDC, 0, 10}).str("s"); }}, base},
        {"array 32 marker", Parts{.head = [](Mp& m) { m.raw({0xDD, 0, 0, 0, 10}).str("s"); }}, base},
        {"11 elements", Parts{.head = [](Mp& m) { m.arr(11).str("s"); }}, std::nullopt},
        {"map for the snapshot", Parts{.head = [](Mp& m) { m.map(10).str("s"); }}, std::nullopt},
        {"17th element nil", Parts{.agent1 = [](Mp& m) { Parts::agent_fields(m.arr(17)); m.nil(); }}, base},
        {"15 elements",
         Parts{.agent1 = [](Mp& m) { m.arr(15).f(0).f(0).f(15).f(0).f(0).f(0).f(0).f(0).u(100).u(24).f(0).f(0).u(2).u(0).u(0); }},
         std::nullopt},
        {"18 elements", Parts{.agent1 = [](Mp& m) { Parts::agent_fields(m.arr(18)); m.nil().nil(); }}, std::nullopt},
        {"climb array", Parts{.agent1 = agent_with_climb(climb_array)}, with_climb},
        {"climb map", Parts{.agent1 = climb_map({start, end, progress})}, with_climb},
        {"climb map reordered with extra key",
         Parts{.agent1 = climb_map({progress, [](Mp& m) { m.str("extra").arr(2).nil().map(1).u(5).str("x"); }, end, start})},
         with_climb},
        {"climb map integer keys",
         Parts{.agent1 = climb_map({[](Mp& m) { m.u(2).f(0.5f); }, [](Mp& m) { m.u(0).arr(3).f(1).f(0).f(2); },
                                    [](Mp& m) { m.u(1).arr(3).f(1).f(1.32f).f(2.6f); }})},
         with_climb},
        {"climb map extra integer key", Parts{.agent1 = climb_map({start, [](Mp& m) { m.u(7).u(7); }, end, progress})}, with_climb},
        {"climb map without progress", Parts{.agent1 = climb_map({start, end})}, std::nullopt},
        {"climb map repeated key", Parts{.agent1 = climb_map({start, end, progress, progress})}, std::nullopt},
        {"climb ext value skipped",
         Parts{.agent1 = climb_map({start, end, progress, [](Mp& m) { m.str("e").raw({0xD5, 1, 2, 3}); }})}, with_climb},
        {"climb 0xC1 value", Parts{.agent1 = climb_map({start, end, progress, [](Mp& m) { m.str("e").raw({0xC1}); }})},
         std::nullopt},
        {"integers in signed encodings",
         Parts{.agent1 = [](Mp& m) {
             // The values 100, 24 and 2 as signed 8, 16 and 64 bit integers. What counts is that
             // the number is in range, not the width or sign of its encoding.
             m.arr(16).f(0).f(0).f(15).f(0).f(0).f(0).f(0).f(0).raw({0xD0, 100, 0xD1, 0, 24}).f(0).f(0).raw({0xD3, 0, 0, 0, 0, 0, 0, 0, 2}).u(0).u(0).nil();
         }},
         base},
        {"negative integer",
         Parts{.agent1 = [](Mp& m) { m.arr(16).f(0).f(0).f(15).f(0).f(0).f(0).f(0).f(0).raw({0xFF}).u(24).f(0).f(0).u(2).u(0).u(0).nil(); }},
         std::nullopt},
        {"float for an integer",
         Parts{.agent1 = [](Mp& m) { m.arr(16).f(0).f(0).f(15).f(0).f(0).f(0).f(0).f(0).f(100).u(24).f(0).f(0).u(2).u(0).u(0).nil(); }},
         std::nullopt},
        {"flags above u8",
         Parts{.agent1 = [](Mp& m) { m.arr(16).f(0).f(0).f(15).f(0).f(0).f(0).f(0).f(0).u(100).u(24).f(0).f(0).u(256).u(0).u(0).nil(); }},
         std::nullopt},
        {"floats as float 64 and integers",
         Parts{.agent1 = [](Mp& m) { m.arr(16).d(0).u(0).u(15).raw({0xD0, 0}).f(0).f(0).f(0).f(0).u(100).u(24).f(0).f(0).u(2).u(0).u(0).nil(); }},
         base},
        {"bool as integer",
         Parts{.agent1 = [](Mp& m) {
             m.arr(16).f(0).f(0).f(15).f(0).f(0).f(0).f(0).f(0).u(100).u(24).f(0).f(0).u(2).u(0).u(0);
             // The sixteenth element is now a shot, whose last two values must be real bools; 1
             // and 0 are refused.
             m.arr(5).f(0).f(0).f(0).u(1).u(0);
         }},
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = Snapshot::decode(snapshot_bytes(c.parts));
        // Compares presence first and ends the test on a mismatch, so the dereference below is
        // reached only when both sides hold a snapshot.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (c.expected) {
            EXPECT_EQ(*got, *c.expected) << c.name;
        }
    }
}

TEST(SnapshotDecode, WholeInputOnly) {
    const Bytes good = compact(live_state()).encode();
    ASSERT_TRUE(Snapshot::decode(good).has_value());
    Bytes longer = good;
    // C0 is a complete MessagePack value, nil, so the input is still well formed as a stream. It
    // fails because a snapshot has to use up the whole input.
    longer.push_back(0xC0);
    EXPECT_FALSE(Snapshot::decode(longer).has_value());
    // Every cut short fails, without reading past the end (the sanitizer build checks that).
    for (std::size_t n = 0; n < good.size(); ++n) {
        // A separate copy that ends at the cut, not a view into `good`, so that reading one byte
        // too far leaves the allocation. The first round, with `n` at 0, is the empty input.
        const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(Snapshot::decode(cut).has_value()) << n;
    }
}

TEST(SnapshotDecode, HostileCountsAndNesting) {
    // A climb map that claims 2^32 - 1 entries.
    EXPECT_FALSE(Snapshot::decode(snapshot_bytes(Parts{.agent1 = agent_with_climb([](Mp& m) {
                     // One entry follows the header, so the decoder runs out of input long before
                     // the count it was given.
                     m.raw({0xDF, 0xFF, 0xFF, 0xFF, 0xFF}).str("start").arr(3).f(1).f(0).f(2);
                 })})).has_value());
    // An extra climb key whose value nests to exactly 1024 levels passes; one more fails.
    // The climb map is level 4, so its value's arrays are levels 5 and up.
    const auto nested = [](int levels) {
        return Parts{.agent1 = agent_with_climb([levels](Mp& m) {
            // The three needed keys are complete, which leaves the skipped value under "deep" to
            // decide the result.
            m.map(4).str("start").arr(3).f(1).f(0).f(2).str("end").arr(3).f(1).f(1.32f).f(2.6f).str("progress").f(0.5f);
            m.str("deep");
            // Each array of one element adds a level and costs a single byte, so even 1020 levels
            // stay far below the size limit.
            for (int i = 0; i < levels; ++i) m.arr(1);
            m.nil();
        })};
    };
    // 1020 arrays below level 4 reach level 1024 and pass; with 1021 the deepest is 1025.
    EXPECT_TRUE(Snapshot::decode(snapshot_bytes(nested(1024 - 4))).has_value());
    EXPECT_FALSE(Snapshot::decode(snapshot_bytes(nested(1024 - 3))).has_value());
    EXPECT_FALSE(Snapshot::decode(snapshot_bytes(nested(100000))).has_value());
    // Longer than any message may be.
    Bytes huge = snapshot_bytes(nested(20000));
    EXPECT_FALSE(Snapshot::decode(huge).has_value());
}

// ----- JSON arrays -----

TEST(SnapshotJson, Text) {
    // Pins the JSON array: floats carry the shortest digits that give back the f32 (1.32,
    // 3.1415927), and whole ones keep their ".0". The climb is an object here, with its keys in
    // the order start, end, progress.
    State s = live_state();
    s.players[0].lastShot = Shot{1.0f, 2.0f, 3.0f, false, true};
    s.players[0].movement.climb = expected_climb;
    s.players[0].movement.sprinting = true;
    const std::string text = write_update(Update(s));
    EXPECT_EQ(text,
              "[\"s\",300,[298,297],1,\"live\",42.5,null,[0,1],"
              "[0.0,0.0,15.0,0.0,0.0,0.0,0.0,0.0,100,24,0.0,0.0,2,0,0,[1.0,2.0,3.0,false,true],"
              "[0.0,0.0,0.0,1.0,0.0,1,{\"start\":[1.0,0.0,2.0],\"end\":[1.0,1.32,2.6],\"progress\":0.5}]],"
              "[0.0,0.0,-15.0,3.1415927,0.0,0.0,0.0,0.0,100,24,0.0,0.0,2,0,0,null]]");
    const auto back = read_snapshot(text);
    ASSERT_TRUE(back.ok()) << back.failure().detail;
    EXPECT_EQ(*back, compact(s));
}

TEST(SnapshotJson, Reading) {
    // The closing bracket is left off, so a case can end the agent there or add a seventeenth
    // element.
    const std::string agent = "[0,0,15,0,0,0,0,0,100,24,0,0,2,0,0,null";
    // The first agent is fixed and valid; cases vary the second one or the five elements of the
    // head.
    const auto snap = [&](const std::string& a1, const std::string& head = "\"s\",300,[298,297],1,\"live\"") {
        return "[" + head + ",42.5,null,[0,1]," + agent + "]," + a1 + "]";
    };
    // Keys out of order and an unknown one with a nested value, both of which the reader has to
    // accept. A case below drops the last brace to append a second "end", which must fail.
    const std::string climb_obj = R"({"progress":0.5,"x":[1,{}],"end":[1,1.32,2.6],"start":[1,0,2]})";
    const struct {
        // JSON is stricter than MessagePack about names: the tag must be "s" and the phase a name,
        // so 0 and 2 fail here though the decoder takes them. 300.0 is no integer even though it
        // is whole, and null is no float.
        std::string text;
        bool ok;
    } cases[] = {
        {snap(agent + "]"), true},
        {snap(agent + ",null]"), true},
        {snap(agent + ",[0,0,0,1,0,0," + climb_obj + "]]"), true},
        {snap(agent + ",[0,0,0,1,0,0,[[1,0,2],[1,1.32,2.6],0.5]]]"), true},
        {" [ \"s\" , 1 , [ 0 , 0 ] , 1 , \"live\" , 1 , 0 , [ 0 , 0 ] , " + agent + "] , " + agent + "] ] ", true},
        {snap(agent + ",[0,0,0,1,0,0,{\"end\":[1,1,1],\"start\":[1,0,2]}]]"), false},  // no progress
        {snap(agent + ",[0,0,0,1,0,0," + climb_obj.substr(0, climb_obj.size() - 1) + ",\"end\":[1,1,1]}]]"), false},
        {snap("[0,0,15,0,0,0,0,0,100,24,0,0,2,0,0]"), false},           // 15 elements
        {snap(agent + ",null,null]"), false},                              // 18 elements
        {snap(agent + "]", "\"S\",300,[298,297],1,\"live\""), false},
        {snap(agent + "]", "0,300,[298,297],1,\"live\""), false},
        {snap(agent + "]", "\"s\",300,[298,297],1,2"), false},           // phase only by name in JSON
        {snap(agent + "]", "\"s\",300,[298,297],1,{\"live\":null}"), false},
        {snap(agent + "]", "\"s\",-1,[298,297],1,\"live\""), false},
        {snap(agent + "]", "\"s\",300.0,[298,297],1,\"live\""), false},
        {snap(agent + "]", "\"s\",300,[298],1,\"live\""), false},
        {snap("[0,0,15,0,0,0,0,0,100,24,0,0,256,0,0,null]"), false},     // flags above u8
        {snap("[null,0,15,0,0,0,0,0,100,24,0,0,2,0,0,null]"), false},
        {snap(agent + "]") + " x", false},
    };
    for (const auto& c : cases) {
        const auto r = read_snapshot(c.text);
        // The reader's reason is added only on failure, since a good result has none to show.
        EXPECT_EQ(r.ok(), c.ok) << c.text << (r.ok() ? "" : " -> " + r.failure().detail);
    }
}

TEST(CommandJson, WriteAndRead) {
    Input in;
    in.z = 1.0f;
    in.yaw = 0.5f;
    in.fire = true;
    in.lean = -1;
    // Buttons are the eighth element of the array. 516 is 512 + 4, one bit for the negative lean
    // and one for fire.
    const Command c{7, 2, in.x, in.z, in.yaw, in.pitch, input_buttons(in), 1234};
    const std::string text = write_command(c);
    EXPECT_EQ(text, "[\"i\",7,2,0.0,1.0,0.5,0.0,516,1234]");
    const auto back = read_command(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, c);
    Input right = in;
    // A lean of 5 gives the same single bit as any lean to the right: the size of the number does
    // not spill into other buttons.
    right.lean = 5;
    EXPECT_EQ(input_buttons(right), button::fire | button::lean_right);
}

TEST(CommandJson, Reading) {
    // Exactly nine elements are needed. The axes take any JSON number, 3e0 included, while the
    // integer fields refuse 1.5 and even -0. Buttons are a u16: 65535 passes, 65536 fails.
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {R"(["i",1,1,0,0,0,0,0,0])", true},
        {R"( [ "i" , 1 , 1 , 0.5 , -1 , 3e0 , 0 , 65535 , 0 ] )", true},
        {R"(["i",1,1,0,0,0,0,1536,0])", true},  // read; Duel::command drops it
        {R"(["i",1,1,0,0,0,0,0])", false},
        {R"(["i",1,1,0,0,0,0,0,0,0])", false},
        {R"(["i",1,1,0,0,0,0,65536,0])", false},
        {R"(["i",1,1,null,0,0,0,0,0])", false},
        {R"(["i",1,1,0,0,0,0,0,-0])", false},
        {R"(["i",1.5,1,0,0,0,0,0,0])", false},
        {R"(["s",1,1,0,0,0,0,0,0])", false},
        {R"({"type":"input"})", false},
        {R"(["i",1,1,0,0,0,0,0,0]])", false},
    };
    for (const auto& c : cases) {
        const auto r = read_command(c.text);
        EXPECT_EQ(r.ok(), c.ok) << c.text << (r.ok() ? "" : " -> " + r.failure().detail);
    }
    // The reader keeps the bits as they came; it checks the range and leaves the meaning of a
    // combination to others.
    EXPECT_EQ(read_command(R"(["i",1,1,0,0,0,0,1536,0])")->buttons, 1536);
}

// The writer turns NaN into null and the reader refuses null for an axis, so such a command can be
// written but not read.
TEST(CommandJson, NaNAxisIsRejected) {
    const Command c{1, 1, std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f, 0.0f, 0, 0};
    const std::string text = write_command(c);
    EXPECT_EQ(text, "[\"i\",1,1,null,0.0,0.0,0.0,0,0]");
    EXPECT_FALSE(read_command(text).ok());
}

TEST(Compact, TooLongForAMessage) {
    std::string text = R"(["i",1,1,0,0,0,0,0,0])";
    // Trailing spaces are legal JSON, so padding to exactly 16384 bytes changes the length and
    // nothing else.
    text.append(max_message_bytes - text.size(), ' ');
    EXPECT_TRUE(read_command(text).ok());
    text += ' ';
    const auto command = read_command(text);
    ASSERT_FALSE(command.ok());
    EXPECT_EQ(command.failure().detail, "message longer than 16384 bytes");
    const auto snapshot = read_snapshot(text);
    ASSERT_FALSE(snapshot.ok());
    // The text is a command, yet the snapshot reader complains of the length and not of the tag:
    // the size is checked before the content.
    EXPECT_EQ(snapshot.failure().detail, "message longer than 16384 bytes");
}

// ----- round trips of real matches -----

TEST(Compact, BotMatchStatesRoundTrip) {
    // Counts the states that were compared, because those without a compact form are skipped.
    // Without the check at the end, the loop could pass having tested nothing.
    std::size_t compared = 0;
    for (const State& s : test_data::bot_states()) {
        const Update update = Update::for_sync(s, 2);
        const auto* c = std::get_if<Update::Compact>(&update.form);
        if (!c) continue;
        State expected = s;
        for (Player& p : expected.players) p.firstSight.reset();  // never carried

        const auto decoded = Snapshot::decode(c->snapshot.encode());
        ASSERT_TRUE(decoded.has_value());
        ASSERT_EQ(*decoded, c->snapshot);
        const auto unpacked = decoded->unpack();
        ASSERT_TRUE(unpacked.has_value());
        ASSERT_EQ(*unpacked, expected);
        // Bit for bit, negative zeros included.
        std::string a, b;
        // `==` takes -0.0 and 0.0 as equal, so the two states are also compared as written text,
        // where the sign shows.
        write_state(a, *unpacked);
        write_state(b, expected);
        ASSERT_EQ(a, b);

        // The same update once more through its JSON array; its state text must match the one the
        // MessagePack path was held to.
        const auto read = read_snapshot(write_update(update));
        ASSERT_TRUE(read.ok()) << read.failure().detail;
        ASSERT_EQ(*read, c->snapshot);
        const auto from_text = read->unpack();
        ASSERT_TRUE(from_text.has_value());
        std::string t;
        write_state(t, *from_text);
        ASSERT_EQ(t, b);
        ++compared;
    }
    EXPECT_GT(compared, 50u);
}

}  // namespace
