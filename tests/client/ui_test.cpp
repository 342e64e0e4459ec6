// The UI frame without a window: the scale rule, text cutting, the widgets through a
// recording painter, the icon atlas and the fonts baked into a standalone atlas.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "embedded/icon_atlas.h"
#include "game/game.h"
#include "morvel_base/utf8.h"
#include "setup.h"
#include "painted.h"
#include "ui/fonts.h"
#include "ui/screens/panels.h"
#include "ui/ui.h"

namespace {

using namespace ui;

Game test_game() { return Game::with_profile(Profile::make_default()); }

using vantor::testing::ops_of;

TEST(UiCanvas, ScaleFollowsTheSmallerRatioAndStopsAt35Percent) {
    struct Case {
        float w, h;
        std::optional<float> scale;
    };
    const Case cases[] = {
        {1130, 900, 1.0f}, {2260, 1800, 2.0f}, {565, 900, 0.5f},   {300, 200, 0.35f},
        {1280, 800, 800.0f / 900.0f},                              // the height decides
        {10, 10, 0.35f},   {1130, 9, std::nullopt},                {9, 900, std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<float> got = canvas_scale(c.w, c.h);
        ASSERT_EQ(got.has_value(), c.scale.has_value()) << c.w << " x " << c.h;
        if (got) {
            EXPECT_FLOAT_EQ(*got, *c.scale) << c.w << " x " << c.h;
        }
    }
}

TEST(UiCanvas, AnAreaUnderTenPointsDrawsNothing) {
    for (Screen screen : {Screen::Home, Screen::Settings, Screen::Leaderboard}) {
        Game game = test_game();
        game.menu.screen = screen;
        Painter p = recording_painter();
        draw_screens(p, ui_state(game), ScreenContext{0, {}, {1280.0f, 9.0f}});
        EXPECT_TRUE(p.ops.empty());
        EXPECT_EQ(game.menu.pending_action, UiAction::None);
    }
}

TEST(UiText, TruncateCountsCharactersNotBytes) {
    struct Case {
        std::string text;
        std::size_t n;
        std::string want;
    };
    const Case cases[] = {
        {"TWELVE_CHARS", 11, "TWELVE_CHA\u2026"},
        {"ELEVENCHARS", 11, "ELEVENCHARS"},
        {"", 5, ""},
        // Two-byte letters: 11 characters in 22 bytes fit in 11.
        {"\u00C4\u00D6\u00DC\u00E4\u00F6\u00FC\u00DF\u00E9\u00E8\u00EA\u00EB", 11,
         "\u00C4\u00D6\u00DC\u00E4\u00F6\u00FC\u00DF\u00E9\u00E8\u00EA\u00EB"},
        {"\u00C4\u00D6\u00DC\u00E4\u00F6\u00FC\u00DF\u00E9\u00E8\u00EA\u00EB", 5, "\u00C4\u00D6\u00DC\u00E4\u2026"},
        // Mixed widths: a 3-byte letter and a 4-byte emoji are one character each.
        {"Zo\u00EB\u20AC\U0001F642\U0001F642xyz", 6, "Zo\u00EB\u20AC\U0001F642\u2026"},
        {"\U0001F642\U0001F642\U0001F642", 2, "\U0001F642\u2026"},
        // Each malformed part is one character, as it is drawn ("?").
        {"\x80\x80" "abc", 4, "\x80\x80" "a\u2026"},
        {"ab\xF0\x9F\x99" "cd", 4, "ab\xF0\x9F\x99\u2026"},
    };
    for (const Case& c : cases) EXPECT_EQ(truncate_chars(c.text, c.n), c.want) << c.text << " / " << c.n;
}

TEST(UiWidgets, SliderValueText) {
    struct Case {
        float value, max;
        const char* want;
    };
    const Case cases[] = {
        {1.0f, 3.0f, "1.00"}, {72.4f, 95.0f, "72\u00B0"}, {0.555f, 1.0f, "0.56"}, {94.6f, 95.0f, "95\u00B0"},
    };
    for (const Case& c : cases) EXPECT_EQ(slider_text(c.value, c.max), c.want);
}

TEST(UiWidgets, SliderDragsAlongItsTrackAndPaintsTheNewValue) {
    for (float scale : {1.0f, 2.0f}) {
        Painter p = recording_painter();
        UiCanvas c{0, p, 1130, 900, scale};
        float fov = 72.0f;
        const float x = 100, y = 200;  // track from x + 180 to x + 324
        auto frame = [&](float px, bool down) {
            next_frame(p);
            p.input.pointer = {px * scale, y * scale};
            p.input.down = down;
            slider_row(c, "Field of view", fov, x, y, 55, 95);
        };
        frame(x + 180 + 72, false);  // hovering alone changes nothing
        EXPECT_FLOAT_EQ(fov, 72.0f);
        frame(x + 180 + 72, true);  // pressed in the middle
        EXPECT_FLOAT_EQ(fov, 75.0f);
        frame(x + 600, true);  // dragged past the right end, still held
        EXPECT_FLOAT_EQ(fov, 95.0f);
        frame(x - 50, true);  // and past the left end
        EXPECT_FLOAT_EQ(fov, 55.0f);
        frame(x + 180 + 36, true);
        EXPECT_FLOAT_EQ(fov, 65.0f);
        frame(x + 300, false);  // released: the value stays
        EXPECT_FLOAT_EQ(fov, 65.0f);

        // The last frame painted the value 65 with a quarter of the track filled.
        auto texts = ops_of<TextOp>(p);
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0].text, "Field of view");
        EXPECT_EQ(texts[1].text, "65\u00B0");
        EXPECT_EQ(texts[1].colour, ACCENT);
        EXPECT_EQ(texts[1].anchor, Anchor::RightCenter);
        EXPECT_FLOAT_EQ(texts[1].at.x, (x + 390) * scale);
        auto rects = ops_of<RectOp>(p);
        ASSERT_EQ(rects.size(), 2u);
        EXPECT_EQ(rects[0].fill, EDGE);
        EXPECT_FLOAT_EQ(rects[1].max.x - rects[1].min.x, 36 * scale);
        auto dots = ops_of<CircleOp>(p);
        ASSERT_EQ(dots.size(), 1u);
        EXPECT_FLOAT_EQ(dots[0].centre.x, (x + 180 + 36) * scale);
        EXPECT_FLOAT_EQ(dots[0].radius, 7 * scale);
    }
}

TEST(UiWidgets, SliderPressedOutsideItsTrackDoesNotMove) {
    Painter p = recording_painter();
    UiCanvas c{0, p, 1130, 900, 1};
    float v = 1.0f;
    p.input.pointer = {100 + 100, 200};  // on the label, left of the track
    p.input.down = true;
    slider_row(c, "Mouse sensitivity", v, 100, 200, 0.1f, 3.0f);
    next_frame(p);
    p.input.pointer = {100 + 250, 200};  // dragged onto the track while held
    slider_row(c, "Mouse sensitivity", v, 100, 200, 0.1f, 3.0f);
    EXPECT_FLOAT_EQ(v, 1.0f);
}

TEST(UiWidgets, BigButtonLooks) {
    struct Case {
        bool primary, hovered;
        Rgba fill, stroke, label;
        Family family;
        float label_size;
        bool arrow;
    };
    const float h = 76;
    const Case cases[] = {
        {true, false, ACCENT, ACCENT, INK, Family::Heading, 0.405f * h, true},
        {true, true, ACCENT_HOVER, ACCENT_HOVER, INK, Family::Heading, 0.405f * h, true},
        {false, false, BUTTON, EDGE, TEXT, Family::Heading, 22, false},
        {false, true, EDGE, EDGE, TEXT, Family::Heading, 22, false},
    };
    for (const Case& k : cases) {
        Painter p = recording_painter();
        UiCanvas c{0, p, 1130, 900, 1};
        p.input.pointer = k.hovered ? ImVec2{200, 550} : ImVec2{5, 5};
        big_button(c, "FIND MATCH", k.primary, 50, 500, 432, h);
        auto rects = ops_of<RectOp>(p);
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_EQ(rects[0].fill, k.fill);
        EXPECT_EQ(rects[0].stroke, k.stroke);
        EXPECT_EQ(rects[0].stroke_kind, StrokeKind::Inside);
        EXPECT_FLOAT_EQ(rects[0].stroke_width, 1.0f);
        auto texts = ops_of<TextOp>(p);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].text, "FIND MATCH");
        EXPECT_EQ(texts[0].colour, k.label);
        EXPECT_EQ(texts[0].family, k.family);
        EXPECT_FLOAT_EQ(texts[0].size, k.label_size);
        EXPECT_EQ(texts[0].anchor, Anchor::Center);
        EXPECT_FLOAT_EQ(texts[0].at.x, 50 + 216);
        EXPECT_FLOAT_EQ(texts[0].at.y, 500 + 38);
        EXPECT_EQ(p.hand_cursor, k.hovered);
        auto icons = ops_of<IconOp>(p);
        ASSERT_EQ(icons.size(), k.arrow ? 1u : 0u);
        if (k.arrow) {
            const float d = 0.43f * h;
            EXPECT_EQ(icons[0].cell, icon::arrow);
            EXPECT_EQ(icons[0].tint, INK);
            EXPECT_FLOAT_EQ(icons[0].min.x, 50 + 432 - 31 - d / 2);
            EXPECT_NEAR(icons[0].max.y - icons[0].min.y, d, 1e-3);
        }
    }
}

TEST(UiWidgets, BigButtonClicksOnlyUnderThePointer) {
    struct Case {
        ImVec2 pointer;
        bool clicked;
    };
    // At scale 2 the 100 x 50 button at (10, 20) covers points (20, 40) to (220, 140).
    const Case cases[] = {{{21, 41}, true}, {{219, 139}, true}, {{19, 80}, false}, {{100, 141}, false}};
    for (const Case& k : cases) {
        Painter p = recording_painter();
        UiCanvas c{0, p, 565, 450, 2};
        p.input.pointer = k.pointer;
        p.input.clicked = true;
        EXPECT_EQ(big_button(c, "SAVE", true, 10, 20, 100, 50), k.clicked) << k.pointer.x << ", " << k.pointer.y;
    }
}

TEST(UiWidgets, TextFieldSubmitsOnEnterOnly) {
    Painter p = recording_painter();
    UiCanvas c{0, p, 1130, 900, 1};
    std::string code = "OLD";
    auto frame = [&](auto&& script) {
        next_frame(p);
        script();
        return text_field(c, code, 6, "ROOM CODE", 100, 300);
    };
    // A click focuses it and selects the text; typing replaces it.
    EXPECT_FALSE(frame([&] {
        p.input.pointer = {150, 320};
        p.input.clicked = true;
    }));
    EXPECT_FALSE(frame([&] { p.input.typed = "ab\u00E93"; }));
    EXPECT_EQ(code, "ab\u00E93");
    // No more than six characters, however many bytes.
    EXPECT_FALSE(frame([&] { p.input.typed = "\u00E9\u00E9\u00E9"; }));
    EXPECT_EQ(code, "ab\u00E93\u00E9\u00E9");
    // Focus lost by a click elsewhere: no submission.
    EXPECT_FALSE(frame([&] {
        p.input.pointer = {800, 800};
        p.input.clicked = true;
    }));
    // Enter while unfocused does nothing; while focused it submits once.
    EXPECT_FALSE(frame([&] { p.input.enter = true; }));
    EXPECT_FALSE(frame([&] {
        p.input.pointer = {150, 320};
        p.input.clicked = true;
    }));
    EXPECT_TRUE(frame([&] { p.input.enter = true; }));
    EXPECT_FALSE(frame([&] { p.input.enter = true; }));
    auto widgets = ops_of<WidgetOp>(p);
    ASSERT_EQ(widgets.size(), 1u);
    EXPECT_EQ(widgets[0].kind, WidgetKind::TextEdit);
    EXPECT_FLOAT_EQ(widgets[0].max.x - widgets[0].min.x, 390);
    EXPECT_FLOAT_EQ(widgets[0].max.y - widgets[0].min.y, 42);
}

// What the field's filter sees of typed text: each malformed part is one U+FFFD, and the
// characters after a sequence cut short still arrive.
TEST(UiWidgets, TextFieldFilterSeesEveryCharacterAfterAMalformedPart) {
    const struct {
        std::string typed, want;
    } cases[] = {
        {"\xF0" "ab", "AB"},
        {"x\xE2\x82" "c9", "XC9"},
        {"\xC0\x80" "d\xED\xA0\x80" "e", "DE"},
    };
    for (const auto& k : cases) {
        Painter p = recording_painter();
        UiCanvas c{0, p, 1130, 900, 1};
        std::string code;
        for (int frame = 0; frame < 2; ++frame) {
            next_frame(p);
            if (frame == 0) {
                p.input.pointer = {150, 320};
                p.input.clicked = true;
            } else {
                p.input.typed = k.typed;
            }
            text_field(c, code, 6, "ROOM CODE", 100, 300, room_code_char);
        }
        EXPECT_EQ(code, k.want) << k.typed;
    }
}

TEST(UiWidgets, HitAreaScalesItsRectangleAndAsksForTheHand) {
    struct Case {
        ImVec2 pointer;
        bool hovered;
    };
    const Case cases[] = {{{20, 20}, true}, {{59.5f, 59.5f}, true}, {{60.5f, 30}, false}, {{19, 30}, false}};
    for (const Case& k : cases) {
        Painter p = recording_painter();
        UiCanvas c{0, p, 565, 450, 2};
        p.input.pointer = k.pointer;
        EXPECT_EQ(hit_area(c, "map", 10, 10, 20, 20).hovered, k.hovered);
        EXPECT_EQ(p.hand_cursor, k.hovered);
    }
}

TEST(UiWidgets, PaintTextScalesSizeAndAnchor) {
    Painter p = recording_painter();
    UiCanvas c{0, p, 1130 / 0.5f, 900 / 0.5f, 0.5f};
    paint_text(c, Anchor::RightCenter, "VANTOR", TEXT, Family::Title, 35, 100, 45);
    auto texts = ops_of<TextOp>(p);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].family, Family::Title);
    EXPECT_FLOAT_EQ(texts[0].size, 17.5f);
    EXPECT_FLOAT_EQ(texts[0].at.x, 50);
    EXPECT_FLOAT_EQ(texts[0].at.y, 22.5f);
}

TEST(UiWidgets, ConsoleOpenDisablesAndFadesTheScreens) {
    for (bool open : {false, true}) {
        Game game = test_game();
        game.console.open = open;
        Painter p = recording_painter();
        p.input.pointer = {100, 100};
        p.input.clicked = true;
        draw_screens(p, ui_state(game), ScreenContext{0, {}, {1130, 900}});
        EXPECT_EQ(p.disabled, open);
        // The same painter then serves the screens' widgets.
        UiCanvas c{0, p, 1130, 900, 1};
        EXPECT_EQ(big_button(c, "START DUEL", true, 50, 50, 200, 100), !open);
        auto rects = ops_of<RectOp>(p);
        ASSERT_FALSE(rects.empty());
        EXPECT_EQ(rects.back().fill->a, open ? 153 : 255);
        EXPECT_EQ(p.hand_cursor, !open);
    }
}

TEST(UiWidgets, DragValueFollowsThePointerWithinItsRange) {
    struct Case {
        float start, lo, hi, speed;
        int decimals;
        float drag;  // points moved right while held
        float want;
        const char* shown;
    };
    const Case cases[] = {
        {5, 1, 50, 1, 0, 100, 50, "50"},          // stops at the top of its range
        {5, 1, 50, 1, 0, -30, 1, "1"},            // and at the bottom
        {3, 0, 30, 0.5f, 1, -1, 2.5f, "2.5"},     // half a second per point, one decimal
        {60, 1, 600, 1, 0, 12, 72, "72"},
    };
    for (const Case& k : cases) {
        Painter p = recording_painter();
        float v = k.start;
        const ImVec2 min{277, 126}, max{390, 160};
        auto frame = [&](float x, bool down) {
            next_frame(p);
            p.input.pointer = {x, 140};
            p.input.down = down;
            return drag_value(p, "Rounds to win", v, k.lo, k.hi, k.speed, k.decimals, min, max);
        };
        EXPECT_FALSE(frame(300, true));  // pressed: nothing moved yet
        frame(300 + k.drag, true);
        frame(300 + k.drag, false);
        EXPECT_FLOAT_EQ(v, k.want);
        auto widgets = ops_of<WidgetOp>(p);
        ASSERT_EQ(widgets.size(), 1u);
        EXPECT_EQ(widgets[0].kind, WidgetKind::DragValue);
        EXPECT_EQ(widgets[0].text, k.shown);
    }
}

TEST(UiWidgets, PremultipliedColoursAreUnmultiplied) {
    EXPECT_EQ(from_premultiplied({209, 175, 53, 209}), (Rgba{255, 214, 65, 209}));
    EXPECT_EQ(from_premultiplied({0, 0, 0, 192}), (Rgba{0, 0, 0, 192}));
    EXPECT_EQ(from_premultiplied({120, 120, 120, 120}), (Rgba{255, 255, 255, 120}));
    EXPECT_EQ(from_premultiplied({10, 10, 10, 0}), (Rgba{}));
}

TEST(UiWidgets, FillRectIsOneGradient) {
    Painter p = recording_painter();
    UiCanvas c{0, p, 1130, 900, 1};
    fill_rect(c, {0, 0}, {339, 900}, shade(251), shade(192), Gradient::LeftToRight);
    auto g = ops_of<GradientOp>(p);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].from, (Rgba{6, 11, 14, 251}));
    EXPECT_EQ(g[0].to, (Rgba{6, 11, 14, 192}));
    EXPECT_EQ(g[0].direction, Gradient::LeftToRight);
}

TEST(UiIcons, ExpandMakesWhiteWithTheSameAlpha) {
    const std::uint8_t alpha[] = {0, 1, 128, 255};
    std::vector<std::uint8_t> want = {255, 255, 255, 0, 255, 255, 255, 1, 255, 255, 255, 128, 255, 255, 255, 255};
    EXPECT_EQ(expand_icons(alpha), want);
}

TEST(UiIcons, TheAtlasHasItsSizeAndDrawnCellsWithClearMargins) {
    std::span<const std::byte> atlas = embedded::icon_atlas();
    ASSERT_EQ(atlas.size(), 98304u);
    auto at = [&](int x, int y) { return static_cast<int>(atlas[static_cast<std::size_t>(y) * 1536 + x]); };
    for (int k = 0; k < icon_cells; ++k) {
        int ink = 0, edge = 0;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                int a = at(k * 64 + x, y);
                ink += a;
                bool margin = x < 3 || x >= 61 || y < 3 || y >= 61;
                if (margin) edge += a;
            }
        }
        bool unused = k == 16 || k == 19 || k == 23;
        EXPECT_EQ(ink == 0, unused) << "cell " << k;
        EXPECT_EQ(edge, 0) << "cell " << k << " touches its margin";
    }
    EXPECT_EQ(expand_icons({reinterpret_cast<const std::uint8_t*>(atlas.data()), atlas.size()}).size(),
              1536u * 64u * 4u);
}

// Fonts baked into an atlas of their own: no window or UI context needed.
struct BakedAtlas {
    ImFontAtlas atlas;
    FontSet fonts;
    explicit BakedAtlas(float scale) {
        fonts = add_fonts(atlas, scale);
        atlas.Build();
    }
};

TEST(UiFonts, EveryFamilyHasItsSizesAndTheFallbackGlyphs) {
    BakedAtlas baked(1.0f);
    ASSERT_TRUE(baked.atlas.IsBuilt());
    for (std::size_t f = 0; f < family_count; ++f) {
        const auto& list = baked.fonts.families[f];
        ASSERT_FALSE(list.empty());
        for (float s : design_sizes(static_cast<Family>(f))) {
            ImFont* font = pick_font(baked.fonts, static_cast<Family>(f), std::round(s));
            ASSERT_NE(font, nullptr);
            EXPECT_FLOAT_EQ(font->FontSize, std::round(s));
        }
    }
    // Text sizes carry Latin-1 and the symbols, merged from DejaVu where Barlow lacks them.
    for (Family f : {Family::Title, Family::Heading, Family::Body, Family::Mono}) {
        ImFont* font = pick_font(baked.fonts, f, 18);
        for (ImWchar ch : {0x00B0, 0x2022, 0x2013, 0x2026, 0x00D7, 0x00B7, 0x2191, 0x2193, 0x00E9, 0x00DF}) {
            EXPECT_NE(font->FindGlyphNoFallback(ch), nullptr) << "family " << int(f) << " U+" << std::hex << ch;
        }
    }
    // The score's en dash is there at display sizes too.
    EXPECT_NE(pick_font(baked.fonts, Family::Title, 88)->FindGlyphNoFallback(0x2013), nullptr);
}

// Display sizes (44 px and more: every text once the window is large) keep the symbols of the
// program's own texts, not ASCII alone.
TEST(UiFonts, DisplaySizesKeepTheProgramsSymbols) {
    BakedAtlas baked(2.4f);
    for (Family f : {Family::Title, Family::Heading, Family::Body}) {
        ImFont* font = pick_font(baked.fonts, f, 88 * 2.4f);
        ASSERT_GE(font->FontSize, 44.0f);
        for (ImWchar ch : {0x00B0, 0x00D7, 0x00B7, 0x2013, 0x2022, 0x2026, 0x2191, 0x2193}) {
            EXPECT_NE(font->FindGlyphNoFallback(ch), nullptr) << "family " << int(f) << " U+" << std::hex << ch;
        }
    }
}

// Characters drawn that a font lacks are noted once, baked into that font by the next atlas
// (from DejaVu, or from a system font for CJK), and kept through a scale change; one that no
// font on the machine has is asked for once and then drawn as "?" without asking again.
TEST(UiFonts, CharactersDrawnAreBakedIntoTheFontThatDrewThem) {
    const std::string names = "\u0141ukasz \u0418\u0432\u0430\u043D \u0394\u03AD\u03BB\u03C4\u03B1 \u738B\u5C0F";
    const ImWchar chars[] = {0x0141, 0x0418, 0x0432, 0x0394, 0x03AD, 0x738B, 0x5C0F};
    const ImWchar nowhere = 0xFDD0;  // a noncharacter: no font has a glyph for it
    auto atlas = std::make_unique<ImFontAtlas>();
    FontSet fonts = add_fonts(*atlas, 1.0f);
    atlas->Build();
    note_missing(fonts, Family::Body, 19, names + "\uFDD0");
    note_missing(fonts, Family::Body, 19, names);  // noted once
    EXPECT_EQ(fonts.wanted.size(), std::size(chars) + 5 /* а н λ τ α */ + 1);
    const std::size_t first = fonts.wanted.size();
    // Drawn in Latin-1 and ASCII only: nothing to bake.
    note_missing(fonts, Family::Body, 19, "Ilse \u00C5berg 72\u00B0");
    EXPECT_EQ(fonts.wanted.size(), first);

    auto next = std::make_unique<ImFontAtlas>();
    FontSet baked = add_fonts(*next, 1.0f, &fonts);
    next->Build();
    ImFont* body = pick_font(baked, Family::Body, 19);
    for (ImWchar ch : chars) EXPECT_NE(body->FindGlyphNoFallback(ch), nullptr) << "U+" << std::hex << ch;
    EXPECT_EQ(body->FindGlyphNoFallback(nowhere), nullptr);
    // Only the font that drew them grows.
    EXPECT_EQ(pick_font(baked, Family::Title, 88)->FindGlyphNoFallback(0x0418), nullptr);
    note_missing(baked, Family::Body, 19, names + "\uFDD0");
    EXPECT_TRUE(baked.wanted.empty());

    // A new scale: the fonts now serving the old sizes keep the characters.
    auto large = std::make_unique<ImFontAtlas>();
    FontSet scaled = add_fonts(*large, 2.4f, &baked);
    large->Build();
    ImFont* big = pick_font(scaled, Family::Body, 19 * 2.4f);
    for (ImWchar ch : chars) EXPECT_NE(big->FindGlyphNoFallback(ch), nullptr) << "U+" << std::hex << ch;
    note_missing(scaled, Family::Body, 19 * 2.4f, names);
    EXPECT_TRUE(scaled.wanted.empty());
}

// Characters above U+FFFF (wider than the UI library's characters) are drawn through private-use
// stand-ins, baked from the real character's outline; the text itself stays as written.
TEST(UiFonts, CharactersAboveTheBasicPlaneDrawThroughStandIns) {
    // U+1F600 and U+1D538 are in DejaVu Sans, U+10330 (Gothic) in no font here, U+E000 is the
    // text's own private-use character.
    const std::string smile = "\U0001F600", double_a = "\U0001D538", gothic = "\U00010330";
    const std::string text = "A" + smile + " \u0418" + double_a + gothic + "\uE000";
    const std::string shown = ui_text(text);
    std::vector<char32_t> cs;
    for (std::size_t i = 0; i < shown.size();) {
        const morvel::utf8::Char ch = morvel::utf8::decode(std::string_view(shown).substr(i));
        ASSERT_LT(ch.size, 4u) << "no 4-byte character reaches the UI library";
        cs.push_back(ch.c);
        i += ch.size;
    }
    ASSERT_EQ(cs.size(), 7u);
    EXPECT_EQ(std::uint32_t(cs[0]), 'A');
    EXPECT_EQ(std::uint32_t(cs[3]), 0x0418u);
    for (char32_t c : {cs[1], cs[4]}) EXPECT_TRUE(c >= 0xE000 && c <= 0xF8FF) << std::hex << std::uint32_t(c);
    EXPECT_NE(std::uint32_t(cs[1]), std::uint32_t(cs[4]));
    EXPECT_EQ(std::uint32_t(cs[5]), 0xFFFDu);  // no font has it: "?"
    EXPECT_EQ(std::uint32_t(cs[6]), 0xFFFDu);  // could be taken for a stand-in: "?"
    EXPECT_EQ(ui_text(text), shown) << "a character keeps its stand-in";
    EXPECT_EQ(from_ui_text(ui_text("Ace " + smile + double_a)), "Ace " + smile + double_a);
    EXPECT_EQ(ui_text("Ilse \u00C5berg \u738B"), "Ilse \u00C5berg \u738B");

    // Drawn, noted and baked into the font that drew them, at text and display sizes alike.
    for (auto [family, size] : {std::pair{Family::Body, 19.0f}, {Family::Mono, 13.0f}, {Family::Title, 88.0f}}) {
        auto atlas = std::make_unique<ImFontAtlas>();
        FontSet fonts = add_fonts(*atlas, 1.0f);
        atlas->Build();
        note_missing(fonts, family, size, text);
        EXPECT_EQ(fonts.wanted.size(), 3u) << "U+0418 and two stand-ins, once each";
        auto next = std::make_unique<ImFontAtlas>();
        FontSet baked = add_fonts(*next, 1.0f, &fonts);
        unsigned char* pixels = nullptr;
        int tw = 0, th = 0;
        next->GetTexDataAsAlpha8(&pixels, &tw, &th);
        ImFont* font = pick_font(baked, family, size);
        const ImFontGlyph* letter = font->FindGlyphNoFallback('E');
        ASSERT_NE(letter, nullptr);
        for (char32_t slot : {cs[1], cs[4]}) {
            const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(slot));
            ASSERT_NE(g, nullptr) << "family " << int(family) << " U+" << std::hex << std::uint32_t(slot);
            EXPECT_GT(g->AdvanceX, 0.3f * size);
            // It sits in the line like the font's own letters (a transparent pixel pads it).
            EXPECT_GE(g->Y0, -1.0f);
            EXPECT_LE(g->Y1, font->FontSize + 1.0f);
            if (slot == cs[4]) {
                EXPECT_NEAR(g->Y1 - 1.0f, letter->Y1, 1.0f) << "on the baseline, family " << int(family);
            }
            EXPECT_GT(g->Y1 - g->Y0, 0.4f * size);
            int ink = 0;
            for (int y = int(g->V0 * th); y < int(g->V1 * th); ++y) {
                for (int x = int(g->U0 * tw); x < int(g->U1 * tw); ++x) ink += pixels[y * tw + x] > 128;
            }
            EXPECT_GT(ink, int(size)) << "family " << int(family) << " U+" << std::hex << std::uint32_t(slot);
        }
        note_missing(baked, family, size, text);
        EXPECT_TRUE(baked.wanted.empty());
    }
}

// Text reaches the UI library as well-formed UTF-8: a malformed part is one U+FFFD ("?"), where
// the library's own decoder would also take the character after it.
TEST(UiFonts, MalformedTextReachesTheLibraryAsOneReplacementPerPart) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"a\xC3" "b", "a\uFFFD" "b"},
        {"\xE2\x82" "cd", "\uFFFD" "cd"},
        {"\x80\xC0\x80\xED\xA0\x80" "e", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD" "e"},
        {"\xF4\x90\x80\x80\U0001F600\xF0\x9F\x98", "\uFFFD\uFFFD\uFFFD\uFFFD" + ui_text("\U0001F600") + "\uFFFD"},
        {"\uFFFD ok \u2022", "\uFFFD ok \u2022"},
    };
    for (const auto& k : cases) {
        const std::string shown = ui_text(k.text);
        EXPECT_EQ(shown, k.shown) << k.text;
        // The library reads as many characters as the text has.
        EXPECT_EQ(static_cast<std::size_t>(ImTextCountCharsFromUtf8(shown.c_str(), shown.c_str() + shown.size())),
                  morvel::utf8::count_chars(k.text))
            << k.text;
    }
}

TEST(UiFonts, PickTakesTheNearestBakedSize) {
    BakedAtlas baked(2.0f);
    struct Case {
        Family family;
        float asked, got;
    };
    const Case cases[] = {
        {Family::Heading, 202, 202}, {Family::Heading, 46, 45}, {Family::Heading, 46.5f, 48},  // a tie: the larger
        {Family::Body, 39.4f, 40},   {Family::Title, 500, 176}, {Family::Mono, 13, 13},  // Mono is not scaled
    };
    for (const Case& k : cases) {
        EXPECT_FLOAT_EQ(pick_font(baked.fonts, k.family, k.asked)->FontSize, k.got) << k.asked;
    }
}

TEST(UiFonts, RebuildOnlyWhenTheScaleMovesMoreThanOnePercent) {
    FontSet fonts;
    EXPECT_TRUE(needs_rebuild(fonts, 1.0f));  // nothing baked yet
    fonts.scale = 1.0f;
    EXPECT_FALSE(needs_rebuild(fonts, 1.0f));
    EXPECT_FALSE(needs_rebuild(fonts, 1.009f));
    EXPECT_TRUE(needs_rebuild(fonts, 1.02f));
    EXPECT_TRUE(needs_rebuild(fonts, 0.5f));
}

TEST(UiFonts, AScaleChangeRebakesOnceTheWindowSettles) {
    UiAssets assets;
    assets.fonts.scale = 1.0f;
    int due = 0;
    // A window dragged through several sizes, one per frame: nothing is rebuilt meanwhile.
    for (float s : {0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.1f}) due += fonts_due(assets, s);
    EXPECT_EQ(due, 0);
    // Then it holds one size: one rebuild after it has settled.
    std::vector<int> frames;
    for (int f = 1; f <= 3 * font_settle_frames; ++f) {
        if (fonts_due(assets, 1.1f)) {
            frames.push_back(f);
            assets.fonts.scale = 1.1f;  // what the rebuild then does
        }
    }
    EXPECT_EQ(frames, std::vector<int>{font_settle_frames});
    // A size within 1 % of the baked one is left alone.
    for (int f = 0; f < 3 * font_settle_frames; ++f) EXPECT_FALSE(fonts_due(assets, 1.105f));
}

TEST(UiFonts, RecordingWithFontsMeasuresRealText) {
    BakedAtlas baked(1.0f);
    Painter with = recording_painter(&baked.fonts);
    Painter without = recording_painter();
    ImVec2 real = text_size(with, Family::Title, 35, "VANTOR");
    EXPECT_GT(real.x, 60.0f);
    EXPECT_LT(real.x, 160.0f);
    EXPECT_FLOAT_EQ(real.y, 35.0f);
    // Without fonts: the fixed metric, half the size per character.
    EXPECT_FLOAT_EQ(text_size(without, Family::Title, 35, "VANTOR").x, 105.0f);
}

}  // namespace
