// Float text: shortest round-trip digits, our fixed/scientific layout, sign and null.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "morvel_protocol/protocol.h"

namespace {

using namespace morvel;

std::string f32_text(float f) {
    std::string s;
    write_f32(s, f);
    return s;
}

std::string f64_text(double d) {
    std::string s;
    write_f64(s, d);
    return s;
}

TEST(FloatText, F32Table) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {60.0f, "60.0"},
        {0.1f, "0.1"},
        {-0.0f, "-0.0"},
        {0.0f, "0.0"},
        {0.000001f, "0.000001"},
        {1e-7f, "1e-7"},
        {1.5e-7f, "1.5e-7"},
        {16777216.0f, "16777216.0"},
        {1e12f, "1000000000000.0"},  // "1" with E = 12 reads back as this float
        {1e13f, "1e+13"},
        {3.4028235e38f, "3.4028235e+38"},
        {12.25f, "12.25"},
        {0.55f, "0.55"},
        {5.0f, "5.0"},
        {-1.0f, "-1.0"},
        {2.7f, "2.7"},
        {1.0f / 3.0f, "0.33333334"},
        {3.1415927f, "3.1415927"},
        {1e-45f, "1e-45"},
        {0.00001234f, "0.00001234"},
        {123456789.0f, "123456790.0"},
        {inf, "null"},
        {-inf, "null"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(f32_text(c.value), c.text) << c.text;
}

TEST(FloatText, ExponentBoundaries) {
    // E = 12 is the last fixed exponent; E = -6 the first.
    EXPECT_EQ(f32_text(1099511627776.0f), "1099511600000.0");  // 2^40: 8 digits, E = 12
    EXPECT_EQ(f32_text(8796093022208.0f), "8796093000000.0");  // 2^43: 7 digits, E = 12
    EXPECT_EQ(f32_text(1.2e13f), "1.2e+13");
    EXPECT_EQ(f32_text(0.0000015f), "0.0000015");
    EXPECT_EQ(f32_text(9.5e-7f), "9.5e-7");
}

TEST(FloatText, F64Table) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {static_cast<double>(2.7f), "2.700000047683716"},
        {60.0, "60.0"},
        {3.0, "3.0"},
        {0.5, "0.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1234.5678, "1234.5678"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(f64_text(c.value), c.text) << c.text;
}

// 7.038531e-26 is the shortest text of its float, but going through f64 rounds it to the
// neighbour: the writer adds a digit, and the reader rounds such a decimal directly.
TEST(FloatText, DoubleRoundingCase) {
    const float f = std::bit_cast<float>(0x15AE43FDu);
    EXPECT_EQ(f32_text(f), "7.0385307e-26");
    EXPECT_EQ(f32_text(-f), "-7.0385307e-26");
    EXPECT_EQ(static_cast<float>(std::stod("7.0385307e-26")), f);
    for (const char* text : {"[7.038531e-26,0,0,true,true]", "[7.0385307e-26,0,0,true,true]"}) {
        const auto shot = read_shot(text);
        ASSERT_TRUE(shot.ok());
        EXPECT_EQ(std::bit_cast<std::uint32_t>(shot->x), 0x15AE43FDu) << text;
    }
    const auto neg = read_shot("[-7.038531e-26,0,0,true,true]");
    ASSERT_TRUE(neg.ok());
    EXPECT_EQ(neg->x, -f);
}

// Over every f32 bit pattern: the text reads back exactly through a plain f64-then-f32
// conversion, and through our reader wherever the f64 lands halfway between two floats
// (the only place the two can differ). Takes about 12 minutes; run by hand with
// --gtest_also_run_disabled_tests.
TEST(FloatText, DISABLED_EveryFloatReadsBack) {
    std::string text;
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; ++bits) {
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        if (!std::isfinite(f)) continue;
        text = "[";
        write_f32(text, f);
        const double d = std::strtod(text.c_str() + 1, nullptr);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(d)), bits) << text;
        const bool halfway = (std::bit_cast<std::uint64_t>(d) & ((1ull << 29) - 1)) == (1ull << 28);
        if (!halfway && std::fabs(d) >= 0x1p-126) continue;
        text += ",0,0,true,true]";
        const auto back = read_shot(text);
        ASSERT_TRUE(back.ok());
        ASSERT_EQ(std::bit_cast<std::uint32_t>(back->x), bits) << text;
    }
}

// Every text the writer makes reads back as the very float written: a sweep over bit
// patterns of every exponent, through the JSON reader's f64-then-f32 conversion.
TEST(FloatText, ReadsBackExactly) {
    std::uint32_t checked = 0;
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 0x10001ull) {
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        if (!std::isfinite(f)) continue;
        Shot shot;
        shot.x = f;
        std::string text;
        write_shot(text, shot);
        const auto back = read_shot(text);
        ASSERT_TRUE(back.ok()) << text;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(back->x), std::bit_cast<std::uint32_t>(f)) << text;
        ++checked;
    }
    EXPECT_GT(checked, 60000u);
}

}  // namespace
