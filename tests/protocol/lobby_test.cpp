// The lobby's records: the exact texts of start, signal and leaderboard, and their readers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "morvel_protocol/lobby.h"

namespace {

using namespace morvel;

// Rules{} with sorted keys and floats widened to f64.
constexpr const char* sorted_default_rules =
    R"({"countdown":3.0,"freezeTime":0.0,"goal":5,"healthTiebreak":true,"inputTimeoutMs":250,"maxRewindMs":100,)"
    R"("postRoundActions":true,"postRoundMove":true,"roundEnd":3.0,"roundTime":60.0,"snapshotRate":60,"swapSides":false,"tickRate":120})";

// Three matches go through `write_start`: one with `msgpack` set, one without it but with ICE
// servers, and one with odd rule values. Keys come out sorted at each level, so `type` ends the
// text. A false `msgpack` leaves its key out, and the server list is spliced in as raw JSON,
// unquoted, ahead of `match`.
TEST(StartText, ExactBytes) {
    Match ranked;
    ranked.rules = Rules{};
    ranked.sync = 2;
    ranked.msgpack = true;
    ranked.slot = 0;
    ranked.names = {"Ann Lee", "Bo \"B\""};
    ranked.mode = "ranked";
    Match p2p = ranked;
    p2p.msgpack = false;
    p2p.slot = 1;
    p2p.mode = "p2p";
    p2p.sync = 0;
    Match odd = ranked;
    // 2.7 has no exact f32. Widened to f64, the nearest one prints as 2.700000047683716, the
    // digits expected below.
    odd.rules.countdown = 2.7f;
    // JSON has no NaN, so the writer puts `null` in its place.
    odd.rules.roundTime = std::numeric_limits<float>::quiet_NaN();
    odd.rules.goal = 2;

    std::string odd_rules = sorted_default_rules;
    // The count is the length of the text being replaced: 15 for `"countdown":3.0`, then 8 and 16
    // for the next two. If the default text changes and `find` misses, `replace` throws instead of
    // leaving the old value in.
    odd_rules.replace(odd_rules.find("\"countdown\":3.0"), 15, "\"countdown\":2.700000047683716");
    odd_rules.replace(odd_rules.find("\"goal\":5"), 8, "\"goal\":2");
    odd_rules.replace(odd_rules.find("\"roundTime\":60.0"), 16, "\"roundTime\":null");

    const struct {
        StartMessage start;
        std::string text;
    } cases[] = {
        {{ranked, ""},
         R"({"match":{"mode":"ranked","msgpack":true,"names":["Ann Lee","Bo \"B\""],"rules":)" +
             std::string(sorted_default_rules) + R"(,"slot":0,"sync":2},"type":"start"})"},
        {{p2p, R"([{"urls":"stun:a:3478"}])"},
         R"({"iceServers":[{"urls":"stun:a:3478"}],"match":{"mode":"p2p","names":["Ann Lee","Bo \"B\""],"rules":)" +
             std::string(sorted_default_rules) + R"(,"slot":1,"sync":0},"type":"start"})"},
        {{odd, ""},
         R"({"match":{"mode":"ranked","msgpack":true,"names":["Ann Lee","Bo \"B\""],"rules":)" + odd_rules +
             R"(,"slot":0,"sync":2},"type":"start"})"},
    };
    for (const auto& c : cases) {
        std::string text;
        write_start(text, c.start);
        EXPECT_EQ(text, c.text);
    }
}

// Cuts the match object out of a written start message and hands it to `read_match`. The countdown
// of 2.7f must narrow back from its f64 digits to the same f32.
TEST(StartText, TheMatchReadsBack) {
    Match m;
    m.rules = Rules{};
    m.rules.countdown = 2.7f;
    m.sync = 2;
    m.msgpack = true;
    m.slot = 1;
    m.names = {"A", "B"};
    m.mode = "dedicated";
    // With false the key is absent from the text, so the reader has to take a missing `msgpack` as
    // false.
    for (const bool msgpack : {true, false}) {
        m.msgpack = msgpack;
        std::string text;
        write_start(text, StartMessage{m, ""});
        // `mode` sorts first among the match's keys, so its brace opens the object. The last
        // `,"type"` belongs to the outer message, so the slice ends on the match's closing brace.
        const std::string match = text.substr(text.find("{\"mode\""), text.rfind(",\"type\"") - text.find("{\"mode\""));
        const auto back = read_match(match);
        ASSERT_TRUE(back.ok()) << match << " -> " << back.failure().detail;
        EXPECT_EQ(*back, m) << match;
    }
}

// Both values are JSON text already and are pasted in without quoting. A missing optional drops
// its key, while the text `null` keeps the key with a null value.
TEST(SignalText, WhicheverValuesAreGiven) {
    const std::string candidate = R"({"candidate":"c","sdpMLineIndex":0,"sdpMid":"0","usernameFragment":null})";
    const std::string sdp = R"({"sdp":"v=0","type":"offer"})";
    const struct {
        SignalMessage signal;
        std::string text;
    } cases[] = {
        {{candidate, sdp}, R"({"candidate":)" + candidate + R"(,"sdp":)" + sdp + R"(,"type":"signal"})"},
        {{candidate, std::nullopt}, R"({"candidate":)" + candidate + R"(,"type":"signal"})"},
        {{std::nullopt, sdp}, R"({"sdp":)" + sdp + R"(,"type":"signal"})"},
        {{"null", std::nullopt}, R"({"candidate":null,"type":"signal"})"},
        {{}, R"({"type":"signal"})"},
    };
    for (const auto& c : cases) {
        std::string text;
        write_signal(text, c.signal);
        EXPECT_EQ(text, c.text);
    }
}

TEST(BoardText, ExactBytesWithSortedKeysAndReadBack) {
    const Leader ann{1, "Ann", 3, 2, 1016};
    // Values at the edges: the largest u32 for losses, the lowest i32 for the rating, and a name
    // whose quotes and newline need escaping.
    const Leader bo{2, "Bo \"B\"\n", 0, 4294967295u, std::numeric_limits<std::int32_t>::min()};
    const std::string ann_text = R"({"losses":2,"name":"Ann","rank":1,"rating":1016,"wins":3})";
    const std::string bo_text = R"({"losses":4294967295,"name":"Bo \"B\"\n","rank":2,"rating":-2147483648,"wins":0})";
    // `me` is written even without a value, as null, unlike the optional keys of a signal. It may
    // repeat a row of `top`.
    const struct {
        Board board;
        std::string text;
    } cases[] = {
        {Board{}, R"({"me":null,"top":[]})"},
        {Board{{ann, bo}, bo}, R"({"me":)" + bo_text + R"(,"top":[)" + ann_text + "," + bo_text + "]}"},
        {Board{{ann}, std::nullopt}, R"({"me":null,"top":[)" + ann_text + "]}"},
    };
    for (const auto& c : cases) {
        std::string text;
        write_board(text, c.board);
        EXPECT_EQ(text, c.text);
        const auto back = read_board(text);
        ASSERT_TRUE(back.ok()) << text << " -> " << back.failure().detail;
        EXPECT_EQ(*back, c.board) << text;
    }
    std::string row;
    // A row written alone has the same bytes as inside a board.
    write_leader(row, ann);
    EXPECT_EQ(row, ann_text);
}

// The numbers sit one step outside their types: -2147483649 is below the lowest i32, and
// 4294967296 is 2^32, one more than a u32 holds. Other rows have a wrong kind of value or a
// repeated `top`.
TEST(BoardText, RowsOutOfRangeOrOfTheWrongKindFail) {
    for (const char* text : {
             R"({"top":[{"losses":2,"name":"Ann","rank":1,"rating":-2147483649,"wins":3}]})",
             R"({"top":[{"losses":-1,"name":"Ann","rank":1,"rating":0,"wins":3}]})",
             R"({"top":[{"losses":2,"name":"Ann","rank":4294967296,"rating":0,"wins":3}]})",
             R"({"top":[{"losses":2,"name":5,"rank":1,"rating":0,"wins":3}]})",
             R"({"top":{}})",
             R"({"top":[],"me":[]})",
             R"({"top":[],"top":[]})",
         }) {
        EXPECT_FALSE(read_board(text).ok()) << text;
    }
}

}  // namespace
