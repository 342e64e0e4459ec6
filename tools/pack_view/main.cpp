// Renders the client's world from a chosen camera into a PNG, for looking at the packs:
//   vantor-pack-view [--camera X Y Z --target X Y Z] [--size WxH] [--first-person] [--flash]
//                    [--wireframe 0|1|2] [--frames N] [--no-msaa] [--no-shadows] [--stats] <out.png>
// Without --camera it shows the menu view. --stats prints the start-up time (packs decoded and
// uploaded, first frame drawn), the median frame time and the resident memory. Needs a display
// (xvfb-run).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>
#include <cstring>
#include <string>

#include "camera.h"
#include "game.h"
#include "models/models.h"
#include "setup.h"
#include "view/rotation.h"

namespace {

struct Options {
    bool camera = false;
    glm::vec3 eye{0.0f}, target{0.0f, 0.0f, -1.0f};
    int width = 1280, height = 800;
    bool first_person = false, flash = false;
    int wireframe = 0;
    int frames = 20;
    bool msaa = true, shadows = true, stats = false;
    std::string out;
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: vantor-pack-view [--camera X Y Z --target X Y Z] [--size WxH] [--first-person] [--flash]\n"
                 "                        [--wireframe 0|1|2] [--frames N] [--no-msaa] [--no-shadows] [--stats]\n"
                 "                        <out.png>\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    auto num = [&](int& i) {
        if (++i >= argc) usage();
        return std::strtof(argv[i], nullptr);
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--camera") {
            o.camera = true;
            for (int k = 0; k < 3; ++k) o.eye[k] = num(i);
        } else if (a == "--target") {
            for (int k = 0; k < 3; ++k) o.target[k] = num(i);
        } else if (a == "--size") {
            if (++i >= argc || std::sscanf(argv[i], "%dx%d", &o.width, &o.height) != 2) usage();
        } else if (a == "--first-person") {
            o.first_person = true;
        } else if (a == "--flash") {
            o.flash = true;
        } else if (a == "--wireframe") {
            o.wireframe = static_cast<int>(num(i));
        } else if (a == "--frames") {
            o.frames = static_cast<int>(num(i));
        } else if (a == "--no-msaa") {
            o.msaa = false;
        } else if (a == "--no-shadows") {
            o.shadows = false;
        } else if (a == "--stats") {
            o.stats = true;
        } else if (!a.empty() && a[0] != '-' && o.out.empty()) {
            o.out = a;
        } else {
            usage();
        }
    }
    if (o.out.empty()) usage();
    return o;
}

std::string resident_memory() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return line.substr(6);
    }
    return "?";
}

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    engine::WindowSettings window = primary_window();
    window.width = o.width;
    window.height = o.height;
    engine::App app;
    build_app(app, false, window);
    app.world.resource<Game>().mat_wireframe = static_cast<std::uint8_t>(o.wireframe);
    app.world.resource<Game>().profile.antialias = o.msaa;
    // Runs after the view: overrides the camera and shows the view model at rest.
    app.add_system(engine::Schedule::Update, [o, frame = 0](engine::App& a) mutable {
        auto& w = a.world;
        if (!o.shadows) {
            w.each<engine::DirectionalLight>([](engine::Entity, engine::DirectionalLight& d) { d.shadows_enabled = false; });
        }
        if (o.camera) {
            for (engine::Entity e : w.with<WorldCamera>()) {
                *w.get<engine::Transform>(e) = engine::Transform::looking_at(o.eye, o.target, {0, 1, 0});
            }
        }
        w.each<models::Part, engine::Transform>([&](engine::Entity e, models::Part& p, engine::Transform& t) {
            if (p.kind == models::PartKind::FirstPerson && o.first_person) {
                t.translation = {0.235f, -0.234f, -0.546f};
                t.rotation = rotation::rx(0.052f) * rotation::ry(0.13f) * rotation::rz(0.02f);
                t.scale = {0.84f, 0.89f, 0.93f};
                w.insert(e, engine::Visibility::Visible);
            }
            if ((p.kind == models::PartKind::FirstPersonFlash || p.kind == models::PartKind::OpponentFlash) && o.flash) {
                w.insert(e, engine::Visibility::Visible);
            }
        });
        if (++frame == o.frames) a.request_screenshot(o.out);
    });
    const double start = now();
    if (!app.startup()) return 1;
    app.update();
    const double first = now() - start;
    std::vector<double> times;
    for (int i = 1; i <= o.frames + 1; ++i) {
        double t = now();
        app.update();
        times.push_back(now() - t);
    }
    if (o.stats) {
        std::sort(times.begin(), times.end());
        std::printf("start-up to first frame %.0f ms, median frame %.1f ms over %zu frames, RSS%s\n", first * 1000.0,
                    times[times.size() / 2] * 1000.0, times.size(), resident_memory().c_str());
    }
    return 0;
}
