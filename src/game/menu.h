// The menus' record: the screen shown, the one action the UI pass stored for the frame loop,
// and what the menu screens show and edit.
//
// The UI pass writes only the stored action (with its target or mode), the selected home
// card and the fields it edits in place (the room code and the working copy of the profile);
// `game::advance` carries out the action and writes the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "morvel_net/messages.h"
#include "profile.h"

enum class Screen : std::uint8_t {
    Home = 0,
    PrivateMatch = 1,
    Practice = 2,
    MatchRules = 3,
    MatchLobby = 4,
    Playing = 5,
    MatchMenu = 6,
    MatchResult = 7,
    Leaderboard = 8,
    Settings = 9,
    Controls = 10,
    MapView = 11,
    ConnectionEnded = 12,
};

enum class UiAction : std::uint8_t {
    Navigate = 0,
    Back = 1,
    Leave = 2,
    Connect = 3,
    StartPractice = 4,
    SaveSettings = 5,
    ToggleFullscreen = 6,
    ToggleSound = 7,
    SaveRules = 8,     // keep the edited rules when valid (else the defaults), then Back
    DefaultRules = 9,  // forget the saved rules, then Back
    PrivateLobby = 10, // leave the finished match for the private room panel
    None = 255,
};

struct MenuState {
    Screen screen = Screen::Home;
    std::uint8_t home_card = 0;  // 0 ranked, 1 private, 2 practice
    UiAction pending_action = UiAction::None;
    Screen action_target = Screen::Home;
    std::string_view action_mode;  // a Connect action's mode: one of `modes` other than practice
    std::string status_text;
    std::string room_code;
    std::optional<morvel::Board> leaderboard;
    Profile profile_edit;        // the working copy of SETTINGS and MATCH RULES
    float muted_volume = 0.55f;  // the volume ToggleSound gives back
};
