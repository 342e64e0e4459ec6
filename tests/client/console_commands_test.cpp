// The console's commands: every reply and error of the runner, where commands are refused,
// the rings' limits, and the argument parsers.
#include "console/commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "game/game.h"
#include "morvel_base/unicode.h"
#include "setup.h"
#include "ui/screens/console_window.h"

namespace {

using Kind = ConsoleLineKind;
using Line = std::pair<ConsoleLineKind, std::string>;

// Where a line is run.
enum class Where { Lobby, Practice, Ranked, P2p, Dedicated };

// Builds a new game with a default profile for one place a line can be run. The mode name is what
// later decides which commands are refused, so the strings here must be the ones start_match
// understands; Lobby has none.
Game game_in(Where where) {
    Game game = Game::with_profile(Profile{});
    const char* mode = where == Where::Practice    ? "practice"
                       : where == Where::Ranked    ? "ranked"
                       : where == Where::P2p       ? "p2p"
                       : where == Where::Dedicated ? "dedicated"
                                                   : nullptr;
    // A null mode means Lobby, where no match is started. That is what makes status answer "no
    // active match" and getpos answer with an error.
    if (mode) game::start_match(game, 0, {"Ace", "Bot"}, mode, morvel::Rules{});
    return game;
}

// Runs `line` and returns the lines it added after its echo.
std::vector<Line> run(Game& game, const std::string& line) {
    // The new lines are found by position: all that lies past the old size was added by this call.
    // This holds only while nothing is removed from the front, so a line containing clear must not
    // go through this helper: after clear the old size can lie past the new end. The clear test
    // calls run_command itself for that reason.
    const std::size_t before = game.console.lines.size();
    game.console.command_text = line;
    console::run_command(ui::command_scope(ui_state(game)));
    // The field is emptied whatever the outcome, be it a reply, an error or a line of nothing but
    // spaces.
    EXPECT_TRUE(game.console.command_text.empty());
    std::vector<Line> out(game.console.lines.begin() + static_cast<std::ptrdiff_t>(before), game.console.lines.end());
    // Two inputs get here with nothing to show: a blank line, which adds no echo, and any line run
    // once the ring is full, since dropping old lines keeps the size where it was. front() below
    // needs at least one element.
    if (out.empty()) return out;
    // The echo comes before all output of the line. It is checked here and then removed, so the
    // tables of expected lines hold only replies, errors and listings.
    EXPECT_EQ(out.front().first, Kind::Echo);
    out.erase(out.begin());
    return out;
}

// Ends the count line of every help, find and cmdlist reply, after the bullet.
const std::string kHint = "Append 1 or 0 to enable or disable a switch.";

TEST(ConsoleCommands, RepliesAndErrors) {
    struct Case {
        Where where;
        std::string line;
        std::vector<Line> lines;
    };
    // A reply names the command by its full name even when an alias was typed. A switch without an
    // argument toggles from its starting value, so "fps" gives 1 but "viewmodel" gives 0. The
    // commands that take a number do not toggle: "impact_time" alone replies with 4 s and
    // "timescale" alone with 1x.
    const Case cases[] = {
        // Names and aliases are matched after lower-casing.
        {Where::Lobby, "FPS", {{Kind::Reply, "cl_showfps = 1"}}},
        {Where::Lobby, "Cl_ShowFps ON", {{Kind::Reply, "cl_showfps = 1"}}},
        {Where::Lobby, "fps 2", {{Kind::Error, "Expected 0\u20131, on, off or toggle."}}},
        {Where::Lobby, "showfps false", {{Kind::Reply, "cl_showfps = 0"}}},
        {Where::Lobby, "pos toggle", {{Kind::Reply, "cl_showpos = 1"}}},
        {Where::Lobby, "net", {{Kind::Reply, "net_graph = 1"}}},
        {Where::Lobby, "tracers true", {{Kind::Reply, "sv_showtracers = 1"}}},
        {Where::Lobby, "HITBOX_WIREFRAME", {{Kind::Reply, "sv_showhitboxes = 1"}}},
        {Where::Lobby, "r_drawclipbrushes 1", {{Kind::Reply, "show_collision = 1"}}},
        {Where::Lobby, "bullet_impacts 2", {{Kind::Reply, "sv_showimpacts = 2"}}},
        {Where::Lobby, "impacts 3", {{Kind::Error, "Expected 0\u20132, on, off or toggle."}}},
        {Where::Lobby, "map_wireframe 2", {{Kind::Reply, "mat_wireframe = 2"}}},
        // The model and the HUD are shown at start: a toggle hides them.
        {Where::Lobby, "viewmodel", {{Kind::Reply, "r_drawviewmodel = 0"}}},
        {Where::Lobby, "hud 0", {{Kind::Reply, "cl_drawhud = 0"}}},
        {Where::Lobby, "impact_time", {{Kind::Reply, "sv_showimpacts_time = 4 s"}}},
        {Where::Lobby, "impact_time 12.5", {{Kind::Reply, "sv_showimpacts_time = 12.5 s"}}},
        {Where::Lobby, "impact_time 0.05", {{Kind::Error, "Expected a number from 0.1 to 30."}}},
        {Where::Lobby, "clearimpacts", {{Kind::Reply, "Impact markers cleared."}}},
        {Where::Lobby, "reset", {{Kind::Reply, "Debug settings reset."}}},
        {Where::Lobby, "status", {{Kind::Reply, "Zazuzidodo \u2022 no active match"}}},
        {Where::Lobby, "getpos", {{Kind::Error, "Join a match to inspect position."}}},
        {Where::Lobby, "Nope now", {{Kind::Error, "Unknown command 'nope'. Type help to see commands."}}},
        // Refused: practice-only commands outside practice, unranked ones in ranked play.
        {Where::Lobby, "timescale 0.5", {{Kind::Error, "host_timescale requires an active practice match."}}},
        {Where::Lobby, "freeze_bot", {{Kind::Error, "bot_stop requires an active practice match."}}},
        {Where::P2p, "restart", {{Kind::Error, "mp_restartgame requires an active practice match."}}},
        {Where::Ranked, "hud 0", {{Kind::Error, "cl_drawhud is disabled in ranked play."}}},
        {Where::Ranked, "wireframe", {{Kind::Error, "mat_wireframe is disabled in ranked play."}}},
        {Where::Ranked, "fps", {{Kind::Reply, "cl_showfps = 1"}}},
        {Where::Dedicated, "hitboxes", {{Kind::Reply, "sv_showhitboxes = 1"}}},
        {Where::P2p, "impacts", {{Kind::Reply, "sv_showimpacts = 1"}}},
        // Practice.
        {Where::Practice, "timescale 0.5", {{Kind::Reply, "host_timescale = 0.5x"}}},
        {Where::Practice, "timescale", {{Kind::Reply, "host_timescale = 1x"}}},
        {Where::Practice, "timescale 3", {{Kind::Error, "Expected a number from 0.1 to 2."}}},
        {Where::Practice, "freeze_bot on", {{Kind::Reply, "bot_stop = 1"}}},
        {Where::Practice, "restart", {{Kind::Reply, "Restarting practice."}}},
        // Parts run in order; a failing part does not stop the next; empty parts are skipped.
        {Where::Lobby,
         " fps 1 ;; bogus ; hud off ",
         {{Kind::Reply, "cl_showfps = 1"},
          {Kind::Error, "Unknown command 'bogus'. Type help to see commands."},
          {Kind::Reply, "cl_drawhud = 0"}}},
        // help: the name padded to 21, the help, the kind's tag; then the count.
        {Where::Lobby,
         "help hitbox",
         {{Kind::Listing, "sv_showhitboxes       Outline opponent body and head volumes [unranked]"},
          {Kind::Reply, "1 match  \u2022  " + kHint}}},
        {Where::Lobby,
         "help WIRE",  // an alias's text matches too (hitbox_wireframe)
         {{Kind::Listing, "sv_showhitboxes       Outline opponent body and head volumes [unranked]"},
          {Kind::Listing, "mat_wireframe         Map triangles \u2022 1 overlay, 2 wire only [unranked]"},
          {Kind::Reply, "2 matches  \u2022  " + kHint}}},
        {Where::Lobby,
         "find bot",  // "both players" in a help text
         {{Kind::Listing, "sv_showimpacts        Mark shot endpoints \u2022 1 both players, 2 local only [unranked]"},
          {Kind::Listing, "bot_stop              Freeze the practice bot [practice]"},
          {Kind::Reply, "2 matches  \u2022  " + kHint}}},
        {Where::Lobby,
         "cmdlist frame rate",
         {{Kind::Listing, "cl_showfps            Show frame rate and frame time"},
          {Kind::Reply, "1 match  \u2022  " + kHint}}},
        {Where::Lobby, "help zebra", {{Kind::Reply, "0 matches  \u2022  " + kHint}}},
    };
    // Each row gets a game of its own. Toggles depend on the value before them, so with a shared
    // game the expected replies would change with the order of the rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Game game = game_in(c.where);
        EXPECT_EQ(run(game, c.line), c.lines);
        // Stops before front() is called on an empty deque. The check after it also relies on a
        // new game having no console lines, which makes the echo the first one.
        ASSERT_FALSE(game.console.lines.empty());
        // The echo shows the trimmed line as typed.
        EXPECT_EQ(game.console.lines.front().second, "> " + std::string(morvel::trim_unicode_space(c.line)));
    }
}

TEST(ConsoleCommands, SettingsFollowTheReplies) {
    Game game = game_in(Where::Lobby);
    // Eight parts in one line. "fps", "collision", "pos" and "hitboxes" have no argument and
    // toggle from off to on. "hud 0" and "viewmodel off" are stored inverted, as hidden flags that
    // become true. 0.1 is the lowest impact time accepted.
    run(game, "fps; hud 0; viewmodel off; wireframe 2; impact_time 0.1; collision; pos; hitboxes");
    EXPECT_TRUE(game.console.cl_showfps);
    EXPECT_TRUE(game.console.hud_hidden);
    EXPECT_TRUE(game.console.viewmodel_hidden);
    EXPECT_EQ(game.console.mat_wireframe, 2);
    // Exact comparison is intended: the text 0.1 must parse to the same float as the literal 0.1f.
    EXPECT_EQ(game.console.impacts_time, 0.1f);
    EXPECT_TRUE(game.console.show_collision);
    EXPECT_TRUE(game.console.cl_showpos);
    EXPECT_TRUE(game.console.sv_showhitboxes);
    // The HUD stays hidden into the next practice match.
    game::start_match(game, 0, {"Ace", "Bot"}, "practice", morvel::Rules{});
    EXPECT_TRUE(game.console.hud_hidden);

    // Refused commands and bad arguments change nothing.
    game.console.time_scale = 0.5f;
    // A practice match is running, so timescale is allowed here and it is the arguments that fail:
    // 0.05 is below 0.1, nan is no number, 7 is above 2 and 2 is above 1. Each setting must keep
    // its earlier value, with no clamping to the nearest limit.
    run(game, "timescale 0.05; timescale nan; wireframe 7; fps 2");
    EXPECT_EQ(game.console.time_scale, 0.5f);
    EXPECT_EQ(game.console.mat_wireframe, 2);
    EXPECT_TRUE(game.console.cl_showfps);
    // In ranked play the same settings are refused by mode, although the arguments are good. The
    // HUD was hidden before this match and "hud 1" must not bring it back.
    game::start_match(game, 0, {"Ace", "Rival"}, "ranked", morvel::Rules{});
    run(game, "hud 1; tracers 1");
    EXPECT_TRUE(game.console.hud_hidden);
    EXPECT_FALSE(game.console.sv_showtracers);

    // Gives the reset something to empty. The match is still the ranked one, so this also shows
    // that debug_reset is accepted there, unlike the commands that change single debug views.
    game.console.net_graph_history = {1.0f, 2.0f};
    game.console.impact_markers.resize(3);
    run(game, "debug_reset");
    // The defaults are read from a new game instead of being repeated as numbers, so a changed
    // default needs no edit here.
    const Game fresh = Game::with_profile(Profile{});
    EXPECT_EQ(game.console.impacts_time, fresh.console.impacts_time);
    EXPECT_EQ(game.console.time_scale, fresh.console.time_scale);
    EXPECT_EQ(game.console.mat_wireframe, 0);
    EXPECT_FALSE(game.console.cl_showfps || game.console.cl_showpos || game.console.show_collision || game.console.sv_showhitboxes);
    EXPECT_FALSE(game.console.hud_hidden || game.console.viewmodel_hidden);
    EXPECT_TRUE(game.console.impact_markers.empty());
    EXPECT_TRUE(game.console.net_graph_history.empty());
}

TEST(ConsoleCommands, RestartStoresTheActionForTheFrameLoop) {
    Game game = game_in(Where::Practice);
    run(game, "mp_restartgame");
    // The command only leaves the action in pending_action. No frame runs in this test, so nothing
    // has consumed it yet.
    EXPECT_EQ(game.menu.pending_action, UiAction::StartPractice);
}

TEST(ConsoleCommands, MarkersFollowImpactsAndTracers) {
    // One marker of each side, told apart by the local flag alone; the second keeps the flag's
    // default. The row for "impacts 2" keeps one of the two, so it depends on that default being
    // false.
    ImpactMarker mine;
    mine.local = true;
    ImpactMarker theirs;
    struct Case {
        std::string line;
        std::uint8_t impacts;  // before
        bool tracers;          // before
        std::size_t kept;      // of one local and one opponent marker
    };
    // Markers are dropped only when neither impacts nor tracers need them. With impacts at 1,
    // "tracers 0" keeps both markers; with impacts at 0 it drops both. "clear_impacts" drops them
    // whatever the settings are.
    const Case cases[] = {
        {"impacts 2", 1, false, 1},  // local only from now on
        {"impacts 0", 1, false, 0},  // nothing shows markers any more
        {"impacts 0", 1, true, 2},   // tracers still use them
        {"tracers 0", 0, true, 0},
        {"tracers 0", 1, true, 2},
        {"tracers 1", 0, false, 2},
        {"clear_impacts", 1, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Game game = game_in(Where::Practice);
        // The state before the command is written straight into the fields, since setting it
        // through commands could already remove markers.
        game.console.sv_showimpacts = c.impacts;
        game.console.sv_showtracers = c.tracers;
        game.console.impact_markers = {mine, theirs};
        run(game, c.line);
        EXPECT_EQ(game.console.impact_markers.size(), c.kept);
    }
    Game game = game_in(Where::Lobby);
    game.console.net_graph = true;
    // The graph is already on when "net 1" runs, so the history is emptied even if the value does
    // not change. It is filled again for each line to make the second check independent of the
    // first.
    for (const char* line : {"net 1", "net 0"}) {
        game.console.net_graph_history = {30.0f};
        run(game, line);
        EXPECT_TRUE(game.console.net_graph_history.empty()) << line;
    }
}

TEST(ConsoleCommands, StatusInPracticeAndOnline) {
    Game practice = game_in(Where::Practice);
    // Both rows of the status are one Reply whose text holds a line break, so the reply takes a
    // single place in the ring.
    EXPECT_EQ(run(practice, "status"),
              (std::vector<Line>{{Kind::Reply,
                                  "Zazuzidodo / practice / round 1 Countdown / 0\u20130 / first to 5\n"
                                  "120 Hz simulation \u2022 speed 1.00x \u2022 bot active"}}));
    // The values are set directly to show where each part of the text comes from: 0.25 is printed
    // with two decimals, the score {2, 1} as 2–1, and the bot flag turns "active" into "stopped".
    practice.console.time_scale = 0.25f;
    practice.console.bot_stop = true;
    practice.match.state.round = 3;
    practice.match.state.phase = morvel::Phase::live;
    practice.match.state.score = {2, 1};
    EXPECT_EQ(run(practice, "status").at(0).second,
              "Zazuzidodo / practice / round 3 Live / 2\u20131 / first to 5\n"
              "120 Hz simulation \u2022 speed 0.25x \u2022 bot stopped");

    // In an online match the second row changes: speed and bot give way to the snapshot rate, the
    // round trip time and the rewind limit, here 30, 48 and 150.
    Game online = game_in(Where::Dedicated);
    online.match.ping_ms = 48;
    online.match.rules.snapshotRate = 30;
    online.match.rules.maxRewindMs = 150;
    online.match.state.phase = morvel::Phase::roundEnd;
    EXPECT_EQ(run(online, "status").at(0).second,
              "Zazuzidodo / dedicated / round 1 RoundEnd / 0\u20130 / first to 5\n"
              "120 Hz simulation \u2022 30 Hz scheduled updates \u2022 48 ms RTT \u2022 rewind limit 150 ms");
    // Only the part that depends on the phase is searched for; the rest of the text was compared
    // in full above.
    online.match.state.phase = morvel::Phase::finished;
    EXPECT_NE(run(online, "status").at(0).second.find("round 1 Finished"), std::string::npos);
}

TEST(ConsoleCommands, GetposPrintsThePredictedPlayerAndTheView) {
    Game game = game_in(Where::Ranked);
    game.match.predicted.x = 1.234f;
    game.match.predicted.y = 0.5f;
    game.match.predicted.z = -3.456f;
    // Speed is taken over x and z only: the square root of 3² + 4² is 5.00. With vy included it
    // would come to about 10.30.
    game.match.predicted.vx = 3.0f;
    game.match.predicted.vy = -9.0f;  // falling does not count
    game.match.predicted.vz = 4.0f;
    // The printed yaw is look plus sway, converted to degrees: 1.5 + 0.0707963 is about 1.5707963,
    // which gives 90.0.
    game.input_sampler.look_yaw = 1.5f;
    game.input_sampler.sway_yaw = 0.0707963f;  // with the look, pi / 2
    // About -10 degrees in radians. Free look must be part of the printed pitch, as nothing else
    // sets a pitch here.
    game.input_sampler.free_look_pitch = -0.17453292f;
    EXPECT_EQ(run(game, "getpos"),
              (std::vector<Line>{{Kind::Reply, "pos  1.23  0.50  -3.46   yaw 90.0\u00B0   pitch -10.0\u00B0   5.00 m/s"}}));
}

TEST(ConsoleCommands, ClearRunsInOrderWithTheRestOfTheLine) {
    Game game = game_in(Where::Lobby);
    // Leaves an echo and a reply behind, so clear has older lines to remove.
    run(game, "fps");
    game.console.command_text = "clear; status";
    console::run_command(ui::command_scope(ui_state(game)));
    // The echo of the line itself is gone too, because it is added before the first part runs.
    // Only what follows clear remains.
    EXPECT_EQ(game.console.lines, (std::deque<Line>{{Kind::Reply, "Zazuzidodo \u2022 no active match"}}));
    game.console.command_text = "status; clear";
    console::run_command(ui::command_scope(ui_state(game)));
    EXPECT_TRUE(game.console.lines.empty());
}

TEST(ConsoleCommands, RingsKeepTheNewest) {
    Game game = game_in(Where::Lobby);
    // 300 lines go into a ring of 256, so the oldest 44, numbered 0 to 43, fall out and 44 becomes
    // the front.
    for (int i = 0; i < 300; ++i) console::push_line(game.console, Kind::Reply, std::to_string(i));
    ASSERT_EQ(game.console.lines.size(), console::max_console_lines);
    EXPECT_EQ(game.console.lines.front().second, "44");
    EXPECT_EQ(game.console.lines.back().second, "299");

    // The number makes each line differ from the one before, so none is skipped as a repeat. 70
    // lines into a history of 64 leave 6 to 69. The output ring is already full at this point and
    // must stay at its limit.
    for (int i = 0; i < 70; ++i) run(game, "help " + std::to_string(i));
    ASSERT_EQ(game.console.history.size(), console::max_console_history);
    EXPECT_EQ(game.console.history.front(), "help 6");
    EXPECT_EQ(game.console.history.back(), "help 69");
    EXPECT_EQ(game.console.lines.size(), console::max_console_lines);
}

TEST(ConsoleCommands, HistoryKeepsALineOnceAndEndsBrowsing) {
    Game game = game_in(Where::Lobby);
    // Puts the console in the middle of browsing, with a typed line set aside. Running any line
    // must end that: the cursor becomes empty and the stash is dropped.
    game.console.history_cursor = 0;
    game.console.history_stash = "typed";
    run(game, "  fps  ");
    EXPECT_FALSE(game.console.history_cursor);
    EXPECT_TRUE(game.console.history_stash.empty());
    run(game, "fps");
    // The first line was stored trimmed, so the second "fps" equals the newest entry and is not
    // added again.
    EXPECT_EQ(game.console.history, (std::deque<std::string>{"fps"}));
    run(game, "hud");
    run(game, "fps");
    // Only a repeat of the newest entry is skipped. With "hud" in between, "fps" is stored a
    // second time.
    EXPECT_EQ(game.console.history, (std::deque<std::string>{"fps", "hud", "fps"}));
    // Nothing but spaces is no line: no echo, no history.
    const std::size_t lines = game.console.lines.size();
    run(game, " \t ");
    EXPECT_EQ(game.console.lines.size(), lines);
    EXPECT_EQ(game.console.history.size(), 3u);
}

TEST(ConsoleCommands, LevelArguments) {
    struct Case {
        std::string text;
        std::uint8_t current, max;
        int value;  // -1: the error
    };
    // An empty argument toggles like the word itself: any value above 0 becomes 0, and 0 becomes
    // 1, never the maximum, as "toggle" from 2 and "TOGGLE" from 0 show. Digits are matched as
    // text and not read as numbers, which is why "01" and "1.0" are refused.
    const Case cases[] = {
        {"", 0, 1, 1},     {"", 1, 1, 0},     {"toggle", 2, 2, 0}, {"TOGGLE", 0, 2, 1}, {"0", 1, 1, 0},
        {"1", 0, 1, 1},    {"on", 0, 1, 1},   {"True", 0, 1, 1},   {"off", 1, 1, 0},    {"false", 1, 2, 0},
        {"2", 0, 2, 2},    {"2", 0, 1, -1},   {"3", 0, 2, -1},     {"yes", 0, 1, -1},   {"01", 0, 1, -1},
        {"1.0", 0, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = console::parse_level_arg(c.text, c.current, c.max);
        if (c.value < 0) {
            ASSERT_FALSE(r);
            // The error names the range of the command at hand. The table uses only 1 and 2 as
            // maximum, so two texts cover it.
            EXPECT_EQ(r.failure().detail, c.max == 2 ? "Expected 0\u20132, on, off or toggle."
                                                     : "Expected 0\u20131, on, off or toggle.");
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, c.value);
        }
    }
}

TEST(ConsoleCommands, NumberArguments) {
    struct Case {
        std::string text;
        float value;  // NaN: refused
    };
    // Marks the rows that must be refused. NaN equals nothing, itself included, so the loop has to
    // test for it with isnan.
    const float no = std::nanf("");
    // Both limits, 0.1 and 2, are accepted. The range is checked on the rounded float: floats just
    // above 2 are about 0.00000024 apart, so 2.0000001 becomes 2 and passes, while 2.01 does not.
    // Spaces around the number and one plus sign are allowed; hexadecimal, a bare exponent, a
    // decimal comma and text after the number are not.
    const Case cases[] = {
        {"0.5", 0.5f},     {" 0.5 ", 0.5f},  {"2", 2.0f},  {"0.1", 0.1f}, {".5", 0.5f}, {"+1.5", 1.5f},
        {"1e0", 1.0f},     {"5E-1", 0.5f},
        {"2.0000001", 2.0f},  // the nearest f32 is 2 itself
        {"0x1", no},       {"1e", no},       {"inf", no},  {"-inf", no},  {"nan", no},  {"NaN", no},
        {"infinity", no},  {"", no},         {"abc", no},  {"1.5x", no},  {"1 2", no},  {"+-1", no},
        {"--1", no},       {"++1", no},      {"2.01", no}, {"0.09", no},  {"-1", no},   {"1,5", no},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = console::parse_number_arg(c.text, 0.1f, 2.0f);
        if (std::isnan(c.value)) {
            ASSERT_FALSE(r) << *r;
            EXPECT_EQ(r.failure().detail, "Expected a number from 0.1 to 2.");
        } else {
            ASSERT_TRUE(r) << r.failure().detail;
            EXPECT_EQ(*r, c.value);
        }
    }
    // The limits in the message come from the arguments, here 30 in place of 2.
    EXPECT_EQ(console::parse_number_arg("31", 0.1f, 30.0f).failure().detail, "Expected a number from 0.1 to 30.");
}

TEST(ConsoleCommands, TableRowsAndLookups) {
    // Adding or removing a command means changing this number as well as the line count and the
    // "20 matches" text at the end of this test.
    EXPECT_EQ(console::commands.size(), 20u);
    for (const ConsoleCommand& c : console::commands) {
        SCOPED_TRACE(c.name);
        // Comparing addresses shows that the lookup returns this very row. A name or alias used by
        // two commands would make one of them fail here.
        EXPECT_EQ(console::find_command(c.name), &c);
        for (std::string_view alias : c.aliases) {
            // Unused alias places are empty strings. They are skipped because looking up an empty
            // name must find nothing, as checked below.
            if (!alias.empty()) {
                EXPECT_EQ(console::find_command(alias), &c);
            }
        }
        // An empty filter matches every command.
        EXPECT_TRUE(console::command_matches("", c));
        EXPECT_NE(c.run, nullptr);
    }
    EXPECT_EQ(console::find_command(""), nullptr);
    EXPECT_EQ(console::find_command("FPS"), nullptr);  // the runner lower-cases first
    Game game = game_in(Where::Lobby);
    const std::vector<Line> all = run(game, "help");
    // Without a filter help lists all 20 commands and then adds the count line.
    ASSERT_EQ(all.size(), 21u);
    EXPECT_EQ(all.back().second, "20 matches  \u2022  " + kHint);
}

// Lines are trimmed and words split at Unicode white space, read by the one UTF-8 decoder: a
// malformed part is text, never white space, and never takes the bytes after it.
TEST(ConsoleCommands, WordsSplitAtUnicodeSpace) {
    struct Case {
        std::string line, echo;
        std::vector<Line> lines;
    };
    // White space at the ends is removed from the echo, but inside the line it stays as typed. "@"
    // is 0x40, whose low six bits are zero, so a decoder that took it as a continuation byte would
    // read U+2000 and split the word. 0xC2 also expects another byte, yet the space after it must
    // still separate two words.
    const Case cases[] = {
        {"\u00A0 fps 1\u3000\t", "> fps 1", {{Kind::Reply, "cl_showfps = 1"}}},
        {"fps\u2003on ", "> fps\u2003on", {{Kind::Reply, "cl_showfps = 1"}}},
        {"hud\u00850\u205F;\u1680pos\u2028", "> hud\u00850\u205F;\u1680pos",
         {{Kind::Reply, "cl_drawhud = 0"}, {Kind::Reply, "cl_showpos = 1"}}},
        // E2 80 cut short, then "@": not U+2000 (EN QUAD), which E2 80 80 would be.
        {"fps\xE2\x80@", "> fps\xE2\x80@", {{Kind::Error, "Unknown command 'fps\xE2\x80@'. Type help to see commands."}}},
        {"\xE2\x80@fps", "> \xE2\x80@fps", {{Kind::Error, "Unknown command '\xE2\x80@fps'. Type help to see commands."}}},
        {"fps 1\xE2\x80", "> fps 1\xE2\x80", {{Kind::Error, "Expected 0\u20131, on, off or toggle."}}},
        {"\xC2 fps", "> \xC2 fps", {{Kind::Error, "Unknown command '\xC2'. Type help to see commands."}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Game game = game_in(Where::Lobby);
        EXPECT_EQ(run(game, c.line), c.lines);
        ASSERT_FALSE(game.console.lines.empty());
        EXPECT_EQ(game.console.lines.front().second, c.echo);
    }
    // A single word leaves an empty second part, which the parsers receive as no argument; for a
    // switch that means toggle.
    EXPECT_EQ(console::split_word("status").second, "");
}

}  // namespace
