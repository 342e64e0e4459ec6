// Unicode helpers on UTF-8 text, with ICU's character classes (link morvel_base_text).
#pragma once

#include <unicode/uchar.h>

#include <algorithm>
#include <string_view>

#include "morvel_base/utf8.h"

namespace morvel {

// The Unicode White_Space property: the one rule for white space in typed text.
inline bool is_unicode_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// The text without leading and trailing white space. A malformed sequence counts as text, so
// it stays.
inline std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = text.size(), end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Char ch = utf8::decode(text.substr(i));
        if (!is_unicode_space(ch.c)) {
            begin = std::min(begin, i);
            end = i + ch.size;
        }
        i += ch.size;
    }
    return begin < end ? text.substr(begin, end - begin) : text.substr(text.size());
}

// A letter or a digit of any script: Alphabetic, or a decimal, letter or other number. What
// player names must contain and may keep.
inline bool is_letter_or_digit(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace morvel
