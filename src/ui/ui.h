// The UI frame: the per-frame UI pass, the design canvas and its scale rule, the palette,
// and the widgets every screen is built from. All widget positions are design units of the
// canvas (1130 x 900 at scale 1); the painter underneath works in points.
//
// Usage (a screen):
//   void draw_practice(ui::UiCanvas& c, const ui::UiState& client) {
//       ui::paint_text(c, ui::Anchor::LeftCenter, "BOT DIFFICULTY", ui::MUTED, ui::Family::Heading, 18, x, y);
//       if (ui::big_button(c, "START DUEL", true, x, y + 88, 390, 56)) { ... store an action ... }
//   }
// In a test, draw it with a recording painter and read what it painted:
//   ui::Painter p = ui::recording_painter();
//   ui::UiCanvas c{0, p, 1130, 900, 1};
//   draw_practice(c, ui_state(game));  // p.ops holds the paint operations (ui_state: setup.h)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "engine/app.h"
#include "game/effects.h"
#include "game/frame_view.h"
#include "game/match.h"
#include "game/menu.h"
#include "morvel_sim/types.h"
#include "profile.h"
#include "sound.h"
#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/painter.h"

namespace ui {

// What the UI pass reads and writes of the client, each record as its module declares it.
// The screens write the menus' record (the stored action and the fields they edit in place),
// the console's record (its window and commands), the cue queue (a click) and the practice
// difficulty of the live profile; everything else they only read.
struct UiState {
    MenuState& menu;
    ConsoleState& console;
    std::vector<Cue>& cues;                   // the effects' sound queue
    morvel::Difficulty& practice_difficulty;  // the live profile's: chosen on the practice panel, saved on start
    const MatchState& match;
    const Effects& effects;
    const Profile& profile;
    FrameView frame;
};

// Palette (sRGB, unmultiplied).
inline constexpr Rgba ACCENT{240, 158, 69, 255};        // primary buttons, selection, values
inline constexpr Rgba ACCENT_HOVER{255, 185, 96, 255};  // hovered primary button
inline constexpr Rgba TEXT{244, 241, 229, 255};         // normal text, light icons
inline constexpr Rgba MUTED{196, 198, 185, 255};        // captions, secondary text
inline constexpr Rgba ALERT{255, 111, 75, 255};         // errors, the opponent, low health
inline constexpr Rgba INK{16, 20, 22, 255};             // dark labels and tiles
inline constexpr Rgba SHADE{6, 11, 14, 255};            // scrims and gradients: each use gives its alpha
inline constexpr Rgba PANEL{30, 34, 29, 255};           // titled menu panels
inline constexpr Rgba EDGE{73, 80, 82, 255};            // borders, separators, hovered secondary buttons
inline constexpr Rgba BUTTON{40, 44, 38, 255};          // secondary big buttons
inline constexpr Rgba CLEAR{0, 0, 0, 0};                // the transparent end of a gradient
constexpr Rgba shade(std::uint8_t alpha) { return with_alpha(SHADE, alpha); }
constexpr Rgba white(std::uint8_t alpha) { return {255, 255, 255, alpha}; }

// The reference canvas: 1130 x 900 design units at scale 1.
inline constexpr float design_width = 1130.0f;
inline constexpr float design_height = 900.0f;
inline constexpr float min_scale = 0.35f;

// Points per design unit for an available area of w x h points; none when either side is
// under 10 points (nothing is drawn then).
std::optional<float> canvas_scale(float w, float h);

// Built once per frame by `draw_screens` and handed to every widget.
struct UiCanvas {
    std::uintptr_t icons = 0;  // the atlas texture
    Painter& ui;
    float width = design_width;    // W, design units
    float height = design_height;  // H, design units
    float scale = 1.0f;            // points per design unit
};

// Paints `text` on one line in `family` at `size` design units; vertically centred on y.
void paint_text(UiCanvas& c, Anchor anchor, std::string text, Rgba colour, Family family, float size, float x,
                float y);
// The laid-out width of a text, in design units.
float text_width(UiCanvas& c, Family family, float size, std::string_view text);
// An interactive rectangle keyed by `key`, sensing clicks; the pointing hand while hovered.
Response hit_area(UiCanvas& c, std::string_view key, float x, float y, float w, float h);
// A 390 x 42 single-line editor at (x, y); true in the frame Enter submits it. `filter`
// rewrites or drops each typed character.
bool text_field(UiCanvas& c, std::string& text, std::size_t max_chars, std::string_view key, float x, float y,
                CharFilter filter = nullptr);
// A square-cornered button; `primary` is the accent look with the arrow icon.
bool big_button(UiCanvas& c, std::string_view label, bool primary, float x, float y, float w, float h);
// Label, value text and a 144-unit track at x + 180 that drags `value` within [min, max].
void slider_row(UiCanvas& c, std::string_view label, float& value, float x, float y, float min, float max);
// A two-colour gradient over `min`..`max` in points (callers scale it).
void fill_rect(UiCanvas& c, ImVec2 min, ImVec2 max, Rgba colour_a, Rgba colour_b, Gradient direction);

// Painting shortcuts in design units, for the screens.
// A filled rectangle with an optional 1-point inside stroke.
void paint_rect(UiCanvas& c, float x, float y, float w, float h, std::optional<Rgba> fill,
                std::optional<Rgba> stroke = std::nullopt);
// An atlas cell of `side` x `side` centred on (cx, cy).
void paint_icon(UiCanvas& c, int cell, float cx, float cy, float side, Rgba tint);
void paint_circle(UiCanvas& c, float cx, float cy, float radius, Rgba colour);
// A closed convex polygon of design-unit points.
void paint_polygon(UiCanvas& c, std::span<const ImVec2> points, Rgba colour);
// A gradient rectangle in design units.
void paint_gradient(UiCanvas& c, float x0, float y0, float x1, float y1, Rgba from, Rgba to, Gradient direction);

// The value text of a slider: whole degrees when max > 10, else two decimals.
std::string slider_text(float value, float max);
// At most n Unicode scalar values: longer texts keep n - 1 and gain "…". n >= 2.
std::string truncate_chars(std::string_view text, std::size_t n);
// Each alpha byte becomes white with that alpha: 4 bytes per pixel, same order.
std::vector<std::uint8_t> expand_icons(std::span<const std::uint8_t> alpha);

// Frames a new scale must hold before the fonts are baked again for it: a window being
// dragged to a new size rebuilds once it settles, not every frame (a rebuild takes ~0.1 s).
inline constexpr int font_settle_frames = 8;

// What the UI pass installed on its first run.
struct UiAssets {
    engine::UiTexture icons;  // the "icons" texture, freed with the assets
    FontSet fonts;
    bool rebuild_pending = false;
    float seen_scale = 0.0f;  // the scale of the last frame
    int settled_frames = 0;   // frames it has held
    int bakes = 0;            // atlases built so far
};

// Per frame: notes the canvas scale; true when the fonts should be baked again for it.
bool fonts_due(UiAssets& assets, float scale);

// The world camera handed on to the debug overlay.
struct CameraView {
    const engine::Transform* transform = nullptr;
    const engine::Camera* camera = nullptr;
};

// What a frame's screens are drawn with.
struct ScreenContext {
    std::uintptr_t icons = 0;
    CameraView camera;
    ImVec2 available;  // points: the panel's available size
};

// Builds the canvas (scale rule, console-open disabling) and draws the screens of `client`.
// Nothing when the area is under 10 points on either side.
void draw_screens(Painter& p, const UiState& client, const ScreenContext& context);

using ScreenFn = void (*)(Painter&, const UiState&, const ScreenContext&);
// Finds the client's state in the world each frame (the game's).
using StateFn = UiState (*)(engine::World& world);

// The UI pass: the first run installs the fonts and the icon atlas (and draws nothing; the
// engine bakes the fonts and runs the pass again in that frame); then every frame draws the
// screens in a full-window panel and the console window after.
// With no world camera, or several, it does nothing that frame (the overlay has no view).
// Tools pass their own screens.
engine::System draw(StateFn state, ScreenFn screens = draw_screens);

// Adds `draw` to the UI pass, on the state `state` finds in the world.
struct UiPlugin {
    StateFn state;
    void build(engine::App& app) const;
    void operator()(engine::App& app) const { build(app); }
};

}  // namespace ui
