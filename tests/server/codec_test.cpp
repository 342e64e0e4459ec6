// The server's codecs: MATCH_RULES, rules and inputs from message values, rules as a value.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "codec.h"

namespace {

using namespace morvel;

// The other fields keep their defaults, so comparing against the result also checks that reading
// left them alone.
Rules with_goal(std::uint32_t goal) {
    Rules r;
    r.goal = goal;
    return r;
}

// Rules come from text as an object, where absent keys keep their defaults, or as an array by
// position, where "[3]" sets the goal and leaves the rest. The 14-element array is refused because
// there are 13 fields. In the trailing-characters case the object takes ten columns and a space
// the eleventh, so the x is at column 12.
TEST(MatchRules, Reading) {
    Rules countdown4;
    countdown4.countdown = 4.0f;
    const struct {
        const char* text;
        std::optional<Rules> expected;
        const char* detail;  // a part of the failure's description
    } cases[] = {
        {"{}", Rules{}, ""},
        {"  {\"goal\":3}\n", with_goal(3), ""},
        {"[3]", with_goal(3), ""},
        {"{\"countdown\":4}", countdown4, ""},
        {"{\"goal\":3} x", std::nullopt, "trailing characters at line 1 column 12"},
        {"{\"goal\":3,\"goal\":3}", std::nullopt, "duplicate key"},
        {"{\"goal\":3,\n \"rounds\":1}", std::nullopt, "unlisted key \"rounds\" at line 2"},
        {"{\"goal\":null}", std::nullopt, "wrong kind"},
        {"{\"goal\":3.0}", std::nullopt, "float"},
        {"[5,60,3,0,3,true,true,false,true,120,60,250,100,1]", std::nullopt, "invalid length"},
        {"{\"goal\":", std::nullopt, "malformed"},
        {"", std::nullopt, "malformed"},
    };
    // The outcome is asserted, not just expected, because the branches below dereference the rules
    // or read the failure.
    for (const auto& c : cases) {
        const auto r = vantor::read_rules(std::string_view(c.text));
        ASSERT_EQ(r.ok(), c.expected.has_value()) << c.text << (r.ok() ? "" : " -> " + r.failure().detail);
        if (c.expected) {
            EXPECT_EQ(*r, *c.expected) << c.text;
        } else {
            EXPECT_NE(r.failure().detail.find(c.detail), std::string::npos) << c.text << " -> " << r.failure().detail;
            // The detail stays on one line even when the text itself has a line break, as in the
            // "rounds" case.
            EXPECT_EQ(r.failure().detail.find('\n'), std::string::npos);
            EXPECT_NE(r.failure().detail.find(" at line "), std::string::npos);
        }
    }
}

// The brackets are balanced at 201 deep, so the text does not fail for being cut short. Only the
// refusal is checked, not its wording.
TEST(MatchRules, NestingBeyond128Fails) {
    const std::string deep = "[" + std::string(200, '[') + std::string(200, ']') + "]";
    const auto r = vantor::read_rules(std::string_view(deep));
    EXPECT_FALSE(r.ok());
}

// Here the rules come from an already parsed value, so a repeated key has collapsed to its last
// value before read_rules sees it; the text reader refuses the same input. Integer fields stay
// strict: 5e0 is refused although it is whole, and 4294967296 is one more than a u32 holds.
TEST(HelloRules, FromMergedValue) {
    Rules countdown4;
    countdown4.countdown = 4.0f;
    const struct {
        const char* text;
        std::optional<Rules> expected;
    } cases[] = {
        {R"({"goal":3,"goal":4})", with_goal(4)},  // the parsed value kept the last
        {R"({"countdown":4})", countdown4},
        {R"({})", Rules{}},
        {R"({"goal":3.0})", std::nullopt},
        {R"({"goal":5e0})", std::nullopt},
        {R"({"goal":-0})", std::nullopt},
        {R"({"goal":-1})", std::nullopt},
        {R"({"goal":4294967296})", std::nullopt},
        {R"({"goal":null})", std::nullopt},
        {R"({"goal":3,"extra":1})", std::nullopt},
        {R"({"swapSides":"yes"})", std::nullopt},
        {R"("rules")", std::nullopt},
    };
    // Parsing must succeed first, so that a refusal can only come from read_rules.
    for (const auto& c : cases) {
        const auto value = vantor::parse_json(c.text);
        ASSERT_TRUE(value.ok()) << c.text;
        const auto r = vantor::read_rules(*value);
        ASSERT_EQ(r.ok(), c.expected.has_value()) << c.text << (r.ok() ? "" : " -> " + r.failure().detail);
        if (c.expected) {
            EXPECT_EQ(*r, *c.expected) << c.text;
        }
    }
    // A number beyond the f32 range reads as infinity, which Rules::valid refuses.
    const auto huge = vantor::read_rules(*vantor::parse_json(R"({"roundTime":1e39})"));
    // 1e39 fits a double but exceeds the largest f32, about 3.4e38. Reading still succeeds, so a
    // caller has to ask valid() separately.
    ASSERT_TRUE(huge.ok());
    EXPECT_TRUE(std::isinf(huge->roundTime));
    EXPECT_FALSE(huge->valid());
}

// Unlike rules, an input object may carry an unlisted key, but leaving out "reload" fails. The
// array form needs all 14 elements, with lean tenth and fire thirteenth; 13 are refused. A lean of
// -129 is one below what a signed byte holds, and 1.0 is refused for being a float.
TEST(InputMember, FromValue) {
    Input expected;
    expected.x = 1.0f;
    expected.fire = true;
    expected.lean = -1;
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {R"({"x":1,"z":0,"yaw":0,"pitch":0,"jump":false,"crouch":false,"fire":true,"reload":false,"lean":-1,"extra":5})", true},
        {R"([1,0,0,0,false,false,false,false,false,-1,false,false,true,false])", true},
        {R"({"x":1,"z":0,"yaw":0,"pitch":0,"jump":false,"crouch":false,"fire":true,"lean":-1})", false},
        {R"({"x":1,"z":0,"yaw":0,"pitch":0,"jump":false,"crouch":false,"fire":true,"reload":false,"lean":-129})", false},
        {R"({"x":1,"z":0,"yaw":0,"pitch":0,"jump":false,"crouch":false,"fire":true,"reload":false,"lean":1.0})", false},
        {R"([1,0,0,0,false,false,false,false,false,-1,false,false,true])", false},
        {"null", false},
        {"\"input\"", false},
        {"5", false},
    };
    // Both accepted forms must give the same Input, so one expected value serves them.
    for (const auto& c : cases) {
        const auto value = vantor::parse_json(c.text);
        ASSERT_TRUE(value.ok()) << c.text;
        const auto r = vantor::read_input(*value);
        ASSERT_EQ(r.ok(), c.ok) << c.text << (r.ok() ? "" : " -> " + r.failure().detail);
        if (c.ok) {
            EXPECT_EQ(*r, expected) << c.text;
        }
    }
}

// The whole text is compared, which pins the alphabetical key order, the lack of spaces and the
// decimal point on whole floats: 3.0 for countdown, but 5 for goal.
TEST(RulesValue, StartMessageText) {
    EXPECT_EQ(vantor::to_text(vantor::write_rules(Rules{})),
              R"({"countdown":3.0,"freezeTime":0.0,"goal":5,"healthTiebreak":true,"inputTimeoutMs":250,"maxRewindMs":100,)"
              R"("postRoundActions":true,"postRoundMove":true,"roundEnd":3.0,"roundTime":60.0,"snapshotRate":60,"swapSides":false,"tickRate":120})");
    Rules odd;
    odd.countdown = 2.7f;
    odd.roundTime = 0.5f;
    const std::string text = vantor::to_text(vantor::write_rules(odd));
    // 2.7f has no exact binary form, so widening it to a double shows the extra digits; 0.5 is
    // exact and stays short.
    EXPECT_NE(text.find(R"("countdown":2.700000047683716)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("roundTime":0.5)"), std::string::npos) << text;
    // A client reading these floats as f32 gets exactly the server's values.
    const auto back = read_rules(text);
    // The unqualified read_rules above is morvel's, reached through the using directive; the
    // vantor:: one below is the server's.
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, odd);
    // And the server reads its own value back.
    EXPECT_EQ(*vantor::read_rules(vantor::write_rules(odd)), odd);
}

// Every field, changed alone, travels under its own key in its own kind and reads back.
TEST(RulesValue, EachFieldByItsKind) {
    for (const RuleField& f : rule_fields) {
        SCOPED_TRACE(std::string(f.key));
        Rules changed;
        // Each kind gets a value unlike its default: 1.0 - initial flips a flag, and an integer
        // goes one past its max. That the latter reads back shows that read_rules does not enforce
        // the range.
        f.set(changed, f.kind == RuleKind::f32 ? 2.7f : (f.kind == RuleKind::flag ? 1.0 - f.initial : f.max + 1));
        const vantor::Json value = vantor::write_rules(changed);
        // Fields still at their defaults are written too, so the size does not depend on what
        // changed.
        ASSERT_EQ(value.as_object().size(), rule_fields.size());
        const vantor::Json* member = value.find(f.key);
        ASSERT_NE(member, nullptr);
        // Only the member pointer that matches the kind is used. The f32 is widened before
        // comparing, since the value holds a double.
        switch (f.kind) {
            case RuleKind::u32: EXPECT_EQ(member->as_u64(), changed.*f.u32); break;
            case RuleKind::f32: EXPECT_EQ(member->as_f64(), static_cast<double>(changed.*f.f32)); break;
            case RuleKind::flag: EXPECT_EQ(member->as_bool(), changed.*f.flag); break;
        }
        const auto back = vantor::read_rules(value);
        ASSERT_TRUE(back.ok()) << back.failure().detail;
        // Comparing whole Rules also catches a value that lands in the wrong field.
        EXPECT_EQ(*back, changed);
    }
}

// The server and the client each have their own write_state, and their output for one state must
// match byte for byte.
TEST(StateText, SameAsTheClients) {
    State s = initial_state(Rules{});
    std::string server, client;
    vantor::write_state(server, s);
    morvel::write_state(client, s);
    EXPECT_EQ(server, client);
    // Searching backwards from position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(server.rfind("{\"players\":", 0), 0u);
    EXPECT_EQ(server.find("firstSight"), std::string::npos);
}

}  // namespace
