// The painter: the one way the menus, the heads-up display and the overlay paint and take
// input. It either forwards to the current ImGui window (live) or records what is painted
// and answers interactions from scripted input (recording), so every screen can be drawn
// and clicked in tests without a window.
//
// Usage:
//   // Live, inside an ImGui window (ui::draw does this each frame):
//   ui::Painter p = ui::live_painter(ImGui::GetWindowDrawList(), &fonts);
//   // Recording, in a test:
//   ui::Painter p = ui::recording_painter();
//   p.input.pointer = {120, 40};
//   p.input.clicked = true;                  // a full click at the pointer this frame
//   bool hit = ui::interact(p, "play", {100, 0}, {194, 89}).clicked;
//   p.input.tab = true;                      // one frame: a key for `take_key`
//   ui::add(p, ui::RectOp{...});
//   for (const ui::PaintOp& op : p.ops) ...  // what was painted, in order
//   ui::next_frame(p);                       // clears ops and the one-frame input
// All positions and sizes are in the UI's points (the caller applies the canvas scale).
// Keys identify interactive items; one frame must not use a key twice. Where live items
// overlap, the first one drawn takes the hover (the UI library's rule); recording hovers all.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <imgui.h>

namespace ui {

struct FontSet;

// sRGB bytes, alpha not premultiplied.
struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};
constexpr Rgba with_alpha(Rgba c, std::uint8_t a) { return {c.r, c.g, c.b, a}; }
// A colour given premultiplied (as the debug overlay's are), unmultiplied for the painter.
Rgba from_premultiplied(Rgba c);

enum class Family : std::uint8_t {
    Title,    // Barlow Condensed Black
    Heading,  // Barlow Condensed Bold
    Body,     // Barlow SemiBold
    Mono,     // DejaVu Sans Mono: the console and the overlay
};
inline constexpr std::size_t family_count = 4;

// Where a text sits relative to its anchor point. The first three centre it vertically.
enum class Anchor : std::uint8_t { LeftCenter, Center, RightCenter, TopLeft };

enum class StrokeKind : std::uint8_t {
    Inside,    // the stroke lies inside the rectangle's edge
    Centered,  // the stroke is centred on the edge
};

enum class Gradient : std::uint8_t { LeftToRight, TopToBottom };

// Paint operations, recorded as painted (a disabled painter's colours faded).
struct TextOp {
    Family family = Family::Body;
    float size = 0.0f;  // points
    Anchor anchor = Anchor::LeftCenter;
    ImVec2 at;
    Rgba colour;
    std::string text;  // may hold several lines (TopLeft only)
};
struct RectOp {
    ImVec2 min, max;
    std::optional<Rgba> fill;
    std::optional<Rgba> stroke;
    float stroke_width = 1.0f;
    StrokeKind stroke_kind = StrokeKind::Inside;
    float rounding = 0.0f;
};
struct LineOp {
    ImVec2 a, b;
    float width = 1.0f;
    Rgba colour;
};
struct CircleOp {
    ImVec2 centre;
    float radius = 0.0f;
    Rgba colour;
};
// One cell of the icon atlas, tinted.
struct IconOp {
    int cell = 0;
    ImVec2 min, max;
    Rgba tint;
};
// A closed, filled, convex polygon.
struct PolygonOp {
    std::vector<ImVec2> points;
    Rgba colour;
};
// A two-colour gradient rectangle; a colour of all zero bytes is a transparent end.
struct GradientOp {
    ImVec2 min, max;
    Rgba from, to;
    Gradient direction = Gradient::LeftToRight;
};
// A widget of the UI library: what it shows (a text editor's or a drag field's text).
enum class WidgetKind : std::uint8_t { TextEdit, DragValue, Spinner, ScrollArea };
struct WidgetOp {
    WidgetKind kind = WidgetKind::TextEdit;
    std::string key;
    ImVec2 min, max;
    std::string text;
    Rgba colour;
    bool focused = false;
};
using PaintOp = std::variant<TextOp, RectOp, LineOp, CircleOp, IconOp, PolygonOp, GradientOp, WidgetOp>;

// A recording painter's input for one frame. `next_frame` clears the one-frame fields.
struct ScriptedInput {
    ImVec2 pointer{-1.0e6f, -1.0e6f};  // points; far away means no pointer
    bool down = false;                  // the primary button is held
    bool clicked = false;               // one frame: a press and release at the pointer
    bool enter = false;                 // one frame: Enter pressed
    int backspaces = 0;                 // one frame: Backspace presses
    std::string typed;                  // one frame: characters typed (UTF-8)
    bool arrow_up = false;              // one frame: ArrowUp pressed
    bool arrow_down = false;            // one frame: ArrowDown pressed
    bool tab = false;                   // one frame: Tab pressed
    bool modifier = false;              // one frame: Ctrl, Shift, Alt or Super held with those keys
};

// Keys a window may take for itself before any widget sees them.
enum class Key : std::uint8_t { ArrowUp, ArrowDown, Tab, Enter };

// What an interactive rectangle sensed this frame.
struct Response {
    bool hovered = false;
    bool clicked = false;  // a primary click on it
    bool active = false;   // pressed on it and still held (dragging)
    ImVec2 pointer;        // the pointer, valid while active
};

// A text editor's outcome this frame.
struct EditResult {
    bool gained_focus = false;
    bool submitted = false;  // focus lost by Enter
};

enum class PainterMode : std::uint8_t { Live, Recording };

struct Painter {
    PainterMode mode = PainterMode::Recording;
    // Disabled: colours fade, every interaction reports nothing and input is ignored.
    bool disabled = false;
    const FontSet* fonts = nullptr;  // for text sizes; recording without fonts uses a fixed metric
    std::uintptr_t icons = 0;        // the atlas texture (live)

    // Live
    ImDrawList* draw_list = nullptr;

    // Recording
    std::vector<PaintOp> ops;
    ScriptedInput input;
    bool hand_cursor = false;  // some hovered item asked for the pointing hand this frame
    // Kept across frames, as the UI library keeps them.
    std::string active_key;   // the item the held button was pressed on
    std::string focused_key;  // the text editor with keyboard focus
    bool text_selected = false;  // its whole text is selected (typing replaces it)
    ImVec2 last_pointer{-1.0e6f, -1.0e6f};
    bool was_down = false;
};

// How much a disabled painter keeps of each colour's alpha (the UI library's default).
inline constexpr float disabled_alpha = 0.6f;

Painter live_painter(ImDrawList* draw_list, const FontSet* fonts, std::uintptr_t icons);
Painter recording_painter(const FontSet* fonts = nullptr);
// Recording: forgets this frame's ops and one-frame input, keeps focus and the drag.
void next_frame(Painter& p);

// Paints one operation.
void add(Painter& p, PaintOp op);
// The laid-out size of a one-line (or multi-line) text at `size` points.
ImVec2 text_size(const Painter& p, Family family, float size, std::string_view text);

// An interactive rectangle sensing clicks and drags; the pointing hand while hovered.
Response interact(Painter& p, std::string_view key, ImVec2 min, ImVec2 max);

// Rewrites one typed character, or drops it by returning 0.
using CharFilter = ImWchar (*)(ImWchar);

// Options of a single-line text editor.
struct EditStyle {
    Family family = Family::Body;
    float size = 20.0f;          // points
    ImVec2 padding{10.0f, 6.0f};  // points, inner margins
    bool select_all_on_focus = true;
    CharFilter filter = nullptr;  // applied to typed and pasted characters
    std::string_view hint;        // shown while the text is empty (live)
    bool take_focus = false;      // the editor is given keyboard focus every frame
};

// The frame of a floating area: fill, a stroke along its edge, rounded corners, and the inner
// margin between the edge and the content.
struct AreaFrame {
    Rgba fill;
    Rgba stroke;
    float stroke_width = 1.0f;
    float rounding = 0.0f;
    float margin = 0.0f;
};

// A small button's look: its fill (a lighter one while hovered) and its label.
struct ButtonStyle {
    Rgba fill;
    Rgba hover_fill;
    Rgba label;
    Family family = Family::Body;
    float size = 15.0f;  // points
};
// True when `key` was pressed this frame without a modifier. The press is taken: no widget
// drawn after this call sees it.
bool take_key(Painter& p, Key key);

// A single-line editor bound to `text`, at most `max_chars` Unicode scalar values. Live, a text
// changed by the program between frames replaces what the editor holds, cursor at the end,
// before the editor takes the frame's typing.
EditResult text_edit(Painter& p, std::string_view key, std::string& text, std::size_t max_chars, ImVec2 min,
                     ImVec2 max, const EditStyle& style);
// A drag-value field bound to `value`, clamped to [lo, hi], `speed` per point of pointer
// movement, shown with `decimals` places (the value itself is not rounded to them, so a
// caller may show fewer places for whole values). True when the value changed.
bool drag_value(Painter& p, std::string_view key, float& value, float lo, float hi, float speed, int decimals,
                ImVec2 min, ImVec2 max);
// The UI library's busy spinner in the rectangle.
void spinner(Painter& p, ImVec2 min, ImVec2 max, Rgba colour);
// A vertical scroll area at `min`, `size` wide and at most `size.y` tall, over content of
// `content_height` points; `body` paints the content from the origin it is given.
// With `stick_to_bottom`, an area scrolled to its end stays there as the content grows
// (recording shows the end of the content).
void scroll_area(Painter& p, std::string_view key, ImVec2 min, ImVec2 size, float content_height,
                 const std::function<void(Painter&, ImVec2 origin)>& body, bool stick_to_bottom = false);
// A framed area floating over everything drawn before it, its outer corner at `at` and its
// content `content` big; `body` paints the content from the origin it is given (`at` plus the
// margin). `key` names the area.
void floating_area(Painter& p, std::string_view key, ImVec2 at, ImVec2 content, const AreaFrame& frame,
                   const std::function<void(Painter&, ImVec2 origin)>& body);
// A button with a centred label over `min`..`max`; true when clicked.
bool small_button(Painter& p, std::string_view label, ImVec2 min, ImVec2 max, const ButtonStyle& style);

}  // namespace ui
