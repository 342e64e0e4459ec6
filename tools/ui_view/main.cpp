// Draws a test screen with every UI widget and painting routine over the level, through the
// program's own UI pass, and saves a screenshot: for looking at fonts, icons and widgets.
//   vantor-ui-view [--size WxH] [--frames N] [--console] [--measure] <out.png>
// --console draws it as the open console leaves it (disabled). --measure prints the median
// CPU time of the UI pass over the frames after the fonts are in. Needs a display (xvfb-run).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "arena/arena.h"
#include "camera.h"
#include "game/game.h"
#include "setup.h"
#include "ui/ui.h"

namespace {

// The defaults hold for flags that are not given. An empty output path means none was given, which
// parse refuses.
struct Options {
    int width = 1280, height = 800;
    int frames = 8;
    bool console = false;
    bool measure = false;
    std::string out;
};

// Marked noreturn because parse calls it in the middle of a condition and relies on not coming
// back with half-read options.
[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: vantor-ui-view [--size WxH] [--frames N] [--console] [--measure] <out.png>\n");
    std::exit(2);
}

// Flags and the output path may come in any order, and a repeated flag overrides the earlier one.
// A second path is an error, since the path is taken only while it is still empty.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--size") {
            // The index moves to the value first, and the bounds test stops the evaluation before
            // a missing value is read.
            if (++i >= argc || std::sscanf(argv[i], "%dx%d", &o.width, &o.height) != 2) usage();
        } else if (a == "--frames") {
            if (++i >= argc) usage();
            // Text that is not a number gives 0, which the minimum of 3 at the end turns into a
            // usage error.
            o.frames = std::atoi(argv[i]);
        } else if (a == "--console") {
            o.console = true;
        } else if (a == "--measure") {
            o.measure = true;
        } else if (!a.empty() && a[0] != '-' && o.out.empty()) {
            o.out = a;
        } else {
            usage();
        }
    }
    if (o.out.empty() || o.frames < 3) usage();
    return o;
}

// The test screen, in design units of the canvas like every screen.
void gallery(ui::Painter& p, const ui::UiState& client, const ui::ScreenContext& context) {
    using namespace ui;
    // No scale means nothing can be laid out. This return has to stay ahead of BeginDisabled, or
    // the ImGui calls would no longer pair up.
    std::optional<float> scale = canvas_scale(context.available.x, context.available.y);
    if (!scale) return;
    // The state is set twice: on the painter for the program's own widgets, and in ImGui below.
    // BeginDisabled pushes an entry even when passed false, so EndDisabled is needed either way.
    p.disabled = client.console.open;
    ImGui::BeginDisabled(p.disabled);
    // Dividing by the scale gives the canvas size in design units: 1280 pixels at scale 0.8 are
    // 1600 units. Calls that take c work in these units; calls that take p directly need pixels,
    // hence the multiplications by c.scale further down.
    UiCanvas c{context.icons, p, context.available.x / *scale, context.available.y / *scale, *scale};
    const float W = c.width, H = c.height;

    // Background gradients of the start page, and the header bar.
    paint_gradient(c, 0, 0, 0.3f * W, H, shade(251), shade(192), Gradient::LeftToRight);
    // Starts with the same shade the first gradient ends on at 0.3 W, so no seam shows between
    // them.
    paint_gradient(c, 0.3f * W, 0, 0.75f * W, H, shade(192), CLEAR, Gradient::LeftToRight);
    paint_gradient(c, 0, H - 302, W, H, CLEAR, shade(248), Gradient::TopToBottom);
    paint_rect(c, 0, 0, W, 90, shade(125));
    paint_rect(c, 0, 89, W, 1, white(48));

    // The logo's polygons and the wordmark, as the header shows them.
    const float m = 0.044f * W;
    // The points are offsets from the left margin m, which is 4.4% of the width, so the logo moves
    // with the window but keeps its size in units.
    const ImVec2 a[] = {{m + 0, 26}, {m + 13, 26}, {m + 46, 66}, {m + 33, 66}};
    const ImVec2 b[] = {{m + 33, 26}, {m + 46, 26}, {m + 30, 45}, {m + 24, 37}};
    const ImVec2 d[] = {{m + 0, 66}, {m + 13, 66}, {m + 22, 55}, {m + 16, 47}};
    paint_polygon(c, a, ACCENT);
    paint_polygon(c, b, ACCENT);
    paint_polygon(c, d, ACCENT);
    paint_rect(c, m, 40, 5, 12, TEXT);
    paint_rect(c, m + 41, 40, 5, 12, TEXT);
    paint_text(c, Anchor::LeftCenter, "VANTOR", TEXT, Family::Title, 35, m + 61, 45);
    // The second word is placed by the measured width of the first plus 9 units, so it follows the
    // font rather than a fixed position.
    paint_text(c, Anchor::LeftCenter, "1V1", ACCENT, Family::Title, 35,
               m + 70 + text_width(c, Family::Title, 35, "VANTOR"), 45);
    // Made before the icon is painted, because the icon's colour depends on the hover result. The
    // underline below has the same left edge and width.
    Response tab = hit_area(c, "LEADERBOARD", 0.5f * W - 31, 0, 175, 89);
    paint_icon(c, ui::icon::leaderboard, 0.5f * W - 11, 45, 24, tab.hovered ? ACCENT : TEXT);
    paint_text(c, Anchor::LeftCenter, "LEADERBOARD", ACCENT, Family::Heading, 22, 0.5f * W + 11, 45);
    paint_rect(c, 0.5f * W - 31, 87, 175, 3, ACCENT);

    // Every icon cell, tinted in turn.
    const Rgba tints[] = {TEXT, ACCENT, MUTED, ALERT};
    // Cells stand 40 units apart with icons of 30, which leaves a gap of 10. The loop follows
    // icon_cells, so a new icon shows up without a change here.
    for (int k = 0; k < icon_cells; ++k) {
        paint_icon(c, k, m + 20 + 40.0f * k, 125, 30, tints[k % 4]);
    }

    // Text: the families and sizes, anchors, and the symbols merged from DejaVu.
    float x0 = m + 4;
    paint_text(c, Anchor::LeftCenter, "DEFEAT  3 \u2013 5", TEXT, Family::Title, 72, x0, 205);
    paint_text(c, Anchor::LeftCenter, "HOST AN UNRANKED ROOM", MUTED, Family::Heading, 18, x0, 262);
    paint_text(c, Anchor::LeftCenter, "12 hits from 30 shots    \u2022    40% accuracy", TEXT, Family::Body, 20, x0,
               290);
    paint_text(c, Anchor::LeftCenter, "Zo\u00EB \u00D7 \u00C5sa \u00B7 72\u00B0 \u2026 \u2191 \u2193 caf\u00E9 stra\u00DFe",
               TEXT, Family::Body, 17, x0, 316);
    // Dividing by the scale cancels the canvas scaling, so this line stays 13 pixels high in any
    // window: at scale 0.5 it asks for 26 units.
    paint_text(c, Anchor::LeftCenter, "sv_showimpacts 1    Mark shot endpoints  \u2191 \u2193", {108, 225, 203, 255},
               Family::Mono, 13 / c.scale, x0, 340);
    paint_text(c, Anchor::LeftCenter, truncate_chars("A name that is much too long", 11), TEXT, Family::Body, 18, x0,
               364);
    // A guide line at the x the next three texts share: one should start on it, one straddle it
    // and one end at it.
    paint_rect(c, x0 + 300, 380, 1, 60, EDGE);
    paint_text(c, Anchor::LeftCenter, "left", TEXT, Family::Heading, 19, x0 + 300, 392);
    paint_text(c, Anchor::Center, "centre", TEXT, Family::Heading, 19, x0 + 300, 410);
    paint_text(c, Anchor::RightCenter, "right", TEXT, Family::Heading, 19, x0 + 300, 428);

    // Buttons: primary and secondary; the hovered looks follow the pointer.
    big_button(c, "FIND MATCH", true, x0, 460, 432, 76);
    // This button, the gap of 16 and the next one add up to 432, the width of the button above.
    // The results of all three are dropped, so pressing them does nothing here.
    big_button(c, "RULES", false, x0, 552, 104, 36);
    big_button(c, "RETURN TO LOBBY", false, x0 + 120, 552, 312, 53);

    // A titled panel with the editing widgets.
    const float left = W - 0.044f * W - 430, top = 150;
    // The panel starts 35 units left of its contents and is 460 wide, so rows of 390 get the same
    // margin on both sides.
    paint_rect(c, left - 35, top, 460, 640, PANEL, EDGE);
    paint_text(c, Anchor::LeftCenter, "SETTINGS", TEXT, Family::Title, 49, left, top + 53);
    Response close = hit_area(c, "close", left + 350, top + 28, 48, 48);
    paint_icon(c, ui::icon::close, left + 377, top + 52, 25, close.hovered ? ACCENT : MUTED);
    paint_text(c, Anchor::LeftCenter, "DISPLAY NAME", MUTED, Family::Heading, 17, left, top + 110);
    // Static because the function runs anew on each frame: a plain local would lose the typed text
    // before the next one. The slider and countdown values below are static for the same reason.
    static std::string name = "Rookie4f2a";
    text_field(c, name, 20, "Player name", left, top + 129);
    static float sensitivity = 1.0f, fov = 72.4f, volume = 0.55f;
    slider_row(c, "Mouse sensitivity", sensitivity, left, top + 210, 0.1f, 3.0f);
    slider_row(c, "Field of view", fov, left, top + 260, 55, 95);
    slider_row(c, "Sound volume", volume, left, top + 310, 0, 1);
    paint_text(c, Anchor::LeftCenter, "Countdown (s)", TEXT, Family::Body, 19, left, top + 360);
    static float countdown = 2.5f;
    // Takes the painter, so both corners are given in pixels. In units the box runs from top + 343
    // to top + 377, centred on the label's line at top + 360.
    drag_value(p, "countdown", countdown, 0, 30, 0.5f, 1, {(left + 277) * c.scale, (top + 343) * c.scale},
               {(left + 390) * c.scale, (top + 377) * c.scale});
    spinner(p, {(left + 176) * c.scale, (top + 386) * c.scale}, {(left + 214) * c.scale, (top + 424) * c.scale},
            ACCENT);
    // A scroll area of rows, the leaderboard's way.
    const ImVec2 area{(left) * c.scale, (top + 440) * c.scale};
    // Eight rows of 30 units make 240 of content in a view of 100, so there is something to
    // scroll. The rows must be drawn with the inner painter and placed from the origin passed in,
    // not from the area's own corner.
    scroll_area(p, "rows", area, {390 * c.scale, 100 * c.scale}, 8 * 30 * c.scale, [&](Painter& inner, ImVec2 o) {
        for (int i = 0; i < 8; ++i) {
            // The middle of the row, as the texts are anchored at their centre line: row 2 lies 75
            // units below the origin.
            float y = o.y + (i * 30 + 15) * c.scale;
            Rgba colour = i == 2 ? ACCENT : TEXT;
            add(inner, TextOp{Family::Body, 19 * c.scale, Anchor::LeftCenter, {o.x, y}, colour, std::to_string(i + 1)});
            add(inner, TextOp{Family::Body, 19 * c.scale, Anchor::LeftCenter, {o.x + 60 * c.scale, y}, colour,
                              "Player " + std::to_string(i + 1)});
        }
    });
    // The one button here whose press has an effect: it queues the click sound cue.
    if (big_button(c, "SAVE SETTINGS", true, left, top + 560, 390, 56)) client.cues.push_back(Cue::Click);

    // A line and circles: the map's spawn marks.
    paint_rect(c, x0, 620, 432, 1, white(81));
    paint_circle(c, x0 + 40, 660, 8, ACCENT);
    paint_circle(c, x0 + 392, 660, 8, ALERT);
    // Joins the centres of the two circles. The op goes straight to the painter, so its ends are
    // scaled by hand, while the width of 2 is passed as it is.
    add(p, LineOp{{(x0 + 40) * c.scale, 660 * c.scale}, {(x0 + 392) * c.scale, 660 * c.scale}, 2.0f, TEXT});
    ImGui::EndDisabled();
}

// Counts only the time the calling thread spends on the CPU, so waiting and other processes do not
// add to it. Only the difference between two readings from the same thread means anything.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

// The plugins are put together by hand so that the UI pass can draw the gallery and be timed
// around the call. The options are declared before the app, so the references its systems hold
// stay valid until it is gone.
int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    engine::WindowSettings window = primary_window();
    window.width = o.width;
    window.height = o.height;
    engine::App app;
    app.add_plugin(engine::default_plugins(window))
        .add_plugin(engine::ui_plugin())
        .add_plugin([](engine::App& a) { a.add_system(engine::Schedule::PreStartup, cameras); })
        .add_plugin(game::GamePlugin{})
        .add_plugin(arena::ArenaPlugin{world_wireframe_level})
        .add_plugin([&o](engine::App& a) {
            // The UI pass, timed in CPU time of the main thread (the machine may be busy).
            auto samples = std::make_shared<std::vector<double>>();
            // The samples sit behind a shared pointer, so copies of this lambda would still add to
            // one list. The frame counter is separate from the one in the update system below.
            a.add_system(engine::Schedule::Ui, [draw = ui::draw(world_ui_state, gallery), samples, &o,
                                                frame = 0](engine::App& app) mutable {
                double t0 = thread_cpu_seconds();
                draw(app);
                double t1 = thread_cpu_seconds();
                // The first three frames are left out, and seconds become microseconds. The
                // default of 8 frames gives five samples, from frames 4 to 8.
                if (++frame > 3) samples->push_back((t1 - t0) * 1e6);
                // Equality makes it print once. With --frames 3 no sample has been taken yet, and
                // the empty test keeps the median from reading past the end.
                if (o.measure && frame == o.frames && !samples->empty()) {
                    // The median needs sorted samples: of five it takes the third, and of an even
                    // number the upper of the middle two.
                    std::sort(samples->begin(), samples->end());
                    std::printf("ui pass: median %.0f us CPU over %zu frames\n", (*samples)[samples->size() / 2],
                                samples->size());
                }
            });
        });
    // Comes after the plugins, because the Game is looked up in the world here, not created.
    app.world.resource<Game>().console.open = o.console;
    // Asks for the picture at frame N and for the exit from frame N + 2 on, so the request gets a
    // full frame in between: with 8, that is frames 8 and 10.
    app.add_system(engine::Schedule::Update, [o, frame = 0](engine::App& a) mutable {
        if (++frame == o.frames) a.request_screenshot(o.out);
        if (frame > o.frames + 1) a.request_exit(0);
    });
    return app.run();
}
