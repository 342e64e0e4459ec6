// The heads-up display's rules that have no picture of their own: when it is shown, the
// clock it reads, and the flash and magazine figures it paints.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"
#include "game/match.h"
#include "morvel_sim/types.h"


namespace ui {

// Whether the display is drawn this frame: always in ranked play, else unless hidden.
bool hud_shown(const MatchState& match, const ConsoleState& console);

// Seconds left in a phase as the display counts them: rounded up, 0 when negative (or not a
// number), the largest u32 when beyond it.
std::uint32_t clock_seconds(float time_left);

// "{minutes}:{seconds with two digits}".
std::string clock_text(std::uint32_t seconds);

// Alpha of the hurt flash for a hurt timer in seconds: 470 per second, whole, 0..255.
std::uint8_t hurt_alpha(float timer);

// How many of the magazine's pips are lit (compared with each pip's index, so fractions
// count): they fill up during a reload, else they show the rounds left.
float lit_pips(const morvel::Player& me);

// A player's name as the display shows it: at most 16 characters, upper case.
std::string plate_name(std::string_view name);

}  // namespace ui
