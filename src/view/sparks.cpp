// Sparks at the end of every shot: a burst of eight short-lived flecks that fall and shrink.
#include <algorithm>
#include <cmath>

#include "view/view.h"

namespace view {

void setup_sparks(engine::World& world) {
    Sparks sparks;
    sparks.mesh = world.assets<engine::Mesh>().add(engine::Mesh::cuboid({0.009f, 0.009f, 0.036f}));
    // The local player's miss, the opponent's miss, a hit.
    const std::uint8_t colours[3][3] = {{245, 204, 132}, {255, 199, 71}, {255, 82, 35}};
    for (std::size_t i = 0; i < sparks.materials.size(); ++i) {
        engine::Material m;
        m.base_color = engine::Color::srgb_u8(colours[i][0], colours[i][1], colours[i][2]);
        m.unlit = true;
        sparks.materials[i] = world.assets<engine::Material>().add(m);
    }
    world.insert_resource(sparks);
}

std::array<Fleck, sparks_per_burst> burst(std::uint32_t shots) {
    // The shot count seeds the directions, so consecutive bursts do not look alike.
    const float n = static_cast<float>(shots);
    std::array<Fleck, sparks_per_burst> out;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const float a = 2.4f * static_cast<float>(i) + n;
        out[i].velocity = {2.2f * std::sin(a), 2.5f * std::sin(1.7f * a) + 0.8f, 2.0f * std::cos(a)};
        out[i].life = 0.11f + 0.02f * static_cast<float>(i);
    }
    return out;
}

std::size_t spark_material(const morvel::Shot& shot, std::size_t side, std::size_t local_side) {
    if (shot.hit) return 2;
    return side == local_side ? 0 : 1;
}

void impacts(engine::World& world, const MatchState& match, float frame_time, std::array<std::uint32_t, 2>& seen) {
    world.each<Fleck, engine::Transform>([&](engine::Entity e, Fleck& f, engine::Transform& t) {
        f.life -= frame_time;
        if (f.life <= 0.0f || !match.active) {
            world.despawn(e);
            return;
        }
        f.velocity.y -= 12.0f * frame_time;
        t.translation += f.velocity * frame_time;
        t.scale = glm::vec3(std::min(9.0f * f.life, 1.0f));
    });
    if (!match.active) return;

    // A burst needs a new shot count: several shots applied in one frame give one burst.
    for (std::size_t side = 0; side < 2; ++side) {
        const morvel::Player& p = match.state.players[side];
        if (p.shots == seen[side]) continue;
        seen[side] = p.shots;
        if (!p.lastShot) continue;
        const morvel::Shot& shot = *p.lastShot;
        const Sparks& sparks = world.resource<Sparks>();
        const engine::MeshMaterial drawn{sparks.mesh, sparks.materials[spark_material(shot, side, match.local_side)]};
        const glm::vec3 at(shot.x, shot.y, shot.z);
        for (const Fleck& f : burst(p.shots)) {
            // Long along z: its -z axis points along the flight, +y up.
            engine::Transform t = engine::Transform::looking_at(at, at + f.velocity, {0.0f, 1.0f, 0.0f});
            t.scale = glm::vec3(1.0f);
            world.spawn(f, t, drawn, engine::NotShadowCaster{});
        }
    }
}

}  // namespace view
