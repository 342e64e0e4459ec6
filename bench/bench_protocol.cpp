// Figures for the match protocol's codecs, and nlohmann::json doing the same jobs on the
// same data for comparison. Figures only; nothing here passes or fails.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <span>
#include <string>

#include "morvel_net/messages.h"
#include "morvel_protocol/protocol.h"
#include "morvel_protocol/snapshot.h"
#include "morvel_sim/bot.h"
#include "morvel_sim/sim.h"

namespace {

using namespace morvel;
using nlohmann::json;

// A state from the middle of a bot match, with a sync frame, a shot, a climb and movement
// blocks for both players: the larger end of what goes out every tick.
State sample_state() {
    Rules rules;
    State state = initial_state(rules);
    // At most 900 steps. A match that finishes sooner ends the loop early, and the sync frame
    // below says tick 900 either way.
    for (int t = 0; t < 900 && state.phase != Phase::finished; ++t) {
        // Both inputs are computed from the same state before it is stepped, so neither bot sees
        // the other's move of this step.
        const Input a = bot_input_with_rules(state, 0, Difficulty::hard, rules);
        const Input b = bot_input_with_rules(state, 1, Difficulty::normal, rules);
        step_with_rules(state, {a, b}, rules);
    }
    // From here on the optional parts are filled in by hand, so their presence does not depend on
    // what the bots happened to be doing when the loop ended.
    state.sync = SyncFrame{900, {880, 881}};
    state.players[0].lastShot = Shot{1.25f, 1.5f, -3.75f, false, true};
    state.players[1].movement.climb = Climb{{1.0f, 0.0f, 2.0f}, {1.0f, 1.32f, 2.6f}, 0.5f};
    state.players[0].movement.stamina = 0.5f;
    state.players[1].movement.stamina = 0.5f;
    return state;
}

// The match is played on the first call only. Later calls return the same object, so every
// benchmark that uses it works on identical data.
const State& state() {
    static const State s = sample_state();
    return s;
}

// std::get throws if the Update holds another form, so sample_state must stay a state that Update
// turns into Compact. The result is an object of its own, not a reference into the temporary
// Update.
const Snapshot& snapshot() {
    static const Snapshot s = std::get<Update::Compact>(Update(state()).form).snapshot;
    return s;
}

// ----- nlohmann::json doing the same jobs -----

json climb_json(const Climb& c) { return {{"start", c.start}, {"end", c.end}, {"progress", c.progress}}; }

// Values go by position: slots 0 to 14 are the plain fields, slot 15 is the shot or null, and slot
// 16 exists only with a movement block. An agent thus has 16 or 17 elements, and agent_from relies
// on both the order and that size.
json agent_json(const Agent& a) {
    json j = json::array({a.x, a.y, a.z, a.yaw, a.pitch, a.vx, a.vy, a.vz, a.hp, a.ammo, a.reload, a.cooldown, a.flags, a.shots, a.hits});
    j.push_back(a.lastShot ? json::array({a.lastShot->x, a.lastShot->y, a.lastShot->z, a.lastShot->head, a.lastShot->hit}) : json());
    if (a.movement) {
        const MovementBlock& b = *a.movement;
        // A missing climb is written as null, so the block has seven elements either way.
        j.push_back(json::array({b.stance, b.lean, b.aim, b.stamina, b.recovery, b.move_flags,
                                 b.climb ? climb_json(*b.climb) : json()}));
    }
    return j;
}

// Ten elements by position: the tag "s" in slot 0, the winner or null in slot 6, the agents in
// slots 8 and 9. The null keeps the later slots in place when nobody has won.
json snapshot_json(const Snapshot& s) {
    return json::array({"s", s.tick, s.ack, s.round, std::string(phase_name(s.phase)), s.time,
                        s.winner ? json(*s.winner) : json(), s.score, agent_json(s.agents[0]), agent_json(s.agents[1])});
}

// Takes a climb either as an array by position or as an object by key; climb_json writes the
// object. Reading goes through at(), which throws on a missing slot or key, where operator[] on a
// const json would be undefined behaviour.
Climb climb_from(const json& j) {
    Climb c;
    if (j.is_array()) {
        c.start = j.at(0).get<std::array<float, 3>>();
        c.end = j.at(1).get<std::array<float, 3>>();
        c.progress = j.at(2).get<float>();
    } else {
        c.start = j.at("start").get<std::array<float, 3>>();
        c.end = j.at("end").get<std::array<float, 3>>();
        c.progress = j.at("progress").get<float>();
    }
    return c;
}

// The inverse of agent_json. The slot numbers here and the order there must change together: two
// swapped floats would still read without an error.
Agent agent_from(const json& j) {
    Agent a;
    a.x = j.at(0).get<float>();
    a.y = j.at(1).get<float>();
    a.z = j.at(2).get<float>();
    a.yaw = j.at(3).get<float>();
    a.pitch = j.at(4).get<float>();
    a.vx = j.at(5).get<float>();
    a.vy = j.at(6).get<float>();
    a.vz = j.at(7).get<float>();
    a.hp = j.at(8).get<std::uint32_t>();
    a.ammo = j.at(9).get<std::uint32_t>();
    a.reload = j.at(10).get<float>();
    a.cooldown = j.at(11).get<float>();
    a.flags = j.at(12).get<std::uint8_t>();
    a.shots = j.at(13).get<std::uint32_t>();
    a.hits = j.at(14).get<std::uint32_t>();
    // The shot's slot is expected even when there was no shot, so an array of fewer than 16
    // elements throws here.
    if (!j.at(15).is_null()) {
        const json& s = j.at(15);
        a.lastShot = Shot{s.at(0).get<float>(), s.at(1).get<float>(), s.at(2).get<float>(), s.at(3).get<bool>(), s.at(4).get<bool>()};
    }
    // The size is tested first because at(16) would throw on a 16-element agent. With any size
    // other than 17 the movement stays unset.
    if (j.size() == 17 && !j.at(16).is_null()) {
        const json& b = j.at(16);
        MovementBlock m;
        m.stance = b.at(0).get<float>();
        m.lean = b.at(1).get<float>();
        m.aim = b.at(2).get<float>();
        m.stamina = b.at(3).get<float>();
        m.recovery = b.at(4).get<float>();
        m.move_flags = b.at(5).get<std::uint8_t>();
        if (!b.at(6).is_null()) m.climb = climb_from(b.at(6));
        a.movement = m;
    }
    return a;
}

// Reads the layout of snapshot_json, and also what Snapshot::encode produces once from_msgpack has
// parsed it. The tag in slot 0 is not looked at.
Snapshot snapshot_from(const json& j) {
    Snapshot s;
    s.tick = j.at(1).get<std::uint32_t>();
    s.ack = j.at(2).get<std::array<std::uint32_t, 2>>();
    s.round = j.at(3).get<std::uint32_t>();
    const std::string phase = j.at(4).get<std::string>();
    // Whatever is not one of the three names compared here becomes finished, an unknown name
    // included.
    s.phase = phase == "live" ? Phase::live : phase == "countdown" ? Phase::countdown : phase == "roundEnd" ? Phase::roundEnd : Phase::finished;
    s.time = j.at(5).get<float>();
    if (!j.at(6).is_null()) s.winner = j.at(6).get<std::uint64_t>();
    s.score = j.at(7).get<std::array<std::uint32_t, 2>>();
    s.agents[0] = agent_from(j.at(8));
    s.agents[1] = agent_from(j.at(9));
    return s;
}

// Fields go by name here, so their order does not matter to player_from, but every name is
// repeated for each player. A missing shot or climb is written as null.
json player_json(const Player& p) {
    const Movement& m = p.movement;
    json movement = {{"stance", m.stance}, {"lean", m.lean}, {"aim", m.aim}, {"stamina", m.stamina},
                     {"sprinting", m.sprinting}, {"creeping", m.creeping}, {"steady", m.steady}, {"recovery", m.recovery},
                     {"jumpHeld", m.jumpHeld}, {"climb", m.climb ? climb_json(*m.climb) : json()}};
    json j = {{"x", p.x}, {"y", p.y}, {"z", p.z}, {"yaw", p.yaw}, {"pitch", p.pitch}, {"vx", p.vx}, {"vy", p.vy}, {"vz", p.vz},
              {"hp", p.hp}, {"ammo", p.ammo}, {"reload", p.reload}, {"cooldown", p.cooldown}, {"crouch", p.crouch},
              {"grounded", p.grounded}, {"movement", movement}, {"shots", p.shots}, {"hits", p.hits},
              {"lastShot", p.lastShot ? json{{"x", p.lastShot->x}, {"y", p.lastShot->y}, {"z", p.lastShot->z},
                                            {"head", p.lastShot->head}, {"hit", p.lastShot->hit}}
                                      : json()}};
    // Unlike the shot, an absent firstSight leaves its key out altogether.
    if (p.firstSight) j["firstSight"] = *p.firstSight;
    return j;
}

json state_json(const State& s) {
    json j = {{"players", json::array({player_json(s.players[0]), player_json(s.players[1])})}, {"score", s.score},
              {"round", s.round}, {"phase", std::string(phase_name(s.phase))}, {"time", s.time},
              {"winner", s.winner ? json(*s.winner) : json()}};
    // Without a sync frame the key is left out, while a missing winner is written as null.
    // state_from accepts both ways for both.
    if (s.sync) j["sync"] = {{"tick", s.sync->tick}, {"ack", s.sync->ack}};
    return j;
}

Player player_from(const json& j) {
    Player p;
    p.x = j.at("x").get<float>();
    p.y = j.at("y").get<float>();
    p.z = j.at("z").get<float>();
    p.yaw = j.at("yaw").get<float>();
    p.pitch = j.at("pitch").get<float>();
    p.vx = j.at("vx").get<float>();
    p.vy = j.at("vy").get<float>();
    p.vz = j.at("vz").get<float>();
    p.hp = j.at("hp").get<std::uint32_t>();
    p.ammo = j.at("ammo").get<std::uint32_t>();
    p.reload = j.at("reload").get<float>();
    p.cooldown = j.at("cooldown").get<float>();
    p.crouch = j.at("crouch").get<bool>();
    p.grounded = j.at("grounded").get<bool>();
    // The movement object as a whole may be missing, and the player then keeps its default
    // movement. Once it is there, each of its fields except climb is required, and at() throws
    // without it.
    if (const auto it = j.find("movement"); it != j.end()) {
        const json& m = *it;
        p.movement.stance = m.at("stance").get<float>();
        p.movement.lean = m.at("lean").get<float>();
        p.movement.aim = m.at("aim").get<float>();
        p.movement.stamina = m.at("stamina").get<float>();
        p.movement.sprinting = m.at("sprinting").get<bool>();
        p.movement.creeping = m.at("creeping").get<bool>();
        p.movement.steady = m.at("steady").get<bool>();
        p.movement.recovery = m.at("recovery").get<float>();
        p.movement.jumpHeld = m.at("jumpHeld").get<bool>();
        // contains comes first because at() throws on an absent key. An absent climb and a null
        // one therefore both leave the field unset.
        if (m.contains("climb") && !m.at("climb").is_null()) p.movement.climb = climb_from(m.at("climb"));
    }
    p.shots = j.at("shots").get<std::uint32_t>();
    p.hits = j.at("hits").get<std::uint32_t>();
    if (j.contains("lastShot") && !j.at("lastShot").is_null()) {
        const json& s = j.at("lastShot");
        p.lastShot = Shot{s.at("x").get<float>(), s.at("y").get<float>(), s.at("z").get<float>(), s.at("head").get<bool>(),
                          s.at("hit").get<bool>()};
    }
    if (j.contains("firstSight") && !j.at("firstSight").is_null()) p.firstSight = j.at("firstSight").get<float>();
    return p;
}

// The inverse of state_json. The players array needs two entries; sync and winner may be absent or
// null and then keep their defaults.
State state_from(const json& j) {
    State s;
    if (j.contains("sync") && !j.at("sync").is_null()) {
        s.sync = SyncFrame{j.at("sync").at("tick").get<std::uint32_t>(), j.at("sync").at("ack").get<std::array<std::uint32_t, 2>>()};
    }
    s.players[0] = player_from(j.at("players").at(0));
    s.players[1] = player_from(j.at("players").at(1));
    s.score = j.at("score").get<std::array<std::uint32_t, 2>>();
    s.round = j.at("round").get<std::uint32_t>();
    const std::string phase = j.at("phase").get<std::string>();
    s.phase = phase == "live" ? Phase::live : phase == "countdown" ? Phase::countdown : phase == "roundEnd" ? Phase::roundEnd : Phase::finished;
    s.time = j.at("time").get<float>();
    if (j.contains("winner") && !j.at("winner").is_null()) s.winner = j.at("winner").get<std::uint64_t>();
    return s;
}

// ----- ours -----

void SnapshotEncode(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(snapshot().encode());
}
BENCHMARK(SnapshotEncode);

void SnapshotEncodeNlohmann(benchmark::State& st) {
    // Building the json tree is timed along with packing it, because the job runs from a Snapshot
    // to bytes, as in SnapshotEncode.
    for (auto _ : st) benchmark::DoNotOptimize(json::to_msgpack(snapshot_json(snapshot())));
}
BENCHMARK(SnapshotEncodeNlohmann);

void SnapshotDecodeUnpack(benchmark::State& st) {
    const auto bytes = snapshot().encode();
    // The result of decode is dereferenced without a check, which relies on bytes that encode has
    // just made.
    for (auto _ : st) benchmark::DoNotOptimize(Snapshot::decode(bytes)->unpack());
}
BENCHMARK(SnapshotDecodeUnpack);

void SnapshotDecodeUnpackNlohmann(benchmark::State& st) {
    // The input is our own encoder's bytes, not json's, so both decoders read exactly the same
    // data.
    const auto bytes = snapshot().encode();
    for (auto _ : st) benchmark::DoNotOptimize(snapshot_from(json::from_msgpack(bytes)).unpack());
}
BENCHMARK(SnapshotDecodeUnpackNlohmann);

void WriteUpdateCompact(benchmark::State& st) {
    // The Update is made once, before the loop, so only the writing is timed.
    const Update update(state());
    for (auto _ : st) benchmark::DoNotOptimize(write_update(update));
}
BENCHMARK(WriteUpdateCompact);

void WriteUpdateCompactNlohmann(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(snapshot_json(snapshot()).dump());
}
BENCHMARK(WriteUpdateCompactNlohmann);

void WriteState(benchmark::State& st) {
    for (auto _ : st) {
        // A new string for each pass, so its allocations count, as they do for the string that
        // dump returns.
        std::string out;
        write_state(out, state());
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(WriteState);

void WriteStateNlohmann(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(state_json(state()).dump());
}
BENCHMARK(WriteStateNlohmann);

const std::string& command_text() {
    // The flags value 0x105 is 261, more than one byte holds, so a reader has to keep 16 bits of
    // it.
    static const std::string t = write_command(Command{1234, 3, 0.70710677f, -1.0f, 2.3561945f, -0.1234f, 0x105, 4321});
    return t;
}

void ReadCommand(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(read_command(command_text()));
}
BENCHMARK(ReadCommand);

void ReadCommandNlohmann(benchmark::State& st) {
    for (auto _ : st) {
        const json j = json::parse(command_text());
        // The eight fields come from slots 1 to 8 in the order command_text gives them; slot 0 is
        // passed over.
        Command c{j.at(1).get<std::uint32_t>(), j.at(2).get<std::uint32_t>(), j.at(3).get<float>(), j.at(4).get<float>(),
                  j.at(5).get<float>(), j.at(6).get<float>(), j.at(7).get<std::uint16_t>(), j.at(8).get<std::uint32_t>()};
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(ReadCommandNlohmann);

const std::string& state_message() {
    // Full is named explicitly, because an Update made from this same state directly takes the
    // Compact form (see snapshot).
    static const std::string t = write_update(Update(Update::Full{state()}));
    return t;
}

void ReadPacketState(benchmark::State& st) {
    // The label prints the message size beside the timing. Asking for it here also builds the text
    // before the loop starts.
    st.SetLabel(std::to_string(state_message().size()) + " bytes");
    for (auto _ : st) benchmark::DoNotOptimize(read_packet(state_message()));
}
BENCHMARK(ReadPacketState);

void ReadPacketStateNlohmann(benchmark::State& st) {
    for (auto _ : st) {
        const json j = json::parse(state_message());
        // SkipWithError marks the run as failed but does not leave the loop body, so the next line
        // still runs in that pass.
        if (j.at("type").get<std::string>() != "state") st.SkipWithError("not a state");
        benchmark::DoNotOptimize(state_from(j.at("state")));
    }
}
BENCHMARK(ReadPacketStateNlohmann);

// The rules walk their field table: the profile, the hello and the start message read and
// write them once per match, and every rules check runs `valid`.
void WriteRules(benchmark::State& st) {
    Rules r;
    r.countdown = 2.7f;
    std::string out;
    for (auto _ : st) {
        // clear keeps the string's capacity, so later passes reuse the buffer and the figure is
        // mostly the writing itself, unlike WriteState.
        out.clear();
        write_rules(out, r);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(WriteRules);

void ReadRules(benchmark::State& st) {
    std::string text;
    write_rules(text, Rules{});
    for (auto _ : st) benchmark::DoNotOptimize(read_rules(text));
}
BENCHMARK(ReadRules);

void RulesValid(benchmark::State& st) {
    Rules r;
    for (auto _ : st) {
        // Makes the compiler assume that r may have changed, so it cannot work out valid() once
        // and reuse the answer in every pass.
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(r.valid());
    }
}
BENCHMARK(RulesValid);

}  // namespace

// Defines main, which runs the benchmarks registered above; it stands outside the unnamed
// namespace because main must be a global function.
BENCHMARK_MAIN();
