// Display names and room codes.
#include "names.h"

#include <gtest/gtest.h>

#include "morvel_base/unicode.h"

namespace vantor::lobby {
namespace {

TEST(CleanName, Table) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    const std::string twenty_five(25, 'x');
    const std::string nineteen(19, 'a');
    const Case cases[] = {
        {"  Ann  ", "Ann"},
        {"Ann   Marie  Lee", "Ann Marie Lee"},
        {"\t\u00a0 Zoe \u2003", "Zoe"},
        {"a!b@c#d", "abcd"},
        {"x.y_z-w", "x.y_z-w"},
        {"!!!", std::nullopt},
        {"... --- ___", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {twenty_five, std::string(20, 'x')},
        {"Jos\u00e9 \u5f20\u4f1f \u0661\u0662", "Jos\u00e9 \u5f20\u4f1f \u0661\u0662"},
        {"!! a", "a"},
        // 19 units kept, then a character outside the BMP (2 units): the name ends before it.
        {nineteen + "\U0001D400" + "b", nineteen},
        {std::string(18, 'a') + "\U0001D400" + "b", std::string(18, 'a') + "\U0001D400"},
        // Emoji are neither letters nor digits.
        {"Al\U0001F600ex", "Alex"},
        {std::string(19, 'a') + "  b", std::string(19, 'a')},
    };
    for (const Case& c : cases) EXPECT_EQ(clean_name(c.in), c.out) << c.in;
}

// Room codes and server addresses are trimmed with this one helper.
TEST(TrimUnicodeSpace, Table) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n", ""},
        {"\u3000\u00a0", ""},
        {"  AB CD  ", "AB CD"},
        {"\u2003abc\u00a0\u3000", "abc"},
        {"a\u3000b", "a\u3000b"},
        // Invalid UTF-8 at an end is text, not white space.
        {" \xff ", "\xff"},
        {"\xe3\x80 x", "\xe3\x80 x"},
        {"x \x80", "x \x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(morvel::trim_unicode_space(c.in), c.out) << c.in;
}

TEST(RoomCode, UsesTheAlphabetByLowFiveBits) {
    const unsigned char bytes[6] = {0, 31, 32, 255, 8, 40};
    EXPECT_EQ(room_code_from(bytes), "A9A9JJ");
    for (int i = 0; i < 200; ++i) {
        const std::string code = room_code();
        ASSERT_EQ(code.size(), 6u);
        for (char c : code) EXPECT_NE(morvel::room_code_alphabet.find(c), std::string_view::npos) << code;
    }
}

}  // namespace
}  // namespace vantor::lobby
