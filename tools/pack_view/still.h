// The still scenes of vantor-pack-view, shared with the frame-time bench: the menu view, or
// a chosen camera, optionally with the first-person view model at rest and its flashes.
#pragma once

#include <glm/glm.hpp>

#include "camera.h"
#include "engine/app.h"
#include "models/models.h"
#include "view/rotation.h"

namespace still {

struct Scene {
    bool camera = false;  // false: the menu camera as the program places it
    glm::vec3 eye{0.0f}, target{0.0f, 0.0f, -1.0f};
    bool first_person = false, flash = false;
    bool shadows = true;
};

// Adds a system that runs after the view's and poses the scene every frame.
inline void pose(engine::App& app, const Scene& scene) {
    app.add_system(engine::Schedule::Update, [scene](engine::App& a) {
        auto& w = a.world;
        if (!scene.shadows) {
            w.each<engine::DirectionalLight>([](engine::Entity, engine::DirectionalLight& d) { d.shadows_enabled = false; });
        }
        if (scene.camera) {
            for (engine::Entity e : w.with<WorldCamera>()) {
                *w.get<engine::Transform>(e) = engine::Transform::looking_at(scene.eye, scene.target, {0, 1, 0});
            }
        }
        w.each<models::Part, engine::Transform>([&](engine::Entity e, models::Part& p, engine::Transform& t) {
            if (p.kind == models::PartKind::FirstPerson && scene.first_person) {
                t.translation = {0.235f, -0.234f, -0.546f};
                t.rotation = rotation::rx(0.052f) * rotation::ry(0.13f) * rotation::rz(0.02f);
                t.scale = {0.84f, 0.89f, 0.93f};
                w.insert(e, engine::Visibility::Visible);
            }
            if ((p.kind == models::PartKind::FirstPersonFlash || p.kind == models::PartKind::OpponentFlash) &&
                scene.flash) {
                w.insert(e, engine::Visibility::Visible);
            }
        });
    });
}

}  // namespace still
