// The UI's fonts: the three Barlow families and DejaVu Sans Mono, each baked at the pixel
// sizes the screens use for the current canvas scale, with DejaVu Sans merged in for the
// glyphs Barlow lacks. ImGui 1.86 bakes one size per font, so a scale change rebuilds the
// atlas (through the engine's `ui_edit_fonts`) and text stays crisp at any window size.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "ui/painter.h"

struct ImFont;
struct ImFontAtlas;

namespace ui {

struct BakedFont {
    float size = 0.0f;  // pixels
    ImFont* font = nullptr;
};

// Fonts of one atlas; the pointers live as long as the atlas holds them.
struct FontSet {
    float scale = 0.0f;  // the canvas scale the sizes were baked for
    std::array<std::vector<BakedFont>, family_count> families;
};

// The sizes a family is drawn at by the screens: design units for the Barlow families, which
// the canvas scale multiplies; points for Mono, which the console and the overlay use as is.
std::span<const float> design_sizes(Family family);

// Adds the default font and every family at its sizes for `scale` to `atlas` (empty, or
// cleared by the caller). The embedded font bytes stay owned by the program.
FontSet add_fonts(ImFontAtlas& atlas, float scale);

// The baked font of `family` nearest to `size` pixels (the UI library scales it the rest of
// the way); null when the family has none.
ImFont* pick_font(const FontSet& fonts, Family family, float size);

// True when text baked for `fonts.scale` would be visibly scaled at `scale`.
bool needs_rebuild(const FontSet& fonts, float scale);

}  // namespace ui
