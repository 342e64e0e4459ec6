// UTF-8 text, one character at a time: the one decoder of the programs' readers of text.
//
//   const auto [c, size] = morvel::utf8::decode(text);   // text not empty
//   morvel::utf8::append(out, c);
//
// Malformed input decodes as the Unicode standard recommends: each maximal subpart of a
// well-formed sequence (the longest start of one that the next byte breaks or the text cuts
// short, or else one byte) is one U+FFFD. So a truncated sequence never takes the bytes after
// it, and every reader cuts the same text into the same characters.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace morvel::utf8 {

inline constexpr char32_t replacement = 0xFFFD;

struct Char {
    char32_t c = replacement;  // a Unicode scalar value, or U+FFFD for a maximal subpart
    std::size_t size = 0;      // bytes taken, 1 to 4
};

// The first character of `text`, which must not be empty.
constexpr Char decode(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    // The sequence's length and the range of its second byte (which rules out overlong forms,
    // surrogates and values above U+10FFFF); later bytes are 80 to BF.
    std::size_t size = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {replacement, 1};  // a stray continuation byte, or a lead byte no sequence has
    }
    char32_t c = lead & (0x7Fu >> size);
    for (std::size_t i = 1; i < size; ++i) {
        if (i >= text.size() || byte(i) < low || byte(i) > high) return {replacement, i};
        c = (c << 6) | (byte(i) & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    return {c, size};
}

constexpr bool is_ascii(char byte) { return static_cast<unsigned char>(byte) < 0x80; }

// The bytes the character at `i` takes (ASCII without a call: most text is ASCII).
constexpr std::size_t size_at(std::string_view text, std::size_t i) {
    return is_ascii(text[i]) ? 1 : decode(text.substr(i)).size;
}

// True when every byte of `text` belongs to a well-formed sequence.
constexpr bool valid(std::string_view text) {
    // ASCII runs are skipped by the library's search, which is quicker than a byte loop.
    const auto non_ascii = [](char byte) { return !is_ascii(byte); };
    for (auto at = std::find_if(text.begin(), text.end(), non_ascii); at != text.end();
         at = std::find_if(at, text.end(), non_ascii)) {
        const auto i = static_cast<std::size_t>(at - text.begin());
        const Char ch = decode(text.substr(i));
        if (ch.c == replacement && text.compare(i, 3, "\xEF\xBF\xBD") != 0) return false;
        at += static_cast<std::ptrdiff_t>(ch.size);
    }
    return true;
}

// How many characters `text` holds.
constexpr std::size_t count_chars(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); i += size_at(text, i)) ++n;
    return n;
}

// The byte offset where character `n` (from 0) starts; the text's size when it has no more.
constexpr std::size_t char_offset(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (; i < text.size() && n > 0; --n) i += size_at(text, i);
    return i;
}

// Appends `c`; a value that is no scalar value (a surrogate, or above U+10FFFF) is left out.
inline void append(std::string& out, char32_t c) {
    const auto put = [&](char32_t bits) { out += static_cast<char>(bits); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        if (c >= 0xD800 && c <= 0xDFFF) return;
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else if (c <= 0x10FFFF) {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

}  // namespace morvel::utf8
