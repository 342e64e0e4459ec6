// The UI's fonts: the three Barlow families and DejaVu Sans Mono, each baked at the pixel
// sizes the screens use for the current canvas scale, with DejaVu Sans merged in for the
// glyphs Barlow lacks and, for scripts DejaVu lacks (CJK), a system font that fontconfig finds.
// ImGui 1.86 bakes one size per font, so a scale change rebuilds the atlas (through the
// engine's `ui_edit_fonts`) and text stays crisp at any window size.
//
// The atlas holds a fixed set of characters (ASCII and the symbols the program's own texts
// use; Latin-1 too below display sizes) and, per font, the other characters drawn with it:
// drawing a name in a new script notes its characters (`note_missing`), and the UI pass bakes
// them in before the next frame. Names of any script draw; "?" only where no font has the glyph.
// Characters above U+FFFF are drawn through stand-ins (`ui_text`).
#pragma once

#include <array>
#include <list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/painter.h"

namespace ui {

struct BakedFont {
    float size = 0.0f;  // pixels
    ImFont* font = nullptr;
    std::vector<ImWchar> extra;  // sorted: characters beyond the fixed set baked into it
};

// A character a font was asked to draw without having it, and was not baked with.
struct WantedGlyph {
    Family family = Family::Body;
    float size = 0.0f;  // pixels of the baked font
    ImWchar ch = 0;
    friend bool operator==(const WantedGlyph&, const WantedGlyph&) = default;
};

// Fonts of one atlas; the pointers live as long as the atlas holds them.
struct FontSet {
    float scale = 0.0f;  // the canvas scale the sizes were baked for
    std::array<std::vector<BakedFont>, family_count> families;
    // Noted while drawing (painters hold the set as const), baked in by the UI pass.
    mutable std::vector<WantedGlyph> wanted;
    // The glyph ranges handed to the atlas, which reads them when it builds.
    std::list<std::vector<ImWchar>> ranges;
};

// The sizes a family is drawn at by the screens: design units for the Barlow families, which
// the canvas scale multiplies; points for Mono, which the console and the overlay use as is.
std::span<const float> design_sizes(Family family);

// Pixels from which a size is a display size: baked with ASCII and the program's symbols only
// (plus the characters drawn with it), without horizontal oversampling.
inline constexpr float display_pixels = 44.0f;

// Adds the default font and every family at its sizes for `scale` to `atlas` (empty, or
// cleared by the caller). With `previous`, each font also gets the extra characters that the
// previous set's font of the same family and design size had or wanted. The embedded font
// bytes stay owned by the program; system fonts stay loaded for the program's life.
FontSet add_fonts(ImFontAtlas& atlas, float scale, const FontSet* previous = nullptr);

// The baked font of `family` nearest to `size` pixels (the UI library scales it the rest of
// the way); null when the family has none.
const BakedFont* pick_baked(const FontSet& fonts, Family family, float size);
ImFont* pick_font(const FontSet& fonts, Family family, float size);

// Notes each character of the UTF-8 `text` that the font picked for `family` at `size` lacks
// and was not asked for yet, once, in `fonts.wanted`.
void note_missing(const FontSet& fonts, Family family, float size, std::string_view text);

// The UI library's characters are 16 bits wide. Each character above U+FFFF that a font on the
// machine has stands in the text handed to it as a private-use character (U+E000 to U+F8FF),
// given at first sight and kept for the program's life; the atlas bakes the real character's
// glyph under it. The text itself stays as written everywhere else. Private-use characters of
// the text itself, and characters no font has, show as "?".
std::string ui_text(std::string_view text);
// The reverse, for text edited in a UI library's field.
std::string from_ui_text(std::string_view text);

// True when text baked for `fonts.scale` would be visibly scaled at `scale`.
bool needs_rebuild(const FontSet& fonts, float scale);

}  // namespace ui
