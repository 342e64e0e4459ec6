// The UI pass, the canvas and the widgets.
#include "ui/ui.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <imgui.h>

#include "camera.h"
#include "embedded/icon_atlas.h"
#include "morvel_base/utf8.h"
#include "ui/screens/screens.h"

namespace ui {

namespace {

// Scales without adding an origin, so design (0, 0) is the painter's point (0, 0). At scale 0.5,
// (100, 40) becomes (50, 20).
ImVec2 pt(const UiCanvas& c, float x, float y) { return {x * c.scale, y * c.scale}; }

// The library takes channels as floats in 0..1. `alpha` multiplies the colour's own, so ACCENT at
// 0.35 ends at 0.35 while CLEAR stays at 0.
ImVec4 style_colour(Rgba c, float alpha = 1.0f) {
    return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f * alpha};
}

// The library's own widgets (editors, drag fields, scroll bars) in the palette's colours
// instead of its default blue.
void apply_style(ImGuiStyle& st) {
    // These sizes are points and are set once by `install`, so they don't follow the canvas scale.
    st.FrameBorderSize = 1.0f;
    st.FrameRounding = 0.0f;
    st.Colors[ImGuiCol_Text] = style_colour(TEXT);
    st.Colors[ImGuiCol_TextDisabled] = style_colour(MUTED);
    st.Colors[ImGuiCol_Border] = style_colour(EDGE);
    st.Colors[ImGuiCol_FrameBg] = style_colour(INK);
    st.Colors[ImGuiCol_FrameBgHovered] = style_colour(BUTTON);
    st.Colors[ImGuiCol_FrameBgActive] = style_colour(BUTTON);
    st.Colors[ImGuiCol_TextSelectedBg] = style_colour(ACCENT, 0.35f);
    st.Colors[ImGuiCol_ScrollbarBg] = style_colour(CLEAR);
    st.Colors[ImGuiCol_ScrollbarGrab] = style_colour(EDGE);
    st.Colors[ImGuiCol_ScrollbarGrabHovered] = style_colour(MUTED);
    st.Colors[ImGuiCol_ScrollbarGrabActive] = style_colour(ACCENT);
    st.Colors[ImGuiCol_Button] = style_colour(BUTTON);
    st.Colors[ImGuiCol_ButtonHovered] = style_colour(EDGE);
    st.Colors[ImGuiCol_ButtonActive] = style_colour(ACCENT_HOVER);
}

// The first run: fonts for the current scale and the atlas texture.
UiAssets install(engine::App& app, float scale) {
    UiAssets assets;
    std::span<const std::byte> atlas = embedded::icon_atlas();
    engine::Image image;
    image.width = icon_atlas_width;
    image.height = icon_atlas_height;
    image.srgb = false;
    // One alpha byte per pixel comes in and four bytes go out, so the embedded data must hold
    // exactly width x height bytes to match the size set above.
    image.data = expand_icons({reinterpret_cast<const std::uint8_t*>(atlas.data()), atlas.size()});
    image.sampler.address_u = engine::AddressMode::ClampToEdge;
    image.sampler.address_v = engine::AddressMode::ClampToEdge;
    image.sampler.mag = engine::Filter::Linear;
    image.sampler.min = engine::Filter::Linear;
    image.mip_level_count = 1;
    assets.icons = app.ui_texture(image);
    apply_style(ImGui::GetStyle());
    // Only the scale is noted here. `draw` follows `install` with `request_fonts`, which fills the
    // set.
    assets.fonts.scale = scale;
    return assets;
}

// Rebuilds the font atlas for `scale` before the next frame (the atlas is locked during one),
// with the characters drawn so far.
void request_fonts(engine::App& app, float scale) {
    // Raised before the edit is queued, so that neither `fonts_due` nor the check for wanted
    // characters in `draw` queues a second one. The assets must already be in the world at this
    // point.
    app.world.resource<UiAssets>().rebuild_pending = true;
    // The edit runs after this function has returned: `scale` is captured by value, and the assets
    // are looked up again inside because a reference taken now could be stale by then.
    app.ui_edit_fonts([&app, scale] {
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        UiAssets* installed = app.world.get_resource<UiAssets>();
        if (!installed) return;  // dropped meanwhile: the next install asks again
        UiAssets& assets = *installed;
        // The new fonts keep the characters drawn with the old ones, and those they lacked.
        const FontSet previous = std::move(assets.fonts);
        // Clearing destroys the atlas's `ImFont` objects, so pointers to the old fonts are dead
        // from here until `add_fonts` has supplied new ones.
        atlas.Clear();
        assets.fonts = add_fonts(atlas, scale, &previous);
        assets.rebuild_pending = false;
        ++assets.bakes;
    });
}

CameraView world_camera(engine::World& world) {
    CameraView view;
    // With no single world camera both pointers stay null. Otherwise they point into the world's
    // own components, so the view is for use within the frame and not for keeping.
    if (auto e = world.single<WorldCamera>()) {
        view.transform = world.get<engine::Transform>(*e);
        view.camera = world.get<engine::Camera>(*e);
    }
    return view;
}

}  // namespace

std::optional<float> canvas_scale(float w, float h) {
    if (w < 10.0f || h < 10.0f) return std::nullopt;
    // The tighter side decides: 1920 x 1080 gives min(1.2, 1.70) = 1.2. The floor wins on small
    // windows: 200 x 200 would give 0.18 but gets 0.35, which leaves a canvas of about 571 x 571
    // units, less than the design size.
    return std::max(std::min(h / design_height, w / design_width), min_scale);
}

void paint_text(UiCanvas& c, Anchor anchor, std::string text, Rgba colour, Family family, float size, float x,
                float y) {
    add(c.ui, TextOp{family, size * c.scale, anchor, pt(c, x, y), colour, std::move(text)});
}

float text_width(UiCanvas& c, Family family, float size, std::string_view text) {
    // Measured at the size it is painted at and then divided back, so the width matches the glyphs
    // on screen. The division relies on a scale above zero, which `canvas_scale` ensures through
    // its floor.
    return text_size(c.ui, family, size * c.scale, text).x / c.scale;
}

Response hit_area(UiCanvas& c, std::string_view key, float x, float y, float w, float h) {
    return interact(c.ui, key, pt(c, x, y), pt(c, x + w, y + h));
}

bool text_field(UiCanvas& c, std::string& text, std::size_t max_chars, std::string_view key, float x, float y,
                CharFilter filter) {
    EditStyle style;
    style.family = Family::Body;
    style.size = 20.0f * c.scale;
    style.padding = {10.0f * c.scale, 6.0f * c.scale};
    style.select_all_on_focus = true;
    style.filter = filter;
    // `text` is edited in place whether or not Enter was pressed; only the submit is reported. The
    // style's sizes above are multiplied by the scale because the editor works in points.
    return text_edit(c.ui, key, text, max_chars, pt(c, x, y), pt(c, x + 390.0f, y + 42.0f), style).submitted;
}

bool big_button(UiCanvas& c, std::string_view label, bool primary, float x, float y, float w, float h) {
    // The label doubles as the interaction key, so two buttons on one screen need different
    // labels. Asking before painting lets the hover colour show in the same frame.
    Response r = hit_area(c, label, x, y, w, h);
    Rgba fill = primary ? (r.hovered ? ACCENT_HOVER : ACCENT) : (r.hovered ? EDGE : BUTTON);
    Rgba stroke = primary ? fill : EDGE;
    paint_rect(c, x, y, w, h, fill, stroke);
    if (primary) {
        // The primary look grows with the button: at h = 56 the label is about 22.7 units and the
        // arrow about 24.1, its centre 31 units in from the right edge. The secondary label keeps
        // a fixed 22.
        paint_text(c, Anchor::Center, std::string(label), INK, Family::Heading, 0.405f * h, x + w / 2, y + h / 2);
        float d = 0.43f * h;
        add(c.ui, IconOp{icon::arrow, pt(c, x + w - 31 - d / 2, y + h / 2 - d / 2),
                         pt(c, x + w - 31 + d / 2, y + h / 2 + d / 2), INK});
    } else {
        paint_text(c, Anchor::Center, std::string(label), TEXT, Family::Heading, 22, x + w / 2, y + h / 2);
    }
    return r.clicked;
}

void slider_row(UiCanvas& c, std::string_view label, float& value, float x, float y, float min, float max) {
    paint_text(c, Anchor::LeftCenter, std::string(label), TEXT, Family::Body, 19, x, y);
    // The track senses drags; its key is the label's, which a screen uses once.
    Response r = interact(c.ui, label, pt(c, x + 180, y - 17), pt(c, x + 180 + 144, y + 17));
    // The pointer is in points, so the track's ends are scaled to match. Clamping `t` pins the
    // value to an end when the drag leaves the track: with 60..120, a quarter of the way along
    // gives 75. The value changes before it is painted, so text and knob show it at once.
    if (r.active) {
        float left = (x + 180) * c.scale, right = (x + 180 + 144) * c.scale;
        float t = std::clamp((r.pointer.x - left) / (right - left), 0.0f, 1.0f);
        value = min + (max - min) * t;
    }
    paint_text(c, Anchor::RightCenter, slider_text(value, max), ACCENT, Family::Body, 19, x + 390, y);
    // Equal bounds would divide by zero, so the knob then rests at the left end. A stored value
    // outside the range is left as it is; just the bar is clamped. For 90 in 60..120 the bar fills
    // 72 of 144 units.
    float filled = max > min ? 144.0f * std::clamp((value - min) / (max - min), 0.0f, 1.0f) : 0.0f;
    paint_rect(c, x + 180, y - 2, 144, 4, EDGE);
    paint_rect(c, x + 180, y - 2, filled, 4, ACCENT);
    paint_circle(c, x + 180 + filled, y, 7, ACCENT);
}

void fill_rect(UiCanvas& c, ImVec2 min, ImVec2 max, Rgba colour_a, Rgba colour_b, Gradient direction) {
    add(c.ui, GradientOp{min, max, colour_a, colour_b, direction});
}

void paint_rect(UiCanvas& c, float x, float y, float w, float h, std::optional<Rgba> fill, std::optional<Rgba> stroke) {
    RectOp r;
    r.min = pt(c, x, y);
    r.max = pt(c, x + w, y + h);
    r.fill = fill;
    r.stroke = stroke;
    // The stroke is in points and so stays one point wide at every scale. Drawn inside, it doesn't
    // widen the rectangle.
    r.stroke_width = 1.0f;
    r.stroke_kind = StrokeKind::Inside;
    add(c.ui, std::move(r));
}

void paint_icon(UiCanvas& c, int cell, float cx, float cy, float side, Rgba tint) {
    add(c.ui, IconOp{cell, pt(c, cx - side / 2, cy - side / 2), pt(c, cx + side / 2, cy + side / 2), tint});
}

void paint_circle(UiCanvas& c, float cx, float cy, float radius, Rgba colour) {
    add(c.ui, CircleOp{pt(c, cx, cy), radius * c.scale, colour});
}

void paint_polygon(UiCanvas& c, std::span<const ImVec2> points, Rgba colour) {
    PolygonOp poly;
    poly.colour = colour;
    for (ImVec2 q : points) poly.points.push_back(pt(c, q.x, q.y));
    add(c.ui, std::move(poly));
}

void paint_gradient(UiCanvas& c, float x0, float y0, float x1, float y1, Rgba from, Rgba to, Gradient direction) {
    fill_rect(c, pt(c, x0, y0), pt(c, x1, y1), from, to, direction);
}

std::string slider_text(float value, float max) {
    char buf[64];
    // The range's top picks the format, not the value, so the text keeps its form during a drag:
    // 90.4 with max 120 reads "90°", 0.5 with max 1 reads "0.50". A max of exactly 10 still gets
    // decimals.
    if (max > 10.0f) {
        std::snprintf(buf, sizeof buf, "%.0f\u00B0", static_cast<double>(value));
    } else {
        std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(value));
    }
    return buf;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
    // Zero returns the text uncut, which also keeps the unsigned `n - 1` below from wrapping. With
    // n = 5, "ABCDEFG" becomes "ABCD…"; the cut is at a character's byte offset, so no multi-byte
    // character is split.
    if (n == 0 || morvel::utf8::count_chars(text) <= n) return std::string(text);
    // Keep the first n - 1 characters.
    return std::string(text.substr(0, morvel::utf8::char_offset(text, n - 1))) + "\u2026";
}

std::vector<std::uint8_t> expand_icons(std::span<const std::uint8_t> alpha) {
    std::vector<std::uint8_t> rgba;
    rgba.reserve(alpha.size() * 4);
    for (std::uint8_t a : alpha) {
        rgba.insert(rgba.end(), {255, 255, 255, a});
    }
    return rgba;
}

bool fonts_due(UiAssets& assets, float scale) {
    // Exact comparison works because an unchanged window size yields the same float again.
    // `seen_scale` starts at 0, which no canvas scale equals, so the first call always takes the
    // other branch.
    if (scale == assets.seen_scale) {
        // The frame that brings a new scale counts as 0, so the limit is reached on the eighth
        // repeat after it. Capping the count keeps it from overflowing, and leaves it at the limit
        // so that a rebuild held back by a pending one is asked for once that is done.
        assets.settled_frames = std::min(assets.settled_frames + 1, font_settle_frames);
    } else {
        assets.seen_scale = scale;
        assets.settled_frames = 0;
    }
    return !assets.rebuild_pending && assets.settled_frames >= font_settle_frames &&
           needs_rebuild(assets.fonts, scale);
}

void draw_screens(Painter& p, const UiState& client, const ScreenContext& context) {
    std::optional<float> scale = canvas_scale(context.available.x, context.available.y);
    // Leaves before `BeginDisabled`, so the Begin/End pair below stays balanced.
    if (!scale) return;
    // With the console open the screens look disabled and leave all input to it.
    p.disabled = client.console.open;
    // A painter in another mode may run without an ImGui frame, so the library is called in live
    // mode only. `EndDisabled` tests the same mode, which must not change in between.
    if (p.mode == PainterMode::Live) ImGui::BeginDisabled(p.disabled);
    // The canvas covers the whole area, not just the design size: 1920 x 1080 at scale 1.2 is 1600
    // x 900 units.
    UiCanvas c{context.icons, p, context.available.x / *scale, context.available.y / *scale, *scale};
    ImVec2 area_min{0.0f, 0.0f};
    ImVec2 area_max = context.available;
    // Call order is paint order. In a match the overlay lies under the HUD, on the start page it
    // lies over it, and a panel comes last, on top of either.
    if (client.match.active) {
        draw_overlay(p, client, area_min, area_max, context.camera);
        draw_hud(c, client);
    } else if (client.menu.screen == Screen::Home || client.menu.screen == Screen::Leaderboard) {
        draw_home(c, client);
        draw_overlay(p, client, area_min, area_max, context.camera);
    }
    if (has_panel(client.menu.screen)) draw_panel(c, client);
    if (p.mode == PainterMode::Live) ImGui::EndDisabled();
}

engine::System draw(StateFn state, ScreenFn screens) {
    return [state, screens](engine::App& app) {
        if (!app.ui_ready()) return;
        engine::World& world = app.world;
        // The screens are drawn over the one world camera's view: with none or several there is
        // no view to draw over (or to hand to the overlay), and the pass waits a frame.
        if (!world.single<WorldCamera>()) return;
        ImGuiIO& io = ImGui::GetIO();
        // The fallback gives the fonts a usable size while the window is too small for a canvas.
        float scale = canvas_scale(io.DisplaySize.x, io.DisplaySize.y).value_or(1.0f);
        UiAssets* assets = world.get_resource<UiAssets>();
        if (!assets) {
            // First run: install, draw nothing this frame.
            world.insert_resource(install(app, scale));
            // Must follow the insertion, since `request_fonts` looks the assets up in the world.
            request_fonts(app, scale);
            return;
        }
        if (fonts_due(*assets, scale)) request_fonts(app, scale);

        // A full-window panel with no frame, margin or background: the 3D view shows through.
        ImGui::SetNextWindowPos({0.0f, 0.0f});
        ImGui::SetNextWindowSize(io.DisplaySize);
        // `Begin` reads both variables, so they are pushed ahead of it. Without padding, the
        // content region matches the window and the canvas starts at its corner.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse |
                                 ImGuiWindowFlags_NoFocusOnAppearing;
        if (ImGui::Begin("##screens", nullptr, flags)) {
            ScreenContext context;
            context.icons = assets->icons.id();
            context.camera = world_camera(world);
            context.available = ImGui::GetContentRegionAvail();
            Painter p = live_painter(ImGui::GetWindowDrawList(), &assets->fonts, assets->icons.id());
            screens(p, state(world), context);
        }
        // ImGui requires `End` even when `Begin` returned false, so it stands outside the `if`.
        ImGui::End();
        ImGui::PopStyleVar(2);

        Painter console = live_painter(nullptr, &assets->fonts, assets->icons.id());
        // The state is found afresh, so the console window gets its own `FrameView` instead of the
        // one handed to the screens.
        draw_console_window(console, state(world), io.DisplaySize);
        // Text drawn this frame with characters no font had yet: baked in before the next one
        // (at most one rebuild a frame; a pending one takes them along).
        if (!assets->fonts.wanted.empty() && !assets->rebuild_pending) request_fonts(app, assets->fonts.scale);
    };
}

void UiPlugin::build(engine::App& app) const { app.add_system(engine::Schedule::Ui, draw(state)); }

}  // namespace ui
