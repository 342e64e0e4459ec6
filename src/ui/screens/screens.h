// The screens `draw_screens` dispatches to: one function per part of the interface, each
// painting through the canvas's painter and storing the player's choices in the menus' record
// (`UiState::menu`) for the frame loop.
#pragma once

#include <string_view>

#include "morvel_net/messages.h"
#include "ui/ui.h"

namespace ui {

// The player's choices, stored for the frame loop's next frame.
inline void store(const UiState& client, UiAction action) { client.menu.pending_action = action; }
inline void navigate(const UiState& client, Screen target) {
    client.menu.pending_action = UiAction::Navigate;
    client.menu.action_target = target;
}
// `mode` is one of `morvel::modes`, which outlive the frame.
inline void connect(const UiState& client, std::string_view mode) {
    client.menu.pending_action = UiAction::Connect;
    client.menu.action_mode = mode;
}

// The start page with the match cards (Home) or the leaderboard panel (Leaderboard).
void draw_home(UiCanvas& c, const UiState& client);
// Height of one leaderboard row, design units.
inline constexpr float leaderboard_row_height = 43.0f;
// The scroll area's content on the leaderboard page: every row of `board` from `origin`
// (points) down, the local player's row in the accent colour.
void leaderboard_row(Painter& p, ImVec2 origin, float scale, const morvel::Board& board);
// The titled panel of the menu screens (PrivateMatch, Practice, MatchRules, MatchLobby,
// MatchMenu, MatchResult, Settings, Controls, MapView, ConnectionEnded).
void draw_panel(UiCanvas& c, const UiState& client);
// The heads-up display during a match, when it is to be shown.
void draw_hud(UiCanvas& c, const UiState& client);
// The developer overlay (in points, not design units) over the 3D view.
void draw_overlay(Painter& p, const UiState& client, ImVec2 min, ImVec2 max, const CameraView& camera);
// The developer console window over a screen of `screen` points, drawn after the screens,
// outside the disabled panel; nothing while the console is closed.
void draw_console_window(Painter& p, const UiState& client, ImVec2 screen);

// True for the screens drawn as a titled panel.
bool has_panel(Screen screen);

}  // namespace ui
