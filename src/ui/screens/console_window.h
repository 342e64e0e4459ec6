// The developer console window's rules that need no drawing: its size, its status label, the
// suggestion line, Tab completion and history browsing. `draw_console_window` (screens.h)
// draws the window with them each frame while the console is open.
#pragma once

#include <string>
#include <string_view>

#include <imgui.h>

#include "console/commands.h"
#include "console/console.h"
#include "game/match.h"


namespace ui {

struct UiState;

// What a line submitted in the window runs on: the console's record, the match, the view's
// angles of this frame and the action the commands may store.
CommandScope command_scope(const UiState& client);

// Points: the content width and the most the output may take in height.
struct ConsoleSize {
    float width = 0.0f;
    float output_height = 0.0f;
};
// For a screen of `screen` points.
ConsoleSize console_size(ImVec2 screen);
// Wider consoles than this show the status label in the title row.
inline constexpr float console_status_min_width = 470.0f;

// Where the player is, as the title row says it.
std::string_view console_status_label(const MatchState& match);

// The line under the command field for the text typed so far: the keys, the commands the
// last command's first word may start, or that none does.
std::string console_suggestion(std::string_view command_text);

// Tab: completes the last command's word to a name (and a space) when only one command fits
// or the word is a name already; lists the candidates otherwise.
void complete_command(ConsoleState& console);

enum class HistoryStep { Older, Newer };
// ArrowUp (Older) or ArrowDown (Newer): walks the history and back to the text being typed.
// False, changing nothing, when there is no history.
bool browse_history(ConsoleState& console, HistoryStep step);

}  // namespace ui
