// The server's generic JSON value: number kinds, sorted unique keys, compact text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json.h"

namespace {

using vantor::Json;

// Integers without a sign are u64 up to 2^64-1 and negative ones i64 down to -2^63; one step past
// either end gives f64. A fraction or exponent gives f64 even for whole values, and so does -0,
// whose sign an integer can't hold.
TEST(GenericJson, NumberKinds) {
    const struct {
        const char* text;
        Json::Type type;
    } cases[] = {
        {"0", Json::Type::u64},
        {"18446744073709551615", Json::Type::u64},
        {"18446744073709551616", Json::Type::f64},
        {"-1", Json::Type::i64},
        {"-9223372036854775808", Json::Type::i64},
        {"-9223372036854775809", Json::Type::f64},
        {"-0", Json::Type::f64},
        {"5.0", Json::Type::f64},
        {"5e0", Json::Type::f64},
        {"1E2", Json::Type::f64},
    };
    for (const auto& c : cases) {
        const auto r = vantor::parse_json(std::string("[") + c.text + "]");
        ASSERT_TRUE(r.ok()) << c.text;
        EXPECT_EQ(r->as_array()[0].type(), c.type) << c.text;
        // Here the number ends with the input, not at a bracket.
        const auto bare = vantor::parse_json(c.text);
        ASSERT_TRUE(bare.ok()) << c.text;
        EXPECT_EQ(bare->type(), c.type) << c.text;
    }
    const auto minus_zero = vantor::parse_json("-0");
    // -0.0 compares equal to 0.0, so only the sign bit tells them apart.
    EXPECT_TRUE(std::signbit(minus_zero->as_f64()));
    // Beyond the range of a double, which ends near 1.8e308: refused, not turned into infinity.
    EXPECT_FALSE(vantor::parse_json("1e400").ok());
}

TEST(GenericJson, ObjectsSortedLastDuplicateWins) {
    const auto r = vantor::parse_json(R"({"type":"hello","b":1,"a":{"z":1,"y":2},"b":[true,null,"x"]})");
    ASSERT_TRUE(r.ok()) << r.failure().detail;
    // The later "b" replaces the 1, and the nested object is sorted too.
    EXPECT_EQ(vantor::to_text(*r), R"({"a":{"y":2,"z":1},"b":[true,null,"x"],"type":"hello"})");
    ASSERT_NE(r->find("type"), nullptr);
    EXPECT_EQ(r->find("type")->as_string(), "hello");
    EXPECT_EQ(r->find("missing"), nullptr);
    // Byte order: upper case before lower case, shorter prefix first.
    const auto order = vantor::parse_json(R"({"message":"x","type":"error","Type":1,"messages":2})");
    EXPECT_EQ(vantor::to_text(*order), R"({"Type":1,"message":"x","messages":2,"type":"error"})");
}

TEST(GenericJson, Text) {
    Json pong = Json::object({{"type", "pong"}, {"at", 12.5}});
    EXPECT_EQ(vantor::to_text(pong), R"({"at":12.5,"type":"pong"})");
    // Replaces the value under the existing key, and its kind changes from f64 to u64.
    pong.set("at", Json(std::uint64_t{1500}));
    EXPECT_EQ(vantor::to_text(pong), R"({"at":1500,"type":"pong"})");
    EXPECT_EQ(vantor::to_text(Json(std::string("a\"b\\c\n\x1f\xC3\xA9"))), "\"a\\\"b\\\\c\\n\\u001f\xC3\xA9\"");
    EXPECT_EQ(vantor::to_text(Json(-5)), "-5");
    EXPECT_EQ(vantor::to_text(Json(1e16)), "1e+16");
    // JSON has no notation for NaN.
    EXPECT_EQ(vantor::to_text(Json(std::nan(""))), "null");
    // Texts read back as the same values.
    const std::string text = R"({"a":[1,-2,3.5,-0.0,"s",false,null,{}],"b":{"c":[]}})";
    // Equality holds because the text is already compact with its keys in order.
    EXPECT_EQ(vantor::to_text(*vantor::parse_json(text)), text);
}

TEST(GenericJson, Refusals) {
    // Among these are a leading zero, content after a complete value and a lone surrogate.
    for (const char* text : {"", " ", "{", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "[1] x", "{} {}", "tru", "nul", "01", "\"\\x\"",
                             "[\"\\ud800\"]"}) {
        EXPECT_FALSE(vantor::parse_json(text).ok()) << text;
    }
    // Nesting is accepted to 128 levels; 129 is refused even when balanced.
    EXPECT_TRUE(vantor::parse_json(std::string(128, '[') + std::string(128, ']')).ok());
    EXPECT_FALSE(vantor::parse_json(std::string(129, '[') + std::string(129, ']')).ok());
    // Very deep input must come back as a failure and not exhaust the stack.
    EXPECT_FALSE(vantor::parse_json(std::string(100000, '[')).ok());
}

}  // namespace
