// The level's lights and surfaces, and the wireframe overlay's small state machine.
#include "arena/arena.h"

#include "arena/surfaces.h"
#include "camera.h"
#include "embedded/arena_pack.h"
#include "console/console.h"
#include "game/match.h"

namespace arena {

namespace {

using engine::Color;

// Portrait lights sit at fixed offsets in the menu camera's frame (x right, y up, -z forward).
constexpr glm::vec3 portrait_offsets[2] = {{1.13f, 0.64f, -0.75f}, {0.9f, 0.47f, -2.36f}};

engine::PointLight portrait_light(Color color, float lumens) {
    engine::PointLight p;
    p.color = color;
    p.intensity = lumens;
    p.range = 1.85f;
    p.radius = 0.26f;
    return p;
}

}  // namespace

void spawn_lights(engine::World& world) {
    world.insert_resource(engine::AmbientLight{Color::srgb_u8(193, 215, 244), 685.0f});

    engine::DirectionalLight sun;
    sun.color = Color::srgb_u8(255, 235, 206);
    sun.illuminance = 3980.0f;
    sun.shadows_enabled = true;
    sun.shadow_depth_bias = 0.008f;
    sun.shadow_normal_bias = 1.1f;
    engine::CascadeShadowConfig cascades;
    // The first cascade covers the near range up to 17, and the second carries shadows on to 46.
    cascades.num_cascades = 2;
    cascades.minimum_distance = 0.1f;
    cascades.maximum_distance = 46.0f;
    cascades.first_cascade_far_bound = 17.0f;
    cascades.overlap_proportion = 0.2f;
    // The sun lights the world and the first-person view model alike.
    world.spawn(engine::RenderLayers::layer(0).with(1), sun, cascades,
                engine::Transform::looking_at({-27.0f, 23.0f, 12.0f}, {27.0f, -23.0f, -12.0f}, {0, 1, 0}));

    // The pose is read once, when the lights are spawned, so they do not follow a camera that
    // moves later.
    const engine::Transform frame = menu_camera::pose();
    const engine::PointLight lights[2] = {portrait_light(Color::srgb_u8(198, 223, 246), 15500.0f),
                                          portrait_light(Color::srgb_u8(255, 176, 101), 38500.0f)};
    for (int i = 0; i < 2; ++i) {
        // Rotating the offset first and then adding the camera position turns it into a world
        // position; the negative z offsets land in front of the camera.
        glm::vec3 at = frame.rotation * portrait_offsets[i] + frame.translation;
        world.spawn(PortraitLight{}, lights[i], engine::Transform::from_translation(at));
    }
}

// Returns the number of surfaces spawned. A pack that can't be read fails before anything is added
// to the world.
morvel::Result<std::size_t> spawn_surfaces(engine::World& world, std::span<const std::byte> pack) {
    auto surfaces = read_surfaces(pack);
    if (!surfaces) return surfaces.failure();
    auto& meshes = world.assets<engine::Mesh>();
    auto& images = world.assets<engine::Image>();
    auto& materials = world.assets<engine::Material>();
    for (Surface& s : *surfaces) {
        // A surface without a texture leaves its handle at the default.
        engine::Handle<engine::Image> base, normal;
        if (s.base) base = images.add(std::move(*s.base));
        if (s.normal) normal = images.add(std::move(*s.normal));
        // The images have already been moved out of s, so the material must refer to them through
        // the handles. The mesh is moved only after this call.
        engine::Material material = surface_material(s, base, normal);
        engine::Entity e = world.spawn(Scenery{}, engine::MeshMaterial{meshes.add(std::move(s.mesh)),
                                                                        materials.add(material)},
                                       engine::Transform{});
        if (!s.flags.casts_shadows()) world.insert(e, engine::NotShadowCaster{});
        if (!s.flags.receives_shadows()) world.insert(e, engine::NotShadowReceiver{});
    }
    return surfaces->size();
}

void setup(engine::App& app) {
    spawn_lights(app.world);
    if (auto done = spawn_surfaces(app.world, embedded::arena_pack()); !done) pack::stop("Arena pack", done.failure());
}

// Ranked play forces level 0 whatever the console asks for, which also removes an overlay that is
// already showing when such a match begins.
std::uint8_t wireframe_level(const MatchState& match, const ConsoleState& console) {
    return game::ranked_play(match) ? 0 : console.mat_wireframe;
}

// Level 0 shows the plain level, 1 adds the edges on top, and 2 hides the level and leaves the
// edges. The overlay is built on the first nonzero level and kept until level 0.
morvel::Result<std::uint8_t> apply_wireframe(engine::World& world, Wireframe& state, std::uint8_t level,
                                             std::span<const std::byte> pack) {
    // This runs on every update, so an unchanged level has to cost almost nothing. Scenery spawned
    // while the level stays the same is not given the current visibility.
    if (level == state.applied) return level;
    // Recorded before the overlay is built, so a failed build is not tried again until the level
    // changes.
    state.applied = level;

    const auto shown = level == 2 ? engine::Visibility::Hidden : engine::Visibility::Inherited;
    for (engine::Entity e : world.with<Scenery>()) world.insert(e, shown);
    // With the level hidden, the edges stand on the colour of the fog they would fade into.
    world.each<WorldCamera, engine::Camera>([&](engine::Entity e, WorldCamera&, engine::Camera& camera) {
        const engine::DistanceFog* fog = world.get<engine::DistanceFog>(e);
        // Leaving level 2 restores the default clear colour, not one remembered from before, so a
        // colour set elsewhere is lost on each change of level.
        camera.clear_color = level == 2 && fog ? fog->color : engine::Camera{}.clear_color;
    });

    if (level == 0) {
        if (const auto* drawn = world.get<engine::MeshMaterial>(state.overlay)) {
            // The overlay is built anew next time: free its mesh and material now.
            world.assets<engine::Mesh>().remove(drawn->mesh);
            // The handles are read from the overlay entity, so both assets must go before it is
            // despawned.
            world.assets<engine::Material>().remove(drawn->material);
        }
        if (state.overlay.valid()) world.despawn(state.overlay);
        state.overlay = {};
        return level;
    }
    // Going between 1 and 2 keeps the same overlay, as only the visibility and clear colour
    // differ. An overlay despawned elsewhere is built again.
    if (state.overlay.valid() && world.alive(state.overlay)) return level;

    auto lines = overlay_mesh(pack);
    if (!lines) return lines.failure();
    engine::Material material;
    material.base_color = Color::srgb_u8(66, 227, 210);
    material.unlit = true;
    material.fog_enabled = false;
    material.depth_bias = 12.0f;
    material.alpha_mode = engine::AlphaMode::Opaque;
    material.double_sided = false;
    material.cull_back = true;
    engine::MeshMaterial drawn{world.assets<engine::Mesh>().add(std::move(*lines)),
                               world.assets<engine::Material>().add(material)};
    // The overlay carries no Scenery tag, so hiding the scenery at level 2 leaves the edges
    // visible.
    state.overlay = world.spawn(drawn, engine::Transform{}, engine::NotShadowCaster{}, engine::NotShadowReceiver{});
    return level;
}

// The returned system owns its Wireframe state, which lasts from one run to the next; a second
// call would make a system with a separate state and its own overlay.
engine::System wireframe(std::uint8_t (*wanted)(engine::World&)) {
    return [state = Wireframe{}, wanted](engine::App& app) mutable {
        std::uint8_t level = wanted(app.world);
        if (auto done = apply_wireframe(app.world, state, level, embedded::arena_pack()); !done) {
            pack::stop("Arena pack", done.failure());
        }
    };
}

void ArenaPlugin::build(engine::App& app) const {
    app.add_system(engine::Schedule::Startup, setup);
    // The wanted level is asked for again on each update, so a console change or the start of a
    // ranked match takes effect without any event.
    app.add_system(engine::Schedule::Update, wireframe(level));
}

}  // namespace arena
