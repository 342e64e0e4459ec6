// The engine without a window: entities, queries, resources, schedules, timing, exit,
// transform and visibility propagation, cascade bounds.
#include <gtest/gtest.h>

#include <string>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/app.h"
#include "engine/render.h"

namespace {

using namespace engine;

struct Marker {};
// Serves as a component in most tests and as a resource in ResourcesAndAssets.
struct Counter {
    int value = 0;
};

TEST(World, SpawnDespawnAndStaleIds) {
    World w;
    Entity a = w.spawn(Counter{1});
    Entity b = w.spawn(Counter{2}, Marker{});
    EXPECT_EQ(w.entity_count(), 2u);
    w.despawn(a);
    EXPECT_FALSE(w.alive(a));
    EXPECT_EQ(w.get<Counter>(a), nullptr);
    // The slot is reused with a new generation: the old id stays dead.
    Entity c = w.spawn(Counter{3});
    EXPECT_EQ(c.index, a.index);
    EXPECT_NE(c, a);
    EXPECT_FALSE(w.alive(a));
    EXPECT_EQ(w.get<Counter>(a), nullptr);
    EXPECT_EQ(w.get<Counter>(c)->value, 3);
    // The old id has the same index as c, so only the generation keeps this call from despawning
    // c.
    w.despawn(a);  // dead ids are ignored
    EXPECT_TRUE(w.alive(c));
    EXPECT_TRUE(w.has<Marker>(b));
    // Removing a component leaves its entity alive: b and c still make the count 2.
    w.remove<Marker>(b);
    EXPECT_FALSE(w.has<Marker>(b));
    EXPECT_EQ(w.entity_count(), 2u);
}

// Reading through a dead id gives null and despawning it does nothing, but inserting is fatal.
// EXPECT_DEATH runs the statement in a child process and matches the text against its error
// output.
TEST(WorldDeathTest, InsertingIntoADespawnedEntityEndsTheProgram) {
    World w;
    Entity e = w.spawn(Counter{1});
    w.despawn(e);
    EXPECT_DEATH(w.insert(e, Marker{}), "despawned entity");
}

TEST(World, QueriesMatchAllListedComponents) {
    World w;
    Entity a = w.spawn(Counter{1}, Marker{});
    w.spawn(Counter{2});
    Entity c = w.spawn(Counter{3}, Marker{});
    int sum = 0;
    std::vector<Entity> seen;
    w.each<Counter, Marker>([&](Entity e, Counter& n, Marker&) {
        sum += n.value;
        seen.push_back(e);
    });
    // Only the first and third entities have both components, so the sum is 1 + 3; the 2 has no
    // Marker.
    EXPECT_EQ(sum, 4);
    EXPECT_EQ(seen, (std::vector<Entity>{a, c}));
    // single gives an entity only when exactly one matches: two Markers give nothing, and
    // despawning one of them makes the other the answer.
    EXPECT_FALSE(w.single<Marker>().has_value());
    w.despawn(a);
    ASSERT_TRUE(w.single<Marker>().has_value());
    EXPECT_EQ(*w.single<Marker>(), c);
}

// Eight entities start out and the first call removes number 5, so 7 calls run. Each call spawns
// one more, which leaves 7 old and 7 new. A new entity may take the freed slot and must still not
// be visited.
TEST(World, QueryCallbacksMaySpawnAndDespawn) {
    World w;
    std::vector<Entity> all;
    for (int i = 0; i < 8; ++i) all.push_back(w.spawn(Counter{i}));
    int calls = 0;
    w.each<Counter>([&](Entity e, Counter& c) {
        ++calls;
        // Despawning a later entity skips it; spawned ones are not visited this time.
        if (c.value == 0) w.despawn(all[5]);
        w.spawn(Counter{100});
        // The reference is written after a spawn that added another Counter, so it must stay valid
        // while the query's callback adds components of the same type.
        c.value += 10;
        EXPECT_TRUE(w.alive(e));
    });
    EXPECT_EQ(calls, 7);
    EXPECT_EQ(w.with<Counter>().size(), 7u + 7u);
}

TEST(World, DespawnTakesChildrenAlong) {
    World w;
    Entity root = w.spawn(Transform{});
    Entity child = w.spawn(Transform{}, Parent{root});
    Entity grandchild = w.spawn(Transform{}, Parent{child});
    Entity other = w.spawn(Transform{});
    w.despawn(root);
    EXPECT_FALSE(w.alive(child));
    // The grandchild names only the child as its parent, so despawning has to follow the links
    // down through every level.
    EXPECT_FALSE(w.alive(grandchild));
    EXPECT_TRUE(w.alive(other));
    EXPECT_EQ(w.entity_count(), 1u);
}

TEST(World, ResourcesAndAssets) {
    World w;
    EXPECT_EQ(w.get_resource<Counter>(), nullptr);
    w.insert_resource(Counter{7});
    EXPECT_EQ(w.resource<Counter>().value, 7);
    // resource returns a reference to the stored value, so the write is visible through
    // get_resource. For a type that may be absent, get_resource is the one to use, as it returns
    // null.
    w.resource<Counter>().value = 8;
    EXPECT_EQ(w.get_resource<Counter>()->value, 8);
    w.remove_resource<Counter>();
    EXPECT_EQ(w.get_resource<Counter>(), nullptr);

    auto& meshes = w.assets<Mesh>();
    Handle<Mesh> h1 = meshes.add(Mesh::cuboid({1, 1, 1}));
    Handle<Mesh> h2 = meshes.add(Mesh::plane(2));
    EXPECT_NE(h1, h2);
    EXPECT_FALSE(Handle<Mesh>{}.valid());
    // A cuboid has 6 faces with 4 corners each, 24 positions in all: corners are not shared
    // between faces.
    EXPECT_EQ(w.assets<Mesh>().get(h1)->positions.size(), 24u);
    meshes.remove(h1);
    EXPECT_EQ(meshes.get(h1), nullptr);
    // Ids are not reused after removal.
    EXPECT_NE(meshes.add(Mesh{}).id, h1.id);
}

TEST(App, SchedulesRunInOrder) {
    App app;
    std::string log;
    // Each system keeps its own copy of the text but writes to the one shared log, so the log
    // records the order of calls.
    auto note = [&log](std::string s) { return [&log, s](App&) { log += s; }; };
    app.add_plugin([&](App& a) { a.add_system(Schedule::Startup, note("plugin ")); });
    app.add_system(Schedule::Update, note("u1 "));
    app.add_systems(Schedule::Update, {note("u2 "), note("u3 ")});
    app.add_system(Schedule::Ui, note("ui "));  // no UI context without a window: never runs
    app.add_system(Schedule::PreStartup, note("pre "));
    app.add_system(Schedule::Startup, note("start "));
    ASSERT_TRUE(app.startup());
    // PreStartup comes first although it was added after the Startup systems; within one schedule
    // the order of adding decides. The plugin's system precedes "start" because the plugin was
    // added earlier.
    EXPECT_EQ(log, "pre plugin start ");
    app.update();
    app.update();
    // Two updates repeat only the Update systems; the startup schedules do not run again.
    EXPECT_EQ(log, "pre plugin start u1 u2 u3 u1 u2 u3 ");
}

TEST(App, FrameTimingFollowsTheClock) {
    App app;
    double now = 100.0;
    app.set_clock([&now] { return now; });
    std::vector<float> deltas;
    std::vector<double> elapsed;
    app.add_system(Schedule::Update, [&](App& a) {
        deltas.push_back(a.world.resource<Time>().delta);
        elapsed.push_back(a.world.resource<Time>().elapsed);
    });
    ASSERT_TRUE(app.startup());
    for (double step : {0.5, 0.016, 0.25}) {
        now += step;
        app.update();
    }
    // The first frame has no frame before it, so its delta is 0 and not 0.5. The exact comparison
    // needs the subtraction done in double: near 100 a float moves in steps of about 0.0000076,
    // too coarse to give 0.016f.
    EXPECT_EQ(deltas, (std::vector<float>{0.0f, 0.016f, 0.25f}));
    // Elapsed time does include the step before the first frame: 0.5 + 0.016 + 0.25 = 0.766, while
    // the deltas add up to only 0.266.
    EXPECT_NEAR(elapsed.back(), 0.766, 1e-9);
    EXPECT_EQ(app.world.resource<Time>().frame, 3u);
}

TEST(App, RunEndsOnTheExitRequest) {
    App app;
    int frames = 0;
    app.add_system(Schedule::Update, [&](App& a) {
        // The request made in the fifth frame ends the loop before a sixth, and its argument
        // becomes the return value of run.
        if (++frames >= 5) a.request_exit(3);
    });
    EXPECT_EQ(app.run(), 3);
    EXPECT_EQ(frames, 5);
}

TEST(App, TransformsAndVisibilityPropagateToChildren) {
    App app;
    World& w = app.world;
    Transform rt = Transform::from_translation({1, 2, 3});
    rt.rotation = glm::angleAxis(1.5707964f, glm::vec3(0, 1, 0));
    Entity root = w.spawn(rt, Visibility::Hidden);
    Entity child = w.spawn(Transform::from_translation({1, 0, 0}), Parent{root});
    // An explicit Visible overrides the hidden root, and the grandchild below takes its state from
    // this entity, not from the root.
    Entity shown = w.spawn(Transform{}, Parent{root}, Visibility::Visible);
    Entity grandchild = w.spawn(Transform::from_translation({0, 1, 0}), Parent{shown});
    // Without a parent, a Transform or a Visibility of its own, this entity must still come out
    // visible.
    Entity loose = w.spawn(Marker{});
    app.update();

    // The child's offset (1, 0, 0) turns into (0, 0, -1), and adding the root's (1, 2, 3) gives
    // (1, 2, 2).
    glm::vec3 p = w.get<GlobalTransform>(child)->translation();
    EXPECT_NEAR(p.x, 1.0f, 1e-5f);  // +X turned a quarter about +Y points along -Z
    EXPECT_NEAR(p.y, 2.0f, 1e-5f);
    EXPECT_NEAR(p.z, 2.0f, 1e-5f);
    EXPECT_NEAR(w.get<GlobalTransform>(grandchild)->translation().y, 3.0f, 1e-5f);
    EXPECT_FALSE(w.get<InheritedVisibility>(root)->visible);
    EXPECT_FALSE(w.get<InheritedVisibility>(child)->visible);
    EXPECT_TRUE(w.get<InheritedVisibility>(shown)->visible);
    EXPECT_TRUE(w.get<InheritedVisibility>(grandchild)->visible);
    EXPECT_TRUE(w.get<InheritedVisibility>(loose)->visible);

    *w.get<Visibility>(root) = Visibility::Inherited;
    w.get<Transform>(root)->translation = {0, 0, 0};
    // Changes to Transform and Visibility reach the children's derived components in update. The
    // root keeps its rotation, so with its translation at zero the child lands at z = -1.
    app.update();
    EXPECT_TRUE(w.get<InheritedVisibility>(child)->visible);
    EXPECT_NEAR(w.get<GlobalTransform>(child)->translation().z, -1.0f, 1e-5f);
}

TEST(App, LightsUnderAHiddenParentDoNotShine) {
    App app;
    World& w = app.world;
    // The light and the camera share layer 1, so the hidden parent is the only thing that can keep
    // the light out of the view.
    Entity pivot = w.spawn(Transform{}, Visibility::Hidden, RenderLayers::layer(1));
    w.spawn(PointLight{}, Transform{}, Parent{pivot}, RenderLayers::layer(1));
    w.spawn(Camera{}, Transform{}, RenderLayers::layer(1));
    app.update();
    EXPECT_TRUE(render::extract(w, 64, 64).views.at(0).points.empty());
    *w.get<Visibility>(pivot) = Visibility::Inherited;
    app.update();
    // The same light appears once its parent is shown, which proves that the empty list above came
    // from the hiding.
    EXPECT_EQ(render::extract(w, 64, 64).views.at(0).points.size(), 1u);
}

TEST(App, ShadowCascadesEndAtTheCamerasFarPlane) {
    App app;
    World& w = app.world;
    w.spawn(Transform::looking_at({0, 0, 0}, {-1, -1, 0}), DirectionalLight{Color::white(), 3000.0f, true, 0.02f, 1.8f},
            CascadeShadowConfig{2, 0.1f, 46.0f, 17.0f, 0.2f});
    w.spawn(Transform{}, MeshMaterial{w.assets<Mesh>().add(Mesh::plane(4.0f)), w.assets<Material>().add(Material{})});
    // The second cascade starts at 13.6 m.
    const struct {
        // 13.7 and 13.5 lie just on either side of the second cascade's start. 600 is far beyond
        // the 46 where shadows end and adds no cascade, and 0.05 is nearer than the first
        // cascade's start at 0.1 but still leaves one.
        float far;
        int cascades;
    } cases[] = {{600.0f, 2}, {13.7f, 2}, {13.5f, 1}, {3.0f, 1}, {0.05f, 1}};
    Entity cam = w.spawn(Camera{}, Transform{});
    for (const auto& c : cases) {
        w.get<Camera>(cam)->projection = Perspective{0.8f, 1.0f, 0.01f, c.far};
        app.update();
        EXPECT_EQ(render::extract(w, 64, 64).views.at(0).cascade_count, c.cascades) << "far plane " << c.far;
    }
}

TEST(Transform, LookingAtPointsMinusZAtTheTarget) {
    glm::vec3 eye(12.35f, 6.38f, 14.4f), target(-15.75f, -3.66f, -18.4f);
    Transform t = Transform::looking_at(eye, target);
    glm::vec3 f = t.forward();
    glm::vec3 want = glm::normalize(target - eye);
    EXPECT_NEAR(f.x, want.x, 1e-5f);
    EXPECT_NEAR(f.y, want.y, 1e-5f);
    EXPECT_NEAR(f.z, want.z, 1e-5f);
    // No roll: the camera's right axis stays horizontal.
    EXPECT_NEAR((t.rotation * glm::vec3(1, 0, 0)).y, 0.0f, 1e-6f);
    // A camera rolled by half a turn would also have a level right axis; the upward check rules
    // that out.
    EXPECT_GT((t.rotation * glm::vec3(0, 1, 0)).y, 0.0f);
}

TEST(Color, SrgbBytesBecomeLinear) {
    Color c = Color::srgb_u8(182, 196, 206);
    EXPECT_NEAR(c.linear.r, 0.46778f, 1e-4f);
    // Converting the linear green back must return the original byte value, 196.
    EXPECT_NEAR(linear_to_srgb(c.linear.g) * 255.0f, 196.0f, 1e-3f);
    EXPECT_FLOAT_EQ(Color::srgb_u8(255, 255, 255).linear.b, 1.0f);
    EXPECT_FLOAT_EQ(Color::srgb_u8(0, 0, 0, 0).linear.a, 0.0f);
}

TEST(Shadows, CascadeBoundsFromTheLevelSettings) {
    // The first cascade ends at 17 and the last at 46. The second starts 20 % before the first
    // one's end: 17 * (1 - 0.2) = 13.6.
    CascadeShadowConfig c{2, 0.1f, 46.0f, 17.0f, 0.2f};
    auto b = render::cascade_bounds(c);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_FLOAT_EQ(b[0].near_bound, 0.1f);
    EXPECT_FLOAT_EQ(b[0].far_bound, 17.0f);
    EXPECT_FLOAT_EQ(b[1].near_bound, 13.6f);  // overlaps the first by 20 %
    EXPECT_FLOAT_EQ(b[1].far_bound, 46.0f);
}

TEST(Mesh, TangentsFollowTheTextureAxes) {
    Mesh m = Mesh::plane(2.0f);
    ASSERT_TRUE(m.generate_tangents());
    ASSERT_EQ(m.tangents.size(), 4u);
    for (const glm::vec4& t : m.tangents) {
        EXPECT_NEAR(t.x, 1.0f, 1e-5f);  // u grows along +X
        // w holds only a sign, the handedness of the tangent frame, so its size must be exactly 1.
        EXPECT_NEAR(std::abs(t.w), 1.0f, 0.0f);
    }
    Mesh no_uv = Mesh::plane(2.0f);
    // Tangents follow the direction in which u grows, so a mesh without texture coordinates has
    // none to compute and the call reports false.
    no_uv.uv0.clear();
    EXPECT_FALSE(no_uv.generate_tangents());
    Mesh lines;
    lines.topology = Topology::Lines;
    lines.positions = {{0, 0, 0}, {1, 0, 0}};
    EXPECT_FALSE(lines.generate_tangents());
}

}  // namespace
