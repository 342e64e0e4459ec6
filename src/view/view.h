// What the cameras see: the menu portrait with its lights, the world camera's pose, and the
// models' pivots.
#pragma once

#include "engine/app.h"

struct Game;

namespace view {

// One frame of the view for `game`: the portrait lights, the cameras' multisampling, and in
// the menus the camera's menu pose and the portrait.
void animate(engine::World& world, const Game& game, double elapsed);

// Adds `animate` to the update chain.
struct ViewPlugin {
    static void build(engine::App& app);
    void operator()(engine::App& app) const { build(app); }
};

}  // namespace view
