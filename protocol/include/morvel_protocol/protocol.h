// JSON forms of the match types: writers of their exact text and their strict readers.
//
// Writers append compact JSON (no white space, keys in declaration order) to a buffer and
// never fail. Readers take one JSON text (white space around it allowed, nothing else) and
// accept keys in any order, skip keys they do not know (Rules refuses them), refuse a
// repeated key, accept null only for optional values and never check bounds: that is the
// callers' job (Rules::valid, Movement::valid and the state checks of the session).
#pragma once

#include <string>
#include <string_view>

#include "morvel_base/result.h"
#include "morvel_sim/types.h"

namespace morvel {

// Deepest nesting of arrays and objects a JSON reader follows before it gives up.
inline constexpr int json_max_depth = 128;

// No protocol message may be longer than this many bytes (the WebSocket limit of client and
// server alike).
inline constexpr std::size_t max_message_bytes = 16384;

// What a reader says of a longer one: "message longer than 16384 bytes".
Failure message_too_long();

// f32 as text: the shortest digits that read back to the same float, fixed notation for
// decimal exponents -6..12 (always with a fraction, "60.0"), scientific otherwise
// ("1e-7", "1e+13"), "-0.0" for negative zero, null for NaN and infinities.
void write_f32(std::string& out, float value);

// f64 as text: the same layout with up to 17 digits, fixed notation for exponents -5..15.
void write_f64(std::string& out, double value);

// A JSON string literal; each malformed part of the UTF-8 text becomes one U+FFFD, so the text
// stays JSON.
void write_string(std::string& out, std::string_view text);

void write_rules(std::string& out, const Rules& rules);
void write_input(std::string& out, const Input& input);
void write_state(std::string& out, const State& state);
void write_player(std::string& out, const Player& player);
void write_movement(std::string& out, const Movement& movement);
void write_climb(std::string& out, const Climb& climb);
void write_shot(std::string& out, const Shot& shot);
void write_sync_frame(std::string& out, const SyncFrame& sync);
void write_phase(std::string& out, Phase phase);
void write_difficulty(std::string& out, Difficulty difficulty);

// The name of a phase ("countdown", "live", "roundEnd", "finished") and of a difficulty.
std::string_view phase_name(Phase phase);
std::string_view difficulty_name(Difficulty difficulty);

Result<Rules> read_rules(std::string_view text);
Result<Input> read_input(std::string_view text);
Result<State> read_state(std::string_view text);
Result<Player> read_player(std::string_view text);
Result<Movement> read_movement(std::string_view text);
Result<Climb> read_climb(std::string_view text);
Result<Shot> read_shot(std::string_view text);
Result<SyncFrame> read_sync_frame(std::string_view text);
Result<Phase> read_phase(std::string_view text);
Result<Difficulty> read_difficulty(std::string_view text);

}  // namespace morvel
