// Room codes, shared by the server that draws them and the client's field that takes them:
// a code the field lets through is one the server could have drawn.
#pragma once

#include <cstddef>
#include <string_view>

namespace morvel {

// Characters in a room code.
inline constexpr std::size_t room_code_length = 6;

// The characters codes are drawn from: no I, O, 0 or 1, which are easily misread. 32 of them,
// so the low five bits of a random byte pick one.
inline constexpr std::string_view room_code_alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
static_assert(room_code_alphabet.size() == 32);

// The code character a typed character stands for: an ASCII letter upper-cased, as the server
// reads it; 0 for a character no code holds.
constexpr char room_code_char(char32_t c) {
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
    if (c == 0 || c >= 0x80) return 0;
    const char ascii = static_cast<char>(c);
    return room_code_alphabet.find(ascii) != std::string_view::npos ? ascii : 0;
}

}  // namespace morvel
