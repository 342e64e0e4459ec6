// The developer console window: title row, coloured output, command line with history,
// Tab completion and the suggestion line.
#include "ui/screens/console_window.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "console/commands.h"
#include "morvel_base/unicode.h"
#include "ui/screens/screens.h"

namespace ui {

namespace {

constexpr Rgba amber{240, 186, 98, 255};  // the prompt, the echo and the status label
constexpr Rgba teal{108, 225, 203, 255};  // replies and the examples
constexpr Rgba coral{255, 131, 105, 255};  // errors
constexpr Rgba pale{213, 220, 212, 255};   // listings and button labels
constexpr Rgba grey{164, 174, 167, 255};   // hints and the suggestion line

constexpr AreaFrame console_frame{{15, 19, 19, 245}, {83, 95, 89, 255}, 1.0f, 5.0f, 12.0f};
constexpr ButtonStyle plain_button{{40, 47, 46, 255}, {61, 70, 67, 255}, pale, Family::Body, 15.0f};
constexpr ButtonStyle run_button{amber, {255, 206, 130, 255}, {0, 0, 0, 255}, Family::Body, 15.0f};

const ImVec2 corner{16.0f, 16.0f};  // the window's top-left corner on the screen
constexpr std::size_t command_chars = 240;

// Points of the rows and the space between them.
constexpr float title_height = 24.0f;
constexpr float button_height = 22.0f;
constexpr float input_height = 28.0f;
constexpr float run_min_width = 48.0f;
constexpr float suggestion_height = 14.0f;
constexpr float line_gap = 3.0f;        // between output lines and between rows
constexpr float separator_space = 6.0f;  // a separator's own height, its line in the middle
constexpr float line_size = 13.0f;       // the output's text
constexpr float intro_size = 13.0f;

constexpr std::string_view intro_examples[] = {
    "sv_showimpacts 1    Mark shot endpoints",   "sv_showhitboxes 1   Outline body and head volumes",
    "mat_wireframe 1     Draw map triangle edges", "show_collision 1    Draw collision geometry",
    "net_graph 1         Inspect match updates",
};

Rgba line_colour(ConsoleLineKind kind) {
    switch (kind) {
        case ConsoleLineKind::Echo: return amber;
        case ConsoleLineKind::Reply: return teal;
        case ConsoleLineKind::Error: return coral;
        case ConsoleLineKind::Listing: return pale;
    }
    return pale;
}

// Heights are measured, so a reply holding a line break takes two rows.
float output_content_height(const Painter& p, const UiState& client) {
    if (client.console.lines.empty()) {
        return (2.0f + static_cast<float>(std::size(intro_examples))) * (intro_size + line_gap) + line_gap;
    }
    float h = 0.0f;
    for (const auto& [kind, text] : client.console.lines) h += text_size(p, Family::Mono, line_size, text).y + line_gap;
    return h;
}

void paint_output(Painter& p, const UiState& client, ImVec2 origin) {
    float y = origin.y;
    auto line = [&](std::string text, Rgba colour, float size) {
        const float h = text_size(p, Family::Mono, size, text).y;
        add(p, TextOp{Family::Mono, size, Anchor::TopLeft, {origin.x, y}, colour, std::move(text)});
        y += h + line_gap;
    };
    if (client.console.lines.empty()) {
        line("DADUVIZUDA   /   DEBUG TOOLS", amber, intro_size);
        line("Type help for all commands or find <word> to search.", grey, intro_size);
        y += line_gap;
        for (std::string_view example : intro_examples) line(std::string(example), teal, intro_size);
        return;
    }
    for (const auto& [kind, text] : client.console.lines) line(text, line_colour(kind), line_size);
}

void separator(Painter& p, ImVec2 origin, float width, float& y) {
    y += line_gap;
    const float mid = std::round(y + separator_space * 0.5f) + 0.5f;
    add(p, LineOp{{origin.x, mid}, {origin.x + width, mid}, 1.0f, {56, 65, 61, 255}});
    y += separator_space + line_gap;
}

float button_width(const Painter& p, std::string_view label, const ButtonStyle& style) {
    return text_size(p, style.family, style.size, label).x + 16.0f;
}

// The command being typed: the text after the last ";".
std::size_t last_part(std::string_view text) {
    const std::size_t cut = text.rfind(';');
    return cut == std::string_view::npos ? 0 : cut + 1;
}

// The keys the window took this frame. It acts on them once the field has taken the frame's
// typing, as the field does with its own keys: characters typed just before a key, within one
// frame, are part of the text the key works on.
struct Keys {
    bool older = false, newer = false, tab = false, enter = false;
};

// Completion and history work on the command text; a change reaches the field next frame,
// cursor at the end.
void act_on_keys(ConsoleState& console, const Keys& keys) {
    if (keys.older) browse_history(console, HistoryStep::Older);
    if (keys.newer) browse_history(console, HistoryStep::Newer);
    if (keys.tab) complete_command(console);
}

// ">_", the title, and from the right: Close, Clear and (on wide consoles) the status label.
void title_row(Painter& p, const UiState& client, ImVec2 at, float width) {
    const float mid = at.y + title_height * 0.5f;
    add(p, TextOp{Family::Mono, 18.0f, Anchor::LeftCenter, {at.x, mid}, amber, ">_"});
    const float title_x = at.x + text_size(p, Family::Mono, 18.0f, ">_").x + 8.0f;
    add(p, TextOp{Family::Body, 14.0f, Anchor::LeftCenter, {title_x, mid}, {255, 255, 255, 255}, "DEVELOPER CONSOLE"});
    const float top = mid - button_height * 0.5f, bottom = mid + button_height * 0.5f;
    float right = at.x + width;
    const float close_w = button_width(p, "Close", plain_button);
    if (small_button(p, "Close", {right - close_w, top}, {right, bottom}, plain_button)) client.console.open = false;
    right -= close_w + 6.0f;
    const float clear_w = button_width(p, "Clear", plain_button);
    if (small_button(p, "Clear", {right - clear_w, top}, {right, bottom}, plain_button)) client.console.lines.clear();
    right -= clear_w + 10.0f;
    if (width > console_status_min_width) {
        add(p, TextOp{Family::Body, 11.0f, Anchor::RightCenter, {right, mid}, amber,
                      std::string(console_status_label(client.match))});
    }
}

// The prompt, the command field and Run; true when Run was clicked.
bool command_row(Painter& p, const UiState& client, ImVec2 at, float width) {
    const float mid = at.y + input_height * 0.5f;
    add(p, TextOp{Family::Mono, 18.0f, Anchor::LeftCenter, {at.x, mid}, amber, ">"});
    const float field_x = at.x + text_size(p, Family::Mono, 18.0f, ">").x + 8.0f;
    const float field_w = std::max(width - 98.0f, 60.0f);
    EditStyle edit;
    edit.family = Family::Mono;
    edit.size = 15.0f;
    edit.padding = {7.0f, 6.0f};
    edit.select_all_on_focus = false;
    edit.hint = "Enter command";
    edit.take_focus = true;
    const std::string before = client.console.command_text;
    text_edit(p, "command", client.console.command_text, command_chars, {field_x, at.y}, {field_x + field_w, at.y + input_height},
              edit);
    // Typing leaves the history: the edited line is the player's own now.
    if (client.console.command_text != before) client.console.history_cursor.reset();
    const float run_x = field_x + field_w + 8.0f;
    const float run_w = std::max(run_min_width, button_width(p, "Run", run_button));
    return small_button(p, "Run", {run_x, at.y}, {run_x + run_w, at.y + input_height}, run_button);
}

}  // namespace

CommandScope command_scope(const UiState& client) {
    return {client.console, client.match, client.frame.view_angles, client.menu.pending_action};
}

ConsoleSize console_size(ImVec2 screen) {
    return {std::clamp(screen.x - 56.0f, 210.0f, 680.0f), std::clamp(screen.y * 0.38f, 64.0f, 340.0f)};
}

std::string_view console_status_label(const MatchState& match) {
    if (!match.active) return "LOBBY";
    if (game::is_practice(match.mode)) return "PRACTICE PAUSED";
    if (game::is_unranked(match.mode)) return "PRIVATE MATCH LIVE";
    return "RANKED  /  VISUALS LOCKED";
}

std::string console_suggestion(std::string_view command_text) {
    const std::string part = console::lower_ascii(command_text.substr(last_part(command_text)));
    if (part.empty()) return "TAB  Complete     \u2191 \u2193  History     ENTER  Run     ESC  Close";
    const std::string_view word = console::split_word(morvel::trim_unicode_space(part)).first;
    std::vector<const ConsoleCommand*> found;
    for (const ConsoleCommand& c : console::commands) {
        if (found.size() == 4) break;
        if (console::command_starts_with(c, word)) found.push_back(&c);
    }
    if (found.empty()) return "No match \u2022 try help";
    if (found.size() == 1) return std::string(found[0]->name) + "   " + std::string(found[0]->help);
    std::string names;
    for (const ConsoleCommand* c : found) {
        if (!names.empty()) names += "   ";
        names += c->name;
    }
    return names;
}

void complete_command(ConsoleState& console) {
    const std::size_t start = last_part(console.command_text);
    const std::string word = console::lower_ascii(morvel::trim_unicode_space(std::string_view(console.command_text).substr(start)));
    std::vector<std::string_view> names;
    std::string_view exact;
    for (const ConsoleCommand& c : console::commands) {
        if (!console::command_starts_with(c, word)) continue;
        names.push_back(c.name);
        if (c.name == word) exact = c.name;
    }
    const std::string_view chosen = !word.empty() && !exact.empty() ? exact : names.size() == 1 ? names[0] : "";
    if (!chosen.empty()) {
        console.command_text.resize(start);
        console.command_text += chosen;
        console.command_text += ' ';
        return;
    }
    if (names.empty()) return;
    std::string listing;
    for (std::string_view name : names) {
        if (!listing.empty()) listing += "  ";
        listing += name;
    }
    console::push_line(console, ConsoleLineKind::Listing, std::move(listing));
}

bool browse_history(ConsoleState& console, HistoryStep step) {
    const std::size_t n = console.history.size();
    if (n == 0) return false;
    // Browsing starts from the text being typed, kept to come back to.
    if (!console.history_cursor) console.history_stash = console.command_text;
    const std::size_t i = console.history_cursor.value_or(n);
    const std::size_t next = step == HistoryStep::Older ? (i > 0 ? i - 1 : 0) : std::min(i + 1, n);
    if (next < n) {
        console.history_cursor = next;
        console.command_text = console.history[next];
    } else {
        console.history_cursor.reset();
        console.command_text = console.history_stash;
    }
    return true;
}

void draw_console_window(Painter& p, const UiState& client, ImVec2 screen) {
    if (!client.console.open) return;

    // Taken first, so that the command field never sees them.
    Keys keys;
    keys.older = take_key(p, Key::ArrowUp);
    keys.newer = take_key(p, Key::ArrowDown);
    keys.tab = take_key(p, Key::Tab);
    keys.enter = take_key(p, Key::Enter);

    const ConsoleSize size = console_size(screen);
    const float output_content = output_content_height(p, client);
    const float output_shown = std::min(output_content, size.output_height);
    const float height = title_height + 2.0f * (2.0f * line_gap + separator_space) + output_shown + input_height +
                         line_gap + suggestion_height + line_gap;

    bool run = false;
    floating_area(p, "developer console", corner, {size.width, height}, console_frame, [&](Painter& q, ImVec2 o) {
        float y = o.y;
        title_row(q, client, {o.x, y}, size.width);
        y += title_height;
        separator(q, o, size.width, y);

        // Output, oldest line first, kept scrolled to the newest.
        scroll_area(
            q, "console output", {o.x, y}, {size.width, size.output_height}, output_content,
            [&](Painter& inner, ImVec2 origin) { paint_output(inner, client, origin); }, true);
        y += output_shown;
        separator(q, o, size.width, y);

        run = command_row(q, client, {o.x, y}, size.width);
        act_on_keys(client.console, keys);
        y += input_height + line_gap;
        add(q, TextOp{Family::Mono, 12.0f, Anchor::LeftCenter, {o.x, y + suggestion_height * 0.5f}, grey,
                      console_suggestion(client.console.command_text)});
    });

    if (keys.enter || run) console::run_command(command_scope(client));
}

}  // namespace ui
