// The view's every-frame system.
#include "view/view.h"

#include "arena/arena.h"
#include "camera.h"
#include "game.h"
#include "models/models.h"
#include "view/pose.h"

namespace view {

namespace {

using engine::Visibility;
using models::PartKind;

// Writes a visibility only when it differs, so an unchanged frame touches nothing.
void set_visibility(engine::World& world, engine::Entity e, Visibility v) {
    const Visibility* now = world.get<Visibility>(e);
    if (!now || *now != v) world.insert(e, v);
}

void portrait(engine::World& world, const engine::Transform& camera, double elapsed) {
    world.each<models::Part, engine::Transform>([&](engine::Entity e, models::Part& part, engine::Transform& t) {
        switch (part.kind) {
            case PartKind::Body:
                set_visibility(world, e, Visibility::Inherited);
                t = portrait_body(camera, elapsed);
                break;
            case PartKind::Head:
                t.rotation = portrait_head(elapsed);
                break;
            case PartKind::Aim:
                t = engine::Transform{};
                break;
            case PartKind::Thigh:
            case PartKind::Shin:
            case PartKind::Foot: {
                const float side = part.index == 0 ? -1.0f : 1.0f;
                auto leg = pose_arcs(glm::vec3(0.0f), engine::Transform{}, true, side, 0.0f, 0.0f);
                t = leg[part.kind == PartKind::Thigh ? 0 : part.kind == PartKind::Shin ? 1 : 2];
                break;
            }
            case PartKind::FirstPerson:
            case PartKind::FirstPersonFlash:
            case PartKind::OpponentFlash:
                set_visibility(world, e, Visibility::Hidden);
                break;
        }
    });
}

}  // namespace

void animate(engine::World& world, const Game& game, double elapsed) {
    const Visibility lights = game.in_match ? Visibility::Hidden : Visibility::Inherited;
    for (engine::Entity e : world.with<PortraitLight>()) set_visibility(world, e, lights);

    const std::uint8_t samples = game.profile.antialias ? 4 : 1;
    world.each<engine::Camera>([&](engine::Entity, engine::Camera& c) {
        if (c.msaa_samples != samples) c.msaa_samples = samples;
    });

    engine::Entity camera_entity;
    for (engine::Entity e : world.with<WorldCamera>()) {
        if (!world.has<models::Part>(e)) camera_entity = e;
    }
    engine::Camera* camera = world.get<engine::Camera>(camera_entity);
    engine::Transform* camera_pose = world.get<engine::Transform>(camera_entity);
    if (!camera || !camera_pose) return;
    auto* perspective = std::get_if<engine::Perspective>(&camera->projection);
    if (!perspective) return;

    if (!game.in_match) {
        *camera_pose = menu_camera::pose();
        perspective->fov_y = menu_camera::fov_y;
        portrait(world, *camera_pose, elapsed);
    }
}

void ViewPlugin::build(engine::App& app) {
    app.add_system(engine::Schedule::Update, [](engine::App& a) {
        animate(a.world, a.world.resource<Game>(), a.world.resource<engine::Time>().elapsed);
    });
}

}  // namespace view
