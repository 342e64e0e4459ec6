// Baking the UI's fonts into an ImGui atlas at the sizes of the current scale.
#include "ui/fonts.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "embedded/font_body.h"
#include "embedded/font_fallback.h"
#include "embedded/font_heading.h"
#include "embedded/font_mono.h"
#include "embedded/font_title.h"

namespace ui {

namespace {

// Every size a screen names, per family (the big buttons' labels are 0.405 of their heights:
// 36, 42, 52, 53, 54, 55, 56, 61 and 76).
constexpr float title_sizes[] = {31, 32, 35, 49, 72, 73, 88};
constexpr float heading_sizes[] = {14.58f, 15, 16, 17, 18, 19, 21, 21.47f, 22, 22.68f, 24, 24.71f, 29, 30.78f, 50, 101};
constexpr float body_sizes[] = {15, 16, 17, 18, 19, 20, 25, 33, 34, 39};
constexpr float mono_sizes[] = {11, 12, 13, 14, 15, 18};

// The default font of widgets that name none (drag fields, the console's buttons).
constexpr float default_size = 18.0f;

// Latin-1 and the few symbols the screens use: • – … ↑ ↓ (° × · are Latin-1).
constexpr ImWchar text_ranges[] = {0x0020, 0x00FF, 0x2013, 0x2013, 0x2022, 0x2022,
                                   0x2026, 0x2026, 0x2191, 0x2191, 0x2193, 0x2193, 0};
// Display sizes (titles, scores, the headline, the room code) show ASCII and the score's en
// dash only: the atlas stays small when the window is large.
constexpr ImWchar display_ranges[] = {0x0020, 0x007E, 0x2013, 0x2013, 0x2022, 0x2022, 0};
// Pixels from which a size is a display size, and is rasterised without horizontal oversampling
// (sub-pixel placement no longer shows at that size).
constexpr float display_pixels = 44.0f;

std::span<const std::byte> family_bytes(Family f) {
    switch (f) {
        case Family::Title: return embedded::font_title();
        case Family::Heading: return embedded::font_heading();
        case Family::Body: return embedded::font_body();
        case Family::Mono: return embedded::font_mono();
    }
    return {};
}

ImFont* add_one(ImFontAtlas& atlas, std::span<const std::byte> primary, float pixels) {
    bool display = pixels >= display_pixels;
    const ImWchar* ranges = display ? display_ranges : text_ranges;
    ImFontConfig cfg;
    // The bytes are the program's own (embedded): the atlas must not free them.
    cfg.FontDataOwnedByAtlas = false;
    cfg.OversampleH = display ? 1 : 2;
    cfg.OversampleV = 1;
    void* data = const_cast<std::byte*>(primary.data());
    ImFont* font = atlas.AddFontFromMemoryTTF(data, static_cast<int>(primary.size()), pixels, &cfg, ranges);
    if (!font) return nullptr;
    // DejaVu Sans fills the glyphs the first font lacks; merged glyphs never replace its own.
    std::span<const std::byte> fallback = embedded::font_fallback();
    ImFontConfig merge = cfg;
    merge.MergeMode = true;
    atlas.AddFontFromMemoryTTF(const_cast<std::byte*>(fallback.data()), static_cast<int>(fallback.size()), pixels,
                               &merge, ranges);
    return font;
}

}  // namespace

std::span<const float> design_sizes(Family family) {
    switch (family) {
        case Family::Title: return title_sizes;
        case Family::Heading: return heading_sizes;
        case Family::Body: return body_sizes;
        case Family::Mono: return mono_sizes;
    }
    return {};
}

FontSet add_fonts(ImFontAtlas& atlas, float scale) {
    FontSet set;
    set.scale = scale;
    // The first font added is ImGui's default.
    add_one(atlas, embedded::font_body(), std::round(default_size * scale));
    for (std::size_t f = 0; f < family_count; ++f) {
        auto family = static_cast<Family>(f);
        float factor = family == Family::Mono ? 1.0f : scale;
        std::vector<float> pixels;
        for (float s : design_sizes(family)) pixels.push_back(std::max(6.0f, std::round(s * factor)));
        std::sort(pixels.begin(), pixels.end());
        pixels.erase(std::unique(pixels.begin(), pixels.end()), pixels.end());
        for (float px : pixels) {
            if (ImFont* font = add_one(atlas, family_bytes(family), px)) set.families[f].push_back({px, font});
        }
    }
    return set;
}

ImFont* pick_font(const FontSet& fonts, Family family, float size) {
    const auto& list = fonts.families[static_cast<std::size_t>(family)];
    ImFont* best = nullptr;
    float best_gap = 0.0f;
    for (const BakedFont& b : list) {
        // Ties go to the larger font: scaling down stays sharper than scaling up.
        float gap = std::abs(b.size - size);
        if (!best || gap < best_gap || (gap == best_gap && b.size > size)) {
            best = b.font;
            best_gap = gap;
        }
    }
    return best;
}

bool needs_rebuild(const FontSet& fonts, float scale) {
    if (fonts.scale <= 0.0f) return true;
    // Within 1 % a glyph moves by under a pixel even at the largest size.
    return std::abs(scale - fonts.scale) > 0.01f * fonts.scale;
}

}  // namespace ui
