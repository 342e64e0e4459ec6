// The table of rule fields, walked: it matches the struct, its bounds are the ones `valid`
// tests, and every key reaches its own member through the JSON forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "morvel_protocol/protocol.h"
#include "morvel_sim/rules.h"

namespace {

using namespace morvel;

// The address of a field inside `rules`, whatever its type.
const void* address(const RuleField& f, const Rules& rules) {
    switch (f.kind) {
        case RuleKind::u32: return &(rules.*f.u32);
        case RuleKind::f32: return &(rules.*f.f32);
        case RuleKind::flag: return &(rules.*f.flag);
    }
    return nullptr;
}

// Rules at their defaults but for one field.
Rules with(const RuleField& f, double value) {
    Rules r;
    f.set(r, value);
    return r;
}

// The next f32 beyond `bound`, away from the inside of the range.
double float_beyond(double bound, double direction) {
    const float towards = static_cast<float>(direction) * std::numeric_limits<float>::infinity();
    return std::nextafter(static_cast<float>(bound), towards);
}

TEST(RuleFields, FollowTheStructInDeclarationOrder) {
    const Rules r;
    const char* previous = nullptr;
    std::size_t bytes = 0;
    for (const RuleField& f : rule_fields) {
        bytes += f.kind == RuleKind::flag ? sizeof(bool) : 4;
        const auto* at = static_cast<const char*>(address(f, r));
        ASSERT_NE(at, nullptr) << f.key;
        if (previous != nullptr) {
            EXPECT_GT(at, previous) << f.key;
        }
        previous = at;
        EXPECT_EQ(f.get(r), f.initial) << f.key;
        EXPECT_EQ(find_rule_field(f.key), &f);
        // Exactly one member, the one of its kind.
        EXPECT_EQ((f.u32 != nullptr) + (f.f32 != nullptr) + (f.flag != nullptr), 1) << f.key;
    }
    // The members fill the struct: none is left out of the table.
    EXPECT_EQ(bytes, sizeof(Rules));
    EXPECT_EQ(find_rule_field("goals"), nullptr);
}

TEST(RuleFields, EachBoundPassesAndOneStepBeyondFails) {
    for (const RuleField& f : rule_fields) {
        SCOPED_TRACE(std::string(f.key));
        EXPECT_TRUE(with(f, f.min).valid());
        EXPECT_TRUE(with(f, f.max).valid());
        switch (f.kind) {
            case RuleKind::u32:
                if (f.min > 0) {
                    EXPECT_FALSE(with(f, f.min - 1).valid());
                }
                EXPECT_FALSE(with(f, f.max + 1).valid());
                EXPECT_FALSE(with(f, std::numeric_limits<std::uint32_t>::max()).valid());
                break;
            case RuleKind::f32: {
                EXPECT_FALSE(with(f, float_beyond(f.min, -1)).valid());
                EXPECT_FALSE(with(f, float_beyond(f.max, +1)).valid());
                EXPECT_FALSE(with(f, std::numeric_limits<float>::quiet_NaN()).valid());
                EXPECT_FALSE(with(f, std::numeric_limits<float>::infinity()).valid());
                break;
            }
            case RuleKind::flag: EXPECT_TRUE(with(f, 1.0 - f.initial).valid()); break;
        }
        // A listed set admits its values and nothing between them.
        for (const std::uint32_t v : f.allowed) EXPECT_TRUE(with(f, v).valid()) << v;
        if (!f.allowed.empty()) {
            EXPECT_FALSE(with(f, f.allowed[0] + 1).valid());
        }
    }
    // A field that may not exceed another: at the other's lowest value, only up to it.
    const RuleField& snapshot = *find_rule_field("snapshotRate");
    ASSERT_NE(snapshot.at_most, nullptr);
    Rules slow;
    slow.tickRate = 60;
    slow.snapshotRate = 60;
    EXPECT_TRUE(slow.valid());
    slow.snapshotRate = 120;
    EXPECT_FALSE(slow.valid());
}

// The fallback column is a rule set of its own that passes `valid`.
TEST(RuleFields, FallbackColumnIsValid) {
    Rules r;
    for (const RuleField& f : rule_fields) f.set(r, f.fallback);
    EXPECT_TRUE(r.valid());
    EXPECT_NE(r, Rules{});
}

// A value for a field other than its default, within its bounds.
double other_value(const RuleField& f) {
    switch (f.kind) {
        case RuleKind::u32: return f.initial == f.max ? f.min : f.max;
        case RuleKind::f32: return 2.7f;  // not whole: the float text must carry every digit
        case RuleKind::flag: return 1.0 - f.initial;
    }
    return 0.0;
}

TEST(RuleFields, EachKeyReachesItsMemberThroughJson) {
    for (const RuleField& f : rule_fields) {
        SCOPED_TRACE(std::string(f.key));
        const Rules changed = with(f, other_value(f));
        ASSERT_NE(changed, Rules{});

        std::string text;
        write_rules(text, changed);
        const auto back = read_rules(text);
        ASSERT_TRUE(back.ok()) << back.failure().detail;
        EXPECT_EQ(*back, changed);

        // The field alone, under its own key, changes exactly that member.
        std::string value;
        switch (f.kind) {
            case RuleKind::u32: value = std::to_string(changed.*f.u32); break;
            case RuleKind::f32: write_f32(value, changed.*f.f32); break;
            case RuleKind::flag: value = changed.*f.flag ? "true" : "false"; break;
        }
        const std::string single = "{\"" + std::string(f.key) + "\":" + value + "}";
        EXPECT_NE(text.find(single.substr(1, single.size() - 2)), std::string::npos) << text;
        const auto alone = read_rules(single);
        ASSERT_TRUE(alone.ok()) << alone.failure().detail;
        EXPECT_EQ(*alone, changed) << single;
    }
}

}  // namespace
