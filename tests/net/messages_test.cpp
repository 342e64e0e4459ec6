// The message catalogue on the client: reading packets and the leaderboard, writing Outgoing.
#include <gtest/gtest.h>

#include <string>

#include "morvel_net/messages.h"
#include "morvel_protocol/protocol.h"

namespace {

using namespace morvel;

// The server writes rules with sorted keys and floats widened to f64.
constexpr const char* server_default_rules =
    R"({"countdown":3.0,"freezeTime":0.0,"goal":5,"healthTiebreak":true,"inputTimeoutMs":250,"maxRewindMs":100,)"
    R"("postRoundActions":true,"postRoundMove":true,"roundEnd":3.0,"roundTime":60.0,"snapshotRate":60,"swapSides":false,"tickRate":120})";

// Splices raw member text into a complete start message, so a case can leave out, repeat or
// mistype a member that a writer would always get right. The type comes last, so the reader meets
// the match before it knows what kind of packet it has.
std::string start_with(const std::string& match_members) {
    return R"({"iceServers":[{"urls":["stun:a"]}],"match":{)" + match_members + R"(},"type":"start"})";
}

// These are the rules a match gets when its start names none. They differ from a default Rules:
// the default text above has freezeTime 0, roundEnd 3 and tickRate 120, against 3, 2.4 and 60
// here. The two sets must not be swapped for each other.
TEST(Fallback, RulesAreValid) {
    const Rules r = fallback_rules();
    EXPECT_TRUE(r.valid());
    EXPECT_EQ(r.freezeTime, 3.0f);
    EXPECT_EQ(r.roundEnd, 2.4f);
    EXPECT_EQ(r.tickRate, 60u);
    EXPECT_EQ(r.snapshotRate, 30u);
    EXPECT_EQ(r.inputTimeoutMs, 500u);
    EXPECT_EQ(r.maxRewindMs, 0u);
    EXPECT_FALSE(r.postRoundMove || r.postRoundActions || r.swapSides);
}

// Each case pairs a text with the match it must give, or with no value where the reader must
// refuse it.
TEST(StartPacket, Reading) {
    Match full;
    full.rules = Rules{};
    full.sync = 2;
    full.msgpack = true;
    full.slot = 1;
    full.names = {"Ann", "Bo"};
    full.mode = "p2p";
    // Rules, sync, msgpack and slot stay at what Match itself starts with, so the case that uses
    // this also pins those starting values.
    Match minimal;
    minimal.names = {"Ann", "Bo"};
    minimal.mode = "ranked";
    // Keys missing from the rules take the defaults of Rules, not the fallback set.
    Match odd_rules = full;
    odd_rules.rules = Rules{};
    // The server widens the float to a double, so 2.7f travels as 2.700000047683716. Reading must
    // narrow it back to exactly 2.7f, as the matches are compared for equality.
    odd_rules.rules.countdown = 2.7f;
    // Slot, names and mode are required, and names must be exactly two strings. Rules may be
    // absent but not null, and an unknown key in them, such as goals, is refused. Numbers out of
    // range fail instead of wrapping: sync 256 is one more than eight bits hold, and slot -1 is
    // negative. A repeated key fails even when both values agree.
    const struct {
        std::string text;
        std::optional<Match> expected;
    } cases[] = {
        {start_with(R"("mode":"p2p","msgpack":true,"names":["Ann","Bo"],"rules":)" + std::string(server_default_rules) +
                    R"(,"slot":1,"sync":2)"),
         full},
        {start_with(R"("mode":"p2p","msgpack":true,"names":["Ann","Bo"],"rules":{"countdown":2.700000047683716},"slot":1,"sync":2)"),
         odd_rules},
        {start_with(R"("mode":"ranked","names":["Ann","Bo"],"slot":0)"), minimal},  // fallback rules, sync 0, no msgpack
        {start_with(R"("mode":"ranked","names":["Ann","Bo"])"), std::nullopt},
        {start_with(R"("mode":"ranked","slot":0)"), std::nullopt},
        {start_with(R"("names":["Ann","Bo"],"slot":0)"), std::nullopt},
        {start_with(R"("mode":"ranked","names":["Ann"],"slot":0)"), std::nullopt},
        {start_with(R"("mode":"ranked","names":["Ann","Bo","Cy"],"slot":0)"), std::nullopt},
        {start_with(R"("mode":"ranked","names":["Ann",1],"slot":0)"), std::nullopt},
        {start_with(R"("mode":"ranked","names":["Ann","Bo"],"slot":0,"rules":null)"), std::nullopt},
        {start_with(R"("mode":"ranked","names":["Ann","Bo"],"slot":0,"rules":{"goals":1})"), std::nullopt},
        {start_with(R"("mode":"ranked","names":["Ann","Bo"],"slot":0,"sync":256)"), std::nullopt},
        {start_with(R"("mode":"ranked","names":["Ann","Bo"],"slot":-1)"), std::nullopt},
        {start_with(R"("mode":"ranked","names":["Ann","Bo"],"slot":0,"slot":0)"), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = read_packet(c.text);
        // The failure text is asked for only when reading failed. An ASSERT ends the whole test at
        // the first mismatch, which also keeps the dereference below from running on a failed
        // result.
        ASSERT_EQ(r.ok(), c.expected.has_value()) << c.text << (r.ok() ? "" : " -> " + r.failure().detail);
        if (c.expected) {
            const auto* start = std::get_if<Packet::Start>(&r->value);
            ASSERT_NE(start, nullptr);
            EXPECT_EQ(start->match, *c.expected) << c.text;
        }
    }
}

TEST(Packets, Reading) {
    const struct {
        std::string text;
        std::optional<Packet> expected;
    } cases[] = {
        {R"({"code":"AB12CD","type":"waiting"})", Packet{Packet::Waiting{"AB12CD"}}},
        {R"({"type":"waiting","code":""})", Packet{Packet::Waiting{""}}},
        {R"({"message":"Opponent forfeited","type":"status"})", Packet{Packet::Status{"Opponent forfeited"}}},
        {R"({"message":"Room not found. Check the code and server.","type":"error"})",
         Packet{Packet::Error{"Room not found. Check the code and server."}}},
        {R"({"message":"Connecting to peer\u2026","type":"status"})", Packet{Packet::Status{"Connecting to peer\xE2\x80\xA6"}}},
        {R"({"at":1500,"type":"pong"})", Packet{Packet::Pong{1500.0}}},
        {R"({"type":"ping","at":12.5})", Packet{Packet::Ping{12.5}}},
        {R"( {"type":"ping","at":1} )", Packet{Packet::Ping{1.0}}},
        {R"({"type":"ping","at":1,"extra":{"a":[1,2,{"b":null}]}})", Packet{Packet::Ping{1.0}}},
        {R"({"\u0074ype":"ping","at":1})", Packet{Packet::Ping{1.0}}},
        {R"({"type":"waiting"})", std::nullopt},
        {R"({"type":"waiting","code":5})", std::nullopt},
        {R"({"type":"error"})", std::nullopt},
        {R"({"type":"status","message":null})", std::nullopt},
        {R"({"type":"ping","at":"1"})", std::nullopt},
        {R"({"type":"ping","at":null})", std::nullopt},
        {R"({"type":"ping","at":1e400})", std::nullopt},
        {R"({"type":"State","state":{}})", std::nullopt},
        {R"({"type":"hello","version":1})", std::nullopt},
        {R"({"at":1})", std::nullopt},
        {R"({"type":1,"at":1})", std::nullopt},
        {R"({"type":"ping","type":"ping","at":1})", std::nullopt},
        {R"({"type":"ping","at":1,"at":2})", std::nullopt},
        {R"({"type":"ping","at":1,"x":1,"x":1})", std::nullopt},
        {R"({"type":"ping","at":1,"extra":[1,}})", std::nullopt},
        {R"({"type":"ping","at":1} {})", std::nullopt},
        {R"(["i",1,1,0,0,0,0,0,0])", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = read_packet(c.text);
        ASSERT_EQ(r.ok(), c.expected.has_value()) << c.text << (r.ok() ? "" : " -> " + r.failure().detail);
        if (c.expected) {
            EXPECT_EQ(*r, *c.expected) << c.text;
        }
    }
}

TEST(Packets, StateAndInput) {
    State s = initial_state(Rules{});
    // Sets the sync frame to values that would show if writing or reading dropped it.
    s.sync = SyncFrame{10, {4, 5}};
    std::string state_text;
    write_state(state_text, s);
    const auto r = read_packet("{\"type\":\"state\",\"state\":" + state_text + "}");
    ASSERT_TRUE(r.ok()) << r.failure().detail;
    EXPECT_EQ(std::get<Packet::State>(r->value).state, s);

    // Inside a state message a phase may also be a name object holding an empty object.
    std::string unit = state_text;
    // The quoted word and its replacement are both 11 characters long, which is why the same count
    // serves here and in the swap back below. The first match has to be the phase value, since the
    // check that follows expects the phase to become live.
    unit.replace(unit.find("\"countdown\""), 11, "{\"live\":{}}");
    const auto u = read_packet("{\"state\":" + unit + ",\"type\":\"state\"}");
    ASSERT_TRUE(u.ok()) << u.failure().detail;
    EXPECT_EQ(std::get<Packet::State>(u->value).state.phase, Phase::live);
    // The object under the phase name must be empty; one member in it makes the whole message
    // fail.
    unit.replace(unit.find("{\"live\":{}}"), 11, "{\"live\":{\"a\":1}}");
    EXPECT_FALSE(read_packet("{\"state\":" + unit + ",\"type\":\"state\"}").ok());

    Input in;
    in.x = 1.0f;
    in.fire = true;
    // Writes with the outgoing type and reads with the incoming one, so the two sides must agree
    // on the input's form.
    const std::string text = write_packet(Outgoing{Outgoing::Input{in}});
    const auto back = read_packet(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(std::get<Packet::Input>(back->value).input, in);
}

TEST(Packets, LongerThanAMessage) {
    // The text is valid JSON, so only its length can fail it. The limit counts the whole message:
    // the string alone is exactly 16384 bytes, and the 30 bytes around it make 16414.
    std::string text = R"({"type":"status","message":")" + std::string(16384, 'a') + "\"}";
    const auto packet = read_packet(text);
    ASSERT_FALSE(packet.ok());
    EXPECT_EQ(packet.failure().detail, "message longer than 16384 bytes");
}

TEST(BoardReading, Table) {
    const std::string row1 = R"({"losses":2,"name":"Ann","rank":1,"rating":1016,"wins":3})";
    const std::string row2 = R"({"losses":9,"name":"Bo","rank":2,"rating":-5,"wins":0})";
    // The fields go by position as rank, name, wins, losses, rating, which is not the alphabetical
    // order of the keys in the rows.
    const Leader ann{1, "Ann", 3, 2, 1016};
    const Leader bo{2, "Bo", 0, 9, -5};
    // A missing me and a null me both mean no entry of one's own, while top is required and may
    // not be null. A rating is a signed 32-bit whole number: -5 is read, but 2147483648, one past
    // the maximum, and 1.5 are refused. After the object only whitespace may follow.
    const struct {
        std::string text;
        std::optional<Board> expected;
    } cases[] = {
        {R"({"me":)" + row2 + R"(,"top":[)" + row1 + "," + row2 + "]}", Board{{ann, bo}, bo}},
        {R"({"me":null,"top":[]})", Board{}},
        {R"({"top":[)" + row1 + "]}\n ", Board{{ann}, std::nullopt}},
        {R"({"top":[)" + row1 + "]} x", std::nullopt},
        {R"({"top":[)" + row1 + "]}{}", std::nullopt},
        {R"({"me":null})", std::nullopt},
        {R"({"top":[{"losses":2,"name":"Ann","rank":1,"wins":3}]})", std::nullopt},
        {R"({"top":[{"losses":2,"name":"Ann","rank":1,"rating":2147483648,"wins":3}]})", std::nullopt},
        {R"({"top":[{"losses":2,"name":"Ann","rank":1,"rating":1.5,"wins":3}]})", std::nullopt},
        {R"({"top":null})", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = read_board(c.text);
        ASSERT_EQ(r.ok(), c.expected.has_value()) << c.text << (r.ok() ? "" : " -> " + r.failure().detail);
        if (c.expected) {
            EXPECT_EQ(*r, *c.expected) << c.text;
        }
    }
    EXPECT_EQ(*read_leader(row1), ann);
}

// Compares whole texts, so the order of members counts as well as their values. Without rules, the
// hello has no rules member at all, not a null one.
TEST(Outgoing, ExactTexts) {
    Outgoing::Hello hello;
    hello.name = "Rookie1a2b";
    hello.token = std::string(64, 'f');
    hello.mode = "ranked";
    EXPECT_EQ(write_packet(Outgoing{hello}),
              R"({"type":"hello","version":1,"sync":2,"msgpack":true,"name":"Rookie1a2b","token":")" +
                  std::string(64, 'f') + R"(","mode":"ranked","code":""})");
    hello.rules = Rules{};
    hello.mode = "join";
    hello.code = "AB12CD";
    hello.name = "A \"quoted\"\\ name\n\x01";
    std::string rules_text;
    write_rules(rules_text, Rules{});
    EXPECT_EQ(write_packet(Outgoing{hello}),
              R"({"type":"hello","version":1,"sync":2,"msgpack":true,"rules":)" + rules_text +
                  R"(,"name":"A \"quoted\"\\ name\n\u0001","token":")" + std::string(64, 'f') +
                  R"(","mode":"join","code":"AB12CD"})");
    EXPECT_EQ(write_packet(Outgoing{Outgoing::Ping{1500.0}}), R"({"type":"ping","at":1500.0})");
    EXPECT_EQ(write_packet(Outgoing{Outgoing::Pong{12.25}}), R"({"type":"pong","at":12.25})");
    // JSON has no infinity, so null is written in its place; read_packet refuses such a ping, as
    // the table above shows.
    EXPECT_EQ(write_packet(Outgoing{Outgoing::Ping{std::numeric_limits<double>::infinity()}}), R"({"type":"ping","at":null})");
    Input in;
    std::string input_text;
    write_input(input_text, in);
    EXPECT_EQ(write_packet(Outgoing{Outgoing::Input{in}}), R"({"type":"input","input":)" + input_text + "}");
}

TEST(Outgoing, InvalidUtf8StaysJson) {
    Outgoing::Hello hello;
    // FF, C0 and 80 are each invalid here and each become one replacement character, three in all.
    // The valid ellipsis after them must pass through unchanged.
    hello.name = "bad\xFF\xC0\x80name\xE2\x80\xA6";
    const std::string text = write_packet(Outgoing{hello});
    EXPECT_NE(text.find("\"name\":\"bad\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDname\xE2\x80\xA6\""), std::string::npos) << text;
}

}  // namespace
