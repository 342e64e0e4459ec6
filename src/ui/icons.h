// The cells of the UI's icon atlas by role: one list for the tool that draws the atlas
// (tools/icon_atlas) and the UI that paints from it. Standard library only.
#pragma once

namespace ui {

// The icon atlas: 24 cells of 64 x 64 side by side, one alpha byte per pixel.
inline constexpr int icon_cells = 24;
inline constexpr int icon_cell_size = 64;
inline constexpr int icon_atlas_width = icon_cells * icon_cell_size;  // 1536
inline constexpr int icon_atlas_height = icon_cell_size;              // 64

// Cells by role; 16, 19 and 23 are empty.
namespace icon {
inline constexpr int ranked = 0, private_match = 1, practice = 2;
inline constexpr int leaderboard = 3;  // also the first-to rule
inline constexpr int play = 4;
inline constexpr int round_length = 5;
inline constexpr int sound_on = 6, sound_off = 7;
inline constexpr int name_mark = 8;
inline constexpr int profile = 9;
inline constexpr int settings = 10;
inline constexpr int fullscreen = 11;
inline constexpr int controls = 12;
inline constexpr int map = 13;
inline constexpr int chevron = 14;
inline constexpr int arrow = 15;
inline constexpr int health = 17;
inline constexpr int close = 18;
inline constexpr int dedicated = 20;
inline constexpr int peer_to_peer = 21;
inline constexpr int refresh = 22;
}  // namespace icon

}  // namespace ui
