// The peer session's pieces that need no peer: ICE servers from a start, the sorted JSON
// writer, candidate signals both ways, the pending list and the peer message rule.
#include <gtest/gtest.h>

#include "peer.h"

namespace morvel::session {
namespace {

// The returned element points into storage owned by the parser, so the caller keeps the parser
// alive and does not parse with it again while the element is in use. A bad text is only recorded
// as a failure, and the test runs on with an element that was never filled.
simdjson::dom::element parse(simdjson::dom::parser& parser, const std::string& text) {
    simdjson::dom::element e;
    EXPECT_EQ(parser.parse(text).get(e), simdjson::SUCCESS) << text;
    return e;
}

TEST(IceServers, FromTheStart) {
    struct Case {
        const char* what;
        std::string start;
        std::vector<rtc::IceServer> expected;
    };
    // Bad input blanks a field but does not drop its entry: the last row has three entries,
    // {"urls":"x"}, {} and "junk", and expects three servers, the last two blank. Only a missing
    // or non-array iceServers gives an empty list.
    const std::vector<Case> cases = {
        {"missing", R"({"type":"start"})", {}},
        {"not an array", R"({"iceServers":{"urls":"stun:a"}})", {}},
        {"one url as a string, nothing else", R"({"iceServers":[{"urls":"stun:a:3478"}]})", {{{"stun:a:3478"}, "", ""}}},
        {"urls as an array, non-strings skipped, credentials",
         R"({"iceServers":[{"urls":["turn:b",7,null,"turn:c"],"username":"u","credential":"p"}]})",
         {{{"turn:b", "turn:c"}, "u", "p"}}},
        {"urls neither, credentials of the wrong type",
         R"({"iceServers":[{"urls":5,"username":1,"credential":["p"]}]})", {{{}, "", ""}}},
        {"order kept, entries not validated", R"({"iceServers":[{"urls":"x"},{},"junk"]})",
         {{{"x"}, "", ""}, {{}, "", ""}, {{}, "", ""}}},
    };
    for (const Case& c : cases) {
        simdjson::dom::parser parser;
        const auto servers = parse_ice_servers(parse(parser, c.start));
        // Has to be an ASSERT: the loop below indexes c.expected by the size of servers, so a
        // longer result would read past its end.
        ASSERT_EQ(servers.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < servers.size(); ++i) {
            EXPECT_EQ(servers[i].urls, c.expected[i].urls) << c.what;
            EXPECT_EQ(servers[i].username, c.expected[i].username) << c.what;
            EXPECT_EQ(servers[i].credential, c.expected[i].credential) << c.what;
        }
    }
}

TEST(SortedJson, KeysSortedAtEveryLevelAndCompact) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({ "type" : "start", "match" : {"slot":0, "mode":"p2p", "names":["B","A"]}, "iceServers":[]})",
         R"({"iceServers":[],"match":{"mode":"p2p","names":["B","A"],"slot":0},"type":"start"})"},
        {R"({"b":[{"z":1,"a":-2}],"a":{"y":true,"x":null}})", R"({"a":{"x":null,"y":true},"b":[{"a":-2,"z":1}]})"},
        {R"({"f":60.0,"g":0.5,"h":1e-7,"u":18446744073709551615})",
         R"({"f":60.0,"g":0.5,"h":1e-7,"u":18446744073709551615})"},
        {R"({"s":"tab\tquote\" \u00e9"})", "{\"s\":\"tab\\tquote\\\" \xc3\xa9\"}"},
        {R"({"k":1,"k":2})", R"({"k":2})"},  // a repeated key keeps its last value
    };
    for (const auto& [in, expected] : cases) {
        simdjson::dom::parser parser;
        std::string out;
        write_sorted(out, parse(parser, in));
        EXPECT_EQ(out, expected) << in;
    }
}

TEST(CandidateSignal, KeysInOrderAndMidZero) {
    rtc::Candidate c{"candidate:1 1 udp 2130706431 127.0.0.1 5000 typ host", "", 0, std::nullopt};
    EXPECT_EQ(candidate_signal(c),
              R"({"candidate":{"candidate":"candidate:1 1 udp 2130706431 127.0.0.1 5000 typ host",)"
              R"("sdpMLineIndex":0,"sdpMid":"0","usernameFragment":null},"type":"signal"})");
    // Swaps which optional is set: the index goes from 0 to null and the fragment from null to
    // "abcd". An index of 0 must therefore stay distinct from no index.
    c.sdp_mline_index.reset();
    c.username_fragment = "abcd";
    EXPECT_EQ(candidate_signal(c),
              R"({"candidate":{"candidate":"candidate:1 1 udp 2130706431 127.0.0.1 5000 typ host",)"
              R"("sdpMLineIndex":null,"sdpMid":"0","usernameFragment":"abcd"},"type":"signal"})");
}

TEST(CandidateSignal, Reading) {
    struct Case {
        std::string json;
        bool ok;
        // Rows that expect a refusal leave this at its default, since the loop moves on before
        // comparing it.
        rtc::Candidate expected = {};
    };
    // Only candidate is required; for the other keys, absent and null both read as nullopt. A
    // wrong type or an index outside 0 to 65535 refuses the whole candidate, unlike the ICE server
    // rows, where a bad field is just left blank.
    const std::vector<Case> cases = {
        {R"({"candidate":"c","sdpMid":"0","sdpMLineIndex":0,"usernameFragment":null})", true, {"c", "0", 0, std::nullopt}},
        {R"({"candidate":"c"})", true, {"c", std::nullopt, std::nullopt, std::nullopt}},
        {R"({"candidate":"c","sdpMid":null,"sdpMLineIndex":null,"usernameFragment":"u"})", true,
         {"c", std::nullopt, std::nullopt, "u"}},
        {R"({"sdpMid":"0"})", false},
        {R"({"candidate":5})", false},
        {R"({"candidate":"c","sdpMLineIndex":65536})", false},
        {R"({"candidate":"c","sdpMLineIndex":-1})", false},
        {R"({"candidate":"c","sdpMid":0})", false},
        {R"("candidate:1")", false},
    };
    for (const Case& c : cases) {
        simdjson::dom::parser parser;
        rtc::Candidate got;
        ASSERT_EQ(read_candidate(parse(parser, c.json), got), c.ok) << c.json;
        if (!c.ok) continue;
        EXPECT_EQ(got.candidate, c.expected.candidate) << c.json;
        EXPECT_EQ(got.sdp_mid, c.expected.sdp_mid) << c.json;
        EXPECT_EQ(got.sdp_mline_index, c.expected.sdp_mline_index) << c.json;
        EXPECT_EQ(got.username_fragment, c.expected.username_fragment) << c.json;
    }
}

TEST(PendingCandidates, KeepsTheFirstHundredInOrder) {
    PendingCandidates pending;
    // Each candidate is named after its position, so the check after take() can prove the order as
    // well as the count.
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(pending.add({std::to_string(i), "0", 0, std::nullopt}));
    // The 101st is turned away and the size stays at 100, so a full list keeps its oldest entries
    // instead of pushing them out.
    EXPECT_FALSE(pending.add({"100", "0", 0, std::nullopt}));
    EXPECT_EQ(pending.size(), 100u);
    const auto taken = pending.take();
    ASSERT_EQ(taken.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(taken[static_cast<std::size_t>(i)].candidate, std::to_string(i));
    EXPECT_EQ(pending.size(), 0u);
    // take() also empties the list, which makes room for new candidates.
    EXPECT_TRUE(pending.add({"again", "0", 0, std::nullopt}));
}

TEST(PeerMessages, OnlyShortValidText) {
    // The limit counts bytes and includes 16384 itself. For the invalid rows, ff can't occur
    // anywhere in UTF-8, and c3 opens a two-byte sequence whose second byte is absent. The binary
    // row holds "{}", which is short and valid UTF-8, so only the text flag can refuse it.
    const struct {
        const char* what;
        std::string data;
        bool text;
        bool ok;
    } cases[] = {
        {"empty text", "", true, true},
        {"16384 bytes", std::string(16384, 'x'), true, true},
        {"16385 bytes", std::string(16385, 'x'), true, false},
        {"multi-byte UTF-8", "Za\xc5\xbe\xc3\xbc \xf0\x9f\x8e\xaf", true, true},
        {"invalid UTF-8", "ab\xff", true, false},
        {"truncated sequence", "\xc3", true, false},
        {"binary", "{}", false, false},
    };
    for (const auto& c : cases) EXPECT_EQ(acceptable_peer_message(c.data, c.text), c.ok) << c.what;
}

}  // namespace
}  // namespace morvel::session
