// The developer console's commands: one constant table of rows (name, aliases, help, kind and
// handler) that the runner, Tab completion, the suggestion line and `help` all read, the runner
// with its reply and error texts, and the argument parsers.
//
// Commands run inside the UI pass, in the frame the console window submits them, on a
// `CommandScope`: the console's record, which they write, and what they read of the game. The
// console window builds it (`ui::command_scope`, ui/screens/console_window.h), and so does
// anything else that runs a line:
//   game.console.command_text = "fps on; status";
//   console::run_command(ui::command_scope(ui_state(game)));   // echo, then one reply (or error) per part
// The one command that needs the frame loop, mp_restartgame, stores StartPractice as the
// pending action for the next `game::advance`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "console/console.h"
#include "game/match.h"
#include "game/menu.h"
#include "morvel_base/result.h"

// What the commands see of the game: the console's record to write, the match to read, the
// view's angles, and the one action they may store for the frame loop.
struct CommandScope {
    ConsoleState& console;
    const MatchState& match;
    std::array<float, 2> view;  // rad: the yaw and pitch the player sees (aim, sway and free look)
    UiAction& pending_action;
};

// Where a command may run.
enum class CommandKind : std::uint8_t {
    Always = 0,
    Unranked = 1,  // refused during a ranked match
    Practice = 2,  // needs a practice match in progress
};

struct ConsoleCommand;
// Runs a command whose checks have passed; `arg` is the lower-cased, trimmed argument.
using CommandHandler = void (*)(CommandScope& scope, const ConsoleCommand& command, std::string_view arg);

// One row of the command table.
struct ConsoleCommand {
    std::string_view name;                    // canonical, lower case
    std::array<std::string_view, 3> aliases;  // lower case; unused slots empty
    std::string_view help;                    // one line
    CommandKind kind = CommandKind::Always;
    CommandHandler run = nullptr;
};

namespace console {

// The commands in the order `help`, completion and suggestions list them.
extern const std::span<const ConsoleCommand> commands;

// The row named `word` by its name or an alias (exact, lower case), or null.
const ConsoleCommand* find_command(std::string_view word);
// True when the name or an alias starts with `prefix`.
bool command_starts_with(const ConsoleCommand& command, std::string_view prefix);

// Takes `command_text` (leaving it empty), stores it in the history, echoes it and runs each
// of its ";"-separated parts in order.
void run_command(CommandScope scope);
// Appends one output line, dropping the oldest beyond `max_console_lines`.
void push_line(ConsoleState& console, ConsoleLineKind kind, std::string text);

// A switch or level argument: empty or "toggle" flips `current`; 0, 1, on, off, true, false;
// 2 only when `max` is 2. The failure's detail is the error line to show.
morvel::Result<std::uint8_t> parse_level_arg(std::string_view text, std::uint8_t current, std::uint8_t max);
// A decimal number read as f32 and accepted within [min, max]. The failure's detail is the
// error line to show.
morvel::Result<float> parse_number_arg(std::string_view text, float min, float max);
// The help filter: the name, an alias or the lower-cased help contains `filter`.
bool command_matches(std::string_view filter, const ConsoleCommand& command);
// The getpos line from the predicted player and the view's angles (also the overlay's cl_showpos).
std::string format_position(const morvel::Player& player, std::array<float, 2> view);

// ASCII letters lower-cased; other bytes kept.
std::string lower_ascii(std::string_view text);
// The text up to the first (Unicode) white space, and the trimmed rest (empty without white space).
std::pair<std::string_view, std::string_view> split_word(std::string_view text);

}  // namespace console
