// Player names and room codes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "morvel_protocol/room_code.h"

namespace vantor::lobby {

// The display name a player asked for, cleaned: trimmed, single inner spaces, only
// letters, digits, space, ".", "_" and "-", at most 20 UTF-16 units, at least one letter
// or digit. Nothing when no letter or digit is left. `name` must be valid UTF-8.
std::optional<std::string> clean_name(std::string_view name);

// A code of `morvel::room_code_length` characters from the operating system's random source.
// A failing source is fatal.
std::string room_code();

// The code for as many random bytes, each picking a character of the alphabet by its low five
// bits.
std::string room_code_from(const unsigned char (&bytes)[morvel::room_code_length]);

}  // namespace vantor::lobby
