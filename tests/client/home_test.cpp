// The start page through a recording painter: what Home and Leaderboard paint, and what a
// click on each of their controls stores in `Game`.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "game/game.h"
#include "setup.h"
#include "painted.h"
#include "ui/screens/screens.h"
#include "ui/ui.h"

namespace {

using namespace ui;

// The program's window, the reference canvas and a small one: the page follows W and H.
const ImVec2 kSizes[] = {{1280, 800}, {1130, 900}, {800, 600}};

// The fixed name matters to the leaderboard tests, whose own row is also called "Tester". The game
// is returned by value, so each caller changes its own copy and no click carries over from one
// case to the next.
Game test_game(Screen screen = Screen::Home) {
    Profile profile = Profile::make_default();
    profile.name = "Tester";
    Game game = Game::with_profile(profile);
    game.menu.screen = screen;
    return game;
}

// One frame of the screens in a window of `size` points, optionally clicking at a point
// given in design units.
struct Frame {
    // Holds everything painted by the constructor. The helpers below only search this record, so a
    // finished Frame can be queried after later frames have changed the game.
    Painter p = recording_painter();
    float scale = 1, W = 0, H = 0;

    // The pointer (design units) clicks unless `press` is false.
    Frame(Game& game, ImVec2 size, std::optional<ImVec2> pointer = std::nullopt, bool press = true) {
        // The result is dereferenced at once, so `size` must be one for which canvas_scale yields
        // a value.
        scale = *canvas_scale(size.x, size.y);
        // W and H are the window in design units. Dividing here and multiplying by scale in the
        // checks lets a test write one design position for every window size.
        W = size.x / scale;
        H = size.y / scale;
        // The input has to be in place before draw_screens, which handles the click while it
        // paints. The pointer goes back to window points here, as the painter works in those.
        // Without a pointer the input stays as recording_painter made it.
        if (pointer) {
            p.input.pointer = {pointer->x * scale, pointer->y * scale};
            p.input.clicked = press;
        }
        // Painting and clicking both happen here, so constructing a Frame is the whole action: a
        // test reads what was painted from the Frame and what the click stored from `game`. The
        // frame that takes a click may still show the old state, so tests build another one to see
        // the result.
        draw_screens(p, ui_state(game), ScreenContext{0, {}, size});
    }

    template <class T>
    std::vector<T> all() const {
        return vantor::testing::ops_of<T>(p);
    }
    // Answers whether a text was painted at all. For a text that appears in several places use
    // expect_text, which also looks at the position.
    std::optional<TextOp> text(std::string_view s) const { return vantor::testing::find_text(p, s); }
    // The icon drawn centred on a design point.
    std::optional<IconOp> icon_at(float cx, float cy) const {
        // Compares the middle of each icon's rectangle, so a test needs no icon size. The first
        // match wins, and the tolerance of 0.01 is in window points because cx and cy are scaled
        // first.
        for (const IconOp& i : all<IconOp>()) {
            if (std::abs((i.min.x + i.max.x) * 0.5f - cx * scale) < 0.01f &&
                std::abs((i.min.y + i.max.y) * 0.5f - cy * scale) < 0.01f) {
                return i;
            }
        }
        return std::nullopt;
    }
    // Layout values of the page.
    float m() const { return 0.044f * W; }
    // The right margin mirrors the left one. With W = 1130, m() is 49.72 and R() is 1080.28.
    float R() const { return W - m(); }
    // Top of a block 574 high, centred and then moved down by 8. With H = 900 that is 163 + 8 =
    // 171.
    float mid() const { return (H - 574) * 0.5f + 8; }
    float x0() const { return m() + 23; }
    float pl() const { return 0.06f * W; }
    // The same height as mid(), written differently: (H - 574) / 2 + 8 equals H / 2 - 279. The
    // home content and the leaderboard panel therefore share one origin in y and differ in x, x0()
    // against pl().
    float pt() const { return 0.5f * H - 279; }
};

// Expects a text at its design position, in its colour.
void expect_text(const Frame& f, std::string_view s, Rgba colour, float x, float y) {
    // Remembers whether the text turned up anywhere, so the failure message can tell a misplaced
    // text from one that was not painted.
    bool seen = false;
    for (const TextOp& t : f.all<TextOp>()) {
        // A match at another position does not end the search, because a text can be painted
        // twice: on the leaderboard screen "LEADERBOARD" is both a tab and the panel's heading.
        if (t.text != s) continue;
        seen = true;
        if (std::abs(t.at.x - x * f.scale) < 1e-3f && std::abs(t.at.y - y * f.scale) < 1e-3f) {
            // The colour is compared only once the position fits, so a wrong colour is reported as
            // such and not as a missing text.
            EXPECT_EQ(t.colour, colour) << s;
            return;
        }
    }
    // This failure is not fatal: the caller goes on and reports its other texts too.
    ADD_FAILURE() << "\"" << s << "\" " << (seen ? "is not at " : "is not painted; wanted at ") << x << ", " << y;
}

// An empty `me` stands for a player without an own row, which is separate from whether `top` has
// entries.
morvel::Board board_of(std::vector<morvel::Leader> top, std::optional<morvel::Leader> me) {
    morvel::Board b;
    b.top = std::move(top);
    b.me = std::move(me);
    return b;
}

TEST(HomePage, FrameLogoAndWordmarkSitOnTheMargin) {
    for (ImVec2 size : kSizes) {
        Game game = test_game();
        Frame f(game, size);
        // The first paint is the darkest scrim, the logo's polygons come in ACCENT.
        auto gradients = f.all<GradientOp>();
        // Fatal, since the next checks index into the vector and would read past its end if
        // nothing was recorded.
        ASSERT_GE(gradients.size(), 5u);
        EXPECT_EQ(gradients[0].from, shade(251));
        EXPECT_NEAR(gradients[0].max.x, 0.3f * f.W * f.scale, 1e-3);
        auto polygons = f.all<PolygonOp>();
        ASSERT_EQ(polygons.size(), 3u);
        for (const PolygonOp& poly : polygons) EXPECT_EQ(poly.colour, ACCENT);
        // Only the third point of the first polygon is checked, which is enough to tie the logo to
        // the margin and to the scale.
        EXPECT_NEAR(polygons[0].points[2].x, (f.m() + 46) * f.scale, 1e-3);
        EXPECT_NEAR(polygons[0].points[2].y, 66 * f.scale, 1e-3);
        expect_text(f, "VANTOR", TEXT, f.m() + 61, 45);
        // Without fonts a text is half its size wide per character: 6 x 17.5.
        expect_text(f, "1V1", ACCENT, f.m() + 70 + 105, 45);
        expect_text(f, "DADUVIZUDA     /     SECTOR  01", ACCENT, f.x0() + 2, f.mid() + 4);
        expect_text(f, "DUEL", TEXT, f.x0() + 3 * 50.5f + 21, f.mid() + 72);
    }
}

TEST(HomePage, ACardClickOnlySelectsAndTheButtonActs) {
    // `target` is compared only for Navigate and `mode` only for Connect; in the other rows they
    // are fillers.
    struct Case {
        std::uint8_t card;
        const char* button;
        UiAction action;
        Screen target;
        std::string_view mode;
    };
    const Case cases[] = {
        {0, "FIND MATCH", UiAction::Connect, Screen::Home, "ranked"},
        {1, "PRIVATE LOBBY", UiAction::Navigate, Screen::PrivateMatch, ""},
        {2, "START PRACTICE", UiAction::Navigate, Screen::Practice, ""},
    };
    for (ImVec2 size : kSizes) {
        for (const Case& k : cases) {
            Game game = test_game();
            // Starting from a different card makes the check after the click meaningful: card 0
            // starts from 2, cards 1 and 2 start from 0.
            game.menu.home_card = k.card == 0 ? 2 : 0;  // another card selected first
            // These throwaway frames have no pointer, so they only supply layout values and leave
            // the selection alone. Cards are 97 apart, which puts card 2 at 196 + 194 = 390 below
            // mid().
            const float card_y = Frame(game, size).mid() + 196 + 97.0f * k.card;
            const float x0 = Frame(game, size).x0();

            Frame select(game, size, ImVec2{x0 + 200, card_y + 40});
            EXPECT_EQ(game.menu.home_card, k.card);
            // Selecting must not start anything; the action waits for the button's own click
            // further down.
            EXPECT_EQ(game.menu.pending_action, UiAction::None);
            // Frame does not empty the queue, so this one sound is still there at the end, where
            // the size must still be 1.
            ASSERT_EQ(game.effects.sound_queue.size(), 1u);
            EXPECT_EQ(game.effects.sound_queue[0], Cue::Click);

            // The next frame paints the card selected, with its button under the cards.
            Frame shown(game, size);
            expect_text(shown, k.button, INK, x0 + 216, shown.mid() + 499 + 38);
            EXPECT_TRUE(shown.icon_at(x0 + 402, card_y + 43)) << "chevron of card " << int(k.card);
            // The chevron takes the place of the card's number: card 0 loses its "01" while it is
            // selected.
            EXPECT_FALSE(shown.text("0" + std::to_string(k.card + 1)));

            // The same button spot serves all three cards; which action it stores depends on the
            // card selected by the earlier click.
            Frame press(game, size, ImVec2{x0 + 100, shown.mid() + 499 + 38});
            EXPECT_EQ(game.menu.pending_action, k.action) << k.button;
            if (k.action == UiAction::Navigate) {
                EXPECT_EQ(game.menu.action_target, k.target);
            }
            if (k.action == UiAction::Connect) {
                EXPECT_EQ(game.menu.action_mode, k.mode);
            }
            EXPECT_EQ(game.menu.home_card, k.card);
            EXPECT_EQ(game.effects.sound_queue.size(), 1u);  // the button's click sound comes with its action
        }
    }
}

TEST(HomePage, CardLooksBySelectionAndHover) {
    Game game = test_game();
    game.menu.home_card = 1;
    // Painted only to measure. This size has a scale of 1, so design units and window points are
    // the same and the rectangles below can be compared without scaling.
    Frame probe(game, {1130, 900});
    const float x0 = probe.x0(), y0 = probe.mid() + 196;
    // The pointer over the third card.
    Frame f(game, {1130, 900}, ImVec2{x0 + 100, y0 + 2 * 97 + 40}, false);

    struct Case {
        int k;
        Rgba fill, title, subtitle, icon;
    };
    // One row per look: card 0 is neither selected nor hovered, card 1 is selected, card 2 is
    // hovered. Hovering changes only the fill, while selection also recolours the title, subtitle
    // and icon.
    const Case cases[] = {
        {0, {19, 26, 29, 194}, TEXT, MUTED, TEXT},
        {1, {63, 47, 32, 219}, ACCENT, TEXT, ACCENT},
        {2, EDGE, TEXT, MUTED, TEXT},
    };
    const char* titles[] = {"RANKED", "PRIVATE MATCH", "PRACTICE"};
    const char* subtitles[] = {"Find an online opponent", "Host or join with a code", "Play against a bot"};
    for (const Case& k : cases) {
        const float y = y0 + 97.0f * k.k;
        bool found = false;
        for (const RectOp& r : f.all<RectOp>()) {
            // Exact comparison works because the scale is 1. The left, top and bottom edges
            // identify the card: it is 86 high in a step of 97, leaving 11 between cards. The
            // first match ends the search, so a later rectangle with these edges is not looked at.
            if (r.min.x == x0 && r.min.y == y && r.max.y == y + 86) {
                EXPECT_EQ(r.fill, k.fill) << titles[k.k];
                found = true;
                break;
            }
        }
        EXPECT_TRUE(found) << titles[k.k];
        expect_text(f, titles[k.k], k.title, x0 + 80, y + 30);
        expect_text(f, subtitles[k.k], k.subtitle, x0 + 80, y + 57);
        // Fatal, because the next line dereferences the same lookup.
        ASSERT_TRUE(f.icon_at(x0 + 40, y + 43));
        EXPECT_EQ(f.icon_at(x0 + 40, y + 43)->tint, k.icon);
    }
    // Only the two unselected cards carry a number. 43 is half the card height of 86, so the
    // number shares the icon's centre line.
    expect_text(f, "01", MUTED, x0 + 407, y0 + 43);
    expect_text(f, "03", MUTED, x0 + 407, y0 + 2 * 97 + 43);
}

TEST(HomePage, RulesLineFollowsTheSelectedCard) {
    morvel::Rules saved;
    saved.goal = 3;
    saved.roundTime = 90.0f;
    // A two-digit goal and a round time that is not whole, to cover the number formatting: 2.5
    // keeps its decimal, while 90.0 is written as 90.
    morvel::Rules fractional;
    fractional.goal = 12;
    fractional.roundTime = 2.5f;
    struct Case {
        std::uint8_t card;
        std::optional<morvel::Rules> rules;
        const char* goal;
        const char* rounds;
    };
    // The first two rows have the same saved rules and differ only in the card, which shows that
    // the card decides whether they are used.
    const Case cases[] = {
        {0, saved, "FIRST TO 5", "60S ROUNDS"},  // ranked: always the default rules
        {1, saved, "FIRST TO 3", "90S ROUNDS"},
        {2, saved, "FIRST TO 3", "90S ROUNDS"},
        {2, fractional, "FIRST TO 12", "2.5S ROUNDS"},
        {1, std::nullopt, "FIRST TO 5", "60S ROUNDS"},  // nothing saved: the defaults
    };
    for (const Case& k : cases) {
        Game game = test_game();
        game.menu.home_card = k.card;
        game.profile.rules = k.rules;
        Frame f(game, {1280, 800});
        // The x positions are fixed and not derived from the text before them: the slash stays at
        // 133 even when the goal grows from "FIRST TO 5" to "FIRST TO 12".
        expect_text(f, k.goal, TEXT, f.x0() + 31, f.mid() + 151);
        expect_text(f, k.rounds, TEXT, f.x0() + 185, f.mid() + 151);
        expect_text(f, "/", MUTED, f.x0() + 133, f.mid() + 151);
        ASSERT_TRUE(f.icon_at(f.x0() + 10, f.mid() + 151));
        EXPECT_EQ(f.icon_at(f.x0() + 10, f.mid() + 151)->cell, icon::leaderboard);
        EXPECT_EQ(f.icon_at(f.x0() + 164, f.mid() + 151)->cell, icon::round_length);
    }
}

TEST(HomePage, SoundLabelAndIconFollowTheVolume) {
    struct Case {
        float volume;
        const char* label;
        int cell;
    };
    // 0.01 is there for the boundary: only a volume of zero counts as off, and a very low one is
    // not rounded down to it.
    const Case cases[] = {{0.0f, "SOUND OFF", icon::sound_off}, {0.55f, "SOUND ON", icon::sound_on},
                          {0.01f, "SOUND ON", icon::sound_on}};
    for (const Case& k : cases) {
        Game game = test_game();
        game.profile.volume = k.volume;
        Frame f(game, {1280, 800});
        expect_text(f, k.label, TEXT, f.m() + 153 + 34, f.H - 32);
        ASSERT_TRUE(f.icon_at(f.m() + 153 + 12, f.H - 32));
        EXPECT_EQ(f.icon_at(f.m() + 153 + 12, f.H - 32)->cell, k.cell);
        // Lands on the label, 60 into the control, where the icon is centred at 12 and the text
        // starts at 34.
        Frame click(game, {1280, 800}, ImVec2{f.m() + 153 + 60, f.H - 32});
        EXPECT_EQ(game.menu.pending_action, UiAction::ToggleSound);
    }
}

TEST(HomePage, TabsSelectAndNavigate) {
    struct Case {
        Screen screen;
        const char* tab;
        UiAction action;
        Screen target;
    };
    // PLAY depends on where it is clicked: from the leaderboard it stores Back, and then no target
    // is compared; from Home it navigates to Home.
    const Case cases[] = {
        {Screen::Home, "PLAY", UiAction::Navigate, Screen::Home},
        {Screen::Home, "LEADERBOARD", UiAction::Navigate, Screen::Leaderboard},
        {Screen::Leaderboard, "PLAY", UiAction::Back, Screen::Home},
        {Screen::Leaderboard, "LEADERBOARD", UiAction::Navigate, Screen::Leaderboard},  // fetches again
    };
    for (ImVec2 size : kSizes) {
        for (const Case& k : cases) {
            Game game = test_game(k.screen);
            Frame look(game, size);
            const bool play = std::string_view(k.tab) == "PLAY";
            // Tabs are placed from the middle of the page, not from the margin. PLAY runs from W/2
            // - 167 to W/2 - 73 and LEADERBOARD from W/2 - 31 to W/2 + 144.
            const float x = play ? 0.5f * look.W - 167 : 0.5f * look.W - 31;
            const float width = play ? 94 : 175;
            // True when the tab belongs to the current screen: for LEADERBOARD on its own screen
            // both sides are false, so they are equal.
            const bool selected = play == (k.screen != Screen::Leaderboard);
            expect_text(look, k.tab, selected ? ACCENT : TEXT, x + 42, 45);
            ASSERT_TRUE(look.icon_at(x + 20, 45));
            EXPECT_EQ(look.icon_at(x + 20, 45)->cell, play ? icon::play : icon::leaderboard);
            bool underline = false;
            // The underline is recognised by colour, top edge and exact width together, as other
            // rectangles may be filled with ACCENT as well.
            for (const RectOp& r : look.all<RectOp>()) {
                underline |= r.fill == ACCENT && std::abs(r.min.x - x * look.scale) < 1e-3f &&
                             std::abs(r.min.y - 87 * look.scale) < 1e-3f &&
                             std::abs(r.max.x - (x + width) * look.scale) < 1e-3f;
            }
            // Compared with `selected` instead of just expected, so an underline below the
            // unselected tab fails too.
            EXPECT_EQ(underline, selected) << k.tab;

            Frame click(game, size, ImVec2{x + width / 2, 60});
            EXPECT_EQ(game.menu.pending_action, k.action) << k.tab;
            if (k.action == UiAction::Navigate) {
                EXPECT_EQ(game.menu.action_target, k.target);
            }
        }
    }
}

TEST(HomePage, HeaderFooterAndTileActions) {
    struct Case {
        const char* what;
        Screen screen;
        // A plain function pointer, which the captureless lambdas below convert to. It receives a
        // painted Frame because the points hang on margins and edges that move with the window
        // size.
        ImVec2 (*at)(const Frame&);  // design point to click
        UiAction action;
        Screen target;
    };
    // The last row clicks an empty part of the page and expects no action, which guards against a
    // control whose clickable area is too large.
    const Case cases[] = {
        {"profile chip", Screen::Home, [](const Frame& f) { return ImVec2{f.R() - 200, 45}; }, UiAction::Navigate,
         Screen::Settings},
        {"settings", Screen::Leaderboard, [](const Frame& f) { return ImVec2{f.R() - 66, 45}; }, UiAction::Navigate,
         Screen::Settings},
        {"fullscreen", Screen::Home, [](const Frame& f) { return ImVec2{f.R() - 12, 45}; },
         UiAction::ToggleFullscreen, Screen::Home},
        {"CONTROLS", Screen::Leaderboard, [](const Frame& f) { return ImVec2{f.m() + 60, f.H - 32}; },
         UiAction::Navigate, Screen::Controls},
        {"map tile", Screen::Home, [](const Frame& f) { return ImVec2{f.R() - 150, f.H - 130}; },
         UiAction::Navigate, Screen::MapView},
        {"refresh", Screen::Leaderboard, [](const Frame& f) { return ImVec2{f.pl() + 634, f.pt() + 59}; },
         UiAction::Navigate, Screen::Leaderboard},
        {"FIND RANKED MATCH", Screen::Leaderboard,
         [](const Frame& f) { return ImVec2{f.pl() + 100, f.pt() + 484 + 30}; }, UiAction::Connect, Screen::Home},
        {"nothing", Screen::Home, [](const Frame& f) { return ImVec2{f.W * 0.6f, f.H * 0.5f}; }, UiAction::None,
         Screen::Home},
    };
    for (ImVec2 size : kSizes) {
        for (const Case& k : cases) {
            Game game = test_game(k.screen);
            Frame look(game, size);
            // `look` saw no pointer, so the game is still untouched and whatever is stored
            // afterwards comes from this click.
            Frame click(game, size, k.at(look));
            EXPECT_EQ(game.menu.pending_action, k.action) << k.what << " at " << size.x << " x " << size.y;
            if (k.action == UiAction::Navigate) {
                EXPECT_EQ(game.menu.action_target, k.target) << k.what;
            }
            if (k.action == UiAction::Connect) {
                EXPECT_EQ(game.menu.action_mode, "ranked");
            }
            EXPECT_FALSE(game.console.open);
            // These controls only store their action and queue no sound themselves, unlike a card,
            // which queues Cue::Click when it is selected.
            EXPECT_TRUE(game.effects.sound_queue.empty()) << k.what;
        }
    }
}

TEST(HomePage, ConsoleButtonOpensTheConsoleAtOnce) {
    for (Screen screen : {Screen::Home, Screen::Leaderboard}) {
        Game game = test_game(screen);
        Frame look(game, {1280, 800});
        expect_text(look, "F1   CONSOLE", TEXT, look.m() + 300, look.H - 32);
        Frame click(game, {1280, 800}, ImVec2{look.m() + 340, look.H - 32});
        // The console opens within the frame of the click, without passing through pending_action
        // as the other footer buttons do.
        EXPECT_TRUE(game.console.open);
        EXPECT_EQ(game.menu.pending_action, UiAction::None);
        // Open, the page is disabled: clicks on it do nothing.
        Frame again(game, {1280, 800}, ImVec2{look.R() - 66, 45});
        // The click went to the settings spot, which on the leaderboard stores Navigate while the
        // console is closed.
        EXPECT_EQ(game.menu.pending_action, UiAction::None);
    }
}

TEST(HomePage, ChipAndServerAreCutByCharacters) {
    struct Case {
        std::string name, shown_name;
        std::string server, shown_server;
    };
    const std::string long_server = "http://a-very-long-host-name-for-a-server.example.org:8787";  // 57
    // Twelve characters are cut to ten and an ellipsis. The second name has ten characters but
    // twelve bytes in UTF-8, so it stays whole only if characters are counted. The long server
    // keeps its first 53 characters, up to the end of ".org", and loses the port.
    const Case cases[] = {
        {"TWELVE_CHARS", "TWELVE_CHA\u2026", "http://localhost:8787", "http://localhost:8787"},
        {"\u00C4lva Str\u00F6m", "\u00C4lva Str\u00F6m", long_server, long_server.substr(0, 53) + "\u2026"},
    };
    for (const Case& k : cases) {
        Game game = test_game();
        game.profile.name = k.name;
        game.profile.server = k.server;
        Frame f(game, {1280, 800});
        expect_text(f, k.shown_name, TEXT, f.R() - 252, 45);
        // The text is anchored at its right end, so x is the right margin itself and a longer
        // address grows to the left.
        expect_text(f, k.shown_server, MUTED, f.R(), f.H - 32);
        EXPECT_EQ(f.text(k.shown_server)->anchor, Anchor::RightCenter);
        EXPECT_EQ(f.icon_at(f.R() - 275, 45)->cell, icon::profile);
        EXPECT_EQ(f.icon_at(f.R() - 125, 45)->cell, icon::name_mark);
    }
}

TEST(LeaderboardPage, StatesBeforeTheBoard) {
    struct Case {
        std::string status;
        const char* shown;
    };
    // An empty status means the board is still awaited and shows the loading text; any other
    // status is painted as it is.
    const Case cases[] = {
        {"", "Loading rankings\u2026"},
        {"Could not reach the server.", "Could not reach the server."},
    };
    for (const Case& k : cases) {
        Game game = test_game(Screen::Leaderboard);
        game.menu.status_text = k.status;
        Frame f(game, {1280, 800});
        expect_text(f, k.shown, MUTED, f.pl() + 38, f.pt() + 157);
        expect_text(f, "LEADERBOARD", TEXT, f.pl() + 34, f.pt() + 63);
        // Without a board there are no column heads, and the next check makes sure there is no
        // scroll area either.
        EXPECT_FALSE(f.text("RANK"));
        EXPECT_TRUE(f.all<WidgetOp>().empty());
        // The leaderboard replaces the home content.
        EXPECT_FALSE(f.text("RANKED"));
        EXPECT_FALSE(f.text("DUEL"));
        expect_text(f, "FIND RANKED MATCH", INK, f.pl() + 36 + 311, f.pt() + 484 + 30.5f);
    }
}

TEST(LeaderboardPage, EmptyBoardAndNoOwnRow) {
    Game game = test_game(Screen::Leaderboard);
    // A board without entries is not the same as no board: the heads appear, with a message in
    // place of the rows.
    game.menu.leaderboard = board_of({}, std::nullopt);
    game.menu.status_text = "ignored once a board is there";
    Frame f(game, {1280, 800});
    // Stands where the own rank and rating would be, since the board has no own row.
    expect_text(f, "Complete a ranked duel to get rated.", ACCENT, f.pl() + 38, f.pt() + 128);
    expect_text(f, "No ranked matches yet", MUTED, f.pl() + 347, f.pt() + 337);
    // Measured from the panel's left edge. Less 38 they become 0, 82, 369, 454 and 553, the cell
    // offsets of the rows test, so heads and cells line up.
    const std::pair<const char*, float> heads[] = {
        {"RANK", 38}, {"PLAYER", 120}, {"WINS", 407}, {"LOSSES", 492}, {"RATING", 591}};
    for (auto [head, x] : heads) expect_text(f, head, MUTED, f.pl() + x, f.pt() + 183);
    EXPECT_FALSE(f.text("ignored once a board is there"));
    EXPECT_FALSE(f.text("Loading rankings\u2026"));
}

TEST(LeaderboardPage, RowsWithTheLocalPlayerMarked) {
    // Fields are rank, name, wins, losses and rating. The last entry brings a name that must be
    // cut, zero wins and a negative rating.
    const std::vector<morvel::Leader> top = {
        {1, "Ace", 40, 2, 1712},
        {2, "Tester", 12, 9, 1204},
        {3, "A name far longer than twenty", 0, 30, -15},
    };
    for (ImVec2 size : kSizes) {
        Game game = test_game(Screen::Leaderboard);
        // The own row repeats the second entry of the list; that entry is the one expected in
        // ACCENT below.
        game.menu.leaderboard = board_of(top, morvel::Leader{2, "Tester", 12, 9, 1204});
        Frame f(game, size);
        expect_text(f, "Your rank   #2       Rating   1204 Elo", ACCENT, f.pl() + 38, f.pt() + 128);
        EXPECT_FALSE(f.text("No ranked matches yet"));

        auto areas = f.all<WidgetOp>();
        ASSERT_EQ(areas.size(), 1u);
        EXPECT_EQ(areas[0].kind, WidgetKind::ScrollArea);
        EXPECT_NEAR(areas[0].min.x, (f.pl() + 38) * f.scale, 1e-3);
        EXPECT_NEAR(areas[0].min.y, (f.pt() + 210) * f.scale, 1e-3);
        EXPECT_NEAR(areas[0].max.y - areas[0].min.y, 3 * 43 * f.scale, 1e-3);  // shorter than 260: no scrolling

        struct Row {
            const char* cells[5];
            Rgba colour;
        };
        // The 29-character name is cut to 19 characters and an ellipsis, 20 in all.
        const Row rows[] = {
            {{"1", "Ace", "40", "2", "1712"}, TEXT},
            {{"2", "Tester", "12", "9", "1204"}, ACCENT},
            {{"3", "A name far longer t\u2026", "0", "30", "-15"}, TEXT},
        };
        const float offsets[] = {0, 82, 369, 454, 553};
        for (std::size_t r = 0; r < 3; ++r) {
            for (std::size_t col = 0; col < 5; ++col) {
                // The middle of a row 43 high: for the third row 210 + 86 + 21.5 = 317.5 below the
                // panel's top.
                const float y = f.pt() + 210 + 43.0f * r + 21.5f;
                bool found = false;
                for (const TextOp& t : f.all<TextOp>()) {
                    // The height is part of the match because cell texts repeat between rows: "2"
                    // is Ace's losses and also Tester's rank. Each match on the line must then sit
                    // in this column, so test data must not repeat a value within one row.
                    if (t.text != rows[r].cells[col] || std::abs(t.at.y - y * f.scale) > 1e-3f) continue;
                    found = true;
                    EXPECT_EQ(t.colour, rows[r].colour) << t.text;
                    EXPECT_EQ(t.family, Family::Body);
                    EXPECT_FLOAT_EQ(t.size, 19 * f.scale);
                    EXPECT_NEAR(t.at.x, (f.pl() + 38 + offsets[col]) * f.scale, 1e-3) << t.text;
                }
                EXPECT_TRUE(found) << "row " << r << " column " << col;
            }
        }
    }
}

TEST(LeaderboardPage, ManyRowsScrollInsideTheirRectangle) {
    std::vector<morvel::Leader> top;
    // Fifty rows of 43 would need 2150, far more than the 260 available. The "P" keeps names
    // distinct from the numbers in the other cells.
    for (std::uint32_t i = 1; i <= 50; ++i) top.push_back({i, "P" + std::to_string(i), i, i, 1000});
    Game game = test_game(Screen::Leaderboard);
    game.menu.leaderboard = board_of(top, std::nullopt);
    Frame f(game, {1130, 900});
    auto areas = f.all<WidgetOp>();
    ASSERT_EQ(areas.size(), 1u);
    // The area stops at 260 instead of growing with the rows. The number needs no scaling because
    // this window size has a scale of 1.
    EXPECT_FLOAT_EQ(areas[0].max.y - areas[0].min.y, 260);
    EXPECT_FLOAT_EQ(areas[0].max.x - areas[0].min.x, 626);
    // No row is marked without an own row.
    for (const TextOp& t : f.all<TextOp>()) {
        if (t.text == "P1" || t.text == "P50") {
            EXPECT_EQ(t.colour, TEXT);
        }
    }
}

TEST(HomePage, NothingOfThePageDuringAMatch) {
    for (Screen screen : {Screen::Home, Screen::Leaderboard}) {
        Game game = test_game(screen);
        // The flag alone must hide the page, whatever screen the menu is still set to.
        game.match.active = true;
        Frame f(game, {1280, 800});
        EXPECT_FALSE(f.text("VANTOR"));
        // The tab carries this text on both screens, so its absence shows that the header is gone
        // and not just the leaderboard panel.
        EXPECT_FALSE(f.text("LEADERBOARD"));
    }
}

}  // namespace
