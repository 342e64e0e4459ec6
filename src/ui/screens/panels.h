// The titled menu panels' rules that tests and tools check apart from the painting: panel
// sizes and titles, the room-code filter, the status lines and the result lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <imgui.h>

#include "game/match.h"
#include "game/menu.h"
#include "morvel_sim/types.h"


namespace ui {

// Characters per status line on the lobby and connection-ended panels.
inline constexpr std::size_t status_line_chars = 47;
// Characters of the status line on the result panel.
inline constexpr std::size_t result_status_chars = 43;

// The panel's height in design units and its title, for `screen` during (or after) `match`.
float panel_height(Screen screen, const MatchState& match);
std::string panel_title(Screen screen, const MatchState& match);

// The room-code field's filter: the characters of the server's code alphabet, ASCII letters
// upper-cased; all else (I, O, 0 and 1 among them) dropped, as no code could match it.
ImWchar room_code_char(ImWchar c);
// Cleans a room code in place the same way (pasted or set text).
void clean_room_code(std::string& code);

// A status text on two lines of at most `status_line_chars` characters each: the first cut
// with an ellipsis, the second (empty when the first holds it all) from the first line's
// ellipsis on, cut the same way.
std::pair<std::string, std::string> status_lines(std::string_view status);

// "{hits} hits from {shots} shots    •    {accuracy}% accuracy" of one player.
std::string accuracy_line(const morvel::Player& player);

// The goal as the rules store it: rounded half away from zero, saturating to 0..2^32-1.
std::uint32_t rounds_from_float(float value);

}  // namespace ui
