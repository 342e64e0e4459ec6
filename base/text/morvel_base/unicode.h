// Unicode helpers on UTF-8 text, with ICU's character classes (link morvel_base_text).
#pragma once

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace morvel {

// The text without leading and trailing white space (the Unicode White_Space property). An
// invalid UTF-8 sequence at either end counts as text, so it stays.
inline std::string_view trim_unicode_space(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t prev = end;
        UChar32 c;
        // Never steps back over `begin`: what lies before it is already trimmed away.
        U8_PREV(bytes, begin, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// A letter or a digit of any script: Alphabetic, or a decimal, letter or other number. What
// player names must contain and may keep.
inline bool is_letter_or_digit(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Appends `c` as UTF-8; a value that is no code point is left out.
inline void append_utf8(std::string& out, UChar32 c) {
    std::uint8_t buf[4];
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(buf, n, 4, c, error);
    if (!error) out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace morvel
