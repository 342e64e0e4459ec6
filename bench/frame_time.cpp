// Frame time of a simple lit scene at 1280 x 800: multisampling and shadows on, then off.
// Prints the median frame time of several runs. A figure, not a test: needs a display
// (under Xvfb: xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_frame_time).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/app.h"

namespace {

using namespace engine;

// Takes its vector by value, so sorting leaves the caller's order alone. An even count gives the
// upper of the two middle values, not their mean: 60 samples yield v[30], the 31st smallest. The
// vector must hold at least one element.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void build_scene(App& app) {
    World& w = app.world;
    w.insert_resource(AmbientLight{Color::srgb_u8(193, 215, 244), 685.0f});
    w.spawn(Transform::looking_at({-27, 23, 12}, {0, 0, 0}),
            DirectionalLight{Color::srgb_u8(255, 235, 206), 3980.0f, true, 0.008f, 1.1f},
            CascadeShadowConfig{2, 0.1f, 46.0f, 17.0f, 0.2f});
    Material ground;
    ground.base_color = Color::srgb_u8(150, 140, 120);
    ground.perceptual_roughness = 168.0f / 255.0f;
    auto& meshes = w.assets<Mesh>();
    auto& materials = w.assets<Material>();
    // Like the level's ground: receives shadows, casts none.
    w.spawn(Transform{}, MeshMaterial{meshes.add(Mesh::plane(60.0f)), materials.add(ground)}, NotShadowCaster{});
    Material crate;
    crate.base_color = Color::srgb_u8(120, 130, 150);
    crate.perceptual_roughness = 201.0f / 255.0f;
    // One mesh and one material are shared by all 49 crates, which differ only in their
    // transforms.
    Handle<Material> crate_mat = materials.add(crate);
    Handle<Mesh> box = meshes.add(Mesh::cuboid({1.0f, 1.0f, 1.0f}));
    for (int x = -3; x <= 3; ++x) {
        for (int z = -3; z <= 3; ++z) {
            // Masking with 3 keeps the pattern within 0 to 3 for negative sums too, so h runs from
            // 0.5 to 1.25. For x = -3, z = -3 the sum is -30, -30 & 3 is 2, and h is 1.0.
            float h = 0.5f + 0.25f * static_cast<float>((x * 7 + z * 3) & 3);
            Transform t = Transform::from_translation({x * 5.0f, h, z * 5.0f});
            t.scale = {1.0f, h, 1.0f};
            w.spawn(t, MeshMaterial{box, crate_mat});
        }
    }
    Camera cam;
    cam.projection = Perspective{0.9075712f, 1.0f, 0.04f, 600.0f};
    w.spawn(Transform::looking_at({12.35f, 6.38f, 14.4f}, {-15.75f, -3.66f, -18.4f}), cam,
            DistanceFog{Color::srgb_u8(182, 196, 206), 0.0095f, Color::linear_rgba(0, 0, 0, 0), 8.0f});
}

// Median frame time in ms over `frames` frames after a warm-up. (Process CPU time is no
// guide here: llvmpipe's threads spin while they wait.)
double run(bool msaa, bool shadows, int frames, double* startup_ms) {
    WindowSettings s;
    s.title = "frame time";
    s.width = 1280;
    s.height = 800;
    // With vsync on, the times would follow the display's refresh instead of the cost of a frame.
    s.present_mode = PresentMode::AutoNoVsync;
    // Started before the App exists, so the start-up figure covers the window, the scene and the
    // first update.
    auto t0 = std::chrono::steady_clock::now();
    App app;
    app.add_plugin(window_plugin(s));
    app.add_system(Schedule::Startup, build_scene);
    if (!app.startup()) std::exit(1);
    // The camera and the light come from build_scene, a Startup system, so these overrides follow
    // startup(); they precede the first update so that no frame is drawn in the wrong mode.
    app.world.each<Camera>([msaa](Entity, Camera& c) { c.msaa_samples = msaa ? 4 : 1; });
    app.world.each<DirectionalLight>([shadows](Entity, DirectionalLight& d) { d.shadows_enabled = shadows; });
    app.update();
    if (startup_ms) *startup_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    for (int i = 0; i < 10; ++i) app.update();
    std::vector<double> times;
    for (int i = 0; i < frames; ++i) {
        auto a = std::chrono::steady_clock::now();
        app.update();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    }
    // Taken after the timed loop, so the capture stays out of the median. The variable is a path
    // prefix: "out" with both features on gives out_msaa_shadows.png, and later runs of the same
    // mode reuse that name.
    if (const char* shot = std::getenv("FRAME_TIME_SHOT")) {
        app.request_screenshot(std::string(shot) + (msaa ? "_msaa" : "") + (shadows ? "_shadows" : "") + ".png");
        app.update();
    }
    return median(times);
}

}  // namespace

int main(int argc, char** argv) {
    // Both counts must be at least 1, since median reads an element; atoi turns text that is not a
    // number into 0.
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    int frames = argc > 2 ? std::atoi(argv[2]) : 60;
    const char* lp = std::getenv("LP_NUM_THREADS");
    std::printf("threads: %u hardware, LP_NUM_THREADS=%s\n", std::thread::hardware_concurrency(), lp ? lp : "(unset)");
    const bool modes[4][2] = {{true, true}, {false, false}, {true, false}, {false, true}};
    for (const auto& m : modes) {
        std::vector<double> walls;
        double first_frame = 0.0;
        // Each run builds a fresh App and adds its own median to walls, so the printed figure is a
        // median of medians. Only the first run of a mode reports its start-up time.
        for (int r = 0; r < runs; ++r) walls.push_back(run(m[0], m[1], frames, r == 0 ? &first_frame : nullptr));
        std::printf("MSAA %-3s shadows %-3s: %.1f ms/frame (median of %d runs of %d frames); "
                    "start-up to first frame %.0f ms\n",
                    m[0] ? "4x" : "off", m[1] ? "on" : "off", median(walls), runs, frames, first_frame);
    }
    return 0;
}
