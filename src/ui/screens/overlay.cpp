// The developer overlay: the arena's collision boxes, the opponent's hit boxes, shot tracers
// and impact squares over the 3D view, then a block of frame, position and network figures
// with an optional net graph. It only reads the client's state.
#include "ui/screens/overlay.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "console/commands.h"
#include "morvel_sim/sim.h"
#include "ui/screens/screens.h"

namespace ui {

namespace {

// Premultiplied colours.
constexpr Rgba collision_colour{209, 175, 53, 209};
constexpr Rgba body_colour{79, 222, 255, 255};
constexpr Rgba head_colour{255, 139, 62, 255};
constexpr Rgba background_colour{0, 0, 0, 192};
constexpr Rgba baseline_colour{120, 120, 120, 120};
constexpr Rgba bar_colour{79, 222, 255, 255};
constexpr Rgba slow_bar_colour{255, 139, 62, 255};
constexpr Rgba square_shadow{0, 0, 0, 255};
constexpr Rgba text_colour{255, 255, 255, 255};

constexpr float text_size_points = 13.0f;
constexpr float square_half = 5.5f;
// The net graph: a sample at the expected rate reaches the baseline 20 points up; bars stop at 28.
constexpr float graph_height = 32.0f;
constexpr float graph_baseline = 20.0f;
constexpr float graph_bar_max = 28.0f;

// Each byte times k, rounded half up and held to a byte: how markers fade.
Rgba scaled(Rgba c, float k) {
    auto one = [k](std::uint8_t v) {
        float x = std::clamp(static_cast<float>(v) * k + 0.5f, 0.0f, 255.0f);
        return static_cast<std::uint8_t>(x);
    };
    return {one(c.r), one(c.g), one(c.b), one(c.a)};
}

ImVec2 point(glm::vec2 v) { return {v.x, v.y}; }

// A marker's base colour: head shots, then hits, then whose miss it was.
Rgba marker_colour(const ImpactMarker& m) {
    if (m.shot.head) return {255, 214, 65, 255};
    if (m.shot.hit) return {156, 255, 86, 255};
    if (m.local) return {79, 222, 255, 255};
    return {255, 139, 62, 255};
}

// The world camera's screen mapping, when the overlay may paint 3D geometry at all.
std::optional<engine::ScreenProjection> projection_for(const UiState& client, ImVec2 min, ImVec2 max,
                                                       const CameraView& camera) {
    bool wanted = !client.console.impact_markers.empty() || client.console.show_collision || client.console.sv_showhitboxes;
    if (!wanted || game::ranked_play(client.match) || !camera.transform || !camera.camera) return std::nullopt;
    return engine::screen_projection(camera.transform->matrix(), camera.camera->projection, {min.x, min.y},
                                     {max.x, max.y});
}

void draw_markers(DebugProjector& projector, const UiState& client) {
    const float limit = client.console.impacts_time.value_or(console::default_impacts_time);
    for (const ImpactMarker& m : client.console.impact_markers) {
        if (client.console.sv_showimpacts == 2 && !m.local) continue;
        const float l = std::min((limit - m.age) * 3.0f, 1.0f);  // fades over its last third of a second
        const Rgba base = marker_colour(m);
        const std::array<float, 3> to{m.shot.x, m.shot.y, m.shot.z};
        if (client.console.sv_showtracers) draw_segment(projector, m.from, to, {1.4f, scaled(base, 0.78f * l)});
        if (client.console.sv_showimpacts == 0) continue;
        std::optional<glm::vec2> at = projector.screen.world_to_screen({to[0], to[1], to[2]});
        if (!at) continue;  // behind the near plane: the tracer alone
        ImVec2 lo{at->x - square_half, at->y - square_half};
        ImVec2 hi{at->x + square_half, at->y + square_half};
        add(projector.painter,
            RectOp{lo, hi, std::nullopt, from_premultiplied(scaled(square_shadow, l)), 4.0f, StrokeKind::Centered});
        add(projector.painter,
            RectOp{lo, hi, std::nullopt, from_premultiplied(scaled(base, l)), 2.0f, StrokeKind::Centered});
        add(projector.painter, CircleOp{point(*at), 1.8f, from_premultiplied(scaled(base, l))});
    }
}

void draw_geometry(Painter& p, const UiState& client, ImVec2 min, ImVec2 max, const CameraView& camera) {
    std::optional<engine::ScreenProjection> screen = projection_for(client, min, max, camera);
    if (!screen) return;
    DebugProjector projector{p, *screen};
    if (client.console.show_collision) {
        for (const morvel::Aabb& box : morvel::arena::geometry()) draw_box(projector, box, {1.25f, collision_colour});
    }
    if (!client.match.active) return;
    if (client.console.sv_showhitboxes) {
        const morvel::Player& opponent = client.match.state.players[1 - client.match.local_side];
        if (opponent.hp != 0) {
            const std::array<morvel::Aabb, 2> boxes = morvel::hitboxes(opponent);
            draw_box(projector, boxes[0], {2.0f, body_colour});
            draw_box(projector, boxes[1], {2.0f, head_colour});
        }
    }
    draw_markers(projector, client);
}

// The text lines in order; empty when nothing is to be painted.
std::vector<std::string> text_lines(const UiState& client) {
    std::vector<std::string> lines;
    if (client.console.cl_showfps) {
        float fps = client.console.measured_fps;
        lines.push_back(fmt::format("{:.0f} fps    {:.1f} ms/frame", fps, 1000.0f / std::max(fps, 1.0f)));
    }
    if (!client.match.active) return lines;
    if (client.console.cl_showpos) {
        lines.push_back(console::format_position(client.match.predicted, client.frame.view_angles));
    }
    if (client.console.net_graph) {
        const morvel::Rules& rules = client.match.rules;
        if (game::is_practice(client.match.mode)) {
            lines.push_back(fmt::format("practice    {} Hz    {:.0f} steps/s    {:.2f}x", rules.tickRate,
                                        client.console.updates_per_second, client.console.time_scale.value_or(1.0f)));
        } else {
            lines.push_back(fmt::format("{}    {} ms RTT    {} Hz    {:.0f} updates/s    {} Hz scheduled",
                                        client.match.mode, client.match.ping_ms, rules.tickRate, client.console.updates_per_second,
                                        rules.snapshotRate));
            if (const auto& sync = client.match.state.sync) {
                lines.push_back(fmt::format("tick {}    ack {}    {} pending", sync->tick, sync->ack[client.match.local_side],
                                            client.frame.pending_inputs));
            }
        }
    }
    return lines;
}

// Bars newest first from the right edge; a sample at the expected rate R reaches the baseline.
void draw_net_graph(Painter& p, const UiState& client, float x0, float w, float bottom) {
    add(p, LineOp{{x0, bottom - graph_baseline}, {x0 + w, bottom - graph_baseline}, 1.0f,
                  from_premultiplied(baseline_colour)});
    const morvel::Rules& rules = client.match.rules;
    const float rate = static_cast<float>(game::is_practice(client.match.mode) ? rules.tickRate : rules.snapshotRate);
    const float spacing = w / static_cast<float>(console::max_net_graph_samples);
    std::size_t n = 0;
    for (auto it = client.console.net_graph_history.rbegin(); it != client.console.net_graph_history.rend(); ++it, ++n) {
        const float sample = *it;
        const float x = x0 + w - (static_cast<float>(n) + 0.5f) * spacing;
        const float height = std::min(sample * graph_baseline / rate, graph_bar_max);
        const Rgba colour = sample < 0.8f * rate ? slow_bar_colour : bar_colour;
        add(p, LineOp{{x, bottom - height}, {x, bottom}, spacing - 1.0f, from_premultiplied(colour)});
    }
}

void draw_text_block(Painter& p, const UiState& client, ImVec2 min, ImVec2 max) {
    std::vector<std::string> lines = text_lines(client);
    // Outside a match only the frame-rate line shows; in one, nothing without a line.
    if (lines.empty()) return;
    std::string text = fmt::format("{}", fmt::join(lines, "\n"));
    const ImVec2 size = text_size(p, Family::Mono, text_size_points, text);
    const float x0 = min.x + 17.0f;
    const float y0 = client.match.active ? min.y + 0.12f * (max.y - min.y) : min.y + 80.0f;
    const bool graph = client.match.active && client.console.net_graph;
    const float g = graph ? graph_height : 0.0f;
    add(p, RectOp{{x0 - 7.0f, y0 - 7.0f},
                  {x0 + size.x + 7.0f, y0 + size.y + g + 7.0f},
                  from_premultiplied(background_colour),
                  std::nullopt,
                  0.0f,
                  StrokeKind::Inside,
                  3.0f});
    if (graph) draw_net_graph(p, client, x0, size.x, y0 + size.y + graph_height);
    add(p, TextOp{Family::Mono, text_size_points, Anchor::TopLeft, {x0, y0}, from_premultiplied(text_colour),
                  std::move(text)});
}

}  // namespace

void draw_segment(DebugProjector& projector, const std::array<float, 3>& a, const std::array<float, 3>& b,
                  Stroke stroke) {
    const engine::ScreenProjection& screen = projector.screen;
    std::optional<engine::ClippedSegment> cut =
        screen.clip_near(screen.to_camera({a[0], a[1], a[2]}), screen.to_camera({b[0], b[1], b[2]}));
    if (!cut) return;
    add(projector.painter, LineOp{point(screen.to_screen(cut->far)), point(screen.to_screen(cut->near)), stroke.width,
                                  from_premultiplied(stroke.colour)});
}

void draw_box(DebugProjector& projector, const morvel::Aabb& box, Stroke stroke) {
    // Corner i takes the max of x, y, z where bits 0, 1, 2 of i are set; each edge is
    // painted from its lower corner, so once.
    auto corner = [&box](int i) {
        return std::array<float, 3>{(i & 1) ? box.max_x : box.min_x, (i & 2) ? box.max_y : box.min_y,
                                    (i & 4) ? box.max_z : box.min_z};
    };
    for (int i = 0; i < 8; ++i) {
        for (int bit : {1, 2, 4}) {
            if (!(i & bit)) draw_segment(projector, corner(i), corner(i + bit), stroke);
        }
    }
}

void draw_overlay(Painter& p, const UiState& client, ImVec2 min, ImVec2 max, const CameraView& camera) {
    draw_geometry(p, client, min, max, camera);
    draw_text_block(p, client, min, max);
}

}  // namespace ui
