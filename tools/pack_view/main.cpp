// Renders the client's world from a chosen camera into a PNG, for looking at the packs:
//   vantor-pack-view [--camera X Y Z --target X Y Z] [--size WxH] [--first-person] [--flash]
//                    [--wireframe 0|1|2] [--frames N] <out.png>
// Without --camera it shows the menu view. Needs a display (xvfb-run).
#include <cstdio>
#include <cstdlib>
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
    std::string out;
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: vantor-pack-view [--camera X Y Z --target X Y Z] [--size WxH] [--first-person] [--flash]\n"
                 "                        [--wireframe 0|1|2] [--frames N] <out.png>\n");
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
        } else if (!a.empty() && a[0] != '-' && o.out.empty()) {
            o.out = a;
        } else {
            usage();
        }
    }
    if (o.out.empty()) usage();
    return o;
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
    // Runs after the view: overrides the camera and shows the view model at rest.
    app.add_system(engine::Schedule::Update, [o, frame = 0](engine::App& a) mutable {
        auto& w = a.world;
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
        if (frame > o.frames + 1) a.request_exit(0);
    });
    return app.run();
}
