// The console's command table, its runner and argument parsers.
#include "console/commands.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "morvel_base/unicode.h"
#include "morvel_base/utf8.h"

namespace console {

namespace {

// Turns a submitted line into changes of the console's record and output lines. `run_command`
// takes the text, stores and echoes it, then hands each part to `run_part`, which lower-cases it,
// finds its table row, checks the row's kind and calls the handler. Handlers parse their argument
// first and write the record only on success, so a refused argument leaves the settings as they
// were. Output goes through `push_line`, and the state all handlers share is the `CommandScope`
// passed by reference.
void reply(CommandScope& scope, std::string text) { push_line(scope.console, ConsoleLineKind::Reply, std::move(text)); }
void error(CommandScope& scope, std::string text) { push_line(scope.console, ConsoleLineKind::Error, std::move(text)); }

void show_level(CommandScope& scope, const ConsoleCommand& command, unsigned value) {
    reply(scope, fmt::format("{} = {}", command.name, value));
}

// Switches, levels and numbers: a failed parse is the error line and changes nothing.
template <bool ConsoleState::*Field>
void set_switch(CommandScope& scope, const ConsoleCommand& command, std::string_view arg) {
    // The bool is passed as 0 or 1 so that an empty argument or "toggle" can flip it; the maximum
    // of 1 makes "2" an error.
    const auto level = parse_level_arg(arg, scope.console.*Field ? 1 : 0, 1);
    if (!level) return error(scope, level.failure().detail);
    scope.console.*Field = *level == 1;
    // Markers live while impacts or tracers are shown; the net graph starts afresh.
    if constexpr (Field == &ConsoleState::sv_showtracers) {
        // Tests the value just stored, so it must follow the assignment. Impacts and tracers draw
        // on one marker list, which is emptied only when both are off; `set_impacts` does the same
        // from its side.
        if (scope.console.sv_showimpacts == 0 && !scope.console.sv_showtracers) scope.console.impact_markers.clear();
    }
    if constexpr (Field == &ConsoleState::net_graph) scope.console.net_graph_history.clear();
    show_level(scope, command, *level);
}

// r_drawviewmodel and cl_drawhud: the command speaks of the shown state, the record keeps the hidden one.
template <bool ConsoleState::*Hidden>
void set_shown(CommandScope& scope, const ConsoleCommand& command, std::string_view arg) {
    // The field is inverted on the way in and out. With the HUD hidden, the current level is 0, a
    // toggle gives 1, and the field becomes false.
    const auto level = parse_level_arg(arg, scope.console.*Hidden ? 0 : 1, 1);
    if (!level) return error(scope, level.failure().detail);
    scope.console.*Hidden = *level == 0;
    show_level(scope, command, *level);
}

void set_impacts(CommandScope& scope, const ConsoleCommand& command, std::string_view arg) {
    const auto level = parse_level_arg(arg, scope.console.sv_showimpacts, 2);
    if (!level) return error(scope, level.failure().detail);
    scope.console.sv_showimpacts = *level;
    // `record_impacts` filters new shots only, so markers of the other player that are already in
    // the list have to be dropped here when level 2 is chosen.
    if (*level == 2) {
        std::erase_if(scope.console.impact_markers, [](const ImpactMarker& m) { return !m.local; });
    } else if (*level == 0 && !scope.console.sv_showtracers) {
        scope.console.impact_markers.clear();
    }
    show_level(scope, command, *level);
}

void set_wireframe(CommandScope& scope, const ConsoleCommand& command, std::string_view arg) {
    const auto level = parse_level_arg(arg, scope.console.mat_wireframe, 2);
    if (!level) return error(scope, level.failure().detail);
    scope.console.mat_wireframe = *level;
    show_level(scope, command, *level);
}

// Without an argument the value is shown; `unit` follows it ("4 s", "0.5x").
template <std::optional<float> ConsoleState::*Field>
void set_number(CommandScope& scope, const ConsoleCommand& command, std::string_view arg, float min, float max,
                float unset, std::string_view unit) {
    if (!arg.empty()) {
        const auto value = parse_number_arg(arg, min, max);
        if (!value) return error(scope, value.failure().detail);
        scope.console.*Field = *value;
    }
    // An unset field stays empty and only the printed value falls back to `unset`, so asking for a
    // value never stores the default.
    reply(scope, fmt::format("{} = {}{}", command.name, (scope.console.*Field).value_or(unset), unit));
}

void set_impacts_time(CommandScope& scope, const ConsoleCommand& command, std::string_view arg) {
    set_number<&ConsoleState::impacts_time>(scope, command, arg, 0.1f, 30.0f, default_impacts_time, " s");
}

void set_time_scale(CommandScope& scope, const ConsoleCommand& command, std::string_view arg) {
    set_number<&ConsoleState::time_scale>(scope, command, arg, 0.1f, 2.0f, 1.0f, "x");
}

// Only leaves a request behind: the reply is printed, and later parts of the same line run, while
// the old match is still in place.
void restart(CommandScope& scope, const ConsoleCommand&, std::string_view) {
    // Starting a match belongs to the frame loop, which closes the network and saves the profile.
    scope.pending_action = UiAction::StartPractice;
    reply(scope, "Restarting practice.");
}

std::string_view phase_name(morvel::Phase phase) {
    switch (phase) {
        case morvel::Phase::countdown: return "Countdown";
        case morvel::Phase::live: return "Live";
        case morvel::Phase::roundEnd: return "RoundEnd";
        case morvel::Phase::finished: return "Finished";
    }
    // Reached only by a value outside the four listed phases; the status line then shows an empty
    // name.
    return "";
}

void status(CommandScope& scope, const ConsoleCommand&, std::string_view) {
    // Having no match is an ordinary answer here, not an error as in `getpos`, and it returns
    // before the match's state and rules are read.
    if (!scope.match.active) return reply(scope, "Zazuzidodo \u2022 no active match");
    const morvel::State& s = scope.match.state;
    const morvel::Rules& r = scope.match.rules;
    // The second line depends on the mode: practice reports the settings that `host_timescale` and
    // `bot_stop` change, other modes report network figures.
    const std::string timing =
        game::is_practice(scope.match.mode)
            ? fmt::format("speed {:.2f}x \u2022 bot {}", scope.console.time_scale.value_or(1.0f),
                          scope.console.bot_stop ? "stopped" : "active")
            : fmt::format("{} Hz scheduled updates \u2022 {} ms RTT \u2022 rewind limit {} ms", r.snapshotRate,
                          scope.match.ping_ms, r.maxRewindMs);
    reply(scope, fmt::format("Zazuzidodo / {} / round {} {} / {}\u2013{} / first to {}\n{} Hz simulation \u2022 {}",
                            scope.match.mode, s.round, phase_name(s.phase), s.score[0], s.score[1], r.goal,
                            r.tickRate, timing));
}

void getpos(CommandScope& scope, const ConsoleCommand&, std::string_view) {
    if (!scope.match.active) return error(scope, "Join a match to inspect position.");
    reply(scope, format_position(scope.match.predicted, scope.view));
}

void clear_impacts(CommandScope& scope, const ConsoleCommand&, std::string_view) {
    scope.console.impact_markers.clear();
    reply(scope, "Impact markers cleared.");
}

// Returns each setting to its `ConsoleState` default, so a new setting needs a line here too. The
// optionals are emptied, not given a number, which leaves the default with its reader. Output
// lines, command history and rate counters stay. The row's kind is Always, so this also works in
// ranked play and outside practice.
void debug_reset(CommandScope& scope, const ConsoleCommand&, std::string_view) {
    scope.console.impacts_time.reset();
    scope.console.time_scale.reset();
    scope.console.sv_showimpacts = 0;
    scope.console.mat_wireframe = 0;
    scope.console.sv_showtracers = scope.console.sv_showhitboxes = scope.console.show_collision = false;
    scope.console.viewmodel_hidden = scope.console.hud_hidden = false;
    scope.console.cl_showpos = scope.console.cl_showfps = scope.console.net_graph = scope.console.bot_stop = false;
    scope.console.impact_markers.clear();
    scope.console.net_graph_history.clear();
    reply(scope, "Debug settings reset.");
}

// Removes the echo of its own line as well, because that was pushed first, and gives no reply so
// that the output stays empty. With "clear; status" only the status text remains.
void clear(CommandScope& scope, const ConsoleCommand&, std::string_view) { scope.console.lines.clear(); }

void help(CommandScope& scope, const ConsoleCommand&, std::string_view filter) {
    std::size_t count = 0;
    for (const ConsoleCommand& c : commands) {
        // An empty filter is contained in every name, so plain `help` lists the whole table.
        if (!command_matches(filter, c)) continue;
        const std::string_view tag = c.kind == CommandKind::Unranked   ? " [unranked]"
                                     : c.kind == CommandKind::Practice ? " [practice]"
                                                                       : "";
        push_line(scope.console, ConsoleLineKind::Listing, fmt::format("{:<21} {}{}", c.name, c.help, tag));
        ++count;
    }
    reply(scope, fmt::format("{} {}  \u2022  Append 1 or 0 to enable or disable a switch.", count,
                            count == 1 ? "match" : "matches"));
}

// Refused commands answer with an error and change nothing.
bool allowed(CommandScope& scope, const ConsoleCommand& command) {
    // The kind is checked on every run, before the argument is parsed, so in ranked play even
    // asking for the value of an unranked setting is refused.
    if (command.kind == CommandKind::Unranked && game::ranked_play(scope.match)) {
        error(scope, fmt::format("{} is disabled in ranked play.", command.name));
        return false;
    }
    if (command.kind == CommandKind::Practice && !(scope.match.active && game::is_practice(scope.match.mode))) {
        error(scope, fmt::format("{} requires an active practice match.", command.name));
        return false;
    }
    return true;
}

void run_part(CommandScope& scope, std::string_view part) {
    // `word` and `arg` are views into this string, so it must outlive the handler call. A handler
    // that wants to keep its argument has to copy it.
    const std::string lowered = lower_ascii(part);
    const auto [word, arg] = split_word(lowered);
    const ConsoleCommand* command = find_command(word);
    if (!command) return error(scope, fmt::format("Unknown command '{}'. Type help to see commands.", word));
    if (allowed(scope, *command)) command->run(scope, *command, arg);
}

}  // namespace

using K = CommandKind;

namespace {

// Names and aliases must be lower case, since the typed word is lowered before the exact
// comparison. They should also be unique across rows: `find_command` returns the first match, so a
// repeated alias further down would never be reached. Rows with fewer than three aliases leave
// empty views, which the searches skip.
constexpr auto table = std::to_array<ConsoleCommand>({
    {"sv_showimpacts", {"impacts", "showimpacts", "bullet_impacts"},
     "Mark shot endpoints \u2022 1 both players, 2 local only", K::Unranked, set_impacts},
    {"sv_showimpacts_time", {"impact_time"}, "Keep impacts for 0.1\u201330 seconds", K::Unranked, set_impacts_time},
    {"sv_showtracers", {"tracers"}, "Draw paths from observed positions to impacts", K::Unranked,
     set_switch<&ConsoleState::sv_showtracers>},
    {"sv_showhitboxes", {"hitboxes", "showhitboxes", "hitbox_wireframe"}, "Outline opponent body and head volumes",
     K::Unranked, set_switch<&ConsoleState::sv_showhitboxes>},
    {"mat_wireframe", {"wireframe", "map_wireframe"}, "Map triangles \u2022 1 overlay, 2 wire only", K::Unranked,
     set_wireframe},
    {"show_collision", {"collision", "r_drawclipbrushes"}, "Outline solid map collision boxes", K::Unranked,
     set_switch<&ConsoleState::show_collision>},
    {"r_drawviewmodel", {"viewmodel"}, "Show the first-person model", K::Unranked, set_shown<&ConsoleState::viewmodel_hidden>},
    {"cl_drawhud", {"hud"}, "Show the match HUD", K::Unranked, set_shown<&ConsoleState::hud_hidden>},
    {"cl_showpos", {"pos", "showpos"}, "Show position, view angles and speed", K::Always,
     set_switch<&ConsoleState::cl_showpos>},
    {"cl_showfps", {"fps", "showfps"}, "Show frame rate and frame time", K::Always, set_switch<&ConsoleState::cl_showfps>},
    {"net_graph", {"net"}, "Show ping, tick, updates and input acknowledgements", K::Always,
     set_switch<&ConsoleState::net_graph>},
    {"bot_stop", {"freeze_bot"}, "Freeze the practice bot", K::Practice, set_switch<&ConsoleState::bot_stop>},
    {"host_timescale", {"timescale"}, "Practice simulation speed \u2022 0.1\u20132.0", K::Practice, set_time_scale},
    {"mp_restartgame", {"restart"}, "Restart the practice match", K::Practice, restart},
    {"status", {}, "Print match, timing and network settings", K::Always, status},
    {"getpos", {}, "Print position and view angles", K::Always, getpos},
    {"clear_impacts", {"clearimpacts"}, "Remove all shot markers", K::Always, clear_impacts},
    {"debug_reset", {"reset"}, "Reset all debug settings and clear markers", K::Always, debug_reset},
    {"clear", {}, "Clear the console output", K::Always, clear},
    {"help", {"find", "cmdlist"}, "List commands or filter by a search term", K::Always, help},
});

}  // namespace

// Views the static table, so row pointers from `find_command` stay valid for the whole run.
const std::span<const ConsoleCommand> commands{table};

const ConsoleCommand* find_command(std::string_view word) {
    for (const ConsoleCommand& c : commands) {
        if (c.name == word) return &c;
        for (std::string_view alias : c.aliases) {
            // Without the empty check, an empty word would match the first row that has an unused
            // alias slot.
            if (!alias.empty() && alias == word) return &c;
        }
    }
    return nullptr;
}

// An empty prefix matches every command.
bool command_starts_with(const ConsoleCommand& command, std::string_view prefix) {
    if (command.name.starts_with(prefix)) return true;
    return std::any_of(command.aliases.begin(), command.aliases.end(),
                       [&](std::string_view a) { return !a.empty() && a.starts_with(prefix); });
}

void push_line(ConsoleState& console, ConsoleLineKind kind, std::string text) {
    // Dropping before appending keeps the ring at its capacity, never one above it.
    if (console.lines.size() >= max_console_lines) console.lines.pop_front();
    console.lines.emplace_back(kind, std::move(text));
}

void run_command(CommandScope scope) {
    // The input is emptied even when it holds only white space; such a line then returns without
    // touching the history or its cursor.
    const std::string taken = std::exchange(scope.console.command_text, std::string());
    const std::string line(morvel::trim_unicode_space(taken));
    if (line.empty()) return;
    scope.console.history_cursor.reset();
    scope.console.history_stash.clear();
    // Only an immediate repeat is left out: "fps", "fps" is stored once, while "fps", "hud", "fps"
    // gives three entries. The whole line is one entry, semicolons included.
    if (scope.console.history.empty() || scope.console.history.back() != line) {
        if (scope.console.history.size() >= max_console_history) scope.console.history.pop_front();
        scope.console.history.push_back(line);
    }
    push_line(scope.console, ConsoleLineKind::Echo, fmt::format("> {}", line));
    std::string_view rest = line;
    // Parts run independently, so an unknown or refused one does not stop those after it. "fps
    // on;; status" gives "fps on", an empty part that is skipped, and "status". When no semicolon
    // is left, `cut` is npos, `substr` takes the remainder and the loop ends after it.
    while (true) {
        const std::size_t cut = rest.find(';');
        const std::string_view part = morvel::trim_unicode_space(rest.substr(0, cut));
        if (!part.empty()) run_part(scope, part);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
}

morvel::Result<std::uint8_t> parse_level_arg(std::string_view text, std::uint8_t current, std::uint8_t max) {
    const std::string t = lower_ascii(text);
    // A toggle goes from 0 to 1 and from 1 or 2 to 0, so level 2 is reached only by typing it.
    if (t.empty() || t == "toggle") return static_cast<std::uint8_t>(current == 0 ? 1 : 0);
    if (t == "0" || t == "off" || t == "false") return std::uint8_t{0};
    if (t == "1" || t == "on" || t == "true") return std::uint8_t{1};
    // With a maximum of 1, "2" falls through to the failure, as does "01", since whole texts are
    // compared.
    if (t == "2" && max == 2) return std::uint8_t{2};
    return morvel::Failure{fmt::format("Expected 0\u2013{}, on, off or toggle.", max)};
}

// Both limits are accepted: for 0.1 to 2, "2.0" passes and "2.1" fails. "1x" fails because parsing
// stops before the end. "+5" loses its sign and passes; "+-5" keeps it and "++5" still has one
// left, so both fail.
morvel::Result<float> parse_number_arg(std::string_view text, float min, float max) {
    std::string_view t = morvel::trim_unicode_space(text);
    // from_chars takes no '+' sign; a number may carry one, but only one sign.
    if (t.size() > 1 && t.front() == '+' && t[1] != '-') t.remove_prefix(1);
    float value = 0.0f;
    const char* end = t.data() + t.size();
    const auto [ptr, ec] = std::from_chars(t.data(), end, value, std::chars_format::general);
    // The whole text is the number; NaN fails both comparisons, infinities fail one.
    if (t.empty() || ec != std::errc() || ptr != end || !(value >= min && value <= max)) {
        return morvel::Failure{fmt::format("Expected a number from {} to {}.", min, max)};
    }
    return value;
}

// `filter` must already be lower case, because only the help text is lowered here. It is searched
// as one piece, inner spaces included.
bool command_matches(std::string_view filter, const ConsoleCommand& command) {
    if (command.name.find(filter) != std::string_view::npos) return true;
    for (std::string_view alias : command.aliases) {
        if (!alias.empty() && alias.find(filter) != std::string_view::npos) return true;
    }
    return lower_ascii(command.help).find(filter) != std::string::npos;
}

std::string format_position(const morvel::Player& p, std::array<float, 2> view) {
    constexpr float degrees = 180.0f / std::numbers::pi_v<float>;
    const float yaw = view[0] * degrees;
    const float pitch = view[1] * degrees;
    // Speed along x and z only: `vx` 3 and `vz` 4 give 5.00 m/s.
    const float speed = std::sqrt(p.vx * p.vx + p.vz * p.vz);
    return fmt::format("pos  {:.2f}  {:.2f}  {:.2f}   yaw {:.1f}\u00B0   pitch {:.1f}\u00B0   {:.2f} m/s", p.x, p.y, p.z,
                       yaw, pitch, speed);
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Touches only A to Z, so the bytes of multi-byte UTF-8 characters pass through and the
        // length stays the same.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Steps by whole UTF-8 characters so that multi-byte white space also ends the word: "fps   on"
// gives "fps" and "on". Both results are views into `text`. Leading white space would give an
// empty word, so callers trim first, as `run_command` does.
std::pair<std::string_view, std::string_view> split_word(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const morvel::utf8::Char ch = morvel::utf8::decode(text.substr(i));
        if (morvel::is_unicode_space(ch.c)) return {text.substr(0, i), morvel::trim_unicode_space(text.substr(i))};
        i += ch.size;
    }
    return {text, {}};
}

}  // namespace console
