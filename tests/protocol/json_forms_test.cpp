// JSON forms of the match types: exact texts written, and what the readers accept.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "bot_states.h"
#include "morvel_protocol/protocol.h"

namespace {

using namespace morvel;

// Takes the writer as an argument, so one helper serves all types whose writer has the form
// write(out, value). The writers append, so it starts from an empty string.
template <class T, class W>
std::string text_of(const T& value, W write) {
    std::string s;
    write(s, value);
    return s;
}

// Fixes the key order and the number forms as well as the values: floats keep a decimal point,
// integers have none. A change of a default or of the order of fields shows up here.
constexpr const char* default_rules_text =
    "{\"goal\":5,\"roundTime\":60.0,\"countdown\":3.0,\"freezeTime\":0.0,\"roundEnd\":3.0,\"postRoundMove\":true,"
    "\"postRoundActions\":true,\"swapSides\":false,\"healthTiebreak\":true,\"tickRate\":120,\"snapshotRate\":60,"
    "\"inputTimeoutMs\":250,\"maxRewindMs\":100}";

// The eight keys an input must have.
constexpr const char* required_input = R"("x":1,"z":0,"yaw":0.5,"pitch":0,"jump":false,"crouch":true,"fire":true,"reload":false)";

// The extra text must bring its own leading comma. It comes after the eight required keys, so
// repeating one of them in it makes a duplicate key.
std::string input_with(const std::string& extra) { return std::string("{") + required_input + extra + "}"; }

TEST(RulesJson, DefaultText) {
    EXPECT_EQ(text_of(Rules{}, write_rules), default_rules_text);
    const auto back = read_rules(default_rules_text);
    ASSERT_TRUE(back.ok()) << back.failure().detail;
    EXPECT_EQ(*back, Rules{});
}

TEST(RulesJson, Reading) {
    Rules goal7;
    goal7.goal = 7;
    Rules goal3;
    goal3.goal = 3;
    Rules round60;
    round60.roundTime = 60.0f;
    // The largest value of a 32-bit unsigned integer; the table below refuses the next number,
    // 4294967296.
    Rules max_goal;
    max_goal.goal = 4294967295u;
    Rules tick90;
    tick90.tickRate = 90;  // bounds are Rules::valid's business
    Rules huge_round;
    // 1e39 is too large for a float but fits in a double, so it narrows to infinity and the read
    // succeeds. 1e400 doesn't even fit in a double, and that read fails.
    huge_round.roundTime = std::numeric_limits<float>::infinity();
    // Rules are lenient about absence and strict about the rest. Missing keys and missing trailing
    // array elements keep their defaults, so "[3]" sets just the goal. Unlisted or repeated keys,
    // null, a 14th element and anything after the value fail. Integer fields accept neither a
    // fraction, nor an exponent, nor -0, while float fields accept an integer such as 60.
    const struct {
        const char* text;
        std::optional<Rules> expected;  // none: the read fails
    } cases[] = {
        {"{}", Rules{}},
        {" \n{ }\t ", Rules{}},
        {R"({"goal":7})", goal7},
        {R"({"\u0067oal":7})", goal7},
        {R"({"roundTime":60})", round60},
        {R"({"roundTime":6e1})", round60},
        {R"({"goal":4294967295})", max_goal},
        {R"({"tickRate":90})", tick90},
        {R"({"roundTime":1e39})", huge_round},
        {"[3]", goal3},
        {"[]", Rules{}},
        {R"({"goals":7})", std::nullopt},
        {R"({"goal":5.0})", std::nullopt},
        {R"({"goal":1e2})", std::nullopt},
        {R"({"goal":-1})", std::nullopt},
        {R"({"goal":-0})", std::nullopt},
        {R"({"goal":4294967296})", std::nullopt},
        {R"({"goal":null})", std::nullopt},
        {R"({"goal":"5"})", std::nullopt},
        {R"({"goal":05})", std::nullopt},
        {R"({"tickRate":120,"tickRate":120})", std::nullopt},
        {R"({"roundTime":1e400})", std::nullopt},
        {R"({"roundTime":null})", std::nullopt},
        {R"({"postRoundMove":1})", std::nullopt},
        {R"({"postRoundMove":"true"})", std::nullopt},
        {"[5,60,3,0,3,true,true,false,true,120,60,250,100,1]", std::nullopt},
        {R"({"goal":5,})", std::nullopt},
        {R"({"goal":5} x)", std::nullopt},
        {R"({"goal":5}{})", std::nullopt},
        {"5", std::nullopt},
        {"\"goal\"", std::nullopt},
        {"null", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = read_rules(c.text);
        // Fatal, because the next check dereferences the result, which is allowed just when the
        // read succeeded.
        ASSERT_EQ(r.ok(), c.expected.has_value()) << c.text << (r.ok() ? "" : " -> " + r.failure().detail);
        if (c.expected) {
            EXPECT_EQ(*r, *c.expected) << c.text;
        } else {
            // A refusal must come with a reason, since that text is what the messages in these
            // tests print.
            EXPECT_FALSE(r.failure().detail.empty()) << c.text;
        }
    }
}

// Elements follow the order of the keys in the default text: the first is goal, the second
// roundTime and the 13th maxRewindMs. Nearly all the values differ from the defaults, so a shifted
// position would show.
TEST(RulesJson, FullArrayReadsLikeObject) {
    const auto r = read_rules("[4,30.5,0,1,2,false,false,true,false,60,30,500,0]");
    ASSERT_TRUE(r.ok()) << r.failure().detail;
    EXPECT_EQ(r->goal, 4u);
    EXPECT_EQ(r->roundTime, 30.5f);
    EXPECT_EQ(r->countdown, 0.0f);
    EXPECT_FALSE(r->healthTiebreak);
    EXPECT_EQ(r->maxRewindMs, 0u);
}

TEST(InputJson, Reading) {
    Input base;
    base.x = 1.0f;
    base.yaw = 0.5f;
    base.crouch = true;
    base.fire = true;
    Input lean2 = base;
    lean2.lean = 2;
    Input lean_min = base;
    // lean is a signed 8-bit value: -128 and 2 are read here, while 128 and -129 are refused
    // below.
    lean_min.lean = -128;
    Input all = base;
    all.prone = all.sprint = all.creep = all.aim = all.steady = true;
    all.lean = -1;
    // Unlike rules, an input may hold unlisted keys. Their values are skipped even if no number
    // type could hold them, as with 1e400, but they must be well-formed JSON and not repeated. The
    // six keys outside the required eight fall back to their defaults when missing, yet null isn't
    // accepted for them. The array form has no such defaults: it takes exactly 14 elements, so 13
    // and 15 both fail.
    const struct {
        std::string text;
        std::optional<Input> expected;
    } cases[] = {
        {input_with(""), base},
        {input_with(R"(,"lean":2)"), lean2},
        {input_with(R"(,"lean":-128)"), lean_min},
        {input_with(R"(,"prone":true,"sprint":true,"creep":true,"lean":-1,"aim":true,"steady":true)"), all},
        {input_with(R"(,"extra":{"deep":[1,{"a":null}],"n":1e400})"), base},  // skipped, whatever it holds
        {input_with(R"(,"type":"input")"), base},
        {R"({"\u0078":1,"z":0,"yaw":0.5,"pitch":0,"jump":false,"crouch":true,"fire":true,"reload":false})", base},
        {"[1,0,0.5,0,false,true,false,false,false,0,false,false,true,false]", base},
        {input_with(R"(,"lean":128)"), std::nullopt},
        {input_with(R"(,"lean":-129)"), std::nullopt},
        {input_with(R"(,"lean":1.0)"), std::nullopt},
        {input_with(R"(,"lean":-0)"), std::nullopt},
        {input_with(R"(,"lean":null)"), std::nullopt},
        {input_with(R"(,"prone":null)"), std::nullopt},
        {input_with(R"(,"fire":true)"), std::nullopt},                // repeated key
        {input_with(R"(,"extra":1,"extra":1)"), std::nullopt},        // repeated unlisted key
        {input_with(R"(,"extra":[1,2,})"), std::nullopt},             // malformed, even when skipped
        {input_with(R"(,"extra":tru)"), std::nullopt},
        {input_with(R"(,"extra":"\q")"), std::nullopt},
        {input_with(R"(,"extra":01)"), std::nullopt},
        {R"({"x":1,"z":0,"yaw":0.5,"pitch":0,"jump":false,"crouch":true,"reload":false})", std::nullopt},  // no fire
        {R"({"x":null,"z":0,"yaw":0.5,"pitch":0,"jump":false,"crouch":true,"fire":true,"reload":false})", std::nullopt},
        {"[1,0,0.5,0,false,true,false,false,false,0,false,false,true]", std::nullopt},
        {"[1,0,0.5,0,false,true,false,false,false,0,false,false,true,false,1]", std::nullopt},
        {input_with(R"(,"jump":0)"), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = read_input(c.text);
        ASSERT_EQ(r.ok(), c.expected.has_value()) << c.text << (r.ok() ? "" : " -> " + r.failure().detail);
        if (c.expected) {
            EXPECT_EQ(*r, *c.expected) << c.text;
        }
    }
}

// The writer puts out all 14 keys, including those a reader could do without. z and yaw need eight
// significant digits to read back as the same floats, so they show that nothing is rounded away.
TEST(InputJson, WrittenAndReadBack) {
    Input in;
    in.x = -1.0f;
    in.z = 0.70710677f;
    in.yaw = 3.1415927f;
    in.pitch = -0.25f;
    in.jump = true;
    in.lean = -1;
    in.reload = true;
    const std::string text = text_of(in, write_input);
    EXPECT_EQ(text,
              "{\"x\":-1.0,\"z\":0.70710677,\"yaw\":3.1415927,\"pitch\":-0.25,\"jump\":true,\"crouch\":false,"
              "\"prone\":false,\"sprint\":false,\"creep\":false,\"lean\":-1,\"aim\":false,\"steady\":false,"
              "\"fire\":false,\"reload\":true}");
    const auto back = read_input(text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, in);
}

// The first player of a fresh match, as the writer puts it. The tests below edit this text, so
// their search strings must match its spacing and number forms exactly.
constexpr const char* rest_player_text =
    "{\"x\":0.0,\"y\":0.0,\"z\":15.0,\"yaw\":0.0,\"pitch\":0.0,\"vx\":0.0,\"vy\":0.0,\"vz\":0.0,\"hp\":100,"
    "\"ammo\":24,\"reload\":0.0,\"cooldown\":0.0,\"crouch\":false,\"grounded\":true,\"movement\":{\"stance\":0.0,"
    "\"lean\":0.0,\"aim\":0.0,\"stamina\":1.0,\"sprinting\":false,\"creeping\":false,\"steady\":false,"
    "\"recovery\":0.0,\"jumpHeld\":false,\"climb\":null},\"shots\":0,\"hits\":0,\"lastShot\":null}";

TEST(StateJson, InitialStateText) {
    const State s = initial_state(Rules{});
    const std::string text = text_of(s, write_state);
    // No sync frame: the object starts with the players; no firstSight key; null winner.
    const std::string p1 = std::string(rest_player_text).replace(std::string(rest_player_text).find("\"z\":15.0"), 8, "\"z\":-15.0");
    // The second player starts at the opposite end, z -15, and is turned by half a circle. The
    // counts 8 and 9 are the lengths of the replaced pieces, "z":15.0 and "yaw":0.0 with their
    // quotes.
    const std::string p1_text = std::string(p1).replace(p1.find("\"yaw\":0.0"), 9, "\"yaw\":3.1415927");
    EXPECT_EQ(text, std::string("{\"players\":[") + rest_player_text + "," + p1_text +
                        "],\"score\":[0,0],\"round\":1,\"phase\":\"countdown\",\"time\":3.0,\"winner\":null}");
}

TEST(StateJson, OptionalMembersWritten) {
    State s = initial_state(Rules{});
    // The sync frame is written ahead of the players, and acknowledges one tick for each of the
    // two players.
    s.sync = SyncFrame{300, {298, 297}};
    s.winner = 1;
    s.phase = Phase::roundEnd;
    Player& p = s.players[0];
    // firstSight has no null form in the written text: the key appears, as the player's last one,
    // when there is a value, whereas lastShot and climb are written as null when empty.
    p.firstSight = 1.5f;
    p.lastShot = Shot{1.0f, 2.0f, -3.5f, true, false};
    p.movement.climb = Climb{{0.0f, 0.0f, 1.0f}, {0.0f, 1.32f, 0.4f}, 0.25f};
    const std::string text = text_of(s, write_state);
    // rfind with position 0 can match at the very start and nowhere else, so this is a test for a
    // prefix.
    EXPECT_EQ(text.rfind("{\"sync\":{\"tick\":300,\"ack\":[298,297]},\"players\":[", 0), 0u) << text;
    // The two closing braces pin the place of climb: it's the last member of movement.
    EXPECT_NE(text.find("\"climb\":{\"start\":[0.0,0.0,1.0],\"end\":[0.0,1.32,0.4],\"progress\":0.25}},"), std::string::npos);
    EXPECT_NE(text.find("\"lastShot\":{\"x\":1.0,\"y\":2.0,\"z\":-3.5,\"head\":true,\"hit\":false},\"firstSight\":1.5}"),
              std::string::npos);
    // time is still 3.0 from the initial state, since setting the phase by hand doesn't run the
    // simulation.
    EXPECT_NE(text.find("\"phase\":\"roundEnd\",\"time\":3.0,\"winner\":1}"), std::string::npos);
    const auto back = read_state(text);
    ASSERT_TRUE(back.ok()) << back.failure().detail;
    EXPECT_EQ(*back, s);
}

// A state text with one member replaced, for the reader table below.
std::string state_with(const std::string& from, const std::string& to) {
    std::string text = text_of(initial_state(Rules{}), write_state);
    const auto at = text.find(from);
    // Not fatal, because an ASSERT can't be used in a function that returns a value. If the text
    // isn't found, the replace below throws, so a misspelt search string can't pass as a test of
    // an unchanged state.
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(StateJson, Reading) {
    const State initial = initial_state(Rules{});
    State live = initial;
    live.phase = Phase::live;
    State won = initial;
    // This is 2 to the power of 64 minus 1, the largest unsigned 64-bit value; one more is refused
    // in the table.
    won.winner = 18446744073709551615ull;  // read as given; the session's checks refuse it
    // A phase may be a bare name or an object with that single name as key and null as value; two
    // keys, no key, or any other value inside fail. A missing winner and a null sync both mean
    // none, but time is required, a sync without its ack is refused, and score must have exactly
    // two elements.
    const struct {
        std::string text;
        std::optional<State> expected;
    } cases[] = {
        {state_with(",\"winner\":null", ""), initial},
        {state_with("\"winner\":null", "\"winner\":18446744073709551615"), won},
        {state_with("{\"players\"", "{\"sync\":null,\"players\""), initial},
        {state_with("\"phase\":\"countdown\"", "\"phase\":{\"live\":null}"), live},
        {state_with("\"phase\":\"countdown\"", "\"phase\":{\"live\":{}}"), std::nullopt},  // only inside a state message
        {state_with("\"phase\":\"countdown\"", "\"phase\":\"roundend\""), std::nullopt},
        {state_with("\"phase\":\"countdown\"", "\"phase\":1"), std::nullopt},
        {state_with("\"phase\":\"countdown\"", "\"phase\":null"), std::nullopt},
        {state_with("\"phase\":\"countdown\"", "\"phase\":{}"), std::nullopt},
        {state_with("\"phase\":\"countdown\"", "\"phase\":{\"live\":null,\"roundEnd\":null}"), std::nullopt},
        {state_with("\"phase\":\"countdown\"", "\"phase\":{\"live\":1}"), std::nullopt},
        {state_with("\"phase\":\"countdown\"", "\"phase\":[\"live\"]"), std::nullopt},
        {state_with("\"winner\":null", "\"winner\":18446744073709551616"), std::nullopt},
        {state_with("\"winner\":null", "\"winner\":-1"), std::nullopt},
        {state_with(",\"time\":3.0", ""), std::nullopt},
        {state_with("\"score\":[0,0]", "\"score\":[0,0,0]"), std::nullopt},
        {state_with("\"score\":[0,0]", "\"score\":[0]"), std::nullopt},
        {state_with("{\"players\"", "{\"sync\":{\"tick\":1},\"players\""), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = read_state(c.text);
        ASSERT_EQ(r.ok(), c.expected.has_value()) << c.text << (r.ok() ? "" : " -> " + r.failure().detail);
        if (c.expected) {
            EXPECT_EQ(*r, *c.expected) << c.text;
        }
    }
}

TEST(StateJson, PlayerCount) {
    const std::string one = std::string("{\"players\":[") + rest_player_text +
                            "],\"score\":[0,0],\"round\":1,\"phase\":\"live\",\"time\":3.0}";
    const std::string three = std::string("{\"players\":[") + rest_player_text + "," + rest_player_text + "," +
                              rest_player_text + "],\"score\":[0,0],\"round\":1,\"phase\":\"live\",\"time\":3.0}";
    const std::string two = std::string("{\"players\":[") + rest_player_text + "," + rest_player_text +
                            "],\"score\":[0,0],\"round\":1,\"phase\":\"live\",\"time\":3.0}";
    // The three texts differ in nothing but the number of players, so the count alone decides. All
    // leave out the winner, which the accepted one shows to be allowed.
    EXPECT_FALSE(read_state(one).ok());
    EXPECT_FALSE(read_state(three).ok());
    EXPECT_TRUE(read_state(two).ok());
}

std::string player_with(const std::string& from, const std::string& to) {
    // A copy is edited, so the shared text stays the same for the next row.
    std::string text = rest_player_text;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(PlayerJson, Reading) {
    Player rest;
    // With everything else at its default, this z is all that is needed to equal the rest text.
    rest.z = 15.0f;
    Player sighted = rest;
    sighted.firstSight = 2.5f;
    Player big = rest;
    big.hp = 5000;
    // Starts with the comma, so that cutting the whole piece out leaves a valid object.
    const std::string movement =
        ",\"movement\":{\"stance\":0.0,\"lean\":0.0,\"aim\":0.0,\"stamina\":1.0,\"sprinting\":false,"
        "\"creeping\":false,\"steady\":false,\"recovery\":0.0,\"jumpHeld\":false,\"climb\":null}";
    // Leaving out movement gives a player at rest, but movement given as null is refused, and a
    // movement that is present must be complete. lastShot and firstSight may be missing or null.
    // hp must be an integer but isn't checked for range, so 5000 is read as it stands. A climb
    // needs all three of its members, with three coordinates in each point.
    const struct {
        std::string text;
        std::optional<Player> expected;
    } cases[] = {
        {rest_player_text, rest},
        {player_with(movement, ""), rest},  // missing movement: at rest
        {player_with("\"lastShot\":null", "\"lastShot\":null,\"firstSight\":null"), rest},
        {player_with("\"lastShot\":null", "\"lastShot\":null,\"firstSight\":2.5"), sighted},
        {player_with("{\"x\"", "{\"type\":\"player\",\"x\""), rest},
        {player_with("\"hp\":100", "\"hp\":5000"), big},
        {player_with(",\"lastShot\":null", ""), rest},
        {player_with(movement, ",\"movement\":null"), std::nullopt},
        {player_with(",\"hits\":0", ""), std::nullopt},
        {player_with("\"hp\":100", "\"hp\":100.0"), std::nullopt},
        {player_with("\"climb\":null", "\"climb\":{\"start\":[0,0,0],\"end\":[0,0,0]}"), std::nullopt},
        {player_with("\"climb\":null", "\"climb\":{\"start\":[0,0],\"end\":[0,0,0],\"progress\":0}"), std::nullopt},
        {player_with("\"stance\":0.0,", ""), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = read_player(c.text);
        ASSERT_EQ(r.ok(), c.expected.has_value()) << c.text << (r.ok() ? "" : " -> " + r.failure().detail);
        if (c.expected) {
            EXPECT_EQ(*r, *c.expected) << c.text;
        }
    }
}

TEST(PlayerJson, NonFiniteValues) {
    Player p;
    // JSON has no NaN, so the writer puts null, and an optional field then reads back as empty:
    // the round trip succeeds but the value is gone.
    p.firstSight = std::numeric_limits<float>::quiet_NaN();
    const std::string text = text_of(p, write_player);
    EXPECT_NE(text.find("\"firstSight\":null"), std::string::npos);
    const auto back = read_player(text);
    ASSERT_TRUE(back.ok());
    EXPECT_FALSE(back->firstSight.has_value());
    // In a required key null cannot be read back.
    p.x = std::numeric_limits<float>::infinity();
    // Infinity is written as null too, but x is required and must be a number, so the reader
    // refuses a text that the writer itself made.
    EXPECT_FALSE(read_player(text_of(p, write_player)).ok());
}

TEST(NamesJson, PhaseAndDifficulty) {
    EXPECT_EQ(text_of(Phase::roundEnd, write_phase), "\"roundEnd\"");
    EXPECT_EQ(text_of(Difficulty::hard, write_difficulty), "\"hard\"");
    // Names match by exact case, and space around the value is allowed. The object form with a
    // null value stands for the bare name, while an array, a number or trailing text is refused.
    const struct {
        const char* text;
        std::optional<Phase> expected;
    } phases[] = {
        {"\"countdown\"", Phase::countdown},
        {"\"live\"", Phase::live},
        {" \"roundEnd\" ", Phase::roundEnd},
        {"\"finished\"", Phase::finished},
        {"{\"finished\":null}", Phase::finished},
        {"\"roundend\"", std::nullopt},
        {"\"Live\"", std::nullopt},
        {"1", std::nullopt},
        {"null", std::nullopt},
        {"[\"live\"]", std::nullopt},
        {"\"live\" x", std::nullopt},
    };
    for (const auto& c : phases) {
        const auto r = read_phase(c.text);
        ASSERT_EQ(r.ok(), c.expected.has_value()) << c.text;
        if (c.expected) {
            EXPECT_EQ(*r, *c.expected) << c.text;
        }
    }
    EXPECT_EQ(*read_difficulty("\"normal\""), Difficulty::normal);
    EXPECT_EQ(*read_difficulty("{\"easy\":null}"), Difficulty::easy);
    EXPECT_FALSE(read_difficulty("\"Hard\"").ok());
    EXPECT_FALSE(read_difficulty("2").ok());
}

TEST(Json, NestingIsBounded) {
    // The brackets are balanced and the key is one that would be skipped, so depth is the sole
    // reason for the refusal. The limit lies somewhere between the 100 levels accepted below and
    // these 200.
    std::string deep = input_with(",\"extra\":" + std::string(200, '[') + std::string(200, ']'));
    EXPECT_FALSE(read_input(deep).ok());
    std::string fine = input_with(",\"extra\":" + std::string(100, '[') + std::string(100, ']'));
    EXPECT_TRUE(read_input(fine).ok());
    // Far deeper than any stack would take if the walk recursed without a bound.
    std::string hostile = input_with(",\"extra\":" + std::string(100000, '['));
    EXPECT_FALSE(read_input(hostile).ok());
}

// Text is written as it is but for the escapes; each malformed part of it is one U+FFFD, so
// the JSON stays valid and says as many characters as the text has.
TEST(Json, StringsKeepTheirCharactersAndReplaceEachMalformedPart) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    // The number of replacement characters follows from where a sequence breaks. E2 82 is a valid
    // beginning cut short, so its two bytes give one. In C0 AF E0 80 AF no byte starts or
    // continues a valid sequence, so the five bytes give five, and the surrogate ED A0 80 gives
    // three in the same way. F4 8F BF BF is U+10FFFF, the last valid character, and stays; F4 90
    // is already past it. Of the control characters, 0x01 is escaped while 0x7F is written raw.
    const struct {
        std::string text, json;
    } cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\n\n\t\x01\x7F", R"("q\"b\\n\n\t\u0001)" "\x7F\""},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF" + r,
         "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF" + r + "\""},
        {"\xE2\x82" "x", "\"" + r + "x\""},                          // cut short
        {"a\xF0\x9F\x98", "\"a" + r + "\""},                        // cut short at the end
        {"\xC0\xAF\xE0\x80\xAF", "\"" + r + r + r + r + r + "\""},  // overlong
        {"\xED\xA0\x80", "\"" + r + r + r + "\""},                   // surrogate
        {"\x80\xBF" "y", "\"" + r + r + "y\""},                       // stray continuation bytes
        {"\xF4\x90\x80\x80\xFF", "\"" + r + r + r + r + r + "\""},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        std::string out;
        write_string(out, c.text);
        EXPECT_EQ(out, c.json) << c.text;
    }
}

TEST(Json, FailureOffsetPointsAtTheProblem) {
    const std::string text = R"({"goal":3,
  "goals":4})";
    const auto r = read_rules(text);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.failure().detail.find("unlisted"), std::string::npos);
    // The offset may fall anywhere from the start of the unlisted key up to its value, the first 4
    // in the text, so the reader is free to report before or after it has consumed the key.
    EXPECT_GE(r.failure().offset, text.find("\"goals\""));
    EXPECT_LE(r.failure().offset, text.find('4'));
}

TEST(Json, BotMatchStatesRoundTrip) {
    const auto states = test_data::bot_states();
    // Guards against a loop that passes because it had nothing to check.
    ASSERT_GT(states.size(), 100u);
    for (const State& s : states) {
        const std::string text = text_of(s, write_state);
        const auto back = read_state(text);
        ASSERT_TRUE(back.ok()) << back.failure().detail << "\n" << text;
        // Equality of floats treats 0.0 and -0.0 as the same, so this check alone would miss a
        // lost sign; comparing the rewritten text closes that gap.
        ASSERT_EQ(*back, s) << text;
        // Equal texts mean equal bits, negative zeros included.
        ASSERT_EQ(text_of(*back, write_state), text);
    }
}

}  // namespace
