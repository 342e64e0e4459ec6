// The still scenes of vantor-pack-view, shared with the frame-time bench: the menu view, or
// a chosen camera, optionally with the first-person view model at rest and its flashes, and
// the opponent posed as the match poses it.
#pragma once

#include <optional>

#include <glm/glm.hpp>

#include "camera.h"
#include "engine/app.h"
#include "models/models.h"
#include "morvel_sim/types.h"
#include "view/pose.h"
#include "view/rotation.h"

namespace still {

struct Scene {
    bool camera = false;  // false: the menu camera as the program places it
    glm::vec3 eye{0.0f}, target{0.0f, 0.0f, -1.0f};
    bool first_person = false, flash = false;
    bool shadows = true;
    // The opponent in a match pose: its simulated state, step phase (rad) and ground speed (m/s).
    struct Opponent {
        morvel::Player player;
        float phase = 0.0f;
        float speed = 0.0f;
    };
    std::optional<Opponent> opponent;
};

// Places the opponent's pivots (each in its parent's frame) as a match would.
inline void pose_opponent(engine::World& w, const Scene::Opponent& o) {
    const morvel::Player& p = o.player;
    const view::OpponentPose pose = view::pose_opponent(p, {p.x, p.y, p.z}, 0.0f, o.phase, o.speed);
    w.each<models::Part, engine::Transform>([&](engine::Entity e, models::Part& part, engine::Transform& t) {
        const std::size_t leg = part.index == 0 ? 0 : 1;
        switch (part.kind) {
            case models::PartKind::Body:
                t = pose.body;
                w.insert(e, engine::Visibility::Inherited);
                break;
            case models::PartKind::Head:
                t.rotation = pose.head;
                break;
            case models::PartKind::Aim:
                t = pose.aim;
                break;
            case models::PartKind::Thigh:
                t = pose.legs[leg][0];
                break;
            case models::PartKind::Shin:
                t = pose.legs[leg][1];
                break;
            case models::PartKind::Foot:
                t = pose.legs[leg][2];
                break;
            default:
                break;
        }
    });
}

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
        if (scene.opponent) pose_opponent(w, *scene.opponent);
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
