// Player names and room codes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantor::lobby {

// The display name a player asked for, cleaned: trimmed, single inner spaces, only
// letters, digits, space, ".", "_" and "-", at most 20 UTF-16 units, at least one letter
// or digit. Nothing when no letter or digit is left. `name` must be valid UTF-8.
std::optional<std::string> clean_name(std::string_view name);

// The alphabet of room codes: no I, O, 0 or 1.
inline constexpr std::string_view room_code_alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Six characters from the operating system's random source. A failing source is fatal.
std::string room_code();

// The code for six given random bytes (each taken modulo 32).
std::string room_code_from(const unsigned char (&bytes)[6]);

}  // namespace vantor::lobby
