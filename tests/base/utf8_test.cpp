/*
 * Checks a UTF-8 decoder against hand-written tables of character values and the bytes each one
 * takes, for well-formed and malformed text. The chars helper steps decode through a whole string,
 * and count_chars and char_offset must then agree with it on where every character starts.
 * Validation is tested on its own, and encoding is tested by decoding what was just appended.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "morvel_base/utf8.h"

namespace morvel::utf8 {
namespace {

// A U+FFFD really written in the text decodes to this same value, so the value alone does not
// prove that the input was malformed.
constexpr char32_t bad = replacement;

// Every character of `text` as (value, bytes taken).
std::vector<std::pair<char32_t, std::size_t>> chars(std::string_view text) {
    std::vector<std::pair<char32_t, std::size_t>> out;
    for (std::size_t i = 0; i < text.size();) {
        const Char ch = decode(text.substr(i));
        out.emplace_back(ch.c, ch.size);
        // The step is the size decode reports, so even a malformed byte must report at least 1 or
        // this loop would never end.
        i += ch.size;
    }
    return out;
}

TEST(Utf8, EachMaximalSubpartOfMalformedInputIsOneReplacement) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::pair<char32_t, std::size_t>> want;
    };
    // Bytes that could still begin a character are replaced together: in E2 82 'a' the first two
    // give one replacement of size 2. In E0 80 80 the second byte can never follow E0, so each
    // byte is replaced alone. Literals are split before letters such as 'a' because a hex escape
    // would swallow them as further digits.
    const Case cases[] = {
        {"ASCII", "A\x7F", {{'A', 1}, {0x7F, 1}}},
        {"NUL", std::string("\0", 1), {{0, 1}}},
        {"two bytes", "\xC2\x80\xC3\xA9\xDF\xBF", {{0x80, 2}, {0xE9, 2}, {0x7FF, 2}}},
        {"three bytes", "\xE0\xA0\x80\xE2\x82\xAC\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",
         {{0x800, 3}, {0x20AC, 3}, {0xD7FF, 3}, {0xE000, 3}, {0xFFFF, 3}}},
        {"a written U+FFFD", "\xEF\xBF\xBD", {{bad, 3}}},
        {"four bytes", "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
         {{0x10000, 4}, {0x1F600, 4}, {0x10FFFF, 4}}},

        {"truncated at the end: 2 of 2", "a\xC3", {{'a', 1}, {bad, 1}}},
        {"truncated at the end: 3 of 4", "\xF0\x9F\x98", {{bad, 3}}},
        {"truncated before ASCII", "\xE2\x82" "a\xF0\x9F\x98" "bc", {{bad, 2}, {'a', 1}, {bad, 3}, {'b', 1}, {'c', 1}}},
        {"truncated before a lead byte", "\xC3\xC3\xA9", {{bad, 1}, {0xE9, 2}}},
        {"truncated before a 4-byte character", "\xE2\xF0\x9F\x98\x80", {{bad, 1}, {0x1F600, 4}}},

        {"overlong 2-byte", "\xC0\x80\xC1\xBF", {{bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}}},
        {"overlong 3-byte", "\xE0\x80\x80\xE0\x9F\xBF", {{bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}}},
        {"overlong 4-byte", "\xF0\x8F\xBF\xBF", {{bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}}},

        {"high surrogate", "\xED\xA0\x80", {{bad, 1}, {bad, 1}, {bad, 1}}},
        {"low surrogate", "\xED\xBF\xBF", {{bad, 1}, {bad, 1}, {bad, 1}}},
        {"surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", {{bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}}},

        {"stray continuation bytes", "a\x80\xBF" "b", {{'a', 1}, {bad, 1}, {bad, 1}, {'b', 1}}},
        {"one continuation byte too many", "\xC3\xA9\xA9", {{0xE9, 2}, {bad, 1}}},

        {"U+110000", "\xF4\x90\x80\x80", {{bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}}},
        {"lead F5", "\xF5\x80\x80\x80", {{bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}}},
        {"old 5- and 6-byte forms", "\xF8\x88\x80\x80\x80\xFC",
         {{bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}}},
        {"FE and FF", "\xFE\xFF", {{bad, 1}, {bad, 1}}},

        // The Unicode standard's own example of the practice.
        {"mixed", "a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
         {{'a', 1}, {bad, 3}, {bad, 2}, {bad, 1}, {'b', 1}, {bad, 1}, {'c', 1}, {bad, 1}, {bad, 1}, {'d', 1}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chars(c.text), c.want) << c.what;
        EXPECT_EQ(count_chars(c.text), c.want.size()) << c.what;
        std::size_t at = 0;
        // `at` sums the sizes of the characters before n: for C2 80 C3 A9 DF BF the offsets are 0,
        // 2 and 4, and the end is 6.
        for (std::size_t n = 0; n < c.want.size(); at += c.want[n].second, ++n) {
            EXPECT_EQ(char_offset(c.text, n), at) << c.what << ", character " << n;
        }
        EXPECT_EQ(char_offset(c.text, c.want.size()), c.text.size()) << c.what;
        // An index past the last character gives the end of the text.
        EXPECT_EQ(char_offset(c.text, c.want.size() + 1), c.text.size()) << c.what;
    }
}

TEST(Utf8, ValidIsTrueOnlyForWellFormedText) {
    // The written U+FFFD counts as valid, so validity cannot be judged by looking for replacements
    // in decoded text.
    for (std::string_view good : {"", "plain", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "\xF4\x8F\xBF\xBF"}) {
        EXPECT_TRUE(valid(good)) << good;
    }
    for (std::string_view bad_text : {"\xC3", "a\x80", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xEF\xBF"}) {
        EXPECT_FALSE(valid(bad_text)) << bad_text;
    }
}

TEST(Utf8, AppendWritesScalarValuesAndLeavesOutTheRest) {
    std::string out;
    // These values sit on both sides of each change in encoded length (7F/80, 7FF/800, FFFF/10000)
    // and of the surrogate gap.
    for (char32_t c : {char32_t{'A'}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                       char32_t{0xD7FF}, char32_t{0xE000}, char32_t{0xFFFD}, char32_t{0xFFFF}, char32_t{0x10000},
                       char32_t{0x10FFFF}}) {
        const std::size_t before = out.size();
        append(out, c);
        // Decoding starts at the newly added bytes, so the size check shows that append wrote
        // exactly one character.
        const Char back = decode(std::string_view(out).substr(before));
        EXPECT_EQ(back.c, c);
        EXPECT_EQ(back.size, out.size() - before);
    }
    EXPECT_TRUE(valid(out));
    const std::string kept = out;
    // Both ends of the surrogate range and values above 10FFFF must leave the string untouched.
    for (char32_t c : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) append(out, c);
    EXPECT_EQ(out, kept);
}

}  // namespace
}  // namespace morvel::utf8
