// The developer overlay's 3D painting: world segments and boxes put on screen through the
// world camera's own screen mapping (engine/projection.h), cut at the near plane.
//
// Usage (what `draw_overlay` does each frame):
//   if (auto screen = engine::screen_projection(transform.matrix(), camera.projection, min, max)) {
//       ui::DebugProjector projector{painter, *screen};
//       ui::draw_box(projector, box, {1.25f, {209, 175, 53, 209}});
//   }
#pragma once

#include <array>

#include "engine/projection.h"
#include "morvel_sim/arena.h"
#include "ui/painter.h"

namespace ui {

// A line width in points and a colour given premultiplied, as the overlay's colours are
// (the painter takes them unmultiplied; the conversion happens as a line is added).
struct Stroke {
    float width = 1.0f;
    Rgba colour;
};

// Built by `draw_overlay` for one frame.
struct DebugProjector {
    Painter& painter;
    engine::ScreenProjection screen;
};

// Paints the world segment a..b (m), cut at the near plane; nothing when it lies wholly behind.
void draw_segment(DebugProjector& projector, const std::array<float, 3>& a, const std::array<float, 3>& b,
                  Stroke stroke);
// Paints the twelve edges of a box, each once.
void draw_box(DebugProjector& projector, const morvel::Aabb& box, Stroke stroke);

}  // namespace ui
