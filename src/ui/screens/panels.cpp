// The titled menu panels: one panel frame (scrim, box, title, close control) and the content
// of its ten screens. Buttons store a pending action in the menus' record for `game::advance`; the few
// direct edits (difficulty tiles, the room-code filter, the anti-aliasing switch, the rules
// editor, PRIVATE LOBBY) are noted where they happen.
#include "ui/screens/panels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "game/controls.h"
#include "morvel_base/utf8.h"
#include "morvel_protocol/room_code.h"
#include "morvel_sim/arena.h"
#include "morvel_sim/rules.h"
#include "ui/screens/screens.h"

namespace ui {

namespace {

namespace modes = morvel::modes;

// Where the panel's content column sits.
struct Frame {
    // Left edge of a 390-unit column centred on the canvas. The box is 460 wide and starts 35
    // units further left, so each side keeps a 35-unit margin.
    float left = 0.0f;
    float top = 0.0f;
    // Kept with the origin because status_panel and settings place controls by their distance from
    // the panel's bottom.
    float h = 0.0f;
};

// Paints and handles what the panels share, then returns the origin that the content functions add
// their offsets to. It has to run before the content, which is painted over the scrim and the box.
Frame panel_frame(UiCanvas& c, const UiState& client) {
    const float h = panel_height(client.menu.screen, client.match);
    // On a canvas 1280 units wide, left is 445: the box spans 410 to 870 and the content 445 to
    // 835.
    Frame f{c.width / 2 - 195, c.height / 2 - h / 2, h};
    paint_rect(c, 0, 0, c.width, c.height, shade(179));
    paint_rect(c, f.left - 35, f.top, 460, h, PANEL, EDGE);
    paint_text(c, Anchor::LeftCenter, panel_title(client.menu.screen, client.match), TEXT, Family::Title, 49, f.left, f.top + 53);
    // The hit area comes before the icon because the icon's colour depends on the hover result. At
    // 48 units square it is larger than the 25-unit icon, which makes it easier to hit.
    Response close = hit_area(c, "close", f.left + 350, f.top + 28, 48, 48);
    paint_icon(c, icon::close, f.left + 377, f.top + 52, 25, close.hovered ? ACCENT : MUTED);
    if (close.clicked) store(client, UiAction::Back);
    // These two screens have a free spot at the right of their first heading row. The button ends
    // at the column's right edge, since 286 + 104 = 390.
    if (client.menu.screen == Screen::PrivateMatch || client.menu.screen == Screen::Practice) {
        if (big_button(c, "RULES", false, f.left + 286, f.top + 92, 104, 36)) navigate(client, Screen::MatchRules);
    }
    return f;
}

void private_match(UiCanvas& c, const UiState& client, const Frame& f) {
    const float left = f.left, top = f.top;
    paint_text(c, Anchor::LeftCenter, "HOST AN UNRANKED ROOM", MUTED, Family::Heading, 18, left, top + 112);
    // The icons are painted after their button so that they lie on top of it. Their y is the
    // button's middle (136 + 52 / 2 = 162), so moving a button means moving its icons too.
    if (big_button(c, "PEER TO PEER", false, left, top + 136, 390, 52)) connect(client, modes::p2p);
    paint_icon(c, icon::peer_to_peer, left + 28, top + 162, 24, ACCENT);
    paint_icon(c, icon::chevron, left + 362, top + 162, 22, TEXT);
    if (big_button(c, "DEDICATED SERVER", false, left, top + 198, 390, 52)) connect(client, modes::dedicated);
    paint_icon(c, icon::dedicated, left + 28, top + 224, 24, ACCENT);
    paint_icon(c, icon::chevron, left + 362, top + 224, 22, TEXT);
    // Only "Enter a six-character room code." is meant for this line, but any status may
    // arrive while it shows: cut like the lobby's, so a long one stays in the panel.
    if (client.menu.status_text.empty()) {
        // The hint and the status share one line, so the room-code field below stays in place
        // whichever is shown.
        paint_text(c, Anchor::LeftCenter, "JOIN A ROOM ON THE SAME SERVER", MUTED, Family::Heading, 18, left,
                   top + 282);
    } else {
        paint_text(c, Anchor::LeftCenter, truncate_chars(client.menu.status_text, status_line_chars), ALERT,
                   Family::Heading, 18, left, top + 282);
    }
    // Typing edits the menus' room code in place. The result is held back until the code has been
    // cleaned, so a submit in this frame connects with the cleaned text.
    bool submitted =
        text_field(c, client.menu.room_code, morvel::room_code_length, "ROOM CODE", left, top + 307, room_code_char);
    // The filter cleans what is typed; this catches anything else that put text there.
    clean_room_code(client.menu.room_code);
    // The button stands first in the condition on purpose: with submitted first, || would skip the
    // call and the button would be missing from the frame of the submit.
    if (big_button(c, "JOIN MATCH", true, left, top + 369, 390, 56) || submitted) connect(client, modes::join);
}

// The tiles write through the const client: the const does not extend to the records its members
// give access to, so the choice changes for the whole client.
void practice(UiCanvas& c, const UiState& client, const Frame& f) {
    const float left = f.left, top = f.top;
    paint_text(c, Anchor::LeftCenter, "BOT DIFFICULTY", MUTED, Family::Heading, 18, left, top + 111);
    struct Tile {
        morvel::Difficulty value;
        const char* label;
    };
    static constexpr Tile tiles[] = {
        {morvel::Difficulty::easy, "EASY"}, {morvel::Difficulty::normal, "NORMAL"}, {morvel::Difficulty::hard, "HARD"}};
    // All clicks first, so the chosen tile is marked in the frame of its click.
    Response hits[std::size(tiles)];
    // With a single loop, a click on HARD while EASY was chosen would paint EASY as current before
    // the change was seen, marking two tiles for a frame.
    for (std::size_t i = 0; i < std::size(tiles); ++i) {
        // Tiles are 124 wide with a gap of 9, hence the step of 133; three of them fill the
        // column, as 2 * 133 + 124 = 390. The label also serves as the hit area's id, so labels
        // must differ.
        hits[i] = hit_area(c, tiles[i].label, left + 133.0f * static_cast<float>(i), top + 133, 124, 47);
        // The live profile changes at once; StartPractice saves it.
        if (hits[i].clicked) client.practice_difficulty = tiles[i].value;
    }
    for (std::size_t i = 0; i < std::size(tiles); ++i) {
        const float x = left + 133.0f * static_cast<float>(i);
        const bool current = client.practice_difficulty == tiles[i].value;
        paint_rect(c, x, top + 133, 124, 47, hits[i].hovered ? EDGE : INK, current ? ACCENT : EDGE);
        paint_text(c, Anchor::Center, tiles[i].label, current ? ACCENT : TEXT, Family::Heading, 21, x + 62, top + 156);
    }
    if (big_button(c, "START DUEL", true, left, top + 199, 390, 56)) store(client, UiAction::StartPractice);
}

// Decimals shown: none for whole steps; for finer ones at most one, and none on whole values.
int shown_decimals(float value, float speed) {
    // A step of 1 or more hides fractions even if the stored value has one.
    if (speed >= 1.0f) return 0;
    // The value is rounded to tenths and the last digit tested: 2.5 gives 25, so one decimal; 2.96
    // gives 30, so none, and it reads as 3.
    return std::lround(std::fabs(value) * 10.0f) % 10 != 0 ? 1 : 0;
}

// A number row: a drag field over the rule's bounds. The goal, an unsigned count, is edited
// through a float copy and stored rounded.
void number_row(UiCanvas& c, morvel::Rules& rules, const morvel::RuleField& field, float left, float y) {
    // Handles the u32 and f32 kinds; match_rules sends flags to switch_row instead.
    paint_text(c, Anchor::LeftCenter, std::string(field.label), TEXT, Family::Body, 19, left, y);
    const float speed = static_cast<float>(field.drag_speed);
    float value = static_cast<float>(field.get(rules));
    // Unlike hit_area and paint_rect, drag_value gets the raw ui and not the canvas, so its
    // corners must be multiplied by the scale here. An early return leaves the rule untouched, so
    // showing a count too large for a float to hold exactly does not alter it.
    if (!drag_value(c.ui, field.label, value, static_cast<float>(field.min), static_cast<float>(field.max), speed,
                    shown_decimals(value, speed), {(left + 277) * c.scale, (y - 17) * c.scale},
                    {(left + 390) * c.scale, (y + 17) * c.scale})) {
        return;
    }
    // The kind tells which member pointer of the field applies, so it must be tested before either
    // is used.
    if (field.kind == morvel::RuleKind::u32) {
        rules.*field.u32 = rounds_from_float(value);
    } else {
        rules.*field.f32 = value;
    }
}

void switch_row(UiCanvas& c, morvel::Rules& rules, const morvel::RuleField& field, float left, float y) {
    paint_text(c, Anchor::LeftCenter, std::string(field.label), TEXT, Family::Body, 19, left, y);
    Response r = hit_area(c, field.label, left + 277, y - 17, 113, 34);
    // The flip comes before the state is read for painting, so the label already shows the new
    // value in the frame of the click.
    if (r.clicked) rules.*field.flag = !(rules.*field.flag);
    paint_rect(c, left + 277, y - 17, 113, 34, r.hovered ? EDGE : INK, EDGE);
    const bool on = rules.*field.flag;
    paint_text(c, Anchor::Center, on ? "ON" : "OFF", on ? ACCENT : MUTED, Family::Heading, 19, left + 333, y);
}

void match_rules(UiCanvas& c, const UiState& client, const Frame& f) {
    const float left = f.left, top = f.top;
    paint_text(c, Anchor::LeftCenter, "PRACTICE AND PRIVATE ROOMS YOU HOST", MUTED, Family::Heading, 17, left,
               top + 100);
    // An unset rule set starts from the defaults, which makes the dereference below valid. Merely
    // opening this screen therefore leaves the working copy holding a rule set.
    if (!client.menu.profile_edit.rules) client.menu.profile_edit.rules = morvel::Rules{};
    morvel::Rules& rules = *client.menu.profile_edit.rules;
    // The fields with an editor row, in table order: the numbers, then the switches.
    int numbers = 0, switches = 0;
    // Numbers start at 143 and switches at 373, both 46 apart, so there is room for five number
    // rows (143 + 5 * 46 = 373). A sixth would land on the first switch, and a fifth switch, at
    // 557, would run into the buttons at 565. Adding labelled rules may mean moving these offsets
    // and the panel's height.
    for (const morvel::RuleField& field : morvel::rule_fields) {
        // An unlabelled rule advances neither counter, so it leaves no gap between the rows.
        if (field.label.empty()) continue;
        if (field.kind == morvel::RuleKind::flag) {
            switch_row(c, rules, field, left, top + 373 + 46.0f * static_cast<float>(switches++));
        } else {
            number_row(c, rules, field, left, top + 143 + 46.0f * static_cast<float>(numbers++));
        }
    }
    // The frame loop validates the edited rules and saves the profile.
    const bool defaults = big_button(c, "DEFAULTS", false, left, top + 565, 139, 55);
    // Both buttons are called before either result is tested, so both are painted in each frame.
    // If both reported a click, saving would win.
    const bool save = big_button(c, "SAVE RULES", true, left + 151, top + 565, 239, 55);
    if (save) {
        store(client, UiAction::SaveRules);
    } else if (defaults) {
        store(client, UiAction::DefaultRules);
    }
}

// MatchLobby and ConnectionEnded.
void status_panel(UiCanvas& c, const UiState& client, const Frame& f) {
    const float left = f.left, top = f.top;
    // The second part is empty when the status fits on one line; the first line keeps its position
    // either way.
    auto [first, second] = status_lines(client.menu.status_text);
    paint_text(c, Anchor::Center, std::move(first), MUTED, Family::Body, 17, left + 195, top + 116);
    if (!second.empty()) paint_text(c, Anchor::Center, std::move(second), MUTED, Family::Body, 17, left + 195, top + 141);
    // A room code takes the place of the spinner. Without one, the lobby shows that it is waiting,
    // while an ended connection leaves the space blank.
    if (!client.menu.room_code.empty()) {
        paint_text(c, Anchor::Center, client.menu.room_code, ACCENT, Family::Heading, 50, left + 195, top + 189);
    } else if (client.menu.screen == Screen::MatchLobby) {
        spinner(c.ui, {(left + 176) * c.scale, (top + 166) * c.scale}, {(left + 214) * c.scale, (top + 204) * c.scale},
                ACCENT);
    }
    const char* label = client.menu.screen == Screen::MatchLobby ? "CANCEL" : "RETURN TO LOBBY";
    // Both labels store the same action. Counting from the bottom puts the button at 243 in the
    // lobby (330 - 87) and at 206 for an ended connection (293 - 87).
    if (big_button(c, label, false, left, top + f.h - 87, 390, 53)) store(client, UiAction::Leave);
}

// The screen is the same for each kind of match; the mode changes just the line of text here and
// the title in panel_title.
void match_menu(UiCanvas& c, const UiState& client, const Frame& f) {
    const float left = f.left, top = f.top;
    const char* line = client.match.mode == modes::ranked            ? "The duel is live. Leaving may count as a loss."
                       : game::is_practice(client.match.mode) ? "Practice is paused."
                                                            : "Your opponent is still playing.";
    paint_text(c, Anchor::LeftCenter, line, MUTED, Family::Body, 18, left, top + 105);
    // Resuming stores the same action as the frame's close control, so the two stay in step.
    if (big_button(c, "RESUME", true, left, top + 139, 390, 54)) store(client, UiAction::Back);
    if (big_button(c, "SETTINGS", false, left, top + 204, 390, 54)) navigate(client, Screen::Settings);
    if (big_button(c, "CONTROLS", false, left, top + 269, 390, 54)) navigate(client, Screen::Controls);
    if (big_button(c, "LEAVE MATCH", false, left, top + 334, 390, 54)) store(client, UiAction::Leave);
}

void match_result(UiCanvas& c, const UiState& client, const Frame& f) {
    const float left = f.left, top = f.top;
    const morvel::State& s = client.match.state;
    // The sides are 0 and 1, so 1 - side is the opponent. Another value would index outside the
    // two scores.
    const std::size_t me = client.match.local_side, them = 1 - client.match.local_side;
    char score[64];
    // Two ten-digit scores, four spaces, a three-byte dash and the terminator need 28 bytes, well
    // within the buffer.
    std::snprintf(score, sizeof score, "%u  \u2013  %u", s.score[me], s.score[them]);
    paint_text(c, Anchor::Center, score, ACCENT, Family::Title, 88, left + 195, top + 147);
    paint_text(c, Anchor::Center, accuracy_line(s.players[me]), TEXT, Family::Body, 20, left + 195, top + 217);
    // Both the leaderboard and the player's own row in it may be absent. The rank line is then
    // left out and the lines below keep their places.
    if (client.menu.leaderboard && client.menu.leaderboard->me) {
        const morvel::Leader& row = *client.menu.leaderboard->me;
        char rank[96];
        std::snprintf(rank, sizeof rank, "Rank #%u   \u2022   %d Elo", row.rank, row.rating);
        paint_text(c, Anchor::Center, rank, ACCENT, Family::Body, 20, left + 195, top + 246);
    }
    paint_text(c, Anchor::Center, truncate_chars(client.menu.status_text, result_status_chars), MUTED, Family::Body, 17,
               left + 195, top + 273);
    // One of three buttons fills the same slot. The last branch takes any mode that is neither
    // ranked nor practice, so a new mode would be offered the private lobby.
    if (client.match.mode == modes::ranked) {
        if (big_button(c, "FIND NEXT MATCH", true, left, top + 304, 390, 56)) connect(client, modes::ranked);
    } else if (game::is_practice(client.match.mode)) {
        if (big_button(c, "PLAY AGAIN", true, left, top + 304, 390, 56)) store(client, UiAction::StartPractice);
    } else if (big_button(c, "PRIVATE LOBBY", true, left, top + 304, 390, 56)) {
        store(client, UiAction::PrivateLobby);
    }
    if (big_button(c, "RETURN TO LOBBY", false, left, top + 372, 390, 52)) store(client, UiAction::Leave);
}

// The fields, sliders and switch edit the menus' working profile; storing SaveSettings is what
// asks for it to be applied.
void settings(UiCanvas& c, const UiState& client, const Frame& f) {
    const float left = f.left, top = f.top;
    Profile& edit = client.menu.profile_edit;
    bool submitted = false;
    // The name and server cannot be edited during a match. Leaving them out is what makes the
    // panel 179 units shorter in panel_height.
    if (!client.match.active) {
        paint_text(c, Anchor::LeftCenter, "DISPLAY NAME", MUTED, Family::Heading, 17, left, top + 110);
        // The |= always evaluates its right side, so the second field is still painted when the
        // first one is submitted; || would skip it.
        submitted |= text_field(c, edit.name, 20, "Player name", left, top + 129);
        paint_text(c, Anchor::LeftCenter, "SERVER ADDRESS", MUTED, Family::Heading, 17, left, top + 199);
        submitted |= text_field(c, edit.server, 200, "Server address", left, top + 218);
    }
    // The rows keep their distance from the panel's bottom with or without the name fields.
    const float y0 = top + f.h - 303;
    // The first row is at top + 300 outside a match (603 - 303) and at top + 121 during one (424 -
    // 303). The save button ends at y0 + 270, which leaves 33 units below it.
    slider_row(c, "Mouse sensitivity", edit.sensitivity, left, y0, 0.1f, 3.0f);
    slider_row(c, "Field of view", edit.fov, left, y0 + 50, 55, 95);
    slider_row(c, "Sound volume", edit.volume, left, y0 + 100, 0, 1);
    paint_text(c, Anchor::LeftCenter, "Anti-aliasing", TEXT, Family::Body, 19, left, y0 + 150);
    // Flips the working copy at once; the view follows only after saving.
    if (big_button(c, edit.antialias ? "4\u00D7 MSAA" : "OFF", false, left + 264, y0 + 129, 126, 42)) {
        edit.antialias = !edit.antialias;
    }
    paint_text(c, Anchor::LeftCenter, truncate_chars(client.menu.status_text, status_line_chars), ALERT, Family::Body, 17,
               left, y0 + 191);
    // Submitting either text field saves as well. The button is tested first so that it is painted
    // in that frame too.
    if (big_button(c, "SAVE SETTINGS", true, left, y0 + 214, 390, 56) || submitted) store(client, UiAction::SaveSettings);
}

void controls(UiCanvas& c, const Frame& f) {
    // The leading :: is needed because this function's own name hides the controls namespace.
    const auto& rows = ::controls::bindings;
    const float left = f.left, top = f.top;
    // A separator stays one point tall at least: thinner, it would fall between pixel rows
    // and vanish on some rows of a small window.
    const float hairline = std::max(1.0f, 1.0f / c.scale);
    // Row i sits at 107 + 38 * i. Fourteen rows end with a separator at 620; a fifteenth would put
    // its separator at 658, on top of the note at 659, so the note and the panel's height would
    // have to move.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const float y = top + 107 + 38.0f * static_cast<float>(i);
        paint_text(c, Anchor::LeftCenter, std::string(rows[i].action), TEXT, Family::Body, 19, left, y);
        paint_text(c, Anchor::RightCenter, std::string(rows[i].keys), ACCENT, Family::Heading, 19, left + 390, y);
        // At a scale of 0.5 the separator is 2 units, or one point; at a scale of 2 it is 1 unit,
        // or two points.
        paint_rect(c, left, y + 19, 390, hairline, EDGE);
    }
    paint_text(c, Anchor::LeftCenter, "The amber bar shows your stamina.", MUTED, Family::Body, 17, left, top + 659);
}

// A kind not listed here falls back to the muted colour, so a new sort of solid still appears on
// the plan.
Rgba solid_colour(std::string_view kind) {
    if (kind == "wall") return EDGE;
    if (kind == "crate") return {200, 165, 125, 255};
    if (kind == "container") return {189, 121, 78, 255};
    return MUTED;
}

void map_view(UiCanvas& c, const Frame& f) {
    const float left = f.left, top = f.top;
    // At 9.5 units per metre this area covers about 41 m of world z and 31.6 m of world x, with
    // the world's origin in the middle.
    paint_rect(c, left, top + 100, 390, 300, INK);
    // A plan seen from above: world z runs to the right, world x downwards.
    constexpr float units_per_metre = 9.5f;
    const float cx = left + 195, cy = top + 250;
    for (const morvel::Solid& s : morvel::arena::boxes()) {
        // Solids are stored as centre and full size, so half the size is taken off to reach the
        // corner. A centre z of 4 with a size of 2 starts 28.5 units right of the middle and is 19
        // wide.
        paint_rect(c, cx + (s.center[2] - s.size[2] / 2) * units_per_metre,
                   cy + (s.center[0] - s.size[0] / 2) * units_per_metre, s.size[2] * units_per_metre,
                   s.size[0] * units_per_metre, solid_colour(s.kind));
    }
    // The dots stand at world x 0 and z -15 and 15, as 15 * 9.5 = 142.5. The offsets are written
    // out, so they must change along with units_per_metre.
    paint_circle(c, cx - 142.5f, cy, 8, ACCENT);
    paint_circle(c, cx + 142.5f, cy, 8, ACCENT);
    paint_text(c, Anchor::LeftCenter, "Move toward the stepped crates and hold", MUTED, Family::Body, 18, left,
               top + 441);
    paint_text(c, Anchor::LeftCenter, "Space to climb onto the containers.", MUTED, Family::Body, 18, left, top + 468);
}

}  // namespace

// The heights are fixed and must agree with the offsets in the content functions: practice ends
// its last button at 199 + 56 = 255 inside 284. With no default case, a compiler can warn when a
// Screen value is not handled.
float panel_height(Screen screen, const MatchState& match) {
    switch (screen) {
        case Screen::PrivateMatch: return 458;
        case Screen::Practice: return 284;
        case Screen::MatchRules: return 655;
        case Screen::MatchLobby: return 330;
        case Screen::MatchMenu: return 425;
        case Screen::MatchResult: return 455;
        case Screen::Settings: return match.active ? 424 : 603;
        case Screen::Controls: return 704;
        case Screen::MapView: return 515;
        case Screen::ConnectionEnded: return 293;
        case Screen::Home:
        case Screen::Playing:
        case Screen::Leaderboard: break;
    }
    return 0;
}

// The match matters for two screens only: the menu's title follows the mode and the result's
// follows the winner. Screens without a panel get an empty title.
std::string panel_title(Screen screen, const MatchState& match) {
    switch (screen) {
        case Screen::PrivateMatch: return "PRIVATE MATCH";
        case Screen::Practice: return "PRACTICE";
        case Screen::MatchRules: return "MATCH RULES";
        case Screen::MatchLobby: return "MATCH LOBBY";
        case Screen::MatchMenu: return game::is_practice(match.mode) ? "PAUSED" : "MATCH MENU";
        case Screen::MatchResult:
            // No winner reads as a defeat too.
            return match.state.winner == match.local_side ? "VICTORY" : "DEFEAT";
        case Screen::Settings: return "SETTINGS";
        case Screen::Controls: return "CONTROLS";
        case Screen::MapView: return "DADUVIZUDA";
        case Screen::ConnectionEnded: return "CONNECTION ENDED";
        case Screen::Home:
        case Screen::Playing:
        case Screen::Leaderboard: break;
    }
    return {};
}

// Adapts the protocol's rule to the character type text_field's filter uses. A result of 0 means
// the character is dropped; otherwise the result is what gets stored.
ImWchar room_code_char(ImWchar c) { return static_cast<ImWchar>(morvel::room_code_char(c)); }

void clean_room_code(std::string& code) {
    std::string out;
    for (char ch : code) {
        // The cast to unsigned char stops bytes above 127 from turning into large values through
        // sign extension. Each byte is judged alone, so a multi-byte character is not seen as one.
        // Length is not limited here.
        if (ImWchar kept = room_code_char(static_cast<unsigned char>(ch))) out += static_cast<char>(kept);
    }
    code = std::move(out);
}

// Lengths count characters, not bytes, and char_offset turns a character index into a byte
// position so no character is split. Were the limit 10, a status of 14 characters would give 9 and
// an ellipsis, then the remaining 5.
std::pair<std::string, std::string> status_lines(std::string_view status) {
    std::string first = truncate_chars(status, status_line_chars);
    if (morvel::utf8::count_chars(status) <= status_line_chars) return {std::move(first), {}};
    // The second line goes on where the ellipsis cut the first, and is cut the same way: a
    // server's text may run to kilobytes.
    const std::string_view rest = status.substr(morvel::utf8::char_offset(status, status_line_chars - 1));
    return {std::move(first), truncate_chars(rest, status_line_chars)};
}

std::string accuracy_line(const morvel::Player& player) {
    // With no shots the divisor becomes 1, so the accuracy reads 0% and not NaN; the line still
    // prints the true count of 0. Seven hits from 20 shots read 35%.
    const float shots = static_cast<float>(std::max(player.shots, 1u));
    const float accuracy = static_cast<float>(player.hits) * 100.0f / shots;
    char line[128];
    std::snprintf(line, sizeof line, "%u hits from %u shots    \u2022    %.0f%% accuracy", player.hits, player.shots,
                  static_cast<double>(accuracy));
    return line;
}

std::uint32_t rounds_from_float(float value) {
    if (!(value > 0.0f)) return 0;  // negatives and NaN
    // The bound is 2^32 because a float cannot hold 4294967295. Converting a value at or above it
    // would be undefined; the largest float below it, 4294967040, still fits.
    if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    // Halves round away from zero: 2.5 becomes 3, while 0.4 becomes 0.
    return static_cast<std::uint32_t>(std::round(value));
}

// A screen not named here counts as having a panel. A new one therefore also needs a height, a
// title and a case in draw_panel, or it gets a frame of height 0 without content.
bool has_panel(Screen screen) {
    switch (screen) {
        case Screen::Home:
        case Screen::Playing:
        case Screen::Leaderboard:
            return false;
        default:
            return true;
    }
}

// Screens without a panel return before the scrim is painted, which would otherwise darken the
// whole canvas.
void draw_panel(UiCanvas& c, const UiState& client) {
    if (!has_panel(client.menu.screen)) return;
    const Frame f = panel_frame(c, client);
    switch (client.menu.screen) {
        case Screen::PrivateMatch: private_match(c, client, f); break;
        case Screen::Practice: practice(c, client, f); break;
        case Screen::MatchRules: match_rules(c, client, f); break;
        case Screen::MatchLobby:
        // One function serves both screens and checks the screen again for the spinner and the
        // button's label.
        case Screen::ConnectionEnded: status_panel(c, client, f); break;
        case Screen::MatchMenu: match_menu(c, client, f); break;
        case Screen::MatchResult: match_result(c, client, f); break;
        case Screen::Settings: settings(c, client, f); break;
        case Screen::Controls: controls(c, f); break;
        case Screen::MapView: map_view(c, f); break;
        case Screen::Home:
        case Screen::Playing:
        case Screen::Leaderboard: break;
    }
}

}  // namespace ui
