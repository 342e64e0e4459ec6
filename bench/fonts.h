// The UI's fonts baked once for the figures, at the scale of a 1280 x 800 window, so that text
// is measured as the program measures it.
#pragma once

#include <imgui.h>

#include "ui/fonts.h"

struct BenchFonts {
    ImFontAtlas atlas;
    ui::FontSet set;
    BenchFonts() {
        set = ui::add_fonts(atlas, 800.0f / 900.0f);
        atlas.Build();
    }
};
