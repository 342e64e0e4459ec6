// The start page: page frame, match cards, the map tile and the leaderboard panel.
//
// Home and Leaderboard share one page: the frame (backdrop, header with logo, tabs, profile
// chip and icon buttons, footer) is drawn for both, then either the three match cards or the
// leaderboard panel. Clicks store a pending action in the menus' record for `game::advance`; only the
// card selection and the console button act directly.
#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <string_view>

#include "ui/screens/screens.h"

namespace ui {

namespace {

namespace modes = morvel::modes;

// The page's layout values, in design units.
struct Page {
    float W = 0, H = 0;
    float m = 0;  // page margin
    // Equals `W - m`. The profile chip, icon buttons, server name and map tile are all placed
    // leftwards from here, so they keep their spacing at any width.
    float R = 0;  // right edge
};

// Worked out afresh from the canvas on each draw, so a resize needs no extra handling. A canvas
// 1000 units wide gives m = 44 and R = 956.
Page page_of(const UiCanvas& c) {
    Page pg;
    pg.W = c.width;
    pg.H = c.height;
    pg.m = 0.044f * pg.W;
    pg.R = pg.W - pg.m;
    return pg;
}

// Scrims that keep the text readable over the 3D view: dark on the left where the cards
// are, fading towards the portrait, darker again at the top, bottom and right edges.
void paint_backdrop(UiCanvas& c, const Page& pg) {
    const float W = pg.W, H = pg.H;
    // `paint_gradient` takes two corners, while `paint_rect` takes a corner and a size. This band
    // ends at shade 192 and the next starts there with the same 192, so no seam shows at 0.3 W;
    // change the two together.
    paint_gradient(c, 0, 0, 0.3f * W, H, shade(251), shade(192), Gradient::LeftToRight);
    paint_gradient(c, 0.3f * W, 0, 0.75f * W, H, shade(192), CLEAR, Gradient::LeftToRight);
    paint_gradient(c, 0, 0, W, 260, shade(210), CLEAR, Gradient::TopToBottom);
    paint_gradient(c, 0, H - 302, W, H, CLEAR, shade(248), Gradient::TopToBottom);
    paint_gradient(c, 0.8f * W, 0, W, H, CLEAR, shade(110), Gradient::LeftToRight);
}

void paint_logo(UiCanvas& c, const Page& pg) {
    const float m = pg.m;
    // Only x follows the page margin. The y values are fixed, because the header is 90 units high
    // on any canvas.
    const ImVec2 stroke_a[] = {{m + 0, 26}, {m + 13, 26}, {m + 46, 66}, {m + 33, 66}};
    const ImVec2 stroke_b[] = {{m + 33, 26}, {m + 46, 26}, {m + 30, 45}, {m + 24, 37}};
    const ImVec2 stroke_c[] = {{m + 0, 66}, {m + 13, 66}, {m + 22, 55}, {m + 16, 47}};
    paint_polygon(c, stroke_a, ACCENT);
    paint_polygon(c, stroke_b, ACCENT);
    paint_polygon(c, stroke_c, ACCENT);
    paint_rect(c, m, 40, 5, 12, TEXT);
    paint_rect(c, m + 41, 40, 5, 12, TEXT);

    paint_text(c, Anchor::LeftCenter, "VANTOR", TEXT, Family::Title, 35, m + 61, 45);
    // Measured with the same family and size as the word painted above, otherwise the gap would
    // drift. The word starts at m + 61 and "1V1" at m + 70 plus its width, which leaves 9 units
    // between them.
    const float first = text_width(c, Family::Title, 35, "VANTOR");
    paint_text(c, Anchor::LeftCenter, "1V1", ACCENT, Family::Title, 35, m + 70 + first, 45);
}

void tabs(UiCanvas& c, const UiState& client, const Page& pg) {
    struct Tab {
        const char* label;
        float x, width;
        int cell;
        Screen target;
    };
    // Offsets from the middle of the page: PLAY covers -167 to -73 and LEADERBOARD -31 to 144, so
    // the two hit areas stay apart at any width.
    const Tab all[] = {
        {"PLAY", 0.5f * pg.W - 167, 94, icon::play, Screen::Home},
        {"LEADERBOARD", 0.5f * pg.W - 31, 175, icon::leaderboard, Screen::Leaderboard},
    };
    const bool on_board = client.menu.screen == Screen::Leaderboard;
    for (const Tab& t : all) {
        // Compares two yes/no answers: LEADERBOARD is selected on the board, and PLAY on whatever
        // other screen draws this page.
        const bool selected = (t.target == Screen::Leaderboard) == on_board;
        Response r = hit_area(c, t.label, t.x, 0, t.width, 89);
        const Rgba colour = selected || r.hovered ? ACCENT : TEXT;
        paint_icon(c, t.cell, t.x + 20, 45, 24, colour);
        paint_text(c, Anchor::LeftCenter, t.label, colour, Family::Heading, 22, t.x + 42, 45);
        // Covers y 87 to 90 and so hides the header's rule at 89 under the selected tab. That
        // works because `draw_home` paints the header before the tabs.
        if (selected) paint_rect(c, t.x, 87, t.width, 3, ACCENT);
        if (!r.clicked) continue;
        // From the leaderboard, PLAY is a way back (which also ends the board's request);
        // a selected tab reloads its own page.
        if (selected || client.menu.screen == Screen::Home) {
            navigate(client, t.target);
        } else {
            store(client, UiAction::Back);
        }
    }
}

// The clickable area runs from R - 300 to R - 100 and stops short of the settings button, whose
// own area starts at R - 89. The name is cut to 11 characters to leave room for the mark at R -
// 125.
void profile_chip(UiCanvas& c, const UiState& client, const Page& pg) {
    const float R = pg.R;
    Response r = hit_area(c, "profile", R - 300, 18, 200, 54);
    paint_icon(c, icon::profile, R - 275, 45, 23, TEXT);
    paint_text(c, Anchor::LeftCenter, truncate_chars(client.profile.name, 11), TEXT, Family::Body, 18, R - 252, 45);
    paint_icon(c, icon::name_mark, R - 125, 45, 15, MUTED);
    if (r.clicked) navigate(client, Screen::Settings);
}

void icon_buttons(UiCanvas& c, const UiState& client, const Page& pg) {
    struct Button {
        const char* key;
        float x;
        int cell;
    };
    const Button all[] = {
        {"settings", pg.R - 66, icon::settings},
        {"fullscreen", pg.R - 12, icon::fullscreen},
    };
    for (const Button& b : all) {
        // `x` is the icon's centre, so the area reaches 23 units to both sides: settings covers R
        // - 89 to R - 43, fullscreen R - 35 to R + 11, slightly into the margin.
        Response r = hit_area(c, b.key, b.x - 23, 21, 46, 48);
        paint_icon(c, b.cell, b.x, 45, 25, r.hovered ? ACCENT : TEXT);
        if (!r.clicked) continue;
        // The icon tells the buttons apart. A third entry in the table would fall into the
        // fullscreen branch unless it gets a case here.
        if (b.cell == icon::settings) {
            navigate(client, Screen::Settings);
        } else {
            store(client, UiAction::ToggleFullscreen);
        }
    }
}

void footer(UiCanvas& c, const UiState& client, const Page& pg) {
    const float H = pg.H, m = pg.m;
    paint_rect(c, 0, H - 63, pg.W, 63, shade(116));
    paint_rect(c, 0, H - 64, pg.W, 1, white(51));

    // The label and icon show the present state, not what a click will do: volume 0 reads "SOUND
    // OFF".
    const bool sound_on = client.profile.volume > 0.0f;
    struct Button {
        const char* label;
        float x;
        int cell;
    };
    const Button all[] = {
        {"CONTROLS", m, icon::controls},
        {sound_on ? "SOUND ON" : "SOUND OFF", m + 153, sound_on ? icon::sound_on : icon::sound_off},
    };
    for (const Button& b : all) {
        Response r = hit_area(c, b.label, b.x, H - 62, 132, 60);
        const Rgba colour = r.hovered ? ACCENT : TEXT;
        paint_icon(c, b.cell, b.x + 12, H - 32, 24, colour);
        paint_text(c, Anchor::LeftCenter, b.label, colour, Family::Heading, 16, b.x + 34, H - 32);
        if (!r.clicked) continue;
        // As with the header's icons, the cell picks the action, and whatever is not the controls
        // button toggles the sound.
        if (b.cell == icon::controls) {
            navigate(client, Screen::Controls);
        } else {
            store(client, UiAction::ToggleSound);
        }
    }

    // Starts 12 units after the sound button, which ends at m + 153 + 132 = m + 285.
    Response console = hit_area(c, "console", m + 297, H - 62, 135, 60);
    paint_text(c, Anchor::LeftCenter, "F1   CONSOLE", console.hovered ? ACCENT : TEXT, Family::Heading, 16, m + 300,
               H - 32);
    // The console is not a screen: it opens at once, as its key does.
    if (console.clicked) client.console.open = true;

    // Anchored at the right edge, so a long server name grows left towards the console button; the
    // cut at 54 characters limits how far.
    paint_text(c, Anchor::RightCenter, truncate_chars(client.profile.server, 54), MUTED, Family::Body, 16, pg.R, H - 32);
}

// A round time as the shortest decimal that reads back as it: 60 -> "60", 2.5 -> "2.5".
std::string seconds_text(float s) {
    char buf[32];
    // Without a format argument `to_chars` picks the shorter of plain and scientific notation, so
    // 100000 would come out as "1e+05". It writes no terminating zero, which is why the string is
    // built from the range up to `end`.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, s);
    if (ec != std::errc{}) return "0";
    return std::string(buf, end);
}

// One choice on the home page. `button` is not drawn on the card itself: it becomes the label of
// the big button below while the card is selected.
struct Card {
    const char* title;
    const char* subtitle;
    int cell;
    const char* button;
};
// The position in this table is the card's identity: `card_action` switches on it, `home_card`
// stores it, and `rules_line` takes 0 to be ranked. Reordering the cards means changing those
// places too.
constexpr std::array<Card, 3> cards = {{
    {"RANKED", "Find an online opponent", icon::ranked, "FIND MATCH"},
    {"PRIVATE MATCH", "Host or join with a code", icon::private_match, "PRIVATE LOBBY"},
    {"PRACTICE", "Play against a bot", icon::practice, "START PRACTICE"},
}};

// What the big button under the cards does for card k.
void card_action(const UiState& client, std::size_t k) {
    // Only the ranked card connects straight away; the other two open a screen first. The default
    // case serves index 2, the highest the caller passes after its clamp.
    switch (k) {
        case 0: connect(client, modes::ranked); break;
        case 1: navigate(client, Screen::PrivateMatch); break;
        default: navigate(client, Screen::Practice); break;
    }
}

// Shows the rules the selected card would play with. Card 0 gives the defaults; cards 1 and 2 give
// the saved rules, or the defaults when the profile has none. The positions are fixed, not
// measured, so much longer numbers would run into the "/".
void rules_line(UiCanvas& c, const UiState& client, float x0, float y) {
    // Ranked matches always use the default rules, whatever the player saved.
    const morvel::Rules rules =
        client.menu.home_card != 0 && client.profile.rules ? *client.profile.rules : morvel::Rules{};
    paint_icon(c, icon::leaderboard, x0 + 10, y, 20, MUTED);
    paint_text(c, Anchor::LeftCenter, "FIRST TO " + std::to_string(rules.goal), TEXT, Family::Heading, 18, x0 + 31,
               y);
    paint_text(c, Anchor::Center, "/", MUTED, Family::Body, 18, x0 + 133, y);
    paint_icon(c, icon::round_length, x0 + 164, y, 20, MUTED);
    paint_text(c, Anchor::LeftCenter, seconds_text(rules.roundTime) + "S ROUNDS", TEXT, Family::Heading, 18,
               x0 + 185, y);
}

void card(UiCanvas& c, const UiState& client, std::size_t k, float x0, float y) {
    const Card& card = cards[k];
    Response r = hit_area(c, card.title, x0, y, 432, 86);
    // Read before the click is handled, so a card clicked now is painted as selected from the next
    // draw on. The big button reads the selection after the cards and changes its label at once.
    const bool selected = client.menu.home_card == k;
    if (r.clicked) {
        client.menu.home_card = static_cast<std::uint8_t>(k);
        client.cues.push_back(Cue::Click);
    }

    // Selection wins over hovering: a selected card looks the same with or without the mouse on
    // it.
    const Rgba fill = selected ? Rgba{63, 47, 32, 219} : r.hovered ? EDGE : Rgba{19, 26, 29, 194};
    paint_rect(c, x0, y, 432, 86, fill);
    paint_rect(c, x0, y + 85, 432, 1, selected ? ACCENT : EDGE);
    if (selected) {
        paint_gradient(c, x0, y, x0 + 432, y + 86, {231, 130, 38, 47}, CLEAR, Gradient::LeftToRight);
        paint_rect(c, x0, y, 432, 1, ACCENT);
    }
    const Rgba lit = selected ? ACCENT : TEXT;
    paint_icon(c, card.cell, x0 + 40, y + 43, 29, lit);
    paint_text(c, Anchor::LeftCenter, card.title, lit, Family::Heading, 24, x0 + 80, y + 30);
    paint_text(c, Anchor::LeftCenter, card.subtitle, selected ? TEXT : MUTED, Family::Body, 17, x0 + 80, y + 57);
    if (selected) {
        paint_rect(c, x0, y, 4, 86, ACCENT);
        paint_icon(c, icon::chevron, x0 + 402, y + 43, 22, ACCENT);
    } else {
        // Cards are numbered from 1 for the player, so k = 0 shows "01". The fixed leading zero
        // suits up to nine cards.
        paint_text(c, Anchor::RightCenter, "0" + std::to_string(k + 1), MUTED, Family::Body, 15, x0 + 407, y + 43);
    }
}

void map_tile(UiCanvas& c, const UiState& client, const Page& pg) {
    const float R = pg.R, H = pg.H;
    Response r = hit_area(c, "map", R - 270, H - 170, 270, 84);
    paint_rect(c, R - 274, H - 167, 274, 79, shade(208));
    paint_rect(c, R - 274, H - 167, 3, 79, ACCENT);
    paint_icon(c, icon::map, R - 244, H - 133, 48, ACCENT);
    paint_text(c, Anchor::LeftCenter, "VIEW  MAP", TEXT, Family::Heading, 16, R - 199, H - 149);
    paint_text(c, Anchor::LeftCenter, "DADUVIZUDA", r.hovered ? ACCENT : TEXT, Family::Title, 31, R - 199, H - 119);
    paint_icon(c, icon::chevron, R - 9, H - 117, 22, TEXT);
    if (r.clicked) navigate(client, Screen::MapView);
}

void home_content(UiCanvas& c, const UiState& client, const Page& pg) {
    // Centres a block 574 units high and moves it down by 8. At H = 900 mid is 171, and the big
    // button, the lowest part, ends at 171 + 499 + 76 = 746, above the footer that begins at 836.
    const float mid = (pg.H - 574) * 0.5f + 8;
    const float x0 = pg.m + 23;

    paint_text(c, Anchor::LeftCenter, "DADUVIZUDA     /     SECTOR  01", ACCENT, Family::Heading, 17, x0 + 2, mid + 4);
    paint_text(c, Anchor::LeftCenter, "1V1", TEXT, Family::Heading, 101, x0, mid + 72);
    const float first = text_width(c, Family::Heading, 101, "1V1");
    paint_text(c, Anchor::LeftCenter, "DUEL", TEXT, Family::Heading, 101, x0 + first + 21, mid + 72);

    rules_line(c, client, x0, mid + 151);
    // A step of 97 is the card's 86 plus a gap of 11. The third card ends at mid + 196 + 194 + 86
    // = mid + 476, 23 units above the big button.
    for (std::size_t k = 0; k < cards.size(); ++k) card(c, client, k, x0, mid + 196 + 97.0f * static_cast<float>(k));

    // Out-of-range selections cannot be stored by the cards; the last card stands in.
    const std::size_t selected = std::min<std::size_t>(client.menu.home_card, cards.size() - 1);
    if (big_button(c, cards[selected].button, true, x0, mid + 499, 432, 76)) card_action(client, selected);

    map_tile(c, client, pg);
}

void leaderboard_panel(UiCanvas& c, const UiState& client, const Page& pg) {
    const float pl = 0.06f * pg.W;
    const float pt = 0.5f * pg.H - 279;

    paint_rect(c, pl, pt, 694, 580, shade(235), EDGE);
    paint_text(c, Anchor::LeftCenter, "LEADERBOARD", TEXT, Family::Title, 72, pl + 34, pt + 63);
    Response refresh = hit_area(c, "refresh", pl + 605, pt + 30, 58, 58);
    paint_icon(c, icon::refresh, pl + 634, pt + 59, 28, ACCENT);
    // Navigating to the screen already shown is how the board is reloaded, the same as clicking
    // its selected tab.
    if (refresh.clicked) navigate(client, Screen::Leaderboard);

    if (client.menu.leaderboard) {
        // A stored board takes precedence over the status text, which is shown only while there is
        // no board.
        const morvel::Board& board = *client.menu.leaderboard;
        const std::string own = board.me ? "Your rank   #" + std::to_string(board.me->rank) + "       Rating   " +
                                               std::to_string(board.me->rating) + " Elo"
                                         : "Complete a ranked duel to get rated.";
        paint_text(c, Anchor::LeftCenter, own, ACCENT, Family::Body, 20, pl + 38, pt + 128);
        struct Head {
            const char* text;
            float x;
        };
        // These offsets count from the panel's edge, those in `leaderboard_row` from the list's,
        // which lies 38 units further in. WINS at 407 is therefore column 369 there; move a
        // heading and its column together.
        const Head heads[] = {{"RANK", 38}, {"PLAYER", 120}, {"WINS", 407}, {"LOSSES", 492}, {"RATING", 591}};
        for (const Head& h : heads) {
            paint_text(c, Anchor::LeftCenter, h.text, MUTED, Family::Heading, 17, pl + h.x, pt + 183);
        }
        paint_rect(c, pl + 38, pt + 203, 620, 1, EDGE);
        if (board.top.empty()) {
            paint_text(c, Anchor::Center, "No ranked matches yet", MUTED, Family::Body, 25, pl + 347, pt + 337);
        }
        // `scroll_area` works in points, not design units, so position, size and content height
        // are all multiplied by the scale: at 1.5 the 626 wide list takes 939 points.
        const float s = c.scale;
        // Must agree with the step between rows in `leaderboard_row`, or scrolling would end too
        // early or too late. An empty board gives 0, and the callback then paints no rows.
        const float content = leaderboard_row_height * static_cast<float>(board.top.size()) * s;
        scroll_area(c.ui, "leaderboard", {(pl + 38) * s, (pt + 210) * s}, {626 * s, 260 * s}, content,
                    [&board, s](Painter& p, ImVec2 origin) { leaderboard_row(p, origin, s, board); });
    } else {
        // An empty status means that nothing has been reported yet, so the loading text stands in
        // for it.
        std::string status = client.menu.status_text.empty() ? std::string("Loading rankings\u2026") : client.menu.status_text;
        paint_text(c, Anchor::LeftCenter, std::move(status), MUTED, Family::Body, 20, pl + 38, pt + 157);
    }

    // Outside the branches above, so a ranked match can be started even while the rankings are
    // loading or could not be shown.
    if (big_button(c, "FIND RANKED MATCH", true, pl + 36, pt + 484, 622, 61)) connect(client, modes::ranked);
}

}  // namespace

// Paints all rows of the board, not one. `origin` is in points and is the top left of the first
// row; offsets and sizes in here are design units until multiplied by `scale`.
void leaderboard_row(Painter& p, ImVec2 origin, float scale, const morvel::Board& board) {
    float y = origin.y;
    for (const morvel::Leader& row : board.top) {
        // The player's own row is found by rank, not by name. Without `board.me`, or with a rank
        // beyond the listed ones, no row is highlighted.
        const bool mine = board.me && board.me->rank == row.rank;
        const Rgba colour = mine ? ACCENT : TEXT;
        const float mid = y + leaderboard_row_height * 0.5f * scale;
        // Takes the row's `mid` and `colour` by reference, so it is made anew for each row. Text
        // hangs from its left edge at the row's middle height, which keeps the columns aligned.
        auto column = [&](float offset, std::string text) {
            add(p, TextOp{Family::Body, 19 * scale, Anchor::LeftCenter, {origin.x + offset * scale, mid}, colour,
                          std::move(text)});
        };
        column(0, std::to_string(row.rank));
        // The name has the 287 units between 82 and 369 before it reaches the wins; the cut at 20
        // characters keeps it short.
        column(82, truncate_chars(row.name, 20));
        column(369, std::to_string(row.wins));
        column(454, std::to_string(row.losses));
        column(553, std::to_string(row.rating));
        y += leaderboard_row_height * scale;
    }
}

void draw_home(UiCanvas& c, const UiState& client) {
    const Page pg = page_of(c);
    // Later paint covers earlier paint, so the backdrop and the header strip have to come before
    // the logo, tabs and buttons that lie on them.
    paint_backdrop(c, pg);
    paint_rect(c, 0, 0, pg.W, 90, shade(125));
    paint_rect(c, 0, 89, pg.W, 1, white(48));
    paint_logo(c, pg);
    tabs(c, client, pg);
    profile_chip(c, client, pg);
    icon_buttons(c, client, pg);
    footer(c, client, pg);
    // The same test as in `tabs`: a screen other than Leaderboard gets the match cards, so the
    // content and the selected tab agree.
    if (client.menu.screen == Screen::Leaderboard) {
        leaderboard_panel(c, client, pg);
    } else {
        home_content(c, client, pg);
    }
}

}  // namespace ui
