// The match's heads-up display: the score strip at the top, the phase banner and hints in
// the middle, the crosshair, and the player's health, movement and weapon at the bottom.
//
// It only reads: the authoritative state for the numbers (score, clock, health,
// ammunition), the predicted player for movement (so the stance word and the crosshair follow
// the keys without waiting for the host), and the flash timers. Everything is in design units
// of the canvas except the crosshair and the hit marker, which keep their size in points at
// any window size.
#include "ui/screens/hud.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "morvel_sim/sim.h"
#include "ui/screens/screens.h"

namespace ui {

namespace {

constexpr std::uint32_t low_health = 26;     // hp under this turns the health figures ALERT
constexpr float winded_stamina = 0.18f;      // stamina under this is "WINDED"
constexpr float aim_hides_crosshair = 0.6f;  // aiming down the sights from this blend on
constexpr std::uint32_t reload_hint_ammo = 6;

// The side of the other player.
std::size_t other(std::size_t side) { return 1 - side; }

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

std::string upper_case(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& ch : out) {
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        }
        return out;
    }
    // Names may hold any letters: the full Unicode mapping, as the profile accepts them.
    const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(piece);
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// 1. Dark shades behind the score strip and the bottom readouts.
void paint_shades(UiCanvas& c) {
    const float W = c.width, H = c.height;
    paint_gradient(c, 0, 0, W, 148, shade(115), CLEAR, Gradient::TopToBottom);
    paint_gradient(c, 0, H - 202, W, H, CLEAR, shade(162), Gradient::TopToBottom);
}

// 2. Red bands from every edge while the local player has just been hurt.
void paint_hurt_flash(UiCanvas& c, float timer) {
    if (!(timer > 0.0f)) return;
    const float W = c.width, H = c.height;
    const Rgba red{236, 44, 22, hurt_alpha(timer)};
    paint_gradient(c, 0, 0, W, 0.3f * H, red, CLEAR, Gradient::TopToBottom);
    paint_gradient(c, 0, 0, 0.3f * W, H, red, CLEAR, Gradient::LeftToRight);
    paint_gradient(c, 0, 0.7f * H, W, H, CLEAR, red, Gradient::TopToBottom);
    paint_gradient(c, 0.7f * W, 0, W, H, CLEAR, red, Gradient::LeftToRight);
}

// What the centre box shows under the round: the clock while playing, the pause before the
// next round, or the goal before and after play.
std::string phase_text(const UiState& client, std::uint32_t clock) {
    switch (client.match.state.phase) {
        case morvel::Phase::live: return clock_text(clock);
        case morvel::Phase::roundEnd: return fmt::format("NEXT {}", clock);
        case morvel::Phase::countdown:
        case morvel::Phase::finished: break;
    }
    return fmt::format("FT {}", client.match.rules.goal);
}

// 3. The round and the clock between the two sides.
void paint_score_box(UiCanvas& c, const UiState& client, std::uint32_t clock) {
    const float cx = c.width / 2;
    paint_rect(c, cx - 56, 25, 112, 61, shade(211));
    paint_text(c, Anchor::Center, fmt::format("ROUND {}", client.match.state.round), MUTED, Family::Heading, 16, cx, 43);
    paint_text(c, Anchor::Center, phase_text(client, clock), TEXT, Family::Heading, 29, cx, 67);
}

// 4. One side's score and name plate; dir -1 is left of the centre box (me), +1 right.
void paint_side(UiCanvas& c, const UiState& client, std::size_t side, float dir, Rgba colour) {
    const float cx = c.width / 2;
    const float score_x = cx + 84 * dir;
    paint_rect(c, score_x - 28, 25, 56, 61, shade(199));
    paint_rect(c, score_x - 28, 25, 56, 2, colour);
    paint_text(c, Anchor::Center, std::to_string(client.match.state.score[side]), colour, Family::Body, 34, score_x, 56);

    // The plates darken towards the centre.
    const float plate_x = cx + 200 * dir;
    const bool left = dir < 0;
    paint_gradient(c, plate_x - 88, 33, plate_x + 88, 79, shade(left ? 26 : 190), shade(left ? 190 : 26),
                   Gradient::LeftToRight);
    paint_text(c, Anchor::Center, plate_name(client.match.names[side]), TEXT, Family::Body, 17, plate_x, 56);
}

// 5. The kind of match, and the round trip online.
void paint_mode_line(UiCanvas& c, const UiState& client) {
    const std::string text = game::is_practice(client.match.mode)
                                 ? std::string("PRACTICE")
                                 : fmt::format("{}  \u2022  {} MS", upper_case(client.match.mode), client.match.ping_ms);
    paint_text(c, Anchor::RightCenter, text, TEXT, Family::Heading, 17, c.width - 30, 39);
}

// 6. The countdown's big number, or the round's outcome while the next one waits.
void paint_banner(UiCanvas& c, const UiState& client, std::uint32_t clock) {
    const morvel::State& s = client.match.state;
    const bool countdown = s.phase == morvel::Phase::countdown;
    if (!countdown && s.phase != morvel::Phase::roundEnd) return;

    const bool won = s.winner == client.match.local_side;
    std::string text;
    if (countdown) {
        text = std::to_string(clock);
    } else if (won) {
        text = "ROUND WON";
    } else if (s.winner == other(client.match.local_side)) {
        text = "ROUND LOST";
    } else {
        text = "DRAW";
    }
    const float cx = c.width / 2;
    const float y = countdown ? 0.27f * c.height : 125;
    const float size = countdown ? 73 : 32;
    paint_text(c, Anchor::Center, text, shade(130), Family::Title, size, cx + 1, y + 3);
    paint_text(c, Anchor::Center, std::move(text), won ? ACCENT : TEXT, Family::Title, size, cx, y);
}

// 7. What the player should do next: take the mouse, or reload. Hidden under the console.
void paint_hint(UiCanvas& c, const UiState& client, const morvel::Player& me) {
    if (client.console.open) return;
    const char* text = nullptr;
    if (!client.frame.input_captured) {
        text = "CLICK TO CAPTURE MOUSE";
    } else if (me.reload > 0.0f) {
        text = "RECHARGING";
    } else if (me.ammo <= reload_hint_ammo) {
        text = "R  \u2022  RELOAD";
    }
    if (!text) return;
    const float cx = c.width / 2, y = 0.63f * c.height;
    paint_rect(c, cx - 123, y, 246, 35, shade(186));
    paint_text(c, Anchor::Center, text, TEXT, Family::Heading, 18, cx, y + 17);
}

// Four arms around `centre` at angles start, start + 90°, ..., from `inner` to `outer` points.
void paint_arms(Painter& p, ImVec2 centre, float start_deg, float inner, float outer, float width, Rgba colour) {
    for (int k = 0; k < 4; ++k) {
        const float a = (start_deg + 90.0f * static_cast<float>(k)) * std::numbers::pi_v<float> / 180.0f;
        const float dx = std::cos(a), dy = std::sin(a);
        add(p, LineOp{{centre.x + dx * inner, centre.y + dy * inner}, {centre.x + dx * outer, centre.y + dy * outer},
                      width, colour});
    }
}

// 8. The crosshair (only while shooting from the hip is possible) and the hit marker, in
// points: a sight that grew with the window would cover the target.
void paint_crosshair(UiCanvas& c, const UiState& client) {
    const morvel::Movement& m = client.match.predicted.movement;
    const bool shown =
        !m.climb && !m.sprinting && m.aim < aim_hides_crosshair && !client.frame.free_look;
    const ImVec2 centre{c.width / 2 * c.scale, c.height / 2 * c.scale};
    if (shown) {
        paint_arms(c.ui, centre, 0, 5, 12, 4, shade(173));
        paint_arms(c.ui, centre, 0, 5, 12, 2, TEXT);
    }
    if (client.effects.flash_timers[flash_slot::hit] > 0.0f) {
        paint_arms(c.ui, centre, 45, 12, 23, 2, client.effects.headshot_flash ? ALERT : TEXT);
    }
    if (shown) add(c.ui, CircleOp{centre, 1.5f, ACCENT});
}

// 9. Health icon and number.
void paint_health(UiCanvas& c, const morvel::Player& me) {
    const float H = c.height;
    paint_icon(c, icon::health, 53, H - 63, 26, me.hp < low_health ? ALERT : TEXT);
    paint_text(c, Anchor::LeftCenter, std::to_string(me.hp), TEXT, Family::Body, 33, 78, H - 63);
}

std::string_view stance_word(const morvel::Movement& m) {
    if (m.climb) return "CLIMBING";
    if (m.sprinting) return "SPRINTING";
    if (m.stance - 1.0f > 0.5f) return "PRONE";
    if (m.stance > 0.5f) return "CROUCHED";
    return "STANDING";
}

// 10. How the player stands, beside the health.
void paint_stance(UiCanvas& c, const UiState& client) {
    paint_text(c, Anchor::LeftCenter, std::string(stance_word(client.match.predicted.movement)), MUTED, Family::Heading, 15,
               146, c.height - 63);
}

// 11. Ten segments of 10 hp each, the last one partly filled.
void paint_health_bar(UiCanvas& c, const morvel::Player& me) {
    const float H = c.height;
    const Rgba fill = me.hp < low_health ? ALERT : TEXT;
    for (int j = 0; j < 10; ++j) {
        const float x = 41 + 20 * static_cast<float>(j);
        const float part = std::clamp((static_cast<float>(me.hp) - 10.0f * static_cast<float>(j)) / 10.0f, 0.0f, 1.0f);
        paint_rect(c, x, H - 38, 18, 4, white(81));
        if (part > 0.0f) paint_rect(c, x, H - 38, 18 * part, 4, fill);
    }
}

// The one movement mode worth a word, most telling first; empty when none is.
std::string_view movement_word(const morvel::Movement& m, bool free_look) {
    if (free_look) return "FREE LOOK";
    if (m.steady) return "HOLDING BREATH";
    if (m.stamina < winded_stamina) return "WINDED";
    if (m.creeping) return "CREEPING";
    if (m.lean < -0.1f) return "LEAN LEFT";
    if (m.lean > 0.1f) return "LEAN RIGHT";
    return {};
}

// 12. The movement mode above the health.
void paint_movement_line(UiCanvas& c, const UiState& client) {
    const std::string_view word = movement_word(client.match.predicted.movement, client.frame.free_look);
    if (word.empty()) return;
    paint_text(c, Anchor::LeftCenter, std::string(word), ACCENT, Family::Heading, 15, 41, c.height - 98);
}

// 13. Stamina under the health bar.
void paint_stamina_bar(UiCanvas& c, const UiState& client) {
    const float H = c.height;
    const float stamina = std::clamp(client.match.predicted.movement.stamina, 0.0f, 1.0f);
    paint_rect(c, 41, H - 27, 198, 4, white(68));
    if (stamina > 0.0f) paint_rect(c, 41, H - 27, 198 * stamina, 4, stamina < winded_stamina ? ALERT : ACCENT);
}

// 14. The weapon and its fire mode.
void paint_weapon_line(UiCanvas& c, const UiState& client) {
    const char* text = client.frame.single_fire ? "VN-07    /    SINGLE" : "VN-07    /    AUTO";
    paint_text(c, Anchor::RightCenter, text, MUTED, Family::Heading, 16, c.width - 156, c.height - 62);
}

// 15. Rounds left of the magazine.
void paint_ammunition(UiCanvas& c, const morvel::Player& me) {
    const float W = c.width, H = c.height;
    paint_text(c, Anchor::RightCenter, std::to_string(me.ammo), TEXT, Family::Body, 39, W - 81, H - 65);
    paint_text(c, Anchor::RightCenter, fmt::format("/ {}", morvel::magazine), MUTED, Family::Body, 19, W - 38, H - 59);
}

// 16. One pip per round of the magazine.
void paint_magazine(UiCanvas& c, const morvel::Player& me) {
    const float W = c.width, H = c.height;
    const float lit = lit_pips(me);
    for (std::uint32_t j = 0; j < morvel::magazine; ++j) {
        const float x = W - 229 + 8 * static_cast<float>(j);
        paint_rect(c, x, H - 40, 5, 6, lit > static_cast<float>(j) ? ACCENT : EDGE);
    }
}

// 17. The two keys that leave the match view.
void paint_key_hint(UiCanvas& c) {
    paint_text(c, Anchor::Center, "ESC    MENU       F1    CONSOLE", MUTED, Family::Heading, 15, c.width / 2,
               c.height - 35);
}

}  // namespace

bool hud_shown(const MatchState& match, const ConsoleState& console) {
    // Ranked play shows every player the same display; a mode this client does not know
    // counts as ranked, as it does for the other debug switches.
    return !game::is_unranked(match.mode) || !console.hud_hidden;
}

std::uint32_t clock_seconds(float time_left) {
    constexpr double most = std::numeric_limits<std::uint32_t>::max();
    if (!(time_left > 0.0f)) return 0;  // also NaN
    const double up = std::ceil(static_cast<double>(time_left));
    return up >= most ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(up);
}

std::string clock_text(std::uint32_t seconds) { return fmt::format("{}:{:02}", seconds / 60, seconds % 60); }

std::uint8_t hurt_alpha(float timer) {
    return static_cast<std::uint8_t>(std::min(255.0f, std::max(0.0f, timer * 470.0f)));
}

float lit_pips(const morvel::Player& me) {
    constexpr float rounds = static_cast<float>(morvel::magazine);
    if (me.reload > 0.0f) return (1.0f - me.reload / morvel::reload_time) * rounds;
    return static_cast<float>(me.ammo) / rounds * rounds;
}

std::string plate_name(std::string_view name) { return upper_case(truncate_chars(name, 16)); }

void draw_hud(UiCanvas& c, const UiState& client) {
    if (!hud_shown(client.match, client.console) || client.match.local_side > 1) return;
    const std::size_t mine = client.match.local_side;
    const morvel::Player& me = client.match.state.players[mine];
    const std::uint32_t clock = clock_seconds(client.match.state.time);

    paint_shades(c);
    paint_hurt_flash(c, client.effects.flash_timers[flash_slot::hurt]);
    paint_score_box(c, client, clock);
    paint_side(c, client, mine, -1, ACCENT);
    paint_side(c, client, other(mine), +1, ALERT);
    paint_mode_line(c, client);
    paint_banner(c, client, clock);
    paint_hint(c, client, me);
    paint_crosshair(c, client);
    paint_health(c, me);
    paint_stance(c, client);
    paint_health_bar(c, me);
    paint_movement_line(c, client);
    paint_stamina_bar(c, client);
    paint_weapon_line(c, client);
    paint_ammunition(c, me);
    paint_magazine(c, me);
    paint_key_hint(c);
}

}  // namespace ui
