// The titled menu panels through a recording painter: each screen's frame, texts, controls
// and the action a click stores; the edits the panels make themselves; the status lines.
#include "painted.h"
#include "ui/screens/panels.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "game/controls.h"
#include "game/game.h"
#include "setup.h"
#include "morvel_sim/arena.h"
#include "ui/screens/screens.h"

namespace {

namespace fs = std::filesystem;
using namespace ui;

using vantor::testing::ops_of;

// The canvas is the reference one (1130 x 900 at scale 1), so points are design units.
constexpr float W = 1130, H = 900;
// The content column is 390 wide and centred, so it starts at 565 - 195 = 370. Positions in the
// tests are given from this edge and from top().
constexpr float left = W / 2 - 195;

std::string repeat(std::string_view piece, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += piece;
    return s;
}

// The letters run a to z and start over, so a shorter result is the beginning of a longer one:
// chars(46) is what a cut after 46 characters of chars(60) has to leave. The place of a cut shows
// in the letter it ends on.
std::string chars(std::size_t n, char first = 'a') {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(first + i % 26);
    return s;
}

// A game, a recording painter and a home directory of its own for each test. draw() runs the UI
// pass, which changes the menu state at once or stores a pending action; advance() runs the frame
// loop, which carries that action out. Tests check the painted operations and the game after
// either step, so whether a change belongs to the UI or to the loop shows in which call made it.
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep tests apart that run at the same time. HOME is
        // pointed here before the game is made, so saved profiles land in this directory and
        // TearDown can delete them.
        home_ = fs::temp_directory_path() / ("panels-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("MORVEL_SERVER");
        Profile profile = Profile::make_default();
        profile.name = "Tester";
        game_ = Game::with_profile(profile);
    }
    void TearDown() override { fs::remove_all(home_); }

    // The height depends on the screen and on the match, so set both before asking. Settings is
    // 603 high, giving 450 - 301.5 = 148.5, but 424 during a match, giving 238.
    float top() const { return H / 2 - panel_height(game_.menu.screen, game_.match) / 2; }

    // One frame of the panel; `input` scripts the frame's pointer and keys.
    // The pointer is away and the button up unless the script says otherwise.
    void draw(const std::function<void(ScriptedInput&)>& input = {}) {
        // Starts the record anew, so p_ holds the operations of the latest frame and nothing
        // older; counts such as texts().size() rely on it.
        next_frame(p_);
        p_.input.pointer = {-1.0e6f, -1.0e6f};
        p_.input.down = false;
        if (input) input(p_.input);
        UiCanvas c{0, p_, W, H, 1};
        draw_panel(c, ui_state(game_));
    }
    // A frame with a click at (x, y) of the content column's coordinates.
    void click(float x, float y) {
        // Both numbers are canvas points: callers add left and top() themselves. Afterwards p_
        // holds the frame of the click with the pointer still over the control, so its hover
        // colours are in the record.
        draw([&](ScriptedInput& in) { in.pointer = {x, y}; });  // hover first, as a pointer does
        draw([&](ScriptedInput& in) {
            in.pointer = {x, y};
            in.clicked = true;
        });
    }

    // One frame of `game::advance` with nothing pressed.
    void advance() {
        engine::Window window;
        window.focused = true;
        game::advance(game_, net_, engine::Input{}, 0.016f, window);
    }

    std::optional<TextOp> text(std::string_view s) const { return vantor::testing::find_text(p_, s); }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const TextOp& t : ops_of<TextOp>(p_)) out.push_back(t.text);
        return out;
    }
    std::optional<WidgetOp> widget(std::string_view key) const {
        for (const WidgetOp& w : ops_of<WidgetOp>(p_)) {
            if (w.key == key) return w;
        }
        return std::nullopt;
    }
    // A file that does not exist gives an empty string, so a search in it finds nothing and the
    // test fails there without an exception.
    std::string saved_profile() const {
        std::ifstream in(profile_path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path home_;
    Game game_;
    morvel::Net net_;
    Painter p_ = recording_painter();
};

TEST_F(PanelTest, FrameTitleHeightAndCloseOfEveryPanel) {
    struct Case {
        Screen screen;
        std::function<void(Game&)> setup;
        float h;
        std::string title;
        bool rules_button;
    };
    auto none = [](Game&) {};
    const Case cases[] = {
        {Screen::PrivateMatch, none, 458, "PRIVATE MATCH", true},
        {Screen::Practice, none, 284, "PRACTICE", true},
        {Screen::MatchRules, none, 655, "MATCH RULES", false},
        {Screen::MatchLobby, none, 330, "MATCH LOBBY", false},
        {Screen::MatchMenu, [](Game& g) { g.match.mode = "practice"; }, 425, "PAUSED", false},
        {Screen::MatchMenu, [](Game& g) { g.match.mode = "ranked"; }, 425, "MATCH MENU", false},
        {Screen::MatchMenu, [](Game& g) { g.match.mode = "p2p"; }, 425, "MATCH MENU", false},
        {Screen::MatchResult, [](Game& g) { g.match.state.winner = 0; }, 455, "VICTORY", false},
        {Screen::MatchResult, [](Game& g) { g.match.state.winner = 1; }, 455, "DEFEAT", false},
        {Screen::MatchResult,
         [](Game& g) {
             // The winner is a side and not the player, so side 1 winning is a victory only
             // because the local player sits there; the same winner with the default side is the
             // defeat above.
             g.match.local_side = 1;
             g.match.state.winner = 1;
         },
         455, "VICTORY", false},
        // A match that ended without a winner is lost.
        {Screen::MatchResult, [](Game& g) { g.match.state.winner.reset(); }, 455, "DEFEAT", false},
        {Screen::Settings, none, 603, "SETTINGS", false},
        {Screen::Settings, [](Game& g) { g.match.active = true; }, 424, "SETTINGS", false},
        {Screen::Controls, none, 704, "CONTROLS", false},
        {Screen::MapView, none, 515, "DADUVIZUDA", false},
        {Screen::ConnectionEnded, none, 293, "CONNECTION ENDED", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title + " " + std::to_string(static_cast<int>(c.screen)));
        // A fresh game per case: a mode, winner or active match from an earlier row would change
        // the title or the height of a later one. The profile is kept.
        game_ = Game::with_profile(game_.profile);
        game_.menu.screen = c.screen;
        c.setup(game_);
        draw();
        const float top = H / 2 - c.h / 2;
        auto rects = ops_of<RectOp>(p_);
        ASSERT_GE(rects.size(), 2u);
        // The scrim over everything, then the panel.
        EXPECT_EQ(rects[0].min.x, 0);
        EXPECT_EQ(rects[0].max.y, H);
        EXPECT_EQ(rects[0].fill, shade(179));
        // The panel reaches 35 beyond the column on both sides: 370 - 35 = 335, and 335 + 460 =
        // 795 is 35 past the column's right edge at 760.
        EXPECT_FLOAT_EQ(rects[1].min.x, left - 35);
        EXPECT_FLOAT_EQ(rects[1].min.y, top);
        EXPECT_FLOAT_EQ(rects[1].max.x - rects[1].min.x, 460);
        EXPECT_FLOAT_EQ(rects[1].max.y - rects[1].min.y, c.h);
        EXPECT_EQ(rects[1].fill, PANEL);
        EXPECT_EQ(rects[1].stroke, EDGE);
        auto title = text(c.title);
        ASSERT_TRUE(title);
        EXPECT_EQ(title->family, Family::Title);
        EXPECT_FLOAT_EQ(title->size, 49);
        EXPECT_FLOAT_EQ(title->at.y, top + 53);
        EXPECT_EQ(text("RULES").has_value(), c.rules_button);
        auto icons = ops_of<IconOp>(p_);
        ASSERT_FALSE(icons.empty());
        EXPECT_EQ(icons[0].cell, icon::close);
        EXPECT_EQ(icons[0].tint, MUTED);

        click(left + 374, top + 52);
        EXPECT_EQ(ops_of<IconOp>(p_)[0].tint, ACCENT);  // hovered
        EXPECT_EQ(game_.menu.pending_action, UiAction::Back);
    }
}

TEST_F(PanelTest, EveryButtonStoresItsAction) {
    // x and y are offsets from the column's corner; some buttons near the bottom are written from
    // the panel height, so CANCEL in the lobby is at 330 - 60 = 270. target is compared for
    // Navigate rows and mode for Connect rows; in other rows their defaults mean nothing.
    struct Case {
        Screen screen;
        std::function<void(Game&)> setup;
        std::string label;  // a text painted on the control
        float x, y;         // where to click, from (left, top)
        UiAction action;
        Screen target = Screen::Home;
        std::string_view mode = {};
    };
    auto none = [](Game&) {};
    auto mode = [](const char* m) { return [m](Game& g) { g.match.mode = m; }; };
    const Case cases[] = {
        {Screen::PrivateMatch, none, "RULES", 330, 110, UiAction::Navigate, Screen::MatchRules},
        {Screen::PrivateMatch, none, "PEER TO PEER", 195, 162, UiAction::Connect, {}, "p2p"},
        {Screen::PrivateMatch, none, "DEDICATED SERVER", 195, 224, UiAction::Connect, {}, "dedicated"},
        {Screen::PrivateMatch, none, "JOIN MATCH", 195, 397, UiAction::Connect, {}, "join"},
        {Screen::Practice, none, "RULES", 330, 110, UiAction::Navigate, Screen::MatchRules},
        {Screen::Practice, none, "START DUEL", 195, 227, UiAction::StartPractice},
        {Screen::MatchLobby, none, "CANCEL", 195, 330 - 60, UiAction::Leave},
        {Screen::ConnectionEnded, none, "RETURN TO LOBBY", 195, 293 - 60, UiAction::Leave},
        {Screen::MatchMenu, mode("ranked"), "RESUME", 195, 166, UiAction::Back},
        {Screen::MatchMenu, mode("ranked"), "SETTINGS", 195, 231, UiAction::Navigate, Screen::Settings},
        {Screen::MatchMenu, mode("ranked"), "CONTROLS", 195, 296, UiAction::Navigate, Screen::Controls},
        {Screen::MatchMenu, mode("ranked"), "LEAVE MATCH", 195, 361, UiAction::Leave},
        {Screen::MatchResult, mode("ranked"), "FIND NEXT MATCH", 195, 332, UiAction::Connect, {}, "ranked"},
        {Screen::MatchResult, mode("practice"), "PLAY AGAIN", 195, 332, UiAction::StartPractice},
        {Screen::MatchResult, mode("dedicated"), "PRIVATE LOBBY", 195, 332, UiAction::PrivateLobby},
        {Screen::MatchResult, mode("p2p"), "PRIVATE LOBBY", 195, 332, UiAction::PrivateLobby},
        {Screen::MatchResult, mode("practice"), "RETURN TO LOBBY", 195, 398, UiAction::Leave},
        {Screen::Settings, none, "SAVE SETTINGS", 195, 603 - 89 + 28, UiAction::SaveSettings},
        {Screen::MatchRules, none, "SAVE RULES", 270, 592, UiAction::SaveRules},
        {Screen::MatchRules, none, "DEFAULTS", 70, 592, UiAction::DefaultRules},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label + " on " + std::to_string(static_cast<int>(c.screen)));
        game_ = Game::with_profile(game_.profile);
        game_.menu.screen = c.screen;
        // The two match screens are shown with a match running. The click must leave it so: LEAVE
        // MATCH only stores Leave here, and ending the match is left to the frame loop.
        game_.match.active = c.screen == Screen::MatchMenu || c.screen == Screen::MatchResult;
        c.setup(game_);
        const bool in_match = game_.match.active;
        // A copy from before the click, because SAVE RULES and DEFAULTS must not touch the profile
        // in the UI pass either.
        const std::optional<morvel::Rules> rules = game_.profile.rules;
        draw();
        EXPECT_TRUE(text(c.label)) << "no label";
        click(left + c.x, top() + c.y);
        // The UI pass only stores the action: the frame loop carries it out.
        EXPECT_EQ(game_.menu.screen, c.screen);
        EXPECT_EQ(game_.match.active, in_match);
        EXPECT_EQ(game_.profile.rules, rules);
        EXPECT_EQ(game_.menu.pending_action, c.action);
        if (c.action == UiAction::Navigate) {
            EXPECT_EQ(game_.menu.action_target, c.target);
        }
        if (c.action == UiAction::Connect) {
            EXPECT_EQ(game_.menu.action_mode, c.mode);
        }
    }
}

TEST_F(PanelTest, ResultLinesAndTheButtonPerMode) {
    // The first score is the local player's. The counts are chosen so that the percentage is exact
    // in one row (12 / 30 = 40) and rounded in others: 2 / 3 goes up to 67, 1 / 3 down to 33.
    struct Case {
        std::string mode;
        std::array<std::uint32_t, 2> score;
        std::uint32_t hits, shots;
        std::string accuracy;
        std::string button;
    };
    const Case cases[] = {
        {"practice", {3, 5}, 0, 0, "0 hits from 0 shots    \u2022    0% accuracy", "PLAY AGAIN"},
        {"ranked", {5, 2}, 12, 30, "12 hits from 30 shots    \u2022    40% accuracy", "FIND NEXT MATCH"},
        {"p2p", {1, 0}, 2, 3, "2 hits from 3 shots    \u2022    67% accuracy", "PRIVATE LOBBY"},
        {"dedicated", {0, 1}, 1, 3, "1 hits from 3 shots    \u2022    33% accuracy", "PRIVATE LOBBY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Both seats are tried, with the local score written to this side's slot and the other to
        // 1 - side. The text has to stay the same, local score first, whichever side the player
        // has.
        for (std::size_t side : {0u, 1u}) {
            game_.menu.screen = Screen::MatchResult;
            game_.match.mode = c.mode;
            game_.match.local_side = side;
            game_.match.state.score[side] = c.score[0];
            game_.match.state.score[1 - side] = c.score[1];
            game_.match.state.players[side].hits = c.hits;
            game_.match.state.players[side].shots = c.shots;
            // A number found in no expected line: it would show if the accuracy were taken from
            // the opponent.
            game_.match.state.players[1 - side].hits = 99;
            draw();
            auto score = text(std::to_string(c.score[0]) + "  \u2013  " + std::to_string(c.score[1]));
            ASSERT_TRUE(score);
            EXPECT_EQ(score->colour, ACCENT);
            EXPECT_FLOAT_EQ(score->size, 88);
            EXPECT_TRUE(text(c.accuracy));
            EXPECT_TRUE(text(c.button));
            EXPECT_TRUE(text("RETURN TO LOBBY"));
        }
    }
}

TEST_F(PanelTest, AccuracyLine) {
    // The share is rounded to the nearest whole percent: 1 / 6 = 16.7 gives 17 and 7 / 1000 = 0.7
    // gives 1, where cutting the decimals would print 16 and 0. With no shots the divisor is 1, so
    // 0 hits give 0% without a division by zero.
    struct Case {
        std::uint32_t hits, shots;
        const char* want;
    };
    const Case cases[] = {
        {0, 0, "0 hits from 0 shots    \u2022    0% accuracy"},
        {3, 0, "3 hits from 0 shots    \u2022    300% accuracy"},  // shots taken as 1
        {1, 1, "1 hits from 1 shots    \u2022    100% accuracy"},
        {2, 3, "2 hits from 3 shots    \u2022    67% accuracy"},
        {1, 6, "1 hits from 6 shots    \u2022    17% accuracy"},
        {7, 1000, "7 hits from 1000 shots    \u2022    1% accuracy"},
    };
    for (const Case& c : cases) {
        morvel::Player p;
        p.hits = c.hits;
        p.shots = c.shots;
        EXPECT_EQ(accuracy_line(p), c.want);
    }
}

TEST_F(PanelTest, RankLineOnlyWithTheCallersRow) {
    game_.menu.screen = Screen::MatchResult;
    game_.match.mode = "ranked";
    game_.menu.status_text = chars(60);
    draw();
    EXPECT_FALSE(text("Rank #3   \u2022   1532 Elo"));
    // The status is cut to 43 characters.
    EXPECT_TRUE(text(chars(42) + "\u2026"));

    // The second of three stages: no board, a board without the player's own row, a board with it.
    // Only the last paints a rank; here the count of six would be seven if one had slipped in.
    game_.menu.leaderboard = morvel::Board{};
    draw();
    EXPECT_EQ(texts().size(), 6u);  // title, score, accuracy, status, two buttons
    game_.menu.leaderboard->me = morvel::Leader{3, "Tester", 10, 4, 1532};
    draw();
    auto rank = text("Rank #3   \u2022   1532 Elo");
    ASSERT_TRUE(rank);
    EXPECT_EQ(rank->colour, ACCENT);
    EXPECT_FLOAT_EQ(rank->at.y, top() + 246);
}

TEST_F(PanelTest, StatusLines) {
    const std::string sixty = chars(60);
    struct Case {
        std::string status;
        std::string first, second;
    };
    const Case cases[] = {
        {"", "", ""},
        {"Connecting to server\u2026", "Connecting to server\u2026", ""},
        {chars(47), chars(47), ""},
        // 60 characters: 46 and the ellipsis, then characters 47 to 60.
        {sixty, sixty.substr(0, 46) + "\u2026", sixty.substr(46)},
        {chars(93), chars(46) + "\u2026", chars(93).substr(46)},
        // A server's text of 16 KiB: the second line is cut like the first.
        {chars(16384), chars(46) + "\u2026", chars(16384).substr(46, 46) + "\u2026"},
        // Characters, not bytes.
        {repeat("\u00E9", 50), repeat("\u00E9", 46) + "\u2026", repeat("\u00E9", 4)},
    };
    for (const Case& c : cases) {
        auto [first, second] = status_lines(c.status);
        EXPECT_EQ(first, c.first) << c.status.size();
        EXPECT_EQ(second, c.second) << c.status.size();
    }
}

TEST_F(PanelTest, LobbyAndConnectionEndedShowTheStatusAndTheCode) {
    for (Screen screen : {Screen::MatchLobby, Screen::ConnectionEnded}) {
        SCOPED_TRACE(static_cast<int>(screen));
        game_.menu.screen = screen;
        game_.menu.room_code.clear();
        game_.menu.status_text = chars(16384);
        draw();
        auto lines = ops_of<TextOp>(p_);
        auto first = text(chars(46) + "\u2026");
        auto second = text(chars(16384).substr(46, 46) + "\u2026");
        ASSERT_TRUE(first);
        ASSERT_TRUE(second);
        EXPECT_FLOAT_EQ(first->at.y, top() + 116);
        EXPECT_FLOAT_EQ(second->at.y, top() + 141);
        EXPECT_EQ(second->family, Family::Body);
        EXPECT_EQ(second->colour, MUTED);
        // No code: the lobby waits with a spinner.
        auto spinners = ops_of<WidgetOp>(p_);
        EXPECT_EQ(spinners.size(), screen == Screen::MatchLobby ? 1u : 0u);

        game_.menu.status_text = "Waiting for your friend\u2026";
        game_.menu.room_code = "K7P2QX";
        draw();
        EXPECT_TRUE(text("Waiting for your friend\u2026"));
        auto code = text("K7P2QX");
        ASSERT_TRUE(code);
        EXPECT_EQ(code->colour, ACCENT);
        EXPECT_FLOAT_EQ(code->size, 50);
        EXPECT_TRUE(ops_of<WidgetOp>(p_).empty());
        // A short status paints one line: an empty second line would appear here as a fifth text.
        EXPECT_EQ(texts().size(), 4u);  // title, status, code, button
    }
}

TEST_F(PanelTest, RoomCodeIsCleanedAsItIsTyped) {
    game_.menu.screen = Screen::PrivateMatch;
    const float field_y = top() + 307 + 21;
    click(left + 100, field_y);
    // The steps build on one another, so their order counts. ABCD9 has five characters, so only
    // one of the four z fits; two backspaces then leave ABCD, and "x y" fills it to six again with
    // the space dropped. Letters are raised to upper case, and refused characters vanish without
    // using up a place.
    struct Step {
        std::string typed;
        int backspaces;
        std::string want;
    };
    const Step steps[] = {
        {"ab-c d", 0, "ABCD"},
        {"\u00E9!9", 0, "ABCD9"},
        {"iIoO01", 0, "ABCD9"},  // no code holds them: the server never draws them
        {"zzzz", 0, "ABCD9Z"},   // six characters at most
        {"", 2, "ABCD"},
        {"x y", 0, "ABCDXY"},
    };
    for (const Step& s : steps) {
        draw([&](ScriptedInput& in) {
            in.pointer = {left + 100, field_y};
            in.typed = s.typed;
            in.backspaces = s.backspaces;
        });
        EXPECT_EQ(game_.menu.room_code, s.want) << s.typed;
        // Shown so in the same frame.
        auto field = widget("ROOM CODE");
        ASSERT_TRUE(field);
        EXPECT_EQ(field->text, s.want);
    }
    // Text that reached the field another way is cleaned after it is drawn.
    game_.menu.room_code = "q-2 w\u00E9";
    draw();
    EXPECT_EQ(game_.menu.room_code, "Q2W");

    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"", ""},
             {"abc123", "ABC23"},
             {"  a_b.c\t", "ABC"},
             {"\u00C4\u00F6Z", "Z"},
             {"k7p2qx", "K7P2QX"},
             {"IiOo01lL", "LL"}}) {
        std::string code = in;
        clean_room_code(code);
        EXPECT_EQ(code, out) << in;
    }
    // The field takes exactly what a code the server draws may hold, in either case.
    std::string taken;
    for (ImWchar c = 1; c < 0x80; ++c) {
        if (const ImWchar kept = room_code_char(c)) taken += static_cast<char>(kept);
    }
    EXPECT_EQ(taken, "23456789ABCDEFGHJKLMNPQRSTUVWXYZABCDEFGHJKLMNPQRSTUVWXYZ");
}

TEST_F(PanelTest, EnterInTheRoomCodeJoinsAndAShortCodeIsRefused) {
    game_.menu.screen = Screen::PrivateMatch;
    const float field_y = top() + 307 + 21;
    click(left + 100, field_y);
    // The 1 is refused, so the field holds AB2, three characters.
    draw([&](ScriptedInput& in) { in.typed = "ab12"; });
    draw([&](ScriptedInput& in) { in.enter = true; });
    // Enter stores the join even for this short code; the frame loop checks for six characters and
    // answers with the status text, staying on the screen.
    EXPECT_EQ(game_.menu.pending_action, UiAction::Connect);
    EXPECT_EQ(game_.menu.action_mode, "join");
    advance();
    EXPECT_EQ(game_.menu.screen, Screen::PrivateMatch);
    EXPECT_EQ(game_.menu.status_text, "Enter a six-character room code.");
    draw();
    auto status = text("Enter a six-character room code.");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->colour, ALERT);
    EXPECT_FALSE(text("JOIN A ROOM ON THE SAME SERVER"));

    // Clicking elsewhere (focus lost without Enter) does not submit.
    click(left + 100, field_y);
    // advance() above cleared the stored Connect, so None here means that losing the focus stored
    // nothing new.
    click(left + 100, top() + 112);
    EXPECT_EQ(game_.menu.pending_action, UiAction::None);
}

TEST_F(PanelTest, PrivateMatchCaptionsAndIcons) {
    game_.menu.screen = Screen::PrivateMatch;
    draw();
    auto caption = text("HOST AN UNRANKED ROOM");
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->colour, MUTED);
    auto hint = text("JOIN A ROOM ON THE SAME SERVER");
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->colour, MUTED);
    EXPECT_FLOAT_EQ(hint->at.y, top() + 282);
    auto icons = ops_of<IconOp>(p_);
    ASSERT_EQ(icons.size(), 6u);  // close; the two buttons' icons and chevrons; JOIN MATCH's arrow
    EXPECT_EQ(icons[1].cell, icon::peer_to_peer);
    EXPECT_EQ(icons[1].tint, ACCENT);
    EXPECT_FLOAT_EQ(icons[1].max.x - icons[1].min.x, 24);
    EXPECT_EQ(icons[2].cell, icon::chevron);
    EXPECT_FLOAT_EQ(icons[2].min.x, left + 362 - 11);
    EXPECT_EQ(icons[3].cell, icon::dedicated);
    EXPECT_FLOAT_EQ(icons[3].min.y, top() + 224 - 12);
    auto field = widget("ROOM CODE");
    ASSERT_TRUE(field);
    EXPECT_FLOAT_EQ(field->min.y, top() + 307);
    EXPECT_FLOAT_EQ(field->max.x - field->min.x, 390);
}

TEST_F(PanelTest, ChoosingADifficultyMarksItAtOnce) {
    game_.menu.screen = Screen::Practice;
    const std::pair<const char*, morvel::Difficulty> tiles[] = {
        {"EASY", morvel::Difficulty::easy}, {"NORMAL", morvel::Difficulty::normal}, {"HARD", morvel::Difficulty::hard}};
    // HARD goes first because the profile starts on NORMAL: in this order each click picks a tile
    // that is not the current one, so a click that did nothing would fail the check.
    for (std::size_t i : {2u, 0u, 1u}) {
        SCOPED_TRACE(tiles[i].first);
        const float x = left + 133.0f * static_cast<float>(i) + 62;
        click(x, top() + 156);
        EXPECT_EQ(game_.profile.difficulty, tiles[i].second);
        EXPECT_EQ(game_.menu.pending_action, UiAction::None);
        // Not the working copy, and nothing saved yet.
        EXPECT_EQ(game_.menu.profile_edit.difficulty, morvel::Difficulty::normal);
        EXPECT_FALSE(fs::exists(profile_path()));
        // The clicked tile is marked in the frame of the click.
        auto rects = ops_of<RectOp>(p_);
        for (std::size_t k = 0; k < 3; ++k) {
            const RectOp& tile = rects[3 + k];  // after the scrim, the panel and RULES
            EXPECT_FLOAT_EQ(tile.min.x, left + 133.0f * static_cast<float>(k));
            EXPECT_FLOAT_EQ(tile.max.y - tile.min.y, 47);
            EXPECT_EQ(tile.stroke, k == i ? ACCENT : EDGE);
            EXPECT_EQ(tile.fill, k == i ? EDGE : INK);  // hovered
            EXPECT_EQ(text(tiles[k].first)->colour, k == i ? ACCENT : TEXT);
        }
    }
    EXPECT_TRUE(text("BOT DIFFICULTY"));
}

// The drag fields' texts, in row order.
std::vector<std::string> drag_texts(const Painter& p) {
    std::vector<std::string> out;
    for (const WidgetOp& w : ops_of<WidgetOp>(p)) {
        // Operations are kept in painting order and the rows are painted from top to bottom, so
        // the index is the row number. Other widget kinds are skipped.
        if (w.kind == WidgetKind::DragValue) out.push_back(w.text);
    }
    return out;
}

TEST_F(PanelTest, MatchRulesOpenOnTheDefaults) {
    game_.menu.screen = Screen::MatchRules;
    // Nothing has filled the working copy before the panel is drawn: the first draw puts default
    // rules into it, so tests that read it need a frame first.
    ASSERT_FALSE(game_.menu.profile_edit.rules);
    draw();
    ASSERT_TRUE(game_.menu.profile_edit.rules);
    EXPECT_EQ(*game_.menu.profile_edit.rules, morvel::Rules{});
    EXPECT_EQ(drag_texts(p_), (std::vector<std::string>{"5", "60", "3", "0", "3"}));
    std::vector<std::string> states;
    for (const TextOp& t : ops_of<TextOp>(p_)) {
        if (t.text == "ON" || t.text == "OFF") {
            states.push_back(t.text);
            EXPECT_EQ(t.colour, t.text == "ON" ? ACCENT : MUTED);
        }
    }
    EXPECT_EQ(states, (std::vector<std::string>{"ON", "ON", "OFF", "ON"}));
    for (const char* label : {"Rounds to win", "Round length (s)", "Opening countdown (s)", "Freeze after respawn (s)",
                              "After each round (s)", "Winner can move", "Winner can fire and reload",
                              "Swap sides each round", "More health wins on timeout",
                              "PRACTICE AND PRIVATE ROOMS YOU HOST"}) {
        EXPECT_TRUE(text(label)) << label;
    }
    auto field = widget("Freeze after respawn (s)");
    ASSERT_TRUE(field);
    EXPECT_FLOAT_EQ(field->min.x, left + 277);
    // Rows are 46 apart with the first centred at 143; this is row 3 counted from 0, and the
    // field's top lies 17 above the row's centre.
    EXPECT_FLOAT_EQ(field->min.y, top() + 143 + 46 * 3 - 17);
    EXPECT_FLOAT_EQ(field->max.x - field->min.x, 113);
}

TEST_F(PanelTest, MatchRulesDragsStayInRangeWithTheirDecimals) {
    game_.menu.screen = Screen::MatchRules;
    // Drags the row's field from its centre by `dx` points, one point per frame... in one go.
    auto drag = [&](std::size_t row, float dx) {
        const float y = top() + 143 + 46.0f * static_cast<float>(row);
        const float x = left + 333;
        // Four frames: hover, press, move with the button held, release at the new place. Press
        // and move are separate so that the movement is a difference between two frames with the
        // button down, and the release ends this drag before the next one starts.
        draw([&](ScriptedInput& in) { in.pointer = {x, y}; });
        draw([&](ScriptedInput& in) {
            in.pointer = {x, y};
            in.down = true;
        });
        draw([&](ScriptedInput& in) {
            in.pointer = {x + dx, y};
            in.down = true;
        });
        draw([&](ScriptedInput& in) { in.pointer = {x + dx, y}; });
    };
    drag(0, 100);  // goal 5 + 100 stops at 50
    EXPECT_EQ(game_.menu.profile_edit.rules->goal, 50u);
    // A drag goes on from the clamped value and not from the 105 the pointer asked for: 50 - 80 =
    // -30 stops at 1. From 105 it would have ended at 25.
    drag(0, -80);
    EXPECT_EQ(game_.menu.profile_edit.rules->goal, 1u);
    drag(2, -1);  // countdown 3 - 0.5
    EXPECT_FLOAT_EQ(game_.menu.profile_edit.rules->countdown, 2.5f);
    EXPECT_EQ(drag_texts(p_)[2], "2.5");
    // Half a second a point: 2.5 + 50 = 52.5 stops at 30, shown without a decimal, while 2.5 above
    // keeps its one.
    drag(2, 100);
    EXPECT_FLOAT_EQ(game_.menu.profile_edit.rules->countdown, 30.0f);
    EXPECT_EQ(drag_texts(p_)[2], "30");
    drag(1, 1000);
    EXPECT_FLOAT_EQ(game_.menu.profile_edit.rules->roundTime, 600.0f);
    drag(4, -100);
    EXPECT_FLOAT_EQ(game_.menu.profile_edit.rules->roundEnd, 0.0f);
    EXPECT_EQ(drag_texts(p_), (std::vector<std::string>{"1", "600", "30", "0", "0"}));
    // The live profile is untouched until saved.
    EXPECT_FALSE(game_.profile.rules);
}

TEST_F(PanelTest, RoundsComeBackFromTheirFloatCopy) {
    // Halves round up, so 2.5 gives 3 and not the even 2, while 2.49 gives 2. Negative values and
    // NaN give 0, and 1e10 stops at the largest 32-bit value: converting such floats straight to
    // an unsigned integer is undefined in C++, so they have to be caught before the cast.
    const std::pair<float, std::uint32_t> cases[] = {
        {5.0f, 5}, {2.5f, 3}, {2.49f, 2}, {49.5f, 50}, {0.4f, 0}, {-3.0f, 0}, {std::nanf(""), 0}, {1e10f, 4294967295u},
    };
    for (auto [in, out] : cases) EXPECT_EQ(rounds_from_float(in), out) << in;
}

TEST_F(PanelTest, MatchRulesSwitchesToggleAndSaveOrFallBack) {
    game_.menu.screen = Screen::MatchRules;
    // Back from the rules goes to the panel of this card: 2 is Practice and 1, used further down,
    // PrivateMatch.
    game_.menu.home_card = 2;
    const float switch_x = left + 333;
    auto switch_y = [&](int row) { return top() + 373 + 46.0f * static_cast<float>(row); };
    // The working copy is still empty at this point; the hover frame inside click() fills it with
    // the defaults before the press, so OFF and ON here are those of Rules{}.
    click(switch_x, switch_y(2));  // swap sides: OFF -> ON
    click(switch_x, switch_y(0));  // winner can move: ON -> OFF
    EXPECT_TRUE(game_.menu.profile_edit.rules->swapSides);
    EXPECT_FALSE(game_.menu.profile_edit.rules->postRoundMove);
    EXPECT_EQ(game_.menu.pending_action, UiAction::None);

    // SAVE RULES: on the next frame, valid edited rules become the profile's and reach the
    // file, with one click cue, and Back returns to Practice, where the rules were opened from.
    click(left + 151 + 120, top() + 565 + 27);
    // Emptied first, so the single Click cue below has to come from this advance().
    game_.effects.sound_queue.clear();
    advance();
    ASSERT_TRUE(game_.profile.rules);
    EXPECT_TRUE(game_.profile.rules->swapSides);
    EXPECT_FALSE(game_.profile.rules->postRoundMove);
    EXPECT_NE(saved_profile().find("\"swapSides\":true"), std::string::npos);
    EXPECT_EQ(game_.menu.screen, Screen::Practice);
    EXPECT_EQ(game_.effects.sound_queue, std::vector<Cue>{Cue::Click});

    // Rules that fail the checks (a tick rate no screen edits) are dropped on saving.
    game_.menu.screen = Screen::MatchRules;
    game_.menu.profile_edit.rules->tickRate = 7;
    // The profile still holds the valid rules saved above. They are not kept as a fallback: saving
    // rules that fail the checks leaves the profile with none.
    click(left + 151 + 120, top() + 565 + 27);
    advance();
    EXPECT_FALSE(game_.profile.rules);
    EXPECT_NE(saved_profile().find("\"rules\":null"), std::string::npos);
    EXPECT_EQ(game_.menu.screen, Screen::Practice);

    // DEFAULTS: the profile's rules become none, saved, and Back (to PrivateMatch from there).
    game_.menu.screen = Screen::MatchRules;
    game_.menu.home_card = 1;
    // Rules equal to the defaults are still not the same as none, so both copies are set to give
    // DEFAULTS something to clear.
    game_.profile.rules = morvel::Rules{};
    game_.menu.profile_edit.rules = morvel::Rules{};
    click(left + 70, top() + 565 + 27);
    advance();
    EXPECT_FALSE(game_.profile.rules);
    EXPECT_EQ(game_.menu.pending_action, UiAction::None);
    EXPECT_EQ(game_.menu.screen, Screen::PrivateMatch);
    EXPECT_NE(saved_profile().find("\"rules\":null"), std::string::npos);
}

TEST_F(PanelTest, SettingsSliderTextsAndRowsKeepTheirDistanceFromTheBottom) {
    for (bool in_match : {false, true}) {
        SCOPED_TRACE(in_match);
        game_.menu.screen = Screen::Settings;
        game_.match.active = in_match;
        // Values picked for their printing: sensitivity and volume show two decimals even for 1,
        // and 72.4 degrees is shown as 72.
        game_.menu.profile_edit.sensitivity = 1.0f;
        game_.menu.profile_edit.fov = 72.4f;
        game_.menu.profile_edit.volume = 0.55f;
        draw();
        const float h = in_match ? 424 : 603;
        // The panel's bottom edge less 303: 450 + 301.5 - 303 = 448.5 in the menu and 450 + 212 -
        // 303 = 359 in a match. The name and address fields above are left out in a match, which
        // shortens the panel, so offsets from the top would not hold for both.
        const float y0 = H / 2 + h / 2 - 303;
        struct Row {
            const char* label;
            const char* value;
            float y;
        };
        const Row rows[] = {
            {"Mouse sensitivity", "1.00", y0}, {"Field of view", "72\u00B0", y0 + 50}, {"Sound volume", "0.55", y0 + 100}};
        for (const Row& r : rows) {
            auto label = text(r.label);
            auto value = text(r.value);
            ASSERT_TRUE(label && value) << r.label;
            EXPECT_FLOAT_EQ(label->at.y, r.y);
            EXPECT_FLOAT_EQ(value->at.y, r.y);
            EXPECT_FLOAT_EQ(value->at.x, left + 390);
        }
        EXPECT_FLOAT_EQ(text("Anti-aliasing")->at.y, y0 + 150);
        EXPECT_EQ(text("DISPLAY NAME").has_value(), !in_match);
        EXPECT_EQ(text("SERVER ADDRESS").has_value(), !in_match);
        EXPECT_EQ(widget("Player name").has_value(), !in_match);
        EXPECT_EQ(widget("Server address").has_value(), !in_match);
    }
}

TEST_F(PanelTest, AntiAliasingFlipsTheWorkingCopyAtOnce) {
    game_.menu.screen = Screen::Settings;
    const float y0 = top() + 603 - 303;
    draw();
    EXPECT_TRUE(text("4\u00D7 MSAA"));
    click(left + 264 + 63, y0 + 150);
    EXPECT_FALSE(game_.menu.profile_edit.antialias);
    EXPECT_TRUE(game_.profile.antialias);  // only SAVE SETTINGS applies it
    EXPECT_EQ(game_.menu.pending_action, UiAction::None);
    draw();
    EXPECT_TRUE(text("OFF"));
    EXPECT_FALSE(text("4\u00D7 MSAA"));
}

TEST_F(PanelTest, SettingsSaveANameAndRefuseAnEmptyOne) {
    // Settings is opened through the stored action and advance(), not by setting the screen as
    // other tests do, so the loop's own step into the screen is part of the test.
    game_.menu.pending_action = UiAction::Navigate;
    game_.menu.action_target = Screen::Settings;
    advance();
    ASSERT_EQ(game_.menu.screen, Screen::Settings);
    const float name_y = top() + 129 + 21;
    const float save_y = top() + 603 - 303 + 214 + 28;

    // Focus selects the name: typing replaces it. Enter submits.
    click(left + 100, name_y);
    // The outer spaces go, the inner run becomes one space and the exclamation mark is dropped by
    // the time the name is saved, which gives Ace of Spades.
    draw([&](ScriptedInput& in) { in.typed = "  Ace   of Spades!"; });
    draw([&](ScriptedInput& in) { in.enter = true; });
    EXPECT_EQ(game_.menu.pending_action, UiAction::SaveSettings);
    advance();
    EXPECT_EQ(game_.menu.screen, Screen::Home);
    EXPECT_EQ(game_.profile.name, "Ace of Spades");
    EXPECT_NE(saved_profile().find("\"name\":\"Ace of Spades\""), std::string::npos);

    // An empty name is refused: the message shows and nothing is stored.
    game_.menu.pending_action = UiAction::Navigate;
    game_.menu.action_target = Screen::Settings;
    advance();
    click(left + 100, name_y);
    // One backspace empties the field because focus has selected the whole name, not just its last
    // letter.
    draw([&](ScriptedInput& in) { in.backspaces = 1; });
    EXPECT_EQ(game_.menu.profile_edit.name, "");
    click(left + 195, save_y);
    EXPECT_EQ(game_.menu.pending_action, UiAction::SaveSettings);
    advance();
    EXPECT_EQ(game_.menu.screen, Screen::Settings);
    EXPECT_EQ(game_.profile.name, "Ace of Spades");
    draw();
    auto status = text("Enter a name and a valid server address.");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->colour, ALERT);
    EXPECT_FLOAT_EQ(status->at.y, top() + 603 - 303 + 191);
    EXPECT_NE(saved_profile().find("\"name\":\"Ace of Spades\""), std::string::npos);
}

TEST_F(PanelTest, ControlsRows) {
    game_.menu.screen = Screen::Controls;
    draw();
    // Every row of the one controls table, in its order.
    const auto& rows = controls::bindings;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const float y = top() + 107 + 38.0f * static_cast<float>(i);
        auto action = text(rows[i].action);
        auto keys = text(rows[i].keys);
        ASSERT_TRUE(action && keys) << rows[i].action;
        EXPECT_FLOAT_EQ(action->at.y, y);
        EXPECT_EQ(keys->anchor, Anchor::RightCenter);
        EXPECT_EQ(keys->colour, ACCENT);
        EXPECT_FLOAT_EQ(keys->at.x, left + 390);
    }
    auto separators = ops_of<RectOp>(p_);
    EXPECT_EQ(separators.size(), 2u + rows.size());
    EXPECT_FLOAT_EQ(separators.back().min.y, top() + 107 + 38.0f * static_cast<float>(rows.size() - 1) + 19);
    EXPECT_FLOAT_EQ(text("The amber bar shows your stamina.")->at.y, top() + 659);

    // In a small window a separator keeps one point, so no row loses its line.
    next_frame(p_);
    // At a scale of 0.5 anything less than two units thick comes out under one point, which is why
    // the separators need a lower limit. The canvas is built by hand because draw() uses scale 1.
    UiCanvas small{0, p_, 1200, 900, 0.5f};
    draw_panel(small, ui_state(game_));
    auto thin = ops_of<RectOp>(p_);
    ASSERT_EQ(thin.size(), 2u + rows.size());
    for (std::size_t i = 2; i < thin.size(); ++i) EXPECT_FLOAT_EQ(thin[i].max.y - thin[i].min.y, 1.0f);
}

TEST_F(PanelTest, MapPlansEverySolidAndBothSpawns) {
    game_.menu.screen = Screen::MapView;
    draw();
    auto rects = ops_of<RectOp>(p_);
    const auto solids = morvel::arena::boxes();
    ASSERT_EQ(rects.size(), 3u + solids.size());  // scrim, panel, map area, solids
    EXPECT_EQ(rects[2].fill, INK);
    const float cx = left + 195, cy = top() + 250;
    for (std::size_t i = 0; i < solids.size(); ++i) {
        const morvel::Solid& s = solids[i];
        const RectOp& r = rects[3 + i];
        // The plan is turned: world axis 2 runs across and axis 0 runs down, at 9.5 points a unit.
        // A solid centred at 10 on axis 2 and 4 wide starts at (10 - 2) * 9.5 = 76 right of the
        // centre.
        EXPECT_FLOAT_EQ(r.min.x, cx + (s.center[2] - s.size[2] / 2) * 9.5f);
        EXPECT_FLOAT_EQ(r.min.y, cy + (s.center[0] - s.size[0] / 2) * 9.5f);
        const Rgba want = s.kind == "wall"        ? EDGE
                          : s.kind == "crate"     ? Rgba{200, 165, 125, 255}
                          : s.kind == "container" ? Rgba{189, 121, 78, 255}
                                                  : MUTED;
        EXPECT_EQ(r.fill, want) << s.kind;
    }
    auto spawns = ops_of<CircleOp>(p_);
    ASSERT_EQ(spawns.size(), 2u);
    // 142.5 = 15 * 9.5, so both spawns lie 15 units from the middle, on opposite sides.
    EXPECT_FLOAT_EQ(spawns[0].centre.x, cx - 142.5f);
    EXPECT_FLOAT_EQ(spawns[1].centre.x, cx + 142.5f);
    EXPECT_EQ(spawns[0].colour, ACCENT);
    EXPECT_TRUE(text("Move toward the stepped crates and hold"));
    EXPECT_TRUE(text("Space to climb onto the containers."));
}

TEST_F(PanelTest, MatchMenuLinePerMode) {
    const std::pair<const char*, const char*> cases[] = {
        {"ranked", "The duel is live. Leaving may count as a loss."},
        {"practice", "Practice is paused."},
        {"p2p", "Your opponent is still playing."},
        {"dedicated", "Your opponent is still playing."},
    };
    for (auto [mode, line] : cases) {
        game_.menu.screen = Screen::MatchMenu;
        game_.match.active = true;
        game_.match.mode = mode;
        draw();
        auto t = text(line);
        ASSERT_TRUE(t) << mode;
        EXPECT_FLOAT_EQ(t->at.y, top() + 105);
    }
}

TEST_F(PanelTest, WithTheConsoleOpenNothingIsStored) {
    game_.menu.screen = Screen::Practice;
    game_.console.open = true;
    // Built by hand because draw() has no way to set the painter's disabled flag, which goes in
    // after next_frame() starts the frame. The point is START DUEL, which stores StartPractice
    // when the painter is enabled, so None shows that the flag holds back the click.
    next_frame(p_);
    p_.disabled = true;
    p_.input.pointer = {left + 195, top() + 227};
    p_.input.clicked = true;
    UiCanvas c{0, p_, W, H, 1};
    draw_panel(c, ui_state(game_));
    EXPECT_EQ(game_.menu.pending_action, UiAction::None);
}

}  // namespace
