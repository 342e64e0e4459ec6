// Net driven through an in-memory transport and a hand-set clock: the test plays the session
// thread, pushing crafted items and reading the texts Net queues.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "morvel_net/net.h"
#include "morvel_protocol/protocol.h"
#include "morvel_protocol/snapshot.h"

namespace morvel {
namespace {

using namespace std::chrono_literals;

// Long enough to stand for a session token, and easy to find again: the hello must carry it as a
// JSON value, while a leaderboard request sends it bare.
const std::string token(64, 'a');
// The one message Net reports for a refused item, whatever was wrong with it. Tests compare it
// exactly.
const std::string invalid = "Invalid match data.";

// Serialises with the library's own writer, so the rules put into a start and the rules looked for
// in a hello have the same key order and number format.
std::string rules_json(const Rules& rules) {
    std::string out;
    write_rules(out, rules);
    return out;
}

// The defaults describe a start that Net accepts, so a test case names just the fields it varies.
// Designated initialisers must follow the declaration order, so moving a field here breaks calls
// such as {.slot = 0, .mode = "p2p"}.
struct StartMessage {
    int sync = 2;
    bool msgpack = true;
    int slot = 1;
    std::string mode = "ranked";
    std::optional<Rules> rules = std::nullopt;  // the defaults when none
};

// The start message as the server writes it (keys sorted).
std::string start_text(const StartMessage& s) {
    // When msgpack is false the key is left out instead of being written as false. The mode goes
    // in unescaped, so it must not contain quotes or backslashes.
    return "{\"match\":{\"mode\":\"" + s.mode + "\"" + (s.msgpack ? ",\"msgpack\":true" : "") +
           ",\"names\":[\"Ann\",\"Bo\"],\"rules\":" + rules_json(s.rules.value_or(Rules{})) + ",\"slot\":" + std::to_string(s.slot) +
           ",\"sync\":" + std::to_string(s.sync) + "},\"type\":\"start\"}";
}

// The full, keyed form of a state. Snapshots cover the compact form, as text or as binary frames.
std::string state_text(const State& state) {
    std::string out = "{\"type\":\"state\",\"state\":";
    write_state(out, state);
    return out + "}";
}

// A state in play with a sync frame, as a hosted match sends it.
State live_state(std::uint32_t tick, std::uint32_t round = 1, Phase phase = Phase::live) {
    // Starts from the default initial state and fills in values that pass the bounds checks.
    // Staleness tests then vary the tick, and merging tests the round and phase.
    State s = initial_state(Rules{});
    s.sync = SyncFrame{tick, {0, 0}};
    s.round = round;
    s.phase = phase;
    s.time = 30.0f;
    return s;
}

// Takes the compact form out of an update built for sync 2. std::get throws if the update holds
// another form, which fails the test at once. The snapshot is returned by value, so it outlives
// the temporary update.
Snapshot snapshot_of(const State& state) {
    return std::get<Update::Compact>(Update::for_sync(state, 2).form).snapshot;
}

// Gives null when the event holds another type, so tests can check the kind and the contents in
// one step. The pointer points into the event, so the event list must be kept in a variable while
// it is used.
template <class T>
const T* as(const Event& e) {
    return std::get_if<T>(&e.value);
}

// Looks at the last event alone, because an error closes the list. The bracketed fallbacks match
// no real message, so a failed comparison prints which of the two situations occurred.
std::string error_of(const std::vector<Event>& events) {
    if (events.empty()) return "<no events>";
    const auto* e = as<Event::Error>(events.back());
    return e ? e->message : "<last event is not an error>";
}

// Net calls the second function it was given each time it opens a session. The fixture hands it
// one side of an in-memory link and keeps the other in ends. ends is empty until then, so push and
// sent must come after a successful open, start or leaderboard request.
class NetTest : public ::testing::Test {
protected:
    // Time moves when a test adds to this and at no other moment, so limits can be checked one
    // millisecond before and exactly at the boundary.
    Instant now = Instant(std::chrono::hours(1));
    // Set by open() alone. Sessions opened by calling net directly leave it unchanged, so
    // ms_since_creation() is meaningful after open() or start().
    Instant created{};
    // Read at the moment a session opens. Changing it later has no effect on the link already in
    // use.
    std::size_t inbound_slots = inbound_capacity;
    // Resetting this destroys the thread's side of the link, which Net sees as a session thread
    // that has ended.
    std::optional<SessionEnds> ends;
    std::string url;
    std::string first_text;
    bool for_leaderboard = false;
    int opened = 0;

    // Must stay below the members its two functions use. Members are built in declaration order
    // and destroyed in reverse, so the clock and the ends exist for as long as Net may call back
    // into the fixture.
    Net net{[this] { return now; },
            [this](std::string u, std::string first, bool leaderboard) {
                auto linked = Transport::link(inbound_slots);
                // Replaces the ends of an earlier session. A test that still wants those has to
                // move them out before opening again.
                ends = std::move(linked.ends);
                url = std::move(u);
                first_text = std::move(first);
                for_leaderboard = leaderboard;
                ++opened;
                // The explicit move is needed because a member of a local variable is not moved
                // implicitly on return.
                return std::move(linked.transport);
            }};

    void open(const std::string& mode = "ranked") {
        net.connect_with_rules("127.0.0.1:3000", "Ann", token, mode, "", std::nullopt);
        // The clock stands still during the connect call, so this equals the time Net itself saw.
        // The "at" values in its pings count from here.
        created = now;
    }

    // Opens a session and accepts a start; the texts Net sent so far are discarded.
    std::vector<Event> start(const StartMessage& start_msg) {
        open();
        push(start_text(start_msg));
        auto events = net.poll();
        // Clears the first ping and, on a p2p host, the initial update, so a later sent() shows
        // just what the test caused. It also works after a refused start, since a closed queue
        // ends the loop as an empty one does.
        sent();
        return events;
    }

    // A refused item is reported as a failure. ASSERT_TRUE leaves this helper and not the calling
    // test, so the test body still runs on.
    void push(std::string text) { ASSERT_TRUE(ends->inbound.try_send(Inbound{Inbound::Text{std::move(text)}})); }
    void push_binary(std::vector<std::uint8_t> bytes) {
        ASSERT_TRUE(ends->inbound.try_send(Inbound{Inbound::Binary{std::move(bytes)}}));
    }

    // Everything Net queued toward the session thread since the last call.
    std::vector<std::string> sent() {
        // Drains until the status is anything but item, so both an empty and a closed queue end
        // the loop.
        std::vector<std::string> out;
        std::optional<std::string> text;
        while (ends->texts.try_receive(text) == queue::Status::item) out.push_back(std::move(*text));
        return out;
    }

    // Keeps fractions of a millisecond, which the rounding cases for latency depend on.
    double ms_since_creation() const { return std::chrono::duration<double, std::milli>(now - created).count(); }
};

// ---- opening --------------------------------------------------------------------------------

TEST_F(NetTest, ConnectBuildsTheHelloAndTheUrls) {
    Rules rules;
    // Makes the rules differ from the defaults. Ranked and join must leave them out of the hello
    // even though the caller passed them.
    rules.goal = 3;
    net.connect_with_rules(" 127.0.0.1:3000 ", "Ann", token, "ranked", "", rules);
    EXPECT_EQ(url, "ws://127.0.0.1:3000/ws");
    EXPECT_FALSE(for_leaderboard);
    // Compares the whole text, so the order of the keys is part of what is checked.
    EXPECT_EQ(first_text, "{\"type\":\"hello\",\"version\":1,\"sync\":2,\"msgpack\":true,\"name\":\"Ann\",\"token\":\"" +
                              token + "\",\"mode\":\"ranked\",\"code\":\"\"}");

    net.connect_with_rules("127.0.0.1:3000", "Ann", token, "join", "ABC123", rules);
    EXPECT_EQ(first_text.find("rules"), std::string::npos);
    EXPECT_NE(first_text.find("\"code\":\"ABC123\""), std::string::npos);

    // Both room-creating modes send the rules, placed just before the name.
    for (const char* mode : {"dedicated", "p2p"}) {
        net.connect_with_rules("127.0.0.1:3000", "Ann", token, mode, "", rules);
        EXPECT_NE(first_text.find(",\"rules\":" + rules_json(rules) + ",\"name\""), std::string::npos) << mode;
    }

    net.leaderboard("https://example.com:9000/x", token);
    // The secure scheme and the port are kept, while the path /x is replaced by the fixed
    // leaderboard path.
    EXPECT_EQ(url, "https://example.com:9000/api/leaderboard");
    EXPECT_EQ(first_text, token);
    EXPECT_TRUE(for_leaderboard);
}

TEST_F(NetTest, ANewConnectionDropsThePreviousSession) {
    open();
    // Without this move the second open() would overwrite the first ends and leave nothing to
    // inspect.
    SessionEnds first = std::move(*ends);
    open();
    std::optional<std::string> text;
    // What the old thread sees once it is dropped: no more texts to send and nobody left to
    // receive its items.
    EXPECT_EQ(first.texts.try_receive(text), queue::Status::closed);
    EXPECT_FALSE(first.inbound.connected());
}

TEST_F(NetTest, AnUnusableAddressFailsThroughTheFirstPoll) {
    net.connect_with_rules("ftp://example.com", "Ann", token, "ranked", "", std::nullopt);
    EXPECT_EQ(opened, 0);  // no thread
    // A session exists although no transport was opened. The failure waits in it, so callers learn
    // of a bad address through poll() like any other error.
    ASSERT_TRUE(net.session());
    const auto events = net.poll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(error_of(events), "Invalid server address.");
    EXPECT_FALSE(net.session());
}

TEST_F(NetTest, AfterCloseNothingIsSentOrReported) {
    start({});
    net.close();
    // Zero means that no input was taken, as sequence numbers start at 1.
    EXPECT_EQ(net.send(Input{}), 0u);
    EXPECT_TRUE(net.poll().empty());
}

// ---- the start --------------------------------------------------------------------------------

TEST_F(NetTest, StartChecks) {
    Rules bad_rules;
    // A tick rate that the start check refuses. The other rules keep their defaults, so this value
    // alone causes the rejection.
    bad_rules.tickRate = 90;
    struct Case {
        const char* what;
        StartMessage start_msg;
        bool accepted;
    };
    const Case cases[] = {
        {"sync 2 ranked", {.sync = 2}, true},
        {"sync 0 dedicated", {.sync = 0, .mode = "dedicated"}, true},
        {"p2p slot 1", {.mode = "p2p"}, true},
        {"sync 1", {.sync = 1}, false},
        {"slot 2", {.slot = 2}, false},
        {"mode join", {.mode = "join"}, false},
        {"mode Ranked", {.mode = "Ranked"}, false},
        {"invalid rules", {.rules = bad_rules}, false},
    };
    // The cases share one Net. Each start opens a new connection, which replaces the session left
    // by the case before.
    for (const Case& c : cases) {
        const auto events = start(c.start_msg);
        if (c.accepted) {
            ASSERT_EQ(events.size(), 1u) << c.what;
            const auto* s = as<Event::Start>(events[0]);
            ASSERT_NE(s, nullptr) << c.what;
            EXPECT_EQ(s->mode, c.start_msg.mode);
            EXPECT_EQ(s->slot, static_cast<std::uint32_t>(c.start_msg.slot));
            EXPECT_EQ(s->rules, c.start_msg.rules.value_or(Rules{}));
            EXPECT_EQ(s->names[1], "Bo");
            EXPECT_TRUE(net.session()->started);
        } else {
            EXPECT_EQ(error_of(events), invalid) << c.what;
            EXPECT_FALSE(net.session()) << c.what;
        }
    }
}

TEST_F(NetTest, StartSetsSyncFlagsAndTheResendInterval) {
    // The expected sync 2 intervals fit half the input timeout in whole milliseconds, capped at
    // 100: 150 and 151 both give 75, while 250 and 500 give 100. Sync 0 has a fixed 14 ms. Binary
    // frames need sync 2, the msgpack flag and a mode other than p2p.
    struct Case {
        int sync;
        bool msgpack;
        std::string mode;
        std::uint32_t input_timeout_ms;
        bool compact, binary;
        std::chrono::milliseconds interval;
    };
    const Case cases[] = {
        {2, true, "dedicated", 250, true, true, 100ms},
        {2, true, "ranked", 150, true, true, 75ms},
        {2, false, "ranked", 151, true, false, 75ms},
        {2, true, "p2p", 500, true, false, 100ms},
        {0, true, "ranked", 250, false, false, 14ms},
    };
    for (const Case& c : cases) {
        Rules rules;
        rules.inputTimeoutMs = c.input_timeout_ms;
        start({.sync = c.sync, .msgpack = c.msgpack, .mode = c.mode, .rules = rules});
        ASSERT_TRUE(net.session());
        EXPECT_EQ(net.session()->compact, c.compact) << c.mode << c.input_timeout_ms;
        EXPECT_EQ(net.session()->binary, c.binary) << c.mode << c.input_timeout_ms;
        EXPECT_EQ(net.session()->resend_interval, c.interval) << c.mode << c.input_timeout_ms;
    }
}

// ---- messages that end the session ----------------------------------------------------------

TEST_F(NetTest, EveryMisplacedOrMalformedItemIsInvalidMatchData) {
    const std::string start0 = start_text({.sync = 0});
    const std::string start2 = start_text({.sync = 2});
    const std::string p2p_host = start_text({.slot = 0, .mode = "p2p"});
    const std::string p2p_guest = start_text({.slot = 1, .mode = "p2p"});
    const std::string a_state = state_text(live_state(5));
    // The same snapshot as compact text, which a guest would read but a host must refuse.
    std::string snapshot_text = write_update(Update::for_sync(live_state(5), 2));
    // This frame decodes as a snapshot and fails at the later step, when it is unpacked into a
    // state. It covers a different check from bytes that do not decode.
    std::vector<std::uint8_t> bad_flags = [] {
        Snapshot s = snapshot_of(live_state(5));
        s.agents[1].flags = 4;
        return s.encode();
    }();
    struct Case {
        const char* what;
        std::vector<std::string> texts;  // pushed in order; "#bin" stands for a binary item
        std::vector<std::uint8_t> binary = {};
    };
    // In each case the last item is the offending one and those before it are valid. The long
    // status exceeds 16384 bytes because its wrapper is added to 16384 letters, while the
    // oversized binary item is exactly one byte over.
    const Case cases[] = {
        {"not JSON", {"hello?"}},
        {"unknown tag", {"{\"type\":\"hello\"}"}},
        {"state before the start", {a_state}},
        {"waiting after the start", {start0, "{\"code\":\"\",\"type\":\"waiting\"}"}},
        {"a second start", {start0, start0}},
        {"input on a guest", {start0, "{\"type\":\"input\",\"input\":" + std::string("{\"x\":0.0,\"z\":0.0,\"yaw\":0.0,\"pitch\":0.0,\"jump\":false,\"crouch\":false,\"prone\":false,\"sprint\":false,\"creep\":false,\"lean\":0,\"aim\":false,\"steady\":false,\"fire\":false,\"reload\":false}") + "}"}},
        {"a text over 16384 bytes", {start0, "{\"type\":\"status\",\"message\":\"" + std::string(16384, 'a') + "\"}"}},
        {"binary at sync 0", {start0, "#bin"}, snapshot_of(live_state(5)).encode()},
        {"binary in p2p", {p2p_guest, "#bin"}, snapshot_of(live_state(5)).encode()},
        {"binary over 16384 bytes", {start2, "#bin"}, std::vector<std::uint8_t>(16385, 0x90)},
        {"binary that does not decode", {start2, "#bin"}, {0x9A, 0x00}},
        {"binary that does not unpack", {start2, "#bin"}, bad_flags},
        {"compact text that does not read", {start2, "[\"s\",1]"}},
        {"a state on the host", {p2p_host, a_state}},
        {"a snapshot text on the host", {p2p_host, snapshot_text}},
        {"a bad command on the host", {p2p_host, "[\"i\",1]"}},
        {"an input that does not read", {p2p_host, "{\"type\":\"input\",\"input\":{\"x\":null}}"}},
    };
    // The items are all queued before a single poll, so the error has to come out in the same call
    // that accepted the start.
    for (const Case& c : cases) {
        open();
        for (const std::string& t : c.texts) {
            if (t == "#bin") {
                push_binary(c.binary);
            } else {
                push(t);
            }
        }
        const auto events = net.poll();
        EXPECT_EQ(error_of(events), invalid) << c.what;
        EXPECT_FALSE(net.session()) << c.what;
    }
}

TEST_F(NetTest, ServerErrorsTransportErrorsAndDisconnects) {
    open();
    push("{\"message\":\"Room not found. Check the code and server.\",\"type\":\"error\"}");
    push("{\"code\":\"\",\"type\":\"waiting\"}");  // never reached
    auto events = net.poll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(error_of(events), "Room not found. Check the code and server.");

    // The thread's reason wins over the disconnect that follows it.
    open();
    // Queued before the ends are reset, so poll() reaches this reason first and the plain
    // "Connection closed." is not added.
    ASSERT_TRUE(ends->inbound.try_send(Inbound{Inbound::Error{"Server connection lost."}}));
    ends.reset();
    events = net.poll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(error_of(events), "Server connection lost.");

    // A thread that ended without a word.
    open();
    push("{\"code\":\"\",\"type\":\"waiting\"}");
    ends.reset();
    // An item queued before the thread ended is still delivered. The disconnect is reported once
    // the queue is empty.
    events = net.poll();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(as<Event::Waiting>(events[0]), nullptr);
    EXPECT_EQ(error_of(events), "Connection closed.");
}

TEST_F(NetTest, AnErrorIsTheLastEventOfItsList) {
    start({.sync = 0});
    push(state_text(live_state(1)));
    push("{\"message\":\"Opponent disconnected.\",\"type\":\"error\"}");
    // Queued behind the error and dropped with the session, which is why two events come back and
    // not three.
    push(state_text(live_state(2)));
    const auto events = net.poll();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(as<Event::State>(events[0]), nullptr);
    EXPECT_EQ(error_of(events), "Opponent disconnected.");
    EXPECT_FALSE(net.session());
}

// ---- states --------------------------------------------------------------------------------

TEST_F(NetTest, StateBounds) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(State&);
        bool accepted;
    };
    // The upper limits for hp, score and time are inclusive: 100, 50 and 600 pass. Coordinates,
    // speeds and timers must stay strictly inside 1000 either way, so 999.9 passes and 1000 does
    // not. NaN needs its own cases because every ordered comparison with it is false, so a check
    // that rejects values "too large" or "too small" would let it through.
    const Case cases[] = {
        {"unchanged", [](State&) {}, true},
        {"hp 101", [](State& s) { s.players[0].hp = 101; }, false},
        {"hp 100", [](State& s) { s.players[0].hp = 100; }, true},
        {"ammo 25", [](State& s) { s.players[1].ammo = 25; }, false},
        {"hits > shots", [](State& s) { s.players[1].shots = 3, s.players[1].hits = 4; }, false},
        {"hits = shots", [](State& s) { s.players[1].shots = 4, s.players[1].hits = 4; }, true},
        {"score 51", [](State& s) { s.score[1] = 51; }, false},
        {"score 50", [](State& s) { s.score[0] = 50; }, true},
        {"time 600.5", [](State& s) { s.time = 600.5f; }, false},
        {"time 600", [](State& s) { s.time = 600.0f; }, true},
        {"time -0.5", [](State& s) { s.time = -0.5f; }, false},
        {"round 0", [](State& s) { s.round = 0; }, false},
        {"winner 2", [](State& s) { s.winner = 2; }, false},
        {"winner 1", [](State& s) { s.winner = 1; }, true},
        {"x 1000", [](State& s) { s.players[0].x = 1000.0f; }, false},
        {"vz -1000", [](State& s) { s.players[1].vz = -1000.0f; }, false},
        {"cooldown 999.9", [](State& s) { s.players[1].cooldown = 999.9f; }, true},
        {"pitch NaN", [](State& s) { s.players[0].pitch = std::numeric_limits<float>::quiet_NaN(); }, false},
        {"reload -1000", [](State& s) { s.players[1].reload = -1000.0f; }, false},
        {"time NaN", [](State& s) { s.time = std::numeric_limits<float>::quiet_NaN(); }, false},
        {"score 51 in slot 0", [](State& s) { s.score[0] = 51; }, false},
        {"hp 0", [](State& s) { s.players[1].hp = 0; }, true},
        {"last shot y 1000", [](State& s) { s.players[0].lastShot = Shot{0.0f, 1000.0f, 0.0f, false, false}; }, false},
        {"last shot inside", [](State& s) { s.players[0].lastShot = Shot{1.0f, 1.5f, -3.0f, true, true}; }, true},
        {"movement out of range", [](State& s) { s.players[0].movement.stamina = 1.5f; }, false},
    };
    for (const Case& c : cases) {
        // A keyed state message, and the same state as a MessagePack frame.
        for (const bool binary : {false, true}) {
            // A fresh session each time, because a refused state ends the old one and a second
            // state with tick 10 would be ignored as stale.
            start({.sync = 2, .msgpack = true});
            State s = live_state(10);
            c.change(s);
            if (binary) {
                push_binary(snapshot_of(s).encode());
            } else {
                push(state_text(s));
            }
            const auto events = net.poll();
            if (c.accepted) {
                ASSERT_EQ(events.size(), 1u) << c.what << (binary ? " (binary)" : "");
                ASSERT_NE(as<Event::State>(events[0]), nullptr) << c.what;
                // Exact equality, so for the binary pass the players must also survive packing and
                // unpacking unchanged.
                EXPECT_EQ(as<Event::State>(events[0])->state.players, s.players) << c.what;
            } else {
                EXPECT_EQ(error_of(events), invalid) << c.what << (binary ? " (binary)" : "");
            }
        }
    }
}

TEST_F(NetTest, StatesInOneCallMergePerPhaseAndRound) {
    start({.sync = 2});
    push_binary(snapshot_of(live_state(10)).encode());
    push_binary(snapshot_of(live_state(12)).encode());                    // merged into the first
    push_binary(snapshot_of(live_state(14, 1, Phase::roundEnd)).encode());  // new phase
    push_binary(snapshot_of(live_state(16, 2, Phase::roundEnd)).encode());  // new round
    push_binary(snapshot_of(live_state(18, 2, Phase::roundEnd)).encode());  // merged
    auto events = net.poll();
    // Five states become three events. Ticks 10 and 12 share a phase and round, 14 stands alone,
    // and 16 and 18 share the next pair. A merged event carries the newer state.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(as<Event::State>(events[0])->state.sync->tick, 12u);
    EXPECT_EQ(as<Event::State>(events[1])->state.sync->tick, 14u);
    EXPECT_EQ(as<Event::State>(events[2])->state.sync->tick, 18u);
    EXPECT_EQ(net.session()->current_round, 2u);
    // The session follows the latest state read, including one that was merged into an earlier
    // event.
    EXPECT_EQ(net.session()->last_sync_tick, 18u);

    // Something else between two states keeps them apart.
    push_binary(snapshot_of(live_state(20, 2, Phase::roundEnd)).encode());
    push("{\"message\":\"Opponent forfeited\",\"type\":\"status\"}");
    push_binary(snapshot_of(live_state(22, 2, Phase::roundEnd)).encode());
    events = net.poll();
    // State, status, state: the order of arrival is kept, although ticks 20 and 22 would otherwise
    // have merged.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_NE(as<Event::Status>(events[1]), nullptr);
}

TEST_F(NetTest, StaleSyncTicksAreIgnoredUnlessFinished) {
    start({.sync = 2});
    push_binary(snapshot_of(live_state(100)).encode());
    ASSERT_EQ(net.poll().size(), 1u);
    // After tick 100 a state must have a higher tick to count. 90 is older and 100 is a repeat,
    // and both are skipped without ending the session.
    push_binary(snapshot_of(live_state(90)).encode());
    push_binary(snapshot_of(live_state(100)).encode());
    push(write_update(Update::for_sync(live_state(95), 2)));  // compact text alike
    EXPECT_TRUE(net.poll().empty());
    EXPECT_TRUE(net.session());

    // The final state is taken whatever its tick, and ends the session without an error.
    State final_state = live_state(90, 3, Phase::finished);
    final_state.winner = 0;
    // Keeps the final state within bounds, so its tick of 90, below the 100 already seen, is the
    // one unusual thing about it.
    final_state.time = 0.0f;
    push(state_text(final_state));
    push("{\"code\":\"\",\"type\":\"waiting\"}");  // never read
    const auto events = net.poll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(as<Event::State>(events[0])->state.phase, Phase::finished);
    EXPECT_FALSE(net.session());
}

TEST_F(NetTest, AtMost256ItemsPerPoll) {
    // Set before open() because all 300 items are pushed before the first poll, so the queue has
    // to hold them together.
    inbound_slots = 300;
    open();
    for (int i = 0; i < 300; ++i) push("{\"message\":\"" + std::to_string(i) + "\",\"type\":\"status\"}");
    auto events = net.poll();
    // One call stops after 256 items, numbered 0 to 255. The other 44 stay queued in order for the
    // next call.
    ASSERT_EQ(events.size(), 256u);
    EXPECT_EQ(as<Event::Status>(events.back())->message, "255");
    events = net.poll();
    ASSERT_EQ(events.size(), 44u);
    EXPECT_EQ(as<Event::Status>(events.back())->message, "299");
}

// ---- time limits, pings, latency ------------------------------------------------------------

TEST_F(NetTest, DeadlinesBeforeTheStart) {
    // No answer at all.
    open();
    // One millisecond short of the 10 s limit. The next step lands exactly on it, which already
    // counts as expired.
    now += 9999ms;
    EXPECT_TRUE(net.poll().empty());
    now += 1ms;
    EXPECT_EQ(error_of(net.poll()), "Unable to reach the server. Check your server address.");

    // Waiting in the queue or a room has no limit.
    open();
    // Still inside the first 10 s. The waiting message then removes the limit altogether, so a
    // whole day may pass.
    now += 9s;
    push("{\"code\":\"QX7R2K\",\"type\":\"waiting\"}");
    auto events = net.poll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(as<Event::Waiting>(events[0])->code, "QX7R2K");
    now += 24h;
    EXPECT_TRUE(net.poll().empty());

    // A status before the start (peer set-up) allows 25 s from its arrival.
    open();
    now += 5s;
    push("{\"message\":\"Connecting to peer\u2026\",\"type\":\"status\"}");
    ASSERT_EQ(net.poll().size(), 1u);
    // 29.999 s after opening, well past the first 10 s limit. The new limit therefore replaces the
    // old one and counts from the status, not from the connection.
    now += 24999ms;
    EXPECT_TRUE(net.poll().empty());
    now += 1ms;
    EXPECT_EQ(error_of(net.poll()), "Peer connection failed. Try a dedicated room or a server with TURN enabled.");

    // A leaderboard request keeps its 10 s.
    net.leaderboard("127.0.0.1:3000", token);
    // The same limit as an unanswered connection, but with the leaderboard's own message.
    now += 10s;
    EXPECT_EQ(error_of(net.poll()), "Leaderboard unavailable.");
}

TEST_F(NetTest, SilenceAfterTheStart) {
    start({.sync = 0});
    now += 11999ms;
    net.poll();
    EXPECT_TRUE(net.session());
    // Any item renews the limit; a status after the start does not stretch it to 25 s.
    push("{\"message\":\"Opponent forfeited\",\"type\":\"status\"}");
    net.poll();
    // Nearly 24 s after the start but 11.999 s after the status, so the session is still alive.
    // One more millisecond makes 12 s of silence and ends it.
    now += 11999ms;
    net.poll();
    EXPECT_TRUE(net.session());
    now += 1ms;
    EXPECT_EQ(error_of(net.poll()), "Opponent timed out.");
}

TEST_F(NetTest, PingsFromTheStartEveryOneAndAHalfSeconds) {
    open();
    now += 500ms;
    push(start_text({.sync = 0}));
    net.poll();
    // The ping clock began with the session, so the first ping goes out at once.
    EXPECT_EQ(sent(), std::vector<std::string>{"{\"type\":\"ping\",\"at\":500.0}"});
    // The first ping went out at 500 ms, so this is 1999 ms, one short of the next. The interval
    // runs from the last ping sent.
    now += 1499ms;
    net.poll();
    EXPECT_TRUE(sent().empty());
    now += 1ms;
    net.poll();
    EXPECT_EQ(sent(), std::vector<std::string>{"{\"type\":\"ping\",\"at\":2000.0}"});

    // A ping from the other side is answered with its own "at".
    push("{\"at\":1500.5,\"type\":\"ping\"}");
    // Answering a ping produces no event. The other side's "at" goes back unchanged, since it has
    // a meaning on the sender's clock alone.
    EXPECT_TRUE(net.poll().empty());
    EXPECT_EQ(sent(), std::vector<std::string>{"{\"type\":\"pong\",\"at\":1500.5}"});
}

TEST_F(NetTest, LatencyFromPongsIsClamped) {
    start({.sync = 0});
    // Far enough on that an "at" of 20 s ago is still positive. This exceeds the 12 s silence
    // limit, so the test relies on poll() reading the queued ping before it judges the silence.
    now += 30s;
    push("{\"at\":0,\"type\":\"ping\"}");  // keeps the session alive
    net.poll();
    const double t = ms_since_creation();
    struct Case {
        double at;
        std::uint32_t expected;
    };
    // The latency is the present time minus "at", rounded to the nearest millisecond and held
    // between 0 and 12000. With t at 30000, an "at" of 29964.5 gives 35.5 and so 36, while an "at"
    // in the future gives 0.
    const Case cases[] = {
        {t - 20000.0, 12000}, {t - 12000.0, 12000}, {t - 11999.4, 11999}, {t - 35.5, 36},
        {t - 35.4, 35},       {t, 0},               {t + 500.0, 0},
    };
    for (const Case& c : cases) {
        std::string text = "{\"at\":";
        write_f64(text, c.at);
        push(text + ",\"type\":\"pong\"}");
        const auto events = net.poll();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(as<Event::Latency>(events[0])->ms, c.expected) << c.at - t;
    }
}

// ---- sending --------------------------------------------------------------------------------

TEST_F(NetTest, SendBeforeTheStartSendsNothing) {
    EXPECT_EQ(net.send(Input{}), 0u);
    open();
    // An open connection is not enough: until the start is accepted, inputs get no number and
    // nothing is queued.
    EXPECT_EQ(net.send(Input{}), 0u);
    EXPECT_TRUE(sent().empty());
}

TEST_F(NetTest, SequenceNumbersAndDuplicateSuppression) {
    struct Case {
        const char* what;
        int sync;
        std::uint32_t input_timeout_ms;
        bool fire;
        std::chrono::milliseconds interval;
    };
    // Holding fire shortens the interval to 4 ms at sync 2 and leaves the 14 ms of sync 0 as it
    // is.
    const Case cases[] = {
        {"sync 0", 0, 250, false, 14ms},
        {"sync 0 firing", 0, 250, true, 14ms},
        {"sync 2, 250 ms", 2, 250, false, 100ms},
        {"sync 2, 150 ms", 2, 150, false, 75ms},
        {"sync 2 firing", 2, 250, true, 4ms},
    };
    for (const Case& c : cases) {
        Rules rules;
        rules.inputTimeoutMs = c.input_timeout_ms;
        start({.sync = c.sync, .rules = rules});
        Input in;
        in.fire = c.fire;
        EXPECT_EQ(net.send(in), 1u) << c.what;
        // The exact count holds because no poll() runs in this loop, so no ping can slip in among
        // the inputs.
        EXPECT_EQ(sent().size(), 1u) << c.what;
        now += c.interval - 1ms;
        // A suppressed repeat uses up no number. The call returns the last one used, so the caller
        // gets 1 again.
        EXPECT_EQ(net.send(in), 1u) << c.what;  // suppressed
        EXPECT_TRUE(sent().empty()) << c.what;
        now += 1ms;
        EXPECT_EQ(net.send(in), 2u) << c.what;  // due again
        EXPECT_EQ(sent().size(), 1u) << c.what;
        // No time passes before this send, so the change in the input is the sole reason it goes
        // out.
        in.yaw = 0.5f;
        EXPECT_EQ(net.send(in), 3u) << c.what;  // a change goes at once
        EXPECT_EQ(sent().size(), 1u) << c.what;
    }
}

TEST_F(NetTest, InputAndCommandTexts) {
    start({.sync = 0});
    Input in;
    in.x = 1.0f;
    in.yaw = 0.25f;
    in.fire = true;
    net.send(in);
    std::string expected = "{\"type\":\"input\",\"input\":";
    write_input(expected, in);
    EXPECT_EQ(sent(), std::vector<std::string>{expected + "}"});

    start({.sync = 2});
    // Gives Net a round and a tick to quote. Both appear in the command below, as the 2 after the
    // sequence number and the 42 at the end.
    push_binary(snapshot_of(live_state(42, 2)).encode());
    net.poll();
    sent();
    in.lean = -1;
    // Numbering starts again at 1 with the new session.
    EXPECT_EQ(net.send(in), 1u);
    EXPECT_EQ(sent(), std::vector<std::string>{"[\"i\",1,2,1.0,0.0,0.25,0.0,516,42]"});
}

TEST_F(NetTest, ARefusedTextIsRetriedAtTheNextCall) {
    start({.sync = 0});
    Input in;
    for (int i = 1; i <= 9; ++i) {
        // A different yaw each time prevents suppression, so nine texts pile up undrained and use
        // nine of the queue's twelve slots.
        in.yaw = static_cast<float>(i);
        ASSERT_EQ(net.send(in), static_cast<std::uint32_t>(i));
    }
    // 3 free slots: shed, but the number is still used.
    in.yaw = 10.0f;
    EXPECT_EQ(net.send(in), 10u);
    EXPECT_EQ(sent().size(), 9u);
    // Well inside the 14 ms interval, so an unchanged input would normally be held back. It goes
    // out because the text before it was shed and did not count as sent.
    now += 1ms;
    EXPECT_EQ(net.send(in), 11u);  // the same input, at once
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(NetTest, ANewRoundSendsTheNextInputAtOnce) {
    start({.sync = 2});
    Input in;
    net.send(in);
    sent();
    push_binary(snapshot_of(live_state(50, 2, Phase::countdown)).encode());
    net.poll();
    sent();
    // Below the shortest resend interval these tests expect, 4 ms, so the change of round must be
    // what releases the unchanged input.
    now += 1ms;
    EXPECT_EQ(net.send(in), 2u);
    // Sequence number 2, round 2, and tick 50 from the state just read.
    EXPECT_EQ(sent(), std::vector<std::string>{"[\"i\",2,2,0.0,0.0,0.0,0.0,0,50]"});
}

// ---- the hosting client ---------------------------------------------------------------------

TEST_F(NetTest, TheP2pHostRunsTheMatch) {
    Rules rules;
    // Without a countdown the players can move at once, so 100 ms is enough to see them walk.
    rules.countdown = 0.0f;
    // Slot 0 in p2p mode makes this client the host. Its start yields a second event, the first
    // state of the duel it runs itself.
    const auto events = start({.slot = 0, .mode = "p2p", .rules = rules});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(as<Event::Start>(events[0]), nullptr);
    const auto* first = as<Event::State>(events[1]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->state.sync, (SyncFrame{0, {0, 0}}));
    ASSERT_TRUE(net.session()->host_duel);

    // The initial update went out with the start (followed by the first ping).
    open();
    push(start_text({.slot = 0, .mode = "p2p", .rules = rules}));
    net.poll();
    auto texts = sent();
    ASSERT_EQ(texts.size(), 2u);
    // No time has passed since the start, so the duel still holds the state that was sent and can
    // be compared with it.
    EXPECT_EQ(texts[0], write_update(Update(net.session()->host_duel->state)));
    EXPECT_EQ(texts[1].rfind("{\"type\":\"ping\"", 0), 0u);

    // The host's own input is recorded, not sent; the guest's command reaches the duel.
    Input forward;
    forward.z = 1.0f;
    EXPECT_EQ(net.send(forward), 1u);
    EXPECT_TRUE(sent().empty());
    // Command number 1 for round 1, full forward, with a yaw of half a turn. The guest faces the
    // opposite way from the host, so its forward leads toward +z.
    push("[\"i\",1,1,0.0,1.0,3.1415927,0.0,0,0]");
    EXPECT_TRUE(net.poll().empty());  // not yet a tick's worth of time
    now += 100ms;
    const auto later = net.poll();
    ASSERT_EQ(later.size(), 1u);
    const State& s = as<Event::State>(later[0])->state;
    EXPECT_GT(s.sync->tick, 0u);
    // Both players' inputs were applied: the host's own, recorded by send() under number 1, and
    // the guest's command number 1.
    EXPECT_EQ(s.sync->ack, (std::array<std::uint32_t, 2>{1, 1}));
    EXPECT_LT(s.players[0].z, 15.0f);   // player 0 walked forward (toward -z)
    EXPECT_GT(s.players[1].z, -15.0f);  // and so did player 1
    EXPECT_EQ(net.session()->last_sync_tick, s.sync->tick);
    texts = sent();
    ASSERT_FALSE(texts.empty());
    // The guest is sent the very state that the host reports to its own game.
    EXPECT_EQ(texts[0], write_update(Update(s)));
}

TEST_F(NetTest, AP2pHostAtSyncZeroTakesPlainInputs) {
    Rules rules;
    rules.countdown = 0.0f;
    start({.sync = 0, .slot = 0, .mode = "p2p", .rules = rules});
    ASSERT_TRUE(net.session()->host_duel);
    Input forward;  // player 1 faces +z
    forward.z = 1.0f;
    forward.yaw = 3.1415927f;
    std::string text = "{\"type\":\"input\",\"input\":";
    write_input(text, forward);
    push(text + "}");
    // Time moves on before the poll, so a single call both reads the guest's input and advances
    // the duel with it.
    now += 100ms;
    const auto events = net.poll();
    ASSERT_EQ(events.size(), 1u);
    const State& s = as<Event::State>(events[0])->state;
    // Sync 0 carries no frame, so there is no tick for the session to remember either.
    EXPECT_FALSE(s.sync);
    EXPECT_GT(s.players[1].z, -15.0f);
    EXPECT_FALSE(net.session()->last_sync_tick);
    // At sync 0 every update is a full state message.
    EXPECT_EQ(sent().front().rfind("{\"type\":\"state\"", 0), 0u);
}

// ---- leaderboard ----------------------------------------------------------------------------

TEST_F(NetTest, LeaderboardReplies) {
    net.leaderboard("127.0.0.1:3000", token);
    push("{\"me\":null,\"top\":[{\"losses\":1,\"name\":\"Bo\",\"rank\":1,\"rating\":1016,\"wins\":2}]}");
    auto events = net.poll();
    ASSERT_EQ(events.size(), 1u);
    const auto* board = as<Event::Board>(events[0]);
    ASSERT_NE(board, nullptr);
    ASSERT_EQ(board->board.top.size(), 1u);
    EXPECT_EQ(board->board.top[0].name, "Bo");
    EXPECT_FALSE(board->board.me);
    // A leaderboard session is one question and one answer: the reply ends it.
    EXPECT_FALSE(net.session());

    // Anything that is not a readable board, whether a binary item or a web page, gives the same
    // error. Each pass makes a new request because the previous answer ended the session.
    for (const bool binary : {false, true}) {
        net.leaderboard("127.0.0.1:3000", token);
        if (binary) {
            push_binary({0x90});
        } else {
            push("<html>302 Found</html>");
        }
        events = net.poll();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(error_of(events), "Leaderboard unavailable.");
    }
}

}  // namespace
}  // namespace morvel
